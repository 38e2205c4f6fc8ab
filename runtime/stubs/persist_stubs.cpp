// Placeholders of persistence and the real-time clock.
#include "persist/persist.h"
#include "stubs/weak.h"

PQ_WEAK bool load_battery_ram(machine_context*) { return false; }
PQ_WEAK bool load_rtc_state(machine_context*) { return false; }
PQ_WEAK bool persistence_save(machine_context*) { return false; }
PQ_WEAK void rtc_reset(machine_context*) {}
PQ_WEAK void rtc_advance_cycles(machine_context*, uint32_t) {}

PQ_WEAK bool load_battery_file(machine_context*, const char*, uint8_t*, uint64_t) { return false; }
PQ_WEAK bool save_battery_file(machine_context*, const char*, const uint8_t*, uint64_t) { return false; }
PQ_WEAK bool load_rtc_file(machine_context*, const char*, uint8_t*, uint64_t) { return false; }
PQ_WEAK bool save_rtc_file(machine_context*, const char*, const uint8_t*, uint64_t) { return false; }
PQ_WEAK std::string savestate_slot_path(const machine_context*, int) { return {}; }
PQ_WEAK std::string get_pref_dir(const char*) { return {}; }
PQ_WEAK bool write_file_transaction(const char*, const uint8_t*, uint64_t, persistence_kind) { return false; }
PQ_WEAK bool ensure_parent_directories(const char*) { return false; }
PQ_WEAK bool savestate_save(machine_context*, const char*) { return false; }
PQ_WEAK bool savestate_load(machine_context*, const char*) { return false; }
