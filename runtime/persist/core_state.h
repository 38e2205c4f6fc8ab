// The scalar machine state as a savestate carries it: 1,256 bytes, every
// offset part of the file format. Bytes named zero_* are written as 0 and
// ignored on load. Multi-byte fields are little-endian (the host's order,
// checked below).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/context.h"

static_assert(std::endian::native == std::endian::little,
              "savestate records are stored in the host's byte order");

struct core_state {
    uint8_t f, a;   // 0: pair AF, low byte first
    uint8_t c, b;   // 2
    uint8_t e, d;   // 4
    uint8_t l, h;   // 6
    uint16_t sp;    // 8
    uint16_t pc;    // 10
    uint8_t f_z, f_n, f_h, f_c;  // 12
    uint8_t ime;                 // 16
    uint8_t ime_pending;
    uint8_t halted;
    uint8_t stopped;
    uint8_t stop_mode_active;    // 20
    uint8_t halt_bug;
    uint8_t single_step;
    uint8_t cgb_double_speed;
    uint8_t cgb_system_cycle_remainder;  // 24
    uint8_t zero25[7];
    runtime_config config;       // 32
    char title[64];              // 288
    uint16_t rom_bank;           // 352
    uint8_t ram_bank;            // 354
    uint8_t wram_bank;
    uint8_t vram_bank;
    uint8_t mbc_type;
    uint8_t ram_enabled;         // 358
    uint8_t mbc_mode;
    uint8_t rom_bank_low;        // 360
    uint8_t rom_bank_upper;
    uint8_t mbc1_multicart;
    uint8_t rtc_mode;
    uint8_t rtc_reg;             // 364
    uint8_t last_joypad;
    uint8_t fallback_seen;
    uint8_t zero367;
    uint16_t last_fallback_bank;            // 368
    uint8_t coverage_gap_seen;              // 370
    uint8_t coverage_gap_opcode;
    uint16_t coverage_gap_bank;             // 372
    uint16_t frame_first_fallback_bank;     // 374
    uint16_t frame_last_fallback_bank;      // 376
    uint16_t last_fallback_address;         // 378
    uint16_t frame_first_fallback_address;  // 380
    uint16_t frame_last_fallback_address;   // 382
    uint16_t div_counter;                   // 384
    uint8_t tima_reload_state;              // 386
    uint8_t zero387;
    oam_dma_state dma;           // 388
    hdma_state hdma;             // 398
    uint8_t zero410[2];
    serial_state serial;         // 412
    uint8_t zero420[4];
    rtc_state rtc;               // 424
    uint32_t cycles;             // 456
    uint8_t zero460[4];
    uint64_t total_cycles;       // 464
    uint32_t frame_cycles;       // 472
    uint32_t last_sync_cycles;   // 476
    uint32_t cycle_budget;       // 480
    uint32_t cycle_budget_start; // 484
    uint8_t frame_done;          // 488
    uint8_t lcd_off;
    uint8_t zero490[2];
    uint32_t lcd_off_start_cycles;        // 492
    uint32_t lcd_off_start_frame_cycles;  // 496
    uint32_t frame_lcd_off_cycles;        // 500
    uint32_t frame_lcd_transitions;       // 504
    uint32_t frame_lcd_spans;             // 508
    uint32_t last_lcd_off_span;           // 512
    uint8_t zero516[4];
    uint64_t total_lcd_off_cycles;        // 520
    uint64_t lcd_transition_index;        // 528
    uint64_t lcd_span_index;              // 536
    uint32_t frame_fallbacks;             // 544
    uint8_t zero548[4];
    uint64_t dispatch_fallbacks;          // 552
    uint64_t interpreter_entries;         // 560
    uint64_t interpreter_instructions;    // 568
    uint64_t interpreter_cycles;          // 576
    uint64_t frame_interpreter_instructions;  // 584
    uint64_t frame_interpreter_cycles;        // 592
    uint16_t coverage_gap_address;            // 600
    uint8_t zero602[6];
    interpreter_hotspot hotspots[hotspot_count];  // 608
    uint64_t completed_frames;                    // 1248
};

static_assert(sizeof(core_state) == 1256);
static_assert(offsetof(core_state, sp) == 8);
static_assert(offsetof(core_state, pc) == 10);
static_assert(offsetof(core_state, f_z) == 12);
static_assert(offsetof(core_state, ime) == 16);
static_assert(offsetof(core_state, stop_mode_active) == 20);
static_assert(offsetof(core_state, cgb_system_cycle_remainder) == 24);
static_assert(offsetof(core_state, config) == 32);
static_assert(offsetof(core_state, title) == 288);
static_assert(offsetof(core_state, rom_bank) == 352);
static_assert(offsetof(core_state, ram_bank) == 354);
static_assert(offsetof(core_state, ram_enabled) == 358);
static_assert(offsetof(core_state, rom_bank_low) == 360);
static_assert(offsetof(core_state, rtc_reg) == 364);
static_assert(offsetof(core_state, last_fallback_bank) == 368);
static_assert(offsetof(core_state, coverage_gap_seen) == 370);
static_assert(offsetof(core_state, coverage_gap_bank) == 372);
static_assert(offsetof(core_state, frame_first_fallback_bank) == 374);
static_assert(offsetof(core_state, frame_last_fallback_address) == 382);
static_assert(offsetof(core_state, div_counter) == 384);
static_assert(offsetof(core_state, tima_reload_state) == 386);
static_assert(offsetof(core_state, dma) == 388);
static_assert(offsetof(core_state, hdma) == 398);
static_assert(offsetof(core_state, serial) == 412);
static_assert(offsetof(core_state, rtc) == 424);
static_assert(offsetof(core_state, cycles) == 456);
static_assert(offsetof(core_state, total_cycles) == 464);
static_assert(offsetof(core_state, frame_cycles) == 472);
static_assert(offsetof(core_state, cycle_budget_start) == 484);
static_assert(offsetof(core_state, frame_done) == 488);
static_assert(offsetof(core_state, lcd_off) == 489);
static_assert(offsetof(core_state, lcd_off_start_cycles) == 492);
static_assert(offsetof(core_state, last_lcd_off_span) == 512);
static_assert(offsetof(core_state, total_lcd_off_cycles) == 520);
static_assert(offsetof(core_state, lcd_span_index) == 536);
static_assert(offsetof(core_state, frame_fallbacks) == 544);
static_assert(offsetof(core_state, dispatch_fallbacks) == 552);
static_assert(offsetof(core_state, frame_interpreter_cycles) == 592);
static_assert(offsetof(core_state, coverage_gap_address) == 600);
static_assert(offsetof(core_state, hotspots) == 608);
static_assert(offsetof(core_state, completed_frames) == 1248);

// The 56-byte savestate header.
struct savestate_header {
    uint32_t magic;           // "GBSV"
    uint32_t version;         // 9
    uint64_t rom_hash;
    uint32_t rom_size;        // low 32 bits
    uint32_t eram_size;       // low 32 bits
    uint32_t wram_size;
    uint32_t vram_size;
    uint32_t oam_size;
    uint32_t hram_size;
    uint32_t io_size;
    uint32_t ppu_size;        // 161,520, or 0 without a PPU
    uint32_t apu_size;        // apu_state_size(), or 0 without an APU
    uint32_t reserved;
};
static_assert(sizeof(savestate_header) == 56);
static_assert(offsetof(savestate_header, rom_size) == 16);
static_assert(offsetof(savestate_header, ppu_size) == 44);
static_assert(offsetof(savestate_header, reserved) == 52);

struct ppu_state;

// Checks of a stored record against the running context, before anything of
// the machine changes. On failure `reason` names the field, its value and
// the allowed range, e.g. "wram_bank 9 out of range 1-7".
bool check_core_state(const machine_context* ctx, const core_state& core, std::string* reason);
bool check_ppu_record(const ppu_state& ppu, std::string* reason);
// Values the machine keeps twice must agree: the picture unit's registers and
// their copies in the I/O block (`io`, io_size bytes), the LCD-off accounting
// and LCDC, the work-RAM and video-RAM banks and their registers. A record
// in which they differ was damaged: the machine would act on one copy and
// show the other (an LCD held off behind an LCDC that reads on reaches no
// VBlank). `ppu` may be null (no picture record). On failure `reason` names
// both copies and their values, e.g. "ppu.lcdc 0x13 disagrees with LCDC 0x93
// in the I/O block".
bool check_copies_agree(const core_state& core, const uint8_t* io, const ppu_state* ppu, std::string* reason);
