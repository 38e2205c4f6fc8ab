// The clock's event countdown against the exact clock. Random programs
// write, at random points, the registers and CPU state that bring the next
// event closer (IE, IF, EI, DI, RETI, the timer, the LCD, STAT and LYC,
// sound, OAM DMA, serial, HDMA, the speed switch), read the counters that
// lag behind between events (DIV, TIMA, LY, STAT, NR52), and run the
// instructions whose ticks merge (PUSH, POP, CALL, RET, LD A,(HL+), DEC HL)
// and HALT in between. One machine runs them through `run_cycles` with the
// countdown; the other runs the same slices with a tick observer installed,
// which makes every tick exact. At the end of every slice the complete
// machine state must agree.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clock_paths/guest_program.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "ppu/ppu.h"
#include "translator_native/lockstep.h"

namespace {

using clock_paths::blank_image;
using clock_paths::program_builder;
using clock_paths::program_start;

void observe_nothing(machine_context*, uint32_t) {}

constexpr uint16_t subroutine = 0x0070;

// INC B; LDH A,(TIMA); LD (HL),A; INC L; RET
void put_subroutine(std::vector<uint8_t>& image) {
    program_builder p{image, subroutine};
    p.put({0x04, 0xF0, 0x05, 0x77, 0x2C, 0xC9});
}

// A handler of at most 8 bytes: a DIV sample or an INC C, then RETI, or RET
// now and then (IME stays off until the program's next EI).
void put_handler(std::vector<uint8_t>& image, uint16_t vector, std::mt19937& rng) {
    program_builder p{image, vector};
    if (rng() % 2) {
        p.put({0xF0, 0x04, 0x77, 0x2C});  // LDH A,(DIV); LD (HL),A; INC L
    } else {
        p.put({0x0C});  // INC C
    }
    p.put({rng() % 5 == 0 ? uint8_t(0xC9) : uint8_t(0xD9)});
}

// One step of the program body. Benchmark runs get no HALT: a halted DMG
// takes the benchmark's VBlank shortcut, which differs with an observer.
void put_action(program_builder& p, std::mt19937& rng, bool cgb, bool benchmark) {
    const uint8_t v = static_cast<uint8_t>(rng());
    switch (rng() % (cgb ? 25 : 23)) {
    case 0: p.write_io(0xFF, v & 0x1F); break;                       // IE
    case 1: p.write_io(0x0F, v & 0x1F); break;                       // IF
    case 2: p.put({0xFB}); break;                                    // EI
    case 3: p.put({0xF3}); break;                                    // DI
    case 4: p.put({0xE0, 0x04}); break;                              // LDH (DIV),A
    case 5: p.write_io(0x07, v & 0x07); break;                       // TAC
    case 6: p.write_io(0x05, v); break;                              // TIMA
    case 7: p.write_io(0x06, v); break;                              // TMA
    case 8: p.put({0xF0, 0x04, 0x77, 0x2C}); break;                  // LDH A,(DIV); LD (HL),A; INC L
    case 9: p.put({0xF0, 0x05, 0x77, 0x2C}); break;                  // TIMA
    case 10: p.put({0xF0, 0x44, 0x77, 0x2C}); break;                 // LY
    case 11: p.put({0xF0, 0x41, 0x77, 0x2C}); break;                 // STAT
    case 12: p.write_io(0x41, v & 0x78); break;                      // STAT sources
    case 13: p.write_io(0x45, uint8_t(v % 154)); break;              // LYC
    case 14: p.write_io(0x40, v % 8 == 0 ? 0x11 : 0x91 | (v & 0x02)); break;  // LCD on (sprites or not) or off
    case 15:                                                         // sound power, channel 2 trigger
        p.write_io(0x26, v & 0x80);
        p.write_io(0x24, 0x77);
        p.write_io(0x17, 0xF0);
        p.write_io(0x19, 0x87);
        break;
    case 16: p.put({0xF0, 0x26, 0x77, 0x2C}); break;                 // NR52 read: the audio batch is flushed
    case 17: p.put({0x3E, 0xC0, 0xCD, 0x80, 0xFF}); break;           // LD A,0xC0; CALL the OAM DMA routine
    case 18: p.write_io(0x02, cgb && (v & 1) ? 0x83 : 0x81); break;  // serial transfer
    case 19: p.put({0xC5, 0xC1}); break;                             // PUSH BC; POP BC
    case 20: p.put({0xCD, subroutine & 0xFF, subroutine >> 8}); break;  // CALL
    case 21: p.put({0x2A, 0x2B}); break;                             // LD A,(HL+); DEC HL
    case 22: p.put({uint8_t(benchmark ? 0x00 : 0x76), 0x00}); break;  // HALT; NOP (read twice after the HALT bug)
    case 23:                                                         // HDMA from work RAM, general or HBlank
        p.write_io(0x51, 0xC0);
        p.write_io(0x52, 0x00);
        p.write_io(0x53, uint8_t(0x80 | (v & 0x07)));
        p.write_io(0x54, 0x00);
        p.write_io(0x55, uint8_t((v & 0x80) | (v % 4)));
        break;
    default:  // speed switch
        p.write_io(0x4D, 0x01);
        p.put({0x10, 0x00});
        break;
    }
}

std::vector<uint8_t> random_program(uint32_t seed, bool cgb, bool benchmark) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> image = blank_image(cgb);
    for (uint16_t v : {0x40, 0x48, 0x50, 0x58, 0x60}) put_handler(image, v, rng);
    put_subroutine(image);
    program_builder p{image, program_start};
    p.put({0xF3, 0x31, 0xF0, 0xDF, 0x21, 0x00, 0xC0});  // DI; LD SP,0xDFF0; LD HL,0xC000
    // The usual OAM DMA routine in high RAM: LDH (DMA),A; LD A,40; DEC A;
    // JR NZ,-3; RET.
    const uint8_t dma_routine[] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
    for (uint8_t i = 0; i < sizeof dma_routine; ++i) p.write_io(uint8_t(0x80 + i), dma_routine[i]);
    p.write_io(0x40, 0x93);
    p.write_io(0x07, uint8_t(0x04 | (rng() % 4)));
    p.write_io(0xFF, uint8_t(rng() % 32));
    p.put({0xFB});  // EI
    const uint16_t loop = p.at;
    for (uint32_t i = 12 + rng() % 24; i > 0; --i) put_action(p, rng, cgb, benchmark);
    p.put({0xC3, uint8_t(loop & 0xFF), uint8_t(loop >> 8)});  // JP loop
    return image;
}

struct machine_deleter {
    void operator()(machine_context* ctx) const { context_destroy(ctx); }
};
using machine_ptr = std::unique_ptr<machine_context, machine_deleter>;

// Runs both machines through the same slices for three frames' worth of
// cycles; the first difference, or an empty text.
std::string compare_runs(const std::vector<uint8_t>& image, bool cgb, uint32_t seed) {
    const machine_ptr lazy{lockstep::make_machine(image, cgb)};
    const machine_ptr exact{lockstep::make_machine(image, cgb)};
    std::mt19937 budgets(seed);
    const uint64_t end = uint64_t{3} * dots_per_frame;
    for (uint64_t pass = 0; lazy->total_cycles < end; ++pass) {
        if (lazy->frame_done) {
            begin_frame(lazy.get());
            begin_frame(exact.get());
        }
        const uint32_t budget = budgets() % 4 == 0 ? dots_per_frame : 1 + budgets() % 5000;
        run_cycles(lazy.get(), budget);
        tick_observer = observe_nothing;
        run_cycles(exact.get(), budget);
        tick_observer = nullptr;
        const std::string d = lockstep::first_difference(
            lazy.get(), exact.get(), pass % 8 == 0 ? lockstep::depth::everything : lockstep::depth::memory);
        if (!d.empty()) return "pass " + std::to_string(pass) + ": " + d;
    }
    return lockstep::first_difference(lazy.get(), exact.get(), lockstep::depth::everything);
}

TEST(Countdown, AgreesWithTheExactClockOnRandomProgramsOnEveryModel) {
    for (bool cgb : {false, true}) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            const std::vector<uint8_t> image = random_program(seed * 2 + (cgb ? 1 : 0), cgb, false);
            EXPECT_EQ(compare_runs(image, cgb, seed), "") << (cgb ? "CGB" : "DMG") << " seed " << seed;
        }
    }
}

TEST(Countdown, AgreesWithTheExactClockInBenchmarkRuns) {
    for (bool cgb : {false, true}) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            const std::vector<uint8_t> image = random_program(seed * 2 + (cgb ? 1 : 0), cgb, true);
            benchmark_mode = 1;
            EXPECT_EQ(compare_runs(image, cgb, seed), "") << (cgb ? "CGB" : "DMG") << " seed " << seed;
            benchmark_mode = 0;
        }
    }
}

}  // namespace
