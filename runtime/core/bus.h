// The memory bus: every CPU access to the 64 KiB address space, the
// cartridge controllers (MBC1, MBC2, MBC3, MBC5, none) and the access rules
// of OAM DMA and the PPU modes.
//
// The bus never advances time; callers tick around their accesses. It only
// catches the PPU up (`ppu_sync`) before it looks at state the PPU owns, and
// flushes the batched audio cycles before a sound-register access.
// Unmapped or unavailable memory reads 0xFF and ignores writes.
#pragma once

#include <cstdint>

#include "core/context.h"

// The standard CPU accesses: `bus_read` / `bus_write` with the DMG
// OAM-corruption check enabled.
uint8_t read8(machine_context* ctx, uint16_t address);
void write8(machine_context* ctx, uint16_t address, uint8_t value);

// The decoders. `oam_trigger` asks for the DMG OAM-corruption check on an
// access to FE00-FEFF; helpers that run the check themselves pass false.
uint8_t bus_read(machine_context* ctx, uint16_t address, bool oam_trigger);
void bus_write(machine_context* ctx, uint16_t address, uint8_t value, bool oam_trigger);

// The MBC1 (cartridge types 0x01-0x03), whose mode 1 can map another bank
// at 0000-3FFF.
constexpr bool is_mbc1_type(uint8_t mbc_type) { return mbc_type >= 0x01 && mbc_type <= 0x03; }

// Where the bus keeps the byte of a work-RAM (C000-DFFF) or high-RAM
// (FF80-FFFE) address while no OAM DMA is in effect: what `bus_read` and
// `bus_write` read and write there. Null for any other address or while a
// DMA is in effect (requested transfers claim the bus for the last four
// cycles of their start delay); the caller then goes through the bus. Lets
// hot helpers reach the RAM without a call.
inline uint8_t* bus_ram_byte(machine_context* ctx, uint16_t address) {
    if (ctx->dma.active || (ctx->dma.pending && ctx->dma.start_delay <= 4)) return nullptr;
    if (address >= 0xC000 && address < 0xD000) return ctx->wram + (address - 0xC000);
    if (address >= 0xD000 && address < 0xE000) return ctx->wram + ((ctx->wram_bank & 7u) * 0x1000u + (address - 0xD000));
    if (address >= 0xFF80 && address < 0xFFFF) return ctx->hram + (address - 0xFF80);
    return nullptr;
}

// No OAM DMA requested or running: the bus is the CPU's.
inline bool oam_dma_idle(const machine_context* ctx) {
    uint16_t active_and_pending;
    __builtin_memcpy(&active_and_pending, &ctx->dma.active, sizeof active_and_pending);
    return active_and_pending == 0;
}

// The same for ROM bank 0 (0000-3FFF) on every controller but the MBC1,
// without a data mod (which may replace ROM bytes) and while no OAM DMA is
// in effect. Read only.
inline const uint8_t* bus_rom0_byte(const machine_context* ctx, uint16_t address) {
    if (ctx->dma.active || (ctx->dma.pending && ctx->dma.start_delay <= 4)) return nullptr;
    if (address >= 0x4000 || address >= ctx->rom_size || !ctx->rom || ctx->data_mod) return nullptr;
    if (is_mbc1_type(ctx->mbc_type)) return nullptr;
    return ctx->rom + address;
}

// A read without timing, locks, traces or DMA conflicts (for the DMA engines).
uint8_t bus_peek(machine_context* ctx, uint16_t address);

// ROM banking. The bank that `address` reads from: 0 below 0x4000 (except
// in MBC1 mode 1) and from 0x8000 up, else the controller's mapping.
uint16_t rom_bank_by_controller(const machine_context* ctx, uint16_t address);
inline uint16_t rom_bank_for_address(const machine_context* ctx, uint16_t address) {
    if (!ctx || address >= 0x8000) return 0;
    if (address < 0x4000 && !is_mbc1_type(ctx->mbc_type)) return 0;
    return rom_bank_by_controller(ctx, address);
}
// Banks of 16 KiB in the image, a short last one included (its missing
// bytes read 0xFF); 0 without an image.
uint64_t rom_bank_count(const machine_context* ctx);
uint16_t rom_bank_wrap(const machine_context* ctx, uint32_t bank);
bool rom_offset_for_address(const machine_context* ctx, uint16_t address, uint64_t* offset);
bool is_mbc1_multicart(const uint8_t* image, uint64_t size);

// Cartridge controller classes, chosen from `mbc_type`.
enum class mbc_class : uint8_t { none, mbc1, mbc2, mbc3, mbc5, unsupported };
mbc_class mbc_class_of(uint8_t mbc_type);

// A write to 0000-7FFF: a controller register.
void mbc_write(machine_context* ctx, uint16_t address, uint8_t value);

// Bus classes for OAM DMA conflicts.
constexpr uint8_t bus_external = 1;  // 0000-7FFF, A000-BFFF
constexpr uint8_t bus_video = 2;     // 8000-9FFF
constexpr uint8_t bus_internal = 3;  // C000-FFFF
uint8_t bus_class(uint16_t address);
bool oam_dma_blocks_access(const machine_context* ctx, uint16_t address);

// PPU mode locks, valid after `ppu_sync`.
bool vram_blocked(const machine_context* ctx);
bool oam_read_blocked(const machine_context* ctx);
bool oam_write_blocked(const machine_context* ctx);

// The I/O page FF00-FF7F, reached through `bus_read` and `bus_write`.
uint8_t io_read(machine_context* ctx, uint16_t address);
void io_write(machine_context* ctx, uint16_t address, uint8_t value);

// The front end's joypad bytes, active low: [0] the buttons (A, B, Select,
// Start in bits 0-3), [1] the d-pad (Right, Left, Up, Down). The joypad
// register reads them unless the context carries its own `joypad` pointer
// (d-pad first). Owned by the front end; both 0xFF without one.
extern uint8_t joypad_state[2];

// Joypad interrupt: with a context, IF bit 4 set and HALT left.
void request_joypad_interrupt(machine_context* ctx);
// True when a line of a selected group is pressed in the new bytes but was
// released in the old ones (active low; every bit of the bytes counts).
bool new_press_in_selected_group(uint8_t old_dpad, uint8_t old_buttons, uint8_t new_dpad, uint8_t new_buttons,
                                 bool dpad_selected, bool buttons_selected);
