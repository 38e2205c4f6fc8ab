// The top of the program: log redirection, options, configuration, and the
// start-up of a normal, benchmark or differential run.
#pragma once

#include "app/options.h"
#include "core/context.h"

// Exit status of the process: 0 success, 1 failure, 64 return to launcher.
int run_main(int argc, char** argv);

// Sends standard output and standard error, unbuffered, into the file at
// `path` (truncated). Null or empty changes nothing. False, with a message,
// when the file cannot be used.
bool redirect_log_output(const char* path);

// The configuration of a run from the embedded cartridge's record and the
// options, with the model chosen by --model. False, with a message, when the
// model cannot be used.
bool build_runtime_config(const app_options& options, runtime_config* config);

// Writes the process-wide switches that the options set.
void apply_process_switches(const app_options& options);
