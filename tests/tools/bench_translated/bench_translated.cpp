// Translated code against the interpreter: emulated cycles per second on the
// CPU-bound bench_cpu cartridge, one frame's worth of cycles at a time as
// the program runs it. "Translated" runs with the translation's page table,
// "Interpreted" with an empty one; the ratio of their rates is the speed-up.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/clock.h"
#include "core/context.h"
#include "exec/exec.h"
#include "ppu/ppu.h"
#include "support/test_support.h"
#include "translator_native/lockstep.h"

namespace {

void run_frames(benchmark::State& state, bool translated) {
    page_dispatcher_fn translation[256];
    std::memcpy(translation, page_dispatchers, sizeof translation);
    if (!translated) std::memset(page_dispatchers, 0, sizeof translation);
    benchmark_mode = static_cast<uint8_t>(state.range(0));
    machine_context* ctx = lockstep::make_machine(test_support::read_bytes(PQ_CART_DIR "/bench_cpu.gb"), false, false);
    if (!ctx) {
        state.SkipWithError("cannot load " PQ_CART_DIR "/bench_cpu.gb");
    } else {
        uint64_t cycles = 0;
        for (auto _ : state) {
            begin_frame(ctx);
            ctx->stopped = 0;
            cycles += run_cycles(ctx, dots_per_frame);
        }
        state.counters["emulated_cycles_per_second"] =
            benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
        state.counters["interpreted_instructions"] = static_cast<double>(ctx->interpreter_instructions);
        context_destroy(ctx);
    }
    benchmark_mode = 0;
    std::memcpy(page_dispatchers, translation, sizeof translation);
}

void BM_Translated(benchmark::State& state) {
    run_frames(state, true);
}

void BM_Interpreted(benchmark::State& state) {
    run_frames(state, false);
}

}  // namespace

// Argument: benchmark_mode (0 normal ticks, 1 the shortened benchmark ticks).
BENCHMARK(BM_Translated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interpreted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
