// The fixture that holds every instruction shape, run by translated code and
// by the interpreter side by side; the complete machine state must agree
// after every step.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.h"
#include "translator_native/lockstep.h"

namespace {

// The fixture ends on LD B,B followed by JR -2.
uint16_t end_of_run(const std::vector<uint8_t>& image) {
    const uint8_t tail[] = {0x40, 0x18, 0xFE};
    auto it = std::search(image.begin() + 0x150, image.begin() + 0x4000, std::begin(tail), std::end(tail));
    return static_cast<uint16_t>(it - image.begin() + 1);
}

// Code the translation cannot see: the computed jump's target (JP (HL) and a
// fill byte before it) and bank 2, reached only through the bank register.
bool expected_fallback(const std::vector<uint8_t>& image, uint16_t bank, uint16_t address) {
    if (address >= 0x8000) return true;
    if (address >= 0x4000) return bank == 2;
    return address >= 2 && image[address - 2] == 0xE9 && image[address - 1] == 0xFF;
}

TEST(LockStep, EveryInstructionShapeAgreesWithTheInterpreter) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_SHAPES_IMAGE);
    ASSERT_GT(image.size(), 0x8000u) << PQ_SHAPES_IMAGE;
    uint16_t done = end_of_run(image);
    lockstep::result r = lockstep::run(image, done, 3000000);
    ASSERT_EQ(r.mismatch, "");
    const lockstep::coverage& seen = r.seen;
    ASSERT_LT(seen.steps, 3000000u) << "the fixture did not reach its end";
    for (int op = 0; op < 256; ++op) {
        EXPECT_TRUE(seen.native_opcode[op]) << "opcode " << op << " never ran as translated code";
        EXPECT_TRUE(seen.native_cb[op]) << "CB opcode " << op << " never ran as translated code";
    }
    for (int op : {0x20, 0x28, 0x30, 0x38, 0xC0, 0xC8, 0xD0, 0xD8, 0xC2, 0xCA, 0xD2, 0xDA, 0xC4, 0xCC, 0xD4, 0xDC}) {
        EXPECT_TRUE(seen.taken[op]) << "opcode " << op << " never taken";
        EXPECT_TRUE(seen.not_taken[op]) << "opcode " << op << " never not taken";
    }
    EXPECT_GT(seen.interrupts, 100u);
    EXPECT_GT(seen.dma_steps, 0u);
    EXPECT_GT(seen.double_speed_steps, 0u);
    for (const auto& [bank, address] : seen.fallbacks) {
        EXPECT_TRUE(expected_fallback(image, bank, address)) << "interpreted at " << bank << ":" << address;
    }
}

}  // namespace
