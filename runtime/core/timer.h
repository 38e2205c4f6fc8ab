// Divider and timer (DIV FF04, TIMA FF05, TMA FF06, TAC FF07).
//
// One 16-bit internal counter, `div_counter`, advances with every CPU cycle;
// DIV is its high byte. TIMA counts falling edges of the counter bit that TAC
// selects (while TAC bit 2 is set). An overflow leaves TIMA at 0x00 for four
// cycles, then loads TMA and requests the timer interrupt; the four cycles
// after that are the reload window.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/io_regs.h"

// `tima_reload_state` values: 1-4 reload pending in that many cycles,
// reload_window | k the reload window with k cycles left.
constexpr uint8_t reload_window = 0x80;
constexpr uint8_t reload_delay_cycles = 4;

// Counter bit (as a mask) whose falling edge clocks TIMA, by TAC bits 0-1.
inline constexpr uint16_t timer_tac_masks[4] = {512, 8, 32, 128};
constexpr uint16_t timer_tac_mask(uint8_t tac) { return timer_tac_masks[tac & 3]; }

// CPU cycles from now to the next falling edge of the counter bit that TAC
// selects (the next TIMA increment while the timer is enabled).
constexpr uint32_t timer_cycles_to_edge(uint16_t div_counter, uint8_t tac) {
    const uint32_t period = 2u * timer_tac_mask(tac);
    return period - (div_counter & (period - 1));
}

// DIV shows the high byte of the internal counter.
inline void store_div(machine_context* ctx) { ctx->io[reg_div] = static_cast<uint8_t>(ctx->div_counter >> 8); }

// Moves the internal counter on by `cpu_cycles` that hold no TIMA edge.
inline void advance_divider(machine_context* ctx, uint32_t cpu_cycles) {
    ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + cpu_cycles);
    store_div(ctx);
}

// The timer input for a given TAC: enabled and the selected bit set.
bool timer_input(const machine_context* ctx, uint8_t tac);

void tima_increment(machine_context* ctx);
// One CPU cycle of the overflow reload state machine.
void tima_reload_step(machine_context* ctx);

// Advance by CPU cycles: the cycle-by-cycle path with `scalar_timer_enabled`,
// else the closed form. Both give the same state. Called only by `tick`.
void timer_advance(machine_context* ctx, uint32_t cpu_cycles);
void timer_advance_scalar(machine_context* ctx, uint32_t cpu_cycles);
void timer_advance_fast(machine_context* ctx, uint32_t cpu_cycles);

// The closed form's common case, for `tick` to do without a call: with no
// reload in progress and no falling edge of the timer input within the
// cycles (always so while TAC bit 2 is clear), only the divider moves.
// Returns false, changing nothing, when the full advance is needed.
[[gnu::always_inline]] inline bool timer_advance_without_edge(machine_context* ctx, uint32_t cpu_cycles) {
    if (ctx->tima_reload_state != 0) return false;
    const uint8_t tac = ctx->io[reg_tac];
    if (tac_enabled(tac) && cpu_cycles >= timer_cycles_to_edge(ctx->div_counter, tac)) return false;
    advance_divider(ctx, cpu_cycles);
    return true;
}

// Register writes routed by the bus.
void div_write(machine_context* ctx);
void tac_write(machine_context* ctx, uint8_t value);
void tima_write(machine_context* ctx, uint8_t value);
void tma_write(machine_context* ctx, uint8_t value);

constexpr uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }
