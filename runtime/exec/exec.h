// Interface of the execution engine: dispatch loop, interpreter fallback and
// statistics, interpreter, and the native paths for code in RAM.
#pragma once

#include <cstdint>

#include "core/context.h"

// ---------------------------------------------------------------------------
// Dispatch loop.

// Runs guest code from `address` (stored in `pc`) one dispatch pass after
// another until `stopped`, `halted` or `halt_bug` is seen at a pass start, or
// after one pass when `single_step` is set.
void dispatch_generated(machine_context* ctx, uint16_t address);
void dispatch_at(machine_context* ctx, uint16_t address);
void dispatch_current_pc(machine_context* ctx);

// The compiled copy of the standard OAM-DMA wait routine at FF80-FF87.
bool dispatch_hram_dma_routine(machine_context* ctx, uint16_t address, uint16_t bank);
bool hram_dma_routine_present(machine_context* ctx);

// A page dispatcher maps an address of its page (and, for 0x4000-0x7FFF, the
// ROM bank) to the entry stub of a generated region, or falls back to the
// interpreter with its reason.
using page_dispatcher_fn = void (*)(machine_context* ctx, uint16_t address, uint16_t bank);

// The dispatcher of every page by the high byte of the address; null means
// the page has none and its code falls back with reason 3 ("page_not_compiled").
// The runtime holds a weak, all-null table; the generated dispatch tables
// define the real one, which replaces it at link time (link the generated
// objects directly, not through a static archive, so the strong definition
// is always taken). Pages 0x3D and 0x80-0xFE never dispatch, whatever the
// table holds; page 0xFF is asked only for 0xFF00-0xFF7F and 0xFFFF.
extern page_dispatcher_fn page_dispatchers[256];

// ---------------------------------------------------------------------------
// Interpreter fallback, fallback sites and hotspots.

enum fallback_reason : uint32_t {
    fallback_address_not_compiled = 1,
    fallback_bank_not_compiled = 2,
    fallback_page_not_compiled = 3,
    fallback_writable_hram = 4,
};

// Process-wide: note each fallback's place (`fallback_seen`, the last
// fallback's bank and address) and keep the site inventory. Set by the
// program entry before the run. The fallback counts of the run and of the
// frame with the frame's first and last place, the interpreter totals and
// the hotspots are kept whatever it says.
extern uint8_t fallback_stats_enabled;

void interpreter_fallback(machine_context* ctx, uint16_t bank, uint16_t address, uint32_t reason,
                          uint16_t compiled_bank_variants);
void note_fallback(machine_context* ctx, uint16_t bank, uint16_t address);
// The site record for (bank, address, reason), added when new; null when the
// table is full (the fallback is then counted in `fallback_sites_dropped`).
fallback_site* fallback_site_lookup(machine_context* ctx, uint16_t bank, uint16_t address, uint32_t reason,
                                    uint16_t compiled_bank_variants);
const char* fallback_reason_name(uint32_t reason);

void note_interpreter_block(machine_context* ctx, uint16_t bank, uint16_t address, uint32_t instructions,
                            uint32_t cycles);
int hotspot_slot(machine_context* ctx, uint16_t bank, uint16_t address);
void hotspot_sort(machine_context* ctx);
// Negative when `a` sorts before `b`, positive when after, 0 when equal.
int hotspot_compare(const interpreter_hotspot* a, const interpreter_hotspot* b);
void record_coverage_gap(machine_context* ctx, uint16_t bank, uint16_t address, uint8_t opcode);

// ---------------------------------------------------------------------------
// SM83 interpreter.

// Cycles of each opcode at single speed; conditional transfers hold their
// not-taken count. The second table is indexed by the byte after 0xCB.
extern const uint8_t interpreter_base_cycles[256];
extern const uint8_t interpreter_cb_cycles[256];

// Runs one interpreted block from `address`: up to the first taken transfer
// it executes itself (or HALT), until `stopped` is seen, or one instruction
// when `single_step` is set.
void interpreter_run(machine_context* ctx, uint16_t address);
uint16_t fetch_imm16_timed(machine_context* ctx);
uint8_t read_at_end(machine_context* ctx, uint16_t address, uint8_t* cycles_left);
void write_at_end(machine_context* ctx, uint16_t address, uint8_t value, uint8_t* cycles_left);
uint8_t read_r8(machine_context* ctx, int index);
void write_r8(machine_context* ctx, int index, uint8_t value);

// ---------------------------------------------------------------------------
// Native paths for code in RAM. Each executes one instruction (or the whole
// OAM-DMA wait routine), ticks its cycles, leaves `pc` at the next
// instruction and answers true; false means nothing was executed.

bool try_hram_dma_routine(machine_context* ctx, uint16_t address);
bool hram_code_matches(machine_context* ctx, uint16_t address, const uint8_t* pattern, uint32_t length);
bool exec_hram_dma_routine(machine_context* ctx, uint16_t address, bool with_dma_write, bool with_load);
bool exec_io_space_instruction(machine_context* ctx, uint16_t address);
bool exec_ram_instruction(machine_context* ctx, uint16_t address);
// Skips a loop that waits for LY to reach `target_line`; nothing calls it.
bool ly_wait_fast_forward(machine_context* ctx, uint8_t target_line, uint32_t loop_cycles, uint32_t exit_cycles);
