// Savestate files: a round trip in the middle of a run continues exactly as
// an uninterrupted run; damaged or foreign files are refused with a message
// and leave the machine untouched; a failed save keeps the previous file.

#include <sys/stat.h>

#include "apu/apu.h"
#include "core/bus.h"
#include "core/clock.h"
#include "persist/core_state.h"
#include "persist_fixture.h"
#include "ppu/ppu.h"
#include "ppu/ppu_state.h"

using namespace persist_test;

namespace {

// A multiple of the 0x4000-byte bank, so test_image marks exactly banks 0 to 3. The savestate
// header repeats this length at offset 16, and the damage table halves it there to provoke a ROM
// mismatch.
constexpr size_t image_size = 0x10000;  // four 16 KiB banks

// An MBC5 + RAM + battery image with 32 KiB of cartridge RAM whose every
// bank starts with its own number; `salt` makes images of the same length
// differ.
std::vector<uint8_t> test_image(uint8_t salt = 0) {
    // Starts from zeros, so two images made with the same salt are identical and hash alike; the
    // tests that move a state between two machines depend on that.
    std::vector<uint8_t> image(image_size, 0);
    for (size_t bank = 0; bank < image_size / 0x4000; ++bank) {
        // The marks land at 0x0000, 0x4000, 0x8000 and 0xC000 with the values 0 to 3, so a read
        // from the start of a switched bank shows which bank is mapped.
        image[bank * 0x4000] = static_cast<uint8_t>(bank);
    }
    const char title[] = "SAVESTATETEST";
    // Copies the 13 letters without the terminating zero, filling 0x134 to 0x140 and so staying
    // clear of the flag byte at 0x143.
    memcpy(&image[0x134], title, sizeof(title) - 1);
    image[0x143] = 0xC0;
    image[0x147] = 0x1B;
    image[0x148] = 0x01;
    image[0x149] = 0x03;
    // The last byte of bank 0 lies outside the cartridge header and the bank marks, so the salt
    // changes the image's hash and nothing that the cartridge setup reads from the header.
    image[0x3FFF] = salt;
    return image;
}

using test_support::context_ptr;

// Builds a machine with the test image loaded, reset and titled. Two machines made with the same
// arguments start alike, which lets a test compare a restored run with an uninterrupted one. The
// load is checked with EXPECT because googletest's ASSERT macros cannot be used in a function that
// returns a value, so after a failed load the machine is still handed back.
context_ptr make_machine(bool cgb = true, uint8_t salt = 0, bool audio = true) {
    using test_support::model;
    context_ptr ctx = test_support::make_model_context(cgb ? model::cgb : model::dmg, audio);
    const std::vector<uint8_t> image = test_image(salt);
    // Keeps what the load prints out of the test output. Googletest allows one stdout capture at a
    // time, so this function must not be called while another such capture is running.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(context_load_rom(ctx.get(), image.data(), image.size()));
    testing::internal::GetCapturedStdout();
    context_reset(ctx.get(), true);
    // Set last, so neither the load nor the reset can replace it; the layout and title tests look
    // for exactly this string.
    context_set_title(ctx.get(), "Savestate Test");
    return ctx;
}

// Every byte of machine state a savestate carries.
std::vector<uint8_t> machine_snapshot(const machine_context* ctx) {
    // Appends the parts one after another with no lengths between them, so two snapshots compare
    // byte for byte only when both machines have the same units and the same cartridge RAM size.
    std::vector<uint8_t> bytes;
    auto add = [&](const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        // A part the machine does not have adds nothing. The snapshot is then shorter, and
        // same_state reports that as a difference in size.
        if (p != nullptr) {
            bytes.insert(bytes.end(), p, p + n);
        }
    };
    core_state core;
    capture_core_state(ctx, &core);
    add(&core, sizeof(core));
    add(ctx->eram, ctx->eram_size);
    add(ctx->wram, wram_size);
    add(ctx->vram, vram_size);
    add(ctx->oam, oam_size);
    add(ctx->hram, hram_size);
    add(ctx->io, io_size);
    add(ctx->ppu, ctx->ppu != nullptr ? sizeof(ppu_state) : 0);
    // The sound record has to stay last: the test that loads a state with sound into a silent
    // machine compares the silent snapshot with the front part of the other one.
    if (ctx->apu != nullptr) {
        std::vector<uint8_t> apu(apu_state_size());
        apu_save_state(ctx->apu, apu.data(), apu.size());
        add(apu.data(), apu.size());
    }
    return bytes;
}

// Gives the index of the first differing byte instead of printing two whole snapshots. Sizes are
// compared first, which also keeps the loop from reading past the end of the shorter one.
testing::AssertionResult same_state(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) {
        return testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            // The casts to int make the bytes print as numbers; a uint8_t would be streamed as a
            // character.
            return testing::AssertionFailure() << "first difference at snapshot byte " << i << ": "
                                               << int(a[i]) << " vs " << int(b[i]);
        }
    }
    return testing::AssertionSuccess();
}

// A deterministic workload over the machine's units: register and memory
// writes from a fixed table, each followed by a stretch of clock ticks.
struct machine_step {
    // The write comes first and the ticks after it, so each write has time to take effect before
    // the next one arrives.
    uint16_t address;
    uint8_t value;
    uint32_t cycles;
};

// Picks the writes with a linear congruential generator that starts from a fixed seed, so each
// call gives the same steps and a shorter workload is the beginning of a longer one. For example,
// workload(50) equals the first 50 steps of workload(3000).
std::vector<machine_step> workload(size_t count) {
    static const std::pair<uint16_t, uint8_t> writes[] = {
        {0xFF40, 0x91}, {0xFF07, 0x05}, {0xFF06, 0xF0}, {0xFF05, 0xFE}, {0xFFFF, 0x1F}, {0xFF41, 0x78},
        {0xFF45, 0x40}, {0xFF01, 0x5A}, {0xFF02, 0x81}, {0xFF02, 0x83}, {0xFF46, 0xC0}, {0xFF70, 0x03},
        {0xFF4F, 0x01}, {0x0000, 0x0A}, {0x4000, 0x02}, {0xA123, 0x77}, {0x2000, 0x03}, {0xD456, 0x99},
        {0x8234, 0x42}, {0xFF51, 0xC0}, {0xFF52, 0x00}, {0xFF53, 0x01}, {0xFF54, 0x00}, {0xFF55, 0x83},
        {0xFF55, 0x02}, {0xFF26, 0x80}, {0xFF12, 0xF3}, {0xFF14, 0x87}, {0xFF24, 0x77}, {0xFF25, 0xFF},
        {0xFF04, 0x00}, {0xFF0F, 0x00}, {0xFF68, 0x80}, {0xFF69, 0x1F}, {0xFF40, 0x11}, {0xFF40, 0x93},
        {0xFF1A, 0x80}, {0xFF1E, 0x87}, {0xFF21, 0xF1}, {0xFF23, 0x80}, {0xC010, 0x12}, {0xFF80, 0x34},
    };
    std::vector<machine_step> steps;
    uint32_t seed = 12345;
    for (size_t i = 0; i < count; ++i) {
        // The unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on
        // each platform. From 12345 the first new seed is 3554416254.
        seed = seed * 1103515245u + 12345u;
        const auto& write = writes[(seed >> 16) % std::size(writes)];
        // Different bits of the seed choose the table entry, flip the lowest bit of the value and
        // set the wait. The first seed, 3554416254, gives entry 54236 % 42 = 14, a write of 0x02
        // to 0x4000 with no flip, then 4 + 1015 * 4 = 4064 cycles. Waits are multiples of 4 from 4
        // to 8000.
        steps.push_back({write.first, static_cast<uint8_t>(write.second ^ ((seed >> 8) & 0x01)),
                         4 + ((seed >> 4) % 2000) * 4});
    }
    return steps;
}

// Runs the half-open range from `from` up to but not including `to`, so consecutive calls such as
// 0 to 1200 and 1200 to 3000 neither repeat nor skip a step. `to` must not exceed the number of
// steps.
void run_steps(machine_context* ctx, const std::vector<machine_step>& steps, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        write8(ctx, steps[i].address, steps[i].value);
        tick(ctx, steps[i].cycles);
    }
}

class savestate : public testing::Test {
protected:
    // Has to be declared before path, whose initializer calls dir.file: members are initialized in
    // the order of their declaration.
    temp_dir dir;
    std::string path = dir.file("state.gbsv");
};

}  // namespace

// Saves one machine after step 1200 and lets it run on to the end. A second machine, brought to a
// different state first, loads the file and runs the same remaining steps. Comparing right after
// the load shows that the record is complete; comparing at the end shows that nothing which
// affects later behaviour was left out of it.
TEST_F(savestate, round_trip_mid_run_continues_identically) {
    for (bool cgb : {true, false}) {
        SCOPED_TRACE(cgb ? "CGB" : "DMG");
        const auto steps = workload(3000);
        context_ptr uninterrupted = make_machine(cgb);
        run_steps(uninterrupted.get(), steps, 0, 1200);
        // Taken before the save, so a save that changed the machine and then wrote the changed
        // values would show up as a difference from the restored machine.
        const auto at_save = machine_snapshot(uninterrupted.get());
        auto save = capture_output([&] { EXPECT_TRUE(savestate_save(uninterrupted.get(), path.c_str())); });
        EXPECT_EQ(save.out, "[KELP] Saved state to " + path + "\n");
        run_steps(uninterrupted.get(), steps, 1200, steps.size());

        context_ptr restored = make_machine(cgb);
        run_steps(restored.get(), steps, 0, 300);  // somewhere else entirely
        auto load = capture_output([&] { EXPECT_TRUE(savestate_load(restored.get(), path.c_str())); });
        EXPECT_EQ(load.out, "[KELP] Loaded state from " + path + "\n");
        EXPECT_TRUE(same_state(machine_snapshot(restored.get()), at_save));
        // Continues at step 1200, where the file was saved, and not at step 300, where this
        // machine stood before the load.
        run_steps(restored.get(), steps, 1200, steps.size());
        EXPECT_TRUE(same_state(machine_snapshot(restored.get()), machine_snapshot(uninterrupted.get())));
    }
}

// Pins the byte layout that the damage tables below address by offset. A change of any record's
// size or place has to be carried into core_at, ppu_at and io_at as well, or those tests change
// the wrong bytes.
TEST_F(savestate, file_layout_and_header) {
    context_ptr ctx = make_machine();
    capture_output([&] { ASSERT_TRUE(savestate_save(ctx.get(), path.c_str())); });
    const auto file = read_bytes(path);
    const size_t apu_size = ctx->apu != nullptr ? apu_state_size() : 0;
    // The terms follow the order in the file: 56 header bytes, the core state, cartridge RAM, work
    // RAM, video RAM, OAM, high RAM, I/O, the picture unit and the sound unit. The header itself
    // is 4 bytes of magic, 4 of version, 8 of image hash and ten 4-byte fields, which makes 56.
    EXPECT_EQ(file.size(), 56 + 1256 + 32768 + 32768 + 16384 + 160 + 127 + 129 + sizeof(ppu_state) + apu_size);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "GBSV");
    EXPECT_EQ(get_le_u32(&file[4]), 9u);
    EXPECT_EQ(get_le_u64(&file[8]), rom_hash(ctx.get()));
    // The size fields start at offset 16, four bytes each, so the cartridge RAM size is at 20 and
    // the sound record's size at 48. The tenth field, at 52, is expected to be 0.
    const uint32_t sizes[] = {image_size, 32768, 32768, 16384, 160, 127, 129, sizeof(ppu_state),
                              static_cast<uint32_t>(apu_size), 0};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(get_le_u32(&file[16 + 4 * i]), sizes[i]) << "header offset " << 16 + 4 * i;
    }
    // Core state: PC at 10, SP at 8, title at 288, rom_bank at 352.
    EXPECT_EQ(file[56 + 10] | file[56 + 11] << 8, ctx->pc);
    // The low byte comes first in the file, and the shift binds tighter than the or: bytes 0xFE
    // and 0xFF read as 0xFFFE. The 56 skips the header.
    EXPECT_EQ(file[56 + 8] | file[56 + 9] << 8, ctx->sp);
    // Reads up to the first zero byte, so this also needs the title to be stored with its
    // terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[56 + 288])), "Savestate Test");
}

TEST(rom_hash, is_fnv1a_over_the_image) {
    machine_context ctx {};
    // A context without an image, or no context at all, hashes to 0 and not to the offset basis
    // that FNV-1a itself gives for empty input.
    EXPECT_EQ(rom_hash(&ctx), 0u);
    EXPECT_EQ(rom_hash(nullptr), 0u);
    uint8_t image[] = {'a'};
    ctx.rom = image;
    ctx.rom_size = 1;
    EXPECT_EQ(rom_hash(&ctx), 0xAF63DC4C8601EC8Cull);  // FNV-1a 64 of "a"
}

TEST(read_write_all, count_every_byte) {
    temp_dir dir;
    FILE* file = fopen(dir.file("f").c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    // Zero bytes count as written, even from a null pointer, so a record of size 0 needs no
    // special case; the same holds for reading at the end of this test.
    EXPECT_TRUE(write_all(file, nullptr, 0));
    EXPECT_FALSE(write_all(nullptr, "x", 1));
    EXPECT_TRUE(write_all(file, "abc", 3));
    // Besides going back to the start, this is required by the C standard: a stream open for
    // update must be repositioned between a write and a following read.
    rewind(file);
    char buffer[4] = {};
    EXPECT_TRUE(read_all(file, buffer, 3));
    EXPECT_STREQ(buffer, "abc");
    // All three bytes have been read, so a request for one more meets the end of the file. A short
    // read counts as failure, not as a partial success.
    EXPECT_FALSE(read_all(file, buffer, 1));
    EXPECT_TRUE(read_all(file, nullptr, 0));
    fclose(file);
}

// The record carries the title of the machine that saved it, here one shaped like a path. A load
// must leave the loading machine's own title in place even though it restores the rest of the core
// state.
TEST_F(savestate, title_in_the_file_does_not_redirect_save_files) {
    context_ptr ctx = make_machine();
    context_set_title(ctx.get(), "../../elsewhere/evil");
    capture_output([&] { ASSERT_TRUE(savestate_save(ctx.get(), path.c_str())); });
    context_ptr other = make_machine();
    capture_output([&] { ASSERT_TRUE(savestate_load(other.get(), path.c_str())); });
    EXPECT_STREQ(other->title, "Savestate Test");
}

// Bytes after the last record are refused like a missing one: the file is
// not the record it claims to be.
TEST_F(savestate, a_file_longer_than_its_record_is_refused) {
    context_ptr ctx = make_machine();
    capture_output([&] { ASSERT_TRUE(savestate_save(ctx.get(), path.c_str())); });
    auto file = read_bytes(path);
    // The intact length, which the message must give as the expected one; the length found is 100
    // more. The machine that saved the file also loads it, so the surplus bytes are the only thing
    // wrong with it.
    const size_t record = file.size();
    file.insert(file.end(), 100, 0xEE);
    write_bytes(path, file);
    auto load = capture_output([&] { EXPECT_FALSE(savestate_load(ctx.get(), path.c_str())); });
    EXPECT_EQ(load.err, "[KELP] Savestate is longer than its record: " + path + " (expected " +
                            std::to_string(record) + " bytes, found " + std::to_string(record + 100) + ")\n");
}

TEST_F(savestate, failed_save_keeps_the_previous_file) {
    context_ptr ctx = make_machine();
    capture_output([&] { ASSERT_TRUE(savestate_save(ctx.get(), path.c_str())); });
    const auto good = read_bytes(path);
    // Moves the machine on after the first save. Without this, a failed save that had replaced the
    // file could have written the very same bytes, and the comparison with the old contents would
    // prove nothing.
    run_steps(ctx.get(), workload(50), 0, 50);
    for (int32_t fault : {fault_short_write, fault_full_disk, fault_half_write}) {
        // Armed again before each save, so that each round meets its own kind of fault whatever
        // the round before left behind.
        arm_persistence_fault(persistence_savestate, fault);
        auto save = capture_with_notices([&] { EXPECT_FALSE(savestate_save(ctx.get(), path.c_str())); });
        EXPECT_TRUE(contains(save.err, "savestate transaction v1"));
        EXPECT_TRUE(contains(save.err, "[KELP] Failed to write savestate: " + path + "\n"));
        // Compares only the beginning of the notice, because the cause that follows it differs
        // from fault to fault.
        EXPECT_EQ(save.notices.rfind("The savestate could not be saved to '" + path + "': ", 0), 0u)
            << save.notices;  // the window says it too, with the cause
        EXPECT_EQ(read_bytes(path), good);
        EXPECT_FALSE(fs::exists(path + ".tmp-v1"));
    }
    // The folder of this path does not exist, so the save already fails when it tries to create
    // its staging file, and nothing may appear under the final name.
    const std::string nowhere = dir.file("missing/state.gbsv");
    auto save = capture_output([&] { EXPECT_FALSE(savestate_save(ctx.get(), nowhere.c_str())); });
    EXPECT_TRUE(contains(save.err, "could not stage"));
    EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(savestate, missing_arguments_answer_false_silently) {
    context_ptr ctx = make_machine();
    auto out = capture_output([&] {
        EXPECT_FALSE(savestate_save(nullptr, path.c_str()));
        EXPECT_FALSE(savestate_save(ctx.get(), nullptr));
        EXPECT_FALSE(savestate_save(ctx.get(), ""));
        EXPECT_FALSE(savestate_load(ctx.get(), ""));
        // This machine has no image loaded. No state file exists at this point either, yet the
        // load must print nothing, so the missing image has to be noticed before the file is
        // opened; otherwise the message about a failed open would appear.
        context_ptr bare(context_create(nullptr));
        EXPECT_FALSE(savestate_save(bare.get(), path.c_str()));
        EXPECT_FALSE(savestate_load(bare.get(), path.c_str()));
    });
    EXPECT_EQ(out.out + out.err, "");
    EXPECT_FALSE(fs::exists(path));
}

// ---------------------------------------------------------------------------
// Refused files: each one leaves the machine exactly as it was.

namespace {

// Offsets from the start of the file: the core state follows the 56-byte header, and the picture
// unit's record follows all the memories, at 83648. Both hold only for machines from make_machine,
// since a different cartridge RAM size would move everything behind it.
constexpr size_t core_at = 56;
constexpr size_t ppu_at = 56 + 1256 + 32768 + 32768 + 16384 + 160 + 127 + 129;

// One way to damage an intact file, and the complete message that it must bring. The meaning of
// offset and value depends on width, as apply_damage reads them.
struct damage {
    const char* name;
    size_t offset;      // byte to change, or the length to cut the file to
    uint64_t value;     // new value, little-endian over `width` bytes
    int width;          // 0: cut the file at `offset`; -1: drop the last byte; -2: add one
    const char* message;
};

// The whole message is compared, so each row must trip its own check before any other one. This
// also fixes the order of some checks: "magic before version" zeroes both fields and expects the
// complaint about the magic. Values often sit right at a limit, such as dma.progress 161 where 160
// is the largest allowed, so a limit that is off by one fails here.
const damage damages[] = {
    {"magic", 0, 0x56534248, 4, "[KELP] Savestate has invalid magic: @\n"},
    {"version 8", 4, 8, 4, "[KELP] Savestate version mismatch for @ (got 8, expected 9)\n"},
    {"version 10", 4, 10, 4, "[KELP] Savestate version mismatch for @ (got 10, expected 9)\n"},
    {"magic before version", 0, 0, 8, "[KELP] Savestate has invalid magic: @\n"},
    {"image hash", 8, 0x12345678, 4, "[KELP] Savestate ROM mismatch for @\n"},
    {"image length", 16, image_size / 2, 4, "[KELP] Savestate ROM mismatch for @\n"},
    {"cartridge RAM size", 20, 8192, 4, "[KELP] Savestate memory layout mismatch for @\n"},
    {"work RAM size", 24, 8192, 4, "[KELP] Savestate memory layout mismatch for @\n"},
    {"video RAM size", 28, 8192, 4, "[KELP] Savestate memory layout mismatch for @\n"},
    {"OAM size", 32, 161, 4, "[KELP] Savestate memory layout mismatch for @\n"},
    {"high RAM size", 36, 128, 4, "[KELP] Savestate memory layout mismatch for @\n"},
    {"I/O size", 40, 128, 4, "[KELP] Savestate memory layout mismatch for @\n"},
    {"PPU size", 44, 0, 4, "[KELP] Savestate PPU layout mismatch for @\n"},
    {"APU size", 48, 191, 4, "[KELP] Savestate APU layout mismatch for @\n"},
    {"cut in the header", 30, 0, 0,
     "[KELP] Savestate is too short to hold its header: @ (expected at least 56 bytes, found 30)\n"},
    {"empty file", 0, 0, 0,
     "[KELP] Savestate is too short to hold its header: @ (expected at least 56 bytes, found 0)\n"},
    {"cut in the core state", core_at + 600, 0, 0, "[KELP] Savestate is too short: @ (expected % bytes, found &)\n"},
    {"cut in cartridge RAM", core_at + 1256 + 100, 0, 0,
     "[KELP] Savestate is too short: @ (expected % bytes, found &)\n"},
    {"cut in the PPU record", ppu_at + 1000, 0, 0, "[KELP] Savestate is too short: @ (expected % bytes, found &)\n"},
    {"cut before the last byte", 0, 0, -1, "[KELP] Savestate is too short: @ (expected % bytes, found &)\n"},
    {"one byte more", 0, 0, -2, "[KELP] Savestate is longer than its record: @ (expected % bytes, found &)\n"},
    {"model", core_at + 32, 2, 4, "[KELP] Savestate @ rejected: config.model 2 out of range 0-1\n"},
    {"wram_bank 0", core_at + 355, 0, 1, "[KELP] Savestate @ rejected: wram_bank 0 out of range 1-7\n"},
    {"wram_bank 9", core_at + 355, 9, 1, "[KELP] Savestate @ rejected: wram_bank 9 out of range 1-7\n"},
    {"vram_bank", core_at + 356, 2, 1, "[KELP] Savestate @ rejected: vram_bank 2 out of range 0-1\n"},
    {"ram_bank", core_at + 354, 16, 1, "[KELP] Savestate @ rejected: ram_bank 16 out of range 0-15\n"},
    {"rom_bank", core_at + 352, 600, 2, "[KELP] Savestate @ rejected: rom_bank 600 out of range 0-31\n"},
    {"mbc_type", core_at + 357, 0x01, 1, "[KELP] Savestate @ rejected: mbc_type 1 out of range of this cartridge\n"},
    {"rtc_reg", core_at + 364, 7, 1, "[KELP] Savestate @ rejected: rtc_reg 7 out of range 0 or 8-12\n"},
    {"tima_reload_state", core_at + 386, 5, 1,
     "[KELP] Savestate @ rejected: tima_reload_state 5 out of range 0-4 or 129-132\n"},
    {"dma.progress", core_at + 388 + 4, 161, 1, "[KELP] Savestate @ rejected: dma.progress 161 out of range 0-160\n"},
    {"dma.cycles_remaining", core_at + 388 + 6, 641, 2,
     "[KELP] Savestate @ rejected: dma.cycles_remaining 641 out of range 0-640\n"},
    {"dma_start_delay", core_at + 388 + 8, 9, 1, "[KELP] Savestate @ rejected: dma_start_delay 9 out of range 0-8\n"},
    {"dma_pending without a delay", core_at + 388 + 1, 1, 1,
     "[KELP] Savestate @ rejected: dma_start_delay 0 out of range 1-8 while a start is pending\n"},
    {"hdma.blocks_remaining", core_at + 398 + 4, 129, 1,
     "[KELP] Savestate @ rejected: hdma.blocks_remaining 129 out of range 0-128\n"},
    {"hdma.dest", core_at + 398 + 2, 0xA010, 2,
     "[KELP] Savestate @ rejected: hdma.dest 40976 out of range 0 or 32768-40960\n"},
    {"last_sync_cycles", core_at + 476, 0x80000000u, 4,
     "[KELP] Savestate @ rejected: last_sync_cycles 2147483648 out of range within one frame before cycles\n"},
    {"rtc.latch_state", core_at + 424 + 10, 2, 1, "[KELP] Savestate @ rejected: rtc.latch_state 2 out of range 0-1\n"},
    {"rtc.last_time", core_at + 424 + 16, 4194304, 4,
     "[KELP] Savestate @ rejected: rtc.last_time 4194304 out of range 0-4194303\n"},
    {"ppu.mode", ppu_at + 28, 4, 4, "[KELP] Savestate @ rejected: ppu.mode 4 out of range 0-3\n"},
    {"ppu.visible_mode", ppu_at + 32, 4, 1, "[KELP] Savestate @ rejected: ppu.visible_mode 4 out of range 0-3\n"},
    {"ppu.irq_mode", ppu_at + 33, 9, 1, "[KELP] Savestate @ rejected: ppu.irq_mode 9 out of range 0-3\n"},
    {"ppu.startup", ppu_at + 35, 4, 1, "[KELP] Savestate @ rejected: ppu.startup 4 out of range 0-3\n"},
    {"ppu.current_line", ppu_at + 5, 154, 1,
     "[KELP] Savestate @ rejected: ppu.current_line 154 out of range 0-153\n"},
    {"ppu.ly", ppu_at + 4, 200, 1, "[KELP] Savestate @ rejected: ppu.ly 200 out of range 0-153\n"},
    {"ppu.mode_cycles", ppu_at + 36, 457, 4, "[KELP] Savestate @ rejected: ppu.mode_cycles 457 out of range 0-456\n"},
    {"ppu.hblank_dots", ppu_at + 42, 1000, 2,
     "[KELP] Savestate @ rejected: ppu.hblank_dots 1000 out of range 0-456\n"},
    {"ppu.draw_x", ppu_at + 44, 161, 2, "[KELP] Savestate @ rejected: ppu.draw_x 161 out of range 0-160\n"},
    {"ppu.sprites", ppu_at + 48, 11, 1, "[KELP] Savestate @ rejected: ppu.sprites 11 out of range 0-10\n"},
    {"ppu.sprite_index", ppu_at + 49 + 9, 40, 1, "[KELP] Savestate @ rejected: ppu.sprite_index 40 out of range 0-39\n"},
    {"ppu.sprite_height", ppu_at + 79, 12, 1,
     "[KELP] Savestate @ rejected: ppu.sprite_height 12 out of range 0, 8 or 16\n"},
};

// Changes the copy of the file in place. For a cut or an overwrite the offset must lie inside the
// file: a larger one would lengthen the file in the first case and write past its end in the
// second.
void apply_damage(std::vector<uint8_t>& file, const damage& d) {
    if (d.width == 0) {
        file.resize(d.offset);
    } else if (d.width == -2) {
        file.push_back(0);
    } else if (d.width < 0) {
        file.pop_back();
    } else {
        for (int i = 0; i < d.width; ++i) {
            // Writes the lowest byte first. The rom_bank row, 600 over two bytes, stores 0x58 and
            // then 0x02.
            file[d.offset + i] = static_cast<uint8_t>(d.value >> (8 * i));
        }
    }
}

}  // namespace

// Source and target stand at different points of the workload, so a load that copied even part of
// a refused file into the target would most likely show in its snapshot. One target serves all
// rows, and the single snapshot taken beforehand must still match after each of them.
TEST_F(savestate, damaged_files_are_refused_with_the_machine_untouched) {
    context_ptr source = make_machine();
    run_steps(source.get(), workload(400), 0, 400);
    capture_output([&] { ASSERT_TRUE(savestate_save(source.get(), path.c_str())); });
    const auto good = read_bytes(path);
    const bool has_apu = source->apu != nullptr;

    context_ptr target = make_machine();
    run_steps(target.get(), workload(100), 0, 100);
    const auto before = machine_snapshot(target.get());
    for (const damage& d : damages) {
        SCOPED_TRACE(d.name);
        if (!has_apu && std::string(d.name) == "APU size") {
            continue;  // 191 and 0 differ either way; the message is the same
        }
        // Each row starts from a fresh copy of the intact file, so the damages do not add up.
        auto file = good;
        apply_damage(file, d);
        write_bytes(path, file);
        auto load = capture_output([&] { EXPECT_FALSE(savestate_load(target.get(), path.c_str())); });
        // '@' stands for the path, '%' for the size of the whole record and
        // '&' for the size of the damaged file.
        std::string expected = d.message;
        // Each message in the table must contain '@': without it find returns npos, and replace
        // throws.
        expected.replace(expected.find('@'), 1, path);
        // Messages without these marks pass through unchanged. For "cut in the core state", '%'
        // becomes the size of the intact file and '&' becomes 56 + 600 = 656.
        for (const auto& [mark, size] : {std::pair{'%', good.size()}, std::pair{'&', file.size()}}) {
            const size_t at = expected.find(mark);
            if (at != std::string::npos) expected.replace(at, 1, std::to_string(size));
        }
        EXPECT_EQ(load.err, expected);
        EXPECT_EQ(load.out, "");
        // A refusal has to leave a reason that can be shown to the player as well as the line in
        // the log.
        EXPECT_FALSE(savestate_refusal().empty()) << "no cause for the player";
        EXPECT_TRUE(same_state(machine_snapshot(target.get()), before));
    }
    fs::remove(path);
    auto missing = capture_output([&] { EXPECT_FALSE(savestate_load(target.get(), path.c_str())); });
    EXPECT_EQ(missing.err, "[KELP] Failed to open savestate for reading: " + path + " (No such file or directory)\n");
    // A pipe is refused at once rather than waited on.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Nothing ever opens the writing end, so an ordinary blocking open for reading would hang the
    // test here.
    auto pipe = capture_output([&] { EXPECT_FALSE(savestate_load(target.get(), path.c_str())); });
    EXPECT_EQ(pipe.err, "[KELP] Failed to open savestate for reading: " + path + " (it is not a regular file)\n");
    fs::remove(path);
}

// A savestate that cannot be read for a cause of the system (here the
// descriptors used up) is not refused as damaged: the player hears the cause,
// that the file is left as it is and what to do; the same file loads once the
// cause is gone.
TEST_F(savestate, a_file_the_system_keeps_from_being_read_is_said_as_unread) {
    context_ptr source = make_machine();
    run_steps(source.get(), workload(200), 0, 200);
    capture_output([&] { ASSERT_TRUE(savestate_save(source.get(), path.c_str())); });
    context_ptr target = make_machine();
    capture_output([&] {
        // Lives only inside this lambda, because the second load below must find descriptors
        // available again.
        test_support::descriptors_used_up used_up;
        EXPECT_FALSE(savestate_load(target.get(), path.c_str()));
    });
    EXPECT_EQ(savestate_refusal(), "it could not be read (Too many open files); it is left as it is, and to load it, "
                                   "raise this program's limit of open files (ulimit -n) and try again");
    // The same file and the same target succeed now, which shows that the first failure came from
    // neither of them and did no lasting harm to either.
    capture_output([&] { EXPECT_TRUE(savestate_load(target.get(), path.c_str())); });
    fs::remove(path);
}

namespace {

// The I/O record is the last 129 bytes before the picture unit's, so register 0xFF00 + n is found
// at io_at + n; LCDC, for example, is at io_at + 0x40.
constexpr size_t io_at = ppu_at - 129;

// A value kept twice, changed in one copy only (XOR with `flip`).
struct disagreement {
    // The flip must leave a value that passes the range checks, or the record would be refused for
    // its range and not for the disagreement.
    const char* name;
    size_t offset;
    uint8_t flip;
    const char* reason;  // the start of the refusal's cause
};

// Several values are changed once in the unit's record and once in the I/O copy, to show that
// either side is noticed. The message names the unit's value first whichever one was changed: 0x93
// with bit 7 flipped is 0x13, and the first two rows expect it on opposite sides. For wram_bank, 3
// ^ 6 = 5 is still a legal bank, so only the comparison can catch it.
const disagreement disagreements[] = {
    {"ppu.lcdc off behind LCDC on", ppu_at + 0, 0x80, "ppu.lcdc 0x13 disagrees with LCDC 0x93"},
    {"LCDC off before ppu.lcdc on", io_at + 0x40, 0x80, "ppu.lcdc 0x93 disagrees with LCDC 0x13"},
    {"lcd_off with the LCD on", core_at + 489, 0x01, "lcd_off 0x01 disagrees with LCDC bit 7 clear 0x00"},
    {"ppu.stat mode", ppu_at + 1, 0x01, "ppu.stat"},
    {"ppu.scx", ppu_at + 3, 0x04, "ppu.scx"},
    {"I/O SCY", io_at + 0x42, 0x10, "ppu.scy"},
    {"ppu.ly", ppu_at + 4, 0x01, "ppu.ly"},
    {"I/O LYC", io_at + 0x45, 0x02, "ppu.lyc"},
    {"ppu.dma", ppu_at + 7, 0x01, "ppu.dma"},
    {"I/O BGP", io_at + 0x47, 0x0C, "ppu.bgp"},
    {"ppu.obp0", ppu_at + 9, 0x30, "ppu.obp0"},
    {"I/O OBP1", io_at + 0x49, 0x30, "ppu.obp1"},
    {"ppu.wy", ppu_at + 11, 0x01, "ppu.wy"},
    {"I/O WX", io_at + 0x4B, 0x01, "ppu.wx"},
    {"ppu.bgpi", ppu_at + 13, 0x01, "ppu.bgpi"},
    {"I/O OCPS", io_at + 0x6A, 0x02, "ppu.obpi"},
    {"ppu.opri", ppu_at + 15, 0x01, "ppu.opri"},
    {"wram_bank", core_at + 355, 0x06, "wram_bank"},
    {"I/O SVBK", io_at + 0x70, 0x04, "wram_bank"},
    {"vram_bank", core_at + 356, 0x01, "vram_bank"},
    {"I/O VBK", io_at + 0x4F, 0x01, "vram_bank"},
};

// The bits where a copy may read otherwise than its record keeps them.
const disagreement agreements[] = {
    {"STAT bit 7", io_at + 0x41, 0x80, ""},
    {"BCPS bit 6", io_at + 0x68, 0x40, ""},
    {"OPRI bits 1-7", io_at + 0x6C, 0x0E, ""},
};

}  // namespace

// Every state a machine saves agrees with itself, wherever in the run it
// was saved (the LCD switched off and on, DMA, HDMA, bank and palette
// writes, both models).
TEST_F(savestate, states_saved_anywhere_keep_their_copies_in_agreement) {
    // Saves and checks after each 25 steps, 120 times per model. The 3000 steps divide evenly by
    // 25, so the last range ends exactly at the end of the list.
    for (bool cgb : {true, false}) {
        SCOPED_TRACE(cgb ? "CGB" : "DMG");
        const auto steps = workload(3000);
        context_ptr ctx = make_machine(cgb);
        for (size_t at = 0; at < steps.size(); at += 25) {
            run_steps(ctx.get(), steps, at, at + 25);
            capture_output([&] {
                // A failed ASSERT leaves only the lambda it stands in, so the outer loop still
                // goes on to the next save.
                ASSERT_TRUE(savestate_save(ctx.get(), path.c_str()));
                // Checks against the running machine itself. That is possible because a check does
                // not change it, so the workload continues as if nothing had been saved.
                EXPECT_TRUE(savestate_check(ctx.get(), path.c_str())) << "after step " << at + 25;
            });
        }
    }
}

// A value the machine keeps twice that differs from its copy is refused as
// damaged, naming both, with the machine untouched: an LCD held off behind
// an LCDC that reads on would reach no VBlank.
TEST_F(savestate, copies_that_disagree_are_refused_as_damaged) {
    context_ptr source = make_machine();
    // Gives the copies known values, LCDC 0x93 and work RAM bank 3, on which the flips and the
    // messages in the table are based.
    write8(source.get(), 0xFF40, 0x93);
    write8(source.get(), 0xFF70, 0x03);
    tick(source.get(), 1000);
    capture_output([&] { ASSERT_TRUE(savestate_save(source.get(), path.c_str())); });
    const auto good = read_bytes(path);
    // Confirms that both copies of LCDC are where the offsets say and hold the expected value;
    // with any other value the first rows' texts could not match.
    ASSERT_EQ(good[ppu_at], 0x93);
    ASSERT_EQ(good[io_at + 0x40], 0x93);

    context_ptr target = make_machine();
    run_steps(target.get(), workload(100), 0, 100);
    const auto before = machine_snapshot(target.get());
    for (const disagreement& d : disagreements) {
        SCOPED_TRACE(d.name);
        auto file = good;
        file[d.offset] ^= d.flip;
        write_bytes(path, file);
        auto load = capture_output([&] { EXPECT_FALSE(savestate_load(target.get(), path.c_str())); });
        const std::string said = "[KELP] Savestate " + path + " rejected as damaged: " + d.reason;
        EXPECT_EQ(load.err.rfind(said, 0), 0u) << load.err;
        EXPECT_TRUE(contains(load.err, " disagrees with ")) << load.err;
        EXPECT_EQ(savestate_refusal().rfind("it is damaged: two copies of one value in it disagree (", 0), 0u)
            << savestate_refusal();
        EXPECT_TRUE(same_state(machine_snapshot(target.get()), before));
    }
    // The LCD's start-up steps are those of line 0, drawing in step 2.
    struct startup_case {
        // The three fields are written into an otherwise intact record. The first three cases are
        // the accepted combinations, and the others each break one rule.
        uint8_t startup, line, mode;
        const char* refusal;  // null: taken
    };
    const startup_case startup_cases[] = {
        {1, 0, 0, nullptr},
        {2, 0, 3, nullptr},
        {3, 0, 0, nullptr},
        {2, 5, 3, "ppu.startup 2 out of range 0 outside line 0"},
        {1, 0, 3, "ppu.startup 1 out of range 0 or 2 while drawing"},
        {2, 0, 0, "ppu.startup 2 out of range 0, 1 or 3 outside drawing"},
        {3, 0, 2, "ppu.startup 3 out of range 0, 1 or 3 outside drawing"},
    };
    for (const startup_case& c : startup_cases) {
        SCOPED_TRACE("startup " + std::to_string(c.startup) + " line " + std::to_string(c.line) + " mode " +
                     std::to_string(c.mode));
        auto file = good;
        file[ppu_at + 35] = c.startup;
        file[ppu_at + 5] = c.line;
        file[ppu_at + 4] = c.line;
        file[io_at + 0x44] = c.line;
        // Only the lowest byte of the four-byte mode is written; the upper ones are already zero,
        // since an intact record holds a mode from 0 to 3.
        file[ppu_at + 28] = c.mode;
        // Clears the four bytes of mode_cycles. The saved position could otherwise lie beyond the
        // end of the phase just written and bring a different refusal.
        std::fill_n(file.begin() + ppu_at + 36, 4, 0);  // at the start of its step
        write_bytes(path, file);
        // A null refusal means the record must pass, so the expected result is the negation of the
        // pointer.
        auto check = capture_output([&] { EXPECT_EQ(savestate_check(target.get(), path.c_str()), !c.refusal); });
        EXPECT_EQ(check.err, c.refusal ? "[KELP] Savestate " + path + " rejected: " + c.refusal + "\n" : "");
    }
    // The opposite of the first loop: these bits may differ between the copies, and a check that
    // compared whole bytes would wrongly refuse a good file.
    for (const disagreement& d : agreements) {
        SCOPED_TRACE(d.name);
        auto file = good;
        file[d.offset] ^= d.flip;
        write_bytes(path, file);
        capture_output([&] { EXPECT_TRUE(savestate_check(target.get(), path.c_str())); });
    }
}

namespace {

// A picture unit's position changed in a record saved at a known one.
struct position_damage {
    // Each row names the phase to save in, then the field to overwrite. A row without a reason is
    // a limit case that must still be accepted.
    const char* name;
    uint32_t mode;         // the phase the machine was saved in
    size_t field;          // offset in the picture unit's record
    uint32_t value;        // written over `width` bytes
    int width;
    const char* reason;    // the cause said, or null: the record loads
};

// Rows come in pairs around a limit where possible: in VBlank 456 cycles is refused and 455 taken,
// in the OAM scan 80 is refused and 79 taken. The HBlank rows rely on the test setting hblank_dots
// to 150, which is why 150 is the number in their message.
const position_damage position_damages[] = {
    // An HBlank of no dots that the unit stands 100 dots into: a debug build
    // stopped at the first tick, which the countdown let past the line's end.
    {"HBlank of no dots", ppu_mode_hblank, 42, 0, 2, "ppu.mode_cycles 100 out of range below 0, the end of its phase"},
    {"at the end of HBlank", ppu_mode_hblank, 36, 150, 4,
     "ppu.mode_cycles 150 out of range below 150, the end of its phase"},
    {"at the end of the OAM scan", ppu_mode_oam, 36, 80, 4,
     "ppu.mode_cycles 80 out of range below 80, the end of its phase"},
    {"at the end of a VBlank line", ppu_mode_vblank, 36, 456, 4,
     "ppu.mode_cycles 456 out of range below 456, the end of its phase"},
    {"HBlank on line 144", ppu_mode_hblank, 5, 144, 1, "ppu.current_line 144 out of range 0-143 outside VBlank"},
    {"VBlank on line 100", ppu_mode_vblank, 5, 100, 1, "ppu.current_line 100 out of range 144-153 in VBlank"},
    {"start-up wait on line 50", ppu_mode_hblank, 35, 1, 1, "ppu.startup 1 out of range 0 outside line 0"},
    {"start-up drawing in HBlank", ppu_mode_hblank, 35, 2, 1, "ppu.startup 2 out of range 0 outside line 0"},
    {"one dot before the end of a VBlank line", ppu_mode_vblank, 36, 455, 4, nullptr},
    {"one dot before the end of the OAM scan", ppu_mode_oam, 36, 79, 4, nullptr},
};

}  // namespace

// A picture unit is saved caught up, standing before the end of its phase,
// in VBlank exactly on lines 144-153, in its LCD start-up line only on line
// 0; the clock's countdown of quiet cycles relies on it. A record outside
// that is refused, naming the field, and leaves the machine as it was.
TEST_F(savestate, a_picture_unit_outside_its_frame_is_refused) {
    context_ptr target = make_machine();
    run_steps(target.get(), workload(100), 0, 100);
    const auto before = machine_snapshot(target.get());
    for (const position_damage& d : position_damages) {
        SCOPED_TRACE(d.name);
        // The LCD on since line 0; saved in the phase asked for, on line 50
        // for HBlank and the OAM scan, 100 dots into it.
        context_ptr source = make_machine();
        // Switching the LCD off and on again restarts the picture, so the search below begins from
        // the same place for each row.
        write8(source.get(), 0xFF40, 0x00);
        write8(source.get(), 0xFF40, 0x91);
        // One frame is 154 lines of 456 dots, 70224 in all. The bound ends the search even if the
        // wanted position never comes up, and the assertion on the mode after the loop guards the
        // result.
        for (int i = 0; i < 70224; ++i) {
            const ppu_state* ppu = source->ppu;
            const bool line = d.mode == ppu_mode_vblank ? ppu->current_line == 150 : ppu->current_line == 50;
            // Stops 40 dots into the OAM scan and 100 dots into the other phases, because the scan
            // is only 80 dots long and never reaches 100.
            if (ppu->mode == d.mode && line && ppu->mode_cycles == (d.mode == ppu_mode_oam ? 40u : 100u)) break;
            tick(source.get(), 1);
        }
        ppu_sync(source.get());
        ASSERT_EQ(source->ppu->mode, d.mode);
        // Longer than the 100 dots already spent, so the record is still valid before it is
        // damaged, and a fixed number that the expected message can name.
        source->ppu->hblank_dots = 150;  // a line without the window and sprites has 204
        capture_output([&] { ASSERT_TRUE(savestate_save(source.get(), path.c_str())); });
        auto file = read_bytes(path);
        // Proves that the undamaged record is accepted, so a refusal further down can only come
        // from the field changed in between.
        capture_output([&] { EXPECT_TRUE(savestate_check(target.get(), path.c_str())) << savestate_refusal(); });
        for (int i = 0; i < d.width; ++i) file[ppu_at + d.field + i] = uint8_t(d.value >> (8 * i));
        write_bytes(path, file);
        if (d.reason == nullptr) {
            // Accepted records are checked and not loaded: a load would change the target, and the
            // later rows still compare it with the snapshot taken at the start.
            capture_output([&] { EXPECT_TRUE(savestate_check(target.get(), path.c_str())) << savestate_refusal(); });
            continue;
        }
        auto load = capture_output([&] { EXPECT_FALSE(savestate_load(target.get(), path.c_str())); });
        EXPECT_EQ(load.err, "[KELP] Savestate " + path + " rejected: " + d.reason + "\n");
        // The player's text and the log line have to carry the same reason, each in its own frame.
        EXPECT_EQ(savestate_refusal(), std::string("a value in it is out of range (") + d.reason + ")");
        EXPECT_TRUE(same_state(machine_snapshot(target.get()), before));
    }
}

// A check reads and judges the file as a load does and leaves the machine
// as it was, whatever the verdict.
TEST_F(savestate, a_check_judges_the_file_without_loading_it) {
    context_ptr source = make_machine();
    run_steps(source.get(), workload(400), 0, 400);
    capture_output([&] { ASSERT_TRUE(savestate_save(source.get(), path.c_str())); });
    context_ptr target = make_machine();
    // The target is a fresh machine while the file comes from one that ran 400 steps, so a check
    // that loaded anything would be visible in the comparison.
    const auto before = machine_snapshot(target.get());
    auto good = capture_output([&] { EXPECT_TRUE(savestate_check(target.get(), path.c_str())); });
    EXPECT_EQ(good.out + good.err, "");
    // An accepted file leaves no reason behind; an empty refusal is part of the good verdict.
    EXPECT_EQ(savestate_refusal(), "");
    EXPECT_TRUE(same_state(machine_snapshot(target.get()), before));
    auto file = read_bytes(path);
    file.pop_back();
    write_bytes(path, file);
    auto cut = capture_output([&] { EXPECT_FALSE(savestate_check(target.get(), path.c_str())); });
    EXPECT_TRUE(contains(cut.err, "[KELP] Savestate is too short: " + path));
    // The file has already lost its last byte here, so its present size is the length found and
    // one more is the length expected.
    EXPECT_EQ(savestate_refusal(),
              "it is " + std::to_string(file.size()) + " bytes long instead of " + std::to_string(file.size() + 1));
    EXPECT_TRUE(same_state(machine_snapshot(target.get()), before));
}

// A cartridge that runs only on the CGB refuses a DMG state, as it refuses
// --model dmg; one that also runs on the DMG takes it.
TEST_F(savestate, a_dmg_state_is_refused_by_a_cgb_only_cartridge) {
    context_ptr source = make_machine(false);
    capture_output([&] { ASSERT_TRUE(savestate_save(source.get(), path.c_str())); });
    context_ptr target = make_machine(true);
    // Set by hand, so that the same file and the same image are refused with the flag on and taken
    // with it off, with nothing else changed in between.
    target->config.cart_cgb_only = 1;
    const auto before = machine_snapshot(target.get());
    auto load = capture_output([&] { EXPECT_FALSE(savestate_load(target.get(), path.c_str())); });
    EXPECT_EQ(load.err, "[KELP] Savestate " + path +
                            " rejected: config.model 0 out of range 1 (the cartridge runs only on the CGB)\n");
    EXPECT_TRUE(same_state(machine_snapshot(target.get()), before));
    target->config.cart_cgb_only = 0;
    capture_output([&] { EXPECT_TRUE(savestate_load(target.get(), path.c_str())); });
    // The model comes from the file: a machine created as a CGB continues as a DMG after the load.
    EXPECT_EQ(target->config.model, model_dmg);
}

TEST_F(savestate, another_image_of_the_same_length_is_refused) {
    // The salts 1 and 2 make images that differ in a single byte, at 0x3FFF. Length, title and
    // memory sizes all agree, so only the hash in the header can tell them apart.
    context_ptr source = make_machine(true, 1);
    capture_output([&] { ASSERT_TRUE(savestate_save(source.get(), path.c_str())); });
    context_ptr target = make_machine(true, 2);
    const auto before = machine_snapshot(target.get());
    auto load = capture_output([&] { EXPECT_FALSE(savestate_load(target.get(), path.c_str())); });
    EXPECT_EQ(load.err, "[KELP] Savestate ROM mismatch for " + path + "\n");
    EXPECT_TRUE(same_state(machine_snapshot(target.get()), before));
}

// A state saved without sound (--benchmark, --no-audio) has nothing to give
// a sound unit: a run with sound refuses it, saying why. A state saved with
// sound loads in a run without (a benchmark from a player's savestate),
// which takes everything but the sound record; a damaged sound record is
// refused there too.
TEST_F(savestate, a_state_with_sound_loads_without_sound_and_not_the_other_way) {
    context_ptr with_audio = make_machine(true, 0, true);
    if (with_audio->apu == nullptr) {
        GTEST_SKIP() << "this build creates no sound unit";
    }
    context_ptr silent = make_machine(true, 0, false);
    // Without a sound unit the file ends after the picture unit's record, and the header gives the
    // size of the sound record as 0.
    capture_output([&] { ASSERT_TRUE(savestate_save(silent.get(), path.c_str())); });
    auto load = capture_output([&] { EXPECT_FALSE(savestate_load(with_audio.get(), path.c_str())); });
    EXPECT_EQ(load.err, "[KELP] Savestate " + path +
                            " has no sound state: it was saved by a run without sound (--benchmark or --no-audio), "
                            "and this run has sound\n");
    EXPECT_EQ(savestate_refusal(),
              "it was saved by a run without sound (--benchmark or --no-audio), and this run has sound");

    // Moves the machine away from its starting state, so the load into the silent machine has real
    // differences to carry over.
    run_steps(with_audio.get(), workload(200), 0, 200);
    capture_output([&] { ASSERT_TRUE(savestate_save(with_audio.get(), path.c_str())); });
    load = capture_output([&] { EXPECT_TRUE(savestate_load(silent.get(), path.c_str())); });
    EXPECT_EQ(load.err, "");
    const auto loaded = machine_snapshot(silent.get());
    const auto saved = machine_snapshot(with_audio.get());
    // Asserted before the comparison, because the next line cuts the longer snapshot to this
    // length. What is cut off is exactly the sound record, which machine_snapshot puts last.
    ASSERT_EQ(loaded.size() + apu_state_size(), saved.size());
    EXPECT_TRUE(same_state(loaded, std::vector<uint8_t>(saved.begin(), saved.begin() + long(loaded.size()))));

    auto file = read_bytes(path);
    // The sound record is also the last one in the file, so counting back from the end finds it.
    // The silent machine has no use for these bytes but must still judge them.
    std::fill(file.end() - long(apu_state_size()), file.end(), 0xFF);
    write_bytes(path, file);
    load = capture_output([&] { EXPECT_FALSE(savestate_load(silent.get(), path.c_str())); });
    EXPECT_TRUE(contains(load.err, "[KELP] Savestate " + path + " rejected: APU record out of range\n")) << load.err;
}

TEST_F(savestate, a_damaged_apu_record_is_refused_before_anything_changes) {
    context_ptr ctx = make_machine();
    if (ctx->apu == nullptr) {
        GTEST_SKIP() << "this build creates no sound unit";
    }
    capture_output([&] { ASSERT_TRUE(savestate_save(ctx.get(), path.c_str())); });
    auto file = read_bytes(path);
    const size_t apu_at = file.size() - apu_state_size();
    std::fill(file.begin() + static_cast<long>(apu_at), file.end(), 0xFF);
    write_bytes(path, file);
    // Runs on after the save, so the machine differs from its own file. The sound record comes
    // last in the file, and if the records before it were applied before it was judged, the
    // snapshot would show it.
    run_steps(ctx.get(), workload(20), 0, 20);
    const auto before = machine_snapshot(ctx.get());
    auto load = capture_output([&] { EXPECT_FALSE(savestate_load(ctx.get(), path.c_str())); });
    EXPECT_TRUE(contains(load.err, "[KELP] Savestate " + path + " rejected: APU record out of range\n"));
    EXPECT_TRUE(same_state(machine_snapshot(ctx.get()), before));
}
