; makebin: -yo 2 -yt 0x00 -yN
; For the cartrun tests: HALT with no interrupt enabled never ends.
	.area	_HEADER (ABS)
	.org	0x0100
	nop
	jp	start
	.org	0x0150
start:
	di
	xor	a
	ldh	(0xFF), a
	halt
	jr	start
