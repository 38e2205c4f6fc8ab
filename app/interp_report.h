// The interpreter report: what the interpreter ran in place of generated
// code, printed once when the run ends (however it ends) on standard error.
#pragma once

#include <cstdint>

#include "core/context.h"

void print_interpreter_report(const machine_context* ctx, uint32_t hotspot_limit);
// Registers the report for `ctx`: printed by `interpreter_report_at_exit`,
// which also becomes the instruction limit's `exit_callback` and, once per
// process, an entry of the process exit list.
void register_interpreter_report(machine_context* ctx, uint32_t hotspot_limit);
// Prints the registered report, if any, and withdraws the registration.
void interpreter_report_at_exit();
// Withdraws the registration without printing.
void unregister_interpreter_report();
