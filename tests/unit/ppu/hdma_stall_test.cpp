// HBlank HDMA: the block starts when the PPU reaches HBlank, and its stall is
// paid inside the same catch-up while the PPU runs on.
#include "core/bus.h"
#include "core/clock.h"
#include "ppu_test_util.h"

using namespace ppu_test;

TEST(PpuHdma, HBlankStallIsPaidInTheSyncThatReachedIt) {
    context_ptr ctx = make_context(regime::cgb);
    machine_context* c = ctx.get();
    for (int i = 0; i < 32; ++i) c->wram[i] = uint8_t(0xA0 + i);
    // Run into line 5's OAM scan, then arm two HBlank blocks C000 -> 8000.
    while (c->ppu->current_line != 5) tick(c, 4);
    write8(c, 0xFF51, 0xC0);
    write8(c, 0xFF52, 0x00);
    write8(c, 0xFF53, 0x00);
    write8(c, 0xFF54, 0x00);
    write8(c, 0xFF55, 0x81);
    int blocks_seen = 0;
    for (int n = 0; n < 2000 && blocks_seen < 2; ++n) {
        uint32_t mode_before = c->ppu->mode;
        uint32_t before = c->cycles;
        tick(c, 4);
        if (!(mode_before == 3 && c->ppu->mode == 0)) continue;
        SCOPED_TRACE(blocks_seen);
        // The tick's own 4 cycles plus the 32-cycle stall, all seen by the PPU.
        EXPECT_EQ(c->cycles - before, 36u);
        EXPECT_EQ(c->last_sync_cycles, c->cycles);
        EXPECT_EQ(c->hdma.stall_cycles, 0);
        EXPECT_EQ(c->hdma.stall_guard, 0);
        EXPECT_GE(c->ppu->mode_cycles, 32u);
        EXPECT_LE(c->ppu->mode_cycles, 36u);
        ++blocks_seen;
        for (int i = 0; i < 16 * blocks_seen; ++i) EXPECT_EQ(c->vram[i], uint8_t(0xA0 + i)) << i;
    }
    EXPECT_EQ(blocks_seen, 2);
}
