// The host callback table: everything that leaves the machine for its host
// (audio samples, serial bytes, battery RAM and clock data) goes through the
// eight slots of `host_callbacks` (see context.h).
#pragma once

#include "core/context.h"

// Installs a copy of all eight slots. When a battery loader appears for the
// first time, loads battery RAM and clock data for an attached cartridge.
// Nothing happens when either argument is null.
void set_host_callbacks(machine_context* ctx, const host_callbacks* table);
