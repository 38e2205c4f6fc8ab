// A machine context with an APU for the sound unit's tests, collecting the
// stereo samples the mixer hands to the host.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "apu/apu.h"
#include "core/clock.h"
#include "core/context.h"

struct apu_rig {
    machine_context* ctx = nullptr;
    apu_state* apu = nullptr;
    std::vector<std::pair<int16_t, int16_t>> samples;

    apu_rig() {
        ctx = new machine_context{};
        ctx->apu = apu_create();
        apu = ctx->apu;
        apu_reset(apu);
        ctx->host_callbacks.user_data = this;
        ctx->host_callbacks.audio_sample = [](machine_context* c, int16_t left, int16_t right) {
            static_cast<apu_rig*>(c->host_callbacks.user_data)->samples.emplace_back(left, right);
        };
    }
    ~apu_rig() {
        apu_destroy(ctx->apu);
        delete ctx;
    }
    apu_rig(const apu_rig&) = delete;
    apu_rig& operator=(const apu_rig&) = delete;

    // Sound-register access as the bus makes it: flush the batch first.
    void write(uint16_t address, uint8_t value) {
        audio_flush(ctx);
        apu_write_register(ctx, address, value);
    }
    uint8_t read(uint16_t address) {
        audio_flush(ctx);
        return apu_read_register(ctx, address);
    }

    // Advance the clock by CPU cycles in ticks of `tick_cycles`.
    void run(uint64_t cpu_cycles, uint32_t tick_cycles = 4) {
        while (cpu_cycles > 0) {
            uint32_t n = cpu_cycles < tick_cycles ? static_cast<uint32_t>(cpu_cycles) : tick_cycles;
            tick(ctx, n);
            cpu_cycles -= n;
        }
    }
};
