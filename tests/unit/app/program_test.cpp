// build/pebblequest as a process: exit codes and messages of start-up
// failures, the frame limit, the log file, the benchmark line, the clean
// stop on SIGINT and SIGTERM, the instruction limit's exit path, and two runs
// with the same options ending in the same state.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/program_runner.h"

namespace {

using namespace program_runner;

TEST(Program, StartUpFailuresExitWithOneAndSayWhy) {
    fs::path dir = work_dir("failures");
    struct failure_case {
        std::vector<std::string> args;
        const char* message;
    };
    const failure_case cases[] = {
        {{"--headless", "--frobnicate"}, "Unknown option '--frobnicate'"},
        {{"game.gbc"}, "'game.gbc' is not an option: this program plays only its built-in game"},
        {{"--limit-frames", "ten"}, "Invalid value for --limit-frames: 'ten'"},
        {{"--headless", "--limit-frames"}, "Missing value for --limit-frames"},
        {{"--model", "dmg"}, "CGB-only ROMs cannot run with --model dmg\n"},
        {{"--model", "DMG"}, "Unknown model 'DMG' (expected auto, dmg, or cgb)\n"},
        {{"--rtc-unix-time", "12abc"}, "Invalid RTC Unix time: 12abc\n"},
        {{"--native-presentation", "big"}, "Unknown native presentation 'big' (expected native or original)\n"},
        {{"--save-dir", "no/such/dir"}, "Invalid save directory: no/such/dir (it does not exist)\n"},
        {{"--save-dir", "a-file"}, "Invalid save directory: a-file (it is not a folder)\n"},
        {{"--differential", "--load-state-file", "x.state"},
         "--load-state-file is for normal execution; use --differential-state in differential mode\n"},
        {{"--headless", "--save-dir", ".", "--load-state-file", "missing.state"}, "Failed to load execution state\n"},
        {{"--headless", "--save-dir", ".", "--limit-frames", "2", "--differential-state", "x.state"},
         "--differential-state is for the differential run (--differential or --differential-frames); use "
         "--load-state-file otherwise\n"},
        {{"--differential", "100", "--differential-state", "missing.state"},
         "Failed to load differential state: missing.state\n"},
        {{"--headless", "--dump-frames", "abc,,-5,99999999999"},
         "Invalid frame list for --dump-frames: 'abc' is not a frame number (0 to 2147483647)\n"},
        // Every output is checked before the run starts.
        {{"--headless", "--save-dir", ".", "--limit-frames", "2", "--save-state-file", "no/such/dir/x.state"},
         "Cannot write --save-state-file 'no/such/dir/x.state': folder 'no/such/dir' does not exist\n"},
        {{"--headless", "--save-dir", ".", "--dump-state", "a-folder"},
         "Cannot write --dump-state 'a-folder': 'a-folder' is a folder\n"},
        {{"--headless", "--save-dir", ".", "--record-input", "a-file/input.txt"},
         "Cannot write --record-input 'a-file/input.txt': 'a-file' is not a folder\n"},
        {{"--headless", "--save-dir", ".", "--trace-entries", "no/such/dir/entries.log"},
         "Cannot write --trace-entries 'no/such/dir/entries.log': folder 'no/such/dir' does not exist\n"},
        {{"--headless", "--save-dir", ".", "--dump-frames", "2", "--screenshot-prefix", "out/shot"},
         "Cannot write --screenshot-prefix 'out/shot_00002.ppm': folder 'out' does not exist\n"},
    };
    std::ofstream(dir / "a-file") << "x";
    fs::create_directories(dir / "a-folder");
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.args.back());
        result r = run(dir, c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
}

TEST(Program, HeadlessRunStopsAtTheFrameLimit) {
    fs::path dir = work_dir("frame_limit");
    result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "300", "--log-slow-frames", "0.000001"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Frame limit: 300\n"));
    EXPECT_TRUE(contains(r.err, "[FRAME] #300 emu="));
    EXPECT_FALSE(contains(r.err, "[FRAME] #301 "));
    EXPECT_TRUE(contains(r.err, "[LIMIT] Reached frame limit 300\n"));
}

// The stand-in keeps the LCD off for its first 23 frames or so: the frame
// limit counts each frame's worth of cycles of them as a frame.
TEST(Program, TheFrameLimitCountsFramesWithTheLcdOff) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the game image is embedded";
    }
    fs::path dir = work_dir("frame_limit_lcd_off");
    for (const char* mode : {"--benchmark", "--headless"}) {
        SCOPED_TRACE(mode);
        result r = run(dir, {mode, "--save-dir", ".", "--limit-frames", "3", "--dump-state", "state.json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "[LIMIT] Reached frame limit 3\n"));
        // Three frames of 70,224 cycles; the slice that completes the third
        // ends with its last instruction, at most 24 cycles later.
        std::string state = read_text(dir / "state.json");
        size_t at = state.find("\"total_cycles\": ");
        ASSERT_NE(at, std::string::npos);
        uint64_t cycles = std::stoull(state.substr(at + 16));
        EXPECT_GE(cycles, 3u * 70224u);
        EXPECT_LT(cycles, 3u * 70224u + 24u);
    }
}

TEST(Program, BenchmarkPrintsFramesPerSecond) {
    fs::path dir = work_dir("benchmark");
    result r = run(dir, {"--benchmark", "--save-dir", ".", "--limit-frames", "120"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "[BENCH] 120 frames in ")) << r.out;
    EXPECT_TRUE(contains(r.out, " frames/s\n")) << r.out;
    EXPECT_TRUE(contains(r.err, "[LIMIT] Reached frame limit 120\n"));
}

TEST(Program, LogFileTakesBothStreams) {
    fs::path dir = work_dir("log_file");
    result r = run(dir, {"--log-file", "run.log", "--benchmark", "--save-dir", ".", "--limit-frames", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string log = read_text(dir / "run.log");
    EXPECT_EQ(log.rfind("[LOG] Redirecting runtime output to run.log\n", 0), 0u) << log;
    EXPECT_TRUE(contains(log, "Frame limit: 5\n"));            // standard output
    EXPECT_TRUE(contains(log, "[LIMIT] Reached frame limit 5\n"));  // standard error

    result bad = run(dir, {"--log-file", "no/such/dir/run.log"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.err,
                         "Failed to open log file 'no/such/dir/run.log' for stdout redirection: No such file or "
                         "directory\n"))
        << bad.err;
}

// Standard output and standard error in one file or one pipe (2>&1, or
// `| tee`) hold the lines in the order they were written: the start's lines
// on standard output come before the end's on standard error, and what
// follows the end on standard output comes after it.
TEST(Program, OneCaptureOfBothStreamsKeepsTheirOrder) {
    fs::path dir = work_dir("streams_in_one");
    const std::vector<std::string> args = {"--headless", "--save-dir", ".", "--limit-frames", "3", "--limit", "0"};
    const auto in_order = [](const std::string& text) {
        const size_t start = text.find("Instruction limit: 0 (no limit)\nFrame limit: 3\n");
        const size_t end = text.find("[LIMIT] Reached frame limit 3\n");
        const size_t saved = text.find("[KELP] Saved battery RAM for 'Pebblequest'\n");
        return start != std::string::npos && end != std::string::npos && saved != std::string::npos &&
               start < end && end < saved;
    };
    // A file.
    const int file = open((dir / "both.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    launch into_file;
    into_file.stdout_fd = file;
    into_file.stderr_fd = file;
    process p = start(dir, args, into_file);
    close(file);
    EXPECT_EQ(wait_for(p, 30.0), 0);
    const std::string text = read_text(dir / "both.txt");
    EXPECT_TRUE(in_order(text)) << text;
    // A pipe, read as the program writes.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    launch into_pipe;
    into_pipe.stdout_fd = ends[1];
    into_pipe.stderr_fd = ends[1];
    process q = start(dir, args, into_pipe);
    close(ends[1]);
    std::string piped;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) piped.append(buffer, size_t(n));
    close(ends[0]);
    EXPECT_EQ(wait_for(q, 30.0), 0);
    EXPECT_TRUE(in_order(piped)) << piped;
}

// A command line that is refused leaves the --log-file target as it was:
// nothing is opened before every option has been checked.
TEST(Program, ARefusedCommandLineOpensNoLogFile) {
    fs::path dir = work_dir("log_file_refused");
    const std::string save(32768, 'S');
    const std::vector<std::vector<std::string>> refused = {
        {"--log-file", "Pebblequest.sav", "--bogus"},
        {"--log-file", "Pebblequest.sav", "--limit-frames", "x"},
        {"--log-file", "Pebblequest.sav", "--model", "dmg"},
        {"--log-file", "Pebblequest.sav", "--dump-frames", "1,,2"},
        {"--log-file", "Pebblequest.sav", "--save-dir", "no/such/dir"},
        {"--log-file", "Pebblequest.sav", "--dump-state", "no/such/dir/state.json"},
        {"--differential", "--load-state-file", "x.state", "--log-file", "Pebblequest.sav"},
    };
    for (const std::vector<std::string>& args : refused) {
        SCOPED_TRACE(args[2]);
        std::ofstream(dir / "Pebblequest.sav", std::ios::binary) << save;
        result r = run(dir, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(read_text(dir / "Pebblequest.sav"), save);
    }
}

// The log file is the one the parser reads: an argument that is another
// option's value names no log file, and no file is made under a name the
// parser took for something else.
TEST(Program, LogFileIsReadAsTheOtherOptionsAre) {
    struct line_case {
        std::vector<std::string> args;
        const char* log;                 // the log file, or null for none
        std::vector<std::string> absent;  // names that must not be made
    };
    const line_case cases[] = {
        // --dump-state takes "--log-file"; --limit-frames takes 10.
        {{"--dump-state", "--log-file", "--limit-frames", "10"}, nullptr, {"--limit-frames"}},
        // The prefix takes the first "--log-file"; the second is the option.
        {{"--limit-frames", "3", "--dump-frames", "1", "--screenshot-prefix", "--log-file", "--log-file", "run.log"},
         "run.log", {"--log-file"}},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        fs::path dir = work_dir("log_file_reading");
        std::vector<std::string> args = {"--headless", "--save-dir", "."};
        args.insert(args.end(), c.args.begin(), c.args.end());
        result r = run(dir, args, {}, 60.0);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& name : c.absent) {
            EXPECT_FALSE(fs::exists(dir / name)) << name;
        }
        const std::string frames = c.log != nullptr ? read_text(dir / c.log) : r.err;
        EXPECT_TRUE(contains(frames, "[LIMIT] Reached frame limit ")) << r.err;
        if (c.log == nullptr) {
            EXPECT_TRUE(contains(r.out, "Frame limit: 10\n")) << r.out;
            EXPECT_TRUE(fs::is_regular_file(dir / "--log-file"));  // the snapshot
            EXPECT_EQ(read_text(dir / "--log-file").rfind("{", 0), 0u);
        } else {
            EXPECT_EQ(frames.rfind(std::string("[LOG] Redirecting runtime output to ") + c.log + "\n", 0), 0u);
        }
    }
}

// A missing value is refused with one line whatever the option, before
// anything is opened.
TEST(Program, AMissingValueIsRefusedByEveryOption) {
    fs::path dir = work_dir("missing_value");
    const char* options[] = {"--log-file", "--dump-state", "--limit-frames", "--log-slow-frames", "--dump-frames"};
    for (const char* option : options) {
        SCOPED_TRACE(option);
        result r = run(dir, {"--headless", "--save-dir", ".", "--log-file", "run.log", option}, {}, 60.0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Missing value for ") + option + "\n");
        EXPECT_FALSE(fs::exists(dir / "run.log"));
    }
}

// Battery RAM that cannot be saved at the end fails the run (here a file
// size limit below the RAM's size, as a full disk would; the start check,
// which makes an empty stage, passes).
TEST(Program, AFailedBatterySaveAtExitFails) {
    fs::path dir = work_dir("save_fails");
    launch limited;
    limited.file_size_limit = 16384;  // the battery RAM is 32,768 bytes
    result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "3"}, limited);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.out, "[KELP] Failed to save battery RAM for 'Pebblequest'\n")) << r.out;
    EXPECT_TRUE(contains(r.err, "transaction v1 rejected staged write")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "Pebblequest.sav"));
}

// Requested outputs that cannot be written say so, and the run fails at its
// end (the run itself goes on).
TEST(Program, UnwritableOutputsFailTheRun) {
    fs::path dir = work_dir("unwritable_outputs");
    struct output_case {
        std::vector<std::string> args;
        const char* message;
    };
    const output_case cases[] = {
        {{"--trace-entries", "/dev/full"}, "[KELP] Failed to write entry trace file\n"},
        {{"--record-input", "/dev/full"}, "[AUTO] Failed to write input record file '/dev/full' (No space left on device)\n"},
        {{"--dump-state", "/dev/full"}, "Failed to write state snapshot: /dev/full (No space left on device)\n"},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        // A recording is made by a run with a window, which takes live input.
        const bool window = c.args[0] == "--record-input";
        std::vector<std::string> args = {"--save-dir", ".", "--limit-frames", "3"};
        if (!window) args.insert(args.begin(), "--headless");
        args.insert(args.end(), c.args.begin(), c.args.end());
        result r = run(dir, args, window ? dummy_window(dir) : launch{});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "[LIMIT] Reached frame limit 3\n")) << r.err;
        EXPECT_TRUE(contains(r.out, "Saved battery RAM"));
    }
}

// Every signal that would otherwise end the program unsaved (a terminal
// that closes sends SIGHUP) stops the run in order, as a quit does.
TEST(Program, SignalsStopTheRunAndSaveBatteryRam) {
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}};
    for (const auto& [signal_number, name] : signals) {
        SCOPED_TRACE(name);
        fs::path dir = work_dir(std::string("signal_") + name);
        process p = start(dir, {"--headless", "--save-dir", ".", "--log-slow-frames", "0.000001"});
        ASSERT_GT(p.pid, 0);
        // Wait until the stand-in has switched the LCD on and marked its
        // battery RAM (its first 23 frames or so keep the LCD off).
        wait_until([&] { return contains(read_text(p.err), "[FRAME] #40 "); });
        // As `timeout` does: the process, then its group. The repeats must
        // not cut the orderly end short.
        for (int repeat = 0; repeat < 3; ++repeat) {
            kill(p.pid, signal_number);
        }
        EXPECT_EQ(wait_for(p), 0);
        std::string err = read_text(p.err);
        EXPECT_TRUE(contains(err, std::string("[KELP] Stopping on ") + name + "\n")) << err;
        EXPECT_TRUE(contains(read_text(p.out), "Saved battery RAM"));
        std::string save = read_text(dir / "Pebblequest.sav");
        ASSERT_EQ(save.size(), 32768u);
        if (PQ_EMBEDS_STANDIN) {
            EXPECT_EQ(save.substr(0, 4), "PQSI");
        }
    }
}

// Output to a pipe whose reader has gone does not end the program by
// SIGPIPE before it has saved; the run ends in order and then fails, saying
// that standard output was lost.
TEST(Program, AClosedOutputPipeFailsTheRunAfterItEndsInOrder) {
    fs::path dir = work_dir("closed_pipe");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);  // no reader
    launch into_pipe;
    into_pipe.stdout_fd = ends[1];
    process p = start(dir, {"--headless", "--save-dir", ".", "--limit-frames", "30", "--serial-stdout"}, into_pipe);
    close(ends[1]);
    EXPECT_EQ(wait_for(p), 1);
    const std::string err = read_text(p.err);
    EXPECT_TRUE(contains(err, "[LIMIT] Reached frame limit 30\n")) << err;
    EXPECT_TRUE(contains(err, "Standard output could not be written (Broken pipe): lines of this run were lost\n"))
        << err;
    EXPECT_EQ(read_text(dir / "Pebblequest.sav").size(), 32768u);
}

// The stand-in counts its starts in battery RAM; a run killed outright
// still leaves that count saved, complete, in the .sav file.
TEST(Program, KilledRunLeavesItsBatteryRamSaved) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the game image is embedded; the stand-in's start counter is the fixture";
    }
    fs::path dir = work_dir("killed");
    for (int start_number = 1; start_number <= 2; ++start_number) {
        SCOPED_TRACE(start_number);
        process p = start(dir, {"--headless", "--save-dir", "."});
        ASSERT_GT(p.pid, 0);
        const fs::path sav = dir / "Pebblequest.sav";
        wait_until([&] { return start_count(sav) == start_number; }, 10);
        kill(p.pid, SIGKILL);
        EXPECT_EQ(wait_for(p), 128 + SIGKILL);
        EXPECT_EQ(start_count(sav), start_number) << read_text(p.err);
    }
}

TEST(Program, DifferentialFramesAloneRunsTheDifferentialRun) {
    fs::path dir = work_dir("differential_frames");
    result r = run(dir, {"--headless", "--differential-frames", "2", "--differential-log", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "[DIFF] Matched generated and interpreter execution for ")) << r.err;
    EXPECT_TRUE(contains(r.err, " steps / 2 frames\n")) << r.err;
}

// Byte offsets in a savestate of the embedded game: the header (56 bytes),
// the core record (1,256), cartridge RAM (32 KiB), work RAM, video RAM, OAM,
// high RAM, the I/O block (129), then the picture unit's record.
constexpr size_t state_core_at = 56;
constexpr size_t state_ppu_at = 83648;

struct state_damage {
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes;  // written from `offset` on
    const char* refusal;         // what the refusal says after the file's name, or null: it loads
};

// Savestates with a value changed, each loaded by a normal run with a frame
// limit and by a differential run with a frame count, under a time limit:
// none hangs. Those whose copies disagree (the picture unit's LCDC off
// behind an I/O LCDC that reads on, and the like) or whose picture unit
// stands where it cannot (past the end of its phase, in the LCD's start-up
// line in VBlank) are refused with exit 1 and their cause; the rest load
// and end at their limit.
TEST(Program, DamagedSavestatesNeitherHangNorLoadSilently) {
    fs::path dir = work_dir("damaged_savestates");
    result made = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "120", "--save-state-file", "good.state"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string good = read_text(dir / "good.state");
    ASSERT_GT(good.size(), state_ppu_at);
    ASSERT_EQ(uint8_t(good[state_ppu_at]) & 0x80, 0x80) << "the LCD is on in the saved state";
    std::vector<state_damage> damages;
    for (uint8_t lcdc : {0x00, 0x02, 0x1D, 0x47, 0x5D, 0x61, 0x6C}) {
        damages.push_back({"ppu.lcdc", state_ppu_at, {lcdc}, "rejected as damaged: "});
    }
    damages.push_back({"lcd_off", state_core_at + 489, {1}, "rejected as damaged: "});
    damages.push_back({"ppu.ly", state_ppu_at + 4, {uint8_t(good[state_ppu_at + 4] ^ 1)}, "rejected as damaged: "});
    damages.push_back({"frame_cycles", state_core_at + 472, {0x00, 0xFF, 0xFF, 0xFF}, nullptr});
    damages.push_back({"frame_done", state_core_at + 488, {1}, nullptr});
    damages.push_back({"halted", state_core_at + 18, {1}, nullptr});
    damages.push_back({"stop_mode_active", state_core_at + 20, {1}, nullptr});
    damages.push_back({"cgb_double_speed", state_core_at + 23, {uint8_t(good[state_core_at + 23] ^ 1)}, nullptr});
    damages.push_back({"ppu.mode", state_ppu_at + 28, {1, 0, 0, 0}, nullptr});
    damages.push_back({"ppu.startup", state_ppu_at + 35, {2}, "rejected: ppu.startup 2 out of range 0 outside line 0"});
    damages.push_back({"ppu.mode_cycles", state_ppu_at + 36, {0xC8, 0x01, 0, 0},
                       "rejected: ppu.mode_cycles 456 out of range below 456, the end of its phase"});
    for (const state_damage& d : damages) {
        SCOPED_TRACE(std::string(d.name) + " " + std::to_string(d.bytes[0]));
        std::string bad = good;
        for (size_t i = 0; i < d.bytes.size(); ++i) bad[d.offset + i] = char(d.bytes[i]);
        std::ofstream(dir / "bad.state", std::ios::binary | std::ios::trunc) << bad;
        const std::vector<std::vector<std::string>> runs = {
            {"--headless", "--save-dir", ".", "--limit-frames", "200", "--load-state-file", "bad.state"},
            {"--headless", "--save-dir", ".", "--differential-frames", "3", "--differential-log", "0",
             "--differential-state", "bad.state"},
        };
        for (const auto& args : runs) {
            SCOPED_TRACE(args[3]);
            result r = run(dir, args, {}, 60.0);
            ASSERT_NE(r.status, -2) << "still running after a minute";
            if (d.refusal != nullptr) {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_TRUE(contains(r.err, std::string("[KELP] Savestate bad.state ") + d.refusal)) << r.err;
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_FALSE(contains(r.err, "rejected")) << r.err;
            }
        }
    }
}

TEST(Program, InstructionLimitEndsThroughTheNormalExitPath) {
    fs::path dir = work_dir("instruction_limit");
    result r = run(dir, {"--headless", "--save-dir", ".", "--limit", "200000", "--report-interpreter-hotspots",
                         "--save-state-file", "end.state"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Instruction limit: 200000\n"));
    EXPECT_TRUE(contains(r.out, "Instruction limit reached (200000)\n") ||
                contains(r.err, "[LIMIT] Reached instruction limit 200000\n"))
        << r.out << r.err;
    // The report once, the requested savestate, and the battery RAM saved.
    size_t first = r.err.find("[INTERP] Fallback inventory");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[INTERP] Fallback inventory", first + 1), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "end.state"));
    EXPECT_TRUE(contains(r.out, "Saved battery RAM"));
}

TEST(Program, SameOptionsSameFinalState) {
    std::vector<std::string> args = {"--headless", "--save-dir", ".", "--limit-frames", "240", "--save-state-file",
                                     "end.state"};
    fs::path first = work_dir("same_a");
    fs::path second = work_dir("same_b");
    ASSERT_EQ(run(first, args).status, 0);
    ASSERT_EQ(run(second, args).status, 0);
    std::string a = read_text(first / "end.state");
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == read_text(second / "end.state"));  // the frame buffers are part of the state
}

}  // namespace
