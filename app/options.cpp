// The option table and its parser.
#include "app/options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/run_requests.h"
#include "core/notice.h"
#include "diag/diag.h"

namespace {

enum class value_kind {
    none,          // a switch
    text,          // any text, also one that begins with "-"
    u64,           // unsigned decimal, 64-bit
    u32,           // unsigned decimal, 32-bit
    milliseconds,  // a decimal fraction, not negative
    optional_u64,  // a count taken only when the next argument does not begin with "-"
};

struct option_value {
    const char* text = nullptr;  // the argument as given (null when absent)
    uint64_t number = 0;
    double ms = 0.0;
    bool act = true;             // false while the command line is only checked
};

// Applies one occurrence of an option: checks its value and stores it, and,
// when `v.act` is set, does what the option does at once (messages, trace
// and input set-up). False: the program ends with status 1.
using option_action = bool (*)(app_options* o, const option_value& v);

struct option_def {
    const char* name;
    value_kind kind;
    option_action apply;
};

bool set_native_presentation(app_options* o, const option_value& v) {
    if (std::strcmp(v.text, "native") == 0) {
        o->native_presentation = 1;
    } else if (std::strcmp(v.text, "original") == 0) {
        o->native_presentation = 0;
    } else {
        std::fprintf(stderr, "Unknown native presentation '%s' (expected native or original)\n", v.text);
        return false;
    }
    return true;
}

bool set_rtc_unix_time(app_options* o, const option_value& v) {
    uint64_t seconds = 0;
    if (!parse_u64_decimal(v.text, &seconds)) {
        std::fprintf(stderr, "Invalid RTC Unix time: %s\n", v.text);
        return false;
    }
    o->rtc_time_override = true;
    o->rtc_unix_time = seconds;
    return true;
}

bool install_script(app_options* o, const option_value& v) {
    if (!(v.act ? install_input_script(v.text) : check_input_script(v.text))) {
        std::fprintf(stderr, "Invalid input script\n");
        return false;
    }
    if (v.act && o->input_script != nullptr) {
        std::fprintf(stderr, "--input given again: the later script replaces the earlier one, which is not used\n");
    }
    o->input_script = v.text;
    return true;
}

// --record-input given more than once: the last recording is the run's.
// Each recording is closed when the next one starts, so an earlier file is
// written without any input, unless the last one names it again.
void say_recordings_replaced(const std::vector<const char*>& paths) {
    if (paths.size() < 2) return;
    const std::string later = paths.back();
    const std::string recorded = later.empty() ? "no live input is recorded (the later value is empty)"
                                               : "live input is recorded to '" + later + "'";
    std::vector<std::string> empty_ones;
    for (size_t i = 0; i + 1 < paths.size(); ++i) {
        const std::string earlier = paths[i];
        if (earlier.empty() || earlier == later ||
            std::find(empty_ones.begin(), empty_ones.end(), earlier) != empty_ones.end()) {
            continue;
        }
        empty_ones.push_back(earlier);
    }
    std::string left;
    for (size_t i = 0; i < empty_ones.size(); ++i) {
        left += (i == 0 ? "; '" : i + 1 == empty_ones.size() ? " and '" : ", '") + empty_ones[i] + "'";
    }
    if (!left.empty()) {
        left += empty_ones.size() == 1 ? " is" : " are";
        left += " written without any input (a recording is closed when the next starts)";
    }
    std::fprintf(stderr, "--record-input given again: %s%s\n", recorded.c_str(), left.c_str());
}

bool set_data_mod(app_options* o, const option_value& v) {
    if (v.act && o->data_mod_path != nullptr) {
        std::fprintf(stderr, "--data-mod given again: '%s' applies, '%s' is not applied (a run takes one data mod)\n",
                     v.text, o->data_mod_path);
    }
    o->data_mod_path = v.text;
    return true;
}

// --dump-frames and --dump-present-frames: a malformed list is refused with
// the token that is wrong, an empty one as such. `dumps` tells whether the
// list names a frame.
bool read_frame_list(const char* option, const option_value& v, frame_dump_list* target, bool* dumps) {
    frame_dump_list checked{};
    std::string problem;
    if (*v.text == '\0') {
        std::fprintf(stderr, "Invalid frame list for %s: it is empty (expected frame numbers separated by commas)\n",
                     option);
        return false;
    }
    if (!parse_frame_list(v.text, &checked, &problem)) {
        std::fprintf(stderr, "Invalid frame list for %s: %s\n", option, problem.c_str());
        return false;
    }
    if (v.act) *target = checked;
    *dumps = checked.count > 0;
    return true;
}

bool set_model(app_options* o, const option_value& v) {
    if (std::strcmp(v.text, "auto") != 0 && std::strcmp(v.text, "dmg") != 0 && std::strcmp(v.text, "cgb") != 0) {
        std::fprintf(stderr, "Unknown model '%s' (expected auto, dmg, or cgb)\n", v.text);
        return false;
    }
    o->model = v.text;
    return true;
}

// One row per option. Options that act at once do so here, in command-line
// order; the others only store their value.
const option_def option_table[] = {
    // Logging. The log file is opened once the whole command line is checked.
    {"--log-file", value_kind::text,
     [](app_options* o, const option_value& v) { return o->log_file = v.text, true; }},
    {"--trace", value_kind::none,
     [](app_options* o, const option_value& v) {
         o->trace = true;
         if (v.act) std::printf("Trace enabled\n");
         return true;
     }},
    {"--trace-entries", value_kind::text,
     [](app_options* o, const option_value& v) {
         o->entry_trace_path = v.text;
         if (v.act) set_entry_trace_path(v.text);
         return true;
     }},
    {"--log-slow-frames", value_kind::milliseconds,
     [](app_options* o, const option_value& v) { return o->slow_frame_ms = v.ms, true; }},
    {"--log-slow-vsync", value_kind::milliseconds,
     [](app_options* o, const option_value& v) { return o->slow_vsync_ms = v.ms, true; }},
    {"--log-frame-fallbacks", value_kind::none,
     [](app_options* o, const option_value&) { return o->log_frame_fallbacks = true; }},
    {"--log-lcd-transitions", value_kind::none,
     [](app_options* o, const option_value&) { return o->log_lcd_transitions = true; }},

    // Limits and stop conditions.
    // The limits set are said once the run is known (finish_options).
    {"--limit", value_kind::u64,
     [](app_options* o, const option_value& v) { return o->instruction_limit = v.number, true; }},
    {"--limit-frames", value_kind::u64,
     [](app_options* o, const option_value& v) { return o->frame_limit = v.number, true; }},
    {"--stop-on-test-breakpoint", value_kind::none,
     [](app_options* o, const option_value&) { return o->stop_on_test_breakpoint = true; }},
    {"--stop-on-serial-verdict", value_kind::none,
     [](app_options* o, const option_value&) { return o->stop_on_serial_verdict = true; }},

    // State.
    {"--dump-state", value_kind::text,
     [](app_options* o, const option_value& v) { return o->dump_state_path = v.text, true; }},
    {"--save-state-file", value_kind::text,
     [](app_options* o, const option_value& v) { return o->save_state_path = v.text, true; }},
    {"--load-state-file", value_kind::text,
     [](app_options* o, const option_value& v) { return o->load_state_path = v.text, true; }},
    {"--data-mod", value_kind::text, set_data_mod},
    {"--save-dir", value_kind::text,
     [](app_options* o, const option_value& v) { return o->save_dir = v.text, true; }},
    {"--rtc-unix-time", value_kind::text, set_rtc_unix_time},
    {"--ignore-rtc-persistence", value_kind::none,
     [](app_options* o, const option_value&) { return o->ignore_rtc_persistence = true; }},

    // Automation.
    {"--input", value_kind::text, install_script},
    // The recordings start with the run, once its inputs are taken.
    {"--record-input", value_kind::text,
     [](app_options* o, const option_value& v) {
         o->record_input_paths.push_back(v.text);
         return true;
     }},
    {"--dump-frames", value_kind::text,
     [](app_options* o, const option_value& v) {
         o->dump_frames_text = v.text;
         return read_frame_list("--dump-frames", v, &dump_frame_list, &o->dumps_frames);
     }},
    {"--dump-present-frames", value_kind::text,
     [](app_options* o, const option_value& v) {
         o->dump_present_frames_text = v.text;
         return read_frame_list("--dump-present-frames", v, &dump_present_frame_list, &o->dumps_present_frames);
     }},
    {"--screenshot-prefix", value_kind::text,
     [](app_options* o, const option_value& v) {
         o->screenshot_prefix = v.text;
         if (v.act) set_screenshot_prefix(v.text);
         return true;
     }},

    // Audio debugging.
    {"--debug-performance", value_kind::none,
     [](app_options* o, const option_value&) { return o->debug_performance = true; }},
    {"--debug-audio", value_kind::none,
     [](app_options* o, const option_value&) { return o->debug_audio = true; }},
    {"--debug-audio-seconds", value_kind::u32,
     [](app_options* o, const option_value& v) {
         o->debug_audio_seconds = static_cast<uint32_t>(v.number);
         return true;
     }},
    {"--debug-audio-trace", value_kind::none,
     [](app_options* o, const option_value&) { return o->debug_audio_trace = true; }},
    {"--audio-stats", value_kind::none,
     [](app_options* o, const option_value&) { return o->audio_stats = true; }},
    {"--no-audio", value_kind::none,
     [](app_options* o, const option_value&) { return o->no_audio = true; }},
    {"--eager-audio", value_kind::none,
     [](app_options* o, const option_value&) { return o->eager_audio = true; }},

    // Reports.
    {"--report-interpreter-hotspots", value_kind::none,
     [](app_options* o, const option_value&) { return o->report_interpreter_hotspots = true; }},
    {"--interpreter-hotspot-limit", value_kind::u32,
     [](app_options* o, const option_value& v) {
         o->hotspot_limit = static_cast<uint32_t>(v.number);
         return true;
     }},
    {"--report-performance-counters", value_kind::none,
     [](app_options* o, const option_value&) { return o->report_performance_counters = true; }},
    {"--estimate-visibility-regions", value_kind::none,
     [](app_options*, const option_value&) { return true; }},

    // Modes.
    {"--model", value_kind::text, set_model},
    {"--benchmark", value_kind::none, [](app_options* o, const option_value&) { return o->benchmark = true; }},
    {"--headless", value_kind::none, [](app_options* o, const option_value&) { return o->headless = true; }},
    {"--native-presentation", value_kind::text, set_native_presentation},
    {"--serial-stdout", value_kind::none,
     [](app_options* o, const option_value&) { return o->serial_stdout = true; }},
    {"--scalar-timer", value_kind::none,
     [](app_options* o, const option_value&) { return o->scalar_timer = true; }},
    {"--smooth-lcd-transitions", value_kind::none,
     [](app_options* o, const option_value&) { return o->smooth_lcd_choice = 1, true; }},
    {"--no-smooth-lcd-transitions", value_kind::none,
     [](app_options* o, const option_value&) { return o->smooth_lcd_choice = 0, true; }},

    // The differential run.
    {"--differential", value_kind::optional_u64,
     [](app_options* o, const option_value& v) {
         o->differential = true;
         if (v.text != nullptr) {
             o->differential_max_steps = v.number;
             o->differential_steps_given = true;
         }
         return true;
     }},
    // A frame count alone asks for a differential run: it starts one.
    {"--differential-frames", value_kind::u64,
     [](app_options* o, const option_value& v) {
         o->differential = true;
         o->differential_max_frames = v.number;
         return true;
     }},
    {"--differential-state", value_kind::text,
     [](app_options* o, const option_value& v) { return o->differential_state_path = v.text, true; }},
    {"--differential-log", value_kind::u64,
     [](app_options* o, const option_value& v) { return o->differential_log_interval = v.number, true; }},
    {"--differential-no-memory", value_kind::none,
     [](app_options* o, const option_value&) { return o->differential_compare_memory = false, true; }},
    {"--differential-log-fallbacks", value_kind::none,
     [](app_options* o, const option_value&) { return o->differential_log_fallbacks = true; }},
    {"--differential-fail-on-fallback", value_kind::none,
     [](app_options* o, const option_value&) { return o->differential_fail_on_fallback = true; }},
    {"--differential-inject-mismatch", value_kind::u64,
     [](app_options* o, const option_value& v) {
         o->differential_inject_mismatch_step = v.number;
         return true;
     }},
};

const option_def* find_option(const char* name) {
    for (const option_def& opt : option_table) {
        if (std::strcmp(opt.name, name) == 0) {
            return &opt;
        }
    }
    return nullptr;
}

bool report_bad_number(const char* option, const char* text, uint64_t maximum) {
    std::fprintf(stderr, "Invalid value for %s: '%s' (expected a whole number from 0 to %llu)\n", option, text,
                 static_cast<unsigned long long>(maximum));
    return false;
}

// One step of the walk over the command line.
enum class walk_step {
    option,         // an option, with the text of its value when it takes one
    end,            // no argument is left
    unknown,        // argv[*index] is no option
    missing_value,  // the option needs a value and is the last argument
};

// The one reading of the command line that every pass shares: the option
// at argv[*index] and the text of its value, which is the next argument as
// it stands (null for a switch and for an absent optional count). *index
// moves past both.
walk_step next_option(int argc, char** argv, int* index, const option_def** opt, const char** value) {
    *value = nullptr;
    if (*index >= argc) {
        return walk_step::end;
    }
    *opt = find_option(argv[*index]);
    if (*opt == nullptr) {
        return walk_step::unknown;
    }
    *index += 1;
    const value_kind kind = (*opt)->kind;
    const bool has_next = *index < argc;
    if (kind == value_kind::none || (kind == value_kind::optional_u64 && (!has_next || argv[*index][0] == '-'))) {
        return walk_step::option;
    }
    if (!has_next) {
        return walk_step::missing_value;
    }
    *value = argv[*index];
    *index += 1;
    return walk_step::option;
}

// Reads the number in `value->text` when `opt` takes one.
bool read_number(const option_def& opt, option_value* value) {
    if (value->text == nullptr) {
        return true;
    }
    switch (opt.kind) {
    case value_kind::u64:
    case value_kind::optional_u64:
        return parse_u64_decimal(value->text, &value->number) || report_bad_number(opt.name, value->text, UINT64_MAX);
    case value_kind::u32: {
        uint32_t number = 0;
        bool ok = read_u32_decimal(value->text, &number);
        value->number = number;
        return ok || report_bad_number(opt.name, value->text, UINT32_MAX);
    }
    case value_kind::milliseconds:
        if (read_milliseconds(value->text, &value->ms)) {
            return true;
        }
        std::fprintf(stderr, "Invalid value for %s: '%s' (expected milliseconds as an unsigned decimal, such as 2 "
                             "or 0.5)\n",
                     opt.name, value->text);
        return false;
    default:
        return true;
    }
}

}  // namespace

bool read_u32_decimal(const char* text, uint32_t* value) {
    uint64_t wide = 0;
    if (!parse_u64_decimal(text, &wide) || wide > UINT32_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(wide);
    return true;
}

bool read_milliseconds(const char* text, double* value) {
    if (text == nullptr) {
        return false;
    }
    const char* point = std::strchr(text, '.');
    const std::string whole_text = point != nullptr ? std::string(text, point) : std::string(text);
    uint64_t whole = 0;
    if (!parse_u64_decimal(whole_text.c_str(), &whole)) {
        return false;
    }
    double fraction = 0.0;
    if (point != nullptr) {
        // Digits past the 18th are far below any clock's resolution: they
        // are checked, not counted.
        const std::string digits = point + 1;
        const std::string counted = digits.substr(0, 18);
        uint64_t numerator = 0;
        if (digits.find_first_not_of("0123456789") != std::string::npos ||
            !parse_u64_decimal(counted.c_str(), &numerator)) {
            return false;
        }
        fraction = static_cast<double>(numerator) / std::pow(10.0, static_cast<double>(counted.size()));
    }
    *value = static_cast<double>(whole) + fraction;
    return true;
}

const char* find_log_file_path(int argc, char** argv) {
    const char* path = nullptr;
    int index = 1;
    const option_def* opt = nullptr;
    const char* value = nullptr;
    while (next_option(argc, argv, &index, &opt, &value) == walk_step::option) {
        if (std::strcmp(opt->name, "--log-file") == 0) {
            path = value;
        }
    }
    return path;
}

namespace {

// Options whose repeats say something of their own (--input, --data-mod)
// or add to the earlier ones instead of replacing them (--record-input).
bool repeat_said_elsewhere(const char* name) {
    return std::strcmp(name, "--input") == 0 || std::strcmp(name, "--data-mod") == 0 ||
           std::strcmp(name, "--record-input") == 0;
}

// A value given again replaces the earlier one: said, so that an earlier
// frame list, output or limit is not taken for one the run keeps.
void say_replaced_value(const option_def& opt, const char* value,
                        std::vector<std::pair<const char*, const char*>>* values) {
    if (value == nullptr || repeat_said_elsewhere(opt.name)) return;
    for (auto& [name, earlier] : *values) {
        if (name != opt.name) continue;
        if (std::strcmp(earlier, value) != 0) {
            std::fprintf(stderr, "%s given again: the later value '%s' applies, '%s' is not used\n", opt.name, value,
                         earlier);
        }
        earlier = value;
        return;
    }
    values->emplace_back(opt.name, value);
}

bool walk_options(int argc, char** argv, app_options* options, bool act) {
    std::vector<std::pair<const char*, const char*>> values;  // the last value of each option, by name
    int index = 1;
    for (;;) {
        const option_def* opt = nullptr;
        option_value value;
        value.act = act;
        switch (next_option(argc, argv, &index, &opt, &value.text)) {
        case walk_step::end:
            if (act) say_recordings_replaced(options->record_input_paths);
            return true;
        case walk_step::unknown:
            if (argv[index][0] != '-') {
                // A word that is no option is most likely a game file to play.
                std::fprintf(stderr,
                             "'%s' is not an option: this program plays only its built-in game and takes no game "
                             "file (docs/game-image.md says how to build your image in); options begin with -- "
                             "(docs/options.md lists them)\n",
                             argv[index]);
            } else {
                std::fprintf(stderr, "Unknown option '%s' (docs/options.md lists the options)\n", argv[index]);
            }
            return false;
        case walk_step::missing_value:
            std::fprintf(stderr, "Missing value for %s\n", opt->name);
            return false;
        case walk_step::option:
            if (!read_number(*opt, &value) || !opt->apply(options, value)) {
                return false;
            }
            if (act) say_replaced_value(*opt, value.text, &values);
            options->given.push_back(opt->name);
            break;
        }
    }
}

}  // namespace

bool option_given(const app_options& options, const char* name) {
    for (const char* given : options.given) {
        if (std::strcmp(given, name) == 0) {
            return true;
        }
    }
    return false;
}

bool check_options(int argc, char** argv, app_options* options) {
    return walk_options(argc, argv, options, false);
}

bool parse_options(int argc, char** argv, app_options* options) {
    return walk_options(argc, argv, options, true);
}

namespace {

using ull = unsigned long long;

// The limits that the run keeps, on standard output, each once with the
// value that applies; a limit that does not act in this run (the
// differential run holds both off) is not said.
void say_limits(const app_options& o) {
    const auto keeps = [&](const char* option) { return option_given(o, option) && run_without(o, option).empty(); };
    // 0 sets no limit, which the line says.
    const auto said = [](uint64_t limit) { return limit == 0 ? " (no limit)" : ""; };
    if (keeps("--limit")) std::printf("Instruction limit: %llu%s\n", ull(o.instruction_limit), said(o.instruction_limit));
    if (keeps("--limit-frames")) std::printf("Frame limit: %llu%s\n", ull(o.frame_limit), said(o.frame_limit));
}

// A value of 0 that does not mean "none" or "off", as the other numbers'
// 0 does: said at start, on standard error.
void say_surprising_zeros(const app_options& o) {
    if (option_given(o, "--debug-audio-seconds") && o.debug_audio_seconds == 0) {
        std::fprintf(stderr, "[AUDIO] --debug-audio-seconds 0 sets no length of its own: the capture takes the "
                             "default 10 seconds\n");
    }
    if (option_given(o, "--interpreter-hotspot-limit") && o.hotspot_limit == 0) {
        std::fprintf(stderr, "[INTERP] --interpreter-hotspot-limit 0 lists no hotspot: the report at the end gives "
                             "its other lines alone\n");
    }
    if (option_given(o, "--differential-inject-mismatch") && o.differential_inject_mismatch_step == 0) {
        std::fprintf(stderr, "[DIFF] --differential-inject-mismatch 0 injects no mismatch (steps count from 1): the "
                             "run compares as without it\n");
    }
}

// The bundle of --debug-performance: each part is switched on where it acts
// in the run, and the "[PERF]" line says which are and which are left off.
void switch_on_bundle(app_options* options) {
    app_options& o = *options;
    std::string on;
    std::vector<std::pair<std::string, std::string>> off;  // the run, the parts left off there
    // `name`: the part, with its threshold in `on_text` when it is on.
    const auto part = [&](const char* option, const char* name, const std::string& on_text) {
        const std::string run = run_without(o, option);
        if (run.empty()) {
            on += (on.empty() ? "" : ", ") + on_text;
            return true;
        }
        for (auto& [where, parts] : off) {
            if (where == run) return parts += std::string(", ") + name, false;
        }
        off.emplace_back(run, name);
        return false;
    };
    if (!(o.slow_frame_ms > 0.0)) o.slow_frame_ms = 1.0;
    if (!(o.slow_vsync_ms > 0.0)) o.slow_vsync_ms = 0.1;
    if (!part("--log-slow-frames", "frame", format_text("frame>=%.3fms", o.slow_frame_ms))) o.slow_frame_ms = 0.0;
    if (!part("--log-slow-vsync", "vsync", format_text("vsync>=%.3fms", o.slow_vsync_ms))) o.slow_vsync_ms = 0.0;
    if (part("--log-frame-fallbacks", "fallbacks", "fallbacks")) o.log_frame_fallbacks = true;
    if (part("--log-lcd-transitions", "LCD transitions", "LCD transitions")) o.log_lcd_transitions = true;
    if (part("--audio-stats", "audio stats", "audio stats")) o.audio_stats = true;
    if (run_without(o, "--report-interpreter-hotspots").empty()) o.report_interpreter_hotspots = true;
    std::string line = "[PERF] Enabled performance debug logging (" + on + ")";
    for (const auto& [run, parts] : off) line += "; left off in " + run + ": " + parts;
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

void finish_options(app_options* options) {
    say_limits(*options);
    say_surprising_zeros(*options);
    if (options->debug_performance) switch_on_bundle(options);
}
