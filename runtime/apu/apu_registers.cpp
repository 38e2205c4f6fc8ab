// APU record lifecycle and the CPU's view of the sound registers FF10-FF3F.
#include <cstdlib>
#include <cstring>

#include "apu/apu.h"

namespace {

// Sound register addresses.
constexpr uint16_t addr_nr10 = 0xFF10;  // channel 1 sweep
constexpr uint16_t addr_nr11 = 0xFF11;  // channel 1 duty and length
constexpr uint16_t addr_nr12 = 0xFF12;  // channel 1 envelope
constexpr uint16_t addr_nr13 = 0xFF13;  // channel 1 frequency low
constexpr uint16_t addr_nr14 = 0xFF14;  // channel 1 trigger, length enable, frequency high
constexpr uint16_t addr_nr21 = 0xFF16;  // channel 2 duty and length
constexpr uint16_t addr_nr22 = 0xFF17;  // channel 2 envelope
constexpr uint16_t addr_nr23 = 0xFF18;  // channel 2 frequency low
constexpr uint16_t addr_nr24 = 0xFF19;  // channel 2 trigger, length enable, frequency high
constexpr uint16_t addr_nr30 = 0xFF1A;  // channel 3 DAC
constexpr uint16_t addr_nr31 = 0xFF1B;  // channel 3 length
constexpr uint16_t addr_nr32 = 0xFF1C;  // channel 3 output level
constexpr uint16_t addr_nr33 = 0xFF1D;  // channel 3 frequency low
constexpr uint16_t addr_nr34 = 0xFF1E;  // channel 3 trigger, length enable, frequency high
constexpr uint16_t addr_nr41 = 0xFF20;  // channel 4 length
constexpr uint16_t addr_nr42 = 0xFF21;  // channel 4 envelope
constexpr uint16_t addr_nr43 = 0xFF22;  // channel 4 clock shift, width, divisor
constexpr uint16_t addr_nr44 = 0xFF23;  // channel 4 trigger, length enable
constexpr uint16_t addr_nr50 = 0xFF24;  // master volume
constexpr uint16_t addr_nr51 = 0xFF25;  // panning
constexpr uint16_t addr_nr52 = 0xFF26;  // power and channel status
constexpr uint16_t addr_wave_first = 0xFF30;  // wave RAM FF30-FF3F
constexpr uint16_t addr_wave_last = 0xFF3F;

// Both ends are inclusive, so an address that passes gives an index of 0 to 15 once
// addr_wave_first is subtracted.
constexpr bool is_wave_ram(uint16_t address) { return address >= addr_wave_first && address <= addr_wave_last; }

// Power-on register values; every other byte of the record is 0.
void set_power_on_registers(apu_state* apu) {
    // The bytes are stored directly, not through apu_write_register, so no trigger runs and no
    // length counter is loaded. NR13, NR23 and NR33 are not set here and keep the 0 left by the
    // memset in apu_reset.
    apu->nr10 = 0x80;
    apu->nr11 = 0xBF;
    apu->nr12 = 0xF3;
    apu->nr14 = 0xBF;
    apu->nr21 = 0x3F;
    apu->nr22 = 0x00;
    apu->nr24 = 0xBF;
    apu->nr30 = 0x7F;
    apu->nr31 = 0xFF;
    apu->nr32 = 0x9F;
    apu->nr34 = 0xBF;
    apu->nr41 = 0xFF;
    apu->nr42 = 0x00;
    apu->nr43 = 0x00;
    apu->nr44 = 0xBF;
    apu->nr50 = 0x77;
    apu->nr51 = 0xF3;
    apu->nr52 = 0xF1;
}

// Only the power bit comes from the stored byte. Bits 6-4 read as 1, and the low four bits are
// built from the live enabled flags, so a channel that has stopped shows at once. With power on
// and channels 1 and 3 running, the result is 0x80 | 0x70 | 0x01 | 0x04 = 0xF5.
uint8_t read_nr52(const apu_state* apu) {
    uint8_t value = (apu->nr52 & 0x80) | 0x70;
    if (apu->ch1_enabled) value |= 0x01;
    if (apu->ch2_enabled) value |= 0x02;
    if (apu->ch3_enabled) value |= 0x04;
    if (apu->ch4_enabled) value |= 0x08;
    return value;
}

// Wave RAM: while channel 3 plays, every address reads the byte under the
// current sample position.
uint8_t read_wave_ram(const apu_state* apu, uint16_t address) {
    // Each byte holds two 4-bit samples, so the position is halved: position 13 reads byte 6. The
    // mask keeps the index within the 16 bytes.
    if (apu->ch3_enabled) return apu->wave_ram[(apu->ch3_position & 31) / 2];
    // The subtraction relies on the caller having checked the address with is_wave_ram.
    return apu->wave_ram[address - addr_wave_first];
}

// Trigger of a pulse channel's common part: envelope, length, timer, duty.
struct pulse_fields {
    // These point into the channel's own fields of the record, so that one routine can serve
    // channels 1 and 2, whose fields have different names.
    uint8_t* enabled;
    int32_t* length;
    uint32_t* timer;
    int32_t* duty_position;
    int32_t* volume;
    int32_t* envelope_timer;
};

// Channel 4 uses this as well as the pulse channels.
void trigger_envelope(uint8_t nrx2, int32_t* volume, int32_t* envelope_timer) {
    *volume = nrx2_initial_volume(nrx2);
    // A period of 0 loads apu_clock_timer_max instead, so the timer does not start from 0.
    int32_t period = nrx2_envelope_period(nrx2);
    *envelope_timer = period != 0 ? period : apu_clock_timer_max;
}

// With the DAC off the channel stays disabled, yet the length, timer, duty position and envelope
// are still reloaded.
void trigger_pulse(const pulse_fields& ch, uint8_t nrx2) {
    *ch.enabled = nrx2_dac_on(nrx2);
    // Only an expired counter is refilled; a trigger in the middle of a note keeps the remaining
    // length.
    if (*ch.length == 0) *ch.length = apu_pulse_length_max;
    *ch.timer = 0;
    *ch.duty_position = 0;
    trigger_envelope(nrx2, ch.volume, ch.envelope_timer);
}

void trigger_ch1(machine_context* ctx, apu_state* apu) {
    // The shared part must come first: it sets ch1_enabled, which the sweep check below may clear
    // again.
    trigger_pulse({&apu->ch1_enabled, &apu->ch1_length, &apu->ch1_timer, &apu->ch1_duty_position,
                   &apu->ch1_volume, &apu->ch1_envelope_timer},
                  apu->nr12);
    // write_control has already stored the new NR14, so the copy includes the high frequency bits
    // of the very write that triggered.
    apu->ch1_shadow_frequency = apu_frequency(apu->nr13, apu->nr14);
    int32_t period = nr10_sweep_period(apu->nr10);
    int shift = nr10_sweep_shift(apu->nr10);
    apu->ch1_sweep_timer = period != 0 ? period : apu_clock_timer_max;
    // Either a period or a shift is enough to arm the sweep; only when both are 0 does it stay
    // off.
    apu->ch1_sweep_enabled = period != 0 || shift != 0;
    // The sweep's overflow check already runs at the trigger. A shadow frequency of 1536 with an
    // upward shift of 1 gives 1536 + 768 = 2304, above 2047, so the channel is silenced before it
    // plays. The result is only compared here, not stored.
    if (shift != 0 && apu_sweep_next_frequency(apu) > apu_max_frequency) apu->ch1_enabled = 0;
    apu_trace_state(ctx, apu, "trigger-ch1");
}

void trigger_ch2(machine_context* ctx, apu_state* apu) {
    trigger_pulse({&apu->ch2_enabled, &apu->ch2_length, &apu->ch2_timer, &apu->ch2_duty_position,
                   &apu->ch2_volume, &apu->ch2_envelope_timer},
                  apu->nr22);
    // Traced last, so that the line shows the state after the trigger.
    apu_trace_state(ctx, apu, "trigger-ch2");
}

void trigger_ch3(machine_context* ctx, apu_state* apu) {
    // Channel 3 has no envelope, so its DAC is governed by NR30 and there is no volume to load.
    apu->ch3_enabled = nr30_dac_on(apu->nr30);
    if (apu->ch3_length == 0) apu->ch3_length = apu_wave_length_max;
    apu->ch3_timer = 0;
    // Playback restarts at the first sample; the wave RAM itself is left alone.
    apu->ch3_position = 0;
    apu_trace_state(ctx, apu, "trigger-ch3");
}

void trigger_ch4(machine_context* ctx, apu_state* apu) {
    apu->ch4_enabled = nrx2_dac_on(apu->nr42);
    // The length counter has the same range as that of the pulse channels, hence the shared
    // constant.
    if (apu->ch4_length == 0) apu->ch4_length = apu_pulse_length_max;
    apu->ch4_timer = 0;
    trigger_envelope(apu->nr42, &apu->ch4_volume, &apu->ch4_envelope_timer);
    // The shift register restarts from a fixed value, which is also the largest one a savestate
    // may hold for it.
    apu->ch4_lfsr = apu_lfsr_mask;
    apu_trace_state(ctx, apu, "trigger-ch4");
}

// NR52: bit 7 switches the unit; bits 3-0 keep what they held.
void write_nr52(machine_context* ctx, apu_state* apu, uint8_t value, bool was_powered) {
    // The low bits of the written value are dropped: 0x8F written over 0xF1 stores 0x81.
    apu->nr52 = (value & 0x80) | (apu->nr52 & 0x0F);
    if (!(value & 0x80)) {
        // This clears a leading part of the record, so the order of fields in apu_state decides
        // what power-off wipes and what survives. Moving a field across that boundary changes the
        // behaviour.
        std::memset(apu, 0, apu_power_off_clear_bytes);
        // This has to follow the clear, because the sequencer must rest at step 7, not 0.
        apu_reset_sequencer(apu);
        apu_trace_state(ctx, apu, "nr52-power-off");
        return;
    }
    // Only a change from off to on restarts the sequencer; writing 0x80 to a running unit leaves
    // its position as it is.
    if (!was_powered) apu_reset_sequencer(apu);
    apu_trace_state(ctx, apu, "nr52-power-on");
}

// NRx2 write: a DAC switched off silences its channel at once.
void write_envelope(uint8_t* nrx2, uint8_t* enabled, uint8_t value) {
    *nrx2 = value;
    // Switching the DAC back on does not restart the channel; that takes a trigger.
    if (!nrx2_dac_on(value)) *enabled = 0;
}

// The register holds the part of the length already used up, and the counter holds what remains: 0
// gives 64 and 0x3F gives 1, so a write never leaves the counter at 0. NR41 shares this path.
void write_pulse_length(uint8_t* nrx1, int32_t* length, uint8_t value) {
    *nrx1 = value;
    *length = apu_pulse_length_max - (value & 0x3F);
}

// Callers run this before the trigger, which reads the stored NRx4 for the frequency.
void write_control(uint8_t* nrx4, uint8_t* length_enable, uint8_t value) {
    *nrx4 = value;
    *length_enable = nrx4_length_enable(value);
}

// Registers of a powered unit, FF10-FF25.
void write_powered_register(machine_context* ctx, apu_state* apu, uint16_t address, uint8_t value) {
    // NR52 and wave RAM have no case because apu_write_register handles them before it gets here.
    switch (address) {
    case addr_nr10: apu->nr10 = value; break;
    case addr_nr11: write_pulse_length(&apu->nr11, &apu->ch1_length, value); break;
    case addr_nr12: write_envelope(&apu->nr12, &apu->ch1_enabled, value); break;
    case addr_nr13: apu->nr13 = value; break;
    case addr_nr14:
        write_control(&apu->nr14, &apu->ch1_length_enable, value);
        if (nrx4_trigger(value)) trigger_ch1(ctx, apu);
        break;
    case addr_nr21: write_pulse_length(&apu->nr21, &apu->ch2_length, value); break;
    case addr_nr22: write_envelope(&apu->nr22, &apu->ch2_enabled, value); break;
    case addr_nr23: apu->nr23 = value; break;
    case addr_nr24:
        write_control(&apu->nr24, &apu->ch2_length_enable, value);
        if (nrx4_trigger(value)) trigger_ch2(ctx, apu);
        break;
    case addr_nr30:
        apu->nr30 = value;
        if (!nr30_dac_on(value)) apu->ch3_enabled = 0;
        break;
    case addr_nr31:
        apu->nr31 = value;
        // All eight bits count here, so 0 gives 256 steps and 255 gives 1.
        apu->ch3_length = apu_wave_length_max - value;
        break;
    case addr_nr32: apu->nr32 = value; break;
    case addr_nr33: apu->nr33 = value; break;
    case addr_nr34:
        write_control(&apu->nr34, &apu->ch3_length_enable, value);
        if (nrx4_trigger(value)) trigger_ch3(ctx, apu);
        break;
    case addr_nr41: write_pulse_length(&apu->nr41, &apu->ch4_length, value); break;
    case addr_nr42: write_envelope(&apu->nr42, &apu->ch4_enabled, value); break;
    case addr_nr43: apu->nr43 = value; break;
    case addr_nr44:
        write_control(&apu->nr44, &apu->ch4_length_enable, value);
        if (nrx4_trigger(value)) trigger_ch4(ctx, apu);
        break;
    case addr_nr50: apu->nr50 = value; break;
    case addr_nr51: apu->nr51 = value; break;
    default: break;  // FF15, FF1F and FF27-FF2F hold no register
    }
}

}  // namespace

// Four rows of eight steps laid out flat, one row per duty code, starting at 0, 8, 16 and 24.
const uint8_t duty_table[32] = {
    0, 0, 0, 0, 0, 0, 0, 1,  // 12.5%
    1, 0, 0, 0, 0, 0, 0, 1,  // 25%
    1, 0, 0, 0, 0, 1, 1, 1,  // 50%
    0, 1, 1, 1, 1, 1, 1, 0,  // 75%
};

// Entry 0 is 8 instead of 0; the others are 16 times their index.
const uint32_t noise_divisors[8] = {8, 16, 32, 48, 64, 80, 96, 112};

// The record starts zeroed, without the power-on register values, which apu_reset sets. The result
// is null when memory runs out; otherwise the caller releases it with apu_destroy.
apu_state* apu_create() {
    auto* apu = static_cast<apu_state*>(std::calloc(1, sizeof(apu_state)));
    if (apu) apu->cycles_per_sample = apu_cycles_per_sample_nominal;
    return apu;
}

void apu_destroy(apu_state* apu) {
    audio_debug_close();
    std::free(apu);
}

void apu_reset_sequencer(apu_state* apu) {
    if (!apu) return;
    apu->reserved_zero = 0;
    apu->sequencer_step = 7;  // the next step is 0
    apu->apu_cycle_count = 0;
    apu->sample_phase = 0;
    apu->last_left = 0;
    apu->last_right = 0;
}

void apu_reset(apu_state* apu) {
    if (!apu) return;
    // Closing first ends the previous capture and trace, so the "reset" line below belongs to the
    // next trace.
    audio_debug_close();
    std::memset(apu, 0, sizeof(*apu));
    apu_reset_sequencer(apu);
    // The memset wiped this rate too, so it has to be set again.
    apu->cycles_per_sample = apu_cycles_per_sample_nominal;
    set_power_on_registers(apu);
    apu_trace_state(nullptr, apu, "reset");
}

uint8_t apu_read_register(machine_context* ctx, uint16_t address) {
    const apu_state* apu = ctx ? ctx->apu : nullptr;
    if (!apu) return 0xFF;
    if (is_wave_ram(address)) return read_wave_ram(apu, address);
    switch (address) {
    // The OR masks make unused and write-only bits read as 1. In NR14, for example, only the
    // length enable in bit 6 is readable: a stored 0x87 reads as 0xBF, and 0xC7 as 0xFF.
    case addr_nr10: return apu->nr10 | 0x80;
    case addr_nr11: return apu->nr11 | 0x3F;
    case addr_nr12: return apu->nr12;
    case addr_nr14: return apu->nr14 | 0xBF;
    case addr_nr21: return apu->nr21 | 0x3F;
    case addr_nr22: return apu->nr22;
    case addr_nr24: return apu->nr24 | 0xBF;
    case addr_nr30: return apu->nr30 | 0x7F;
    case addr_nr32: return apu->nr32 | 0x9F;
    case addr_nr34: return apu->nr34 | 0xBF;
    case addr_nr42: return apu->nr42;
    case addr_nr43: return apu->nr43;
    case addr_nr44: return apu->nr44 | 0xBF;
    case addr_nr50: return apu->nr50;
    case addr_nr51: return apu->nr51;
    case addr_nr52: return read_nr52(apu);
    default: return 0xFF;  // write-only registers and unused addresses
    }
}

void apu_write_register(machine_context* ctx, uint16_t address, uint8_t value) {
    apu_state* apu = ctx ? ctx->apu : nullptr;
    if (!apu) return;
    // Traced before any filtering, so writes that are then ignored appear in the trace too.
    if (audio_debug.trace_audio_enabled) audio_trace_write(ctx, address, value);
    // Sampled before write_nr52 changes the power bit, which needs the old state to recognise a
    // switch-on.
    bool was_powered = apu_powered(apu);
    if (is_wave_ram(address)) {
        // Wave RAM stays writable while the unit is off, but not while channel 3 plays.
        if (!apu->ch3_enabled) apu->wave_ram[address - addr_wave_first] = value;
        return;
    }
    if (address == addr_nr52) {
        write_nr52(ctx, apu, value, was_powered);
        return;
    }
    // While the unit is off, only the wave RAM and NR52 branches above take effect.
    if (!was_powered) return;
    write_powered_register(ctx, apu, address, value);
}

// CGB PCM registers: the digital outputs of channels 1+2 and 3+4.
uint8_t apu_read_pcm12(apu_state* apu) {
    if (!apu) return 0xFF;
    // Channel 2 goes in the high half: outputs of 10 and 3 for channels 2 and 1 give 0xA3.
    return static_cast<uint8_t>((apu_ch2_output(apu) << 4) | apu_ch1_output(apu));
}

uint8_t apu_read_pcm34(apu_state* apu) {
    if (!apu) return 0xFF;
    return static_cast<uint8_t>((apu_ch4_output(apu) << 4) | apu_ch3_output(apu));
}
