// The code the CPU fetches changes under running translated code: a bank
// switch under banked code, a call from bank 0 into another bank than 1, an
// OAM DMA from the cartridge's bus. Translated code must follow it, in lock
// step with the interpreter.
#include <gtest/gtest.h>

#include <cstring>

#include "core/clock.h"
#include "exec/exec.h"
#include "ppu/ppu.h"
#include "support/test_support.h"
#include "translator_native/lockstep.h"

namespace {

// LD B,B; JR -2 at the end of the main routine.
constexpr uint16_t end_of_run = 0x0163;

TEST(CodeMoves, TranslatedCodeFollowsWhatTheCpuFetches) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_MOVES_IMAGE);
    ASSERT_EQ(image.size(), 0x10000u) << PQ_MOVES_IMAGE;
    ASSERT_EQ(image[end_of_run - 1], 0x40);
    test_support::context_ptr native(lockstep::make_machine(image));
    test_support::context_ptr interpreted(lockstep::make_machine(image));
    lockstep::coverage seen;
    fallback_stats_enabled = 1;
    std::string difference = lockstep::run_pair(native.get(), interpreted.get(), end_of_run, 20000, seen);
    fallback_stats_enabled = 0;
    ASSERT_EQ(difference, "");
    ASSERT_EQ(native->pc, end_of_run) << "the fixture did not reach its end";
    // B from bank 2 after LD (nn),A switched it in, C from bank 1 after
    // LD (HL),A switched it back, and A from bank 2's routine at 0x4100,
    // called from bank 0 with bank 2 mapped.
    EXPECT_EQ(native->b, 0x22);
    EXPECT_EQ(native->c, 0x44);
    EXPECT_EQ(native->wram[0], 0x22);
    // Cartridge code ran interpreted while the DMA ran, and nowhere else.
    EXPECT_GT(seen.dma_fallbacks, 0u);
    EXPECT_TRUE(seen.fallbacks.empty());
    EXPECT_GT(seen.translated_steps, 20u);
}

// Running freely (not one instruction per dispatch), the translated machine
// meets the bank switches inside its regions and the call from bank 0; a
// frame of the translation against a frame of the interpreter (an empty page
// table), compared after each.
TEST(CodeMoves, RunningFreelyTranslatedCodeFollowsWhatTheCpuFetches) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_MOVES_IMAGE);
    test_support::context_ptr native(lockstep::make_machine(image));
    test_support::context_ptr interpreted(lockstep::make_machine(image));
    page_dispatcher_fn translation[256];
    std::memcpy(translation, page_dispatchers, sizeof translation);
    for (int frame = 0; frame < 3; ++frame) {
        for (machine_context* m : {native.get(), interpreted.get()}) {
            if (m == interpreted.get()) std::memset(page_dispatchers, 0, sizeof translation);
            begin_frame(m);
            m->stopped = 0;
            run_cycles(m, dots_per_frame);
            std::memcpy(page_dispatchers, translation, sizeof translation);
            audio_flush(m);
        }
        ASSERT_EQ(lockstep::first_difference(native.get(), interpreted.get(), lockstep::depth::everything), "")
            << "frame " << frame;
    }
    EXPECT_EQ(native->pc, end_of_run);
    EXPECT_EQ(native->b, 0x22);
    EXPECT_EQ(native->wram[0], 0x22);
}

}  // namespace
