// Interface of the data mods and extension host.
#pragma once

#include <cstdint>

#include "core/context.h"

// A byte of the cartridge image at `offset`, through the loaded data mod
// unless `bypass_overlay`; 0xFF outside the image.
uint8_t data_mod_read_rom_byte(const machine_context* ctx, uint64_t offset, bool bypass_overlay);
void data_mod_unload(machine_context* ctx);
void port_deactivate(machine_context* ctx);
