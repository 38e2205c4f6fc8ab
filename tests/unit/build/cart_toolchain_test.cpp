// The test-cartridge toolchain turns assembly under tests/carts into an image
// with a valid header at build time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

std::vector<uint8_t> read_cart(const char* name) {
    return test_support::read_bytes(std::string(PQ_CART_DIR) + "/" + name);
}

TEST(CartToolchain, HelloImageHasHeaderAndCode) {
    std::vector<uint8_t> rom = read_cart("hello.gb");
    ASSERT_EQ(rom.size(), 32768u);

    // Entry point: NOP; JP 0x0150.
    EXPECT_EQ(rom[0x100], 0x00);
    EXPECT_EQ(rom[0x101], 0xC3);
    EXPECT_EQ(rom[0x102], 0x50);
    EXPECT_EQ(rom[0x103], 0x01);

    // Title, cartridge type, ROM and RAM size codes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rom[0x134]), 5), "HELLO");
    EXPECT_EQ(rom[0x139], 0x00);
    EXPECT_EQ(rom[0x147], 0x00);
    EXPECT_EQ(rom[0x148], 0x00);
    EXPECT_EQ(rom[0x149], 0x00);

    // Header checksum over 0x134-0x14C.
    uint8_t sum = 0;
    for (int i = 0x134; i <= 0x14C; ++i) sum = static_cast<uint8_t>(sum - rom[i] - 1);
    EXPECT_EQ(rom[0x14D], sum);

    // The program: LD A,0x42; LD (0xC000),A; ... LD B,B; JR -2.
    const std::vector<uint8_t> code = {0x3E, 0x42, 0xEA, 0x00, 0xC0, 0x06, 0x03, 0x0E, 0x05,
                                       0x16, 0x08, 0x1E, 0x0D, 0x26, 0x15, 0x2E, 0x22,
                                       0x40, 0x18, 0xFE};
    EXPECT_EQ(std::vector<uint8_t>(rom.begin() + 0x150, rom.begin() + 0x150 + code.size()), code);
}

}  // namespace
