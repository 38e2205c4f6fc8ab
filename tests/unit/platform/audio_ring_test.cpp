// The sample ring between the sound unit and the audio thread: ordering
// across threads, underrun counting, full-ring drops, mute and volume, and
// the device thresholds.
#include <random>
#include <thread>
#include <vector>

#include "front_end_fixture.h"

namespace {

// The callback takes its length in bytes, four to a stereo frame. The (7, 7) fill decodes to 7 *
// 65536 + 7 = 458759, past any frame number sent here, so a frame the callback leaves unwritten
// cannot pass for silence or data.
std::vector<sample_frame> play(int32_t frames) {
    std::vector<sample_frame> out(frames, sample_frame{7, 7});
    audio_stream_callback(nullptr, reinterpret_cast<uint8_t*>(out.data()), frames * 4);
    return out;
}

// Frame number n >= 1 as a stereo pair; (0, 0) is never a frame number.
sample_frame encode(uint32_t n) { return {static_cast<int16_t>(n & 0xFFFF), static_cast<int16_t>(n >> 16)}; }
// Each half goes through uint16_t before widening because a half above 32767 is stored negative:
// 40000 becomes -25536, and sign extension would overwrite the upper half.
uint32_t decode(sample_frame f) {
    return static_cast<uint16_t>(f.left) | (static_cast<uint32_t>(static_cast<uint16_t>(f.right)) << 16);
}

}  // namespace

TEST_F(FrontEnd, RingCarriesEveryFrameOnceInOrderAcrossThreads) {
    constexpr uint32_t total = 400000;
    uint64_t dropped_pushes = 0;
    std::atomic<bool> producer_done{false};
    std::thread producer([&] {
        for (uint32_t n = 1; n <= total;) {
            sample_frame f = encode(n);
            if (push_audio_sample(f.left, f.right)) {
                ++n;
            } else {
                ++dropped_pushes;  // full: the pair is lost, so send it again
                std::this_thread::yield();
            }
        }
        // Frames short of a full batch stay invisible to the reader until published, so this must
        // come before the flag. Otherwise the reader could see the flag set and the ring empty,
        // and stop early.
        publish_audio_samples();
        producer_done.store(true);
    });

    std::vector<uint32_t> received;
    received.reserve(total);
    uint64_t silent_frames = 0;
    uint64_t requested = 0;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int32_t> size(1, 3000);
    while (received.size() < total) {
        // Read before the fill level: once the flag is set nothing more is published, so an empty
        // ring then means the end. Without that way out, lost frames would keep the loop running
        // forever.
        bool finished = producer_done.load();
        int32_t frames = size(random);
        requested += frames;
        for (sample_frame f : play(frames)) {
            if (f.left == 0 && f.right == 0) {
                ++silent_frames;
            } else {
                received.push_back(decode(f));
            }
        }
        if (finished && get_audio_ring_fill() == 0) break;
    }
    // Must come before the ASSERTs, which return on failure: destroying a std::thread that is
    // still joinable ends the process.
    producer.join();

    ASSERT_EQ(received.size(), total);
    for (uint32_t i = 0; i < total; ++i) ASSERT_EQ(received[i], i + 1) << "at " << i;
    // Real frames are never (0, 0), so the silence heard must match the ring's own count, and data
    // plus silence must make up the frames requested.
    EXPECT_EQ(audio_ring.underrun_frames.load(), silent_frames);
    EXPECT_EQ(requested, total + silent_frames);
    EXPECT_EQ(audio_ring.published_frames, total);
    EXPECT_GT(audio_ring.publish_count, 0u);
    (void)dropped_pushes;
}

TEST_F(FrontEnd, ShortCallbackFillsWithSilenceAndCountsTheGap) {
    for (int i = 1; i <= 100; ++i) push_audio_sample(static_cast<int16_t>(i), static_cast<int16_t>(-i));
    publish_audio_samples();
    std::vector<sample_frame> out = play(2048);
    EXPECT_EQ(out[0].left, 1);
    EXPECT_EQ(out[99].right, -100);
    for (int i = 100; i < 2048; ++i) ASSERT_TRUE(out[i].left == 0 && out[i].right == 0) << i;
    EXPECT_EQ(audio_ring.underrun_frames.load(), 1948u);
    EXPECT_EQ(audio_underrun_count(), 1948u);
}

TEST_F(FrontEnd, FramesWaitForTheirBatchOfThirtyTwo) {
    for (int i = 0; i < 31; ++i) push_audio_sample(1, 1);
    EXPECT_EQ(get_audio_ring_fill(), 0u);  // not yet published
    push_audio_sample(1, 1);
    EXPECT_EQ(get_audio_ring_fill(), 32u);
    EXPECT_EQ(audio_ring.publish_count, 1u);
}

TEST_F(FrontEnd, FullRingDropsTheNewPair) {
    for (uint32_t i = 0; i < audio_ring_capacity - 1; ++i) ASSERT_TRUE(push_audio_sample(1, 2));
    EXPECT_FALSE(push_audio_sample(3, 4));
    EXPECT_EQ(get_audio_ring_fill(), audio_ring_capacity - 1);  // the drop published the rest
    // Asks for one frame more than the ring accepted, so the last index shows what follows the
    // final stored pair.
    std::vector<sample_frame> out = play(audio_ring_capacity);
    EXPECT_EQ(out[audio_ring_capacity - 2].left, 1);
    EXPECT_EQ(out[audio_ring_capacity - 1].left, 0);  // the dropped pair never plays
}

TEST_F(FrontEnd, VolumeScalesAndClampsMuteSilencesButConsumes) {
    const int16_t in[][2] = {{30000, -30000}, {1000, -1001}, {-32768, 32767}};
    for (auto& pair : in) push_audio_sample(pair[0], pair[1]);
    publish_audio_samples();
    // At 150 percent 30000 becomes 45000 and is clamped to 32767; -32768 becomes -49152 and is
    // clamped to -32768.
    audio_volume_percent.store(150);
    std::vector<sample_frame> out = play(3);
    EXPECT_EQ(out[0].left, 32767);
    EXPECT_EQ(out[0].right, -32768);
    EXPECT_EQ(out[1].left, 1500);
    EXPECT_EQ(out[1].right, -1501);  // -1501.5 truncated toward zero
    EXPECT_EQ(out[2].left, -32768);

    audio_volume_percent.store(33);
    push_audio_sample(1000, -1000);
    publish_audio_samples();
    out = play(1);
    EXPECT_EQ(out[0].left, 330);
    EXPECT_EQ(out[0].right, -330);

    // The first round mutes at full volume, the second sets volume 0 unmuted, so each is shown to
    // silence by itself. Neither may count as an underrun.
    for (bool mute : {true, false}) {
        audio_muted.store(mute);
        audio_volume_percent.store(mute ? 100 : 0);
        for (int i = 0; i < 10; ++i) push_audio_sample(5000, 5000);
        publish_audio_samples();
        out = play(10);
        for (sample_frame f : out) EXPECT_TRUE(f.left == 0 && f.right == 0);
        EXPECT_EQ(get_audio_ring_fill(), 0u);  // consumed all the same
    }
    EXPECT_EQ(audio_ring.underrun_frames.load(), 0u);
}

TEST_F(FrontEnd, RingWrapsAroundTheEndOfStorage) {
    for (uint32_t round = 0; round < 3; ++round) {
        for (uint32_t i = 1; i <= 10000; ++i) {
            sample_frame f = encode(round * 10000 + i);
            ASSERT_TRUE(push_audio_sample(f.left, f.right));
        }
        // 10000 frames are 312 batches of 32 with 16 left over; this call makes those 16 readable
        // before play() asks for them.
        publish_audio_samples();
        std::vector<sample_frame> out = play(10000);
        for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(decode(out[i]), round * 10000 + i + 1);
    }
}

TEST_F(FrontEnd, SinkDiscardsWhileOutputIsInactive) {
    audio_sample_sink(nullptr, 100, 100);  // no device open
    // Rules out the batching as the reason for an empty ring, since a lone pair would not show up
    // before its batch is published anyway.
    publish_audio_samples();
    EXPECT_EQ(get_audio_ring_fill(), 0u);
    EXPECT_FALSE(audio_fed_since_pace);
}

TEST_F(FrontEnd, StartThresholdAndLowWater) {
    // 21 ms at 44100 Hz is 926.1 frames, so the start is 927 and the low water half of that,
    // rounded down to 463. 20 ms gives 882, raised to the 2048 buffer; 250 ms at 48000 Hz gives
    // 12000, cut to 8192.
    struct {
        uint32_t rate, buffer, latency, start, low;
    } cases[] = {
        {44100, 0, 80, 3528, 1764},    // the defaults
        {44100, 2048, 80, 3528, 1764},
        {44100, 2048, 20, 2048, 1024}, // raised to the device buffer
        {0, 0, 1, 512, 256},           // closed device: 44,100 Hz and 512 frames at least
        {48000, 512, 250, 8192, 4096}, // capped
        {44100, 0, 21, 927, 463},      // rounded up to whole frames
    };
    for (const auto& c : cases) {
        audio_device_rate = c.rate;
        audio_device_buffer = c.buffer;
        audio_latency_ms = c.latency;
        update_audio_thresholds();
        EXPECT_EQ(audio_start_threshold, c.start) << c.rate << "/" << c.buffer << "/" << c.latency;
        EXPECT_EQ(audio_low_water, c.low);
    }
    audio_device_rate = 44100;
    audio_device_buffer = 0;
    audio_latency_ms = 80;
}

TEST_F(FrontEnd, ClearingTheRingRestartsOutputAndKeepsOrResetsStatistics) {
    // 64 frames are two full batches, readable without a publish call. Asking for 100 then records
    // 36 underrun frames, which the first reset must keep and the second must zero.
    for (int i = 0; i < 64; ++i) push_audio_sample(1, 1);
    play(100);
    audio_started = true;
    reset_audio_buffer(true);
    EXPECT_EQ(get_audio_ring_fill(), 0u);
    EXPECT_FALSE(audio_started);
    EXPECT_EQ(audio_ring.underrun_frames.load(), 36u);
    EXPECT_EQ(audio_ring.published_frames, 64u);
    reset_audio_buffer(false);
    EXPECT_EQ(audio_ring.underrun_frames.load(), 0u);
    EXPECT_EQ(audio_ring.published_frames, 0u);
    EXPECT_EQ(audio_ring.publish_count, 0u);
}
