// Interface of the execution engine: dispatch loop, interpreter fallback and statistics, interpreter.
#pragma once

#include <cstdint>

#include "core/context.h"

// Stores `address` in `pc`, then runs dispatch passes until `stopped`,
// `halted`, `halt_bug` or `single_step` ends them. Called by the run loop.
void dispatch_generated(machine_context* ctx, uint16_t address);
// Runs one interpreted block from `address` (after the HALT bug, the byte at
// `pc` is fetched without advancing `pc`).
void interpreter_run(machine_context* ctx, uint16_t address);
