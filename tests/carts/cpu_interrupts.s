; makebin: -yo 2 -yt 0x00 -yN
; cartrun:
; Interrupts: entry with the return address on the stack and IME cleared,
; priority, the one-instruction delay of EI, DI, RETI enabling at once,
; HALT with IME set, HALT with IME clear (wakes without service), the HALT
; bug (the byte after HALT runs twice), and the 20 cycles of an interrupt
; dispatch measured with the timer.
	.include "include/test.inc"
	.area	_HEADER (ABS)

	.org	0x0040
	reti
	.org	0x0048
	reti
	.org	0x0050
	jp	timer_handler
	.org	0x0058
	reti			; serial: the dispatch-timing routine's handler
	.org	0x0060
	jp	joypad_handler

	TEST_HEADER
	.include "include/test_lib.inc"

log_length = test_scratch + 0x80	; events logged by handlers and main code
log = test_scratch + 0x81		; up to 8 event bytes
handler_ei_ret = test_scratch + 0x90	; handlers end with EI; RET instead of RETI
handler_b = test_scratch + 0x91		; B when the timer handler ran
handler_sp = test_scratch + 0x92	; SP inside the timer handler
handler_ret = test_scratch + 0x94	; return address seen by the timer handler
halt_bug_d = test_scratch + 0x96	; A and D after the HALT bug

; Appends an event byte to the log (keeps every register but A and F).
	.macro	LOG event
	ld	a, #event
	call	log_event
	.endm

; Compares the log with `count` bytes at `expected`.
	.macro	CHECK_LOG count, expected
	ld	hl, #expected
	ld	c, #count
	call	check_log
	.endm

start:
	TEST_INIT
	; The timer runs only where a test starts it, so that no stray timer
	; request interferes.
	xor	a
	ldh	(rTAC), a
	ldh	(rIE), a
	ldh	(rIF), a

	; Entry: the return address is the instruction after the one that ran
	; after EI; IME is clear inside the handler (no nesting).
	TEST_NAME name_entry
	call	clear_log
	ld	a, #INT_TIMER
	ldh	(rIE), a
	ldh	(rIF), a
	ld	b, #0
	ei
	inc	b		; runs before the interrupt is taken
entry_return:
	LOG	0xAA
	di
	CHECK_LOG 2, log_entry
	ld	a, (handler_b)
	CHECK_A	1
	ld	a, (handler_ret)
	CHECK_A	^/<entry_return/
	ld	a, (handler_ret + 1)
	CHECK_A	^/>entry_return/
	ld	a, (handler_sp)
	CHECK_A	^/<(test_stack_top - 2)/
	ldh	a, (rIF)
	and	#0x1F
	CHECK_A	0		; the taken request is cleared

	; EI followed by DI: nothing is taken.
	TEST_NAME name_ei_di
	call	clear_log
	ld	a, #INT_TIMER
	ldh	(rIE), a
	ldh	(rIF), a
	ei
	di
	LOG	0xAA
	CHECK_LOG 1, log_main_only
	ldh	a, (rIF)
	and	#0x1F
	CHECK_A	INT_TIMER

	; DI blocks a request that comes after it.
	TEST_NAME name_di
	call	clear_log
	ei
	nop
	di
	ld	a, #INT_TIMER
	ldh	(rIF), a
	nop
	LOG	0xAA
	CHECK_LOG 1, log_main_only

	; Priority, and RETI enabling at once: with timer and joypad pending the
	; timer is served first, and the joypad right after its RETI, before the
	; main code goes on.
	TEST_NAME name_reti
	call	clear_log
	ld	a, #INT_TIMER | INT_JOYPAD
	ldh	(rIE), a
	ldh	(rIF), a
	ei
	nop
	LOG	0xAA
	di
	CHECK_LOG 3, log_reti

	; EI; RET at the end of a handler: the instruction after EI is the RET,
	; so the next interrupt is taken right after it, as after RETI.
	TEST_NAME name_ei_ret
	call	clear_log
	ld	a, #1
	ld	(handler_ei_ret), a
	ld	a, #INT_TIMER | INT_JOYPAD
	ldh	(rIE), a
	ldh	(rIF), a
	ei
	nop
	LOG	0xAA
	LOG	0xBB
	di
	xor	a
	ld	(handler_ei_ret), a
	CHECK_LOG 4, log_ei_ret

	; HALT with IME set: the timer interrupt wakes the CPU and is served,
	; then the code after HALT runs.
	TEST_NAME name_halt
	call	clear_log
	ld	a, #INT_TIMER
	ldh	(rIE), a
	xor	a
	ldh	(rIF), a
	call	start_timer_overflow
	ei
	halt
	LOG	0xAA
	di
	CHECK_LOG 2, log_entry

	; HALT with IME clear: the request wakes the CPU without service.
	TEST_NAME name_halt_di
	call	clear_log
	ld	a, #INT_TIMER
	ldh	(rIE), a
	xor	a
	ldh	(rIF), a
	call	start_timer_overflow
	halt
	LOG	0xAA
	CHECK_LOG 1, log_main_only
	ldh	a, (rIF)
	and	#0x1F
	CHECK_A	INT_TIMER

	; HALT bug: IME clear and a request pending, so the CPU does not halt and
	; the byte after HALT is read twice.
	TEST_NAME name_halt_bug
	ld	a, #INT_TIMER
	ldh	(rIE), a
	ldh	(rIF), a
	xor	a
	halt
	inc	a		; runs twice
	CHECK_A	2
	ld	a, #INT_TIMER
	ldh	(rIF), a
	ld	d, #0
	halt
	ld	a, #0x14	; 3E 14: A = 0x3E, then 0x14 runs as INC D
	ld	(halt_bug_d), a
	ld	a, d
	ld	(halt_bug_d + 1), a
	ld	a, (halt_bug_d)
	CHECK_A	0x3E
	ld	a, (halt_bug_d + 1)
	CHECK_A	1

	; An interrupt dispatch takes 20 cycles: LD A,n (8), LDH (IF),A (12),
	; the dispatch, RETI (16) = 56 per copy.
	TEST_NAME name_dispatch_cycles
	ld	a, #TAC_ON_16
	ldh	(rTAC), a
	xor	a
	ldh	(rIF), a
	ld	a, #INT_SERIAL
	ldh	(rIE), a
	ei
	ld	de, #timed_dispatch
	call	time_cycles
	di
	CHECK_A	56

	xor	a
	ldh	(rIE), a
	ldh	(rIF), a
	TEST_END

name_entry:	.asciz	"entry"
name_ei_di:	.asciz	"ei di"
name_di:	.asciz	"di"
name_reti:	.asciz	"reti"
name_ei_ret:	.asciz	"ei ret"
name_halt:	.asciz	"halt"
name_halt_di:	.asciz	"halt di"
name_halt_bug:	.asciz	"halt bug"
name_dispatch_cycles:	.asciz	"dispatch cycles"

log_entry:	.db	0x50, 0xAA
log_main_only:	.db	0xAA
log_reti:	.db	0x50, 0x60, 0xAA
log_ei_ret:	.db	0x50, 0x60, 0xAA, 0xBB

clear_log:
	xor	a
	ld	(log_length), a
	ldh	(rIF), a
	ret

log_event:
	push	hl
	push	de
	ld	e, a
	ld	hl, #log_length
	ld	a, (hl)
	inc	(hl)
	inc	hl
	add	a, l
	ld	l, a
	ld	(hl), e
	pop	de
	pop	hl
	ret

; HL = expected bytes, C = their count; checks the length, then the bytes.
check_log:
	ld	a, (log_length)
	ld	b, c
	push	hl
	push	bc
	call	check_a
	pop	bc
	pop	hl
	ld	de, #test_want
	ld	a, c
	ld	(test_length), a
1$:	ld	a, (hl+)
	ld	(de), a
	inc	de
	dec	c
	jr	nz, 1$
	ld	hl, #log
	ld	de, #test_got
	ld	a, (test_length)
	ld	c, a
2$:	ld	a, (hl+)
	ld	(de), a
	inc	de
	dec	c
	jr	nz, 2$
	jp	check_bytes

; TIMA overflows a few hundred cycles from now.
start_timer_overflow:
	ld	a, #0xF0
	ldh	(rTIMA), a
	ld	a, #TAC_ON_16
	ldh	(rTAC), a
	ret

timer_handler:
	ld	(handler_sp), sp
	push	af
	push	hl
	ld	a, b
	ld	(handler_b), a
	ld	hl, #4
	add	hl, sp
	ld	a, (hl+)
	ld	(handler_ret), a
	ld	a, (hl)
	ld	(handler_ret + 1), a
	ld	a, #0x50
	call	log_event
	jr	handler_end

joypad_handler:
	push	af
	push	hl
	ld	a, #0x60
	call	log_event
handler_end:
	ld	a, (handler_ei_ret)
	or	a
	pop	hl
	jr	nz, 1$
	pop	af
	reti
1$:	pop	af
	ei
	ret

timed_dispatch:
	.rept	16
	ld	a, #INT_SERIAL
	ldh	(rIF), a
	.endm
	ret
