// Interface of the diagnostics and test harness.
#pragma once

#include <cstdint>

#include "core/context.h"

// Process-wide trace settings read by context creation.
extern char* entry_trace_path;          // --trace-entries path, or null
extern char* ppu_trace_path;            // KELP_PPU_TRACE, or null
extern uint64_t ppu_trace_first_frame;  // 0 with the last frame 0: every frame
extern uint64_t ppu_trace_last_frame;

// Reads the PPU-trace environment variables once per process.
void ppu_trace_init();
// "[IRQ-SVC]" line of an interrupt dispatch (also a cancelled one).
void trace_irq_service(machine_context* ctx, const char* name, uint16_t vector, uint8_t if_before,
                       uint8_t ie_before, uint8_t bit, uint16_t pc_before, uint16_t sp_before);
// CPU writes to VRAM and OAM; reason "cpu" or "mode-blocked".
void trace_vram_write(machine_context* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason);
void trace_oam_write(machine_context* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason);
// "[DMA-START]" line of an FF46 write.
void trace_dma_start(machine_context* ctx, uint8_t source_high);
void perf_counters_reset(machine_context* ctx);
