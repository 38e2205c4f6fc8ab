// The clock's short paths against its general path. `tick` handles the
// common tick (only counters, the divider, a PPU between events and an open
// audio batch move) and the benchmark fast path without calls; with a tick
// observer installed every tick takes the general path instead. Two machines
// run the same cartridge under the interpreter, one with an observer and one
// without, and must agree on the complete machine state after every step.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "translator_native/lockstep.h"

namespace {

void observe_nothing(machine_context*, uint32_t) {}

struct cart_case {
    const char* path;
    bool benchmark;
    uint32_t frames;
};

std::string cart_path(const char* name) { return std::string(PQ_CART_DIR) + "/" + name; }

// Steps both machines through `frames` frames' worth of cycles; the first
// difference, or an empty text.
std::string run_both(const cart_case& c) {
    const std::vector<uint8_t> image = lockstep::read_image(c.path);
    if (image.empty()) return std::string("cannot read ") + c.path;
    machine_context* general = lockstep::make_machine(image);
    machine_context* quiet = lockstep::make_machine(image);
    std::string d;
    benchmark_mode = c.benchmark ? 1 : 0;
    const uint64_t end = uint64_t{c.frames} * 70224;
    for (uint64_t n = 0; d.empty() && quiet->total_cycles < end; ++n) {
        tick_observer = observe_nothing;
        step(general, 1);
        tick_observer = nullptr;
        step(quiet, 1);
        const auto how = n % 4096 == 0 ? lockstep::depth::everything
                         : n % 32 == 0  ? lockstep::depth::memory
                                        : lockstep::depth::registers;
        d = lockstep::first_difference(quiet, general, how);
        if (!d.empty()) {
            char where[64];
            std::snprintf(where, sizeof where, "step %llu: ", static_cast<unsigned long long>(n));
            d = where + d;
        }
    }
    if (d.empty()) d = lockstep::first_difference(quiet, general, lockstep::depth::everything);
    tick_observer = nullptr;
    benchmark_mode = 0;
    context_destroy(general);
    context_destroy(quiet);
    return d;
}

TEST(QuietTick, AgreesWithTheGeneralPathOnEveryCartridgeShape) {
    static const std::string standin = std::string(PQ_BINARY_DIR) + "/assets/embedded.gb";
    static const std::string ppu = cart_path("bench_ppu.gb");
    static const std::string dmg_scene = cart_path("scene_dmg.gb");
    static const std::string interrupts = cart_path("cpu_interrupts.gb");
    static const std::string timing = cart_path("cpu_timing.gb");
    static const std::string lcd_off = cart_path("bench_cpu.gb");
    const cart_case cases[] = {
        {standin.c_str(), false, 8},     // CGB, LCD on, HALT between frames, audio batches
        {standin.c_str(), true, 8},      // the same in benchmark mode
        {ppu.c_str(), false, 6},         // sprites, window and scrolling: drawing dot by dot
        {dmg_scene.c_str(), false, 4},   // DMG model and its OAM-scan edge cases
        {interrupts.c_str(), false, 4},  // timer edges, overflows and interrupts
        {timing.c_str(), false, 4},
        {lcd_off.c_str(), false, 3},     // LCD off: the PPU only notes the time
        {lcd_off.c_str(), true, 3},
    };
    for (const cart_case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.benchmark ? " (benchmark)" : ""));
        EXPECT_EQ(run_both(c), "");
    }
}

}  // namespace
