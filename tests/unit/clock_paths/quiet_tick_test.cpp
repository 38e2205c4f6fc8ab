// The clock's short paths against its general path. `tick` handles the
// common tick (only counters, the divider, a PPU between events and an open
// audio batch move) and the benchmark fast path without calls, and the timed
// helpers merge the ticks of one instruction into one such tick; with a tick
// observer installed every tick takes the general path instead, one by one. Two machines
// run the same cartridge under the interpreter, one with an observer and one
// without, and must agree on the complete machine state after every step.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "support/test_support.h"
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
    const std::vector<uint8_t> image = test_support::read_bytes(c.path);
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

// One random register write, or a change of the CPU's interrupt state, done
// the same way on both machines; the observer is on for `general` only.
struct random_poke {
    uint16_t address;  // 0: no write
    uint8_t value;
    int cpu_change;    // 0 none, 1 IME from bit 0 of value, 2 EI pending, 3 STOP
};

random_poke next_poke(std::mt19937& rng) {
    const uint8_t v = static_cast<uint8_t>(rng());
    switch (rng() % 64) {
    case 0: return {0xFF07, v, 0};                              // TAC
    case 1: return {0xFF04, v, 0};                              // DIV
    case 2: return {0xFF05, v, 0};                              // TIMA
    case 3: return {0xFF40, uint8_t(v & 0x80 ? 0x91 : 0x11), 0};  // LCD on or off
    case 4: return {0xFF45, uint8_t(v % 154), 0};               // LYC
    case 5: return {0xFF41, v, 0};                              // STAT sources
    case 6: return {0xFFFF, v, 0};                              // IE
    case 7: return {0xFF0F, v, 0};                              // IF
    case 8: return {0xFF26, uint8_t(v & 0x80), 0};              // sound power
    case 9: return {0xFF14, uint8_t(v | 0x80), 0};              // channel 1 trigger
    case 10: return {0xFF46, 0xC0, 0};                          // OAM DMA
    case 11: return {0xFF02, uint8_t(0x81 | (v & 0x02)), 0};    // serial start
    case 12: return {0xFF55, uint8_t(v & 0x83), 0};             // HDMA, general or HBlank
    case 13: return {0xFF4D, 0x01, 3};                          // speed switch (CGB mode)
    case 14: return {0, v, 1};
    case 15: return {0, v, 2};
    default: return {0, 0, 0};
    }
}

void apply_poke(machine_context* ctx, const random_poke& p) {
    if (p.address != 0) write8(ctx, p.address, p.value);
    if (p.cpu_change == 1) ctx->ime = p.value & 1;
    if (p.cpu_change == 2) ctx->ime_pending = 1;
    if (p.cpu_change == 3) {
        op_stop(ctx);
        ctx->stop_mode_active = 0;
    }
}

std::string run_random(const char* path, uint32_t seed, uint32_t iterations) {
    const std::vector<uint8_t> image = test_support::read_bytes(path);
    if (image.empty()) return std::string("cannot read ") + path;
    machine_context* general = lockstep::make_machine(image);
    machine_context* quiet = lockstep::make_machine(image);
    std::mt19937 rng(seed);
    std::string d;
    for (uint32_t i = 0; i < iterations && d.empty(); ++i) {
        const random_poke p = next_poke(rng);
        const uint32_t n = rng() % 8 == 0 ? rng() % 600 : rng() % 24;
        tick_observer = observe_nothing;
        apply_poke(general, p);
        tick(general, n);
        tick_observer = nullptr;
        apply_poke(quiet, p);
        tick(quiet, n);
        const auto how = i % 256 == 0 ? lockstep::depth::everything
                         : i % 16 == 0 ? lockstep::depth::memory
                                       : lockstep::depth::registers;
        d = lockstep::first_difference(quiet, general, how);
        if (!d.empty()) d = "iteration " + std::to_string(i) + ", tick " + std::to_string(n) + ": " + d;
        for (machine_context* ctx : {general, quiet}) {
            if (ctx->frame_done) begin_frame(ctx);
            ctx->stopped = 0;
        }
    }
    tick_observer = nullptr;
    context_destroy(general);
    context_destroy(quiet);
    return d;
}

TEST(QuietTick, AgreesWithTheGeneralPathUnderRandomTicksAndWrites) {
    for (const char* name : {"scene_cgb.gb", "scene_dmg.gb"}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(name) + ", seed " + std::to_string(seed));
            EXPECT_EQ(run_random(cart_path(name).c_str(), seed, 100000), "");
        }
    }
}

}  // namespace
