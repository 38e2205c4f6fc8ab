; makebin: -yo 2 -yt 0x00 -yN
; cartrun:
; The smallest test cartridge: stores 0x42 in work RAM and stops on the
; LD B,B breakpoint with the pass signature in B, C, D, E, H, L.
	.area	_HEADER (ABS)
	.org	0x0100
	nop
	jp	start

	.org	0x0150
start:
	ld	a, #0x42
	ld	(0xC000), a
	ld	b, #3
	ld	c, #5
	ld	d, #8
	ld	e, #13
	ld	h, #21
	ld	l, #34
	ld	b, b
done:
	jr	done
