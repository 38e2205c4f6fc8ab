// The drawing phase: sprite selection and stalls, the window start, pixel
// composition and priorities.
#include "ppu_test_util.h"

using namespace ppu_test;

namespace {

// Tile 1 of bank 0: columns 0-7 have colours 0,0,2,2,1,1,3,3 in every row.
constexpr uint8_t ramp_low = 0x0F, ramp_high = 0x33;
constexpr uint8_t ramp_color[8] = {0, 0, 2, 2, 1, 1, 3, 3};

// Unsigned tile addressing, BG map 0x9800 filled with tile `tile`.
void fill_bg_map(machine_context* ctx, uint16_t map, uint8_t tile) {
    std::memset(ctx->vram + (map - 0x8000), tile, 0x400);
}

// Draws up to the start of line `line + 1` of the first frame.
void draw_through_line(machine_context* ctx, uint32_t line) { advance(ctx, dots_to_line(line + 1)); }

uint8_t pixel_at(const machine_context* ctx, int x, int y) { return ctx->ppu->framebuffer[y * 160 + x]; }
uint16_t color_at(const machine_context* ctx, int x, int y) { return ctx->ppu->color_framebuffer[y * 160 + x]; }

}  // namespace

TEST(PpuDraw, FineScrollDelaysAndShiftsTheLine) {
    context_ptr ctx = make_context(regime::cgb);
    fill_tile(ctx.get(), 0, 1, ramp_low, ramp_high);
    fill_bg_map(ctx.get(), 0x9800, 1);
    write_reg(ctx.get(), 0xFF43, 3);
    draw_through_line(ctx.get(), 7);
    EXPECT_EQ(ctx->ppu->mode3_dots, 175);
    for (int x = 0; x < 160; ++x) ASSERT_EQ(pixel_at(ctx.get(), x, 7), ramp_color[(x + 3) & 7]) << x;
}

TEST(PpuDraw, SpriteStallCases) {
    struct stall_case {
        const char* name;
        uint8_t x;
        uint8_t scx;
        uint32_t mode3_dots;
    } cases[] = {
        // X = 0: selected and charged at draw_x 0 although invisible; px = 248.
        {"x0", 0, 0, 172 + 6 + 5},
        // X >= 168: selected but never charged.
        {"x168", 168, 0, 172},
        {"x255", 255, 0, 172},
        // px & 7 = 4 pays 1, px & 7 = 5 pays nothing extra.
        {"px4", 8 + 4, 0, 172 + 6 + 1},
        {"px5", 8 + 5, 0, 172 + 6},
        // SCX moves the tile grid under the sprite: s 0 + SCX 6 = px 6.
        {"scx6", 8, 6, 172 + 6 + 6},
    };
    for (const stall_case& sc : cases) {
        SCOPED_TRACE(sc.name);
        context_ptr ctx = make_context(regime::cgb);
        put_sprite(ctx.get(), 0, 16 + 20, sc.x, 0, 0);
        write_reg(ctx.get(), 0xFF43, sc.scx);
        draw_through_line(ctx.get(), 20);
        EXPECT_EQ(ctx->ppu->sprites, 1);
        EXPECT_EQ(ctx->ppu->mode3_dots, sc.mode3_dots);
    }
}

TEST(PpuDraw, EleventhSpriteIsNotSelected) {
    context_ptr ctx = make_context(regime::cgb);
    write_reg(ctx.get(), 0xFF40, 0x93);
    fill_tile(ctx.get(), 0, 2, 0xFF, 0xFF);
    for (int i = 0; i < 10; ++i) put_sprite(ctx.get(), i, 16 + 30, 200, 2, 0);
    put_sprite(ctx.get(), 10, 16 + 30, 50, 2, 0);
    draw_through_line(ctx.get(), 30);
    EXPECT_EQ(ctx->ppu->sprites, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ctx->ppu->sprite_index[i], i);
    for (int x = 0; x < 160; ++x) ASSERT_EQ(pixel_at(ctx.get(), x, 30), 0) << x;
    // Selection ignores X and LCDC bit 1 but honours the height.
    write_reg(ctx.get(), 0xFF40, 0x95);
    put_sprite(ctx.get(), 0, 16 + 31 - 15, 0, 2, 0);
    ctx->ppu->ly = 31;
    ppu_oam_scan(ctx->ppu, ctx.get());
    EXPECT_EQ(ctx->ppu->sprite_height, 16);
    EXPECT_EQ(ctx->ppu->sprites, 10);
    EXPECT_EQ(ctx->ppu->sprite_y[0], 16 + 31 - 15);
}

// The scan against the rule written out: an entry covers LY when
// Y - 16 <= LY < Y - 16 + height; the first ten in OAM order are taken.
// Every line LY can show and both heights, over OAM filled with Y values
// from the whole byte range.
TEST(PpuDraw, OamScanTakesTheFirstTenCoveringEntries) {
    context_ptr ctx = make_context(regime::dmg);
    ppu_state* ppu = ctx->ppu;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        randomize(rng, ctx->oam, oam_size);
        if (seed % 2 == 0) {
            for (int entry = 0; entry < oam_entries; ++entry) ctx->oam[entry * 4] = uint8_t(60 + rng() % 40);
        }
        for (uint8_t lcdc : {uint8_t(0x91), uint8_t(0x95)}) {
            ppu->lcdc = lcdc;
            const int height = (lcdc & 0x04) ? 16 : 8;
            for (int line = 0; line < int(lines_per_frame); ++line) {
                ppu->ly = uint8_t(line);
                ppu_oam_scan(ppu, ctx.get());
                int count = 0;
                for (int entry = 0; entry < oam_entries && count < 10; ++entry) {
                    const int top = int(ctx->oam[entry * 4]) - 16;
                    if (top > line || line >= top + height) continue;
                    ASSERT_LT(count, ppu->sprites) << "line " << line << " entry " << entry;
                    EXPECT_EQ(ppu->sprite_index[count], entry);
                    EXPECT_EQ(ppu->sprite_x[count], ctx->oam[entry * 4 + 1]);
                    EXPECT_EQ(ppu->sprite_y[count], ctx->oam[entry * 4]);
                    ++count;
                }
                ASSERT_EQ(ppu->sprites, count) << "line " << line;
                ASSERT_EQ(ppu->sprite_height, height);
            }
        }
    }
}

TEST(PpuDraw, WindowStartCases) {
    struct window_case {
        const char* name;
        uint8_t wx, scx;
        uint32_t mode3_dots;
        int first_window_x;  // -1: the window never shows
        uint8_t window_x_at_start;
    } cases[] = {
        {"wx7", 7, 0, 172 + 6, 0, 0},
        {"wx0_scx3", 0, 3, 175 + 5, 0, 7},
        {"wx3", 3, 0, 172 + 6, 0, 4},
        {"wx100", 100, 0, 172 + 6, 93, 0},
        {"wx166", 166, 0, 172 + 6, 159, 0},
        {"wx167", 167, 0, 172, -1, 0},
    };
    for (const window_case& wc : cases) {
        SCOPED_TRACE(wc.name);
        context_ptr ctx = make_context(regime::cgb);
        fill_tile(ctx.get(), 0, 1, ramp_low, ramp_high);
        fill_bg_map(ctx.get(), 0x9800, 0);
        fill_bg_map(ctx.get(), 0x9C00, 1);
        write_reg(ctx.get(), 0xFF43, wc.scx);
        write_reg(ctx.get(), 0xFF4A, 12);
        write_reg(ctx.get(), 0xFF4B, wc.wx);
        write_reg(ctx.get(), 0xFF40, 0xF1);  // window map 0x9C00, BG map 0x9800
        draw_through_line(ctx.get(), 12);
        EXPECT_EQ(ctx->ppu->mode3_dots, wc.mode3_dots);
        for (int x = 0; x < 160; ++x) {
            bool in_window = wc.first_window_x >= 0 && x >= wc.first_window_x;
            uint8_t want = in_window ? ramp_color[(x - wc.first_window_x + wc.window_x_at_start) & 7] : 0;
            ASSERT_EQ(pixel_at(ctx.get(), x, 12), want) << x;
        }
        EXPECT_EQ(ctx->ppu->window_line, wc.first_window_x >= 0 ? 1 : 0);
    }
}

// WY = N written during line N's drawing does not start the window; written
// before line N's drawing it starts the window on N and every later line.
TEST(PpuDraw, WindowNeedsWyMatchAtDrawingStart) {
    for (bool early : {false, true}) {
        SCOPED_TRACE(early ? "before drawing" : "during drawing");
        context_ptr ctx = make_context(regime::cgb);
        fill_tile(ctx.get(), 0, 2, 0xFF, 0xFF);
        fill_bg_map(ctx.get(), 0x9C00, 2);
        write_reg(ctx.get(), 0xFF4A, 200);
        write_reg(ctx.get(), 0xFF4B, 7);
        write_reg(ctx.get(), 0xFF40, 0xF1);
        advance(ctx.get(), dots_to_line(40) + (early ? 40 : 120));
        write_reg(ctx.get(), 0xFF4A, 40);
        advance(ctx.get(), 456 - (early ? 40 : 120));
        write_reg(ctx.get(), 0xFF4A, 200);
        advance(ctx.get(), 456 * 3);
        for (int y = 40; y < 44; ++y) EXPECT_EQ(pixel_at(ctx.get(), 0, y), early ? 3 : 0) << y;
        // The window line counter advanced once per line the window was drawn.
        EXPECT_EQ(ctx->ppu->window_line, early ? 4 : 0);
    }
}

TEST(PpuDraw, BackgroundOffByRegime) {
    for (regime model : {regime::dmg, regime::cgb}) {
        SCOPED_TRACE(int(model));
        context_ptr ctx = make_context(model);
        fill_tile(ctx.get(), 0, 2, 0xFF, 0xFF);
        fill_tile(ctx.get(), 0, 3, 0xFF, 0x00);  // sprite colour 1
        fill_bg_map(ctx.get(), 0x9800, 2);
        // BG-over-sprite priority in the BG attributes (CGB) and the sprite's
        // own behind-BG flag.
        std::memset(ctx->vram + 0x2000 + 0x1800, attr_priority, 0x400);
        put_sprite(ctx.get(), 0, 16 + 50, 8 + 20, 3, attr_priority);
        write_reg(ctx.get(), 0xFF47, 0xE4);
        write_reg(ctx.get(), 0xFF48, 0xE4);
        write_reg(ctx.get(), 0xFF40, 0x92);  // BG off, sprites on
        draw_through_line(ctx.get(), 50);
        // BG colour 3 in CGB mode (never off there), 0 through BGP on DMG.
        EXPECT_EQ(pixel_at(ctx.get(), 0, 50), model == regime::cgb ? 3 : 0);
        // With BG off the sprite shows in both regimes: on the DMG because the
        // BG is colour 0, in CGB mode because LCDC bit 0 clear lets sprites win.
        EXPECT_EQ(pixel_at(ctx.get(), 20, 50), 1);
        EXPECT_EQ(pixel_at(ctx.get(), 28, 50), model == regime::cgb ? 3 : 0);
    }
}

TEST(PpuDraw, CgbPriorityRules) {
    struct priority_case {
        const char* name;
        uint8_t bg_attr, sprite_attr;
        uint8_t bg_low;  // BG colour 0 or 1
        bool sprite_shown;
    } cases[] = {
        {"plain", 0, 0, 0xFF, true},
        {"bg_priority", attr_priority, 0, 0xFF, false},
        {"sprite_behind", 0, attr_priority, 0xFF, false},
        {"behind_but_bg_zero", attr_priority, attr_priority, 0x00, true},
    };
    for (const priority_case& pc : cases) {
        SCOPED_TRACE(pc.name);
        context_ptr ctx = make_context(regime::cgb);
        fill_tile(ctx.get(), 0, 2, pc.bg_low, 0x00);
        fill_tile(ctx.get(), 0, 3, 0x00, 0xFF);  // sprite colour 2
        fill_bg_map(ctx.get(), 0x9800, 2);
        std::memset(ctx->vram + 0x2000 + 0x1800, pc.bg_attr | 5, 0x400);
        put_sprite(ctx.get(), 0, 16 + 60, 8, 3, uint8_t(pc.sprite_attr | 6));
        set_cgb_color(ctx.get(), false, 5, 1, 0x1234);
        set_cgb_color(ctx.get(), false, 5, 0, 0x0111);
        set_cgb_color(ctx.get(), true, 6, 2, 0x4321);
        write_reg(ctx.get(), 0xFF40, 0x93);
        draw_through_line(ctx.get(), 60);
        uint16_t bg = pc.bg_low ? 0x1234 : 0x0111;
        EXPECT_EQ(color_at(ctx.get(), 3, 60), pc.sprite_shown ? 0x4321 : bg);
        EXPECT_EQ(pixel_at(ctx.get(), 3, 60), pc.sprite_shown ? 2 : (pc.bg_low ? 1 : 0));
    }
}

TEST(PpuDraw, DmgBehindFlagAndObpSelection) {
    context_ptr ctx = make_context(regime::dmg);
    fill_tile(ctx.get(), 0, 1, ramp_low, ramp_high);
    fill_tile(ctx.get(), 0, 3, 0xFF, 0xFF);  // sprite colour 3
    fill_bg_map(ctx.get(), 0x9800, 1);
    put_sprite(ctx.get(), 0, 16 + 5, 8, 3, attr_dmg_palette);                 // x 0-7, OBP1
    put_sprite(ctx.get(), 1, 16 + 5, 8 + 8, 3, attr_priority);                // x 8-15, behind BG
    write_reg(ctx.get(), 0xFF47, 0xE4);
    write_reg(ctx.get(), 0xFF48, 0xC0);  // OBP0: colour 3 -> shade 3
    write_reg(ctx.get(), 0xFF49, 0x80);  // OBP1: colour 3 -> shade 2
    write_reg(ctx.get(), 0xFF40, 0x93);
    draw_through_line(ctx.get(), 5);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixel_at(ctx.get(), x, 5), 2) << x;
    for (int x = 8; x < 16; ++x) {
        uint8_t bg = ramp_color[x & 7];
        // Behind BG: shows only where the BG colour is 0.
        uint8_t shade = bg == 0 ? 3 : bg;
        EXPECT_EQ(pixel_at(ctx.get(), x, 5), shade) << x;
        EXPECT_EQ(color_at(ctx.get(), x, 5), dmg_shades[shade]) << x;
    }
}

TEST(PpuDraw, SpritePriorityByOpri) {
    for (uint8_t opri : {0, 1}) {
        SCOPED_TRACE(int(opri));
        context_ptr ctx = make_context(regime::cgb);
        fill_tile(ctx.get(), 0, 3, 0xFF, 0x00);  // colour 1
        fill_tile(ctx.get(), 0, 4, 0x00, 0xFF);  // colour 2
        put_sprite(ctx.get(), 0, 16 + 70, 8 + 12, 3, 0);  // earlier in OAM, larger X
        put_sprite(ctx.get(), 1, 16 + 70, 8 + 10, 4, 0);
        ctx->ppu->opri = opri;
        write_reg(ctx.get(), 0xFF40, 0x93);
        draw_through_line(ctx.get(), 70);
        EXPECT_EQ(pixel_at(ctx.get(), 13, 70), opri ? 2 : 1);
        EXPECT_EQ(pixel_at(ctx.get(), 10, 70), 2);
        EXPECT_EQ(pixel_at(ctx.get(), 19, 70), 1);
    }
}

// Priority by X: the smaller X wins, and with equal X the lower OAM entry;
// a transparent pixel of the winner lets the next sprite through.
TEST(PpuDraw, DmgSpritePriorityByX) {
    context_ptr ctx = make_context(regime::dmg);
    fill_tile(ctx.get(), 0, 3, 0xFF, 0x00);  // colour 1
    fill_tile(ctx.get(), 0, 4, 0x00, 0xFF);  // colour 2
    fill_tile(ctx.get(), 0, 5, 0x0F, 0x00);  // colour 1 in columns 4-7 only
    put_sprite(ctx.get(), 0, 16 + 9, 8 + 4, 4, 0);
    put_sprite(ctx.get(), 1, 16 + 9, 8 + 2, 3, 0);
    put_sprite(ctx.get(), 2, 16 + 9, 8 + 40, 4, 0);
    put_sprite(ctx.get(), 3, 16 + 9, 8 + 40, 3, 0);
    put_sprite(ctx.get(), 4, 16 + 9, 8 + 80, 5, 0);
    put_sprite(ctx.get(), 5, 16 + 9, 8 + 81, 4, 0);
    write_reg(ctx.get(), 0xFF48, 0xE4);
    write_reg(ctx.get(), 0xFF40, 0x93);
    draw_through_line(ctx.get(), 9);
    EXPECT_EQ(pixel_at(ctx.get(), 5, 9), 1);
    EXPECT_EQ(pixel_at(ctx.get(), 10, 9), 2);
    EXPECT_EQ(pixel_at(ctx.get(), 41, 9), 2);
    EXPECT_EQ(pixel_at(ctx.get(), 82, 9), 2) << "transparent column of the winner";
    EXPECT_EQ(pixel_at(ctx.get(), 85, 9), 1);
}

TEST(PpuDraw, CgbAttributesBankFlipsAndPalette) {
    context_ptr ctx = make_context(regime::cgb);
    // Tile 1 in bank 1: row r has colour 1 only in column r (a diagonal).
    uint8_t* t = ctx->vram + 0x2000 + 16;
    for (int row = 0; row < 8; ++row) t[row * 2] = uint8_t(0x80 >> row);
    fill_bg_map(ctx.get(), 0x9800, 1);
    std::memset(ctx->vram + 0x2000 + 0x1800, attr_bank | attr_xflip | attr_yflip | 3, 0x400);
    set_cgb_color(ctx.get(), false, 3, 1, 0x7C00);
    set_cgb_color(ctx.get(), false, 3, 0, 0x001F);
    write_reg(ctx.get(), 0xFF40, 0x91);
    draw_through_line(ctx.get(), 7);
    // Both flips: row y & 7 shows the diagonal of row 7 - (y & 7), mirrored.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            bool on = (x & 7) == (y & 7);
            ASSERT_EQ(color_at(ctx.get(), x, y), on ? 0x7C00 : 0x001F) << x << "," << y;
        }
}

TEST(PpuDraw, TallSpritesAndSpriteFlips) {
    context_ptr ctx = make_context(regime::cgb);
    // Tiles 6 and 7: colour 1 in row 0 of tile 6 at column 0 only, colour 2
    // in row 7 of tile 7 at column 7 only.
    ctx->vram[6 * 16 + 0] = 0x80;
    ctx->vram[7 * 16 + 7 * 2 + 1] = 0x01;
    put_sprite(ctx.get(), 0, 16 + 20, 8 + 10, 7, 0);                       // tile 7 -> 6 in 8x16
    put_sprite(ctx.get(), 1, 16 + 20, 8 + 40, 6, attr_xflip | attr_yflip);
    write_reg(ctx.get(), 0xFF40, 0x97);
    advance(ctx.get(), dots_to_line(36));
    EXPECT_EQ(pixel_at(ctx.get(), 10, 20), 1);
    EXPECT_EQ(pixel_at(ctx.get(), 17, 35), 2);
    // Flipped both ways: the corners swap.
    EXPECT_EQ(pixel_at(ctx.get(), 40, 20), 2);
    EXPECT_EQ(pixel_at(ctx.get(), 47, 35), 1);
    int lit = 0;
    for (int y = 20; y < 36; ++y)
        for (int x = 0; x < 160; ++x) lit += pixel_at(ctx.get(), x, y) != 0;
    EXPECT_EQ(lit, 4);
}

TEST(PpuDraw, BenchmarkRunsKeepTheArgbFrame) {
    context_ptr ctx = make_context(regime::cgb);
    set_cgb_color(ctx.get(), false, 0, 0, 0x001F);
    render_pixels = 0;
    advance(ctx.get(), dots_to_line(144));
    render_pixels = 1;
    EXPECT_EQ(ctx->ppu->color_framebuffer[0], 0x001F);
    EXPECT_EQ(ctx->ppu->rgb_framebuffer[0], 0xFFFFFFFFu);
    ppu_clear_frame_ready(ctx->ppu);
    advance(ctx.get(), dots_per_frame);
    EXPECT_EQ(ctx->ppu->rgb_framebuffer[0], 0xFFFF0000u);
}

TEST(PpuDraw, Rgb555Conversion) {
    EXPECT_EQ(rgb555_to_argb8888(0x7FFF), 0xFFFFFFFFu);
    EXPECT_EQ(rgb555_to_argb8888(0x0000), 0xFF000000u);
    EXPECT_EQ(rgb555_to_argb8888(0x001F), 0xFFFF0000u);
    EXPECT_EQ(rgb555_to_argb8888(0x03E0), 0xFF00FF00u);
    EXPECT_EQ(rgb555_to_argb8888(0xFC00), 0xFF0000FFu) << "bit 15 is ignored";
    // 10 * 255 / 31 = 82, 20 * 255 / 31 = 164, 1 * 255 / 31 = 8.
    EXPECT_EQ(rgb555_to_argb8888(uint16_t(10 | (20 << 5) | (1 << 10))), 0xFF52A408u);
    EXPECT_NE(rgb555_to_argb8888(dmg_shades[0]), dmg_shades_argb[0]);
}

// The end of the frame converts every one of the 65,536 colour words (bit 15
// set or not) as the formula does, wherever it lies in the frame.
TEST(PpuDraw, FrameConversionMatchesTheFormulaForEveryColour) {
    context_ptr ctx = make_context(regime::cgb);
    ppu_state* ppu = ctx->ppu;
    for (uint32_t first = 0; first < 0x10000; first += screen_pixels) {
        for (int i = 0; i < screen_pixels; ++i) ppu->color_framebuffer[i] = uint16_t(first + uint32_t(i));
        ppu_finish_frame(ppu);
        for (int i = 0; i < screen_pixels; ++i) {
            ASSERT_EQ(ppu->rgb_framebuffer[i], rgb555_to_argb8888(ppu->color_framebuffer[i])) << "pixel " << i;
        }
    }
}

TEST(PpuDraw, AddressingHelpers) {
    EXPECT_EQ(tile_data_address(0x10, 0x80, false), 0x8800);
    EXPECT_EQ(tile_data_address(0x00, 0x80, false), 0x8800);
    EXPECT_EQ(tile_data_address(0x00, 0x7F, false), 0x97F0);
    EXPECT_EQ(tile_data_address(0x00, 0x00, false), 0x9000);
    EXPECT_EQ(tile_data_address(0x00, 0x00, true), 0x8000);
    EXPECT_EQ(bg_map_base(0x08), 0x9C00);
    EXPECT_EQ(window_map_base(0x08), 0x9800);
    context_ptr ctx = make_context(regime::cgb);
    ctx->vram[0x2000 + 0x1FFF] = 0x42;
    EXPECT_EQ(vram_read(ctx.get(), 1, 0x9FFF), 0x42);
    EXPECT_EQ(vram_read(ctx.get(), 1, 0xA000), 0xFF);
    EXPECT_EQ(vram_read(ctx.get(), 0, 0x7FFF), 0xFF);
    EXPECT_EQ(vram_read(ctx.get(), 2, 0x8000), 0xFF);
    EXPECT_EQ(vram_read(nullptr, 0, 0x8000), 0xFF);
}
