// The whole-line renderer: draws one line at once from the register copies
// latched at the start of its drawing, with live LY, OPRI and OAM. The dot
// machine does not use it; it is a second, complete renderer for tools.
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

namespace {

// Renders the line in `ly` into both framebuffers in two passes, background and window first, then
// sprites. The background pass leaves raw colours and priority bits in a shared `line_buffers`,
// which the sprite pass reads to decide what it may cover, so the order is fixed. Sprites are
// picked in OAM order, sorted by X where that rule applies, and drawn by one of two routines
// chosen by console model. `window_line` and `window_triggered` carry the window's progress from
// one line to the next, so lines have to be rendered top to bottom.
struct line_sprite {
    uint8_t entry;
    int start;  // X - 8
    uint8_t attr;
    uint8_t palette;
    uint8_t behind_bg;
    uint8_t low, high;
};

struct line_buffers {
    // Colour numbers before the palette is applied: priority depends on colour 0, which BGP may
    // map to any shade.
    uint8_t bg_raw[screen_width];
    uint8_t bg_priority[screen_width];
    int sprite_count;
    line_sprite sprites[max_line_sprites];
};

// Outside CGB mode, switching the background off hides the window too.
bool latched_window_visible(const ppu_state* ppu, const machine_context* ctx) {
    return lcdc_window_on(ppu->latched_lcdc) && ppu->latched_wx <= max_window_wx && ppu->ly >= ppu->latched_wy &&
           (ppu_is_cgb_mode(ctx) || lcdc_bg_on(ppu->latched_lcdc));
}

void put_pixel(ppu_state* ppu, int x, uint8_t index, uint16_t color) {
    int at = ppu->ly * screen_width + x;
    ppu->framebuffer[at] = index;
    ppu->color_framebuffer[at] = color;
}

// Background or window pixel x of the line, as the dot path would fetch it
// with the latched registers. Sets the raw colour and priority buffers.
void latched_bg_pixel(ppu_state* ppu, const machine_context* ctx, line_buffers* line, int x, bool window) {
    uint8_t lcdc = ppu->latched_lcdc;
    uint32_t px, py;
    uint16_t map;
    if (window) {
        // WX is the window's left edge plus 7. With WX 3, x 0 gives px 4, so the first four window
        // columns are cut off.
        px = uint32_t(x - ppu->latched_wx + 7);
        // The window counts its own lines, so it resumes at its next row after lines where it was
        // hidden.
        py = ppu->window_line;
        map = window_map_base(lcdc);
    } else {
        px = (x + ppu->latched_scx) & 0xFF;
        py = (ppu->ly + ppu->latched_scy) & 0xFF;
        map = bg_map_base(lcdc);
    }
    // One map byte per 8x8 tile, 32 to a row: px 35, py 20 gives 2 * 32 + 4 = 68.
    uint16_t map_address = uint16_t(map + ((py >> 3) & 31) * 32 + ((px >> 3) & 31));
    uint8_t tile = vram_read(ctx, 0, map_address);
    uint32_t column = px & 7, row = py & 7;
    uint8_t attr = 0;
    bool cgb = ppu_is_cgb_mode(ctx);
    // Outside CGB mode `attr` stays 0, which means no flips, bank 0 and no priority.
    if (cgb) attr = vram_read(ctx, 1, map_address);
    if (attr & attr_xflip) column = 7 - column;
    if (attr & attr_yflip) row = 7 - row;
    int bank = (attr & attr_bank) ? 1 : 0;
    uint16_t data = uint16_t(tile_data_address(lcdc, tile, false) + row * 2);
    uint8_t low = vram_read(ctx, bank, data), high = vram_read(ctx, bank, uint16_t(data + 1));
    uint8_t color = tile_color(low, high, 7 - column);
    line->bg_raw[x] = color;
    line->bg_priority[x] = (attr & attr_priority) ? 1 : 0;
    uint8_t index = cgb ? color : dmg_shade(color, ppu->latched_bgp);
    put_pixel(ppu, x, index, bg_color(ppu, ctx, attr & attr_cgb_palette, color, ppu->latched_bgp));
}

void draw_background_line(ppu_state* ppu, const machine_context* ctx, line_buffers* line) {
    if (!lcdc_enabled(ppu->latched_lcdc)) {
        for (int x = 0; x < screen_width; ++x) put_pixel(ppu, x, 0, dmg_shades[0]);
        return;
    }
    bool visible = latched_window_visible(ppu, ctx);
    if (visible) ppu->window_triggered = 1;
    bool bg_on = ppu_is_cgb_mode(ctx) || lcdc_bg_on(ppu->latched_lcdc);
    int window_from = visible ? int(ppu->latched_wx) - 7 : screen_width;
    for (int x = 0; x < screen_width; ++x) {
        // DMG: a background that is off blanks the whole line.
        if (!bg_on) put_pixel(ppu, x, 0, dmg_shades[0]);
        else latched_bg_pixel(ppu, ctx, line, x, x >= window_from);
    }
    // Advanced only after the loop, since each window pixel of the line must read the same row.
    if (visible) ppu->window_line++;
}

void select_line_sprites(ppu_state* ppu, const machine_context* ctx, line_buffers* line) {
    int height = lcdc_tall_sprites(ppu->latched_lcdc) ? 16 : 8;
    bool cgb = ppu_is_cgb_mode(ctx);
    line->sprite_count = 0;
    // Entries past the limit are dropped by OAM order, before any sort. X is not tested, so
    // off-screen sprites use up places too.
    for (int entry = 0; entry < oam_entries && line->sprite_count < max_line_sprites; ++entry) {
        const uint8_t* o = ctx->oam + entry * 4;
        int row = int(ppu->ly) - (int(o[0]) - 16);
        if (row < 0 || row >= height) continue;
        // Tall sprites ignore the tile's low bit. Tile 5 becomes 4, and row 10 reads offset 4 * 16
        // + 20 = 84, which is row 2 of tile 5.
        uint8_t tile = height == 16 ? (o[2] & 0xFE) : o[2];
        uint8_t attr = o[3];
        // Flipping over the full height also swaps the two tiles of a tall sprite: row 2 becomes
        // 13.
        if (attr & attr_yflip) row = height - 1 - row;
        int bank = (cgb && (attr & attr_bank)) ? 1 : 0;
        uint16_t data = uint16_t(vram_base + tile * 16 + row * 2);
        line_sprite& s = line->sprites[line->sprite_count++];
        s.entry = uint8_t(entry);
        s.start = int(o[1]) - 8;
        s.attr = attr;
        s.palette = sprite_palette(attr, cgb);
        s.behind_bg = (attr & attr_priority) ? 1 : 0;
        s.low = vram_read(ctx, bank, data);
        s.high = vram_read(ctx, bank, uint16_t(data + 1));
    }
}

// Stable insertion sort by X; OAM order breaks ties.
void sort_by_x(line_buffers* line) {
    for (int i = 1; i < line->sprite_count; ++i) {
        line_sprite s = line->sprites[i];
        int j = i - 1;
        // The strict comparison keeps equal X values in OAM order; `>=` would reverse them.
        while (j >= 0 && line->sprites[j].start > s.start) {
            line->sprites[j + 1] = line->sprites[j];
            --j;
        }
        line->sprites[j + 1] = s;
    }
}

// Returns 0 both outside the sprite's eight columns and for a transparent pixel, so callers need a
// single test.
uint8_t sprite_color_at(const line_sprite& s, int x) {
    int column = x - s.start;
    if (column < 0 || column >= 8) return 0;
    int bit = (s.attr & attr_xflip) ? column : 7 - column;
    return tile_color(s.low, s.high, uint32_t(bit));
}

void put_sprite_pixel(ppu_state* ppu, const machine_context* ctx, const line_sprite& s, int x, uint8_t color) {
    bool cgb = ppu_is_cgb_mode(ctx);
    uint8_t reg = s.palette ? ppu->latched_obp1 : ppu->latched_obp0;
    put_pixel(ppu, x, cgb ? color : dmg_shade(color, reg), obj_color(ppu, ctx, s.palette, color, reg));
}

// CGB and compatibility mode: per column the first opaque sprite of the
// list wins, then the background priority decides whether it shows.
void draw_sprites_colour(ppu_state* ppu, const machine_context* ctx, const line_buffers* line) {
    bool cgb = ppu_is_cgb_mode(ctx);
    for (int x = 0; x < screen_width; ++x) {
        for (int i = 0; i < line->sprite_count; ++i) {
            const line_sprite& s = line->sprites[i];
            uint8_t color = sprite_color_at(s, x);
            if (color == 0) continue;
            // In CGB mode a clear LCDC background bit lets sprites win everywhere; otherwise
            // either priority bit hides them behind colours 1-3.
            bool shown = cgb ? (line->bg_raw[x] == 0 || !lcdc_bg_on(ppu->latched_lcdc) ||
                                (!line->bg_priority[x] && !s.behind_bg))
                             : (!s.behind_bg || line->bg_raw[x] == 0);
            if (shown) put_sprite_pixel(ppu, ctx, s, x, color);
            // Stops even when the sprite was hidden, so no later sprite takes the column.
            break;
        }
    }
}

// DMG: sprites go out in list order; an opaque pixel claims its column even
// when hidden behind the background, so a later sprite never shows through.
void draw_sprites_dmg(ppu_state* ppu, const machine_context* ctx, const line_buffers* line) {
    uint8_t drawn[screen_width] = {};
    for (int i = 0; i < line->sprite_count; ++i) {
        const line_sprite& s = line->sprites[i];
        // Clips to the screen: a start of -3 draws columns 0 to 4.
        for (int x = s.start < 0 ? 0 : s.start; x < s.start + 8 && x < screen_width; ++x) {
            uint8_t color = sprite_color_at(s, x);
            if (drawn[x] || color == 0) continue;
            drawn[x] = 1;
            if (!s.behind_bg || line->bg_raw[x] == 0) put_sprite_pixel(ppu, ctx, s, x, color);
        }
    }
}

void draw_sprite_line(ppu_state* ppu, const machine_context* ctx, line_buffers* line) {
    if (!lcdc_sprites_on(ppu->latched_lcdc) || !ctx->oam) return;
    select_line_sprites(ppu, ctx, line);
    // OAM order is kept only in CGB mode with OPRI bit 0 clear.
    if (!ppu_is_cgb_mode(ctx) || (ppu->opri & 1)) sort_by_x(line);
    if (ppu_is_cgb_model(ctx)) draw_sprites_colour(ppu, ctx, line);
    else draw_sprites_dmg(ppu, ctx, line);
}

}  // namespace

void ppu_render_scanline(ppu_state* ppu, machine_context* ctx) {
    if (!ppu || !ctx || ppu->ly >= screen_height) return;
    bool tracing = ctx->ppu_trace_file != nullptr;
    if (!render_pixels && !tracing) {
        bool visible = latched_window_visible(ppu, ctx);
        if (visible) ppu->window_triggered = 1;
        // Keeps the window counter moving when no pixels are wanted, so that a later drawn line
        // reads the right window row.
        if (ppu->window_triggered && visible) ppu->window_line++;
        return;
    }
    // Comes before drawing, so the trace records `window_line` before this line advances it.
    ppu_trace_line_end(ppu, ctx);
    line_buffers line;
    std::memset(&line, 0, sizeof line);
    draw_background_line(ppu, ctx, &line);
    draw_sprite_line(ppu, ctx, &line);
}
