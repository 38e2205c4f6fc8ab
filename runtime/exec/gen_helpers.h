// Inline helpers shared by generated code, the dispatch loop and the
// interpreter.
//
// Every helper has internal linkage, so each translation unit carries a
// private copy of the helpers it uses. The order below is fixed: generated
// units emit the subset they need in this order.
#pragma once

#include <cstdint>

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/ops.h"

// True when running code must return to the run loop (a change of the input
// script at this boundary is taken here, and the code goes on).
static inline bool gen_is_stopped(machine_context* ctx) {
    return must_hand_back(ctx);
}

// After a write that may have reached the cartridge controller or the OAM
// DMA register: true when the CPU no longer fetches the code the region was
// translated from, because an OAM DMA was requested or (for code of ROM
// bank `bank` at 0x4000-0x7FFF; 0 for code below 0x4000) another bank is
// mapped there. The region then returns and the dispatch loop goes on.
static inline bool gen_code_moved(const machine_context* ctx, uint16_t bank) {
    return ctx->dma.pending || (bank != 0 && ctx->rom_bank != bank);
}

// Counting points of the performance counters; this program collects none.
static inline void gen_hook_region_entry(machine_context*) {}
static inline void gen_hook_generic_read(machine_context*) {}
static inline void gen_hook_specialized_read(machine_context*) {}
static inline void gen_hook_generic_write(machine_context*) {}
static inline void gen_hook_specialized_write(machine_context*) {}

// F from the four flag bytes; the low nibble is always 0.
static inline void gen_pack_flags(machine_context* ctx) {
    ctx->f = static_cast<uint8_t>((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) |
                                  (ctx->f_c ? 0x10 : 0));
}

static inline void gen_unpack_flags(machine_context* ctx) {
    ctx->f_z = (ctx->f >> 7) & 1;
    ctx->f_n = (ctx->f >> 6) & 1;
    ctx->f_h = (ctx->f >> 5) & 1;
    ctx->f_c = (ctx->f >> 4) & 1;
}

// A read on the last cycle of an access: lead cycles, the read, one cycle.
static inline uint8_t gen_read8_timed(machine_context* ctx, uint16_t address, uint8_t lead_cycles) {
    return tick_read8(ctx, address, lead_cycles);
}

// A write on the last cycle of an access (the interpreter's form).
static inline void gen_write8_timed(machine_context* ctx, uint16_t address, uint8_t value, uint8_t lead_cycles) {
    tick_write8(ctx, address, value, lead_cycles);
}

// Second half of a read-modify-write instruction: the write, then 4 cycles.
static inline void gen_write8_tick4(machine_context* ctx, uint16_t address, uint8_t value) {
    write8(ctx, address, value);
    tick(ctx, 4);
}

// Work RAM and high RAM straight from their blocks while no OAM DMA runs; in
// benchmark mode also the LCD registers as last stored and DIV. Everything
// else goes through the bus.
static inline uint8_t gen_read8_fast(machine_context* ctx, uint16_t address) {
    if (!ctx->dma.active) {
        if (address < 0x8000) {
            gen_hook_generic_read(ctx);
            return read8(ctx, address);
        }
        if (address >= 0xC000 && address <= 0xCFFF) {
            gen_hook_specialized_read(ctx);
            return ctx->wram[address - 0xC000];
        }
        if (address >= 0xD000 && address <= 0xDFFF) {
            gen_hook_specialized_read(ctx);
            return ctx->wram[ctx->wram_bank * 0x1000u + (address - 0xD000u)];
        }
        if (address >= 0xFF80 && address <= 0xFFFE) {
            gen_hook_specialized_read(ctx);
            return ctx->hram[address - 0xFF80];
        }
        if (benchmark_mode) {
            if (address >= 0xFF40 && address <= 0xFF4B) {
                gen_hook_specialized_read(ctx);
                return ctx->io[address - 0xFF00];
            }
            if (address == 0xFF04) {
                gen_hook_specialized_read(ctx);
                clock_catch_up(ctx);
                return static_cast<uint8_t>(ctx->div_counter >> 8);
            }
        }
    }
    gen_hook_generic_read(ctx);
    return read8(ctx, address);
}

static inline void gen_write8_fast(machine_context* ctx, uint16_t address, uint8_t value) {
    if (address < 0x8000 || ctx->dma.active) {
        gen_hook_generic_write(ctx);
        write8(ctx, address, value);
        return;
    }
    if (address >= 0xC000 && address <= 0xCFFF) {
        gen_hook_specialized_write(ctx);
        ctx->wram[address - 0xC000] = value;
        return;
    }
    if (address >= 0xD000 && address <= 0xDFFF) {
        gen_hook_specialized_write(ctx);
        ctx->wram[ctx->wram_bank * 0x1000u + (address - 0xD000u)] = value;
        return;
    }
    if (address >= 0xFF80 && address <= 0xFFFE) {
        gen_hook_specialized_write(ctx);
        ctx->hram[address - 0xFF80] = value;
        return;
    }
    gen_hook_generic_write(ctx);
    write8(ctx, address, value);
}
