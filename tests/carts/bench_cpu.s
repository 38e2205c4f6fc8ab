; makebin: -yo 2 -yt 0x00 -yN
; A CPU-bound workload for the interpreter benchmark (never finishes, gives
; no verdict): checksums over a work-RAM buffer with loads, ALU operations,
; 16-bit arithmetic, bit operations, calls and conditional branches.
	.area	_HEADER (ABS)
	.org	0x0100
	nop
	jp	start

	.org	0x0150
buffer = 0xC000

start:
	di
	ld	sp, #0xDFF0
	xor	a
	ldh	(0x40), a	; LCD off: nothing but the CPU works
	ld	hl, #buffer
	ld	bc, #0x0400
fill:
	ld	a, c
	xor	b
	ld	(hl+), a
	dec	bc
	ld	a, b
	or	c
	jr	nz, fill

round:
	ld	hl, #buffer
	ld	de, #0
	ld	b, #0
sum:
	ld	a, (hl+)
	add	a, e
	ld	e, a
	jr	nc, 1$
	inc	d
1$:	call	mix
	dec	b
	jr	nz, sum
	ld	a, e
	ld	(buffer + 0x3FF), a
	jr	round

; Bit and shift work on A and C; keeps HL, DE and B.
mix:
	ld	c, a
	swap	a
	rlca
	xor	c
	bit	3, a
	jr	z, 1$
	srl	a
1$:	and	#0x7F
	cp	#0x40
	ret	c
	push	bc
	ld	c, a
	add	a, c
	pop	bc
	ret
