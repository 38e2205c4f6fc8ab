; makebin: -yo 2 -yt 0x00 -yN
; Prints the serial verdict "Passed" with the LCD on, stops on the LD B,B
; pass signature and spins.
	.include "include/test.inc"
	.area	_HEADER (ABS)

	TEST_HEADER
	.include "include/test_lib.inc"

start:
	TEST_INIT
	TEST_END
