// Interface of the data mods and extension host.
#pragma once

#include <cstddef>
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

// ---------------------------------------------------------------------------
// Port module host, as the desktop front end uses it.

// One input event for the active port module: kind 0-10, pressed 1 for a press.
struct port_input_event {
    int32_t kind;
    uint8_t pressed;
};

// Status of the active port module; all zero when none is active.
struct port_status {
    uint8_t active;
    uint8_t headless;
    uint64_t input_events;
    uint64_t updates;
    uint64_t renders;
    uint64_t last_command_count;
    uint64_t extension_count;
    uint8_t input_captured;  // the module captures the pad
};
static_assert(sizeof(port_status) == 56);
static_assert(offsetof(port_status, input_captured) == 48);

// 0 success, 1 invalid event, 6 no module active.
int32_t port_dispatch_input(machine_context* ctx, const port_input_event* event);
port_status port_get_status(machine_context* ctx);
