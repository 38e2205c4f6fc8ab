// Shared fixtures of the machine-core tests: contexts of each model,
// synthetic cartridge images and a tick recorder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/io_regs.h"
#include "core/ops.h"
#include "persist/persist.h"
#include "support/test_support.h"

namespace core_test {

using test_support::context_ptr;
using test_support::model;

inline context_ptr make_context(model m, bool audio = false) { return test_support::make_model_context(m, audio); }

// Drops the PPU record so that the bus decides by the published STAT mode.
inline void drop_ppu(machine_context* ctx) {
    std::free(ctx->ppu);
    ctx->ppu = nullptr;
}

constexpr uint32_t bank_bytes = 0x4000;

// An image of `banks` 16 KiB banks whose every bank starts with its own
// number (low byte at offset 0, high byte at offset 1) and holds the header
// bytes `type` and `ram_code` in bank 0.
inline std::vector<uint8_t> make_rom(uint32_t banks, uint8_t type, uint8_t ram_code = 0) {
    std::vector<uint8_t> rom(size_t{banks} * bank_bytes, 0x00);
    for (uint32_t b = 0; b < banks; ++b) {
        rom[size_t{b} * bank_bytes] = static_cast<uint8_t>(b);
        rom[size_t{b} * bank_bytes + 1] = static_cast<uint8_t>(b >> 8);
    }
    rom[0x147] = type;
    rom[0x149] = ram_code;
    return rom;
}

// The bank number seen at 0x0000 / 0x4000 (the first two bytes of the bank).
inline uint16_t bank_at(machine_context* ctx, uint16_t base) {
    return static_cast<uint16_t>(read8(ctx, base) | read8(ctx, static_cast<uint16_t>(base + 1)) << 8);
}

// Attaches `program` at 0x0100 of a 32 KiB image without a controller and
// points PC at it.
inline bool attach_program(machine_context* ctx, const std::vector<uint8_t>& program, uint16_t at = 0x0100) {
    std::vector<uint8_t> rom = make_rom(2, 0x00);
    for (size_t i = 0; i < program.size(); ++i) rom[at + i] = program[i];
    if (!context_load_rom(ctx, rom.data(), rom.size())) return false;
    ctx->pc = at;
    return true;
}

// ---------------------------------------------------------------------------
// Tick recorder: every tick with its argument, and the state the caller
// chose to watch at that moment (before the tick moves anything).

struct tick_record {
    uint32_t cycles;      // the tick's argument
    uint8_t watched[2];   // bytes at the watched addresses (read without side effects)
    uint16_t pc, sp, hl;
};

struct tick_recorder {
    std::vector<tick_record> ticks;
    uint16_t watch[2] = {0xC000, 0xC001};
    // When set, after each tick is recorded the watched bytes are overwritten
    // with the number of ticks seen so far (watch[1] with bit 7 set as well),
    // so a read reveals between which ticks it happened.
    bool stamp_reads = false;
};

inline tick_recorder* active_recorder = nullptr;

inline void record_tick(machine_context* ctx, uint32_t n) {
    tick_recorder* r = active_recorder;
    if (!r) return;
    tick_record rec{n, {bus_peek(ctx, r->watch[0]), bus_peek(ctx, r->watch[1])}, ctx->pc, ctx->sp, get_hl(ctx)};
    r->ticks.push_back(rec);
    if (r->stamp_reads) {
        for (int i = 0; i < 2; ++i) {
            const uint16_t a = r->watch[i];
            const uint8_t stamp = static_cast<uint8_t>(r->ticks.size() | (i ? 0x80 : 0));
            if (a >= 0xC000 && a < 0xD000) ctx->wram[a - 0xC000] = stamp;
            if (a >= 0xFF80 && a < 0xFFFF) ctx->hram[a - 0xFF80] = stamp;
        }
    }
}

// Installs the recorder for the scope of one test.
struct recording_scope {
    explicit recording_scope(tick_recorder* r) {
        active_recorder = r;
        tick_observer = record_tick;
    }
    ~recording_scope() {
        tick_observer = nullptr;
        active_recorder = nullptr;
    }
};

inline std::vector<uint32_t> tick_amounts(const tick_recorder& r) {
    std::vector<uint32_t> out;
    for (const tick_record& t : r.ticks) out.push_back(t.cycles);
    return out;
}

}  // namespace core_test
