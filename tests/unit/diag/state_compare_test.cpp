// Machine-state comparison: the first difference, named and described.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "apu/apu.h"
#include "core/core_test_support.h"
#include "diag/diag.h"
#include "ppu/ppu_state.h"

namespace {

using core_test::context_ptr;

// Two fresh contexts of the same model that start out equal, so whatever a test changes is the
// only difference. The message starts with a marker, which shows whether a comparison wrote to it.
struct twins {
    context_ptr generated = core_test::make_context(core_test::model::cgb);
    context_ptr interpreted = core_test::make_context(core_test::model::cgb);
    char message[256] = "untouched";

    // The generated side goes first, so its value stands left of "!=" in the messages. Passing
    // false leaves out the memory blocks.
    bool compare(bool memory = true) {
        return diff_compare_state(generated.get(), interpreted.get(), memory, message, sizeof message);
    }
};

TEST(StateCompare, IdenticalContextsLeaveTheMessageAlone) {
    twins t;
    EXPECT_TRUE(t.compare());
    EXPECT_STREQ(t.message, "untouched");
}

struct difference_row {
    const char* name;
    std::function<void(machine_context* g, machine_context* i)> change;
    // Only the beginning of the message. Rows that flip a bit in a fresh context stop before the
    // values, so they do not depend on the initial contents.
    const char* want;
    bool without_memory;  // still found without memory comparison
};

TEST(StateCompare, FirstDifferenceInOrder) {
    // Offsets in block messages count bytes, whatever the element type: flipping 0x100 in the
    // second 32-bit RGB pixel changes byte 4 + 1 = 5 on a little-endian host. The row that changes
    // both b and pc checks the order, as only b may be reported.
    const difference_row rows[] = {
        {"a", [](auto* g, auto* i) { g->a = 0x11, i->a = 0x10; }, "a mismatch: 17 != 16", true},
        {"b before pc", [](auto* g, auto*) { g->b ^= 1, g->pc ^= 1; }, "b mismatch: ", true},
        {"sp", [](auto* g, auto* i) { g->sp = 0xFFFE, i->sp = 0xC000; }, "sp mismatch: 65534 != 49152", true},
        {"config.model", [](auto*, auto* i) { i->config.model = 0; }, "config.model mismatch: 1 != 0", true},
        {"dma.cycles_remaining", [](auto* g, auto*) { g->dma.cycles_remaining = 640; },
         "dma.cycles_remaining mismatch: 640 != 0", true},
        {"hdma.dest", [](auto* g, auto*) { g->hdma.dest = 0x8010; }, "hdma.dest mismatch: 32784 != 0", true},
        {"last_joypad", [](auto* g, auto*) { g->last_joypad = 0xFE; }, "last_joypad mismatch: 254 != 255", true},
        {"rtc.last_time", [](auto* g, auto*) { g->rtc.last_time = 5000000000ull; },
         "rtc.last_time mismatch: 5000000000 != 0", true},
        {"rtc.active", [](auto* g, auto*) { g->rtc.active ^= 1; }, "rtc.active mismatch: ", true},
        {"ppu mode", [](auto* g, auto* i) { g->ppu->mode = 3, i->ppu->mode = 0; }, "PPU field mode mismatch: 3 != 0",
         true},
        {"ppu frame_ready", [](auto* g, auto*) { g->ppu->frame_ready = 1; }, "PPU field frame_ready mismatch: 1 != 0",
         true},
        {"wram", [](auto* g, auto* i) { g->wram[0x1234] = 0x5A, i->wram[0x1234] = 0xA5; },
         "WRAM mismatch at offset 0x1234: 5A != A5", false},
        {"io", [](auto* g, auto*) { g->io[io_ie_index] ^= 0x01; }, "IO mismatch at offset 0x80: ", false},
        {"color framebuffer", [](auto* g, auto*) { reinterpret_cast<uint8_t*>(g->ppu->color_framebuffer)[21] ^= 1; },
         "PPU color framebuffer mismatch at offset 0x15: ", false},
        {"rgb framebuffer", [](auto* g, auto*) { g->ppu->rgb_framebuffer[1] ^= 0x100; },
         "PPU RGB framebuffer mismatch at offset 0x5: ", false},
        {"obj palette", [](auto* g, auto*) { g->ppu->obj_palette_ram[63] ^= 1; },
         "PPU OBJ palette RAM mismatch at offset 0x3F: ", false},
    };
    for (const difference_row& r : rows) {
        SCOPED_TRACE(r.name);
        // New twins for each row, because a leftover change could be reported ahead of the one
        // under test.
        twins t;
        r.change(t.generated.get(), t.interpreted.get());
        EXPECT_FALSE(t.compare());
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(std::string(t.message).rfind(r.want, 0), 0u) << t.message;
        // Registers and unit fields must still be found without the memory comparison, while a
        // difference in a memory block alone must then pass as equal.
        EXPECT_EQ(t.compare(false), !r.without_memory);
    }
}

TEST(StateCompare, PresenceOfUnitsAndBlocks) {
    twins t;
    std::free(t.generated->ppu);
    // The pointer is cleared along with the free, because the comparison judges presence by it and
    // would otherwise read freed memory.
    t.generated->ppu = nullptr;
    EXPECT_FALSE(t.compare());
    EXPECT_STREQ(t.message, "PPU presence mismatch");
    std::free(t.interpreted->ppu);
    t.interpreted->ppu = nullptr;
    // A unit missing on both sides counts as equal.
    EXPECT_TRUE(t.compare());

    twins audio;
    audio.generated->apu = apu_create();
    EXPECT_FALSE(audio.compare());
    EXPECT_STREQ(audio.message, "APU presence mismatch");
    audio.interpreted->apu = apu_create();
    EXPECT_TRUE(audio.compare());
    // The left samples agree and only the right ones differ, yet the message prints both pairs.
    // The negative value shows that samples are printed as signed.
    audio.generated->apu->last_left = audio.interpreted->apu->last_left = -5;
    audio.generated->apu->last_right = 12;
    audio.interpreted->apu->last_right = 13;
    EXPECT_FALSE(audio.compare());
    EXPECT_STREQ(audio.message, "audio sample mismatch: (-5,12) != (-5,13)");

    char message[64] = "";
    const uint8_t block[2] = {1, 2};
    // Two absent blocks are equal whatever size is given; one absent block is a presence mismatch,
    // and the bytes are not read.
    EXPECT_TRUE(diff_compare_block("X", nullptr, nullptr, 2, message, sizeof message));
    EXPECT_FALSE(diff_compare_block("X", block, nullptr, 2, message, sizeof message));
    EXPECT_STREQ(message, "X presence mismatch");
}

TEST(StateCompare, CartridgeRamSizesAndContents) {
    twins t;
    std::vector<uint8_t> rom = core_test::make_rom(4, 0x1B, 0x03);
    ASSERT_TRUE(context_load_rom(t.generated.get(), rom.data(), rom.size()));
    // Byte 0x149 of the cartridge header is the RAM size code: 0x03 gives 32768 bytes and 0x02
    // gives 8192.
    rom[0x149] = 0x02;
    ASSERT_TRUE(context_load_rom(t.interpreted.get(), rom.data(), rom.size()));
    // Only the first difference is reported, so fields that loading may have set differently are
    // made equal to let the RAM size come through.
    t.generated->pc = t.interpreted->pc;
    t.generated->mbc_type = t.interpreted->mbc_type;
    EXPECT_FALSE(t.compare());
    EXPECT_STREQ(t.message, "eram_size mismatch: 32768 != 8192");
    // The RAM size belongs to the memory comparison, so without it the two count as equal.
    EXPECT_TRUE(t.compare(false));

    rom[0x149] = 0x03;
    ASSERT_TRUE(context_load_rom(t.interpreted.get(), rom.data(), rom.size()));
    // The last of the 32768 bytes, which shows that the comparison covers the whole block.
    t.interpreted->eram[0x7FFF] = 0x42;
    EXPECT_FALSE(t.compare());
    EXPECT_STREQ(t.message, "ERAM mismatch at offset 0x7FFF: 00 != 42");
}

TEST(StateCompare, MessagesAreCutToTheCapacity) {
    twins t;
    t.generated->wram[0x1234] = 0x5A;
    // Ten bytes hold nine characters and the terminator, so the text is cut after "WRAM mism" and
    // is still a valid string.
    char small[10];
    EXPECT_FALSE(diff_compare_state(t.generated.get(), t.interpreted.get(), true, small, sizeof small));
    EXPECT_STREQ(small, "WRAM mism");
}

}  // namespace
