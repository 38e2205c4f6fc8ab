; makebin: -yo 2 -yt 0x00 -yN
; DMG scene: background scrolled across both map edges, window in the lower
; right, 8x8 sprites with both flips and both OBP registers, a sprite behind
; the background, overlapping sprites ordered by X and by OAM entry, and
; sprites cut by every screen edge. BGP maps colour 0 to a dark shade, so
; "behind the background" follows the raw colour, not the shade.
	.area	_HEADER (ABS)
	.include "include/scene.inc"

	.org	SCENE_COMMANDS
	SCENE_FILL	0x8000, 0, 0x1800, 0x00		; all tile data
	SCENE_COPY	0x8010, 0, tiles, tiles_end	; tiles 1-5
	SCENE_FILL	0x9800, 0, 0x0400, 2		; background: stripes
	SCENE_COPY	0x9800, 0, row0, row0_end
	SCENE_COPY	0x9BE0, 0, row31, row31_end
	SCENE_COPY	0x9A00, 0, row16, row16_end
	SCENE_FILL	0x9C00, 0, 0x0400, 1		; window: rings
	SCENE_COPY	0x9C20, 0, row0, row0_end
	SCENE_FILL	0xFE00, 0, 160, 0x00
	SCENE_COPY	0xFE00, 0, oam, oam_end
	SCENE_REG	REG_SCX, 250
	SCENE_REG	REG_SCY, 230
	SCENE_REG	REG_BGP, 0xD2
	SCENE_REG	REG_OBP0, 0xE4
	SCENE_REG	REG_OBP1, 0x9C
	SCENE_REG	REG_WY, 72
	SCENE_REG	REG_WX, 87
	SCENE_REG	REG_LCDC, 0xF3	; LCD, window map 9C00, window, 8000 tiles, sprites, background
	SCENE_END

tiles:
	.db	0x7E, 0x00, 0x81, 0x7E, 0xBD, 0x7E, 0xA5, 0x66, 0xA5, 0x66, 0xBD, 0x7E, 0x81, 0x7E, 0x7E, 0x00	; 1 ring
	.db	0x0F, 0x33, 0x1E, 0x66, 0x3C, 0xCC, 0x78, 0x99, 0xF0, 0x33, 0xE1, 0x66, 0xC3, 0xCC, 0x87, 0x99	; 2 stripes
	.db	0xFE, 0xFE, 0xC0, 0x80, 0x80, 0xC0, 0xFC, 0xF8, 0x80, 0xC0, 0xC0, 0x80, 0xC0, 0x80, 0x00, 0x00	; 3 F
	.db	0x00, 0x80, 0x00, 0x80, 0x40, 0x80, 0x40, 0x80, 0x40, 0x80, 0x40, 0x80, 0x0F, 0xFF, 0x00, 0x00	; 4 L
	.db	0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0	; 5 left half
tiles_end:

row0:
	.db	1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 3
row0_end:
row31:
	.db	4, 4, 1, 1, 3, 3, 0, 0, 4, 4, 1, 1, 3, 3, 0, 0, 4, 4, 1, 1, 3, 3, 0, 0, 4, 4, 1, 1, 3, 3, 0, 5
row31_end:
row16:
	.db	5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1
row16_end:

; Y, X, tile, attributes (screen position + 16, + 8).
oam:
	.db	16 + 30, 8 + 20, 3, 0x00	; F
	.db	16 + 30, 8 + 40, 3, 0x30	; F, X flip, OBP1
	.db	16 + 30, 8 + 60, 3, 0x40	; F, Y flip
	.db	16 + 30, 8 + 80, 3, 0x70	; F, both flips, OBP1
	.db	16 + 60, 8 + 20, 1, 0x80	; ring behind the background
	.db	16 + 50, 8 + 100, 4, 0x00	; L under the half block to its left
	.db	16 + 54, 8 + 96, 5, 0x10	; half block: smaller X wins
	.db	16 - 6, 8 - 4, 1, 0x00		; cut by the top and left edges
	.db	16 + 100, 8 + 120, 3, 0x10	; over the window
	.db	16 + 110, 8 + 30, 4, 0x00	; equal X: the lower entry wins
	.db	16 + 110, 8 + 30, 5, 0x10
	.db	16 + 140, 8 + 156, 3, 0x00	; cut by the bottom and right edges
oam_end:
