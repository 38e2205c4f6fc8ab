// Interface of the diagnostics and test harness.
#pragma once

#include "core/context.h"

// Entry trace: one line "%d:%04x" (bank, address) per dispatch pass and per
// interpreted block or taken transfer, when the context's entry trace is on.
void trace_entry(machine_context* ctx, uint16_t bank, uint16_t address);
