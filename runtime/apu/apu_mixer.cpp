// Sample generation at 44,100 Hz, the mixer and high-pass filter, and the
// batching of CPU cycles between the clock and the APU.
#include "apu/apu.h"
#include "core/clock.h"

namespace {

// Mixer gain: each step of NR50's master volume (1-8) scales the channel sum
// by 64.
constexpr int32_t master_volume_gain = 64;
// High-pass coefficient: 0x7F80 / 2^15 = 255/256, a DC-blocking filter.
constexpr int64_t high_pass_coefficient = 0x7F80;
constexpr int high_pass_shift = 15;

// APU cycles from the sample phase to the next sample instant, rounded up.
uint32_t cycles_to_sample_instant(uint32_t sample_phase) {
    return (apu_clock_hz - sample_phase + (apu_sample_rate_hz - 1)) / apu_sample_rate_hz;
}

// Signed contribution of a pulse channel: +volume on a high duty step,
// -volume on a low one.
int32_t pulse_contribution(uint8_t nrx1, int32_t duty_position, int32_t volume) {
    return duty_table[nrx1_duty(nrx1) * 8 + (duty_position & 7)] ? volume : -volume;
}

// The wave sample shifted by the output level: code 0 gives the midpoint 8.
int32_t wave_contribution(const apu_state* apu) {
    uint8_t level = nr32_level_code(apu->nr32);
    int32_t sample = level == 0 ? 8 : apu_wave_sample(apu) >> (level - 1);
    return sample - 8;
}

// The mixer's DAC test for channels 1, 2 and 4 is the initial volume alone:
// a channel triggered with volume 0 and the envelope going up plays silence.
// Only the channels that play are written: `out` comes in at 0.
void channel_contributions(const apu_state* apu, int32_t out[4]) {
    if (apu->ch1_enabled && nrx2_initial_volume(apu->nr12) != 0)
        out[0] = pulse_contribution(apu->nr11, apu->ch1_duty_position, apu->ch1_volume);
    if (apu->ch2_enabled && nrx2_initial_volume(apu->nr22) != 0)
        out[1] = pulse_contribution(apu->nr21, apu->ch2_duty_position, apu->ch2_volume);
    if (apu->ch3_enabled && nr30_dac_on(apu->nr30)) out[2] = wave_contribution(apu);
    if (apu->ch4_enabled && nrx2_initial_volume(apu->nr42) != 0)
        out[3] = (apu->ch4_lfsr & 1) ? -apu->ch4_volume : apu->ch4_volume;
}

// NR51: bits 0-3 send channels 1-4 to the right, bits 4-7 to the left. A
// contribution is at most 15 in size, so the sums stay far inside 16 bits.
void pan(uint8_t nr51, const int32_t contributions[4], int16_t* left, int16_t* right) {
    int32_t left_sum = 0;
    int32_t right_sum = 0;
    for (int channel = 0; channel < 4; ++channel) {
        right_sum += (nr51 >> channel) & 1 ? contributions[channel] : 0;
        left_sum += (nr51 >> (channel + 4)) & 1 ? contributions[channel] : 0;
    }
    *left = static_cast<int16_t>(left_sum);
    *right = static_cast<int16_t>(right_sum);
}

// Open a batch at the tick that first finds the unit powered; false when it
// is off (those cycles are never given to the APU).
bool open_batch(machine_context* ctx, uint16_t div_before, bool double_speed, uint8_t carry) {
    uint32_t until_sample = apu_cycles_until_sample(ctx->apu);
    if (until_sample == 0xFFFFFFFF) return false;
    ctx->audio_batch_div = div_before;
    ctx->audio_batch_phase = carry & 1;
    ctx->audio_batch_double_speed = double_speed;
    ctx->audio_batch_until_sample = until_sample;
    return true;
}

}  // namespace

// Called by every tick. In batched mode the CPU cycles collect in the context
// until the next sample is due; the divider value at the batch's first tick
// lets `apu_advance_with_div` place the sequencer steps afterwards.
void apu_accumulate(machine_context* ctx, uint16_t div_before, uint32_t cpu_cycles, uint32_t system_cycles,
                    bool double_speed, uint8_t carry) {
    if (!ctx || !ctx->apu || cpu_cycles == 0) return;
    if (eager_audio_enabled) {
        audio_flush(ctx);
        apu_advance_with_div(ctx, div_before, cpu_cycles, double_speed, carry);
        return;
    }
    if (ctx->audio_batch_cycles == 0) {
        if (!open_batch(ctx, div_before, double_speed, carry)) return;
    } else if ((ctx->audio_batch_double_speed != 0) != double_speed) {
        audio_flush(ctx);
        apu_accumulate(ctx, div_before, cpu_cycles, system_cycles, double_speed, carry);
        return;
    }
    ctx->audio_batch_cycles += cpu_cycles;
    if (system_cycles < ctx->audio_batch_until_sample) {
        ctx->audio_batch_until_sample -= system_cycles;
    } else {
        audio_flush(ctx);
    }
}

uint32_t apu_cycles_until_sample(const apu_state* apu) {
    if (!apu || !apu_powered(apu)) return 0xFFFFFFFF;
    uint32_t cycles = cycles_to_sample_instant(apu->sample_phase);
    return cycles != 0 ? cycles : 1;
}

// A sample falls at the end of the APU cycle whose step takes the phase to
// a multiple of 0x400000 or past it.
uint32_t apu_cycles_to_last_sample(const apu_state* apu, uint32_t pending, uint32_t limit) {
    if (!apu || !apu_powered(apu) || apu->sample_phase >= apu_clock_hz) return 0;
    const uint64_t phase = apu->sample_phase;
    const uint64_t samples = (phase + (uint64_t{pending} + limit) * apu_sample_rate_hz) / apu_clock_hz;
    if (samples == 0) return 0;
    const uint64_t at = (samples * apu_clock_hz - phase + apu_sample_rate_hz - 1) / apu_sample_rate_hz;
    return at > pending ? static_cast<uint32_t>(at - pending) : 0;
}

// The channels are always advanced exactly to a sample instant before that
// sample is mixed.
void apu_render_cycles(machine_context* ctx, apu_state* apu, uint32_t apu_cycles) {
    if (!apu) return;
    while (apu_cycles > 0) {
        uint32_t step = cycles_to_sample_instant(apu->sample_phase);
        if (step == 0) step = 1;
        if (step > apu_cycles) step = apu_cycles;
        if (apu_channels_running(apu)) apu_advance_channels(apu, step);
        apu->apu_cycle_count += step;
        apu->sample_phase += step * apu_sample_rate_hz;
        apu_cycles -= step;
        if (apu->sample_phase >= apu_clock_hz) {
            apu->sample_phase -= apu_clock_hz;
            apu_mix_sample(ctx, apu);
        }
    }
}

void apu_mix_sample(machine_context* ctx, apu_state* apu) {
    if (!apu) return;
    if (audio_stats.stats_enabled) audio_stats_count_generated();
    apu_sample_hook(ctx);
    int32_t contributions[4] = {0, 0, 0, 0};
    int32_t left = 0;
    int32_t right = 0;
    if (apu_channels_running(apu)) {
        channel_contributions(apu, contributions);
        int16_t left_sum;
        int16_t right_sum;
        pan(apu->nr51, contributions, &left_sum, &right_sum);
        left = left_sum * (((apu->nr50 >> 4) & 7) + 1) * master_volume_gain;
        right = right_sum * ((apu->nr50 & 7) + 1) * master_volume_gain;
    }
    apu->last_left = apu_high_pass(left, &apu->hp_prev_in_left, &apu->hp_prev_out_left);
    apu->last_right = apu_high_pass(right, &apu->hp_prev_in_right, &apu->hp_prev_out_right);
    if (audio_debug.trace_audio_enabled) audio_trace_sample(ctx, apu, apu->last_left, apu->last_right, contributions);
    if (audio_debug.capture_enabled) audio_capture_sample(apu->last_left, apu->last_right);
    emit_audio_sample(ctx, apu->last_left, apu->last_right);
}

// y = (x - previous input) + previous output x 255/256; the shift rounds
// toward minus infinity, the memory keeps the unclamped output.
int16_t apu_high_pass(int32_t input, int32_t* previous_input, int32_t* previous_output) {
    int64_t decayed = (static_cast<int64_t>(*previous_output) * high_pass_coefficient) >> high_pass_shift;
    int32_t output = static_cast<int32_t>(static_cast<int64_t>(input) - *previous_input + decayed);
    *previous_input = input;
    *previous_output = output;
    if (output > INT16_MAX) return INT16_MAX;
    if (output < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(output);
}

void apu_sample_hook(machine_context*) {}

void apu_last_sample(const apu_state* apu, int16_t* left, int16_t* right) {
    if (left) *left = apu ? apu->last_left : 0;
    if (right) *right = apu ? apu->last_right : 0;
}

void apu_advance(machine_context* ctx, uint32_t apu_cycles) {
    apu_state* apu = ctx ? ctx->apu : nullptr;
    if (!apu || !apu_powered(apu) || apu_cycles == 0) return;
    apu_render_cycles(ctx, apu, apu_cycles);
}
