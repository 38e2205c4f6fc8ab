; makebin: -yo 2 -yt 0x00 -yN
; A CPU-bound workload for the interpreter benchmark (never finishes, gives
; no verdict), with the LCD off: nothing but the CPU works.
; bench_cpu_lcd.s runs the same workload with the picture on.
	.area	_HEADER (ABS)
	.org	0x0100
	nop
	jp	start

	.org	0x0150
start:
	di
	ld	sp, #0xDFF0
	xor	a
	ldh	(0x40), a	; LCD off
	.include "include/cpu_workload.inc"
