; The stand-in cartridge: runs when the program is built without the game
; image. A 512 KiB MBC5 cartridge with 32 KiB of battery-backed RAM, for the
; Game Boy Color only. It tells the player how to build the program with the
; game, and gives a quick live check of the machine: a pebble that the d-pad
; moves, a tone on A, and a start counter kept in battery RAM.
;
; The counter never overwrites data it does not own: it counts only when the
; battery RAM carries its signature, or is blank (every byte 0x00, or every
; byte 0xFF), so a save file of the real game is left untouched.

; I/O registers (offsets from 0xFF00, used with LDH).
P1	= 0x00		; joypad: bit 4 low selects the d-pad, bit 5 low the buttons
IF	= 0x0F		; interrupt flags
NR10	= 0x10		; channel 1 sweep
NR11	= 0x11		; channel 1 duty and length
NR12	= 0x12		; channel 1 volume envelope
NR13	= 0x13		; channel 1 frequency, low byte
NR14	= 0x14		; channel 1 trigger, length enable, frequency high bits
NR50	= 0x24		; master volume
NR51	= 0x25		; channel panning
NR52	= 0x26		; sound on/off
LCDC	= 0x40		; LCD control
LY	= 0x44		; current line
VBK	= 0x4F		; VRAM bank
BCPS	= 0x68		; background palette index
BCPD	= 0x69		; background palette data
OCPS	= 0x6A		; object palette index
OCPD	= 0x6B		; object palette data
IE	= 0xFF		; interrupt enable

; Cartridge controller (MBC5) and memory.
RAMG	= 0x0000	; write 0x0A to enable cartridge RAM, 0x00 to disable
RAMB	= 0x4000	; cartridge RAM bank
SRAM	= 0xA000	; cartridge RAM window
OAM	= 0xFE00
BG_MAP	= 0x9800
FONT_TILES = 0x8200	; tile number = ASCII code, from 0x20
PEBBLE_TILE = 0x01
STARTS_ROW = 15		; map row of the start counter, above the pebble

; Work RAM variables.
sprite_x   = 0xC000	; OAM X of the pebble (screen X + 8)
sprite_y   = 0xC001	; OAM Y of the pebble (screen Y + 16)
held_keys  = 0xC002	; keys held at the last frame, 1 = held
starts_lo  = 0xC003	; start count read from battery RAM
starts_hi  = 0xC004
starts_kept = 0xC005	; 1 when the count lives in battery RAM
dest_lo    = 0xC006	; write pointer of draw_decimal
dest_hi    = 0xC007

; Key bits returned by read_keys (1 = held).
KEY_A	  = 0
KEY_RIGHT = 4
KEY_LEFT  = 5
KEY_UP    = 6
KEY_DOWN  = 7

; Pebble limits in OAM coordinates: fully on the 160 x 144 screen.
X_MIN	= 8
X_MAX	= 160
Y_MIN	= 16
Y_MAX	= 152

	.area	_HEADER (ABS)

	.org	0x0040		; VBlank interrupt: only wakes the main loop
	reti

	.org	0x0100
	nop
	jp	start

	.org	0x0150
start:
	di
	ld	sp, #0xE000
	call	lcd_off
	call	load_tiles
	call	clear_map
	call	draw_text
	call	load_palettes
	call	clear_oam
	call	sound_on
	call	count_start
	call	draw_count
	ld	a, #84
	ld	(sprite_x), a
	ld	a, #144		; below the text
	ld	(sprite_y), a
	xor	a
	ld	(held_keys), a
	call	update_sprite
	ld	a, #0x93	; LCD on, tiles at 0x8000, objects on, background on
	ldh	(LCDC), a
	xor	a
	ldh	(IF), a
	ld	a, #0x01	; VBlank only
	ldh	(IE), a
	ei

main_loop:
	halt			; one turn per frame, at the start of VBlank
	nop
	call	read_keys
	ld	b, a
	ld	a, (held_keys)
	cpl
	and	b		; keys pressed since the last frame
	ld	c, a
	ld	a, b
	ld	(held_keys), a
	bit	KEY_A, c
	call	nz, play_tone
	call	move_pebble
	call	update_sprite
	jr	main_loop

; Switches the LCD off at the start of VBlank (it must not be switched off
; while it draws).
lcd_off:
	ldh	a, (LCDC)
	bit	7, a
	ret	z
1$:	ldh	a, (LY)
	cp	#144
	jr	c, 1$
	xor	a
	ldh	(LCDC), a
	ret

; Font (one bit per pixel, written as colour 1) and the pebble tile.
load_tiles:
	ld	hl, #font
	ld	de, #FONT_TILES
	ld	bc, #64 * 8
1$:	ld	a, (hl+)
	ld	(de), a
	inc	de
	xor	a
	ld	(de), a
	inc	de
	dec	bc
	ld	a, b
	or	c
	jr	nz, 1$
	ld	hl, #pebble
	ld	de, #0x8000 + PEBBLE_TILE * 16
	ld	b, #16
2$:	ld	a, (hl+)
	ld	(de), a
	inc	de
	dec	b
	jr	nz, 2$
	ret

; Attributes (VRAM bank 1) to palette 0, tiles (bank 0) to blanks.
clear_map:
	ld	a, #1
	ldh	(VBK), a
	xor	a
	call	fill_map
	xor	a
	ldh	(VBK), a
	ld	a, #0x20
fill_map:
	ld	hl, #BG_MAP
	ld	bc, #32 * 32
	ld	e, a
1$:	ld	a, e
	ld	(hl+), a
	dec	bc
	ld	a, b
	or	c
	jr	nz, 1$
	ret

; Texts: a map address, the characters, a zero; a zero address ends the list.
; Every line keeps a blank tile column at both edges of the screen (columns
; 1-18 of the 20 visible).
draw_text:
	ld	hl, #texts
1$:	ld	a, (hl+)
	ld	e, a
	ld	a, (hl+)
	ld	d, a
	or	e
	ret	z
2$:	ld	a, (hl+)
	or	a
	jr	z, 1$
	ld	(de), a
	inc	de
	jr	2$

load_palettes:
	ld	a, #0x80	; index 0, auto-increment
	ldh	(BCPS), a
	ld	hl, #bg_palette
	ld	b, #8
1$:	ld	a, (hl+)
	ldh	(BCPD), a
	dec	b
	jr	nz, 1$
	ld	a, #0x80
	ldh	(OCPS), a
	ld	hl, #obj_palette
	ld	b, #8
2$:	ld	a, (hl+)
	ldh	(OCPD), a
	dec	b
	jr	nz, 2$
	ret

clear_oam:
	ld	hl, #OAM
	ld	b, #160
	xor	a
1$:	ld	(hl+), a
	dec	b
	jr	nz, 1$
	ret

sound_on:
	ld	a, #0x80
	ldh	(NR52), a
	ld	a, #0x77
	ldh	(NR50), a
	ld	a, #0xFF
	ldh	(NR51), a
	ret

; Counts this start in battery RAM: signature "PQSI" at 0xA000, count
; (little-endian, stops at 65535) at 0xA004.
count_start:
	xor	a
	ld	(starts_lo), a
	ld	(starts_hi), a
	ld	(starts_kept), a
	ld	a, #0x0A
	ld	(RAMG), a
	xor	a
	ld	(RAMB), a
	call	has_signature
	jr	z, 1$
	call	ram_is_blank
	jr	nz, 3$		; someone else's data: leave it alone
	xor	a
	ld	(RAMB), a
	ld	hl, #SRAM
	ld	de, #signature
	ld	b, #4
4$:	ld	a, (de)
	ld	(hl+), a
	inc	de
	dec	b
	jr	nz, 4$
	xor	a
	ld	(hl+), a
	ld	(hl), a
1$:	ld	hl, #SRAM + 4
	ld	a, (hl+)
	ld	e, a
	ld	d, (hl)
	inc	de
	ld	a, d
	or	e
	jr	nz, 2$
	dec	de		; already at 65535
2$:	ld	(hl), d
	dec	hl
	ld	(hl), e
	ld	a, e
	ld	(starts_lo), a
	ld	a, d
	ld	(starts_hi), a
	ld	a, #1
	ld	(starts_kept), a
3$:	xor	a
	ld	(RAMB), a
	ld	(RAMG), a	; cartridge RAM off again
	ret

; Z set when bank 0 starts with the signature.
has_signature:
	ld	hl, #SRAM
	ld	de, #signature
	ld	b, #4
1$:	ld	a, (de)
	cp	(hl)
	ret	nz
	inc	de
	inc	hl
	dec	b
	jr	nz, 1$
	ret

; Z set when all four RAM banks hold one value, 0x00 or 0xFF.
ram_is_blank:
	ld	a, (SRAM)
	ld	d, a
	or	a
	jr	z, 1$
	cp	#0xFF
	ret	nz
1$:	ld	c, #0
2$:	ld	a, c
	ld	(RAMB), a
	ld	hl, #SRAM
3$:	ld	a, (hl+)
	cp	d
	ret	nz
	ld	a, h
	cp	#0xC0
	jr	nz, 3$
	inc	c
	ld	a, c
	cp	#4
	jr	nz, 2$
	xor	a
	ret

draw_count:
	ld	a, (starts_kept)
	or	a
	jr	nz, 1$
	ld	hl, #not_kept
	ld	de, #BG_MAP + STARTS_ROW * 32 + 9
2$:	ld	a, (hl+)
	or	a
	ret	z
	ld	(de), a
	inc	de
	jr	2$
1$:	ld	a, (starts_lo)
	ld	e, a
	ld	a, (starts_hi)
	ld	d, a
	ld	hl, #BG_MAP + STARTS_ROW * 32 + 9
	; falls through

; Writes DE as five decimal digits from HL on.
draw_decimal:
	ld	a, l
	ld	(dest_lo), a
	ld	a, h
	ld	(dest_hi), a
	ld	hl, #powers_of_ten
1$:	ld	a, (hl+)
	ld	c, a
	ld	a, (hl+)
	ld	b, a
	or	c
	ret	z
	push	hl
	ld	l, #0x30	; '0'
2$:	ld	a, e		; DE -= BC while DE >= BC
	sub	c
	ld	h, a
	ld	a, d
	sbc	b
	jr	c, 3$
	ld	d, a
	ld	e, h
	inc	l
	jr	2$
3$:	push	de
	ld	a, (dest_lo)
	ld	e, a
	ld	a, (dest_hi)
	ld	d, a
	ld	a, l
	ld	(de), a
	inc	de
	ld	a, e
	ld	(dest_lo), a
	ld	a, d
	ld	(dest_hi), a
	pop	de
	pop	hl
	jr	1$

; Returns the held keys in A, 1 = held: A, B, Select, Start in bits 0-3,
; Right, Left, Up, Down in bits 4-7.
read_keys:
	ld	a, #0x20	; d-pad
	ldh	(P1), a
	ldh	a, (P1)
	ldh	a, (P1)
	cpl
	and	#0x0F
	swap	a
	ld	b, a
	ld	a, #0x10	; buttons
	ldh	(P1), a
	ldh	a, (P1)
	ldh	a, (P1)
	ldh	a, (P1)
	ldh	a, (P1)
	cpl
	and	#0x0F
	or	b
	ld	b, a
	ld	a, #0x30	; neither
	ldh	(P1), a
	ld	a, b
	ret

; Moves the pebble one pixel per frame for each held direction (B = keys).
move_pebble:
	ld	hl, #sprite_x
	bit	KEY_RIGHT, b
	jr	z, 1$
	ld	a, (hl)
	cp	#X_MAX
	jr	nc, 1$
	inc	(hl)
1$:	bit	KEY_LEFT, b
	jr	z, 2$
	ld	a, (hl)
	cp	#X_MIN + 1
	jr	c, 2$
	dec	(hl)
2$:	ld	hl, #sprite_y
	bit	KEY_UP, b
	jr	z, 3$
	ld	a, (hl)
	cp	#Y_MIN + 1
	jr	c, 3$
	dec	(hl)
3$:	bit	KEY_DOWN, b
	ret	z
	ld	a, (hl)
	cp	#Y_MAX
	ret	nc
	inc	(hl)
	ret

; Object 0 is the pebble; written in VBlank or with the LCD off.
update_sprite:
	ld	hl, #OAM
	ld	a, (sprite_y)
	ld	(hl+), a
	ld	a, (sprite_x)
	ld	(hl+), a
	ld	a, #PEBBLE_TILE
	ld	(hl+), a
	xor	a		; palette 0, no flips
	ld	(hl), a
	ret

; A short 440 Hz square tone on channel 1: 50 % duty, length 38/256 s,
; volume 15 fading out.
play_tone:
	xor	a
	ldh	(NR10), a
	ld	a, #0x9A
	ldh	(NR11), a
	ld	a, #0xF2
	ldh	(NR12), a
	ld	a, #0xD6	; 2048 - 131072 / 440 = 0x6D6
	ldh	(NR13), a
	ld	a, #0xC6	; trigger, stop after the length, high bits 6
	ldh	(NR14), a
	ret

signature:
	.ascii	"PQSI"

powers_of_ten:
	.dw	10000, 1000, 100, 10, 1, 0

; RGB555, little-endian: a pale background and dark ink.
bg_palette:
	.dw	0x6BDC, 0x28C4, 0x28C4, 0x28C4
; The pebble: transparent, light, mid and dark grey.
obj_palette:
	.dw	0x0000, 0x5A94, 0x398C, 0x1884

; The pebble, two bits per pixel (low plane, high plane per row).
pebble:
	.db	0x3C, 0x3C	; ..3333..
	.db	0x42, 0x7E	; .322223.
	.db	0xB1, 0xCF	; 32112223
	.db	0xA1, 0xDF	; 32122223
	.db	0x81, 0xFF	; 32222223
	.db	0x81, 0xFF	; 32222223
	.db	0x42, 0x7E	; .322223.
	.db	0x3C, 0x3C	; ..3333..

not_kept:
	.ascii	"NOT KEPT"
	.db	0

texts:
	.dw	BG_MAP + 1 * 32 + 4
	.ascii	"PEBBLEQUEST"
	.db	0
	.dw	BG_MAP + 2 * 32 + 1
	.ascii	"STAND-IN CARTRIDGE"
	.db	0
	.dw	BG_MAP + 4 * 32 + 1
	.ascii	"THE GAME IMAGE WAS"
	.db	0
	.dw	BG_MAP + 5 * 32 + 1
	.ascii	"NOT BUILT IN. SET"
	.db	0
	.dw	BG_MAP + 6 * 32 + 1
	.ascii	"THE CMAKE VARIABLE"
	.db	0
	.dw	BG_MAP + 8 * 32 + 2
	.ascii	"PEBBLEQUEST_ROM"
	.db	0
	.dw	BG_MAP + 9 * 32 + 1
	.ascii	"TO YOUR COPY OF"
	.db	0
	.dw	BG_MAP + 10 * 32 + 1
	.ascii	"THE GAME AND"
	.db	0
	.dw	BG_MAP + 11 * 32 + 1
	.ascii	"REBUILD."
	.db	0
	.dw	BG_MAP + 13 * 32 + 1
	.ascii	"D-PAD: MOVE"
	.db	0
	.dw	BG_MAP + 14 * 32 + 1
	.ascii	"A: TONE"
	.db	0
	.dw	BG_MAP + STARTS_ROW * 32 + 1
	.ascii	"STARTS:"
	.db	0
	.dw	0

; Characters 0x20-0x5F, 5 x 7 pixels in an 8 x 8 cell, one byte per row.
font:
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x20 ' '
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x21 (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x22 (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x23 (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x24 (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x25 (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x26 (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x27 (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x28 (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x29 (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x2A (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x2B (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x2C (blank)
	.db	0x00, 0x00, 0x00, 0x7C, 0x00, 0x00, 0x00, 0x00	; 0x2D '-'
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x30, 0x00	; 0x2E '.'
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x2F (blank)
	.db	0x38, 0x44, 0x4C, 0x54, 0x64, 0x44, 0x38, 0x00	; 0x30 '0'
	.db	0x10, 0x30, 0x50, 0x10, 0x10, 0x10, 0x7C, 0x00	; 0x31 '1'
	.db	0x38, 0x44, 0x04, 0x18, 0x20, 0x40, 0x7C, 0x00	; 0x32 '2'
	.db	0x78, 0x04, 0x04, 0x38, 0x04, 0x04, 0x78, 0x00	; 0x33 '3'
	.db	0x08, 0x18, 0x28, 0x48, 0x7C, 0x08, 0x08, 0x00	; 0x34 '4'
	.db	0x7C, 0x40, 0x78, 0x04, 0x04, 0x44, 0x38, 0x00	; 0x35 '5'
	.db	0x18, 0x20, 0x40, 0x78, 0x44, 0x44, 0x38, 0x00	; 0x36 '6'
	.db	0x7C, 0x04, 0x08, 0x10, 0x20, 0x20, 0x20, 0x00	; 0x37 '7'
	.db	0x38, 0x44, 0x44, 0x38, 0x44, 0x44, 0x38, 0x00	; 0x38 '8'
	.db	0x38, 0x44, 0x44, 0x3C, 0x04, 0x08, 0x30, 0x00	; 0x39 '9'
	.db	0x00, 0x30, 0x30, 0x00, 0x30, 0x30, 0x00, 0x00	; 0x3A ':'
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x3B (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x3C (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x3D (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x3E (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x3F (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x40 (blank)
	.db	0x10, 0x28, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x00	; 0x41 'A'
	.db	0x78, 0x44, 0x44, 0x78, 0x44, 0x44, 0x78, 0x00	; 0x42 'B'
	.db	0x38, 0x44, 0x40, 0x40, 0x40, 0x44, 0x38, 0x00	; 0x43 'C'
	.db	0x70, 0x48, 0x44, 0x44, 0x44, 0x48, 0x70, 0x00	; 0x44 'D'
	.db	0x7C, 0x40, 0x40, 0x78, 0x40, 0x40, 0x7C, 0x00	; 0x45 'E'
	.db	0x7C, 0x40, 0x40, 0x78, 0x40, 0x40, 0x40, 0x00	; 0x46 'F'
	.db	0x38, 0x44, 0x40, 0x5C, 0x44, 0x44, 0x3C, 0x00	; 0x47 'G'
	.db	0x44, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44, 0x00	; 0x48 'H'
	.db	0x38, 0x10, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00	; 0x49 'I'
	.db	0x1C, 0x08, 0x08, 0x08, 0x08, 0x48, 0x30, 0x00	; 0x4A 'J'
	.db	0x44, 0x48, 0x50, 0x60, 0x50, 0x48, 0x44, 0x00	; 0x4B 'K'
	.db	0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x7C, 0x00	; 0x4C 'L'
	.db	0x44, 0x6C, 0x54, 0x54, 0x44, 0x44, 0x44, 0x00	; 0x4D 'M'
	.db	0x44, 0x64, 0x54, 0x4C, 0x44, 0x44, 0x44, 0x00	; 0x4E 'N'
	.db	0x38, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38, 0x00	; 0x4F 'O'
	.db	0x78, 0x44, 0x44, 0x78, 0x40, 0x40, 0x40, 0x00	; 0x50 'P'
	.db	0x38, 0x44, 0x44, 0x44, 0x54, 0x48, 0x34, 0x00	; 0x51 'Q'
	.db	0x78, 0x44, 0x44, 0x78, 0x50, 0x48, 0x44, 0x00	; 0x52 'R'
	.db	0x3C, 0x40, 0x40, 0x38, 0x04, 0x04, 0x78, 0x00	; 0x53 'S'
	.db	0x7C, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00	; 0x54 'T'
	.db	0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38, 0x00	; 0x55 'U'
	.db	0x44, 0x44, 0x44, 0x44, 0x44, 0x28, 0x10, 0x00	; 0x56 'V'
	.db	0x44, 0x44, 0x44, 0x54, 0x54, 0x54, 0x28, 0x00	; 0x57 'W'
	.db	0x44, 0x44, 0x28, 0x10, 0x28, 0x44, 0x44, 0x00	; 0x58 'X'
	.db	0x44, 0x44, 0x28, 0x10, 0x10, 0x10, 0x10, 0x00	; 0x59 'Y'
	.db	0x7C, 0x04, 0x08, 0x10, 0x20, 0x40, 0x7C, 0x00	; 0x5A 'Z'
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x5B (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x5C (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x5D (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00	; 0x5E (blank)
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7C, 0x00	; 0x5F '_'
