; makebin: -yo 2 -yt 0x00 -yN
; Prints the serial verdict "Failed" with the LCD on, stops on the LD B,B
; fail signature and spins.
	.include "include/test.inc"
	.area	_HEADER (ABS)

	TEST_HEADER
	.include "include/test_lib.inc"

start:
	TEST_INIT
	ld	a, #1
	ld	(test_fail_count), a
	TEST_END
