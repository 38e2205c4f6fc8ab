// The interpreter's throughput: emulated cycles per second on a CPU-bound
// test cartridge, run one frame's worth of cycles at a time as the program
// does. No generated code is linked, so every instruction is interpreted
// (code in work RAM aside, which the native RAM paths serve).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "persist/persist.h"
#include "ppu/ppu.h"
#include "support/test_support.h"

namespace {

machine_context* load_cartridge(const char* path, bool audio) {
    std::vector<uint8_t> image = test_support::read_bytes(path);
    if (image.empty()) {
        return nullptr;
    }
    runtime_config config;
    runtime_config_defaults(&config);
    config.audio_enabled = audio ? 1 : 0;
    machine_context* ctx = context_create(&config);
    if (ctx && !context_load_rom(ctx, image.data(), image.size())) {
        context_destroy(ctx);
        return nullptr;
    }
    context_reset(ctx, true);
    return ctx;
}

void interpret_frames(benchmark::State& state, bool audio) {
    machine_context* ctx = load_cartridge(PQ_CART_DIR "/bench_cpu.gb", audio);
    if (!ctx) {
        state.SkipWithError("cannot load " PQ_CART_DIR "/bench_cpu.gb");
        return;
    }
    uint64_t cycles = 0;
    for (auto _ : state) {
        begin_frame(ctx);
        ctx->stopped = 0;
        cycles += run_cycles(ctx, dots_per_frame);
    }
    state.counters["emulated_cycles_per_second"] = benchmark::Counter(static_cast<double>(cycles),
                                                                      benchmark::Counter::kIsRate);
    state.counters["interpreted_instructions"] = static_cast<double>(ctx->interpreter_instructions);
    context_destroy(ctx);
}

void BM_InterpreterFrames(benchmark::State& state) {
    interpret_frames(state, false);
}

void BM_InterpreterFramesWithAudio(benchmark::State& state) {
    interpret_frames(state, true);
}

}  // namespace

BENCHMARK(BM_InterpreterFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpreterFramesWithAudio)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
