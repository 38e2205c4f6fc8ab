// The memory bus: region decoding, OAM DMA conflicts and the PPU-mode locks.
#include "core/bus.h"

#include "core/clock.h"
#include "core/dma.h"
#include "core/io_regs.h"
#include "diag/diag.h"
#include "mods/mods.h"
#include "ppu/ppu.h"

namespace {

// Region bounds of the address space.
constexpr uint16_t vram_start = 0x8000;
constexpr uint16_t eram_start = 0xA000;
constexpr uint16_t wram_start = 0xC000;
constexpr uint16_t wram_banked_start = 0xD000;
constexpr uint16_t echo_start = 0xE000;
// E000-FDFF mirrors C000-DDFF, so an echo address less this distance goes through the ordinary
// work-RAM path: F123 becomes D123 and still follows the selected bank.
constexpr uint16_t echo_distance = 0x2000;
constexpr uint16_t oam_start = 0xFE00;
constexpr uint16_t unusable_start = 0xFEA0;
constexpr uint16_t io_start = 0xFF00;
constexpr uint16_t hram_start = 0xFF80;
constexpr uint16_t ie_address = 0xFFFF;

constexpr uint32_t vram_bank_bytes = 0x2000;
constexpr uint32_t wram_bank_bytes = 0x1000;
constexpr uint32_t eram_bank_bytes = 0x2000;
// Only the low nine address bits count on the MBC2, so its 512 cells repeat through A000-BFFF:
// A205 and A005 reach the same one.
constexpr uint32_t mbc2_ram_mask = 0x1FF;

// Block offsets, each bounded by its block's size.
uint32_t vram_offset(const machine_context* ctx, uint16_t a) {
    return (ctx->vram_bank & 1u) * vram_bank_bytes + (a - vram_start);
}

// C000-CFFF stays on the first 4 KiB and D000-DFFF follows the bank: D123 with bank 3 gives
// 0x3123. `bus_ram_byte` in the header repeats this mapping, so the two must change together.
uint32_t wram_offset(const machine_context* ctx, uint16_t a) {
    if (a < wram_banked_start) return a - wram_start;
    return (ctx->wram_bank & 7u) * wram_bank_bytes + (a - wram_banked_start);
}

// The bank is not masked here, so the result can lie beyond the RAM present; callers compare it
// with `eram_size` before indexing. Bank 2 at A010 gives 0x4010.
uint32_t eram_offset(const machine_context* ctx, uint16_t a) {
    return ctx->ram_bank * eram_bank_bytes + (a - eram_start);
}

// A requested transfer claims the bus once four or fewer cycles of its delay remain.
// `bus_ram_byte` and `bus_rom0_byte` spell out the same test and must agree with it, or their
// shortcuts would bypass a conflict.
bool dma_in_effect(const machine_context* ctx) {
    return ctx->dma.active || (ctx->dma.pending && ctx->dma.start_delay <= 4);
}

// The value a blocked read sees.
uint8_t dma_conflict_read(machine_context* ctx, uint16_t a) {
    // Outside the CGB model the CPU sees the byte the transfer last fetched: source page C1 with
    // progress 5 gives C104. Progress 0 has no such byte, and the subtraction below would leave
    // the page.
    if (!is_cgb_model(ctx) && ctx->dma.active && ctx->dma.progress > 0 && a < oam_start) {
        const uint16_t last = static_cast<uint16_t>(ctx->dma.active_source_high << 8 | (ctx->dma.progress - 1));
        return oam_dma_source_read(ctx, last);
    }
    return 0xFF;
}

uint8_t rom_read(machine_context* ctx, uint16_t a) {
    // A null here means only that the shortcut does not apply (MBC1, a data mod, a DMA in effect,
    // an address outside bank 0), so the full mapping below still has to be tried.
    if (const uint8_t* byte = bus_rom0_byte(ctx, a)) return *byte;
    uint64_t offset = 0;
    if (!rom_offset_for_address(ctx, a, &offset)) return 0xFF;
    if (!ctx->data_mod) return ctx->rom[offset];
    return data_mod_read_rom_byte(ctx, offset, false);
}

// Reads return the latched copy while `rtc_register_write` changes the running clock, so a written
// value does not show here until the latched copy is refreshed.
uint8_t rtc_register_read(const machine_context* ctx) {
    switch (ctx->rtc_reg) {
    case 8: return ctx->rtc.latched_s;
    case 9: return ctx->rtc.latched_m;
    case 10: return ctx->rtc.latched_h;
    case 11: return ctx->rtc.latched_dl;
    case 12: return ctx->rtc.latched_dh;
    default: return 0xFF;
    }
}

void rtc_register_write(machine_context* ctx, uint8_t v) {
    switch (ctx->rtc_reg) {
    // Out-of-range values wrap instead of being refused: 75 seconds are stored as 15.
    case 8: ctx->rtc.s = v % 60; break;
    case 9: ctx->rtc.m = v % 60; break;
    case 10: ctx->rtc.h = v % 24; break;
    case 11: ctx->rtc.dl = v; break;
    case 12:
        ctx->rtc.dh = v;
        // Bit 6 halts the clock: writing 0x40 clears `active`, and `tick_full` then stops
        // advancing it.
        ctx->rtc.active = (v & 0x40) == 0;
        break;
    default: break;
    }
}

uint8_t eram_read(const machine_context* ctx, uint16_t a) {
    if (!ctx->ram_enabled) return 0xFF;
    // A selected clock register replaces the RAM over the whole window, so this test comes before
    // any offset is formed.
    if (ctx->rtc_mode) return rtc_register_read(ctx);
    if (mbc_class_of(ctx->mbc_type) == mbc_class::mbc2) {
        const uint32_t i = (a - eram_start) & mbc2_ram_mask;
        if (!ctx->eram || i >= ctx->eram_size) return 0xFF;
        // MBC2 cells hold four bits and the upper half reads as ones: a write of 0xA7 stores 0x07
        // and reads back as 0xF7.
        return ctx->eram[i] | 0xF0;
    }
    const uint32_t i = eram_offset(ctx, a);
    if (!ctx->eram || i >= ctx->eram_size) return 0xFF;
    return ctx->eram[i];
}

void eram_write(machine_context* ctx, uint16_t a, uint8_t v) {
    if (!ctx->ram_enabled) return;
    if (ctx->rtc_mode) {
        rtc_register_write(ctx, v);
        return;
    }
    if (mbc_class_of(ctx->mbc_type) == mbc_class::mbc2) {
        const uint32_t i = (a - eram_start) & mbc2_ram_mask;
        if (ctx->eram && i < ctx->eram_size) ctx->eram[i] = v & 0x0F;
        return;
    }
    const uint32_t i = eram_offset(ctx, a);
    if (ctx->eram && i < ctx->eram_size) ctx->eram[i] = v;
}

uint8_t vram_read(machine_context* ctx, uint16_t a) {
    // The PPU may lag behind the clock, so it must catch up before its lock is tested or its
    // memory is read.
    ppu_sync(ctx);
    if (vram_blocked(ctx)) return 0xFF;
    return ctx->vram[vram_offset(ctx, a)];
}

// VRAM and OAM writes are traced only while a PPU trace file is open.
void vram_write(machine_context* ctx, uint16_t a, uint8_t v) {
    ppu_sync(ctx);
    // Writes go by the STAT mode alone, while reads use `vram_blocked`, which consults the PPU's
    // own two mode fields when there is a PPU.
    if (stat_mode(ctx->io[reg_stat]) == 3) {
        if (ctx->ppu_trace_file) [[unlikely]]
            trace_vram_write(ctx, a, v, 0, "mode-blocked");
        return;
    }
    ctx->vram[vram_offset(ctx, a)] = v;
    if (ctx->ppu_trace_file) [[unlikely]]
        trace_vram_write(ctx, a, v, 1, "cpu");
}

uint8_t oam_read(machine_context* ctx, uint16_t a, bool oam_trigger) {
    ppu_sync(ctx);
    // The corruption check precedes the range and lock tests, so it also runs for FEA0-FEFF and
    // for reads that end up returning 0xFF.
    if (oam_trigger) oam_bug_read(ctx, a);
    if (a >= unusable_start || oam_read_blocked(ctx)) return 0xFF;
    return ctx->oam[a - oam_start];
}

void oam_write(machine_context* ctx, uint16_t a, uint8_t v, bool oam_trigger) {
    ppu_sync(ctx);
    if (oam_trigger) oam_bug_write(ctx, a);
    if (a >= unusable_start) return;
    if (oam_write_blocked(ctx)) {
        if (ctx->ppu_trace_file) [[unlikely]]
            trace_oam_write(ctx, a, v, 0, "mode-blocked");
        return;
    }
    ctx->oam[a - oam_start] = v;
    if (ctx->ppu_trace_file) [[unlikely]]
        trace_oam_write(ctx, a, v, 1, "cpu");
}

}  // namespace

uint8_t bus_read(machine_context* ctx, uint16_t a, bool oam_trigger) {
    // Conflicts are settled before decoding, so a blocked read touches no device and has no side
    // effects there. The tests below rely on ascending order, each giving only the upper bound of
    // its region.
    if (dma_in_effect(ctx) && oam_dma_blocks_access(ctx, a)) return dma_conflict_read(ctx, a);
    if (a < vram_start) return rom_read(ctx, a);
    if (a < eram_start) return vram_read(ctx, a);
    if (a < wram_start) return eram_read(ctx, a);
    if (a < echo_start) return ctx->wram[wram_offset(ctx, a)];
    if (a < oam_start) return ctx->wram[wram_offset(ctx, static_cast<uint16_t>(a - echo_distance))];
    if (a < io_start) return oam_read(ctx, a, oam_trigger);
    if (a < hram_start) return io_read(ctx, a);
    if (a < ie_address) return ctx->hram[a - hram_start];
    return ctx->io[reg_ie];
}

namespace {

// The body of every CPU write, kept inline in `write8`, whose OAM trigger is
// always set.
[[gnu::always_inline]] inline void bus_write_body(machine_context* ctx, uint16_t a, uint8_t v, bool oam_trigger) {
    // A blocked write is lost altogether, including one meant for a cartridge controller register.
    if (dma_in_effect(ctx) && oam_dma_blocks_access(ctx, a)) return;
    if (a < vram_start) {
        mbc_write(ctx, a, v);
    } else if (a < eram_start) {
        vram_write(ctx, a, v);
    } else if (a < wram_start) {
        eram_write(ctx, a, v);
    } else if (a < echo_start) {
        ctx->wram[wram_offset(ctx, a)] = v;
    } else if (a < oam_start) {
        ctx->wram[wram_offset(ctx, static_cast<uint16_t>(a - echo_distance))] = v;
    } else if (a < io_start) {
        oam_write(ctx, a, v, oam_trigger);
    } else if (a < hram_start) {
        io_write(ctx, a, v);
    } else if (a < ie_address) {
        ctx->hram[a - hram_start] = v;
    } else {
        ctx->io[reg_ie] = v;
        // A new IE value can make an interrupt pending at once, so the countdown computed from the
        // old one no longer holds.
        clock_events_changed(ctx);
    }
}

}  // namespace

void bus_write(machine_context* ctx, uint16_t a, uint8_t v, bool oam_trigger) {
    bus_write_body(ctx, a, v, oam_trigger);
}

uint8_t read8(machine_context* ctx, uint16_t address) { return bus_read(ctx, address, true); }

void write8(machine_context* ctx, uint16_t address, uint8_t value) { bus_write_body(ctx, address, value, true); }

// Neither conflicts nor PPU locks are tested, because a DMA engine must be able to read its source
// while its own transfer keeps the CPU off that bus. Nothing from FE00 up is readable this way.
uint8_t bus_peek(machine_context* ctx, uint16_t a) {
    if (a < vram_start) return rom_read(ctx, a);
    if (a < eram_start) return ctx->vram ? ctx->vram[vram_offset(ctx, a)] : 0xFF;
    if (a < wram_start) {
        const uint32_t i = eram_offset(ctx, a);
        if (!ctx->eram || !ctx->ram_enabled || i >= ctx->eram_size) return 0xFF;
        return ctx->eram[i];
    }
    if (a < echo_start) return ctx->wram[wram_offset(ctx, a)];
    if (a < oam_start) return ctx->wram[wram_offset(ctx, static_cast<uint16_t>(a - echo_distance))];
    return 0xFF;
}

// ---------------------------------------------------------------------------
// OAM DMA conflicts.

uint8_t bus_class(uint16_t a) {
    if (a < vram_start) return bus_external;
    if (a < eram_start) return bus_video;
    if (a < wram_start) return bus_external;
    return bus_internal;
}

bool oam_dma_blocks_access(const machine_context* ctx, uint16_t a) {
    if (!ctx || !dma_in_effect(ctx)) return false;
    // High RAM stays reachable so that a wait loop can run there during the transfer, and the DMA
    // register so that a new one can be requested.
    if ((a >= hram_start && a < ie_address) || a == io_address(reg_dma)) return false;
    // While a transfer runs, its own page decides the conflict, even if another request is already
    // pending.
    const uint8_t page = ctx->dma.active ? ctx->dma.active_source_high : ctx->dma.source_high;
    const uint8_t source_class = bus_class(static_cast<uint16_t>(page << 8));
    // Outside the CGB model a video source blocks only 8000-9FFF, and any other source blocks
    // everything below FE00 except that range. With source page C1, a read of 4000 conflicts and
    // one of 8000 does not.
    if (!is_cgb_model(ctx)) {
        if (a >= oam_start) return true;
        if (source_class == bus_video) return bus_class(a) == bus_video;
        return bus_class(a) != bus_video;
    }
    if (a >= oam_start) return false;
    // On the CGB model only the source's own bus is taken: source page C1 blocks C000-FDFF but
    // leaves ROM and cartridge RAM free.
    return bus_class(a) == source_class;
}

// ---------------------------------------------------------------------------
// PPU mode locks. Without a PPU record the published STAT mode decides.

bool vram_blocked(const machine_context* ctx) {
    if (ctx->ppu) return ctx->ppu->mode == 3 || ctx->ppu->visible_mode == 3;
    return stat_mode(ctx->io[reg_stat]) == 3;
}

bool oam_read_blocked(const machine_context* ctx) {
    // The internal and the visible mode can differ at a transition, and either one being 2 is
    // enough to lock reads.
    if (ctx->ppu) return ctx->ppu->mode == 2 || ctx->ppu->visible_mode == 2 || ctx->ppu->visible_mode == 3;
    return stat_mode(ctx->io[reg_stat]) >= 2;
}

bool oam_write_blocked(const machine_context* ctx) {
    // Writes are locked less strictly than reads: during mode 2 both fields must agree. With
    // `mode` 2 and `visible_mode` 0, a read is blocked but a write still lands.
    if (ctx->ppu) return ctx->ppu->visible_mode == 3 || (ctx->ppu->visible_mode == 2 && ctx->ppu->mode == 2);
    return stat_mode(ctx->io[reg_stat]) >= 2;
}
