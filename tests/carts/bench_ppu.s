; makebin: -yo 2 -yt 0x00 -yN -yc
; PPU benchmark: the CGB scene (background with attributes, window, sprites)
; kept on screen while every frame moves ten sprites and scrolls the
; background from the VBlank interrupt. Run by the ppu_bench tool.
	.area	_HEADER (ABS)
	.org	0x0040
	reti

	.include "include/scene.inc"

rIE  = 0xFFFF
rSCX = 0xFF43

	.org	0x0300
scene_main:
	ld	a, #0x01		; VBlank only
	ldh	(rIE), a
	ei
1$:	halt
	nop
	ld	hl, #0xFE01		; X bytes of the first ten sprites
	ld	b, #10
2$:	inc	(hl)
	ld	a, l
	add	a, #4
	ld	l, a
	dec	b
	jr	nz, 2$
	ldh	a, (rSCX)
	inc	a
	ldh	(rSCX), a
	jr	1$

	.org	SCENE_COMMANDS
	.include "include/cgb_scene.inc"
