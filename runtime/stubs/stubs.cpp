// Placeholders live in one file per subsystem beside this one
// (ppu_stubs.cpp, apu_stubs.cpp, ...). See weak.h.
#include "stubs/weak.h"
