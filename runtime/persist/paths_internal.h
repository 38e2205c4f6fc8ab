// Helpers shared inside the persistence code (and its tests).
#pragma once

#include <string>

#include "core/context.h"

// The save id of a recovery copy (written after a rejected load) is the save
// id followed by this.
constexpr const char* recovery_suffix = ".recovered";

// The extensions of the files saved under one name: battery RAM, the clock,
// and the savestate of slot 0 to savestate_slots - 1 (".state1" on).
constexpr const char* battery_extension = ".sav";
constexpr const char* rtc_extension = ".rtc";
std::string savestate_extension(int slot);

// The header title bytes 0x134-0x143 up to the first byte outside printable
// ASCII; empty when the image has no complete title field.
std::string header_title_text(const machine_context* ctx);

// The folder for save files when no save directory is set: `base_path` (the
// program's folder) when it is writable, else the preference folder of
// `application`, which is reported once. Empty when `base_path` is empty.
std::string save_folder_for(const std::string& base_path, bool base_writable, const char* application);
