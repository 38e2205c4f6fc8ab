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

// ---------------------------------------------------------------------------
// Used by the desktop front end.

#include <string>

// File-backed host callbacks for the battery_load/battery_save/rtc_load/
// rtc_save slots of the host table.
bool load_battery_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size);
bool save_battery_file(machine_context* ctx, const char* save_id, const uint8_t* data, uint64_t size);
bool load_rtc_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size);
bool save_rtc_file(machine_context* ctx, const char* save_id, const uint8_t* data, uint64_t size);

// `slot` is the 0-based slot index; it is clamped to 0-9.
std::string savestate_slot_path(const machine_context* ctx, int slot);
std::string get_pref_dir(const char* application);

using persistence_kind = int32_t;
// The front end's preferences file.
constexpr persistence_kind persistence_preferences = 3;
bool write_file_transaction(const char* destination, const uint8_t* data, uint64_t size,
                            persistence_kind kind);
bool ensure_parent_directories(const char* path);

bool savestate_save(machine_context* ctx, const char* path);
bool savestate_load(machine_context* ctx, const char* path);
