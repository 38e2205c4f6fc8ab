// A loop of 100,000 turns in a mega region whose back edge jumps to another
// stub's entry: each turn returns to the dispatch loop, so the native stack
// stays as deep as one turn needs.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>

#include "core/bus.h"
#include "core/clock.h"
#include "support/test_support.h"
#include "translator_native/lockstep.h"

namespace {

constexpr uint16_t loop_start = 0x3000;
constexpr uint16_t loop_end = 0x3013;   // JR -2 after the LD B,B

uintptr_t deepest_address = UINTPTR_MAX;

void note_stack_depth(machine_context*, uint32_t) {
    char probe = 0;
    auto here = reinterpret_cast<uintptr_t>(&probe);
    if (here < deepest_address) deepest_address = here;
}

struct loop_run {
    machine_context* m = nullptr;
    uintptr_t top = 0;
};

void* run_loop(void* arg) {
    auto* run = static_cast<loop_run*>(arg);
    char top = 0;
    run->top = reinterpret_cast<uintptr_t>(&top);
    tick_observer = note_stack_depth;
    run->m->pc = loop_start;
    // LCD off: no frame end stops the run; the whole loop is one slice.
    write8(run->m, 0xFF40, 0x00);
    run->m->stopped = 0;
    run_cycles(run->m, 4000000);
    tick_observer = nullptr;
    return nullptr;
}

TEST(MegaRegion, LoopOfOneHundredThousandTurnsKeepsTheNativeStackBounded) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_SHAPES_IMAGE);
    loop_run run;
    run.m = lockstep::make_machine(image);
    ASSERT_NE(run.m, nullptr) << PQ_SHAPES_IMAGE;
    // A large stack, so that unbounded nesting shows as a depth, not a crash.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256u << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_loop, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.m->pc, loop_end);
    EXPECT_EQ(run.m->wram[0], 0x42);
    EXPECT_EQ(run.m->d, 0);
    EXPECT_EQ(run.m->b | run.m->c, 0);
    EXPECT_LT(run.top - deepest_address, 16u * 1024) << "native stack grew with the turns of the loop";
    context_destroy(run.m);
}

}  // namespace
