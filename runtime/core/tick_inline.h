// The clock's common tick, inline for the runtime's hot timed helpers.
//
// `tick` (clock.h) is the one clock; this header holds the part of it that
// runs on most ticks, so that helpers which tick several times per
// instruction (the stack and HL-stepping helpers, jumps) do it without a
// call. `tick_inline` and `tick` do exactly the same.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/context.h"
#include "core/io_regs.h"
#include "core/timer.h"
#include "ppu/ppu.h"

// The out-of-line paths of `tick`: the benchmark path at single speed for a
// tick that `tick_benchmark_fast` declined (the caller has already called the
// tick observer, if one is installed), and the general path for every other
// tick.
void tick_benchmark(machine_context* ctx, uint32_t cpu_cycles);
void tick_general(machine_context* ctx, uint32_t cpu_cycles);

namespace tick_detail {

[[gnu::always_inline]] inline void count_system_cycles(machine_context* ctx, uint32_t s) {
    ctx->cycles += s;
    ctx->total_cycles += s;
    ctx->frame_cycles += s;
    if (ctx->cycle_budget != 0 && ctx->cycles - ctx->cycle_budget_start >= ctx->cycle_budget) ctx->stopped = 1;
    if (ctx->lcd_off) {
        ctx->frame_lcd_off_cycles += s;
        ctx->total_lcd_off_cycles += s;
    }
}

inline bool ime_and_pending(const machine_context* ctx) { return ctx->ime && interrupt_pending(ctx); }

inline bool oam_dma_busy(const machine_context* ctx) { return ctx->dma.pending || ctx->dma.active; }

// EI takes effect after the interrupt test of the tick that follows it, so
// one more instruction runs before an interrupt can be taken.
inline void complete_ei_delay(machine_context* ctx) {
    if (ctx->ime_pending) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

// The common tick at single speed, for `tick` to take when no observer, no
// limit and no switch is set: nothing runs in it but the counters, the
// divider, a PPU that only counts dots and an open audio batch whose sample
// is not due. Everything is decided before anything moves; the result is
// the same as `tick_general`'s, field for field. Returns false, changing
// nothing, when the tick needs `tick_general`.
[[gnu::always_inline]] inline bool tick_quiet_applies(const machine_context* ctx, uint32_t n) {
    // Single speed with no odd cycle carried, no timer reload under way and
    // no clock chip (the whole cartridge class goes the general way).
    uint32_t speed_timer_clock;
    __builtin_memcpy(&speed_timer_clock, &ctx->cgb_double_speed, sizeof speed_timer_clock);
    if (n == 0 || speed_timer_clock != 0 || oam_dma_busy(ctx) || ctx->serial.active || ctx->hdma.stall_cycles != 0) {
        return false;
    }
    const uint8_t tac = ctx->io[reg_tac];
    if (tac_enabled(tac) && n >= timer_cycles_to_edge(ctx->div_counter, tac)) return false;
    const ppu_state* ppu = ctx->ppu;
    if (ppu && lcdc_enabled(ppu->lcdc) && ctx->cycles + n - ctx->last_sync_cycles >= ppu_dots_until_event(ppu, ctx)) {
        return false;
    }
    if (ctx->apu && (ctx->audio_batch_cycles == 0 || ctx->audio_batch_double_speed != 0 ||
                     n >= ctx->audio_batch_until_sample)) {
        return false;
    }
    return true;
}

// What a quiet tick changes, once `tick_quiet_applies` has said yes.
// Everything it reads is read before anything is stored (the byte stores
// into the I/O block would otherwise make the compiler read the record
// again).
[[gnu::always_inline]] inline void tick_quiet_commit(machine_context* ctx, uint32_t n) {
    uint8_t* const io = ctx->io;
    ppu_state* const ppu = ctx->ppu;
    const bool ppu_counts = ppu && lcdc_enabled(ppu->lcdc);
    const bool audio = ctx->apu != nullptr;
    const uint32_t cycles = ctx->cycles + n;
    const bool stop = ctx->frame_done || (ctx->ime && (io[reg_if] & io[reg_ie] & irq_mask) != 0) ||
                      (ctx->cycle_budget != 0 && cycles - ctx->cycle_budget_start >= ctx->cycle_budget);
    const uint32_t owed = cycles - ctx->last_sync_cycles;
    const uint16_t div_counter = static_cast<uint16_t>(ctx->div_counter + n);

    ctx->cycles = cycles;
    ctx->total_cycles += n;
    ctx->frame_cycles += n;
    if (ctx->lcd_off) {
        ctx->frame_lcd_off_cycles += n;
        ctx->total_lcd_off_cycles += n;
    }
    ctx->div_counter = div_counter;
    if (ppu_counts) ppu->mode_cycles += owed;
    ctx->last_sync_cycles = cycles;
    if (stop) ctx->stopped = 1;
    if (audio) {
        ctx->audio_batch_cycles += n;
        ctx->audio_batch_until_sample -= n;
    }
    complete_ei_delay(ctx);
    io[reg_div] = static_cast<uint8_t>(div_counter >> 8);
}

[[gnu::always_inline]] inline bool tick_quiet(machine_context* ctx, uint32_t n) {
    if (!tick_quiet_applies(ctx, n)) return false;
    tick_quiet_commit(ctx, n);
    return true;
}

// The benchmark paths catch the PPU up whenever the clock reaches a multiple
// of this many cycles.
constexpr uint32_t benchmark_sync_cycles = 1024;

// The benchmark fast path at single speed: a 4-cycle tick with nothing
// active that does not reach a PPU catch-up point touches only the counters
// and DIV. Returns false, changing nothing, when it does not apply.
[[gnu::always_inline]] inline bool tick_benchmark_fast(machine_context* ctx, uint32_t n) {
    if (n != 4 || oam_dma_busy(ctx) || ctx->serial.active || tac_enabled(ctx->io[reg_tac]) ||
        ctx->tima_reload_state != 0 || (ctx->cycles + 4) % benchmark_sync_cycles < 4 || ime_and_pending(ctx)) {
        return false;
    }
    ctx->cgb_system_cycle_remainder = 0;
    count_system_cycles(ctx, 4);
    advance_divider(ctx, 4);
    complete_ei_delay(ctx);
    return true;
}

}  // namespace tick_detail

[[gnu::always_inline]] inline void tick_inline(machine_context* ctx, uint32_t cpu_cycles) {
    if (!tick_observer) {
        if (instruction_limit == 0 && !clock_switches_set()) {
            if (tick_detail::tick_quiet(ctx, cpu_cycles)) return;
        } else if (benchmark_mode && !ctx->cgb_double_speed) {
            if (!tick_detail::tick_benchmark_fast(ctx, cpu_cycles)) tick_benchmark(ctx, cpu_cycles);
            return;
        }
    }
    tick_general(ctx, cpu_cycles);
}

// The several ticks of one instruction as a single tick, and which path it
// takes. Exact when `tick` would take that short path for all of them at
// once (then it would for each piece: nothing reaches an event, or in
// benchmark runs nothing active and no catch-up point reached), IME is not
// about to change between the pieces (no EI delay pending), and the
// instruction's accesses between the pieces go to work or high RAM, which no
// unit reads during such ticks. The caller checks the accesses, then calls
// `commit_merged_ticks` with the total.
enum class merged_ticks : uint8_t { no, quiet, benchmark };

[[gnu::always_inline]] inline merged_ticks ticks_merge(const machine_context* ctx, uint32_t cpu_cycles) {
    if (tick_observer || ctx->ime_pending != 0) return merged_ticks::no;
    if (instruction_limit == 0 && !clock_switches_set()) {
        return tick_detail::tick_quiet_applies(ctx, cpu_cycles) ? merged_ticks::quiet : merged_ticks::no;
    }
    if (!benchmark_mode || ctx->cgb_double_speed || tick_detail::oam_dma_busy(ctx) || ctx->serial.active ||
        tac_enabled(ctx->io[reg_tac]) || ctx->tima_reload_state != 0 || tick_detail::ime_and_pending(ctx) ||
        ctx->cycles % tick_detail::benchmark_sync_cycles + cpu_cycles >= tick_detail::benchmark_sync_cycles) {
        return merged_ticks::no;
    }
    return merged_ticks::benchmark;
}

[[gnu::always_inline]] inline void commit_merged_ticks(machine_context* ctx, merged_ticks kind, uint32_t cpu_cycles) {
    if (kind == merged_ticks::quiet) {
        tick_detail::tick_quiet_commit(ctx, cpu_cycles);
        return;
    }
    // What the benchmark fast path does, for the total.
    ctx->cgb_system_cycle_remainder = 0;
    tick_detail::count_system_cycles(ctx, cpu_cycles);
    advance_divider(ctx, cpu_cycles);
    tick_detail::complete_ei_delay(ctx);
}
