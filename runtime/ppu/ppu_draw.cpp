// The drawing phase: sprite selection, the start delay, the window start,
// sprite-fetch stalls and one pixel per drawing dot, the fast path that
// draws runs of background pixels on lines without sprites, and many
// drawing dots at once for a PPU that is caught up over a stretch of them.
//
// Pixels are drawn from the live registers, except that the selected sprites,
// their height and the LY=WY condition are fixed when drawing starts.
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

namespace {

constexpr uint16_t vram_bank_bytes = 0x2000;
// Dots before the first pixel of a line, plus SCX & 7.
constexpr uint8_t base_start_delay = 12;
// A charged sprite costs this many dots, plus up to 5 for the first sprite
// fetched over each background or window tile column.
constexpr uint32_t sprite_fetch_dots = 6;
constexpr uint32_t tile_penalty_max = 5;

bool background_on(const ppu_state* ppu, const machine_context* ctx) {
    return ppu_is_cgb_mode(ctx) || lcdc_bg_on(ppu->lcdc);
}

uint32_t selected_sprites(const ppu_state* ppu) {
    return ppu->sprites < max_line_sprites ? ppu->sprites : max_line_sprites;
}

// Draw x at which the window starts: WX - 7, or 0 when WX < 7.
uint32_t window_start_x(uint8_t wx) { return wx < 7 ? 0 : wx - 7u; }

// The registers let the window start on this line (once it has not).
bool window_may_start_now(const ppu_state* ppu, const machine_context* ctx) {
    return ppu->wy_matched && lcdc_window_on(ppu->lcdc) && background_on(ppu, ctx) && ppu->wx <= max_window_wx;
}

// The window is not active yet but may still start on this line.
bool window_may_start(const ppu_state* ppu, const machine_context* ctx) {
    return !ppu->window_active && window_may_start_now(ppu, ctx);
}

// The pipeline fields that decide on which dots the pixels come out. The
// drawing walk below works on a copy, so that the same walk also counts the
// dots left in the line without drawing anything.
struct pipeline {
    uint32_t start_delay;
    uint32_t fetch_stall;
    uint32_t draw_x;
    uint32_t window_x;
    bool window_active;
    uint32_t fetched_sprites;
    uint64_t penalty_tiles;
};

pipeline pipeline_of(const ppu_state* ppu) {
    return {ppu->start_delay,     ppu->fetch_stall,     ppu->draw_x,       ppu->window_x,
            ppu->window_active != 0, ppu->fetched_sprites, ppu->penalty_tiles};
}

void store_pipeline(ppu_state* ppu, const pipeline& p) {
    ppu->start_delay = uint8_t(p.start_delay);
    ppu->fetch_stall = uint8_t(p.fetch_stall);
    ppu->draw_x = uint16_t(p.draw_x);
    ppu->window_x = uint8_t(p.window_x);
    ppu->window_active = p.window_active ? 1 : 0;
    ppu->fetched_sprites = uint16_t(p.fetched_sprites);
    ppu->penalty_tiles = p.penalty_tiles;
}

// The window starts at the next column: its stall is set. The caller marks
// the window drawn on this line and triggered in this frame.
bool start_window(const ppu_state* ppu, const machine_context* ctx, pipeline& p) {
    if (p.window_active || !window_may_start_now(ppu, ctx) || p.draw_x != window_start_x(ppu->wx)) return false;
    p.window_active = true;
    p.window_x = ppu->wx < 7 ? 7u - ppu->wx : 0;
    p.fetch_stall = (ppu->wx == 0 && (ppu->scx & 7)) ? 4 : 5;
    return true;
}

// The stall of the sprites not yet fetched that start at the next column,
// which are fetched now.
uint32_t fetch_sprites(const ppu_state* ppu, const machine_context* ctx, pipeline& p) {
    const uint32_t count = selected_sprites(ppu);
    if (p.fetched_sprites == (1u << count) - 1) return 0;  // every sprite charged already
    const bool cgb = ppu_is_cgb_mode(ctx);
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (p.fetched_sprites & (1u << i)) continue;
        const int s = int(ppu->sprite_x[i]) - 8;
        const int start = s < 0 ? 0 : s;
        if (start >= screen_width || uint32_t(start) != p.draw_x) continue;
        p.fetched_sprites = uint16_t(p.fetched_sprites | (1u << i));
        if (!cgb && !lcdc_sprites_on(ppu->lcdc)) continue;
        const uint32_t px = p.window_active ? p.window_x : uint32_t(s + ppu->scx) & 0xFF;
        const uint32_t tile_bit = ((px >> 3) & 31) + (p.window_active ? 32 : 0);
        if (!(p.penalty_tiles & (uint64_t(1) << tile_bit))) {
            p.penalty_tiles |= uint64_t(1) << tile_bit;
            if ((px & 7) <= 4) total += tile_penalty_max - (px & 7);
        }
        total += sprite_fetch_dots;
    }
    return total;
}

// Current background or window x of the next pixel.
uint32_t layer_x(const ppu_state* ppu) {
    return ppu->window_active ? ppu->window_x : (ppu->draw_x + ppu->scx) & 0xFF;
}

// One tile row of the background or window under the next pixel.
struct tile_row {
    uint8_t low, high;
    uint8_t palette;
    uint8_t priority;
    bool xflip;
};

// Map and tile-data addresses here always lie in 8000-9FFF, so VRAM is read
// directly.
[[gnu::always_inline]] inline tile_row fetch_tile_row_at(const ppu_state* ppu, const machine_context* ctx,
                                                          uint32_t px) {
    tile_row out{};
    if (!ctx || !ctx->vram) return {0xFF, 0xFF, 0, 0, false};
    const uint8_t* vram = ctx->vram;
    uint32_t py = ppu->window_active ? ppu->window_line : (ppu->ly + ppu->scy) & 0xFF;
    uint16_t map = ppu->window_active ? window_map_base(ppu->lcdc) : bg_map_base(ppu->lcdc);
    uint32_t cell = uint32_t(map - vram_base) + ((py >> 3) & 31) * 32 + ((px >> 3) & 31);
    uint8_t tile = vram[cell];
    uint32_t row = py & 7;
    uint32_t bank_offset = 0;
    if (ppu_is_cgb_mode(ctx)) {
        uint8_t attr = vram[vram_bank_bytes + cell];
        out.palette = attr & attr_cgb_palette;
        bank_offset = (attr & attr_bank) ? vram_bank_bytes : 0;
        out.xflip = attr & attr_xflip;
        if (attr & attr_yflip) row = 7 - row;
        out.priority = (attr & attr_priority) ? 1 : 0;
    }
    uint32_t data = bank_offset + uint32_t(tile_data_address(ppu->lcdc, tile, false) - vram_base) + row * 2;
    out.low = vram[data];
    out.high = vram[data + 1];
    return out;
}

[[gnu::always_inline]] inline tile_row fetch_tile_row(const ppu_state* ppu, const machine_context* ctx) {
    return fetch_tile_row_at(ppu, ctx, layer_x(ppu));
}

// Frame-buffer offset of the next pixel, or -1 when LY or the column lie off
// the screen (only a damaged savestate can bring that about).
int pixel_offset(const ppu_state* ppu) {
    if (ppu->ly >= screen_height || ppu->draw_x >= screen_width) return -1;
    return ppu->ly * screen_width + ppu->draw_x;
}

void write_bg_pixel(ppu_state* ppu, const machine_context* ctx, int at, pixel bg) {
    bool cgb = ppu_is_cgb_mode(ctx);
    ppu->framebuffer[at] = cgb ? bg.color : dmg_shade(bg.color, ppu->bgp);
    ppu->color_framebuffer[at] = bg_color(ppu, ctx, bg.palette, bg.color, ppu->bgp);
}

void write_sprite_pixel(ppu_state* ppu, const machine_context* ctx, int at, chosen spr) {
    bool cgb = ppu_is_cgb_mode(ctx);
    uint8_t reg = (!cgb && spr.palette) ? ppu->obp1 : ppu->obp0;
    ppu->framebuffer[at] = cgb ? spr.color : dmg_shade(spr.color, reg);
    ppu->color_framebuffer[at] = obj_color(ppu, ctx, spr.palette, spr.color, reg);
}

bool sprite_shown(const ppu_state* ppu, const machine_context* ctx, pixel bg, chosen spr) {
    if (!spr.found) return false;
    if (bg.color == 0) return true;
    if (ppu_is_cgb_mode(ctx)) return !(lcdc_bg_on(ppu->lcdc) && (bg.priority || spr.behind_bg));
    return !spr.behind_bg;
}

// The tile row that a selected sprite shows on the current line, for
// sprites `height` lines tall (8 or 16): its OAM attributes and the row's
// two bit planes (0xFF without VRAM). False when the sprite does not cover
// the line. Needs OAM.
struct sprite_row {
    uint8_t attr;
    uint8_t low;
    uint8_t high;
};

[[gnu::always_inline]] inline bool fetch_sprite_row(const ppu_state* ppu, const machine_context* ctx, uint32_t slot,
                                                    bool cgb, int height, sprite_row* out) {
    const uint8_t entry = ppu->sprite_index[slot];
    uint8_t tile = ctx->oam[entry * 4 + 2];
    const uint8_t attr = ctx->oam[entry * 4 + 3];
    int row = int(ppu->ly) - (int(ppu->sprite_y[slot]) - 16);
    if (height == 16) tile &= 0xFE;
    if (attr & attr_yflip) row = height - 1 - row;
    if (row < 0 || row >= height) return false;
    const uint32_t data = ((cgb && (attr & attr_bank)) ? vram_bank_bytes : 0) + tile * 16u + uint32_t(row) * 2;
    out->attr = attr;
    out->low = ctx->vram ? ctx->vram[data] : 0xFF;
    out->high = ctx->vram ? ctx->vram[data + 1] : 0xFF;
    return true;
}

// Sprite pixel of one selected sprite at the current column, if opaque.
bool sprite_pixel_at(const ppu_state* ppu, const machine_context* ctx, uint32_t slot, chosen* out) {
    int start = int(ppu->sprite_x[slot]) - 8;
    int column = int(ppu->draw_x) - start;
    uint8_t entry = ppu->sprite_index[slot];
    if (column < 0 || column >= 8 || entry >= oam_entries || !ctx || !ctx->oam) return false;
    bool cgb = ppu_is_cgb_mode(ctx);
    sprite_row sprite;
    if (!fetch_sprite_row(ppu, ctx, slot, cgb, ppu->sprite_height == 16 ? 16 : 8, &sprite)) return false;
    uint32_t bit = (sprite.attr & attr_xflip) ? uint32_t(column) : 7u - uint32_t(column);
    uint8_t color = tile_color(sprite.low, sprite.high, bit);
    if (color == 0) return false;
    out->found = 1;
    out->color = color;
    out->palette = sprite_palette(sprite.attr, cgb);
    out->behind_bg = (sprite.attr & attr_priority) ? 1 : 0;
    return true;
}

}  // namespace

uint8_t vram_read(const machine_context* ctx, int bank, uint16_t address) {
    if (!ctx || !ctx->vram || (bank != 0 && bank != 1) || address < vram_base ||
        address >= vram_base + vram_bank_bytes)
        return 0xFF;
    return ctx->vram[bank * vram_bank_bytes + (address - vram_base)];
}

uint16_t tile_data_address(uint8_t lcdc, uint8_t tile, bool force_unsigned) {
    if (lcdc_unsigned_tiles(lcdc) || force_unsigned) return uint16_t(vram_base + tile * 16);
    return uint16_t(0x9000 + int8_t(tile) * 16);
}

void ppu_latch_registers(ppu_state* ppu) {
    ppu->latched_lcdc = ppu->lcdc;
    ppu->latched_scy = ppu->scy;
    ppu->latched_scx = ppu->scx;
    ppu->latched_bgp = ppu->bgp;
    ppu->latched_obp0 = ppu->obp0;
    ppu->latched_obp1 = ppu->obp1;
    ppu->latched_wy = ppu->wy;
    ppu->latched_wx = ppu->wx;
}

// The first ten OAM entries that cover LY, in OAM order. X plays no part,
// and the scan ignores whether sprites are switched on.
void ppu_oam_scan(ppu_state* ppu, machine_context* ctx) {
    ppu->sprites = 0;
    const uint8_t height = lcdc_tall_sprites(ppu->lcdc) ? 16 : 8;
    ppu->sprite_height = height;
    if (!ctx || !ctx->oam) return;
    const uint8_t* oam = ctx->oam;
    // Covered when Y - 16 <= LY < Y - 16 + height, that is when LY + 16 - Y
    // lies in 0 .. height - 1. In 8-bit arithmetic the difference wraps to
    // at least 17 when Y lies below the line, so the byte test is the same.
    const uint8_t line = uint8_t(ppu->ly + 16);
    // One bit per covering entry, entry 0 in bit 0.
    uint64_t covering = 0;
#if defined(__SSE2__)
    // Four entries (16 bytes) at a time: the byte test on every byte, then
    // the bits of the Y bytes (0, 4, 8, 12).
    const __m128i lines = _mm_set1_epi8(int8_t(line));
    const __m128i last_row = _mm_set1_epi8(int8_t(height - 1));
    for (uint32_t group = 0; group < oam_entries / 4; ++group) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + group * 16));
        const __m128i rows = _mm_sub_epi8(lines, bytes);
        const __m128i inside = _mm_cmpeq_epi8(_mm_min_epu8(rows, last_row), rows);
        const uint32_t mask = uint32_t(_mm_movemask_epi8(inside));
        const uint32_t four = (mask & 1) | ((mask >> 3) & 2) | ((mask >> 6) & 4) | ((mask >> 9) & 8);
        covering |= uint64_t(four) << (group * 4);
    }
#else
    for (uint32_t entry = 0; entry < oam_entries; ++entry) {
        covering |= uint64_t(uint8_t(line - oam[entry * 4]) < height) << entry;
    }
#endif
    uint8_t count = 0;
    while (covering != 0 && count < max_line_sprites) {
        const uint32_t entry = uint32_t(__builtin_ctzll(covering));
        covering &= covering - 1;
        ppu->sprite_index[count] = uint8_t(entry);
        ppu->sprite_x[count] = oam[entry * 4 + 1];
        ppu->sprite_y[count] = oam[entry * 4];
        ++count;
    }
    ppu->sprites = count;
}

void ppu_begin_draw(ppu_state* ppu, machine_context* ctx) {
    ppu_latch_registers(ppu);
    ppu_oam_scan(ppu, ctx);
    ppu->mode_cycles = 0;
    ppu->mode3_dots = 0;
    ppu->draw_x = 0;
    ppu->start_delay = uint8_t(base_start_delay + (ppu->scx & 7));
    ppu->fetch_stall = 0;
    ppu->fetched_sprites = 0;
    ppu->penalty_tiles = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->window_x = 0;
    // Once LY has equalled WY at a line start, the window may start on every
    // later line of the frame.
    if (ppu->ly == ppu->wy) ppu->wy_matched = 1;
}

bool ppu_check_window_start(ppu_state* ppu, machine_context* ctx) {
    pipeline p = pipeline_of(ppu);
    if (!start_window(ppu, ctx, p)) return false;
    store_pipeline(ppu, p);
    ppu->window_drawn = 1;
    ppu->window_triggered = 1;
    return true;
}

uint32_t ppu_sprite_penalty(ppu_state* ppu, machine_context* ctx) {
    pipeline p = pipeline_of(ppu);
    const uint32_t total = fetch_sprites(ppu, ctx, p);
    store_pipeline(ppu, p);
    return total;
}

pixel fetch_bg_pixel(const ppu_state* ppu, const machine_context* ctx) {
    if (!background_on(ppu, ctx)) return {};
    tile_row row = fetch_tile_row(ppu, ctx);
    uint32_t column = layer_x(ppu) & 7;
    if (row.xflip) column = 7 - column;
    return pixel{tile_color(row.low, row.high, 7 - column), row.palette, row.priority};
}

// The first opaque sprite in slot order wins, unless priority is by X
// coordinate and a later one starts further left (ties: lower OAM entry).
chosen select_sprite_pixel(const ppu_state* ppu, const machine_context* ctx) {
    chosen best{};
    if (!lcdc_sprites_on(ppu->lcdc)) return best;
    bool by_x = !ppu_is_cgb_mode(ctx) || (ppu->opri & 1);
    int best_start = 0;
    uint8_t best_entry = 0;
    for (uint32_t i = 0; i < selected_sprites(ppu); ++i) {
        chosen candidate{};
        if (!sprite_pixel_at(ppu, ctx, i, &candidate)) continue;
        int start = int(ppu->sprite_x[i]) - 8;
        uint8_t entry = ppu->sprite_index[i];
        bool better = !best.found ||
                      (by_x ? (start < best_start || (start == best_start && entry < best_entry))
                            : entry < best_entry);
        if (!better) continue;
        best = candidate;
        best_start = start;
        best_entry = entry;
    }
    return best;
}

void ppu_render_pixel(ppu_state* ppu, machine_context* ctx) {
    int at = pixel_offset(ppu);
    if (at < 0) return;
    pixel bg = fetch_bg_pixel(ppu, ctx);
    chosen spr = select_sprite_pixel(ppu, ctx);
    if (sprite_shown(ppu, ctx, bg, spr)) write_sprite_pixel(ppu, ctx, at, spr);
    else write_bg_pixel(ppu, ctx, at, bg);
}

bool ppu_draw_dot(ppu_state* ppu, machine_context* ctx) {
    if (ppu->start_delay > 0) {
        ppu->start_delay--;
        return false;
    }
    if (ppu->fetch_stall > 0) {
        ppu->fetch_stall--;
        return false;
    }
    if (ppu_check_window_start(ppu, ctx)) return false;
    uint32_t penalty = ppu_sprite_penalty(ppu, ctx);
    if (penalty > 0) {
        // This dot is the stall's first.
        ppu->fetch_stall = uint8_t(penalty - 1);
        return false;
    }
    ppu_render_pixel(ppu, ctx);
    ppu->draw_x++;
    if (ppu->window_active) ppu->window_x++;
    return ppu->draw_x >= screen_width;
}

// Draws `count` background or window pixels of the current tile from one
// fetch; on a line without sprites they equal what the dot path draws.
// The background colour of one pixel: the `framebuffer` byte and the
// `color_framebuffer` entry, as `write_bg_pixel` computes them.
struct bg_colors {
    bool cgb;
    bool compat;
    uint8_t palette;
    uint8_t bgp;
    const uint8_t* palette_ram;
};

inline void put_bg_color(const bg_colors& k, uint8_t color, uint8_t* shade_out, uint16_t* color_out) {
    if (k.cgb) {
        *shade_out = color;
        *color_out = palette_ram_color(k.palette_ram, k.palette, color);
        return;
    }
    const uint8_t shade = dmg_shade(color, k.bgp);
    *shade_out = shade;
    *color_out = k.compat ? palette_ram_color(k.palette_ram, 0, shade) : dmg_shades[shade];
}

void ppu_render_bg_run(ppu_state* ppu, machine_context* ctx, uint32_t count) {
    if (ppu->ly >= screen_height || ppu->draw_x + count > uint32_t(screen_width)) return;
    bool on = background_on(ppu, ctx);
    tile_row row = on ? fetch_tile_row(ppu, ctx) : tile_row{};
    const bg_colors k{ppu_is_cgb_mode(ctx), ppu_is_cgb_compat_mode(ctx), row.palette, ppu->bgp,
                      ppu->bg_palette_ram};
    const uint32_t px = layer_x(ppu);
    const int at = ppu->ly * screen_width + ppu->draw_x;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t column = (px + i) & 7;
        if (row.xflip) column = 7 - column;
        put_bg_color(k, tile_color(row.low, row.high, 7 - column), &ppu->framebuffer[at + i],
                     &ppu->color_framebuffer[at + i]);
    }
}

uint32_t ppu_fast_draw(ppu_state* ppu, machine_context* ctx, uint32_t dots) {
    if (dots < 2 || ppu->start_delay || ppu->fetch_stall || ppu->visible_mode != ppu_mode_draw ||
        ppu->sprites || (ctx && ctx->ppu_trace_file) || ppu->draw_x > screen_width - 2)
        return 0;
    // The line's last pixel is always left to the dot path.
    uint32_t run = dots < uint32_t(screen_width - 1 - ppu->draw_x) ? dots : screen_width - 1 - ppu->draw_x;
    if (window_may_start(ppu, ctx)) {
        uint32_t start = window_start_x(ppu->wx);
        if (ppu->draw_x == start) return 0;
        if (start > ppu->draw_x && start - ppu->draw_x < run) run = start - ppu->draw_x;
    }
    uint32_t tile_left = 8 - (layer_x(ppu) & 7);
    if (tile_left < run) run = tile_left;
    if (run < 2) return 0;
    ppu_render_bg_run(ppu, ctx, run);
    ppu->draw_x = uint16_t(ppu->draw_x + run);
    if (ppu->window_active) ppu->window_x = uint8_t(ppu->window_x + run);
    return run;
}

namespace {

// c x 255 / 31 for a 5-bit channel c, as a multiply and a shift that stay
// within 16 bits, so that the conversion of a whole frame runs eight pixels
// at a time.
constexpr uint16_t expand_channel(uint16_t c) { return uint16_t(uint16_t(c * 1053u) >> 7); }

constexpr bool expand_channel_exact() {
    for (uint16_t c = 0; c < 32; ++c)
        if (expand_channel(c) != c * 255u / 31u) return false;
    return true;
}
static_assert(expand_channel_exact());

}  // namespace

void ppu_finish_frame(ppu_state* ppu) {
    if (!render_pixels) return;
    const uint16_t* in = ppu->color_framebuffer;
    uint32_t* out = ppu->rgb_framebuffer;
    int i = 0;
#if defined(__SSE2__)
    // Eight pixels at a time in 16-bit lanes: blue and green form the low
    // half of each ARGB word, alpha and red the high half.
    const __m128i channel = _mm_set1_epi16(0x1F);
    const __m128i multiplier = _mm_set1_epi16(1053);
    const __m128i alpha = _mm_set1_epi16(int16_t(0xFF00));
    for (; i + 8 <= screen_pixels; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i r = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(c, channel), multiplier), 7);
        const __m128i g = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(c, 5), channel), multiplier), 7);
        const __m128i b = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(c, 10), channel), multiplier), 7);
        const __m128i low = _mm_or_si128(_mm_slli_epi16(g, 8), b);
        const __m128i high = _mm_or_si128(alpha, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(low, high));
    }
#endif
    for (; i < screen_pixels; ++i) out[i] = rgb555_to_argb8888(in[i]);
}

// ---------------------------------------------------------------------------
// Many drawing dots at once, for a PPU caught up over a stretch of the
// drawing phase in which nothing it reads can change (every register, VRAM,
// OAM and palette access catches the PPU up first). The result equals that
// many calls of `ppu_draw_dot`: the start delay and stalls are counted down
// in one step, the window start and each sprite fetch take their dot as
// there, and the pixels between them are drawn as one run: the background
// or window eight pixels of a tile row at a time, the sprites merged into
// the run once.

namespace {

// The next column, from `draw_x` on, at which the dot path does something
// other than draw a pixel: the window start, or the start of a sprite not
// yet fetched. `screen_width` when there is none.
uint32_t next_pipeline_stop(const ppu_state* ppu, const machine_context* ctx, const pipeline& p) {
    uint32_t stop = screen_width;
    if (!p.window_active && window_may_start_now(ppu, ctx)) {
        const uint32_t start = window_start_x(ppu->wx);
        if (start > p.draw_x && start < stop) stop = start;
    }
    const uint32_t count = selected_sprites(ppu);
    for (uint32_t i = 0; i < count; ++i) {
        if (p.fetched_sprites & (1u << i)) continue;
        const int s = int(ppu->sprite_x[i]) - 8;
        const uint32_t start = s < 0 ? 0 : uint32_t(s);
        if (start > p.draw_x && start < stop) stop = start;
    }
    return stop;
}

// Up to `dots` drawing dots from the pipeline state `p`: what as many calls
// of `ppu_draw_dot` do, stopping after the dot that draws the line's last
// pixel (`line_done`). `out` receives the window start and each run of
// pixels, before `p` moves past them. Returns the dots used.
template <class Output>
uint32_t walk_drawing(const ppu_state* ppu, const machine_context* ctx, pipeline& p, uint32_t dots, bool* line_done,
                      Output& out) {
    *line_done = false;
    uint32_t used = 0;
    while (used < dots) {
        const uint32_t left = dots - used;
        if (p.start_delay > 0 || p.fetch_stall > 0) {
            uint32_t& counter = p.start_delay > 0 ? p.start_delay : p.fetch_stall;
            const uint32_t n = left < counter ? left : counter;
            counter -= n;
            used += n;
            continue;
        }
        used += 1;
        if (start_window(ppu, ctx, p)) {
            out.window_started();
            continue;
        }
        const uint32_t penalty = fetch_sprites(ppu, ctx, p);
        if (penalty > 0) {
            // This dot is the stall's first.
            p.fetch_stall = penalty - 1;
            continue;
        }
        if (p.draw_x >= screen_width) {
            // Only a damaged savestate gets here: the dot path's last pixel.
            p.draw_x++;
            if (p.window_active) p.window_x = (p.window_x + 1) & 0xFF;
            *line_done = true;
            return used;
        }
        // This dot's pixel, then one per dot up to the next stop.
        const uint32_t room = next_pipeline_stop(ppu, ctx, p) - p.draw_x;
        const uint32_t run = 1 + (left - 1 < room - 1 ? left - 1 : room - 1);
        out.pixels(p, run);
        p.draw_x += run;
        if (p.window_active) p.window_x = (p.window_x + run) & 0xFF;
        used += run - 1;
        if (p.draw_x >= screen_width) {
            *line_done = true;
            return used;
        }
    }
    return used;
}

// The eight pixels of one bit plane of a tile row, one byte each, leftmost
// first: bit 7 of the plane first, or bit 0 first when the tile is flipped.
struct tile_row_bits {
    uint64_t normal[256];
    uint64_t flipped[256];
};

constexpr tile_row_bits make_tile_row_bits() {
    tile_row_bits t{};
    for (uint32_t plane = 0; plane < 256; ++plane) {
        for (uint32_t i = 0; i < 8; ++i) {
            t.normal[plane] |= uint64_t((plane >> (7 - i)) & 1) << (8 * i);
            t.flipped[plane] |= uint64_t((plane >> i) & 1) << (8 * i);
        }
    }
    return t;
}

constexpr tile_row_bits row_bits = make_tile_row_bits();

// Colour numbers 0-3 of the eight pixels of a tile row, one byte each,
// leftmost first.
inline uint64_t tile_row_pixels(uint8_t low, uint8_t high, bool xflip) {
    const uint64_t* spread = xflip ? row_bits.flipped : row_bits.normal;
    return spread[low] | (spread[high] << 1);
}

// The sprite pixels of one run, merged once for the run: for every column
// the pixel of the sprite that wins there, as `select_sprite_pixel` would
// choose it.
struct sprite_run {
    // Colour 1-3 of the winning sprite, 0 where no sprite pixel is opaque.
    // Eight bytes of slack so that a tile's eight columns read as one word.
    uint8_t color[screen_width + 8];
    // Its palette (as `sprite_palette`) and, in bit 7, its behind-background flag.
    uint8_t attr[screen_width + 8];
};

constexpr uint8_t run_behind_bg = 0x80;

// The selected sprites that cover some column of [x0, x1), in the order in
// which they win over each other: by X coordinate (ties by OAM entry), or
// by OAM entry alone, as `select_sprite_pixel` compares them. Equal keys
// keep slot order. Returns how many.
uint32_t sprites_by_priority(const ppu_state* ppu, const machine_context* ctx, uint32_t x0, uint32_t x1,
                             uint8_t order[max_line_sprites]) {
    const bool by_x = !ppu_is_cgb_mode(ctx) || (ppu->opri & 1);
    uint32_t keys[max_line_sprites];
    uint32_t n = 0;
    const uint32_t count = selected_sprites(ppu);
    for (uint32_t i = 0; i < count; ++i) {
        const int s = int(ppu->sprite_x[i]) - 8;
        if (s + 8 <= int(x0) || s >= int(x1) || ppu->sprite_index[i] >= oam_entries) continue;
        const uint32_t key = by_x ? uint32_t(ppu->sprite_x[i]) << 8 | ppu->sprite_index[i] : ppu->sprite_index[i];
        uint32_t j = n++;
        for (; j > 0 && keys[j - 1] > key; --j) {
            keys[j] = keys[j - 1];
            order[j] = order[j - 1];
        }
        keys[j] = key;
        order[j] = uint8_t(i);
    }
    return n;
}

// Merges the sprite pixels of columns [x0, x1) into `run`; false when none
// is opaque there.
bool merge_sprites(const ppu_state* ppu, const machine_context* ctx, uint32_t x0, uint32_t x1, sprite_run* run) {
    if (!lcdc_sprites_on(ppu->lcdc) || ppu->sprites == 0 || !ctx || !ctx->oam) return false;
    uint8_t order[max_line_sprites];
    const uint32_t n = sprites_by_priority(ppu, ctx, x0, x1, order);
    if (n == 0) return false;
    std::memset(run->color + x0, 0, x1 - x0 + 8);
    std::memset(run->attr + x0, 0, x1 - x0 + 8);
    const bool cgb = ppu_is_cgb_mode(ctx);
    const int height = ppu->sprite_height == 16 ? 16 : 8;
    bool any = false;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t slot = order[k];
        sprite_row sprite;
        if (!fetch_sprite_row(ppu, ctx, slot, cgb, height, &sprite)) continue;
        const uint8_t attr = sprite.attr;
        const uint64_t pixels = tile_row_pixels(sprite.low, sprite.high, attr & attr_xflip);
        const uint8_t run_attr = uint8_t(sprite_palette(attr, cgb) | ((attr & attr_priority) ? run_behind_bg : 0));
        const int s = int(ppu->sprite_x[slot]) - 8;
        const uint32_t first = s > int(x0) ? uint32_t(s) : x0;
        const uint32_t end = s + 8 < int(x1) ? uint32_t(s + 8) : x1;
        for (uint32_t x = first; x < end; ++x) {
            const uint8_t color = uint8_t(pixels >> (8 * (x - uint32_t(s)))) & 3;
            if (color == 0 || run->color[x] != 0) continue;
            run->color[x] = color;
            run->attr[x] = run_attr;
            any = true;
        }
    }
    return any;
}

// The background colour of a colour number as `write_bg_pixel` computes
// it. In CGB mode the frame buffer takes the number itself and the colour
// is read from the tile's palette in palette RAM (low byte first, like the
// host: the savestate format relies on that too). Outside CGB mode BGP
// maps the number to a shade and a colour, the same for the whole run; the
// run keeps them in registers, the shades in bytes 0-3 of `shades` and the
// colours in the 16-bit quarters of `colors`.
static_assert(std::endian::native == std::endian::little);

inline uint16_t palette_color(const uint8_t* palette, uint32_t color) {
    uint16_t rgb;
    std::memcpy(&rgb, palette + 2 * color, sizeof rgb);
    return rgb;
}

inline uint8_t shade_of(uint32_t shades, uint32_t color) { return uint8_t(shades >> (8 * color)); }
inline uint16_t color_of(uint64_t colors, uint32_t color) { return uint16_t(colors >> (16 * color)); }

// One pixel where a sprite may show, as `ppu_render_pixel` composes it;
// `bg_shade` and `bg_color` are the background's for colour number `color`.
template <bool cgb>
inline void compose_pixel(const ppu_state* ppu, const machine_context* ctx, uint8_t color, uint8_t bg_shade,
                          uint16_t bg_color, bool tile_priority, uint8_t sprite_color, uint8_t sprite_attr,
                          uint8_t* shade_out, uint16_t* color_out) {
    const bool behind = sprite_attr & run_behind_bg;
    const bool shown = sprite_color != 0 &&
                       (color == 0 || (cgb ? !(lcdc_bg_on(ppu->lcdc) && (tile_priority || behind)) : !behind));
    if (!shown) {
        *shade_out = bg_shade;
        *color_out = bg_color;
        return;
    }
    const uint8_t palette = sprite_attr & attr_cgb_palette;
    const uint8_t reg = (!cgb && palette) ? ppu->obp1 : ppu->obp0;
    *shade_out = cgb ? sprite_color : dmg_shade(sprite_color, reg);
    *color_out = obj_color(ppu, ctx, palette, sprite_color, reg);
}

#if defined(__SSE2__)
// Four entries looked up by the 2-bit colour numbers of a tile row, eight at
// a time, in 16-bit lanes (colours) or 8-bit lanes (shades): bit 0 of the
// number picks within the pairs (0, 1) and (2, 3), bit 1 between the pairs.
struct lane_table {
    __m128i first;   // entry 0 in every lane
    __m128i third;   // entry 2
    __m128i flip01;  // entry 0 XOR entry 1
    __m128i flip23;  // entry 2 XOR entry 3
};

inline lane_table color_lanes(uint64_t colors) {
    const __m128i e0 = _mm_set1_epi16(int16_t(color_of(colors, 0)));
    const __m128i e2 = _mm_set1_epi16(int16_t(color_of(colors, 2)));
    return {e0, e2, _mm_xor_si128(e0, _mm_set1_epi16(int16_t(color_of(colors, 1)))),
            _mm_xor_si128(e2, _mm_set1_epi16(int16_t(color_of(colors, 3))))};
}

inline lane_table shade_lanes(uint32_t shades) {
    const __m128i e0 = _mm_set1_epi8(int8_t(shade_of(shades, 0)));
    const __m128i e2 = _mm_set1_epi8(int8_t(shade_of(shades, 2)));
    return {e0, e2, _mm_xor_si128(e0, _mm_set1_epi8(int8_t(shade_of(shades, 1)))),
            _mm_xor_si128(e2, _mm_set1_epi8(int8_t(shade_of(shades, 3))))};
}

inline __m128i look_up(const lane_table& t, __m128i bit0, __m128i bit1) {
    const __m128i low = _mm_xor_si128(t.first, _mm_and_si128(bit0, t.flip01));
    const __m128i high = _mm_xor_si128(t.third, _mm_and_si128(bit0, t.flip23));
    return _mm_xor_si128(low, _mm_and_si128(bit1, _mm_xor_si128(low, high)));
}
#endif

// Outside CGB mode: a whole tile row, its eight colour numbers `pixels` (one
// per byte) to shades and colours.
struct dmg_tile_writer {
    uint32_t shades;
    uint64_t colors;
#if defined(__SSE2__)
    lane_table shade_table;
    lane_table color_table;
#endif

    void set(uint32_t shades_in, uint64_t colors_in) {
        shades = shades_in;
        colors = colors_in;
#if defined(__SSE2__)
        shade_table = shade_lanes(shades);
        color_table = color_lanes(colors);
#endif
    }

    void put(uint64_t pixels, uint8_t* shade_out, uint16_t* color_out) const {
#if defined(__SSE2__)
        const __m128i numbers = _mm_cvtsi64_si128(int64_t(pixels));
        const __m128i bit0 = _mm_cmpeq_epi8(_mm_and_si128(numbers, _mm_set1_epi8(1)), _mm_set1_epi8(1));
        const __m128i bit1 = _mm_cmpeq_epi8(_mm_and_si128(numbers, _mm_set1_epi8(2)), _mm_set1_epi8(2));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(shade_out), look_up(shade_table, bit0, bit1));
        const __m128i wide0 = _mm_unpacklo_epi8(bit0, bit0);
        const __m128i wide1 = _mm_unpacklo_epi8(bit1, bit1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(color_out), look_up(color_table, wide0, wide1));
#else
        for (uint32_t i = 0; i < 8; ++i) {
            const uint8_t c = uint8_t(pixels >> (8 * i)) & 3;
            shade_out[i] = shade_of(shades, c);
            color_out[i] = color_of(colors, c);
        }
#endif
    }
};

// `count` pixels of the background or window from the pipeline's column on,
// all in the current layer, with the sprite pixels of `sprites` (null when
// none is opaque in the run) composed over them: what `ppu_render_pixel`
// draws for each of them. Each tile row is fetched once and its eight
// colour numbers are found at once.
template <bool cgb>
void draw_run(ppu_state* ppu, const machine_context* ctx, const pipeline& p, uint32_t count,
              const sprite_run* sprites) {
    // Outside CGB mode the shades and colours of BGP, once for the run.
    uint32_t shades = 0;
    uint64_t colors = 0;
    if (!cgb) {
        for (uint32_t c = 0; c < 4; ++c) {
            shades |= uint32_t(dmg_shade(uint8_t(c), ppu->bgp)) << (8 * c);
            colors |= uint64_t(bg_color(ppu, ctx, 0, uint8_t(c), ppu->bgp)) << (16 * c);
        }
    }
    uint32_t x = p.draw_x;
    const int at = ppu->ly * screen_width + int(x);
    uint8_t* shade_out = &ppu->framebuffer[at];
    uint16_t* color_out = &ppu->color_framebuffer[at];
    if (!cgb && !lcdc_bg_on(ppu->lcdc)) {
        // Colour 0 of BGP everywhere, under any sprite.
        for (uint32_t i = 0; i < count; ++i) {
            compose_pixel<cgb>(ppu, ctx, 0, shade_of(shades, 0), color_of(colors, 0), false,
                               sprites ? sprites->color[x + i] : 0, sprites ? sprites->attr[x + i] : 0,
                               shade_out + i, color_out + i);
        }
        return;
    }
    dmg_tile_writer dmg;
    if (!cgb) dmg.set(shades, colors);
    // The layer's map row and tile row, read once for the run (the stores
    // below could otherwise be taken to change them).
    const bool window = p.window_active;
    const uint32_t py = window ? ppu->window_line : (ppu->ly + ppu->scy) & 0xFF;
    const uint16_t map = window ? window_map_base(ppu->lcdc) : bg_map_base(ppu->lcdc);
    const uint32_t map_row = uint32_t(map - vram_base) + ((py >> 3) & 31) * 32;
    const bool unsigned_tiles = lcdc_unsigned_tiles(ppu->lcdc);
    const uint32_t row = py & 7;
    const uint8_t* vram = ctx ? ctx->vram : nullptr;
    uint32_t px = window ? p.window_x : (x + ppu->scx) & 0xFF;
    while (count > 0) {
        const uint32_t cell = map_row + ((px >> 3) & 31);
        uint8_t attr = 0;
        uint64_t pixels = 0x0303030303030303;  // without VRAM every byte reads 0xFF
        if (vram) {
            const uint8_t tile = vram[cell];
            if (cgb) attr = vram[vram_bank_bytes + cell];
            const uint32_t tile_row = (attr & attr_yflip) ? 7 - row : row;
            const uint32_t tile_offset = unsigned_tiles ? tile * 16u : uint32_t(0x1000 + int8_t(tile) * 16);
            const uint8_t* data = vram + ((attr & attr_bank) ? vram_bank_bytes : 0) + tile_offset + tile_row * 2;
            pixels = tile_row_pixels(data[0], data[1], attr & attr_xflip);
        }
        const uint8_t* palette = ppu->bg_palette_ram + (attr & attr_cgb_palette) * 8;
        const uint32_t column = px & 7;
        const uint32_t n = count < 8 - column ? count : 8 - column;
        pixels >>= 8 * column;
        uint64_t covered = 0;
        if (sprites) {
            std::memcpy(&covered, sprites->color + x, 8);
            if (n < 8) covered &= (uint64_t(1) << (8 * n)) - 1;
        }
        if (covered != 0) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t c = uint8_t(pixels >> (8 * i)) & 3;
                compose_pixel<cgb>(ppu, ctx, c, cgb ? c : shade_of(shades, c),
                                   cgb ? palette_color(palette, c) : color_of(colors, c), attr & attr_priority,
                                   sprites->color[x + i], sprites->attr[x + i], shade_out + i, color_out + i);
            }
        } else if (n < 8) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t c = uint8_t(pixels >> (8 * i)) & 3;
                shade_out[i] = cgb ? c : shade_of(shades, c);
                color_out[i] = cgb ? palette_color(palette, c) : color_of(colors, c);
            }
        } else if (cgb) {
            // A whole tile row: the frame buffer takes the colour numbers
            // as they are.
            std::memcpy(shade_out, &pixels, 8);
            for (uint32_t i = 0; i < 8; ++i) color_out[i] = palette_color(palette, uint8_t(pixels >> (8 * i)) & 3);
        } else {
            dmg.put(pixels, shade_out, color_out);
        }
        shade_out += n;
        color_out += n;
        x += n;
        count -= n;
        px = (px + n) & 0xFF;
    }
}

// What the walk does when it only counts dots.
struct count_only {
    void window_started() {}
    void pixels(const pipeline&, uint32_t) {}
};

// What the walk does when it draws: the pixels of each run, and the window
// marked drawn on the line and triggered in the frame.
struct draw_output {
    ppu_state* ppu;
    const machine_context* ctx;
    sprite_run* sprites;  // scratch for the merged sprites of a run

    void window_started() {
        ppu->window_drawn = 1;
        ppu->window_triggered = 1;
    }
    void pixels(const pipeline& p, uint32_t count) {
        if (ppu->ly >= screen_height) return;
        const sprite_run* merged = merge_sprites(ppu, ctx, p.draw_x, p.draw_x + count, sprites) ? sprites : nullptr;
        if (ppu_is_cgb_mode(ctx)) {
            draw_run<true>(ppu, ctx, p, count, merged);
        } else {
            draw_run<false>(ppu, ctx, p, count, merged);
        }
    }
};

}  // namespace

uint32_t ppu_draw_dots(ppu_state* ppu, machine_context* ctx, uint32_t dots, bool* line_done) {
    pipeline p = pipeline_of(ppu);
    sprite_run sprites;
    draw_output out{ppu, ctx, &sprites};
    const uint32_t used = walk_drawing(ppu, ctx, p, dots, line_done, out);
    store_pipeline(ppu, p);
    return used;
}

uint32_t ppu_draw_dots_left(const ppu_state* ppu, const machine_context* ctx) {
    pipeline p = pipeline_of(ppu);
    count_only out;
    bool line_done = false;
    return walk_drawing(ppu, ctx, p, 0xFFFFFFFF, &line_done, out);
}
