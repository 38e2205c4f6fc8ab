; makebin: -yo 2 -ya 0 -yt 0x00 -yC -yN
; Interrupts off, and a JR -2 in video RAM entered at the end of line 143,
; so that each frame ends with the CPU in it. With the LCD on, mode 3 of
; the next visible line blocks the fetch, the CPU reads 0xFF (RST 38), and
; the code at 0x0038 does the work: it counts C up sixteen times in a loop
; whose JR NZ is taken fifteen times in sixteen (the first conditional jump
; of the image, where a translation with the jump fault goes wrong), then
; waits for line 143 again.

	.area	_HEADER (ABS)

	.org	0x0038
work:
	ld	b, #16
count:
	inc	c
	dec	b
	jr	nz, count
	jp	start

	.org	0x0100
	nop
	jp	start

	.org	0x0150
start:
	di
	ld	sp, #0xDFFE
wait_line:
	ldh	a, (0x44)		; LY
	cp	#143
	jr	nz, wait_line
wait_hblank:
	ldh	a, (0x41)		; STAT mode 0
	and	#3
	jr	nz, wait_hblank
	ld	hl, #0x9F00
	ld	a, #0x18		; JR -2
	ld	(hl+), a
	ld	a, #0xFE
	ld	(hl), a
	jp	0x9F00
