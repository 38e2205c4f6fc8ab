// Placeholders of the diagnostics: no traces, no counters.
#include "diag/diag.h"
#include "stubs/weak.h"

// Stands in for tracing, input scripts, recording, frame dumps and state comparison, so that
// callers need no conditional code. The functions ignore their arguments and keep nothing, so
// setting a path or starting a recording has no later effect. The variables hold fixed defaults
// that no function here changes.
PQ_WEAK char* entry_trace_path = nullptr;
PQ_WEAK char* ppu_trace_path = nullptr;
PQ_WEAK uint64_t ppu_trace_first_frame = 0;
PQ_WEAK uint64_t ppu_trace_last_frame = 0;

PQ_WEAK void ppu_trace_init() {}
PQ_WEAK void trace_irq_service(machine_context*, const char*, uint16_t, uint8_t, uint8_t, uint8_t, uint16_t,
                               uint16_t) {}
PQ_WEAK void trace_vram_write(machine_context*, uint16_t, uint8_t, uint8_t, const char*) {}
PQ_WEAK void trace_oam_write(machine_context*, uint16_t, uint8_t, uint8_t, const char*) {}
PQ_WEAK void trace_dma_start(machine_context*, uint8_t) {}
PQ_WEAK void perf_counters_reset(machine_context*) {}
PQ_WEAK void trace_entry(machine_context*, uint16_t, uint16_t) {}

PQ_WEAK uint8_t lcd_transition_log_enabled = 0;

PQ_WEAK void set_entry_trace_path(const char*) {}
// Reports success for any script, although none is read or played; true is no proof that input
// will follow.
PQ_WEAK bool install_input_script(const char*) {
    return true;
}
PQ_WEAK void start_input_recording(const char*) {}
PQ_WEAK void set_dump_frames(const char*) {}
PQ_WEAK void set_dump_present_frames(const char*) {}
PQ_WEAK void set_screenshot_prefix(const char*) {}
PQ_WEAK void perf_counters_report(machine_context*) {}
// False tells the caller that no dump was written.
PQ_WEAK bool state_dump_json(machine_context*, const char*) {
    return false;
}
// The result record is not filled in, so after false it holds whatever the caller put there.
PQ_WEAK bool run_differential(machine_context*, machine_context*, const diff_options*, diff_result*) {
    return false;
}

// False for every frame, whatever the first and last frame variables hold.
PQ_WEAK bool ppu_trace_enabled(const machine_context*, uint64_t) { return false; }
PQ_WEAK void trace_ppu_line(machine_context*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                            uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, bool) {}
PQ_WEAK void trace_ppu_write(machine_context*, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
PQ_WEAK void trace_oam_snapshot(machine_context*, const char*) {}
PQ_WEAK void trace_stat_check(machine_context*, const char*, uint8_t, uint8_t, uint8_t, uint8_t,
                              uint8_t, uint8_t, bool, bool) {}
PQ_WEAK void trace_stat_request(machine_context*, const char*, uint8_t, uint8_t, uint8_t, uint8_t,
                                uint8_t, uint8_t) {}
PQ_WEAK void note_lcd_transition(machine_context*, bool, uint8_t, uint8_t, uint8_t, uint8_t) {}
// Both masks keep all bits set, since `evaluate_input_script` does nothing here.
PQ_WEAK uint8_t script_dpad_mask = 0xFF;
PQ_WEAK uint8_t script_button_mask = 0xFF;
PQ_WEAK void evaluate_input_script(machine_context*) {}
PQ_WEAK void update_input_recording(uint64_t) {}
PQ_WEAK void stop_input_recording() {}
PQ_WEAK frame_dump_list dump_frame_list = {};
PQ_WEAK frame_dump_list dump_present_frame_list = {};
// Matches no frame, even if the caller passes a filled list.
PQ_WEAK bool frame_list_contains(const int32_t*, int32_t, int32_t) { return false; }
// Not weak: an object with a destructor needs exactly one definition. The
// diagnostics delete this one when they define the prefix.
std::string screenshot_prefix = "screenshot";
