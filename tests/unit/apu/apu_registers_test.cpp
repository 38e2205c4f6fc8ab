// Sound registers FF10-FF3F: power-on values, read-back masks, power off and
// on, wave RAM access rules, DAC switches and triggers.
#include <gtest/gtest.h>

#include <cstring>

#include "apu_rig.h"

namespace {

// Drives the sound unit through register writes and reads on an apu_rig, then compares the results
// with expected bytes or with fields of the apu_state behind it. Table tests build a new rig for
// every write-and-check row, so state from one row cannot leak into the next. The order of writes
// matters: volume, sweep, length and frequency go in before the trigger, because the trigger is
// what acts on them. Some tests set state fields directly to reach positions or values that
// register writes alone would not give quickly.
struct register_read {
    uint16_t address;
    uint8_t expected;
};

// Every sound address right after reset.
const register_read power_on_reads[] = {
    {0xFF10, 0x80}, {0xFF11, 0xBF}, {0xFF12, 0xF3}, {0xFF13, 0xFF}, {0xFF14, 0xBF}, {0xFF15, 0xFF},
    {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF18, 0xFF}, {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF},
    {0xFF1C, 0x9F}, {0xFF1D, 0xFF}, {0xFF1E, 0xBF}, {0xFF1F, 0xFF}, {0xFF20, 0xFF}, {0xFF21, 0x00},
    {0xFF22, 0x00}, {0xFF23, 0xBF}, {0xFF24, 0x77}, {0xFF25, 0xF3}, {0xFF26, 0xF0}, {0xFF27, 0xFF},
    {0xFF28, 0xFF}, {0xFF2F, 0xFF}, {0xFF30, 0x00}, {0xFF3F, 0x00},
};

TEST(ApuRegisters, PowerOnValues) {
    apu_rig rig;
    for (const register_read& r : power_on_reads)
        EXPECT_EQ(rig.read(r.address), r.expected) << std::hex << r.address;
    // The stored byte has bit 0 set while the FF26 read above gives 0xF0, so the channel bits of a
    // read do not come from the stored value.
    EXPECT_EQ(rig.apu->nr52, 0xF1);
    EXPECT_EQ(rig.apu->sequencer_step, 7);
    EXPECT_EQ(rig.apu->cycles_per_sample, 95u);
}

// Value written, then read back through the register's mask. Trigger bits
// are left clear so no channel starts.
struct masked_write {
    uint16_t address;
    uint8_t written;
    uint8_t expected;
};

// Bits that cannot be read come back as 1, so the expected byte is the written one ORed with a
// fixed mask: for FF10, 0x5A | 0x80 = 0xDA.
const masked_write read_back_masks[] = {
    {0xFF10, 0x00, 0x80}, {0xFF10, 0x5A, 0xDA}, {0xFF11, 0x00, 0x3F}, {0xFF11, 0x80, 0xBF},
    {0xFF12, 0x5A, 0x5A}, {0xFF13, 0x5A, 0xFF}, {0xFF14, 0x00, 0xBF}, {0xFF14, 0x47, 0xFF},
    {0xFF15, 0x5A, 0xFF}, {0xFF16, 0x40, 0x7F}, {0xFF17, 0xA5, 0xA5}, {0xFF18, 0x00, 0xFF},
    {0xFF19, 0x07, 0xBF}, {0xFF19, 0x40, 0xFF}, {0xFF1A, 0x00, 0x7F}, {0xFF1A, 0x80, 0xFF},
    {0xFF1B, 0x00, 0xFF}, {0xFF1C, 0x00, 0x9F}, {0xFF1C, 0x40, 0xDF}, {0xFF1D, 0x00, 0xFF},
    {0xFF1E, 0x00, 0xBF}, {0xFF1E, 0x40, 0xFF}, {0xFF1F, 0x00, 0xFF}, {0xFF20, 0x00, 0xFF},
    {0xFF21, 0x5A, 0x5A}, {0xFF22, 0xA5, 0xA5}, {0xFF23, 0x00, 0xBF}, {0xFF23, 0x40, 0xFF},
    {0xFF24, 0x5A, 0x5A}, {0xFF25, 0xA5, 0xA5}, {0xFF27, 0x00, 0xFF}, {0xFF2F, 0x00, 0xFF},
    {0xFF30, 0x12, 0x12}, {0xFF3F, 0xFE, 0xFE},
};

TEST(ApuRegisters, ReadBackMasks) {
    for (const masked_write& w : read_back_masks) {
        // A new rig per row keeps an earlier write to the same address from affecting the result.
        apu_rig rig;
        rig.write(w.address, w.written);
        EXPECT_EQ(rig.read(w.address), w.expected) << std::hex << w.address << " <= " << int(w.written);
    }
}

TEST(ApuRegisters, Nr52ShowsPowerAndChannelsAndKeepsLowBits) {
    apu_rig rig;
    rig.write(0xFF12, 0xF0);
    rig.write(0xFF14, 0x80);  // channel 1
    rig.write(0xFF21, 0xF0);
    rig.write(0xFF23, 0x80);  // channel 4
    // 0x80 for power, 0x70 for the unused bits that read as 1, 0x01 for channel 1 and 0x08 for
    // channel 4.
    EXPECT_EQ(rig.read(0xFF26), 0xF9);
    rig.write(0xFF26, 0xFF);  // already on: nothing but the stored bits
    // Only bit 7 is taken from the write. The low bits keep the 1 from reset, and channel 4's
    // running bit is not stored here.
    EXPECT_EQ(rig.apu->nr52, 0x81);
    EXPECT_EQ(rig.read(0xFF26), 0xF9);
}

TEST(ApuRegisters, PowerOffClearsRegistersAndWaveRam) {
    apu_rig rig;
    for (uint16_t address = 0xFF30; address <= 0xFF3F; ++address) rig.write(address, 0xA5);
    rig.write(0xFF12, 0xF0);
    rig.write(0xFF14, 0x80);
    // A recognisable value planted in the filter memory shows whether power off clears it.
    rig.apu->hp_prev_out_left = 1234;
    rig.write(0xFF26, 0x00);

    // FF11 now reads 0x3F instead of the reset value 0xBF because its duty bits are gone. FF26
    // reads 0x70: power is off and channel 1, which was playing, has lost its status bit.
    const register_read off_reads[] = {
        {0xFF10, 0x80}, {0xFF11, 0x3F}, {0xFF12, 0x00}, {0xFF13, 0xFF}, {0xFF14, 0xBF}, {0xFF16, 0x3F},
        {0xFF17, 0x00}, {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF}, {0xFF1C, 0x9F}, {0xFF1E, 0xBF},
        {0xFF20, 0xFF}, {0xFF21, 0x00}, {0xFF22, 0x00}, {0xFF23, 0xBF}, {0xFF24, 0x00}, {0xFF25, 0x00},
        {0xFF26, 0x70}, {0xFF30, 0x00}, {0xFF37, 0x00}, {0xFF3F, 0x00},
    };
    for (const register_read& r : off_reads) EXPECT_EQ(rig.read(r.address), r.expected) << std::hex << r.address;
    EXPECT_EQ(rig.apu->hp_prev_out_left, 1234) << "the filter memory survives a power off";
    EXPECT_EQ(rig.apu->sequencer_step, 7);
}

TEST(ApuRegisters, PoweredOffIgnoresRegistersButNotWaveRam) {
    apu_rig rig;
    rig.write(0xFF26, 0x00);
    for (uint16_t address = 0xFF10; address <= 0xFF25; ++address) rig.write(address, 0xFF);
    apu_state before;
    // The snapshot is taken after the loop, so the byte comparison covers the single FF11 write,
    // including fields that no register exposes. The FF24 read covers the loop.
    std::memcpy(&before, rig.apu, sizeof(before));
    rig.write(0xFF11, 0x80);
    EXPECT_EQ(std::memcmp(&before, rig.apu, sizeof(before)), 0);
    EXPECT_EQ(rig.read(0xFF24), 0x00);
    rig.write(0xFF30, 0x5C);
    EXPECT_EQ(rig.read(0xFF30), 0x5C);
}

TEST(ApuRegisters, PowerOnRestartsSequencerAndSamplePhase) {
    apu_rig rig;
    // Must run long enough to move the sequencer off step 7, or the check after power on would
    // prove nothing.
    rig.run(20000);
    EXPECT_NE(rig.apu->sequencer_step, 7);
    // The unit has to go off first, since writing bit 7 while it is already on restarts nothing.
    rig.write(0xFF26, 0x00);
    rig.write(0xFF26, 0x80);
    EXPECT_EQ(rig.apu->sequencer_step, 7);
    EXPECT_EQ(rig.apu->sample_phase, 0u);
    EXPECT_EQ(rig.read(0xFF26), 0xF0);
    EXPECT_EQ(rig.read(0xFF11), 0x3F) << "registers stay cleared after power on";
}

// Channel 3 playing: every wave address reads the byte under the position,
// and writes are lost.
TEST(ApuRegisters, WaveRamWhileChannel3Plays) {
    apu_rig rig;
    // Byte i holds i in both nibbles, so a value read back tells which byte it came from. The fill
    // comes before the trigger because writes are lost during playback.
    for (int i = 0; i < 16; ++i) rig.write(static_cast<uint16_t>(0xFF30 + i), static_cast<uint8_t>(i * 0x11));
    rig.write(0xFF1A, 0x80);
    rig.write(0xFF1D, 0x00);
    rig.write(0xFF1E, 0x87);  // f = 0x700: one sample every (2048 - 1792) x 2 = 512 cycles
    apu_advance_channels(rig.apu, 512 * 5);
    // Two samples share a byte, so position 5 lies in byte 5 / 2 = 2, which holds 0x22. The reads
    // below depend on this position, hence the ASSERT.
    ASSERT_EQ(rig.apu->ch3_position, 5);
    EXPECT_EQ(rig.read(0xFF30), 0x22);
    EXPECT_EQ(rig.read(0xFF3F), 0x22);
    rig.write(0xFF34, 0x00);
    EXPECT_EQ(rig.apu->wave_ram[4], 0x44);
    rig.write(0xFF1A, 0x00);  // DAC off stops the channel
    // Normal addressing is back: this 0xFF is the content of byte 15 (15 x 0x11), not an open
    // read.
    EXPECT_EQ(rig.read(0xFF3F), 0xFF);
    rig.write(0xFF34, 0x00);
    EXPECT_EQ(rig.apu->wave_ram[4], 0x00);
}

// One DAC setting followed by a trigger. For channel 3 the envelope fields carry FF1A, where bit 7
// alone decides: 0x7F leaves the channel off. status_bit is the channel's bit in FF26.
struct dac_case {
    const char* name;
    uint16_t envelope_address;
    uint8_t envelope;
    uint16_t trigger_address;
    uint8_t status_bit;
    bool enabled;
};

// The trigger and NRx2 writes test the upper five bits of NRx2.
const dac_case dac_cases[] = {
    {"ch1 volume 0 down", 0xFF12, 0x00, 0xFF14, 0x01, false},
    {"ch1 volume 0 up", 0xFF12, 0x08, 0xFF14, 0x01, true},
    {"ch1 volume 1", 0xFF12, 0x10, 0xFF14, 0x01, true},
    {"ch2 volume 0 down", 0xFF17, 0x07, 0xFF19, 0x02, false},
    {"ch2 volume 0 up", 0xFF17, 0x08, 0xFF19, 0x02, true},
    {"ch3 dac off", 0xFF1A, 0x7F, 0xFF1E, 0x04, false},
    {"ch3 dac on", 0xFF1A, 0x80, 0xFF1E, 0x04, true},
    {"ch4 volume 0 down", 0xFF21, 0x00, 0xFF23, 0x08, false},
    {"ch4 volume 15", 0xFF21, 0xF0, 0xFF23, 0x08, true},
};

TEST(ApuRegisters, TriggerEnablesByDac) {
    for (const dac_case& c : dac_cases) {
        apu_rig rig;
        rig.write(c.envelope_address, c.envelope);
        rig.write(c.trigger_address, 0x80);
        EXPECT_EQ((rig.read(0xFF26) & c.status_bit) != 0, c.enabled) << c.name;
    }
}

TEST(ApuRegisters, DacOffWriteStopsPlayingChannel) {
    const uint16_t envelopes[] = {0xFF12, 0xFF17, 0xFF21};
    const uint16_t triggers[] = {0xFF14, 0xFF19, 0xFF23};
    const uint8_t bits[] = {0x01, 0x02, 0x08};
    for (int i = 0; i < 3; ++i) {
        apu_rig rig;
        rig.write(envelopes[i], 0xF0);
        rig.write(triggers[i], 0x80);
        // If the channel never started, the final EXPECT_FALSE would pass without testing
        // anything.
        ASSERT_TRUE(rig.read(0xFF26) & bits[i]);
        rig.write(envelopes[i], 0x08);  // volume 0, up: DAC still on
        EXPECT_TRUE(rig.read(0xFF26) & bits[i]);
        // 0x07 sets only the period, so the upper five bits are 0 and the write itself stops the
        // channel, with no new trigger.
        rig.write(envelopes[i], 0x07);
        EXPECT_FALSE(rig.read(0xFF26) & bits[i]);
    }
}

TEST(ApuRegisters, TriggerLoadsChannel1State) {
    apu_rig rig;
    rig.write(0xFF10, 0x21);  // sweep period 2, up, shift 1
    rig.write(0xFF12, 0xA5);  // volume 10, down, period 5
    rig.write(0xFF13, 0x34);
    // Nonzero values here make the zeros checked below the work of the trigger.
    rig.apu->ch1_timer = 77;
    rig.apu->ch1_duty_position = 3;
    rig.write(0xFF14, 0xC2);  // trigger, length enable, f = 0x234
    const apu_state* a = rig.apu;
    EXPECT_EQ(a->ch1_enabled, 1);
    EXPECT_EQ(a->ch1_length_enable, 1);
    EXPECT_EQ(a->ch1_length, 64) << "the counters are 0 after reset, so the trigger reloads";
    EXPECT_EQ(a->ch1_timer, 0u);
    EXPECT_EQ(a->ch1_duty_position, 0);
    EXPECT_EQ(a->ch1_volume, 10);
    EXPECT_EQ(a->ch1_envelope_timer, 5);
    // The trigger copies the full 11-bit frequency, so the low byte in FF13 must be written first.
    // The overflow check passes, as 0x234 = 564 and 564 + 282 = 846, and channel 1 stays enabled.
    EXPECT_EQ(a->ch1_shadow_frequency, 0x234);
    EXPECT_EQ(a->ch1_sweep_timer, 2);
    EXPECT_EQ(a->ch1_sweep_enabled, 1);
}

// The counter holds the full length minus the loaded value: 64 - 0x30 = 16 for channel 2, 256 -
// 0xFF = 1 for channel 3. The member pointer lets one loop check a different counter field per
// row.
struct length_reload_case {
    uint16_t length_address;
    uint8_t length_load;
    uint16_t trigger_address;
    int32_t apu_state::*length;
    int32_t expected;
};

// A trigger reloads a length counter only when it is 0.
const length_reload_case length_reloads[] = {
    {0xFF11, 0x3F, 0xFF14, &apu_state::ch1_length, 1},   {0xFF11, 0x00, 0xFF14, &apu_state::ch1_length, 64},
    {0xFF16, 0x30, 0xFF19, &apu_state::ch2_length, 16},  {0xFF1B, 0xFF, 0xFF1E, &apu_state::ch3_length, 1},
    {0xFF1B, 0x00, 0xFF1E, &apu_state::ch3_length, 256}, {0xFF20, 0x3E, 0xFF23, &apu_state::ch4_length, 2},
};

TEST(ApuRegisters, TriggerReloadsOnlyEmptyLength) {
    for (const length_reload_case& c : length_reloads) {
        apu_rig rig;
        rig.write(c.length_address, c.length_load);
        rig.write(c.trigger_address, 0x80);
        EXPECT_EQ(rig.apu->*c.length, c.expected) << std::hex << c.length_address << " <= " << int(c.length_load);
    }
    apu_rig rig;
    // A load of 0 gives a full counter, never an empty one, so the empty case is set up directly
    // in the state.
    rig.apu->ch1_length = 0;
    rig.write(0xFF14, 0x80);
    EXPECT_EQ(rig.apu->ch1_length, 64);
    rig.apu->ch3_length = 0;
    // FF1A is still at its reset value with the DAC off, so this also shows that the reload does
    // not depend on the channel starting.
    rig.write(0xFF1E, 0x80);
    EXPECT_EQ(rig.apu->ch3_length, 256);
}

TEST(ApuRegisters, TriggerChannel4ResetsLfsrAndEnvelope) {
    apu_rig rig;
    rig.write(0xFF21, 0x38);  // volume 3, up, period 0
    rig.apu->ch4_lfsr = 0x1234;
    rig.apu->ch4_timer = 9;
    rig.write(0xFF23, 0x80);
    EXPECT_EQ(rig.apu->ch4_lfsr, 0x7FFF);
    EXPECT_EQ(rig.apu->ch4_timer, 0u);
    EXPECT_EQ(rig.apu->ch4_volume, 3);
    // An envelope period of 0 loads the timer with 8.
    EXPECT_EQ(rig.apu->ch4_envelope_timer, 8);
    EXPECT_EQ(rig.apu->ch4_length_enable, 0);
}

// The check adds frequency >> shift to the frequency and disables the channel when the sum exceeds
// 2047. sweep_enabled is separate: a nonzero period or shift sets it, even if the channel is
// disabled at once.
struct sweep_trigger_case {
    uint8_t nr10;
    uint16_t frequency;
    bool enabled;
    bool sweep_enabled;
};

// The trigger's overflow check runs only with a shift.
const sweep_trigger_case sweep_triggers[] = {
    {0x07, 2047, false, true},  // period 0, shift 7: 2047 + 15 overflows at once
    {0x70, 2047, true, true},   // period 7, shift 0: sweep on, no check
    {0x00, 2047, true, false},  // no sweep at all
    {0x01, 1365, true, true},   // 1365 + 682 = 2047 fits
    {0x01, 1366, false, true},  // 1366 + 683 = 2049
    {0x09, 2047, true, true},   // down never overflows
};

TEST(ApuRegisters, TriggerSweepOverflowCheck) {
    for (const sweep_trigger_case& c : sweep_triggers) {
        apu_rig rig;
        rig.write(0xFF10, c.nr10);
        // Turns the DAC on, so a disabled channel can only be the result of the overflow check.
        rig.write(0xFF12, 0xF0);
        rig.write(0xFF13, static_cast<uint8_t>(c.frequency & 0xFF));
        // The high three bits share a byte with the trigger: 1366 = 0x556 is sent as 0x56, then
        // 0x85.
        rig.write(0xFF14, static_cast<uint8_t>(0x80 | (c.frequency >> 8)));
        EXPECT_EQ(rig.apu->ch1_enabled != 0, c.enabled) << std::hex << int(c.nr10) << " " << c.frequency;
        EXPECT_EQ(rig.apu->ch1_sweep_enabled != 0, c.sweep_enabled) << std::hex << int(c.nr10);
    }
}

TEST(ApuRegisters, PcmRegistersShowDigitalOutputs) {
    apu_rig rig;
    rig.write(0xFF11, 0xC0);  // duty 3: step 0 low, step 1 high
    rig.write(0xFF12, 0xA0);
    rig.write(0xFF14, 0x80);
    rig.write(0xFF16, 0x00);  // duty 0: step 7 high
    rig.write(0xFF17, 0x50);
    rig.write(0xFF19, 0x80);
    EXPECT_EQ(apu_read_pcm12(rig.apu), 0x00);
    rig.apu->ch1_duty_position = 1;
    rig.apu->ch2_duty_position = 7;
    // Channel 2 fills the high nibble and channel 1 the low one. Both duty steps are high, so
    // their volumes 5 and 10 show as 0x5A.
    EXPECT_EQ(apu_read_pcm12(rig.apu), 0x5A);

    rig.write(0xFF30, 0xC3);
    rig.write(0xFF1A, 0x80);
    rig.write(0xFF1C, 0x40);  // level code 2: sample >> 1
    rig.write(0xFF1E, 0x80);
    rig.write(0xFF21, 0x70);
    rig.write(0xFF23, 0x80);  // LFSR 0x7FFF: bit 0 set, output 0
    // Position 0 plays the high nibble of 0xC3: 0xC >> 1 = 6. Channel 4 adds 0 in the high nibble.
    EXPECT_EQ(apu_read_pcm34(rig.apu), 0x06);
    rig.apu->ch3_position = 1;
    rig.apu->ch4_lfsr = 0x7FFE;
    // Position 1 plays the low nibble, 3 >> 1 = 1, and a clear LFSR bit 0 lets channel 4 output
    // its volume 7.
    EXPECT_EQ(apu_read_pcm34(rig.apu), 0x71);
    rig.write(0xFF1C, 0x00);
    EXPECT_EQ(apu_read_pcm34(rig.apu), 0x70) << "level code 0 mutes the wave output";

    rig.write(0xFF26, 0x00);
    EXPECT_EQ(apu_read_pcm12(rig.apu), 0x00);
    EXPECT_EQ(apu_read_pcm34(rig.apu), 0x00);
}

// Covers both a zeroed context, which has no sound unit attached, and a null context: reads give
// 0xFF and writes and advances do nothing.
TEST(ApuRegisters, NoApuReadsFfAndIgnoresEverything) {
    machine_context ctx{};
    EXPECT_EQ(apu_read_register(&ctx, 0xFF26), 0xFF);
    EXPECT_EQ(apu_read_register(&ctx, 0xFF30), 0xFF);
    apu_write_register(&ctx, 0xFF26, 0x00);
    apu_advance_with_div(&ctx, 0, 100000, false, 0);
    apu_accumulate(&ctx, 0, 4, 4, false, 0);
    EXPECT_EQ(ctx.audio_batch_cycles, 0u);
    EXPECT_EQ(apu_read_register(nullptr, 0xFF10), 0xFF);
    // The largest 32-bit value stands for no sample being due.
    EXPECT_EQ(apu_cycles_until_sample(nullptr), 0xFFFFFFFFu);
    // Starting from 5 shows that the call writes silence to both outputs instead of leaving them
    // untouched.
    int16_t left = 5, right = 5;
    apu_last_sample(nullptr, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
}

}  // namespace
