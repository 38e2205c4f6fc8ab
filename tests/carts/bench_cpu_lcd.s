; makebin: -yo 2 -yt 0x00 -yN -yc
; The CPU-bound workload of bench_cpu.s with the picture on, as games run:
; the CGB scene (background tiles from both banks with attributes, a window
; and fifteen sprites) stays on screen while the CPU works, with no
; interrupts and no HALT. Never finishes, gives no verdict.
	.area	_HEADER (ABS)
	.include "include/scene.inc"

	.org	SCENE_COMMANDS
	.include "include/cgb_scene.inc"

scene_main:
	ld	sp, #0xDFF0
	.include "include/cpu_workload.inc"
