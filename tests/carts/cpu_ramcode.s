; makebin: -yo 2 -yt 0x00 -yN
; cartrun:
; Code run from RAM: instruction cycle counts of code copied to work RAM and
; high RAM (the native RAM paths and, for what they decline, the
; interpreter), a routine run through echo RAM, a RET executed from the I/O
; page, the standard OAM-DMA wait routine in high RAM entered at each of its
; three entry points (OAM contents and cycle totals), and high-RAM code that
; the RAM paths decline.
	.include "include/test.inc"
	.area	_HEADER (ABS)

	.org	0x0008
	ret

	TEST_HEADER
	.include "include/test_lib.inc"

wram_code = 0xD000
hram_code = 0xFF90
dma_source = 0xC300
timing_ptr = test_scratch + 0x40
timing_left = test_scratch + 0x42

; Copies BC bytes from HL to DE.
copy_bytes:
	ld	a, b
	or	c
	ret	z
	ld	a, (hl+)
	ld	(de), a
	inc	de
	dec	bc
	jr	copy_bytes

start:
	TEST_INIT
	xor	a
	ldh	(rLCDC), a	; LCD off: OAM is free to read

	TEST_NAME name_wram_cycles
	ld	hl, #wram_table
	ld	de, #wram_code
	call	run_ram_timing
	TEST_NAME name_hram_cycles
	ld	hl, #hram_table
	ld	de, #hram_code
	call	run_ram_timing

	; A routine in work RAM, called directly and through echo RAM.
	TEST_NAME name_wram_routine
	ld	hl, #sum_routine
	ld	de, #wram_code
	ld	bc, #sum_routine_end - sum_routine
	call	copy_bytes
	call	wram_code
	CHECK_A	0x37
	call	wram_code + 0x2000	; echo RAM E000-FDFF mirrors C000-DDFF
	CHECK_A	0x37

	; A RET fetched from the I/O page: SB holds C9.
	TEST_NAME name_io_page
	ld	a, #0xC9
	ldh	(rSB), a
	ld	a, #0x5A
	call	rSB
	CHECK_A	0x5A

	; High-RAM code that the RAM paths decline runs in the interpreter.
	TEST_NAME name_hram_routine
	ld	hl, #hram_routine
	ld	de, #hram_code
	ld	bc, #hram_routine_end - hram_routine
	call	copy_bytes
	ld	a, #0x10
	ld	b, #0x22
	call	hram_code
	ld	c, e
	push	bc
	CHECK_A	0x32
	pop	bc
	ld	a, c
	CHECK_A	0x22

	; The OAM-DMA wait routine at FF80.
	TEST_NAME name_dma
	call	fill_dma_source
	ld	hl, #dma_routine
	ld	de, #0xFF80
	ld	bc, #8
	call	copy_bytes
	ld	a, #>dma_source
	call	0xFF80
	push	af
	call	check_oam
	pop	af
	CHECK_A	0		; the loop ends with A = 0
	ld	de, #timed_dma_full
	call	time_cycles
	CHECK_A	44		; LD A,n 8 + CALL 24 + 656 + RET 16 = 704 = 44 x 16
	ld	de, #timed_dma_from_load
	call	time_cycles
	CHECK_A	171		; 4 x (CALL 24 + 644 + RET 16) = 2736 = 171 x 16
	ld	de, #timed_dma_from_loop
	call	time_cycles
	CHECK_A	23		; 4 x (LD A,3 8 + CALL 24 + 44 + RET 16) = 368 = 23 x 16

	TEST_END

name_wram_cycles:	.asciz	"wram cycles"
name_hram_cycles:	.asciz	"hram cycles"
name_wram_routine:	.asciz	"wram routine"
name_io_page:	.asciz	"io page"
name_hram_routine:	.asciz	"hram routine"
name_dma:	.asciz	"oam dma routine"

; Adds 1 to 10 in a loop with the RAM paths' instructions: 0x37.
sum_routine:
	xor	a
	ld	b, #10
1$:	add	a, b
	dec	b
	jr	nz, 1$
	add	a, #0
	cp	#0x37
	ret	z
	ld	a, #0xEE
	ret
sum_routine_end:

; PUSH and POP are not among the RAM paths' instructions.
hram_routine:
	push	bc
	pop	de
	add	a, b
	ld	e, d
	ret
hram_routine_end:

; LDH (46),A; LD A,0x28; DEC A; JR NZ,-3; RET
dma_routine:
	.db	0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9

timed_dma_full:
	ld	a, #>dma_source
	call	0xFF80
	ret
timed_dma_from_load:
	.rept	4
	call	0xFF82
	.endm
	ret
timed_dma_from_loop:
	.rept	4
	ld	a, #3
	call	0xFF84
	.endm
	ret

fill_dma_source:
	ld	hl, #dma_source
	ld	b, #160
	ld	a, #7
1$:	ld	(hl+), a
	add	a, #3
	dec	b
	jr	nz, 1$
	ret

; OAM must equal the 160 source bytes.
check_oam:
	ld	hl, #dma_source
	ld	de, #0xFE00
	ld	b, #160
1$:	ld	a, (de)
	cp	(hl)
	jr	nz, 2$
	inc	hl
	inc	de
	dec	b
	jr	nz, 1$
	ret
2$:	ld	(test_got), a
	ld	a, (hl)
	ld	(test_want), a
	ld	a, #1
	ld	(test_length), a
	jp	check_bytes

; HL = table (count, then per routine: address, length, cycles), DE = where
; to copy each routine before timing it there.
run_ram_timing:
	ld	a, e
	ld	(timing_dest), a
	ld	a, d
	ld	(timing_dest + 1), a
	ld	a, (hl+)
	ld	(timing_left), a
1$:	push	hl
	ld	a, (hl+)
	ld	e, a
	ld	a, (hl+)
	ld	d, a
	ld	a, (hl+)
	ld	c, a
	ld	b, #0
	ld	h, d
	ld	l, e
	ld	a, (timing_dest)
	ld	e, a
	ld	a, (timing_dest + 1)
	ld	d, a
	call	copy_bytes
	ld	a, (timing_dest)
	ld	e, a
	ld	a, (timing_dest + 1)
	ld	d, a
	call	time_cycles
	di
	pop	hl
	inc	hl
	inc	hl
	inc	hl
	ld	b, (hl)
	inc	hl
	push	hl
	call	check_a
	pop	hl
	ld	a, (timing_left)
	dec	a
	ld	(timing_left), a
	jr	nz, 1$
	ret

timing_dest = test_scratch + 0x44

ret_stub:
	ret

wram_0:
	nop
wram_0_n0:
	nop
wram_0_n1:
	nop
wram_0_n2:
	nop
wram_0_n3:
	nop
wram_0_n4:
	nop
wram_0_n5:
	nop
wram_0_n6:
	nop
wram_0_n7:
	nop
wram_0_n8:
	nop
wram_0_n9:
	nop
wram_0_n10:
	nop
wram_0_n11:
	nop
wram_0_n12:
	nop
wram_0_n13:
	nop
wram_0_n14:
	nop
wram_0_n15:
	ret
wram_0_end:
wram_1:
	inc b
wram_1_n0:
	inc b
wram_1_n1:
	inc b
wram_1_n2:
	inc b
wram_1_n3:
	inc b
wram_1_n4:
	inc b
wram_1_n5:
	inc b
wram_1_n6:
	inc b
wram_1_n7:
	inc b
wram_1_n8:
	inc b
wram_1_n9:
	inc b
wram_1_n10:
	inc b
wram_1_n11:
	inc b
wram_1_n12:
	inc b
wram_1_n13:
	inc b
wram_1_n14:
	inc b
wram_1_n15:
	ret
wram_1_end:
wram_2:
	dec c
wram_2_n0:
	dec c
wram_2_n1:
	dec c
wram_2_n2:
	dec c
wram_2_n3:
	dec c
wram_2_n4:
	dec c
wram_2_n5:
	dec c
wram_2_n6:
	dec c
wram_2_n7:
	dec c
wram_2_n8:
	dec c
wram_2_n9:
	dec c
wram_2_n10:
	dec c
wram_2_n11:
	dec c
wram_2_n12:
	dec c
wram_2_n13:
	dec c
wram_2_n14:
	dec c
wram_2_n15:
	ret
wram_2_end:
wram_3:
	ld b, #1
wram_3_n0:
	ld b, #1
wram_3_n1:
	ld b, #1
wram_3_n2:
	ld b, #1
wram_3_n3:
	ld b, #1
wram_3_n4:
	ld b, #1
wram_3_n5:
	ld b, #1
wram_3_n6:
	ld b, #1
wram_3_n7:
	ld b, #1
wram_3_n8:
	ld b, #1
wram_3_n9:
	ld b, #1
wram_3_n10:
	ld b, #1
wram_3_n11:
	ld b, #1
wram_3_n12:
	ld b, #1
wram_3_n13:
	ld b, #1
wram_3_n14:
	ld b, #1
wram_3_n15:
	ret
wram_3_end:
wram_4:
	ld b, b
wram_4_n0:
	ld b, b
wram_4_n1:
	ld b, b
wram_4_n2:
	ld b, b
wram_4_n3:
	ld b, b
wram_4_n4:
	ld b, b
wram_4_n5:
	ld b, b
wram_4_n6:
	ld b, b
wram_4_n7:
	ld b, b
wram_4_n8:
	ld b, b
wram_4_n9:
	ld b, b
wram_4_n10:
	ld b, b
wram_4_n11:
	ld b, b
wram_4_n12:
	ld b, b
wram_4_n13:
	ld b, b
wram_4_n14:
	ld b, b
wram_4_n15:
	ret
wram_4_end:
wram_5:
	jr wram_5_n0
wram_5_n0:
	jr wram_5_n1
wram_5_n1:
	jr wram_5_n2
wram_5_n2:
	jr wram_5_n3
wram_5_n3:
	jr wram_5_n4
wram_5_n4:
	jr wram_5_n5
wram_5_n5:
	jr wram_5_n6
wram_5_n6:
	jr wram_5_n7
wram_5_n7:
	jr wram_5_n8
wram_5_n8:
	jr wram_5_n9
wram_5_n9:
	jr wram_5_n10
wram_5_n10:
	jr wram_5_n11
wram_5_n11:
	jr wram_5_n12
wram_5_n12:
	jr wram_5_n13
wram_5_n13:
	jr wram_5_n14
wram_5_n14:
	jr wram_5_n15
wram_5_n15:
	ret
wram_5_end:
wram_6:
	jr nz, wram_6_n0
wram_6_n0:
	jr nz, wram_6_n1
wram_6_n1:
	jr nz, wram_6_n2
wram_6_n2:
	jr nz, wram_6_n3
wram_6_n3:
	jr nz, wram_6_n4
wram_6_n4:
	jr nz, wram_6_n5
wram_6_n5:
	jr nz, wram_6_n6
wram_6_n6:
	jr nz, wram_6_n7
wram_6_n7:
	jr nz, wram_6_n8
wram_6_n8:
	jr nz, wram_6_n9
wram_6_n9:
	jr nz, wram_6_n10
wram_6_n10:
	jr nz, wram_6_n11
wram_6_n11:
	jr nz, wram_6_n12
wram_6_n12:
	jr nz, wram_6_n13
wram_6_n13:
	jr nz, wram_6_n14
wram_6_n14:
	jr nz, wram_6_n15
wram_6_n15:
	ret
wram_6_end:
wram_7:
	jr z, wram_7_n0
wram_7_n0:
	jr z, wram_7_n1
wram_7_n1:
	jr z, wram_7_n2
wram_7_n2:
	jr z, wram_7_n3
wram_7_n3:
	jr z, wram_7_n4
wram_7_n4:
	jr z, wram_7_n5
wram_7_n5:
	jr z, wram_7_n6
wram_7_n6:
	jr z, wram_7_n7
wram_7_n7:
	jr z, wram_7_n8
wram_7_n8:
	jr z, wram_7_n9
wram_7_n9:
	jr z, wram_7_n10
wram_7_n10:
	jr z, wram_7_n11
wram_7_n11:
	jr z, wram_7_n12
wram_7_n12:
	jr z, wram_7_n13
wram_7_n13:
	jr z, wram_7_n14
wram_7_n14:
	jr z, wram_7_n15
wram_7_n15:
	ret
wram_7_end:
wram_8:
	ld (hl+), a
wram_8_n0:
	ld (hl+), a
wram_8_n1:
	ld (hl+), a
wram_8_n2:
	ld (hl+), a
wram_8_n3:
	ld (hl+), a
wram_8_n4:
	ld (hl+), a
wram_8_n5:
	ld (hl+), a
wram_8_n6:
	ld (hl+), a
wram_8_n7:
	ld (hl+), a
wram_8_n8:
	ld (hl+), a
wram_8_n9:
	ld (hl+), a
wram_8_n10:
	ld (hl+), a
wram_8_n11:
	ld (hl+), a
wram_8_n12:
	ld (hl+), a
wram_8_n13:
	ld (hl+), a
wram_8_n14:
	ld (hl+), a
wram_8_n15:
	ret
wram_8_end:
wram_9:
	ld a, (hl-)
wram_9_n0:
	ld a, (hl-)
wram_9_n1:
	ld a, (hl-)
wram_9_n2:
	ld a, (hl-)
wram_9_n3:
	ld a, (hl-)
wram_9_n4:
	ld a, (hl-)
wram_9_n5:
	ld a, (hl-)
wram_9_n6:
	ld a, (hl-)
wram_9_n7:
	ld a, (hl-)
wram_9_n8:
	ld a, (hl-)
wram_9_n9:
	ld a, (hl-)
wram_9_n10:
	ld a, (hl-)
wram_9_n11:
	ld a, (hl-)
wram_9_n12:
	ld a, (hl-)
wram_9_n13:
	ld a, (hl-)
wram_9_n14:
	ld a, (hl-)
wram_9_n15:
	ret
wram_9_end:
wram_10:
	ld (hl), a
wram_10_n0:
	ld (hl), a
wram_10_n1:
	ld (hl), a
wram_10_n2:
	ld (hl), a
wram_10_n3:
	ld (hl), a
wram_10_n4:
	ld (hl), a
wram_10_n5:
	ld (hl), a
wram_10_n6:
	ld (hl), a
wram_10_n7:
	ld (hl), a
wram_10_n8:
	ld (hl), a
wram_10_n9:
	ld (hl), a
wram_10_n10:
	ld (hl), a
wram_10_n11:
	ld (hl), a
wram_10_n12:
	ld (hl), a
wram_10_n13:
	ld (hl), a
wram_10_n14:
	ld (hl), a
wram_10_n15:
	ret
wram_10_end:
wram_11:
	ld a, (hl)
wram_11_n0:
	ld a, (hl)
wram_11_n1:
	ld a, (hl)
wram_11_n2:
	ld a, (hl)
wram_11_n3:
	ld a, (hl)
wram_11_n4:
	ld a, (hl)
wram_11_n5:
	ld a, (hl)
wram_11_n6:
	ld a, (hl)
wram_11_n7:
	ld a, (hl)
wram_11_n8:
	ld a, (hl)
wram_11_n9:
	ld a, (hl)
wram_11_n10:
	ld a, (hl)
wram_11_n11:
	ld a, (hl)
wram_11_n12:
	ld a, (hl)
wram_11_n13:
	ld a, (hl)
wram_11_n14:
	ld a, (hl)
wram_11_n15:
	ret
wram_11_end:
wram_12:
	ldh (0xFF80), a
wram_12_n0:
	ldh (0xFF80), a
wram_12_n1:
	ldh (0xFF80), a
wram_12_n2:
	ldh (0xFF80), a
wram_12_n3:
	ldh (0xFF80), a
wram_12_n4:
	ldh (0xFF80), a
wram_12_n5:
	ldh (0xFF80), a
wram_12_n6:
	ldh (0xFF80), a
wram_12_n7:
	ldh (0xFF80), a
wram_12_n8:
	ldh (0xFF80), a
wram_12_n9:
	ldh (0xFF80), a
wram_12_n10:
	ldh (0xFF80), a
wram_12_n11:
	ldh (0xFF80), a
wram_12_n12:
	ldh (0xFF80), a
wram_12_n13:
	ldh (0xFF80), a
wram_12_n14:
	ldh (0xFF80), a
wram_12_n15:
	ret
wram_12_end:
wram_13:
	ldh a, (0xFF80)
wram_13_n0:
	ldh a, (0xFF80)
wram_13_n1:
	ldh a, (0xFF80)
wram_13_n2:
	ldh a, (0xFF80)
wram_13_n3:
	ldh a, (0xFF80)
wram_13_n4:
	ldh a, (0xFF80)
wram_13_n5:
	ldh a, (0xFF80)
wram_13_n6:
	ldh a, (0xFF80)
wram_13_n7:
	ldh a, (0xFF80)
wram_13_n8:
	ldh a, (0xFF80)
wram_13_n9:
	ldh a, (0xFF80)
wram_13_n10:
	ldh a, (0xFF80)
wram_13_n11:
	ldh a, (0xFF80)
wram_13_n12:
	ldh a, (0xFF80)
wram_13_n13:
	ldh a, (0xFF80)
wram_13_n14:
	ldh a, (0xFF80)
wram_13_n15:
	ret
wram_13_end:
wram_14:
	ldh (c), a
wram_14_n0:
	ldh (c), a
wram_14_n1:
	ldh (c), a
wram_14_n2:
	ldh (c), a
wram_14_n3:
	ldh (c), a
wram_14_n4:
	ldh (c), a
wram_14_n5:
	ldh (c), a
wram_14_n6:
	ldh (c), a
wram_14_n7:
	ldh (c), a
wram_14_n8:
	ldh (c), a
wram_14_n9:
	ldh (c), a
wram_14_n10:
	ldh (c), a
wram_14_n11:
	ldh (c), a
wram_14_n12:
	ldh (c), a
wram_14_n13:
	ldh (c), a
wram_14_n14:
	ldh (c), a
wram_14_n15:
	ret
wram_14_end:
wram_15:
	ldh a, (c)
wram_15_n0:
	ldh a, (c)
wram_15_n1:
	ldh a, (c)
wram_15_n2:
	ldh a, (c)
wram_15_n3:
	ldh a, (c)
wram_15_n4:
	ldh a, (c)
wram_15_n5:
	ldh a, (c)
wram_15_n6:
	ldh a, (c)
wram_15_n7:
	ldh a, (c)
wram_15_n8:
	ldh a, (c)
wram_15_n9:
	ldh a, (c)
wram_15_n10:
	ldh a, (c)
wram_15_n11:
	ldh a, (c)
wram_15_n12:
	ldh a, (c)
wram_15_n13:
	ldh a, (c)
wram_15_n14:
	ldh a, (c)
wram_15_n15:
	ret
wram_15_end:
wram_16:
	and a, #0xFF
wram_16_n0:
	and a, #0xFF
wram_16_n1:
	and a, #0xFF
wram_16_n2:
	and a, #0xFF
wram_16_n3:
	and a, #0xFF
wram_16_n4:
	and a, #0xFF
wram_16_n5:
	and a, #0xFF
wram_16_n6:
	and a, #0xFF
wram_16_n7:
	and a, #0xFF
wram_16_n8:
	and a, #0xFF
wram_16_n9:
	and a, #0xFF
wram_16_n10:
	and a, #0xFF
wram_16_n11:
	and a, #0xFF
wram_16_n12:
	and a, #0xFF
wram_16_n13:
	and a, #0xFF
wram_16_n14:
	and a, #0xFF
wram_16_n15:
	ret
wram_16_end:
wram_17:
	xor a, a
wram_17_n0:
	xor a, a
wram_17_n1:
	xor a, a
wram_17_n2:
	xor a, a
wram_17_n3:
	xor a, a
wram_17_n4:
	xor a, a
wram_17_n5:
	xor a, a
wram_17_n6:
	xor a, a
wram_17_n7:
	xor a, a
wram_17_n8:
	xor a, a
wram_17_n9:
	xor a, a
wram_17_n10:
	xor a, a
wram_17_n11:
	xor a, a
wram_17_n12:
	xor a, a
wram_17_n13:
	xor a, a
wram_17_n14:
	xor a, a
wram_17_n15:
	ret
wram_17_end:
wram_18:
	or a, #0
wram_18_n0:
	or a, #0
wram_18_n1:
	or a, #0
wram_18_n2:
	or a, #0
wram_18_n3:
	or a, #0
wram_18_n4:
	or a, #0
wram_18_n5:
	or a, #0
wram_18_n6:
	or a, #0
wram_18_n7:
	or a, #0
wram_18_n8:
	or a, #0
wram_18_n9:
	or a, #0
wram_18_n10:
	or a, #0
wram_18_n11:
	or a, #0
wram_18_n12:
	or a, #0
wram_18_n13:
	or a, #0
wram_18_n14:
	or a, #0
wram_18_n15:
	ret
wram_18_end:
wram_19:
	xor a, #1
wram_19_n0:
	xor a, #1
wram_19_n1:
	xor a, #1
wram_19_n2:
	xor a, #1
wram_19_n3:
	xor a, #1
wram_19_n4:
	xor a, #1
wram_19_n5:
	xor a, #1
wram_19_n6:
	xor a, #1
wram_19_n7:
	xor a, #1
wram_19_n8:
	xor a, #1
wram_19_n9:
	xor a, #1
wram_19_n10:
	xor a, #1
wram_19_n11:
	xor a, #1
wram_19_n12:
	xor a, #1
wram_19_n13:
	xor a, #1
wram_19_n14:
	xor a, #1
wram_19_n15:
	ret
wram_19_end:
wram_20:
	cp a, #1
wram_20_n0:
	cp a, #1
wram_20_n1:
	cp a, #1
wram_20_n2:
	cp a, #1
wram_20_n3:
	cp a, #1
wram_20_n4:
	cp a, #1
wram_20_n5:
	cp a, #1
wram_20_n6:
	cp a, #1
wram_20_n7:
	cp a, #1
wram_20_n8:
	cp a, #1
wram_20_n9:
	cp a, #1
wram_20_n10:
	cp a, #1
wram_20_n11:
	cp a, #1
wram_20_n12:
	cp a, #1
wram_20_n13:
	cp a, #1
wram_20_n14:
	cp a, #1
wram_20_n15:
	ret
wram_20_end:
wram_21:
	ld (0xC120), a
wram_21_n0:
	ld (0xC120), a
wram_21_n1:
	ld (0xC120), a
wram_21_n2:
	ld (0xC120), a
wram_21_n3:
	ld (0xC120), a
wram_21_n4:
	ld (0xC120), a
wram_21_n5:
	ld (0xC120), a
wram_21_n6:
	ld (0xC120), a
wram_21_n7:
	ld (0xC120), a
wram_21_n8:
	ld (0xC120), a
wram_21_n9:
	ld (0xC120), a
wram_21_n10:
	ld (0xC120), a
wram_21_n11:
	ld (0xC120), a
wram_21_n12:
	ld (0xC120), a
wram_21_n13:
	ld (0xC120), a
wram_21_n14:
	ld (0xC120), a
wram_21_n15:
	ret
wram_21_end:
wram_22:
	ld a, (0xC120)
wram_22_n0:
	ld a, (0xC120)
wram_22_n1:
	ld a, (0xC120)
wram_22_n2:
	ld a, (0xC120)
wram_22_n3:
	ld a, (0xC120)
wram_22_n4:
	ld a, (0xC120)
wram_22_n5:
	ld a, (0xC120)
wram_22_n6:
	ld a, (0xC120)
wram_22_n7:
	ld a, (0xC120)
wram_22_n8:
	ld a, (0xC120)
wram_22_n9:
	ld a, (0xC120)
wram_22_n10:
	ld a, (0xC120)
wram_22_n11:
	ld a, (0xC120)
wram_22_n12:
	ld a, (0xC120)
wram_22_n13:
	ld a, (0xC120)
wram_22_n14:
	ld a, (0xC120)
wram_22_n15:
	ret
wram_22_end:
wram_23:
	call ret_stub
wram_23_n0:
	call ret_stub
wram_23_n1:
	call ret_stub
wram_23_n2:
	call ret_stub
wram_23_n3:
	call ret_stub
wram_23_n4:
	call ret_stub
wram_23_n5:
	call ret_stub
wram_23_n6:
	call ret_stub
wram_23_n7:
	call ret_stub
wram_23_n8:
	call ret_stub
wram_23_n9:
	call ret_stub
wram_23_n10:
	call ret_stub
wram_23_n11:
	call ret_stub
wram_23_n12:
	call ret_stub
wram_23_n13:
	call ret_stub
wram_23_n14:
	call ret_stub
wram_23_n15:
	ret
wram_23_end:
wram_24:
	call z, ret_stub
wram_24_n0:
	call z, ret_stub
wram_24_n1:
	call z, ret_stub
wram_24_n2:
	call z, ret_stub
wram_24_n3:
	call z, ret_stub
wram_24_n4:
	call z, ret_stub
wram_24_n5:
	call z, ret_stub
wram_24_n6:
	call z, ret_stub
wram_24_n7:
	call z, ret_stub
wram_24_n8:
	call z, ret_stub
wram_24_n9:
	call z, ret_stub
wram_24_n10:
	call z, ret_stub
wram_24_n11:
	call z, ret_stub
wram_24_n12:
	call z, ret_stub
wram_24_n13:
	call z, ret_stub
wram_24_n14:
	call z, ret_stub
wram_24_n15:
	ret
wram_24_end:
wram_25:
	call nz, ret_stub
wram_25_n0:
	call nz, ret_stub
wram_25_n1:
	call nz, ret_stub
wram_25_n2:
	call nz, ret_stub
wram_25_n3:
	call nz, ret_stub
wram_25_n4:
	call nz, ret_stub
wram_25_n5:
	call nz, ret_stub
wram_25_n6:
	call nz, ret_stub
wram_25_n7:
	call nz, ret_stub
wram_25_n8:
	call nz, ret_stub
wram_25_n9:
	call nz, ret_stub
wram_25_n10:
	call nz, ret_stub
wram_25_n11:
	call nz, ret_stub
wram_25_n12:
	call nz, ret_stub
wram_25_n13:
	call nz, ret_stub
wram_25_n14:
	call nz, ret_stub
wram_25_n15:
	ret
wram_25_end:
wram_26:
	jp nz, 0x0000
wram_26_n0:
	jp nz, 0x0000
wram_26_n1:
	jp nz, 0x0000
wram_26_n2:
	jp nz, 0x0000
wram_26_n3:
	jp nz, 0x0000
wram_26_n4:
	jp nz, 0x0000
wram_26_n5:
	jp nz, 0x0000
wram_26_n6:
	jp nz, 0x0000
wram_26_n7:
	jp nz, 0x0000
wram_26_n8:
	jp nz, 0x0000
wram_26_n9:
	jp nz, 0x0000
wram_26_n10:
	jp nz, 0x0000
wram_26_n11:
	jp nz, 0x0000
wram_26_n12:
	jp nz, 0x0000
wram_26_n13:
	jp nz, 0x0000
wram_26_n14:
	jp nz, 0x0000
wram_26_n15:
	ret
wram_26_end:
wram_27:
	add sp, #0
wram_27_n0:
	add sp, #0
wram_27_n1:
	add sp, #0
wram_27_n2:
	add sp, #0
wram_27_n3:
	add sp, #0
wram_27_n4:
	add sp, #0
wram_27_n5:
	add sp, #0
wram_27_n6:
	add sp, #0
wram_27_n7:
	add sp, #0
wram_27_n8:
	add sp, #0
wram_27_n9:
	add sp, #0
wram_27_n10:
	add sp, #0
wram_27_n11:
	add sp, #0
wram_27_n12:
	add sp, #0
wram_27_n13:
	add sp, #0
wram_27_n14:
	add sp, #0
wram_27_n15:
	ret
wram_27_end:
wram_28:
	ldhl sp, #0
wram_28_n0:
	ldhl sp, #0
wram_28_n1:
	ldhl sp, #0
wram_28_n2:
	ldhl sp, #0
wram_28_n3:
	ldhl sp, #0
wram_28_n4:
	ldhl sp, #0
wram_28_n5:
	ldhl sp, #0
wram_28_n6:
	ldhl sp, #0
wram_28_n7:
	ldhl sp, #0
wram_28_n8:
	ldhl sp, #0
wram_28_n9:
	ldhl sp, #0
wram_28_n10:
	ldhl sp, #0
wram_28_n11:
	ldhl sp, #0
wram_28_n12:
	ldhl sp, #0
wram_28_n13:
	ldhl sp, #0
wram_28_n14:
	ldhl sp, #0
wram_28_n15:
	ret
wram_28_end:
wram_29:
	add a, b
wram_29_n0:
	add a, b
wram_29_n1:
	add a, b
wram_29_n2:
	add a, b
wram_29_n3:
	add a, b
wram_29_n4:
	add a, b
wram_29_n5:
	add a, b
wram_29_n6:
	add a, b
wram_29_n7:
	add a, b
wram_29_n8:
	add a, b
wram_29_n9:
	add a, b
wram_29_n10:
	add a, b
wram_29_n11:
	add a, b
wram_29_n12:
	add a, b
wram_29_n13:
	add a, b
wram_29_n14:
	add a, b
wram_29_n15:
	ret
wram_29_end:
wram_30:
	push bc
	pop bc
wram_30_n0:
	push bc
	pop bc
wram_30_n1:
	push bc
	pop bc
wram_30_n2:
	push bc
	pop bc
wram_30_n3:
	push bc
	pop bc
wram_30_n4:
	push bc
	pop bc
wram_30_n5:
	push bc
	pop bc
wram_30_n6:
	push bc
	pop bc
wram_30_n7:
	push bc
	pop bc
wram_30_n8:
	push bc
	pop bc
wram_30_n9:
	push bc
	pop bc
wram_30_n10:
	push bc
	pop bc
wram_30_n11:
	push bc
	pop bc
wram_30_n12:
	push bc
	pop bc
wram_30_n13:
	push bc
	pop bc
wram_30_n14:
	push bc
	pop bc
wram_30_n15:
	ret
wram_30_end:
wram_31:
	rlc b
wram_31_n0:
	rlc b
wram_31_n1:
	rlc b
wram_31_n2:
	rlc b
wram_31_n3:
	rlc b
wram_31_n4:
	rlc b
wram_31_n5:
	rlc b
wram_31_n6:
	rlc b
wram_31_n7:
	rlc b
wram_31_n8:
	rlc b
wram_31_n9:
	rlc b
wram_31_n10:
	rlc b
wram_31_n11:
	rlc b
wram_31_n12:
	rlc b
wram_31_n13:
	rlc b
wram_31_n14:
	rlc b
wram_31_n15:
	ret
wram_31_end:
wram_32:
	inc (hl)
wram_32_n0:
	inc (hl)
wram_32_n1:
	inc (hl)
wram_32_n2:
	inc (hl)
wram_32_n3:
	inc (hl)
wram_32_n4:
	inc (hl)
wram_32_n5:
	inc (hl)
wram_32_n6:
	inc (hl)
wram_32_n7:
	inc (hl)
wram_32_n8:
	inc (hl)
wram_32_n9:
	inc (hl)
wram_32_n10:
	inc (hl)
wram_32_n11:
	inc (hl)
wram_32_n12:
	inc (hl)
wram_32_n13:
	inc (hl)
wram_32_n14:
	inc (hl)
wram_32_n15:
	ret
wram_32_end:
wram_33:
	rst 0x08
wram_33_n0:
	rst 0x08
wram_33_n1:
	rst 0x08
wram_33_n2:
	rst 0x08
wram_33_n3:
	rst 0x08
wram_33_n4:
	rst 0x08
wram_33_n5:
	rst 0x08
wram_33_n6:
	rst 0x08
wram_33_n7:
	rst 0x08
wram_33_n8:
	rst 0x08
wram_33_n9:
	rst 0x08
wram_33_n10:
	rst 0x08
wram_33_n11:
	rst 0x08
wram_33_n12:
	rst 0x08
wram_33_n13:
	rst 0x08
wram_33_n14:
	rst 0x08
wram_33_n15:
	ret
wram_33_end:
wram_34:
	di
wram_34_n0:
	di
wram_34_n1:
	di
wram_34_n2:
	di
wram_34_n3:
	di
wram_34_n4:
	di
wram_34_n5:
	di
wram_34_n6:
	di
wram_34_n7:
	di
wram_34_n8:
	di
wram_34_n9:
	di
wram_34_n10:
	di
wram_34_n11:
	di
wram_34_n12:
	di
wram_34_n13:
	di
wram_34_n14:
	di
wram_34_n15:
	ret
wram_34_end:
wram_table:
	.db	35
	.dw	wram_0
	.db	wram_0_end - wram_0, 4	; nop
	.dw	wram_1
	.db	wram_1_end - wram_1, 4	; inc b
	.dw	wram_2
	.db	wram_2_end - wram_2, 4	; dec c
	.dw	wram_3
	.db	wram_3_end - wram_3, 8	; ld b,n
	.dw	wram_4
	.db	wram_4_end - wram_4, 4	; ld b,b
	.dw	wram_5
	.db	wram_5_end - wram_5, 12	; jr e
	.dw	wram_6
	.db	wram_6_end - wram_6, 8	; jr nz not taken
	.dw	wram_7
	.db	wram_7_end - wram_7, 12	; jr z taken
	.dw	wram_8
	.db	wram_8_end - wram_8, 8	; ld (hl+),a
	.dw	wram_9
	.db	wram_9_end - wram_9, 8	; ld a,(hl-)
	.dw	wram_10
	.db	wram_10_end - wram_10, 8	; ld (hl),a
	.dw	wram_11
	.db	wram_11_end - wram_11, 8	; ld a,(hl)
	.dw	wram_12
	.db	wram_12_end - wram_12, 12	; ldh (n),a
	.dw	wram_13
	.db	wram_13_end - wram_13, 12	; ldh a,(n)
	.dw	wram_14
	.db	wram_14_end - wram_14, 8	; ld (c),a
	.dw	wram_15
	.db	wram_15_end - wram_15, 8	; ld a,(c)
	.dw	wram_16
	.db	wram_16_end - wram_16, 8	; and n
	.dw	wram_17
	.db	wram_17_end - wram_17, 4	; xor a
	.dw	wram_18
	.db	wram_18_end - wram_18, 8	; or n
	.dw	wram_19
	.db	wram_19_end - wram_19, 8	; xor n
	.dw	wram_20
	.db	wram_20_end - wram_20, 8	; cp n
	.dw	wram_21
	.db	wram_21_end - wram_21, 16	; ld (nn),a
	.dw	wram_22
	.db	wram_22_end - wram_22, 16	; ld a,(nn)
	.dw	wram_23
	.db	wram_23_end - wram_23, 40	; call nn; ret
	.dw	wram_24
	.db	wram_24_end - wram_24, 40	; call z taken; ret
	.dw	wram_25
	.db	wram_25_end - wram_25, 12	; call nz not taken
	.dw	wram_26
	.db	wram_26_end - wram_26, 12	; jp nz not taken
	.dw	wram_27
	.db	wram_27_end - wram_27, 16	; add sp,0
	.dw	wram_28
	.db	wram_28_end - wram_28, 12	; ld hl,sp+0
	.dw	wram_29
	.db	wram_29_end - wram_29, 4	; add a,b
	.dw	wram_30
	.db	wram_30_end - wram_30, 28	; push bc; pop bc
	.dw	wram_31
	.db	wram_31_end - wram_31, 8	; rlc b
	.dw	wram_32
	.db	wram_32_end - wram_32, 12	; inc (hl)
	.dw	wram_33
	.db	wram_33_end - wram_33, 32	; rst 08; ret
	.dw	wram_34
	.db	wram_34_end - wram_34, 4	; di
hram_0:
	nop
hram_0_n0:
	nop
hram_0_n1:
	nop
hram_0_n2:
	nop
hram_0_n3:
	nop
hram_0_n4:
	nop
hram_0_n5:
	nop
hram_0_n6:
	nop
hram_0_n7:
	nop
hram_0_n8:
	nop
hram_0_n9:
	nop
hram_0_n10:
	nop
hram_0_n11:
	nop
hram_0_n12:
	nop
hram_0_n13:
	nop
hram_0_n14:
	nop
hram_0_n15:
	ret
hram_0_end:
hram_1:
	inc b
hram_1_n0:
	inc b
hram_1_n1:
	inc b
hram_1_n2:
	inc b
hram_1_n3:
	inc b
hram_1_n4:
	inc b
hram_1_n5:
	inc b
hram_1_n6:
	inc b
hram_1_n7:
	inc b
hram_1_n8:
	inc b
hram_1_n9:
	inc b
hram_1_n10:
	inc b
hram_1_n11:
	inc b
hram_1_n12:
	inc b
hram_1_n13:
	inc b
hram_1_n14:
	inc b
hram_1_n15:
	ret
hram_1_end:
hram_2:
	ld b, #1
hram_2_n0:
	ld b, #1
hram_2_n1:
	ld b, #1
hram_2_n2:
	ld b, #1
hram_2_n3:
	ld b, #1
hram_2_n4:
	ld b, #1
hram_2_n5:
	ld b, #1
hram_2_n6:
	ld b, #1
hram_2_n7:
	ld b, #1
hram_2_n8:
	ld b, #1
hram_2_n9:
	ld b, #1
hram_2_n10:
	ld b, #1
hram_2_n11:
	ld b, #1
hram_2_n12:
	ld b, #1
hram_2_n13:
	ld b, #1
hram_2_n14:
	ld b, #1
hram_2_n15:
	ret
hram_2_end:
hram_3:
	jr hram_3_n0
hram_3_n0:
	jr hram_3_n1
hram_3_n1:
	jr hram_3_n2
hram_3_n2:
	jr hram_3_n3
hram_3_n3:
	jr hram_3_n4
hram_3_n4:
	jr hram_3_n5
hram_3_n5:
	jr hram_3_n6
hram_3_n6:
	jr hram_3_n7
hram_3_n7:
	jr hram_3_n8
hram_3_n8:
	jr hram_3_n9
hram_3_n9:
	jr hram_3_n10
hram_3_n10:
	jr hram_3_n11
hram_3_n11:
	jr hram_3_n12
hram_3_n12:
	jr hram_3_n13
hram_3_n13:
	jr hram_3_n14
hram_3_n14:
	jr hram_3_n15
hram_3_n15:
	ret
hram_3_end:
hram_4:
	ld a, (hl)
hram_4_n0:
	ld a, (hl)
hram_4_n1:
	ld a, (hl)
hram_4_n2:
	ld a, (hl)
hram_4_n3:
	ld a, (hl)
hram_4_n4:
	ld a, (hl)
hram_4_n5:
	ld a, (hl)
hram_4_n6:
	ld a, (hl)
hram_4_n7:
	ld a, (hl)
hram_4_n8:
	ld a, (hl)
hram_4_n9:
	ld a, (hl)
hram_4_n10:
	ld a, (hl)
hram_4_n11:
	ld a, (hl)
hram_4_n12:
	ld a, (hl)
hram_4_n13:
	ld a, (hl)
hram_4_n14:
	ld a, (hl)
hram_4_n15:
	ret
hram_4_end:
hram_5:
	ld (hl-), a
hram_5_n0:
	ld (hl-), a
hram_5_n1:
	ld (hl-), a
hram_5_n2:
	ld (hl-), a
hram_5_n3:
	ld (hl-), a
hram_5_n4:
	ld (hl-), a
hram_5_n5:
	ld (hl-), a
hram_5_n6:
	ld (hl-), a
hram_5_n7:
	ld (hl-), a
hram_5_n8:
	ld (hl-), a
hram_5_n9:
	ld (hl-), a
hram_5_n10:
	ld (hl-), a
hram_5_n11:
	ld (hl-), a
hram_5_n12:
	ld (hl-), a
hram_5_n13:
	ld (hl-), a
hram_5_n14:
	ld (hl-), a
hram_5_n15:
	ret
hram_5_end:
hram_6:
	cp a, #1
hram_6_n0:
	cp a, #1
hram_6_n1:
	cp a, #1
hram_6_n2:
	cp a, #1
hram_6_n3:
	cp a, #1
hram_6_n4:
	cp a, #1
hram_6_n5:
	cp a, #1
hram_6_n6:
	cp a, #1
hram_6_n7:
	cp a, #1
hram_6_n8:
	cp a, #1
hram_6_n9:
	cp a, #1
hram_6_n10:
	cp a, #1
hram_6_n11:
	cp a, #1
hram_6_n12:
	cp a, #1
hram_6_n13:
	cp a, #1
hram_6_n14:
	cp a, #1
hram_6_n15:
	ret
hram_6_end:
hram_7:
	ld (0xC120), a
hram_7_n0:
	ld (0xC120), a
hram_7_n1:
	ld (0xC120), a
hram_7_n2:
	ld (0xC120), a
hram_7_n3:
	ld (0xC120), a
hram_7_n4:
	ld (0xC120), a
hram_7_n5:
	ld (0xC120), a
hram_7_n6:
	ld (0xC120), a
hram_7_n7:
	ld (0xC120), a
hram_7_n8:
	ld (0xC120), a
hram_7_n9:
	ld (0xC120), a
hram_7_n10:
	ld (0xC120), a
hram_7_n11:
	ld (0xC120), a
hram_7_n12:
	ld (0xC120), a
hram_7_n13:
	ld (0xC120), a
hram_7_n14:
	ld (0xC120), a
hram_7_n15:
	ret
hram_7_end:
hram_8:
	call ret_stub
hram_8_n0:
	call ret_stub
hram_8_n1:
	call ret_stub
hram_8_n2:
	call ret_stub
hram_8_n3:
	call ret_stub
hram_8_n4:
	call ret_stub
hram_8_n5:
	call ret_stub
hram_8_n6:
	call ret_stub
hram_8_n7:
	call ret_stub
hram_8_n8:
	call ret_stub
hram_8_n9:
	call ret_stub
hram_8_n10:
	call ret_stub
hram_8_n11:
	call ret_stub
hram_8_n12:
	call ret_stub
hram_8_n13:
	call ret_stub
hram_8_n14:
	call ret_stub
hram_8_n15:
	ret
hram_8_end:
hram_9:
	add a, b
hram_9_n0:
	add a, b
hram_9_n1:
	add a, b
hram_9_n2:
	add a, b
hram_9_n3:
	add a, b
hram_9_n4:
	add a, b
hram_9_n5:
	add a, b
hram_9_n6:
	add a, b
hram_9_n7:
	add a, b
hram_9_n8:
	add a, b
hram_9_n9:
	add a, b
hram_9_n10:
	add a, b
hram_9_n11:
	add a, b
hram_9_n12:
	add a, b
hram_9_n13:
	add a, b
hram_9_n14:
	add a, b
hram_9_n15:
	ret
hram_9_end:
hram_10:
	push bc
	pop bc
hram_10_n0:
	push bc
	pop bc
hram_10_n1:
	push bc
	pop bc
hram_10_n2:
	push bc
	pop bc
hram_10_n3:
	push bc
	pop bc
hram_10_n4:
	push bc
	pop bc
hram_10_n5:
	push bc
	pop bc
hram_10_n6:
	push bc
	pop bc
hram_10_n7:
	push bc
	pop bc
hram_10_n8:
	push bc
	pop bc
hram_10_n9:
	push bc
	pop bc
hram_10_n10:
	push bc
	pop bc
hram_10_n11:
	push bc
	pop bc
hram_10_n12:
	push bc
	pop bc
hram_10_n13:
	push bc
	pop bc
hram_10_n14:
	push bc
	pop bc
hram_10_n15:
	ret
hram_10_end:
hram_11:
	rlc b
hram_11_n0:
	rlc b
hram_11_n1:
	rlc b
hram_11_n2:
	rlc b
hram_11_n3:
	rlc b
hram_11_n4:
	rlc b
hram_11_n5:
	rlc b
hram_11_n6:
	rlc b
hram_11_n7:
	rlc b
hram_11_n8:
	rlc b
hram_11_n9:
	rlc b
hram_11_n10:
	rlc b
hram_11_n11:
	rlc b
hram_11_n12:
	rlc b
hram_11_n13:
	rlc b
hram_11_n14:
	rlc b
hram_11_n15:
	ret
hram_11_end:
hram_table:
	.db	12
	.dw	hram_0
	.db	hram_0_end - hram_0, 4	; nop
	.dw	hram_1
	.db	hram_1_end - hram_1, 4	; inc b
	.dw	hram_2
	.db	hram_2_end - hram_2, 8	; ld b,n
	.dw	hram_3
	.db	hram_3_end - hram_3, 12	; jr e
	.dw	hram_4
	.db	hram_4_end - hram_4, 8	; ld a,(hl)
	.dw	hram_5
	.db	hram_5_end - hram_5, 8	; ld (hl-),a
	.dw	hram_6
	.db	hram_6_end - hram_6, 8	; cp n
	.dw	hram_7
	.db	hram_7_end - hram_7, 16	; ld (nn),a
	.dw	hram_8
	.db	hram_8_end - hram_8, 40	; call nn; ret
	.dw	hram_9
	.db	hram_9_end - hram_9, 4	; add a,b
	.dw	hram_10
	.db	hram_10_end - hram_10, 28	; push bc; pop bc
	.dw	hram_11
	.db	hram_11_end - hram_11, 8	; rlc b
