; makebin: -yo 2 -yt 0x00 -yN
; cartrun:
; Control transfers: JR, JP, CALL and RET with every condition taken and not
; taken, JP (HL), RST to each vector, RETI, and the return address and stack
; pointer that CALL and RST leave.
	.include "include/test.inc"
	.area	_HEADER (ABS)

; RST vectors: each answers its own address in A.
	.org	0x0000
	ld	a, #0x00
	ret
	.org	0x0008
	ld	a, #0x08
	ret
	.org	0x0010
	ld	a, #0x10
	ret
	.org	0x0018
	ld	a, #0x18
	ret
	.org	0x0020
	ld	a, #0x20
	ret
	.org	0x0028
	ld	a, #0x28
	ret
	.org	0x0030
	ld	a, #0x30
	ret
	.org	0x0038
	ld	a, #0x38
	ret

	TEST_HEADER
	.include "include/test_lib.inc"

F_Z = 0x80
F_C = 0x10

; Sets F from an immediate (A = 0).
	.macro	SET_F flags
	ld	bc, #flags
	push	bc
	pop	af
	.endm

; A = 1 when `branch` to its target is taken, 0 when it falls through.
	.macro	BRANCH_TAKEN flags, branch, ?target, ?done
	SET_F	flags
	branch, target
	xor	a
	jr	done
target:
	ld	a, #1
done:
	.endm

	.macro	JR_CASE flags, cond, expected
	BRANCH_TAKEN flags, ^/jr cond/
	CHECK_A	expected
	.endm

	.macro	JP_CASE flags, cond, expected
	BRANCH_TAKEN flags, ^/jp cond/
	CHECK_A	expected
	.endm

; CALL cc: A = 1 when the call ran (call_mark sets it), SP unchanged after.
	.macro	CALL_CASE flags, cond, expected
	SET_F	flags
	call	cond, call_mark
	CHECK_A	expected
	call	check_sp
	.endm

; RET cc inside a called routine: A = 1 when the RET was taken.
	.macro	RET_CASE flags, routine, expected
	SET_F	flags
	call	routine
	CHECK_A	expected
	call	check_sp
	.endm

	.macro	RST_CASE vector
	xor	a
	rst	vector
	CHECK_A	vector
	call	check_sp
	.endm

start:
	TEST_INIT

	TEST_NAME name_jr
	JR_CASE	0x00, nz, 1
	JR_CASE	F_Z, nz, 0
	JR_CASE	F_Z, z, 1
	JR_CASE	0x00, z, 0
	JR_CASE	0x00, nc, 1
	JR_CASE	F_C, nc, 0
	JR_CASE	F_C, c, 1
	JR_CASE	0x00, c, 0
	JR_CASE	0xF0, nz, 0
	JR_CASE	0x60, nc, 1
	; unconditional, backward and forward
	ld	a, #3
1$:	dec	a
	jr	z, 2$
	jr	1$
2$:	inc	a
	CHECK_A	1
	xor	a
	jr	3$
	ld	a, #0x55
3$:	CHECK_A	0

	TEST_NAME name_jp
	JP_CASE	0x00, nz, 1
	JP_CASE	F_Z, nz, 0
	JP_CASE	F_Z, z, 1
	JP_CASE	0x00, z, 0
	JP_CASE	0x00, nc, 1
	JP_CASE	F_C, nc, 0
	JP_CASE	F_C, c, 1
	JP_CASE	0x00, c, 0
	xor	a
	jp	4$
	ld	a, #0x55
4$:	CHECK_A	0
	; JP (HL)
	ld	hl, #5$
	xor	a
	jp	(hl)
	ld	a, #0x55
5$:	CHECK_A	0

	TEST_NAME name_call
	CALL_CASE 0x00, nz, 1
	CALL_CASE F_Z, nz, 0
	CALL_CASE F_Z, z, 1
	CALL_CASE 0x00, z, 0
	CALL_CASE 0x00, nc, 1
	CALL_CASE F_C, nc, 0
	CALL_CASE F_C, c, 1
	CALL_CASE 0x00, c, 0
	; CALL nn pushes the address after the CALL: high byte at SP+1, low at SP.
	call	return_address
after_call:
	ld	a, (0xC1F2)
	CHECK_A	^/<after_call/
	ld	a, (0xC1F3)
	CHECK_A	^/>after_call/
	ld	a, (0xC1F0)
	CHECK_A	^/<(test_stack_top - 2)/
	ld	a, (0xC1F1)
	CHECK_A	^/>(test_stack_top - 2)/
	call	check_sp

	TEST_NAME name_ret
	RET_CASE 0x00, ret_nz_routine, 1
	RET_CASE F_Z, ret_nz_routine, 0
	RET_CASE F_Z, ret_z_routine, 1
	RET_CASE 0x00, ret_z_routine, 0
	RET_CASE 0x00, ret_nc_routine, 1
	RET_CASE F_C, ret_nc_routine, 0
	RET_CASE F_C, ret_c_routine, 1
	RET_CASE 0x00, ret_c_routine, 0
	; RETI returns like RET.
	xor	a
	call	reti_routine
	CHECK_A	0x7A
	call	check_sp
	di

	TEST_NAME name_rst
	RST_CASE 0x00
	RST_CASE 0x08
	RST_CASE 0x10
	RST_CASE 0x18
	RST_CASE 0x20
	RST_CASE 0x28
	RST_CASE 0x30
	RST_CASE 0x38
	; RST returns to the address after it.
	call	rst_return_address
	CHECK_A	1

	TEST_END

name_jr:	.asciz	"jr"
name_jp:	.asciz	"jp"
name_call:	.asciz	"call"
name_ret:	.asciz	"ret"
name_rst:	.asciz	"rst"

call_mark:
	ld	a, #1
	ret

; The stack pointer must be back at its top (less this call's return
; address).
check_sp:
	ld	(0xC1F0), sp
	ld	a, (0xC1F0)
	CHECK_A	^/<(test_stack_top - 2)/
	ld	a, (0xC1F1)
	CHECK_A	^/>(test_stack_top - 2)/
	ret

; Stores SP inside the routine at C1F0 and the return address found on the
; stack at C1F2.
return_address:
	ld	(0xC1F0), sp
	pop	hl
	push	hl
	ld	a, l
	ld	(0xC1F2), a
	ld	a, h
	ld	(0xC1F3), a
	ret

; A = 1 when the RET cc is taken.
ret_nz_routine:
	ld	a, #1
	ret	nz
	ld	a, #0
	ret
ret_z_routine:
	ld	a, #1
	ret	z
	ld	a, #0
	ret
ret_nc_routine:
	ld	a, #1
	ret	nc
	ld	a, #0
	ret
ret_c_routine:
	ld	a, #1
	ret	c
	ld	a, #0
	ret

reti_routine:
	ld	a, #0x7A
	reti

; RST 0x28 from here: the vector answers A = 0x28 and returns after the RST.
rst_return_address:
	rst	0x28
rst_probe:
	cp	#0x28
	ld	a, #1
	ret	z
	xor	a
	ret
