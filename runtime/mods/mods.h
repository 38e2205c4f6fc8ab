// Interface of the data mods and extension host.
#pragma once

#include "core/context.h"

// Loads and verifies the data-mod file at `path` against the context's image
// and installs it as the ROM overlay. 0 on success, else a status code.
uint32_t data_mod_load(machine_context* ctx, const char* path);
// Fixed text of a data-mod status code.
const char* data_mod_status_name(uint32_t status);
// Entries of the context's loaded data mod; 0 when none.
uint64_t data_mod_entry_count(const machine_context* ctx);
