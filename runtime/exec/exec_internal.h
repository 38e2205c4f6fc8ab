// Shared by the dispatch loop and the interpreter; not part of the engine's
// interface.
#pragma once

#include "core/clock.h"
#include "core/context.h"

// One dispatch pass or interpreted instruction counted toward the instruction
// limit. True when the limit has been reached: `stopped` is raised and the
// caller returns, so the run ends through the program's normal exit path.
static inline bool exec_limit_reached(machine_context* ctx) {
    return instruction_limit != 0 && count_instruction_limit(ctx, limit_site::engine);
}
