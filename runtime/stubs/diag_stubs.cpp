// Placeholders of the diagnostics and test harness.
#include "diag/diag.h"
#include "stubs/weak.h"

PQ_WEAK uint8_t lcd_transition_log_enabled = 0;

PQ_WEAK void set_entry_trace_path(const char*) {}
PQ_WEAK bool install_input_script(const char*) {
    return true;
}
PQ_WEAK void start_input_recording(const char*) {}
PQ_WEAK void set_dump_frames(const char*) {}
PQ_WEAK void set_dump_present_frames(const char*) {}
PQ_WEAK void set_screenshot_prefix(const char*) {}
PQ_WEAK void perf_counters_report(machine_context*) {}
PQ_WEAK bool state_dump_json(machine_context*, const char*) {
    return false;
}
PQ_WEAK bool run_differential(machine_context*, machine_context*, const diff_options*, diff_result*) {
    return false;
}
