; makebin: -yo 2 -yt 0x00 -yN
; For the cartrun tests: one failing check, so the serial output ends in
; "Failed".
	.include "include/test.inc"
	.area	_HEADER (ABS)
	TEST_HEADER
	.include "include/test_lib.inc"
start:
	TEST_INIT
	ld	a, #1
	CHECK_A	2
	TEST_END
