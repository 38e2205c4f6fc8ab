// The I/O register map FF00-FF7F: what a CPU read returns and where a write
// goes. Registers without an owner are plain bytes of `io`. Also the joypad
// interrupt that the front end and input scripts raise for new presses.
#include "apu/apu.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/dma.h"
#include "core/io_regs.h"
#include "core/timer.h"
#include "ppu/ppu.h"

namespace {

// Dispatches CPU accesses to the I/O page by register index. Both `io_read` and `io_write` first
// catch up the clock, then try single registers, then the sound and LCD ranges, then the CGB
// block, and finally fall back to the byte in `io`. Sound accesses flush audio and LCD accesses
// sync the PPU before touching any state, so earlier output is made with the old values. The order
// of the tests matters, because some owners sit inside another's range. The joypad functions at
// the end work apart from this path.
size_t io_index(uint16_t address) { return address - 0xFF00u; }

bool in_range(size_t i, size_t first, size_t last) { return i >= first && i <= last; }

uint8_t joypad_read(const machine_context* ctx) {
    const uint8_t p1 = ctx->io[reg_p1];
    // The two sources use opposite orders: the context's array has the d-pad first, the global one
    // has the buttons first.
    const uint8_t dpad = ctx->joypad ? ctx->joypad[0] : joypad_state[1];
    const uint8_t buttons = ctx->joypad ? ctx->joypad[1] : joypad_state[0];
    // Lines are low when pressed, and unselected ones read 1. With the d-pad selected by 0x20, the
    // value starts at 0xEF, and a d-pad byte of 0xFE makes it 0xEE.
    uint8_t value = (p1 & 0x30) | 0xCF;
    // The AND covers all eight bits, so the line bytes must have their high nibble set or the
    // select bits would be lost. With both groups selected, a press in either pulls the shared
    // line low.
    if (p1_selects_dpad(p1)) value &= dpad;
    if (p1_selects_buttons(p1)) value &= buttons;
    return value;
}

uint8_t sound_read(machine_context* ctx, uint16_t address) {
    audio_flush(ctx);
    return ctx->apu ? apu_read_register(ctx, address) : 0xFF;
}

// LCD and palette registers. Without a PPU record they are plain bytes.
uint8_t lcd_read(machine_context* ctx, uint16_t address) {
    ppu_sync(ctx);
    return ctx->ppu ? ppu_read_register(ctx->ppu, address) : ctx->io[io_index(address)];
}

void lcd_write(machine_context* ctx, uint16_t address, uint8_t v) {
    // Pixels due before this write must be drawn with the old register value, so the catch-up
    // comes first.
    ppu_sync(ctx);
    if (ctx->ppu) {
        ppu_write_register(ctx->ppu, ctx, address, v);
    } else {
        ctx->io[io_index(address)] = v;
    }
}

uint8_t pcm_read(machine_context* ctx, size_t i) {
    // Without an APU these read as silence, unlike the sound registers, which read 0xFF.
    if (!ctx->apu) return 0x00;
    audio_flush(ctx);
    return i == reg_pcm12 ? apu_read_pcm12(ctx->apu) : apu_read_pcm34(ctx->apu);
}

// Registers that exist only in CGB mode or on the CGB model; 0xFF otherwise.
uint8_t cgb_read(machine_context* ctx, size_t i) {
    const bool mode = is_cgb_mode(ctx);
    const bool model = is_cgb_model(ctx);
    switch (i) {
    // Bit 7 shows the current speed, bit 0 the armed switch, and the rest read 1: 0x7E at normal
    // speed unarmed, 0xFF at double speed and armed.
    case reg_key1: return mode ? ((ctx->cgb_double_speed ? 0xFE : 0x7E) | (ctx->io[reg_key1] & 1)) : 0xFF;
    case reg_vbk: return mode ? (ctx->vram_bank | 0xFE) : 0xFF;
    case reg_hdma1:
    case reg_hdma2:
    case reg_hdma3:
    case reg_hdma4: return mode ? ctx->io[i] : 0xFF;
    case reg_hdma5: return hdma5_read(ctx);
    case reg_rp: return mode ? 0x3E : 0xFF;
    case reg_opri:
        if (!mode) return 0xFF;
        return ctx->ppu ? ((ctx->ppu->opri & 1) | 0xFE) : (ctx->io[i] | 0xFE);
    case reg_svbk: return mode ? ctx->io[i] : 0xFF;
    case reg_ff72:
    case reg_ff73: return model ? ctx->io[i] : 0xFF;
    case reg_ff74: return mode ? ctx->io[i] : 0xFF;
    // Only bits 4-6 are stored, and the others read 1, so writing 0x00 reads back as 0x8F.
    case reg_ff75: return model ? (ctx->io[i] | 0x8F) : 0xFF;
    case reg_pcm12:
    case reg_pcm34: return model ? pcm_read(ctx, i) : 0xFF;
    default: return ctx->io[i];
    }
}

void cgb_write(machine_context* ctx, uint16_t address, size_t i, uint8_t v) {
    const bool mode = is_cgb_mode(ctx);
    const bool model = is_cgb_model(ctx);
    switch (i) {
    case reg_key1:
        if (mode) ctx->io[i] = v & 1;
        break;
    case reg_vbk:
        if (!mode) break;
        ctx->vram_bank = v & 1;
        // `vram_bank` is what VRAM accesses use; the `io` byte is kept in step with it.
        ctx->io[i] = ctx->vram_bank | 0xFE;
        break;
    case reg_hdma1:
    case reg_hdma2:
    case reg_hdma3:
    case reg_hdma4: hdma_register_write(ctx, address, v); break;
    case reg_hdma5:
        // The catch-up can cross an HBlank and move a block of an armed transfer, so it must
        // finish before `hdma5_write` cancels or replaces that transfer.
        ppu_sync(ctx);
        hdma5_write(ctx, v);
        break;
    case reg_rp:
        if (mode) ctx->io[i] = (v & 0xC1) | 0x3E;
        break;
    case reg_opri:
        if (!mode || !ctx->ppu) break;
        // Sprite priority decides the pixels still to be drawn.
        ppu_sync(ctx);
        ctx->ppu->opri = v & 1;
        ctx->io[i] = ctx->ppu->opri | 0xFE;
        break;
    case reg_svbk:
        if (!mode) break;
        // Bank 0 can't be selected here: 0 and 8 both give bank 1, while 0x0A gives bank 2.
        ctx->wram_bank = (v & 7) ? (v & 7) : 1;
        ctx->io[i] = ctx->wram_bank | 0xF8;
        break;
    case reg_ff72:
    case reg_ff73:
        if (model) ctx->io[i] = v;
        break;
    case reg_ff74:
        if (mode) ctx->io[i] = v;
        break;
    case reg_ff75:
        if (model) ctx->io[i] = v & 0x70;
        break;
    case reg_pcm12:
    case reg_pcm34: break;
    default: ctx->io[i] = v; break;
    }
}

}  // namespace

// The registers see the lagging counters brought up to date. A write may
// bring any unit's next event closer.
uint8_t io_read(machine_context* ctx, uint16_t address) {
    clock_catch_up(ctx);
    const size_t i = io_index(address);
    if (i == reg_p1) return joypad_read(ctx);
    // The register is the upper byte of the 16-bit counter: 0x1234 reads as 0x12.
    if (i == reg_div) return static_cast<uint8_t>(ctx->div_counter >> 8);
    // The three unused bits read 1, so a lone VBlank request reads 0xE1.
    if (i == reg_if) return (ctx->io[reg_if] & irq_mask) | 0xE0;
    if (in_range(i, reg_nr10, reg_sound_last)) return sound_read(ctx, address);
    // The CGB palette registers lie above KEY1, so this test must come before the `reg_key1`
    // comparison, which would claim them too.
    if (in_range(i, reg_lcdc, reg_wx) || in_range(i, reg_bcps, reg_ocpd)) return lcd_read(ctx, address);
    if (i >= reg_key1) return cgb_read(ctx, i);
    return ctx->io[i];
}

namespace {

void io_write_register(machine_context* ctx, uint16_t address, uint8_t v) {
    const size_t i = io_index(address);
    switch (i) {
    case reg_sc: serial_control_write(ctx, v); return;
    // The written value is not passed on, since it has no effect on what a divider write does.
    case reg_div: div_write(ctx); return;
    case reg_tima: tima_write(ctx, v); return;
    case reg_tma: tma_write(ctx, v); return;
    case reg_tac: tac_write(ctx, v); return;
    case reg_if: ctx->io[reg_if] = v & irq_mask; return;
    // FF46 lies within the LCD range, so it must be caught before the range tests. Reads do go
    // through `lcd_read`, which is why `oam_dma_write` also stores the page in the PPU.
    case reg_dma: oam_dma_write(ctx, v); return;
    default: break;
    }
    if (in_range(i, reg_nr10, reg_sound_last)) {
        // Sound up to this moment has to be produced with the old register values.
        audio_flush(ctx);
        if (ctx->apu) apu_write_register(ctx, address, v);
    } else if (in_range(i, reg_lcdc, reg_wx) || in_range(i, reg_bcps, reg_ocpd)) {
        lcd_write(ctx, address, v);
    } else if (i >= reg_key1) {
        cgb_write(ctx, address, i, v);
    } else {
        // P1 lands here with all its bits; `joypad_read` picks out the two select bits.
        ctx->io[i] = v;
    }
}

}  // namespace

// The countdown is cleared before the write too: a tick nested in it (an
// HDMA stall paid by the PPU catch-up) runs exactly.
void io_write(machine_context* ctx, uint16_t address, uint8_t v) {
    clock_catch_up(ctx);
    clock_events_changed(ctx);
    io_write_register(ctx, address, v);
    clock_events_changed(ctx);
}

// ---------------------------------------------------------------------------
// Joypad interrupt.

void request_joypad_interrupt(machine_context* ctx) {
    if (!ctx) return;
    // The request is unconditional; whether a press counts is decided by
    // `new_press_in_selected_group`, which this function does not call.
    if (ctx->io) ctx->io[reg_if] |= irq_joypad;
    if (ctx->halted) ctx->halted = 0;
    clock_events_changed(ctx);
}

bool new_press_in_selected_group(uint8_t old_dpad, uint8_t old_buttons, uint8_t new_dpad, uint8_t new_buttons,
                                 bool dpad_selected, bool buttons_selected) {
    // A press is a line going from 1 to 0. From 0xFF to 0xFE, 0xFF & 0x01 leaves bit 0 set, while
    // a held or released key leaves nothing.
    const uint8_t dpad_pressed = old_dpad & static_cast<uint8_t>(~new_dpad);
    const uint8_t buttons_pressed = old_buttons & static_cast<uint8_t>(~new_buttons);
    return (dpad_selected && dpad_pressed != 0) || (buttons_selected && buttons_pressed != 0);
}
