; makebin: -yo 2 -yt 0x00 -yN
; For the cartrun tests: runs forever with interrupts enabled and gives no
; verdict.
	.area	_HEADER (ABS)
	.org	0x0040
	reti
	.org	0x0100
	nop
	jp	start
	.org	0x0150
start:
	ld	a, #0x01
	ldh	(0xFF), a
	ei
loop:
	halt
	jr	loop
