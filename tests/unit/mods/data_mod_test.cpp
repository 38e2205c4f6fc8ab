// Data mods: every refusal with its status and nothing installed, the
// accepted limits, and the overlay as the bus and the memory copies see it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "core/bus.h"
#include "mods_fixture.h"

namespace {

using namespace mods_test;

// Writes small mod files to a temporary folder, loads them into a machine and checks the status,
// the reason given and the bytes then read. A mod is an overlay keyed by image offset: reads
// through the bus, single lookups and range copies show the replaced bytes, while ctx->rom keeps
// the original ones. A load replaces what was installed, and a refused load leaves nothing
// installed, so tests of refusals load a valid mod first. Most tests share the fixture's
// eight-bank image, and mod_file and patched supply the file bytes and the expected result.
constexpr uint16_t mbc5_rom_bank_low = 0x2000;  // MBC5 register: ROM bank bits 0-7

// Gives each test its own image, a machine with that image attached and a temporary folder for mod
// files. The image has eight banks of 0x4000 bytes, 131072 in all, the size that the expected
// messages quote.
class DataMod : public testing::Test {
protected:
    std::vector<uint8_t> image = make_image(8);
    // Built from image, so it must stay declared after it: members are initialised in order of
    // declaration.
    context_ptr ctx = make_context(image);
    temp_dir dir;

    // With the default name each call overwrites the file before it, so a path kept from an
    // earlier call then leads to the newer bytes.
    std::string write_mod(const std::vector<uint8_t>& bytes, const char* name = "mod.gbdmod") {
        const std::string path = dir.file(name);
        write_bytes(path, bytes);
        return path;
    }

    // Returns the numeric status of the load, 0 for success; why receives the reason when the
    // caller wants it.
    uint32_t load(const std::vector<uint8_t>& bytes, std::string* why = nullptr) {
        return data_mod_load(ctx.get(), write_mod(bytes).c_str(), why);
    }

    // A valid mod that replaces three bytes at 0x0150.
    mod_file valid_mod() const {
        mod_file m(image);
        // The entry covers 0x150 to 0x152, so a following entry may start at 0x153 at the
        // earliest. The refusal cases below build on these numbers.
        m.add(0x150, {0xAA, 0xBB, 0xCC});
        return m;
    }
};

TEST_F(DataMod, StatusNames) {
    const char* names[] = {"ok", "invalid argument", "I/O error", "invalid artifact", "ABI mismatch",
                           "ROM mismatch", "source byte mismatch", "out of memory", "unknown"};
    // The tests below compare bare status numbers, and this table gives their meaning: 3 is an
    // invalid artifact, for instance. Code 8 is the first without a name of its own.
    for (uint32_t code = 0; code <= 8; ++code) EXPECT_STREQ(data_mod_status_name(code), names[code]);
    EXPECT_STREQ(data_mod_status_name(0xFFFFFFFFu), "unknown");
}

// Every file below is refused with its status and a reason that names the
// check and the entry; a mod installed before is gone afterwards and the bus
// serves the plain image.
TEST_F(DataMod, RefusedFilesLeaveNoModInstalled) {
    // make receives a valid mod and returns the bytes to load, so each case spoils only what it is
    // about. why is the full message and is compared exactly.
    struct refusal {
        const char* what;
        uint32_t status;
        std::function<std::vector<uint8_t>(mod_file&)> make;
        const char* why;
    };
    // Wraps a change to the fields of the mod and then serialises it. Cases that cut or extend the
    // finished bytes cannot be expressed this way and bring their own function.
    auto with = [](std::function<void(mod_file&)> change) {
        return [change](mod_file& m) {
            change(m);
            return m.bytes();
        };
    };
    const uint64_t size = image.size();
    // Two cases carry two faults and so fix the order of the checks: the magic is judged before
    // the version, and the version before the header size. In the case near 2^32, 0x150 +
    // 0xFFFFFFFF would wrap to 0x14F in 32 bits and seem to fit, so the end of an entry has to be
    // worked out in a wider type.
    const refusal cases[] = {
        {"file shorter than the header", 3, [](mod_file& m) { auto b = m.bytes(); b.resize(91); return b; },
         "the file has 91 bytes, fewer than the 92-byte header"},
        {"wrong magic, version 2", 3, with([](mod_file& m) { m.magic[6] = '2'; m.version = 2; }),
         "the file does not begin with \"GBDMOD1\""},
        {"magic without its zero byte", 3, with([](mod_file& m) { m.magic[7] = ' '; }),
         "the file does not begin with \"GBDMOD1\""},
        {"version 2 with a wrong header size", 4, with([](mod_file& m) { m.version = 2; m.header_size = 93; }),
         "format version 2, this build reads 1"},
        {"version 0", 4, with([](mod_file& m) { m.version = 0; }),
         "format version 0, this build reads 1"},
        {"header size 93", 3, with([](mod_file& m) { m.header_size = 93; }),
         "header size 93, expected 92"},
        {"image size differs", 5, with([](mod_file& m) { m.rom_size += bank_bytes; }),
         "made for an image of 147456 bytes, the game image has 131072"},
        {"made for an image of one byte", 5, with([](mod_file& m) { m.rom_size = 1; }),
         "made for an image of 1 byte, the game image has 131072"},
        {"image digest differs", 5, with([](mod_file& m) { m.rom_sha256[31] ^= 1; }),
         "made for another image: its SHA-256 differs from the game image's"},
        {"entry count 0", 3, [](mod_file& m) { m.entries.clear(); return m.bytes(); },
         "entry count 0, expected 1 to 4096"},
        {"entry count 4097", 3, with([](mod_file& m) { m.entry_count = 4097; }),
         "entry count 4097, expected 1 to 4096"},
        {"more entries announced than present", 3, with([](mod_file& m) { m.entry_count = 2; }),
         "entry 2 of 2: the file ends inside its head"},
        {"entry of length 0", 3, with([](mod_file& m) { m.add(0x200, {}); }),
         "entry 2 of 2: length 0"},
        {"entry at the image size", 3, with([size](mod_file& m) { m.add(static_cast<uint32_t>(size), {1}); }),
         "entry 2 of 2: offset 0x20000 and length 1 reach past the image (131072 bytes)"},
        {"entry one byte past the end", 3,
         with([size](mod_file& m) { m.add(static_cast<uint32_t>(size - 1), {1, 2}); }),
         "entry 2 of 2: offset 0x1FFFF and length 2 reach past the image (131072 bytes)"},
        {"length field near 2^32", 3, with([](mod_file& m) { m.entries[0].length_field = 0xFFFFFFFFu; }),
         "entry 1 of 1: offset 0x150 and length 4294967295 reach past the image (131072 bytes)"},
        {"overlapping by one byte", 3, with([](mod_file& m) { m.add(0x152, {1, 2}); }),
         "entry 2 of 2: offset 0x152 is below the end of the entry before it (0x153): entries must be in "
         "ascending order and must not overlap"},
        {"descending order", 3, with([](mod_file& m) { m.add(0x100, {1}); }),
         "entry 2 of 2: offset 0x100 is below the end of the entry before it (0x153): entries must be in "
         "ascending order and must not overlap"},
        {"truncated inside the last replacement", 3,
         [](mod_file& m) { auto b = m.bytes(); b.pop_back(); return b; },
         "entry 1 of 1: the file ends inside its 6 bytes"},
        {"one byte after the last entry", 3, [](mod_file& m) { auto b = m.bytes(); b.push_back(0); return b; },
         "the file goes on after the last entry (1 byte more)"},
        {"source byte differs in the last entry", 6,
         with([this](mod_file& m) {
             m.add(0x3000, {9, 9});
             // The first source byte is right and the second has one bit flipped, so the message
             // must name 0x3001, the byte that differs, and not 0x3000, where the entry starts.
             m.entries.back().source = {image[0x3000], static_cast<uint8_t>(image[0x3001] ^ 0x80)};
         }),
         "entry 2 of 2: its source bytes differ from the image at 0x3001"},
    };
    const std::vector<uint8_t> good = valid_mod().bytes();
    for (const refusal& c : cases) {
        // A valid mod is installed again before each case; without it, finding no mod afterwards
        // would prove nothing.
        ASSERT_EQ(load(good), 0u);
        ASSERT_EQ(read8(ctx.get(), 0x150), 0xAA);
        // A new copy each time, because make alters the mod it is given.
        mod_file m = valid_mod();
        std::string why;
        const uint32_t status = load(c.make(m), &why);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_STREQ(data_mod_status_name(status), data_mod_status_name(c.status)) << c.what;
        EXPECT_FALSE(data_mod_is_loaded(ctx.get())) << c.what;
        EXPECT_EQ(data_mod_entry_count(ctx.get()), 0u) << c.what;
        // The bus must show the plain image again, not the 0xAA read before the refusal.
        EXPECT_EQ(read8(ctx.get(), 0x150), image[0x150]) << c.what;
    }
}

TEST_F(DataMod, RefusedArgumentsAndUnopenableFiles) {
    const std::string good = write_mod(valid_mod().bytes());
    // A failed load removes the installed mod, so the valid one is loaded again before each bad
    // argument to show that the argument itself caused the removal.
    ASSERT_EQ(data_mod_load(ctx.get(), good.c_str()), 0u);
    EXPECT_EQ(data_mod_load(ctx.get(), ""), 1u);
    EXPECT_FALSE(data_mod_is_loaded(ctx.get()));

    ASSERT_EQ(data_mod_load(ctx.get(), good.c_str()), 0u);
    EXPECT_EQ(data_mod_load(ctx.get(), nullptr), 1u);
    EXPECT_FALSE(data_mod_is_loaded(ctx.get()));

    ASSERT_EQ(data_mod_load(ctx.get(), good.c_str()), 0u);
    EXPECT_EQ(data_mod_load(ctx.get(), dir.file("missing.gbdmod").c_str()), 2u);
    EXPECT_FALSE(data_mod_is_loaded(ctx.get()));

    EXPECT_EQ(data_mod_load(nullptr, good.c_str()), 1u);
    // This context has no image attached, and without one there is nothing to check a mod against.
    context_ptr empty = make_bare_context();
    EXPECT_EQ(data_mod_load(empty.get(), good.c_str()), 1u);

    // The file's own problem is the reason: a folder, a pipe (which never
    // holds the load up) and a missing file are not mods that failed a check.
    const std::string fifo = dir.file("pipe");
    // Opening a pipe for reading normally waits until a writer appears, and none ever does here,
    // so a loader that simply opened the path would hang this test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, const char*> unreadable[] = {
        {dir.path().string(), "it is a folder, not a file"},
        {fifo, "it is not a regular file"},
        {dir.file("missing.gbdmod"), "No such file or directory"},
    };
    for (const auto& [path, reason] : unreadable) {
        std::string why;
        EXPECT_EQ(data_mod_load(ctx.get(), path.c_str(), &why), 2u) << path;
        EXPECT_EQ(why, reason);
    }
}

TEST_F(DataMod, AcceptedLimits) {
    // An entry of two bytes here covers 0x1FFFE and 0x1FFFF and ends exactly at the image size,
    // which is still allowed.
    const uint32_t last = static_cast<uint32_t>(image.size() - 2);
    mod_file m(image);
    m.add(0x100, {1, 2}).add(0x102, {3}).add(last, {4, 5});  // touching ranges; the last ends at the image's end
    ASSERT_EQ(load(m.bytes()), 0u);
    EXPECT_EQ(data_mod_entry_count(ctx.get()), 3u);
    EXPECT_EQ(data_mod_read_rom_byte(ctx.get(), image.size() - 1, false), 5);

    mod_file most(image);
    // One-byte entries four bytes apart: the last starts at 4095 * 4 = 16380, well inside the
    // image, so the number of entries is the only limit being tried.
    for (uint32_t i = 0; i < data_mod_max_entries; ++i) most.add(i * 4, {static_cast<uint8_t>(i)});
    ASSERT_EQ(load(most.bytes()), 0u);
    EXPECT_EQ(data_mod_entry_count(ctx.get()), 4096u);
}

// With an image larger than 1 MiB, the total of all lengths reaches its cap.
TEST_F(DataMod, TotalLengthCap) {
    // 128 banks make 2 MiB. The fixture's image of 128 KiB could never hold enough replacements to
    // reach the cap.
    const std::vector<uint8_t> big = make_image(128);
    context_ptr big_ctx = make_context(big);
    ASSERT_TRUE(big_ctx);
    mod_file exact(big);
    // Two entries of 0x80000 bytes add up to 0x100000, exactly the 1048576 allowed.
    exact.add(0, std::vector<uint8_t>(0x80000, 1)).add(0x100000, std::vector<uint8_t>(0x80000, 2));
    EXPECT_EQ(data_mod_load(big_ctx.get(), write_mod(exact.bytes()).c_str()), 0u);
    // One more byte, inside the image and clear of the other entries, so nothing but the total can
    // refuse it.
    exact.add(0x1F0000, {3});
    std::string why;
    EXPECT_EQ(data_mod_load(big_ctx.get(), write_mod(exact.bytes()).c_str(), &why), 3u);
    EXPECT_EQ(why, "entry 3 of 3: the lengths add up to more than 1048576 bytes");
    EXPECT_FALSE(data_mod_is_loaded(big_ctx.get()));
}

TEST_F(DataMod, OverlayReadsAndTheImageStaysUnchanged) {
    ASSERT_EQ(load(valid_mod().bytes()), 0u);
    // Offsets 0x14F and 0x153 lie directly on either side of the entry and must show the image,
    // which catches a range that is off by one.
    EXPECT_EQ(data_mod_read_rom_byte(ctx.get(), 0x14F, false), image[0x14F]);
    EXPECT_EQ(data_mod_read_rom_byte(ctx.get(), 0x150, false), 0xAA);
    EXPECT_EQ(data_mod_read_rom_byte(ctx.get(), 0x152, false), 0xCC);
    EXPECT_EQ(data_mod_read_rom_byte(ctx.get(), 0x153, false), image[0x153]);
    // With the last argument true the lookup skips the overlay and gives the image's own byte,
    // even inside an entry.
    EXPECT_EQ(data_mod_read_rom_byte(ctx.get(), 0x151, true), image[0x151]);
    // An offset past the end, or no machine at all, reads as 0xFF.
    EXPECT_EQ(data_mod_read_rom_byte(ctx.get(), image.size(), false), 0xFF);
    EXPECT_EQ(data_mod_read_rom_byte(ctx.get(), image.size(), true), 0xFF);
    EXPECT_EQ(data_mod_read_rom_byte(nullptr, 0, false), 0xFF);
    EXPECT_EQ(std::vector<uint8_t>(ctx->rom, ctx->rom + ctx->rom_size), image);
}

// The overlay is keyed by image offset, so it follows the ROM banking; the
// bus's timed and untimed reads see exactly the patched bytes.
TEST_F(DataMod, BusSeesExactlyThePatchedBytesInEveryBank) {
    mod_file m(image);
    // The second entry crosses from bank 0 into bank 1. 0xFFFF is the last byte of bank 3, and
    // 0x14000 the first of bank 5 (5 * 0x4000).
    m.add(0x0000, {0x11}).add(0x3FFF, {0x22, 0x33}).add(0xFFFF, {0x55}).add(0x14000, {0x44});
    ASSERT_EQ(load(m.bytes()), 0u);
    const std::vector<uint8_t> expected = patched(image, m);
    for (uint8_t bank = 0; bank < 8; ++bank) {
        bus_write(ctx.get(), mbc5_rom_bank_low, bank, false);
        for (uint32_t a = 0; a < 0x8000; ++a) {
            // MBC5 can map bank 0 into the upper window as well, so with bank 0 selected the 0x11
            // at offset 0 appears at both 0x0000 and 0x4000.
            const size_t offset = a < 0x4000 ? a : bank * bank_bytes + (a - 0x4000);
            const uint16_t address = static_cast<uint16_t>(a);
            ASSERT_EQ(read8(ctx.get(), address), expected[offset]) << "bank " << int(bank) << " address " << a;
            ASSERT_EQ(bus_peek(ctx.get(), address), expected[offset]) << "bank " << int(bank) << " address " << a;
        }
    }
    bus_write(ctx.get(), mbc5_rom_bank_low, 13, false);  // bank 13 wraps to bank 5 of an eight-bank image
    EXPECT_EQ(read8(ctx.get(), 0x4000), 0x44);
    // Bank 4 begins at 0x10000, right after the patched byte at 0xFFFF, and must read unpatched.
    bus_write(ctx.get(), mbc5_rom_bank_low, 4, false);
    EXPECT_EQ(read8(ctx.get(), 0x4000), image[0x10000]);
}

// Many entries: every offset reads what applying the entries to the image
// gives, through the lookup and through range copies of every alignment.
TEST_F(DataMod, LookupAgreesWithTheAppliedEntries) {
    // The seed is fixed and the standard defines this generator's output, so each run makes the
    // same entries and a failure can be repeated.
    std::mt19937 random(12);
    mod_file m(image);
    uint32_t at = 0;
    while (m.entries.size() < 3000) {
        // A gap of at least one byte keeps the entries ascending and apart. Each step moves on by
        // 20 bytes at most, so 3000 entries end by offset 60000, far short of the image's end.
        at += 1 + random() % 12;
        const uint32_t length = 1 + random() % 8;
        if (at + length > image.size()) break;
        std::vector<uint8_t> replacement(length);
        for (uint8_t& b : replacement) b = static_cast<uint8_t>(random());
        m.add(at, replacement);
        at += length;
    }
    ASSERT_EQ(load(m.bytes()), 0u);
    const std::vector<uint8_t> expected = patched(image, m);
    for (size_t offset = 0; offset < image.size(); ++offset) {
        ASSERT_EQ(data_mod_read_rom_byte(ctx.get(), offset, false), expected[offset]) << offset;
    }
    for (int trial = 0; trial < 500; ++trial) {
        const uint64_t offset = random() % image.size();
        // offset is below the image size, so at least one byte remains and the divisor is never
        // zero. The length is at most 300 and never reaches past the end.
        const uint64_t length = 1 + random() % std::min<uint64_t>(300, image.size() - offset);
        std::vector<uint8_t> copy(length);
        ASSERT_TRUE(data_mod_copy_rom(ctx.get(), offset, copy.data(), length, false));
        ASSERT_TRUE(std::equal(copy.begin(), copy.end(), expected.begin() + offset)) << offset << "+" << length;
        // The same range again without the overlay, into the same buffer, which still holds the
        // patched bytes and so must really be written anew.
        ASSERT_TRUE(data_mod_copy_rom(ctx.get(), offset, copy.data(), length, true));
        ASSERT_TRUE(std::equal(copy.begin(), copy.end(), image.begin() + offset)) << offset << "+" << length;
    }
}

TEST_F(DataMod, CopyRefusesRangesOutsideTheImage) {
    ASSERT_EQ(load(valid_mod().bytes()), 0u);
    std::vector<uint8_t> destination(8, 0x77);
    // An empty copy counts as refused, not as a success with nothing to do.
    EXPECT_FALSE(data_mod_copy_rom(ctx.get(), 0, destination.data(), 0, false));
    EXPECT_FALSE(data_mod_copy_rom(ctx.get(), image.size() - 4, destination.data(), 8, false));
    // The offset itself lies past the end, where the unsigned difference of size and offset would
    // wrap to a huge number, so comparing the length alone would not catch it.
    EXPECT_FALSE(data_mod_copy_rom(ctx.get(), image.size() + 1, destination.data(), 1, true));
    EXPECT_FALSE(data_mod_copy_rom(ctx.get(), 0, nullptr, 1, false));
    // A refused copy must write nothing, not even the part of the range that lies inside the
    // image.
    EXPECT_EQ(destination, std::vector<uint8_t>(8, 0x77));
    EXPECT_TRUE(data_mod_copy_rom(ctx.get(), image.size() - 8, destination.data(), 8, false));
}

TEST_F(DataMod, AttachingAnImageDropsTheMod) {
    ASSERT_EQ(load(valid_mod().bytes()), 0u);
    // The same image is attached again, so the mod would still match it; it is dropped all the
    // same.
    ASSERT_TRUE(context_load_rom(ctx.get(), image.data(), image.size()));
    EXPECT_FALSE(data_mod_is_loaded(ctx.get()));
    EXPECT_EQ(read8(ctx.get(), 0x150), image[0x150]);
}

TEST_F(DataMod, IdentifierIsKept) {
    ASSERT_EQ(load(valid_mod().bytes()), 0u);
    EXPECT_EQ(0, std::memcmp(ctx->data_mod->identifier, "test", 4));
}

// Which entries replace bytes that translated code runs, against a table of
// spans as a translation writes it: each case is one entry, with the code
// bytes it meets (0: none) and the first of them.
TEST_F(DataMod, EntriesOnTranslatedCodeAreFoundWithTheirCodeBytes) {
    // Each span is an image offset and a length, in ascending order: 0x0100 to 0x0103, 0x0150 to
    // 0x0159, 0x0160 to 0x0161 and 0x4000 to 0x4002.
    const translated_code_span spans[] = {{0x0100, 4}, {0x0150, 10}, {0x0160, 2}, {0x4000, 3}};
    struct placement {
        const char* what;
        uint32_t offset;
        uint32_t length;
        uint64_t code_bytes;
        uint64_t first;
    };
    // The entry over two spans covers 0x0158 to 0x0161: two bytes of the second span, six in the
    // gap and two of the third, so 4 code bytes. The first code byte need not be the entry's
    // start: an entry at 0x014E meets code only at 0x0150.
    const placement cases[] = {
        {"before every span", 0x00F0, 16, 0, 0},
        {"on the first byte of a span", 0x0100, 1, 1, 0x0100},
        {"on the last byte of a span", 0x0103, 1, 1, 0x0103},
        {"just after a span", 0x0104, 4, 0, 0},
        {"ending just before a span", 0x0140, 16, 0, 0},
        {"over a span's start", 0x014E, 4, 2, 0x0150},
        {"over two spans and the gap between", 0x0158, 10, 4, 0x0158},
        {"in a bank's window", 0x4001, 8, 2, 0x4001},
        {"past every span", 0x4003, 100, 0, 0},
    };
    for (const placement& c : cases) {
        mod_file m(image);
        m.add(c.offset, std::vector<uint8_t>(c.length, 0x5A));
        ASSERT_EQ(load(m.bytes()), 0u) << c.what;
        const std::vector<data_mod_code_patch> found = data_mod_code_patches(ctx->data_mod, spans, std::size(spans));
        // An entry that meets no code gives no record at all, not one with a count of zero, so
        // there is no found[0] to look at.
        if (c.code_bytes == 0) {
            EXPECT_TRUE(found.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.what;
        // Entries are counted from 0 here, whereas the messages of a refused load count from 1.
        EXPECT_EQ(found[0].entry, 0u) << c.what;
        EXPECT_EQ(found[0].code_bytes, c.code_bytes) << c.what;
        EXPECT_EQ(found[0].first_offset, c.first) << c.what;
    }
    // Several entries: only those on code, by their index in the mod.
    mod_file m(image);
    // The entry at 0x0102 has two bytes on code and one past the span, and the one at 0x4002 hits
    // a span's last byte. The other two meet none, so indexes 1 and 3 are reported.
    m.add(0x00F0, {1}).add(0x0102, {1, 2, 3}).add(0x0200, {1}).add(0x4002, {1});
    ASSERT_EQ(load(m.bytes()), 0u);
    const std::vector<data_mod_code_patch> found = data_mod_code_patches(ctx->data_mod, spans, std::size(spans));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].entry, 1u);
    EXPECT_EQ(found[0].code_bytes, 2u);
    EXPECT_EQ(found[1].entry, 3u);
    EXPECT_TRUE(data_mod_code_patches(ctx->data_mod, nullptr, 0).empty()) << "no translation, no code";
}

TEST(ReadExact, Counts) {
    // Asking for no bytes succeeds without touching the file or the buffer, so both may be null.
    EXPECT_TRUE(read_exact(nullptr, nullptr, 0));
    EXPECT_FALSE(read_exact(nullptr, nullptr, 1));
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("abc", file);
    // Besides going back to the start, this is the repositioning C requires between writing to a
    // stream and reading from it.
    std::rewind(file);
    char buffer[4] = {};
    EXPECT_TRUE(read_exact(file, buffer, 2));
    // Only the "c" is left, and getting fewer bytes than asked for counts as failure.
    EXPECT_FALSE(read_exact(file, buffer, 2));
    std::fclose(file);
}

}  // namespace
