; makebin: -yo 2 -yt 0x00 -yN
; For the cartrun tests: the pass signature in the registers, but no LD B,B,
; so no verdict.
	.area	_HEADER (ABS)
	.org	0x0100
	nop
	jp	start
	.org	0x0150
start:
	ld	b, #3
	ld	c, #5
	ld	d, #8
	ld	e, #13
	ld	h, #21
	ld	l, #34
	jr	.
