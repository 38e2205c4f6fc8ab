// Timing of the sound unit: the frame sequencer against the divider, length
// counters, envelopes, the sweep, and the channel timers.
#include <gtest/gtest.h>

#include <vector>

#include "apu_rig.h"

namespace {

// Checks at which CPU cycle the sound unit acts, by bringing a fresh rig into a known state and
// looking just before and at the expected cycle. Some tests call the unit's own functions with a
// divider value or a cycle count and read the state at once. Others write registers over the bus
// and run the clock; that work is batched, and audio_flush or a bus access brings the fields up to
// date. The frame sequencer starts at step 7, so its first step is 0, and the cycle counts in the
// tables follow from that.
struct sequencer_case {
    bool double_speed;
    uint16_t div_start;
    uint32_t cpu_cycles;
    int steps;
};

// The sequencer steps where divider bit 12 (bit 13 in double speed) falls.
const sequencer_case sequencer_cases[] = {
    {false, 0x0000, 8191, 0}, {false, 0x0000, 8192, 1},  {false, 0x1FFF, 1, 1},
    {false, 0x1000, 4095, 0}, {false, 0x1000, 4096, 1},  {false, 0x2000, 8192, 1},
    {false, 0x0000, 57344, 7}, {false, 0xF000, 0x1000, 1}, {false, 0xE000, 0x3000, 1}, {false, 0xF000, 0x3000, 2},
    {true, 0x0000, 8192, 0},  {true, 0x0000, 16383, 0},  {true, 0x0000, 16384, 1},
    {true, 0x3FFF, 1, 1},     {true, 0x1000, 12288, 1},  {true, 0x0000, 114688, 7},
};

TEST(ApuSequencer, StepsWhereDividerBitFalls) {
    for (const sequencer_case& c : sequencer_cases) {
        apu_rig rig;
        apu_advance_with_div(rig.ctx, c.div_start, c.cpu_cycles, c.double_speed, 0);
        // The step starts at 7, so subtracting 7 modulo 8 gives the steps taken: a final step of 6
        // reads as (6 - 7) & 7 = 7. Eight steps would read as 0, so a case can expect seven at
        // most.
        EXPECT_EQ((rig.apu->sequencer_step - 7) & 7, c.steps)
            << (c.double_speed ? "double " : "single ") << std::hex << c.div_start << " + " << std::dec
            << c.cpu_cycles;
    }
}

TEST(ApuSequencer, FiveHundredTwelveStepsPerSecond) {
    for (bool double_speed : {false, true}) {
        apu_rig rig;
        // 512 periods make one second at either speed: 4,194,304 / 8,192 single, 8,388,608 /
        // 16,384 double.
        uint32_t period = double_speed ? 16384 : 8192;
        uint16_t div = 0;
        for (int step = 1; step <= 512; ++step) {
            apu_advance_with_div(rig.ctx, div, period, double_speed, 0);
            // The cast wraps the divider as the 16-bit counter does: back to 0 after eight steps
            // in single speed, after four in double speed.
            div = static_cast<uint16_t>(div + period);
            ASSERT_EQ(rig.apu->sequencer_step, (7 + step) & 7) << step;
        }
    }
}

// The step falls on the last CPU cycle before the divider reaches the
// multiple: a length expiry there leaves the channel timer one cycle short.
TEST(ApuSequencer, StepLandsBeforeTheLastCycle) {
    apu_rig rig;
    rig.write(0xFF11, 0x3F);  // length 1
    rig.write(0xFF12, 0xF0);
    rig.write(0xFF13, 0x00);
    rig.write(0xFF14, 0xC0);  // trigger, length enable, f = 0: one duty step per 8,192 cycles
    apu_advance_with_div(rig.ctx, 0, 8192, false, 0);
    EXPECT_EQ(rig.apu->ch1_enabled, 0);
    // The timer counts up towards 8,192. The channel ran for 8,191 cycles, then the expiry
    // switched it off and froze the timer, so the duty step due one cycle later never comes.
    EXPECT_EQ(rig.apu->ch1_timer, 8191u);
    EXPECT_EQ(rig.apu->ch1_duty_position, 0);
}

TEST(ApuSequencer, DividerResetClocksWhenBitWasSet) {
    struct div_reset_case {
        uint16_t old_div;
        bool double_speed;
        bool powered;
        int steps;
    };
    const div_reset_case cases[] = {
        {0x1000, false, true, 1}, {0x0FFF, false, true, 0}, {0xEFFF, false, true, 0},
        {0x1000, true, true, 0},  {0x2000, true, true, 1},  {0x1000, false, false, 0},
    };
    for (const div_reset_case& c : cases) {
        apu_rig rig;
        if (!c.powered) rig.write(0xFF26, 0x00);
        // A reset takes the divider to 0, so the watched bit falls only if it was set: 0x1000 has
        // bit 12 and steps in single speed, but lacks bit 13 and does nothing in double speed. The
        // unpowered case also needs the power-off write to leave the step at 7.
        apu_on_div_reset(rig.apu, c.old_div, c.double_speed);
        EXPECT_EQ((rig.apu->sequencer_step - 7) & 7, c.steps) << std::hex << c.old_div << " " << c.double_speed;
    }
}

TEST(ApuSequencer, CatchUpCountsEdgesUpToAndIncludingTheLast) {
    apu_rig rig;
    // The third argument is the divider value reached, not a cycle count, and the starting value
    // is no edge of its own: 0x0000 to 0x1FFF passes none. The calls share one rig, so the steps
    // add up.
    apu_sequencer_catch_up(rig.apu, 0x0000, 0x1FFF, false);
    EXPECT_EQ(rig.apu->sequencer_step, 7);
    apu_sequencer_catch_up(rig.apu, 0x0000, 0x2000, false);
    EXPECT_EQ(rig.apu->sequencer_step, 0);
    apu_sequencer_catch_up(rig.apu, 0xF000, 0x4000, false);  // edges at 0x0000, 0x2000, 0x4000
    EXPECT_EQ(rig.apu->sequencer_step, 3);
    // In double speed the edges lie 0x4000 apart, so the same span that holds two in single speed
    // takes step 3 only to 4.
    apu_sequencer_catch_up(rig.apu, 0x0000, 0x4000, true);
    EXPECT_EQ(rig.apu->sequencer_step, 4);
}

// Length clocks fall on steps 0, 2, 4, 6: from a trigger at divider 0 the
// j-th one is at 8,192 x (2j - 1) CPU cycles.
struct length_case {
    const char* name;
    uint16_t length_address;
    // Channels 1, 2 and 4 count 64 minus the low six bits, so 0xBE gives 64 - 62 = 2; the duty
    // bits above do not matter. Channel 3 counts 256 minus the whole byte, so 0xFE gives 2.
    uint8_t length_load;
    uint16_t dac_address;
    uint8_t dac_value;
    uint16_t trigger_address;
    uint8_t status_bit;
    uint32_t expiry_cycles;
};

const length_case length_cases[] = {
    {"ch1 length 1", 0xFF11, 0x3F, 0xFF12, 0xF0, 0xFF14, 0x01, 8192},
    {"ch1 length 64", 0xFF11, 0x00, 0xFF12, 0xF0, 0xFF14, 0x01, 8192 * 127},
    {"ch2 length 2", 0xFF16, 0xBE, 0xFF17, 0xF0, 0xFF19, 0x02, 8192 * 3},
    {"ch3 length 2", 0xFF1B, 0xFE, 0xFF1A, 0x80, 0xFF1E, 0x04, 8192 * 3},
    {"ch3 length 256", 0xFF1B, 0x00, 0xFF1A, 0x80, 0xFF1E, 0x04, 8192 * 511},
    {"ch4 length 4", 0xFF20, 0x3C, 0xFF21, 0xF0, 0xFF23, 0x08, 8192 * 7},
};

TEST(ApuLength, ExpiresOnTheSequencerStep) {
    for (const length_case& c : length_cases) {
        apu_rig rig;
        // The DAC has to be on before the trigger, or the trigger would not enable the channel.
        rig.write(c.dac_address, c.dac_value);
        rig.write(c.length_address, c.length_load);
        rig.write(c.trigger_address, 0xC0);
        rig.run(c.expiry_cycles - 4);
        // Single-cycle ticks bring the clock to one cycle before the expiry, where the status bit
        // must still be set; the last cycle then clears it.
        rig.run(3, 1);
        EXPECT_TRUE(rig.read(0xFF26) & c.status_bit) << c.name;
        rig.run(1, 1);
        EXPECT_FALSE(rig.read(0xFF26) & c.status_bit) << c.name;
    }
}

TEST(ApuLength, WithoutEnableTheChannelPlaysOn) {
    apu_rig rig;
    rig.write(0xFF11, 0x3F);
    rig.write(0xFF12, 0xF0);
    rig.write(0xFF14, 0x80);
    rig.run(8192 * 8);
    EXPECT_TRUE(rig.read(0xFF26) & 0x01);
    // Four length steps have passed without touching the counter, since bit 6 of NR14 was clear.
    // The NR52 read above has already flushed the batch.
    EXPECT_EQ(rig.apu->ch1_length, 1);
    rig.write(0xFF14, 0x40);  // enabling the length later counts from there
    // Eight sequencer steps have gone by, so the next one is step 0, a length step, and it takes
    // the counter from 1 to 0.
    rig.run(8192 * 2);
    EXPECT_FALSE(rig.read(0xFF26) & 0x01);
}

TEST(ApuLength, CountsDownAlsoWhileTheChannelIsOff) {
    apu_rig rig;
    rig.write(0xFF11, 0x3E);  // length 2
    rig.write(0xFF14, 0x40);  // length enable without a trigger
    rig.run(8192);
    // The fields are read directly below, so the batched cycles must be played out first.
    audio_flush(rig.ctx);
    EXPECT_EQ(rig.apu->ch1_length, 1);
    EXPECT_EQ(rig.apu->ch1_enabled, 0);
}

// Envelope clocks fall on step 7: from a trigger at divider 0, every 65,536
// CPU cycles.
struct envelope_case {
    const char* name;
    uint16_t envelope_address;
    // The high nibble is the starting volume, bit 3 the direction and the low three bits the
    // period. 0x09 starts at volume 0 but still keeps the DAC on through bit 3, so the trigger
    // works.
    uint8_t envelope;
    uint16_t trigger_address;
    // A pointer to member lets one loop check the volume of whichever channel the case triggers.
    int32_t apu_state::*volume;
    uint32_t cpu_cycles;
    int32_t expected_volume;
};

const envelope_case envelope_cases[] = {
    {"down p1 before", 0xFF12, 0xF1, 0xFF14, &apu_state::ch1_volume, 65535, 15},
    {"down p1 first", 0xFF12, 0xF1, 0xFF14, &apu_state::ch1_volume, 65536, 14},
    {"down p1 second", 0xFF12, 0xF1, 0xFF14, &apu_state::ch1_volume, 131072, 13},
    {"down p3 before", 0xFF12, 0xF3, 0xFF14, &apu_state::ch1_volume, 65536 * 3 - 1, 15},
    {"down p3 first", 0xFF12, 0xF3, 0xFF14, &apu_state::ch1_volume, 65536 * 3, 14},
    {"up p1 first", 0xFF17, 0x09, 0xFF19, &apu_state::ch2_volume, 65536, 1},
    {"up p1 stops at 15", 0xFF17, 0x09, 0xFF19, &apu_state::ch2_volume, 65536 * 20, 15},
    {"down p1 stops at 0", 0xFF21, 0x21, 0xFF23, &apu_state::ch4_volume, 65536 * 5, 0},
    {"period 0 holds", 0xFF21, 0xA0, 0xFF23, &apu_state::ch4_volume, 65536 * 20, 10},
};

TEST(ApuEnvelope, StepsOnSequencerStepSeven) {
    for (const envelope_case& c : envelope_cases) {
        apu_rig rig;
        rig.write(c.envelope_address, c.envelope);
        rig.write(c.trigger_address, 0x80);
        rig.run(c.cpu_cycles, 1);
        audio_flush(rig.ctx);
        EXPECT_EQ(rig.apu->*c.volume, c.expected_volume) << c.name;
    }
}

TEST(ApuEnvelope, ReachingZeroKeepsTheChannelEnabled) {
    apu_rig rig;
    // Volume 1, falling, period 1: the first envelope clock brings it to 0. The register still
    // holds a starting volume, so the DAC stays on and with it the status bit.
    rig.write(0xFF12, 0x11);
    rig.write(0xFF14, 0x80);
    rig.run(65536 * 2);
    EXPECT_EQ(rig.apu->ch1_volume, 0);
    EXPECT_TRUE(rig.read(0xFF26) & 0x01);
}

TEST(ApuEnvelope, StepFunction) {
    struct step_case {
        int32_t timer, volume;
        uint8_t reg;
        int32_t timer_after, volume_after;
    };
    // A timer of 0 or less is left alone. Otherwise it counts down, and on reaching 0 it reloads
    // from the period and moves the volume within 0 to 15. Period 0 reloads as 8 and holds the
    // volume, as the last case shows.
    const step_case cases[] = {
        {0, 5, 0x09, 0, 5},  {-1, 5, 0x09, -1, 5}, {2, 5, 0x0A, 1, 5},  {1, 5, 0x0A, 2, 6},
        {1, 5, 0x02, 2, 4},  {1, 15, 0x09, 1, 15}, {1, 0, 0x01, 1, 0},  {1, 7, 0x08, 8, 7},
    };
    for (const step_case& c : cases) {
        int32_t timer = c.timer, volume = c.volume;
        apu_envelope_step(&timer, &volume, c.reg);
        EXPECT_EQ(timer, c.timer_after) << c.timer << " " << c.volume << " " << int(c.reg);
        EXPECT_EQ(volume, c.volume_after) << c.timer << " " << c.volume << " " << int(c.reg);
    }
}

// Sweep clocks fall on steps 2 and 6: from a trigger at divider 0 at 24,576
// CPU cycles and then every 32,768.
struct sweep_point {
    // Counted from the trigger. The points of a case must be in ascending order, because the test
    // runs the difference to the previous one.
    uint32_t cpu_cycles;
    uint16_t frequency;
    bool enabled;
};

struct sweep_case {
    const char* name;
    uint8_t nr10;
    uint16_t frequency;
    std::vector<sweep_point> points;
};

// Each clock adds or subtracts the frequency shifted right, then tries the sum once more. With
// shift 2, 1024 becomes 1280, 1600 and 2000; after that 2000 + 500 exceeds 2047, so the channel
// goes off with 2000 already stored. From 1000 with shift 1 this happens at once: 1500 is stored,
// 2250 is too high.
const sweep_case sweep_cases[] = {
    {"up shift 2",
     0x12,
     1024,
     {{24575, 1024, true}, {24576, 1280, true}, {57344, 1600, true}, {90111, 1600, true}, {90112, 2000, false}}},
    {"period 2", 0x22, 1024, {{24576, 1024, true}, {57343, 1024, true}, {57344, 1280, true}}},
    {"down shift 1", 0x19, 1024, {{24576, 512, true}, {57344, 256, true}, {90112, 128, true}}},
    {"shift 0 only reloads", 0x10, 1024, {{24576, 1024, true}, {32768 * 20, 1024, true}}},
    {"up overflow", 0x11, 1000, {{24575, 1000, true}, {24576, 1500, false}}},
};

TEST(ApuSweep, StepsOnSequencerStepsTwoAndSix) {
    for (const sweep_case& c : sweep_cases) {
        apu_rig rig;
        rig.write(0xFF10, c.nr10);
        rig.write(0xFF12, 0xF0);
        rig.write(0xFF13, static_cast<uint8_t>(c.frequency & 0xFF));
        // The trigger shares its register with the top three frequency bits and loads the shadow
        // frequency, so the low byte and NR10 have to be written before it: 1000 is 0xE8, then
        // 0x83.
        rig.write(0xFF14, static_cast<uint8_t>(0x80 | (c.frequency >> 8)));
        uint32_t now = 0;
        for (const sweep_point& p : c.points) {
            rig.run(p.cpu_cycles - now, 1);
            now = p.cpu_cycles;
            audio_flush(rig.ctx);
            EXPECT_EQ(apu_frequency(rig.apu->nr13, rig.apu->nr14), p.frequency) << c.name << " @" << now;
            EXPECT_EQ(rig.apu->ch1_shadow_frequency, p.frequency) << c.name << " @" << now;
            EXPECT_EQ(rig.apu->ch1_enabled != 0, p.enabled) << c.name << " @" << now;
        }
    }
}

TEST(ApuSweep, NextFrequency) {
    apu_state apu{};
    apu.ch1_shadow_frequency = 0x700;
    apu.nr10 = 0x00;
    EXPECT_EQ(apu_sweep_next_frequency(&apu), 0x700);
    apu.nr10 = 0x01;
    // The sum 0xA80 is above 0x7FF and comes back unmasked, which is what makes an overflow
    // detectable.
    EXPECT_EQ(apu_sweep_next_frequency(&apu), 0x700 + 0x380);
    apu.nr10 = 0x0A;
    EXPECT_EQ(apu_sweep_next_frequency(&apu), 0x700 - 0x1C0);
}

struct timer_case {
    const char* name;
    uint16_t trigger_address;
    uint16_t frequency_address;
    uint16_t frequency;
    uint32_t period_cycles;
};

// Pulse: one duty step per (2048 - f) x 4 cycles; wave: one sample per
// (2048 - f) x 2.
const timer_case timer_cases[] = {
    {"ch1 f=0", 0xFF14, 0xFF13, 0, 8192},      {"ch1 f=2047", 0xFF14, 0xFF13, 2047, 4},
    {"ch2 f=1024", 0xFF19, 0xFF18, 1024, 4096}, {"ch3 f=0", 0xFF1E, 0xFF1D, 0, 4096},
    {"ch3 f=2046", 0xFF1E, 0xFF1D, 2046, 4},
};

TEST(ApuChannelTimers, PulseAndWavePeriods) {
    for (const timer_case& c : timer_cases) {
        apu_rig rig;
        rig.write(0xFF12, 0xF0);
        rig.write(0xFF17, 0xF0);
        rig.write(0xFF1A, 0x80);
        rig.write(c.frequency_address, static_cast<uint8_t>(c.frequency & 0xFF));
        rig.write(c.trigger_address, static_cast<uint8_t>(0x80 | (c.frequency >> 8)));
        auto position = [&] {
            if (c.trigger_address == 0xFF14) return rig.apu->ch1_duty_position;
            if (c.trigger_address == 0xFF19) return rig.apu->ch2_duty_position;
            return rig.apu->ch3_position;
        };
        // Stopping one cycle short and then adding one also shows that the timer keeps its
        // remainder between calls.
        apu_advance_channels(rig.apu, c.period_cycles - 1);
        EXPECT_EQ(position(), 0) << c.name;
        apu_advance_channels(rig.apu, 1);
        EXPECT_EQ(position(), 1) << c.name;
        int32_t positions = c.trigger_address == 0xFF1E ? 32 : 8;
        // One position has been passed, so the remaining 7 duty steps or 31 wave samples lead back
        // to 0.
        apu_advance_channels(rig.apu, c.period_cycles * (positions - 1));
        EXPECT_EQ(position(), 0) << c.name << ": the position wraps";
    }
}

TEST(ApuChannelTimers, DisabledChannelsKeepTheirTimers) {
    apu_rig rig;
    rig.apu->ch1_timer = 5;
    rig.apu->ch4_timer = 3;
    apu_advance_channels(rig.apu, 1000);
    EXPECT_EQ(rig.apu->ch1_timer, 5u);
    EXPECT_EQ(rig.apu->ch4_timer, 3u);
}

struct noise_cost_case {
    uint8_t nr43;
    // The low three bits of NR43 give the divisor, 8 for 0 and otherwise 16 times the value; the
    // high nibble is the shift. 0x25 gives 80 << 2 = 320.
    uint32_t cycles_per_shift;
};

// One LFSR shift per divisor << shift cycles.
const noise_cost_case noise_costs[] = {{0x00, 8}, {0x30, 64}, {0x01, 16}, {0x25, 320}, {0x07, 112}, {0xF7, 112u << 15}};

TEST(ApuNoise, ShiftCostsDivisorTimesClockShift) {
    for (const noise_cost_case& c : noise_costs) {
        apu_rig rig;
        rig.write(0xFF21, 0xF0);
        rig.write(0xFF22, c.nr43);
        rig.write(0xFF23, 0x80);
        apu_advance_channels(rig.apu, c.cycles_per_shift - 1);
        EXPECT_EQ(rig.apu->ch4_lfsr, 0x7FFF) << std::hex << int(c.nr43);
        apu_advance_channels(rig.apu, 1);
        EXPECT_EQ(rig.apu->ch4_lfsr, 0x3FFF) << std::hex << int(c.nr43) << ": 1 XOR 1 feeds a 0 into bit 14";
        EXPECT_EQ(rig.apu->ch4_timer, 0u);
    }
}

// Steps until the LFSR state seen after a warm-up comes back.
int lfsr_period(uint8_t nr43) {
    apu_rig rig;
    rig.write(0xFF21, 0xF0);
    rig.write(0xFF22, nr43);
    rig.write(0xFF23, 0x80);
    // A hundred shifts push out the bits left from the 0x7FFF start. In 7-bit mode that start
    // state is not part of the cycle and would never return.
    apu_advance_channels(rig.apu, 8 * 100);
    uint16_t start = rig.apu->ch4_lfsr;
    // The 8 cycles per shift hold only for divisor code 0 and shift 0, so nr43 may vary only in
    // bit 3. The bound lies above 32,767, the longest period possible.
    for (int steps = 1; steps <= 40000; ++steps) {
        apu_advance_channels(rig.apu, 8);
        if (rig.apu->ch4_lfsr == start) return steps;
    }
    return -1;
}

TEST(ApuNoise, LfsrPeriodsOfBothWidths) {
    EXPECT_EQ(lfsr_period(0x08), 127);
    EXPECT_EQ(lfsr_period(0x00), 32767);
}

TEST(ApuNoise, SevenBitModeCopiesFeedbackIntoBitSix) {
    apu_rig rig;
    rig.write(0xFF21, 0xF0);
    rig.write(0xFF22, 0x08);
    rig.write(0xFF23, 0x80);
    rig.apu->ch4_lfsr = 0x0001;  // bit 0 XOR bit 1 = 1
    apu_advance_channels(rig.apu, 8);
    EXPECT_EQ(rig.apu->ch4_lfsr, 0x4040);
    rig.apu->ch4_lfsr = 0x0083;  // feedback 0 replaces bit 6, shifted in from bit 7
    apu_advance_channels(rig.apu, 8);
    // 0x0083 shifts to 0x0041; the feedback 0 then clears bit 6 and leaves 0x0001.
    EXPECT_EQ(rig.apu->ch4_lfsr, 0x0001);
}

}  // namespace
