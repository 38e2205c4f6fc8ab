// Input scripts in the run loop: a run ended early at an instruction and
// continued leaves the machine it would have left in one go; script presses
// act at the cycles they name, as in the differential run; frame tokens act
// at the polls; and the same inputs give the same machine however the run
// is split by savestates.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/embedded_rom.h"
#include "app/program_runner.h"
#include "app/run_loops.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/core_test_support.h"
#include "core/io_regs.h"
#include "diag/diag.h"
#include "persist/persist.h"
#include "platform/platform.h"
#include "platform/platform_state.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::context_ptr;
using test_support::read_bytes;
using test_support::read_text;

// The pieces one after the other (g++ 12 warns wrongly of overlapping
// copies in "text" + std::string).
std::string joined(std::initializer_list<std::string> pieces) {
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    return text;
}

// A context running a test cartridge of tests/carts (its header picks the
// model), or the embedded game when `name` is null.
context_ptr context_running(const char* name) {
    context_ptr ctx(context_create(default_runtime_config()));
    if (!ctx) return nullptr;
    bool attached = false;
    if (name == nullptr) {
        attached = install_embedded_rom(ctx.get());
    } else {
        std::vector<uint8_t> image = read_bytes(fs::path(PQ_CART_DIR) / (std::string(name) + ".gb"));
        attached = !image.empty() && context_load_rom(ctx.get(), image.data(), image.size());
        if (attached) context_reset(ctx.get(), true);
    }
    return attached ? std::move(ctx) : nullptr;
}

// The two machines are the same: every register, unit and memory block the
// lock step compares, the frame buffers, and the clock's own counts.
::testing::AssertionResult same_machine(const machine_context* a, const machine_context* b) {
    char message[256] = {};
    if (!diff_compare_state(a, b, true, message, sizeof message)) {
        return ::testing::AssertionFailure() << message;
    }
    if (a->total_cycles != b->total_cycles || a->completed_frames != b->completed_frames) {
        return ::testing::AssertionFailure() << "total_cycles " << a->total_cycles << " != " << b->total_cycles
                                             << ", completed_frames " << a->completed_frames
                                             << " != " << b->completed_frames;
    }
    return ::testing::AssertionSuccess();
}

// Runs `frames` frames as the frame loop runs them, in slices of a frame's
// worth at most, each slice cut into parts of the budgets `budgets` gives in
// turn (none: the slice in one part).
void run_in_parts(machine_context* ctx, int frames, const std::vector<uint32_t>& budgets) {
    size_t next = 0;
    for (int frame = 0; frame < frames; ++frame) {
        begin_frame(ctx);
        ctx->stopped = 0;
        while (!frame_complete(ctx)) {
            uint32_t ran = 0;
            while (ran < slice_budget && !ctx->frame_done) {
                const uint32_t left = slice_budget - ran;
                const uint32_t part = budgets.empty() ? left : budgets[next++ % budgets.size()];
                ran += run_cycles(ctx, part < left ? part : left);
            }
        }
    }
}

// Ending a slice at any instruction and going on with the next slice leaves
// the machine as one slice would: the run stops at an instruction boundary
// and the next one takes up from there, in translated code, in the
// interpreter, in HALT, in code run from RAM, with the timer and with the
// LCD switched off and on. (The one exception, a slice ended right after an
// EI with an interrupt pending, has its own test below; the stand-in meets
// none, a game built in instead may.)
TEST(RunSlices, ASliceEndedAnywhereGoesOnAsOne) {
    struct program {
        const char* cart;  // null: the embedded game
        int frames;
    };
    std::vector<program> programs = {
        {"cpu_timing", 30}, {"cpu_ramcode", 20}, {"cpu_flow", 10},
        {"cpu_load", 10},   {"scene_cgb", 4},    {"app_lcd_gap", 6},
    };
    if (PQ_EMBEDS_STANDIN) {
        programs.push_back({nullptr, 40});
    }
    const std::vector<std::vector<uint32_t>> splits = {
        {1}, {3, 7, 1, 20}, {97, 13, 401, 5, 1999}, {4561, 70223},
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::string> differences;
    for (const program& p : programs) {
        context_ptr whole = context_running(p.cart);
        ASSERT_TRUE(whole);
        run_in_parts(whole.get(), p.frames, {});
        for (const std::vector<uint32_t>& budgets : splits) {
            context_ptr split = context_running(p.cart);
            ASSERT_TRUE(split);
            run_in_parts(split.get(), p.frames, budgets);
            ::testing::AssertionResult same = same_machine(whole.get(), split.get());
            if (!same) {
                differences.push_back(std::string(p.cart ? p.cart : "embedded game") + " in parts of " +
                                      std::to_string(budgets.front()) + ": " + same.message());
            }
        }
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(differences.empty()) << testing::PrintToString(differences);
}

// A known fault of the run loop, pinned here until it is mended: EI lets one
// more instruction run before an interrupt is taken, but a run_cycles call
// that begins right after an EI, with an interrupt pending, takes it before
// that instruction. So a slice that ends exactly after such an EI (at a
// frame end, at a full slice, and at every step of the differential run)
// takes the interrupt one instruction early. (A cycle where an input script
// changes ends no slice: see AScriptNeverReadChangesNoStopOfTheInstructionLimit.)
// Part of the program: LD A,4; LDH (IE),A; LDH (IF),A (the timer
// requested); LD B,0; EI; INC B; JR -2, with the timer's handler storing B
// at 0xC000.
TEST(RunSlices, KnownFaultASliceEndedRightAfterEiTakesThePendingInterruptAtOnce) {
    std::vector<uint8_t> rom = core_test::make_rom(2, 0x00);
    const std::vector<uint8_t> main_code = {0x3E, 0x04, 0xE0, 0xFF, 0xE0, 0x0F, 0x06, 0x00, 0xFB, 0x04, 0x18, 0xFE};
    const std::vector<uint8_t> handler = {0x78, 0xEA, 0x00, 0xC0, 0x18, 0xFE};  // LD A,B; LD (C000),A; JR -2
    std::copy(main_code.begin(), main_code.end(), rom.begin() + 0x0100);
    std::copy(handler.begin(), handler.end(), rom.begin() + 0x0050);
    uint8_t stored[2] = {};
    for (uint32_t first_part : {slice_budget, 44u}) {  // 44: the cycles up to the end of EI
        context_ptr ctx = core_test::make_context(core_test::model::cgb);
        ASSERT_TRUE(context_load_rom(ctx.get(), rom.data(), rom.size()));
        ctx->pc = 0x0100;
        ctx->wram[0] = 0xFF;
        const uint64_t start = ctx->total_cycles;
        run_cycles(ctx.get(), first_part);
        if (first_part == 44u) {
            EXPECT_EQ(ctx->total_cycles - start, 44u) << "the part ends right after EI";
        }
        run_cycles(ctx.get(), 1000);
        stored[first_part == 44u ? 1 : 0] = ctx->wram[0];
    }
    EXPECT_EQ(stored[0], 1) << "in one slice INC B runs before the interrupt";
    EXPECT_EQ(stored[1], 0) << "mended? then a slice ended after EI keeps INC B too: expect 1 here";
}

// ---------------------------------------------------------------------------
// A program that reads the d-pad in a loop of 32 cycles and keeps every
// value read, in order, from 0xC000: LD A,0x20; LDH (P1),A; LD HL,0xC000;
// then at 0x0107 LDH A,(P1); LD (HL+),A; JR -5. The reads fill work RAM
// banks 0 and 1 in 8,192 turns (about 3.7 frames).
const std::vector<uint8_t> dpad_logger = {0x3E, 0x20, 0xE0, 0x00, 0x21, 0x00, 0xC0,
                                          0xF0, 0x00, 0x22, 0x18, 0xFB};
constexpr uint16_t logger_loop = 0x0107;
constexpr uint32_t logger_turn_cycles = 32;
constexpr uint32_t logger_turns = 8192;

context_ptr logger_context() {
    context_ptr ctx = core_test::make_context(core_test::model::cgb);
    if (!core_test::attach_program(ctx.get(), dpad_logger)) return nullptr;
    return ctx;
}

// The cycle at which the first LDH A,(P1) of the logger begins.
uint64_t logger_first_read() {
    context_ptr ctx = logger_context();
    while (ctx->pc != logger_loop) step(ctx.get(), 1);
    return ctx->total_cycles;
}

// For each turn of the logger that stored its read, whether the read saw
// Right held.
std::vector<bool> right_seen(const machine_context* ctx, uint64_t first_read) {
    constexpr uint32_t read_and_store_cycles = 20;  // LDH A,(P1) and LD (HL+),A
    std::vector<bool> seen;
    for (uint32_t turn = 0; turn < logger_turns; ++turn) {
        if (first_read + uint64_t{turn} * logger_turn_cycles + read_and_store_cycles > ctx->total_cycles) break;
        seen.push_back((ctx->wram[turn] & 0x01) == 0);
    }
    return seen;
}

// The front end as a headless run has it, for the run loop tests.
class ScriptedRun : public testing::Test {
protected:
    void SetUp() override {
        instruction_limit = 0;
        instruction_counter = 0;
        set_headless_mode(true);
        ASSERT_TRUE(platform_init(5));
    }
    void TearDown() override {
        platform_shutdown();
        install_quietly(nullptr);
    }

    static void install_quietly(const char* script) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(install_input_script(script)) << (script ? script : "");
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }

    // `frames` frames of the normal frame loop with `script` installed, in a
    // front end started anew (frames presented count from 0).
    static run_stop run_scripted(machine_context* ctx, const char* script, uint64_t frames,
                                 const char* loaded_state = nullptr) {
        platform_shutdown();
        EXPECT_TRUE(platform_init(5));
        install_quietly(script);
        app_options options;
        options.frame_limit = frames;
        options.load_state_path = loaded_state;
        uint64_t frames_run = 0;
        testing::internal::CaptureStderr();
        const run_stop stop = run_normal_frames(ctx, options, &frames_run);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(frames_run, frames);
        return stop;
    }
};

// A cycle token or a pulse holds its lines over exactly the cycles it names:
// an instruction that begins inside them sees the press, one that begins
// before or after does not, however short the press and wherever the frames
// end; the joypad interrupt is raised where a press begins.
TEST_F(ScriptedRun, CycleTokensAndPulsesActAtTheCyclesTheyName) {
    const uint64_t first = logger_first_read();
    auto read_at = [first](uint64_t turn) { return first + turn * logger_turn_cycles; };
    auto c = [](uint64_t at, uint64_t length) {
        return joined({"c", std::to_string(at), ":R:", std::to_string(length)});
    };
    struct row {
        std::string name;
        std::string script;
        std::function<bool(uint64_t)> held;  // the script's Right at a cycle
    };
    auto within = [](uint64_t from, uint64_t length) {
        return [from, length](uint64_t at) { return at >= from && at - from < length; };
    };
    const uint64_t pulse_from = read_at(3000) - 5;
    const std::vector<row> rows = {
        {"one cycle at a read", c(read_at(100), 1), within(read_at(100), 1)},
        {"between two reads", c(read_at(100) + 1, 31), within(read_at(100) + 1, 31)},
        {"up to the next read", c(read_at(100) + 1, 32), within(read_at(100) + 1, 32)},
        {"20 cycles around a read", c(read_at(200) - 8, 20), within(read_at(200) - 8, 20)},
        {"20 cycles between reads", c(read_at(200) + 4, 20), within(read_at(200) + 4, 20)},
        {"nearly a frame", c(read_at(50) + 7, 70000), within(read_at(50) + 7, 70000)},
        {"over the first frame's end", c(read_at(1900), 12345), within(read_at(1900), 12345)},
        {"from the first cycle", c(0, read_at(10) + 3), within(0, read_at(10) + 3)},
        {"pulses of 10 every 50",
         joined({"p", std::to_string(pulse_from), "-", std::to_string(pulse_from + 140000), "/50:R:10"}),
         [pulse_from](uint64_t at) {
             return at >= pulse_from && at < pulse_from + 140010 && (at - pulse_from) % 50 < 10;
         }},
        {"two tokens overlapping", c(read_at(400), 300) + "," + c(read_at(405), 1000),
         [=](uint64_t at) { return within(read_at(400), 300)(at) || within(read_at(405), 1000)(at); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name + ": " + r.script);
        context_ptr ctx = logger_context();
        ASSERT_TRUE(ctx);
        run_scripted(ctx.get(), r.script.c_str(), 3);
        const std::vector<bool> seen = right_seen(ctx.get(), first);
        ASSERT_GT(seen.size(), 6000u);
        size_t wrong = 0;
        for (size_t turn = 0; turn < seen.size(); ++turn) {
            if (seen[turn] != r.held(read_at(turn)) && wrong++ < 3) {
                ADD_FAILURE() << "the read of turn " << turn << " at cycle " << read_at(turn) << " saw Right "
                              << (seen[turn] ? "held" : "released");
            }
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(ctx->io[reg_if] & irq_joypad, irq_joypad) << "the press raised the joypad interrupt";
    }
}

// Frame tokens count the frames presented and act at the polls, as before:
// frame N of the count holds from the poll that sees N (the end of the
// first slice of frame N + 1) to the poll that sees the count pass the
// token. What the script holds at the first cycle of a run is held from
// that cycle, so f0 also holds from the start.
TEST_F(ScriptedRun, FrameTokensActAtThePollsAndFromTheFirstCycle) {
    const uint64_t first = logger_first_read();
    // The cycle counts at which the first frames end, without a script.
    std::vector<uint64_t> frame_end = {0};
    {
        context_ptr ctx = logger_context();
        for (int frame = 0; frame < 3; ++frame) {
            run_scripted(ctx.get(), nullptr, 1);
            frame_end.push_back(ctx->total_cycles);
        }
    }
    struct row {
        const char* script;
        uint64_t from, to;  // the cycles over which Right is held
    };
    const row rows[] = {
        {"f0:R:1", 0, frame_end[2]},
        {"f1:R:1", frame_end[2], frame_end[3]},
        {"f0:R:2", 0, frame_end[3]},
        {"f2:R:5", frame_end[3], UINT64_MAX},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        context_ptr ctx = logger_context();
        run_scripted(ctx.get(), r.script, 3);
        const std::vector<bool> seen = right_seen(ctx.get(), first);
        size_t wrong = 0;
        for (size_t turn = 0; turn < seen.size(); ++turn) {
            const uint64_t at = first + turn * logger_turn_cycles;
            wrong += seen[turn] != (at >= r.from && at < r.to);
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// The differential run applies the script before every step, at the cycle
// the step begins: a cycle token presses and releases at the same
// instructions in both runs.
TEST_F(ScriptedRun, TheDifferentialRunSeesCycleTokensAtTheSameInstructions) {
    const uint64_t first = logger_first_read();
    const std::string script =
        joined({"c", std::to_string(first + 32 * 700 - 8), ":R:20,c", std::to_string(first + 32 * 2100 + 1),
                ":R:4000,c", std::to_string(first + 32 * 2300 + 4), ":R:20"});
    context_ptr normal = logger_context();
    run_scripted(normal.get(), script.c_str(), 3);
    context_ptr generated = logger_context();
    context_ptr interpreted = logger_context();
    diff_options options{};
    options.max_frames = 3;
    options.compare_memory = 1;
    options.input_script_text = script.c_str();
    diff_result result{};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(run_differential(generated.get(), interpreted.get(), &options, &result));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(generated->total_cycles, normal->total_cycles);
    const std::vector<bool> seen = right_seen(normal.get(), first);
    ASSERT_GT(seen.size(), 2400u);
    EXPECT_EQ(right_seen(generated.get(), first), seen);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 1 + 4000 / 32);
}

// ---------------------------------------------------------------------------
// Runs split by savestates.

// The script of a run resumed from a savestate made after `frames` frames:
// cycle tokens and pulses as they are (cycle counts go on across a load);
// frame numbers shifted by the frames before the save, a token under way at
// the save holding for the rest of its frames.
std::string resumed_script(const std::string& script, uint64_t frames) {
    std::string out;
    size_t start = 0;
    while (start < script.size()) {
        size_t comma = script.find(',', start);
        if (comma == std::string::npos) comma = script.size();
        std::string token = script.substr(start, comma - start);
        start = comma + 1;
        if (token[0] == 'f') {
            const size_t colon = token.find(':');
            const size_t last = token.rfind(':');
            const uint64_t from = std::stoull(token.substr(1, colon - 1));
            const uint64_t length = std::stoull(token.substr(last + 1));
            if (from + length <= frames) continue;
            const uint64_t left = from >= frames ? length : from + length - frames;
            token = joined({"f", std::to_string(from >= frames ? from - frames : 0), token.substr(colon, last - colon),
                            ":", std::to_string(left)});
        }
        if (!out.empty()) out += ',';
        out += token;
    }
    return out;
}

// The embedded game or the logger, run for `frames` frames with each script
// in one go and split by a savestate after each of `splits`: the machines
// are the same. The savestate is loaded into a new context, and the front
// end starts anew as in a new run of the program.
void expect_splits_give_one_machine(const std::function<context_ptr()>& make, uint64_t frames,
                                    const std::vector<std::string>& scripts, const std::vector<uint64_t>& splits,
                                    const std::function<run_stop(machine_context*, const char*, uint64_t,
                                                                 const char*)>& run) {
    const fs::path state = fs::path(PQ_BINARY_DIR) / "tests" / "input_timing_split.state";
    fs::create_directories(state.parent_path());
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        context_ptr whole = make();
        ASSERT_TRUE(whole);
        run(whole.get(), script.c_str(), frames, nullptr);
        for (uint64_t split : splits) {
            SCOPED_TRACE("split after frame " + std::to_string(split));
            context_ptr before = make();
            run(before.get(), script.c_str(), split, nullptr);
            testing::internal::CaptureStdout();
            ASSERT_TRUE(savestate_save(before.get(), state.c_str()));
            context_ptr after = make();
            ASSERT_TRUE(savestate_load(after.get(), state.c_str()));
            testing::internal::GetCapturedStdout();
            const std::string resumed = resumed_script(script, split);
            run(after.get(), resumed.empty() ? nullptr : resumed.c_str(), frames - split, state.c_str());
            EXPECT_TRUE(same_machine(whole.get(), after.get())) << "resumed with " << resumed;
        }
    }
    fs::remove(state);
}

// The issue's own cases first: a long cycle press across the split, and a
// frame press resumed with the frames it has left.
TEST_F(ScriptedRun, SplitsBySavestatesGiveTheMachineOfOneRun) {
    const std::vector<std::string> game_scripts = {
        "c10000000:R:2000000",
        "f140:R:30",
        "c7050240:R:70000,c7050225:A:20,f10:U:3",
        "p9000000-12000000/700001:LA:300000,c5000:UB:300",
        "f100:A:1,f120:D:45,c9500000:S:9000,c9600000:B:1",
    };
    auto run = [](machine_context* ctx, const char* script, uint64_t frames, const char* state) {
        return run_scripted(ctx, script, frames, state);
    };
    expect_splits_give_one_machine([] { return context_running(nullptr); }, 200, game_scripts, {1, 130, 150, 199},
                                   run);
    // The logger keeps the d-pad selected, so that every press raises the
    // joypad interrupt: a resumed run raises none for a press under way.
    const uint64_t first = logger_first_read();
    const std::vector<std::string> logger_scripts = {
        joined({"c", std::to_string(first + 32 * 2000 + 3), ":R:90000"}),
        joined({"f0:R:3,c", std::to_string(first + 32 * 4000), ":U:1"}),
        joined({"p", std::to_string(first), "-", std::to_string(first + 200000), "/999:R:64"}),
    };
    expect_splits_give_one_machine(logger_context, 3, logger_scripts, {1, 2}, run);
}

// The program itself, split by --save-state-file and --load-state-file:
// the state dump at the end is the one run's. With the stand-in the pebble
// (the first byte of work RAM) moves by the press.
TEST(ScriptedProgram, ASavestateSplitGivesTheStateDumpOfOneRun) {
    using program_runner::run;
    struct row {
        const char* name;
        const char* script;
        const char* resumed;
    };
    const row rows[] = {
        {"cycles", "c10000000:R:2000000", "c10000000:R:2000000"},
        {"frames", "f140:R:30", "f0:R:20"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        const fs::path dir = program_runner::work_dir(std::string("input_split_") + r.name);
        fs::create_directories(dir / "one");
        fs::create_directories(dir / "two");
        auto args = [](std::initializer_list<std::string> words) { return std::vector<std::string>(words); };
        ASSERT_EQ(run(dir, args({"--headless", "--save-dir", "one", "--limit-frames", "300", "--input", r.script,
                                 "--dump-state", "one.json"}))
                      .status,
                  0);
        ASSERT_EQ(run(dir, args({"--headless", "--save-dir", "two", "--limit-frames", "150", "--input", r.script,
                                 "--save-state-file", "mid.state"}))
                      .status,
                  0);
        const program_runner::result resumed =
            run(dir, args({"--headless", "--save-dir", "two", "--limit-frames", "150", "--input", r.resumed,
                           "--load-state-file", "mid.state", "--dump-state", "two.json"}));
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        const std::string one = read_text(dir / "one.json");
        ASSERT_FALSE(one.empty());
        EXPECT_TRUE(one == read_text(dir / "two.json"));
        if (PQ_EMBEDS_STANDIN) {
            EXPECT_NE(one.find("\"wram_bank_0_c000_cfff\": [" + std::to_string(r.name[0] == 'c' ? 112 : 114) + ","),
                      std::string::npos)
                << one.substr(0, 400);
        }
    }
}

// ---------------------------------------------------------------------------
// Counts that do not depend on how a run is sliced or split.

// The program of the known fault above: LD A,4; LDH (IE),A; LDH (IF),A (the
// timer requested); LD B,0; EI; INC B; JR -2, with the timer's handler
// storing B at 0xC000. Its EI ends 44 cycles after the start.
context_ptr ei_context() {
    std::vector<uint8_t> rom = core_test::make_rom(2, 0x00);
    const std::vector<uint8_t> main_code = {0x3E, 0x04, 0xE0, 0xFF, 0xE0, 0x0F, 0x06, 0x00, 0xFB, 0x04, 0x18, 0xFE};
    const std::vector<uint8_t> handler = {0x78, 0xEA, 0x00, 0xC0, 0x18, 0xFE};
    std::copy(main_code.begin(), main_code.end(), rom.begin() + 0x0100);
    std::copy(handler.begin(), handler.end(), rom.begin() + 0x0050);
    context_ptr ctx = core_test::make_context(core_test::model::cgb);
    if (!context_load_rom(ctx.get(), rom.data(), rom.size())) return nullptr;
    ctx->pc = 0x0100;
    ctx->wram[0] = 0xFF;
    return ctx;
}
constexpr uint64_t ei_end_cycles = 44;

// What a run counts besides its machine state.
struct run_counts {
    uint64_t total_cycles;
    uint64_t dispatch_fallbacks;
    uint64_t interpreter_entries;
    uint64_t interpreter_instructions;
    bool operator==(const run_counts&) const = default;
};

std::string counts_text(const run_counts& c) {
    return "total_cycles " + std::to_string(c.total_cycles) + ", fallbacks " + std::to_string(c.dispatch_fallbacks) +
           ", interpreted blocks " + std::to_string(c.interpreter_entries) + ", instructions " +
           std::to_string(c.interpreter_instructions);
}

run_counts counts_of(const machine_context* ctx) {
    return {ctx->total_cycles, ctx->dispatch_fallbacks, ctx->interpreter_entries, ctx->interpreter_instructions};
}

// The normal frame loop with `script` until the instruction limit `limit`
// stops it.
run_counts run_to_limit(machine_context* ctx, const char* script, uint64_t limit) {
    platform_shutdown();
    EXPECT_TRUE(platform_init(5));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(install_input_script(script));
    instruction_counter = 0;
    instruction_limit = limit;
    clear_instruction_limit_reached();
    app_options options;
    uint64_t frames_run = 0;
    const run_stop stop = run_normal_frames(ctx, options, &frames_run);
    instruction_limit = 0;
    instruction_counter = 0;
    clear_instruction_limit_reached();
    install_input_script(nullptr);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stop, run_stop::instruction_limit);
    return counts_of(ctx);
}

// A script that the program never reads changes no stop of the instruction
// limit (which counts the events of the run loop: clock advances, steps
// handed to the code, dispatch passes, interpreted instructions), nor the
// machine, nor the fallbacks and interpreted blocks counted: the script
// changes at its cycles without ending the run's slice there. In translated
// code (the embedded game), in the interpreter, in HALT, in code run from
// RAM, with the LCD off and right after an EI with an interrupt pending (the
// change then lets the instruction after EI run first, as the run without
// it does). The pulses press Select, which the programs never read: the
// press only requests the joypad interrupt where P1 selects the buttons,
// which they leave disabled. (A press in a selected group leaves HALT, so
// the stand-in, which selects both groups until it first reads the keys at
// the end of its start, has its pulses begin after that.)
TEST_F(ScriptedRun, AScriptNeverReadChangesNoStopOfTheInstructionLimit) {
    struct program {
        std::string name;
        std::function<context_ptr()> make;
        uint64_t pulses_from;
        std::vector<uint64_t> limits;
    };
    auto cart = [](const char* name) { return [name] { return context_running(name); }; };
    auto ei_program = [] {
        context_ptr ctx = ei_context();
        if (ctx) write8(ctx.get(), 0xFF00, 0x30);  // P1: no group selected
        return ctx;
    };
    std::vector<program> programs = {
        {"cpu_timing", cart("cpu_timing"), 0, {30001, 250000}},
        {"cpu_ramcode", cart("cpu_ramcode"), 0, {20011, 400000}},
        {"cpu_flow", cart("cpu_flow"), 0, {77777}},
        {"app_lcd_gap", cart("app_lcd_gap"), 0, {150001, 600000}},
        {"the EI program", ei_program, 0, {5000, 90001}},
    };
    if (PQ_EMBEDS_STANDIN) {
        programs.push_back({"embedded game", [] { return context_running(nullptr); }, 2000000, {700001, 2999999}});
    }
    const std::vector<std::string> pulse_trains = {"/10000:T:1", "/1000:T:1", "/997:T:3", "/33:T:5"};
    std::vector<std::string> differences;
    for (const program& p : programs) {
        const std::string from = std::to_string(p.pulses_from);
        std::vector<std::string> scripts = {joined({"c", std::to_string(p.pulses_from + 1000000), ":T:1"})};
        for (const std::string& train : pulse_trains) {
            scripts.push_back(joined({"p", from, "-", std::to_string(p.pulses_from + 40000000), train}));
        }
        if (p.name == "the EI program") {
            // A change at the very end of EI, with the timer's interrupt pending.
            scripts.push_back(joined({"c", std::to_string(ei_end_cycles), ":T:1"}));
        }
        for (uint64_t limit : p.limits) {
            context_ptr plain = p.make();
            ASSERT_TRUE(plain) << p.name;
            const run_counts want = run_to_limit(plain.get(), nullptr, limit);
            for (const std::string& script : scripts) {
                context_ptr scripted = p.make();
                const run_counts got = run_to_limit(scripted.get(), script.c_str(), limit);
                // A press in a group that P1 selects requests the joypad
                // interrupt, which these programs leave disabled.
                scripted->io[reg_if] = uint8_t((scripted->io[reg_if] & ~irq_joypad) | (plain->io[reg_if] & irq_joypad));
                const ::testing::AssertionResult same = same_machine(plain.get(), scripted.get());
                if (!(got == want) || !same) {
                    differences.push_back(p.name + ", --limit " + std::to_string(limit) + ", " + script + ": " +
                                          counts_text(got) + " against " + counts_text(want) + "; " +
                                          same.message());
                }
            }
        }
    }
    EXPECT_TRUE(differences.empty()) << testing::PrintToString(differences);
}

// A run resumed from a savestate saved in the middle of a frame goes on with
// that frame: it counts frames as the unbroken run does (the same
// completed_frames at the same total_cycles), and with the LCD off its
// frames end every 70,224 cycles of the machine's frame, not of the run.
// Splits early in a frame (in VBlank, where frames begin), after it, in the
// middle of drawing and near the end, with the LCD off and on, and at an
// instruction limit.
TEST_F(ScriptedRun, ARunResumedInTheMiddleOfAFrameCountsTheFramesOfOneRun) {
    const fs::path state = fs::path(PQ_BINARY_DIR) / "tests" / "input_timing_mid_frame.state";
    fs::create_directories(state.parent_path());
    struct program {
        const char* name;  // null: the embedded game
        uint64_t frames;
        std::vector<uint64_t> split_frames;  // frames run before the split
    };
    std::vector<program> programs = {{"app_lcd_gap", 8, {1, 3}}, {"scene_cgb", 4, {1}}};
    if (PQ_EMBEDS_STANDIN) {
        programs.push_back({nullptr, 200, {5, 150}});  // its first 23 frames or so keep the LCD off
    }
    auto resume = [&](machine_context* before, uint64_t frames_left, const char* name) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(savestate_save(before, state.c_str()));
        context_ptr after = context_running(name);
        EXPECT_TRUE(savestate_load(after.get(), state.c_str()));
        testing::internal::GetCapturedStdout();
        run_scripted(after.get(), nullptr, frames_left, state.c_str());
        return after;
    };
    for (const program& p : programs) {
        SCOPED_TRACE(p.name ? p.name : "embedded game");
        context_ptr whole = context_running(p.name);
        ASSERT_TRUE(whole);
        run_scripted(whole.get(), nullptr, p.frames);
        for (uint64_t split : p.split_frames) {
            for (uint32_t into : {1000u, 4559u, 5000u, 40000u, 70000u}) {
                SCOPED_TRACE("split " + std::to_string(into) + " cycles into frame " + std::to_string(split + 1));
                context_ptr before = context_running(p.name);
                run_scripted(before.get(), nullptr, split);
                begin_frame(before.get());
                run_cycles(before.get(), into);
                ASSERT_FALSE(frame_complete(before.get()));
                context_ptr after = resume(before.get(), p.frames - split, p.name);
                EXPECT_TRUE(same_machine(whole.get(), after.get()));
            }
        }
    }
    if (PQ_EMBEDS_STANDIN) {
        // A split at an instruction limit (--limit 3000000), then the frames
        // left of 300 in one run.
        context_ptr whole = context_running(nullptr);
        run_scripted(whole.get(), nullptr, 300);
        context_ptr before = context_running(nullptr);
        run_to_limit(before.get(), nullptr, 3000000);
        ASSERT_FALSE(frame_complete(before.get()));
        ASSERT_LT(before->completed_frames, 299u);
        context_ptr after = resume(before.get(), 300 - before->completed_frames, nullptr);
        EXPECT_TRUE(same_machine(whole.get(), after.get()));
    }
    fs::remove(state);
}

// A press that begins inside the last instruction before a stop (here the
// instruction limit; a stop signal or a quit after a slice is the same) is
// taken where that instruction ends, as the run that goes on takes it: the
// savestate saved there holds its joypad interrupt, and a CPU in HALT has
// left HALT. The run resumed from it, with the same script, leaves the
// machine of one run. The logger reads the d-pad in a loop; the halter
// selects the d-pad and waits in HALT with no interrupt enabled, so only a
// press wakes it (LD A,0x20; LDH (P1),A; XOR A; LDH (IE),A; HALT; NOP;
// LD HL,0xC000; INC (HL); JR -8).
TEST_F(ScriptedRun, APressInTheLastInstructionBeforeAStopIsInTheSavestate) {
    const fs::path state = fs::path(PQ_BINARY_DIR) / "tests" / "input_timing_last_instruction.state";
    fs::create_directories(state.parent_path());
    const std::vector<uint8_t> halter = {0x3E, 0x20, 0xE0, 0x00, 0xAF, 0xE0, 0xFF, 0x76,
                                         0x00, 0x21, 0x00, 0xC0, 0x34, 0x18, 0xF8};
    auto halter_context = [&halter] {
        context_ptr ctx = core_test::make_context(core_test::model::cgb);
        if (!core_test::attach_program(ctx.get(), halter)) return context_ptr();
        return ctx;
    };
    struct program {
        const char* name;
        std::function<context_ptr()> make;
    };
    const program programs[] = {{"the logger", logger_context}, {"the halter", halter_context}};
    std::vector<std::string> differences;
    for (const program& p : programs) {
        for (uint64_t limit : {300u, 311u, 1234u}) {
            context_ptr probe = p.make();
            ASSERT_TRUE(probe);
            const uint64_t stop = run_to_limit(probe.get(), nullptr, limit).total_cycles;
            for (uint64_t early : {1u, 2u, 3u}) {
                const std::string script = joined({"c", std::to_string(stop - early), ":R:100000"});
                context_ptr whole = p.make();
                run_scripted(whole.get(), script.c_str(), 3);
                context_ptr before = p.make();
                run_to_limit(before.get(), script.c_str(), limit);
                ASSERT_EQ(before->total_cycles, stop);
                testing::internal::CaptureStdout();
                ASSERT_TRUE(savestate_save(before.get(), state.c_str()));
                context_ptr after = p.make();
                ASSERT_TRUE(savestate_load(after.get(), state.c_str()));
                testing::internal::GetCapturedStdout();
                run_scripted(after.get(), script.c_str(), 3 - before->completed_frames, state.c_str());
                const ::testing::AssertionResult same = same_machine(whole.get(), after.get());
                if (!same) {
                    differences.push_back(std::string(p.name) + ", --limit " + std::to_string(limit) + ", " + script +
                                          " (the stop at cycle " + std::to_string(stop) + "): " + same.message());
                }
            }
        }
    }
    EXPECT_TRUE(differences.empty()) << testing::PrintToString(differences);
    fs::remove(state);
}

// A differential run started from a savestate compares the normal run's
// frames: from a state saved at a frame end (as every slot and
// --save-state-file is) its N frames are N whole frames, and from one saved
// in the middle of a frame the first is the rest of it; at its end both
// machines are the normal run's after N frames, completed_frames included.
TEST_F(ScriptedRun, ADifferentialRunFromASavestateComparesTheNormalRunsFrames) {
    const fs::path state = fs::path(PQ_BINARY_DIR) / "tests" / "input_timing_differential.state";
    fs::create_directories(state.parent_path());
    struct split {
        const char* name;  // null: the embedded game
        uint64_t frames_before;
        uint32_t into;  // cycles into the next frame; 0: at the frame end
    };
    // The test carts keep the LCD on: the differential run's frames (which
    // end only at VBlank) are then the normal run's from the start.
    std::vector<split> splits = {
        {"cpu_load", 1, 0}, {"cpu_load", 1, 30000}, {"cpu_load", 0, 0}, {"cpu_flow", 2, 69000}};
    if (PQ_EMBEDS_STANDIN) {
        splits.push_back({nullptr, 30, 0});
        splits.push_back({nullptr, 30, 2500});
    }
    constexpr uint64_t frames = 2;
    for (const split& s : splits) {
        SCOPED_TRACE(std::string(s.name ? s.name : "embedded game") + " after " + std::to_string(s.frames_before) +
                     " frames and " + std::to_string(s.into) + " cycles");
        context_ptr before = context_running(s.name);
        ASSERT_TRUE(before);
        if (s.frames_before > 0) run_scripted(before.get(), nullptr, s.frames_before);
        if (s.into > 0) {
            begin_frame(before.get());
            run_cycles(before.get(), s.into);
        }
        testing::internal::CaptureStdout();
        ASSERT_TRUE(savestate_save(before.get(), state.c_str()));
        context_ptr normal = context_running(s.name);
        context_ptr generated = context_running(s.name);
        context_ptr interpreted = context_running(s.name);
        for (machine_context* ctx : {normal.get(), generated.get(), interpreted.get()}) {
            ASSERT_TRUE(savestate_load(ctx, state.c_str()));
        }
        testing::internal::GetCapturedStdout();
        run_scripted(normal.get(), nullptr, frames, state.c_str());
        diff_options options{};
        options.max_frames = frames;
        options.compare_memory = 0;
        diff_result result{};
        testing::internal::CaptureStderr();
        EXPECT_TRUE(run_differential(generated.get(), interpreted.get(), &options, &result));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.frames, frames);
        EXPECT_TRUE(same_machine(normal.get(), generated.get()));
        EXPECT_TRUE(same_machine(normal.get(), interpreted.get()));
    }
    fs::remove(state);
}

// The number after `key` in a state dump; 0 when there is none.
uint64_t dump_number(const std::string& dump, const std::string& key) {
    const size_t at = dump.find("\"" + key + "\": ");
    return at == std::string::npos ? 0 : std::stoull(dump.substr(at + key.size() + 4));
}

// The hash that a run's "[AUTO] Frame N hash:" line gives frame `frame`.
std::string frame_hash(const std::string& out, uint64_t frame) {
    const std::string line = "[AUTO] Frame " + std::to_string(frame) + " hash: ";
    const size_t at = out.find(line);
    return at == std::string::npos ? "" : out.substr(at + line.size(), 8);
}

// The program itself, split at an instruction limit in the middle of a
// frame (--limit 3000000 --save-state-file, then --load-state-file): the
// resumed run's frames are the unbroken run's. The state dump after 300
// frames in all is the one run's, the PPU trace of the frame the save
// interrupted holds the rest of that frame's records and the next frame
// whole, as the unbroken run's does, and the frame dumps name the same
// pictures (frame k of the resumed run is frame C + k of the machine, C the
// frames completed before the save).
TEST(ScriptedProgram, AMidFrameSavestateResumesTheFramesOfOneRun) {
    using program_runner::run;
    const fs::path dir = program_runner::work_dir("mid_frame_split");
    for (const char* folder : {"one", "two"}) fs::create_directories(dir / folder);
    auto args = [](std::initializer_list<std::string> words) { return std::vector<std::string>(words); };
    ASSERT_EQ(run(dir, args({"--headless", "--save-dir", "two", "--limit", "3000000", "--save-state-file",
                             "mid.state", "--dump-state", "mid.json"}))
                  .status,
              0);
    const std::string mid = read_text(dir / "mid.json");
    const uint64_t completed = dump_number(mid, "completed_frames");
    ASSERT_GT(completed, 0u);
    ASSERT_LT(completed, 290u);
    const std::string trace_frames = std::to_string(completed + 1) + "-" + std::to_string(completed + 2);
    program_runner::launch one_trace;
    one_trace.env = {"KELP_PPU_TRACE=one.trace", "KELP_PPU_TRACE_FRAMES=" + trace_frames};
    const std::string one_frames = std::to_string(completed + 1) + "," + std::to_string(completed + 2) + ",300";
    const program_runner::result one =
        run(dir, args({"--headless", "--save-dir", "one", "--limit-frames", "300", "--dump-state", "one.json",
                       "--dump-frames", one_frames, "--screenshot-prefix", "one"}),
            one_trace);
    ASSERT_EQ(one.status, 0) << one.err;
    program_runner::launch two_trace;
    two_trace.env = {"KELP_PPU_TRACE=two.trace", "KELP_PPU_TRACE_FRAMES=" + trace_frames};
    const std::string left = std::to_string(300 - completed);
    const program_runner::result two =
        run(dir, args({"--headless", "--save-dir", "two", "--limit-frames", left, "--load-state-file", "mid.state",
                       "--dump-state", "two.json", "--dump-frames", "1,2," + left, "--screenshot-prefix", "two"}),
            two_trace);
    ASSERT_EQ(two.status, 0) << two.err;
    const std::string whole = read_text(dir / "one.json");
    ASSERT_FALSE(whole.empty());
    EXPECT_TRUE(whole == read_text(dir / "two.json")) << "completed_frames " << dump_number(whole, "completed_frames")
                                                       << " against "
                                                       << dump_number(read_text(dir / "two.json"), "completed_frames");
    for (uint64_t k : {uint64_t{1}, uint64_t{2}, 300 - completed}) {
        EXPECT_EQ(frame_hash(two.out, k), frame_hash(one.out, completed + k)) << "frame " << k;
        EXPECT_FALSE(frame_hash(two.out, k).empty());
    }
    const std::string one_records = read_text(dir / "one.trace");
    const std::string two_records = read_text(dir / "two.trace");
    ASSERT_FALSE(two_records.empty());
    ASSERT_GE(one_records.size(), two_records.size());
    EXPECT_TRUE(one_records.compare(one_records.size() - two_records.size(), two_records.size(), two_records) == 0)
        << "the resumed trace is not the end of the unbroken one";
    EXPECT_NE(two_records.find("frame=" + std::to_string(completed + 1) + " "), std::string::npos);
}

// The program's differential run from a savestate saved at a frame end
// compares whole frames: --differential-frames 1 ends where --limit-frames 1
// from the same savestate does, with the same state dump.
TEST(ScriptedProgram, ADifferentialRunFromAFrameEndComparesWholeFrames) {
    using program_runner::run;
    const fs::path dir = program_runner::work_dir("differential_from_frame_end");
    for (const char* folder : {"one", "two"}) fs::create_directories(dir / folder);
    auto args = [](std::initializer_list<std::string> words) { return std::vector<std::string>(words); };
    ASSERT_EQ(run(dir, args({"--headless", "--save-dir", "one", "--limit-frames", "30", "--save-state-file",
                             "end.state"}))
                  .status,
              0);
    const program_runner::result differential =
        run(dir, args({"--save-dir", "two", "--differential-frames", "1", "--differential-log", "0",
                       "--differential-state", "end.state", "--dump-state", "differential.json"}));
    ASSERT_EQ(differential.status, 0) << differential.err;
    EXPECT_NE(differential.err.find(" steps / 1 frames\n"), std::string::npos) << differential.err;
    ASSERT_EQ(run(dir, args({"--headless", "--save-dir", "two", "--limit-frames", "1", "--load-state-file",
                             "end.state", "--dump-state", "normal.json"}))
                  .status,
              0);
    const std::string normal = read_text(dir / "normal.json");
    const std::string compared = read_text(dir / "differential.json");
    ASSERT_FALSE(normal.empty());
    EXPECT_TRUE(normal == compared) << "total_cycles " << dump_number(compared, "total_cycles") << " against "
                                    << dump_number(normal, "total_cycles");
}

// The program's --limit stops where it stops without a script when the
// script is one the game never reads: a Select press during the start and
// Select pulses from the end of the start, at several periods.
TEST(ScriptedProgram, AScriptNeverReadChangesNoLimitStop) {
    using program_runner::run;
    const fs::path dir = program_runner::work_dir("limit_with_script");
    const std::vector<std::string> scripts = {"", "c1000000:T:1", "p2000000-13000000/10000:T:1",
                                              "p2000000-13000000/1000:T:1"};
    std::string first;
    for (size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE(scripts[i]);
        const std::string folder = "save" + std::to_string(i);
        fs::create_directories(dir / folder);
        std::vector<std::string> words = {"--headless", "--save-dir", folder, "--limit", "3000000",
                                          "--dump-state", folder + ".json"};
        if (!scripts[i].empty()) {
            words.push_back("--input");
            words.push_back(scripts[i]);
        }
        ASSERT_EQ(run(dir, words).status, 0);
        const std::string dump = read_text(dir / (folder + ".json"));
        ASSERT_FALSE(dump.empty());
        if (i == 0) {
            first = dump;
        } else {
            EXPECT_EQ(dump_number(dump, "total_cycles"), dump_number(first, "total_cycles"));
        }
    }
}

}  // namespace
