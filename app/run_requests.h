// What a command line asks of its run against what that run can give. A run
// never ends as a success without something it was asked for: an option
// that has no effect in the kind of run asked for is refused before the run
// starts, saying which option and which run; a listed frame that the run
// ended before is said at its end, and the run fails.
#pragma once

#include <cstdint>
#include <string>

#include "app/options.h"

// The kinds of run: a normal run with a window or headless, the benchmark
// run and the differential run.
enum class run_kind : uint8_t { window, headless, benchmark, differential };

run_kind kind_of_run(const app_options& options);

// What the build gives every run.
struct run_facts {
    bool cartridge_has_clock = false;  // the built-in image keeps a real-time clock
    uint8_t cartridge_type = 0;        // its header's cartridge type
};

// The facts of the built-in cartridge.
run_facts built_in_run_facts();

// The run of `options` where `option` can never act, whatever its value, as
// messages name it ("a headless run", "a run without sound (--no-audio)");
// empty where it can act.
std::string run_without(const app_options& options, const char* option);

// Why the command line asks for something its run can never give, or empty
// when it asks for nothing of the kind: an option that has no effect in the
// kind of run asked for, or without the option it works with; a frame to
// dump that the frame limit ends the run before, or frame 0, which never
// completes; a mismatch to inject after the differential run's last step;
// an input or the log file with an empty name. The options are those of the
// command line as read (before --debug-performance switches on its bundle);
// the first offending option on the command line is the one named.
std::string impossible_request(const app_options& options, const run_facts& facts);
