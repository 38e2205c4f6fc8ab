// The files of a run, checked before it opens or writes any of them.
#pragma once

#include <string>
#include <vector>

#include "app/options.h"
#include "persist/persist.h"

// A file the run will open for writing: the option that asks for it, its
// path, and how it is written.
struct planned_output {
    const char* option;
    std::string path;
    output_write how;
};

// Every file the run will open for writing, as the options name it (the log
// file aside, which is opened before the run).
std::vector<planned_output> planned_outputs(const app_options& options);

// Checks every file the run (of the game `title`) will read and write before
// anything is opened or written, also the log file: none is a file, or the
// stage of a file, that another one empties or replaces (the saves and their
// recovery copies, the lock file, the preferences, each input and output,
// standard output and error); each output can be written; and a lock can be
// taken in the save folder. Says which cannot and why; false then.
bool run_files_valid(const app_options& options, const char* title, const std::vector<planned_output>& outputs);

// Removes the stages a killed run left of the run's staged outputs (the
// frame dumps of any frame with the run's prefix among them).
void remove_stale_output_stages(const app_options& options, const std::vector<planned_output>& outputs);
