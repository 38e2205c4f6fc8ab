// OAM DMA and CGB HDMA.
#include "core/dma.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/io_regs.h"
#include "core/timer.h"
#include "diag/diag.h"
#include "ppu/ppu.h"

namespace {

// Copies memory into OAM and VRAM and charges the emulated clock for it. An OAM DMA write only
// records the page and a delay; `oam_dma_advance` later spends cycles on the delay, then hands the
// rest to `oam_dma_copy_step`. HDMA keeps its working addresses and block count in `hdma` and
// mirrors them into `io` through `hdma_sync_registers`. A general transfer loops to its end inside
// `hdma5_write`, while an HBlank transfer is only armed there and moves block by block through
// `hdma_hblank_step`.
constexpr uint16_t echo_start = 0xE000;
constexpr uint16_t vram_start = 0x8000;
constexpr uint16_t vram_end = 0xA000;
constexpr uint32_t vram_bank_bytes = 0x2000;
constexpr uint8_t hdma5_start_hblank = 0x80;
// CPU time of one HDMA block: 32 system cycles.
constexpr uint32_t hdma_block_cycles_single = 32;
// Double speed packs twice the CPU cycles into the same time, so a block costs twice the count.
constexpr uint32_t hdma_block_cycles_double = 64;

uint32_t hdma_block_cpu_cycles(const machine_context* ctx) {
    return ctx->cgb_double_speed ? hdma_block_cycles_double : hdma_block_cycles_single;
}

// The transfer that was requested starts now, at byte 0.
void oam_dma_begin(machine_context* ctx) {
    ctx->dma.pending = 0;
    ctx->dma.active = 1;
    // Latched apart from `source_high`, so a write during a running copy cannot change the page
    // that copy reads from.
    ctx->dma.active_source_high = ctx->dma.source_high;
    ctx->dma.progress = 0;
    ctx->dma.cycles_remaining = oam_dma_cycles;
}

bool hdma_idle(const machine_context* ctx) {
    // A cancelled HBlank transfer still holds a block count and so isn't idle; `hdma5_read` relies
    // on this to report what was left.
    return !ctx->hdma.active && !ctx->hdma.hblank_mode && ctx->hdma.blocks_remaining == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// OAM DMA.

// A write while a transfer runs lets it go on during the new start delay; the
// new transfer then restarts from byte 0.
void oam_dma_write(machine_context* ctx, uint8_t v) {
    ppu_sync(ctx);
    if (ctx->ppu) ctx->ppu->dma = v;
    ctx->io[reg_dma] = v;
    trace_dma_start(ctx, v);
    ctx->dma.source_high = v;
    // A running copy still needs its page, progress and cycle count during the delay, so they are
    // preset only when idle. `oam_dma_begin` resets them in both cases.
    if (!ctx->dma.active) {
        ctx->dma.active_source_high = v;
        ctx->dma.progress = 0;
        ctx->dma.cycles_remaining = oam_dma_cycles;
    }
    ctx->dma.start_delay = oam_dma_start_delay;
    ctx->dma.pending = 1;
}

void oam_dma_advance(machine_context* ctx, uint32_t n) {
    if (ctx->dma.pending && ctx->dma.start_delay > 0) {
        // With a delay of 8 and n = 12, 8 cycles finish the delay, the transfer begins, and the
        // other 4 copy byte 0.
        const uint32_t d = min_u32(n, ctx->dma.start_delay);
        if (ctx->dma.active) oam_dma_copy_step(ctx, d);
        ctx->dma.start_delay = static_cast<uint8_t>(ctx->dma.start_delay - d);
        n -= d;
        if (ctx->dma.start_delay > 0) return;
        oam_dma_begin(ctx);
    }
    if (n > 0 && ctx->dma.active) oam_dma_copy_step(ctx, n);
}

// One byte lands at the end of every 4-cycle slot.
void oam_dma_copy_step(machine_context* ctx, uint32_t n) {
    while (n > 0 && ctx->dma.active) {
        // Cycles left in the current slot: 640 gives 4, 638 gives 2. Calls may therefore stop in
        // mid-slot: 6 cycles from the start copy byte 0 and leave 634, and the next 2 complete
        // byte 1.
        const uint32_t slot = ctx->dma.cycles_remaining % 4 ? ctx->dma.cycles_remaining % 4 : 4;
        const uint32_t step = min_u32(n, slot);
        n -= step;
        ctx->dma.cycles_remaining = static_cast<uint16_t>(ctx->dma.cycles_remaining - step);
        if (ctx->dma.progress < oam_dma_bytes && ctx->dma.cycles_remaining % 4 == 0) {
            const uint16_t source = static_cast<uint16_t>(ctx->dma.active_source_high << 8 | ctx->dma.progress);
            ctx->oam[ctx->dma.progress] = oam_dma_source_read(ctx, source);
            ++ctx->dma.progress;
        }
        if (ctx->dma.progress >= oam_dma_bytes || ctx->dma.cycles_remaining == 0) ctx->dma.active = 0;
    }
}

// Sources from E000 up read 0xFF on the CGB model and mirror C000-DFFF on the DMG.
uint8_t oam_dma_source_read(machine_context* ctx, uint16_t a) {
    if (a >= echo_start) {
        if (is_cgb_model(ctx)) return 0xFF;
        // Clearing bit 13 moves E000 to C000 and FE00 to DE00.
        a = static_cast<uint16_t>(a & ~0x2000u);
    }
    return bus_peek(ctx, a);
}

// ---------------------------------------------------------------------------
// HDMA.

void hdma_register_write(machine_context* ctx, uint16_t address, uint8_t v) {
    if (!is_cgb_mode(ctx)) return;
    switch (address - 0xFF00u) {
    case reg_hdma1:
        ctx->io[reg_hdma1] = v;
        // The other half of the address is kept, so the two source registers can be written in
        // either order.
        ctx->hdma.source = static_cast<uint16_t>(v << 8 | (ctx->hdma.source & 0xF0));
        break;
    case reg_hdma2:
        ctx->io[reg_hdma2] = v & 0xF0;
        ctx->hdma.source = static_cast<uint16_t>((ctx->hdma.source & 0xFF00) | (v & 0xF0));
        break;
    case reg_hdma3:
        ctx->io[reg_hdma3] = v & 0x1F;
        // The mask and the fixed 0x8000 keep the destination in VRAM: 0x35 becomes 0x15, giving
        // 9500 when the low byte is 0.
        ctx->hdma.dest = static_cast<uint16_t>(0x8000 | (v & 0x1F) << 8 | (ctx->hdma.dest & 0xF0));
        break;
    case reg_hdma4:
        ctx->io[reg_hdma4] = v & 0xF0;
        ctx->hdma.dest = static_cast<uint16_t>(0x8000 | (ctx->hdma.dest & 0x1F00) | (v & 0xF0));
        break;
    default: break;
    }
}

void hdma5_write(machine_context* ctx, uint8_t v) {
    if (!is_cgb_mode(ctx)) return;
    // With an HBlank transfer armed, a value without bit 7 cancels it and starts nothing. The
    // block count stays, so with 5 blocks left FF55 then reads 0x84.
    if (ctx->hdma.hblank_mode && !(v & hdma5_start_hblank)) {
        ctx->hdma.active = 0;
        ctx->hdma.hblank_mode = 0;
        hdma_sync_registers(ctx);
        return;
    }
    // The length field is blocks minus one: 0x00 means 16 bytes, 0x7F means 128 blocks or 2048
    // bytes.
    ctx->hdma.blocks_remaining = static_cast<uint8_t>((v & 0x7F) + 1);
    // The registers hold the synced end addresses of the last transfer, so a new start without
    // address writes continues from there.
    ctx->hdma.source = static_cast<uint16_t>(ctx->io[reg_hdma1] << 8 | (ctx->io[reg_hdma2] & 0xF0));
    ctx->hdma.dest = static_cast<uint16_t>(0x8000 | (ctx->io[reg_hdma3] & 0x1F) << 8 | (ctx->io[reg_hdma4] & 0xF0));
    ctx->hdma.hblank_mode = (v & hdma5_start_hblank) ? 1 : 0;
    ctx->hdma.active = 1;
    if (ctx->hdma.hblank_mode) {
        // Must be clear while waiting, because `hdma_hblank_step` refuses to run when `active` is
        // set.
        ctx->hdma.active = 0;
    } else {
        // The PPU draws from VRAM whenever it is caught up, so it catches up
        // before each block lands.
        while (ctx->hdma.active || ctx->hdma.blocks_remaining > 0) {
            ppu_sync(ctx);
            hdma_transfer_block(ctx);
            // Ticking after each block lets the rest of the machine advance during a long transfer
            // rather than in one jump at its end.
            tick(ctx, hdma_block_cpu_cycles(ctx));
        }
    }
    hdma_sync_registers(ctx);
}

uint8_t hdma5_read(const machine_context* ctx) {
    if (!is_cgb_mode(ctx) || hdma_idle(ctx)) return 0xFF;
    const uint8_t length = static_cast<uint8_t>((ctx->hdma.blocks_remaining - 1) & 0x7F);
    if (ctx->hdma.active || ctx->hdma.hblank_mode) return length;
    return length | 0x80;
}

void hdma_transfer_block(machine_context* ctx) {
    // Returning on a zero count also keeps the decrement below from wrapping to 255.
    if (!is_cgb_mode(ctx) || ctx->hdma.blocks_remaining == 0) return;
    for (uint16_t i = 0; i < hdma_block_bytes; ++i) {
        const uint16_t d = static_cast<uint16_t>(ctx->hdma.dest + i);
        // Bytes addressed outside 8000-9FFF are dropped, which keeps the offset within the two
        // VRAM banks.
        if (d < vram_start || d >= vram_end) continue;
        // In bank 1, destination 9000 gives 0x2000 + 0x1000 = 0x3000.
        const uint32_t offset = (ctx->vram_bank & 1u) * vram_bank_bytes + (d - vram_start);
        ctx->vram[offset] = bus_peek(ctx, static_cast<uint16_t>(ctx->hdma.source + i));
    }
    ctx->hdma.source = static_cast<uint16_t>(ctx->hdma.source + hdma_block_bytes);
    ctx->hdma.dest = static_cast<uint16_t>(ctx->hdma.dest + hdma_block_bytes);
    --ctx->hdma.blocks_remaining;
    // Reaching A000 ends the transfer even with blocks left: from 9FF0 with 3 blocks, one is
    // copied and the other two are discarded.
    if (ctx->hdma.blocks_remaining == 0 || ctx->hdma.dest >= vram_end) {
        ctx->hdma.active = 0;
        ctx->hdma.hblank_mode = 0;
        ctx->hdma.blocks_remaining = 0;
    } else if (ctx->hdma.hblank_mode) {
        // Back to waiting, so that the next HBlank passes the guard in `hdma_hblank_step`.
        ctx->hdma.active = 0;
    }
    hdma_sync_registers(ctx);
}

// One block per HBlank while armed; the CPU pays for it through the stall
// that `ppu_sync` ticks once the PPU has caught up.
void hdma_hblank_step(machine_context* ctx) {
    if (!is_cgb_mode(ctx) || !ctx->hdma.hblank_mode || ctx->hdma.active) return;
    // The transfer stays armed with its count unchanged and goes on at a later HBlank once the CPU
    // runs again.
    if (ctx->halted || ctx->stop_mode_active) return;
    ctx->hdma.active = 1;
    hdma_transfer_block(ctx);
    // Added rather than assigned, so a stall not yet paid is not lost.
    ctx->hdma.stall_cycles = static_cast<uint16_t>(ctx->hdma.stall_cycles + hdma_block_cpu_cycles(ctx));
}

void hdma_sync_registers(machine_context* ctx) {
    ctx->io[reg_hdma1] = static_cast<uint8_t>(ctx->hdma.source >> 8);
    ctx->io[reg_hdma2] = ctx->hdma.source & 0xF0;
    // A destination that ended at A000 wraps to 0 here, the register value for 8000.
    ctx->io[reg_hdma3] = static_cast<uint8_t>(((ctx->hdma.dest - 0x8000u) >> 8) & 0x1F);
    ctx->io[reg_hdma4] = ctx->hdma.dest & 0xF0;
    ctx->io[reg_hdma5] = hdma5_read(ctx);
}
