// A machine whose picture is a busy CGB pattern, for tests that look at
// frames: 64 different tiles in 8 palettes, so neighbouring pixels mostly
// differ and a shift of one source pixel shows. The CPU is halted with no
// interrupt enabled, so frames run without guest code.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/io_regs.h"
#include "persist/persist.h"
#include "ppu/ppu_state.h"

namespace pattern_scene {

// A 32 KiB CGB-only image without a controller.
inline std::vector<uint8_t> cartridge_image() {
    std::vector<uint8_t> rom(32768, 0x00);
    const char title[] = "PQPATTERN";
    for (size_t i = 0; i + 1 < sizeof title; ++i) rom[0x134 + i] = static_cast<uint8_t>(title[i]);
    rom[0x143] = 0xC0;
    return rom;
}

inline void paint(machine_context* ctx) {
    for (int index = 0; index < 32; ++index) {
        uint16_t rgb = static_cast<uint16_t>(((index * 7) & 31) | (((index * 13 + 5) & 31) << 5) |
                                             (((index * 29 + 11) & 31) << 10));
        ctx->ppu->bg_palette_ram[index * 2] = static_cast<uint8_t>(rgb);
        ctx->ppu->bg_palette_ram[index * 2 + 1] = static_cast<uint8_t>(rgb >> 8);
    }
    for (int tile = 0; tile < 64; ++tile) {
        for (int row = 0; row < 8; ++row) {
            ctx->vram[tile * 16 + row * 2] = static_cast<uint8_t>(0x55 ^ (tile * 37) ^ (row * 11));
            ctx->vram[tile * 16 + row * 2 + 1] = static_cast<uint8_t>(0x33 ^ (tile * 19) ^ (row * 71));
        }
    }
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            ctx->vram[0x1800 + y * 32 + x] = static_cast<uint8_t>((x + y * 20) % 64);
            ctx->vram[0x2000 + 0x1800 + y * 32 + x] = static_cast<uint8_t>((x * 3 + y) % 8);
        }
    }
}

// A CGB machine showing the pattern, halted, with its first frame rendered.
inline machine_context* create(bool with_audio) {
    runtime_config config{};
    runtime_config_defaults(&config);
    config.model = model_cgb;
    config.audio_enabled = with_audio ? 1 : 0;
    machine_context* ctx = context_create(&config);
    if (!ctx || !ctx->ppu) return ctx;
    std::vector<uint8_t> rom = cartridge_image();
    context_load_rom(ctx, rom.data(), rom.size());
    context_set_title(ctx, "Pebblequest");
    paint(ctx);
    ctx->halted = 1;
    ctx->ime = 0;
    ctx->io[reg_ie] = 0;
    run_frame(ctx);
    return ctx;
}

// What the "game" changes before a frame: a scroll and a VRAM byte, both
// derived from the frame counter, so a restored machine repeats them.
inline void drive(machine_context* ctx) {
    uint64_t n = ctx->completed_frames;
    bus_write(ctx, 0xFF43, static_cast<uint8_t>(n * 3), false);
    ctx->vram[(n * 7) % 0x400] ^= 0x5A;
}

inline std::vector<uint32_t> frame_copy(machine_context* ctx) {
    const uint32_t* pixels = get_framebuffer(ctx);
    return std::vector<uint32_t>(pixels, pixels + screen_pixels);
}

}  // namespace pattern_scene
