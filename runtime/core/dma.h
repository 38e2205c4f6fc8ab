// Transfer engines beside the CPU: OAM DMA (FF46), CGB HDMA (FF51-FF55) and
// the serial port (FF01-FF02). `tick` advances OAM DMA and serial by CPU
// cycles; general HDMA runs inside the FF55 write, HBlank HDMA at the start
// of every HBlank (called by the PPU).
#pragma once

#include <cstdint>

#include "core/context.h"

// OAM DMA: 8 CPU cycles of start delay, then 160 bytes, one per 4 cycles.
constexpr uint8_t oam_dma_start_delay = 8;
constexpr uint16_t oam_dma_cycles = 640;
constexpr uint8_t oam_dma_bytes = 160;
// HDMA blocks of 16 bytes, 32 system cycles of CPU time each.
constexpr uint16_t hdma_block_bytes = 16;
// Serial byte time in CPU cycles: normal internal clock, CGB fast clock.
constexpr uint32_t serial_cycles_normal = 4096;
constexpr uint32_t serial_cycles_fast = 128;

// FF46 write: request a transfer from page `source_high`.
void oam_dma_write(machine_context* ctx, uint8_t source_high);
void oam_dma_advance(machine_context* ctx, uint32_t cpu_cycles);
void oam_dma_copy_step(machine_context* ctx, uint32_t cpu_cycles);
// The DMA engine's view of a source byte (no timing, no locks).
uint8_t oam_dma_source_read(machine_context* ctx, uint16_t address);

// FF51-FF54 writes (ignored unless in CGB mode).
void hdma_register_write(machine_context* ctx, uint16_t address, uint8_t value);
void hdma5_write(machine_context* ctx, uint8_t value);
uint8_t hdma5_read(const machine_context* ctx);
// Called by the PPU at the start of every HBlank.
void hdma_hblank_step(machine_context* ctx);
void hdma_transfer_block(machine_context* ctx);
void hdma_sync_registers(machine_context* ctx);

// FF02 write.
void serial_control_write(machine_context* ctx, uint8_t value);
void serial_advance(machine_context* ctx, uint32_t cpu_cycles);
