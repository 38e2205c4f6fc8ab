// The picture unit's record. Savestates store it byte for byte, so its size
// and every offset are part of the savestate format.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int screen_width = 160;
constexpr int screen_height = 144;
constexpr int screen_pixels = screen_width * screen_height;

struct ppu_state {
    uint8_t lcdc;          // FF40 as written
    uint8_t stat;          // FF41: bits 3-6 written, bit 2 LY=LYC, bits 0-1 visible mode
    uint8_t scy;
    uint8_t scx;
    uint8_t ly;            // what LY reads
    uint8_t current_line;  // 0-153
    uint8_t lyc;
    uint8_t dma;           // last byte written to FF46
    uint8_t bgp;
    uint8_t obp0;
    uint8_t obp1;
    uint8_t wy;
    uint8_t wx;
    uint8_t bgpi;          // BCPS: bit 7 auto-increment, bits 0-5 index
    uint8_t obpi;          // OCPS
    uint8_t opri;          // bit 0: sprite priority by X coordinate
    uint8_t latched_lcdc, latched_scy, latched_scx, latched_bgp;
    uint8_t latched_obp0, latched_obp1, latched_wy, latched_wx;
    uint8_t stat_irq_state;
    uint8_t padding25[3];
    uint32_t mode;             // internal mode: 0 HBlank, 1 VBlank, 2 OAM scan, 3 drawing
    uint8_t visible_mode;      // mode shown in STAT bits 0-1
    uint8_t irq_mode;          // mode that feeds the STAT interrupt sources
    uint8_t dmg_vblank_oam;
    uint8_t startup;           // LCD start-up line: 0 none, 1 before drawing, 2 drawing, 3 HBlank
    uint32_t mode_cycles;      // dots spent in the current phase
    uint16_t mode3_dots;       // length of the last drawing phase
    uint16_t hblank_dots;      // length of the current HBlank
    uint16_t draw_x;           // next pixel column, 0-160
    uint8_t start_delay;
    uint8_t fetch_stall;
    uint8_t sprites;           // sprites selected for the line, 0-10
    uint8_t sprite_index[10];
    uint8_t sprite_x[10];
    uint8_t sprite_y[10];
    uint8_t sprite_height;     // 8 or 16
    uint16_t fetched_sprites;
    uint8_t padding82[6];
    uint64_t penalty_tiles;
    uint8_t window_line;
    uint8_t window_triggered;
    uint8_t wy_matched;
    uint8_t window_active;
    uint8_t window_drawn;
    uint8_t window_x;
    uint8_t framebuffer[screen_pixels];          // colour indices / shades
    uint16_t color_framebuffer[screen_pixels];   // RGB555
    uint8_t padding69222[2];
    uint32_t rgb_framebuffer[screen_pixels];     // ARGB8888
    uint8_t bg_palette_ram[64];
    uint8_t obj_palette_ram[64];
    uint8_t frame_ready;
    uint8_t padding161513[7];
};

static_assert(sizeof(ppu_state) == 161520);
static_assert(offsetof(ppu_state, latched_lcdc) == 16);
static_assert(offsetof(ppu_state, stat_irq_state) == 24);
static_assert(offsetof(ppu_state, mode) == 28);
static_assert(offsetof(ppu_state, visible_mode) == 32);
static_assert(offsetof(ppu_state, mode_cycles) == 36);
static_assert(offsetof(ppu_state, mode3_dots) == 40);
static_assert(offsetof(ppu_state, hblank_dots) == 42);
static_assert(offsetof(ppu_state, draw_x) == 44);
static_assert(offsetof(ppu_state, start_delay) == 46);
static_assert(offsetof(ppu_state, sprites) == 48);
static_assert(offsetof(ppu_state, sprite_index) == 49);
static_assert(offsetof(ppu_state, sprite_x) == 59);
static_assert(offsetof(ppu_state, sprite_y) == 69);
static_assert(offsetof(ppu_state, sprite_height) == 79);
static_assert(offsetof(ppu_state, fetched_sprites) == 80);
static_assert(offsetof(ppu_state, penalty_tiles) == 88);
static_assert(offsetof(ppu_state, window_line) == 96);
static_assert(offsetof(ppu_state, window_x) == 101);
static_assert(offsetof(ppu_state, framebuffer) == 102);
static_assert(offsetof(ppu_state, color_framebuffer) == 23142);
static_assert(offsetof(ppu_state, rgb_framebuffer) == 69224);
static_assert(offsetof(ppu_state, bg_palette_ram) == 161384);
static_assert(offsetof(ppu_state, obj_palette_ram) == 161448);
static_assert(offsetof(ppu_state, frame_ready) == 161512);
