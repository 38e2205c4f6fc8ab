// PPU record lifecycle and the CPU-visible registers FF40-FF4B, FF68-FF6B.
//
// The I/O block of the context mirrors the PPU registers: FF40-FF4B, FF68,
// FF6A and FF6C are rewritten whenever a register changes, FF41 and FF44
// whenever STAT or LY change. CPU reads never use the mirror; the bus's VRAM
// write lock, the core's halt skipping and the diagnostics do.
#include <cstring>

#include "core/io_regs.h"
#include "diag/diag.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

// Every CPU write enters through ppu_write_register, which stores the value, runs its side effects
// and then re-reads the register to refresh the mirror, so the mirror follows the state after
// those effects. An LCDC write that flips the enable bit also restarts the line timing, while STAT
// and LYC writes re-run the STAT update and interrupt check if the LCD is on. Reset takes a
// separate path: it sets registers, timing and palette RAM directly and copies the registers to
// the mirror last.
uint8_t render_pixels = 1;

namespace {

// Palette RAM is 64 bytes, 32 colours of two bytes each, so six index bits cover it exactly.
constexpr uint8_t palette_index_mask = 0x3F;
constexpr uint8_t palette_index_unused_bit = 0x40;  // stored as 0, reads as 1
constexpr uint8_t stat_unused_bit = 0x80;

// Writes the mirror byte at index `reg` of the I/O block.
void mirror(machine_context* ctx, size_t reg, uint8_t value) {
    // Register writes may arrive without a context or I/O block; the PPU state still changes and
    // only the mirror is skipped.
    if (ctx && ctx->io) ctx->io[reg] = value;
}

// The register-write resets shared by switching the LCD off and on.
void reset_lcd_timing(ppu_state* ppu) {
    ppu->ly = 0;
    ppu->current_line = 0;
    ppu_reset_window(ppu);
    ppu->mode = ppu_mode_hblank;
    ppu->visible_mode = ppu_mode_hblank;
    ppu->irq_mode = ppu_mode_hblank;
    ppu->startup = 0;
    ppu->mode_cycles = 0;
    // 172 drawing dots and 204 HBlank dots, plus the 80 dots of the OAM scan, make up the 456-dot
    // line.
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;
    ppu->frame_ready = 0;
}

void lcd_switch_off(ppu_state* ppu, machine_context* ctx, uint8_t old_lcdc) {
    reset_lcd_timing(ppu);
    // Clears the mode bits, so STAT reports mode 0 while the LCD is off; the LYC flag and the
    // interrupt enables keep their values.
    ppu->stat &= 0xFC;
    // STAT and LY need explicit mirror writes here, because the caller's refresh_mirror touches
    // only the register written, LCDC.
    mirror(ctx, reg_stat, ppu->stat);
    mirror(ctx, reg_ly, 0);
    note_lcd_transition(ctx, false, old_lcdc, ppu->lcdc, ppu->ly, uint8_t(ppu->mode));
}

// With LY = 0 here, an LYC of 0 can raise the STAT interrupt at once.
void lcd_switch_on(ppu_state* ppu, machine_context* ctx, uint8_t old_lcdc) {
    reset_lcd_timing(ppu);
    // Must follow reset_lcd_timing, which clears this flag.
    ppu->startup = 1;
    ppu_update_stat(ppu, ctx);
    ppu_stat_irq_check(ppu, ctx, "lcd-enable-lyc");
    note_lcd_transition(ctx, true, old_lcdc, ppu->lcdc, ppu->ly, uint8_t(ppu->mode));
}

void write_lcdc(ppu_state* ppu, machine_context* ctx, uint8_t value) {
    uint8_t old_lcdc = ppu->lcdc;
    // Stored before the transition, so code called from it already sees the new LCDC. A write that
    // leaves the enable bit unchanged runs neither switch.
    ppu->lcdc = value;
    if (lcdc_enabled(old_lcdc) && !lcdc_enabled(value)) lcd_switch_off(ppu, ctx, old_lcdc);
    if (!lcdc_enabled(old_lcdc) && lcdc_enabled(value)) lcd_switch_on(ppu, ctx, old_lcdc);
}

// Palette data write: refused while drawing (internal mode 3), but an
// auto-incrementing index advances either way.
void write_palette_data(ppu_state* ppu, uint8_t* index, uint8_t* ram, uint8_t value) {
    uint8_t at = *index & palette_index_mask;
    if (ppu->mode != ppu_mode_draw) ram[at] = value;
    // The masked increment wraps from 0x3F to 0 and keeps the auto-increment flag. Without the
    // flag the index stays put, so repeated writes hit the same byte.
    if (*index & palette_index_autoinc) *index = palette_index_autoinc | ((at + 1) & palette_index_mask);
}

void apply_write(ppu_state* ppu, machine_context* ctx, uint16_t address, uint8_t value) {
    switch (address) {
    case io_address(reg_lcdc): write_lcdc(ppu, ctx, value); break;
    case io_address(reg_stat):
        // Bits 0-2, the mode and the LYC flag, belong to the PPU and survive the write.
        ppu->stat = (ppu->stat & 0x07) | (value & stat_write_mask);
        // With the LCD off only the stored bits change; lcd_switch_on runs the same update and
        // check later.
        if (lcdc_enabled(ppu->lcdc)) {
            ppu_update_stat(ppu, ctx);
            ppu_stat_irq_check(ppu, ctx, "stat-write");
        }
        break;
    case io_address(reg_scy): ppu->scy = value; break;
    case io_address(reg_scx): ppu->scx = value; break;
    case io_address(reg_ly): break;  // read-only
    case io_address(reg_lyc):
        ppu->lyc = value;
        if (lcdc_enabled(ppu->lcdc)) {
            ppu_update_stat(ppu, ctx);
            ppu_stat_irq_check(ppu, ctx, "lyc-write");
        }
        break;
    // Only the value is kept for reading back; no transfer starts here.
    case io_address(reg_dma): ppu->dma = value; break;
    case io_address(reg_bgp): ppu->bgp = value; break;
    case io_address(reg_obp0): ppu->obp0 = value; break;
    case io_address(reg_obp1): ppu->obp1 = value; break;
    case io_address(reg_wy): ppu->wy = value; break;
    case io_address(reg_wx): ppu->wx = value; break;
    // Drops bit 6, so writing 0xFF stores 0xBF and reads back as 0xFF.
    case io_address(reg_bcps): ppu->bgpi = value & uint8_t(~palette_index_unused_bit); break;
    case io_address(reg_bcpd): write_palette_data(ppu, &ppu->bgpi, ppu->bg_palette_ram, value); break;
    case io_address(reg_ocps): ppu->obpi = value & uint8_t(~palette_index_unused_bit); break;
    case io_address(reg_ocpd): write_palette_data(ppu, &ppu->obpi, ppu->obj_palette_ram, value); break;
    default: break;
    }
}

// Takes values from ppu_read_register, so unused bits appear as the CPU would read them. A palette
// data write refreshes the index register instead, since the index may have advanced.
void refresh_mirror(const ppu_state* ppu, machine_context* ctx, uint16_t address) {
    if (address >= io_address(reg_lcdc) && address <= io_address(reg_wx)) {
        mirror(ctx, address - io_address(0), ppu_read_register(ppu, address));
    } else if (address == io_address(reg_bcps) || address == io_address(reg_bcpd)) {
        mirror(ctx, reg_bcps, ppu_read_register(ppu, io_address(reg_bcps)));
    } else if (address == io_address(reg_ocps) || address == io_address(reg_ocpd)) {
        mirror(ctx, reg_ocps, ppu_read_register(ppu, io_address(reg_ocps)));
    }
}

void write_register_mirror(const ppu_state* ppu, machine_context* ctx) {
    // The order must match the addresses FF40-FF4B, because the loop uses the position as the
    // offset: entry 4, LY, lands on FF44.
    const uint8_t values[] = {ppu->lcdc, ppu->stat, ppu->scy, ppu->scx, ppu->ly, ppu->lyc,
                              ppu->dma,  ppu->bgp,  ppu->obp0, ppu->obp1, ppu->wy, ppu->wx};
    for (size_t i = 0; i < sizeof values; ++i) mirror(ctx, reg_lcdc + i, values[i]);
    mirror(ctx, reg_bcps, ppu->bgpi | palette_index_unused_bit);
    mirror(ctx, reg_ocps, ppu->obpi | palette_index_unused_bit);
    // Only bit 0 is stored; the rest read as 1, giving 0xFE or 0xFF.
    mirror(ctx, reg_opri, (ppu->opri & 1) | 0xFE);
}

// Colour indices become 0 and both colour buffers get the lightest colour. Compatibility mode
// takes the DMG colours here, as `cgb` is false for it.
void reset_frame_buffers(ppu_state* ppu, bool cgb) {
    std::memset(ppu->framebuffer, 0, sizeof ppu->framebuffer);
    uint16_t color = cgb ? 0x7FFF : dmg_shades[0];
    uint32_t argb = cgb ? rgb555_to_argb8888(0x7FFF) : dmg_shades_argb[0];
    for (int i = 0; i < screen_pixels; ++i) {
        ppu->color_framebuffer[i] = color;
        ppu->rgb_framebuffer[i] = argb;
    }
}

void reset_registers(ppu_state* ppu, const machine_context* ctx, bool cgb) {
    ppu->lcdc = 0x91;
    ppu->stat = 0x81;
    ppu->scy = 0;
    ppu->scx = 0;
    ppu->ly = 0x91;
    ppu->current_line = 0x91;
    ppu->lyc = 0;
    // Depends on the model, not the mode, so a DMG cartridge on the CGB model also gets 0x00.
    ppu->dma = ppu_is_cgb_model(ctx) ? 0x00 : 0xFF;
    ppu->bgp = 0xFC;
    ppu->obp0 = 0xFF;
    ppu->obp1 = 0xFF;
    ppu->wy = 0;
    ppu->wx = 0;
    ppu->bgpi = 0xC0;
    ppu->obpi = 0xC0;
    // 0 ranks overlapping sprites by OAM order, 1 by X coordinate.
    ppu->opri = cgb ? 0 : 1;
}

// The machine starts in VBlank on line 145, 4 dots into the line.
void reset_timing(ppu_state* ppu) {
    ppu->stat_irq_state = 0;
    ppu->mode = ppu_mode_vblank;
    ppu->visible_mode = ppu_mode_vblank;
    ppu->irq_mode = ppu_mode_vblank;
    ppu->dmg_vblank_oam = 0;
    ppu->startup = 0;
    ppu->mode_cycles = 4;
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;
    ppu->draw_x = 0;
    ppu->start_delay = 0;
    ppu->fetch_stall = 0;
    ppu->sprites = 0;
    ppu->sprite_height = 8;
    ppu->fetched_sprites = 0;
    ppu->penalty_tiles = 0;
    ppu_reset_window(ppu);
    ppu->window_x = 0;
    ppu->frame_ready = 0;
}

}  // namespace

void ppu_init(ppu_state* ppu) {
    if (!ppu) return;
    // Zeroes any field that ppu_reset does not set. The mirror stays unwritten until a reset with
    // a context.
    std::memset(ppu, 0, sizeof *ppu);
    ppu_reset(ppu, nullptr);
}

void ppu_reset(ppu_state* ppu, machine_context* ctx) {
    if (!ppu) return;
    bool cgb = ppu_is_cgb_mode(ctx);
    reset_frame_buffers(ppu, cgb);
    reset_registers(ppu, ctx, cgb);
    // Runs after reset_registers so that it works on the reset values.
    ppu_latch_registers(ppu);
    reset_timing(ppu);
    if (cgb) {
        fill_palette(ppu->bg_palette_ram, 0x7FFF);
        fill_palette(ppu->obj_palette_ram, 0x7FFF);
    } else if (ppu_is_cgb_compat_mode(ctx)) {
        apply_dmg_colorization(ppu, ctx);
    } else {
        std::memset(ppu->bg_palette_ram, 0, sizeof ppu->bg_palette_ram);
        std::memset(ppu->obj_palette_ram, 0, sizeof ppu->obj_palette_ram);
    }
    if (ctx) write_register_mirror(ppu, ctx);
}

uint8_t ppu_read_register(const ppu_state* ppu, uint16_t address) {
    if (!ppu) return 0xFF;
    switch (address) {
    case io_address(reg_lcdc): return ppu->lcdc;
    case io_address(reg_stat): return ppu->stat | stat_unused_bit;
    case io_address(reg_scy): return ppu->scy;
    case io_address(reg_scx): return ppu->scx;
    case io_address(reg_ly): return ppu->ly;
    case io_address(reg_lyc): return ppu->lyc;
    case io_address(reg_dma): return ppu->dma;
    case io_address(reg_bgp): return ppu->bgp;
    case io_address(reg_obp0): return ppu->obp0;
    case io_address(reg_obp1): return ppu->obp1;
    case io_address(reg_wy): return ppu->wy;
    case io_address(reg_wx): return ppu->wx;
    case io_address(reg_bcps): return ppu->bgpi | palette_index_unused_bit;
    case io_address(reg_bcpd):
        // Reads are blocked by `visible_mode`, whereas write_palette_data tests `mode`; the two
        // are separate fields. Reading never advances the index.
        return ppu->visible_mode == ppu_mode_draw ? 0xFF
                                                  : ppu->bg_palette_ram[ppu->bgpi & palette_index_mask];
    case io_address(reg_ocps): return ppu->obpi | palette_index_unused_bit;
    case io_address(reg_ocpd):
        return ppu->visible_mode == ppu_mode_draw ? 0xFF
                                                  : ppu->obj_palette_ram[ppu->obpi & palette_index_mask];
    default: return 0xFF;
    }
}

void ppu_write_register(ppu_state* ppu, machine_context* ctx, uint16_t address, uint8_t value) {
    if (!ppu) return;
    const bool tracing = ctx && ctx->ppu_trace_file;
    // Must be read before apply_write overwrites it; the read is skipped when no trace is open.
    const uint8_t old_value = tracing ? ppu_read_register(ppu, address) : 0;
    apply_write(ppu, ctx, address, value);
    refresh_mirror(ppu, ctx, address);
    if (tracing)
        trace_ppu_write(ctx, address, old_value, ppu_read_register(ppu, address), ppu->ly, uint8_t(ppu->mode));
}

bool ppu_frame_ready(const ppu_state* ppu) { return ppu && ppu->frame_ready; }

void ppu_clear_frame_ready(ppu_state* ppu) {
    if (ppu) ppu->frame_ready = 0;
}

// Points into the PPU record itself, so it is valid only as long as the record and its contents
// change as drawing goes on.
uint32_t* ppu_framebuffer_argb(ppu_state* ppu) { return ppu ? ppu->rgb_framebuffer : nullptr; }
