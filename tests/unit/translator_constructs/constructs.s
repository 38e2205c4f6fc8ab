; makebin: -yo 2 -yC -yN
; One small routine per construct of the translation manifest
; (constructs.manifest), called in turn from the main routine: a seed inside
; an operand, unused opcodes after RST, after CALL, as a jump target and by
; falling through, a lock-up block, a walk that stops at another region's
; entry, a mega region with nested calls, an unlinked region, scoped return
; targets, a region without a default case, routing walks in bank 1, and a
; tabled page with a route to an operand byte. It ends on the LD B,B pass
; signature. Addresses are fixed by .org: the manifest names them.

	.area	_HEADER (ABS)

; Restart vectors: each returns at once.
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
	.org	0x0038
	ret

	.org	0x0100
	nop
	jp	0x0150

	.org	0x0150
	di
	ld	sp, #0xFFFE
	call	0x0200              ; seed
	call	0x0220              ; unused opcodes, message block
	call	0x0240              ; lock-up block
	call	0x0260              ; unused opcode by falling through
	call	0x0280              ; stop-at
	call	0x02A0              ; mega region
	call	0x02C0              ; unlinked region
	call	0x02E0              ; return targets
	call	0x0300              ; mega region with the full safepoint
	call	0x0320              ; a region without a default case
	call	0x4000              ; bank 1
	call	0x0600              ; tabled page
	ld	b, b
	jr	.

; A seed: the operand 0x3C of LD A,n is INC A.
	.org	0x0200
	ld	hl, #0x0206
	jp	(hl)
	nop
	ld	a, #0x3C            ; 0x0205; 0x0206 is the seed
	ret

; Unused opcodes after RST, after CALL and as a jump target.
	.org	0x0220
	rst	0x08
	.db	0xD3                ; 0x0221
	call	0x0000              ; 0x0222 (seed)
	.db	0xDB                ; 0x0225
	jr	0x0229              ; 0x0226 (seed)
	nop
	.db	0xDD                ; 0x0229
	ret                         ; 0x022A (seed)

; The lock-up block: the interpreter runs the opcode.
	.org	0x0240
	rst	0x08
	.db	0xE3                ; 0x0241
	ret                         ; 0x0242 (seed)

; An unused opcode reached by falling through.
	.org	0x0260
	nop
	.db	0xEB                ; 0x0261
	ret                         ; 0x0262 (seed)

; Two regions; the first one's walk stops in front of the second's entry.
	.org	0x0280
	ld	a, #1
	inc	a                   ; 0x0282
	ret

; A mega region: forward jumps to entries call their stubs.
	.org	0x02A0
	ld	a, #0
	jr	0x02A4              ; 0x02A2
	inc	a                   ; 0x02A4
	jp	0x02A8              ; 0x02A5
	call	0x0000              ; 0x02A8
	ret

; An unlinked region: its loop returns to the dispatch loop every turn.
	.org	0x02C0
	ld	b, #3
	dec	b                   ; 0x02C2
	jr	nz, 0x02C2          ; 0x02C3
	rst	0x00                ; 0x02C5
	call	0x0000              ; 0x02C6
	ret

; Calls to a unit's and to the region's return targets.
	.org	0x02E0
	call	0x0010
	call	0x0018              ; 0x02E3
	ret

; The same jump as at 0x02A2, in a region with the full safepoint.
	.org	0x0300
	ld	a, #0
	jr	0x0304              ; 0x0302
	inc	a                   ; 0x0304
	ret

; A region whose switch has no default: a pc that is none of its cases
; (0x0321, the operand of LD A,n) runs nothing.
	.org	0x0320
	ld	a, #0x20
	inc	a                   ; 0x0322
	ret

; A tabled page: a route to the operand of LD A,n (INC B), an address
; routed nowhere and a case the table leaves out.
	.org	0x0600
	ld	hl, #0x0609
	jp	(hl)                ; 0x0603
	nop
	nop
	nop
	nop
	ld	a, #0x04            ; 0x0608; 0x0609 is INC B
	ld	hl, #0x060E         ; 0x060A (seed)
	jp	(hl)                ; 0x060D
	nop                         ; 0x060E
	nop
	nop                         ; 0x0610
	ret                         ; 0x0611

; Bank 1: routing walks.
	.org	0x4000
	call	0x4010
	call	0x4030              ; 0x4003
	ret                         ; 0x4006

	.org	0x4010
	jr	0x401A
	nop
	nop
	nop
	nop
	nop
	nop
	nop
	nop
	inc	a                   ; 0x401A
	ret

	.org	0x4030
	call	0x4035
	nop                         ; 0x4033
	ret
	inc	a                   ; 0x4035 (seed)
	ret
