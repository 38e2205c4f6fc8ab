// Interface of the persistence, cartridge attach and savestates.
#pragma once

#include <cstdint>

#include "core/context.h"

// ---------------------------------------------------------------------------
// Cartridge attach and external RAM.

// Attaches a copy of `size` bytes at `image`: controller type, multicart
// wiring, zero-filled external RAM, then battery RAM and clock data through
// the host callbacks. Refuses (false, with a message on standard error, the
// context unchanged) an image whose size is not a whole number of 16 KiB
// banks, whose controller type the bus does not model, or whose header
// announces cartridge RAM without giving it a size. False also when the copy
// cannot be allocated (the context then has no image).
bool context_load_rom(machine_context* ctx, const uint8_t* image, uint64_t size);
// Sets the title (at most 63 characters); null or empty leaves it empty.
void context_set_title(machine_context* ctx, const char* name);
bool cart_has_battery(uint8_t type);
bool cart_has_rtc(uint8_t type);

// ---------------------------------------------------------------------------
// Battery RAM and clock persistence.

bool load_battery_ram(machine_context* ctx);
bool load_rtc_state(machine_context* ctx);
bool persistence_save(machine_context* ctx);

// ---------------------------------------------------------------------------
// Real-time clock.

// All clock registers 0, clock running.
void rtc_reset(machine_context* ctx);
// Advance by system cycles.
void rtc_advance_cycles(machine_context* ctx, uint32_t cycles);

#include <string>

// Path under which an output file of the test tooling is written: empty for
// a null or empty request, otherwise the request in lexically normal form
// (relative paths stay relative to the working directory on the desktop).
std::string resolve_artifact_path(const char* requested, const char* application);
