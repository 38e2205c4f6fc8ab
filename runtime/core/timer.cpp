// Divider and timer.
#include "core/timer.h"

#include "apu/apu.h"
#include "core/clock.h"
#include "core/io_regs.h"

namespace {

// Advances the 16-bit divider and clocks TIMA on falling edges of the bit TAC selects. Time passes
// either cycle by cycle or in jumps across many edges, with the cycles after an overflow always
// stepped singly. Register writes can make an edge themselves and then use the same increment.
// Overflow progress lives in tima_reload_state, which the advance counts down and TIMA and TMA
// writes consult.
uint8_t& tima(machine_context* ctx) { return ctx->io[reg_tima]; }

bool in_reload_window(const machine_context* ctx) { return ctx->tima_reload_state & reload_window; }

// Single cycles while an overflow or reload is in progress.
uint32_t advance_through_reload(machine_context* ctx, uint32_t n) {
    while (n > 0 && ctx->tima_reload_state != 0) {
        timer_advance_scalar(ctx, 1);
        --n;
    }
    return n;
}

}  // namespace

bool timer_input(const machine_context* ctx, uint8_t tac) {
    return tac_enabled(tac) && (ctx->div_counter & timer_tac_mask(tac)) != 0;
}

void tima_increment(machine_context* ctx) {
    if (tima(ctx) == 0xFF) {
        tima(ctx) = 0x00;
        ctx->tima_reload_state = reload_delay_cycles;
    } else {
        ++tima(ctx);
    }
}

void tima_reload_step(machine_context* ctx) {
    const uint8_t state = ctx->tima_reload_state;
    if (state == 0) return;
    if (state & reload_window) {
        const uint8_t left = state & 0x7F;
        ctx->tima_reload_state = left > 1 ? static_cast<uint8_t>(reload_window | (left - 1)) : 0;
        return;
    }
    // Counts 4 down to 0; the step that reaches 0 loads TMA, requests the interrupt and opens the
    // window at 0x84, which later steps run down through 0x81 to 0.
    ctx->tima_reload_state = static_cast<uint8_t>(state - 1);
    if (ctx->tima_reload_state == 0) {
        tima(ctx) = ctx->io[reg_tma];
        ctx->io[reg_if] |= irq_timer;
        ctx->tima_reload_state = reload_window | reload_delay_cycles;
    }
}

void timer_advance_scalar(machine_context* ctx, uint32_t n) {
    const uint8_t tac = ctx->io[reg_tac];
    for (uint32_t i = 0; i < n; ++i) {
        // Runs before the edge test, so an overflow in this cycle starts its countdown only in the
        // next.
        tima_reload_step(ctx);
        const bool before = timer_input(ctx, tac);
        ++ctx->div_counter;
        if (before && !timer_input(ctx, tac)) tima_increment(ctx);
    }
    store_div(ctx);
}

// Jumps from falling edge to falling edge; single cycles only around an
// overflow and its reload.
void timer_advance_fast(machine_context* ctx, uint32_t n) {
    n = advance_through_reload(ctx, n);
    const uint8_t tac = ctx->io[reg_tac];
    while (n > 0) {
        if (!tac_enabled(tac)) {
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
            break;
        }
        const uint32_t period = 2u * timer_tac_mask(tac);
        const uint32_t to_edge = timer_cycles_to_edge(ctx->div_counter, tac);
        if (n < to_edge) {
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
            break;
        }
        // With 40 cycles left, 6 to the first edge and a period of 16, edges fall at 6, 22 and 38:
        // (40 - 6) / 16 + 1 = 3.
        const uint32_t edges = (n - to_edge) / period + 1;
        const uint32_t room = 256u - tima(ctx);
        if (edges < room) {
            tima(ctx) = static_cast<uint8_t>(tima(ctx) + edges);
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
            break;
        }
        // Stops on the overflowing edge itself: with those numbers and TIMA at 0xFE, room is 2, so
        // 6 + 16 = 22 cycles pass and 18 remain, 8 of them for the reload and its window.
        const uint32_t advance = to_edge + (room - 1) * period;
        ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + advance);
        n -= advance;
        tima(ctx) = 0x00;
        ctx->tima_reload_state = reload_delay_cycles;
        n = advance_through_reload(ctx, n);
    }
    store_div(ctx);
}

void timer_advance(machine_context* ctx, uint32_t n) {
    if (scalar_timer_enabled) {
        timer_advance_scalar(ctx, n);
    } else {
        timer_advance_fast(ctx, n);
    }
}

// The reset is a falling edge of the timer input when the selected bit was set.
void div_write(machine_context* ctx) {
    audio_flush(ctx);
    const uint16_t old = ctx->div_counter;
    // Sampled before the counter is zeroed, because afterwards the input is low whatever TAC
    // selects.
    const bool was_high = timer_input(ctx, ctx->io[reg_tac]);
    ctx->div_counter = 0;
    ctx->io[reg_div] = 0;
    if (ctx->apu) apu_on_div_reset(ctx->apu, old, ctx->cgb_double_speed != 0);
    if (was_high) tima_increment(ctx);
}

void tac_write(machine_context* ctx, uint8_t v) {
    const uint8_t old = ctx->io[reg_tac];
    const uint16_t mask = timer_tac_mask(v);
    const bool old_in = timer_input(ctx, old);
    const bool new_in = timer_input(ctx, v);
    // Enabling also counts an edge from the cycle just past: with mask 8 and the counter at 16, 15
    // had the bit set and 16 does not.
    const uint16_t previous = static_cast<uint16_t>(ctx->div_counter - 1);
    const bool enable_edge =
        !tac_enabled(old) && tac_enabled(v) && (previous & mask) != 0 && (ctx->div_counter & mask) == 0;
    const bool cgb_disable = is_cgb_model(ctx) && tac_enabled(old) && !tac_enabled(v);
    if ((old_in && !new_in && !cgb_disable) || enable_edge) tima_increment(ctx);
    ctx->io[reg_tac] = v;
}

// Ignored in the reload window; otherwise cancels a pending reload.
void tima_write(machine_context* ctx, uint8_t v) {
    if (in_reload_window(ctx)) return;
    tima(ctx) = v;
    ctx->tima_reload_state = 0;
}

void tma_write(machine_context* ctx, uint8_t v) {
    ctx->io[reg_tma] = v;
    // TIMA follows TMA during the window, so a write here also replaces the value just loaded.
    if (in_reload_window(ctx)) tima(ctx) = v;
}
