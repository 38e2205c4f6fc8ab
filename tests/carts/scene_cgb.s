; makebin: -yo 2 -yt 0x00 -yN -yc
; CGB scene: background tiles from both VRAM banks with every attribute
; (palette, bank, X and Y flip, priority over sprites), eight background
; and eight sprite palettes, a window with its own attributes, sprites with
; CGB palettes, bank-1 tiles and flips, sprites behind the background and
; under background tiles with priority, and OAM-order sprite priority.
	.area	_HEADER (ABS)
	.include "include/scene.inc"

	.org	SCENE_COMMANDS
	.include "include/cgb_scene.inc"

scene_main:
	jr	scene_main
