; makebin: -yo 2 -yt 0x00 -yN
; For the cartrun tests: no serial output, the LD B,B breakpoint with every
; register 0x42 (fail).
	.area	_HEADER (ABS)
	.org	0x0100
	nop
	jp	start
	.org	0x0150
start:
	ld	a, #0x42
	ld	b, a
	ld	c, a
	ld	d, a
	ld	e, a
	ld	h, a
	ld	l, a
	ld	b, b
	jr	.
