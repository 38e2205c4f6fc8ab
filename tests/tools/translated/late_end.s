; makebin: -yo 2 -ya 0 -yt 0x00 -yC -yN
; A loop through a jump that tests only single_step before its nested call
; (late_end.manifest): when the end of a frame is raised during that JR, the
; translated code runs on into the callee's first instruction and ends the
; frame late. A loop turn takes 36 cycles, so the ends of the frames fall on
; every part of it.

	.area	_HEADER (ABS)

; Every restart and interrupt vector goes to the loop.
	.org	0x0000
	jp	loop
	.org	0x0008
	jp	loop
	.org	0x0010
	jp	loop
	.org	0x0018
	jp	loop
	.org	0x0020
	jp	loop
	.org	0x0028
	jp	loop
	.org	0x0030
	jp	loop
	.org	0x0038
	jp	loop
	.org	0x0040
	jp	loop
	.org	0x0048
	jp	loop
	.org	0x0050
	jp	loop
	.org	0x0058
	jp	loop
	.org	0x0060
	jp	loop

	.org	0x0100
	nop
	jp	loop

	.org	0x0150
loop:
	nop
	jr	callee

	.org	0x0160
callee:
	inc	c
	jp	loop
