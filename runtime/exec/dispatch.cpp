// The dispatch loop: turns the program counter into a call of native code.
//
// Each pass maps the current address and ROM bank to one executor, tried in
// a fixed order: the native paths for code in RAM and I/O space, the compiled
// high-RAM DMA routine, the page dispatcher of generated code, or the
// interpreter fallback with its reason. The executor leaves the next address
// in `pc`; the loop goes on until the runtime asks for control back.
#include <cstdio>

#include "core/bus.h"
#include "diag/diag.h"
#include "exec/exec.h"
#include "exec/exec_internal.h"
#include "exec/gen_helpers.h"
#include "stubs/weak.h"

// No generated code linked: every page falls back.
PQ_WEAK page_dispatcher_fn page_dispatchers[256] = {};

namespace {

constexpr uint16_t dma_routine_first = 0xFF80;
constexpr uint16_t dma_routine_last = 0xFF87;
constexpr uint8_t io_page = 0xFF;

// Below work RAM every fast path declines at once.
constexpr uint16_t fast_path_first_address = 0xC000;

bool run_fast_paths(machine_context* ctx, uint16_t address, uint16_t bank) {
    if (address < fast_path_first_address) return false;
    return try_hram_dma_routine(ctx, address) || exec_io_space_instruction(ctx, address) ||
           exec_ram_instruction(ctx, address) || dispatch_hram_dma_routine(ctx, address, bank);
}

// Native code that returns without running anything (`pc` and the clock as
// they were, no hand-back requested) would be called again forever; the
// interpreter runs the address instead.
bool pass_made_no_progress(const machine_context* ctx, uint16_t address, uint64_t total_cycles_before) {
    return ctx->pc == address && clock_total_cycles(ctx) == total_cycles_before && pass_may_start(ctx);
}

void run_dispatcher(machine_context* ctx, page_dispatcher_fn dispatcher, uint16_t address, uint16_t bank) {
    uint64_t total_cycles_before = clock_total_cycles(ctx);
    dispatcher(ctx, address, bank);
    if (pass_made_no_progress(ctx, address, total_cycles_before)) {
        interpreter_fallback(ctx, bank, address, fallback_address_not_compiled, 0);
    }
}

void run_page(machine_context* ctx, uint16_t address, uint16_t bank) {
    page_dispatcher_fn dispatcher = dispatcher_for_page(static_cast<uint8_t>(address >> 8));
    if (!dispatcher) {
        interpreter_fallback(ctx, bank, address, fallback_page_not_compiled, 0);
        return;
    }
    run_dispatcher(ctx, dispatcher, address, bank);
}

void run_pass(machine_context* ctx) {
    gen_hook_region_entry(ctx);
    uint16_t address = ctx->pc;
    uint16_t bank = rom_bank_for_address(ctx, address);
    if (exec_limit_reached(ctx)) {
        return;
    }
    if (ctx->entry_trace_enabled) {
        trace_entry(ctx, bank, address);
    }
    if (trace_enabled) {
        std::fprintf(stderr, "[TRACE] Dispatch 0x%04X (Bank %d)\n", address, bank);
    }
    if (run_fast_paths(ctx, address, bank)) {
        return;
    }
    if (in_hram(address)) {
        interpreter_fallback(ctx, bank, address, fallback_writable_hram, 0);
        return;
    }
    run_page(ctx, address, bank);
}

// No limit to count, nothing to trace and no fallback statistics: a pass
// that `pass_is_one_block` is then exactly one interpreted block.
bool passes_plain(const machine_context* ctx) {
    return instruction_limit == 0 && !trace_enabled && !ctx->entry_trace_enabled && !fallback_stats_enabled;
}

}  // namespace

void dispatch_generated(machine_context* ctx, uint16_t address) {
    if (!ctx) {
        return;
    }
    ctx->pc = address;
    const bool plain = passes_plain(ctx);
    if (plain) {
        interpreter_prepare(ctx);
    }
    while (next_pass_may_start(ctx)) {
        if (plain && pass_is_one_block(ctx)) {
            interpreter_run_plain(ctx);
        } else {
            run_pass(ctx);
        }
        if (ctx->single_step) {
            return;
        }
    }
}

void dispatch_at(machine_context* ctx, uint16_t address) {
    dispatch_generated(ctx, address);
}

void dispatch_current_pc(machine_context* ctx) {
    if (ctx) {
        dispatch_generated(ctx, ctx->pc);
    }
}

bool hram_dma_routine_present(machine_context* ctx) {
    if (!ctx) {
        return false;
    }
    for (uint16_t i = 0; i < hram_dma_routine_length; ++i) {
        if (gen_read8_fast(ctx, static_cast<uint16_t>(dma_routine_first + i)) != hram_dma_routine[i]) {
            return false;
        }
    }
    return true;
}

// Only the routine's five instruction starts have compiled entries.
bool dispatch_hram_dma_routine(machine_context* ctx, uint16_t address, uint16_t bank) {
    if (address < dma_routine_first || address > dma_routine_last) {
        return false;
    }
    page_dispatcher_fn dispatcher = page_dispatchers[io_page];
    if (!dispatcher || !hram_dma_routine_present(ctx)) {
        return false;
    }
    switch (address) {
    case 0xFF80: case 0xFF82: case 0xFF84: case 0xFF85: case 0xFF87:
        run_dispatcher(ctx, dispatcher, address, bank);
        return true;
    default:
        return false;
    }
}
