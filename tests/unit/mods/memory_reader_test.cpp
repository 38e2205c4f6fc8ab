// Memory readers: spaces, banks and windows of the live, raw-ROM and image
// readers, and the checks of the guarded read. A refused read never writes
// its destination.
#include <gtest/gtest.h>

#include <cstring>

#include "mods_fixture.h"

namespace {

using namespace mods_test;

// Fill value for destinations. A byte that no longer holds it after a refused read shows that the
// reader wrote there.
constexpr uint8_t untouched = 0xEE;

class MemoryReader : public testing::Test {
protected:
    // Thirty-two ROM banks of 0x4000 bytes make 0x80000 bytes, and 32 KiB of cartridge RAM make
    // four banks of 0x2000. The image is declared before the context because members are
    // initialised in that order and the context is built from it.
    std::vector<uint8_t> image = make_image(32, type_mbc5_ram_battery, ram_code_32k);
    context_ptr ctx = make_context(image);

    void SetUp() override {
        ASSERT_TRUE(ctx);
        // The cases index the RAM up to 0x7FFF, so a wrong size has to stop the test here. A fatal
        // failure in SetUp keeps the test body from running.
        ASSERT_EQ(ctx->eram_size, 0x8000u);
        // Neighbouring bytes differ in both patterns, so a read that starts one byte off returns
        // other values.
        for (size_t i = 0; i < ctx->eram_size; ++i) ctx->eram[i] = static_cast<uint8_t>(i * 3 + 1);
        for (size_t i = 0; i < wram_size; ++i) ctx->wram[i] = static_cast<uint8_t>(i * 5 + 2);
        ctx->rtc = {};
        ctx->rtc.s = 11;
        ctx->rtc.m = 22;
        ctx->rtc.h = 3;
        ctx->rtc.dl = 44;
        ctx->rtc.dh = 1;
        // The latched seconds differ from the running 11, so the clock case below shows which of
        // the two the reader returns.
        ctx->rtc.latched_s = 99;
    }

    // Reads `length` bytes through the live reader; empty when refused (and
    // then the destination must be untouched).
    std::vector<uint8_t> live(uint32_t space, uint16_t bank, uint16_t address, uint64_t length) {
        // The extra byte at the end is a guard: it must keep its fill value even when the read
        // succeeds.
        std::vector<uint8_t> out(length + 1, untouched);
        if (!live_memory_read(ctx.get(), space, bank, address, out.data(), length)) {
            // EXPECT is used because a fatal ASSERT cannot appear in a function that returns a
            // value.
            for (uint8_t b : out) EXPECT_EQ(b, untouched) << "refused read wrote its destination";
            return {};
        }
        EXPECT_EQ(out.back(), untouched) << "read past its length";
        out.pop_back();
        return out;
    }
};

TEST_F(MemoryReader, SpacesBanksAndWindows) {
    struct read_case {
        const char* what;
        uint32_t space;
        // In space 4 this selects the clock register instead of a bank: 8 is the seconds and 12
        // the high day byte, while 13 is refused.
        uint16_t bank;
        uint16_t address;
        uint64_t length;
        std::vector<uint8_t> expected;  // empty: refused
    };
    const uint8_t* e = ctx->eram;
    const uint8_t* w = ctx->wram;
    // Only the start address has to lie in the bank's window. The read may run on into the next
    // bank as long as the memory block lasts, so ROM bank 0 at 0x3FFF with length 2 also returns
    // the byte at 0x4000. ROM bank 31 at 0x7FFF is offset 31 * 0x4000 + 0x3FFF = 0x7FFFF, the last
    // byte, so length 2 is refused there. Work RAM is split: space 2 takes only bank 0 at 0xC000,
    // space 3 takes banks 1 to 7 at 0xD000. Clock registers ignore the address.
    const read_case cases[] = {
        {"ROM bank 0 across 0x4000", 0, 0, 0x3FFF, 2, {image[0x3FFF], image[0x4000]}},
        {"ROM bank 0 at 0x4000", 0, 0, 0x4000, 1, {}},
        {"ROM bank 1 at 0x4000", 0, 1, 0x4000, 1, {image[0x4000]}},
        {"ROM bank 31 at 0x7FFF", 0, 31, 0x7FFF, 1, {image[0x7FFFF]}},
        {"ROM bank 32", 0, 32, 0x4000, 1, {}},
        {"ROM bank 1 below its window", 0, 1, 0x3FFF, 1, {}},
        {"ROM bank 1 at 0x8000", 0, 1, 0x8000, 1, {}},
        {"ROM past the image", 0, 31, 0x7FFF, 2, {}},
        {"cartridge RAM bank 0", 1, 0, 0xA000, 2, {e[0], e[1]}},
        {"cartridge RAM bank 3 end", 1, 3, 0xBFFF, 1, {e[0x7FFF]}},
        {"cartridge RAM across banks", 1, 0, 0xBFFF, 2, {e[0x1FFF], e[0x2000]}},
        {"cartridge RAM bank 4", 1, 4, 0xA000, 1, {}},
        {"cartridge RAM below A000", 1, 0, 0x9FFF, 1, {}},
        {"work RAM bank 0 across into bank 1", 2, 0, 0xCFFF, 2, {w[0x0FFF], w[0x1000]}},
        {"work RAM space 2 with bank 1", 2, 1, 0xC000, 1, {}},
        {"work RAM space 2 at D000", 2, 0, 0xD000, 1, {}},
        {"work RAM bank 7", 3, 7, 0xDFFF, 1, {w[0x7FFF]}},
        {"work RAM bank 2", 3, 2, 0xD000, 1, {w[0x2000]}},
        {"work RAM space 3 with bank 0", 3, 0, 0xD000, 1, {}},
        {"work RAM space 3 with bank 8", 3, 8, 0xD000, 1, {}},
        {"work RAM past the block", 3, 7, 0xDFFF, 2, {}},
        {"clock seconds", 4, 8, 0x1234, 1, {11}},
        {"clock day high", 4, 12, 0x0000, 1, {1}},
        {"clock register 13", 4, 13, 0, 1, {}},
        {"clock register with length 2", 4, 8, 0, 2, {}},
        {"space 5", 5, 0, 0xC000, 1, {}},
        {"length 0", 2, 0, 0xC000, 0, {}},
    };
    for (const read_case& c : cases) EXPECT_EQ(live(c.space, c.bank, c.address, c.length), c.expected) << c.what;
    uint8_t byte = 0;
    EXPECT_FALSE(live_memory_read(nullptr, 2, 0, 0xC000, &byte, 1));
    EXPECT_FALSE(live_memory_read(ctx.get(), 2, 0, 0xC000, nullptr, 1));
    // One read from bank 0 returns all 0x8000 bytes, which spans the four banks and ends exactly
    // with the block.
    EXPECT_EQ(live(1, 0, 0xA000, ctx->eram_size), std::vector<uint8_t>(e, e + ctx->eram_size));
}

TEST_F(MemoryReader, CartridgeRamMissing) {
    context_ptr plain = make_context(make_image(2));
    uint8_t byte = untouched;
    EXPECT_FALSE(live_memory_read(plain.get(), 1, 0, 0xA000, &byte, 1));
    EXPECT_EQ(byte, untouched);
    memory_reader reader{};
    // Missing cartridge RAM does not prevent building a reader; it only makes reads of space 1
    // fail, as above.
    EXPECT_EQ(port_reader_live(&reader, plain.get(), "id"), 0u) << "no cartridge RAM is accepted";
}

TEST_F(MemoryReader, LiveSeesTheDataModAndRawRomDoesNot) {
    temp_dir dir;
    mod_file m(image);
    // The mod changes one ROM byte. It has to be written to a file and loaded into the context
    // before the two readers can differ.
    m.add(0x150, {0x5A});
    write_bytes(dir.file("m"), m.bytes());
    ASSERT_EQ(data_mod_load(ctx.get(), dir.file("m").c_str()), 0u);
    uint8_t byte = 0;
    ASSERT_TRUE(live_memory_read(ctx.get(), 0, 0, 0x150, &byte, 1));
    EXPECT_EQ(byte, 0x5A);
    // The raw reader returns the byte of the original image, although the same context has the mod
    // loaded.
    ASSERT_TRUE(live_memory_read_raw_rom(ctx.get(), 0, 0, 0x150, &byte, 1));
    EXPECT_EQ(byte, image[0x150]);
    ASSERT_TRUE(live_memory_read_raw_rom(ctx.get(), 2, 0, 0xC001, &byte, 1));
    EXPECT_EQ(byte, ctx->wram[1]) << "other spaces read as the live reader does";
    // Bypassing the mod does not loosen the window rule: bank 0 still ends at 0x3FFF.
    EXPECT_FALSE(live_memory_read_raw_rom(ctx.get(), 0, 0, 0x4000, &byte, 1));
}

TEST_F(MemoryReader, Constructors) {
    memory_reader reader{};
    ASSERT_EQ(port_reader_live(&reader, ctx.get(), "id"), 0u);
    EXPECT_EQ(reader.abi, 1u);
    EXPECT_EQ(reader.kind, 0u);
    // The reader stores the context's address, not a copy, so the context has to outlive it. The
    // kinds are 0 for live, 1 for image and 2 for raw ROM.
    EXPECT_EQ(reader.source, ctx.get());
    EXPECT_EQ(reader.read, &live_memory_read);
    ASSERT_EQ(port_reader_raw_rom(&reader, ctx.get(), "id"), 0u);
    EXPECT_EQ(reader.kind, 2u);
    EXPECT_EQ(reader.read, &live_memory_read_raw_rom);

    memory_reader untouched_reader{};
    // The marker must survive the refused calls below: a constructor that fails leaves the reader
    // as it was.
    untouched_reader.abi = 42;
    EXPECT_EQ(port_reader_live(&untouched_reader, ctx.get(), nullptr), 1u);
    EXPECT_EQ(port_reader_live(nullptr, ctx.get(), "id"), 1u);
    EXPECT_EQ(port_reader_raw_rom(&untouched_reader, nullptr, "id"), 1u);
    context_ptr bare = make_bare_context();
    EXPECT_EQ(port_reader_live(&untouched_reader, bare.get(), "id"), 1u) << "no image";
    EXPECT_EQ(untouched_reader.abi, 42u);
}

TEST_F(MemoryReader, ImageReader) {
    const uint8_t ram[4] = {1, 2, 3, 4};
    memory_image with_ram{ram, sizeof ram, nullptr, 0};
    memory_reader reader{};
    ASSERT_EQ(port_reader_image(&reader, &with_ram, "img"), 0u);
    EXPECT_EQ(reader.kind, 1u);
    uint8_t out[4] = {};
    // The block has 4 bytes. Offset 1 with length 3 ends exactly at 4 and is accepted; offset 2
    // with length 3 would end at 5 and is refused.
    EXPECT_TRUE(image_memory_read(&with_ram, 1, 0, 0xA001, out, 3));
    EXPECT_EQ(out[2], 4);
    EXPECT_FALSE(image_memory_read(&with_ram, 1, 0, 0xA002, out, 3));
    EXPECT_FALSE(image_memory_read(&with_ram, 0, 0, 0x0000, out, 1)) << "no ROM in the image";
    // A null destination is accepted only because nothing is to be written; with length 1 it is
    // refused.
    EXPECT_TRUE(image_memory_read(&with_ram, 1, 0, 0xA000, nullptr, 0)) << "length 0 inside the block";
    EXPECT_FALSE(image_memory_read(&with_ram, 1, 0, 0xA000, nullptr, 1));
    EXPECT_FALSE(image_memory_read(&with_ram, 1, 0, 0xC000, out, 1));
    EXPECT_FALSE(image_memory_read(&with_ram, 2, 0, 0xC000, out, 1));
    EXPECT_FALSE(image_memory_read(nullptr, 1, 0, 0xA000, out, 1));

    memory_image full{ram, sizeof ram, image.data(), image.size()};
    // Bank 2 at 0x4001 is offset 2 * 0x4000 + 1 = 0x8001 in the ROM.
    EXPECT_TRUE(image_memory_read(&full, 0, 2, 0x4001, out, 1));
    EXPECT_EQ(out[0], image[0x8001]);

    // An image reader needs cartridge RAM that is present and not empty, while ROM is optional, as
    // the first image showed.
    memory_image no_ram{nullptr, 0, image.data(), image.size()};
    EXPECT_EQ(port_reader_image(&reader, &no_ram, "img"), 1u);
    memory_image empty_ram{ram, 0, image.data(), image.size()};
    EXPECT_EQ(port_reader_image(&reader, &empty_ram, "img"), 1u);
}

TEST_F(MemoryReader, GuardedReadChecksInOrder) {
    memory_reader reader{};
    ASSERT_EQ(port_reader_live(&reader, ctx.get(), "Identity"), 0u);
    std::vector<uint8_t> out(0x100, untouched);
    // The caller states the identity and kind it expects, and both are compared with the reader's
    // own before memory is read.
    EXPECT_EQ(memory_reader_read(&reader, "Identity", 0, 2, 0, 0xC000, out.data(), 4), 0u);
    EXPECT_EQ(out[1], ctx->wram[1]);

    EXPECT_EQ(memory_reader_read(nullptr, "Identity", 0, 2, 0, 0xC000, out.data(), 1), 1u);
    EXPECT_EQ(memory_reader_read(&reader, nullptr, 0, 2, 0, 0xC000, out.data(), 1), 1u);
    EXPECT_EQ(memory_reader_read(&reader, "Identity", 0, 2, 0, 0xC000, nullptr, 1), 1u);
    // Unlike the image reader called directly, the guarded read refuses length 0.
    EXPECT_EQ(memory_reader_read(&reader, "Identity", 0, 2, 0, 0xC000, out.data(), 0), 1u);
    memory_reader broken = reader;
    broken.abi = 2;
    EXPECT_EQ(memory_reader_read(&broken, "Identity", 0, 2, 0, 0xC000, out.data(), 1), 2u);
    // The abi is still wrong here, yet the status changes from 2 to 1: a missing read function is
    // noticed before the abi.
    broken.read = nullptr;
    EXPECT_EQ(memory_reader_read(&broken, "Identity", 0, 2, 0, 0xC000, out.data(), 1), 1u);
    // Identities are compared with regard to case.
    EXPECT_EQ(memory_reader_read(&reader, "identity", 0, 2, 0, 0xC000, out.data(), 1), 3u);
    EXPECT_EQ(memory_reader_read(&reader, "Identity", 2, 2, 0, 0xC000, out.data(), 1), 4u);
    // The first read of this test wrote four bytes, so the fill is renewed before checking that
    // the refusals below write nothing.
    std::fill(out.begin(), out.end(), untouched);
    EXPECT_EQ(memory_reader_read(&reader, "Identity", 0, 2, 0, 0xFFFF, out.data(), 2), 5u);
    // Added in 64 bits, 1 + UINT64_MAX wraps to 0 and would look like a tiny range, so the limit
    // check must not rely on that sum.
    EXPECT_EQ(memory_reader_read(&reader, "Identity", 0, 2, 0, 0x0001, out.data(), UINT64_MAX), 5u);
    // 0xFF00 + 0x100 is exactly 0x10000 and passes the limit. The live reader then refuses the
    // address for space 2, which gives 6 instead of 5.
    EXPECT_EQ(memory_reader_read(&reader, "Identity", 0, 2, 0, 0xFF00, out.data(), 0x100), 6u);
    EXPECT_EQ(out, std::vector<uint8_t>(0x100, untouched));
}

// A read function that counts its calls and answers as told.
struct fake_source {
    int calls = 0;
    bool answer = true;
};

// Ignores the request and leaves the destination alone, so a test sees only whether the guarded
// read got as far as calling it.
bool fake_read(void* source, uint32_t, uint16_t, uint16_t, uint8_t*, uint64_t) {
    auto* fake = static_cast<fake_source*>(source);
    fake->calls += 1;
    return fake->answer;
}

TEST(GuardedRead, AddressSpaceLimit) {
    fake_source fake;
    // The fake source has no windows of its own, so only the guarded read's checks decide whether
    // a call happens.
    const memory_reader reader{1, "id", 0, &fake, fake_read};
    uint8_t out[0x100];
    EXPECT_EQ(memory_reader_read(&reader, "id", 0, 0, 0, 0xFF00, out, 0x100), 0u);
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(memory_reader_read(&reader, "id", 0, 0, 0, 0xFFFF, out, 2), 5u);
    EXPECT_EQ(fake.calls, 1) << "refused before the read";
    fake.answer = false;
    // One byte at 0xFFFF still fits, so the source is called a second time, and its refusal comes
    // back as 6.
    EXPECT_EQ(memory_reader_read(&reader, "id", 0, 0, 0, 0xFFFF, out, 1), 6u);
    EXPECT_EQ(fake.calls, 2);
}

}  // namespace
