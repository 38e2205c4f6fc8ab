// Interface of the audio processing unit.
//
// The APU models the four sound channels (two pulse channels, the first with
// a frequency sweep, the wave channel and the noise channel), the master
// control registers NR50-NR52 and the 512 Hz frame sequencer driven by the
// divider. It mixes the channels into signed 16-bit stereo samples at
// 44,100 Hz and hands each pair to `emit_audio_sample`.
//
// Time: the APU counts APU cycles, which are system cycles (4,194,304 per
// second); in CGB double speed two CPU cycles make one APU cycle. The clock
// batches CPU cycles in the context and hands them over when the next sample
// is due or before anything reads or changes the sound state.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/context.h"

// ---------------------------------------------------------------------------
// The APU record: 192 bytes, saved byte for byte in savestates, so its layout
// is a file format (little-endian, padding always zero).

struct apu_state {
    // Channel 1: pulse with sweep.
    uint8_t nr10;  // bits 6-4 sweep period, bit 3 direction (1 = down), bits 2-0 shift
    uint8_t nr11;  // bits 7-6 duty, bits 5-0 length load
    uint8_t nr12;  // bits 7-4 initial volume, bit 3 envelope up, bits 2-0 envelope period
    uint8_t nr13;  // frequency bits 7-0
    uint8_t nr14;  // bit 7 trigger, bit 6 length enable, bits 2-0 frequency bits 10-8
    uint8_t padding5[3];
    int32_t ch1_length;
    uint8_t ch1_length_enable;
    uint8_t padding13[3];
    int32_t ch1_volume;          // 0-15
    int32_t ch1_envelope_timer;  // sequencer envelope clocks left
    uint8_t ch1_enabled;
    uint8_t padding25[3];
    int32_t ch1_sweep_timer;     // sequencer sweep clocks left
    uint16_t ch1_shadow_frequency;
    uint8_t ch1_sweep_enabled;
    uint8_t padding35;
    uint32_t ch1_timer;          // APU cycles accumulated toward the next duty step
    int32_t ch1_duty_position;   // 0-7

    // Channel 2: pulse.
    uint8_t nr21;
    uint8_t nr22;
    uint8_t nr23;
    uint8_t nr24;
    uint8_t padding48[4];
    int32_t ch2_length;
    uint8_t ch2_length_enable;
    uint8_t padding57[3];
    int32_t ch2_volume;
    int32_t ch2_envelope_timer;
    uint8_t ch2_enabled;
    uint8_t padding69[3];
    uint32_t ch2_timer;
    int32_t ch2_duty_position;

    // Channel 3: wave.
    uint8_t nr30;  // bit 7 DAC on
    uint8_t nr31;  // length load (8 bits)
    uint8_t nr32;  // bits 6-5 output level code
    uint8_t nr33;
    uint8_t nr34;
    uint8_t wave_ram[16];  // FF30-FF3F, two samples per byte, high nibble first
    uint8_t padding101[3];
    int32_t ch3_length;
    uint8_t ch3_length_enable;
    uint8_t ch3_enabled;
    uint8_t padding110[2];
    int32_t ch3_position;  // sample index 0-31
    uint32_t ch3_timer;

    // Channel 4: noise.
    uint8_t nr41;  // bits 5-0 length load
    uint8_t nr42;
    uint8_t nr43;  // bits 7-4 clock shift, bit 3 width (1 = 7-bit), bits 2-0 divisor code
    uint8_t nr44;
    int32_t ch4_length;
    uint8_t ch4_length_enable;
    uint8_t padding129[3];
    int32_t ch4_volume;
    int32_t ch4_envelope_timer;
    uint16_t ch4_lfsr;  // 15-bit shift register
    uint8_t ch4_enabled;
    uint8_t padding143;
    uint32_t ch4_timer;  // APU cycles accumulated toward the next LFSR step

    // Master control.
    uint8_t nr50;  // bits 6-4 left volume, bits 2-0 right volume
    uint8_t nr51;  // bits 7-4 channels 4..1 to the left, bits 3-0 channels 4..1 to the right
    uint8_t nr52;  // bit 7 power; bits 3-0 keep what they last held and are never read back
    uint8_t padding151;

    // Sequencer and output.
    uint32_t reserved_zero;      // cleared by every sequencer reset; nothing reads it
    int32_t sequencer_step;      // frame-sequencer step 0-7
    uint32_t apu_cycle_count;    // APU cycles rendered since the last sequencer reset (wraps)
    uint32_t cycles_per_sample;  // always 95; nothing reads it
    uint32_t sample_phase;       // += 44,100 per APU cycle; a sample is due at 0x400000
    int32_t hp_prev_in_left;     // high-pass filter memory
    int32_t hp_prev_in_right;
    int32_t hp_prev_out_left;
    int32_t hp_prev_out_right;
    int16_t last_left;           // last output sample
    int16_t last_right;
};

static_assert(std::endian::native == std::endian::little, "the APU record is stored as it lies in memory");
static_assert(sizeof(apu_state) == 192);
static_assert(offsetof(apu_state, ch1_length) == 8);
static_assert(offsetof(apu_state, ch1_length_enable) == 12);
static_assert(offsetof(apu_state, ch1_volume) == 16);
static_assert(offsetof(apu_state, ch1_envelope_timer) == 20);
static_assert(offsetof(apu_state, ch1_enabled) == 24);
static_assert(offsetof(apu_state, ch1_sweep_timer) == 28);
static_assert(offsetof(apu_state, ch1_shadow_frequency) == 32);
static_assert(offsetof(apu_state, ch1_sweep_enabled) == 34);
static_assert(offsetof(apu_state, ch1_timer) == 36);
static_assert(offsetof(apu_state, ch1_duty_position) == 40);
static_assert(offsetof(apu_state, nr21) == 44);
static_assert(offsetof(apu_state, nr24) == 47);
static_assert(offsetof(apu_state, ch2_length) == 52);
static_assert(offsetof(apu_state, ch2_length_enable) == 56);
static_assert(offsetof(apu_state, ch2_volume) == 60);
static_assert(offsetof(apu_state, ch2_envelope_timer) == 64);
static_assert(offsetof(apu_state, ch2_enabled) == 68);
static_assert(offsetof(apu_state, ch2_timer) == 72);
static_assert(offsetof(apu_state, ch2_duty_position) == 76);
static_assert(offsetof(apu_state, nr30) == 80);
static_assert(offsetof(apu_state, nr34) == 84);
static_assert(offsetof(apu_state, wave_ram) == 85);
static_assert(offsetof(apu_state, ch3_length) == 104);
static_assert(offsetof(apu_state, ch3_length_enable) == 108);
static_assert(offsetof(apu_state, ch3_enabled) == 109);
static_assert(offsetof(apu_state, ch3_position) == 112);
static_assert(offsetof(apu_state, ch3_timer) == 116);
static_assert(offsetof(apu_state, nr41) == 120);
static_assert(offsetof(apu_state, nr44) == 123);
static_assert(offsetof(apu_state, ch4_length) == 124);
static_assert(offsetof(apu_state, ch4_length_enable) == 128);
static_assert(offsetof(apu_state, ch4_volume) == 132);
static_assert(offsetof(apu_state, ch4_envelope_timer) == 136);
static_assert(offsetof(apu_state, ch4_lfsr) == 140);
static_assert(offsetof(apu_state, ch4_enabled) == 142);
static_assert(offsetof(apu_state, ch4_timer) == 144);
static_assert(offsetof(apu_state, nr50) == 148);
static_assert(offsetof(apu_state, nr51) == 149);
static_assert(offsetof(apu_state, nr52) == 150);
static_assert(offsetof(apu_state, reserved_zero) == 152);
static_assert(offsetof(apu_state, sequencer_step) == 156);
static_assert(offsetof(apu_state, apu_cycle_count) == 160);
static_assert(offsetof(apu_state, cycles_per_sample) == 164);
static_assert(offsetof(apu_state, sample_phase) == 168);
static_assert(offsetof(apu_state, hp_prev_in_left) == 172);
static_assert(offsetof(apu_state, hp_prev_in_right) == 176);
static_assert(offsetof(apu_state, hp_prev_out_left) == 180);
static_assert(offsetof(apu_state, hp_prev_out_right) == 184);
static_assert(offsetof(apu_state, last_left) == 188);
static_assert(offsetof(apu_state, last_right) == 190);

// Bytes 0-149: the four channel blocks with wave RAM, NR50 and NR51; a power
// off clears them.
constexpr size_t apu_power_off_clear_bytes = offsetof(apu_state, nr52);

// ---------------------------------------------------------------------------
// Constants of the sound hardware.

constexpr uint32_t apu_clock_hz = 0x400000;       // APU cycles per second
constexpr uint32_t apu_sample_rate_hz = 44100;    // output samples per second
constexpr uint32_t apu_cycles_per_sample_nominal = 95;
constexpr uint16_t apu_max_frequency = 2047;      // largest 11-bit frequency value
constexpr int32_t apu_pulse_length_max = 64;
constexpr int32_t apu_wave_length_max = 256;
constexpr int32_t apu_volume_max = 15;
constexpr int32_t apu_clock_timer_max = 8;        // envelope and sweep reload when the period is 0
constexpr uint16_t apu_lfsr_mask = 0x7FFF;

// Duty patterns, 8 steps each (1 = high), indexed by duty x 8 + position.
extern const uint8_t duty_table[32];
// Noise timer divisors, indexed by NR43 bits 2-0.
extern const uint32_t noise_divisors[8];

// Register bits.
constexpr bool apu_powered(const apu_state* apu) { return apu->nr52 & 0x80; }
constexpr bool nrx4_trigger(uint8_t nrx4) { return nrx4 & 0x80; }
constexpr bool nrx4_length_enable(uint8_t nrx4) { return nrx4 & 0x40; }
constexpr uint8_t nrx1_duty(uint8_t nrx1) { return nrx1 >> 6; }
// NRx2 upper five bits zero (volume 0, envelope down): the channel's DAC is off.
constexpr bool nrx2_dac_on(uint8_t nrx2) { return (nrx2 & 0xF8) != 0; }
constexpr int32_t nrx2_initial_volume(uint8_t nrx2) { return nrx2 >> 4; }
constexpr bool nrx2_envelope_up(uint8_t nrx2) { return nrx2 & 0x08; }
constexpr int32_t nrx2_envelope_period(uint8_t nrx2) { return nrx2 & 0x07; }
constexpr int32_t nr10_sweep_period(uint8_t nr10) { return (nr10 >> 4) & 0x07; }
constexpr bool nr10_sweep_down(uint8_t nr10) { return nr10 & 0x08; }
constexpr int nr10_sweep_shift(uint8_t nr10) { return nr10 & 0x07; }
constexpr bool nr30_dac_on(uint8_t nr30) { return nr30 & 0x80; }
constexpr uint8_t nr32_level_code(uint8_t nr32) { return (nr32 >> 5) & 0x03; }
constexpr uint32_t nr43_divisor_code(uint8_t nr43) { return nr43 & 0x07; }
constexpr uint32_t nr43_clock_shift(uint8_t nr43) { return nr43 >> 4; }
constexpr bool nr43_short_lfsr(uint8_t nr43) { return nr43 & 0x08; }
constexpr uint16_t apu_frequency(uint8_t nrx3, uint8_t nrx4) {
    return static_cast<uint16_t>(((nrx4 & 0x07) << 8) | nrx3);
}

// The 4-bit wave sample under channel 3's position: high nibble first.
constexpr uint8_t apu_wave_sample(const apu_state* apu) {
    int32_t position = apu->ch3_position & 31;
    uint8_t byte = apu->wave_ram[position / 2];
    return (position & 1) ? (byte & 0x0F) : (byte >> 4);
}

// ---------------------------------------------------------------------------
// Sound registers and channels.

apu_state* apu_create();
void apu_destroy(apu_state* apu);
void apu_reset(apu_state* apu);
uint8_t apu_read_register(machine_context* ctx, uint16_t address);
void apu_write_register(machine_context* ctx, uint16_t address, uint8_t value);
void apu_advance_with_div(machine_context* ctx, uint16_t div_start, uint32_t cpu_cycles, bool double_speed,
                          uint8_t carry);
void apu_on_div_reset(apu_state* apu, uint16_t old_div, bool double_speed);
uint8_t apu_read_pcm12(apu_state* apu);
uint8_t apu_read_pcm34(apu_state* apu);
void apu_advance_channels(apu_state* apu, uint32_t apu_cycles);
// Some channel's timer runs (`apu_advance_channels` has something to do).
inline bool apu_channels_running(const apu_state* apu) {
    return apu->ch1_enabled || apu->ch2_enabled || apu->ch3_enabled || apu->ch4_enabled;
}
void apu_frame_sequencer_step(apu_state* apu);
void apu_reset_sequencer(apu_state* apu);
uint16_t apu_sweep_next_frequency(const apu_state* apu);
void apu_envelope_step(int32_t* timer, int32_t* volume, uint8_t envelope_register);
uint8_t apu_ch1_output(const apu_state* apu);
uint8_t apu_ch2_output(const apu_state* apu);
uint8_t apu_ch3_output(const apu_state* apu);
uint8_t apu_ch4_output(const apu_state* apu);

// ---------------------------------------------------------------------------
// Mixing, sample generation and cycle batching.

void apu_accumulate(machine_context* ctx, uint16_t div_before, uint32_t cpu_cycles, uint32_t system_cycles,
                    bool double_speed, uint8_t carry);
uint32_t apu_cycles_until_sample(const apu_state* apu);
void apu_render_cycles(machine_context* ctx, apu_state* apu, uint32_t apu_cycles);
void apu_mix_sample(machine_context* ctx, apu_state* apu);
// APU cycles from now to the last sample instant that falls within `limit`
// APU cycles from now, when `pending` cycles have still to be given to the
// unit (an open batch); 0 when none falls within them, the unit is off or
// its phase is out of range.
uint32_t apu_cycles_to_last_sample(const apu_state* apu, uint32_t pending, uint32_t limit);
int16_t apu_high_pass(int32_t input, int32_t* previous_input, int32_t* previous_output);
// In double speed two CPU cycles make one APU cycle; the carry keeps the odd
// cycle between calls so that odd counts alternate correctly.
inline uint32_t apu_cpu_to_apu_cycles(uint32_t cpu_cycles, bool double_speed, uint8_t* carry) {
    if (!double_speed) return cpu_cycles;
    uint8_t c = carry ? (*carry & 1) : 0;
    if (carry) *carry = static_cast<uint8_t>((cpu_cycles + c) & 1);
    return (cpu_cycles + c) >> 1;
}
void apu_sample_hook(machine_context* ctx);
void apu_last_sample(const apu_state* apu, int16_t* left, int16_t* right);
// Offered; nothing in the machine calls them.
void apu_advance(machine_context* ctx, uint32_t apu_cycles);
void apu_sequencer_catch_up(apu_state* apu, uint16_t div_first, uint16_t div_last, bool double_speed);

// Snapshot of the APU record for savestates. Load means validate, then
// commit: `apu_validate_state` checks a record (table indexes, lengths,
// volumes, counters) without touching any machine, printing one line that
// names the first bad field; `apu_load_state` runs it before copying.
size_t apu_state_size();
bool apu_save_state(const apu_state* apu, void* destination, size_t size);
bool apu_validate_state(const void* source, size_t size);
bool apu_load_state(apu_state* apu, const void* source, size_t size);

// ---------------------------------------------------------------------------
// Audio debug capture ("debug_audio.raw") and trace ("debug_audio_trace.log"),
// both in the current directory. Process-wide: one running context at a time.

constexpr const char* audio_capture_file_name = "debug_audio.raw";
constexpr const char* audio_trace_file_name = "debug_audio_trace.log";
constexpr int audio_capture_block_frames = 2048;
constexpr int32_t audio_capture_default_frames = 441000;  // 10 seconds

struct audio_debug_state {
    uint8_t capture_enabled;
    uint8_t trace_audio_enabled;
    int32_t capture_limit;       // sample frames to capture
    int32_t captured_frames;     // written or buffered
    int16_t capture_buffer[audio_capture_block_frames][2];
    int32_t capture_buffered;
    uint64_t traced_samples;     // samples seen by the trace since the last close
    uint32_t second_samples;
    uint32_t second_nonzero;
    uint32_t channel_active_counts[4];
    int32_t second_peak;
    uint8_t first_nonzero_seen;
    // A file could not be opened or written: said once, then no more tries
    // until that output is switched again.
    uint8_t capture_failed;
    uint8_t trace_failed;
};

extern audio_debug_state audio_debug;

void audio_debug_set_capture(bool on);
void audio_debug_set_trace(bool on);
void audio_debug_set_capture_seconds(uint32_t seconds);
void audio_debug_close();
// A run that stops before it starts: both outputs are switched off and
// given up, their stages removed, and the files there stay as they were.
void audio_debug_discard();
// From hold until release, trace lines are kept in memory and no file is
// opened: a run holds them until its inputs and its start are taken.
void audio_debug_hold_outputs();
void audio_debug_release_outputs();
void audio_trace_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void audio_capture_flush();
const char* apu_register_name(uint16_t address);
void apu_trace_state(const machine_context* ctx, const apu_state* apu, const char* reason);
void audio_trace_write(const machine_context* ctx, uint16_t address, uint8_t value);
void audio_trace_sample(const machine_context* ctx, const apu_state* apu, int16_t left, int16_t right,
                        const int32_t contributions[4]);
void audio_capture_sample(int16_t left, int16_t right);

// ---------------------------------------------------------------------------
// Audio output statistics, one record per process.

struct audio_stats_state {
    uint32_t generated;        // samples mixed in the current second
    uint32_t queued;           // frames published into the ring in the current second
    uint32_t dropped;          // frames dropped on a full ring in the current second
    uint32_t buffer_fill;      // ring fill in frames at the last report
    uint32_t buffer_capacity;  // ring capacity in frames at the last report
    uint32_t buffer_fill_max;  // largest fill since the last reset
    float buffer_ms;           // ring fill in milliseconds at the device rate
    uint32_t device_rate;
    uint64_t last_update_ms;   // clock of the last per-second update; 0 = none yet
    float rate_hz;             // measured generation rate of the last second
    uint32_t generated_last;
    uint32_t queued_last;
    uint32_t dropped_last;
    uint32_t underruns;        // underrun frames in the current second
    uint64_t total_generated;
    uint64_t total_queued;
    uint64_t total_dropped;
    uint64_t total_underruns;
    uint8_t stats_enabled;
    uint8_t stats_verbose;
};

extern audio_stats_state audio_stats;

void audio_stats_reset();
void audio_stats_set_verbose(bool on);
void audio_stats_count_generated();
void audio_stats_add_queued(uint32_t frames);
void audio_stats_add_dropped(uint32_t frames);
void audio_stats_add_underruns(uint32_t frames);
void audio_stats_set_buffer(uint32_t fill, uint32_t capacity, uint32_t device_rate);
void audio_stats_update(uint64_t now_ms);
void audio_stats_print();
const char* audio_stats_overlay_text();
