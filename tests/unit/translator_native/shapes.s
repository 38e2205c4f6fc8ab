; makebin: -yo 4 -ya 1 -yt 0x1A -yC -yN
; Every SM83 instruction shape, for running translated code and the
; interpreter side by side: each opcode and CB opcode from several register
; and flag presets, conditional transfers taken and not taken, memory
; accesses in every region of the map (also while an OAM DMA runs), timer and
; VBlank interrupts pending throughout, HALT with and without the HALT bug,
; the CGB speed switch, code run from work RAM and high RAM, a computed jump,
; and calls into ROM banks 1 and 2. It ends on the LD B,B pass signature.
;
; Work RAM 0xC000-0xDFFF is the playground: every preset points BC, DE and
; HL into it. High RAM holds the stack, the variables and the preset that
; SETUP pops into the registers.

STACK_TOP = 0xFFFE
ROUTINE_SP = 0xFFFC         ; SP inside the routines that the main loop calls
PRESET    = 0xFFB0          ; F A C B E D L H, popped by SETUP
ITER      = 0xFFA0          ; iteration 0-7
TIMER_CNT = 0xFFA1
VBL_CNT   = 0xFFA2
ROW_LO    = 0xFFA3
ROW_HI    = 0xFFA4
                            ; 0xFFA8-0xFFAF: room for interrupt pushes below PRESET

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
; Interrupt vectors.
	.org	0x0040
	jp	vblank_isr
	.org	0x0048
	reti
	.org	0x0050
	jp	timer_isr
	.org	0x0058
	reti
	.org	0x0060
	reti

	.org	0x0100
	nop
	jp	start

; ---------------------------------------------------------------------------
; Macros

; All registers from the preset; SP back where the routine had it.
.macro SETUP
	ld	sp, #PRESET
	pop	af
	pop	bc
	pop	de
	pop	hl
	ld	sp, #ROUTINE_SP
.endm

.macro T1 op
	SETUP
	.db	op
.endm

.macro T2 op, n
	SETUP
	.db	op, n
.endm

.macro T3 op, lo, hi
	SETUP
	.db	op, lo, hi
.endm

; An instruction that moves SP, then SP back.
.macro TSP op, n
	SETUP
	.db	op, n
	ld	sp, #ROUTINE_SP
.endm

; F = f (A = 0), then the conditional relative jump op over one NOP.
.macro JRCC op, f
	ld	bc, #f
	push	bc
	pop	af
	.db	op, 0x01
	nop
.endm

; The same for JP cc (over one NOP), CALL cc (to a RET) and RET cc.
.macro JPCC op, f
	ld	bc, #f
	push	bc
	pop	af
	.db	op
	.dw	.+3
	nop
.endm

.macro CALLCC op, f
	ld	bc, #f
	push	bc
	pop	af
	.db	op
	.dw	just_ret
.endm

.macro RETCC op, f, ?after
	ld	hl, #after
	push	hl
	ld	bc, #f
	push	bc
	pop	af
	.db	op
	pop	hl
after:
.endm

; Reads, writes and read-modify-writes at addr through every form of access.
.macro MEM addr
	ld	hl, #addr
	ld	b, h
	ld	c, l
	ld	d, h
	ld	e, l
	ld	a, (hl)
	ld	(hl), a
	inc	(hl)
	dec	(hl)
	ld	a, (bc)
	ld	(de), a
	.db	0xCB, 0x46          ; BIT 0,(HL)
	.db	0xCB, 0xC6          ; SET 0,(HL)
	.db	0xCB, 0x86          ; RES 0,(HL)
	.db	0x2A                ; LD A,(HL+)
	.db	0x32                ; LD (HL-),A
	ld	a, (addr)
	ld	(addr), a
	add	a, (hl)
	ld	(hl), #0x5A
	ld	(hl), a
.endm

; ---------------------------------------------------------------------------

	.org	0x0150
start:
	di
	ld	sp, #STACK_TOP
	xor	a
	ldh	(ITER - 0xFF00), a
	ldh	(TIMER_CNT - 0xFF00), a
	ldh	(VBL_CNT - 0xFF00), a
	call	init_wram
	; Timer interrupt every 256 cycles, VBlank every frame.
	ld	a, #0xF0
	ldh	(0x06), a           ; TMA
	ldh	(0x05), a           ; TIMA
	ld	a, #0x05
	ldh	(0x07), a           ; TAC: enabled, 16 cycles
	ld	a, #0x05
	ldh	(0xFF), a           ; IE: VBlank and timer
	xor	a
	ldh	(0x0F), a           ; IF
	ld	hl, #presets
	ld	a, l
	ldh	(ROW_LO - 0xFF00), a
	ld	a, h
	ldh	(ROW_HI - 0xFF00), a
	call	unused_opcodes
	ei

iteration:
	call	load_preset
	call	registers_and_alu
	call	loads_and_sixteen_bit
	call	cb_opcodes
	call	stack_and_immediates
	call	transfers
	call	memory_map
	call	interrupts_and_halt
	call	ram_code
	call	banked_calls
	ldh	a, (ITER - 0xFF00)
	cp	#3
	call	z, speed_switch      ; iterations 4-7 in double speed
	ldh	a, (ITER - 0xFF00)
	inc	a
	ldh	(ITER - 0xFF00), a
	cp	#8
	jp	nz, iteration
	call	speed_switch         ; back to single speed
	di
	ld	bc, #0x0305         ; the pass signature 3, 5, 8, 13, 21, 34
	ld	de, #0x080D
	ld	hl, #0x1522
	ld	b, b
done:
	jr	done

; ---------------------------------------------------------------------------

; Work RAM 0xC000-0xC3FF and 0xD000-0xD0FF: a pattern of values.
init_wram:
	ld	hl, #0xC000
	ld	bc, #0x0400
1$:	ld	a, l
	xor	b
	ld	(hl+), a
	dec	bc
	ld	a, b
	or	c
	jr	nz, 1$
	ld	hl, #0xD000
2$:	ld	a, l
	ld	(hl+), a
	ld	a, l
	or	a
	jr	nz, 2$
	ret

; Copies row ITER of the presets to PRESET.
load_preset:
	ldh	a, (ROW_LO - 0xFF00)
	ld	l, a
	ldh	a, (ROW_HI - 0xFF00)
	ld	h, a
	ld	de, #PRESET
	ld	c, #8
1$:	ld	a, (hl+)
	ld	(de), a
	inc	e
	dec	c
	jr	nz, 1$
	ld	a, l
	ldh	(ROW_LO - 0xFF00), a
	ld	a, h
	ldh	(ROW_HI - 0xFF00), a
	ret

just_ret:
	ret

reti_routine:
	reti

timer_isr:
	push	af
	ldh	a, (TIMER_CNT - 0xFF00)
	inc	a
	ldh	(TIMER_CNT - 0xFF00), a
	pop	af
	reti

vblank_isr:
	push	af
	push	hl
	ld	hl, #VBL_CNT
	inc	(hl)
	pop	hl
	pop	af
	reti

; LD r,r' and ALU A,r for every register and (HL): 0x40-0xBF but HALT.
registers_and_alu:
op = 0x40
.rept 0x80
.if op - 0x76
	T1	op
.endif
op = op + 1
.endm
	ret

; Rows 0x00-0x3F without the transfers, STOP and the SP loads.
loads_and_sixteen_bit:
	T3	0x01, 0x34, 0x12    ; LD BC,nn
	T1	0x02                ; LD (BC),A
	T1	0x03
	T1	0x04
	T1	0x05
	T2	0x06, 0x7F
	T1	0x07
	SETUP
	.db	0x08, 0x00, 0xC8    ; LD (0xC800),SP
	T1	0x09
	T1	0x0A
	T1	0x0B
	T1	0x0C
	T1	0x0D
	T2	0x0E, 0x80
	T1	0x0F
	T3	0x11, 0xCD, 0xAB
	T1	0x12
	T1	0x13
	T1	0x14
	T1	0x15
	T2	0x16, 0x01
	T1	0x17
	T1	0x19
	T1	0x1A
	T1	0x1B
	T1	0x1C
	T1	0x1D
	T2	0x1E, 0xFF
	T1	0x1F
	T3	0x21, 0x00, 0xC1
	T1	0x22
	T1	0x23
	T1	0x24
	T1	0x25
	T2	0x26, 0xC2
	T1	0x27                ; DAA
	T1	0x29
	T1	0x2A
	T1	0x2B
	T1	0x2C
	T1	0x2D
	T2	0x2E, 0x55
	T1	0x2F
	T1	0x32
	T1	0x34                ; INC (HL)
	T1	0x35                ; DEC (HL)
	T2	0x36, 0xA5          ; LD (HL),n
	T1	0x37
	T1	0x39                ; ADD HL,SP
	T1	0x3A
	T1	0x3C
	T1	0x3D
	T2	0x3E, 0x00
	T1	0x3F
	; The SP forms.
	SETUP
	.db	0x31, 0xF0, 0xDF    ; LD SP,0xDFF0
	ld	sp, #ROUTINE_SP
	SETUP
	.db	0x33                ; INC SP
	ld	sp, #ROUTINE_SP
	SETUP
	.db	0x3B                ; DEC SP
	ld	sp, #ROUTINE_SP
	SETUP
	.db	0xF9                ; LD SP,HL
	ld	sp, #ROUTINE_SP
	TSP	0xE8, 0x7F          ; ADD SP,+127
	TSP	0xE8, 0x80          ; ADD SP,-128
	TSP	0xE8, 0x01
	T2	0xF8, 0xFF          ; LD HL,SP-1
	T2	0xF8, 0x10
	ret

cb_opcodes:
op = 0
.rept 0x100
	SETUP
	.db	0xCB, op
op = op + 1
.endm
	ret

stack_and_immediates:
	SETUP
	push	bc
	push	de
	push	hl
	push	af
	pop	hl
	pop	af
	pop	de
	pop	bc
	; POP AF keeps only the high nibble of F.
	ld	bc, #0x12FF
	push	bc
	pop	af
	push	af
	pop	de
	T2	0xC6, 0x80          ; ADD A,n
	T2	0xCE, 0x0F          ; ADC A,n
	T2	0xD6, 0x10          ; SUB n
	T2	0xDE, 0xFF          ; SBC A,n
	T2	0xE6, 0x0F          ; AND n
	T2	0xEE, 0xAA          ; XOR n
	T2	0xF6, 0x00          ; OR n
	T2	0xFE, 0x3C          ; CP n
	T2	0xE0, 0xAC          ; LDH (0xFFAC),A
	T2	0xF0, 0xAC          ; LDH A,(0xFFAC)
	T2	0xF0, 0x44          ; LDH A,(LY)
	T2	0xF0, 0x04          ; LDH A,(DIV)
	T1	0xE2                ; LD (0xFF00+C),A
	T1	0xF2                ; LD A,(0xFF00+C)
	T3	0xEA, 0x55, 0xC5    ; LD (0xC555),A
	T3	0xFA, 0x55, 0xC5    ; LD A,(0xC555)
	ret

transfers:
	JRCC	0x20, 0x0000
	JRCC	0x20, 0x00F0
	JRCC	0x28, 0x0000
	JRCC	0x28, 0x00F0
	JRCC	0x30, 0x0000
	JRCC	0x30, 0x00F0
	JRCC	0x38, 0x0000
	JRCC	0x38, 0x00F0
	JPCC	0xC2, 0x0000
	JPCC	0xC2, 0x00F0
	JPCC	0xCA, 0x0000
	JPCC	0xCA, 0x00F0
	JPCC	0xD2, 0x0000
	JPCC	0xD2, 0x00F0
	JPCC	0xDA, 0x0000
	JPCC	0xDA, 0x00F0
	CALLCC	0xC4, 0x0000
	CALLCC	0xC4, 0x00F0
	CALLCC	0xCC, 0x0000
	CALLCC	0xCC, 0x00F0
	CALLCC	0xD4, 0x0000
	CALLCC	0xD4, 0x00F0
	CALLCC	0xDC, 0x0000
	CALLCC	0xDC, 0x00F0
	RETCC	0xC0, 0x0000
	RETCC	0xC0, 0x00F0
	RETCC	0xC8, 0x0000
	RETCC	0xC8, 0x00F0
	RETCC	0xD0, 0x0000
	RETCC	0xD0, 0x00F0
	RETCC	0xD8, 0x0000
	RETCC	0xD8, 0x00F0
	jr	1$
1$:	jp	2$
2$:	call	just_ret
	rst	0x00
	rst	0x08
	rst	0x10
	rst	0x18
	rst	0x20
	rst	0x28
	rst	0x30
	rst	0x38
	; A loop of five turns: a backward conditional jump.
	ld	b, #5
3$:	dec	b
	jr	nz, 3$
	; RETI outside an interrupt: returns and sets IME at once.
	di
	call	reti_routine
	; A computed jump: the walk cannot see its target.
	ld	hl, #computed
	jp	(hl)
	.db	0xFF                ; never reached
computed:
	ret

; Every region of the map, read, written and changed in place.
memory_map:
	ld	a, #0x0A
	ld	(0x0000), a         ; cartridge RAM on
	MEM	0x0150              ; ROM bank 0 (writes reach the controller)
	MEM	0x5000              ; switchable ROM (writes select the RAM bank)
	xor	a
	ld	(0x4000), a         ; RAM bank 0 again
	ld	a, #0x0A
	ld	(0x0000), a         ; and cartridge RAM on again
	MEM	0x8010              ; VRAM
	MEM	0xA010              ; cartridge RAM
	MEM	0xC010              ; work RAM bank 0
	MEM	0xD010              ; work RAM bank 1
	ld	a, #3
	ldh	(0x70), a           ; SVBK: bank 3
	MEM	0xD020
	ld	a, #1
	ldh	(0x70), a
	MEM	0xE010              ; echo of work RAM
	MEM	0xFE10              ; OAM
	MEM	0xFEB0              ; unusable area
	MEM	0xFF42              ; SCY
	MEM	0xFF90              ; high RAM
	ld	hl, #0xFF44         ; LY and DIV: reads
	ld	a, (hl)
	ld	hl, #0xFF04
	ld	a, (hl)
	ld	a, #1
	ldh	(0x4F), a           ; VBK: VRAM bank 1
	MEM	0x9810
	xor	a
	ldh	(0x4F), a
	; OAM DMA from 0xC100: work RAM and ROM read while it runs.
	ld	a, #0xC1
	ldh	(0x46), a
	ld	hl, #0xC120
	ld	a, (hl)
	ld	(hl), a
	ld	a, (0xC130)
	ld	a, (0xFE00)
	ld	a, (0x0151)
	ldh	a, (0x90)
	ldh	(0x91), a
	ld	b, #40
1$:	dec	b
	jr	nz, 1$
	; General HDMA: 32 bytes from 0xC200 to 0x8800.
	ld	a, #0xC2
	ldh	(0x51), a
	xor	a
	ldh	(0x52), a
	ld	a, #0x08
	ldh	(0x53), a
	xor	a
	ldh	(0x54), a
	ld	a, #0x01
	ldh	(0x55), a
	ret

interrupts_and_halt:
	; HALT with interrupts on: the timer wakes it.
	ei
	halt
	nop
	; The HALT bug: IME off with an interrupt pending.
	di
	ld	a, #0x04
	ldh	(0x0F), a
	halt
	inc	a
	xor	a
	ldh	(0x0F), a
	; EI takes effect after the next instruction.
	ld	a, #0x04
	ldh	(0x0F), a
	ei
	nop
	nop
	ret

; CGB speed switch through STOP.
speed_switch:
	ld	a, #1
	ldh	(0x4D), a
	.db	0x10, 0x00          ; STOP
	ret

; Code copied to high RAM (the standard OAM-DMA routine) and to work RAM.
ram_code:
	ld	hl, #dma_routine
	ld	de, #0xFF80
	ld	c, #8
1$:	ld	a, (hl+)
	ld	(de), a
	inc	e
	dec	c
	jr	nz, 1$
	ld	a, #0xC1
	call	0xFF80
	ld	hl, #wram_routine
	ld	de, #0xC800
	ld	c, #5
2$:	ld	a, (hl+)
	ld	(de), a
	inc	e
	dec	c
	jr	nz, 2$
	call	0xC800
	ret

dma_routine:
	.db	0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9
wram_routine:
	.db	0x3E, 0x07, 0x3C, 0x3C, 0xC9      ; LD A,7; INC A; INC A; RET

; Bank 1 is reached by the walk from bank 0; bank 2 only through the bank
; register.
banked_calls:
	ld	a, #1
	ld	(0x2000), a
	call	0x4000
	ld	a, #2
	ld	(0x2000), a
	call	0x4000
	ld	a, #1
	ld	(0x2000), a
	ret

; The eleven unused opcodes, once.
unused_opcodes:
	.db	0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD
	ret

; F A C B E D L H for each iteration. B, D and H keep BC, DE and HL in work
; RAM; C picks registers of the I/O page for LD (0xFF00+C).
presets:
	.db	0x00, 0x00, 0x01, 0xC1, 0xFF, 0xC2, 0x10, 0xC3
	.db	0xF0, 0xFF, 0x80, 0xD0, 0x7F, 0xDF, 0xFF, 0xD1
	.db	0x5F, 0x0F, 0x42, 0xC0, 0xF0, 0xD7, 0x00, 0xDF
	.db	0xA0, 0x99, 0x43, 0xCF, 0x99, 0xC8, 0x80, 0xC0
	.db	0x10, 0x80, 0x10, 0xDE, 0x01, 0xC1, 0x7F, 0xCA
	.db	0x20, 0x3C, 0x47, 0xC4, 0x08, 0xD0, 0x01, 0xD9
	.db	0x40, 0x01, 0x08, 0xD5, 0x10, 0xC6, 0xFE, 0xC7
	.db	0xC0, 0x7F, 0xAD, 0xC9, 0x00, 0xDA, 0x3F, 0xDC

; A loop of 100,000 turns whose back edges jump to the loop heads: in a
; mega region those are stub entries, and each turn must return to the
; dispatch loop rather than nest a call. Entered directly by the tests.
	.org	0x3000
loop_100k:
	ld	d, #4
loop_outer:
	ld	bc, #25000
loop_inner:
	dec	bc
	ld	a, b
	or	c
	jr	nz, loop_inner
	dec	d
	jr	nz, loop_outer
	ld	a, #0x42
	ld	(0xC000), a
	ld	b, b
	jr	.

; Bank 1: a routine the walk finds.
	.org	0x4000
	ld	a, #0x11
	inc	a
	ret

; Bank 2 (image offset 0x8000, run at 0x4000): only the bank register leads here.
	.org	0x8000
	.db	0x3E, 0x22, 0x3C, 0xC9      ; LD A,0x22; INC A; RET
