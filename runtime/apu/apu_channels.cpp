// Channel timers, the frame sequencer and its coupling to the divider, and
// the digital channel outputs.
#include "apu/apu.h"

namespace {

// The frame sequencer follows the fall of divider bit 12 (bit 13 in double
// speed, where the divider counts CPU cycles at twice the rate): every 8,192
// APU cycles, 512 steps per second.
constexpr int sequencer_div_bit_single = 12;
constexpr int sequencer_div_bit_double = 13;

constexpr int sequencer_div_bit(bool double_speed) {
    return double_speed ? sequencer_div_bit_double : sequencer_div_bit_single;
}

// CPU cycles from divider value d until the selected bit next falls: the
// next multiple of 2p above d. Always 1 to 2p.
uint16_t cycles_to_sequencer_edge(uint16_t div, bool double_speed) {
    uint16_t p = static_cast<uint16_t>(1u << sequencer_div_bit(double_speed));
    uint16_t edge = static_cast<uint16_t>((div | (2 * p - 1)) + 1);
    return static_cast<uint16_t>(edge - div);
}

// Length counter clock: a counter that reaches 0 silences its channel.
void clock_length(uint8_t length_enable, int32_t* length, uint8_t* enabled) {
    if (!length_enable || *length <= 0) return;
    *length -= 1;
    if (*length == 0) *enabled = 0;
}

void clock_lengths(apu_state* apu) {
    clock_length(apu->ch1_length_enable, &apu->ch1_length, &apu->ch1_enabled);
    clock_length(apu->ch2_length_enable, &apu->ch2_length, &apu->ch2_enabled);
    clock_length(apu->ch3_length_enable, &apu->ch3_length, &apu->ch3_enabled);
    clock_length(apu->ch4_length_enable, &apu->ch4_length, &apu->ch4_enabled);
}

// Sweep clock: when the timer runs out it reloads, and with a period and a
// shift it writes the next frequency back, then checks the one after it.
void clock_sweep(apu_state* apu) {
    apu->ch1_sweep_timer -= 1;
    if (apu->ch1_sweep_timer > 0) return;
    int32_t period = nr10_sweep_period(apu->nr10);
    apu->ch1_sweep_timer = period != 0 ? period : apu_clock_timer_max;
    if (period == 0 || nr10_sweep_shift(apu->nr10) == 0) return;
    uint16_t next = apu_sweep_next_frequency(apu);
    if (next > apu_max_frequency) {
        apu->ch1_enabled = 0;
        return;
    }
    apu->ch1_shadow_frequency = next;
    apu->nr13 = static_cast<uint8_t>(next & 0xFF);
    apu->nr14 = static_cast<uint8_t>((apu->nr14 & 0xF8) | ((next >> 8) & 0x07));
    if (apu_sweep_next_frequency(apu) > apu_max_frequency) apu->ch1_enabled = 0;
}

void clock_envelopes(apu_state* apu) {
    if (apu->ch1_enabled) apu_envelope_step(&apu->ch1_envelope_timer, &apu->ch1_volume, apu->nr12);
    if (apu->ch2_enabled) apu_envelope_step(&apu->ch2_envelope_timer, &apu->ch2_volume, apu->nr22);
    if (apu->ch4_enabled) apu_envelope_step(&apu->ch4_envelope_timer, &apu->ch4_volume, apu->nr42);
}

// Pulse timer: one duty step every (2048 - f) x 4 APU cycles.
void advance_pulse(uint32_t* timer, int32_t* duty_position, uint16_t frequency, uint32_t apu_cycles) {
    uint32_t period = (2048u - frequency) * 4;
    *timer += apu_cycles;
    while (*timer >= period) {
        *timer -= period;
        *duty_position = (*duty_position + 1) & 7;
    }
}

// Wave timer: one sample every (2048 - f) x 2 APU cycles.
void advance_wave(apu_state* apu, uint32_t apu_cycles) {
    uint32_t period = (2048u - apu_frequency(apu->nr33, apu->nr34)) * 2;
    apu->ch3_timer += apu_cycles;
    while (apu->ch3_timer >= period) {
        apu->ch3_timer -= period;
        apu->ch3_position = (apu->ch3_position + 1) & 31;
    }
}

// Noise timer: one LFSR shift every divisor << shift APU cycles. The feedback
// bit (bit 0 XOR bit 1) enters at bit 14, and in 7-bit mode at bit 6 too.
void advance_noise(apu_state* apu, uint32_t apu_cycles) {
    uint32_t period = noise_divisors[nr43_divisor_code(apu->nr43)] << nr43_clock_shift(apu->nr43);
    uint32_t total = apu->ch4_timer + apu_cycles;
    apu->ch4_timer = total % period;
    uint16_t lfsr = apu->ch4_lfsr;
    for (uint32_t shifts = total / period; shifts > 0; --shifts) {
        uint16_t bit = (lfsr ^ (lfsr >> 1)) & 1;
        lfsr = static_cast<uint16_t>((lfsr >> 1) | (bit << 14));
        if (nr43_short_lfsr(apu->nr43)) lfsr = static_cast<uint16_t>((lfsr & ~0x40) | (bit << 6));
    }
    apu->ch4_lfsr = lfsr;
}

uint8_t pulse_output(const apu_state* apu, uint8_t enabled, uint8_t nrx1, int32_t duty_position, int32_t volume) {
    if (!enabled || !apu_powered(apu)) return 0;
    if (!duty_table[nrx1_duty(nrx1) * 8 + (duty_position & 7)]) return 0;
    return static_cast<uint8_t>(volume & 0x0F);
}

}  // namespace

uint16_t apu_sweep_next_frequency(const apu_state* apu) {
    int shift = nr10_sweep_shift(apu->nr10);
    uint16_t frequency = apu->ch1_shadow_frequency;
    if (shift == 0) return frequency;
    uint16_t delta = static_cast<uint16_t>(frequency >> shift);
    return static_cast<uint16_t>(nr10_sweep_down(apu->nr10) ? frequency - delta : frequency + delta);
}

void apu_envelope_step(int32_t* timer, int32_t* volume, uint8_t envelope_register) {
    if (*timer <= 0) return;
    *timer -= 1;
    if (*timer != 0) return;
    int32_t period = nrx2_envelope_period(envelope_register);
    if (period == 0) {
        *timer = apu_clock_timer_max;
        return;
    }
    *timer = period;
    if (nrx2_envelope_up(envelope_register)) {
        if (*volume < apu_volume_max) *volume += 1;
    } else if (*volume > 0) {
        *volume -= 1;
    }
}

// Steps 0, 2, 4, 6 clock the length counters, 2 and 6 the sweep, 7 the
// envelopes.
void apu_frame_sequencer_step(apu_state* apu) {
    if (!apu) return;
    apu->sequencer_step = (apu->sequencer_step + 1) & 7;
    int step = apu->sequencer_step;
    if ((step & 1) == 0) clock_lengths(apu);
    if ((step == 2 || step == 6) && apu->ch1_sweep_enabled && apu->ch1_enabled) clock_sweep(apu);
    if (step == 7) clock_envelopes(apu);
}

void apu_advance_channels(apu_state* apu, uint32_t apu_cycles) {
    if (!apu) return;
    if (apu->ch1_enabled)
        advance_pulse(&apu->ch1_timer, &apu->ch1_duty_position, apu_frequency(apu->nr13, apu->nr14), apu_cycles);
    if (apu->ch2_enabled)
        advance_pulse(&apu->ch2_timer, &apu->ch2_duty_position, apu_frequency(apu->nr23, apu->nr24), apu_cycles);
    if (apu->ch3_enabled) advance_wave(apu, apu_cycles);
    if (apu->ch4_enabled) advance_noise(apu, apu_cycles);
}

// Advance over a stretch of CPU time that starts at divider value div_start,
// stepping the frame sequencer at the last CPU cycle before the divider
// reaches each multiple of 2p. The carry of the double-speed conversion is
// shared by the whole stretch.
void apu_advance_with_div(machine_context* ctx, uint16_t div_start, uint32_t cpu_cycles, bool double_speed,
                          uint8_t carry) {
    apu_state* apu = ctx ? ctx->apu : nullptr;
    if (!apu || !apu_powered(apu) || cpu_cycles == 0) return;
    uint16_t div = div_start;
    uint32_t remaining = cpu_cycles;
    uint8_t phase = carry & 1;
    while (remaining > 0) {
        uint32_t distance = cycles_to_sequencer_edge(div, double_speed);
        if (remaining < distance) {
            apu_render_cycles(ctx, apu, apu_cpu_to_apu_cycles(remaining, double_speed, &phase));
            return;
        }
        if (distance > 1) {
            apu_render_cycles(ctx, apu, apu_cpu_to_apu_cycles(distance - 1, double_speed, &phase));
            div = static_cast<uint16_t>(div + distance - 1);
            remaining -= distance - 1;
        }
        apu_frame_sequencer_step(apu);
        apu_render_cycles(ctx, apu, apu_cpu_to_apu_cycles(1, double_speed, &phase));
        div = static_cast<uint16_t>(div + 1);
        remaining -= 1;
    }
}

// Resetting the divider makes the sequencer's bit fall when it was set.
void apu_on_div_reset(apu_state* apu, uint16_t old_div, bool double_speed) {
    if (!apu || !apu_powered(apu)) return;
    if (old_div & (1u << sequencer_div_bit(double_speed))) apu_frame_sequencer_step(apu);
}

void apu_sequencer_catch_up(apu_state* apu, uint16_t div_first, uint16_t div_last, bool double_speed) {
    if (!apu || !apu_powered(apu)) return;
    uint16_t div = div_first;
    uint32_t remaining = static_cast<uint16_t>(div_last - div_first);
    while (remaining > 0) {
        uint32_t distance = cycles_to_sequencer_edge(div, double_speed);
        if (remaining < distance) return;
        apu_frame_sequencer_step(apu);
        div = static_cast<uint16_t>(div + distance);
        remaining -= distance;
    }
}

uint8_t apu_ch1_output(const apu_state* apu) {
    if (!apu) return 0;
    return pulse_output(apu, apu->ch1_enabled, apu->nr11, apu->ch1_duty_position, apu->ch1_volume);
}

uint8_t apu_ch2_output(const apu_state* apu) {
    if (!apu) return 0;
    return pulse_output(apu, apu->ch2_enabled, apu->nr21, apu->ch2_duty_position, apu->ch2_volume);
}

uint8_t apu_ch3_output(const apu_state* apu) {
    if (!apu || !apu->ch3_enabled || !apu_powered(apu)) return 0;
    uint8_t level = nr32_level_code(apu->nr32);
    if (level == 0) return 0;
    return static_cast<uint8_t>(apu_wave_sample(apu) >> (level - 1));
}

uint8_t apu_ch4_output(const apu_state* apu) {
    if (!apu || !apu->ch4_enabled || !apu_powered(apu)) return 0;
    if (apu->ch4_lfsr & 1) return 0;
    return static_cast<uint8_t>(apu->ch4_volume & 0x0F);
}
