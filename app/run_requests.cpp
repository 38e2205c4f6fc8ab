// Requests that their run can never meet, found before the run starts.
#include "app/run_requests.h"

#include <cstring>
#include <string>

#include "app/embedded_rom.h"
#include "core/notice.h"
#include "diag/diag.h"
#include "persist/persist.h"
#include "platform/platform.h"

namespace {

using ull = unsigned long long;

// The kinds of run an option acts in, as bits.
constexpr uint8_t in_window = 1;
constexpr uint8_t in_headless = 2;
constexpr uint8_t in_benchmark = 4;
constexpr uint8_t in_differential = 8;
constexpr uint8_t in_normal = in_window | in_headless;
constexpr uint8_t outside_differential = in_normal | in_benchmark;
constexpr uint8_t in_every_run = outside_differential | in_differential;

// The differential run's steps when neither a step nor a frame count is
// given.
constexpr uint64_t default_differential_steps = 10000;
constexpr uint16_t cartridge_type_offset = 0x147;

uint8_t bit_of(run_kind kind) {
    switch (kind) {
    case run_kind::window: return in_window;
    case run_kind::headless: return in_headless;
    case run_kind::benchmark: return in_benchmark;
    case run_kind::differential: return in_differential;
    }
    return 0;
}

const char* run_name(run_kind kind) {
    switch (kind) {
    case run_kind::window: return "a run with a window";
    case run_kind::headless: return "a headless run";
    case run_kind::benchmark: return "a benchmark run";
    case run_kind::differential: return "a differential run";
    }
    return "this run";
}

// What an option needs besides the kind of run: the option it works with.
// Null when that is there.
using companion_check = const char* (*)(const app_options& o);

// One option: the runs it acts in and why it does nothing in the others,
// whether it needs the sound unit or the cartridge's clock, whether this
// occurrence asks for anything at all (a value of 0 that means "none" asks
// for nothing), and the option it works with.
struct request_rule {
    const char* option = nullptr;
    uint8_t acts_in = 0;
    const char* why_not_elsewhere = nullptr;  // after "has no effect in <run>: "
    const char* refusal = nullptr;  // the whole message instead, when given
    bool needs_sound = false;
    bool needs_clock = false;
    bool (*asks)(const app_options& o) = nullptr;  // null: whenever given
    companion_check companion = nullptr;
};

const char* differential_only = "only the differential run (--differential or --differential-frames) uses it";
const char* presents_frames = "only a normal run presents frames";
const char* no_audio_debugging = "the differential run neither captures nor traces its sound";
const char* no_report = "the differential run keeps no interpreter report";
const char* no_clock_data = "the differential run reads and writes no clock data";

const request_rule request_rules[] = {
    // Input.
    {"--input", in_normal | in_differential, "the benchmark run never polls input"},
    {.option = "--record-input",
     .acts_in = in_window,
     .why_not_elsewhere = "only a run with a window takes live input to record",
     .asks = [](const app_options& o) {
         for (const char* path : o.record_input_paths) {
             if (*path != '\0') return true;  // an empty name records nothing
         }
         return false;
     }},
    // Presentation.
    {"--dump-frames", in_normal, presents_frames},
    {"--dump-present-frames", in_normal, presents_frames},
    {.option = "--screenshot-prefix",
     .acts_in = in_normal,
     .why_not_elsewhere = presents_frames,
     .companion = [](const app_options& o) -> const char* {
         return o.dumps_frames || o.dumps_present_frames ? nullptr : "--dump-frames or --dump-present-frames";
     }},
    {"--smooth-lcd-transitions", in_normal, presents_frames},
    {"--no-smooth-lcd-transitions", in_normal, presents_frames},
    // Timing lines.
    {.option = "--log-slow-frames",
     .acts_in = in_normal,
     .why_not_elsewhere = "only a normal run times its frames",
     .asks = [](const app_options& o) { return o.slow_frame_ms > 0.0; }},
    {.option = "--log-slow-vsync",
     .acts_in = in_window,
     .why_not_elsewhere = "only a run with a window waits for V-Sync",
     .asks = [](const app_options& o) { return o.slow_vsync_ms > 0.0; }},
    // Every run counts its fallbacks (the snapshot's "dispatch_fallbacks"):
    // the option adds only the frame lines, which the benchmark loop never
    // prints.
    {.option = "--log-frame-fallbacks",
     .acts_in = in_normal,
     .why_not_elsewhere = "only a normal run prints frame lines (every run counts its fallbacks: the snapshot's "
                          "\"dispatch_fallbacks\"; --differential-log-fallbacks reports a differential run's)"},
    {"--log-lcd-transitions", outside_differential, "the differential run prints no LCD lines"},
    {"--debug-performance", outside_differential,
     "the differential run prints none of its timing lines, statistics or reports"},
    // In a benchmark run translated code reads the LCD registers without
    // bringing the picture unit up to date, which the interpreter always
    // does: the two machines of a differential run would differ by design.
    {.option = "--benchmark",
     .acts_in = outside_differential,
     .refusal = "--benchmark cannot be used in a differential run: in a benchmark run translated code reads the "
                "LCD registers without bringing the picture unit up to date, as the interpreter does, so the two "
                "machines would differ where the translation is right"},
    // The end of the run.
    {"--save-state-file", outside_differential, "the differential run writes no savestate"},
    {.option = "--load-state-file",
     .acts_in = outside_differential,
     .refusal = "--load-state-file is for normal execution; use --differential-state in differential mode"},
    {.option = "--differential-state",
     .acts_in = in_differential,
     .refusal = "--differential-state is for the differential run (--differential or --differential-frames); use "
                "--load-state-file otherwise"},
    {"--report-interpreter-hotspots", outside_differential, no_report},
    {.option = "--interpreter-hotspot-limit",
     .acts_in = outside_differential,
     .why_not_elsewhere = no_report,
     .companion = [](const app_options& o) -> const char* {
         return o.report_interpreter_hotspots || o.debug_performance
                    ? nullptr
                    : "--report-interpreter-hotspots (or --debug-performance), the report it limits";
     }},
    // Limits and stop conditions.
    {.option = "--limit",
     .acts_in = outside_differential,
     .why_not_elsewhere =
         "the differential run holds the instruction limit off while it compares (--differential N sets its steps)",
     .asks = [](const app_options& o) { return o.instruction_limit > 0; }},
    {.option = "--limit-frames",
     .acts_in = outside_differential,
     .why_not_elsewhere = "the differential run's frames are set with --differential-frames",
     .asks = [](const app_options& o) { return o.frame_limit > 0; }},
    {"--stop-on-test-breakpoint", outside_differential, "the differential run does not stop at the test breakpoint"},
    {.option = "--stop-on-serial-verdict",
     .acts_in = outside_differential,
     .why_not_elsewhere = "the differential run does not stop on the serial verdict",
     .companion = [](const app_options& o) -> const char* {
         return o.serial_stdout ? nullptr : "--serial-stdout, whose echo of the serial output it reads";
     }},
    // Sound.
    {.option = "--audio-stats",
     .acts_in = in_window,
     .why_not_elsewhere = "only a run with a window plays its sound and measures it",
     .needs_sound = true},
    {.option = "--debug-audio", .acts_in = outside_differential, .why_not_elsewhere = no_audio_debugging,
     .needs_sound = true},
    {.option = "--debug-audio-seconds",
     .acts_in = outside_differential,
     .why_not_elsewhere = no_audio_debugging,
     .needs_sound = true,
     .companion = [](const app_options& o) -> const char* {
         return o.debug_audio ? nullptr : "--debug-audio, the capture it sets";
     }},
    {.option = "--debug-audio-trace", .acts_in = outside_differential, .why_not_elsewhere = no_audio_debugging,
     .needs_sound = true},
    {.option = "--eager-audio", .acts_in = in_every_run, .needs_sound = true},
    // The clock.
    {.option = "--rtc-unix-time", .acts_in = outside_differential, .why_not_elsewhere = no_clock_data,
     .needs_clock = true},
    {.option = "--ignore-rtc-persistence", .acts_in = outside_differential, .why_not_elsewhere = no_clock_data,
     .needs_clock = true},
    // The differential run's own.
    {"--differential-log", in_differential, differential_only},
    {"--differential-no-memory", in_differential, differential_only},
    {"--differential-log-fallbacks", in_differential, differential_only},
    {"--differential-fail-on-fallback", in_differential, differential_only},
    {"--differential-inject-mismatch", in_differential, differential_only},
};

const request_rule* rule_for(const char* option) {
    for (const request_rule& rule : request_rules) {
        if (std::strcmp(rule.option, option) == 0) return &rule;
    }
    return nullptr;
}

// `frame_zero_dumps`: frame 0 of the list can be dumped (what is presented
// before frame 1 is complete, which only a slow frame presented smoothly
// gives); `zero_refused` says why it cannot when it cannot.
std::string frame_list_problem(const char* option, const char* text, uint64_t frame_limit, bool frame_zero_dumps,
                               const char* zero_refused) {
    frame_dump_list frames{};
    std::string problem;  // the option parser has checked the list
    parse_frame_list(text, &frames, &problem);
    for (int32_t i = 0; i < frames.count; ++i) {
        const uint64_t frame = uint64_t(frames.frames[i]);
        if (frame == 0 && !frame_zero_dumps) return option + std::string(zero_refused);
        if (frame_limit > 0 && frame > frame_limit) {
            return format_text("%s %llu is beyond --limit-frames %llu: the run ends after frame %llu, so frame %llu "
                               "would never be dumped",
                               option, ull(frame), ull(frame_limit), ull(frame_limit), ull(frame));
        }
    }
    return "";
}

// The last step of the differential run, or 0 when only its frames bound it.
uint64_t last_differential_step(const app_options& o) {
    if (o.differential_steps_given && o.differential_max_steps > 0) return o.differential_max_steps;
    if (o.differential_max_frames > 0) return 0;
    return default_differential_steps;
}

// What the values of `option` ask that no run can give.
std::string value_problem(const char* option, const app_options& o) {
    if (std::strcmp(option, "--dump-frames") == 0) {
        return frame_list_problem(option, o.dump_frames_text, o.frame_limit, false,
                                  " 0 names no frame: the first frame is frame 1 (--dump-present-frames 0 takes what "
                                  "is presented before it)");
    }
    if (std::strcmp(option, "--dump-present-frames") == 0) {
        // Before frame 1 is complete only a slow frame presented smoothly
        // presents anything.
        return frame_list_problem(option, o.dump_present_frames_text, o.frame_limit, o.smooth_lcd_choice != 0,
                                  " 0 takes what is presented before frame 1 is complete, and with "
                                  "--no-smooth-lcd-transitions nothing is presented before a frame is complete");
    }
    if (std::strcmp(option, "--differential-inject-mismatch") == 0) {
        const uint64_t last = last_differential_step(o);
        const uint64_t step = o.differential_inject_mismatch_step;
        if (last == 0 || step <= last) return "";
        // --differential 0 without a frame limit runs the default steps.
        const std::string steps = !o.differential_steps_given    ? "the default of --differential"
                                  : o.differential_max_steps > 0 ? "--differential " + std::to_string(last)
                                                                 : "--differential 0 without --differential-frames "
                                                                   "takes the default";
        return format_text("--differential-inject-mismatch %llu is after the last step of the run, %llu (%s): no "
                           "mismatch would be injected",
                           ull(step), ull(last), steps.c_str());
    }
    // The differential run reads the script with its own grammar (no pulse
    // trains): a script it refuses is refused before anything is written.
    if (std::strcmp(option, "--input") == 0 && o.differential && o.input_script != nullptr) {
        diff_script script{};
        char message[512] = "";
        if (!diff_script_parse(o.input_script, &script, message, sizeof message)) {
            return std::string("--input in a differential run: ") + message;
        }
    }
    // Names that name no file.
    if (std::strcmp(option, "--log-file") == 0 && o.log_file != nullptr && *o.log_file == '\0') {
        return "Cannot write --log-file '': no file named";
    }
    if (std::strcmp(option, "--load-state-file") == 0 && o.load_state_path != nullptr && *o.load_state_path == '\0') {
        return "Cannot read --load-state-file '': no file named";
    }
    if (std::strcmp(option, "--differential-state") == 0 && o.differential_state_path != nullptr &&
        *o.differential_state_path == '\0') {
        return "Cannot read --differential-state '': no file named";
    }
    return "";
}

// The run as messages name it: "a headless run (VELVETRUN_BENCHMARK is
// set)" where the environment made it one.
std::string run_named(const app_options& o, run_kind kind) {
    std::string run = run_name(kind);
    if (kind == run_kind::headless && !o.headless) run += " (VELVETRUN_BENCHMARK is set)";
    return run;
}

bool lacks_sound(const request_rule& rule, const app_options& o) {
    return rule.needs_sound && (o.no_audio || o.benchmark);
}

std::string rule_problem(const request_rule& rule, const app_options& o, const run_facts& facts, run_kind kind) {
    if (rule.asks != nullptr && !rule.asks(o)) return "";
    if ((rule.acts_in & bit_of(kind)) == 0) {
        if (rule.refusal != nullptr) return rule.refusal;
        return format_text("%s has no effect in %s: %s", rule.option, run_named(o, kind).c_str(),
                           rule.why_not_elsewhere);
    }
    if (lacks_sound(rule, o)) {
        return format_text("%s has no effect in a run without sound: %s leaves the sound unit out", rule.option,
                           o.no_audio ? "--no-audio" : "--benchmark");
    }
    if (rule.needs_clock && !facts.cartridge_has_clock) {
        return format_text("%s has no effect: the built-in cartridge (type 0x%02X) keeps no real-time clock",
                           rule.option, unsigned(facts.cartridge_type));
    }
    if (rule.companion != nullptr) {
        if (const char* missing = rule.companion(o)) {
            return format_text("%s has no effect without %s", rule.option, missing);
        }
    }
    return "";
}

}  // namespace

run_kind kind_of_run(const app_options& options) {
    if (options.differential) return run_kind::differential;
    if (options.benchmark) return run_kind::benchmark;
    if (options.headless || env_flag_enabled("VELVETRUN_BENCHMARK")) return run_kind::headless;
    return run_kind::window;
}

run_facts built_in_run_facts() {
    run_facts facts;
    if (embedded_rom_size() > cartridge_type_offset) {
        facts.cartridge_type = embedded_rom_data()[cartridge_type_offset];
        facts.cartridge_has_clock = cart_has_rtc(facts.cartridge_type);
    }
    return facts;
}

std::string run_without(const app_options& options, const char* option) {
    const request_rule* rule = rule_for(option);
    if (rule == nullptr) return "";
    const run_kind kind = kind_of_run(options);
    if ((rule->acts_in & bit_of(kind)) == 0) return run_named(options, kind);
    if (lacks_sound(*rule, options)) {
        return std::string("a run without sound (") + (options.no_audio ? "--no-audio" : "--benchmark") + ")";
    }
    return "";
}

std::string impossible_request(const app_options& options, const run_facts& facts) {
    const run_kind kind = kind_of_run(options);
    for (size_t i = 0; i < options.given.size(); ++i) {
        const char* option = options.given[i];
        bool seen = false;
        for (size_t k = 0; k < i && !seen; ++k) seen = std::strcmp(options.given[k], option) == 0;
        if (seen) continue;
        const request_rule* rule = rule_for(option);
        std::string problem = rule != nullptr ? rule_problem(*rule, options, facts, kind) : "";
        if (problem.empty()) problem = value_problem(option, options);
        if (!problem.empty()) return problem;
    }
    return "";
}
