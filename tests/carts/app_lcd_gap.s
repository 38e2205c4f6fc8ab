; makebin: -yo 2 -yt 0x00 -yN
; Switches the LCD off at once, keeps it off for about 224,000 cycles (a
; little over three frames), switches it on again and spins, so the first
; frame completes at the next VBlank with about 290,000 cycles.
	.include "include/test.inc"
	.area	_HEADER (ABS)

	TEST_HEADER
start:
	di
	ld	sp, #test_stack_top
	xor	a
	ldh	(rLCDC - 0xFF00), a
	ld	bc, #8000	; 28 cycles a turn: 224,000 cycles
1$:	dec	bc
	ld	a, b
	or	c
	jr	nz, 1$
	ld	a, #0x91
	ldh	(rLCDC - 0xFF00), a
	jr	.
