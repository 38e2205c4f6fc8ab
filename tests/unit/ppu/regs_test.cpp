// PPU record reset, register reads and writes, and the I/O mirror.
#include "ppu_test_util.h"

using namespace ppu_test;

TEST(PpuRegs, ResetValuesPerRegime) {
    struct reset_case {
        regime model;
        uint32_t argb;
        uint16_t rgb555;
        // `io_opri` is the mirrored form of `opri` with the upper seven bits set: 0xFE for 0 and
        // 0xFF for 1.
        uint8_t dma, opri, io_opri;
    } cases[] = {
        {regime::cgb, 0xFFFFFFFF, 0x7FFF, 0x00, 0, 0xFE},
        {regime::dmg, 0xFFE0F8D0, 0x67DC, 0xFF, 1, 0xFF},
        {regime::compat, 0xFFE0F8D0, 0x67DC, 0x00, 1, 0xFF},
    };
    for (const reset_case& rc : cases) {
        SCOPED_TRACE(int(rc.model));
        context_ptr ctx = make_context(rc.model);
        const ppu_state* ppu = ctx->ppu;
        // ASSERT stops at the first wrong pixel instead of reporting each one.
        for (int i = 0; i < screen_pixels; ++i) {
            ASSERT_EQ(ppu->rgb_framebuffer[i], rc.argb);
            ASSERT_EQ(ppu->color_framebuffer[i], rc.rgb555);
            ASSERT_EQ(ppu->framebuffer[i], 0);
        }
        EXPECT_EQ(ppu->dma, rc.dma);
        EXPECT_EQ(ppu->opri, rc.opri);
        // The mirror of 0xFF40-0xFF4B in address order. 0x81 is STAT with bit 7 and mode 1, the
        // second 0x91 is LY 145, and only the DMA entry depends on the model.
        const uint8_t io_regs[] = {0x91, 0x81, 0, 0, 0x91, 0, rc.dma, 0xFC, 0xFF, 0xFF, 0, 0};
        for (int i = 0; i < 12; ++i) EXPECT_EQ(ctx->io[0x40 + i], io_regs[i]) << "FF4" << std::hex << i;
        // 0xC0 is index 0 with auto-increment on and bit 6, which reads as 1.
        EXPECT_EQ(ctx->io[0x68], 0xC0);
        EXPECT_EQ(ctx->io[0x6A], 0xC0);
        EXPECT_EQ(ctx->io[0x6C], rc.io_opri);
        EXPECT_EQ(ppu->latched_lcdc, 0x91);
        EXPECT_EQ(ppu->latched_bgp, 0xFC);
        // Bit 2 of LCDC 0x91 is clear, which selects 8-line sprites.
        EXPECT_EQ(ppu->sprite_height, 8);
    }
}

TEST(PpuRegs, PaletteRamAtReset) {
    context_ptr cgb = make_context(regime::cgb);
    // Eight palettes of four 2-byte colours cover all 64 bytes of each RAM.
    for (int p = 0; p < 8; ++p)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(palette_ram_color(cgb->ppu->bg_palette_ram, p, c), 0x7FFF);
            EXPECT_EQ(palette_ram_color(cgb->ppu->obj_palette_ram, p, c), 0x7FFF);
        }
    context_ptr dmg = make_context(regime::dmg);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(dmg->ppu->bg_palette_ram[i], 0);
        EXPECT_EQ(dmg->ppu->obj_palette_ram[i], 0);
    }
}

TEST(PpuRegs, InitWithoutContextIsTheDmgRegime) {
    ppu_state* ppu = new ppu_state;
    // The 0xAA fill makes a field that ppu_init fails to set stand out, even one expected to be 0.
    std::memset(ppu, 0xAA, sizeof *ppu);
    ppu_init(ppu);
    EXPECT_EQ(ppu->rgb_framebuffer[0], 0xFFE0F8D0u);
    EXPECT_EQ(ppu->dma, 0xFF);
    // Padding members have to be cleared as well, like the named fields.
    EXPECT_EQ(ppu->padding25[0], 0);
    EXPECT_EQ(ppu->padding161513[6], 0);
    EXPECT_EQ(ppu->sprite_index[9], 0) << "sprite slots start zeroed";
    delete ppu;
}

TEST(PpuRegs, AutoIncrementFillsPaletteRamAndWraps) {
    context_ptr ctx = make_context(regime::cgb);
    advance(ctx.get(), dots_to_line(150));  // VBlank: writes allowed
    // Bit 7 turns auto-increment on, and the index starts at 0.
    write_reg(ctx.get(), 0xFF68, 0x80);
    for (int i = 0; i < 64; ++i) write_reg(ctx.get(), 0xFF69, uint8_t(i * 3));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(ctx->ppu->bg_palette_ram[i], uint8_t(i * 3));
    // After 64 writes the index has wrapped from 63 to 0, while bit 7 stays set.
    EXPECT_EQ(read_reg(ctx.get(), 0xFF68), 0xC0);
    EXPECT_EQ(ctx->io[0x68], 0xC0);
    // OCPS the same, from index 0x3E: wraps after two writes; bit 6 stored 0.
    write_reg(ctx.get(), 0xFF6A, 0xFE);
    EXPECT_EQ(ctx->ppu->obpi, 0xBE);
    write_reg(ctx.get(), 0xFF6B, 1);
    write_reg(ctx.get(), 0xFF6B, 2);
    write_reg(ctx.get(), 0xFF6B, 3);
    EXPECT_EQ(ctx->ppu->obj_palette_ram[0x3E], 1);
    EXPECT_EQ(ctx->ppu->obj_palette_ram[0x3F], 2);
    EXPECT_EQ(ctx->ppu->obj_palette_ram[0x00], 3);
    // The three writes moved the index 0x3E, 0x3F, 0x00, 0x01; with bits 7 and 6 that reads 0xC1.
    EXPECT_EQ(read_reg(ctx.get(), 0xFF6A), 0xC1);
    EXPECT_EQ(ctx->io[0x6A], 0xC1);
    // Without auto-increment the index stays.
    write_reg(ctx.get(), 0xFF68, 0x05);
    // Both writes go to byte 5, so the second value replaces the first, and the index reads back
    // as 0x45 with bit 6 set.
    write_reg(ctx.get(), 0xFF69, 0x77);
    write_reg(ctx.get(), 0xFF69, 0x78);
    EXPECT_EQ(ctx->ppu->bg_palette_ram[5], 0x78);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF68), 0x45);
}

TEST(PpuRegs, PlainRegistersAndMirror) {
    context_ptr ctx = make_context(regime::cgb);
    // These registers read back exactly what was written. LCDC, STAT and LY are left out because
    // they do more than store a value.
    const uint16_t plain[] = {0xFF42, 0xFF43, 0xFF45, 0xFF47, 0xFF48, 0xFF49, 0xFF4A, 0xFF4B};
    for (uint16_t address : plain) {
        write_reg(ctx.get(), address, 0x5A);
        EXPECT_EQ(read_reg(ctx.get(), address), 0x5A) << std::hex << address;
        EXPECT_EQ(ctx->io[address - 0xFF00], 0x5A) << std::hex << address;
    }
    // LY is read-only.
    uint8_t ly = read_reg(ctx.get(), 0xFF44);
    // The write is dropped, so LY keeps the line the PPU is on.
    write_reg(ctx.get(), 0xFF44, 0x33);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF44), ly);
    // Addresses outside the register set read 0xFF and are ignored.
    EXPECT_EQ(read_reg(ctx.get(), 0xFF4C), 0xFF);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF6C), 0xFF);
    uint8_t vbk_mirror = ctx->io[0x4F];
    // The PPU does not handle 0xFF4F, so the mirror byte must not change either.
    write_reg(ctx.get(), 0xFF4F, 1);
    EXPECT_EQ(ctx->io[0x4F], vbk_mirror);
    // A write without a context skips the mirror.
    ppu_write_register(ctx->ppu, nullptr, 0xFF42, 0x11);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF42), 0x11);
    // The mirror still holds 0x5A from the loop above, while the register itself took 0x11.
    EXPECT_EQ(ctx->io[0x42], 0x5A);
}
