// The run loop's HALT skip against stepping 4 cycles at a time. One machine
// runs random programs through `run_cycles`, which skips halted time up to
// the next event on every model; the other goes through `step`, which ticks
// a halted CPU 4 cycles at a time. At every point where the first hands
// control back, the second is brought to the same cycle and the complete
// machine state must agree.
//
// The programs set up the timer, the serial port, STAT sources, LY=LYC,
// sound, OAM DMA and double speed at random, then HALT in a loop with a
// random number of instructions between the HALTs, so that interrupts
// arrive at every phase of the halted time (also with IME off, which wakes
// the CPU without servicing and can trigger the HALT bug).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "clock_paths/guest_program.h"
#include "core/clock.h"
#include "core/context.h"
#include "ppu/ppu.h"
#include "translator_native/lockstep.h"

namespace {

using clock_paths::blank_image;
using clock_paths::program_builder;
using clock_paths::program_start;

// One instruction or short sequence of the loop body.
void put_work(program_builder& p, std::mt19937& rng) {
    switch (rng() % 9) {
    case 0: p.put({0x04}); break;                    // INC B
    case 1: p.put({0x80}); break;                    // ADD A,B
    case 2: p.put({0x77, 0x2C}); break;              // LD (HL),A; INC L
    case 3: p.put({0xF0, 0x44, 0x77, 0x2C}); break;  // LDH A,(LY); LD (HL),A; INC L
    case 4: p.put({0xF0, 0x41, 0x77, 0x2C}); break;  // LDH A,(STAT); ...
    case 5: p.put({0xF0, 0x05, 0x77, 0x2C}); break;  // LDH A,(TIMA); ...
    case 6: p.put({0xC5, 0xC1}); break;              // PUSH BC; POP BC
    case 7: p.put({0x7E}); break;                    // LD A,(HL)
    default: p.put({0x00}); break;                   // NOP
    }
}

// An interrupt handler of at most 8 bytes: some work, then RETI, or RET
// (IME stays off, so later HALTs wake without servicing).
void put_handler(std::vector<uint8_t>& image, uint16_t vector, std::mt19937& rng, bool restart_serial) {
    program_builder p{image, vector};
    if (restart_serial) {
        p.write_io(0x02, 0x81);
    } else {
        switch (rng() % 3) {
        case 0: p.put({0x0C}); break;                    // INC C
        case 1: p.put({0xF0, 0x44, 0x77, 0x2C}); break;  // LDH A,(LY); LD (HL),A; INC L
        default: break;
        }
    }
    p.put({rng() % 5 == 0 ? uint8_t(0xC9) : uint8_t(0xD9)});
}

struct program {
    std::vector<uint8_t> image;
    bool cgb;
};

// Begins a frame on both machines when the first has finished one, runs one
// slice of the first, brings the second to the same cycle, and compares.
// The first difference, or an empty text.
std::string run_slice(machine_context* skipping, machine_context* stepping, uint32_t budget, lockstep::depth how) {
    if (skipping->frame_done) {
        begin_frame(skipping);
        begin_frame(stepping);
    }
    if (run_cycles(skipping, budget) == 0) return "the run loop made no progress";
    while (stepping->total_cycles < skipping->total_cycles) {
        if (step(stepping, 1) == 0) return "a step made no progress";
    }
    // `stopped` is a hand-back request that both loops clear before going on.
    skipping->stopped = stepping->stopped = 0;
    return lockstep::first_difference(skipping, stepping, how);
}

program random_program(uint32_t seed, bool cgb) {
    std::mt19937 rng(seed);
    program g{blank_image(cgb), cgb};
    std::vector<uint8_t>& image = g.image;
    const bool serial = rng() % 3 == 0;
    const uint16_t vectors[] = {0x40, 0x48, 0x50, 0x58, 0x60};
    for (uint16_t v : vectors) put_handler(image, v, rng, serial && v == 0x58);

    program_builder p{image, program_start};
    p.put({0xF3, 0x31, 0xF0, 0xDF, 0x21, 0x00, 0xC0});  // DI; LD SP,0xDFF0; LD HL,0xC000
    if (cgb && rng() % 3 == 0) {
        p.write_io(0x4D, 0x01);
        p.put({0x10, 0x00});  // STOP: double speed
    }
    if (rng() % 2) {
        p.write_io(0x26, 0x80);  // sound on, channel 2 playing
        p.write_io(0x24, 0x77);
        p.write_io(0x25, 0xFF);
        p.write_io(0x16, 0x80);
        p.write_io(0x17, 0xF0);
        p.write_io(0x19, 0x87);
    }
    // OAM DMA from work RAM while sprites are drawn: on the CGB model the CPU
    // keeps running from ROM meanwhile.
    const bool dma = cgb && rng() % 2 == 0;
    const uint8_t lcdc[] = {0x91, 0x91, 0x93, 0x11};
    p.write_io(0x40, dma ? 0x93 : lcdc[rng() % 4]);
    p.write_io(0x41, uint8_t((rng() % 16) << 3));
    p.write_io(0x45, uint8_t(rng() % 154));
    p.write_io(0x06, uint8_t(rng()));
    p.write_io(0x05, uint8_t(rng()));
    p.write_io(0x07, uint8_t(rng() % 2 ? 0x04 | (rng() % 4) : rng() % 4));
    if (serial) p.write_io(0x02, cgb && rng() % 2 ? 0x83 : 0x81);
    p.write_io(0xFF, uint8_t(rng() % 32));
    p.put({0xAF, 0xE0, 0x0F});  // XOR A; LDH (IF),A
    if (rng() % 4) p.put({0xFB});  // EI

    const uint16_t loop = p.at;
    for (uint32_t i = rng() % 4; i > 0; --i) p.put({0x00});
    if (dma) p.write_io(0x46, 0xC0);
    p.put({0x76});  // HALT
    for (uint32_t i = rng() % 6; i > 0; --i) put_work(p, rng);
    const int offset = int(loop) - int(p.at + 2);
    p.put({0x18, uint8_t(int8_t(offset))});  // JR loop
    return g;
}

// Runs `frames` frames of the program on both machines; the first
// difference, or an empty text.
std::string compare_runs(const program& g, uint32_t frames, uint32_t seed, bool benchmark) {
    machine_context* skipping = lockstep::make_machine(g.image, g.cgb);
    machine_context* stepping = lockstep::make_machine(g.image, g.cgb);
    benchmark_mode = benchmark ? 1 : 0;
    std::mt19937 budgets(seed);
    std::string d;
    const uint64_t end = uint64_t{frames} * dots_per_frame;
    for (uint64_t pass = 0; d.empty() && skipping->total_cycles < end; ++pass) {
        // A whole frame at most: with the LCD off no frame ever ends.
        const uint32_t budget = budgets() % 4 == 0 ? dots_per_frame : 1 + budgets() % 9000;
        d = run_slice(skipping, stepping, budget,
                      pass % 16 == 0 ? lockstep::depth::everything : lockstep::depth::registers);
        if (!d.empty()) d = "pass " + std::to_string(pass) + ": " + d;
    }
    if (d.empty()) d = lockstep::first_difference(skipping, stepping, lockstep::depth::everything);
    benchmark_mode = 0;
    context_destroy(skipping);
    context_destroy(stepping);
    return d;
}

}  // namespace

TEST(HaltSkip, AgreesWithFourCycleStepsOnRandomProgramsOnEveryModel) {
    for (bool cgb : {false, true}) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            const program g = random_program(seed * 2 + (cgb ? 1 : 0), cgb);
            EXPECT_EQ(compare_runs(g, 3, seed, false), "") << (cgb ? "CGB" : "DMG") << " seed " << seed;
        }
    }
}

// Benchmark ticks catch the PPU up only at multiples of 1,024 cycles; the
// skip keeps that schedule (on the CGB model: the DMG model keeps its own
// VBlank shortcut in benchmark runs).
TEST(HaltSkip, KeepsTheBenchmarkCatchUpSchedule) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const program g = random_program(seed * 2 + 1, true);
        EXPECT_EQ(compare_runs(g, 3, seed, true), "") << "seed " << seed;
    }
}

// The skip is taken: a halted CGB machine waiting for VBlank reaches it in
// a handful of skips, not one pass per 4 cycles.
TEST(HaltSkip, SkipsToVblankOnTheCgbModel) {
    std::vector<uint8_t> image = blank_image(true);
    program_builder p{image, program_start};
    p.write_io(0xFF, 0x01);           // only VBlank enabled, IME off
    p.put({0xAF, 0xE0, 0x0F, 0x76});  // XOR A; LDH (IF),A; HALT
    p.put({0x18, 0xFA});              // JR back to the XOR
    machine_context* m = lockstep::make_machine(image, true, false);
    ASSERT_NE(m, nullptr);
    run_cycles(m, 0);
    begin_frame(m);
    run_cycles(m, 100);
    ASSERT_TRUE(m->halted);
    uint32_t skips = 0;
    while (!m->frame_done && skips < 1000) {
        const uint32_t cycles = halt_cycles(m, m->cycles, 0);
        EXPECT_EQ(cycles % 4, 0u);
        tick(m, cycles);
        ++skips;
    }
    EXPECT_TRUE(m->frame_done);
    EXPECT_LT(skips, 10u);
    context_destroy(m);
}

// An OAM DMA changes OAM under a drawing PPU without catching it up, so no
// skip may span it: a timer interrupt wakes the CPU mid-frame, a DMA from
// one of two different sprite tables starts, and the CPU halts again while
// the lines are drawn.
TEST(HaltSkip, OamDmaUnderADrawingPpuGoesFourCyclesAtATime) {
    std::vector<uint8_t> image = blank_image(true);
    program_builder p{image, program_start};
    p.put({0xF3, 0x31, 0xF0, 0xDF});  // DI; LD SP,0xDFF0
    p.write_io(0x40, 0x93);           // LCD, background and sprites on
    p.write_io(0xFF, 0x05);           // VBlank and timer enabled, IME off
    p.write_io(0x07, 0x04);           // TIMA every 1,024 cycles
    const uint16_t loop = p.at;
    for (uint8_t page : {0xC0, 0xC1}) {
        p.write_io(0x05, 0xF0);
        p.put({0xAF, 0xE0, 0x0F});  // XOR A; LDH (IF),A
        p.write_io(0x46, page);
        p.put({0x76});  // HALT
    }
    p.put({0x18, uint8_t(int8_t(int(loop) - int(p.at + 2)))});
    machine_context* skipping = lockstep::make_machine(image, true, false);
    machine_context* stepping = lockstep::make_machine(image, true, false);
    std::mt19937 rng(7);
    for (machine_context* m : {skipping, stepping}) {
        std::mt19937 fill(11);
        for (uint32_t i = 0; i < 0x2000; ++i) m->vram[i] = uint8_t(fill());
        for (uint32_t i = 0; i < 0x200; i += 4) {
            m->wram[i] = uint8_t(16 + fill() % 150);     // Y
            m->wram[i + 1] = uint8_t(8 + fill() % 160);  // X
            m->wram[i + 2] = uint8_t(fill());
            m->wram[i + 3] = uint8_t(fill());
        }
    }
    std::string d;
    for (int pass = 0; d.empty() && pass < 400; ++pass) {
        d = run_slice(skipping, stepping, 1 + rng() % 3000, lockstep::depth::everything);
    }
    EXPECT_EQ(d, "");
    context_destroy(skipping);
    context_destroy(stepping);
}
