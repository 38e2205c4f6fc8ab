// Fixtures of the execution-engine tests: machines with a program in ROM or
// RAM, an access probe that tells when within an instruction each read and
// write lands, and guards for the process-wide switches.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/core_test_support.h"
#include "exec/exec.h"

namespace exec_test {

using namespace core_test;

// A context of the given model with `program` at `at` in a 32 KiB ROM image
// without a controller, interrupts off, PC at the program.
inline context_ptr machine_with(const std::vector<uint8_t>& program, uint16_t at = 0x0100,
                                model m = model::cgb) {
    context_ptr ctx = make_context(m);
    EXPECT_TRUE(attach_program(ctx.get(), program, at));
    ctx->ime = 0;
    ctx->io[io_ie_index] = 0;
    ctx->io[0x0F] = 0;
    return ctx;
}

// Stores bytes through the bus (work RAM, high RAM, I/O, ...).
inline void poke(machine_context* ctx, uint16_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) write8(ctx, static_cast<uint16_t>(address + i), bytes[i]);
}

// The probe watches one byte of work RAM or high RAM while code runs. At the
// start of every tick it records the tick and `pc`; notes the first time the
// byte differs from what the probe last stored there (a write landed before
// this tick, `write_after` = cycles elapsed); then stores twice the cycles
// elapsed once this tick is done, with bit 7 set, so that a read of the byte
// returns the moment it happened. (Doubled, so that a read-modify-write
// that adds or subtracts 1 never writes the next stamp.) Before any tick
// the byte holds 0x80.
struct access_probe {
    uint16_t address = 0xC000;
    std::vector<uint32_t> ticks;
    std::vector<uint16_t> pcs;  // `pc` at the start of each tick
    uint32_t elapsed = 0;
    int write_after = -1;
    uint8_t written = 0;  // the value found at the first write
    uint8_t last_stamp = 0x80;

    uint8_t* cell(machine_context* ctx) const {
        if (address >= 0xFF80) return &ctx->hram[address - 0xFF80];
        return &ctx->wram[address - 0xC000];
    }
    // The cycles elapsed at a read that returned `value`.
    static int read_after(uint8_t value) { return (value & 0x7F) / 2; }
};

inline access_probe* active_probe = nullptr;

inline void probe_tick(machine_context* ctx, uint32_t n) {
    access_probe* p = active_probe;
    if (!p) return;
    p->ticks.push_back(n);
    p->pcs.push_back(ctx->pc);
    uint8_t* cell = p->cell(ctx);
    if (p->write_after < 0 && *cell != p->last_stamp) {
        p->write_after = static_cast<int>(p->elapsed);
        p->written = *cell;
    }
    p->elapsed += n;
    p->last_stamp = static_cast<uint8_t>(0x80 | ((p->elapsed * 2) & 0x7F));
    *cell = p->last_stamp;
}

struct probe_scope {
    probe_scope(machine_context* ctx, access_probe* p) {
        *p->cell(ctx) = p->last_stamp;
        active_probe = p;
        tick_observer = probe_tick;
    }
    ~probe_scope() {
        tick_observer = nullptr;
        active_probe = nullptr;
    }
};

// A test name for a parameter: its text with every other character as '_',
// and its index (names may repeat).
inline std::string param_name(const char* text, size_t index) {
    std::string name;
    for (const char* p = text; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name + "_" + std::to_string(index);
}

inline uint32_t sum(const std::vector<uint32_t>& values) {
    uint32_t total = 0;
    for (uint32_t v : values) total += v;
    return total;
}

// The entry trace of one context written into a temporary file, as
// `--entry-trace` would (the context closes the file when destroyed).
struct entry_trace_capture {
    FILE* file = nullptr;

    explicit entry_trace_capture(machine_context* ctx) : file(std::tmpfile()) {
        ctx->entry_trace_file = file;
        ctx->entry_trace_enabled = file ? 1 : 0;
    }
    std::string text() const {
        std::string out;
        if (!file) return out;
        std::fflush(file);
        std::rewind(file);
        for (int ch = std::fgetc(file); ch != EOF; ch = std::fgetc(file)) out += static_cast<char>(ch);
        return out;
    }
};

// Restores every process-wide switch the engine reads.
struct switches_guard {
    ~switches_guard() {
        fallback_stats_enabled = 0;
        stop_on_test_breakpoint = 0;
        trace_enabled = 0;
        benchmark_mode = 0;
        instruction_limit = 0;
        instruction_counter = 0;
        exit_callback = nullptr;
        clear_instruction_limit_reached();
        tick_observer = nullptr;
        for (auto& dispatcher : page_dispatchers) dispatcher = nullptr;
    }
};

}  // namespace exec_test
