; makebin: -yo 2 -ya 0 -yt 0x00 -yC -yN
; A counting loop for the test of the normal-mode comparison: the inner
; loop's JR NZ is taken fifteen times in sixteen, so a translation whose
; taken jump goes on at the wrong label counts C up at another rate than the
; interpreter within the first frame. The lock step, which returns after
; every instruction, never runs that jump's continuation.

	.area	_HEADER (ABS)

; Every restart and interrupt vector goes to the loop, so that a start at
; any entry (and an interrupt, which clears IME) ends up counting.
	.org	0x0000
	jp	start
	.org	0x0008
	jp	start
	.org	0x0010
	jp	start
	.org	0x0018
	jp	start
	.org	0x0020
	jp	start
	.org	0x0028
	jp	start
	.org	0x0030
	jp	start
	.org	0x0038
	jp	start
	.org	0x0040
	jp	start
	.org	0x0048
	jp	start
	.org	0x0050
	jp	start
	.org	0x0058
	jp	start
	.org	0x0060
	jp	start

	.org	0x0100
	nop
	jp	start

	.org	0x0150
start:
	ld	b, #16
count:
	dec	b
	jr	nz, count
	inc	c
	jr	start
