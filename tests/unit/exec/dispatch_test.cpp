// The dispatch loop: where each kind of address goes, the pass rules
// (stopped on entry, single stepping, the instruction limit, the trace), the
// page table that generated dispatchers fill, and a native stretch that
// makes no progress.
#include "exec_test_support.h"

namespace {

using namespace exec_test;

constexpr uint8_t NOP = 0x00, INC_A = 0x3C;
constexpr uint8_t BREAK = 0x40;  // LD B,B: with the test breakpoint on, hands control back

// A page dispatcher that records its calls and runs one NOP (PC + 1, 4
// cycles) unless told to do nothing.
struct dispatcher_spy {
    int calls = 0;
    uint16_t address = 0, bank = 0;
    bool do_nothing = false;
};
dispatcher_spy spy;

void spy_dispatcher(machine_context* ctx, uint16_t address, uint16_t bank) {
    spy.calls += 1;
    spy.address = address;
    spy.bank = bank;
    if (spy.do_nothing) return;
    ctx->pc = static_cast<uint16_t>(address + 1);
    tick(ctx, 4);
    ctx->stopped = 1;  // hand control back after one instruction
}

struct spy_guard {
    spy_guard() { spy = {}; }
    ~spy_guard() { spy = {}; }
};

// The one fallback site recorded, with its key.
void expect_only_site(const machine_context* ctx, uint32_t reason, uint16_t bank, uint16_t address) {
    ASSERT_EQ(ctx->fallback_site_count, 1);
    const fallback_site& site = ctx->fallback_sites[0];
    EXPECT_EQ(site.reason, reason);
    EXPECT_EQ(site.bank, bank);
    EXPECT_EQ(site.address, address);
    EXPECT_EQ(site.compiled_bank_variants, 0);
}

TEST(Dispatch, StoppedOnEntryOnlyWritesPc) {
    switches_guard guard;
    context_ptr ctx = machine_with({INC_A});
    ctx->stopped = 1;
    instruction_limit = 100;
    instruction_counter = 10;
    const uint32_t cycles = ctx->cycles;
    dispatch_generated(ctx.get(), 0x0100);
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->a, 0x11);
    EXPECT_EQ(ctx->cycles, cycles);
    EXPECT_EQ(instruction_counter, 10u) << "no pass, nothing counted";
    EXPECT_EQ(ctx->interpreter_entries, 0u);
}

TEST(Dispatch, HaltedOrHaltBugEndsBeforeAnyPass) {
    switches_guard guard;
    for (int which = 0; which < 2; ++which) {
        context_ptr ctx = machine_with({INC_A});
        (which ? ctx->halt_bug : ctx->halted) = 1;
        dispatch_generated(ctx.get(), 0x0100);
        EXPECT_EQ(ctx->a, 0x11);
        EXPECT_EQ(ctx->interpreter_entries, 0u);
    }
}

// The counter equal to the limit at a pass start: the line, and no executor.
TEST(Dispatch, LimitReachedAtThePassStartRunsNothing) {
    switches_guard guard;
    context_ptr ctx = machine_with({INC_A});
    instruction_limit = 42;
    instruction_counter = 42;
    const uint32_t cycles = ctx->cycles;
    testing::internal::CaptureStderr();
    dispatch_generated(ctx.get(), 0x0100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LIMIT] Reached instruction limit 42\n");
    EXPECT_EQ(ctx->a, 0x11);
    EXPECT_EQ(ctx->cycles, cycles);
    EXPECT_EQ(ctx->stopped, 1) << "the run unwinds to the program's exit path";
    EXPECT_TRUE(instruction_limit_reached());
    EXPECT_EQ(ctx->interpreter_entries, 0u);
}

TEST(Dispatch, EveryPassCountsOneWithALimitAndNoneWithout) {
    switches_guard guard;
    spy_guard spies;
    page_dispatchers[0x01] = spy_dispatcher;
    context_ptr ctx = machine_with({NOP});
    dispatch_generated(ctx.get(), 0x0100);
    EXPECT_EQ(instruction_counter, 0u);
    instruction_limit = 1000;
    ctx->stopped = 0;
    dispatch_generated(ctx.get(), 0x0100);
    // One for the pass, one for the spy's tick of 4 on the clock's path.
    EXPECT_EQ(instruction_counter, 2u);
}

// Page 0x3D has no dispatcher even when the table holds one.
TEST(Dispatch, PageWithoutDispatcherFallsBackWithReason3) {
    switches_guard guard;
    spy_guard spies;
    fallback_stats_enabled = 1;
    stop_on_test_breakpoint = 1;
    page_dispatchers[0x3D] = spy_dispatcher;
    context_ptr ctx = machine_with({INC_A, BREAK}, 0x3D10);
    dispatch_generated(ctx.get(), 0x3D10);
    EXPECT_EQ(spy.calls, 0);
    EXPECT_EQ(ctx->a, 0x12) << "the interpreter ran the code";
    expect_only_site(ctx.get(), 3, 0, 0x3D10);
}

// Without generated code every address falls back: ROM with the bank mapped
// there, RAM with bank 0, high RAM as writable. ADD A,A is not among the RAM
// paths' instructions, so the interpreter runs it everywhere.
TEST(Dispatch, WhereEachAddressFallsBack) {
    struct where {
        uint16_t address;
        uint32_t reason;
        uint16_t bank;
    };
    const where cases[] = {
        {0x0150, 3, 0}, {0x4100, 3, 1}, {0xC123, 3, 0}, {0xE123, 3, 0}, {0xFF90, 4, 0},
    };
    switches_guard guard;
    fallback_stats_enabled = 1;
    stop_on_test_breakpoint = 1;
    for (const where& c : cases) {
        const std::vector<uint8_t> code = {0x87, BREAK};  // ADD A,A; LD B,B
        context_ptr ctx = machine_with(c.address < 0x8000 ? code : std::vector<uint8_t>{NOP},
                                       c.address < 0x8000 ? c.address : 0x0100);
        if (c.address >= 0x8000) poke(ctx.get(), c.address, code);
        dispatch_generated(ctx.get(), c.address);
        EXPECT_EQ(ctx->a, 0x22) << c.address;
        expect_only_site(ctx.get(), c.reason, c.bank, c.address);
    }
}

// The standard routine at FF80 is run whole by the RAM path: no dispatcher,
// no fallback.
TEST(Dispatch, StandardDmaRoutineRunsWholeWithoutFallback) {
    switches_guard guard;
    spy_guard spies;
    fallback_stats_enabled = 1;
    page_dispatchers[0xFF] = spy_dispatcher;
    context_ptr ctx = machine_with({NOP});
    poke(ctx.get(), 0xFF80, {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    ctx->sp = 0xCFFE;
    poke(ctx.get(), 0xCFFE, {0x00, 0x02});
    ctx->a = 0xC1;
    ctx->single_step = 1;
    const uint64_t before = ctx->total_cycles;
    dispatch_generated(ctx.get(), 0xFF80);
    EXPECT_EQ(ctx->pc, 0x0200);
    EXPECT_EQ(ctx->total_cycles - before, 656u + 16u);
    EXPECT_EQ(spy.calls, 0);
    EXPECT_EQ(ctx->dispatch_fallbacks, 0u);
    EXPECT_EQ(ctx->interpreter_entries, 0u);
}

// 0xFF40 goes to page 0xFF's dispatcher; without one it falls back.
TEST(Dispatch, IoPageGoesToPageFfDispatcher) {
    switches_guard guard;
    spy_guard spies;
    fallback_stats_enabled = 1;
    context_ptr ctx = machine_with({NOP});
    ctx->dma.active = 1;  // the I/O-page path declines while a DMA runs
    page_dispatchers[0xFF] = spy_dispatcher;
    ctx->single_step = 1;
    dispatch_generated(ctx.get(), 0xFF40);
    EXPECT_EQ(spy.calls, 1);
    EXPECT_EQ(spy.address, 0xFF40);
    EXPECT_EQ(spy.bank, 0);
}

TEST(Dispatch, SingleStepRunsExactlyOnePass) {
    switches_guard guard;
    spy_guard spies;
    page_dispatchers[0x01] = spy_dispatcher;
    context_ptr ctx = machine_with({NOP, NOP, NOP});
    ctx->single_step = 1;
    spy.do_nothing = false;
    // The spy raises `stopped`; clear it in a loop of single passes.
    for (int i = 0; i < 3; ++i) {
        ctx->stopped = 0;
        dispatch_generated(ctx.get(), ctx->pc);
    }
    EXPECT_EQ(spy.calls, 3);
    EXPECT_EQ(ctx->pc, 0x0103);
}

// Passes go on until `stopped`: a dispatcher that runs one instruction and
// does not stop is called again at the new PC.
void stepping_dispatcher(machine_context* ctx, uint16_t address, uint16_t) {
    spy.calls += 1;
    ctx->pc = static_cast<uint16_t>(address + 1);
    tick(ctx, 4);
    if (spy.calls == 5) ctx->stopped = 1;
}

TEST(Dispatch, PassesContinueUntilStopped) {
    switches_guard guard;
    spy_guard spies;
    page_dispatchers[0x01] = stepping_dispatcher;
    context_ptr ctx = machine_with({NOP});
    dispatch_generated(ctx.get(), 0x0100);
    EXPECT_EQ(spy.calls, 5);
    EXPECT_EQ(ctx->pc, 0x0105);
}

// A native stretch that returns with PC and the clock unchanged would be
// called forever; the interpreter runs that address instead.
TEST(Dispatch, PassWithoutProgressRunsTheInterpreter) {
    switches_guard guard;
    spy_guard spies;
    fallback_stats_enabled = 1;
    spy.do_nothing = true;
    page_dispatchers[0x01] = spy_dispatcher;
    context_ptr ctx = machine_with({INC_A, BREAK});
    stop_on_test_breakpoint = 1;
    dispatch_generated(ctx.get(), 0x0100);
    EXPECT_EQ(spy.calls, 1);
    EXPECT_EQ(ctx->a, 0x12);
    EXPECT_EQ(ctx->pc, 0x0102);
    expect_only_site(ctx.get(), 1, 0, 0x0100);
}

// A dispatcher that only raises `stopped` made progress of a kind: the loop
// returns and nothing else runs.
void stopping_dispatcher(machine_context* ctx, uint16_t, uint16_t) {
    spy.calls += 1;
    ctx->stopped = 1;
}

TEST(Dispatch, PassThatOnlyStopsIsNotRetried) {
    switches_guard guard;
    spy_guard spies;
    page_dispatchers[0x01] = stopping_dispatcher;
    context_ptr ctx = machine_with({INC_A});
    dispatch_generated(ctx.get(), 0x0100);
    EXPECT_EQ(spy.calls, 1);
    EXPECT_EQ(ctx->a, 0x11);
    EXPECT_EQ(ctx->interpreter_entries, 0u);
}

// HALT with IME off and an interrupt pending in dispatched code: the loop
// returns at the next pass start, leaving the byte after HALT for the run
// loop's interpreter step.
TEST(Dispatch, HaltBugReturnsAtTheNextPassStart) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x76, INC_A, INC_A});
    ctx->io[io_ie_index] = 0x04;
    ctx->io[0x0F] = 0x04;
    dispatch_generated(ctx.get(), 0x0100);
    EXPECT_EQ(ctx->halt_bug, 1);
    EXPECT_EQ(ctx->pc, 0x0101);
    EXPECT_EQ(ctx->a, 0x11);
}

TEST(Dispatch, TraceLinePrecedesEveryPassAlsoForFastPaths) {
    switches_guard guard;
    context_ptr ctx = machine_with({NOP});
    poke(ctx.get(), 0xC000, {NOP, NOP});  // both taken by the RAM paths
    ctx->single_step = 1;
    trace_enabled = 1;
    testing::internal::CaptureStderr();
    dispatch_generated(ctx.get(), 0xC000);
    dispatch_generated(ctx.get(), ctx->pc);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[TRACE] Dispatch 0xC000 (Bank 0)\n[TRACE] Dispatch 0xC001 (Bank 0)\n");
    EXPECT_EQ(ctx->interpreter_entries, 0u);
}

// One entry-trace line per pass with the bank of the address, before any
// executor; an interpreted block then writes its own start line.
TEST(Dispatch, EntryTraceLinePerPass) {
    switches_guard guard;
    context_ptr ctx = machine_with({INC_A}, 0x4100);
    poke(ctx.get(), 0xC000, {NOP});  // taken by the RAM paths
    ctx->single_step = 1;
    entry_trace_capture trace(ctx.get());
    dispatch_generated(ctx.get(), 0x4100);
    dispatch_generated(ctx.get(), 0xC000);
    EXPECT_EQ(trace.text(), "1:4100\n1:4100\n0:c000\n");
}

TEST(Dispatch, CompiledDmaRoutineTakesOnlyItsInstructionStarts) {
    switches_guard guard;
    spy_guard spies;
    context_ptr ctx = machine_with({NOP});
    EXPECT_FALSE(dispatch_hram_dma_routine(ctx.get(), 0xFF80, 0)) << "no page 0xFF dispatcher";
    page_dispatchers[0xFF] = spy_dispatcher;
    EXPECT_FALSE(hram_dma_routine_present(ctx.get()));
    EXPECT_FALSE(dispatch_hram_dma_routine(ctx.get(), 0xFF80, 0)) << "routine not there";
    poke(ctx.get(), 0xFF80, {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    EXPECT_TRUE(hram_dma_routine_present(ctx.get()));
    for (uint16_t address = 0xFF7F; address <= 0xFF88; ++address) {
        const bool start = address == 0xFF80 || address == 0xFF82 || address == 0xFF84 || address == 0xFF85 ||
                           address == 0xFF87;
        spy = {};
        EXPECT_EQ(dispatch_hram_dma_routine(ctx.get(), address, 0), start) << address;
        EXPECT_EQ(spy.calls, start ? 1 : 0) << address;
    }
    poke(ctx.get(), 0xFF87, {0xC0});
    EXPECT_FALSE(hram_dma_routine_present(ctx.get()));
}

TEST(Dispatch, EntryPointsForwardTheAddress) {
    switches_guard guard;
    stop_on_test_breakpoint = 1;
    context_ptr ctx = machine_with({INC_A, BREAK});
    dispatch_at(ctx.get(), 0x0100);
    EXPECT_EQ(ctx->a, 0x12);
    ctx->pc = 0x0100;
    ctx->stopped = 0;
    dispatch_current_pc(ctx.get());
    EXPECT_EQ(ctx->a, 0x13);
    dispatch_generated(nullptr, 0x0100);
    dispatch_current_pc(nullptr);
}

}  // namespace
