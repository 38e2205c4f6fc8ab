// The run loops in the program's own process: stop conditions seen while
// the LCD is off, the exit status of serial verdicts, the frame timing line,
// and two runs with the same input ending in the same state.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/embedded_rom.h"
#include "app/run_loops.h"
#include "core/bus.h"
#include "core/clock.h"
#include "diag/diag.h"
#include "persist/persist.h"
#include "platform/platform.h"
#include "platform/platform_state.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::read_bytes;

// A CGB context running a test cartridge of tests/carts.
machine_context* context_with_cart(const char* name) {
    std::vector<uint8_t> image = read_bytes(fs::path(PQ_CART_DIR) / (std::string(name) + ".gb"));
    machine_context* ctx = context_create(default_runtime_config());
    if (ctx == nullptr || image.empty() || !context_load_rom(ctx, image.data(), image.size())) {
        context_destroy(ctx);
        return nullptr;
    }
    context_reset(ctx, true);
    return ctx;
}

// A backstop for tests of other stop conditions: a loop that misses its stop
// ends here with run_stop::instruction_limit instead of running forever.
constexpr uint64_t backstop_limit = 20000000;

// The process-wide switches a test may set, back to their start values.
void reset_switches() {
    stop_on_test_breakpoint = 0;
    instruction_limit = 0;
    instruction_counter = 0;
    clear_instruction_limit_reached();
    clear_stop_signal();
    reset_serial_verdict();
    tick_observer = nullptr;
}

class RunLoops : public testing::Test {
protected:
    void SetUp() override {
        reset_switches();
        set_headless_mode(true);
        ASSERT_TRUE(platform_init(5));
    }
    void TearDown() override {
        platform_shutdown();
        reset_switches();
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
};

enum class loop_kind { normal, benchmark };

run_stop run_frames(loop_kind kind, machine_context* ctx, const app_options& options, uint64_t* frames) {
    return kind == loop_kind::normal ? run_normal_frames(ctx, options, frames)
                                     : run_benchmark_frames(ctx, options, frames);
}

TEST_F(RunLoops, TestBreakpointEndsTheRunWhileTheLcdIsOff) {
    for (loop_kind kind : {loop_kind::normal, loop_kind::benchmark}) {
        machine_context* ctx = context_with_cart("app_lcd_off");
        ASSERT_NE(ctx, nullptr);
        app_options options;
        options.stop_on_test_breakpoint = true;
        stop_on_test_breakpoint = 1;
        instruction_limit = backstop_limit;
        uint64_t frames = 99;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_frames(kind, ctx, options, &frames), run_stop::test_breakpoint);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(frames, 7u);  // 560,000 cycles with the LCD off: seven frames' worth
        EXPECT_EQ(ctx->test_breakpoint_hit, 1);
        const uint8_t signature[] = {ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l};
        const uint8_t pass[] = {3, 5, 8, 13, 21, 34};
        EXPECT_EQ(std::memcmp(signature, pass, sizeof pass), 0);
        // The breakpoint ends the run within the slice of the eighth frame.
        EXPECT_LT(ctx->frame_cycles, slice_budget + 24);
        context_destroy(ctx);
    }
}

TEST_F(RunLoops, BreakpointWithoutTheOptionDoesNotStop) {
    machine_context* ctx = context_with_cart("app_lcd_off");
    ASSERT_NE(ctx, nullptr);
    app_options options;
    instruction_limit = 400000;  // ends the run long after the breakpoint
    uint64_t frames = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_benchmark_frames(ctx, options, &frames), run_stop::instruction_limit);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx->test_breakpoint_hit, 0);
    EXPECT_EQ(ctx->b, 3);  // the breakpoint was passed
    context_destroy(ctx);
}

uint64_t observed_cycles = 0;
int signal_to_raise = 0;

// Raises the signal once the machine has run two million CPU cycles.
void raise_signal_later(machine_context*, uint32_t cpu_cycles) {
    observed_cycles += cpu_cycles;
    if (observed_cycles >= 2000000 && signal_to_raise != 0) {
        std::raise(signal_to_raise);
        signal_to_raise = 0;
    }
}

TEST_F(RunLoops, SignalsEndTheRunWhileTheLcdIsOff) {
    for (int signal_number : {SIGINT, SIGTERM}) {
        for (loop_kind kind : {loop_kind::normal, loop_kind::benchmark}) {
            machine_context* ctx = context_with_cart("app_lcd_off");
            ASSERT_NE(ctx, nullptr);
            install_stop_signal_handlers();
            observed_cycles = 0;
            signal_to_raise = signal_number;
            tick_observer = raise_signal_later;
            instruction_limit = backstop_limit;
            app_options options;
            uint64_t frames = 99;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            EXPECT_EQ(run_frames(kind, ctx, options, &frames), run_stop::signal);
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(stop_signal_received(), signal_number);
            EXPECT_EQ(frames, 2000000u / slice_budget);  // the LCD-off frames before it
            // Seen at the end of the slice in which it arrived.
            EXPECT_LT(observed_cycles, 2000000u + 2 * slice_budget);
            tick_observer = nullptr;
            clear_stop_signal();
            context_destroy(ctx);
        }
    }
}

TEST_F(RunLoops, InstructionLimitEndsTheRunWhileTheLcdIsOff) {
    machine_context* ctx = context_with_cart("app_lcd_off");
    ASSERT_NE(ctx, nullptr);
    instruction_limit = 50000;
    app_options options;
    uint64_t frames = 99;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_normal_frames(ctx, options, &frames), run_stop::instruction_limit);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(instruction_limit_reached());
    EXPECT_EQ(frames, 1u);  // the limit comes in the second frame with the LCD off
    context_destroy(ctx);
}

TEST_F(RunLoops, SerialVerdictEndsTheRunAndAFailureFails) {
    struct verdict_case {
        const char* cart;
        bool stop_on_verdict;
        run_stop stop;
        int status;
    };
    const verdict_case cases[] = {
        {"app_verdict_passed", true, run_stop::serial_verdict, 0},
        {"cartrun_fails", true, run_stop::serial_verdict, 1},
        // Without the option a verdict neither stops the run nor fails it.
        {"cartrun_fails", false, run_stop::frame_limit, 0},
    };
    for (const verdict_case& c : cases) {
        SCOPED_TRACE(c.cart);
        reset_serial_verdict();
        app_options options;
        options.stop_on_serial_verdict = c.stop_on_verdict;
        options.frame_limit = 120;
        machine_context* ctx = context_with_cart(c.cart);
        ASSERT_NE(ctx, nullptr);
        ctx->host_callbacks.serial_byte = serial_stdout_callback;
        uint64_t frames = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_benchmark_frames(ctx, options, &frames), c.stop);
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        std::string verdict = c.status == 1 || !c.stop_on_verdict ? "Failed" : "Passed";
        ASSERT_GE(out.size(), verdict.size());
        EXPECT_EQ(out.substr(out.size() - verdict.size()), verdict);
        if (c.stop == run_stop::serial_verdict) {
            EXPECT_LT(frames, 120u);
        }
        context_destroy(ctx);

        // The whole run gives the exit status.
        reset_serial_verdict();
        ctx = context_with_cart(c.cart);
        ASSERT_NE(ctx, nullptr);
        ctx->host_callbacks.serial_byte = serial_stdout_callback;
        ASSERT_TRUE(platform_init(5));  // each whole run shuts the front end down
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_benchmark(ctx, options), c.status);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(platform_init(5));
    }
}

TEST_F(RunLoops, SerialVerdictNeedsTheExactText) {
    reset_serial_verdict();
    for (char byte : std::string("passed Passe Failed Passed")) {
        testing::internal::CaptureStdout();
        serial_stdout_callback(nullptr, static_cast<uint8_t>(byte));
        testing::internal::GetCapturedStdout();
        if (serial_verdict_seen) {
            break;
        }
    }
    EXPECT_TRUE(serial_verdict_seen);
    EXPECT_TRUE(serial_verdict_failed());  // the first verdict counts
}

TEST_F(RunLoops, FrameTimingLineAndFrameLimit) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the game image is embedded";
    }
    machine_context* ctx = context_create(default_runtime_config());
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(install_embedded_rom(ctx));
    app_options options;
    options.frame_limit = 3;
    options.slow_frame_ms = 1e-9;   // every frame is "slow"
    options.slow_vsync_ms = 1e-9;   // headless pacing never waits: no line
    uint64_t frames = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_normal_frames(ctx, options, &frames), run_stop::frame_limit);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(frames, 3u);
    const std::regex line(
        "\\[FRAME\\] #([0-9]+) emu=[0-9]+\\.[0-9]{3}ms render=0\\.000ms upload=0\\.000ms compose=0\\.000ms "
        "present=0\\.000ms cycles=([0-9]+) fallbacks=[0-9]+ interp_instr=[0-9]+ interp_cycles=[0-9]+ "
        "first=[0-9A-F]{3}:[0-9A-F]{4} last=[0-9A-F]{3}:[0-9A-F]{4} total_fallbacks=[0-9]+ lcd_off_cycles=[0-9]+ "
        "lcd_transitions=[0-9]+ lcd_spans=[0-9]+ last_lcd_off_span=[0-9]+\n");
    int frame_lines = 0;
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
        ++frame_lines;
        EXPECT_EQ((*it)[1], std::to_string(frame_lines));
    }
    EXPECT_EQ(frame_lines, 3) << err;
    EXPECT_EQ(err.find("[VSYNC]"), std::string::npos);
    EXPECT_NE(err.find("[LIMIT] Reached frame limit 3\n"), std::string::npos);
    context_destroy(ctx);
}

// While the LCD is off, every frame's worth of cycles is a frame: it counts
// toward the frame limit, is presented as a new frame (the frame count of
// the title, input scripts and frame dumps) and is paced whole.
TEST_F(RunLoops, LcdOffFramesCountForTheLimitPacingAndPresentation) {
    for (loop_kind kind : {loop_kind::normal, loop_kind::benchmark}) {
        SCOPED_TRACE(kind == loop_kind::normal ? "normal" : "benchmark");
        ASSERT_TRUE(platform_init(5));  // presentation counters back to 0
        set_smooth_slow_frames(false);
        machine_context* ctx = context_with_cart("app_lcd_off");
        ASSERT_NE(ctx, nullptr);
        instruction_limit = backstop_limit;
        app_options options;
        options.frame_limit = 5;
        uint64_t frames = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_frames(kind, ctx, options, &frames), run_stop::frame_limit);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LIMIT] Reached frame limit 5\n");
        EXPECT_EQ(frames, 5u);
        EXPECT_EQ(ctx->frame_done, 0) << "no VBlank: the LCD has been off all along";
        // Each frame ran its slice and at most one instruction more.
        EXPECT_GE(ctx->frame_cycles, slice_budget);
        EXPECT_LT(ctx->frame_cycles, slice_budget + 24);
        EXPECT_GE(ctx->total_cycles, 5u * slice_budget);
        EXPECT_LT(ctx->total_cycles, 5u * (slice_budget + 24));
        if (kind == loop_kind::normal) {
            EXPECT_EQ(presented_frames, 5);
            EXPECT_EQ(present_count, 5u);
            timing_info last_pace{};
            get_present_timings(&last_pace);
            EXPECT_EQ(last_pace.frame_cycles, ctx->frame_cycles);
        } else {
            EXPECT_EQ(presented_frames, 0) << "the benchmark presents nothing";
        }
        context_destroy(ctx);
        platform_shutdown();
    }
    set_smooth_slow_frames(true);
}

// The LCD off for about 224,000 cycles, then on again: three frames with the
// LCD off, then a frame that switches it on and reaches VBlank after more
// than a frame's worth of cycles. With smooth presentation the full slice of
// that long frame is presented too (the last frame again) and paced, and the
// final pacing covers only the rest; without it the frame is paced whole.
TEST_F(RunLoops, SmoothSlicesPresentAndPaceALongFrame) {
    for (bool smooth : {true, false}) {
        SCOPED_TRACE(smooth ? "smooth" : "not smooth");
        ASSERT_TRUE(platform_init(5));  // presentation counters back to 0
        set_smooth_slow_frames(smooth);
        machine_context* ctx = context_with_cart("app_lcd_gap");
        ASSERT_NE(ctx, nullptr);
        app_options options;
        options.frame_limit = 4;
        uint64_t frames = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_normal_frames(ctx, options, &frames), run_stop::frame_limit);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(frames, 4u);
        EXPECT_EQ(ctx->frame_done, 1) << "the fourth frame ends at VBlank";
        const uint32_t total = ctx->frame_cycles;
        ASSERT_GT(total, slice_budget + 4000);  // one full slice, then the rest
        ASSERT_LT(total, 2 * slice_budget - 4000);
        timing_info last_pace{};
        get_present_timings(&last_pace);
        EXPECT_EQ(presented_frames, 4);
        if (smooth) {
            EXPECT_EQ(present_count, 5u);  // four frames and the unfinished slice
            const uint32_t unpaced_max = total - slice_budget;
            EXPECT_LE(last_pace.frame_cycles, unpaced_max);
            EXPECT_GE(last_pace.frame_cycles, unpaced_max - 24);
        } else {
            EXPECT_EQ(present_count, 4u);
            EXPECT_EQ(last_pace.frame_cycles, total);
        }
        context_destroy(ctx);
        platform_shutdown();
    }
    set_smooth_slow_frames(true);
}

// The embedded game run by the loop of `kind` past its start (30 frames,
// after which the LCD is on); null when it could not be attached.
machine_context* embedded_game_past_start(loop_kind kind) {
    machine_context* ctx = context_create(default_runtime_config());
    if (ctx == nullptr || !install_embedded_rom(ctx)) {
        context_destroy(ctx);
        return nullptr;
    }
    app_options options;
    options.frame_limit = 30;
    uint64_t frames = 0;
    EXPECT_EQ(run_frames(kind, ctx, options, &frames), run_stop::frame_limit);
    return ctx;
}

// A picture unit that holds the LCD off while LCDC reads on (a damaged
// state) reaches no VBlank, and the LCD-off rule does not apply: each frame
// ends once overlong all the same, so the frame limit comes, frames count,
// and the window's loop presents and takes its events. Said once.
TEST_F(RunLoops, AFrameThatReachesNoVBlankEndsOnceOverlong) {
    test_support::hang_guard guard(120, "run loops whose frames reach no VBlank");
    std::string err;
    for (loop_kind kind : {loop_kind::normal, loop_kind::benchmark}) {
        SCOPED_TRACE(kind == loop_kind::normal ? "normal" : "benchmark");
        ASSERT_TRUE(platform_init(5));  // presentation counters back to 0
        testing::internal::CaptureStderr();
        machine_context* ctx = embedded_game_past_start(kind);
        ASSERT_NE(ctx, nullptr);
        app_options options;
        uint64_t frames = 0;
        ASSERT_TRUE(lcdc_enabled(ctx->io[reg_lcdc]) && ctx->lcd_off == 0);
        ctx->ppu->lcdc &= 0x7F;
        options.frame_limit = 3;
        const uint64_t cycles_before = ctx->total_cycles;
        const uint64_t completed_before = ctx->completed_frames;
        EXPECT_EQ(run_frames(kind, ctx, options, &frames), run_stop::frame_limit);
        err += testing::internal::GetCapturedStderr();
        EXPECT_EQ(frames, 3u);
        EXPECT_EQ(ctx->frame_done, 0);
        EXPECT_GE(ctx->frame_cycles, overlong_frame_cycles);
        EXPECT_LT(ctx->frame_cycles, overlong_frame_cycles + 24);
        EXPECT_LT(ctx->total_cycles - cycles_before, 3u * (overlong_frame_cycles + 24));
        begin_frame(ctx);  // a frame is counted as the next one begins
        EXPECT_EQ(ctx->completed_frames - completed_before, 1u + 3u);
        if (kind == loop_kind::normal) {
            EXPECT_EQ(presented_frames, 33);
        }
        context_destroy(ctx);
        platform_shutdown();
    }
    const std::string said = "cycles without reaching VBlank; it ends as a frame\n";
    const size_t at = err.find(said);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(said, at + 1), std::string::npos) << "said once";
    EXPECT_NE(err.find("[KELP] Frame 31 ran " + std::to_string(overlong_frame_cycles)), std::string::npos) << err;
}

// The frame's cycle count a tick replaces once the frame has run 20,000
// cycles, as a savestate loaded in the middle of a frame (F8) replaces it.
uint32_t replacement_frame_cycles = 0;

void replace_frame_cycles(machine_context* ctx, uint32_t) {
    if (replacement_frame_cycles != 0 && ctx->frame_cycles >= 20000) {
        ctx->frame_cycles = replacement_frame_cycles;
        replacement_frame_cycles = 0;
    }
}

// A frame is paced for the cycles the loop ran in it, whatever frame_cycles
// a savestate loaded during it brought: a damaged one with a huge count
// (that frame ends as overlong at once) slept for up to 17 minutes in the
// window, taking no events and no stop signal; a good one saved late in its
// frame paced a frame's worth of cycles too many.
TEST_F(RunLoops, AFrameIsPacedForTheCyclesItRan) {
    const uint32_t replacements[] = {0xF0000000u, 60000u};
    for (uint32_t replacement : replacements) {
        SCOPED_TRACE(replacement);
        set_smooth_slow_frames(false);
        testing::internal::CaptureStderr();
        machine_context* ctx = embedded_game_past_start(loop_kind::normal);
        ASSERT_NE(ctx, nullptr);
        app_options options;
        uint64_t frames = 0;
        options.frame_limit = 1;
        const uint64_t cycles_before = ctx->total_cycles;
        replacement_frame_cycles = replacement;
        tick_observer = replace_frame_cycles;
        EXPECT_EQ(run_normal_frames(ctx, options, &frames), run_stop::frame_limit);
        tick_observer = nullptr;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(replacement_frame_cycles, 0u) << "the count was replaced";
        EXPECT_GE(ctx->frame_cycles, replacement);
        timing_info last_pace{};
        get_present_timings(&last_pace);
        EXPECT_EQ(last_pace.frame_cycles, ctx->total_cycles - cycles_before);
        EXPECT_LT(last_pace.frame_cycles, 2 * slice_budget);
        context_destroy(ctx);
    }
    set_smooth_slow_frames(true);
}

// The embedded game saved at points all over its first frames, in the
// middle of lines and of LCD switches, is taken back by a check every time:
// the damage checks refuse no state of a running machine.
TEST_F(RunLoops, StatesSavedAnywhereInARunPassTheChecks) {
    const fs::path state_file = fs::path(PQ_BINARY_DIR) / "tests" / "run_loops_anywhere.state";
    machine_context* ctx = context_create(default_runtime_config());
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(install_embedded_rom(ctx));
    joypad_state[0] = 0xFE;  // A held: the stand-in plays its tone
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int slice = 0; slice < 300; ++slice) {
        begin_frame(ctx);
        run_cycles(ctx, 9973);  // a prime: the saves fall on every phase of a frame
        if (slice % 3 == 0) {
            ASSERT_TRUE(savestate_save(ctx, state_file.c_str()));
            EXPECT_TRUE(savestate_check(ctx, state_file.c_str())) << "slice " << slice << ": " << savestate_refusal();
        }
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    joypad_state[0] = 0xFF;
    fs::remove(state_file);
    context_destroy(ctx);
}

// A run of the stand-in cartridge with the pebble moved and the tone played,
// ending in a savestate file; the frame buffer is returned.
std::vector<uint32_t> scripted_run(const fs::path& state_file) {
    machine_context* ctx = context_create(default_runtime_config());
    EXPECT_NE(ctx, nullptr);
    EXPECT_TRUE(install_embedded_rom(ctx));
    struct step {
        uint64_t frames;
        uint8_t buttons;
        uint8_t dpad;
    };
    const step steps[] = {{40, 0xFF, 0xFF}, {12, 0xFE, 0xFE}, {5, 0xFF, 0xFB}, {30, 0xFF, 0xFF}};
    for (const step& s : steps) {
        joypad_state[0] = s.buttons;
        joypad_state[1] = s.dpad;
        app_options options;
        options.frame_limit = s.frames;
        uint64_t frames = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_benchmark_frames(ctx, options, &frames), run_stop::frame_limit);
        testing::internal::GetCapturedStderr();
    }
    joypad_state[0] = 0xFF;
    joypad_state[1] = 0xFF;
    EXPECT_TRUE(savestate_save(ctx, state_file.c_str()));
    const uint32_t* frame = get_framebuffer(ctx);
    std::vector<uint32_t> pixels(frame, frame + 160 * 144);
    context_destroy(ctx);
    return pixels;
}

TEST_F(RunLoops, SameInputSameFinalState) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the game image is embedded";
    }
    fs::path dir = fs::path(PQ_BINARY_DIR) / "tests" / "run_loops_determinism";
    fs::create_directories(dir);
    std::vector<uint32_t> first = scripted_run(dir / "first.state");
    std::vector<uint32_t> second = scripted_run(dir / "second.state");
    EXPECT_EQ(first, second);
    std::vector<uint8_t> first_state = read_bytes(dir / "first.state");
    ASSERT_GT(first_state.size(), 524288u / 8);
    EXPECT_EQ(first_state, read_bytes(dir / "second.state"));
}

}  // namespace
