// Helpers shared by the PPU's own source files; not part of its interface.
#pragma once

#include "ppu/ppu.h"

constexpr uint16_t vram_base = 0x8000;
constexpr int max_line_sprites = 10;
// The largest WX at which the window can start on the line.
constexpr uint8_t max_window_wx = 166;

// Colour 0-3 of one pixel of a tile row: `bit` 7 is the leftmost pixel.
constexpr uint8_t tile_color(uint8_t low, uint8_t high, uint32_t bit) {
    return uint8_t(((low >> bit) & 1) | (((high >> bit) & 1) << 1));
}

// Palette of a sprite: CGB mode takes attribute bits 0-2, the others 1 for OBP1.
constexpr uint8_t sprite_palette(uint8_t attr, bool cgb) {
    return cgb ? (attr & attr_cgb_palette) : ((attr & attr_dmg_palette) ? 1 : 0);
}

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
