// Placeholders for app/pending_interfaces.h (see there).
#include "app/pending_interfaces.h"
#include "stubs/weak.h"

// The functions here ignore their arguments and keep no state: debug settings are dropped, and
// savestate, battery and clock calls answer false without touching a file or buffer.
PQ_WEAK uint8_t fallback_stats_enabled = 0;
// Never null and valid for the whole run, whatever the reason number.
PQ_WEAK const char* fallback_reason_name(uint32_t) {
    return "unknown";
}
PQ_WEAK uint8_t render_pixels = 1;
PQ_WEAK void audio_debug_set_capture(bool) {}
PQ_WEAK void audio_debug_set_trace(bool) {}
PQ_WEAK void audio_debug_set_capture_seconds(uint32_t) {}
PQ_WEAK void audio_stats_set_verbose(bool) {}
// True for any text, null included, though the folder is neither checked nor kept.
PQ_WEAK bool set_save_directory(const char*) {
    return true;
}
PQ_WEAK bool savestate_save(machine_context*, const char*) {
    return false;
}
PQ_WEAK bool savestate_load(machine_context*, const char*) {
    return false;
}
PQ_WEAK bool load_battery_file(machine_context*, const char*, uint8_t*, uint64_t) {
    return false;
}
PQ_WEAK bool save_battery_file(machine_context*, const char*, const uint8_t*, uint64_t) {
    return false;
}
// On this false, `dst` still holds what the caller put there.
PQ_WEAK bool load_rtc_file(machine_context*, const char*, uint8_t*, uint64_t) {
    return false;
}
PQ_WEAK bool save_rtc_file(machine_context*, const char*, const uint8_t*, uint64_t) {
    return false;
}
