// Colour lookup per regime and the colourisation of DMG cartridges in
// compatibility mode.
#include <vector>

#include "persist/persist.h"
#include "ppu_test_util.h"

using namespace ppu_test;

namespace {

// The header fields that the tests vary to steer the choice of a palette set.
struct header_spec {
    uint8_t old_licensee;
    char new_licensee[2];
    uint8_t title_sum;
    char fourth_letter;
};

// A 32 KiB image without a controller whose 16 title bytes sum to
// `title_sum` and whose fourth title letter is `fourth_letter`.
std::vector<uint8_t> make_image(const header_spec& h) {
    std::vector<uint8_t> image(0x8000, 0);
    image[0x137] = uint8_t(h.fourth_letter);
    // The last title byte makes up the difference, modulo 256: for sum 0x88 and 'A' (0x41) it is
    // 0x47, for sum 0x16 it wraps to 0xD5. The other title bytes stay 0.
    image[0x143] = uint8_t(h.title_sum - uint8_t(h.fourth_letter));
    image[0x144] = uint8_t(h.new_licensee[0]);
    image[0x145] = uint8_t(h.new_licensee[1]);
    image[0x147] = 0x00;
    image[0x14B] = h.old_licensee;
    return image;
}

context_ptr compat_context_with(const header_spec& h) {
    context_ptr ctx = make_context(regime::compat);
    std::vector<uint8_t> image = make_image(h);
    EXPECT_TRUE(context_load_rom(ctx.get(), image.data(), image.size()));
    // The reset follows the load, so the start state is set up with this header in place.
    context_reset(ctx.get(), true);
    return ctx;
}

}  // namespace

TEST(PpuPalette, ColorizationIndexCases) {
    // The first two cases use sum 0x88, which gives set 4 in the third, so their 0 comes from the
    // licensee alone. An old licensee of 0x33 hands the decision to the two new licensee
    // characters.
    struct index_case {
        const char* name;
        header_spec header;
        uint8_t set;
    } cases[] = {
        {"not_first_party", {0x00, {'0', '1'}, 0x88, 'A'}, 0},
        {"new_licensee_other", {0x33, {'0', '2'}, 0x88, 'A'}, 0},
        {"new_licensee_01", {0x33, {'0', '1'}, 0x88, 'A'}, 4},
        {"old_licensee_01", {0x01, {0, 0}, 0x16, 'A'}, 5},
        {"row7", {0x01, {0, 0}, 0x3C, 'A'}, 15},
        {"no_match", {0x01, {0, 0}, 0x99, 'A'}, 0},
        // 0xB3 appears at rows 65, 79 and 93; the fourth letter picks one.
        {"letter_row65", {0x01, {0, 0}, 0xB3, 'B'}, 10},
        {"letter_row79", {0x01, {0, 0}, 0xB3, 'U'}, 25},
        {"letter_row93", {0x01, {0, 0}, 0xB3, 'R'}, 41},
        {"letter_none", {0x01, {0, 0}, 0xB3, 'Z'}, 0},
        // A palette-set number with bit 7 set.
        {"bit7_set", {0x01, {0, 0}, 0x28, 'A'}, 135},
    };
    for (const index_case& ic : cases) {
        SCOPED_TRACE(ic.name);
        context_ptr ctx = compat_context_with(ic.header);
        // Confirms that make_image produced the intended sum, without which the index below would
        // prove nothing.
        EXPECT_EQ(title_checksum(ctx.get()), ic.header.title_sum);
        EXPECT_EQ(dmg_colorization_index(ctx.get()), ic.set);
    }
}

TEST(PpuPalette, DefaultSetColors) {
    // Old licensee 0x00 gives index 0, the default set.
    context_ptr ctx = compat_context_with({0x00, {0, 0}, 0x00, 'A'});
    const uint16_t obj[4] = {0x7FFF, 0x421F, 0x1CF2, 0x0000};
    const uint16_t bg[4] = {0x7FFF, 0x1BEF, 0x6180, 0x0000};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(palette_ram_color(ctx->ppu->obj_palette_ram, 0, c), obj[c]);
        EXPECT_EQ(palette_ram_color(ctx->ppu->obj_palette_ram, 1, c), obj[c]);
        EXPECT_EQ(palette_ram_color(ctx->ppu->bg_palette_ram, 0, c), bg[c]);
    }
    // A palette is 4 colours of 2 bytes. OBJ palettes 0 and 1 fill bytes 0-15 and BG palette 0
    // bytes 0-7; the rest must stay zero.
    for (int i = 16; i < 64; ++i) EXPECT_EQ(ctx->ppu->obj_palette_ram[i], 0) << i;
    for (int i = 8; i < 64; ++i) EXPECT_EQ(ctx->ppu->bg_palette_ram[i], 0) << i;
    // BGP 0xE4 maps colour 0 to white and colour 3 to black.
    EXPECT_EQ(bg_color(ctx->ppu, ctx.get(), 5, 0, 0xE4), 0x7FFF);
    // Palette 5 is all zero in RAM, so the 0x7FFF found for colour 0 with the same arguments must
    // come from palette 0.
    EXPECT_EQ(bg_color(ctx->ppu, ctx.get(), 5, 3, 0xE4), 0x0000);
    // 0x1B is the reverse mapping: bits 6-7 are 0, so colour 3 becomes shade 0, white.
    EXPECT_EQ(bg_color(ctx->ppu, ctx.get(), 0, 3, 0x1B), 0x7FFF);
}

// Sets whose number has bit 7 set load the set of the low seven bits.
TEST(PpuPalette, HighBitSetLoadsLowSeven) {
    // Both headers sum to 0x28 and differ only in the fourth letter: 'A' leads to 135, whose low
    // seven bits are 7, and 'F' to 12.
    context_ptr high = compat_context_with({0x01, {0, 0}, 0x28, 'A'});
    context_ptr plain = compat_context_with({0x01, {0, 0}, 0x28, 'F'});
    EXPECT_EQ(dmg_colorization_index(plain.get()), 12);
    EXPECT_NE(std::memcmp(high->ppu->bg_palette_ram, plain->ppu->bg_palette_ram, 64), 0);
    // Set 7 of the table by way of 135: palettes differ from set 0.
    context_ptr none = compat_context_with({0x00, {0, 0}, 0x28, 'A'});
    EXPECT_NE(std::memcmp(high->ppu->obj_palette_ram, none->ppu->obj_palette_ram, 64), 0);
}

TEST(PpuPalette, CompatSpriteUsesObp1AndObjPalette1) {
    context_ptr ctx = compat_context_with({0x00, {0, 0}, 0x00, 'A'});
    // Distinct colours in OBJ palette 1.
    for (int c = 0; c < 4; ++c) set_cgb_color(ctx.get(), true, 1, c, uint16_t(0x1000 + c));
    fill_tile(ctx.get(), 0, 3, 0xFF, 0x00);  // colour 1
    put_sprite(ctx.get(), 0, 16 + 4, 8, 3, attr_dmg_palette);
    put_sprite(ctx.get(), 1, 16 + 4, 8 + 20, 3, 0);
    write_reg(ctx.get(), 0xFF48, 0x04);  // OBP0: colour 1 -> shade 1
    write_reg(ctx.get(), 0xFF49, 0x0C);  // OBP1: colour 1 -> shade 3
    write_reg(ctx.get(), 0xFF40, 0x93);
    advance(ctx.get(), dots_to_line(5));
    EXPECT_EQ(ctx->ppu->framebuffer[4 * 160 + 0], 3);
    // The register is applied first and the palette second: colour 1 becomes shade 3 through OBP1,
    // and entry 3 of OBJ palette 1 is 0x1003.
    EXPECT_EQ(ctx->ppu->color_framebuffer[4 * 160 + 0], 0x1003);
    EXPECT_EQ(ctx->ppu->framebuffer[4 * 160 + 20], 1);
    // Shade 1 through OBP0, looked up in OBJ palette 0, which still holds the default set.
    EXPECT_EQ(ctx->ppu->color_framebuffer[4 * 160 + 20], 0x421F);
}

TEST(PpuPalette, CgbModeIgnoresDmgPaletteRegisters) {
    context_ptr ctx = make_context(regime::cgb);
    for (int c = 0; c < 4; ++c) {
        // For each colour the OBJ value is twice the BG value, so a lookup in the wrong palette
        // RAM would show.
        set_cgb_color(ctx.get(), false, 2, c, uint16_t(0x0100 * (c + 1)));
        set_cgb_color(ctx.get(), true, 2, c, uint16_t(0x0200 * (c + 1)));
    }
    // These values include the identity mapping, its reverse and both constant mappings; none may
    // change the result.
    for (uint8_t reg : {0x00, 0x1B, 0xE4, 0xFF})
        for (uint8_t c = 0; c < 4; ++c) {
            EXPECT_EQ(bg_color(ctx->ppu, ctx.get(), 2, c, reg), 0x0100 * (c + 1));
            EXPECT_EQ(obj_color(ctx->ppu, ctx.get(), 2, c, reg), 0x0200 * (c + 1));
        }
}

TEST(PpuPalette, DmgShadesThroughRegister) {
    context_ptr ctx = make_context(regime::dmg);
    EXPECT_EQ(dmg_shade(0, 0xE4), 0);
    EXPECT_EQ(dmg_shade(3, 0xE4), 3);
    // 0x1B is 00 01 10 11 in binary; colour 1 selects bits 2-3, which hold 2.
    EXPECT_EQ(dmg_shade(1, 0x1B), 2);
    for (uint8_t c = 0; c < 4; ++c) {
        // Palette numbers 7 and 1 are passed, yet the colours still come from dmg_shades through
        // the register value.
        EXPECT_EQ(bg_color(ctx->ppu, ctx.get(), 7, c, 0x1B), dmg_shades[3 - c]);
        EXPECT_EQ(obj_color(ctx->ppu, ctx.get(), 1, c, 0xE4), dmg_shades[c]);
    }
}
