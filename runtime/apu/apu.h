// Interface of the audio processing unit.
#pragma once

#include <cstdint>

#include "core/context.h"

struct apu_state;

// A zero-filled record, or null.
apu_state* apu_create();
void apu_destroy(apu_state* apu);
void apu_reset(apu_state* apu);
// FF10-FF3F, after audio_flush.
uint8_t apu_read_register(machine_context* ctx, uint16_t address);
void apu_write_register(machine_context* ctx, uint16_t address, uint8_t value);
// Advance over a stretch of CPU time starting at divider value `div_start`.
void apu_advance_with_div(machine_context* ctx, uint16_t div_start, uint32_t cpu_cycles, bool double_speed,
                          uint8_t carry);
// The divider was reset from `div_before`.
void apu_on_div_reset(apu_state* apu, uint16_t div_before, bool double_speed);
// FF76 and FF77.
uint8_t apu_read_pcm12(apu_state* apu);
uint8_t apu_read_pcm34(apu_state* apu);
// Called by tick at the end of its full path.
void apu_accumulate(machine_context* ctx, uint16_t div_before, uint32_t cpu_cycles, uint32_t system_cycles,
                    bool double_speed, uint8_t carry);
// Clear and enable the process-wide audio statistics.
void audio_stats_reset();

// Snapshot of the APU record for savestates. `apu_validate_state` checks a
// record without touching any machine and prints one line naming the first
// bad field; `apu_load_state` runs it before copying.
size_t apu_state_size();
bool apu_save_state(const apu_state* apu, void* destination, size_t size);
bool apu_validate_state(const void* source, size_t size);
bool apu_load_state(apu_state* apu, const void* source, size_t size);
