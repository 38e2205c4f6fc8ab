; makebin: -yo 4 -yt 0x19 -yC -yN
; Code whose bytes the CPU stops fetching while translated code runs it: its
; own ROM bank switched away under it (by LD (nn),A, by LD (HL),A, by a push
; of the stack pointer into the controller's registers), a call from bank 0
; into 0x4000-0x7FFF while another bank than 1 is mapped, and an OAM DMA
; from the cartridge's own bus, during which fetches from the cartridge read
; 0xFF (RST 0x38). It ends on LD B,B; JR -2. Addresses are fixed by .org:
; moves.manifest names them.

	.area	_HEADER (ABS)

	.org	0x0000
	ret
	.org	0x0008
	ret
	.org	0x0010
	ret
	.org	0x0018
	ret
	.org	0x0020
	ret
	.org	0x0028
	ret
	.org	0x0030
	ret
; Each RST 0x38 fetched during the DMA pushes 0x0039; when the DMA is over
; the RET here and the RETs at 0x0039 unwind them all.
	.org	0x0038
	ret
	ret

	.org	0x0100
	nop
	jp	0x0150

	.org	0x0150
	di
	ld	sp, #0xDFF0
	ld	a, #1
	ld	(0x2000), a
	call	0x4000              ; bank 1 switches bank 2 in under itself, and back
	call	0x0200              ; bank 0 calls 0x4100 with bank 2 mapped
	call	0x0220              ; an OAM DMA from the cartridge's bus
	ld	b, b
	jr	.

	.org	0x0200
	ld	a, #2
	ld	(0x2000), a
	call	0x4100              ; bank 2's routine, not bank 1's
	ld	(0xC000), a
	ld	a, #1
	ld	(0x2000), a
	ret

	.org	0x0220
	ld	a, #0x40            ; source page 0x40: the cartridge's bus
	ldh	(0x46), a
	nop                     ; one of these is fetched as RST 0x38 and skipped
	.db	0x00, 0x00, 0x00     ; NOP x3
	ld	(0xC001), a
	ret

; Bank 1.
	.org	0x4000
	ld	a, #2
	ld	(0x2000), a         ; bank 2 from here
	ld	b, #0x11            ; not run
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00     ; NOP x6
	ld	c, #0x44            ; 0x400D: bank 1 again
	ld	sp, #0x2002
	ld	de, #0x0002
	push	de                  ; writes 0x02 to 0x2000: bank 2 from here
	nop                     ; 0x4016: not run
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00     ; NOP x7
	ret                     ; 0x401E: bank 1 again

	.org	0x4100
	ld	a, #0x11
	ret

; Bank 2 (image offset 0x8000, run at 0x4000).
	.org	0x8005
	ld	b, #0x22            ; 0x4005
	ld	hl, #0x2000
	ld	a, #1
	ld	(hl), a             ; bank 1 from here
	ld	b, #0x33            ; 0x400D: not run
	.db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00     ; NOP x7
	ld	sp, #0xDFEE         ; 0x4016: the stack of the call again
	ld	a, #1
	ld	(0x2000), a         ; bank 1 from here
	ld	b, #0x55            ; 0x401E: not run
	ret

	.org	0x8100
	ld	a, #0x22            ; 0x4100
	ret
