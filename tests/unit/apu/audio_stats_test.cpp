// Audio output statistics: counters, the per-second update, the console
// lines and the overlay summary.
#include <gtest/gtest.h>

#include <string>

#include "apu_rig.h"

namespace {

// Feeds the audio statistics by hand, with made-up millisecond times, and checks the counters, the
// console lines and the overlay text. The statistics are one global object, so the fixture resets
// it before each test. The add and count functions raise a running counter and a total together;
// audio_stats_update, once a second or more has passed, turns the running counters into a rate and
// last values and zeroes them, while the totals stay. The first update only sets the starting
// time, so tests that measure an interval call it before adding anything.
class AudioStats : public testing::Test {
protected:
    void SetUp() override { audio_stats_reset(); }
};

TEST_F(AudioStats, ResetEnablesQuietCounting) {
    // The fixture has just reset everything, so the fields are dirtied first to show that the
    // reset changes them.
    audio_stats.generated = 9;
    audio_stats.stats_verbose = 1;
    audio_stats_reset();
    EXPECT_EQ(audio_stats.generated, 0u);
    EXPECT_EQ(audio_stats.stats_enabled, 1);
    EXPECT_EQ(audio_stats.stats_verbose, 0);
}

TEST_F(AudioStats, MixerCountsEveryGeneratedSample) {
    apu_rig rig;  // creating a context with audio resets the statistics
    rig.run(4194304);
    audio_flush(rig.ctx);
    EXPECT_EQ(audio_stats.generated, 44100u);
    EXPECT_EQ(audio_stats.total_generated, 44100u);
}

TEST_F(AudioStats, CountersAddOnlyWhileEnabled) {
    audio_stats_add_queued(10);
    audio_stats_add_dropped(3);
    audio_stats_add_underruns(7);
    audio_stats_count_generated();
    EXPECT_EQ(audio_stats.queued, 10u);
    EXPECT_EQ(audio_stats.total_queued, 10u);
    EXPECT_EQ(audio_stats.dropped, 3u);
    EXPECT_EQ(audio_stats.total_dropped, 3u);
    EXPECT_EQ(audio_stats.underruns, 7u);
    EXPECT_EQ(audio_stats.total_underruns, 7u);
    EXPECT_EQ(audio_stats.generated, 1u);
    audio_stats.stats_enabled = 0;
    audio_stats_add_queued(10);
    audio_stats_add_dropped(3);
    audio_stats_add_underruns(7);
    audio_stats_count_generated();
    // The update is switched off too: it does not even set the starting time, so last_update_ms
    // stays 0.
    audio_stats_update(5000);
    EXPECT_EQ(audio_stats.total_queued, 10u);
    EXPECT_EQ(audio_stats.total_dropped, 3u);
    EXPECT_EQ(audio_stats.total_underruns, 7u);
    EXPECT_EQ(audio_stats.total_generated, 1u);
    EXPECT_EQ(audio_stats.last_update_ms, 0u);
}

TEST_F(AudioStats, BufferFiguresAreNotGated) {
    audio_stats.stats_enabled = 0;
    // 2,205 samples at 44,100 Hz last 50 ms.
    audio_stats_set_buffer(2205, 16384, 44100);
    EXPECT_EQ(audio_stats.buffer_fill, 2205u);
    EXPECT_EQ(audio_stats.buffer_capacity, 16384u);
    EXPECT_FLOAT_EQ(audio_stats.buffer_ms, 50.0f);
    audio_stats_set_buffer(100, 16384, 0);  // rate 0 keeps the last milliseconds
    EXPECT_FLOAT_EQ(audio_stats.buffer_ms, 50.0f);
    EXPECT_EQ(audio_stats.buffer_fill, 100u);
    // The maximum keeps the highest fill seen, though the fill itself has dropped to 100.
    EXPECT_EQ(audio_stats.buffer_fill_max, 2205u);
}

TEST_F(AudioStats, FirstUpdateOnlyStartsTheClock) {
    audio_stats_set_verbose(true);
    for (int i = 0; i < 500; ++i) audio_stats_count_generated();
    testing::internal::CaptureStdout();
    audio_stats_update(10000);
    // Only 999 ms after the start, so the interval stays open and the 500 samples remain in the
    // running counter.
    audio_stats_update(10999);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(audio_stats.last_update_ms, 10000u);
    EXPECT_EQ(audio_stats.generated, 500u);
}

TEST_F(AudioStats, UpdateMeasuresTheRateAndPrints) {
    audio_stats_set_verbose(true);
    audio_stats_update(1000);
    for (int i = 0; i < 66150; ++i) audio_stats_count_generated();
    audio_stats_add_queued(66000);
    audio_stats_add_underruns(12);
    audio_stats_set_buffer(4410, 16384, 44100);
    testing::internal::CaptureStdout();
    // The rate uses the time that really passed: 66,150 samples in 1,500 ms are 44,100 Hz.
    audio_stats_update(2500);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "[AUDIO] Rate: 44100 Hz (expected: 44100) | Generated: 66150 | Queued: 66000 | Dropped: 0 | Buffer: "
              "4410/16384 samples (100.0 ms) | Underruns: 12\n");
    EXPECT_FLOAT_EQ(audio_stats.rate_hz, 44100.0f);
    EXPECT_EQ(audio_stats.generated_last, 66150u);
    EXPECT_EQ(audio_stats.queued_last, 66000u);
    EXPECT_EQ(audio_stats.generated, 0u);
    EXPECT_EQ(audio_stats.underruns, 0u);
    EXPECT_EQ(audio_stats.total_underruns, 12u);
    EXPECT_EQ(audio_stats.last_update_ms, 2500u);
}

TEST_F(AudioStats, WarningsForDropsAndLowBuffer) {
    audio_stats_set_verbose(true);
    audio_stats_update(1);
    for (int i = 0; i < 44100; ++i) audio_stats_count_generated();
    audio_stats_add_dropped(441);
    // The printed 5.0 is this value rounded to one decimal.
    audio_stats_set_buffer(220, 16384, 44100);  // 4.99 ms
    testing::internal::CaptureStdout();
    audio_stats_update(1001);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\n[AUDIO] WARNING: 1.0% samples dropped!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n[AUDIO] WARNING: Low buffer (5.0 ms) - risk of underrun!\n"), std::string::npos) << out;
}

TEST_F(AudioStats, QuietUpdatePrintsNothing) {
    audio_stats_update(1);
    audio_stats_add_dropped(5);
    testing::internal::CaptureStdout();
    audio_stats_update(1001);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Without verbose output the interval is closed all the same, and its drops move to the last
    // value.
    EXPECT_EQ(audio_stats.dropped_last, 5u);
}

TEST_F(AudioStats, OverlayBeforeAnyUpdate) {
    // With nothing generated the drop rate has to read 0.00% and not divide by zero; an empty
    // buffer counts as low.
    EXPECT_STREQ(audio_stats_overlay_text(),
                 "Audio: 0 Hz | Buf: 0 ms | Fill: 0/0 | LOW BUF\nDropped: 0 | Underruns: 0 | Drop Rate: 0.00%");
}

TEST_F(AudioStats, OverlayStatusWord) {
    audio_stats_update(1);
    audio_stats_set_buffer(8820, 16384, 44100);  // 200 ms
    for (int i = 0; i < 1000; ++i) audio_stats_count_generated();
    // 10 drops against 1,000 generated samples give the 1.00%, and they win over the healthy 200
    // ms buffer.
    audio_stats_add_dropped(10);
    audio_stats_update(1001);
    EXPECT_STREQ(audio_stats_overlay_text(),
                 "Audio: 1000 Hz | Buf: 200 ms | Fill: 8820/16384 | DROPS!\nDropped: 10 | Underruns: 0 | Drop Rate: "
                 "1.00%");
    // A second with an underrun but no drop.
    audio_stats_update(2001);
    audio_stats_add_underruns(3);
    // The word changes without another update, because underruns show while they are still being
    // counted; the drops above came from the interval just closed.
    EXPECT_NE(std::string(audio_stats_overlay_text()).find("| XRUN\n"), std::string::npos);
    // The next second with neither: by the fill.
    audio_stats_update(3001);
    // The update at 3001 zeroed the running underruns, so the 200 ms buffer decides.
    EXPECT_NE(std::string(audio_stats_overlay_text()).find("| OK\n"), std::string::npos);
    audio_stats_set_buffer(441, 16384, 44100);  // 10 ms
    EXPECT_NE(std::string(audio_stats_overlay_text()).find("| LOW BUF\n"), std::string::npos);
}

}  // namespace
