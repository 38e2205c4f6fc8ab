// The machine clock, the run loop and interrupts.
//
// Every clock advance goes through `tick`, which takes CPU cycles (T-cycles
// at single speed as the instruction tables count them) and derives system
// cycles from them (halved in CGB double speed). Within one tick the units
// advance in a fixed order: counters, real-time clock, OAM DMA and serial,
// timer, PPU, then the audio batch; the EI delay completes last.
#pragma once

#include <cstdint>

#include "core/context.h"

// ---------------------------------------------------------------------------
// Process-wide switches. The program entry writes them before the first run;
// afterwards they are only read. All start as 0 or null.

// The four byte switches that change what `tick` does sit side by side, so
// that the clock's common path tests them with one load (`clock_switches_set`).
struct clock_switch_bytes {
    uint8_t trace;         // --trace: "[TICK]" lines and the engine's trace lines
    uint8_t benchmark;     // --benchmark: shortened tick paths, VBlank halt shortcut
    uint8_t scalar_timer;  // --scalar-timer: the cycle-by-cycle timer path
    uint8_t eager_audio;   // --eager-audio: the APU runs at every tick
};
extern clock_switch_bytes clock_switches;
inline constexpr uint8_t& trace_enabled = clock_switches.trace;
inline constexpr uint8_t& benchmark_mode = clock_switches.benchmark;
inline constexpr uint8_t& scalar_timer_enabled = clock_switches.scalar_timer;
inline constexpr uint8_t& eager_audio_enabled = clock_switches.eager_audio;

// True when any of the four is set.
inline bool clock_switches_set() {
    uint32_t bytes;
    static_assert(sizeof bytes == sizeof clock_switches);
    __builtin_memcpy(&bytes, &clock_switches, sizeof bytes);
    return bytes != 0;
}
extern uint8_t stop_on_test_breakpoint;  // --stop-on-test-breakpoint: LD B,B raises `stopped`
extern uint64_t instruction_counter;     // events counted toward the limit
extern uint64_t instruction_limit;       // --limit N; 0 = no limit
extern void (*exit_callback)();          // called once when the limit is reached
extern uint32_t last_trace_cycles;       // `cycles` at the last "[TICK]" line

// LD B,B with the test breakpoint on: running code hands control back to the
// run loop, and the context remembers the breakpoint so that the program's
// run loops end the run. Every path that runs LD B,B calls it (the
// interpreter, the RAM fast path, generated code).
inline void raise_test_breakpoint(machine_context* ctx) {
    ctx->stopped = 1;
    ctx->test_breakpoint_hit = 1;
}

// ---------------------------------------------------------------------------
// Instruction limit.
//
// Reaching the limit does not end the process from inside the machine. The
// first time it is reached the site's message is printed, `exit_callback`
// runs, and a process-wide flag is set; from then on every counting site
// raises `stopped` and answers true, so running code unwinds to the run loop,
// `run_cycles`, `execute_next` and `step` return at once, and the program's
// frame loop sees `instruction_limit_reached()` and ends through its normal
// exit path (battery RAM and clock saved, requested files written, exit 0).

enum class limit_site : uint8_t {
    // `tick` and `execute_next`: count, then test the counter against the
    // limit; message "Instruction limit reached (%llu)\n" on standard output.
    clock,
    // The dispatch loop (once per pass) and the interpreter (once per
    // instruction): test the counter against the limit, then count; message
    // "[LIMIT] Reached instruction limit %llu\n" on standard error.
    engine,
};

// Counts one event toward `instruction_limit` with the rule of `site`.
// Returns true when the limit has been reached (now or earlier); the caller
// then stops what it is doing and returns. Does nothing and answers false
// while `instruction_limit` is 0. Raises `stopped` on `ctx` (when given)
// whenever it answers true.
bool count_instruction_limit(machine_context* ctx, limit_site site);

// True once the instruction limit has been reached in this process.
bool instruction_limit_reached();
// Forgets that the limit was reached (tests, and callers that raise the limit).
void clear_instruction_limit_reached();

// ---------------------------------------------------------------------------
// The clock.
//
// The event countdown. While a run holds the clock lazy (`run_cycles` and
// `step` do, from their start to their end), `clock_quiet_cycles` counts the
// CPU cycles that can still pass before the next event: a timer edge, a PPU
// event that something sees at once (`ppu_dots_until_clock_event`: VBlank,
// and with the STAT interrupt enabled or an HBlank HDMA armed every state
// change but the drawing dots), an audio sample, the end of the slice, a
// benchmark catch-up point. It is 0 while an interrupt is due, an EI delay
// runs or the frame is done, while a unit is busy (OAM DMA, serial, HDMA
// stall, timer reload, double speed, a clock chip), and while a tick
// observer, the instruction limit, a trace or a clock switch other than
// --benchmark is on.
//
// A tick shorter than the countdown moves only `cycles` and the countdown.
// The counters that every tick moves (`total_cycles`, `frame_cycles`, the
// LCD-off counters, the divider and DIV, the PPU, the open audio batch) then
// lag behind by the cycles run since `clock_anchor_cycles`;
// `clock_catch_up` brings them up to date, and everything that reads or
// changes them calls it first (the I/O registers, the OAM-corruption check,
// the LY-wait shortcut, the run loop before a halt step, the start of a
// frame, a savestate, a tick that reaches the event, the end of the run).
// The PPU runs through the events that nothing has seen yet; drawing dots
// within the line may wait further, for whatever next looks at the picture
// (`ppu_sync`). A tick that reaches the event catches up, runs exactly as
// the clock always does, and sets the countdown again; one that reaches only
// an audio sample catches up and hands the batch over. Whatever may bring
// the next event closer or make a tick do more (an I/O write, IE, EI, RETI,
// a joypad interrupt, an audio flush, a full PPU catch-up, a speed switch,
// the start of a frame) sets the countdown to 0 (`clock_events_changed`), so
// that the next tick recomputes it. Outside a run the countdown is 0 and
// every tick is exact.

// How the clock runs (`clock_lazy`): exact, or lazy with the quiet ticks of
// the normal clock (every counter above lags) or with the benchmark ticks
// (the PPU and the audio batch are not moved by those; the rest lags).
enum clock_mode : uint8_t { clock_exact = 0, clock_lazy_quiet = 1, clock_lazy_benchmark = 2 };

// A tick that reaches the event, or any tick of an exact clock.
void tick_event(machine_context* ctx, uint32_t cpu_cycles);
// Debug builds: checks at every tick the countdown takes that the tick
// reaches no event.
void clock_check_countdown(const machine_context* ctx, uint32_t cpu_cycles);

// True when `cpu_cycles` reach no event: then any number of ticks adding up
// to them are quiet, and the accesses between them may be made at once as
// long as they go to memory that no unit reads (work RAM, high RAM, ROM).
[[gnu::always_inline]] inline bool ticks_quiet(const machine_context* ctx, uint32_t cpu_cycles) {
    return cpu_cycles < ctx->clock_quiet_cycles;
}

// Quiet ticks adding up to `cpu_cycles`, once `ticks_quiet` has said yes.
[[gnu::always_inline]] inline void commit_quiet_ticks(machine_context* ctx, uint32_t cpu_cycles) {
#ifndef NDEBUG
    clock_check_countdown(ctx, cpu_cycles);
#endif
    ctx->clock_quiet_cycles -= cpu_cycles;
    ctx->cycles += cpu_cycles;
}

// Advance the machine by `cpu_cycles` CPU cycles.
[[gnu::always_inline]] inline void tick(machine_context* ctx, uint32_t cpu_cycles) {
    if (ticks_quiet(ctx, cpu_cycles)) [[likely]] {
        commit_quiet_ticks(ctx, cpu_cycles);
        return;
    }
    tick_event(ctx, cpu_cycles);
}

// Brings the lagging counters up to date; nothing to do on an exact clock.
void clock_catch_up_counters(machine_context* ctx);
[[gnu::always_inline]] inline void clock_catch_up(machine_context* ctx) {
    if (ctx->clock_lazy != clock_exact && ctx->cycles != ctx->clock_anchor_cycles) clock_catch_up_counters(ctx);
}

// The next event may have come closer: the next tick recomputes the countdown.
[[gnu::always_inline]] inline void clock_events_changed(machine_context* ctx) {
    ctx->clock_quiet_cycles = 0;
    ctx->clock_other_cycles = 0;
}

// Holds the clock lazy until `clock_release`. False, changing nothing, when
// it is held already (the outer holder releases it).
bool clock_hold(machine_context* ctx);
// Catches up and makes the clock exact again: the countdown and the anchor
// return to 0. Also for a reset or a savestate load in the middle of a run.
void clock_release(machine_context* ctx);
// `total_cycles` as it is now, lagging cycles included.
inline uint64_t clock_total_cycles(const machine_context* ctx) {
    if (ctx->clock_lazy == clock_exact) return ctx->total_cycles;
    return ctx->total_cycles + (ctx->cycles - ctx->clock_anchor_cycles);
}

// Advance `cycles`, `total_cycles`, `frame_cycles` and the LCD-off counters by
// system cycles; raise `stopped` when the slice budget is used up.
void advance_cycle_counters(machine_context* ctx, uint32_t system_cycles);
// Hand the batched audio cycles to the APU now.
void audio_flush(machine_context* ctx);
// Forward one stereo sample to the host's audio slot (dropped when unset).
inline void emit_audio_sample(machine_context* ctx, int16_t left, int16_t right) {
    if (ctx && ctx->host_callbacks.audio_sample) ctx->host_callbacks.audio_sample(ctx, left, right);
}

// ---------------------------------------------------------------------------
// The input alarm.
//
// While the frame loop runs a slice with an input script, the alarm stands
// at the next cycle where the script presses or releases a line. The tick
// that reaches that cycle notes it (`input_alarm_hit`) and, when nothing
// else asks running code to hand back, raises `stopped` as
// `stopped_for_input`. At the next instruction boundary the script changes
// (`take_input_alarm`) and running code goes on as it would have without
// the alarm, unless the change requested an interrupt that is now due
// (which the run loop dispatches before the next instruction). So the
// instructions that begin at or after the cycle see the change, and a
// script changes what runs only by what it presses: a run with a script
// that the game never reads counts the same events toward the instruction
// limit, the same fallbacks and the same trace lines as a run without it.
// A boundary the run loop reaches itself (halted, in STOP mode, after an
// interrupt dispatch, or where running code handed back for another reason)
// takes the change at the top of its next turn, unless the slice ends there
// (the frame loop then takes it where the slice ended, before anything else).

// `stopped` when only the input alarm asks running code to hand back.
constexpr uint8_t stopped_for_input = 2;

// Arms the alarm at `total_cycles` `at` (later than now); nothing when it
// lies 2^32 cycles or more ahead.
void arm_input_alarm(machine_context* ctx, uint64_t at);
// Takes the alarm down (a hit that was not taken is left to the poll).
void disarm_input_alarm(machine_context* ctx);
// The script changes here (`input_script_alarm`, which arms the next alarm).
void take_input_alarm(machine_context* ctx);
// Running code at an instruction boundary with `stopped` ==
// `stopped_for_input`: the script changes, and the answer says whether the
// code must hand back all the same (an interrupt the change requested is
// due).
bool input_alarm_hands_back(machine_context* ctx);

// Whether running code must return to the run loop at this instruction
// boundary; every safepoint of generated code, the dispatch loop, the
// interpreter and the RAM fast paths asks it.
[[gnu::always_inline]] inline bool must_hand_back(machine_context* ctx) {
    return ctx->stopped != 0 && (ctx->stopped != stopped_for_input || input_alarm_hands_back(ctx));
}

// ---------------------------------------------------------------------------
// Frames and the run loop.

void begin_frame(machine_context* ctx);
// Runs until the frame is done or `budget` system cycles have run (0 and
// 0xFFFFFFFF: until the frame is done). Returns the system cycles run.
uint32_t run_cycles(machine_context* ctx, uint32_t budget);
// One step into guest code: the dispatch loop, or the interpreter after the
// HALT bug. Returns the system cycles used (0 after the HALT bug).
uint32_t execute_next(machine_context* ctx);
// One instruction with the run loop's rules and no halt skipping. Mode 1 runs
// it in the interpreter, any other mode in generated code. Returns the system
// cycles used.
uint32_t step(machine_context* ctx, int mode);
// begin_frame, then run_cycles until the frame is done.
uint32_t run_frame(machine_context* ctx);
bool is_frame_done(const machine_context* ctx);
// System cycles that could be skipped at once without changing the outcome;
// 0 when no skip is possible.
uint32_t cycles_until_next_event(machine_context* ctx);

// ---------------------------------------------------------------------------
// Interrupts, HALT and STOP.

// Dispatches the highest-priority pending enabled interrupt when IME is set:
// 20 CPU cycles, PC pushed, jump to its vector (0x0000 when the push into IE
// cancelled it). Raises `stopped`.
void service_interrupt(machine_context* ctx);
// EI: IME is set at the end of the tick that follows (this instruction's own).
inline void op_ei(machine_context* ctx) {
    ctx->ime_pending = 1;
    clock_events_changed(ctx);
}
// HALT at the instruction before `next_pc`; ticks `cpu_cycles` afterwards.
void op_halt(machine_context* ctx, uint16_t next_pc, uint32_t cpu_cycles);
void enter_halt(machine_context* ctx);
// STOP: the CGB speed switch when KEY1 is armed in CGB mode, else STOP mode.
// The caller moves `pc` past the two bytes and ticks 4 afterwards.
void op_stop(machine_context* ctx);
// Unpack the four flag bytes from `f`.
void flags_from_f(machine_context* ctx);
// CPU cycles to tick at once while halted (at least 1).
uint32_t halt_skip_cycles(machine_context* ctx, uint32_t start_cycles, uint32_t budget);
// CPU cycles that the run loop ticks at once while halted, on every model:
// whole 4-cycle steps that reach no event that could change the outcome
// (the same state as stepping 4 at a time), at least one step. Benchmark
// runs also take the shortcuts of `halt_skip_cycles`.
uint32_t halt_cycles(machine_context* ctx, uint32_t start_cycles, uint32_t budget);
bool stop_wake_pending(machine_context* ctx);

// True when an enabled interrupt is requested: (IF & IE & 0x1F) != 0.
bool interrupt_pending(const machine_context* ctx);

// ---------------------------------------------------------------------------
// Test support; null in the program.

// Called at the start of every `tick` with its argument, before anything moves.
extern void (*tick_observer)(machine_context* ctx, uint32_t cpu_cycles);
