; makebin: -yo 2 -yt 0x00 -yN
; For the cartrun tests: jumps into 0xFF fill bytes, which run as RST 38
; forever.
	.area	_HEADER (ABS)
	.org	0x0100
	nop
	jp	0x0038
