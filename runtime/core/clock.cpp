// The clock, the run loop, interrupts, HALT and STOP.
#include "core/clock.h"

#include <cstdio>
#include <cstdlib>

#include "apu/apu.h"
#include "core/bus.h"
#include "core/dma.h"
#include "core/io_regs.h"
#include "core/ops.h"
#include "core/timer.h"
#include "diag/diag.h"
#include "exec/exec.h"
#include "persist/persist.h"
#include "ppu/ppu.h"

clock_switch_bytes clock_switches = {};
uint8_t stop_on_test_breakpoint = 0;
uint64_t instruction_counter = 0;
uint64_t instruction_limit = 0;
void (*exit_callback)() = nullptr;
uint32_t last_trace_cycles = 0;

void (*tick_observer)(machine_context*, uint32_t) = nullptr;

namespace {

bool limit_reached = false;

bool input_alarm_reached(const machine_context* ctx, uint32_t cycles) {
    return ctx->input_alarm_cycles != 0 && cycles - ctx->input_alarm_start >= ctx->input_alarm_cycles;
}

// The tick that reaches the alarm notes it; it asks running code to hand
// back only when nothing else does.
void note_input_alarm(machine_context* ctx) {
    ctx->input_alarm_cycles = 0;
    ctx->input_alarm_hit = 1;
    if (!ctx->stopped) ctx->stopped = stopped_for_input;
}

void count_system_cycles(machine_context* ctx, uint32_t s) {
    ctx->cycles += s;
    ctx->total_cycles += s;
    ctx->frame_cycles += s;
    if (ctx->cycle_budget != 0 && ctx->cycles - ctx->cycle_budget_start >= ctx->cycle_budget) ctx->stopped = 1;
    if (input_alarm_reached(ctx, ctx->cycles)) [[unlikely]]
        note_input_alarm(ctx);
    if (ctx->lcd_off) {
        ctx->frame_lcd_off_cycles += s;
        ctx->total_lcd_off_cycles += s;
    }
}

bool ime_and_pending(const machine_context* ctx) { return ctx->ime && interrupt_pending(ctx); }

// EI takes effect after the interrupt test of the tick that follows it, so
// one more instruction runs before an interrupt can be taken.
void complete_ei_delay(machine_context* ctx) {
    if (ctx->ime_pending) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

// The four bytes from `cgb_double_speed` to `cart_has_clock` as one word: 0
// at single speed with no odd cycle carried, no timer reload under way and
// no clock chip.
uint32_t speed_timer_clock_bytes(const machine_context* ctx) {
    uint32_t bytes;
    __builtin_memcpy(&bytes, &ctx->cgb_double_speed, sizeof bytes);
    return bytes;
}

// The common tick at single speed, when no observer, no limit and no switch
// is set: nothing runs in it but the counters, the divider, a PPU that only
// counts dots and an open audio batch whose sample is not due. Everything
// is decided before anything moves; the result is the same as
// `tick_general`'s, field for field. False, changing nothing, when the tick
// needs `tick_general`.
bool tick_quiet_applies(const machine_context* ctx, uint32_t n) {
    if (n == 0 || speed_timer_clock_bytes(ctx) != 0 || !oam_dma_idle(ctx) || ctx->serial.active ||
        ctx->hdma.stall_cycles != 0) {
        return false;
    }
    const uint8_t tac = ctx->io[reg_tac];
    if (tac_enabled(tac) && n >= timer_cycles_to_edge(ctx->div_counter, tac)) return false;
    const ppu_state* ppu = ctx->ppu;
    if (ppu && lcdc_enabled(ppu->lcdc) && ctx->cycles + n - ctx->last_sync_cycles >= ppu_quiet_dots(ppu, ctx)) {
        return false;
    }
    if (ctx->apu && (ctx->audio_batch_cycles == 0 || ctx->audio_batch_double_speed != 0 ||
                     n >= ctx->audio_batch_until_sample)) {
        return false;
    }
    return true;
}

// What a quiet tick changes, once `tick_quiet_applies` has said yes.
void tick_quiet_commit(machine_context* ctx, uint32_t n) {
    uint8_t* const io = ctx->io;
    ppu_state* const ppu = ctx->ppu;
    const bool ppu_counts = ppu && lcdc_enabled(ppu->lcdc);
    const bool audio = ctx->apu != nullptr;
    const uint32_t cycles = ctx->cycles + n;
    const bool stop = ctx->frame_done || ime_and_pending(ctx) ||
                      (ctx->cycle_budget != 0 && cycles - ctx->cycle_budget_start >= ctx->cycle_budget);
    const bool alarm = input_alarm_reached(ctx, cycles);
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
    if (ppu_counts) ppu_run_quiet_dots(ppu, ctx, owed);
    ctx->last_sync_cycles = cycles;
    if (alarm) [[unlikely]]
        note_input_alarm(ctx);
    if (stop) ctx->stopped = 1;
    if (audio) {
        ctx->audio_batch_cycles += n;
        ctx->audio_batch_until_sample -= n;
    }
    complete_ei_delay(ctx);
    io[reg_div] = static_cast<uint8_t>(div_counter >> 8);
}

// The benchmark paths catch the PPU up whenever the clock reaches a multiple
// of this many cycles.
constexpr uint32_t benchmark_sync_cycles = 1024;

// The benchmark fast path at single speed: a 4-cycle tick with nothing
// active that does not reach a PPU catch-up point touches only the counters
// and DIV. False, changing nothing, when it does not apply.
bool tick_benchmark_fast(machine_context* ctx, uint32_t n) {
    if (n != 4 || !oam_dma_idle(ctx) || ctx->serial.active || tac_enabled(ctx->io[reg_tac]) ||
        ctx->tima_reload_state != 0 || (ctx->cycles + 4) % benchmark_sync_cycles < 4 || ime_and_pending(ctx)) {
        return false;
    }
    ctx->cgb_system_cycle_remainder = 0;
    count_system_cycles(ctx, 4);
    advance_divider(ctx, 4);
    complete_ei_delay(ctx);
    return true;
}

constexpr uint32_t trace_interval_cycles = 10000;
constexpr uint32_t interrupt_service_cycles_before_push = 11;

// Dots of the frame at which VBlank starts, and one frame later.
constexpr uint32_t vblank_start_dot = first_vblank_line * dots_per_line;
constexpr uint32_t next_vblank_start_dot = vblank_start_dot + dots_per_frame;

struct interrupt_source {
    uint16_t vector;
    const char* name;
};
constexpr interrupt_source interrupt_sources[5] = {
    {0x0040, "VBLANK"}, {0x0048, "STAT"}, {0x0050, "TIMER"}, {0x0058, "SERIAL"}, {0x0060, "JOYPAD"},
};

void report_limit(limit_site site) {
    const auto limit = static_cast<unsigned long long>(instruction_limit);
    if (site == limit_site::clock) {
        std::printf("Instruction limit reached (%llu)\n", limit);
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n", limit);
    }
}

// The timer's common case without a call (the closed-form path with no
// reload in progress and no falling edge reached); anything else, and the
// cycle-by-cycle reference path, goes through `timer_advance`.
inline void advance_timer(machine_context* ctx, uint32_t n) {
    if (scalar_timer_enabled || !timer_advance_without_edge(ctx, n)) timer_advance(ctx, n);
}

// The PPU catch-up without a call while the PPU only counts dots.
inline void sync_ppu(machine_context* ctx) {
    if (!ppu_sync_quiet(ctx)) ppu_sync_full(ctx);
}

// `apu_accumulate` for the common case without a call: batched mode, a batch
// open at the current speed, and the next sample not yet due.
inline void accumulate_audio(machine_context* ctx, uint16_t div_before, uint32_t n, uint32_t s, uint8_t carry) {
    const bool double_speed = ctx->cgb_double_speed != 0;
    if (!eager_audio_enabled && ctx->audio_batch_cycles != 0 &&
        (ctx->audio_batch_double_speed != 0) == double_speed && s < ctx->audio_batch_until_sample) {
        ctx->audio_batch_cycles += n;
        ctx->audio_batch_until_sample -= s;
        return;
    }
    apu_accumulate(ctx, div_before, n, s, double_speed, carry);
}

void tick_benchmark_single_speed(machine_context* ctx, uint32_t n) {
    advance_cycle_counters(ctx, n);
    if (!oam_dma_idle(ctx)) oam_dma_advance(ctx, n);
    if (ctx->serial.active) serial_advance(ctx, n);
    advance_timer(ctx, n);
    if (ctx->cycles % benchmark_sync_cycles < n || ime_and_pending(ctx)) {
        ppu_sync(ctx);
        if (ctx->frame_done || ime_and_pending(ctx)) ctx->stopped = 1;
    }
}

void trace_tick(machine_context* ctx) {
    if (ctx->cycles - last_trace_cycles < trace_interval_cycles) return;
    last_trace_cycles = ctx->cycles;
    std::fprintf(stderr, "[TICK] Cycles: %u, PC: 0x%04X, IME: %d, IF: 0x%02X, IE: 0x%02X\n", ctx->cycles, ctx->pc,
                 ctx->ime, ctx->io[reg_if], ctx->io[reg_ie]);
}

// Units advance in this order: limit and trace, counters, real-time clock,
// OAM DMA and serial, timer, PPU, then the audio batch.
inline void tick_full(machine_context* ctx, uint32_t n, uint32_t s, uint8_t carry) {
    if (instruction_limit != 0) [[unlikely]]
        count_instruction_limit(ctx, limit_site::clock);
    if (trace_enabled) [[unlikely]]
        trace_tick(ctx);
    advance_cycle_counters(ctx, s);
    if (ctx->rtc.active && ctx->cart_has_clock) rtc_advance_cycles(ctx, s);
    if (!oam_dma_idle(ctx)) [[unlikely]]
        oam_dma_advance(ctx, n);
    if (ctx->serial.active) [[unlikely]]
        serial_advance(ctx, n);
    const uint16_t div_before = ctx->div_counter;
    advance_timer(ctx, n);
    if (s > 0) sync_ppu(ctx);
    if (ctx->frame_done || ime_and_pending(ctx)) ctx->stopped = 1;
    if (ctx->apu) accumulate_audio(ctx, div_before, n, s, carry);
}

// Dot within the current line, for the benchmark VBlank shortcut; false for
// a mode outside 0-3.
bool dot_in_line(const ppu_state* ppu, uint32_t* dot) {
    switch (ppu->mode) {
    case 0: *dot = ppu->mode3_dots + ppu->mode_cycles + oam_scan_dots; return true;
    case 1:
    case 2: *dot = ppu->mode_cycles; return true;
    case 3: *dot = ppu->mode_cycles + oam_scan_dots; return true;
    default: return false;
    }
}

uint32_t round_down_to_4(uint32_t cycles) { return cycles & ~3u; }

uint32_t bound_by_budget(const machine_context* ctx, uint32_t r, uint32_t start, uint32_t budget) {
    if (budget == 0 || budget == 0xFFFFFFFF) return r;
    const uint32_t elapsed = ctx->cycles - start;
    if (elapsed >= budget) return 4;
    const uint32_t left = budget - elapsed;
    if (r <= left) return r;
    return round_down_to_4(left) ? round_down_to_4(left) : left;
}

// With only VBlank enabled, a halted DMG CPU sleeps until the next VBlank.
uint32_t cycles_to_vblank(const machine_context* ctx) {
    const ppu_state* ppu = ctx->ppu;
    uint32_t x = 0;
    if (!dot_in_line(ppu, &x) || x >= dots_per_line || ppu->current_line >= lines_per_frame) return 0;
    const uint32_t p = ppu->current_line * dots_per_line + x;
    const uint32_t r = p < vblank_start_dot ? vblank_start_dot - p : next_vblank_start_dot - p;
    if (r == 0) return 0;
    return round_down_to_4(r) ? round_down_to_4(r) : 4;
}

// Cycles to the end of the current PPU mode, in whole multiples of 4.
uint32_t cycles_to_mode_change(const machine_context* ctx) {
    const ppu_state* ppu = ctx->ppu;
    uint32_t target = 0;
    switch (ppu->mode) {
    case 0: target = ppu->hblank_dots; break;
    case 1: target = (ppu->current_line == 153 && ppu->mode_cycles < 4) ? 4 : dots_per_line; break;
    case 2: target = oam_scan_dots; break;
    case 3: target = ppu->mode_cycles + 4; break;
    default: target = 0; break;
    }
    if (target <= ppu->mode_cycles) return 4;
    const uint32_t r = round_down_to_4(target - ppu->mode_cycles);
    return r ? r : 4;
}

// The model first: on the CGB model a halted CPU always advances 4 cycles.
bool halt_skip_possible(const machine_context* ctx) {
    return !is_cgb_model(ctx) && ctx->ppu && lcdc_enabled(ctx->io[reg_lcdc]) &&
           !tac_enabled(ctx->io[reg_tac]) && ctx->tima_reload_state == 0 && oam_dma_idle(ctx) &&
           !ctx->serial.active;
}

uint32_t cycles_to_timer_edge(const machine_context* ctx) {
    const uint8_t tac = ctx->io[reg_tac];
    if (!tac_enabled(tac)) return 0xFFFFFFFF;
    return timer_cycles_to_edge(ctx->div_counter, tac);
}

// Whole 4-cycle steps that a halted CPU can take at once with the outcome of
// taking them one by one: none of them may reach an event that the run loop
// or the tick sequence notices. Every unit advances by any number of cycles
// with the same result as in smaller pieces; what a piece boundary can
// change is who sees what when: the loop wakes the CPU or ends the slice
// after the step that requested an interrupt, finished the frame or used the
// budget; an audio batch is handed over after the step that reaches its
// sample; a benchmark tick catches the PPU up only in the step that reaches
// a multiple of 1,024 cycles; and an OAM DMA changes OAM under a drawing PPU.
constexpr uint32_t halt_step_cycles = 4;  // CPU cycles of one halted step

struct halt_steps {
    uint32_t system_cycles_per_step;  // 4, or 2 in double speed
    uint32_t steps;                   // whole steps that reach no event

    // An event that a step reaches once `cycles` more have run: the steps
    // before it are safe.
    void bound(uint32_t cycles, uint32_t per_step) {
        const uint32_t safe = cycles == 0 ? 0 : (cycles - 1) / per_step;
        if (safe < steps) steps = safe;
    }
    void bound_cpu(uint32_t cycles) { bound(cycles, halt_step_cycles); }
    void bound_system(uint32_t cycles) { bound(cycles, system_cycles_per_step); }
};

// The PPU trace stamps each record with the cycle of the tick that reached
// it, so it sees the steps one by one too.
bool halt_steps_must_go_one_by_one(const machine_context* ctx) {
    return tick_observer || instruction_limit != 0 || trace_enabled || eager_audio_enabled || !oam_dma_idle(ctx) ||
           ctx->tima_reload_state != 0 || ctx->hdma.stall_cycles != 0 || ctx->single_step || ctx->ppu_trace_file;
}

// CPU cycles until the timer requests its interrupt: TIMA overflows at the
// (256 - TIMA)th falling edge of the selected counter bit.
uint32_t cycles_to_timer_overflow(const machine_context* ctx) {
    const uint8_t tac = ctx->io[reg_tac];
    if (!tac_enabled(tac)) return 0xFFFFFFFF;
    const uint32_t period = 2u * timer_tac_mask(tac);
    return timer_cycles_to_edge(ctx->div_counter, tac) + (0xFFu - ctx->io[reg_tima]) * period;
}

// The audio samples within the steps. At single speed a batch handed over
// after the step that reaches a sample leaves the same machine however many
// samples that step passed (the unit renders each at its own instant), so
// the steps may run to the one that reaches the last sample before the
// other events. In double speed (a batch then counts two CPU cycles per APU
// cycle) they stop at the first.
void bound_by_audio_samples(const machine_context* ctx, halt_steps& h) {
    const bool batch_open = ctx->audio_batch_cycles != 0;
    const uint32_t to_sample = batch_open ? ctx->audio_batch_until_sample : apu_cycles_until_sample(ctx->apu);
    if (to_sample == 0xFFFFFFFF) return;  // the unit is off
    const bool single_speed =
        h.system_cycles_per_step == halt_step_cycles && !(batch_open && ctx->audio_batch_double_speed);
    if (!single_speed || ctx->apu->sample_phase >= apu_clock_hz) {
        h.bound_system(to_sample);
        return;
    }
    const uint32_t pending = batch_open ? ctx->audio_batch_cycles : 0;
    const uint32_t last = apu_cycles_to_last_sample(ctx->apu, pending, h.steps * halt_step_cycles);
    if (last != 0) h.steps = (last + halt_step_cycles - 1) / halt_step_cycles;
}

uint32_t halt_safe_steps(const machine_context* ctx, uint32_t start, uint32_t budget) {
    const bool benchmark_ticks = benchmark_mode && !ctx->cgb_double_speed;
    // At most a frame's worth at once, so the clock never takes a step
    // near its 32-bit range.
    halt_steps h{ctx->cgb_double_speed ? 2u : 4u, dots_per_frame};
    if (budget != 0) {
        const uint32_t elapsed = ctx->cycles - start;
        h.bound_system(elapsed >= budget ? 0 : budget - elapsed);
    }
    if (ctx->input_alarm_cycles != 0) {
        const uint32_t elapsed = ctx->cycles - ctx->input_alarm_start;
        h.bound_system(elapsed >= ctx->input_alarm_cycles ? 0 : ctx->input_alarm_cycles - elapsed);
    }
    h.bound_cpu(cycles_to_timer_overflow(ctx));
    if (ctx->serial.active) h.bound_cpu(ctx->serial.cycles_remaining);
    if (benchmark_ticks) {
        // Benchmark ticks look at the PPU only when they reach a multiple of
        // 1,024 cycles.
        h.bound_system(benchmark_sync_cycles - ctx->cycles % benchmark_sync_cycles);
        return h.steps;
    }
    const ppu_state* ppu = ctx->ppu;
    if (ppu && lcdc_enabled(ppu->lcdc)) {
        // Without the STAT interrupt enabled only VBlank can wake the CPU or
        // end the frame.
        const uint32_t dots = ppu_dots_until_clock_event(ppu, ctx);
        const uint32_t owed = ctx->cycles - ctx->last_sync_cycles;
        h.bound_system(dots > owed ? dots - owed : 0);
    }
    if (ctx->apu) bound_by_audio_samples(ctx, h);
    return h.steps;
}

bool any_trace_or_limit_on(const machine_context* ctx) {
    return instruction_limit > 0 || trace_enabled || ctx->entry_trace_enabled || ctx->ppu_trace_file;
}

// ---------------------------------------------------------------------------
// The exact tick.

// The benchmark path at single speed past the fast path (the observer, if
// any, has been called).
void tick_benchmark(machine_context* ctx, uint32_t n) {
    ctx->cgb_system_cycle_remainder = 0;
    tick_benchmark_single_speed(ctx, n);
    complete_ei_delay(ctx);
}

// Every tick that the quiet path and the benchmark fast path do not finish,
// in the documented order of units.
void tick_general(machine_context* ctx, uint32_t n) {
    if (tick_observer) [[unlikely]]
        tick_observer(ctx, n);
    if (benchmark_mode && !ctx->cgb_double_speed) {
        if (!tick_benchmark_fast(ctx, n)) tick_benchmark(ctx, n);
        return;
    }
    // In double speed two CPU cycles make one system cycle; an odd CPU cycle
    // is carried to the next tick.
    const uint8_t carry = ctx->cgb_system_cycle_remainder & 1;
    if (ctx->cgb_double_speed) {
        const uint32_t s = n / 2 + ((n & 1) && carry ? 1 : 0);
        ctx->cgb_system_cycle_remainder = carry ^ (n & 1);
        tick_full(ctx, n, s, carry);
    } else {
        ctx->cgb_system_cycle_remainder = 0;
        tick_full(ctx, n, n, carry);
    }
    complete_ei_delay(ctx);
}

// One tick with every counter moved: the quiet path when nothing but the
// counters moves, the benchmark paths in benchmark runs, else the general
// path.
void tick_exact(machine_context* ctx, uint32_t n) {
    if (!tick_observer) {
        if (instruction_limit == 0 && !clock_switches_set()) {
            if (tick_quiet_applies(ctx, n)) {
                tick_quiet_commit(ctx, n);
                return;
            }
        } else if (benchmark_mode && !ctx->cgb_double_speed) {
            if (!tick_benchmark_fast(ctx, n)) tick_benchmark(ctx, n);
            return;
        }
    }
    tick_general(ctx, n);
}

// ---------------------------------------------------------------------------
// The event countdown.

uint32_t cycles_left_of(uint32_t used, uint32_t budget) { return used < budget ? budget - used : 0; }

// The countdown in two parts: the CPU cycles to the next audio sample, and
// to the next event of any other kind.
struct countdown_parts {
    uint32_t other;
    uint32_t audio;
    uint32_t quiet() const { return min_u32(other, audio); }
};

// CPU cycles that a tick (or several) may take with only the counters
// moving, on the path that `tick_exact` would take; 0 when the next tick
// must run exactly. `pending` is the cycles the lazy counters lag by.
countdown_parts countdown_from_state_parts(const machine_context* ctx, uint32_t pending) {
    const countdown_parts none{0, 0};
    if (tick_observer || any_trace_or_limit_on(ctx) || ctx->ime_pending || ime_and_pending(ctx) ||
        !oam_dma_idle(ctx) || ctx->serial.active) {
        return none;
    }
    uint32_t quiet = 0xFFFFFFFF;
    const uint8_t tac = ctx->io[reg_tac];
    if (tac_enabled(tac)) quiet = timer_cycles_to_edge(static_cast<uint16_t>(ctx->div_counter + pending), tac);
    // The tick that uses up the slice budget raises `stopped`, and the one
    // that reaches the input alarm notes it.
    if (ctx->cycle_budget != 0) {
        quiet = min_u32(quiet, cycles_left_of(ctx->cycles - ctx->cycle_budget_start, ctx->cycle_budget));
    }
    if (ctx->input_alarm_cycles != 0) {
        quiet = min_u32(quiet, cycles_left_of(ctx->cycles - ctx->input_alarm_start, ctx->input_alarm_cycles));
    }
    if (benchmark_mode) {
        // Single speed (a carried odd cycle is cleared by the next tick) and
        // no timer reload: the benchmark ticks then move only the counters
        // and the divider until the next catch-up point.
        if (ctx->cgb_double_speed || ctx->cgb_system_cycle_remainder || ctx->tima_reload_state) return none;
        return {min_u32(quiet, benchmark_sync_cycles - ctx->cycles % benchmark_sync_cycles), 0xFFFFFFFF};
    }
    // A quiet tick raises `stopped` when the frame is done.
    if (clock_switches_set() || speed_timer_clock_bytes(ctx) != 0 || ctx->hdma.stall_cycles != 0 ||
        ctx->frame_done) {
        return none;
    }
    const ppu_state* ppu = ctx->ppu;
    if (ppu && lcdc_enabled(ppu->lcdc)) {
        quiet = min_u32(quiet,
                        cycles_left_of(ctx->cycles - ctx->last_sync_cycles, ppu_dots_until_clock_event(ppu, ctx)));
    }
    uint32_t audio = 0xFFFFFFFF;
    if (ctx->apu) {
        if (ctx->audio_batch_cycles != 0) {
            if (ctx->audio_batch_double_speed) return none;
            audio = ctx->audio_batch_until_sample - pending;
        } else {
            // The next tick opens a batch (the catch-up does it for the quiet
            // ticks); a unit that is off stays closed.
            const uint32_t to_sample = apu_cycles_until_sample(ctx->apu);
            if (to_sample != 0xFFFFFFFF) audio = cycles_left_of(pending, to_sample);
        }
    }
    return {quiet, audio};
}

uint32_t countdown_from_state(const machine_context* ctx, uint32_t pending) {
    return countdown_from_state_parts(ctx, pending).quiet();
}

void set_countdown(machine_context* ctx) {
    ctx->clock_lazy = benchmark_mode ? clock_lazy_benchmark : clock_lazy_quiet;
    ctx->clock_anchor_cycles = ctx->cycles;
    const countdown_parts parts = countdown_from_state_parts(ctx, 0);
    ctx->clock_countdown_start = ctx->cycles;
    ctx->clock_other_cycles = parts.other;
    ctx->clock_quiet_cycles = parts.quiet();
}

}  // namespace

// ---------------------------------------------------------------------------
// Instruction limit.

bool count_instruction_limit(machine_context* ctx, limit_site site) {
    if (instruction_limit == 0) return false;
    if (!limit_reached) {
        if (site == limit_site::clock) {
            ++instruction_counter;
            if (instruction_counter < instruction_limit) return false;
        } else {
            if (instruction_counter < instruction_limit) {
                ++instruction_counter;
                return false;
            }
        }
        limit_reached = true;
        report_limit(site);
        if (exit_callback) exit_callback();
    }
    if (ctx) ctx->stopped = 1;
    return true;
}

bool instruction_limit_reached() { return limit_reached; }

void clear_instruction_limit_reached() { limit_reached = false; }

// ---------------------------------------------------------------------------
// The clock.

bool interrupt_pending(const machine_context* ctx) {
    return (ctx->io[reg_if] & ctx->io[reg_ie] & irq_mask) != 0;
}

namespace {

// The audio batch of the quiet ticks since the anchor. The first of them
// opened a batch if none was open and the unit is on, with the divider as
// it was before that tick (the unit has not moved since).
void catch_up_audio_batch(machine_context* ctx, uint32_t n) {
    if (!ctx->apu) return;
    if (ctx->audio_batch_cycles == 0) {
        const uint32_t to_sample = apu_cycles_until_sample(ctx->apu);
        if (to_sample == 0xFFFFFFFF) return;
        ctx->audio_batch_div = ctx->div_counter;
        ctx->audio_batch_phase = 0;
        ctx->audio_batch_double_speed = 0;
        ctx->audio_batch_until_sample = to_sample;
    }
    ctx->audio_batch_cycles += n;
    ctx->audio_batch_until_sample -= n;
}

// The PPU over the quiet ticks. Drawing dots that stay within the line wait
// for whatever next looks at the picture or the PPU's state, which catches
// the PPU up first (`ppu_sync`): the bus before VRAM, OAM and LCD register
// accesses, OAM DMA and HDMA, a savestate, the end of the run. Nothing else
// can tell: no event falls inside the drawing phase (the OAM-corruption
// check and IF see the same in mode 3 either way).
void catch_up_ppu(machine_context* ctx) {
    ppu_state* ppu = ctx->ppu;
    const uint32_t owed = ctx->cycles - ctx->last_sync_cycles;
    if (ppu && lcdc_enabled(ppu->lcdc)) {
        if (owed >= ppu_quiet_dots(ppu, ctx)) {
            // Events that nothing sees before this catch-up run through the
            // dot machine.
            ppu_step(ppu, ctx, owed);
        } else if (ppu->mode == ppu_mode_draw) {
            return;
        } else {
            ppu->mode_cycles += owed;
        }
    }
    ctx->last_sync_cycles = ctx->cycles;
}

}  // namespace

// The counters lag by the cycles since the anchor; what the quiet ticks (or
// the benchmark ticks) would have done to them, they do now at once.
void clock_catch_up_counters(machine_context* ctx) {
    if (ctx->clock_lazy == clock_exact) return;
    const uint32_t n = ctx->cycles - ctx->clock_anchor_cycles;
    if (n == 0) return;
    ctx->clock_anchor_cycles = ctx->cycles;
    if (ctx->clock_lazy == clock_lazy_quiet) {
        catch_up_audio_batch(ctx, n);
        catch_up_ppu(ctx);
    }
    ctx->total_cycles += n;
    ctx->frame_cycles += n;
    if (ctx->lcd_off) {
        ctx->frame_lcd_off_cycles += n;
        ctx->total_lcd_off_cycles += n;
    }
    advance_divider(ctx, n);
}

namespace {

// The open batch goes to the APU and is closed.
void hand_over_audio_batch(machine_context* ctx) {
    apu_advance_with_div(ctx, ctx->audio_batch_div, ctx->audio_batch_cycles, ctx->audio_batch_double_speed != 0,
                         ctx->audio_batch_phase);
    ctx->audio_batch_cycles = 0;
    ctx->audio_batch_until_sample = 0;
}

// A quiet tick that reaches the next audio sample and no other event: the
// counters catch up over it like over every quiet tick, then the batch is
// handed over, as the tick that reaches the sample does on the exact clock.
// The countdown then runs to the sample after it, or to the other event as
// before.
void tick_to_audio_sample(machine_context* ctx, uint32_t n) {
    ctx->cycles += n;
    clock_catch_up_counters(ctx);
    if (ctx->apu && ctx->audio_batch_cycles != 0) hand_over_audio_batch(ctx);
    ctx->clock_quiet_cycles = min_u32(ctx->clock_other_cycles - (ctx->cycles - ctx->clock_countdown_start),
                                      apu_cycles_until_sample(ctx->apu));
}

// Only the audio sample is due when the other events lie beyond this tick.
bool only_audio_sample_due(const machine_context* ctx, uint32_t n) {
    return ctx->clock_other_cycles != 0 && ctx->clock_lazy == clock_lazy_quiet &&
           ctx->clock_other_cycles - (ctx->cycles - ctx->clock_countdown_start) > n;
}

}  // namespace

// Ticks nested in the exact tick (an HDMA stall paid by the PPU catch-up)
// run exactly too: the clock is exact until the countdown is set again.
[[gnu::noinline]] void tick_event(machine_context* ctx, uint32_t n) {
    if (ctx->clock_lazy == clock_exact) {
        tick_exact(ctx, n);
        return;
    }
    if (only_audio_sample_due(ctx, n)) {
        tick_to_audio_sample(ctx, n);
        return;
    }
    clock_catch_up_counters(ctx);
    ctx->clock_lazy = clock_exact;
    ctx->clock_quiet_cycles = 0;
    tick_exact(ctx, n);
    set_countdown(ctx);
}

void clock_check_countdown(const machine_context* ctx, uint32_t n) {
    if (ctx->clock_lazy == clock_exact || n >= ctx->clock_quiet_cycles ||
        ctx->clock_quiet_cycles > countdown_from_state(ctx, ctx->cycles - ctx->clock_anchor_cycles)) {
        std::fprintf(stderr,
                     "[CLOCK] countdown %u (lazy %u) lets a %u-cycle tick past an event at cycle %u, pc 0x%04X\n",
                     ctx->clock_quiet_cycles, unsigned(ctx->clock_lazy), n, ctx->cycles, ctx->pc);
        std::abort();
    }
}

bool clock_hold(machine_context* ctx) {
    if (ctx->clock_lazy != clock_exact) return false;
    set_countdown(ctx);
    return true;
}

// The drawing dots that the quiet catch-up left are drawn too (benchmark
// runs keep their own PPU schedule).
void clock_release(machine_context* ctx) {
    clock_catch_up(ctx);
    if (ctx->clock_lazy == clock_lazy_quiet && ctx->cycles != ctx->last_sync_cycles) ppu_sync(ctx);
    ctx->clock_lazy = clock_exact;
    ctx->clock_quiet_cycles = 0;
    ctx->clock_anchor_cycles = 0;
    ctx->clock_countdown_start = 0;
    ctx->clock_other_cycles = 0;
}

void advance_cycle_counters(machine_context* ctx, uint32_t s) { count_system_cycles(ctx, s); }

// Closing the batch makes the next tick open one: an event.
void audio_flush(machine_context* ctx) {
    if (!ctx || !ctx->apu) return;
    clock_catch_up(ctx);
    if (ctx->audio_batch_cycles == 0) return;
    clock_events_changed(ctx);
    hand_over_audio_batch(ctx);
}


// ---------------------------------------------------------------------------
// The input alarm.

void arm_input_alarm(machine_context* ctx, uint64_t at) {
    if (!ctx) return;
    clock_catch_up(ctx);
    clock_events_changed(ctx);
    ctx->input_alarm_cycles = 0;
    const uint64_t now = ctx->total_cycles;
    if (at <= now || at - now > UINT32_MAX) return;
    ctx->input_alarm_start = ctx->cycles;
    ctx->input_alarm_cycles = static_cast<uint32_t>(at - now);
}

void disarm_input_alarm(machine_context* ctx) {
    if (!ctx) return;
    clock_events_changed(ctx);
    ctx->input_alarm_cycles = 0;
    ctx->input_alarm_start = 0;
    ctx->input_alarm_hit = 0;
    if (ctx->stopped == stopped_for_input) ctx->stopped = 1;
}

void take_input_alarm(machine_context* ctx) {
    clock_catch_up(ctx);
    clock_events_changed(ctx);
    ctx->input_alarm_hit = 0;
    input_script_alarm(ctx);
}

// An interrupt already due here came with the EI of the instruction just
// run: it waits for one more instruction, as it would without the alarm.
bool input_alarm_hands_back(machine_context* ctx) {
    ctx->stopped = 0;
    const bool due_before = ime_and_pending(ctx);
    take_input_alarm(ctx);
    if (due_before || !ime_and_pending(ctx)) return false;
    ctx->stopped = 1;
    return true;
}

// ---------------------------------------------------------------------------
// Frames and the run loop.

// A frame in which nothing ran is not counted.
void begin_frame(machine_context* ctx) {
    if (!ctx) return;
    clock_catch_up(ctx);
    clock_events_changed(ctx);
    if (ctx->frame_done || ctx->frame_cycles > 0) ++ctx->completed_frames;
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    ctx->frame_fallbacks = 0;
    ctx->frame_first_fallback_bank = 0;
    ctx->frame_first_fallback_address = 0;
    ctx->frame_last_fallback_bank = 0;
    ctx->frame_last_fallback_address = 0;
    ctx->frame_interpreter_instructions = 0;
    ctx->frame_interpreter_cycles = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->frame_lcd_transitions = 0;
    ctx->frame_lcd_spans = 0;
    if (ctx->ppu) ppu_clear_frame_ready(ctx->ppu);
    if (ctx->ppu_trace_file) [[unlikely]]
        ppu_trace_frame_begun(ctx);
}

uint32_t run_cycles(machine_context* ctx, uint32_t budget) {
    if (!ctx) return 0;
    const uint32_t start = ctx->cycles;
    const uint32_t saved_budget = ctx->cycle_budget;
    const uint32_t saved_budget_start = ctx->cycle_budget_start;
    const bool armed = budget != 0 && budget != 0xFFFFFFFF;
    if (armed) {
        ctx->cycle_budget = budget;
        ctx->cycle_budget_start = start;
    }
    const bool held = clock_hold(ctx);
    while (!ctx->frame_done && (budget == 0 || ctx->cycles - start < budget) && !limit_reached) {
        if (ctx->input_alarm_hit) take_input_alarm(ctx);
        if (ime_and_pending(ctx)) {
            service_interrupt(ctx);
            // The script changes after the dispatch that reached its cycle,
            // unless the slice ends there.
            if (ctx->input_alarm_hit) continue;
        }
        if (ctx->halted && interrupt_pending(ctx)) ctx->halted = 0;
        ctx->stopped = 0;
        if (ctx->stop_mode_active) {
            if (!stop_wake_pending(ctx)) {
                tick(ctx, 4);
                ppu_sync(ctx);
                continue;
            }
            ctx->stop_mode_active = 0;
        }
        if (ctx->halted) {
            clock_catch_up(ctx);
            tick(ctx, halt_cycles(ctx, start, budget));
        } else {
            execute_next(ctx);
        }
    }
    if (held) clock_release(ctx);
    if (armed) {
        ctx->cycle_budget = saved_budget;
        ctx->cycle_budget_start = saved_budget_start;
    }
    return ctx->cycles - start;
}

uint32_t execute_next(machine_context* ctx) {
    if (!ctx || count_instruction_limit(ctx, limit_site::clock)) return 0;
    if (ctx->halt_bug) {
        interpreter_run(ctx, ctx->pc);
        return 0;
    }
    const uint32_t start = ctx->cycles;
    dispatch_generated(ctx, ctx->pc);
    return ctx->cycles - start;
}

namespace {

void step_held(machine_context* ctx, int mode) {
    service_interrupt(ctx);
    if (ctx->halted && interrupt_pending(ctx)) ctx->halted = 0;
    ctx->stopped = 0;
    if (ctx->stop_mode_active) {
        if (!stop_wake_pending(ctx)) {
            tick(ctx, 4);
            return;
        }
        ctx->stop_mode_active = 0;
    }
    if (ctx->halted) {
        tick(ctx, 4);
        return;
    }
    const uint8_t saved_single_step = ctx->single_step;
    ctx->single_step = 1;
    ctx->fallback_seen = 0;
    if (mode == 1 || ctx->halt_bug) {
        interpreter_run(ctx, ctx->pc);
    } else {
        dispatch_generated(ctx, ctx->pc);
    }
    ctx->single_step = saved_single_step;
}

}  // namespace

uint32_t step(machine_context* ctx, int mode) {
    if (!ctx || limit_reached) return 0;
    const uint32_t start = ctx->cycles;
    const bool held = clock_hold(ctx);
    step_held(ctx, mode);
    if (held) clock_release(ctx);
    return ctx->cycles - start;
}

uint32_t run_frame(machine_context* ctx) {
    begin_frame(ctx);
    return run_cycles(ctx, 0);
}

bool is_frame_done(const machine_context* ctx) { return ctx && ctx->frame_done != 0; }

uint32_t cycles_until_next_event(machine_context* ctx) {
    if (ctx) clock_catch_up(ctx);
    if (!ctx || ctx->stopped || ctx->frame_done || ctx->single_step || ctx->halted || ctx->halt_bug ||
        ctx->stop_mode_active || ctx->ime_pending || ctx->cgb_double_speed || benchmark_mode ||
        ctx->cycles != ctx->last_sync_cycles || any_trace_or_limit_on(ctx) || ime_and_pending(ctx)) {
        return 0;
    }
    uint32_t r = 0xFFFFFFFF;
    if (ctx->cycle_budget != 0) {
        const uint32_t used = ctx->cycles - ctx->cycle_budget_start;
        r = used >= ctx->cycle_budget ? 0 : ctx->cycle_budget - used;
    }
    r = min_u32(r, ctx->tima_reload_state != 0 ? 1 : cycles_to_timer_edge(ctx));
    r = min_u32(r, ppu_dots_until_event(ctx->ppu, ctx));
    if (ctx->hdma.stall_cycles) r = 0;
    if (ctx->dma.pending) r = min_u32(r, ctx->dma.start_delay);
    if (ctx->dma.active) r = min_u32(r, ctx->dma.cycles_remaining % 4 ? ctx->dma.cycles_remaining % 4 : 4);
    if (ctx->serial.active) r = min_u32(r, ctx->serial.cycles_remaining);
    return r;
}

// ---------------------------------------------------------------------------
// Interrupts, HALT and STOP.

void service_interrupt(machine_context* ctx) {
    if (!ctx || !ctx->ime) return;
    const uint8_t if_before = ctx->io[reg_if];
    const uint8_t ie_before = ctx->io[reg_ie];
    if ((if_before & ie_before & irq_mask) == 0) return;
    ctx->ime = 0;
    ctx->halted = 0;
    ctx->stop_mode_active = 0;
    const uint16_t old_pc = ctx->pc;

    tick(ctx, interrupt_service_cycles_before_push);
    --ctx->sp;
    write8(ctx, ctx->sp, static_cast<uint8_t>(old_pc >> 8));
    tick(ctx, 1);
    // The high push may have landed on IE.
    const uint8_t ie = ctx->io[reg_ie] & irq_mask;
    tick(ctx, 3);
    --ctx->sp;
    const uint8_t if_snapshot = ctx->io[reg_if] & irq_mask;
    write8(ctx, ctx->sp, static_cast<uint8_t>(old_pc));
    // A low push onto IF does not change which interrupt is taken.
    const uint8_t if_now = ctx->sp == io_address(reg_if) ? if_snapshot : (ctx->io[reg_if] & irq_mask);
    const uint8_t pending = ie & if_now;
    tick(ctx, 1);

    uint16_t vector = 0x0000;
    const char* name = "CANCELLED";
    uint8_t bit = 0;
    for (int i = 0; i < 5; ++i) {
        if (pending & (1u << i)) {
            bit = static_cast<uint8_t>(1u << i);
            vector = interrupt_sources[i].vector;
            name = interrupt_sources[i].name;
            break;
        }
    }
    trace_irq_service(ctx, name, vector, if_before, ie_before, bit, old_pc, static_cast<uint16_t>(ctx->sp + 2));
    ctx->io[reg_if] &= static_cast<uint8_t>(~bit);
    jump_timed(ctx, vector, 4);
    ctx->stopped = 1;
}

void enter_halt(machine_context* ctx) {
    if (ctx) ctx->halted = 1;
}

// HALT with IME off and an interrupt pending does not halt: the next
// instruction byte is read twice (the HALT bug).
void op_halt(machine_context* ctx, uint16_t next_pc, uint32_t n) {
    ctx->pc = next_pc;
    if (!ctx->ime && (read8(ctx, 0xFFFF) & read8(ctx, io_address(reg_if)) & irq_mask) != 0) {
        ctx->halted = 0;
        ctx->halt_bug = 1;
    } else {
        ctx->halt_bug = 0;
        enter_halt(ctx);
    }
    tick(ctx, n);
}

void op_stop(machine_context* ctx) {
    if (is_cgb_mode(ctx) && key1_armed(ctx->io[reg_key1])) {
        audio_flush(ctx);
        clock_catch_up(ctx);
        clock_events_changed(ctx);
        ctx->io[reg_key1] &= static_cast<uint8_t>(~0x01);
        ctx->cgb_double_speed = !ctx->cgb_double_speed;
    } else {
        ctx->stop_mode_active = 1;
    }
    ctx->stopped = 1;
}

void flags_from_f(machine_context* ctx) {
    ctx->f_z = (ctx->f >> 7) & 1;
    ctx->f_n = (ctx->f >> 6) & 1;
    ctx->f_h = (ctx->f >> 5) & 1;
    ctx->f_c = (ctx->f >> 4) & 1;
}

uint32_t halt_skip_cycles(machine_context* ctx, uint32_t start, uint32_t budget) {
    if (!ctx || !halt_skip_possible(ctx)) return 4;
    if (benchmark_mode && (ctx->io[reg_ie] & irq_mask) == irq_vblank && !(ctx->io[reg_if] & irq_vblank)) {
        const uint32_t r = cycles_to_vblank(ctx);
        if (r > 0) return bound_by_budget(ctx, r, start, budget);
    }
    return bound_by_budget(ctx, cycles_to_mode_change(ctx), start, budget);
}

// Whole 4-cycle steps up to the next event, with the same outcome as
// stepping 4 at a time; one step when the next one reaches an event.
// Benchmark runs keep the shortcuts of `halt_skip_cycles` where it offers
// more.
uint32_t halt_cycles(machine_context* ctx, uint32_t start, uint32_t budget) {
    if (!ctx) return halt_step_cycles;
    const uint32_t offered = benchmark_mode ? halt_skip_cycles(ctx, start, budget) : halt_step_cycles;
    if (halt_steps_must_go_one_by_one(ctx)) return offered;
    const uint32_t cycles = halt_safe_steps(ctx, start, budget) * halt_step_cycles;
    return cycles > offered ? cycles : offered;
}

// While in STOP mode the machine keeps ticking; a pending interrupt or a
// pressed key in a selected group wakes it.
bool stop_wake_pending(machine_context* ctx) {
    if (!ctx || !ctx->stop_mode_active) return false;
    return interrupt_pending(ctx) || (read8(ctx, io_address(reg_p1)) & 0x0F) != 0x0F;
}
