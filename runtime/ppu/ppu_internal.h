// Helpers shared by the PPU's own source files; not part of its interface.
#pragma once

#include "ppu/ppu.h"

// With the PPU trace open: the OAM snapshot "scanline-0" on line 0, then the
// PPU-line record of the line whose drawing just ended.
void ppu_trace_line_end(ppu_state* ppu, machine_context* ctx);
