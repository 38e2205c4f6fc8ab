// The run loops: the normal frame loop (events, presentation, pacing and
// timing lines), the benchmark loop, and the end of a run.
//
// Both loops run the machine in slices of at most one frame of cycles, each
// ending at the latest where the frame's cycle count reaches the next
// multiple of 70,224, so that a quit, a stop signal, the instruction limit,
// the test breakpoint and the serial verdict are seen at least once per
// 70,224 cycles, also while the game keeps the LCD off and the PPU reaches
// no VBlank (each such slice then ends a frame), and so that slices end at
// the same points of the machine's frame however the run began.
#pragma once

#include <cstdint>

#include "app/options.h"
#include "core/context.h"
#include "core/stop_request.h"
#include "ppu/ppu.h"

// System cycles of one frame at single speed: the largest slice.
constexpr uint32_t slice_budget = dots_per_frame;

// Whether the current frame is over: the PPU reached VBlank, or the LCD is
// off and a frame's worth of cycles (`slice_budget`) has run since the frame
// began, or the frame is overlong (frame_overlong: a machine whose state
// keeps VBlank from coming, said once per process). Frames with the LCD off
// count like any other for the frame limit, pacing, presentation and the
// frame count.
bool frame_complete(const machine_context* ctx);

// Why a run ended.
enum class run_stop : uint8_t {
    none,               // still running
    frame_limit,        // --limit-frames reached
    quit,               // the user closed the window or asked to quit
    signal,             // a stop signal (see install_stop_signal_handlers)
    instruction_limit,  // --limit reached
    test_breakpoint,    // LD B,B with --stop-on-test-breakpoint
    serial_verdict,     // "Passed" or "Failed" with --stop-on-serial-verdict
    display_lost,       // the window's display went away; ends as a stop signal does
};

// Takes the battery RAM and clock saves off the context: nothing of the run
// is written back to the save folder.
void drop_battery_saves(machine_context* ctx);

// Milliseconds of a monotonic performance counter.
double now_ms();

// The serial echo of --serial-stdout: writes the byte to standard output and
// watches the last six bytes for "Passed" or "Failed".
int serial_stdout_callback(machine_context* ctx, uint8_t byte);
// Set once the serial output has ended in a verdict; never cleared in a run.
extern uint8_t serial_verdict_seen;
// True when the first verdict seen was "Failed".
bool serial_verdict_failed();
void reset_serial_verdict();

// SIGINT, SIGTERM, SIGHUP (the terminal closed), SIGUSR1 and SIGUSR2 ask the
// running loop to stop, which then saves as on any quit; repeated signals
// ask again and never cut the end of the run short. A signal that comes
// while a write waits for its reader ends that write (open_guarded_stream).
// SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF and SIGPWR, which would end the
// program unsaved, do the same unless something else handles them or they
// were ignored at start.
void install_stop_signal_handlers();
// SIGPIPE and SIGXFSZ are ignored: the write that meets a closed pipe or a
// file-size limit fails and says so, and the program goes on to save.
void ignore_write_signals();

// The stop condition that holds after a slice, if any (quit and the frame
// limit are the loops' own).
run_stop check_stop_conditions(const machine_context* ctx, const app_options& options);

// The frame loops without their end: they return why the run ended, with
// the number of frames finished in *frames_run.
run_stop run_normal_frames(machine_context* ctx, const app_options& options, uint64_t* frames_run);
run_stop run_benchmark_frames(machine_context* ctx, const app_options& options, uint64_t* frames_run);

// --dump-state: writes the snapshot, or says why it could not.
bool write_state_snapshot(machine_context* ctx, const char* path);

// Whole runs: the loop, then the end of the run (front end shut down,
// reports, requested files, context destroyed). Return the exit status.
int run_normal(machine_context* ctx, const app_options& options);
int run_benchmark(machine_context* ctx, const app_options& options);
