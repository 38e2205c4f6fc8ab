// Placeholders of the audio processing unit: no APU is created.
#include "apu/apu.h"
#include "stubs/weak.h"

// Lets the program link and run silently without sound: each function is a weak definition that a
// real one replaces at link time.
PQ_WEAK apu_state* apu_create() { return nullptr; }
PQ_WEAK void apu_destroy(apu_state*) {}
PQ_WEAK void apu_reset(apu_state*) {}
// Every register reads as 0xFF, whatever was written to it before.
PQ_WEAK uint8_t apu_read_register(machine_context*, uint16_t) { return 0xFF; }
PQ_WEAK void apu_write_register(machine_context*, uint16_t, uint8_t) {}
PQ_WEAK void apu_advance_with_div(machine_context*, uint16_t, uint32_t, bool, uint8_t) {}
PQ_WEAK void apu_on_div_reset(apu_state*, uint16_t, bool) {}
PQ_WEAK uint8_t apu_read_pcm12(apu_state*) { return 0x00; }
PQ_WEAK uint8_t apu_read_pcm34(apu_state*) { return 0x00; }
PQ_WEAK void apu_accumulate(machine_context*, uint16_t, uint32_t, uint32_t, bool, uint8_t) {}
PQ_WEAK void audio_stats_reset() {}
PQ_WEAK size_t apu_state_size() { return 0; }
// Saving, validating and loading all report failure and leave the buffers untouched, in keeping
// with the state size of 0.
PQ_WEAK bool apu_save_state(const apu_state*, void*, size_t) { return false; }
PQ_WEAK bool apu_validate_state(const void*, size_t) { return false; }
PQ_WEAK bool apu_load_state(apu_state*, const void*, size_t) { return false; }
