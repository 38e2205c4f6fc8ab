// The clock: double-speed split, benchmark paths, the EI delay, interrupt
// service, HALT and its bug, STOP and the speed switch, halt skipping, the
// run loop and the instruction limit.
#include <gtest/gtest.h>

#include "core/timer.h"
#include "core_test_support.h"
#include "ppu/ppu_state.h"

namespace {

using namespace core_test;

// Opcodes of the test programs.
constexpr uint8_t NOP = 0x00, INC_A = 0x3C, DI = 0xF3, EI = 0xFB, HALT = 0x76, STOP = 0x10;

// Reads the 16-bit word at SP without popping it: low byte at SP, high byte one address up. The
// cast wraps the second address, so SP = 0xFFFF takes its high byte from 0x0000. The shift binds
// tighter than the OR, so bytes 0x02 and 0x01 give 0x0102.
uint16_t stack_word(machine_context* ctx) {
    return static_cast<uint16_t>(read8(ctx, ctx->sp) | read8(ctx, static_cast<uint16_t>(ctx->sp + 1)) << 8);
}

// The limit, its counter, the callback and the reached state are globals, not part of a context,
// so what one test leaves behind would stop the run loops of the next. Cleaning up in the
// destructor also covers an ASSERT that returns early. BenchmarkPaths expects a counter of 0
// without setting it, so the zero left here matters.
struct limit_guard {
    ~limit_guard() {
        instruction_limit = 0;
        instruction_counter = 0;
        exit_callback = nullptr;
        clear_instruction_limit_reached();
    }
};

// Benchmark mode is global as well and changes which path tick takes. Tying it to a scope keeps a
// failed ASSERT from leaving later tests on the benchmark paths.
struct benchmark_guard {
    benchmark_guard() { benchmark_mode = 1; }
    ~benchmark_guard() { benchmark_mode = 0; }
};

TEST(Clock, DoubleSpeedCarriesTheOddCycle) {
    context_ptr ctx = make_context(model::cgb);
    ctx->cgb_double_speed = 1;
    // At double speed two CPU cycles make one system cycle: 4 become 2 with nothing left over.
    tick(ctx.get(), 4);
    EXPECT_EQ(ctx->cycles, 2u);
    // 5 halve to 2 with 1 left, so the count goes from 2 to 4 and the odd cycle waits in the
    // remainder.
    tick(ctx.get(), 5);
    EXPECT_EQ(ctx->cycles, 4u);
    EXPECT_EQ(ctx->cgb_system_cycle_remainder, 1);
    // The carried cycle joins the new 5, making 6, which halve to 3: 4 + 3 = 7. Without the carry
    // the result would be 6, and time would drift with each odd tick.
    tick(ctx.get(), 5);
    EXPECT_EQ(ctx->cycles, 7u) << "the second odd tick gets the carried cycle";
    EXPECT_EQ(ctx->cgb_system_cycle_remainder, 0);
    EXPECT_EQ(ctx->total_cycles, 7u);
    EXPECT_EQ(ctx->frame_cycles, 7u);

    // One CPU cycle at double speed is too little for a system cycle, so it only sets the carry
    // and the count stays at 7. The single-speed tick that follows adds its own 1 and drops the
    // carry; adding both would give 9.
    tick(ctx.get(), 1);
    ctx->cgb_double_speed = 0;
    tick(ctx.get(), 1);
    EXPECT_EQ(ctx->cgb_system_cycle_remainder, 0) << "single speed clears the carry";
    EXPECT_EQ(ctx->cycles, 8u);
}

TEST(Clock, BudgetRaisesStoppedAndLcdOffTimeIsCounted) {
    context_ptr ctx = make_context(model::cgb);
    // Sixteen cycles short of the 32-bit wrap. After 28 cycles the counter reads 0x0000000C, which
    // is below the start value, so the elapsed time has to come from unsigned subtraction: 0x0C -
    // 0xFFFFFFF0 = 28, still under 32. A plain comparison with start + budget would go wrong here.
    ctx->cycles = 0xFFFFFFF0;
    ctx->cycle_budget = 32;
    ctx->cycle_budget_start = 0xFFFFFFF0;
    ctx->lcd_off = 1;
    tick(ctx.get(), 28);
    EXPECT_EQ(ctx->stopped, 0);
    tick(ctx.get(), 4);
    EXPECT_EQ(ctx->stopped, 1) << "budget reached across the 32-bit wrap";
    EXPECT_EQ(ctx->frame_lcd_off_cycles, 32u);
    EXPECT_EQ(ctx->total_lcd_off_cycles, 32u);
}

TEST(Clock, EiTakesEffectAfterTheNextInstruction) {
    context_ptr ctx = make_context(model::cgb);
    ASSERT_TRUE(attach_program(ctx.get(), {EI, NOP, NOP, NOP}));
    ctx->io[reg_ie] = irq_timer;
    ctx->io[reg_if] = irq_timer;
    const uint16_t sp = ctx->sp;
    // The budget covers EI (4), the NOP after it (4) and the interrupt service (20). PC ends one
    // byte past the timer vector 0x0050, as one instruction of the handler runs in the same pass.
    run_cycles(ctx.get(), 28);
    EXPECT_EQ(ctx->pc, 0x0051) << "the run loop goes on into the handler after the service";
    EXPECT_EQ(ctx->sp, sp - 2);
    // The program starts at 0x0100, so EI is at 0x0100 and the NOP at 0x0101. A pushed 0x0102
    // means that NOP ran first; if EI took effect at once, the return address would be 0x0101.
    EXPECT_EQ(stack_word(ctx.get()), 0x0102) << "taken after the NOP that follows EI";
    EXPECT_EQ(ctx->io[reg_if] & irq_timer, 0);
    EXPECT_EQ(ctx->ime, 0);
}

TEST(Clock, InterruptServiceTakes20CyclesInItsSplit) {
    context_ptr ctx = make_context(model::cgb);
    ctx->ime = 1;
    ctx->pc = 0x4321;
    ctx->sp = 0xD000;
    // IE and IF share bits 1 to 4 here (0x1F & 0x1E = 0x1E). The lowest set bit wins, which is bit
    // 1 with vector 0x0048, and only that bit is cleared: 0x1E becomes 0x1C. The others stay
    // pending for a later service.
    ctx->io[reg_ie] = 0x1F;
    ctx->io[reg_if] = 0x1E;
    tick_recorder rec;
    {
        recording_scope scope(&rec);
        service_interrupt(ctx.get());
    }
    // The six ticks add up to 20. The split matters as well as the sum, because other units
    // advance in each tick and can change memory or IF between the steps of the service.
    EXPECT_EQ(tick_amounts(rec), (std::vector<uint32_t>{11, 1, 3, 1, 3, 1}));
    EXPECT_EQ(ctx->pc, 0x0048) << "STAT is the lowest pending bit";
    EXPECT_EQ(ctx->io[reg_if], 0x1C);
    EXPECT_EQ(stack_word(ctx.get()), 0x4321);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->ime, 0);
}

TEST(Clock, InterruptServiceDoesNothingWithoutImeOrPending) {
    context_ptr ctx = make_context(model::cgb);
    ctx->pc = 0x0200;
    // The first call has a pending, enabled interrupt but IME is clear. The second has IME set,
    // but IE 0x01 and IF 0x02 share no bit. The cycle count of 0 at the end shows that neither
    // call ticked.
    ctx->io[reg_ie] = 0x01;
    ctx->io[reg_if] = 0x01;
    service_interrupt(ctx.get());
    EXPECT_EQ(ctx->pc, 0x0200);
    ctx->ime = 1;
    ctx->io[reg_if] = 0x02;
    service_interrupt(ctx.get());
    EXPECT_EQ(ctx->pc, 0x0200);
    EXPECT_EQ(ctx->cycles, 0u);
}

TEST(Clock, PushIntoIeCanCancelTheInterrupt) {
    struct row {
        uint16_t pc;
        uint16_t want_vector;
        uint8_t want_if;
    };
    // The high byte of PC lands in IE: 0x12 leaves VBlank disabled, 0x01 keeps it.
    const row rows[] = {{0x1234, 0x0000, 0x01}, {0x0134, 0x0040, 0x00}};
    for (const row& r : rows) {
        context_ptr ctx = make_context(model::cgb);
        ctx->ime = 1;
        // The first decrement wraps SP from 0x0000 to 0xFFFF, the address of IE, so the high byte
        // of PC overwrites the enable mask in the middle of the service. The low byte then goes to
        // 0xFFFE.
        ctx->sp = 0x0000;
        ctx->pc = r.pc;
        ctx->io[reg_ie] = irq_vblank;
        ctx->io[reg_if] = irq_vblank;
        // The vector is chosen after the high byte is pushed. 0x12 has bit 0 clear, so VBlank is
        // no longer enabled: PC becomes 0x0000 and the request stays in IF. 0x01 keeps bit 0, so
        // PC becomes 0x0040 and the request is cleared. Both rows take the full 20 cycles and push
        // both bytes.
        service_interrupt(ctx.get());
        EXPECT_EQ(ctx->pc, r.want_vector) << std::hex << r.pc;
        EXPECT_EQ(ctx->io[reg_if], r.want_if);
        EXPECT_EQ(ctx->io[reg_ie], r.pc >> 8);
        EXPECT_EQ(ctx->cycles, 20u);
        EXPECT_EQ(ctx->sp, 0xFFFE);
    }
}

TEST(Clock, PushOntoIfUsesIfFromBeforeTheWrite) {
    context_ptr ctx = make_context(model::cgb);
    ctx->ime = 1;
    // From 0xFF11 the high byte 0x01 goes to 0xFF10 and the low byte 0xFF to 0xFF0F, which is IF.
    // That write requests VBlank, which is enabled and has priority over the timer, so reading IF
    // again afterwards would select 0x0040.
    ctx->sp = 0xFF11;
    ctx->pc = 0x01FF;
    ctx->io[reg_ie] = irq_vblank | irq_timer;
    ctx->io[reg_if] = irq_timer;
    service_interrupt(ctx.get());
    EXPECT_EQ(ctx->pc, 0x0050) << "timer, although the push wrote VBlank into IF";
    // The acknowledge must clear its bit in the value just pushed, not put back the older IF: 0xFF
    // & 0x1F = 0x1F, and without the timer bit 0x04 that is 0x1B.
    EXPECT_EQ(ctx->io[reg_if], 0x1B) << "0xFF pushed, masked to 0x1F, timer bit cleared";
    EXPECT_EQ(ctx->sp, 0xFF0F);
}

TEST(Clock, HaltWithoutImeWakesWithoutService) {
    context_ptr ctx = make_context(model::cgb);
    ASSERT_TRUE(attach_program(ctx.get(), {HALT, INC_A, NOP, NOP, NOP, NOP}));
    ctx->a = 0x10;
    ctx->io[reg_ie] = irq_timer;
    ctx->io[reg_if] = 0;
    // TIMA is one step from overflow, and TAC 0x05 enables the timer with a step every 16 cycles,
    // so the wake-up request comes early in the 200 cycles. IF is 0 when HALT runs, which keeps
    // this case apart from the HALT bug.
    ctx->io[reg_tima] = 0xFF;
    ctx->io[reg_tac] = 0x05;
    ctx->div_counter = 0;
    const uint16_t sp = ctx->sp;
    run_cycles(ctx.get(), 200);
    // One INC A ran, so execution went on right behind HALT. With IME clear the request stays in
    // IF and no return address is pushed.
    EXPECT_EQ(ctx->a, 0x11);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(ctx->sp, sp) << "nothing pushed";
    EXPECT_EQ(ctx->io[reg_if] & irq_timer, irq_timer);
    EXPECT_GE(ctx->pc, 0x0103);
}

TEST(Clock, HaltBugRunsTheNextByteTwice) {
    context_ptr ctx = make_context(model::cgb);
    ASSERT_TRUE(attach_program(ctx.get(), {HALT, INC_A, NOP, NOP}));
    ctx->a = 0;
    // An enabled request is already pending while IME is clear, so HALT does not halt and the next
    // fetch fails to advance PC. The 12 cycles are HALT (4) and INC A twice (8); PC ends at 0x0102
    // as if the INC A at 0x0101 had run once.
    ctx->io[reg_ie] = irq_joypad;
    ctx->io[reg_if] = irq_joypad;
    run_cycles(ctx.get(), 12);
    EXPECT_EQ(ctx->a, 2);
    EXPECT_EQ(ctx->pc, 0x0102);
    EXPECT_EQ(ctx->halt_bug, 0);
    EXPECT_EQ(ctx->halted, 0);
}

TEST(Clock, HaltWithImeHaltsAndTheRunLoopServices) {
    context_ptr ctx = make_context(model::cgb);
    ASSERT_TRUE(attach_program(ctx.get(), {HALT, NOP}));
    ctx->ime = 1;
    ctx->io[reg_ie] = irq_serial;
    ctx->io[reg_if] = irq_serial;
    // With IME set the pending request does not prevent halting. The handler is called directly,
    // with 0x0101 as the address behind HALT, so the halted state can be checked before the run
    // loop wakes the CPU.
    op_halt(ctx.get(), 0x0101, 4);
    EXPECT_EQ(ctx->halted, 1);
    EXPECT_EQ(ctx->halt_bug, 0);
    // The service uses the 20 cycles and pushes 0x0101, so the handler returns behind HALT and not
    // onto it. PC 0x0059 is the serial vector 0x0058 plus one byte run in the same pass.
    run_cycles(ctx.get(), 20);
    EXPECT_EQ(ctx->pc, 0x0059);
    EXPECT_EQ(stack_word(ctx.get()), 0x0101);
    EXPECT_EQ(ctx->halted, 0);
}

TEST(Clock, StopSwitchesSpeedInCgbMode) {
    context_ptr ctx = make_context(model::cgb);
    // Bit 7 of this register shows the current speed, bit 0 the armed switch, and the bits between
    // read as 1. So 0x7E is single speed unarmed, 0x7F is armed, and 0xFE is double speed with the
    // arming used up.
    EXPECT_EQ(read8(ctx.get(), 0xFF4D), 0x7E);
    write8(ctx.get(), 0xFF4D, 0x01);
    EXPECT_EQ(read8(ctx.get(), 0xFF4D), 0x7F);
    op_stop(ctx.get());
    EXPECT_EQ(ctx->cgb_double_speed, 1);
    EXPECT_EQ(ctx->stop_mode_active, 0);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(read8(ctx.get(), 0xFF4D), 0xFE);
    // The first switch cleared the arm bit, so going back to single speed needs a new write.
    // Without it, this STOP would enter STOP mode.
    write8(ctx.get(), 0xFF4D, 0x01);
    op_stop(ctx.get());
    EXPECT_EQ(ctx->cgb_double_speed, 0);
    EXPECT_EQ(read8(ctx.get(), 0xFF4D), 0x7E);
}

TEST(Clock, StopEntersStopModeWithoutAnArmedSwitch) {
    for (model m : {model::dmg, model::cgb, model::compat}) {
        context_ptr ctx = make_context(m);
        // Stored straight into io, so the bit is set whatever a write through the memory map would
        // do in that model.
        ctx->io[reg_key1] = 0x01;  // armed, but only CGB mode switches
        if (m == model::cgb) ctx->io[reg_key1] = 0;
        op_stop(ctx.get());
        EXPECT_EQ(ctx->stop_mode_active, 1) << int(m);
        EXPECT_EQ(ctx->cgb_double_speed, 0);
    }
}

TEST(Clock, StopModeKeepsTickingUntilAKeyIsPressed) {
    context_ptr ctx = make_context(model::dmg);
    ASSERT_TRUE(attach_program(ctx.get(), {STOP, 0x00, INC_A, NOP, NOP, NOP}));
    uint8_t keys[2] = {0xFF, 0xFF};  // d-pad, buttons
    ctx->joypad = keys;
    // The select bits are active low: 0x20 leaves bit 4 clear, which picks the d-pad, so a change
    // in keys[0] can show up as a pressed line.
    write8(ctx.get(), 0xFF00, 0x20);  // select the d-pad
    ctx->a = 0;
    run_cycles(ctx.get(), 400);
    EXPECT_EQ(ctx->stop_mode_active, 1);
    EXPECT_EQ(ctx->a, 0);
    // STOP takes up two bytes, so PC already points at INC A while the mode lasts. A stays 0
    // because nothing runs until the wake-up.
    EXPECT_EQ(ctx->pc, 0x0102);
    EXPECT_GE(ctx->cycles, 400u) << "time goes on in STOP mode";
    EXPECT_FALSE(stop_wake_pending(ctx.get()));
    // Keys are active low: clearing bit 0 presses Right. The wake-up costs nothing from the
    // budget, as the 4 cycles that follow are enough for the whole INC A.
    keys[0] = 0xFE;  // Right
    EXPECT_TRUE(stop_wake_pending(ctx.get()));
    run_cycles(ctx.get(), 4);
    EXPECT_EQ(ctx->stop_mode_active, 0);
    EXPECT_EQ(ctx->a, 1);
}

TEST(Clock, BeginFrameCountsOnlyFramesThatRan) {
    context_ptr ctx = make_context(model::cgb);
    // Nothing has ticked yet, so starting a frame twice must not count a completed one. The same
    // rule keeps the second call of the later pair from raising the count to 2.
    begin_frame(ctx.get());
    begin_frame(ctx.get());
    EXPECT_EQ(ctx->completed_frames, 0u);
    tick(ctx.get(), 4);
    ctx->frame_fallbacks = 3;
    ctx->frame_lcd_spans = 2;
    ctx->frame_done = 1;
    begin_frame(ctx.get());
    begin_frame(ctx.get());
    EXPECT_EQ(ctx->completed_frames, 1u);
    EXPECT_EQ(ctx->frame_cycles, 0u);
    EXPECT_EQ(ctx->frame_done, 0);
    EXPECT_EQ(ctx->frame_fallbacks, 0u);
    EXPECT_EQ(ctx->frame_lcd_spans, 0u);
}

TEST(Clock, RunCyclesHonoursTheBudgetAndRestoresIt) {
    context_ptr ctx = make_context(model::cgb);
    // The jump targets itself and takes 12 cycles a round, so the loop runs for as long as the
    // slice lets it.
    ASSERT_TRUE(attach_program(ctx.get(), {0x18, 0xFE}));  // JR -2
    write8(ctx.get(), 0xFF40, 0x00);                       // LCD off: no frame ends
    // Values that an outer caller might have armed. run_cycles uses the same two fields for its
    // own slice and must put them back, or a nested run would change the outer budget.
    ctx->cycle_budget = 1234;
    ctx->cycle_budget_start = 99;
    const uint32_t ran = run_cycles(ctx.get(), 70224);
    EXPECT_GE(ran, 70224u);
    EXPECT_LT(ran, 70224u + 12u) << "at most one instruction past the budget";
    EXPECT_EQ(ctx->cycle_budget, 1234u);
    EXPECT_EQ(ctx->cycle_budget_start, 99u);
}

// Ends the frame in the tick that reaches 1,000 cycles, standing in for the
// PPU's VBlank (the observer runs at the start of the tick).
void end_frame_at_1000(machine_context* ctx, uint32_t cpu_cycles) {
    EXPECT_EQ(ctx->cycle_budget, 0u) << "an open-ended slice does not arm the budget";
    // The tick has not been added to ctx->cycles yet, so the sum is where it will land: 996 + 4
    // ends the frame, 992 + 4 does not.
    if (ctx->cycles + cpu_cycles >= 1000) ctx->frame_done = 1;
}

TEST(Clock, OpenEndedRunCyclesReturnsAtFrameDone) {
    // Both 0 and 0xFFFFFFFF mean no budget, so frame_done is what ends the run. 83 rounds of the
    // 12-cycle jump make 996 cycles; the frame ends in the 84th, which is completed, giving 1,008.
    for (uint32_t budget : {0u, 0xFFFFFFFFu}) {
        context_ptr ctx = make_context(model::cgb);
        ASSERT_TRUE(attach_program(ctx.get(), {0x18, 0xFE}));
        tick_observer = end_frame_at_1000;
        const uint32_t ran = run_cycles(ctx.get(), budget);
        // The observer is global and has to be removed before the next context ticks, as it would
        // end that one's frame too.
        tick_observer = nullptr;
        EXPECT_GE(ran, 1000u);
        EXPECT_LE(ran, 1012u);
    }
}

TEST(Clock, StepRunsOneInstructionInTheChosenEngine) {
    context_ptr ctx = make_context(model::cgb);
    ASSERT_TRUE(attach_program(ctx.get(), {INC_A, INC_A, INC_A}));
    ctx->a = 0;
    // Set beforehand to show that step clears the flag from earlier work. The two calls then pick
    // different engines through the second argument, and both must take 4 cycles and add 1 to A.
    ctx->fallback_seen = 1;
    EXPECT_EQ(step(ctx.get(), 1), 4u);
    EXPECT_EQ(step(ctx.get(), 0), 4u);
    EXPECT_EQ(ctx->a, 2);
    EXPECT_EQ(ctx->single_step, 0) << "restored";
    EXPECT_EQ(ctx->fallback_seen, 0);
    ctx->halted = 1;
    EXPECT_EQ(step(ctx.get(), 0), 4u);
    EXPECT_EQ(ctx->a, 2) << "a halted CPU only ticks";
}

TEST(Clock, LimitRulesOfTheTwoSites) {
    limit_guard guard;
    // Both streams are captured because the expected output is divided: one line on stdout and one
    // on stderr, over the two times the limit is reached.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    instruction_limit = 3;
    instruction_counter = 0;
    // The clock site counts first and compares after, so with a limit of 3 the third call reports
    // it. The engine site compares first, so three calls pass and the fourth reports it. The
    // context may be null here, as the counter is global.
    EXPECT_FALSE(count_instruction_limit(nullptr, limit_site::clock));
    EXPECT_FALSE(count_instruction_limit(nullptr, limit_site::clock));
    EXPECT_TRUE(count_instruction_limit(nullptr, limit_site::clock)) << "counted, then reached";
    // The reached state and the counter are separate and both need resetting, or the engine site
    // would start from the state the clock site left.
    clear_instruction_limit_reached();
    instruction_counter = 0;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(count_instruction_limit(nullptr, limit_site::engine));
    EXPECT_TRUE(count_instruction_limit(nullptr, limit_site::engine)) << "reached, then counted";
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "Instruction limit reached (3)\n");
    EXPECT_EQ(err, "[LIMIT] Reached instruction limit 3\n");
}

int exit_callback_calls = 0;

TEST(Clock, LimitReachedUnwindsTheRunLoopInsteadOfExiting) {
    limit_guard guard;
    context_ptr ctx = make_context(model::cgb);
    ASSERT_TRUE(attach_program(ctx.get(), {NOP, NOP, NOP, NOP}));
    // The lambda captures nothing and so counts in a variable outside the test. That variable
    // outlives the test and has to start from 0 for repeated runs.
    exit_callback_calls = 0;
    exit_callback = [] { ++exit_callback_calls; };
    instruction_limit = 1;
    instruction_counter = 0;
    testing::internal::CaptureStdout();
    const uint32_t ran = run_cycles(ctx.get(), 1000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ran, 0u) << "the first execute_next reaches the limit";
    EXPECT_TRUE(instruction_limit_reached());
    EXPECT_EQ(out, "Instruction limit reached (1)\n");
    EXPECT_EQ(exit_callback_calls, 1);
    // The reached state stays set until it is cleared, so further runs and steps return 0 cycles
    // without executing anything, and the callback is not called again.
    EXPECT_EQ(run_cycles(ctx.get(), 1000), 0u);
    EXPECT_EQ(step(ctx.get(), 0), 0u);
    tick(ctx.get(), 4);
    EXPECT_EQ(ctx->stopped, 1) << "every counted tick asks running code to return";
    EXPECT_EQ(exit_callback_calls, 1) << "the message and callback come once";
}

TEST(Clock, TickCountsTowardTheLimitInsideAnInstruction) {
    limit_guard guard;
    context_ptr ctx = make_context(model::cgb);
    ctx->sp = 0xC010;
    instruction_limit = 2;
    instruction_counter = 0;
    testing::internal::CaptureStdout();
    // The push does its own ticks, and the limit of 2 is reached among them. Raising stopped only
    // asks for a return at the next boundary: both bytes are still written, so SP drops by 2 and
    // no half-finished push is left.
    op_push(ctx.get(), 0x1234);
    // Ends the capture and discards the message, whose text is checked in other tests.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(instruction_limit_reached());
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->cycles, 16u) << "the instruction still completes";
    EXPECT_EQ(ctx->sp, 0xC00E);
}

TEST(Clock, BenchmarkPaths) {
    limit_guard guard;
    benchmark_guard bench;
    // High enough not to be reached, but not zero, so counting is active and the counter reveals
    // which path a tick took.
    instruction_limit = 1000000;
    context_ptr ctx = make_context(model::cgb);
    ctx->frame_done = 1;  // seen only where the PPU is caught up
    ctx->lcd_off = 1;
    tick(ctx.get(), 4);
    EXPECT_EQ(ctx->cycles, 4u);
    EXPECT_EQ(ctx->div_counter, 4u);
    EXPECT_EQ(ctx->frame_lcd_off_cycles, 4u);
    EXPECT_EQ(ctx->stopped, 0) << "fast path: no PPU catch-up";
    EXPECT_EQ(instruction_counter, 0u) << "benchmark paths do not count";
    // 1020 + 4 = 1024, a multiple of 1024, so the PPU is caught up, frame_done is noticed and
    // stopped goes up. The later tick from 100 to 108 crosses no such point.
    ctx->cycles = 1020;
    tick(ctx.get(), 4);
    EXPECT_EQ(ctx->stopped, 1) << "reaching a multiple of 1024 catches the PPU up";
    ctx->stopped = 0;
    ctx->cycles = 100;
    tick(ctx.get(), 8);
    EXPECT_EQ(ctx->stopped, 0) << "single-speed path between catch-up points";
    ctx->cgb_double_speed = 1;
    tick(ctx.get(), 4);
    EXPECT_EQ(instruction_counter, 1u) << "double speed takes the full path";
    EXPECT_EQ(ctx->stopped, 1);
}

TEST(Clock, BenchmarkSingleSpeedPathAdvancesTheUnits) {
    benchmark_guard bench;
    context_ptr ctx = make_context(model::cgb);
    // Timer enabled with a step every 16 cycles. Starting from a divider of 0, one tick of 16
    // gives exactly one TIMA step.
    ctx->io[reg_tac] = 0x05;
    ctx->io[reg_tima] = 0;
    ctx->div_counter = 0;
    tick(ctx.get(), 16);
    EXPECT_EQ(ctx->io[reg_tima], 1);
    // 0x83 starts a transfer on the internal clock at the fast CGB rate: 8 bits of 16 cycles each,
    // so it ends exactly after the 128 cycles below.
    write8(ctx.get(), 0xFF02, 0x83);
    tick(ctx.get(), 128);
    EXPECT_EQ(ctx->serial.active, 0);
    // The finished transfer has left its request in IF. Enabling it now and clearing stopped makes
    // the next tick the one that has to notice it.
    ctx->ime = 1;
    ctx->io[reg_ie] = irq_serial;
    ctx->stopped = 0;
    tick(ctx.get(), 4);
    EXPECT_EQ(ctx->stopped, 1) << "an enabled interrupt with IME set hands control back";
}

// Sets two of the conditions for the long halt skip: LCD on (LCDC bit 7) and timer off (TAC bit 2
// clear). The third is the DMG model, which the caller chooses. The returned PPU belongs to the
// context and must not outlive it.
ppu_state* dmg_halt_ppu(machine_context* ctx) {
    ctx->io[reg_lcdc] = 0x91;
    ctx->io[reg_tac] = 0x00;
    return ctx->ppu;
}

TEST(Clock, HaltSkipsToTheNextModeChangeOnTheDmgModel) {
    context_ptr ctx = make_context(model::dmg);
    ppu_state* ppu = dmg_halt_ppu(ctx.get());
    ASSERT_NE(ppu, nullptr);
    struct row {
        uint32_t mode, mode_cycles;
        uint8_t line;
        uint16_t hblank_dots;
        uint32_t want;
    };
    // The first row has 80 - 10 = 70 dots left, rounded down to 68 so as not to pass the mode
    // change. The HBlank row counts to its own length, 204 - 100 = 104, and a VBlank line to 456.
    // Results that would round to 0 become 4, so a halted CPU still advances.
    const row rows[] = {
        {2, 10, 5, 0, 68},     // to dot 80, rounded down to 4
        {2, 79, 5, 0, 4},      // nothing left: 4
        {3, 30, 5, 0, 4},      // drawing: one step of 4
        {0, 100, 5, 204, 104},
        {1, 0, 150, 0, 456},
        {1, 2, 153, 0, 4},     // line 153 wraps early
        {7, 0, 5, 0, 4},       // unknown mode
    };
    for (const row& r : rows) {
        ppu->mode = r.mode;
        ppu->mode_cycles = r.mode_cycles;
        ppu->current_line = r.line;
        ppu->hblank_dots = r.hblank_dots;
        EXPECT_EQ(halt_skip_cycles(ctx.get(), ctx->cycles, 0), r.want) << "mode " << r.mode << " at " << r.mode_cycles;
    }
    // 80 dots are left in this mode, so the budget sets the result: 70 of 80 used leaves 10,
    // rounded down to 8. With 77 used, the remaining 3 are returned as they are. With all used, 4
    // comes back and not 0, so time still moves.
    ppu->mode = 2;
    ppu->mode_cycles = 0;
    ctx->cycles = 1000;
    EXPECT_EQ(halt_skip_cycles(ctx.get(), 1000 - 70, 80), 8u) << "bounded by the budget left";
    EXPECT_EQ(halt_skip_cycles(ctx.get(), 1000 - 77, 80), 3u) << "less than 4 left";
    EXPECT_EQ(halt_skip_cycles(ctx.get(), 1000 - 80, 80), 4u) << "budget used";
}

TEST(Clock, HaltSkipsFourCyclesUnlessTheDmgShortcutApplies) {
    struct row {
        const char* name;
        model m;
        uint8_t lcdc, tac;
    };
    // Each row breaks one condition and keeps the other two. At the start of mode 2 the shortcut
    // would return 80, so a result of 4 shows that it was not taken.
    const row rows[] = {
        {"CGB model", model::cgb, 0x91, 0x00},
        {"LCD off", model::dmg, 0x11, 0x00},
        {"timer on", model::dmg, 0x91, 0x04},
    };
    for (const row& r : rows) {
        context_ptr ctx = make_context(r.m);
        ctx->io[reg_lcdc] = r.lcdc;
        ctx->io[reg_tac] = r.tac;
        ctx->ppu->mode = 2;
        ctx->ppu->mode_cycles = 0;
        EXPECT_EQ(halt_skip_cycles(ctx.get(), 0, 0), 4u) << r.name;
    }
}

TEST(Clock, BenchmarkHaltSleepsUntilVblank) {
    benchmark_guard bench;
    context_ptr ctx = make_context(model::dmg);
    ppu_state* ppu = dmg_halt_ppu(ctx.get());
    ctx->io[reg_ie] = irq_vblank;
    ctx->io[reg_if] = 0;
    ppu->mode = 2;
    ppu->mode_cycles = 10;
    ppu->current_line = 100;
    EXPECT_EQ(halt_skip_cycles(ctx.get(), 0, 0), (65664u - (100u * 456u + 10u)) & ~3u);
    ppu->mode = 1;
    ppu->current_line = 150;
    ppu->mode_cycles = 0;
    EXPECT_EQ(halt_skip_cycles(ctx.get(), 0, 0), 135888u - 150u * 456u) << "the next frame's VBlank";
    // The long sleep holds only while VBlank is the sole enabled source. With another one enabled
    // the skip ends at the next mode change, here a full line of 456.
    ctx->io[reg_ie] = irq_vblank | irq_timer;
    EXPECT_EQ(halt_skip_cycles(ctx.get(), 0, 0), 456u) << "other sources enabled: next mode change";
}

TEST(Clock, AudioSamplesGoToTheHostSlot) {
    context_ptr ctx = make_context(model::cgb);
    emit_audio_sample(ctx.get(), 1, 2);  // no slot: dropped
    // Static, so that the lambda can reach it without a capture.
    static int16_t got[2];
    ctx->host_callbacks.audio_sample = [](machine_context*, int16_t l, int16_t r) {
        got[0] = l;
        got[1] = r;
    };
    emit_audio_sample(ctx.get(), -7, 9);
    EXPECT_EQ(got[0], -7);
    EXPECT_EQ(got[1], 9);
}

TEST(Clock, FlagsFromF) {
    context_ptr ctx = make_context(model::cgb);
    // 0xA0 is 1010 in the upper four bits, which hold Z, N, H and C from bit 7 down to bit 4. The
    // alternating pattern would expose two flags that were swapped with a neighbour.
    ctx->f = 0xA0;
    flags_from_f(ctx.get());
    EXPECT_EQ(ctx->f_z, 1);
    EXPECT_EQ(ctx->f_n, 0);
    EXPECT_EQ(ctx->f_h, 1);
    EXPECT_EQ(ctx->f_c, 0);
}

}  // namespace
