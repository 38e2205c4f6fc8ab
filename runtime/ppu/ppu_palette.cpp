// Colour lookup for the three rendering regimes and the colourisation that
// loads palette RAM for DMG cartridges running on the CGB model.
//
// CGB mode reads palette RAM directly. Compatibility mode maps a colour index
// through BGP/OBP0/OBP1 to a shade and reads the shade from palette RAM that
// was colourised at reset. The DMG regime maps the shade to a fixed colour.
#include <cstring>

#include "ppu/ppu.h"

const uint16_t dmg_shades[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};
// ARGB fill of the frame buffer at reset outside CGB mode. These are not the
// conversions of `dmg_shades`.
const uint32_t dmg_shades_argb[4] = {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820};

namespace {

constexpr int colorization_rows = 94;
constexpr int letter_rows_from = 65;  // from here on the fourth title letter decides
constexpr size_t header_title_fourth_letter = header_title + 3;

// Title checksums of first-party DMG cartridges, searched in order. Rows 8-64
// hold no titles of their own (0x00 always matches row 0 first).
const uint8_t colorization_checksums[colorization_rows] = {
    0x00, 0x88, 0x16, 0x36, 0xD1, 0xDB, 0xF2, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xB3, 0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4, 0xB3,
    0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4, 0xB3,
};

// Palette-set number of each row; only bits 0-6 select the set.
const uint8_t colorization_palette_ids[colorization_rows] = {
    0,  4,  5,  35, 34, 3,  31, 15, 0,  0,  0,  0,  0,  0,   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,  0,  0,  10, 11, 12, 13, 14, 16, 17,
    18, 19, 20, 21, 22, 23, 24, 25, 26, 135, 28, 29, 30, 32, 33, 36, 37, 38, 154, 39, 40, 41,
};

// Fourth title letter of rows 65-93.
const char colorization_letters[] = "BEFAARBEKEK R-URAR INAILICE R";
static_assert(sizeof colorization_letters - 1 == colorization_rows - letter_rows_from);

// Per palette set: starts into `colorization_colors` of OBJ palette 0, OBJ
// palette 1 and BG palette 0.
const uint8_t colorization_triples[51][3] = {
    {16, 16, 116}, {12, 48, 52},  {24, 76, 96},  {36, 104, 20}, {48, 12, 64},  {60, 40, 108},
    {72, 68, 32},  {84, 96, 76},  {96, 4, 0},    {108, 32, 44}, {0, 60, 88},   {12, 88, 12},
    {24, 116, 56}, {36, 24, 100}, {48, 52, 24},  {60, 80, 68},  {72, 108, 112}, {84, 16, 36},
    {96, 44, 80},  {108, 72, 4},  {0, 100, 48},  {12, 8, 92},   {24, 36, 16},  {36, 64, 60},
    {48, 92, 104}, {60, 0, 28},   {72, 28, 72},  {84, 56, 116}, {96, 84, 40},  {108, 112, 84},
    {0, 20, 8},    {4, 48, 52},   {28, 76, 96},  {40, 104, 20}, {52, 12, 64},  {64, 40, 108},
    {76, 68, 32},  {88, 96, 76},  {100, 4, 0},   {112, 32, 44}, {8, 60, 88},   {20, 88, 12},
    {32, 116, 56}, {44, 24, 100}, {56, 52, 24},  {68, 80, 68},  {80, 108, 112}, {92, 16, 36},
    {104, 44, 80}, {116, 72, 4},  {4, 100, 48},
};

// RGB555 colours; a palette is four consecutive entries, lightest first.
const uint16_t colorization_colors[120] = {
    0x7FFF, 0x4A56, 0x294D, 0x0842,  0x67DF, 0x3EB6, 0x1D8D, 0x0842,  0x5FFA, 0x32D0, 0x15A8, 0x0442,
    0x7FFF, 0x4ED1, 0x29A8, 0x0842,  0x7FFF, 0x421F, 0x1CF2, 0x0000,  0x7F9C, 0x5A53, 0x354A, 0x0842,
    0x7FFF, 0x59F6, 0x34ED, 0x0842,  0x66FF, 0x3D96, 0x1CAD, 0x0822,  0x6FBF, 0x4696, 0x216D, 0x0842,
    0x7FFF, 0x3AD3, 0x19AA, 0x0842,  0x73FC, 0x4ED2, 0x29AA, 0x0842,  0x7FF9, 0x5ACF, 0x35A7, 0x0842,
    0x7FFF, 0x59CC, 0x34C5, 0x0841,  0x7F7E, 0x5A35, 0x350C, 0x0842,  0x731F, 0x49D6, 0x24CD, 0x0842,
    0x7FFF, 0x4A96, 0x296D, 0x0842,  0x67FE, 0x3ED5, 0x1DAC, 0x0842,  0x5FF7, 0x32CC, 0x15A5, 0x0441,
    0x7FFF, 0x56D1, 0x31A8, 0x0842,  0x7F78, 0x5A2E, 0x3526, 0x0842,  0x7F9D, 0x5A54, 0x354B, 0x0842,
    0x7FFF, 0x51F6, 0x2CED, 0x0842,  0x5F1F, 0x31B6, 0x14AD, 0x0442,  0x6FFF, 0x46D6, 0x21AD, 0x0842,
    0x7FFF, 0x3AD0, 0x19A8, 0x0842,  0x7BFC, 0x52D2, 0x2DAA, 0x0842,  0x7FB9, 0x5A8F, 0x3567, 0x0842,
    0x7FFF, 0x598E, 0x34A6, 0x0822,  0x7F7F, 0x5A36, 0x350D, 0x0842,  0x7FFF, 0x1BEF, 0x6180, 0x0000,
};

uint8_t fourth_title_letter(const machine_context* ctx) {
    if (!ctx || !ctx->rom || ctx->rom_size <= header_title_fourth_letter) return 0;
    return ctx->rom[header_title_fourth_letter];
}

}  // namespace

bool ppu_is_first_party_licensee(const machine_context* ctx) { return is_first_party_licensee(ctx); }

uint8_t title_checksum(const machine_context* ctx) { return header_title_sum(ctx); }

uint8_t dmg_colorization_index(const machine_context* ctx) {
    if (!ppu_is_first_party_licensee(ctx)) return 0;
    uint8_t sum = title_checksum(ctx);
    for (int row = 0; row < colorization_rows; ++row) {
        if (colorization_checksums[row] != sum) continue;
        if (row < letter_rows_from) return colorization_palette_ids[row];
        if (fourth_title_letter(ctx) == uint8_t(colorization_letters[row - letter_rows_from]))
            return colorization_palette_ids[row];
    }
    return 0;
}

void load_palette_colors(uint8_t* palette_bytes, uint8_t start) {
    for (int i = 0; i < 4; ++i) {
        uint16_t color = colorization_colors[(start + i) % 120];
        palette_bytes[i * 2] = uint8_t(color);
        palette_bytes[i * 2 + 1] = uint8_t(color >> 8);
    }
}

void fill_palette(uint8_t* palette_ram, uint16_t color) {
    for (int i = 0; i < 32; ++i) {
        palette_ram[i * 2] = uint8_t(color);
        palette_ram[i * 2 + 1] = uint8_t(color >> 8);
    }
}

// Compatibility mode only ever reads BG palette 0 and OBJ palettes 0 and 1.
void apply_dmg_colorization(ppu_state* ppu, const machine_context* ctx) {
    uint8_t set = dmg_colorization_index(ctx) & 0x7F;
    const uint8_t* triple = colorization_triples[set < 51 ? set : 0];
    std::memset(ppu->bg_palette_ram, 0, sizeof ppu->bg_palette_ram);
    std::memset(ppu->obj_palette_ram, 0, sizeof ppu->obj_palette_ram);
    load_palette_colors(ppu->obj_palette_ram, triple[0]);
    load_palette_colors(ppu->obj_palette_ram + 8, triple[1]);
    load_palette_colors(ppu->bg_palette_ram, triple[2]);
}
