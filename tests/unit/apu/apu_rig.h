// A machine context with an APU for the sound unit's tests, collecting the
// stereo samples the mixer hands to the host.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "apu/apu.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"

struct apu_rig {
    machine_context* ctx = nullptr;
    apu_state* apu = nullptr;
    std::vector<std::pair<int16_t, int16_t>> samples;

    // A context with audio (DMG, or CGB mode), its divider at 0 so that the
    // frame sequencer's first step falls 8,192 cycles from now.
    explicit apu_rig(bool cgb = false) {
        runtime_config config;
        runtime_config_defaults(&config);
        if (cgb) config.model = model_cgb;
        ctx = context_create(&config);
        apu = ctx->apu;
        ctx->div_counter = 0;
        ctx->io[0x04] = 0;
        ctx->host_callbacks.user_data = this;
        ctx->host_callbacks.audio_sample = [](machine_context* c, int16_t left, int16_t right) {
            static_cast<apu_rig*>(c->host_callbacks.user_data)->samples.emplace_back(left, right);
        };
    }
    ~apu_rig() { context_destroy(ctx); }
    apu_rig(const apu_rig&) = delete;
    apu_rig& operator=(const apu_rig&) = delete;

    // CPU accesses through the bus, which flushes the audio batch first.
    void write(uint16_t address, uint8_t value) { bus_write(ctx, address, value, false); }
    uint8_t read(uint16_t address) { return bus_read(ctx, address, false); }

    // The CGB speed switch: arm KEY1, then STOP.
    void switch_speed() {
        write(0xFF4D, 0x01);
        op_stop(ctx);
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
