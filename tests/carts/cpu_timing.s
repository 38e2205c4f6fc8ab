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
	.rept	16
	nop
	.endm
	ret
timed_1:
	.rept	16
	ld b, c
	.endm
	ret
timed_2:
	.rept	16
	ld b, #1
	.endm
	ret
timed_3:
	.rept	16
	ld b, (hl)
	.endm
	ret
timed_4:
	.rept	16
	ld (hl), b
	.endm
	ret
timed_5:
	.rept	16
	ld (hl), #1
	.endm
	ret
timed_6:
	.rept	16
	ld a, (bc)
	.endm
	ret
timed_7:
	.rept	16
	ld a, (de)
	.endm
	ret
timed_8:
	.rept	16
	ld (bc), a
	.endm
	ret
timed_9:
	.rept	16
	ld (de), a
	.endm
	ret
timed_10:
	.rept	16
	ld a, (hl+)
	.endm
	ret
timed_11:
	.rept	16
	ld a, (hl-)
	.endm
	ret
timed_12:
	.rept	16
	ld (hl+), a
	.endm
	ret
timed_13:
	.rept	16
	ld (hl-), a
	.endm
	ret
timed_14:
	.rept	16
	ldh a, (0xFF80)
	.endm
	ret
timed_15:
	.rept	16
	ldh (0xFF80), a
	.endm
	ret
timed_16:
	.rept	16
	ldh a, (c)
	.endm
	ret
timed_17:
	.rept	16
	ldh (c), a
	.endm
	ret
timed_18:
	.rept	16
	ld a, (0xC120)
	.endm
	ret
timed_19:
	.rept	16
	ld (0xC120), a
	.endm
	ret
timed_20:
	.rept	16
	ld bc, #0xC100
	.endm
	ret
timed_21:
	.rept	16
	ldhl sp, #0
	ld sp, hl
	.endm
	ret
timed_22:
	.rept	16
	ld (0xC120), sp
	.endm
	ret
timed_23:
	.rept	16
	push bc
	pop bc
	.endm
	ret
timed_24:
	.rept	16
	push af
	pop af
	.endm
	ret
timed_25:
	.rept	16
	add a, b
	.endm
	ret
timed_26:
	.rept	16
	add a, (hl)
	.endm
	ret
timed_27:
	.rept	16
	adc a, #1
	.endm
	ret
timed_28:
	.rept	16
	inc b
	.endm
	ret
timed_29:
	.rept	16
	inc (hl)
	.endm
	ret
timed_30:
	.rept	16
	dec (hl)
	.endm
	ret
timed_31:
	.rept	16
	add hl, bc
	.endm
	ret
timed_32:
	.rept	16
	inc bc
	.endm
	ret
timed_33:
	.rept	16
	dec de
	.endm
	ret
timed_34:
	.rept	16
	inc sp
	dec sp
	.endm
	ret
timed_35:
	.rept	16
	add sp, #0
	.endm
	ret
timed_36:
	.rept	16
	ldhl sp, #1
	.endm
	ret
timed_37:
	.rept	16
	rlca
	.endm
	ret
timed_38:
	.rept	16
	rra
	.endm
	ret
timed_39:
	.rept	16
	daa
	.endm
	ret
timed_40:
	.rept	16
	cpl
	.endm
	ret
timed_41:
	.rept	16
	scf
	.endm
	ret
timed_42:
	.rept	16
	ccf
	.endm
	ret
timed_43:
	.rept	16
	rlc b
	.endm
	ret
timed_44:
	.rept	16
	srl a
	.endm
	ret
timed_45:
	.rept	16
	swap c
	.endm
	ret
timed_46:
	.rept	16
	rlc (hl)
	.endm
	ret
timed_47:
	.rept	16
	bit 0, b
	.endm
	ret
timed_48:
	.rept	16
	bit 7, (hl)
	.endm
	ret
timed_49:
	.rept	16
	res 0, (hl)
	.endm
	ret
timed_50:
	.rept	16
	set 7, (hl)
	.endm
	ret
timed_51:
	.rept	16
	set 3, d
	.endm
	ret
timed_52:
	.rept	16
	jr .+2
	.endm
	ret
timed_53:
	.rept	16
	jr nz, .+2
	.endm
	ret
timed_54:
	.rept	16
	jr z, .+2
	.endm
	ret
timed_55:
	.rept	16
	jr nc, .+2
	.endm
	ret
timed_56:
	.rept	16
	jr c, .+2
	.endm
	ret
timed_57:
	.rept	16
	jp .+3
	.endm
	ret
timed_58:
	.rept	16
	jp nz, .+3
	.endm
	ret
timed_59:
	.rept	16
	jp z, .+3
	.endm
	ret
timed_60:
	.rept	16
	ld hl, #.+4
	jp (hl)
	.endm
	ret
timed_61:
	.rept	16
	call ret_stub
	.endm
	ret
timed_62:
	.rept	16
	call nz, ret_stub
	.endm
	ret
timed_63:
	.rept	16
	call z, ret_stub
	.endm
	ret
timed_64:
	.rept	16
	call ret_z_stub
	.endm
	ret
timed_65:
	.rept	16
	call ret_nz_stub
	.endm
	ret
timed_66:
	.rept	16
	call reti_stub
	.endm
	ret
timed_67:
	.rept	16
	rst 0x08
	.endm
	ret
timed_68:
	.rept	16
	rst 0x38
	.endm
	ret
timed_69:
	.rept	16
	di
	.endm
	ret
timed_70:
	.rept	16
	ei
	di
	.endm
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
