// The command line of the program.
//
// Every option is a long option matched exactly; an option with a value takes
// the next argument, whatever it looks like. Numbers are plain unsigned
// decimals (digits only; milliseconds may have a fraction after a point) and
// are checked: an unknown option, a missing value, a number that does not
// read cleanly or an empty frame list stops the program with a message
// naming it.
#pragma once

#include <cstdint>
#include <vector>

struct app_options {
    // Logging and tracing.
    const char* log_file = nullptr;         // --log-file; opened by start-up
    bool trace = false;
    double slow_frame_ms = 0.0;             // "[FRAME]" threshold; 0 = off
    double slow_vsync_ms = 0.0;             // "[VSYNC]" threshold; 0 = off
    bool log_frame_fallbacks = false;
    bool log_lcd_transitions = false;

    // Limits and stop conditions.
    uint64_t instruction_limit = 0;         // 0 = none
    uint64_t frame_limit = 0;               // 0 = none
    bool stop_on_test_breakpoint = false;
    bool stop_on_serial_verdict = false;

    // State files.
    const char* dump_state_path = nullptr;
    const char* save_state_path = nullptr;
    const char* load_state_path = nullptr;
    const char* data_mod_path = nullptr;
    const char* save_dir = nullptr;
    bool rtc_time_override = false;
    uint64_t rtc_unix_time = 0;
    bool ignore_rtc_persistence = false;

    // Automation.
    const char* input_script = nullptr;     // the script text itself
    // Every --record-input in order: each is written, as a later one closes
    // the recording of the one before.
    std::vector<const char*> record_input_paths;
    const char* entry_trace_path = nullptr;
    const char* screenshot_prefix = nullptr;  // null: the default prefix
    bool dumps_frames = false;              // a --dump-frames list names a frame
    bool dumps_present_frames = false;
    const char* dump_frames_text = nullptr;  // the lists as given
    const char* dump_present_frames_text = nullptr;

    // Audio debugging.
    bool debug_performance = false;
    bool debug_audio = false;
    uint32_t debug_audio_seconds = 10;
    bool debug_audio_trace = false;
    bool audio_stats = false;
    bool no_audio = false;
    bool eager_audio = false;

    // Reports.
    bool report_interpreter_hotspots = false;
    bool report_performance_counters = false;
    uint32_t hotspot_limit = 8;

    // Modes.
    const char* model = "auto";
    bool benchmark = false;
    bool headless = false;
    uint8_t native_presentation = 0;
    bool serial_stdout = false;
    bool scalar_timer = false;
    int smooth_lcd_choice = -1;             // -1 unset, 0 off, 1 on

    // The differential run.
    bool differential = false;
    bool differential_steps_given = false;
    uint64_t differential_max_steps = 10000;
    uint64_t differential_max_frames = 0;
    const char* differential_state_path = nullptr;
    uint64_t differential_log_interval = 1000;
    bool differential_compare_memory = true;
    bool differential_log_fallbacks = false;
    bool differential_fail_on_fallback = false;
    uint64_t differential_inject_mismatch_step = 0;

    // The name of every option read, in command-line order (repeats too).
    std::vector<const char*> given;
};

// Whether `name` (an option as the table names it) was on the command line.
bool option_given(const app_options& options, const char* name);

// The value of the last --log-file, or null, read as the parser reads the
// command line (an argument that is another option's value is no option)
// but checking nothing else.
const char* find_log_file_path(int argc, char** argv);

// Reads argv[1..] into `options`, left to right, checking every name and
// value (numbers, frame lists, input scripts, the model) but doing nothing
// else: no file is opened and nothing is printed but the message of the
// first fault. False when the program must end with exit status 1.
bool check_options(int argc, char** argv, app_options* options);

// The same walk, also doing what the options do at once (messages, trace and
// input-script set-up, frame lists; the input recordings start with the
// run). False when the program must end with exit status 1; the message has
// been printed.
bool parse_options(int argc, char** argv, app_options* options);

// Settings that follow from others once parsing is done, and the start's
// lines that say them, for the run the options ask for: the limits set (on
// standard output, once each, in every run but the differential one, which
// holds them off), a 0 that means something other than "none" (on standard
// error), and the bundle of --debug-performance, whose parts are switched on
// where they act in the run, with its "[PERF]" line.
void finish_options(app_options* options);

// Strict readers of option values: the whole text must be the number, in
// digits only (every number goes through the input scripts'
// `parse_u64_decimal`). Milliseconds are digits with an optional fraction
// after a point ("2", "0.25").
bool read_u32_decimal(const char* text, uint32_t* value);
bool read_milliseconds(const char* text, double* value);
