// Placeholders of the front end (platform/), which is not part of the
// runtime library: without it no button is ever pressed.
#include "core/bus.h"
#include "stubs/weak.h"

PQ_WEAK uint8_t joypad_state[2] = {0xFF, 0xFF};
