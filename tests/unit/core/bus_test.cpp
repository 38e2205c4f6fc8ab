// The bus decoder: work RAM banks and echo, OAM and the unusable area, high
// RAM and IE, OAM DMA conflicts by model, source and address, and the VRAM
// and OAM locks by PPU mode.
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "ppu/ppu_state.h"

namespace {

using namespace core_test;

// Each test sets up a context, puts memory, registers, DMA or PPU state in place, then goes
// through the bus functions and checks what the CPU would see, often along with the array behind
// it. Writing the fields directly lets a test reach a state without running the clock. Tests that
// call drop_ppu leave the locks to the mode bits in STAT, while LocksByPpuMode sets the modes in
// the PPU itself. The larger cases are tables with one expected answer per row.
TEST(Bus, WorkRamBanksAndEcho) {
    context_ptr ctx = make_context(model::cgb);
    write8(ctx.get(), 0xE123, 0x11);
    EXPECT_EQ(read8(ctx.get(), 0xC123), 0x11);
    write8(ctx.get(), 0xFF70, 0x03);
    write8(ctx.get(), 0xF000, 0x33);
    // Banks lie one after another in wram, 0x1000 bytes each, so bank 3 starts at 0x3000.
    EXPECT_EQ(ctx->wram[3 * 0x1000], 0x33) << "F000 lands at D000 of the current bank";
    EXPECT_EQ(read8(ctx.get(), 0xD000), 0x33);
    write8(ctx.get(), 0xFF70, 0x01);
    // Bank 1 was never written, so reading 0 shows that 0x33 went to bank 3 alone.
    EXPECT_EQ(read8(ctx.get(), 0xD000), 0x00);
    EXPECT_EQ(read8(ctx.get(), 0xFDFF), read8(ctx.get(), 0xDDFF));
}

TEST(Bus, DmgIgnoresTheWorkRamBankRegister) {
    context_ptr ctx = make_context(model::dmg);
    write8(ctx.get(), 0xFF70, 0x05);
    write8(ctx.get(), 0xD000, 0x44);
    // The write asked for bank 5; on DMG the bank must stay 1, so D000 lands at offset 0x1000.
    EXPECT_EQ(ctx->wram_bank, 1);
    EXPECT_EQ(ctx->wram[0x1000], 0x44);
}

TEST(Bus, VideoRamBanks) {
    context_ptr ctx = make_context(model::cgb);
    drop_ppu(ctx.get());
    write8(ctx.get(), 0x8001, 0xA1);
    write8(ctx.get(), 0xFF4F, 0x01);
    write8(ctx.get(), 0x8001, 0xB2);
    EXPECT_EQ(ctx->vram[1], 0xA1);
    // Bank 1 of video RAM starts at 0x2000, so the same CPU address reaches a second byte and
    // leaves the first unchanged.
    EXPECT_EQ(ctx->vram[0x2001], 0xB2);
    EXPECT_EQ(read8(ctx.get(), 0x8001), 0xB2);
}

TEST(Bus, OamUnusableAreaHighRamAndIe) {
    context_ptr ctx = make_context(model::cgb);
    drop_ppu(ctx.get());
    write8(ctx.get(), 0xFE9F, 0x12);
    EXPECT_EQ(read8(ctx.get(), 0xFE9F), 0x12);
    // These are the two ends of the unusable range: what is written there is not read back.
    for (uint16_t a : {uint16_t{0xFEA0}, uint16_t{0xFEFF}}) {
        write8(ctx.get(), a, 0x34);
        EXPECT_EQ(read8(ctx.get(), a), 0xFF);
    }
    write8(ctx.get(), 0xFF80, 0x56);
    write8(ctx.get(), 0xFFFE, 0x57);
    EXPECT_EQ(ctx->hram[0], 0x56);
    // FFFE is the last byte of high RAM, 0xFFFE - 0xFF80 = 126; the next address, FFFF, is IE and
    // is stored in io.
    EXPECT_EQ(ctx->hram[126], 0x57);
    write8(ctx.get(), 0xFFFF, 0xE5);
    EXPECT_EQ(ctx->io[reg_ie], 0xE5);
    EXPECT_EQ(read8(ctx.get(), 0xFFFF), 0xE5);
}

TEST(Bus, PeekIgnoresLocksAndConflicts) {
    context_ptr ctx = make_context(model::cgb);
    const std::vector<uint8_t> rom = make_rom(4, 0x1B, 0x02);
    ASSERT_TRUE(context_load_rom(ctx.get(), rom.data(), rom.size()));
    drop_ppu(ctx.get());
    ctx->vram[0x10] = 0x66;
    ctx->io[reg_stat] = 0x03;  // drawing: the CPU is locked out
    EXPECT_EQ(read8(ctx.get(), 0x8010), 0xFF);
    EXPECT_EQ(bus_peek(ctx.get(), 0x8010), 0x66);
    ctx->eram[5] = 0x77;
    EXPECT_EQ(bus_peek(ctx.get(), 0xA005), 0xFF) << "cartridge RAM disabled";
    ctx->ram_enabled = 1;
    EXPECT_EQ(bus_peek(ctx.get(), 0xA005), 0x77);
    ctx->ram_bank = 1;
    EXPECT_EQ(bus_peek(ctx.get(), 0xA005), 0xFF) << "bank past the 8 KiB of RAM";
    ctx->wram[0x0123] = 0x88;
    EXPECT_EQ(bus_peek(ctx.get(), 0xE123), 0x88);
    ctx->oam[0] = 0x99;
    // OAM holds 0x99, yet the peek must answer 0xFF, so it cannot be used here to inspect OAM.
    EXPECT_EQ(bus_peek(ctx.get(), 0xFE00), 0xFF);
    EXPECT_EQ(bus_peek(ctx.get(), 0xFF80), 0xFF);
    // The peek ignores locks but still follows the mapper: after this write, 4000 shows bank 2.
    write8(ctx.get(), 0x2000, 0x02);
    EXPECT_EQ(bus_peek(ctx.get(), 0x4000), 0x02);
    ctx->dma.active = 1;
    ctx->dma.active_source_high = 0xC0;
    EXPECT_EQ(read8(ctx.get(), 0xC123), 0xFF);
    // The same address that read8 finds blocked by the transfer still peeks as 0x88, the byte
    // stored above through wram.
    EXPECT_EQ(bus_peek(ctx.get(), 0xC123), 0x88);
}

// source_page is the high byte of the transfer's source; address is the one the CPU touches
// meanwhile.
struct conflict_row {
    model m;
    uint8_t source_page;
    uint16_t address;
    bool blocked;
};

TEST(Bus, OamDmaConflictsByModelSourceAndAddress) {
    // The FF46 and FF80 to FFFE rows are exceptions to the DMG rule and stay free. The models also
    // differ below FE00: a DMG transfer from 0x40 blocks D000, while a CGB transfer from 0x00
    // leaves C000 free.
    const conflict_row rows[] = {
        // DMG: everything from FE00 up; below it the source's side of the bus.
        {model::dmg, 0xC0, 0x0000, true},  {model::dmg, 0xC0, 0xA000, true},  {model::dmg, 0xC0, 0xC000, true},
        {model::dmg, 0xC0, 0xE000, true},  {model::dmg, 0xC0, 0x8000, false}, {model::dmg, 0xC0, 0xFE00, true},
        {model::dmg, 0xC0, 0xFF00, true},  {model::dmg, 0xC0, 0xFFFF, true},  {model::dmg, 0xC0, 0xFF80, false},
        {model::dmg, 0xC0, 0xFFFE, false}, {model::dmg, 0xC0, 0xFF46, false}, {model::dmg, 0x80, 0x8000, true},
        {model::dmg, 0x80, 0x9FFF, true},  {model::dmg, 0x80, 0xC000, false}, {model::dmg, 0x80, 0x0000, false},
        {model::dmg, 0x80, 0xFE00, true},  {model::dmg, 0x40, 0x0000, true},  {model::dmg, 0x40, 0xD000, true},
        {model::dmg, 0x40, 0x8000, false},
        // CGB: nothing from FE00 up; below it only the source's own class.
        {model::cgb, 0xC0, 0xC000, true},  {model::cgb, 0xC0, 0xE000, true},  {model::cgb, 0xC0, 0x0000, false},
        {model::cgb, 0xC0, 0xA000, false}, {model::cgb, 0xC0, 0x8000, false}, {model::cgb, 0xC0, 0xFE00, false},
        {model::cgb, 0xC0, 0xFF00, false}, {model::cgb, 0xC0, 0xFFFF, false}, {model::cgb, 0x00, 0x0000, true},
        {model::cgb, 0x00, 0xA000, true},  {model::cgb, 0x00, 0xC000, false}, {model::cgb, 0xA0, 0x4000, true},
        {model::cgb, 0x80, 0x8000, true},  {model::cgb, 0x80, 0xC000, false},
        {model::compat, 0xC0, 0xFE00, false},
    };
    for (const conflict_row& r : rows) {
        context_ptr ctx = make_context(r.m);
        ctx->dma.active = 1;
        ctx->dma.active_source_high = r.source_page;
        // The value matters: if the decoder used source_high, the CGB row with source C0 and
        // address C000 would come out free and fail.
        ctx->dma.source_high = 0x00;  // a newer request does not change the running source
        EXPECT_EQ(oam_dma_blocks_access(ctx.get(), r.address), r.blocked)
            << "model " << int(r.m) << " source " << std::hex << int(r.source_page) << " address " << r.address;
    }
}

TEST(Bus, DmaStartClaimsTheBusForTheLastFourCyclesOfItsDelay) {
    context_ptr ctx = make_context(model::cgb);
    // The transfer is only pending, not active, so its source is given in source_high. A delay of
    // 5 leaves the bus free and 4 claims it.
    ctx->dma.pending = 1;
    ctx->dma.source_high = 0xC0;
    ctx->dma.start_delay = 5;
    EXPECT_FALSE(oam_dma_blocks_access(ctx.get(), 0xC000));
    ctx->dma.start_delay = 4;
    EXPECT_TRUE(oam_dma_blocks_access(ctx.get(), 0xC000));
    // A null context is accepted and blocks nothing.
    EXPECT_FALSE(oam_dma_blocks_access(nullptr, 0xC000));
}

TEST(Bus, BlockedAccessesDuringDma) {
    for (model m : {model::dmg, model::cgb}) {
        context_ptr ctx = make_context(m);
        drop_ppu(ctx.get());
        // Each byte tells its own index, so a read shows which one was moved: index 5 holds 0x45.
        for (int i = 0; i < 0x100; ++i) ctx->wram[i] = static_cast<uint8_t>(0x40 + i);
        ctx->vram[0] = 0x5A;
        ctx->dma.active = 1;
        ctx->dma.active_source_high = 0xC0;
        // Progress 6 means bytes 0 to 5 have moved, so DMG returns 0x45 although the CPU asked for
        // D000.
        ctx->dma.progress = 6;
        const bool dmg = m == model::dmg;
        EXPECT_EQ(read8(ctx.get(), 0xD000), dmg ? 0x45 : 0xFF) << "DMG sees the byte moved last";
        EXPECT_EQ(read8(ctx.get(), 0x8000), 0x5A) << "the video bus stays free";
        write8(ctx.get(), 0xC010, 0x00);
        // 0x50 is the original fill, 0x40 + 0x10.
        EXPECT_EQ(ctx->wram[0x10], 0x50) << "write dropped";
        EXPECT_EQ(read8(ctx.get(), 0xFF80 + 1), 0x00) << "high RAM stays free";
        ctx->dma.progress = 0;
        EXPECT_EQ(read8(ctx.get(), 0xD000), 0xFF) << "nothing moved yet";
    }
}

struct lock_row {
    uint32_t mode;
    uint8_t visible_mode;
    bool vram, oam_read, oam_write;
};

TEST(Bus, LocksByPpuMode) {
    // In these rows VRAM is blocked when either mode is 3, and OAM reads when mode is 2 or
    // visible_mode is 2 or 3. OAM writes are blocked when visible_mode is 3 or both are 2. So 3/2
    // blocks VRAM and OAM reads but lets an OAM write through.
    const lock_row rows[] = {
        {0, 0, false, false, false}, {1, 1, false, false, false}, {2, 2, false, true, true},
        {3, 3, true, true, true},    {2, 0, false, true, false},  {0, 2, false, true, false},
        {3, 2, true, true, false},   {2, 3, true, true, true},    {3, 0, true, false, false},
    };
    context_ptr ctx = make_context(model::cgb);
    // The loop writes through this pointer, so the test must stop here if it is null.
    ASSERT_NE(ctx->ppu, nullptr);
    for (const lock_row& r : rows) {
        ctx->ppu->mode = r.mode;
        ctx->ppu->visible_mode = r.visible_mode;
        EXPECT_EQ(vram_blocked(ctx.get()), r.vram) << r.mode << "/" << int(r.visible_mode);
        EXPECT_EQ(oam_read_blocked(ctx.get()), r.oam_read) << r.mode << "/" << int(r.visible_mode);
        EXPECT_EQ(oam_write_blocked(ctx.get()), r.oam_write) << r.mode << "/" << int(r.visible_mode);
    }
}

TEST(Bus, WithoutAPpuTheStatModeLocks) {
    context_ptr ctx = make_context(model::cgb);
    drop_ppu(ctx.get());
    ctx->vram[0] = 0x12;
    ctx->oam[0] = 0x34;
    struct row {
        uint8_t stat_mode;
        uint8_t want_vram, want_oam;
    };
    // The order of the rows matters, because a blocked write is recognised by the value an earlier
    // row left behind.
    const row rows[] = {{0, 0x12, 0x34}, {1, 0x12, 0x34}, {2, 0x12, 0xFF}, {3, 0xFF, 0xFF}};
    for (const row& r : rows) {
        ctx->io[reg_stat] = static_cast<uint8_t>(0x80 | r.stat_mode);
        EXPECT_EQ(read8(ctx.get(), 0x8000), r.want_vram) << int(r.stat_mode);
        EXPECT_EQ(read8(ctx.get(), 0xFE00), r.want_oam) << int(r.stat_mode);
        write8(ctx.get(), 0x8001, r.stat_mode + 1);
        write8(ctx.get(), 0xFE01, r.stat_mode + 1);
        // Each row writes its mode plus 1. In mode 3 the 4 is dropped and VRAM keeps the 3 from
        // mode 2; OAM already refuses in mode 2 and keeps the 2 from mode 1.
        EXPECT_EQ(ctx->vram[1], r.stat_mode == 3 ? 3 : r.stat_mode + 1) << "VRAM writes blocked in mode 3 only";
        EXPECT_EQ(ctx->oam[1], r.stat_mode >= 2 ? 2 : r.stat_mode + 1) << "OAM writes blocked in modes 2 and 3";
    }
}

// The addresses are the first and last of each range. The external class has two parts, with video
// RAM between them, which is why a CGB transfer from A000 also blocks 4000.
TEST(Bus, BusClasses) {
    EXPECT_EQ(bus_class(0x0000), bus_external);
    EXPECT_EQ(bus_class(0x7FFF), bus_external);
    EXPECT_EQ(bus_class(0x8000), bus_video);
    EXPECT_EQ(bus_class(0x9FFF), bus_video);
    EXPECT_EQ(bus_class(0xA000), bus_external);
    EXPECT_EQ(bus_class(0xBFFF), bus_external);
    EXPECT_EQ(bus_class(0xC000), bus_internal);
    EXPECT_EQ(bus_class(0xFFFF), bus_internal);
}

}  // namespace
