// Helpers shared inside the persistence code (and its tests).
#pragma once

#include <string>
#include <vector>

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

// A stored file that this run neither loads nor saves over for a cause of the
// system: it could not be read (`reading`), or no save can be staged beside
// it; `error` is the system's error. The save files and the recovery copies
// apart, for the player's words.
struct outside_cause {
    bool recovery_copy = false;
    bool reading = true;
    int error = 0;
};
// The causes noted at the load of `ctx`, in order; empty for a context that
// had none. A context's load starts by forgetting what an earlier context at
// the same address left (forget_outside_causes).
std::vector<outside_cause> outside_causes(const machine_context* ctx);
void forget_outside_causes(const machine_context* ctx);
// Whether the load of `ctx` left its save file as it is, sound, because its
// recovery copy is newer (both may hold progress): the run saves to the copy.
bool save_file_older_than_copy(const machine_context* ctx);
