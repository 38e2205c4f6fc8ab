; makebin: -yo 2 -yt 0x00 -yN
; Switches the LCD off and keeps it off, so no frame ever completes. After
; about eight frames' worth of cycles it reaches the LD B,B breakpoint with
; the pass signature, then spins for good.
	.include "include/test.inc"
	.area	_HEADER (ABS)

	TEST_HEADER
start:
	di
	ld	sp, #test_stack_top
1$:	ldh	a, (rLY - 0xFF00)
	cp	#144
	jr	c, 1$
	xor	a
	ldh	(rLCDC - 0xFF00), a
	ld	bc, #20000	; 28 cycles a turn: 560,000 cycles
2$:	dec	bc
	ld	a, b
	or	c
	jr	nz, 2$
	ld	b, #3
	ld	c, #5
	ld	d, #8
	ld	e, #13
	ld	h, #21
	ld	l, #34
	ld	b, b
	jr	.
