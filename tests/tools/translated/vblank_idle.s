; makebin: -yo 2 -ya 0 -yt 0x00 -yC -yN
; All the work in the VBlank handler, and a main loop that only waits for
; it: EI, then JR -2. Each VBlank counts C up sixteen times in a loop whose
; JR NZ is taken fifteen times in sixteen, so a translation whose taken jump
; goes on at the wrong label counts at another rate than the interpreter
; from the first interrupt on, while the main loop never changes.

	.area	_HEADER (ABS)

	.org	0x0040
	jp	vblank
	.org	0x0048
	reti
	.org	0x0050
	reti
	.org	0x0058
	reti
	.org	0x0060
	reti

	.org	0x0100
	nop
	jp	start

	.org	0x0150
start:
	xor	a
	ldh	(0x0F), a		; IF: nothing requested
	inc	a
	ldh	(0xFF), a		; IE: VBlank only
	ei
idle:
	jr	idle

vblank:
	ld	b, #16
count:
	inc	c
	dec	b
	jr	nz, count
	reti
