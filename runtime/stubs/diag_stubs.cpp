// Placeholders of the diagnostics: no traces, no counters.
#include "diag/diag.h"
#include "stubs/weak.h"

PQ_WEAK void trace_entry(machine_context*, uint16_t, uint16_t) {}
