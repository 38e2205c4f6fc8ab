// Interfaces of neighbouring subsystems that are being written now; each
// declaration moves to its subsystem's header when that subsystem lands.
#pragma once

#include <cstdint>

#include "core/context.h"

extern uint8_t fallback_stats_enabled;
const char* fallback_reason_name(uint32_t reason);
extern uint8_t render_pixels;
void audio_debug_set_capture(bool on);
void audio_debug_set_trace(bool on);
void audio_debug_set_capture_seconds(uint32_t seconds);
void audio_stats_set_verbose(bool on);
bool set_save_directory(const char* text);
bool savestate_save(machine_context* ctx, const char* path);
bool savestate_load(machine_context* ctx, const char* path);
bool load_battery_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size);
bool save_battery_file(machine_context* ctx, const char* save_id, const uint8_t* data, uint64_t size);
bool load_rtc_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size);
bool save_rtc_file(machine_context* ctx, const char* save_id, const uint8_t* data, uint64_t size);
