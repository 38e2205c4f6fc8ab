// Saves and outputs when memory runs short: each is tried with every one of
// its allocations failing in turn (that one alone, or it and every later
// one), and each time it either succeeds whole or fails as on a full disk:
// the file there is as it was, no stage is left, no descriptor stays open,
// what ran out is said, and nothing throws past it.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "app/run_loops.h"
#include "core/context.h"
#include "diag/diag.h"
#include "platform/platform.h"
#include "platform/platform_state.h"
#include "short_memory/short_memory_fixture.h"

namespace {

using namespace short_memory;
using test_support::read_bytes;

// A CGB machine with sound running a small MBC5 + RAM + battery image, its
// cartridge RAM filled with `seed`'s pattern.
test_support::context_ptr make_machine(uint8_t cartridge_type = 0x1B, uint8_t seed = 3) {
    test_support::context_ptr ctx = test_support::make_model_context(test_support::model::cgb, true);
    std::vector<uint8_t> image(0x10000, 0);
    std::memcpy(&image[0x134], "SHORTMEMORY", 11);
    image[0x143] = 0xC0;
    image[0x147] = cartridge_type;
    image[0x148] = 0x01;
    image[0x149] = 0x03;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(context_load_rom(ctx.get(), image.data(), image.size()));
    testing::internal::GetCapturedStdout();
    context_reset(ctx.get(), true);
    context_set_title(ctx.get(), "Short Memory");
    const std::vector<uint8_t> ram = pattern_bytes(ctx->eram_size, seed);
    std::memcpy(ctx->eram, ram.data(), ram.size());
    return ctx;
}

// Frame 3 dumped with the name prefix `prefix` into `dump` (which holds
// `before`), with each allocation failing in turn: it is written whole, or
// left as it was, with no stage left in `folder`; a dump that failed was made
// all the same, so no frame is said to be one the run never reached.
void frame_dump_written_or_left(const fs::path& folder, const std::string& prefix, const fs::path& dump,
                                const std::vector<uint8_t>& before) {
    const std::string saved_prefix = screenshot_prefix;
    screenshot_prefix = prefix;
    const std::vector<uint32_t> pixels(160 * 144, 0xFFE0F8D0);
    for (failing how : both_ways) {
        for_each_allocation(
            how,
            [&] {
                write_bytes(dump, before);
                clear_output_failures();
            },
            [&] {
                write_frame_dump(pixels.data(), 160, 144, 3, nullptr);
                return !output_failure_noted();
            },
            [&](const outcome& r) {
                const std::vector<uint8_t> now = read_bytes(dump);
                EXPECT_TRUE(r.ok ? now.size() == 69135u : now == before) << now.size();
                EXPECT_TRUE(stages_in(folder).empty());
                EXPECT_TRUE(frames_not_dumped(frame_dump_list{{3}, 1}).empty());
            });
    }
    screenshot_prefix = saved_prefix;
}

// A replacement of battery RAM, through its own name and through a link.
TEST(ShortMemory, ATransactionReplacesItsFileWholeOrLeavesItAsItWas) {
    temp_folder dir;
    const fs::path file = dir.path / "Game.sav";
    const fs::path link = dir.path / "link.sav";
    fs::create_symlink("Game.sav", link);
    const std::vector<uint8_t> before = pattern_bytes(32768, 1);
    const std::vector<uint8_t> after = pattern_bytes(32768, 2);
    for (failing how : both_ways) {
        for (const fs::path& name : {file, link}) {
            SCOPED_TRACE(name.filename().string());
            for_each_allocation(
                how, [&] { write_bytes(file, before); },
                [&] {
                    return write_file_transaction(name.c_str(), after.data(), after.size(), persistence_battery_ram);
                },
                [&](const outcome& r) {
                    EXPECT_EQ(read_bytes(file), r.ok ? after : before);
                    EXPECT_TRUE(stages_in(dir.path).empty());
                    EXPECT_TRUE(fs::is_symlink(link));
                    if (!r.ok) {
                    EXPECT_EQ(transaction_failure_reason(), memory_short_text());
                }
                });
        }
    }
}

// A savestate, made whole in memory before it is written, and a load,
// which reads the whole file before the machine changes.
TEST(ShortMemory, ASavestateIsSavedOrLoadedWholeOrNotAtAll) {
    temp_folder dir;
    const fs::path file = dir.path / "slot.state";
    test_support::context_ptr ctx = make_machine();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(savestate_save(ctx.get(), file.c_str()));
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> saved = read_bytes(file);
    const std::vector<uint8_t> before = bytes_of("an earlier savestate");
    for (failing how : both_ways) {
        for_each_allocation(
            how, [&] { write_bytes(file, before); }, [&] { return savestate_save(ctx.get(), file.c_str()); },
            [&](const outcome& r) {
                EXPECT_EQ(read_bytes(file), r.ok ? saved : before);
                EXPECT_TRUE(stages_in(dir.path).empty());
                if (!r.ok) {
                    EXPECT_NE(r.notices.find("The savestate could not be saved to"), std::string::npos);
                }
            });
    }
    // The load: the machine has its work RAM changed since the save, and
    // gets the saved one back only from a load that succeeded.
    const uint8_t saved_byte = ctx->wram[0x123];
    for (failing how : both_ways) {
        for_each_allocation(
            how,
            [&] {
                write_bytes(file, saved);
                ctx->wram[0x123] = static_cast<uint8_t>(saved_byte ^ 0xFF);
            },
            [&] { return savestate_load(ctx.get(), file.c_str()); },
            [&](const outcome& r) {
                EXPECT_EQ(ctx->wram[0x123], r.ok ? saved_byte : static_cast<uint8_t>(saved_byte ^ 0xFF));
                EXPECT_EQ(read_bytes(file), saved);
            });
    }
}

// Battery RAM and the clock, saved through the save folder's lock, each
// replaced whole or left as it was; a failed save is tried again.
class ShortMemorySaves : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(set_save_directory(dir.path.c_str()));
        ctx = make_machine(0x10);  // MBC3 with the clock, RAM and battery
        ctx->config.rtc_time_override = 1;
        ctx->config.rtc_unix_time = 1700000000;
        ctx->host_callbacks.battery_save = save_battery_file;
        ctx->host_callbacks.rtc_save = save_rtc_file;
        std::string detail;
        ASSERT_EQ(claim_save_folder("Short Memory", &detail), save_folder_claim::ours);
        // What a save writes, from one that nothing kept from writing.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(persistence_save(ctx.get()));
        testing::internal::GetCapturedStdout();
        saved_ram = read_bytes(sav);
        saved_clock = read_bytes(rtc);
        ASSERT_EQ(saved_clock.size(), rtc_record_size);
    }
    // The machine's own save at its end goes to the test's folder, not to
    // the default one beside the test program.
    void TearDown() override {
        testing::internal::CaptureStdout();
        ctx.reset();
        testing::internal::GetCapturedStdout();
        release_save_folder();
        set_save_directory(nullptr);
    }
    void put_back_earlier_saves() {
        write_bytes(sav, earlier_ram);
        write_bytes(rtc, earlier_clock);
    }

    temp_folder dir;
    const fs::path sav = dir.path / "Short Memory.sav";
    const fs::path rtc = dir.path / "Short Memory.rtc";
    test_support::context_ptr ctx;
    std::vector<uint8_t> saved_ram;
    std::vector<uint8_t> saved_clock;
    const std::vector<uint8_t> earlier_ram = pattern_bytes(32768, 9);
    const std::vector<uint8_t> earlier_clock = pattern_bytes(rtc_record_size, 9);
};

TEST_F(ShortMemorySaves, BatteryRamAndTheClockAreEachSavedWholeOrLeftAsTheyWere) {
    for (failing how : both_ways) {
        for_each_allocation(
            how, [&] { put_back_earlier_saves(); }, [&] { return persistence_save(ctx.get()); },
            [&](const outcome& r) {
                const std::vector<uint8_t> ram = read_bytes(sav);
                const std::vector<uint8_t> clock = read_bytes(rtc);
                EXPECT_TRUE(ram == saved_ram || (!r.ok && ram == earlier_ram));
                EXPECT_TRUE(clock == saved_clock || (!r.ok && clock == earlier_clock));
                EXPECT_TRUE(stages_in(dir.path).empty());
            });
    }
}

// The save while the game runs: one that runs out of memory is said, stays
// pending and is written at the next try.
TEST_F(ShortMemorySaves, ABatterySaveThatRanOutOfMemoryIsTriedAgain) {
    battery_save_schedule schedule;
    for (failing how : both_ways) {
        for_each_allocation(
            how,
            [&] {
                put_back_earlier_saves();
                ctx->eram[0] ^= 0xFF;  // a change since the last look
                battery_schedule_start(ctx.get(), &schedule);
                ctx->eram[0] ^= 0xFF;
                battery_schedule_poll(ctx.get(), &schedule, 0.0);  // seen, due a second later
            },
            [&] { return battery_schedule_poll(ctx.get(), &schedule, 2000.0) && !schedule.failing; },
            [&](const outcome& r) {
                if (!r.ok) {
                    EXPECT_TRUE(schedule.pending);
                    testing::internal::CaptureStdout();
                    testing::internal::CaptureStderr();
                    EXPECT_TRUE(battery_schedule_poll(ctx.get(), &schedule, 60000.0));
                    testing::internal::GetCapturedStdout();
                    testing::internal::GetCapturedStderr();
                    player_notice_clear();
                }
                EXPECT_FALSE(schedule.pending);
                EXPECT_EQ(read_bytes(sav), saved_ram);
            });
    }
}

// The outputs of a run: the JSON snapshot, a frame dump, a recording, the
// audio debug files.
TEST(ShortMemory, TheOutputsOfARunAreWrittenWholeOrLeftAsTheyWere) {
    temp_folder dir;
    test_support::context_ptr ctx = make_machine();
    const fs::path snapshot = dir.path / "state.json";
    const std::vector<uint8_t> before = bytes_of("an earlier output\n");
    std::string why;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(state_dump_json(ctx.get(), snapshot.c_str(), &why)) << why;
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> written = read_bytes(snapshot);
    for (failing how : both_ways) {
        for_each_allocation(
            how, [&] { write_bytes(snapshot, before); },
            [&] { return write_state_snapshot(ctx.get(), snapshot.c_str()); },
            [&](const outcome& r) {
                EXPECT_EQ(read_bytes(snapshot), r.ok ? written : before);
                if (!r.ok) {
                    // In the system's words, as every other output says it.
                    EXPECT_NE(r.said.find("Failed to write state snapshot: " + snapshot.string() + " (" +
                                          memory_short_text() + ")"),
                              std::string::npos)
                        << r.said;
                }
                EXPECT_TRUE(stages_in(dir.path).empty());
            });
    }

    frame_dump_written_or_left(dir.path, (dir.path / "shot").string(), dir.path / "shot_00003.ppm", before);

    const fs::path recording = dir.path / "input.txt";
    for (failing how : both_ways) {
        for_each_allocation(
            how,
            [&] {
                write_bytes(recording, before);
                clear_output_failures();
                live_dpad = 0xFF;
                live_buttons = 0xFF;
            },
            [&] {
                start_input_recording(recording.c_str());
                live_buttons = 0xFE;  // A held from cycle 1000 to cycle 5000
                update_input_recording(1000);
                live_buttons = 0xFF;
                update_input_recording(5000);
                update_input_recording(6000);
                stop_input_recording();
                return !output_failure_noted();
            },
            [&](const outcome& r) {
                EXPECT_EQ(read_bytes(recording), r.ok ? bytes_of("c1000:A:4000\n") : before);
                EXPECT_TRUE(stages_in(dir.path).empty());
            });
    }

    // The audio debug files, opened at the first sample (inside the
    // machine's run) and put in place when closed; they are named in the
    // current folder.
    const fs::path here = fs::current_path();
    fs::current_path(dir.path);
    const fs::path capture = dir.path / audio_capture_file_name;
    const fs::path trace = dir.path / audio_trace_file_name;
    for (failing how : both_ways) {
        for_each_allocation(
            how,
            [&] {
                write_bytes(capture, before);
                write_bytes(trace, before);
                clear_output_failures();
                testing::internal::CaptureStdout();
                audio_debug_set_capture(false);
                audio_debug_set_trace(false);
                audio_debug_set_capture(true);
                audio_debug_set_trace(true);
                audio_debug_set_capture_seconds(1);
                testing::internal::GetCapturedStdout();
            },
            [&] {
                for (int i = 0; i < 44100; ++i) audio_capture_sample(static_cast<int16_t>(i), static_cast<int16_t>(-i));
                audio_trace_printf("[TEST] one line\n");
                audio_debug_close();
                return !output_failure_noted();
            },
            [&](const outcome& r) {
                const std::vector<uint8_t> captured = read_bytes(capture);
                const std::vector<uint8_t> traced = read_bytes(trace);
                EXPECT_TRUE(captured.size() == 44100u * 4 || (!r.ok && captured == before)) << captured.size();
                EXPECT_TRUE(traced == bytes_of("[TEST] one line\n") || (!r.ok && traced == before));
                EXPECT_TRUE(stages_in(dir.path).empty());
            });
    }
    testing::internal::CaptureStdout();
    audio_debug_set_capture(false);
    audio_debug_set_trace(false);
    testing::internal::GetCapturedStdout();
    fs::current_path(here);
    clear_output_failures();
}

// A frame dump whose prefix goes up a folder ("sub/../screenshot"): its name is
// shortened as the system would find it, each allocation failing in turn,
// and the dump is written whole or the file left as it was. Before, the
// shortening of the name broke it when its memory ran out, and the program
// ended there.
TEST(ShortMemory, AFrameDumpWhoseNameGoesUpAFolderIsWrittenOrLeftAsItWas) {
    temp_folder dir;
    fs::create_directories(dir.path / "sub");
    frame_dump_written_or_left(dir.path, (dir.path / "sub" / ".." / "screenshot").string(),
                               dir.path / "screenshot_00003.ppm", bytes_of("an earlier output\n"));
    clear_output_failures();
}

// The savestate slots of the window: a failure is the slot's line, and the
// game goes on.
TEST(ShortMemory, ASlotIsSavedOrLoadedWholeOrItsLineSaysWhyNot) {
    temp_folder dir;
    ASSERT_TRUE(set_save_directory(dir.path.c_str()));
    test_support::context_ptr ctx = make_machine();
    const fs::path slot = savestate_slot_path(ctx.get(), 2);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save_state_slot(ctx.get(), 2));
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> saved = read_bytes(slot);
    const std::vector<uint8_t> before = bytes_of("an earlier savestate");
    for (failing how : both_ways) {
        for_each_allocation(
            how, [&] { write_bytes(slot, before); }, [&] { return save_state_slot(ctx.get(), 2); },
            [&](const outcome& r) {
                EXPECT_EQ(read_bytes(slot), r.ok ? saved : before);
                EXPECT_EQ(status_message.rfind(r.ok ? "Save slot 3 succeeded" : "Save slot 3 failed", 0), 0u)
                    << status_message;
                EXPECT_TRUE(stages_in(dir.path).empty());
            });
    }
    const uint8_t saved_byte = ctx->wram[0x321];
    for (failing how : both_ways) {
        for_each_allocation(
            how,
            [&] {
                write_bytes(slot, saved);
                ctx->wram[0x321] = static_cast<uint8_t>(saved_byte ^ 0xFF);
            },
            [&] { return load_state_slot(ctx.get(), 2); },
            [&](const outcome& r) {
                EXPECT_EQ(ctx->wram[0x321], r.ok ? saved_byte : static_cast<uint8_t>(saved_byte ^ 0xFF));
                EXPECT_EQ(status_message.rfind(r.ok ? "Load slot 3 succeeded" : "Load slot 3 failed", 0), 0u)
                    << status_message;
            });
    }
    set_save_directory(nullptr);
}

// A slot of the folder beside the program, the save folder without
// --save-dir, whose name the system gives with a separator at its end: each
// allocation failing in turn, the slot is saved whole or left as it was,
// and the program goes on. Before, joining that folder and the slot's name
// broke the name when its memory ran out, and the program ended there
// ("free(): invalid pointer").
TEST(ShortMemory, ASlotBesideTheProgramIsSavedOrLeftAsItWas) {
    ASSERT_TRUE(set_save_directory(nullptr));
    test_support::context_ptr ctx = make_machine();
    const std::string title = "Short Memory " + std::to_string(getpid());
    context_set_title(ctx.get(), title.c_str());
    std::string detail;
    ASSERT_EQ(claim_save_folder(title.c_str(), &detail), save_folder_claim::ours) << detail;
    const fs::path slot = savestate_slot_path(ctx.get(), 9);
    const fs::path lock = save_file_path(title.c_str(), ".lock");
    ASSERT_EQ(slot.parent_path(), fs::path(save_folder_of(title.c_str())));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save_state_slot(ctx.get(), 9));
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> saved = read_bytes(slot);
    const std::vector<uint8_t> before = bytes_of("an earlier savestate");
    for (failing how : both_ways) {
        for_each_allocation(
            how, [&] { write_bytes(slot, before); }, [&] { return save_state_slot(ctx.get(), 9); },
            [&](const outcome& r) {
                EXPECT_EQ(read_bytes(slot), r.ok ? saved : before);
                EXPECT_FALSE(fs::exists(slot.string() + staging_suffix));
            });
    }
    release_save_folder();
    fs::remove(slot);
    fs::remove(lock);
}

}  // namespace
