// Sample generation: the sample clock, the mixer and high-pass filter,
// batched and eager advancing, and the APU snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "apu_rig.h"

namespace {

// Checks sound generation from the bare filter and cycle conversion up to whole register scripts
// played through the bus, comparing exact integers where the arithmetic allows it. The rig-based
// tests write sound registers, run cycles, then read the emitted pairs in rig.samples or the
// filter's stored input (hp_prev_in_left and hp_prev_in_right), which is the mixer's level before
// filtering. Cycles may still sit in an open batch on the context, so audio_flush has to come
// before any read that must be up to date. The batching tests play one script in two modes and
// demand equal bytes; the snapshot tests copy, reload and corrupt the record.
constexpr uint64_t cycles_per_second = 4194304;

// The expected values follow output = input - previous input + floor(previous output x 255 / 256).
// From rest the step to 1000 passes whole, then 1000 x 255 / 256 = 996.09 gives 996. The fall to 0
// gives 0 - 1000 + 984 = -16, and -15.94 rounds down to -16 again, so the output sticks there.
TEST(ApuFilter, WorkedExampleFromRest) {
    int32_t previous_input = 0, previous_output = 0;
    const int32_t inputs[] = {1000, 1000, 1000, 1000, 0, 0};
    const int16_t outputs[] = {1000, 996, 992, 988, -16, -16};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(apu_high_pass(inputs[i], &previous_input, &previous_output), outputs[i]) << i;
}

TEST(ApuFilter, RoundsTowardMinusInfinityAndClampsOnlyTheResult) {
    // The two previous values seed the filter's memory before one call, and memory_after is the
    // output it must keep for the next. It differs from result when the sample is clamped: the
    // filter goes on from 40000 although 32767 was emitted.
    struct filter_case {
        int32_t input, previous_input, previous_output;
        int16_t result;
        int32_t memory_after;
    };
    const filter_case cases[] = {
        {0, 0, 100, 99, 99},           // positive output falls toward zero
        {0, 0, -100, -100, -100},      // -99.6 rounds down: a small negative output stays
        {0, 0, -255, -255, -255},
        {0, 0, -256, -255, -255},      // -255.0 exactly
        {40000, 0, 0, 32767, 40000},   // clamped result, unclamped memory
        {-40000, 0, 0, -32768, -40000},
    };
    for (const filter_case& c : cases) {
        int32_t previous_input = c.previous_input, previous_output = c.previous_output;
        EXPECT_EQ(apu_high_pass(c.input, &previous_input, &previous_output), c.result) << c.previous_output;
        EXPECT_EQ(previous_output, c.memory_after);
        EXPECT_EQ(previous_input, c.input);
    }
}

// Two CPU cycles make one APU cycle in double speed, and the carry holds the half that is left
// over. 3 gives 1 with carry 1, then 3 + 1 gives 2 with carry 0. Dropping the carry would lose
// time on odd ticks and make the sample rate drift.
TEST(ApuSampleClock, DoubleSpeedConversionCarriesTheOddCycle) {
    uint8_t carry = 0;
    EXPECT_EQ(apu_cpu_to_apu_cycles(3, true, &carry), 1u);
    EXPECT_EQ(carry, 1);
    EXPECT_EQ(apu_cpu_to_apu_cycles(3, true, &carry), 2u);
    EXPECT_EQ(carry, 0);
    carry = 1;
    EXPECT_EQ(apu_cpu_to_apu_cycles(4, true, &carry), 2u);
    EXPECT_EQ(carry, 1);
    EXPECT_EQ(apu_cpu_to_apu_cycles(7, false, &carry), 7u);
    EXPECT_EQ(carry, 1) << "single speed leaves the carry alone";
}

// Sample n falls on the first cycle where cycle x 44100 reaches n x 4194304, about 95.1 cycles
// apart. 95 cycles are just short of the first sample, so it comes at 96, and the second at 191.
// What is left over shrinks with each gap of 95 until a gap of 96 is needed; within these 1000
// cycles that is the ninth gap, ending at 952.
TEST(ApuSampleClock, FirstSampleAfter96ThenEvery95Or96) {
    apu_rig rig;
    EXPECT_EQ(apu_cycles_until_sample(rig.apu), 96u);
    std::vector<uint32_t> instants;
    // Rendering one cycle at a time pins down the exact cycle of a sample, which a larger step
    // would hide. apu_render_cycles works on the record directly, so no batch is involved and no
    // flush is needed.
    for (uint32_t cycle = 1; cycle <= 1000; ++cycle) {
        size_t before = rig.samples.size();
        apu_render_cycles(rig.ctx, rig.apu, 1);
        if (rig.samples.size() != before) instants.push_back(cycle);
    }
    ASSERT_GE(instants.size(), 6u);
    EXPECT_EQ(instants[0], 96u);
    EXPECT_EQ(instants[1], 191u);
    EXPECT_EQ(instants[2], 286u);
    EXPECT_EQ(instants[3], 381u);
    EXPECT_EQ(instants[4], 476u);
    for (size_t i = 1; i < instants.size(); ++i) {
        uint32_t gap = instants[i] - instants[i - 1];
        EXPECT_TRUE(gap == 95 || gap == 96) << i << ": " << gap;
    }
    EXPECT_EQ(rig.apu->apu_cycle_count, 1000u);
}

struct rate_case {
    bool double_speed;
    // Counted in CPU cycles, so in double speed a tick is worth half as many APU cycles. The odd
    // sizes 3 and 5 exercise the carry there.
    uint32_t tick_cycles;
    bool eager;
};

// Exactly 44,100 samples per second of emulated time, whatever the tick
// pattern, in both speeds and both modes.
const rate_case rate_cases[] = {
    {false, 4, false}, {false, 24, false}, {false, 3, false}, {true, 4, false},
    {true, 3, false},  {true, 5, true},    {false, 4, true},
};

TEST(ApuSampleClock, ExactlyFortyFourThousandOneHundredPerSecond) {
    for (const rate_case& c : rate_cases) {
        apu_rig rig;
        eager_audio_enabled = c.eager;
        rig.ctx->cgb_double_speed = c.double_speed;
        // A second of emulated time takes twice as many CPU cycles in double speed, while the
        // number of samples must stay the same.
        rig.run(cycles_per_second * (c.double_speed ? 2 : 1), c.tick_cycles);
        audio_flush(rig.ctx);
        // The flag is global and outlives the rig, so it is cleared before the next case or test
        // can inherit it.
        eager_audio_enabled = 0;
        EXPECT_EQ(rig.samples.size(), 44100u) << c.double_speed << " " << c.tick_cycles << " " << c.eager;
        // A whole second holds a whole number of samples, so nothing may be left in the phase. A
        // remainder here would show a lost or added cycle even when the count is still right.
        EXPECT_EQ(rig.apu->sample_phase, 0u);
    }
}

// 70224 x 44100 / 4194304 = 738.35, so most frames give 738 samples and the fraction carried from
// frame to frame adds one now and then.
TEST(ApuSampleClock, OneFrameGives738Or739Samples) {
    apu_rig rig;
    for (int frame = 0; frame < 60; ++frame) {
        size_t before = rig.samples.size();
        rig.run(70224);
        audio_flush(rig.ctx);
        size_t count = rig.samples.size() - before;
        EXPECT_TRUE(count == 738 || count == 739) << frame << ": " << count;
    }
}

TEST(ApuMixer, FreshResetEmitsSilence) {
    apu_rig rig;
    rig.run(70224);
    audio_flush(rig.ctx);
    ASSERT_GE(rig.samples.size(), 738u);
    for (const auto& sample : rig.samples) {
        EXPECT_EQ(sample.first, 0);
        EXPECT_EQ(sample.second, 0);
    }
}

TEST(ApuMixer, PoweredOffEmitsNothing) {
    apu_rig rig;
    rig.write(0xFF26, 0x00);
    // While the unit is off no sample is ever due, and the largest 32-bit value says so. Code that
    // waits for the next sample must not take it for a real distance.
    EXPECT_EQ(apu_cycles_until_sample(rig.apu), 0xFFFFFFFFu);
    rig.run(cycles_per_second);
    EXPECT_EQ(rig.ctx->audio_batch_cycles, 0u) << "no batch opens while the unit is off";
    audio_flush(rig.ctx);
    EXPECT_TRUE(rig.samples.empty());
    rig.write(0xFF26, 0x80);
    // 96 cycles after power-on give exactly one sample, the same first distance as after a reset.
    rig.run(96);
    audio_flush(rig.ctx);
    EXPECT_EQ(rig.samples.size(), 1u);
}

// Wave channel at level code 2 with all nibbles 0xF: 7 - 8 = -1 per side,
// x 8 x 64 = -512 into the filter, which settles at -255.
TEST(ApuMixer, WaveChannelLevelCodeTwoSettlesAtMinus255) {
    // With the input constant, the difference term is zero after the first sample and the output
    // shrinks by 1/256 a step. It stops at -255 and not at 0, because -255 x 255 / 256 = -254.004
    // rounds down to -255 again.
    apu_rig rig;
    for (uint16_t address = 0xFF30; address <= 0xFF3F; ++address) rig.write(address, 0xFF);
    rig.write(0xFF24, 0x77);
    rig.write(0xFF25, 0x44);
    rig.write(0xFF1A, 0x80);
    rig.write(0xFF1C, 0x40);
    rig.write(0xFF1E, 0x80);
    rig.run(cycles_per_second);
    audio_flush(rig.ctx);
    ASSERT_EQ(rig.samples.size(), 44100u);
    EXPECT_EQ(rig.samples.front().first, -512);
    EXPECT_EQ(rig.samples.front().second, -512);
    EXPECT_EQ(rig.samples.back().first, -255);
    EXPECT_EQ(rig.samples.back().second, -255);
    EXPECT_EQ(rig.apu->hp_prev_in_left, -512);
}

// Wave samples are centred by subtracting 8, so a muted channel has to be left out of the sum.
// Shifting its nibbles to 0 and still centring them would put a constant -8 into the mix.
TEST(ApuMixer, WaveChannelLevelCodeZeroContributesNothing) {
    apu_rig rig;
    for (uint16_t address = 0xFF30; address <= 0xFF3F; ++address) rig.write(address, 0x3C);
    rig.write(0xFF25, 0xFF);
    rig.write(0xFF1A, 0x80);
    rig.write(0xFF1C, 0x00);
    rig.write(0xFF1E, 0x87);
    rig.run(70224);
    audio_flush(rig.ctx);
    EXPECT_EQ(rig.apu->hp_prev_in_left, 0);
    for (const auto& sample : rig.samples) ASSERT_EQ(sample.first, 0);
}

// Channel 1 at volume 15, duty 2, both sides, NR50 0x77: the filter input
// swings between +7,680 and -7,680.
TEST(ApuMixer, SquareChannelSwingsFullScale) {
    // 15 x 8 x 64 = 7680, the 8 being NR50's volume 7 plus one, which is in place after the rig's
    // reset as this test does not write NR50. The filter's input is checked because its output
    // sags between edges and would not stay at two levels.
    apu_rig rig;
    rig.write(0xFF25, 0x11);
    rig.write(0xFF11, 0x80);
    rig.write(0xFF12, 0xF0);
    rig.write(0xFF13, 0x00);
    rig.write(0xFF14, 0x87);
    std::vector<int32_t> inputs;
    for (int i = 0; i < 400; ++i) {
        // Steps exactly to the next sample, so each pass mixes once and leaves that sample's input
        // in the filter memory. At 512 Hz a period is about 86 samples, so 400 passes cover more
        // than four periods and both levels are well represented.
        apu_render_cycles(rig.ctx, rig.apu, apu_cycles_until_sample(rig.apu));
        inputs.push_back(rig.apu->hp_prev_in_left);
        ASSERT_EQ(rig.apu->hp_prev_in_left, rig.apu->hp_prev_in_right);
    }
    int highs = 0, lows = 0;
    for (int32_t input : inputs) {
        ASSERT_TRUE(input == 7680 || input == -7680) << input;
        (input > 0 ? highs : lows) += 1;
    }
    EXPECT_GT(highs, 100);
    EXPECT_GT(lows, 100);
}

// NR50's high digit is the left volume and its low digit the right, each used plus one: 0x35 gives
// 15 x 4 x 64 = 3840 left and 15 x 6 x 64 = 5760 right. In NR51 the high digit routes to the left
// and the low digit to the right; 0xDD routes everything but channel 2, hence silence.
struct pan_case {
    uint8_t nr50, nr51;
    int32_t left, right;
};

// Channel 2 high at volume 15 through NR51 and NR50.
const pan_case pan_cases[] = {
    {0x77, 0x22, 7680, 7680}, {0x70, 0x22, 7680, 960}, {0x07, 0x22, 960, 7680},
    {0x77, 0x20, 7680, 0},    {0x77, 0x02, 0, 7680},   {0x77, 0xDD, 0, 0},
    {0x35, 0x22, 3840, 5760},
};

TEST(ApuMixer, PanningAndMasterVolume) {
    for (const pan_case& c : pan_cases) {
        apu_rig rig;
        rig.write(0xFF24, c.nr50);
        rig.write(0xFF25, c.nr51);
        rig.write(0xFF16, 0xC0);  // duty 3: step 1 is high
        rig.write(0xFF17, 0xF0);
        rig.write(0xFF19, 0x80);
        // Set by hand because no cycles run here: the pulse has to be on a high step when
        // apu_mix_sample is called directly, or the sign would be reversed.
        rig.apu->ch2_duty_position = 1;
        apu_mix_sample(rig.ctx, rig.apu);
        EXPECT_EQ(rig.apu->hp_prev_in_left, c.left) << std::hex << int(c.nr50) << " " << int(c.nr51);
        EXPECT_EQ(rig.apu->hp_prev_in_right, c.right) << std::hex << int(c.nr50) << " " << int(c.nr51);
    }
}

// Volume 9 with NR50 at 0 gives 9 x 1 x 64 = 576, so a master volume of 0 is still audible.
// Changing only bit 0 of the shift register between the two mixes flips the sign and leaves the
// size alone.
TEST(ApuMixer, NoiseSignFollowsLfsrBitZero) {
    apu_rig rig;
    rig.write(0xFF25, 0x88);
    rig.write(0xFF24, 0x00);
    rig.write(0xFF21, 0x90);
    rig.write(0xFF23, 0x80);
    apu_mix_sample(rig.ctx, rig.apu);
    EXPECT_EQ(rig.apu->hp_prev_in_left, -9 * 64) << "LFSR 0x7FFF: bit 0 set, negative";
    rig.apu->ch4_lfsr = 0x7FFE;
    apu_mix_sample(rig.ctx, rig.apu);
    EXPECT_EQ(rig.apu->hp_prev_in_left, 9 * 64);
}

// The mixer's DAC test is the initial volume alone: triggered with volume 0
// and the envelope going up, the channel is enabled but stays silent.
TEST(ApuMixer, InitialVolumeZeroIsSilentEvenWhileTheEnvelopeRises) {
    apu_rig rig;
    rig.write(0xFF25, 0xFF);
    rig.write(0xFF12, 0x09);
    rig.write(0xFF14, 0x87);
    rig.run(cycles_per_second / 2);
    audio_flush(rig.ctx);
    // Shows that the envelope did rise and, with the next check, that the channel is still on, so
    // the zeros below come from the mixer's test and not from a channel that never started.
    EXPECT_GT(rig.apu->ch1_volume, 0);
    EXPECT_TRUE(rig.read(0xFF26) & 0x01);
    for (const auto& sample : rig.samples) ASSERT_EQ(sample.first, 0);
}

// The register addresses are part of the case so that one test body serves both pulse channels.
// tone_hz follows from frequency, as in 131072 / (2048 - 1792) = 512, and duty_fraction is the
// share of a period spent high.
struct tone_case {
    const char* name;
    uint16_t duty_address;
    uint16_t envelope_address;
    uint16_t frequency_address;
    uint16_t trigger_address;
    uint8_t nr51;
    uint16_t frequency;
    uint8_t duty;
    double tone_hz;
    double duty_fraction;
};

// A pulse channel at frequency f plays 131,072 / (2048 - f) Hz.
const tone_case tone_cases[] = {
    {"ch1 512 Hz 50%", 0xFF11, 0xFF12, 0xFF13, 0xFF14, 0x11, 1792, 2, 512.0, 0.5},
    {"ch1 128 Hz 12.5%", 0xFF11, 0xFF12, 0xFF13, 0xFF14, 0x11, 1024, 0, 128.0, 0.125},
    {"ch1 256 Hz 75%", 0xFF11, 0xFF12, 0xFF13, 0xFF14, 0x11, 1536, 3, 256.0, 0.75},
    {"ch2 1024 Hz 25%", 0xFF16, 0xFF17, 0xFF18, 0xFF19, 0x22, 1920, 1, 1024.0, 0.25},
    {"ch2 200 Hz 50%", 0xFF16, 0xFF17, 0xFF18, 0xFF19, 0x22, 1393, 2, 131072.0 / 655, 0.5},
};

TEST(ApuMixer, PulseToneHasItsFrequencyAndDuty) {
    for (const tone_case& c : tone_cases) {
        apu_rig rig;
        rig.write(0xFF24, 0x77);
        rig.write(0xFF25, c.nr51);
        rig.write(c.duty_address, static_cast<uint8_t>(c.duty << 6));
        rig.write(c.envelope_address, 0xF0);
        rig.write(c.frequency_address, static_cast<uint8_t>(c.frequency & 0xFF));
        // The trigger goes last, once duty, volume and the low frequency byte are in place. The
        // top three frequency bits share its register: 1393 is 0x571, so 0x71 goes to the low
        // register and 0x85 here.
        rig.write(c.trigger_address, static_cast<uint8_t>(0x80 | (c.frequency >> 8)));
        rig.run(cycles_per_second * 2);
        audio_flush(rig.ctx);
        ASSERT_EQ(rig.samples.size(), 88200u) << c.name;
        // The second second, after the filter has settled.
        int crossings = 0, positive = 0;
        // A period crosses zero twice, so the crossings in one second are twice the tone's
        // frequency. By now the filter has removed the constant offset of an uneven duty, but the
        // high part still lies above zero and the low part below, so the sign alone measures the
        // duty.
        for (size_t i = 44100; i < 88200; ++i) {
            bool high = rig.samples[i].first > 0;
            if (high != (rig.samples[i - 1].first > 0)) crossings += 1;
            if (high) positive += 1;
            ASSERT_EQ(rig.samples[i].first, rig.samples[i].second);
        }
        EXPECT_NEAR(crossings, 2 * c.tone_hz, 2.0) << c.name;
        EXPECT_NEAR(positive / 44100.0, c.duty_fraction, 0.005) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Batched and eager advancing give the same samples and the same record.

struct script_write {
    // The earliest time, not the exact one: an entry is carried out between two ticks, once the
    // clock has reached it. With ticks of 4 and 8 at the start, an entry for cycle 10 is done at
    // cycle 12.
    uint32_t cpu_cycle;
    uint16_t address;  // 0x0000: the CGB speed switch
    int value;         // -1: a read of the address
};

constexpr uint16_t speed_switch = 0x0000;

// Entries must be in time order, since the runner looks only at the next one and a late entry
// would hold back those behind it. The script takes all four channels through triggers, a
// power-off with a wave RAM write while off, and several DIV writes. It has three reads, which the
// batching test counts.
const std::vector<script_write> sound_script = {
    {0, 0xFF24, 0x77},      {0, 0xFF25, 0xFF},      {0, 0xFF10, 0x16},      {0, 0xFF11, 0xB0},
    {0, 0xFF12, 0xF3},      {0, 0xFF13, 0x00},      {0, 0xFF14, 0xC5},      {10, 0xFF16, 0x40},
    {10, 0xFF17, 0x8F},     {10, 0xFF18, 0x80},     {11, 0xFF19, 0x86},     {20, 0xFF30, 0x01},
    {20, 0xFF31, 0x23},     {20, 0xFF32, 0x45},     {20, 0xFF33, 0x67},     {20, 0xFF34, 0x89},
    {20, 0xFF35, 0xAB},     {20, 0xFF36, 0xCD},     {20, 0xFF37, 0xEF},     {30, 0xFF1A, 0x80},
    {30, 0xFF1B, 0xF0},     {30, 0xFF1C, 0x20},     {30, 0xFF1D, 0x40},     {33, 0xFF1E, 0xC7},
    {40, 0xFF20, 0x20},     {40, 0xFF21, 0xA1},     {40, 0xFF22, 0x29},     {41, 0xFF23, 0xC0},
    {70000, 0xFF26, -1},    {90001, 0xFF33, -1},    {150000, 0xFF1C, 0x60}, {200003, 0xFF22, 0x01},
    {200007, 0xFF23, 0x80}, {300000, 0xFF26, 0x00}, {310000, 0xFF30, 0x77}, {320001, 0xFF26, 0x80},
    {320001, 0xFF24, 0x35}, {320001, 0xFF25, 0x5A}, {320005, 0xFF11, 0x81}, {320005, 0xFF12, 0x6A},
    {320009, 0xFF14, 0x87}, {330000, 0xFF1A, 0x80}, {330002, 0xFF1E, 0x87}, {400000, 0xFF21, 0xF2},
    {400000, 0xFF22, 0x10}, {400004, 0xFF23, 0x80}, {500000, 0xFF77, -1},  {600000, 0xFF12, 0x00},
    {612345, 0xFF04, 0x00}, {700001, 0xFF14, 0x86}, {812347, 0xFF04, 0x55}, {900000, 0xFF1E, 0x87},
    {1000000, 0xFF04, 0x00}, {1100002, 0xFF23, 0x80},
};

// The same script with two speed switches.
std::vector<script_write> script_with_speed_switches() {
    std::vector<script_write> script = sound_script;
    script.push_back({250001, speed_switch, 0});
    script.push_back({812345, speed_switch, 0});
    // The sort has to be stable: entries for the same cycle depend on their written order, such as
    // channel 1's setup at cycle 0, which must stay ahead of its trigger.
    std::stable_sort(script.begin(), script.end(),
                     [](const script_write& a, const script_write& b) { return a.cpu_cycle < b.cpu_cycle; });
    return script;
}

// A tick pattern with odd sizes, as instructions and memory accesses mix.
const uint32_t tick_pattern[] = {4, 8, 5, 12, 1, 3, 16, 7, 20, 24, 2, 4, 9};

// What two runs are compared by. The record is copied and compared as raw bytes, padding included,
// so any difference in the stored state shows, even one that is not audible yet.
struct script_result {
    std::vector<std::pair<int16_t, int16_t>> samples;
    apu_state final_record;
    std::vector<uint8_t> reads;
};

// Runs a script on a CGB context through the bus and `tick`.
script_result run_script(bool eager, bool double_speed, uint32_t end_cycle,
                         const std::vector<script_write>& script = sound_script) {
    apu_rig rig(true);
    eager_audio_enabled = eager;
    rig.ctx->cgb_double_speed = double_speed;
    script_result result;
    uint64_t now = 0;
    size_t pattern_index = 0;
    size_t next = 0;
    while (now < end_cycle) {
        // Takes all entries that are due before the next tick. A tick can pass several due times
        // at once, and they are then carried out together in script order.
        while (next < script.size() && script[next].cpu_cycle <= now) {
            const script_write& w = script[next++];
            if (w.address == speed_switch) {
                rig.switch_speed();
            } else if (w.value < 0) {
                result.reads.push_back(rig.read(w.address));
            } else {
                rig.write(w.address, static_cast<uint8_t>(w.value));
            }
        }
        // The pattern repeats from the start of each run and does not depend on the mode, so both
        // modes see the same ticks, and overshoot end_cycle by the same amount.
        uint32_t n = tick_pattern[pattern_index++ % std::size(tick_pattern)];
        tick(rig.ctx, n);
        now += n;
    }
    // The flush must come before the copies below: a batched run may still owe cycles that the
    // eager run has already rendered, and samples and record would then differ at the end.
    audio_flush(rig.ctx);
    eager_audio_enabled = 0;
    result.samples = rig.samples;
    std::memcpy(&result.final_record, rig.apu, sizeof(apu_state));
    return result;
}

TEST(ApuBatching, BatchedAndEagerGiveIdenticalSamplesAndRecord) {
    for (bool double_speed : {false, true}) {
        script_result batched = run_script(false, double_speed, 1500000);
        script_result eager = run_script(true, double_speed, 1500000);
        // Double speed sets this floor: 1500000 CPU cycles are 750000 APU cycles, or about 7885
        // samples, less roughly 105 for the time the script keeps the unit off.
        ASSERT_GT(batched.samples.size(), 7000u);
        EXPECT_EQ(batched.reads.size(), 3u);
        size_t nonzero = 0;
        for (const auto& sample : batched.samples) nonzero += sample.first != 0 || sample.second != 0;
        EXPECT_GT(nonzero, batched.samples.size() / 2) << "the script is audible";
        EXPECT_EQ(batched.samples, eager.samples) << "double speed " << double_speed;
        EXPECT_EQ(batched.reads, eager.reads);
        EXPECT_EQ(std::memcmp(&batched.final_record, &eager.final_record, sizeof(apu_state)), 0);
    }
}

// Cycles gathered before a switch have to be converted at the old speed and those after it at the
// new one. Eager mode keeps no batch across the switch, so it serves as the reference here.
TEST(ApuBatching, BatchedAndEagerAgreeAcrossSpeedSwitches) {
    std::vector<script_write> script = script_with_speed_switches();
    script_result batched = run_script(false, false, 1500000, script);
    script_result eager = run_script(true, false, 1500000, script);
    ASSERT_GT(batched.samples.size(), 7000u);
    EXPECT_EQ(batched.samples, eager.samples);
    EXPECT_EQ(batched.reads, eager.reads);
    EXPECT_EQ(std::memcmp(&batched.final_record, &eager.final_record, sizeof(apu_state)), 0);
}

// A DIV write makes the sequencer's divider bit fall when it was set.
TEST(ApuBatching, DividerWriteThroughTheBusClocksTheSequencer) {
    struct div_write_case {
        bool double_speed;
        uint32_t cpu_cycles_before;
        int extra_steps;
    };
    // In single speed the sequencer steps every 8192 cycles and its divider bit is set in the
    // second half of that period: 4096 and 12288 lie in a second half, 4092 just before one. In
    // double speed the period is 16384, so 4096 is too early and 8192 is the first cycle with the
    // bit set.
    const div_write_case cases[] = {
        {false, 4096, 1}, {false, 4092, 0}, {false, 12288, 1}, {true, 4096, 0}, {true, 8192, 1},
    };
    for (const div_write_case& c : cases) {
        apu_rig rig(true);
        rig.ctx->cgb_double_speed = c.double_speed;
        rig.run(c.cpu_cycles_before);
        audio_flush(rig.ctx);
        // Read after the flush and just before the write, so regular steps, such as the one at
        // 8192 in the 12288 case, are not counted as extra. The mask handles the wrap from step 7
        // to 0.
        int32_t before = rig.apu->sequencer_step;
        rig.write(0xFF04, 0x00);
        EXPECT_EQ((rig.apu->sequencer_step - before) & 7, c.extra_steps)
            << c.double_speed << " " << c.cpu_cycles_before;
        EXPECT_EQ(rig.ctx->div_counter, 0u);
        // The next step is a full period away again.
        before = rig.apu->sequencer_step;
        // Four cycles short of a period no step may come, and the next four must bring it. This
        // shows that the write restarted the period whether or not it caused a step itself.
        rig.run(c.double_speed ? 16380 : 8188);
        audio_flush(rig.ctx);
        EXPECT_EQ(rig.apu->sequencer_step, before);
        rig.run(4);
        audio_flush(rig.ctx);
        EXPECT_EQ(rig.apu->sequencer_step, (before + 1) & 7);
    }
}

TEST(ApuBatching, Pcm34ThroughTheBusInCgbMode) {
    apu_rig rig(true);
    rig.write(0xFF21, 0x70);
    rig.write(0xFF23, 0x80);
    // Bit 0 clear makes the noise output high, so its volume 7 appears in the upper digit of
    // 0xFF77. Channels 1 and 2 were never triggered, so 0xFF76 reads 0.
    rig.apu->ch4_lfsr = 0x7FFE;
    EXPECT_EQ(rig.read(0xFF77), 0x70);
    EXPECT_EQ(rig.read(0xFF76), 0x00);
}

// The batch keeps a countdown to the next sample, 96 - 4 = 92 after the first tick, and the
// divider value it began with. 92 gathered cycles still render nothing; the tick that makes it 96
// does, and leaves the batch empty.
TEST(ApuBatching, BatchWaitsForTheSampleAndFlushesWhenDue) {
    apu_rig rig;
    tick(rig.ctx, 4);
    EXPECT_EQ(rig.ctx->audio_batch_cycles, 4u);
    EXPECT_EQ(rig.ctx->audio_batch_until_sample, 92u);
    EXPECT_EQ(rig.ctx->audio_batch_div, 0u);
    rig.run(88);
    EXPECT_EQ(rig.ctx->audio_batch_cycles, 92u);
    EXPECT_TRUE(rig.samples.empty());
    tick(rig.ctx, 4);
    EXPECT_EQ(rig.ctx->audio_batch_cycles, 0u) << "the tick that reaches the sample flushes";
    EXPECT_EQ(rig.samples.size(), 1u);
    EXPECT_EQ(rig.apu->apu_cycle_count, 96u);
}

TEST(ApuBatching, SpeedChangeWithOpenBatchFlushesFirst) {
    apu_rig rig;
    tick(rig.ctx, 8);
    ASSERT_EQ(rig.ctx->audio_batch_cycles, 8u);
    // Adds double-speed cycles while a single-speed batch of 8 is open. One batch has one speed,
    // so the 8 are rendered first and a new batch starts at divider 8. It counts CPU cycles, so it
    // holds 4 although they are worth 2 APU cycles.
    apu_accumulate(rig.ctx, 8, 4, 2, true, 0);
    EXPECT_EQ(rig.apu->apu_cycle_count, 8u) << "the single-speed cycles went first";
    EXPECT_EQ(rig.ctx->audio_batch_cycles, 4u);
    EXPECT_EQ(rig.ctx->audio_batch_double_speed, 1);
    EXPECT_EQ(rig.ctx->audio_batch_div, 8u);
}

TEST(ApuBatching, OfferedAdvanceRendersWithoutSequencerSteps) {
    apu_rig rig;
    apu_advance(rig.ctx, 20000);
    // 20000 cycles contain two sequencer periods of 8192, yet the step stays where the reset left
    // it: this entry point renders without following the divider.
    EXPECT_EQ(rig.apu->sequencer_step, 7);
    EXPECT_EQ(rig.apu->apu_cycle_count, 20000u);
    EXPECT_EQ(rig.samples.size(), 210u);  // 20,000 x 44,100 / 4,194,304 = 210.3
    rig.write(0xFF26, 0x00);
    apu_advance(rig.ctx, 20000);
    EXPECT_EQ(rig.apu->apu_cycle_count, 0u);
}

TEST(ApuBatching, LastSampleReportsTheOutputPair) {
    apu_rig rig;
    rig.apu->last_left = -7;
    rig.apu->last_right = 9;
    int16_t left = 0, right = 0;
    apu_last_sample(rig.apu, &left, &right);
    EXPECT_EQ(left, -7);
    EXPECT_EQ(right, 9);
    // Either half of the pair may be unwanted; the call must accept a null pointer for it.
    apu_last_sample(rig.apu, nullptr, &right);
}

// ---------------------------------------------------------------------------
// Snapshot.

TEST(ApuSnapshot, SaveAndLoadRoundTrip) {
    apu_rig rig;
    // Uses a record from the middle of a played script, after a power cycle and several triggers,
    // so that the round trip carries more than reset values.
    script_result played = run_script(false, false, 400000);
    std::memcpy(rig.apu, &played.final_record, sizeof(apu_state));
    ASSERT_EQ(apu_state_size(), 192u);
    uint8_t saved[192];
    ASSERT_TRUE(apu_save_state(rig.apu, saved, sizeof(saved)));
    EXPECT_EQ(std::memcmp(saved, rig.apu, 192), 0);

    apu_rig other;
    ASSERT_TRUE(apu_load_state(other.apu, saved, sizeof(saved)));
    EXPECT_EQ(std::memcmp(other.apu, rig.apu, 192), 0);
    // Both continue identically.
    rig.run(200000);
    // Neither context had run any cycles before its record was replaced, so their dividers agree
    // and only a field lost in the round trip could make the two outputs differ.
    other.run(200000);
    audio_flush(rig.ctx);
    audio_flush(other.ctx);
    EXPECT_EQ(rig.samples, other.samples);
}

TEST(ApuSnapshot, WrongSizeOrNullCopiesNothing) {
    apu_rig rig;
    // Larger than the record, so that the size of 193 is refused for not matching and would still
    // fit in the buffer if it were copied.
    uint8_t buffer[200];
    std::memset(buffer, 0xEE, sizeof(buffer));
    EXPECT_FALSE(apu_save_state(rig.apu, buffer, 191));
    EXPECT_FALSE(apu_save_state(rig.apu, buffer, 193));
    EXPECT_FALSE(apu_save_state(nullptr, buffer, 192));
    EXPECT_FALSE(apu_save_state(rig.apu, nullptr, 192));
    EXPECT_EQ(buffer[0], 0xEE);

    apu_state before;
    std::memcpy(&before, rig.apu, sizeof(before));
    // The buffer now holds a valid record, so the loads below can be refused only for their size
    // or a null pointer. Their messages are captured to keep them out of the test output.
    ASSERT_TRUE(apu_save_state(rig.apu, buffer, 192));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(apu_load_state(rig.apu, buffer, 191));
    EXPECT_FALSE(apu_load_state(rig.apu, nullptr, 192));
    EXPECT_FALSE(apu_load_state(nullptr, buffer, 192));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::memcmp(&before, rig.apu, sizeof(before)), 0);
}

struct bad_field_case {
    const char* field;
    size_t offset;
    int width;  // bytes
    // 64 bits wide and signed so that it holds both -3 and 0xFFFFFFF0, and prints them as the
    // error message must. The test copies its lowest `width` bytes into the record, which relies
    // on a little-endian host.
    int64_t value;
};

// Out-of-range values that would index past a table, spin a catch-up loop or
// break the sample clock.
const bad_field_case bad_fields[] = {
    {"ch1_duty_position", offsetof(apu_state, ch1_duty_position), 4, 8},
    {"ch2_duty_position", offsetof(apu_state, ch2_duty_position), 4, -1},
    {"ch3_position", offsetof(apu_state, ch3_position), 4, 32},
    {"ch1_length", offsetof(apu_state, ch1_length), 4, 65},
    {"ch3_length", offsetof(apu_state, ch3_length), 4, 257},
    {"ch4_length", offsetof(apu_state, ch4_length), 4, -3},
    {"ch2_volume", offsetof(apu_state, ch2_volume), 4, 16},
    {"ch4_envelope_timer", offsetof(apu_state, ch4_envelope_timer), 4, 9},
    {"ch1_sweep_timer", offsetof(apu_state, ch1_sweep_timer), 4, 100},
    {"ch1_shadow_frequency", offsetof(apu_state, ch1_shadow_frequency), 2, 2048},
    {"ch1_timer", offsetof(apu_state, ch1_timer), 4, 0xFFFFFFF0},
    {"ch3_timer", offsetof(apu_state, ch3_timer), 4, 4096},
    {"ch4_timer", offsetof(apu_state, ch4_timer), 4, 112 << 15},
    {"ch4_lfsr", offsetof(apu_state, ch4_lfsr), 2, 0x8000},
    {"ch3_enabled", offsetof(apu_state, ch3_enabled), 1, 2},
    {"sequencer_step", offsetof(apu_state, sequencer_step), 4, 8},
    {"sample_phase", offsetof(apu_state, sample_phase), 4, 0x400000},
};

TEST(ApuSnapshot, LoadRefusesAnOutOfRangeRecordBeforeChangingAnything) {
    for (const bad_field_case& c : bad_fields) {
        apu_rig rig;
        rig.write(0xFF12, 0xF0);
        rig.write(0xFF14, 0x87);
        uint8_t record[192];
        // Starts from a valid record with channel 1 playing, so the one field overwritten below is
        // the sole reason for a refusal.
        ASSERT_TRUE(apu_save_state(rig.apu, record, sizeof(record)));
        record[0] = 0x55;  // a visible change if the copy happened
        std::memcpy(record + c.offset, &c.value, static_cast<size_t>(c.width));
        apu_state before;
        std::memcpy(&before, rig.apu, sizeof(before));

        testing::internal::CaptureStderr();
        EXPECT_FALSE(apu_validate_state(record, sizeof(record))) << c.field;
        EXPECT_FALSE(apu_load_state(rig.apu, record, sizeof(record))) << c.field;
        std::string message = testing::internal::GetCapturedStderr();
        // The message has to name the field and the refused value, so a refusal for some other
        // field does not pass.
        EXPECT_NE(message.find(std::string("[KELP] Savestate APU record: ") + c.field + " " +
                               std::to_string(c.value)),
                  std::string::npos)
            << message;
        EXPECT_EQ(std::memcmp(&before, rig.apu, sizeof(before)), 0) << c.field;
    }
}

// Guards against checks that are too strict: a record straight from apu_create, one after the
// rig's setup and one with the unit switched off must all be loadable, or savestates taken at
// those moments would be refused.
TEST(ApuSnapshot, FreshAndPoweredOffRecordsAreValid) {
    apu_state* fresh = apu_create();
    EXPECT_TRUE(apu_validate_state(fresh, sizeof(apu_state)));
    apu_destroy(fresh);
    apu_rig rig;
    EXPECT_TRUE(apu_validate_state(rig.apu, sizeof(apu_state)));
    rig.write(0xFF26, 0x00);
    EXPECT_TRUE(apu_validate_state(rig.apu, sizeof(apu_state)));
}

}  // namespace
