; makebin: -yo 2 -yt 0x00 -yN
; Code with an immediate operand and a data read, for running the same
; bytes translated and interpreted under a data mod.
	.area	_HEADER (ABS)
	.org	0x0100
	nop
	jp	start

	.org	0x0150
start:
	ld	c, #0x11        ; 0x0150: the operand byte is at 0x0151
	ld	a, (data)       ; 0x0152
	ld	b, #0x55        ; 0x0155
	ld	b, b
done:
	jr	done

	.org	0x0200
data:
	.db	0x33
