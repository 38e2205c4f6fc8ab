// Requested outputs that could not be written: entry traces, PPU traces,
// input recordings and frame dumps. Each failure prints its own message
// where it happens; the run then ends with exit status 1.
#include "diag/diag.h"

namespace {

uint32_t failed_outputs = 0;

}  // namespace

void note_output_failure() {
    failed_outputs += 1;
}

bool output_failure_noted() {
    return failed_outputs != 0;
}

void clear_output_failures() {
    failed_outputs = 0;
}
