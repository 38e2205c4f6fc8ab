// ppu_bench: runs a cartridge headless under the interpreter and reports the
// frames per second of the whole machine, the PPU being its hot loop.
//
//   ppu_bench [IMAGE] [--frames N] [--benchmark]
//
// IMAGE defaults to the bench_ppu test cartridge (the CGB scene with window
// and sprites, moving sprites and scrolling every frame). --benchmark runs
// the machine as the program's benchmark run does: the shortened clock paths
// and no ARGB conversion. The first 30 frames (the cartridge's loading) are
// not timed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "persist/persist.h"
#include "ppu/ppu.h"
#include "support/test_support.h"

namespace {

constexpr uint64_t warmup_frames = 30;

struct options {
    std::string image_path = std::string(PQ_CART_DIR) + "/bench_ppu.gb";
    uint64_t frames = 3000;
    bool benchmark = false;
};

bool parse_arguments(int argc, char** argv, options* opts) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--benchmark") == 0) {
            opts->benchmark = true;
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            char* end = nullptr;
            opts->frames = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0' || opts->frames == 0) {
                std::fprintf(stderr, "ppu_bench: --frames '%s': expected a frame count above 0\n", argv[i]);
                return false;
            }
        } else if (argv[i][0] != '-') {
            opts->image_path = argv[i];
        } else {
            std::fprintf(stderr, "ppu_bench: unknown option '%s'\n", argv[i]);
            return false;
        }
    }
    return true;
}

void run_slice(machine_context* ctx) {
    begin_frame(ctx);
    ctx->stopped = 0;
    run_cycles(ctx, dots_per_frame);
}

}  // namespace

int main(int argc, char** argv) {
    options opts;
    if (!parse_arguments(argc, argv, &opts)) {
        std::fprintf(stderr, "usage: ppu_bench [IMAGE] [--frames N] [--benchmark]\n");
        return 3;
    }
    std::vector<uint8_t> image = test_support::read_bytes(opts.image_path);
    if (image.size() < 0x150) {
        std::fprintf(stderr, "ppu_bench: cannot read a cartridge image from '%s'\n", opts.image_path.c_str());
        return 3;
    }
    benchmark_mode = opts.benchmark ? 1 : 0;
    render_pixels = opts.benchmark ? 0 : 1;
    runtime_config config;
    runtime_config_defaults(&config);
    config.model = (image[0x143] & 0x80) ? model_cgb : model_dmg;
    config.audio_enabled = 0;
    machine_context* ctx = context_create(&config);
    if (!ctx || !context_load_rom(ctx, image.data(), image.size())) {
        std::fprintf(stderr, "ppu_bench: cannot attach '%s'\n", opts.image_path.c_str());
        context_destroy(ctx);
        return 3;
    }
    context_reset(ctx, true);
    for (uint64_t i = 0; i < warmup_frames; ++i) run_slice(ctx);
    uint64_t frames_done_before = ctx->completed_frames;
    auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < opts.frames; ++i) run_slice(ctx);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unsigned long long lcd_frames = ctx->completed_frames - frames_done_before;
    std::printf("[BENCH] %s%s: %llu frames (%llu completed) in %.3f s, %.1f frames/s\n", opts.image_path.c_str(),
                opts.benchmark ? " (benchmark mode)" : "", static_cast<unsigned long long>(opts.frames), lcd_frames,
                seconds, double(opts.frames) / seconds);
    context_destroy(ctx);
    return 0;
}
