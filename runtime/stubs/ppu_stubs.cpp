// Placeholders of the picture processing unit.
#include "ppu/ppu.h"
#include "stubs/weak.h"

// Lets the runtime link without a picture unit: writes are dropped, register reads give 0xFF, and
// no state is kept.
PQ_WEAK void ppu_init(ppu_state*) {}
PQ_WEAK void ppu_reset(ppu_state*, machine_context*) {}
PQ_WEAK void ppu_sync(machine_context*) {}
PQ_WEAK uint8_t ppu_read_register(ppu_state*, uint16_t) { return 0xFF; }
PQ_WEAK void ppu_write_register(ppu_state*, machine_context*, uint16_t, uint8_t) {}
PQ_WEAK void ppu_clear_frame_ready(ppu_state*) {}
PQ_WEAK void oam_bug_read(machine_context*, uint16_t) {}
PQ_WEAK void oam_bug_write(machine_context*, uint16_t) {}
// The largest uint32_t puts the next event as far off as possible; 0 would read as one due now.
PQ_WEAK uint32_t ppu_dots_until_event(ppu_state*, machine_context*) { return 0xFFFFFFFF; }
