// Interface of the picture processing unit.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "ppu/ppu_state.h"

// Zero the record, then ppu_reset without a context.
void ppu_init(ppu_state* ppu);
// Post-boot state for the context's configuration (ctx may be null); writes
// the PPU's registers into the context's `io`.
void ppu_reset(ppu_state* ppu, machine_context* ctx);
// Catch the PPU up to the machine clock and pay owed HDMA stall cycles.
void ppu_sync(machine_context* ctx);
// CPU view of FF40-FF4B and FF68-FF6B.
uint8_t ppu_read_register(ppu_state* ppu, uint16_t address);
// CPU write to FF40-FF45, FF47-FF4B or FF68-FF6B.
void ppu_write_register(ppu_state* ppu, machine_context* ctx, uint16_t address, uint8_t value);
void ppu_clear_frame_ready(ppu_state* ppu);

// DMG OAM corruption checks for an access to `address`.
void oam_bug_read(machine_context* ctx, uint16_t address);
void oam_bug_write(machine_context* ctx, uint16_t address);
// Dots until the PPU's next state change; 0xFFFFFFFF without a PPU or with the LCD off.
uint32_t ppu_dots_until_event(ppu_state* ppu, machine_context* ctx);
