// Helpers shared by the PPU's own source files; not part of its interface.
#pragma once

#include "ppu/ppu.h"

// With the PPU trace open: the OAM snapshot "scanline-0" on line 0, then the
// PPU-line record of the line whose drawing just ended.
void ppu_trace_line_end(ppu_state* ppu, machine_context* ctx);

// A new frame, a reset or an LCD switch: the window line counter starts
// again at 0 and the window waits for LY = WY once more.
inline void ppu_reset_window(ppu_state* ppu) {
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->wy_matched = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
}
