// Interface of the picture processing unit.
//
// The PPU is a lazily advanced dot machine: nothing happens until `ppu_sync`
// catches it up to the machine clock, and then it consumes every owed dot in
// one pass, stopping only at the dots where its state changes. One dot is one
// system cycle; a line is 456 dots, a frame 154 lines.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/io_regs.h"
#include "ppu/ppu_state.h"

// ---------------------------------------------------------------------------
// Process-wide switch: convert the RGB555 frame to ARGB8888 at VBlank. The
// program entry clears it for benchmark runs; it is set otherwise.
extern uint8_t render_pixels;

// ---------------------------------------------------------------------------
// Timing constants.

constexpr uint32_t dots_per_line = 456;
constexpr uint32_t lines_per_frame = 154;
constexpr uint32_t dots_per_frame = dots_per_line * lines_per_frame;  // 70,224
constexpr uint32_t first_vblank_line = 144;
constexpr uint32_t oam_scan_dots = 80;
// Drawing plus HBlank of a regular line, and of the LCD start-up line.
constexpr uint32_t draw_and_hblank_dots = 376;
constexpr uint32_t startup_line_dots = 452;
// Dots of mode 0 on the start-up line before drawing begins.
constexpr uint32_t startup_wait_dots = 79;
// Dots into line 153 at which LY starts to read 0.
constexpr uint32_t ly153_zero_dot = 4;

// PPU modes, as kept in `mode`, `visible_mode` and `irq_mode`.
constexpr uint8_t ppu_mode_hblank = 0;
constexpr uint8_t ppu_mode_vblank = 1;
constexpr uint8_t ppu_mode_oam = 2;
constexpr uint8_t ppu_mode_draw = 3;

// ---------------------------------------------------------------------------
// Register bits (the LCD-enable bit is `lcdc_enabled` of the I/O map).

constexpr bool lcdc_window_map_high(uint8_t lcdc) { return lcdc & 0x40; }
constexpr bool lcdc_window_on(uint8_t lcdc) { return lcdc & 0x20; }
constexpr bool lcdc_unsigned_tiles(uint8_t lcdc) { return lcdc & 0x10; }
constexpr bool lcdc_bg_map_high(uint8_t lcdc) { return lcdc & 0x08; }
constexpr bool lcdc_tall_sprites(uint8_t lcdc) { return lcdc & 0x04; }
constexpr bool lcdc_sprites_on(uint8_t lcdc) { return lcdc & 0x02; }
constexpr bool lcdc_bg_on(uint8_t lcdc) { return lcdc & 0x01; }

constexpr uint8_t stat_lyc_flag = 0x04;
constexpr uint8_t stat_write_mask = 0x78;  // the four interrupt enables

// OAM and BG-map attribute bits.
constexpr uint8_t attr_priority = 0x80;    // BG map: BG over sprites; OAM: sprite behind BG
constexpr uint8_t attr_yflip = 0x40;
constexpr uint8_t attr_xflip = 0x20;
constexpr uint8_t attr_dmg_palette = 0x10; // OAM: OBP1 instead of OBP0
constexpr uint8_t attr_bank = 0x08;        // CGB: tile data from VRAM bank 1
constexpr uint8_t attr_cgb_palette = 0x07;

constexpr uint8_t palette_index_autoinc = 0x80;

// ---------------------------------------------------------------------------
// Rendering regime.

// The PPU's names for the core's model predicates.
inline bool ppu_is_cgb_model(const machine_context* ctx) { return is_cgb_model(ctx); }
inline bool ppu_is_cgb_mode(const machine_context* ctx) { return is_cgb_mode(ctx); }
inline bool ppu_is_cgb_compat_mode(const machine_context* ctx) { return is_cgb_compat_mode(ctx); }

// ---------------------------------------------------------------------------
// State and registers.

void ppu_init(ppu_state* ppu);
void ppu_reset(ppu_state* ppu, machine_context* ctx);
uint8_t ppu_read_register(const ppu_state* ppu, uint16_t address);
void ppu_write_register(ppu_state* ppu, machine_context* ctx, uint16_t address, uint8_t value);
bool ppu_frame_ready(const ppu_state* ppu);
void ppu_clear_frame_ready(ppu_state* ppu);
uint32_t* ppu_framebuffer_argb(ppu_state* ppu);

// ---------------------------------------------------------------------------
// LCD timing, modes and STAT.

void ppu_sync(machine_context* ctx);
// The full catch-up of `ppu_sync` (every owed dot, then an HBlank HDMA stall),
// for a caller that has tried `ppu_sync_quiet` already.
void ppu_sync_full(machine_context* ctx);
void ppu_step(ppu_state* ppu, machine_context* ctx, uint32_t dots);
void ppu_update_stat(ppu_state* ppu, machine_context* ctx);
void ppu_update_stat_line_start(ppu_state* ppu, machine_context* ctx);
void ppu_stat_irq_check(ppu_state* ppu, machine_context* ctx, const char* reason);

// Dots into the OAM scan at which the OAM source rises when the previous
// line did not raise it early, and at which STAT starts to show mode 2.
constexpr uint32_t oam_irq_dot = 3;
constexpr uint32_t oam_visible_dot = 4;
// On the CGB model the OAM source rises this many dots before line 143 ends.
constexpr uint32_t cgb_vblank_oam_lead = 4;

// The dot of the current phase (`mode_cycles`) at which the next event of
// the OAM scan falls.
[[gnu::always_inline]] inline uint32_t ppu_oam_scan_target(const ppu_state* ppu) {
    if (ppu->visible_mode == ppu_mode_hblank && ppu->mode_cycles < oam_visible_dot)
        return ppu->irq_mode == ppu_mode_oam ? oam_visible_dot : oam_irq_dot;
    return oam_scan_dots;
}

// The same for VBlank: LY turns 0 four dots into line 153, else the line ends.
[[gnu::always_inline]] inline uint32_t ppu_vblank_target(const ppu_state* ppu) {
    if (ppu->current_line >= lines_per_frame - 1 && ppu->mode_cycles < ly153_zero_dot) return ly153_zero_dot;
    return dots_per_line;
}

// The next event of HBlank (and of the LCD start-up line before drawing),
// with the dot at which it falls.
enum class ppu_hblank_event { stat_catch_up, startup_draw, early_oam, early_cgb_vblank_oam, line_end };

[[gnu::always_inline]] inline ppu_hblank_event ppu_hblank_next_event(const ppu_state* ppu, const machine_context* ctx, uint32_t* target) {
    if (ppu->visible_mode == ppu_mode_draw && ppu->mode_cycles == 0) {
        *target = 1;
        return ppu_hblank_event::stat_catch_up;
    }
    if (ppu->startup == 1) {
        *target = startup_wait_dots;
        return ppu_hblank_event::startup_draw;
    }
    uint32_t hblank = ppu->hblank_dots;
    bool last = ppu->current_line + 1 == first_vblank_line;
    if (ppu->startup == 0 && !last && hblank > 0 && ppu->mode_cycles < hblank - 1) {
        *target = hblank - 1;
        return ppu_hblank_event::early_oam;
    }
    if (last && ppu_is_cgb_model(ctx) && hblank >= cgb_vblank_oam_lead &&
        ppu->mode_cycles < hblank - cgb_vblank_oam_lead) {
        *target = hblank - cgb_vblank_oam_lead;
        return ppu_hblank_event::early_cgb_vblank_oam;
    }
    *target = hblank;
    return ppu_hblank_event::line_end;
}

// Dots left until the PPU's next state change: 0xFFFFFFFF without a PPU or
// with the LCD off, 1 while drawing (every drawing dot changes the pipeline),
// 0 for a mode outside 0-3. Until then `ppu_step` only counts `mode_cycles`.
[[gnu::always_inline]] inline uint32_t ppu_dots_until_event(const ppu_state* ppu, const machine_context* ctx) {
    if (!ppu || !lcdc_enabled(ppu->lcdc)) return 0xFFFFFFFF;
    uint32_t target = 0;
    switch (ppu->mode) {
    case ppu_mode_oam: target = ppu_oam_scan_target(ppu); break;
    case ppu_mode_draw: return 1;
    case ppu_mode_hblank: ppu_hblank_next_event(ppu, ctx, &target); break;
    case ppu_mode_vblank: target = ppu_vblank_target(ppu); break;
    default: return 0;
    }
    return target > ppu->mode_cycles ? target - ppu->mode_cycles : 0;
}

// Drawing dots left until the line's last pixel is drawn (at least 1), from
// the pipeline's state: the start delay and stalls left, one dot per pixel,
// and the window start and sprite fetches still to come, with the registers
// as they are. The pipeline draws its dots whenever it is caught up (every
// register, VRAM, OAM and palette access catches it up first), so only the
// end of the line is an event that the clock must reach exactly.
uint32_t ppu_draw_dots_left(const ppu_state* ppu, const machine_context* ctx);

inline uint32_t ppu_dots_until_vblank(const ppu_state* ppu);

// True when nothing but a catch-up can see what the PPU does before VBlank:
// the STAT interrupt is not enabled in IE (a STAT request then only sets its
// IF bit, which every read of IF catches up first), no HBlank HDMA is armed
// and the PPU trace is closed. Until VBlank every PPU event can then wait
// for the clock's next catch-up (`clock_catch_up`).
inline bool ppu_events_silent(const machine_context* ctx) {
    return !(ctx->io[reg_ie] & irq_stat) && !ctx->hdma.hblank_mode && !ctx->ppu_trace_file;
}

// Dots left until the next PPU event that the clock must reach exactly: the
// start of VBlank while the events are silent; otherwise as
// `ppu_dots_until_event`, except that the drawing phase runs to the end of
// the line unless the PPU trace is open (it sees every drawing dot).
inline uint32_t ppu_dots_until_clock_event(const ppu_state* ppu, const machine_context* ctx) {
    if (!ppu || !lcdc_enabled(ppu->lcdc)) return 0xFFFFFFFF;
    if (ppu_events_silent(ctx)) return ppu_dots_until_vblank(ppu);
    if (ppu->mode == ppu_mode_draw && !ctx->ppu_trace_file) return ppu_draw_dots_left(ppu, ctx);
    return ppu_dots_until_event(ppu, ctx);
}

// A lower bound on `ppu_dots_until_clock_event` without the walk of the
// drawing pipeline: in drawing, the start delay and stall left plus one dot
// for each pixel still to draw.
[[gnu::always_inline]] inline uint32_t ppu_quiet_dots(const ppu_state* ppu, const machine_context* ctx) {
    if (ppu->mode == ppu_mode_draw && !(ctx && ctx->ppu_trace_file)) {
        const uint32_t pixels = ppu->draw_x < screen_width ? screen_width - ppu->draw_x : 1;
        return ppu->start_delay + ppu->fetch_stall + pixels;
    }
    return ppu_dots_until_event(ppu, ctx);
}

// Drawing dots that end before the line's last pixel, drawn at once, with
// STAT showing mode 3 from the third drawing dot on.
void ppu_draw_quiet(ppu_state* ppu, machine_context* ctx, uint32_t dots);

// Owed dots that reach no event (`ppu_quiet_dots` or the clock's countdown
// has said so), for a PPU with the LCD on: drawn in the drawing phase,
// counted elsewhere.
[[gnu::always_inline]] inline void ppu_run_quiet_dots(ppu_state* ppu, machine_context* ctx, uint32_t dots) {
    if (ppu->mode == ppu_mode_draw) ppu_draw_quiet(ppu, ctx, dots);
    else ppu->mode_cycles += dots;
}

// The dots until line 144 begins (the VBlank interrupt and the end of the
// frame): 0xFFFFFFFF without a PPU or with the LCD off, at least 1
// otherwise. Every line after the current one lasts 456 dots, the current
// one ends at its fixed length (456, the start-up line 452), so the count
// falls by one with every dot; a damaged record can only make the line
// longer, and the count is then a lower bound.
inline uint32_t ppu_dots_until_vblank(const ppu_state* ppu) {
    if (!ppu || !lcdc_enabled(ppu->lcdc)) return 0xFFFFFFFF;
    const uint32_t line = ppu->current_line;
    const uint32_t at = ppu->mode_cycles;
    uint32_t rest_of_line = 1;
    uint32_t later_lines = 0;
    if (ppu->mode == ppu_mode_vblank) {
        if (line < first_vblank_line || line >= lines_per_frame) return 1;
        if (at < dots_per_line) rest_of_line = dots_per_line - at;
        later_lines = (lines_per_frame - 1 - line) + first_vblank_line;
    } else {
        if (line >= first_vblank_line) return 1;
        // The dot of the phase at which the line ends.
        uint32_t end = 0;
        if (ppu->mode == ppu_mode_oam) end = dots_per_line;
        if (ppu->mode == ppu_mode_draw)
            end = ppu->startup == 2 ? startup_line_dots - startup_wait_dots : draw_and_hblank_dots;
        if (ppu->mode == ppu_mode_hblank) end = ppu->startup == 1 ? startup_line_dots : ppu->hblank_dots;
        if (end > at) rest_of_line = end - at;
        later_lines = first_vblank_line - 1 - line;
    }
    return rest_of_line + later_lines * dots_per_line;
}

// `ppu_sync` without the dot machine when it has nothing to do but count
// (or draw): no HDMA stall owed, and the owed dots end before the PPU's next
// event (or there is no PPU, or the LCD is off and the dots are dropped).
// Returns false, changing nothing, when the full catch-up is needed.
[[gnu::always_inline]] inline bool ppu_sync_quiet(machine_context* ctx) {
    if (ctx->hdma.stall_cycles != 0) return false;
    ppu_state* ppu = ctx->ppu;
    if (ppu && lcdc_enabled(ppu->lcdc)) {
        const uint32_t owed = ctx->cycles - ctx->last_sync_cycles;
        if (owed >= ppu_quiet_dots(ppu, ctx)) return false;
        ppu_run_quiet_dots(ppu, ctx, owed);
    }
    ctx->last_sync_cycles = ctx->cycles;
    return true;
}

// ---------------------------------------------------------------------------
// Pixel pipeline and frame buffers.

// Background or window pixel.
struct pixel {
    uint8_t color;     // 0-3
    uint8_t palette;   // CGB palette 0-7
    uint8_t priority;  // BG-map attribute bit 7
};

// Sprite pixel.
struct chosen {
    uint8_t found;
    uint8_t color;     // 1-3
    uint8_t palette;   // CGB: attribute bits 0-2; otherwise 1 selects OBP1
    uint8_t behind_bg; // attribute bit 7
};

void ppu_begin_draw(ppu_state* ppu, machine_context* ctx);
bool ppu_draw_dot(ppu_state* ppu, machine_context* ctx);
uint32_t ppu_fast_draw(ppu_state* ppu, machine_context* ctx, uint32_t dots);
void ppu_finish_frame(ppu_state* ppu);
// `dots` drawing dots at once, with the result of as many `ppu_draw_dot`
// calls; stops after the dot that draws the line's last pixel (`line_done`).
// Returns the dots used.
uint32_t ppu_draw_dots(ppu_state* ppu, machine_context* ctx, uint32_t dots, bool* line_done);

void ppu_latch_registers(ppu_state* ppu);
void ppu_oam_scan(ppu_state* ppu, machine_context* ctx);
bool ppu_check_window_start(ppu_state* ppu, machine_context* ctx);
uint32_t ppu_sprite_penalty(ppu_state* ppu, machine_context* ctx);
pixel fetch_bg_pixel(const ppu_state* ppu, const machine_context* ctx);
chosen select_sprite_pixel(const ppu_state* ppu, const machine_context* ctx);
void ppu_render_pixel(ppu_state* ppu, machine_context* ctx);
void ppu_render_bg_run(ppu_state* ppu, machine_context* ctx, uint32_t count);
void ppu_render_scanline(ppu_state* ppu, machine_context* ctx);

uint8_t vram_read(const machine_context* ctx, int bank, uint16_t address);
uint16_t tile_data_address(uint8_t lcdc, uint8_t tile, bool force_unsigned);
constexpr uint16_t bg_map_base(uint8_t lcdc) { return lcdc_bg_map_high(lcdc) ? 0x9C00 : 0x9800; }
constexpr uint16_t window_map_base(uint8_t lcdc) { return lcdc_window_map_high(lcdc) ? 0x9C00 : 0x9800; }
constexpr uint32_t rgb555_to_argb8888(uint16_t color) {
    uint32_t r = (color & 0x1F) * 255u / 31u;
    uint32_t g = ((color >> 5) & 0x1F) * 255u / 31u;
    uint32_t b = ((color >> 10) & 0x1F) * 255u / 31u;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// ---------------------------------------------------------------------------
// Palettes and DMG colourisation.

extern const uint16_t dmg_shades[4];       // RGB555, lightest first
extern const uint32_t dmg_shades_argb[4];  // ARGB fill at reset outside CGB mode

constexpr uint8_t dmg_shade(uint8_t color, uint8_t reg) { return (reg >> (2 * color)) & 3; }

// Colour `index` of palette `palette` in a 64-byte palette RAM.
inline uint16_t palette_ram_color(const uint8_t* ram, int palette, int index) {
    int at = ((palette & 7) * 4 + (index & 3)) * 2;
    return uint16_t(ram[at] | (ram[at + 1] << 8));
}

// Background colour: CGB palette RAM; in compatibility mode the BGP shade of
// BG palette 0; on the DMG the fixed shade. `reg` is BGP.
inline uint16_t bg_color(const ppu_state* ppu, const machine_context* ctx, int palette, uint8_t color,
                         uint8_t reg) {
    if (ppu_is_cgb_mode(ctx)) return palette_ram_color(ppu->bg_palette_ram, palette, color);
    if (ppu_is_cgb_compat_mode(ctx)) return palette_ram_color(ppu->bg_palette_ram, 0, dmg_shade(color, reg));
    return dmg_shades[dmg_shade(color, reg)];
}

// Sprite colour: as `bg_color` with OBJ palette RAM; in compatibility mode
// `palette` (OAM attribute bit 4) picks OBJ palette 0 or 1. `reg` is OBP0 or
// OBP1 by the same bit.
inline uint16_t obj_color(const ppu_state* ppu, const machine_context* ctx, int palette, uint8_t color,
                          uint8_t reg) {
    if (ppu_is_cgb_mode(ctx)) return palette_ram_color(ppu->obj_palette_ram, palette, color);
    if (ppu_is_cgb_compat_mode(ctx))
        return palette_ram_color(ppu->obj_palette_ram, palette & 1, dmg_shade(color, reg));
    return dmg_shades[dmg_shade(color, reg)];
}

void apply_dmg_colorization(ppu_state* ppu, const machine_context* ctx);
bool ppu_is_first_party_licensee(const machine_context* ctx);
uint8_t title_checksum(const machine_context* ctx);
uint8_t dmg_colorization_index(const machine_context* ctx);
void load_palette_colors(uint8_t* palette_bytes, uint8_t start);
void fill_palette(uint8_t* palette_ram, uint16_t color);

// ---------------------------------------------------------------------------
// DMG OAM corruption.

// Row hit by an OAM-range access now: `hit` false when none.
struct oam_bug_hit {
    bool hit;
    uint32_t row;  // byte offset of the row in OAM, 8-152
};

void oam_bug_write(machine_context* ctx, uint16_t address);
void oam_bug_read(machine_context* ctx, uint16_t address);
oam_bug_hit oam_bug_row(const machine_context* ctx);
uint16_t oam_bug_mix3(uint16_t w8, uint16_t w16, uint16_t w0, uint16_t w4);
uint16_t oam_bug_mix4(int variant, uint16_t w8, uint16_t w0, uint16_t w4, uint16_t w16, uint16_t w32);
uint16_t oam_bug_mix_row40(uint16_t w8, uint16_t w0, uint16_t w4, uint16_t w16, uint16_t w32,
                           uint16_t w14, uint16_t w6);
