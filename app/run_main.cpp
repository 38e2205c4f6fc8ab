// Start-up of the program and the differential run.
#include "app/run_main.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "apu/apu.h"
#include "app/embedded_rom.h"
#include "platform/platform.h"
#include "app/interp_report.h"
#include "app/run_loops.h"
#include "app/run_requests.h"
#include "app/start_checks.h"
#include "core/clock.h"
#include "core/notice.h"
#include "diag/diag.h"
#include "exec/exec.h"
#include "mods/mods.h"
#include "persist/persist.h"
#include "ppu/ppu.h"

namespace {

constexpr const char* game_title = "Pebblequest";

// --model: "auto", "dmg" or "cgb" (the option parser has checked the text),
// as the cartridge allows.
bool choose_model(const char* model, runtime_config* config) {
    model_choice choice = model_choice::automatic;
    if (std::strcmp(model, "dmg") == 0) {
        choice = model_choice::dmg;
    } else if (std::strcmp(model, "cgb") == 0) {
        choice = model_choice::cgb;
    }
    if (!runtime_config_choose_model(config, choice)) {
        std::fprintf(stderr, "CGB-only ROMs cannot run with --model dmg\n");
        return false;
    }
    return true;
}

// Attaches the embedded image and applies the data mod; false after a
// message. Used for the one context of a run.
bool attach_cartridge(machine_context* ctx, const app_options& options) {
    if (!install_embedded_rom(ctx)) {
        return false;
    }
    if (options.data_mod_path == nullptr) {
        return true;
    }
    std::string why;
    uint32_t status = data_mod_load(ctx, options.data_mod_path, &why);
    if (status != 0) {
        std::fprintf(stderr, "Data-mod activation failed for '%s': %s (%s)\n", options.data_mod_path,
                     data_mod_status_name(status), why.c_str());
        return false;
    }
    std::fputs(data_mod_activation_report(ctx, options.data_mod_path).c_str(), stderr);
    return true;
}

// The savestate of --load-state-file: read and checked, or with `apply`
// loaded into the machine.
bool requested_state(machine_context* ctx, const app_options& options, bool apply) {
    const char* path = options.load_state_path;
    if (path == nullptr) {
        return true;
    }
    if (!(apply ? savestate_load(ctx, path) : savestate_check(ctx, path))) {
        std::fprintf(stderr, "Failed to load execution state\n");
        return false;
    }
    if (apply) {
        std::fprintf(stderr, "[KELP] Loaded execution state\n");
    }
    return true;
}

void set_up_audio_debugging(const app_options& options) {
    audio_debug_hold_outputs();
    if (options.debug_audio) {
        audio_debug_set_capture(true);
    }
    audio_debug_set_capture_seconds(options.debug_audio_seconds);
    if (options.debug_audio_trace) {
        audio_debug_set_trace(true);
    }
    audio_stats_set_verbose(options.audio_stats);
}

bool start_front_end(const app_options& options) {
    if (options.benchmark || options.headless) {
        set_headless_mode(true);
    }
    if (!platform_init(default_window_scale)) {
        std::fprintf(stderr, "Failed to initialize platform\n");
        return false;
    }
    return true;
}

// Takes the save folder for this run. When another running copy holds it,
// this run says so and writes nothing there (the claim says so itself when
// no lock could be taken safely).
void claim_saves() {
    std::string holder;
    if (claim_save_folder(game_title, &holder) != save_folder_claim::in_use) {
        return;
    }
    const std::string by = holder.empty() ? std::string() : " (process " + holder + ")";
    const std::string folder = save_folder_of(game_title);
    notify_player(format_text("The save folder '%s' is in use by another running Pebblequest%s: nothing of this run "
                              "is saved there",
                              folder.c_str(), by.c_str()),
                  "[KELP] The save folder '%s' is in use by another running Pebblequest%s: this run will not be "
                  "saved",
                  folder.c_str(), by.c_str());
}

// The inputs named on the command line, taken before the save folder is
// used: the cartridge is attached and the data mod applied, and the
// savestate to load is read and checked. A refusal stops the run before
// anything of the save folder is locked, read or written.
bool take_inputs(machine_context* ctx, const app_options& options) {
    return attach_cartridge(ctx, options) && requested_state(ctx, options, false);
}

// Connects the started front end to the context, which loads the battery RAM
// and clock data, and applies the requested savestate.
bool prepare_context(machine_context* ctx, const app_options& options) {
    install_host_callbacks(ctx);
    if (save_folder_closed()) {
        // The saves are read as usual; nothing of this run is written back.
        drop_battery_saves(ctx);
    }
    if (options.smooth_lcd_choice == 0 || options.smooth_lcd_choice == 1) {
        set_smooth_slow_frames(options.smooth_lcd_choice == 1);
    }
    if (options.serial_stdout) {
        ctx->host_callbacks.serial_byte = serial_stdout_callback;
    }
    return requested_state(ctx, options, true);
}

// A context without its trace files: they are opened, and so emptied, only
// once the run's inputs are taken (start_run_outputs), so that a run refused
// for an input leaves an earlier trace as it was.
machine_context* create_untraced_context(const runtime_config* config) {
    char* const entry_trace = entry_trace_path;
    char* const ppu_trace = ppu_trace_path;
    entry_trace_path = nullptr;
    ppu_trace_path = nullptr;
    machine_context* ctx = context_create(config);
    entry_trace_path = entry_trace;
    ppu_trace_path = ppu_trace;
    return ctx;
}

// The outputs that a run writes as it goes, started once its inputs are
// taken: the trace files of its context and each recording asked for (an
// earlier one is written when the next starts).
void start_run_outputs(machine_context* ctx, const app_options& options) {
    open_context_traces(ctx);
    for (const char* path : options.record_input_paths) {
        start_input_recording(path);
    }
}

// A name as a path from the root: a line that names it can be pasted in any
// working folder.
std::string absolute_name(const std::string& name) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    return error ? name : absolute.string();
}

// Where this run's start comes from: the savestate loaded or the save
// folder (none in a differential run without a savestate).
std::string start_origin(const char* state_path, bool differential) {
    if (state_path != nullptr) return absolute_name(state_path);
    return differential ? std::string() : absolute_name(save_folder_of(game_title));
}

std::string data_mod_name(const app_options& options) {
    return options.data_mod_path != nullptr ? absolute_name(options.data_mod_path) : std::string();
}

// Writes the savestate of a recording's start beside the recording, through
// the save transaction; false after a message.
bool keep_start_copy(const std::string& copy, const std::vector<uint8_t>& state) {
    // A folder that cannot be made is said by the save that follows.
    ensure_parent_directories(copy.c_str());
    if (!write_file_transaction(copy.c_str(), state.data(), state.size(), persistence_savestate)) {
        const std::string& why = transaction_failure_reason();
        std::fprintf(stderr, "[AUTO] The start of the recording could not be kept in '%s': %s\n", copy.c_str(),
                     why.empty() ? memory_short_text() : why.c_str());
        return false;
    }
    std::fprintf(stderr, "[AUTO] The start of the recording is kept in '%s'\n", copy.c_str());
    return true;
}

// A recording names the machine its run begins with in its first line, by
// content, once the savestate is loaded, and keeps a savestate of it beside
// itself: its cycle tokens replay only on that machine.
void keep_recording_start(const machine_context* ctx, const app_options& options, const std::string& recording) {
    run_start start;
    std::vector<uint8_t> state;
    if (!take_run_start(ctx, options.load_state_path != nullptr, &start, &state)) {
        std::fprintf(stderr, "[AUTO] The start of the recording '%s' could not be taken (the state of the sound "
                             "unit): the recording names no start\n",
                     recording.c_str());
        note_output_failure();
        return;
    }
    run_start_names names;
    names.origin = start_origin(options.load_state_path, false);
    names.data_mod = data_mod_name(options);
    if (options.input_script != nullptr) {
        // A script given as text is named by its text, cut short where long.
        const std::string text = options.input_script;
        names.played = options.input_script[0] == '@' ? absolute_name(options.input_script + 1)
                       : text.size() <= 200          ? text
                                                     : text.substr(0, 200) + "...";
    }
    if (!output_written_in_place(recording.c_str())) {
        names.copy = absolute_name(run_start_copy_name(recording, start));
        if (!keep_start_copy(names.copy, state)) {
            names.copy.clear();
            note_output_failure();
        }
    }
    write_recording_comment(run_start_line(start, names, absolute_name(recording)).substr(2));
}

void note_recording_start(const machine_context* ctx, const app_options& options) {
    const std::string recording = input_recording_path();
    if (recording.empty()) return;
    try {
        keep_recording_start(ctx, options, recording);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[AUTO] The start of the recording '%s' could not be kept: %s\n", recording.c_str(),
                     memory_short_text());
        note_output_failure();
    }
}

// The savestate kept of a recorded start that holds that very machine:
// beside the script as this run names it (also where the script is the
// stage a killed recording left), else where its line says it was kept.
// Empty when none does; `spoiled` gets one that holds another machine.
std::string kept_start(const std::string& script, const recorded_start& recorded, std::string* spoiled) {
    std::vector<std::string> places;
    if (!script.empty()) {
        places.push_back(run_start_copy_name(script, recorded.start));
        const std::string suffix = staging_suffix;
        if (script.size() > suffix.size() && script.ends_with(suffix)) {
            places.push_back(run_start_copy_name(script.substr(0, script.size() - suffix.size()), recorded.start));
        }
    }
    if (!recorded.names.copy.empty()) places.push_back(recorded.names.copy);
    for (const std::string& place : places) {
        uint64_t machine = 0;
        if (!run_start_file_machine(place, recorded.start, &machine)) continue;
        if (machine == recorded.start.machine) return place;
        if (spoiled->empty()) *spoiled = place;
    }
    return std::string();
}

// How a recording whose start has no copy can still be replayed exactly: at
// power-on with blank battery RAM from an empty save folder, else from a
// savestate of the very machine, which no file of the recording holds.
std::string start_without_copy(const run_start& start, bool differential) {
    if (!start.from_savestate && (start.battery_blank || !start.has_battery)) {
        return differential ? "it replays exactly from power-on, as a differential run starts"
                            : "it replays exactly from power-on in an empty save folder of its own (--save-dir "
                              "\"$(mktemp -d)\")";
    }
    if (!start.from_savestate) {
        return "no exact replay is left, unless a save folder holds the battery RAM it began with (" +
               format_text("%016" PRIX64, start.battery) + ") and it replays from a copy of that folder";
    }
    return format_text("it replays exactly only from a savestate of that machine (%016" PRIX64 ", at cycle %llu), in "
                       "a save folder of its own (--save-dir \"$(mktemp -d)\")",
                       start.machine, static_cast<unsigned long long>(start.cycle));
}

// How to replay a recording exactly, for the refusal of a run that starts
// elsewhere.
std::string exact_replay(const std::string& script, const recorded_start& recorded, const app_options& options,
                         const run_start& now, bool differential) {
    std::string spoiled;
    run_start_names names;
    names.copy = kept_start(script, recorded, &spoiled);
    if (names.copy.empty()) {
        const std::string kept = spoiled.empty() ? std::string("No savestate of its start is kept beside it")
                                                 : "The savestate kept of its start, " + shell_word(spoiled) +
                                                       ", holds another machine (it was saved over or damaged)";
        return kept + ": " + start_without_copy(recorded.start, differential);
    }
    names.data_mod = now.data_mod && now.data_mod_hash == recorded.start.data_mod_hash ? data_mod_name(options)
                                                                                        : recorded.names.data_mod;
    if (script.empty()) {
        // A script given as text replays with the same text.
        return "It replays exactly with " + run_start_options(recorded.start, names, differential) +
               " and the same --input (the savestate of its start, kept beside it)";
    }
    return "It replays exactly with " + run_start_replay_options(recorded.start, names, script, differential) +
           " (the savestate of its start, kept beside it)";
}

// A script that names the machine it was recorded from replays only from
// that machine: a run that starts from another is refused before it runs,
// saying what differs and how to replay the script exactly. `state_path` is
// the savestate this run started from, if any.
bool starts_as_recorded(const machine_context* ctx, const app_options& options, const char* state_path,
                        bool differential) {
    const std::vector<std::string>& lines = installed_script_start_lines();
    if (options.input_script == nullptr || lines.empty()) return true;
    const std::string& line = lines.front();
    const recorded_start recorded = read_start_line(line);
    const std::string script = options.input_script[0] == '@' ? options.input_script + 1 : "";
    const std::string shown = script.empty() ? std::string("given with --input") : shell_word(script);
    const char* on_purpose = "; to apply it to this start on purpose, remove its start line (the comment "
                             "\"Recorded from ...\")";
    if (lines.size() > 1) {
        // Recordings of two starts joined: the later one's tokens would
        // press on the earlier one's machine.
        std::fprintf(stderr, "[AUTO] The input script %s names %zu starts (comments \"Recorded from ...\"): it "
                             "joins recordings of other machines, so it is not replayed; to apply its tokens to this "
                             "start on purpose, remove those lines\n",
                     shown.c_str(), lines.size());
        return false;
    }
    if (recorded.kind == start_line_kind::unreadable) {
        std::fprintf(stderr, "[AUTO] The input script %s names the machine it was recorded from in a line that "
                             "cannot be read (%s), so it is not replayed%s\n",
                     shown.c_str(), shell_word(line.substr(0, 200)).c_str(), on_purpose);
        return false;
    }
    run_start now;
    if (!take_run_start(ctx, state_path != nullptr, &now)) {
        std::fprintf(stderr, "[AUTO] The input script %s names the machine it was recorded from, and this run's "
                             "could not be taken (the state of the sound unit): it is not replayed\n",
                     shown.c_str());
        return false;
    }
    if (recorded.kind == start_line_kind::cycle_only) {
        // A recording of an earlier version names its savestate and the
        // cycle it stood at, and nothing more of its machine.
        const std::string cycle = std::to_string(recorded.start.cycle);
        if (now.from_savestate && now.cycle == recorded.start.cycle) {
            std::fprintf(stderr, "[AUTO] The input script %s names its start by the cycle of its savestate alone "
                                 "(%s): this run starts from a savestate at that cycle\n",
                         shown.c_str(), cycle.c_str());
            note_replayed_start(script.empty() ? "given with --input" : script);
            return true;
        }
        std::fprintf(stderr, "[AUTO] The input script %s was recorded from a savestate at cycle %s, and this run "
                             "starts %s at cycle %llu, so it is not replayed; replay it from the savestate %s it "
                             "names, in a save folder of its own (--save-dir \"$(mktemp -d)\")%s\n",
                     shown.c_str(), cycle.c_str(), now.from_savestate ? "from a savestate" : "at power-on",
                     static_cast<unsigned long long>(now.cycle), shell_word(recorded.names.origin).c_str(),
                     on_purpose);
        return false;
    }
    if (now.machine == recorded.start.machine) {
        std::fprintf(stderr, "[AUTO] The input script %s replays from the machine it was recorded from (start "
                             "%016" PRIX64 ")\n",
                     shown.c_str(), now.machine);
        note_replayed_start(script.empty() ? "given with --input" : script);
        if (!recorded.names.played.empty()) {
            std::fprintf(stderr, "[AUTO] The recorded run also played the input script %s, which its recording "
                                 "does not hold: this replay presses the same only where that script's tokens were "
                                 "joined to the recording's\n",
                         shell_word(recorded.names.played).c_str());
        }
        return true;
    }
    const std::string difference = run_start_difference(recorded.start, now, start_origin(state_path, differential),
                                                        data_mod_name(options), differential);
    std::fprintf(stderr, "[AUTO] The input script %s was recorded from another machine than this run starts from: "
                         "%s. %s%s\n",
                 shown.c_str(), difference.c_str(), exact_replay(script, recorded, options, now, differential).c_str(),
                 on_purpose);
    return false;
}

// A start-up that failed after the front end started: nothing is saved,
// and no output is written (the audio debug files, which the machine opens
// as it is made, are given up).
int abandon_start(machine_context* ctx) {
    audio_debug_discard();
    platform_shutdown();
    drop_battery_saves(ctx);
    context_destroy(ctx);
    return 1;
}

// The files the run will write, as the command line's check found them: the
// stages that a killed run left of them are removed once the run is sure to
// start, after its inputs and its start are taken.
struct planned_run {
    app_options checked;
    std::vector<planned_output> outputs;
};
planned_run planned;

void remove_stale_stages() {
    remove_stale_output_stages(planned.checked, planned.outputs);
}

int start_run(const app_options& options, const runtime_config& config) {
    machine_context* ctx = create_untraced_context(&config);
    if (ctx == nullptr) {
        std::fprintf(stderr, "Failed to create context\n");
        return 1;
    }
    context_set_title(ctx, game_title);
    lcd_transition_log_enabled = options.log_lcd_transitions;
    fallback_stats_enabled = options.log_frame_fallbacks || options.report_interpreter_hotspots;
    set_up_audio_debugging(options);
    if (!start_front_end(options)) {
        audio_debug_discard();
        context_destroy(ctx);
        return 1;
    }
    if (!take_inputs(ctx, options)) {
        return abandon_start(ctx);
    }
    claim_saves();
    if (!prepare_context(ctx, options) || !starts_as_recorded(ctx, options, options.load_state_path, false)) {
        return abandon_start(ctx);
    }
    remove_stale_stages();
    audio_debug_release_outputs();
    start_run_outputs(ctx, options);
    note_recording_start(ctx, options);
    if (options.report_interpreter_hotspots) {
        register_interpreter_report(ctx, options.hotspot_limit);
    }
    return options.benchmark ? run_benchmark(ctx, options) : run_normal(ctx, options);
}

// ---------------------------------------------------------------------------
// The differential run: generated code in the first context, the interpreter
// in the second.

bool prepare_differential_contexts(machine_context* generated, machine_context* interpreted,
                                   const app_options& options) {
    if (!install_embedded_rom(generated) || !install_embedded_rom(interpreted)) {
        return false;
    }
    if (options.data_mod_path != nullptr) {
        std::string first_why;
        std::string second_why;
        uint32_t first = data_mod_load(generated, options.data_mod_path, &first_why);
        uint32_t second = data_mod_load(interpreted, options.data_mod_path, &second_why);
        if (first != 0 || second != 0) {
            std::fprintf(stderr, "Data-mod activation failed for '%s': generated=%s interpreted=%s (%s)\n",
                         options.data_mod_path, data_mod_status_name(first), data_mod_status_name(second),
                         (first != 0 ? first_why : second_why).c_str());
            return false;
        }
        std::fputs(data_mod_activation_report(generated, options.data_mod_path).c_str(), stderr);
        if (!data_mod_code_patches(generated).empty()) {
            std::fprintf(stderr, "[DIFF] The data mod patches bytes that translated code runs as instructions (the "
                                 "[DATA-MOD] lines above): the generated machine runs the image's bytes there and "
                                 "the interpreter the patched ones, so the two machines differ by design once that "
                                 "code runs\n");
        }
    }
    if (options.differential_state_path != nullptr) {
        const char* path = options.differential_state_path;
        if (!savestate_load(generated, path) || !savestate_load(interpreted, path)) {
            std::fprintf(stderr, "Failed to load differential state: %s\n", path);
            return false;
        }
        std::fprintf(stderr, "[DIFF] Loaded comparison state: %s\n", path);
    }
    return true;
}

diff_options differential_settings(const app_options& options) {
    diff_options settings{};
    settings.max_steps = options.differential_max_steps;
    settings.max_frames = options.differential_max_frames;
    settings.log_interval = options.differential_log_interval;
    settings.compare_memory = options.differential_compare_memory ? 1 : 0;
    settings.log_fallbacks = options.differential_log_fallbacks ? 1 : 0;
    settings.fail_on_fallback = options.differential_fail_on_fallback ? 1 : 0;
    settings.inject_mismatch_step = options.differential_inject_mismatch_step;
    settings.input_script_text = options.input_script;
    return settings;
}

int run_differential_mode(const app_options& options, const runtime_config& config) {
    // A stop signal ends the run at its next frame, which then writes what
    // was asked, as the other runs do.
    machine_context* generated = create_untraced_context(&config);
    machine_context* interpreted = create_untraced_context(&config);
    if (generated == nullptr || interpreted == nullptr) {
        std::fprintf(stderr, "Failed to create differential contexts\n");
        context_destroy(generated);
        context_destroy(interpreted);
        return 1;
    }
    context_set_title(generated, game_title);
    context_set_title(interpreted, game_title);
    if (options.serial_stdout) {
        generated->host_callbacks.serial_byte = serial_stdout_callback;
    }
    fallback_stats_enabled = options.differential_log_fallbacks || options.differential_fail_on_fallback;
    bool matched = prepare_differential_contexts(generated, interpreted, options) &&
                   starts_as_recorded(generated, options, options.differential_state_path, true);
    if (matched) {
        remove_stale_stages();
        // The generated machine's traces under the names given, the
        // interpreter's beside them.
        open_context_traces(generated);
        open_context_traces(interpreted);
        diff_options settings = differential_settings(options);
        diff_result result{};
        matched = run_differential(generated, interpreted, &settings, &result);
        if (!matched && result.failing_step != 0 && !data_mod_code_patches(generated).empty()) {
            std::fprintf(stderr, "[DIFF] The data mod patches translated code (the [DATA-MOD] lines above): where "
                                 "the machines ran that code they differ by design, and the difference is the "
                                 "mod's, not the translation's\n");
        }
        if (options.report_performance_counters) {
            perf_counters_report(generated);
        }
        if (options.dump_state_path != nullptr && !write_state_snapshot(generated, options.dump_state_path)) {
            matched = false;
        }
    }
    context_destroy(generated);
    context_destroy(interpreted);
    return matched && !output_failure_noted() ? 0 : 1;
}

// The whole command line is checked before the log file is opened (and its
// old contents lost): every option and value, the save folder, every file
// the run reads and writes, the model the cartridge allows, and what the run
// is asked for against what it can give (run_requests.h). Sets the save
// folder; `checked_options` gets the options as read, `outputs` the files the
// run will write.
bool command_line_valid(int argc, char** argv, app_options* checked_options, std::vector<planned_output>* outputs) {
    app_options& checked = *checked_options;
    if (!check_options(argc, argv, &checked)) {
        return false;
    }
    std::string why;
    if (checked.save_dir != nullptr && checked.save_dir[0] == '\0') {
        // Not the folder beside the program, which holds the player's saves.
        std::fprintf(stderr, "Invalid save directory: '' (no folder named)\n");
        return false;
    }
    if (checked.save_dir != nullptr && !set_save_directory(checked.save_dir, &why)) {
        std::fprintf(stderr, "Invalid save directory: %s (%s)\n", checked.save_dir, why.c_str());
        return false;
    }
    *outputs = planned_outputs(checked);
    if (!run_files_valid(checked, game_title, *outputs)) {
        return false;
    }
    runtime_config config = *default_runtime_config();
    if (!choose_model(checked.model, &config)) {
        return false;
    }
    const std::string impossible = impossible_request(checked, built_in_run_facts());
    if (!impossible.empty()) {
        std::fprintf(stderr, "%s\n", impossible.c_str());
        return false;
    }
    return true;
}

// Standard error as the program was started, kept once the log takes its
// place: where a log that could not be written is still told of.
struct log_redirection {
    std::string path;
    int first_standard_error = -1;
};
log_redirection redirected_log;

}  // namespace

bool redirect_log_output(const char* path) {
    if (path == nullptr || *path == '\0') {
        return true;
    }
    // Opened without waiting: a pipe that nothing reads from is refused at
    // once instead of holding the start of the program.
    std::string why;
    const int log = open_output_descriptor(path, &why);
    std::fflush(stdout);
    if (log < 0 || dup2(log, STDOUT_FILENO) < 0) {
        if (log >= 0) {
            why = std::strerror(errno);
            close(log);
        }
        std::fprintf(stderr, "Failed to open log file '%s' for stdout redirection: %s\n", path, why.c_str());
        return false;
    }
    if (log != STDOUT_FILENO) {
        close(log);
    }
    redirected_log.path = path;
    if (!standard_stream_missing(STDERR_FILENO)) {
        redirected_log.first_standard_error = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) {
        std::fprintf(stdout, "Failed to open log file '%s' for stderr redirection: %s\n", path, std::strerror(errno));
        std::fflush(stdout);
        return false;
    }
    standard_streams_reopened();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::fprintf(stderr, "[LOG] Redirecting runtime output to %s\n", path);
    return true;
}

bool build_runtime_config(const app_options& options, runtime_config* config) {
    *config = *default_runtime_config();
    config->rtc_time_override = options.rtc_time_override ? 1 : 0;
    config->rtc_unix_time = options.rtc_unix_time;
    config->ignore_rtc_persistence = options.ignore_rtc_persistence ? 1 : 0;
    config->native_presentation = options.native_presentation;
    if (options.rtc_time_override) {
        std::printf("[KELP] RTC Unix time override: %llu\n", static_cast<unsigned long long>(options.rtc_unix_time));
    }
    if (options.benchmark || options.no_audio) {
        config->audio_enabled = 0;
    }
    return choose_model(options.model, config);
}

void apply_process_switches(const app_options& options) {
    trace_enabled = options.trace ? 1 : 0;
    instruction_limit = options.instruction_limit;
    stop_on_test_breakpoint = options.stop_on_test_breakpoint ? 1 : 0;
    scalar_timer_enabled = options.scalar_timer ? 1 : 0;
    eager_audio_enabled = options.eager_audio ? 1 : 0;
    render_pixels = options.benchmark ? 0 : 1;
    benchmark_mode = options.benchmark ? 1 : 0;
}

namespace {

// Lines that standard output or standard error lost (a pipe whose reader
// has gone, a full disk, a write that waited for its reader until a stop
// signal ended it) fail the run, after it has ended in order: a caller must
// not take a run whose results it never got for a success. Each loss is told
// on the other stream.
int settle_standard_streams(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int error = errno;
    std::string output_loss = standard_stream_loss(STDOUT_FILENO);
    const bool output_lost = !output_loss.empty() || !flushed;
    if (output_loss.empty() && error != 0) {
        output_loss = std::strerror(error);
    }
    const std::string error_loss = standard_stream_loss(STDERR_FILENO);
    auto told = [](const std::string& reason) { return reason.empty() ? reason : " (" + reason + ")"; };
    if (output_lost) {
        std::fprintf(stderr, "Standard output could not be written%s: lines of this run were lost\n",
                     told(output_loss).c_str());
    }
    if (!error_loss.empty()) {
        std::fprintf(stdout, "Standard error could not be written%s: lines of this run were lost\n",
                     told(error_loss).c_str());
        std::fflush(stdout);
    }
    // Both streams write into the log: a log that lost lines is told on
    // standard error as the program found it, when that takes the line
    // within a second (a reader who takes nothing never holds the end).
    pollfd first_error{redirected_log.first_standard_error, POLLOUT, 0};
    if (first_error.fd >= 0 && (output_lost || !error_loss.empty()) && poll(&first_error, 1, 1000) > 0) {
        const std::string line = "Log file '" + redirected_log.path + "' could not be written" +
                                 told(output_lost ? output_loss : error_loss) + ": lines of this run were lost\n";
        const ssize_t written = write(first_error.fd, line.data(), line.size());
        (void)written;
    }
    return output_lost || !error_loss.empty() ? 1 : status;
}

int run_command_line(int argc, char** argv) {
    ignore_write_signals();
    if (!command_line_valid(argc, argv, &planned.checked, &planned.outputs) ||
        !redirect_log_output(find_log_file_path(argc, argv))) {
        return 1;
    }
    app_options options;
    if (!parse_options(argc, argv, &options)) {
        return 1;
    }
    finish_options(&options);
    runtime_config config{};
    if (!build_runtime_config(options, &config)) {
        return 1;
    }
    apply_process_switches(options);
    if (!options.differential) {
        return start_run(options, config);
    }
    if (options.differential_max_frames > 0 && !options.differential_steps_given) {
        options.differential_max_steps = 0;
    }
    return run_differential_mode(options, config);
}

}  // namespace

int run_main(int argc, char** argv) {
    // A stop signal ends the run in order from the first step on, also one
    // that comes during start-up (the loop sees it after its first slice):
    // a line of the start-up that waits for its reader gives up on it, also
    // when the signal was ignored at start.
    install_stop_signal_handlers();
    guard_standard_streams();
    // Standard output goes out line by line also into a pipe or a file, as
    // standard error (unbuffered) does, so that one capture of both (2>&1)
    // holds the lines in the order they were written.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // The saves and outputs fail in order when memory runs out; anything
    // else that runs out of it ends the program with a line and status 1,
    // never an abort.
    int status = 1;
    try {
        status = run_command_line(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[KELP] The program ran out of memory and ends here: %s\n", memory_short_text());
    }
    try {
        return settle_standard_streams(status);
    } catch (const std::bad_alloc&) {
        return 1;
    }
}
