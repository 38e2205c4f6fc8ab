// The files of a run, checked before it opens or writes any of them: the
// outputs asked for can be written, no file of the run is one that another
// empties or replaces, and the save folder can be locked.
#include "app/start_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "apu/apu.h"
#include "diag/diag.h"
#include "platform/platform.h"

namespace {

// The frame dumps' files: each listed frame's, and those the present dumps
// may write. A refusal names the list that asks for the file, or the prefix
// that names it when one was given.
void add_frame_dumps(const app_options& options, std::vector<planned_output>* outputs) {
    frame_dump_list frames{};
    frame_dump_list present_frames{};
    const frame_dump_list none{};
    std::string problem;  // the lists were checked with the options
    parse_frame_list(options.dump_frames_text, &frames, &problem);
    parse_frame_list(options.dump_present_frames_text, &present_frames, &problem);
    const bool prefix_given = options.screenshot_prefix != nullptr;
    const std::string prefix = prefix_given ? options.screenshot_prefix : screenshot_prefix;
    for (std::string& path : frame_dump_outputs(prefix, frames, none)) {
        outputs->push_back({prefix_given ? "--screenshot-prefix" : "--dump-frames", std::move(path),
                            output_write::staged});
    }
    for (std::string& path : frame_dump_outputs(prefix, none, present_frames)) {
        outputs->push_back({prefix_given ? "--screenshot-prefix" : "--dump-present-frames", std::move(path),
                            output_write::staged});
    }
}

// The trace files a context opens: the name given for the first context,
// and in a differential run the second context's own name beside it.
void add_traces(const char* option, const char* path, bool differential, std::vector<planned_output>* outputs) {
    if (path == nullptr) return;
    outputs->push_back({option, path, output_write::in_place});
    if (differential) outputs->push_back({option, trace_path_for_slot(path, 1), output_write::in_place});
}

// A differential run's second machine writes its trace beside the first
// one's, under the name with ".2" (t.2.log for t.log): where the first is no
// file (a device, a pipe, a descriptor of the program) and nothing is at the
// second name, that would be a new file in a folder such as /dev. Says so,
// naming the trace; false then.
bool second_traces_valid(const app_options& options) {
    if (!options.differential) return true;
    const std::pair<const char*, const char*> traces[] = {{"--trace-entries", options.entry_trace_path},
                                                          {"KELP_PPU_TRACE", ppu_trace_path}};
    for (const auto& [option, path] : traces) {
        if (path == nullptr || path[0] == '\0' || !output_written_in_place(path)) continue;
        const std::string second = trace_path_for_slot(path, 1);
        struct stat info {};
        if (lstat(second.c_str(), &info) == 0) continue;
        std::fprintf(stderr,
                     "Cannot write %s '%s': a differential run writes the second machine's trace beside the first "
                     "one's, and '%s' is no file (a device, a pipe or a descriptor); name a file for the trace\n",
                     option, second.c_str(), path);
        return false;
    }
    return true;
}

// The recording a run makes keeps the savestate of its start in the folder
// "<recording>.start" beside it, made when the run starts: something else at
// that name, or a folder that cannot be written, refuses the run. A recording
// written as it stands (a device, a pipe) keeps none.
// Whether `path` names a savestate of a start in the folder `folder`
// ("start-<hash>.state"), through links and "..".
bool names_kept_start(const std::string& path, const std::string& folder) {
    std::error_code error;
    const std::filesystem::path name(path);
    const std::string leaf = name.filename().string();
    if (!leaf.starts_with("start-") || !leaf.ends_with(".state")) return false;
    const std::filesystem::path there = std::filesystem::weakly_canonical(
        std::filesystem::absolute(name.parent_path().empty() ? "." : name.parent_path(), error), error);
    const std::filesystem::path kept =
        std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
    return !error && there == kept;
}

bool recording_start_folder_valid(const app_options& options, const std::vector<planned_output>& outputs) {
    if (options.record_input_paths.empty() || options.record_input_paths.back()[0] == '\0') return true;
    const char* recording = options.record_input_paths.back();
    if (output_written_in_place(recording)) return true;
    const std::string folder = run_start_copy_folder(recording);
    // Another output among those savestates would take the place of a start.
    for (const planned_output& out : outputs) {
        if (names_kept_start(out.path, folder)) {
            std::fprintf(stderr,
                         "Cannot write %s '%s': the recording '%s' keeps the savestates of its starts in '%s' under "
                         "such names\n",
                         out.option, out.path.c_str(), recording, folder.c_str());
            return false;
        }
    }
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return true;  // made at the start, in the recording's own folder
    std::string problem;
    if (stat(folder.c_str(), &info) != 0) {
        problem = errno == ELOOP ? "it is a chain of links that does not end" : "it is a link to nothing";
    } else if (!S_ISDIR(info.st_mode)) {
        problem = "it is no folder";
    } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
        problem = std::string("it cannot be written (") + std::strerror(errno) + ")";
    }
    if (problem.empty()) return true;
    std::fprintf(stderr,
                 "Cannot write --record-input '%s': the savestate of its start is kept in '%s' beside it, and %s\n",
                 recording, folder.c_str(), problem.c_str());
    return false;
}

// Whether `path` names standard output or standard error.
bool names_standard_stream(const std::string& path) {
    resolved_name resolved;
    std::string why;
    return resolve_name(path.c_str(), &resolved, &why) && (resolved.descriptor == 1 || resolved.descriptor == 2);
}

// Every output the run will write can be written: its folder exists and
// can be written, it is no folder itself, its name fits its file system, a
// pipe there has a reader, and the name its stage takes is free for one.
// Through standard output or error, with a log file, it goes into the log.
// Says which cannot.
bool outputs_writable(const std::vector<planned_output>& outputs, bool log_file) {
    for (const planned_output& out : outputs) {
        if (log_file && names_standard_stream(out.path)) continue;
        const std::string problem = output_target_problem(out.path.c_str(), out.how);
        if (!problem.empty()) {
            std::fprintf(stderr, "Cannot write %s '%s': %s\n", out.option, out.path.c_str(), problem.c_str());
            return false;
        }
    }
    return true;
}

run_file input_file(const char* option, const char* path, bool savestate) {
    run_file file;
    file.what = option;
    file.name = path;
    file.use = file_use::read;
    file.requested = true;
    file.savestate = savestate;
    return file;
}

// Every file the run reads and writes, the run's own first, then standard
// output and error, the inputs and the outputs, in the order a refusal
// prefers to name (the later of two).
std::vector<run_file> files_of_the_run(const app_options& options, const char* title,
                                       const std::vector<planned_output>& outputs) {
    // The save folder's files and the preferences count in every kind of
    // run: a differential run, which reads and writes neither, must not
    // write over them either (another run may be playing from them).
    std::vector<run_file> files = save_folder_files(title);
    run_file preferences;
    preferences.what = "this run's preferences file";
    preferences.name = runtime_prefs_path();
    preferences.use = file_use::replaced;
    files.push_back(preferences);
    if (options.log_file == nullptr) {
        for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            run_file stream;
            stream.what = fd == STDOUT_FILENO ? "standard output" : "standard error";
            stream.use = file_use::appended;
            stream.descriptor = fd;
            files.push_back(stream);
        }
    }
    if (options.load_state_path != nullptr) {
        files.push_back(input_file("--load-state-file", options.load_state_path, true));
    }
    if (options.differential_state_path != nullptr) {
        files.push_back(input_file("--differential-state", options.differential_state_path, true));
    }
    if (options.data_mod_path != nullptr) {
        files.push_back(input_file("--data-mod", options.data_mod_path, false));
    }
    if (options.input_script != nullptr && options.input_script[0] == '@') {
        files.push_back(input_file("--input", options.input_script + 1, false));
        files.back().shown = options.input_script;
    }
    if (options.log_file != nullptr && options.log_file[0] != '\0') {
        run_file log;
        log.what = "--log-file";
        log.name = options.log_file;
        log.use = file_use::emptied;
        log.requested = true;
        log.log = true;
        files.push_back(log);
    }
    for (const planned_output& out : outputs) {
        run_file file;
        file.what = out.option;
        file.name = out.path;
        file.use = out.how == output_write::staged ? file_use::replaced : file_use::emptied;
        file.requested = true;
        file.savestate = std::strcmp(out.option, "--save-state-file") == 0;
        files.push_back(file);
    }
    return files;
}

// Says a refusal on standard error, or on standard output when standard
// error writes into one of the run's files (which the line would change),
// or nowhere when both do.
void say_refusal(const std::string& message, const std::vector<run_file>& files) {
    if (!descriptor_writes_into(STDERR_FILENO, files)) {
        std::fprintf(stderr, "%s\n", message.c_str());
    } else if (!descriptor_writes_into(STDOUT_FILENO, files)) {
        std::fprintf(stdout, "%s\n", message.c_str());
        std::fflush(stdout);
    }
}

// Whether every file the run writes (its outputs, the log, standard output
// and error) stays out of the save folder another running program holds:
// writing its battery RAM file, its lock file or a slot would destroy what
// that program saves, or let a third program take its folder. One that does
// not is refused, saying whose folder it is.
bool outside_held_save_folders(const app_options& options, const char* title,
                               const std::vector<planned_output>& outputs, const std::vector<run_file>& files) {
    const auto refuse = [&](const std::string& what, const std::string& held) {
        say_refusal(what + ": " + held, files);
        return false;
    };
    // The run's own save folder, held by another program, is the claim's
    // business: the run starts, and writes nothing there.
    const std::string own = options.differential ? std::string() : save_folder_of(title);
    if (options.log_file != nullptr && options.log_file[0] != '\0') {
        const std::string held = output_in_held_save_folder(options.log_file, title, own);
        if (!held.empty()) return refuse(std::string("Cannot write --log-file '") + options.log_file + "'", held);
    } else {
        for (const char* stream : {"/dev/stdout", "/dev/stderr"}) {
            const std::string held = output_in_held_save_folder(stream, title, own);
            const char* name = stream[5] == 's' && stream[8] == 'o' ? "standard output" : "standard error";
            if (!held.empty()) return refuse(std::string("Cannot use ") + name, held);
        }
    }
    for (const planned_output& out : outputs) {
        const std::string held = output_in_held_save_folder(out.path.c_str(), title, own);
        if (!held.empty()) return refuse("Cannot write " + std::string(out.option) + " '" + out.path + "'", held);
    }
    return true;
}

}  // namespace

std::vector<planned_output> planned_outputs(const app_options& options) {
    std::vector<planned_output> outputs;
    // An empty name is checked as any other, and refused: it names no file.
    const auto add = [&outputs](const char* option, const char* path, output_write how) {
        if (path != nullptr) outputs.push_back({option, path, how});
    };
    add("--dump-state", options.dump_state_path, output_write::staged);
    add("--save-state-file", options.save_state_path, output_write::staged);
    // Each recording asked for is written, the earlier ones when the next
    // one starts.
    std::vector<std::string> recordings;
    for (const char* path : options.record_input_paths) {
        // An empty name records nothing.
        if (*path == '\0' || std::find(recordings.begin(), recordings.end(), path) != recordings.end()) continue;
        recordings.emplace_back(path);
        add("--record-input", path, output_write::staged);
    }
    add_traces("--trace-entries", options.entry_trace_path, options.differential, &outputs);
    add_frame_dumps(options, &outputs);
    // The audio debug files, where the run has a sound unit to capture: their
    // names are fixed, so another run in the same folder may be writing them
    // (its locked stage refuses this run).
    if (!options.differential && !options.benchmark && !options.no_audio) {
        add("--debug-audio", options.debug_audio ? audio_capture_file_name : nullptr, output_write::staged);
        add("--debug-audio-trace", options.debug_audio_trace ? audio_trace_file_name : nullptr,
            output_write::staged);
    }
    ppu_trace_init();
    if (ppu_trace_path != nullptr) {
        add_traces("KELP_PPU_TRACE", ppu_trace_path, options.differential, &outputs);
    }
    return outputs;
}

bool run_files_valid(const app_options& options, const char* title, const std::vector<planned_output>& outputs) {
    const std::vector<run_file> files = files_of_the_run(options, title, outputs);
    const run_file_clash clash = find_run_file_clash(files, options.log_file != nullptr);
    if (!clash.message.empty()) {
        say_refusal(clash.message, files);
        return false;
    }
    if (!outside_held_save_folders(options, title, outputs, files) || !second_traces_valid(options) ||
        !outputs_writable(outputs, options.log_file != nullptr) || !recording_start_folder_valid(options, outputs)) {
        return false;
    }
    keep_run_files(files, title);
    // Permissions may allow what the save folder refuses (/proc, /sys for
    // root): only a file made and locked there proves that the run can lock
    // it and save there. Made last, when nothing else stops the run.
    if (!options.differential) {
        const std::string folder = save_folder_of(title);
        const std::string problem = folder_lock_problem(folder);
        if (!problem.empty() && options.save_dir != nullptr) {
            std::fprintf(stderr, "Invalid save directory: %s (it cannot be written: %s)\n", options.save_dir,
                         problem.c_str());
            return false;
        }
        if (!problem.empty()) {
            std::fprintf(stderr, "Cannot save in the save folder '%s': %s\n", folder.c_str(), problem.c_str());
            return false;
        }
    }
    return true;
}

void remove_stale_output_stages(const app_options& options, const std::vector<planned_output>& outputs) {
    for (const planned_output& out : outputs) {
        if (out.how == output_write::staged) remove_stale_output_stage(out.path.c_str());
    }
    if (options.dumps_frames || options.dumps_present_frames) {
        const std::string prefix = options.screenshot_prefix != nullptr ? options.screenshot_prefix
                                                                         : screenshot_prefix;
        for (const std::string& dump : frame_dump_stages_there(prefix)) {
            remove_stale_output_stage(dump.c_str());
        }
    }
}
