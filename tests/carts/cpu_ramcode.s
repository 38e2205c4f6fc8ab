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
	.rept	16
	nop
	.endm
	ret
wram_0_end:
wram_1:
	.rept	16
	inc b
	.endm
	ret
wram_1_end:
wram_2:
	.rept	16
	dec c
	.endm
	ret
wram_2_end:
wram_3:
	.rept	16
	ld b, #1
	.endm
	ret
wram_3_end:
wram_4:
	.rept	16
	ld b, b
	.endm
	ret
wram_4_end:
wram_5:
	.rept	16
	jr .+2
	.endm
	ret
wram_5_end:
wram_6:
	.rept	16
	jr nz, .+2
	.endm
	ret
wram_6_end:
wram_7:
	.rept	16
	jr z, .+2
	.endm
	ret
wram_7_end:
wram_8:
	.rept	16
	ld (hl+), a
	.endm
	ret
wram_8_end:
wram_9:
	.rept	16
	ld a, (hl-)
	.endm
	ret
wram_9_end:
wram_10:
	.rept	16
	ld (hl), a
	.endm
	ret
wram_10_end:
wram_11:
	.rept	16
	ld a, (hl)
	.endm
	ret
wram_11_end:
wram_12:
	.rept	16
	ldh (0xFF80), a
	.endm
	ret
wram_12_end:
wram_13:
	.rept	16
	ldh a, (0xFF80)
	.endm
	ret
wram_13_end:
wram_14:
	.rept	16
	ldh (c), a
	.endm
	ret
wram_14_end:
wram_15:
	.rept	16
	ldh a, (c)
	.endm
	ret
wram_15_end:
wram_16:
	.rept	16
	and a, #0xFF
	.endm
	ret
wram_16_end:
wram_17:
	.rept	16
	xor a, a
	.endm
	ret
wram_17_end:
wram_18:
	.rept	16
	or a, #0
	.endm
	ret
wram_18_end:
wram_19:
	.rept	16
	xor a, #1
	.endm
	ret
wram_19_end:
wram_20:
	.rept	16
	cp a, #1
	.endm
	ret
wram_20_end:
wram_21:
	.rept	16
	ld (0xC120), a
	.endm
	ret
wram_21_end:
wram_22:
	.rept	16
	ld a, (0xC120)
	.endm
	ret
wram_22_end:
wram_23:
	.rept	16
	call ret_stub
	.endm
	ret
wram_23_end:
wram_24:
	.rept	16
	call z, ret_stub
	.endm
	ret
wram_24_end:
wram_25:
	.rept	16
	call nz, ret_stub
	.endm
	ret
wram_25_end:
wram_26:
	.rept	16
	jp nz, 0x0000
	.endm
	ret
wram_26_end:
wram_27:
	.rept	16
	add sp, #0
	.endm
	ret
wram_27_end:
wram_28:
	.rept	16
	ldhl sp, #0
	.endm
	ret
wram_28_end:
wram_29:
	.rept	16
	add a, b
	.endm
	ret
wram_29_end:
wram_30:
	.rept	16
	push bc
	pop bc
	.endm
	ret
wram_30_end:
wram_31:
	.rept	16
	rlc b
	.endm
	ret
wram_31_end:
wram_32:
	.rept	16
	inc (hl)
	.endm
	ret
wram_32_end:
wram_33:
	.rept	16
	rst 0x08
	.endm
	ret
wram_33_end:
wram_34:
	.rept	16
	di
	.endm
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
	.rept	16
	nop
	.endm
	ret
hram_0_end:
hram_1:
	.rept	16
	inc b
	.endm
	ret
hram_1_end:
hram_2:
	.rept	16
	ld b, #1
	.endm
	ret
hram_2_end:
hram_3:
	.rept	16
	jr .+2
	.endm
	ret
hram_3_end:
hram_4:
	.rept	16
	ld a, (hl)
	.endm
	ret
hram_4_end:
hram_5:
	.rept	16
	ld (hl-), a
	.endm
	ret
hram_5_end:
hram_6:
	.rept	16
	cp a, #1
	.endm
	ret
hram_6_end:
hram_7:
	.rept	16
	ld (0xC120), a
	.endm
	ret
hram_7_end:
hram_8:
	.rept	16
	call ret_stub
	.endm
	ret
hram_8_end:
hram_9:
	.rept	16
	add a, b
	.endm
	ret
hram_9_end:
hram_10:
	.rept	16
	push bc
	pop bc
	.endm
	ret
hram_10_end:
hram_11:
	.rept	16
	rlc b
	.endm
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
