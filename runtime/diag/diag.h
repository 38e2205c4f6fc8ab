// Interface of the diagnostics and test harness.
#pragma once

#include "core/context.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// PPU trace. Every record tests `ppu_trace_enabled` itself, so callers need
// no test of their own.

bool ppu_trace_enabled(const machine_context* ctx, uint64_t frame);
void trace_ppu_line(machine_context* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat,
                    uint8_t scx, uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0,
                    uint8_t obp1, uint8_t window_line, bool window_triggered);
void trace_ppu_write(machine_context* ctx, uint16_t address, uint8_t old_value, uint8_t new_value,
                     uint8_t ly, uint8_t mode);
void trace_oam_snapshot(machine_context* ctx, const char* reason);
void trace_stat_check(machine_context* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                      uint8_t state, uint8_t enable, uint8_t active, bool prev, bool line);
void trace_stat_request(machine_context* ctx, const char* reason, uint8_t ly, uint8_t mode,
                        uint8_t stat, uint8_t active, uint8_t if_before, uint8_t if_after);

// LCD on/off accounting and its "[LCD]" log lines.
void note_lcd_transition(machine_context* ctx, bool switched_on, uint8_t old_lcdc, uint8_t new_lcdc,
                         uint8_t ly, uint8_t mode);

// ---------------------------------------------------------------------------
// Frame dumps.

// Prints "[AUTO] Frame %d hash: %08X" for the pixels, then writes them as a
// binary PPM to the artefact path of `file_name` and prints the saved line.
void write_frame_ppm(const char* file_name, const uint32_t* pixels, uint32_t width, uint32_t height,
                     int32_t frame);
