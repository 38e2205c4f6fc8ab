// Speed rules, the tick arithmetic of the pacer with its carried remainder,
// the audio exception (only while the ring is being fed) and the resync.
#include "front_end_fixture.h"

namespace {

using u128 = unsigned __int128;

class Pacing : public FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        pacing_deadline = 0;
        pacing_carry = 0;
        paced_slices = 0;
        audio_fed_since_pace = false;
        audio_started = false;
        paced_speed_percent = 100;  // the speed of the slices before: no new start
        queue_control = {};
    }
    void TearDown() override {
        audio_device_id = 0;
        audio_started = false;
        audio_device_buffer = 0;
        audio_start_threshold = 0;
    }

    // The state in which audio output runs with a started device, its queue
    // at its target (no correction) unless the test says otherwise.
    void audio_running(uint32_t fill, uint32_t low_water) {
        audio_device_id = 0x7FFF0000;  // no such device: SDL calls on it do nothing
        audio_started = true;
        audio_low_water = low_water;
        audio_device_buffer = 0;
        audio_start_threshold = fill;
        for (uint32_t i = 0; i < fill; ++i) push_audio_sample(1, 1);
        publish_audio_samples();
        audio_started = true;
    }
};

}  // namespace

TEST_F(Pacing, EffectiveSpeed) {
    struct {
        int32_t setting;
        bool fast_forward, max;
        uint32_t effective;
    } cases[] = {
        {100, false, false, 100}, {0, false, false, 100},  {-20, false, false, 100}, {300, true, false, 300},
        {100, true, false, 250},  {10, true, false, 250},  {249, true, false, 250},  {250, true, false, 250},
        {100, false, true, 500},  {300, true, true, 500},  {10, false, false, 10},   {0, true, false, 250},
    };
    for (const auto& c : cases) {
        speed_percent = c.setting;
        fast_forward_held = c.fast_forward;
        max_speed = c.max;
        EXPECT_EQ(effective_speed_percent(), c.effective) << c.setting << " " << c.fast_forward << " " << c.max;
    }
    fast_forward_held = false;
    max_speed = false;
}

TEST_F(Pacing, TicksOfOneSliceWithItsRemainder) {
    struct {
        uint64_t frequency;
        uint32_t cycles;
        uint64_t carry;
        uint32_t speed;
        uint64_t ticks, new_carry;
    } cases[] = {
        // 70,224 cycles at 1 GHz: 16.742 ms.
        {1000000000, 70224, 0, 100, 16742706, 70224ull * 100000000000ull % 419430400ull},
        {1000000000, 70224, 0, 200, 8371353, 70224ull * 100000000000ull % 838860800ull},
        {1000000000, 70224, 0, 50, 33485412, 70224ull * 100000000000ull % 209715200ull},
        // A few cycles: at least one tick, and the whole numerator is carried.
        {1000, 10, 0, 100, 1, 1000000},
        {1000, 10, 419000000, 100, 1, 419000000 + 1000000 - 419430400},
    };
    for (const auto& c : cases) {
        pacing_step step = pacing_ticks(c.frequency, c.cycles, c.carry, c.speed);
        EXPECT_EQ(step.ticks, c.ticks) << c.frequency << " " << c.cycles << " " << c.speed;
        EXPECT_EQ(step.carry, c.new_carry);
    }
}

TEST_F(Pacing, CarriedRemainderKeepsTheAverageExact) {
    for (uint32_t speed : {100u, 37u, 500u}) {
        const uint64_t frequency = 1000000000;
        uint64_t carry = 0;
        u128 total = 0;
        const uint32_t slices = 10000;
        for (uint32_t i = 0; i < slices; ++i) {
            pacing_step step = pacing_ticks(frequency, guest_cycles_per_frame, carry, speed);
            total += step.ticks;
            carry = step.carry;
        }
        u128 exact = u128(frequency) * guest_cycles_per_frame * 100 * slices / (u128(speed) * guest_cycles_per_second);
        EXPECT_TRUE(total == exact) << speed;
    }
}

TEST_F(Pacing, LongSliceDoesNotOverflow) {
    pacing_step step = pacing_ticks(1000000000, 0xFFFFFFFFu, 0, 100);
    u128 exact = u128(1000000000) * 0xFFFFFFFFu / guest_cycles_per_second;
    EXPECT_TRUE(step.ticks == static_cast<uint64_t>(exact));
    EXPECT_GT(step.ticks, 1000000000000ull);  // about 1,024 seconds
}

TEST_F(Pacing, AudioDecidesOnlyWhileTheRingIsFed) {
    audio_running(100, 1764);
    audio_fed_since_pace = true;
    EXPECT_TRUE(audio_paces_slice());
    audio_fed_since_pace = false;  // the game has its sound off: nothing arrived
    EXPECT_FALSE(audio_paces_slice());
    audio_fed_since_pace = true;
    audio_low_water = 100;  // at the low-water mark the clock paces again
    EXPECT_FALSE(audio_paces_slice());
    audio_low_water = 1764;
    audio_started = false;
    EXPECT_FALSE(audio_paces_slice());
    audio_started = true;
    speed_percent = 200;  // output is inactive away from 100%
    EXPECT_FALSE(audio_paces_slice());
    speed_percent = 100;
    backgrounded = true;
    EXPECT_FALSE(audio_paces_slice());
    backgrounded = false;
    audio_output_enabled = false;
    EXPECT_FALSE(audio_paces_slice());
}

TEST_F(Pacing, SinkMarksTheRingAsFedAndEachPaceForgetsIt) {
    audio_running(0, 1764);
    audio_sample_sink(nullptr, 3, 3);
    EXPECT_TRUE(audio_fed_since_pace);
    pacing_deadline = 1;  // far in the past: nothing waits
    pace_frame(100);
    EXPECT_FALSE(audio_fed_since_pace);
}

TEST_F(Pacing, FedRingBelowLowWaterSkipsTheWaitButAdvancesTheDeadline) {
    audio_running(100, 1764);
    audio_fed_since_pace = true;
    uint64_t frequency = SDL_GetPerformanceFrequency();
    uint64_t start = SDL_GetPerformanceCounter() + 10 * frequency;  // ten seconds ahead
    pacing_deadline = start;
    pacing_carry = 0;
    pace_frame(0);
    pacing_step step = pacing_ticks(frequency, guest_cycles_per_frame, 0, 100);
    EXPECT_EQ(pacing_deadline, start + step.ticks);
    EXPECT_EQ(pacing_carry, step.carry);
    EXPECT_LT(timing.vsync_wait_ms, 5000.0);  // it did not wait for the deadline
    EXPECT_EQ(timing.frame_cycles, guest_cycles_per_frame);
    EXPECT_EQ(paced_slices, 1u);
}

TEST_F(Pacing, StallResyncsInsteadOfRacing) {
    pacing_deadline = 1;
    pacing_carry = 12345;
    uint64_t before = SDL_GetPerformanceCounter();
    pace_frame(70224);
    EXPECT_GE(pacing_deadline, before);
    EXPECT_EQ(pacing_carry, 0u);
    EXPECT_EQ(paced_slices, 1u);
    EXPECT_GE(timing.vsync_wait_ms, 0.0);
}

TEST_F(Pacing, HeadlessAndBackgroundedCallsOnlyRecordTheSlice) {
    for (bool* flag : {&headless, &backgrounded}) {
        *flag = true;
        pacing_deadline = 777;
        pacing_carry = 5;
        timing.vsync_wait_ms = 9;
        pace_frame(0);
        EXPECT_EQ(timing.frame_cycles, guest_cycles_per_frame);
        EXPECT_EQ(timing.vsync_wait_ms, 0.0);
        EXPECT_EQ(pacing_deadline, 777u);
        EXPECT_EQ(pacing_carry, 5u);
        EXPECT_EQ(paced_slices, 0u);
        *flag = false;
    }
}

TEST_F(Pacing, TimingsAreCopiedOut) {
    timing = {1, 2, 3, 4, 5, 6};
    timing_info copy{};
    get_present_timings(&copy);
    EXPECT_EQ(copy.render_ms, 4);
    EXPECT_EQ(copy.frame_cycles, 6u);
    get_present_timings(nullptr);
    EXPECT_GT(platform_now_ms(), 0.0);
}

TEST_F(Pacing, QueueTargetIsTheLatencyLessHalfADeviceBuffer) {
    audio_start_threshold = 3528;  // 80 ms at 44,100 Hz
    audio_device_buffer = 2048;
    EXPECT_EQ(audio_queue_target_frames(), 3528.0 - 1024.0);
    audio_device_buffer = 0;  // no device buffer known
    EXPECT_EQ(audio_queue_target_frames(), 3528.0);
}

TEST_F(Pacing, QueueCorrectionFollowsTheSmoothedErrorWithinItsLimits) {
    struct {
        uint32_t fill;
        double expected;
    } cases[] = {
        {2504, 0.0},             // at the target
        {2504 + 441, 0.01},      // 10 ms too much: slices 1% longer
        {2504 - 441, -0.01},     // 10 ms too little: 1% shorter
        {2504 + 44100, 0.05},    // a second too much: at most 5%
        {0, -2504.0 / 44100.0},  // empty: about 5.7% wanted, 5% given
    };
    for (const auto& c : cases) {
        audio_queue_control control{};
        double adjust = update_audio_queue_control(&control, c.fill, 2504, 0.0167, 44100);
        EXPECT_NEAR(adjust, std::clamp(c.expected, -0.05, 0.05), 1e-9) << c.fill;
        EXPECT_EQ(control.smoothed_frames, c.fill);  // the first measurement starts the average
        EXPECT_EQ(control.adjust, adjust);
    }
    // Later measurements move the average by their share of half a second.
    audio_queue_control control{};
    update_audio_queue_control(&control, 1000, 1000, 0.05, 44100);
    update_audio_queue_control(&control, 2000, 1000, 0.05, 44100);
    EXPECT_NEAR(control.smoothed_frames, 1100.0, 1e-9);
}

// The pacer and a device that takes 2,048 frames at a time at its own
// clock, simulated in virtual time with the pacer's own correction: the
// queue holds near its target whether the device runs fast or slow, and a
// surplus of a quarter second drains.
TEST_F(Pacing, QueueHoldsItsTargetAgainstADeviceClockOffByUpToOnePercent) {
    const double rate = 44100;
    audio_start_threshold = 3528;  // 80 ms
    audio_device_buffer = 2048;
    const double target = audio_queue_target_frames();
    const double frames_per_slice = rate * guest_cycles_per_frame / guest_cycles_per_second;
    const double slice_seconds = static_cast<double>(guest_cycles_per_frame) / guest_cycles_per_second;
    struct {
        double device_speed;  // its consumption against the nominal rate
        double surplus_ms;    // queued beyond the target at the start
    } cases[] = {{1.0, 0}, {0.99, 0}, {0.997, 0}, {1.003, 0}, {1.01, 0}, {1.0, 250}, {0.997, 250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "device at " << c.device_speed << ", surplus " << c.surplus_ms << " ms");
        audio_queue_control control{};
        double fill = audio_start_threshold + c.surplus_ms * rate / 1000;
        double now = 0, next_callback = 0, smoothed_sum = 0, lowest = 1e9;
        int samples = 0;
        while (now < 60.0) {
            // The slice runs at once and is measured; the pacer then waits
            // out its (corrected) length while the device plays.
            fill += frames_per_slice;
            double adjust = update_audio_queue_control(&control, static_cast<uint32_t>(std::max(0.0, fill)), target,
                                                       slice_seconds, 44100);
            now += slice_seconds * (1 + adjust);
            for (; next_callback <= now; next_callback += 2048 / (rate * c.device_speed)) {
                fill -= 2048;
                if (next_callback > 10.0) lowest = std::min(lowest, fill);
            }
            if (now > 10.0) {
                smoothed_sum += control.smoothed_frames;
                ++samples;
            }
        }
        double mean_error_ms = (smoothed_sum / samples - target) * 1000 / rate;
        EXPECT_LT(std::abs(mean_error_ms), 12.0);  // near the target after ten seconds
        EXPECT_GE(lowest, 0.0);                    // and the device never ran dry
    }
}

// Without the correction the same simulation drifts: the test above would
// not hold by accident of its figures.
TEST_F(Pacing, UncorrectedQueueDriftsWithTheDeviceClock) {
    const double rate = 44100;
    const double frames_per_slice = rate * guest_cycles_per_frame / guest_cycles_per_second;
    const double slice_seconds = static_cast<double>(guest_cycles_per_frame) / guest_cycles_per_second;
    double fill = 3528, now = 0, next_callback = 0;
    while (now < 60.0) {
        fill += frames_per_slice;
        now += slice_seconds;
        for (; next_callback <= now; next_callback += 2048 / (rate * 0.997)) fill -= 2048;
    }
    EXPECT_GT((fill - 3528) * 1000 / rate, 120.0);  // 0.3% of a minute, about 180 ms, less the first buffer
}

// A change of speed starts a new deadline: time a machine too slow for
// fast-forward lost is not made up at normal speed.
TEST_F(Pacing, NewSpeedStartsFromNowInsteadOfCatchingUp) {
    uint64_t frequency = SDL_GetPerformanceFrequency();
    pacing_step slice = pacing_ticks(frequency, guest_cycles_per_frame, 0, 250);
    paced_speed_percent = 250;
    fast_forward_held = true;
    pacing_deadline = SDL_GetPerformanceCounter() - 2 * slice.ticks;  // behind, short of a resync
    pace_frame(0);
    uint64_t behind = pacing_deadline;
    EXPECT_LT(behind, SDL_GetPerformanceCounter());  // at the same speed the lag is kept
    fast_forward_held = false;
    uint64_t before = SDL_GetPerformanceCounter();
    pace_frame(0);
    EXPECT_GE(pacing_deadline, before + pacing_ticks(frequency, guest_cycles_per_frame, 0, 100).ticks);
    EXPECT_EQ(paced_speed_percent, 100u);
}
