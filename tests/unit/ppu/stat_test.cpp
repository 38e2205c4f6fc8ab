// STAT, LY and interrupt edge cases around VBlank, the LCD switch and STAT
// writes.
#include "ppu_test_util.h"

using namespace ppu_test;

TEST(PpuStat, ResetStartsInVBlankOnLine145) {
    context_ptr ctx = make_context(regime::cgb);
    ppu_state* ppu = ctx->ppu;
    EXPECT_EQ(ppu->current_line, 145);
    EXPECT_EQ(ppu->mode, 1u);
    EXPECT_EQ(ppu->mode_cycles, 4u);
    // Line 153 reads LY 153 for 4 dots, then 0.
    advance(ctx.get(), 452 + 7 * 456);
    EXPECT_EQ(ppu->current_line, 153);
    EXPECT_EQ(ppu->mode_cycles, 0u);
    advance(ctx.get(), 3);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF44), 153);
    advance(ctx.get(), 1);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF44), 0);
    EXPECT_EQ(ppu->current_line, 153);
    advance(ctx.get(), 452);
    EXPECT_EQ(ppu->current_line, 0);
    EXPECT_EQ(ppu->mode, 2u);
}

TEST(PpuStat, FirstLineZeroAfterReset) {
    context_ptr ctx = make_context(regime::dmg);
    advance(ctx.get(), 452 + 8 * 456 - 1);
    EXPECT_EQ(ctx->ppu->current_line, 153);
    advance(ctx.get(), 1);
    EXPECT_EQ(ctx->ppu->current_line, 0);
    // Line 0 after VBlank shows mode 2 from its first dot.
    EXPECT_EQ(read_reg(ctx.get(), 0xFF41) & 3, 2);
    EXPECT_EQ(ctx->ppu->irq_mode, 2);
}

TEST(PpuStat, LycZeroRequestsFourDotsIntoLine153) {
    context_ptr ctx = make_context(regime::cgb);
    write_reg(ctx.get(), 0xFF45, 0);
    write_reg(ctx.get(), 0xFF41, 0x40);
    advance(ctx.get(), dots_to_line(0) - 456);  // start of line 153
    ASSERT_EQ(ctx->ppu->current_line, 153);
    if_reg(ctx.get()) = 0;
    advance(ctx.get(), 3);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 0);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF41) & 4, 0);
    advance(ctx.get(), 1);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 2);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF41) & 4, 4);
    // No second request when line 0 begins with LY still 0.
    if_reg(ctx.get()) = 0;
    advance(ctx.get(), 452 + 80);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 0);
}

// On lines 144-153 the LY=LYC bit is set and evaluated at the line start.
TEST(PpuStat, LycInVBlankRequestsAtLineStart) {
    context_ptr ctx = make_context(regime::cgb);
    write_reg(ctx.get(), 0xFF45, 150);
    write_reg(ctx.get(), 0xFF41, 0x40);
    if_reg(ctx.get()) = 0;
    advance(ctx.get(), 452 + 4 * 456 - 1);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 0);
    advance(ctx.get(), 1);
    EXPECT_EQ(ctx->ppu->current_line, 150);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 2);
}

TEST(PpuStat, VBlankEntryRaisesInterruptAndFrameDone) {
    context_ptr ctx = make_context(regime::cgb);
    advance(ctx.get(), dots_to_line(143) + 455);
    EXPECT_EQ(ctx->frame_done, 0);
    if_reg(ctx.get()) = 0;
    advance(ctx.get(), 1);
    EXPECT_EQ(ctx->ppu->current_line, 144);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF41) & 3, 1);
    EXPECT_EQ(if_reg(ctx.get()) & 1, 1);
    EXPECT_EQ(ctx->frame_done, 1);
    EXPECT_EQ(ctx->ppu->frame_ready, 1);
    // A frame nobody cleared still requests VBlank but raises no frame_done.
    ctx->frame_done = 0;
    if_reg(ctx.get()) = 0;
    advance(ctx.get(), dots_per_frame);
    EXPECT_EQ(if_reg(ctx.get()) & 1, 1);
    EXPECT_EQ(ctx->frame_done, 0);
    ppu_clear_frame_ready(ctx->ppu);
    advance(ctx.get(), dots_per_frame);
    EXPECT_EQ(ctx->frame_done, 1);
}

// With the OAM source enabled, the DMG model requests at VBlank entry through
// its extra OAM source; the CGB model requests four dots before line 143 ends.
TEST(PpuStat, OamSourceAroundVBlankEntryByModel) {
    struct model_case {
        regime model;
        uint32_t request_dot_in_143;  // 456 = at VBlank entry
    } cases[] = {{regime::dmg, 456}, {regime::cgb, 452}, {regime::compat, 452}};
    for (const model_case& mc : cases) {
        SCOPED_TRACE(int(mc.model));
        context_ptr ctx = make_context(mc.model);
        write_reg(ctx.get(), 0xFF41, 0x20);
        advance(ctx.get(), dots_to_line(143));
        if_reg(ctx.get()) = 0;
        uint32_t seen = 0;
        for (uint32_t d = 1; d <= 456; ++d) {
            advance(ctx.get(), 1);
            if (if_reg(ctx.get()) & 2) {
                EXPECT_EQ(seen, 0u) << "second request at " << d;
                seen = d;
                if_reg(ctx.get()) &= uint8_t(~2);
            }
        }
        EXPECT_EQ(seen, mc.request_dot_in_143);
        EXPECT_EQ(ctx->ppu->current_line, 144);
        // The extra DMG source is dropped again at once.
        EXPECT_EQ(ctx->ppu->dmg_vblank_oam, 0);
        EXPECT_EQ(ctx->ppu->stat_irq_state, 0);
    }
}

TEST(PpuStat, StatWriteDuringHBlankRequestsOnRisingEdgeOnly) {
    context_ptr ctx = make_context(regime::cgb);
    advance(ctx.get(), dots_to_line(20) + 300);
    ASSERT_EQ(ctx->ppu->mode, 0u);
    if_reg(ctx.get()) = 0;
    write_reg(ctx.get(), 0xFF41, 0x08);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 2);
    if_reg(ctx.get()) = 0;
    write_reg(ctx.get(), 0xFF41, 0x08);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 0);
    // Another source becoming true while the line is high requests nothing.
    write_reg(ctx.get(), 0xFF41, 0x48);
    write_reg(ctx.get(), 0xFF45, 20);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 0);
    // An LYC write that makes LY=LYC true with the line low requests.
    write_reg(ctx.get(), 0xFF41, 0x40);
    write_reg(ctx.get(), 0xFF45, 0);
    if_reg(ctx.get()) = 0;
    write_reg(ctx.get(), 0xFF45, 20);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 2);
}

TEST(PpuStat, StatReadAndWriteMasks) {
    context_ptr ctx = make_context(regime::cgb);
    advance(ctx.get(), dots_to_line(5) + 10);
    write_reg(ctx.get(), 0xFF41, 0xFF);
    // Bits 3-6 as written, bit 7 always reads 1, bits 0-2 stay the PPU's.
    EXPECT_EQ(read_reg(ctx.get(), 0xFF41), 0x80 | 0x78 | 2);
    write_reg(ctx.get(), 0xFF41, 0x00);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF41), 0x80 | 2);
    EXPECT_EQ(ctx->ppu->stat & 0x80, 0);
}

TEST(PpuStat, LcdOffFreezesAtLineZeroModeZero) {
    context_ptr ctx = make_context(regime::cgb);
    advance(ctx.get(), dots_to_line(40) + 100);
    write_reg(ctx.get(), 0xFF45, 0);
    write_reg(ctx.get(), 0xFF41, 0x40);
    uint8_t lyc_bit = ctx->ppu->stat & 4;
    write_reg(ctx.get(), 0xFF40, 0x11);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF44), 0);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF41) & 3, 0);
    EXPECT_EQ(ctx->io[0x44], 0);
    EXPECT_EQ(ctx->io[0x41] & 3, 0);
    // The LY=LYC bit keeps its value while the LCD is off.
    EXPECT_EQ(ctx->ppu->stat & 4, lyc_bit);
    ctx->frame_done = 0;
    if_reg(ctx.get()) = 0;
    advance(ctx.get(), 3 * dots_per_frame);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF44), 0);
    EXPECT_EQ(ctx->ppu->mode_cycles, 0u);
    EXPECT_EQ(ctx->frame_done, 0);
    EXPECT_EQ(if_reg(ctx.get()), 0);
    // Writing LCDC without changing bit 7 has no timing effect.
    write_reg(ctx.get(), 0xFF40, 0x13);
    EXPECT_EQ(ctx->ppu->startup, 0);
}

// With the LCD off STAT and LYC writes only store: no STAT update, no
// evaluation, so no request even with a source enabled that would hold.
TEST(PpuStat, StatAndLycWritesWithTheLcdOffOnlyStore) {
    context_ptr ctx = make_context(regime::cgb);
    advance(ctx.get(), dots_to_line(40) + 300);
    write_reg(ctx.get(), 0xFF40, 0x11);
    ASSERT_EQ(ctx->ppu->irq_mode, 0);
    const uint8_t status_bits = ctx->ppu->stat & 0x07;
    if_reg(ctx.get()) = 0;
    write_reg(ctx.get(), 0xFF41, 0x48);  // HBlank and LY=LYC sources
    write_reg(ctx.get(), 0xFF45, 0);     // LY is 0
    EXPECT_EQ(if_reg(ctx.get()), 0);
    EXPECT_EQ(ctx->ppu->stat_irq_state, 0);
    EXPECT_EQ(ctx->ppu->stat & 0x07, status_bits);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF41), 0x80 | 0x48 | status_bits);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF45), 0);
}

// Rewriting LCDC with bit 7 kept set leaves the line timing alone.
TEST(PpuStat, LcdcWriteKeepingTheEnableBitKeepsTiming) {
    context_ptr a = make_context(regime::cgb), b = make_context(regime::cgb);
    for (machine_context* c : {a.get(), b.get()}) {
        write_reg(c, 0xFF41, 0x68);
        advance(c, dots_to_line(20) + 300);
    }
    write_reg(b.get(), 0xFF40, 0x93);
    write_reg(b.get(), 0xFF40, 0x91);
    for (uint32_t chunk : {0u, 1u, 155u, 456u, dots_per_frame}) {
        SCOPED_TRACE(chunk);
        advance(a.get(), chunk);
        advance(b.get(), chunk);
        EXPECT_EQ(a->ppu->startup, b->ppu->startup);
        EXPECT_EQ(a->ppu->mode, b->ppu->mode);
        EXPECT_EQ(a->ppu->mode_cycles, b->ppu->mode_cycles);
        EXPECT_EQ(a->ppu->current_line, b->ppu->current_line);
        EXPECT_EQ(a->ppu->stat, b->ppu->stat);
        EXPECT_EQ(if_reg(a.get()), if_reg(b.get()));
    }
}

// The start-up line: 79 dots of mode 0, drawing without an OAM scan, 452 dots
// in all; line 1 raises the OAM source after 3 dots like a regular line.
TEST(PpuStat, LcdStartupLine) {
    context_ptr ctx = make_context(regime::cgb);
    write_reg(ctx.get(), 0xFF40, 0x11);
    write_reg(ctx.get(), 0xFF41, 0x20);
    if_reg(ctx.get()) = 0;
    ctx->frame_done = 0;
    write_reg(ctx.get(), 0xFF40, 0x91);
    EXPECT_EQ(ctx->ppu->startup, 1);
    for (uint32_t d = 0; d < 79; ++d) {
        ASSERT_EQ(read_reg(ctx.get(), 0xFF41) & 3, 0) << d;
        advance(ctx.get(), 1);
    }
    EXPECT_EQ(ctx->ppu->mode, 3u);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF41) & 3, 3);
    EXPECT_EQ(ctx->ppu->startup, 2);
    advance(ctx.get(), 172);
    EXPECT_EQ(ctx->ppu->mode, 0u);
    EXPECT_EQ(ctx->ppu->hblank_dots, 452 - 79 - 172);
    advance(ctx.get(), 452 - 79 - 172 - 1);
    EXPECT_EQ(ctx->ppu->current_line, 0);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 0) << "no early OAM event ends the start-up line";
    advance(ctx.get(), 1);
    EXPECT_EQ(ctx->ppu->current_line, 1);
    EXPECT_EQ(ctx->ppu->irq_mode, 0);
    advance(ctx.get(), 2);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 0);
    advance(ctx.get(), 1);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 2);
    EXPECT_EQ(ctx->frame_done, 0);
    advance(ctx.get(), 143 * 456 - 3);
    EXPECT_EQ(ctx->ppu->current_line, 144);
    EXPECT_EQ(ctx->frame_done, 1);
}

TEST(PpuStat, LcdEnableWithLycZeroRequestsAtOnce) {
    context_ptr ctx = make_context(regime::cgb);
    write_reg(ctx.get(), 0xFF40, 0x11);
    write_reg(ctx.get(), 0xFF45, 0);
    write_reg(ctx.get(), 0xFF41, 0x40);
    if_reg(ctx.get()) = 0;
    write_reg(ctx.get(), 0xFF40, 0x91);
    EXPECT_EQ(if_reg(ctx.get()) & 2, 2);
}

// The palette-data write tests the internal mode, the read the visible one;
// they differ for the first dots of drawing and, on a line without sprites,
// for the first dot of HBlank.
TEST(PpuStat, PaletteAccessAroundDrawing) {
    context_ptr ctx = make_context(regime::cgb);
    write_reg(ctx.get(), 0xFF68, 0x80);
    advance(ctx.get(), dots_to_line(3) + 81);
    // Drawing has run 1 dot: internal mode 3 refuses the write, STAT still
    // shows 2 so the read answers palette RAM.
    ASSERT_EQ(ctx->ppu->mode, 3u);
    ASSERT_EQ(ctx->ppu->visible_mode, 2);
    write_reg(ctx.get(), 0xFF69, 0x55);
    EXPECT_EQ(ctx->ppu->bg_palette_ram[0], 0xFF);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF68), 0xC1) << "the index advances even when the write is refused";
    EXPECT_EQ(read_reg(ctx.get(), 0xFF69), ctx->ppu->bg_palette_ram[1]);
    advance(ctx.get(), 2);
    ASSERT_EQ(ctx->ppu->visible_mode, 3);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF69), 0xFF);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF68), 0xC1) << "reads never move the index";
    // First dot of HBlank on a line without sprites: STAT still shows 3, the
    // internal mode is 0, so writes land and reads answer 0xFF.
    advance(ctx.get(), 172 - 3);
    ASSERT_EQ(ctx->ppu->mode, 0u);
    ASSERT_EQ(ctx->ppu->visible_mode, 3);
    write_reg(ctx.get(), 0xFF69, 0x12);
    EXPECT_EQ(ctx->ppu->bg_palette_ram[1], 0x12);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF69), 0xFF);
    advance(ctx.get(), 1);
    EXPECT_EQ(ctx->ppu->visible_mode, 0);
    write_reg(ctx.get(), 0xFF68, 0x82);
    EXPECT_EQ(read_reg(ctx.get(), 0xFF69), ctx->ppu->bg_palette_ram[2]);
}

// The clock's common tick counts owed dots without stepping while they end
// before `ppu_dots_until_event`: until then nothing but `mode_cycles` may
// change, and IF neither. Checked on every model, through regular frames and
// through the LCD start-up line.
TEST(PpuStat, DotsUntilEventMatchesStepping) {
    auto check_events = [](machine_context* ctx, int events) {
        for (int i = 0; i < events; ++i) {
            uint32_t n = ppu_dots_until_event(ctx->ppu, ctx);
            ASSERT_GT(n, 0u);
            ppu_state before = *ctx->ppu;
            uint8_t if_before = if_reg(ctx);
            if (n > 1) {
                advance(ctx, n - 1);
                ppu_state after = *ctx->ppu;
                EXPECT_EQ(after.mode_cycles, before.mode_cycles + n - 1);
                after.mode_cycles = before.mode_cycles;
                ASSERT_EQ(std::memcmp(&after, &before, sizeof before), 0) << "event " << i;
                ASSERT_EQ(if_reg(ctx), if_before) << "event " << i;
            }
            advance(ctx, 1);
        }
    };
    for (regime model : {regime::cgb, regime::dmg, regime::compat}) {
        SCOPED_TRACE(int(model));
        context_ptr ctx = make_context(model);
        put_sprite(ctx.get(), 0, 40, 50, 0, 0);
        write_reg(ctx.get(), 0xFF41, 0x78);
        check_events(ctx.get(), 3000);
        write_reg(ctx.get(), 0xFF40, 0x11);
        EXPECT_EQ(ppu_dots_until_event(ctx->ppu, ctx.get()), 0xFFFFFFFFu);
        write_reg(ctx.get(), 0xFF40, 0x91);
        ASSERT_EQ(ctx->ppu->startup, 1);
        check_events(ctx.get(), 3000);
    }
    EXPECT_EQ(ppu_dots_until_event(nullptr, nullptr), 0xFFFFFFFFu);
}
