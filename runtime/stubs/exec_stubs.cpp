// Placeholders of the execution engine. Without it no guest code runs; tests
// may install `guest_code_stand_in` to execute a few instructions instead.
#include "core/clock.h"
#include "exec/exec.h"
#include "stubs/weak.h"

PQ_WEAK void dispatch_generated(machine_context* ctx, uint16_t address) {
    ctx->pc = address;
    if (guest_code_stand_in) guest_code_stand_in(ctx, address, false);
}

PQ_WEAK void interpreter_run(machine_context* ctx, uint16_t address) {
    ctx->pc = address;
    if (guest_code_stand_in) guest_code_stand_in(ctx, address, true);
}
