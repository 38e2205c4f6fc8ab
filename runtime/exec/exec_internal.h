// Shared by the dispatch loop and the interpreter; not part of the engine's
// interface.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/context.h"
#include "exec/exec.h"

// High RAM, the only memory the CPU reaches during an OAM DMA.
constexpr uint16_t hram_first = 0xFF80;
constexpr uint16_t hram_last = 0xFFFE;

constexpr bool in_hram(uint16_t address) {
    return address >= hram_first && address <= hram_last;
}

// The standard OAM-DMA wait routine that games copy to FF80: LDH (0x46),A;
// LD A,0x28; DEC A; JR NZ,-3; RET. Its later entry points start at bytes 2
// and 4.
constexpr uint8_t hram_dma_routine[] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint32_t hram_dma_routine_length = sizeof(hram_dma_routine);

// One dispatch pass or interpreted instruction counted toward the instruction
// limit. True when the limit has been reached: `stopped` is raised and the
// caller returns, so the run ends through the program's normal exit path.
static inline bool exec_limit_reached(machine_context* ctx) {
    return instruction_limit != 0 && count_instruction_limit(ctx, limit_site::engine);
}

// The dispatch loop's page dispatcher for `page`. Page 0x3D holds only fill
// bytes and was never translated; nothing from 0x8000 to 0xFEFF is
// cartridge code.
inline page_dispatcher_fn dispatcher_for_page(uint8_t page) {
    if (page == 0x3D || (page >= 0x80 && page < 0xFF)) {
        return nullptr;
    }
    return page_dispatchers[page];
}

// The dispatch loop starts another pass.
inline bool pass_may_start(const machine_context* ctx) {
    return !ctx->stopped && !ctx->halted && !ctx->halt_bug;
}

// The same where the dispatch loop goes on: a change of the input script at
// this boundary is taken first.
inline bool next_pass_may_start(machine_context* ctx) {
    return !must_hand_back(ctx) && !ctx->halted && !ctx->halt_bug;
}

// A pass at `pc` goes to the interpreter and nothing else: no native path
// below work RAM, no dispatcher for the page.
inline bool pass_is_one_block(const machine_context* ctx) {
    return ctx->pc < 0xC000 && !dispatcher_for_page(static_cast<uint8_t>(ctx->pc >> 8));
}

// The interpreter's blocks for the dispatch loop's plain passes (no limit,
// no trace, no entry trace, no fallback statistics): `interpreter_prepare`
// once per dispatch, then `interpreter_run_plain`, which runs the blocks of
// such passes one after another, as `interpreter_run` would, while passes
// may start and each is `pass_is_one_block`, and counts each as a fallback;
// it returns after one block when single stepping.
void interpreter_prepare(machine_context* ctx);
void interpreter_run_plain(machine_context* ctx);

// Frame numbers count from 1: the frame in progress.
inline uint64_t current_frame_number(const machine_context* ctx) {
    return ctx->completed_frames + 1;
}

// A place of guest code: ROM bank and address.
struct code_place {
    uint16_t bank;
    uint16_t address;
};

// `passes` passes of the dispatch loop that the interpreter ran in place of
// translated code, the first at `first` and the last at `last`, all within
// one frame: the run's and the frame's fallback counts and the frame's first
// and last place. Counted in every run, whatever `fallback_stats_enabled`
// says, so that a count of 0 means none.
inline void count_fallbacks(machine_context* ctx, uint64_t passes, code_place first, code_place last) {
    if (passes == 0) {
        return;
    }
    if (ctx->frame_fallbacks == 0) {
        ctx->frame_first_fallback_bank = first.bank;
        ctx->frame_first_fallback_address = first.address;
    }
    ctx->frame_last_fallback_bank = last.bank;
    ctx->frame_last_fallback_address = last.address;
    ctx->frame_fallbacks += static_cast<uint32_t>(passes);
    ctx->dispatch_fallbacks += passes;
}

// The interpreter's totals and the block's hotspot record, one block on.
inline void count_interpreter_block(machine_context* ctx, interpreter_hotspot* record, uint32_t instructions,
                                    uint32_t cycles) {
    ctx->interpreter_entries += 1;
    ctx->interpreter_instructions += instructions;
    ctx->frame_interpreter_instructions += instructions;
    ctx->interpreter_cycles += cycles;
    ctx->frame_interpreter_cycles += cycles;
    record->entries += 1;
    record->instructions += instructions;
    record->cycles += cycles;
    record->last_frame = current_frame_number(ctx);
}

// The block's totals and its hotspot record (`note_interpreter_block`), in
// line while the block is the one at the head of a sorted table (the block
// that runs most).
inline void account_interpreter_block(machine_context* ctx, uint16_t bank, uint16_t address, uint32_t instructions,
                                      uint32_t cycles) {
    interpreter_hotspot& head = ctx->hotspots[0];
    if (!ctx->hotspots_sorted || !head.used || head.bank != bank || head.address != address) {
        note_interpreter_block(ctx, bank, address, instructions, cycles);
        return;
    }
    count_interpreter_block(ctx, &head, instructions, cycles);
}
