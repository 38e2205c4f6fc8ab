// Interface of the data mods and extension host.
#pragma once

#include <cstdint>

#include "core/context.h"

// A byte of the cartridge image at `offset`, through the loaded data mod
// unless `bypass_overlay`; 0xFF outside the image.
uint8_t data_mod_read_rom_byte(const machine_context* ctx, uint64_t offset, bool bypass_overlay);
void data_mod_unload(machine_context* ctx);
void port_deactivate(machine_context* ctx);

// Loads and verifies the data-mod file at `path` against the context's image
// and installs it as the ROM overlay. 0 on success, else a status code.
uint32_t data_mod_load(machine_context* ctx, const char* path);
// Fixed text of a data-mod status code.
const char* data_mod_status_name(uint32_t status);
// Entries of the context's loaded data mod; 0 when none.
uint64_t data_mod_entry_count(const machine_context* ctx);
