// The inline helpers of generated code: which accesses go straight to the
// work-RAM and high-RAM blocks and which go through the bus (and with it the
// OAM-DMA conflict rules), the benchmark-mode reads of the LCD registers and
// DIV, and the flag packing around PUSH AF and POP AF.
#include "exec_test_support.h"
#include "exec/gen_helpers.h"
#include "ppu/ppu_state.h"

namespace {

using namespace exec_test;

// No DMA; the last four cycles of a start delay (the bus already applies its
// conflict rules, the direct accesses do not look); a transfer running.
enum class dma { none, starting, active };

// A CGB machine with work RAM bank 3 mapped at D000 and marked bytes: C010
// 0x11, D010 0x33 (bank 1 holds 0x99 there), FF90 0x44, and an LY copy in
// the I/O block (0x77) that differs from what the PPU reports.
context_ptr marked_machine(dma state) {
    context_ptr ctx = machine_with({0x00});
    write8(ctx.get(), 0xFF70, 0x03);
    ctx->wram[0x0010] = 0x11;
    ctx->wram[0x1010] = 0x99;
    ctx->wram[0x3010] = 0x33;
    ctx->hram[0x10] = 0x44;
    ctx->io[0x44] = 0x77;
    ctx->div_counter = 0xAB00;
    // The source page is work RAM: on the CGB model the DMA then blocks
    // every work-RAM and echo-RAM access of the CPU.
    ctx->dma.source_high = 0xC1;
    ctx->dma.active_source_high = 0xC1;
    if (state == dma::starting) {
        ctx->dma.pending = 1;
        ctx->dma.start_delay = 4;
    } else if (state == dma::active) {
        ctx->dma.active = 1;
    }
    return ctx;
}

TEST(GenHelpers, ReadsDirectOrThroughTheBus) {
    struct read_case {
        const char* name;
        uint16_t address;
        dma state;
        bool benchmark;
        uint8_t expected;
    };
    const read_case cases[] = {
        {"work RAM bank 0", 0xC010, dma::none, false, 0x11},
        {"work RAM banked", 0xD010, dma::none, false, 0x33},
        {"high RAM", 0xFF90, dma::none, false, 0x44},
        {"echo RAM", 0xE010, dma::none, false, 0x11},
        {"work RAM during DMA: bus", 0xC010, dma::active, false, 0xFF},
        {"work RAM at the start delay's end: direct", 0xC010, dma::starting, false, 0x11},
        {"echo RAM at the start delay's end: bus", 0xE010, dma::starting, false, 0xFF},
        {"high RAM during DMA", 0xFF90, dma::active, false, 0x44},
        {"LY through the bus", 0xFF44, dma::none, false, 0x00},
        {"LY as stored in benchmark mode", 0xFF44, dma::none, true, 0x77},
        {"LY in benchmark mode during DMA: bus", 0xFF44, dma::active, true, 0x00},
        {"DIV in benchmark mode", 0xFF04, dma::none, true, 0xAB},
    };
    switches_guard guard;
    for (const read_case& c : cases) {
        context_ptr ctx = marked_machine(c.state);
        ctx->ppu->ly = 0;
        benchmark_mode = c.benchmark ? 1 : 0;
        EXPECT_EQ(gen_read8_fast(ctx.get(), c.address), c.expected) << c.name;
    }
}

TEST(GenHelpers, WritesDirectOrThroughTheBus) {
    struct write_case {
        const char* name;
        uint16_t address;
        dma state;
        size_t wram_offset;  // where the byte lands in the work-RAM block
        bool stored;
    };
    const write_case cases[] = {
        {"work RAM bank 0", 0xC010, dma::none, 0x0010, true},
        {"work RAM banked", 0xD010, dma::none, 0x3010, true},
        {"echo RAM", 0xE010, dma::none, 0x0010, true},
        {"work RAM during DMA: bus, blocked", 0xC010, dma::active, 0x0010, false},
        {"work RAM at the start delay's end: direct", 0xC010, dma::starting, 0x0010, true},
        {"echo RAM at the start delay's end: bus, blocked", 0xE010, dma::starting, 0x0010, false},
    };
    switches_guard guard;
    for (const write_case& c : cases) {
        context_ptr ctx = marked_machine(c.state);
        const uint8_t before = ctx->wram[c.wram_offset];
        gen_write8_fast(ctx.get(), c.address, 0x5A);
        EXPECT_EQ(ctx->wram[c.wram_offset], c.stored ? 0x5A : before) << c.name;
    }
    context_ptr ctx = marked_machine(dma::active);
    gen_write8_fast(ctx.get(), 0xFF90, 0x5A);
    EXPECT_EQ(ctx->hram[0x10], 0x5A) << "high RAM stays reachable during a DMA";
}

TEST(GenHelpers, FlagsPackIntoTheHighNibbleAndBack) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x00});
    for (int flags = 0; flags < 16; ++flags) {
        ctx->f_z = (flags >> 3) & 1;
        ctx->f_n = (flags >> 2) & 1;
        ctx->f_h = (flags >> 1) & 1;
        ctx->f_c = flags & 1;
        ctx->f = 0x0F;
        gen_pack_flags(ctx.get());
        EXPECT_EQ(ctx->f, flags << 4) << flags;
        ctx->f_z = ctx->f_n = ctx->f_h = ctx->f_c = 7;
        ctx->f = static_cast<uint8_t>(flags << 4 | 0x0F);
        gen_unpack_flags(ctx.get());
        EXPECT_EQ(ctx->f_z, (flags >> 3) & 1) << flags;
        EXPECT_EQ(ctx->f_n, (flags >> 2) & 1) << flags;
        EXPECT_EQ(ctx->f_h, (flags >> 1) & 1) << flags;
        EXPECT_EQ(ctx->f_c, flags & 1) << flags;
    }
}

}  // namespace
