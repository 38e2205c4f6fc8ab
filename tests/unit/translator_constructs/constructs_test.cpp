// Every construct of the manifest, translated and run side by side with the
// interpreter (constructs.s with constructs.manifest): the machines agree
// after every step, and only the addresses the manifest leaves to the
// interpreter fall back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "core/clock.h"
#include "exec/exec.h"
#include "ppu/ppu.h"
#include "support/test_support.h"
#include "translator_native/lockstep.h"

uint8_t gb_entry_00_0280(machine_context* ctx);   // gb_stop_a: LD A,1 at 0x0280
uint8_t gb_entry_00_0320(machine_context* ctx);   // gb_no_default: LD A,0x20 at 0x0320

namespace {

constexpr uint16_t end_of_run = 0x0179;   // JR . after the LD B,B

TEST(Constructs, EveryConstructAgreesWithTheInterpreter) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_CONSTRUCTS_IMAGE);
    ASSERT_EQ(image.size(), 0x8000u) << PQ_CONSTRUCTS_IMAGE;
    lockstep::result r = lockstep::run(image, end_of_run, 10000);
    ASSERT_EQ(r.mismatch, "");
    ASSERT_LT(r.seen.steps, 10000u) << "the fixture did not reach its end";
    // The lock-up block (0x0241), the addresses the table leaves without a
    // route (0x060E, 0x060F) and the one routed to the interpreter (0x0611).
    const std::set<std::pair<uint16_t, uint16_t>> expected = {{0, 0x0241}, {0, 0x060E}, {0, 0x060F}, {0, 0x0611}};
    std::set<std::pair<uint16_t, uint16_t>> seen(r.seen.fallbacks.begin(), r.seen.fallbacks.end());
    EXPECT_EQ(seen, expected);
}

// Without single steps the transfers make their nested calls: one frame
// run natively and one with every page interpreted end in the same state.
TEST(Constructs, NestedCallsAgreeWithTheInterpreterOverAFrame) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_CONSTRUCTS_IMAGE);
    machine_context* native = lockstep::make_machine(image);
    machine_context* interpreted = lockstep::make_machine(image);
    ASSERT_TRUE(native && interpreted);
    page_dispatcher_fn translation[256];
    std::memcpy(translation, page_dispatchers, sizeof translation);
    for (machine_context* m : {native, interpreted}) {
        if (m == interpreted) std::memset(page_dispatchers, 0, sizeof translation);
        begin_frame(m);
        m->stopped = 0;
        run_cycles(m, dots_per_frame);
        audio_flush(m);
    }
    std::memcpy(page_dispatchers, translation, sizeof translation);
    EXPECT_EQ(native->pc, end_of_run);
    EXPECT_EQ(lockstep::first_difference(native, interpreted, lockstep::depth::everything), "");
    context_destroy(native);
    context_destroy(interpreted);
}

// Runs the machine from `pc` with A = 0 for a budget that the jump there
// uses up, and gives (A, pc, cycles run).
std::tuple<uint8_t, uint16_t, uint32_t> run_jump_with_budget(uint16_t pc, uint32_t budget) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_CONSTRUCTS_IMAGE);
    machine_context* m = lockstep::make_machine(image);
    EXPECT_NE(m, nullptr);
    if (!m) return {};
    m->pc = pc;
    m->a = 0;
    m->sp = 0xFFFE;
    m->ime = 0;
    uint32_t cycles = run_cycles(m, budget);
    std::tuple<uint8_t, uint16_t, uint32_t> out{m->a, m->pc, cycles};
    context_destroy(m);
    return out;
}

// JR 0x02A4 at 0x02A2 (region with jump-check single-step) and JR 0x0304 at
// 0x0302 (full safepoint) both make a nested call of the stub of their
// target, an INC A. When the jump's own cycles use up the budget, the
// single-step check makes the call anyway and the target's first
// instruction runs before its safepoint returns: one instruction and its 4
// cycles more. That is the whole difference.
TEST(Constructs, SingleStepCheckRunsTheTargetsFirstInstructionWhenStopped) {
    auto [a_safe, pc_safe, cycles_safe] = run_jump_with_budget(0x0302, 12);
    EXPECT_EQ(a_safe, 0);
    EXPECT_EQ(pc_safe, 0x0304);
    EXPECT_EQ(cycles_safe, 12u);
    auto [a_single, pc_single, cycles_single] = run_jump_with_budget(0x02A2, 12);
    EXPECT_EQ(a_single, 1);
    EXPECT_EQ(pc_single, 0x02A5);
    EXPECT_EQ(cycles_single, 16u);
    // With a budget the jump does not use up, both go on alike.
    EXPECT_EQ(std::get<0>(run_jump_with_budget(0x02A2, 20)), 1);
    EXPECT_EQ(std::get<0>(run_jump_with_budget(0x0302, 20)), 1);
}

// A stub called with a pc that is none of its region's cases (here the
// operand byte of LD A,n): the region runs its first block, or with
// "default-case return" nothing at all.
TEST(Constructs, APcThatIsNoCaseRunsTheFirstBlockOrNothing) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_CONSTRUCTS_IMAGE);
    struct row {
        uint8_t (*stub)(machine_context*);
        uint16_t pc;
        uint8_t a;          // A afterwards (0xEE: untouched)
        uint16_t pc_after;
        uint64_t cycles;
    };
    const row rows[] = {
        {gb_entry_00_0280, 0x0281, 0x01, 0x0282, 8},   // the first block, LD A,1
        {gb_entry_00_0320, 0x0320, 0x20, 0x0322, 8},   // a case runs as always
        {gb_entry_00_0320, 0x0321, 0xEE, 0x0321, 0},   // nothing
        {gb_entry_00_0320, 0x0330, 0xEE, 0x0330, 0},
    };
    for (const row& r : rows) {
        machine_context* m = lockstep::make_machine(image);
        ASSERT_NE(m, nullptr) << PQ_CONSTRUCTS_IMAGE;
        m->single_step = 1;
        m->a = 0xEE;
        m->pc = r.pc;
        uint64_t cycles = m->total_cycles;
        r.stub(m);
        EXPECT_EQ(m->a, r.a) << std::hex << r.pc;
        EXPECT_EQ(m->pc, r.pc_after) << std::hex << r.pc;
        EXPECT_EQ(m->total_cycles - cycles, r.cycles) << std::hex << r.pc;
        context_destroy(m);
    }
}

void dispatch_everything_to_gb_no_default(machine_context* ctx, uint16_t, uint16_t) {
    gb_entry_00_0320(ctx);
}

// A dispatch that reaches such a region with a pc that is none of its cases
// (a route to a non-case address, as the synthetic build keeps them) runs
// nothing natively; the dispatch loop sees no progress and the interpreter
// runs the address instead of the loop spinning.
TEST(Constructs, ADispatchThatRunsNothingFallsBackToTheInterpreter) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_CONSTRUCTS_IMAGE);
    machine_context* m = lockstep::make_machine(image);
    ASSERT_NE(m, nullptr) << PQ_CONSTRUCTS_IMAGE;
    page_dispatcher_fn page_03 = page_dispatchers[0x03];
    page_dispatchers[0x03] = dispatch_everything_to_gb_no_default;
    fallback_stats_enabled = 1;
    m->single_step = 1;
    m->f_z = 1;
    uint64_t cycles = m->total_cycles;
    dispatch_generated(m, 0x0321);   // 0x20 0x3C: JR NZ,+0x3C, not taken
    fallback_stats_enabled = 0;
    page_dispatchers[0x03] = page_03;
    EXPECT_EQ(m->pc, 0x0323);
    EXPECT_EQ(m->total_cycles - cycles, 8u);
    ASSERT_GE(m->fallback_site_count, 1);
    EXPECT_EQ(m->fallback_sites[0].address, 0x0321);
    EXPECT_EQ(m->fallback_sites[0].reason, static_cast<uint32_t>(fallback_address_not_compiled));
    context_destroy(m);
}

}  // namespace
