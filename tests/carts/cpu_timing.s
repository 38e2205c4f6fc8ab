; makebin: -yo 2 -yt 0x00 -yc -yN
; cartrun:
; Instruction cycle counts measured with the timer: each timed routine holds
; 16 copies of an instruction (or a short sequence), so the TIMA steps it
; takes (one per 16 cycles, counted from a divider reset) equal the cycles
; of one copy. On the CGB model the table runs again in double speed, where
; the timer still counts CPU cycles.
	.include "include/test.inc"
	.area	_HEADER (ABS)

; RST vectors used by the timed routines: each returns at once.
	.org	0x0008
	ret
	.org	0x0038
	ret

	TEST_HEADER
	.include "include/test_lib.inc"

timing_ptr = test_scratch + 0x40
timing_left = test_scratch + 0x42
boot_a = test_scratch + 0x44

start:
	ld	(boot_a), a
	TEST_INIT
	TEST_NAME name_single
	call	run_timing_table
	ld	a, (boot_a)
	cp	#0x11		; A at power-on: 0x11 on the CGB model
	jr	nz, 1$
	ld	a, #0x01
	ldh	(rKEY1), a
	stop
	ldh	a, (rKEY1)
	CHECK_A	0xFE		; bit 7: double speed
	call	test_init_timer_again
	TEST_NAME name_double
	call	run_timing_table
1$:	TEST_END

name_single:	.asciz	"cycles"
name_double:	.asciz	"double-speed cycles"

; The baseline again after the speed switch.
test_init_timer_again:
	ld	de, #time_empty
	call	time_routine
	ld	(test_baseline), a
	ret

; Times every routine of the table (address, expected cycles).
run_timing_table:
	ld	hl, #timing_table
	ld	a, (hl+)
	ld	(timing_left), a
1$:	ld	a, l
	ld	(timing_ptr), a
	ld	a, h
	ld	(timing_ptr + 1), a
	ld	a, (hl+)
	ld	e, a
	ld	a, (hl+)
	ld	d, a
	ld	a, (hl+)
	push	af
	ld	a, l
	ld	(timing_ptr), a
	ld	a, h
	ld	(timing_ptr + 1), a
	call	time_cycles
	di
	pop	bc
	call	check_a
	ld	a, (timing_ptr)
	ld	l, a
	ld	a, (timing_ptr + 1)
	ld	h, a
	ld	a, (timing_left)
	dec	a
	ld	(timing_left), a
	jr	nz, 1$
	ret

ret_stub:
	ret
ret_z_stub:
	ret	z
	nop			; not reached: Z is set in every timed routine
	ret
ret_nz_stub:
	ret	nz
	ret
reti_stub:
	reti

timed_0:
	nop
timed_0_0:
	nop
timed_0_1:
	nop
timed_0_2:
	nop
timed_0_3:
	nop
timed_0_4:
	nop
timed_0_5:
	nop
timed_0_6:
	nop
timed_0_7:
	nop
timed_0_8:
	nop
timed_0_9:
	nop
timed_0_10:
	nop
timed_0_11:
	nop
timed_0_12:
	nop
timed_0_13:
	nop
timed_0_14:
	nop
timed_0_15:
	ret
far_0:
	ret
timed_1:
	ld b, c
timed_1_0:
	ld b, c
timed_1_1:
	ld b, c
timed_1_2:
	ld b, c
timed_1_3:
	ld b, c
timed_1_4:
	ld b, c
timed_1_5:
	ld b, c
timed_1_6:
	ld b, c
timed_1_7:
	ld b, c
timed_1_8:
	ld b, c
timed_1_9:
	ld b, c
timed_1_10:
	ld b, c
timed_1_11:
	ld b, c
timed_1_12:
	ld b, c
timed_1_13:
	ld b, c
timed_1_14:
	ld b, c
timed_1_15:
	ret
far_1:
	ret
timed_2:
	ld b, #1
timed_2_0:
	ld b, #1
timed_2_1:
	ld b, #1
timed_2_2:
	ld b, #1
timed_2_3:
	ld b, #1
timed_2_4:
	ld b, #1
timed_2_5:
	ld b, #1
timed_2_6:
	ld b, #1
timed_2_7:
	ld b, #1
timed_2_8:
	ld b, #1
timed_2_9:
	ld b, #1
timed_2_10:
	ld b, #1
timed_2_11:
	ld b, #1
timed_2_12:
	ld b, #1
timed_2_13:
	ld b, #1
timed_2_14:
	ld b, #1
timed_2_15:
	ret
far_2:
	ret
timed_3:
	ld b, (hl)
timed_3_0:
	ld b, (hl)
timed_3_1:
	ld b, (hl)
timed_3_2:
	ld b, (hl)
timed_3_3:
	ld b, (hl)
timed_3_4:
	ld b, (hl)
timed_3_5:
	ld b, (hl)
timed_3_6:
	ld b, (hl)
timed_3_7:
	ld b, (hl)
timed_3_8:
	ld b, (hl)
timed_3_9:
	ld b, (hl)
timed_3_10:
	ld b, (hl)
timed_3_11:
	ld b, (hl)
timed_3_12:
	ld b, (hl)
timed_3_13:
	ld b, (hl)
timed_3_14:
	ld b, (hl)
timed_3_15:
	ret
far_3:
	ret
timed_4:
	ld (hl), b
timed_4_0:
	ld (hl), b
timed_4_1:
	ld (hl), b
timed_4_2:
	ld (hl), b
timed_4_3:
	ld (hl), b
timed_4_4:
	ld (hl), b
timed_4_5:
	ld (hl), b
timed_4_6:
	ld (hl), b
timed_4_7:
	ld (hl), b
timed_4_8:
	ld (hl), b
timed_4_9:
	ld (hl), b
timed_4_10:
	ld (hl), b
timed_4_11:
	ld (hl), b
timed_4_12:
	ld (hl), b
timed_4_13:
	ld (hl), b
timed_4_14:
	ld (hl), b
timed_4_15:
	ret
far_4:
	ret
timed_5:
	ld (hl), #1
timed_5_0:
	ld (hl), #1
timed_5_1:
	ld (hl), #1
timed_5_2:
	ld (hl), #1
timed_5_3:
	ld (hl), #1
timed_5_4:
	ld (hl), #1
timed_5_5:
	ld (hl), #1
timed_5_6:
	ld (hl), #1
timed_5_7:
	ld (hl), #1
timed_5_8:
	ld (hl), #1
timed_5_9:
	ld (hl), #1
timed_5_10:
	ld (hl), #1
timed_5_11:
	ld (hl), #1
timed_5_12:
	ld (hl), #1
timed_5_13:
	ld (hl), #1
timed_5_14:
	ld (hl), #1
timed_5_15:
	ret
far_5:
	ret
timed_6:
	ld a, (bc)
timed_6_0:
	ld a, (bc)
timed_6_1:
	ld a, (bc)
timed_6_2:
	ld a, (bc)
timed_6_3:
	ld a, (bc)
timed_6_4:
	ld a, (bc)
timed_6_5:
	ld a, (bc)
timed_6_6:
	ld a, (bc)
timed_6_7:
	ld a, (bc)
timed_6_8:
	ld a, (bc)
timed_6_9:
	ld a, (bc)
timed_6_10:
	ld a, (bc)
timed_6_11:
	ld a, (bc)
timed_6_12:
	ld a, (bc)
timed_6_13:
	ld a, (bc)
timed_6_14:
	ld a, (bc)
timed_6_15:
	ret
far_6:
	ret
timed_7:
	ld a, (de)
timed_7_0:
	ld a, (de)
timed_7_1:
	ld a, (de)
timed_7_2:
	ld a, (de)
timed_7_3:
	ld a, (de)
timed_7_4:
	ld a, (de)
timed_7_5:
	ld a, (de)
timed_7_6:
	ld a, (de)
timed_7_7:
	ld a, (de)
timed_7_8:
	ld a, (de)
timed_7_9:
	ld a, (de)
timed_7_10:
	ld a, (de)
timed_7_11:
	ld a, (de)
timed_7_12:
	ld a, (de)
timed_7_13:
	ld a, (de)
timed_7_14:
	ld a, (de)
timed_7_15:
	ret
far_7:
	ret
timed_8:
	ld (bc), a
timed_8_0:
	ld (bc), a
timed_8_1:
	ld (bc), a
timed_8_2:
	ld (bc), a
timed_8_3:
	ld (bc), a
timed_8_4:
	ld (bc), a
timed_8_5:
	ld (bc), a
timed_8_6:
	ld (bc), a
timed_8_7:
	ld (bc), a
timed_8_8:
	ld (bc), a
timed_8_9:
	ld (bc), a
timed_8_10:
	ld (bc), a
timed_8_11:
	ld (bc), a
timed_8_12:
	ld (bc), a
timed_8_13:
	ld (bc), a
timed_8_14:
	ld (bc), a
timed_8_15:
	ret
far_8:
	ret
timed_9:
	ld (de), a
timed_9_0:
	ld (de), a
timed_9_1:
	ld (de), a
timed_9_2:
	ld (de), a
timed_9_3:
	ld (de), a
timed_9_4:
	ld (de), a
timed_9_5:
	ld (de), a
timed_9_6:
	ld (de), a
timed_9_7:
	ld (de), a
timed_9_8:
	ld (de), a
timed_9_9:
	ld (de), a
timed_9_10:
	ld (de), a
timed_9_11:
	ld (de), a
timed_9_12:
	ld (de), a
timed_9_13:
	ld (de), a
timed_9_14:
	ld (de), a
timed_9_15:
	ret
far_9:
	ret
timed_10:
	ld a, (hl+)
timed_10_0:
	ld a, (hl+)
timed_10_1:
	ld a, (hl+)
timed_10_2:
	ld a, (hl+)
timed_10_3:
	ld a, (hl+)
timed_10_4:
	ld a, (hl+)
timed_10_5:
	ld a, (hl+)
timed_10_6:
	ld a, (hl+)
timed_10_7:
	ld a, (hl+)
timed_10_8:
	ld a, (hl+)
timed_10_9:
	ld a, (hl+)
timed_10_10:
	ld a, (hl+)
timed_10_11:
	ld a, (hl+)
timed_10_12:
	ld a, (hl+)
timed_10_13:
	ld a, (hl+)
timed_10_14:
	ld a, (hl+)
timed_10_15:
	ret
far_10:
	ret
timed_11:
	ld a, (hl-)
timed_11_0:
	ld a, (hl-)
timed_11_1:
	ld a, (hl-)
timed_11_2:
	ld a, (hl-)
timed_11_3:
	ld a, (hl-)
timed_11_4:
	ld a, (hl-)
timed_11_5:
	ld a, (hl-)
timed_11_6:
	ld a, (hl-)
timed_11_7:
	ld a, (hl-)
timed_11_8:
	ld a, (hl-)
timed_11_9:
	ld a, (hl-)
timed_11_10:
	ld a, (hl-)
timed_11_11:
	ld a, (hl-)
timed_11_12:
	ld a, (hl-)
timed_11_13:
	ld a, (hl-)
timed_11_14:
	ld a, (hl-)
timed_11_15:
	ret
far_11:
	ret
timed_12:
	ld (hl+), a
timed_12_0:
	ld (hl+), a
timed_12_1:
	ld (hl+), a
timed_12_2:
	ld (hl+), a
timed_12_3:
	ld (hl+), a
timed_12_4:
	ld (hl+), a
timed_12_5:
	ld (hl+), a
timed_12_6:
	ld (hl+), a
timed_12_7:
	ld (hl+), a
timed_12_8:
	ld (hl+), a
timed_12_9:
	ld (hl+), a
timed_12_10:
	ld (hl+), a
timed_12_11:
	ld (hl+), a
timed_12_12:
	ld (hl+), a
timed_12_13:
	ld (hl+), a
timed_12_14:
	ld (hl+), a
timed_12_15:
	ret
far_12:
	ret
timed_13:
	ld (hl-), a
timed_13_0:
	ld (hl-), a
timed_13_1:
	ld (hl-), a
timed_13_2:
	ld (hl-), a
timed_13_3:
	ld (hl-), a
timed_13_4:
	ld (hl-), a
timed_13_5:
	ld (hl-), a
timed_13_6:
	ld (hl-), a
timed_13_7:
	ld (hl-), a
timed_13_8:
	ld (hl-), a
timed_13_9:
	ld (hl-), a
timed_13_10:
	ld (hl-), a
timed_13_11:
	ld (hl-), a
timed_13_12:
	ld (hl-), a
timed_13_13:
	ld (hl-), a
timed_13_14:
	ld (hl-), a
timed_13_15:
	ret
far_13:
	ret
timed_14:
	ldh a, (0xFF80)
timed_14_0:
	ldh a, (0xFF80)
timed_14_1:
	ldh a, (0xFF80)
timed_14_2:
	ldh a, (0xFF80)
timed_14_3:
	ldh a, (0xFF80)
timed_14_4:
	ldh a, (0xFF80)
timed_14_5:
	ldh a, (0xFF80)
timed_14_6:
	ldh a, (0xFF80)
timed_14_7:
	ldh a, (0xFF80)
timed_14_8:
	ldh a, (0xFF80)
timed_14_9:
	ldh a, (0xFF80)
timed_14_10:
	ldh a, (0xFF80)
timed_14_11:
	ldh a, (0xFF80)
timed_14_12:
	ldh a, (0xFF80)
timed_14_13:
	ldh a, (0xFF80)
timed_14_14:
	ldh a, (0xFF80)
timed_14_15:
	ret
far_14:
	ret
timed_15:
	ldh (0xFF80), a
timed_15_0:
	ldh (0xFF80), a
timed_15_1:
	ldh (0xFF80), a
timed_15_2:
	ldh (0xFF80), a
timed_15_3:
	ldh (0xFF80), a
timed_15_4:
	ldh (0xFF80), a
timed_15_5:
	ldh (0xFF80), a
timed_15_6:
	ldh (0xFF80), a
timed_15_7:
	ldh (0xFF80), a
timed_15_8:
	ldh (0xFF80), a
timed_15_9:
	ldh (0xFF80), a
timed_15_10:
	ldh (0xFF80), a
timed_15_11:
	ldh (0xFF80), a
timed_15_12:
	ldh (0xFF80), a
timed_15_13:
	ldh (0xFF80), a
timed_15_14:
	ldh (0xFF80), a
timed_15_15:
	ret
far_15:
	ret
timed_16:
	ldh a, (c)
timed_16_0:
	ldh a, (c)
timed_16_1:
	ldh a, (c)
timed_16_2:
	ldh a, (c)
timed_16_3:
	ldh a, (c)
timed_16_4:
	ldh a, (c)
timed_16_5:
	ldh a, (c)
timed_16_6:
	ldh a, (c)
timed_16_7:
	ldh a, (c)
timed_16_8:
	ldh a, (c)
timed_16_9:
	ldh a, (c)
timed_16_10:
	ldh a, (c)
timed_16_11:
	ldh a, (c)
timed_16_12:
	ldh a, (c)
timed_16_13:
	ldh a, (c)
timed_16_14:
	ldh a, (c)
timed_16_15:
	ret
far_16:
	ret
timed_17:
	ldh (c), a
timed_17_0:
	ldh (c), a
timed_17_1:
	ldh (c), a
timed_17_2:
	ldh (c), a
timed_17_3:
	ldh (c), a
timed_17_4:
	ldh (c), a
timed_17_5:
	ldh (c), a
timed_17_6:
	ldh (c), a
timed_17_7:
	ldh (c), a
timed_17_8:
	ldh (c), a
timed_17_9:
	ldh (c), a
timed_17_10:
	ldh (c), a
timed_17_11:
	ldh (c), a
timed_17_12:
	ldh (c), a
timed_17_13:
	ldh (c), a
timed_17_14:
	ldh (c), a
timed_17_15:
	ret
far_17:
	ret
timed_18:
	ld a, (0xC120)
timed_18_0:
	ld a, (0xC120)
timed_18_1:
	ld a, (0xC120)
timed_18_2:
	ld a, (0xC120)
timed_18_3:
	ld a, (0xC120)
timed_18_4:
	ld a, (0xC120)
timed_18_5:
	ld a, (0xC120)
timed_18_6:
	ld a, (0xC120)
timed_18_7:
	ld a, (0xC120)
timed_18_8:
	ld a, (0xC120)
timed_18_9:
	ld a, (0xC120)
timed_18_10:
	ld a, (0xC120)
timed_18_11:
	ld a, (0xC120)
timed_18_12:
	ld a, (0xC120)
timed_18_13:
	ld a, (0xC120)
timed_18_14:
	ld a, (0xC120)
timed_18_15:
	ret
far_18:
	ret
timed_19:
	ld (0xC120), a
timed_19_0:
	ld (0xC120), a
timed_19_1:
	ld (0xC120), a
timed_19_2:
	ld (0xC120), a
timed_19_3:
	ld (0xC120), a
timed_19_4:
	ld (0xC120), a
timed_19_5:
	ld (0xC120), a
timed_19_6:
	ld (0xC120), a
timed_19_7:
	ld (0xC120), a
timed_19_8:
	ld (0xC120), a
timed_19_9:
	ld (0xC120), a
timed_19_10:
	ld (0xC120), a
timed_19_11:
	ld (0xC120), a
timed_19_12:
	ld (0xC120), a
timed_19_13:
	ld (0xC120), a
timed_19_14:
	ld (0xC120), a
timed_19_15:
	ret
far_19:
	ret
timed_20:
	ld bc, #0xC100
timed_20_0:
	ld bc, #0xC100
timed_20_1:
	ld bc, #0xC100
timed_20_2:
	ld bc, #0xC100
timed_20_3:
	ld bc, #0xC100
timed_20_4:
	ld bc, #0xC100
timed_20_5:
	ld bc, #0xC100
timed_20_6:
	ld bc, #0xC100
timed_20_7:
	ld bc, #0xC100
timed_20_8:
	ld bc, #0xC100
timed_20_9:
	ld bc, #0xC100
timed_20_10:
	ld bc, #0xC100
timed_20_11:
	ld bc, #0xC100
timed_20_12:
	ld bc, #0xC100
timed_20_13:
	ld bc, #0xC100
timed_20_14:
	ld bc, #0xC100
timed_20_15:
	ret
far_20:
	ret
timed_21:
	ldhl sp, #0
	ld sp, hl
timed_21_0:
	ldhl sp, #0
	ld sp, hl
timed_21_1:
	ldhl sp, #0
	ld sp, hl
timed_21_2:
	ldhl sp, #0
	ld sp, hl
timed_21_3:
	ldhl sp, #0
	ld sp, hl
timed_21_4:
	ldhl sp, #0
	ld sp, hl
timed_21_5:
	ldhl sp, #0
	ld sp, hl
timed_21_6:
	ldhl sp, #0
	ld sp, hl
timed_21_7:
	ldhl sp, #0
	ld sp, hl
timed_21_8:
	ldhl sp, #0
	ld sp, hl
timed_21_9:
	ldhl sp, #0
	ld sp, hl
timed_21_10:
	ldhl sp, #0
	ld sp, hl
timed_21_11:
	ldhl sp, #0
	ld sp, hl
timed_21_12:
	ldhl sp, #0
	ld sp, hl
timed_21_13:
	ldhl sp, #0
	ld sp, hl
timed_21_14:
	ldhl sp, #0
	ld sp, hl
timed_21_15:
	ret
far_21:
	ret
timed_22:
	ld (0xC120), sp
timed_22_0:
	ld (0xC120), sp
timed_22_1:
	ld (0xC120), sp
timed_22_2:
	ld (0xC120), sp
timed_22_3:
	ld (0xC120), sp
timed_22_4:
	ld (0xC120), sp
timed_22_5:
	ld (0xC120), sp
timed_22_6:
	ld (0xC120), sp
timed_22_7:
	ld (0xC120), sp
timed_22_8:
	ld (0xC120), sp
timed_22_9:
	ld (0xC120), sp
timed_22_10:
	ld (0xC120), sp
timed_22_11:
	ld (0xC120), sp
timed_22_12:
	ld (0xC120), sp
timed_22_13:
	ld (0xC120), sp
timed_22_14:
	ld (0xC120), sp
timed_22_15:
	ret
far_22:
	ret
timed_23:
	push bc
	pop bc
timed_23_0:
	push bc
	pop bc
timed_23_1:
	push bc
	pop bc
timed_23_2:
	push bc
	pop bc
timed_23_3:
	push bc
	pop bc
timed_23_4:
	push bc
	pop bc
timed_23_5:
	push bc
	pop bc
timed_23_6:
	push bc
	pop bc
timed_23_7:
	push bc
	pop bc
timed_23_8:
	push bc
	pop bc
timed_23_9:
	push bc
	pop bc
timed_23_10:
	push bc
	pop bc
timed_23_11:
	push bc
	pop bc
timed_23_12:
	push bc
	pop bc
timed_23_13:
	push bc
	pop bc
timed_23_14:
	push bc
	pop bc
timed_23_15:
	ret
far_23:
	ret
timed_24:
	push af
	pop af
timed_24_0:
	push af
	pop af
timed_24_1:
	push af
	pop af
timed_24_2:
	push af
	pop af
timed_24_3:
	push af
	pop af
timed_24_4:
	push af
	pop af
timed_24_5:
	push af
	pop af
timed_24_6:
	push af
	pop af
timed_24_7:
	push af
	pop af
timed_24_8:
	push af
	pop af
timed_24_9:
	push af
	pop af
timed_24_10:
	push af
	pop af
timed_24_11:
	push af
	pop af
timed_24_12:
	push af
	pop af
timed_24_13:
	push af
	pop af
timed_24_14:
	push af
	pop af
timed_24_15:
	ret
far_24:
	ret
timed_25:
	add a, b
timed_25_0:
	add a, b
timed_25_1:
	add a, b
timed_25_2:
	add a, b
timed_25_3:
	add a, b
timed_25_4:
	add a, b
timed_25_5:
	add a, b
timed_25_6:
	add a, b
timed_25_7:
	add a, b
timed_25_8:
	add a, b
timed_25_9:
	add a, b
timed_25_10:
	add a, b
timed_25_11:
	add a, b
timed_25_12:
	add a, b
timed_25_13:
	add a, b
timed_25_14:
	add a, b
timed_25_15:
	ret
far_25:
	ret
timed_26:
	add a, (hl)
timed_26_0:
	add a, (hl)
timed_26_1:
	add a, (hl)
timed_26_2:
	add a, (hl)
timed_26_3:
	add a, (hl)
timed_26_4:
	add a, (hl)
timed_26_5:
	add a, (hl)
timed_26_6:
	add a, (hl)
timed_26_7:
	add a, (hl)
timed_26_8:
	add a, (hl)
timed_26_9:
	add a, (hl)
timed_26_10:
	add a, (hl)
timed_26_11:
	add a, (hl)
timed_26_12:
	add a, (hl)
timed_26_13:
	add a, (hl)
timed_26_14:
	add a, (hl)
timed_26_15:
	ret
far_26:
	ret
timed_27:
	adc a, #1
timed_27_0:
	adc a, #1
timed_27_1:
	adc a, #1
timed_27_2:
	adc a, #1
timed_27_3:
	adc a, #1
timed_27_4:
	adc a, #1
timed_27_5:
	adc a, #1
timed_27_6:
	adc a, #1
timed_27_7:
	adc a, #1
timed_27_8:
	adc a, #1
timed_27_9:
	adc a, #1
timed_27_10:
	adc a, #1
timed_27_11:
	adc a, #1
timed_27_12:
	adc a, #1
timed_27_13:
	adc a, #1
timed_27_14:
	adc a, #1
timed_27_15:
	ret
far_27:
	ret
timed_28:
	inc b
timed_28_0:
	inc b
timed_28_1:
	inc b
timed_28_2:
	inc b
timed_28_3:
	inc b
timed_28_4:
	inc b
timed_28_5:
	inc b
timed_28_6:
	inc b
timed_28_7:
	inc b
timed_28_8:
	inc b
timed_28_9:
	inc b
timed_28_10:
	inc b
timed_28_11:
	inc b
timed_28_12:
	inc b
timed_28_13:
	inc b
timed_28_14:
	inc b
timed_28_15:
	ret
far_28:
	ret
timed_29:
	inc (hl)
timed_29_0:
	inc (hl)
timed_29_1:
	inc (hl)
timed_29_2:
	inc (hl)
timed_29_3:
	inc (hl)
timed_29_4:
	inc (hl)
timed_29_5:
	inc (hl)
timed_29_6:
	inc (hl)
timed_29_7:
	inc (hl)
timed_29_8:
	inc (hl)
timed_29_9:
	inc (hl)
timed_29_10:
	inc (hl)
timed_29_11:
	inc (hl)
timed_29_12:
	inc (hl)
timed_29_13:
	inc (hl)
timed_29_14:
	inc (hl)
timed_29_15:
	ret
far_29:
	ret
timed_30:
	dec (hl)
timed_30_0:
	dec (hl)
timed_30_1:
	dec (hl)
timed_30_2:
	dec (hl)
timed_30_3:
	dec (hl)
timed_30_4:
	dec (hl)
timed_30_5:
	dec (hl)
timed_30_6:
	dec (hl)
timed_30_7:
	dec (hl)
timed_30_8:
	dec (hl)
timed_30_9:
	dec (hl)
timed_30_10:
	dec (hl)
timed_30_11:
	dec (hl)
timed_30_12:
	dec (hl)
timed_30_13:
	dec (hl)
timed_30_14:
	dec (hl)
timed_30_15:
	ret
far_30:
	ret
timed_31:
	add hl, bc
timed_31_0:
	add hl, bc
timed_31_1:
	add hl, bc
timed_31_2:
	add hl, bc
timed_31_3:
	add hl, bc
timed_31_4:
	add hl, bc
timed_31_5:
	add hl, bc
timed_31_6:
	add hl, bc
timed_31_7:
	add hl, bc
timed_31_8:
	add hl, bc
timed_31_9:
	add hl, bc
timed_31_10:
	add hl, bc
timed_31_11:
	add hl, bc
timed_31_12:
	add hl, bc
timed_31_13:
	add hl, bc
timed_31_14:
	add hl, bc
timed_31_15:
	ret
far_31:
	ret
timed_32:
	inc bc
timed_32_0:
	inc bc
timed_32_1:
	inc bc
timed_32_2:
	inc bc
timed_32_3:
	inc bc
timed_32_4:
	inc bc
timed_32_5:
	inc bc
timed_32_6:
	inc bc
timed_32_7:
	inc bc
timed_32_8:
	inc bc
timed_32_9:
	inc bc
timed_32_10:
	inc bc
timed_32_11:
	inc bc
timed_32_12:
	inc bc
timed_32_13:
	inc bc
timed_32_14:
	inc bc
timed_32_15:
	ret
far_32:
	ret
timed_33:
	dec de
timed_33_0:
	dec de
timed_33_1:
	dec de
timed_33_2:
	dec de
timed_33_3:
	dec de
timed_33_4:
	dec de
timed_33_5:
	dec de
timed_33_6:
	dec de
timed_33_7:
	dec de
timed_33_8:
	dec de
timed_33_9:
	dec de
timed_33_10:
	dec de
timed_33_11:
	dec de
timed_33_12:
	dec de
timed_33_13:
	dec de
timed_33_14:
	dec de
timed_33_15:
	ret
far_33:
	ret
timed_34:
	inc sp
	dec sp
timed_34_0:
	inc sp
	dec sp
timed_34_1:
	inc sp
	dec sp
timed_34_2:
	inc sp
	dec sp
timed_34_3:
	inc sp
	dec sp
timed_34_4:
	inc sp
	dec sp
timed_34_5:
	inc sp
	dec sp
timed_34_6:
	inc sp
	dec sp
timed_34_7:
	inc sp
	dec sp
timed_34_8:
	inc sp
	dec sp
timed_34_9:
	inc sp
	dec sp
timed_34_10:
	inc sp
	dec sp
timed_34_11:
	inc sp
	dec sp
timed_34_12:
	inc sp
	dec sp
timed_34_13:
	inc sp
	dec sp
timed_34_14:
	inc sp
	dec sp
timed_34_15:
	ret
far_34:
	ret
timed_35:
	add sp, #0
timed_35_0:
	add sp, #0
timed_35_1:
	add sp, #0
timed_35_2:
	add sp, #0
timed_35_3:
	add sp, #0
timed_35_4:
	add sp, #0
timed_35_5:
	add sp, #0
timed_35_6:
	add sp, #0
timed_35_7:
	add sp, #0
timed_35_8:
	add sp, #0
timed_35_9:
	add sp, #0
timed_35_10:
	add sp, #0
timed_35_11:
	add sp, #0
timed_35_12:
	add sp, #0
timed_35_13:
	add sp, #0
timed_35_14:
	add sp, #0
timed_35_15:
	ret
far_35:
	ret
timed_36:
	ldhl sp, #1
timed_36_0:
	ldhl sp, #1
timed_36_1:
	ldhl sp, #1
timed_36_2:
	ldhl sp, #1
timed_36_3:
	ldhl sp, #1
timed_36_4:
	ldhl sp, #1
timed_36_5:
	ldhl sp, #1
timed_36_6:
	ldhl sp, #1
timed_36_7:
	ldhl sp, #1
timed_36_8:
	ldhl sp, #1
timed_36_9:
	ldhl sp, #1
timed_36_10:
	ldhl sp, #1
timed_36_11:
	ldhl sp, #1
timed_36_12:
	ldhl sp, #1
timed_36_13:
	ldhl sp, #1
timed_36_14:
	ldhl sp, #1
timed_36_15:
	ret
far_36:
	ret
timed_37:
	rlca
timed_37_0:
	rlca
timed_37_1:
	rlca
timed_37_2:
	rlca
timed_37_3:
	rlca
timed_37_4:
	rlca
timed_37_5:
	rlca
timed_37_6:
	rlca
timed_37_7:
	rlca
timed_37_8:
	rlca
timed_37_9:
	rlca
timed_37_10:
	rlca
timed_37_11:
	rlca
timed_37_12:
	rlca
timed_37_13:
	rlca
timed_37_14:
	rlca
timed_37_15:
	ret
far_37:
	ret
timed_38:
	rra
timed_38_0:
	rra
timed_38_1:
	rra
timed_38_2:
	rra
timed_38_3:
	rra
timed_38_4:
	rra
timed_38_5:
	rra
timed_38_6:
	rra
timed_38_7:
	rra
timed_38_8:
	rra
timed_38_9:
	rra
timed_38_10:
	rra
timed_38_11:
	rra
timed_38_12:
	rra
timed_38_13:
	rra
timed_38_14:
	rra
timed_38_15:
	ret
far_38:
	ret
timed_39:
	daa
timed_39_0:
	daa
timed_39_1:
	daa
timed_39_2:
	daa
timed_39_3:
	daa
timed_39_4:
	daa
timed_39_5:
	daa
timed_39_6:
	daa
timed_39_7:
	daa
timed_39_8:
	daa
timed_39_9:
	daa
timed_39_10:
	daa
timed_39_11:
	daa
timed_39_12:
	daa
timed_39_13:
	daa
timed_39_14:
	daa
timed_39_15:
	ret
far_39:
	ret
timed_40:
	cpl
timed_40_0:
	cpl
timed_40_1:
	cpl
timed_40_2:
	cpl
timed_40_3:
	cpl
timed_40_4:
	cpl
timed_40_5:
	cpl
timed_40_6:
	cpl
timed_40_7:
	cpl
timed_40_8:
	cpl
timed_40_9:
	cpl
timed_40_10:
	cpl
timed_40_11:
	cpl
timed_40_12:
	cpl
timed_40_13:
	cpl
timed_40_14:
	cpl
timed_40_15:
	ret
far_40:
	ret
timed_41:
	scf
timed_41_0:
	scf
timed_41_1:
	scf
timed_41_2:
	scf
timed_41_3:
	scf
timed_41_4:
	scf
timed_41_5:
	scf
timed_41_6:
	scf
timed_41_7:
	scf
timed_41_8:
	scf
timed_41_9:
	scf
timed_41_10:
	scf
timed_41_11:
	scf
timed_41_12:
	scf
timed_41_13:
	scf
timed_41_14:
	scf
timed_41_15:
	ret
far_41:
	ret
timed_42:
	ccf
timed_42_0:
	ccf
timed_42_1:
	ccf
timed_42_2:
	ccf
timed_42_3:
	ccf
timed_42_4:
	ccf
timed_42_5:
	ccf
timed_42_6:
	ccf
timed_42_7:
	ccf
timed_42_8:
	ccf
timed_42_9:
	ccf
timed_42_10:
	ccf
timed_42_11:
	ccf
timed_42_12:
	ccf
timed_42_13:
	ccf
timed_42_14:
	ccf
timed_42_15:
	ret
far_42:
	ret
timed_43:
	rlc b
timed_43_0:
	rlc b
timed_43_1:
	rlc b
timed_43_2:
	rlc b
timed_43_3:
	rlc b
timed_43_4:
	rlc b
timed_43_5:
	rlc b
timed_43_6:
	rlc b
timed_43_7:
	rlc b
timed_43_8:
	rlc b
timed_43_9:
	rlc b
timed_43_10:
	rlc b
timed_43_11:
	rlc b
timed_43_12:
	rlc b
timed_43_13:
	rlc b
timed_43_14:
	rlc b
timed_43_15:
	ret
far_43:
	ret
timed_44:
	srl a
timed_44_0:
	srl a
timed_44_1:
	srl a
timed_44_2:
	srl a
timed_44_3:
	srl a
timed_44_4:
	srl a
timed_44_5:
	srl a
timed_44_6:
	srl a
timed_44_7:
	srl a
timed_44_8:
	srl a
timed_44_9:
	srl a
timed_44_10:
	srl a
timed_44_11:
	srl a
timed_44_12:
	srl a
timed_44_13:
	srl a
timed_44_14:
	srl a
timed_44_15:
	ret
far_44:
	ret
timed_45:
	swap c
timed_45_0:
	swap c
timed_45_1:
	swap c
timed_45_2:
	swap c
timed_45_3:
	swap c
timed_45_4:
	swap c
timed_45_5:
	swap c
timed_45_6:
	swap c
timed_45_7:
	swap c
timed_45_8:
	swap c
timed_45_9:
	swap c
timed_45_10:
	swap c
timed_45_11:
	swap c
timed_45_12:
	swap c
timed_45_13:
	swap c
timed_45_14:
	swap c
timed_45_15:
	ret
far_45:
	ret
timed_46:
	rlc (hl)
timed_46_0:
	rlc (hl)
timed_46_1:
	rlc (hl)
timed_46_2:
	rlc (hl)
timed_46_3:
	rlc (hl)
timed_46_4:
	rlc (hl)
timed_46_5:
	rlc (hl)
timed_46_6:
	rlc (hl)
timed_46_7:
	rlc (hl)
timed_46_8:
	rlc (hl)
timed_46_9:
	rlc (hl)
timed_46_10:
	rlc (hl)
timed_46_11:
	rlc (hl)
timed_46_12:
	rlc (hl)
timed_46_13:
	rlc (hl)
timed_46_14:
	rlc (hl)
timed_46_15:
	ret
far_46:
	ret
timed_47:
	bit 0, b
timed_47_0:
	bit 0, b
timed_47_1:
	bit 0, b
timed_47_2:
	bit 0, b
timed_47_3:
	bit 0, b
timed_47_4:
	bit 0, b
timed_47_5:
	bit 0, b
timed_47_6:
	bit 0, b
timed_47_7:
	bit 0, b
timed_47_8:
	bit 0, b
timed_47_9:
	bit 0, b
timed_47_10:
	bit 0, b
timed_47_11:
	bit 0, b
timed_47_12:
	bit 0, b
timed_47_13:
	bit 0, b
timed_47_14:
	bit 0, b
timed_47_15:
	ret
far_47:
	ret
timed_48:
	bit 7, (hl)
timed_48_0:
	bit 7, (hl)
timed_48_1:
	bit 7, (hl)
timed_48_2:
	bit 7, (hl)
timed_48_3:
	bit 7, (hl)
timed_48_4:
	bit 7, (hl)
timed_48_5:
	bit 7, (hl)
timed_48_6:
	bit 7, (hl)
timed_48_7:
	bit 7, (hl)
timed_48_8:
	bit 7, (hl)
timed_48_9:
	bit 7, (hl)
timed_48_10:
	bit 7, (hl)
timed_48_11:
	bit 7, (hl)
timed_48_12:
	bit 7, (hl)
timed_48_13:
	bit 7, (hl)
timed_48_14:
	bit 7, (hl)
timed_48_15:
	ret
far_48:
	ret
timed_49:
	res 0, (hl)
timed_49_0:
	res 0, (hl)
timed_49_1:
	res 0, (hl)
timed_49_2:
	res 0, (hl)
timed_49_3:
	res 0, (hl)
timed_49_4:
	res 0, (hl)
timed_49_5:
	res 0, (hl)
timed_49_6:
	res 0, (hl)
timed_49_7:
	res 0, (hl)
timed_49_8:
	res 0, (hl)
timed_49_9:
	res 0, (hl)
timed_49_10:
	res 0, (hl)
timed_49_11:
	res 0, (hl)
timed_49_12:
	res 0, (hl)
timed_49_13:
	res 0, (hl)
timed_49_14:
	res 0, (hl)
timed_49_15:
	ret
far_49:
	ret
timed_50:
	set 7, (hl)
timed_50_0:
	set 7, (hl)
timed_50_1:
	set 7, (hl)
timed_50_2:
	set 7, (hl)
timed_50_3:
	set 7, (hl)
timed_50_4:
	set 7, (hl)
timed_50_5:
	set 7, (hl)
timed_50_6:
	set 7, (hl)
timed_50_7:
	set 7, (hl)
timed_50_8:
	set 7, (hl)
timed_50_9:
	set 7, (hl)
timed_50_10:
	set 7, (hl)
timed_50_11:
	set 7, (hl)
timed_50_12:
	set 7, (hl)
timed_50_13:
	set 7, (hl)
timed_50_14:
	set 7, (hl)
timed_50_15:
	ret
far_50:
	ret
timed_51:
	set 3, d
timed_51_0:
	set 3, d
timed_51_1:
	set 3, d
timed_51_2:
	set 3, d
timed_51_3:
	set 3, d
timed_51_4:
	set 3, d
timed_51_5:
	set 3, d
timed_51_6:
	set 3, d
timed_51_7:
	set 3, d
timed_51_8:
	set 3, d
timed_51_9:
	set 3, d
timed_51_10:
	set 3, d
timed_51_11:
	set 3, d
timed_51_12:
	set 3, d
timed_51_13:
	set 3, d
timed_51_14:
	set 3, d
timed_51_15:
	ret
far_51:
	ret
timed_52:
	jr timed_52_0
timed_52_0:
	jr timed_52_1
timed_52_1:
	jr timed_52_2
timed_52_2:
	jr timed_52_3
timed_52_3:
	jr timed_52_4
timed_52_4:
	jr timed_52_5
timed_52_5:
	jr timed_52_6
timed_52_6:
	jr timed_52_7
timed_52_7:
	jr timed_52_8
timed_52_8:
	jr timed_52_9
timed_52_9:
	jr timed_52_10
timed_52_10:
	jr timed_52_11
timed_52_11:
	jr timed_52_12
timed_52_12:
	jr timed_52_13
timed_52_13:
	jr timed_52_14
timed_52_14:
	jr timed_52_15
timed_52_15:
	ret
far_52:
	ret
timed_53:
	jr nz, far_53
timed_53_0:
	jr nz, far_53
timed_53_1:
	jr nz, far_53
timed_53_2:
	jr nz, far_53
timed_53_3:
	jr nz, far_53
timed_53_4:
	jr nz, far_53
timed_53_5:
	jr nz, far_53
timed_53_6:
	jr nz, far_53
timed_53_7:
	jr nz, far_53
timed_53_8:
	jr nz, far_53
timed_53_9:
	jr nz, far_53
timed_53_10:
	jr nz, far_53
timed_53_11:
	jr nz, far_53
timed_53_12:
	jr nz, far_53
timed_53_13:
	jr nz, far_53
timed_53_14:
	jr nz, far_53
timed_53_15:
	ret
far_53:
	ret
timed_54:
	jr z, timed_54_0
timed_54_0:
	jr z, timed_54_1
timed_54_1:
	jr z, timed_54_2
timed_54_2:
	jr z, timed_54_3
timed_54_3:
	jr z, timed_54_4
timed_54_4:
	jr z, timed_54_5
timed_54_5:
	jr z, timed_54_6
timed_54_6:
	jr z, timed_54_7
timed_54_7:
	jr z, timed_54_8
timed_54_8:
	jr z, timed_54_9
timed_54_9:
	jr z, timed_54_10
timed_54_10:
	jr z, timed_54_11
timed_54_11:
	jr z, timed_54_12
timed_54_12:
	jr z, timed_54_13
timed_54_13:
	jr z, timed_54_14
timed_54_14:
	jr z, timed_54_15
timed_54_15:
	ret
far_54:
	ret
timed_55:
	jr nc, timed_55_0
timed_55_0:
	jr nc, timed_55_1
timed_55_1:
	jr nc, timed_55_2
timed_55_2:
	jr nc, timed_55_3
timed_55_3:
	jr nc, timed_55_4
timed_55_4:
	jr nc, timed_55_5
timed_55_5:
	jr nc, timed_55_6
timed_55_6:
	jr nc, timed_55_7
timed_55_7:
	jr nc, timed_55_8
timed_55_8:
	jr nc, timed_55_9
timed_55_9:
	jr nc, timed_55_10
timed_55_10:
	jr nc, timed_55_11
timed_55_11:
	jr nc, timed_55_12
timed_55_12:
	jr nc, timed_55_13
timed_55_13:
	jr nc, timed_55_14
timed_55_14:
	jr nc, timed_55_15
timed_55_15:
	ret
far_55:
	ret
timed_56:
	jr c, far_56
timed_56_0:
	jr c, far_56
timed_56_1:
	jr c, far_56
timed_56_2:
	jr c, far_56
timed_56_3:
	jr c, far_56
timed_56_4:
	jr c, far_56
timed_56_5:
	jr c, far_56
timed_56_6:
	jr c, far_56
timed_56_7:
	jr c, far_56
timed_56_8:
	jr c, far_56
timed_56_9:
	jr c, far_56
timed_56_10:
	jr c, far_56
timed_56_11:
	jr c, far_56
timed_56_12:
	jr c, far_56
timed_56_13:
	jr c, far_56
timed_56_14:
	jr c, far_56
timed_56_15:
	ret
far_56:
	ret
timed_57:
	jp timed_57_0
timed_57_0:
	jp timed_57_1
timed_57_1:
	jp timed_57_2
timed_57_2:
	jp timed_57_3
timed_57_3:
	jp timed_57_4
timed_57_4:
	jp timed_57_5
timed_57_5:
	jp timed_57_6
timed_57_6:
	jp timed_57_7
timed_57_7:
	jp timed_57_8
timed_57_8:
	jp timed_57_9
timed_57_9:
	jp timed_57_10
timed_57_10:
	jp timed_57_11
timed_57_11:
	jp timed_57_12
timed_57_12:
	jp timed_57_13
timed_57_13:
	jp timed_57_14
timed_57_14:
	jp timed_57_15
timed_57_15:
	ret
far_57:
	ret
timed_58:
	jp nz, far_58
timed_58_0:
	jp nz, far_58
timed_58_1:
	jp nz, far_58
timed_58_2:
	jp nz, far_58
timed_58_3:
	jp nz, far_58
timed_58_4:
	jp nz, far_58
timed_58_5:
	jp nz, far_58
timed_58_6:
	jp nz, far_58
timed_58_7:
	jp nz, far_58
timed_58_8:
	jp nz, far_58
timed_58_9:
	jp nz, far_58
timed_58_10:
	jp nz, far_58
timed_58_11:
	jp nz, far_58
timed_58_12:
	jp nz, far_58
timed_58_13:
	jp nz, far_58
timed_58_14:
	jp nz, far_58
timed_58_15:
	ret
far_58:
	ret
timed_59:
	jp z, timed_59_0
timed_59_0:
	jp z, timed_59_1
timed_59_1:
	jp z, timed_59_2
timed_59_2:
	jp z, timed_59_3
timed_59_3:
	jp z, timed_59_4
timed_59_4:
	jp z, timed_59_5
timed_59_5:
	jp z, timed_59_6
timed_59_6:
	jp z, timed_59_7
timed_59_7:
	jp z, timed_59_8
timed_59_8:
	jp z, timed_59_9
timed_59_9:
	jp z, timed_59_10
timed_59_10:
	jp z, timed_59_11
timed_59_11:
	jp z, timed_59_12
timed_59_12:
	jp z, timed_59_13
timed_59_13:
	jp z, timed_59_14
timed_59_14:
	jp z, timed_59_15
timed_59_15:
	ret
far_59:
	ret
timed_60:
	ld hl, #timed_60_0
	jp (hl)
timed_60_0:
	ld hl, #timed_60_1
	jp (hl)
timed_60_1:
	ld hl, #timed_60_2
	jp (hl)
timed_60_2:
	ld hl, #timed_60_3
	jp (hl)
timed_60_3:
	ld hl, #timed_60_4
	jp (hl)
timed_60_4:
	ld hl, #timed_60_5
	jp (hl)
timed_60_5:
	ld hl, #timed_60_6
	jp (hl)
timed_60_6:
	ld hl, #timed_60_7
	jp (hl)
timed_60_7:
	ld hl, #timed_60_8
	jp (hl)
timed_60_8:
	ld hl, #timed_60_9
	jp (hl)
timed_60_9:
	ld hl, #timed_60_10
	jp (hl)
timed_60_10:
	ld hl, #timed_60_11
	jp (hl)
timed_60_11:
	ld hl, #timed_60_12
	jp (hl)
timed_60_12:
	ld hl, #timed_60_13
	jp (hl)
timed_60_13:
	ld hl, #timed_60_14
	jp (hl)
timed_60_14:
	ld hl, #timed_60_15
	jp (hl)
timed_60_15:
	ret
far_60:
	ret
timed_61:
	call ret_stub
timed_61_0:
	call ret_stub
timed_61_1:
	call ret_stub
timed_61_2:
	call ret_stub
timed_61_3:
	call ret_stub
timed_61_4:
	call ret_stub
timed_61_5:
	call ret_stub
timed_61_6:
	call ret_stub
timed_61_7:
	call ret_stub
timed_61_8:
	call ret_stub
timed_61_9:
	call ret_stub
timed_61_10:
	call ret_stub
timed_61_11:
	call ret_stub
timed_61_12:
	call ret_stub
timed_61_13:
	call ret_stub
timed_61_14:
	call ret_stub
timed_61_15:
	ret
far_61:
	ret
timed_62:
	call nz, ret_stub
timed_62_0:
	call nz, ret_stub
timed_62_1:
	call nz, ret_stub
timed_62_2:
	call nz, ret_stub
timed_62_3:
	call nz, ret_stub
timed_62_4:
	call nz, ret_stub
timed_62_5:
	call nz, ret_stub
timed_62_6:
	call nz, ret_stub
timed_62_7:
	call nz, ret_stub
timed_62_8:
	call nz, ret_stub
timed_62_9:
	call nz, ret_stub
timed_62_10:
	call nz, ret_stub
timed_62_11:
	call nz, ret_stub
timed_62_12:
	call nz, ret_stub
timed_62_13:
	call nz, ret_stub
timed_62_14:
	call nz, ret_stub
timed_62_15:
	ret
far_62:
	ret
timed_63:
	call z, ret_stub
timed_63_0:
	call z, ret_stub
timed_63_1:
	call z, ret_stub
timed_63_2:
	call z, ret_stub
timed_63_3:
	call z, ret_stub
timed_63_4:
	call z, ret_stub
timed_63_5:
	call z, ret_stub
timed_63_6:
	call z, ret_stub
timed_63_7:
	call z, ret_stub
timed_63_8:
	call z, ret_stub
timed_63_9:
	call z, ret_stub
timed_63_10:
	call z, ret_stub
timed_63_11:
	call z, ret_stub
timed_63_12:
	call z, ret_stub
timed_63_13:
	call z, ret_stub
timed_63_14:
	call z, ret_stub
timed_63_15:
	ret
far_63:
	ret
timed_64:
	call ret_z_stub
timed_64_0:
	call ret_z_stub
timed_64_1:
	call ret_z_stub
timed_64_2:
	call ret_z_stub
timed_64_3:
	call ret_z_stub
timed_64_4:
	call ret_z_stub
timed_64_5:
	call ret_z_stub
timed_64_6:
	call ret_z_stub
timed_64_7:
	call ret_z_stub
timed_64_8:
	call ret_z_stub
timed_64_9:
	call ret_z_stub
timed_64_10:
	call ret_z_stub
timed_64_11:
	call ret_z_stub
timed_64_12:
	call ret_z_stub
timed_64_13:
	call ret_z_stub
timed_64_14:
	call ret_z_stub
timed_64_15:
	ret
far_64:
	ret
timed_65:
	call ret_nz_stub
timed_65_0:
	call ret_nz_stub
timed_65_1:
	call ret_nz_stub
timed_65_2:
	call ret_nz_stub
timed_65_3:
	call ret_nz_stub
timed_65_4:
	call ret_nz_stub
timed_65_5:
	call ret_nz_stub
timed_65_6:
	call ret_nz_stub
timed_65_7:
	call ret_nz_stub
timed_65_8:
	call ret_nz_stub
timed_65_9:
	call ret_nz_stub
timed_65_10:
	call ret_nz_stub
timed_65_11:
	call ret_nz_stub
timed_65_12:
	call ret_nz_stub
timed_65_13:
	call ret_nz_stub
timed_65_14:
	call ret_nz_stub
timed_65_15:
	ret
far_65:
	ret
timed_66:
	call reti_stub
timed_66_0:
	call reti_stub
timed_66_1:
	call reti_stub
timed_66_2:
	call reti_stub
timed_66_3:
	call reti_stub
timed_66_4:
	call reti_stub
timed_66_5:
	call reti_stub
timed_66_6:
	call reti_stub
timed_66_7:
	call reti_stub
timed_66_8:
	call reti_stub
timed_66_9:
	call reti_stub
timed_66_10:
	call reti_stub
timed_66_11:
	call reti_stub
timed_66_12:
	call reti_stub
timed_66_13:
	call reti_stub
timed_66_14:
	call reti_stub
timed_66_15:
	ret
far_66:
	ret
timed_67:
	rst 0x08
timed_67_0:
	rst 0x08
timed_67_1:
	rst 0x08
timed_67_2:
	rst 0x08
timed_67_3:
	rst 0x08
timed_67_4:
	rst 0x08
timed_67_5:
	rst 0x08
timed_67_6:
	rst 0x08
timed_67_7:
	rst 0x08
timed_67_8:
	rst 0x08
timed_67_9:
	rst 0x08
timed_67_10:
	rst 0x08
timed_67_11:
	rst 0x08
timed_67_12:
	rst 0x08
timed_67_13:
	rst 0x08
timed_67_14:
	rst 0x08
timed_67_15:
	ret
far_67:
	ret
timed_68:
	rst 0x38
timed_68_0:
	rst 0x38
timed_68_1:
	rst 0x38
timed_68_2:
	rst 0x38
timed_68_3:
	rst 0x38
timed_68_4:
	rst 0x38
timed_68_5:
	rst 0x38
timed_68_6:
	rst 0x38
timed_68_7:
	rst 0x38
timed_68_8:
	rst 0x38
timed_68_9:
	rst 0x38
timed_68_10:
	rst 0x38
timed_68_11:
	rst 0x38
timed_68_12:
	rst 0x38
timed_68_13:
	rst 0x38
timed_68_14:
	rst 0x38
timed_68_15:
	ret
far_68:
	ret
timed_69:
	di
timed_69_0:
	di
timed_69_1:
	di
timed_69_2:
	di
timed_69_3:
	di
timed_69_4:
	di
timed_69_5:
	di
timed_69_6:
	di
timed_69_7:
	di
timed_69_8:
	di
timed_69_9:
	di
timed_69_10:
	di
timed_69_11:
	di
timed_69_12:
	di
timed_69_13:
	di
timed_69_14:
	di
timed_69_15:
	ret
far_69:
	ret
timed_70:
	ei
	di
timed_70_0:
	ei
	di
timed_70_1:
	ei
	di
timed_70_2:
	ei
	di
timed_70_3:
	ei
	di
timed_70_4:
	ei
	di
timed_70_5:
	ei
	di
timed_70_6:
	ei
	di
timed_70_7:
	ei
	di
timed_70_8:
	ei
	di
timed_70_9:
	ei
	di
timed_70_10:
	ei
	di
timed_70_11:
	ei
	di
timed_70_12:
	ei
	di
timed_70_13:
	ei
	di
timed_70_14:
	ei
	di
timed_70_15:
	ret
far_70:
	ret
timing_table:
	.db	71
	.dw	timed_0
	.db	4	; nop
	.dw	timed_1
	.db	4	; ld b,c
	.dw	timed_2
	.db	8	; ld b,n
	.dw	timed_3
	.db	8	; ld b,(hl)
	.dw	timed_4
	.db	8	; ld (hl),b
	.dw	timed_5
	.db	12	; ld (hl),n
	.dw	timed_6
	.db	8	; ld a,(bc)
	.dw	timed_7
	.db	8	; ld a,(de)
	.dw	timed_8
	.db	8	; ld (bc),a
	.dw	timed_9
	.db	8	; ld (de),a
	.dw	timed_10
	.db	8	; ld a,(hl+)
	.dw	timed_11
	.db	8	; ld a,(hl-)
	.dw	timed_12
	.db	8	; ld (hl+),a
	.dw	timed_13
	.db	8	; ld (hl-),a
	.dw	timed_14
	.db	12	; ldh a,(n)
	.dw	timed_15
	.db	12	; ldh (n),a
	.dw	timed_16
	.db	8	; ld a,(c)
	.dw	timed_17
	.db	8	; ld (c),a
	.dw	timed_18
	.db	16	; ld a,(nn)
	.dw	timed_19
	.db	16	; ld (nn),a
	.dw	timed_20
	.db	12	; ld bc,nn
	.dw	timed_21
	.db	20	; ld hl,sp+0; ld sp,hl
	.dw	timed_22
	.db	20	; ld (nn),sp
	.dw	timed_23
	.db	28	; push bc; pop bc
	.dw	timed_24
	.db	28	; push af; pop af
	.dw	timed_25
	.db	4	; add a,b
	.dw	timed_26
	.db	8	; add a,(hl)
	.dw	timed_27
	.db	8	; adc a,n
	.dw	timed_28
	.db	4	; inc b
	.dw	timed_29
	.db	12	; inc (hl)
	.dw	timed_30
	.db	12	; dec (hl)
	.dw	timed_31
	.db	8	; add hl,bc
	.dw	timed_32
	.db	8	; inc bc
	.dw	timed_33
	.db	8	; dec de
	.dw	timed_34
	.db	16	; inc sp; dec sp
	.dw	timed_35
	.db	16	; add sp,0
	.dw	timed_36
	.db	12	; ld hl,sp+1
	.dw	timed_37
	.db	4	; rlca
	.dw	timed_38
	.db	4	; rra
	.dw	timed_39
	.db	4	; daa
	.dw	timed_40
	.db	4	; cpl
	.dw	timed_41
	.db	4	; scf
	.dw	timed_42
	.db	4	; ccf
	.dw	timed_43
	.db	8	; rlc b
	.dw	timed_44
	.db	8	; srl a
	.dw	timed_45
	.db	8	; swap c
	.dw	timed_46
	.db	16	; rlc (hl)
	.dw	timed_47
	.db	8	; bit 0,b
	.dw	timed_48
	.db	12	; bit 7,(hl)
	.dw	timed_49
	.db	16	; res 0,(hl)
	.dw	timed_50
	.db	16	; set 7,(hl)
	.dw	timed_51
	.db	8	; set 3,d
	.dw	timed_52
	.db	12	; jr e
	.dw	timed_53
	.db	8	; jr nz,e not taken
	.dw	timed_54
	.db	12	; jr z,e taken
	.dw	timed_55
	.db	12	; jr nc,e taken
	.dw	timed_56
	.db	8	; jr c,e not taken
	.dw	timed_57
	.db	16	; jp nn
	.dw	timed_58
	.db	12	; jp nz,nn not taken
	.dw	timed_59
	.db	16	; jp z,nn taken
	.dw	timed_60
	.db	16	; ld hl,nn; jp (hl)
	.dw	timed_61
	.db	40	; call nn; ret
	.dw	timed_62
	.db	12	; call nz,nn not taken
	.dw	timed_63
	.db	40	; call z,nn taken; ret
	.dw	timed_64
	.db	44	; call; ret z taken
	.dw	timed_65
	.db	48	; call; ret nz not taken; ret
	.dw	timed_66
	.db	40	; call; reti
	.dw	timed_67
	.db	32	; rst 08; ret
	.dw	timed_68
	.db	32	; rst 38; ret
	.dw	timed_69
	.db	4	; di
	.dw	timed_70
	.db	8	; ei; di
