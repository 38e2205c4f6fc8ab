// Placeholders for the diagnostics subsystem. See weak.h.
#include "diag/diag.h"
#include "stubs/weak.h"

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
