// The normal and benchmark run loops and the end of a run.
#include "app/run_loops.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/platform.h"
#include "app/interp_report.h"
#include "core/clock.h"
#include "core/io_regs.h"
#include "core/notice.h"
#include "diag/diag.h"
#include "persist/persist.h"

uint8_t serial_verdict_seen = 0;

namespace {

using ull = unsigned long long;

constexpr size_t serial_tail_length = 6;
uint8_t serial_tail[serial_tail_length] = {};
bool serial_first_verdict_failed = false;

// Every stop signal is noted; the first one is the one that stopped the run.
extern "C" void on_stop_signal(int signal_number) {
    note_stop_signal(signal_number);
}

// Signals besides the stop signals whose default action ends the program at
// once, without its end save: a CPU-time limit's SIGXCPU (sent before the
// limit's SIGKILL), the timers' SIGALRM, SIGVTALRM and SIGPROF, and SIGPWR.
// They stop the run as the stop signals do.
constexpr int ending_signals[] = {SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR};

// Per-frame values of the normal loop; all start at 0 with each frame.
struct frame_timing {
    double emu_ms = 0.0;  // inside run_cycles
    double render_ms = 0.0;
    double upload_ms = 0.0;
    double compose_ms = 0.0;
    double present_ms = 0.0;
    double vsync_wait_ms = 0.0;
    uint32_t ran_cycles = 0;  // what the slices of this frame ran
    uint32_t paced_cycles = 0;
    uint32_t unpaced_cycles = 0;
};

void add_present_timings(frame_timing* timing) {
    timing_info info{};
    get_present_timings(&info);
    timing->render_ms += info.render_ms;
    timing->upload_ms += info.upload_ms;
    timing->compose_ms += info.compose_ms;
    timing->present_ms += info.present_ms;
}

// Runs up to `budget` cycles with the input alarm armed at each cycle where
// the input script presses or releases a line: the script changes there, at
// the first instruction boundary at or after the cycle, without ending the
// slice (core/clock.h). Without cycle entries it is one run_cycles call.
// A change that the slice's last instruction reached is taken where the
// slice ends, which is that instruction's boundary: a run that stops there
// (at the instruction limit, a stop signal or a quit, before any poll) holds
// it in its machine and its savestate, as the run that goes on does.
uint32_t run_cycles_with_script(machine_context* ctx, uint32_t budget) {
    arm_input_script_alarm(ctx);
    const uint32_t ran = run_cycles(ctx, budget);
    if (ctx->input_alarm_hit) take_input_alarm(ctx);
    disarm_input_alarm(ctx);
    return ran;
}

// The budget of the next slice: up to the next multiple of a frame's worth
// of cycles (`slice_budget`) within the frame. Slices then end at the same
// points of the machine's frame however the run began: a run resumed in the
// middle of a frame ends its first slice (and with the LCD off its frame)
// where the unbroken run did.
uint32_t next_slice_budget(const machine_context* ctx) {
    return slice_budget - ctx->frame_cycles % slice_budget;
}

// One slice of at most `budget` cycles; returns the cycles it ran.
uint32_t run_slice(machine_context* ctx, uint32_t budget, frame_timing* timing) {
    double start_ms = now_ms();
    const uint32_t ran = run_cycles_with_script(ctx, budget);
    timing->emu_ms += now_ms() - start_ms;
    timing->ran_cycles += ran;
    return ran;
}

// While a slow frame runs: show the last frame (LCD on) or the idle screen
// (LCD off), and pace the slice.
void present_unfinished_frame(machine_context* ctx, uint32_t slice, frame_timing* timing) {
    if (!ctx->lcd_off && lcdc_enabled(ctx->io[reg_lcdc])) {
        const uint32_t* frame = get_framebuffer(ctx);
        if (frame != nullptr) {
            present_partial_frame(frame);
        }
    } else {
        present_idle_frame();
    }
    add_present_timings(timing);
    pace_frame(slice);
    timing->paced_cycles += slice;
}

void print_frame_line(const machine_context* ctx, uint64_t frame, uint32_t total, const frame_timing& t) {
    std::fprintf(stderr,
                 "[FRAME] #%llu emu=%.3fms render=%.3fms upload=%.3fms compose=%.3fms present=%.3fms cycles=%u "
                 "fallbacks=%u interp_instr=%llu interp_cycles=%llu first=%03X:%04X last=%03X:%04X "
                 "total_fallbacks=%llu lcd_off_cycles=%u lcd_transitions=%u lcd_spans=%u last_lcd_off_span=%u\n",
                 static_cast<ull>(frame), t.emu_ms, t.render_ms, t.upload_ms, t.compose_ms, t.present_ms, total,
                 ctx->frame_fallbacks, static_cast<ull>(ctx->frame_interpreter_instructions),
                 static_cast<ull>(ctx->frame_interpreter_cycles), static_cast<unsigned>(ctx->frame_first_fallback_bank),
                 static_cast<unsigned>(ctx->frame_first_fallback_address),
                 static_cast<unsigned>(ctx->frame_last_fallback_bank),
                 static_cast<unsigned>(ctx->frame_last_fallback_address), static_cast<ull>(ctx->dispatch_fallbacks),
                 ctx->frame_lcd_off_cycles, ctx->frame_lcd_transitions, ctx->frame_lcd_spans,
                 ctx->last_lcd_off_span);
}

// A finished frame: present it, log it, pace what the slices did not pace.
// The pacing covers the cycles the slices ran, not the frame's cycle count:
// a savestate loaded during the frame (F8) brings its own, and a damaged one
// may hold anything up to 2^32 - 1 (17 minutes of pacing, in which no event
// and no stop signal would be taken).
void finish_frame(machine_context* ctx, const app_options& options, uint64_t frame, frame_timing* timing) {
    uint32_t total = ctx->frame_cycles;
    timing->unpaced_cycles =
        timing->ran_cycles > timing->paced_cycles ? timing->ran_cycles - timing->paced_cycles : 0;
    const uint32_t* framebuffer = get_framebuffer(ctx);
    if (framebuffer != nullptr) {
        present_frame(framebuffer);
    }
    add_present_timings(timing);
    bool slow = options.slow_frame_ms > 0.0 && timing->emu_ms + timing->render_ms >= options.slow_frame_ms;
    if (slow || (options.log_frame_fallbacks && ctx->frame_fallbacks > 0)) {
        print_frame_line(ctx, frame, total, *timing);
    }
    if (timing->unpaced_cycles > 0) {
        pace_frame(timing->unpaced_cycles);
        timing_info info{};
        get_present_timings(&info);
        timing->vsync_wait_ms = info.vsync_wait_ms;
    }
    if (options.slow_vsync_ms > 0.0 && timing->vsync_wait_ms >= options.slow_vsync_ms) {
        std::fprintf(stderr, "[VSYNC] #%llu wait=%.3fms cycles=%u\n", static_cast<ull>(frame), timing->vsync_wait_ms,
                     timing->unpaced_cycles);
    }
}

// The frame a run begins with. A machine that stopped in the middle of a
// frame (restored from a savestate saved there) goes on with that frame: it
// is counted once, when it ends, and its cycles (which end a frame with the
// LCD off) go on, as in the run it was saved from. A machine at a frame end,
// or at its start, begins a frame.
void begin_first_frame(machine_context* ctx) {
    if (ctx->frame_cycles == 0 || frame_complete(ctx)) begin_frame(ctx);
}

bool frame_limit_reached(const app_options& options, uint64_t frames_run) {
    return options.frame_limit > 0 && frames_run >= options.frame_limit;
}

void print_frame_limit(const app_options& options) {
    std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", static_cast<ull>(options.frame_limit));
}

// The line that says why a run stopped, for the stops that print nothing
// of their own.
void report_stop(const machine_context* ctx, run_stop stop) {
    if (stop == run_stop::signal) {
        std::fprintf(stderr, "[KELP] Stopping on %s\n", signal_name(stop_signal_received()).c_str());
    } else if (stop == run_stop::display_lost) {
        std::fprintf(stderr, "[KELP] Stopping: %s\n", platform_display_loss_text());
    } else if (stop == run_stop::test_breakpoint) {
        std::fprintf(stderr, "[KELP] Stopped at the test breakpoint (PC %04X)\n", static_cast<unsigned>(ctx->pc));
    }
}

// How the run ended, as the line on frames it never reached says it.
std::string stop_cause(run_stop stop) {
    switch (stop) {
    case run_stop::frame_limit: return "at the frame limit";
    case run_stop::quit: return "on a quit";
    case run_stop::signal: return "on " + signal_name(stop_signal_received());
    case run_stop::instruction_limit: return "at the instruction limit";
    case run_stop::test_breakpoint: return "at the test breakpoint";
    case run_stop::serial_verdict: return "on the serial verdict";
    case run_stop::display_lost: return "when the display was lost";
    case run_stop::none: break;
    }
    return "";
}

// The frames of `list` (of `option`) that were never dumped, said in one
// line. False when there are none.
bool report_frames_not_dumped(const char* option, const frame_dump_list& list, run_stop stop, uint64_t frames_run) {
    const std::vector<int32_t> missing = frames_not_dumped(list);
    if (missing.empty()) {
        return false;
    }
    std::string frames;
    for (int32_t frame : missing) {
        frames += (frames.empty() ? "" : ", ") + std::to_string(frame);
    }
    std::string what;
    if (missing.size() > 1) {
        what = "frames " + frames + " were never reached, so they were not dumped";
    } else if (missing[0] == 0) {
        what = "frame 0: nothing was presented before frame 1, so it was not dumped";
    } else {
        what = "frame " + frames + " was never reached, so it was not dumped";
    }
    std::fprintf(stderr, "%s: %s (the run ended after %llu frame%s, %s)\n", option, what.c_str(),
                 static_cast<ull>(frames_run), frames_run == 1 ? "" : "s", stop_cause(stop).c_str());
    return true;
}

// A frame asked to be dumped that the run ended before is a request the run
// did not meet: said, and the run fails.
bool all_frames_dumped(run_stop stop, uint64_t frames_run) {
    const bool frames_missing = report_frames_not_dumped("--dump-frames", dump_frame_list, stop, frames_run);
    const bool presents_missing =
        report_frames_not_dumped("--dump-present-frames", dump_present_frame_list, stop, frames_run);
    return !frames_missing && !presents_missing;
}

// Exit status of a run from why it stopped: a failed serial verdict fails,
// and so does a run whose display went away.
int status_of_stop(run_stop stop) {
    return (stop == run_stop::serial_verdict && serial_verdict_failed()) || stop == run_stop::display_lost ? 1 : 0;
}

// A step of the end of a run that runs out of memory fails as a failed
// write does: said on standard error without asking for more, and false;
// the steps after it still run. A step that gives no answer succeeds when
// it returns.
template <typename Step>
bool end_step(const char* what, Step step) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Step>>) {
            step();
            return true;
        } else {
            return step();
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[KELP] %s: %s\n", what, memory_short_text());
        return false;
    }
}

// The savestate of --save-state-file (named) at the end of a run; false
// when it could not be written.
bool write_savestate_output(machine_context* ctx, const app_options& options) {
    const char* savestate = options.save_state_path;
    const std::string now = run_file_clash_now(savestate, file_use::replaced, true);
    if (!now.empty()) {
        std::fprintf(stderr, "Failed to write savestate: %s (%s)\n", savestate, now.c_str());
        return false;
    }
    if (names_save_folder_file(savestate, slot_title(ctx).c_str()) && !slot_files_writable()) {
        // A slot of the save folder is written only by the program that
        // holds the folder, as the slots saved from the menu are.
        std::fprintf(stderr, "Failed to write savestate: %s (it is a file of the save folder, and %s)\n", savestate,
                     save_folder_closed_reason().c_str());
        return false;
    }
    if (!savestate_save_output(ctx, savestate)) {
        std::fprintf(stderr, "Failed to write savestate: %s\n", savestate);
        return false;
    }
    return true;
}

// The requested files of the end of a run; 1 when one could not be written.
int write_run_files(machine_context* ctx, const app_options& options) {
    bool written = true;
    if (options.dump_state_path != nullptr) {
        written = end_step("The state snapshot was not written", [&] {
            return write_state_snapshot(ctx, options.dump_state_path);
        });
    }
    if (options.save_state_path != nullptr &&
        !end_step("The savestate was not written", [&] { return write_savestate_output(ctx, options); })) {
        written = false;
    }
    return written ? 0 : 1;
}

// The first step of the end of a run, before anything else is written:
// battery RAM and clock data are saved, so that an output that then fails or
// waits for its reader never costs the player's progress. False when that
// save failed, and whenever the save folder is closed to it: held by
// another program, not lockable, replaced during the run, or with the run's
// own save files all refused at start.
bool save_progress(machine_context* ctx) {
    // The end save goes only to the folder this run locked. A folder another
    // program holds or that could not be locked, save files all refused at
    // start (all said at the start), and a folder replaced during the run
    // leave the game of this run, or its end, unsaved: the run fails, as one
    // whose end save failed does.
    if (!save_folder_writable()) {
        drop_battery_saves(ctx);
        const save_folder_claim claim = save_folder_state();
        const char* what = claim == save_folder_claim::replaced   ? "The end of this run was not saved"
                           : claim == save_folder_claim::refused ? "The game was not saved in this run"
                                                                  : "Nothing of this run was saved";
        std::fprintf(stderr, "[KELP] %s: %s\n", what, save_folder_closed_reason().c_str());
        context_exit_save(ctx);
        return false;
    }
    return context_exit_save(ctx);
}

// The last step of a run: the context goes (it was saved first) and the
// input recording is closed. A save that failed or a requested output that
// could not be written makes the run fail.
int discard_and_settle(machine_context* ctx, bool saved, int status) {
    context_discard(ctx);
    stop_input_recording();
    return saved && !output_failure_noted() ? status : 1;
}

void finish_interpreter_report(const app_options& options) {
    if (options.report_interpreter_hotspots) {
        interpreter_report_at_exit();
    }
    unregister_interpreter_report();
}

}  // namespace

void drop_battery_saves(machine_context* ctx) {
    ctx->host_callbacks.battery_save = nullptr;
    ctx->host_callbacks.rtc_save = nullptr;
}

bool write_state_snapshot(machine_context* ctx, const char* path) {
    std::string why;
    if (state_dump_json(ctx, path, &why)) {
        return true;
    }
    std::fprintf(stderr, "Failed to write state snapshot: %s (%s)\n", path,
                 why.empty() ? memory_short_text() : why.c_str());
    return false;
}

bool frame_complete(const machine_context* ctx) {
    if (ctx->frame_done) {
        return true;
    }
    const bool lcd_off = ctx->lcd_off || !lcdc_enabled(ctx->io[reg_lcdc]);
    if (lcd_off && ctx->frame_cycles >= slice_budget) {
        return true;
    }
    if (!frame_overlong(ctx)) {
        return false;
    }
    static bool said = false;
    if (!said) {
        said = true;
        std::fprintf(stderr, "[KELP] Frame %llu ran %u cycles without reaching VBlank; it ends as a frame\n",
                     static_cast<ull>(ctx->completed_frames + 1), ctx->frame_cycles);
    }
    return true;
}

double now_ms() {
    return platform_now_ms();
}

int serial_stdout_callback(machine_context*, uint8_t byte) {
    std::fputc(byte, stdout);
    std::fflush(stdout);
    std::memmove(serial_tail, serial_tail + 1, serial_tail_length - 1);
    serial_tail[serial_tail_length - 1] = byte;
    bool passed = std::memcmp(serial_tail, "Passed", serial_tail_length) == 0;
    bool failed = std::memcmp(serial_tail, "Failed", serial_tail_length) == 0;
    if ((passed || failed) && !serial_verdict_seen) {
        serial_verdict_seen = 1;
        serial_first_verdict_failed = failed;
    }
    return 0;
}

bool serial_verdict_failed() {
    return serial_verdict_seen && serial_first_verdict_failed;
}

void reset_serial_verdict() {
    std::memset(serial_tail, 0, sizeof serial_tail);
    serial_verdict_seen = 0;
    serial_first_verdict_failed = false;
}

void install_stop_signal_handlers() {
    struct sigaction action{};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const stop_signal_def& s : stop_signals) {
        sigaddset(&action.sa_mask, s.number);
    }
    for (int number : ending_signals) {
        sigaddset(&action.sa_mask, number);
    }
    // The handler stays in place: a repeated signal (timeout signals the
    // process and then its group) only asks again, so the orderly end of the
    // run, which saves battery RAM and clock data, is never cut short. No
    // SA_RESTART: a write that waits for its reader when the signal comes
    // returns, and its writer gives that output up (open_guarded_stream).
    // A signal that the process was started with ignored (a background job
    // of a script gets SIGINT so) is taken over as well.
    action.sa_flags = 0;
    for (const stop_signal_def& s : stop_signals) {
        sigaction(s.number, &action, nullptr);
    }
    // The other signals that would end the program unsaved are taken where
    // they would: one that something in the process handles (a profiler's
    // SIGPROF) or that was ignored at start is left as it is.
    for (int number : ending_signals) {
        struct sigaction now{};
        if (sigaction(number, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
            sigaction(number, &action, nullptr);
        }
    }
}

void ignore_write_signals() {
    // A write to a pipe whose reader is gone, or past a file-size limit,
    // fails with an error that the writer reports, instead of ending the
    // program before it has saved.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

run_stop check_stop_conditions(const machine_context* ctx, const app_options& options) {
    if (stop_signal_received() != 0) {
        return run_stop::signal;
    }
    if (platform_display_lost()) {
        return run_stop::display_lost;
    }
    if (instruction_limit_reached()) {
        return run_stop::instruction_limit;
    }
    if (options.stop_on_test_breakpoint && ctx->test_breakpoint_hit) {
        return run_stop::test_breakpoint;
    }
    if (options.stop_on_serial_verdict && serial_verdict_seen) {
        return run_stop::serial_verdict;
    }
    return run_stop::none;
}

run_stop run_normal_frames(machine_context* ctx, const app_options& options, uint64_t* frames_run) {
    *frames_run = 0;
    battery_save_schedule battery_schedule;
    battery_schedule_start(ctx, &battery_schedule);
    begin_input_script_run(ctx, options.load_state_path != nullptr);
    for (bool first = true;; first = false) {
        frame_timing timing;
        if (first) {
            begin_first_frame(ctx);
        } else {
            begin_frame(ctx);
        }
        ctx->stopped = 0;
        while (!frame_complete(ctx)) {
            bool smooth = get_smooth_slow_frames();
            const uint32_t budget = next_slice_budget(ctx);
            uint32_t slice = run_slice(ctx, budget, &timing);
            run_stop stop = check_stop_conditions(ctx, options);
            if (stop != run_stop::none) {
                return stop;
            }
            if (!poll_platform_events(ctx)) {
                return platform_display_lost() ? run_stop::display_lost : run_stop::quit;
            }
            battery_schedule_poll(ctx, &battery_schedule, now_ms());
            if (smooth && !frame_complete(ctx) && slice >= budget) {
                present_unfinished_frame(ctx, slice, &timing);
            }
        }
        *frames_run += 1;
        finish_frame(ctx, options, *frames_run, &timing);
        if (frame_limit_reached(options, *frames_run)) {
            print_frame_limit(options);
            return run_stop::frame_limit;
        }
    }
}

run_stop run_benchmark_frames(machine_context* ctx, const app_options& options, uint64_t* frames_run) {
    *frames_run = 0;
    while (!frame_limit_reached(options, *frames_run)) {
        if (*frames_run == 0) {
            begin_first_frame(ctx);
        } else {
            begin_frame(ctx);
        }
        ctx->stopped = 0;
        while (!frame_complete(ctx)) {
            run_cycles(ctx, next_slice_budget(ctx));
            run_stop stop = check_stop_conditions(ctx, options);
            if (stop != run_stop::none) {
                return stop;
            }
        }
        *frames_run += 1;
    }
    print_frame_limit(options);
    return run_stop::frame_limit;
}

namespace {

// The frames of a normal run. Saves and outputs that run out of memory fail
// in order by themselves; anything else that does (the window's messages,
// say) ends the run there, as a quit does, so that the end still saves and
// writes what it can: `ran_out` is set, and the run fails.
run_stop run_frames_in_order(machine_context* ctx, const app_options& options, uint64_t* frames_run,
                             bool* ran_out) {
    try {
        return run_normal_frames(ctx, options, frames_run);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[KELP] Stopping: the program ran out of memory (%s)\n", memory_short_text());
        *ran_out = true;
        return run_stop::quit;
    }
}

// The end's saves, then why the run stopped; whether the saves were made.
bool save_and_report(machine_context* ctx, run_stop stop) {
    const bool saved = end_step("Battery RAM and clock data were not saved at the end", [&] {
        return save_progress(ctx);
    });
    end_step("Why the run stopped is not said", [&] { report_stop(ctx, stop); });
    return saved;
}

}  // namespace

int run_normal(machine_context* ctx, const app_options& options) {
    uint64_t frames_run = 0;
    bool ran_out = false;
    run_stop stop = run_frames_in_order(ctx, options, &frames_run, &ran_out);
    // The recording holds the live input up to the end of the run: a run
    // that stops after a slice without a poll (at the instruction limit, on
    // a stop signal, a quit, the test breakpoint or the serial verdict) ran
    // that slice with the keys of the last poll.
    update_input_recording(ctx->total_cycles);
    const bool saved = save_and_report(ctx, stop);
    int status = get_exit_request() == 1 ? 64 : 0;
    if (status_of_stop(stop) != 0 || ran_out) {
        status = ran_out ? 1 : status_of_stop(stop);
    }
    if (!end_step("The frames of the dump lists could not be checked", [&] {
            return all_frames_dumped(stop, frames_run);
        })) {
        status = 1;
    }
    // The requested files are written before the front end lets go of the
    // window and the display: whatever that may wait on, the run's files are
    // in place by then.
    if (write_run_files(ctx, options) != 0) {
        status = 1;
    }
    platform_shutdown();
    end_step("The interpreter report was not printed", [&] { finish_interpreter_report(options); });
    if (options.report_performance_counters) {
        end_step("The performance counters were not printed", [&] { perf_counters_report(ctx); });
    }
    return discard_and_settle(ctx, saved, status);
}

int run_benchmark(machine_context* ctx, const app_options& options) {
    uint64_t frames_run = 0;
    double start_ms = now_ms();
    run_stop stop = run_benchmark_frames(ctx, options, &frames_run);
    double seconds = (now_ms() - start_ms) / 1000.0;
    const bool saved = save_and_report(ctx, stop);
    std::printf("[BENCH] %llu frames in %.3f s: %.1f frames/s\n", static_cast<ull>(frames_run), seconds,
                seconds > 0.0 ? static_cast<double>(frames_run) / seconds : 0.0);
    int status = status_of_stop(stop);
    if (write_run_files(ctx, options) != 0) {
        status = 1;
    }
    if (options.report_performance_counters) {
        end_step("The performance counters were not printed", [&] { perf_counters_report(ctx); });
    }
    platform_shutdown();
    end_step("The interpreter report was not printed", [&] { finish_interpreter_report(options); });
    return discard_and_settle(ctx, saved, status);
}
