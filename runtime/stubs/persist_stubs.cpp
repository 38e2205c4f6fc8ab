// Placeholders of persistence and the real-time clock.
#include <filesystem>

#include "persist/persist.h"
#include "stubs/weak.h"

PQ_WEAK bool load_battery_ram(machine_context*) { return false; }
PQ_WEAK bool load_rtc_state(machine_context*) { return false; }
PQ_WEAK bool persistence_save(machine_context*) { return false; }
PQ_WEAK void rtc_reset(machine_context*) {}
PQ_WEAK void rtc_advance_cycles(machine_context*, uint32_t) {}

// Artefact paths stay where they were asked for, in lexically normal form.
PQ_WEAK std::string resolve_artifact_path(const char* requested, const char*) {
    if (!requested || !*requested) return {};
    return std::filesystem::path(requested).lexically_normal().string();
}
