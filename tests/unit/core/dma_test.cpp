// OAM DMA, HDMA and serial timelines.
#include <gtest/gtest.h>

#include <vector>

#include "core/dma.h"
#include "core_test_support.h"

namespace {

using namespace core_test;

// Drives the two copy engines and the serial port through their I/O registers and pins down, cycle
// by cycle, when their effects show. Each test builds a fresh context, usually fills a source page
// in work RAM, starts the unit with a register write and then advances it with tick or
// hdma_hblank_step. Results are read from the context's own fields as well as through read8.
// Register writes cost no cycles here, so cycle counts measure the transfer alone. The serial
// tests share one global log of sent bytes, which has to be cleared before it is checked.
void fill_page(machine_context* ctx, uint16_t base, uint8_t seed) {
    for (int i = 0; i < 0x100; ++i) write8(ctx, static_cast<uint16_t>(base + i), static_cast<uint8_t>(seed + i));
}

// The transfer waits 8 cycles, then copies one byte per 4 cycles, so it ends at 8 + 160 * 4 = 648.
// Ticking singly shows both sides of each boundary, and the loop runs on to 660 to show that the
// unit then stays idle.
TEST(OamDma, TimelineFromStartToIdle) {
    context_ptr ctx = make_context(model::cgb);
    fill_page(ctx.get(), 0xC100, 0x20);
    write8(ctx.get(), 0xFF46, 0xC1);
    EXPECT_EQ(ctx->dma.pending, 1);
    EXPECT_EQ(ctx->dma.start_delay, 8);
    EXPECT_EQ(ctx->io[reg_dma], 0xC1);
    for (uint32_t cycle = 1; cycle <= 660; ++cycle) {
        tick(ctx.get(), 1);
        if (cycle < 8) {
            EXPECT_EQ(ctx->dma.pending, 1) << cycle;
        }
        if (cycle == 8) {
            EXPECT_EQ(ctx->dma.pending, 0);
            EXPECT_EQ(ctx->dma.active, 1);
            EXPECT_EQ(ctx->dma.progress, 0);
        }
        if (cycle == 11) {
            EXPECT_EQ(ctx->dma.progress, 0);
        }
        if (cycle == 12) {
            EXPECT_EQ(ctx->dma.progress, 1);
            EXPECT_EQ(ctx->oam[0], 0x20) << "the first byte from C100";
        }
        // One cycle before the end, (647 - 8) / 4 gives 159 whole bytes.
        if (cycle == 647) {
            EXPECT_EQ(ctx->dma.progress, 159);
            EXPECT_EQ(ctx->dma.active, 1);
        }
        if (cycle == 648) {
            EXPECT_EQ(ctx->dma.progress, 160);
            EXPECT_EQ(ctx->dma.active, 0);
            EXPECT_EQ(ctx->oam[159], static_cast<uint8_t>(0x20 + 159));
        }
    }
    EXPECT_EQ(ctx->dma.active, 0);
    EXPECT_EQ(ctx->dma.pending, 0);
}

// The tick sizes straddle the same boundaries: 10 ends inside the first byte, 12 completes it, 647
// leaves 159 bytes, and 671 overshoots the end, where progress must stop at 160.
TEST(OamDma, LargeTicksGiveTheSameResult) {
    context_ptr ctx = make_context(model::cgb);
    fill_page(ctx.get(), 0xC000, 0x80);
    write8(ctx.get(), 0xFF46, 0xC0);
    tick(ctx.get(), 10);
    EXPECT_EQ(ctx->dma.progress, 0);
    tick(ctx.get(), 2);
    EXPECT_EQ(ctx->dma.progress, 1);
    tick(ctx.get(), 635);
    EXPECT_EQ(ctx->dma.progress, 159);
    tick(ctx.get(), 24);
    EXPECT_EQ(ctx->dma.progress, 160);
    EXPECT_EQ(ctx->dma.active, 0);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(ctx->oam[i], static_cast<uint8_t>(0x80 + i));
}

// After 100 cycles (100 - 8) / 4 = 23 bytes are done. The restart delay of 8 cycles lets the old
// transfer copy bytes 23 and 24, and only then do source and progress switch to the new page.
TEST(OamDma, RestartLetsTheOldTransferRunDuringTheDelay) {
    context_ptr ctx = make_context(model::cgb);
    fill_page(ctx.get(), 0xC100, 0x00);
    fill_page(ctx.get(), 0xC200, 0x80);
    write8(ctx.get(), 0xFF46, 0xC1);
    tick(ctx.get(), 100);
    ASSERT_EQ(ctx->dma.progress, 23);
    write8(ctx.get(), 0xFF46, 0xC2);
    EXPECT_EQ(ctx->dma.active_source_high, 0xC1) << "the running transfer keeps its source";
    tick(ctx.get(), 8);
    EXPECT_EQ(ctx->oam[24], 24) << "two more old bytes during the delay";
    EXPECT_EQ(ctx->dma.progress, 0);
    EXPECT_EQ(ctx->dma.active_source_high, 0xC2);
    tick(ctx.get(), 640);
    EXPECT_EQ(ctx->oam[0], 0x80);
    EXPECT_EQ(ctx->oam[159], static_cast<uint8_t>(0x80 + 159));
}

// On DMG source page FE reads the work RAM 0x2000 below it, which is why DE00 is filled. In CGB
// mode the same source yields FF.
TEST(OamDma, SourcesFromE000Up) {
    for (model m : {model::dmg, model::cgb}) {
        context_ptr ctx = make_context(m);
        fill_page(ctx.get(), 0xDE00, 0x10);
        write8(ctx.get(), 0xFF46, 0xFE);
        tick(ctx.get(), 648);
        const bool dmg = m == model::dmg;
        EXPECT_EQ(ctx->oam[0], dmg ? 0x10 : 0xFF);
        EXPECT_EQ(ctx->oam[159], dmg ? static_cast<uint8_t>(0x10 + 159) : 0xFF);
    }
}

TEST(OamDma, SourceReadsGoThroughTheCartridge) {
    context_ptr ctx = make_context(model::cgb);
    const std::vector<uint8_t> rom = make_rom(4, 0x19);
    ASSERT_TRUE(context_load_rom(ctx.get(), rom.data(), rom.size()));
    // Bank 3 is mapped first because the copy reads 4000 through the current mapping, and make_rom
    // puts the bank number in the first byte.
    write8(ctx.get(), 0x2000, 0x03);
    write8(ctx.get(), 0xFF46, 0x40);
    tick(ctx.get(), 648);
    EXPECT_EQ(ctx->oam[0], 3) << "bank 3 mapped at 4000";
}

struct hdma_setup {
    uint8_t hdma1, hdma2, hdma3, hdma4;
};

void program_hdma(machine_context* ctx, hdma_setup s) {
    write8(ctx, 0xFF51, s.hdma1);
    write8(ctx, 0xFF52, s.hdma2);
    write8(ctx, 0xFF53, s.hdma3);
    write8(ctx, 0xFF54, s.hdma4);
}

// With bit 7 of FF55 clear the copy finishes inside the register write. The value 0x00 asks for
// one block of 16 bytes.
TEST(Hdma, GeneralTransferCopiesAtOnce) {
    for (bool double_speed : {false, true}) {
        context_ptr ctx = make_context(model::cgb);
        drop_ppu(ctx.get());
        ctx->cgb_double_speed = double_speed;
        fill_page(ctx.get(), 0xC000, 0x30);
        // Selecting VRAM bank 1 moves the destination to offset 0x2000 of the vram array.
        write8(ctx.get(), 0xFF4F, 0x01);
        program_hdma(ctx.get(), {0xC0, 0x00, 0x80, 0x00});
        write8(ctx.get(), 0xFF55, 0x00);
        EXPECT_EQ(ctx->cycles, 32u) << "32 system cycles per block at either speed";
        EXPECT_EQ(ctx->vram[0x2000], 0x30);
        EXPECT_EQ(ctx->vram[0x200F], 0x3F);
        EXPECT_EQ(ctx->vram[0x2010], 0x00);
        EXPECT_EQ(ctx->vram[0x0000], 0x00) << "only the selected VRAM bank";
        EXPECT_EQ(read8(ctx.get(), 0xFF55), 0xFF);
        // The address registers read back advanced by the 16 bytes copied: source C000 to C010,
        // destination offset 0000 to 0010. The high destination byte loses its top three bits, so
        // 0x80 reads as 0x00.
        EXPECT_EQ(read8(ctx.get(), 0xFF51), 0xC0);
        EXPECT_EQ(read8(ctx.get(), 0xFF52), 0x10);
        EXPECT_EQ(read8(ctx.get(), 0xFF53), 0x00);
        EXPECT_EQ(read8(ctx.get(), 0xFF54), 0x10);
    }
}

TEST(Hdma, HblankTransferOneBlockPerHblank) {
    context_ptr ctx = make_context(model::cgb);
    fill_page(ctx.get(), 0xC000, 0x00);
    program_hdma(ctx.get(), {0xC0, 0x00, 0x81, 0x00});
    // Bit 7 selects the HBlank mode and the low bits hold blocks minus one, so 0x81 requests two
    // blocks. While it runs, FF55 reads the remaining blocks minus one with bit 7 clear.
    write8(ctx.get(), 0xFF55, 0x81);
    EXPECT_EQ(read8(ctx.get(), 0xFF55), 0x01);
    EXPECT_EQ(ctx->cycles, 0u) << "nothing copied by the write";
    hdma_hblank_step(ctx.get());
    EXPECT_EQ(read8(ctx.get(), 0xFF55), 0x00);
    EXPECT_EQ(ctx->vram[0x100], 0x00);
    EXPECT_EQ(ctx->vram[0x10F], 0x0F);
    EXPECT_EQ(ctx->hdma.stall_cycles, 32);
    EXPECT_EQ(ctx->hdma.active, 0);
    hdma_hblank_step(ctx.get());
    EXPECT_EQ(read8(ctx.get(), 0xFF55), 0xFF);
    EXPECT_EQ(ctx->vram[0x11F], 0x1F);
    // The stall adds up over blocks, 32 each, because nothing in this test consumes it.
    EXPECT_EQ(ctx->hdma.stall_cycles, 64);
    hdma_hblank_step(ctx.get());
    EXPECT_EQ(ctx->hdma.stall_cycles, 64) << "idle: nothing more";
}

// 0x83 asks for four blocks and one step leaves three, which reads as 0x02. Clearing bit 7 during
// an HBlank transfer cancels it instead of starting a general one, and bit 7 then reads 1 beside
// the kept length: 0x82.
TEST(Hdma, CancelKeepsTheRemainingLength) {
    context_ptr ctx = make_context(model::cgb);
    program_hdma(ctx.get(), {0xC0, 0x00, 0x80, 0x00});
    write8(ctx.get(), 0xFF55, 0x83);
    hdma_hblank_step(ctx.get());
    write8(ctx.get(), 0xFF55, 0x00);
    EXPECT_EQ(read8(ctx.get(), 0xFF55), 0x82);
    EXPECT_EQ(ctx->hdma.hblank_mode, 0);
    hdma_hblank_step(ctx.get());
    EXPECT_EQ(read8(ctx.get(), 0xFF55), 0x82) << "no block after a cancel";
}

// The two flags are set one at a time, so each must hold back the block by itself. The unchanged
// 0x01 means both blocks are still due.
TEST(Hdma, NoBlocksWhileHaltedOrStopped) {
    context_ptr ctx = make_context(model::cgb);
    program_hdma(ctx.get(), {0xC0, 0x00, 0x80, 0x00});
    write8(ctx.get(), 0xFF55, 0x81);
    ctx->halted = 1;
    hdma_hblank_step(ctx.get());
    ctx->halted = 0;
    ctx->stop_mode_active = 1;
    hdma_hblank_step(ctx.get());
    EXPECT_EQ(read8(ctx.get(), 0xFF55), 0x01);
}

TEST(Hdma, StopsAtTheEndOfVram) {
    context_ptr ctx = make_context(model::cgb);
    drop_ppu(ctx.get());
    fill_page(ctx.get(), 0xC000, 0x50);
    program_hdma(ctx.get(), {0xC0, 0x00, 0x1F, 0xF0});
    // 0x05 requests six blocks, but the destination starts at offset 1FF0, where just one block of
    // 16 bytes fits. The rest is dropped and FF55 reports completion.
    write8(ctx.get(), 0xFF55, 0x05);
    EXPECT_EQ(ctx->cycles, 32u) << "one block, then the destination reached A000";
    EXPECT_EQ(ctx->vram[0x1FF0], 0x50);
    EXPECT_EQ(ctx->vram[0x1FFF], 0x5F);
    EXPECT_EQ(read8(ctx.get(), 0xFF55), 0xFF);
}

// A source of 0 shows that the address registers ignore writes too, not just the start register.
TEST(Hdma, OnlyInCgbMode) {
    for (model m : {model::dmg, model::compat}) {
        context_ptr ctx = make_context(m);
        fill_page(ctx.get(), 0xC000, 0x50);
        program_hdma(ctx.get(), {0xC0, 0x00, 0x80, 0x00});
        write8(ctx.get(), 0xFF55, 0x00);
        EXPECT_EQ(ctx->cycles, 0u);
        EXPECT_EQ(ctx->vram[0], 0x00);
        EXPECT_EQ(read8(ctx.get(), 0xFF55), 0xFF);
        EXPECT_EQ(ctx->hdma.source, 0);
    }
}

// Filled by record_serial, a plain function without a context of its own to store into.
std::vector<uint8_t> serial_sent;

int record_serial(machine_context*, uint8_t byte) {
    serial_sent.push_back(byte);
    return 0;
}

TEST(Serial, InternalClockTransferTimeline) {
    struct row {
        model m;
        uint8_t sc;
        uint8_t reads_while_running, reads_after;
        uint32_t cycles;
    };
    // Eight bits take 8 * 512 = 4096 cycles on the normal clock and 8 * 16 = 128 on the fast one.
    // Unused SC bits read 1, so 0x81 reads 0xFD in CGB mode (0x81 | 0x7C), and completion clears
    // bit 7, giving 0x7D.
    const row rows[] = {
        {model::cgb, 0x81, 0xFD, 0x7D, 4096},
        {model::cgb, 0x83, 0xFF, 0x7F, 128},     // CGB fast clock
        {model::compat, 0x83, 0xFF, 0x7F, 4096}, // fast clock only in CGB mode
        {model::dmg, 0x81, 0xFF, 0x7F, 4096},
    };
    for (const row& r : rows) {
        context_ptr ctx = make_context(r.m);
        ctx->host_callbacks.serial_byte = record_serial;
        serial_sent.clear();
        ctx->io[reg_if] = 0;
        write8(ctx.get(), 0xFF01, 0x42);
        write8(ctx.get(), 0xFF02, r.sc);
        EXPECT_EQ(read8(ctx.get(), 0xFF02), r.reads_while_running);
        // Stopping 4 cycles short proves that the transfer is not early; until it completes, SB
        // still reads the outgoing byte.
        tick(ctx.get(), r.cycles - 4);
        EXPECT_EQ(ctx->serial.active, 1);
        EXPECT_EQ(read8(ctx.get(), 0xFF01), 0x42);
        tick(ctx.get(), 4);
        EXPECT_EQ(ctx->serial.active, 0) << "model " << int(r.m) << " SC " << int(r.sc);
        EXPECT_EQ(read8(ctx.get(), 0xFF02), r.reads_after);
        EXPECT_EQ(read8(ctx.get(), 0xFF01), 0xFF) << "nothing answered";
        // Masked, since other interrupts may be requested during a long tick.
        EXPECT_EQ(ctx->io[reg_if] & irq_serial, irq_serial);
        EXPECT_EQ(serial_sent, std::vector<uint8_t>{0x42});
    }
}

// The argument of tick counts CPU cycles while ctx->cycles counts system cycles, so at double
// speed 4096 of the former make 2048 of the latter.
TEST(Serial, TransfersCountCpuCyclesInDoubleSpeed) {
    context_ptr ctx = make_context(model::cgb);
    ctx->cgb_double_speed = 1;
    write8(ctx.get(), 0xFF02, 0x81);
    tick(ctx.get(), 4096);
    EXPECT_EQ(ctx->cycles, 2048u);
    EXPECT_EQ(ctx->serial.active, 0);
}

TEST(Serial, ExternalClockDisabledPortAndCancel) {
    context_ptr ctx = make_context(model::cgb);
    write8(ctx.get(), 0xFF02, 0x80);
    EXPECT_EQ(ctx->serial.active, 0);
    // More than twice the length of an internal-clock transfer, yet the start bit stays set.
    tick(ctx.get(), 10000);
    EXPECT_EQ(read8(ctx.get(), 0xFF02) & 0x80, 0x80) << "an external-clock transfer never completes";

    write8(ctx.get(), 0xFF02, 0x81);
    tick(ctx.get(), 100);
    write8(ctx.get(), 0xFF02, 0x80);
    EXPECT_EQ(ctx->serial.active, 0) << "a new SC write drops the running transfer";
    EXPECT_EQ(ctx->serial.cycles_remaining, 0u);

    // With the port disabled, SC still stores the start bit (0x81 | 0x7C = 0xFD), but no transfer
    // begins.
    ctx->config.serial_enabled = 0;
    write8(ctx.get(), 0xFF02, 0x81);
    EXPECT_EQ(ctx->serial.active, 0);
    EXPECT_EQ(read8(ctx.get(), 0xFF02), 0xFD);
}

// The fast transfer needs 128 of the 200 cycles. IF is compared whole, so no other interrupt may
// be requested in that time.
TEST(Serial, CompletesWithoutAHostTable) {
    context_ptr ctx = make_context(model::cgb);
    ctx->io[reg_if] = 0;
    write8(ctx.get(), 0xFF02, 0x83);
    tick(ctx.get(), 200);
    EXPECT_EQ(ctx->io[reg_if], irq_serial);
    EXPECT_EQ(read8(ctx.get(), 0xFF02), 0x7F);
}

}  // namespace
