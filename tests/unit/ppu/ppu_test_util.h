// Shared fixtures of the PPU tests: contexts of each model, stepping to a
// given line, and small scene builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "core/context.h"
#include "ppu/ppu.h"
#include "support/test_support.h"

namespace ppu_test {

using regime = test_support::model;
using test_support::context_ptr;

inline context_ptr make_context(regime r) {
    context_ptr ctx = test_support::make_model_context(r);
    EXPECT_NE(ctx, nullptr);
    EXPECT_NE(ctx->ppu, nullptr);
    return ctx;
}

// Dots from the post-reset position (line 145, 4 dots in) to the start of
// line `line` of the next frame.
constexpr uint32_t dots_to_line(uint32_t line) { return (456 - 4) + 8 * 456 + line * 456; }

inline void advance(machine_context* ctx, uint32_t dots) { ppu_step(ctx->ppu, ctx, dots); }

// Steps one dot at a time, so the fast path never applies.
inline void advance_dotwise(machine_context* ctx, uint32_t dots) {
    for (uint32_t i = 0; i < dots; ++i) ppu_step(ctx->ppu, ctx, 1);
}

inline void write_reg(machine_context* ctx, uint16_t address, uint8_t value) {
    ppu_write_register(ctx->ppu, ctx, address, value);
}

inline uint8_t read_reg(machine_context* ctx, uint16_t address) { return ppu_read_register(ctx->ppu, address); }

inline uint8_t& if_reg(machine_context* ctx) { return ctx->io[0x0F]; }

// Places OAM entry `entry`.
inline void put_sprite(machine_context* ctx, int entry, uint8_t y, uint8_t x, uint8_t tile, uint8_t attr) {
    uint8_t* o = ctx->oam + entry * 4;
    o[0] = y;
    o[1] = x;
    o[2] = tile;
    o[3] = attr;
}

// Fills one 16-byte tile of VRAM bank `bank` at tile number `tile`
// (addressed from 0x8000) with rows of the given low/high bytes.
inline void fill_tile(machine_context* ctx, int bank, int tile, uint8_t low, uint8_t high) {
    uint8_t* t = ctx->vram + bank * 0x2000 + tile * 16;
    for (int row = 0; row < 8; ++row) {
        t[row * 2] = low;
        t[row * 2 + 1] = high;
    }
}

// Sets CGB palette RAM colour `color` of palette `palette` (BG or OBJ).
inline void set_cgb_color(machine_context* ctx, bool obj, int palette, int color, uint16_t rgb) {
    uint8_t* ram = obj ? ctx->ppu->obj_palette_ram : ctx->ppu->bg_palette_ram;
    ram[(palette * 4 + color) * 2] = uint8_t(rgb);
    ram[(palette * 4 + color) * 2 + 1] = uint8_t(rgb >> 8);
}

inline void randomize(std::mt19937& rng, uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(rng());
}

}  // namespace ppu_test
