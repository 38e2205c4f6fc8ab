// Audio debug capture ("debug_audio.raw") and trace ("debug_audio_trace.log")
// written into the current directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apu_rig.h"
#include "diag/diag.h"
#include "persist/persist.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the capture and the trace through real contexts and compares the files, the console
// messages and the samples the host received. The outputs are switched by process-wide settings,
// which the fixture turns off again after each test, while a temporary working directory keeps the
// files apart. A context created after the switch feeds the outputs, and destroying or resetting
// it closes them, so several tests keep the rig in an inner block and check the results after it.
// Samples are batched, so audio_flush comes before a look at the files while a context is still
// alive.
constexpr uint64_t cycles_per_second = 4194304;

// The trace while it is written: its stage beside the file, which holds each
// line as soon as it is written; the file takes its place when it is closed.
const std::string trace_being_written = std::string(audio_trace_file_name) + staging_suffix;

size_t count_of(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // The search resumes one character after each hit, so overlapping matches count too.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

void write_text(const fs::path& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is on disk when the
    // function returns.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::pair<int16_t, int16_t>> read_capture(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::pair<int16_t, int16_t>> frames;
    unsigned char bytes[4];
    // A frame is four bytes, left then right, each a little-endian 16-bit value: 00 1E reads as
    // 0x1E00 = 7,680. An incomplete frame at the end is dropped.
    while (in.read(reinterpret_cast<char*>(bytes), 4)) {
        auto left = static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
        auto right = static_cast<int16_t>(bytes[2] | (bytes[3] << 8));
        frames.emplace_back(left, right);
    }
    return frames;
}

// A tone on channel 1, so that captured data is not all zero.
void play_tone(apu_rig& rig) {
    rig.write(0xFF25, 0x11);
    rig.write(0xFF11, 0x80);
    rig.write(0xFF12, 0xF0);
    rig.write(0xFF13, 0x00);
    // The frequency is 0x700, so a duty step takes (2048 - 1792) x 4 = 1,024 cycles and the eight
    // of them make a 512 Hz tone.
    rig.write(0xFF14, 0x87);
}

// Each test runs in a directory of its own and leaves both outputs off.
class AudioDebug : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/pq_audio_debug_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Switching the outputs off closes their files, which has to happen before the directory
        // goes away.
        audio_debug_set_capture(false);
        audio_debug_set_trace(false);
        // 0 brings back the default of ten seconds.
        audio_debug_set_capture_seconds(0);
        // The process must leave the directory before it is removed, and later tests need a
        // working directory that exists.
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    fs::path previous_;
};

TEST_F(AudioDebug, CaptureSecondsGiveTheFrameLimit) {
    struct limit_case {
        uint32_t seconds;
        int32_t frames;
    };
    // The limit is seconds x 44,100, held to the largest int32_t: 48,695 seconds still fit, while
    // 48,696 would give 2,147,493,600 and are cut to 0x7FFFFFFF.
    const limit_case cases[] = {
        {0, 441000}, {1, 44100}, {10, 441000}, {48695, 2147449500}, {48696, 0x7FFFFFFF}, {50000, 0x7FFFFFFF},
    };
    for (const limit_case& c : cases) {
        audio_debug_set_capture_seconds(c.seconds);
        EXPECT_EQ(audio_debug.capture_limit, c.frames) << c.seconds;
    }
}

TEST_F(AudioDebug, CaptureWritesExactlyItsDurationAndSaysSoOnce) {
    testing::internal::CaptureStdout();
    audio_debug_set_capture_seconds(1);
    audio_debug_set_capture(true);
    {
        apu_rig rig;
        play_tone(rig);
        // Half a second more than the capture holds, so it has to stop by itself at 44,100 frames
        // while samples keep coming.
        rig.run(cycles_per_second * 3 / 2, 16);
        audio_flush(rig.ctx);
        // The context is still alive here: the file is in place as soon as the capture reaches its
        // length, not only at close.
        std::vector<std::pair<int16_t, int16_t>> frames = read_capture("debug_audio.raw");
        ASSERT_EQ(frames.size(), 44100u);
        EXPECT_EQ(fs::file_size("debug_audio.raw"), 176400u);
        std::vector<std::pair<int16_t, int16_t>> first_second(rig.samples.begin(), rig.samples.begin() + 44100);
        EXPECT_EQ(frames, first_second) << "the capture holds the pairs the host received";
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "[AUDIO] Debug audio capture enabled\n"), 1u);
    EXPECT_EQ(count_of(out, "[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw\n"), 1u) << out;
    EXPECT_EQ(count_of(out, "complete"), 1u);
}

TEST_F(AudioDebug, DefaultCaptureIsTenSeconds) {
    testing::internal::CaptureStdout();
    audio_debug_set_capture(true);
    {
        apu_rig rig;
        play_tone(rig);
        // The extra 1,000 cycles are worth about ten samples and carry the run past the limit of
        // 441,000.
        rig.run(cycles_per_second * 10 + 1000, 96);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 1764000u);
    EXPECT_EQ(count_of(out, "Wrote 441000 samples"), 1u) << out;
}

TEST_F(AudioDebug, ResetOrSwitchingRestartsTheCaptureInANewFile) {
    testing::internal::CaptureStdout();
    audio_debug_set_capture_seconds(1);
    audio_debug_set_capture(true);
    // One context lives through all three captures, so each restart comes from the switch or the
    // reset and not from a new rig.
    apu_rig rig;
    rig.run(cycles_per_second / 2);
    audio_flush(rig.ctx);
    audio_debug_set_capture(false);  // closes and flushes the short capture
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 22050u * 4);
    audio_debug_set_capture(true);
    rig.run(cycles_per_second / 4);
    audio_flush(rig.ctx);
    context_reset(rig.ctx, true);  // a reset closes the file too
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 11025u * 4);
    // An eighth of a second is 5,512.5 samples, so 5,512 whole frames are written.
    rig.run(cycles_per_second / 8);
    audio_flush(rig.ctx);
    audio_debug_close();
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 5512u * 4);
    std::string out = testing::internal::GetCapturedStdout();
    // A capture closed before its limit keeps its frames but does not report completion.
    EXPECT_EQ(count_of(out, "complete"), 0u);
}

// A capture and a trace are written beside their files, under the locked
// names another program started in the same folder is refused for: the
// earlier files stay whole until the new ones are complete (the capture at
// its length, the trace when it is closed).
TEST_F(AudioDebug, OutputsAreWrittenBesideTheirFilesUntilComplete) {
    const std::string capture_being_written = std::string(audio_capture_file_name) + staging_suffix;
    // The old contents must be there before the outputs are switched on, to show that opening does
    // not truncate them.
    write_text(audio_capture_file_name, "earlier capture");
    write_text(audio_trace_file_name, "earlier trace\n");
    testing::internal::CaptureStdout();
    audio_debug_set_capture_seconds(1);
    audio_debug_set_capture(true);
    audio_debug_set_trace(true);
    {
        apu_rig rig;
        rig.run(cycles_per_second / 2);
        audio_flush(rig.ctx);
        EXPECT_EQ(test_support::read_text(audio_capture_file_name), "earlier capture");
        EXPECT_EQ(test_support::read_text(audio_trace_file_name), "earlier trace\n");
        EXPECT_TRUE(fs::exists(capture_being_written));
        // rfind with position 0 tests for a prefix. at(0) throws if the trace is missing or empty,
        // where plain indexing would be undefined.
        EXPECT_EQ(read_lines(trace_being_written).at(0).rfind("[STATE] cyc=0 reason=reset ", 0), 0u);
        // This brings the total to 1.25 seconds: the capture passes its limit and replaces the old
        // file, while the trace stays open and its old file whole.
        rig.run(cycles_per_second * 3 / 4);
        audio_flush(rig.ctx);
        EXPECT_EQ(fs::file_size(audio_capture_file_name), 176400u);
        EXPECT_FALSE(fs::exists(capture_being_written));
        EXPECT_EQ(test_support::read_text(audio_trace_file_name), "earlier trace\n");
    }
    testing::internal::GetCapturedStdout();
    // Leaving the block destroyed the context, which closed the trace and moved it into place.
    EXPECT_FALSE(fs::exists(trace_being_written));
    EXPECT_EQ(read_lines(audio_trace_file_name).at(0).rfind("[STATE] cyc=0 reason=reset ", 0), 0u);
}

// "debug_audio.raw" as a directory cannot be opened; as a link to /dev/full
// it opens but every write fails.
struct capture_failure_case {
    const char* name;
    bool device_full;
    const char* message;
};

const capture_failure_case capture_failures[] = {
    {"open", false, "[AUDIO] Debug capture failed: could not open debug_audio.raw"},
    {"write", true, "[AUDIO] Debug capture failed: could not write debug_audio.raw"},
};

TEST_F(AudioDebug, CaptureThatFailsSaysSoOnceAndNeverCompletes) {
    audio_debug_set_capture_seconds(1);
    for (const capture_failure_case& c : capture_failures) {
        if (c.device_full && !fs::exists("/dev/full")) continue;
        if (c.device_full) {
            fs::create_symlink("/dev/full", "debug_audio.raw");
        } else {
            fs::create_directory("debug_audio.raw");
        }
        testing::internal::CaptureStdout();
        // Both streams are captured because the enabling message goes to stdout and the failure to
        // stderr; the last count below needs the two together.
        testing::internal::CaptureStderr();
        audio_debug_set_capture(true);
        {
            apu_rig rig;
            play_tone(rig);
            rig.run(cycles_per_second * 2, 16);
            context_reset(rig.ctx, true);  // closes and restarts, but does not try again
            rig.run(cycles_per_second * 2, 16);
        }
        // Switching off also ends the failed state, so that the next round reports its own
        // failure.
        audio_debug_set_capture(false);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_of(err, c.message), 1u) << c.name << ": " << err;
        EXPECT_EQ(count_of(out, "complete"), 0u) << c.name << ": " << out;
        EXPECT_EQ(count_of(out + err, "[AUDIO]"), 2u) << c.name << ": enabled and failed, nothing else";
        // This removes the empty directory, or the link itself and not the device it points to,
        // and frees the name for the next round.
        fs::remove("debug_audio.raw");
    }

    // Switching the capture on again tries again.
    testing::internal::CaptureStdout();
    audio_debug_set_capture(true);
    {
        apu_rig rig;
        // The 4,000 cycles past the second are about 42 samples, enough to pass the limit.
        rig.run(cycles_per_second + 4000, 16);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "Wrote 44100 samples"), 1u) << out;
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 176400u);
}

TEST_F(AudioDebug, ShortCaptureThatCannotWriteFailsAtClose) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    fs::create_symlink("/dev/full", "debug_audio.raw");
    testing::internal::CaptureStderr();
    audio_debug_set_capture(true);
    {
        apu_rig rig;
        // So few frames stay in the buffer, and the write error first shows when the context is
        // destroyed and the capture closed.
        rig.run(9600);  // 100 frames, fewer than one block
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[AUDIO] Debug capture failed: could not write debug_audio.raw"), 1u) << err;
    EXPECT_TRUE(output_failure_noted()) << "the run ends with status 1";
    // The failure mark outlives the context, so it is cleared to keep it out of later tests.
    clear_output_failures();
}

TEST_F(AudioDebug, TraceStartsWithResetAndLogsEveryWrite) {
    testing::internal::CaptureStdout();
    // The trace has to be on before the rig exists, or the reset at cycle 0 would be missing from
    // it.
    audio_debug_set_trace(true);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[AUDIO] Debug audio trace enabled\n");
    apu_rig rig;
    // Bus writes do not advance the clock, so the lines that follow carry cyc=1000.
    rig.run(1000);
    rig.write(0xFF12, 0xF0);
    rig.write(0xFF14, 0x87);
    rig.write(0xFF15, 0x01);
    rig.write(0xFF26, 0x00);
    rig.write(0xFF11, 0x80);  // ignored while off, but traced
    rig.write(0xFF30, 0x12);
    rig.write(0xFF26, 0x80);
    audio_debug_close();

    std::vector<std::string> lines = read_lines("debug_audio_trace.log");
    // A trigger and a power change add a state line after their write; the other writes leave a
    // single line. Triggering with length 0 loads 64, hence len=64.
    const std::vector<std::string> expected = {
        "[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1 | ch1 en=0 len=0 vol=0 duty=2 freq=1792 pos=0 | ch2 "
        "en=0 len=0 vol=0 duty=0 freq=1792 pos=0 | ch3 en=0 len=0 level=0 freq=1792 pos=0 | ch4 en=0 len=0 vol=0 "
        "poly=00 lfsr=0000",
        "[WRITE] cyc=1000 addr=FF12 NR12 <= F0",
        "[WRITE] cyc=1000 addr=FF14 NR14 <= 87",
        "[STATE] cyc=1000 reason=trigger-ch1 nr50=77 nr51=F3 nr52=F1 | ch1 en=1 len=64 vol=15 duty=2 freq=1792 "
        "pos=0 | ch2 en=0 len=0 vol=0 duty=0 freq=1792 pos=0 | ch3 en=0 len=0 level=0 freq=1792 pos=0 | ch4 en=0 "
        "len=0 vol=0 poly=00 lfsr=0000",
        "[WRITE] cyc=1000 addr=FF15 WAVE <= 01",
        "[WRITE] cyc=1000 addr=FF26 NR52 <= 00",
        "[STATE] cyc=1000 reason=nr52-power-off nr50=00 nr51=00 nr52=01 | ch1 en=0 len=0 vol=0 duty=0 freq=0 pos=0 "
        "| ch2 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | ch3 en=0 len=0 level=0 freq=0 pos=0 | ch4 en=0 len=0 vol=0 "
        "poly=00 lfsr=0000",
        "[WRITE] cyc=1000 addr=FF11 NR11 <= 80",
        "[WRITE] cyc=1000 addr=FF30 WAVE <= 12",
        "[WRITE] cyc=1000 addr=FF26 NR52 <= 80",
        "[STATE] cyc=1000 reason=nr52-power-on nr50=00 nr51=00 nr52=81 | ch1 en=0 len=0 vol=0 duty=0 freq=0 pos=0 "
        "| ch2 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | ch3 en=0 len=0 level=0 freq=0 pos=0 | ch4 en=0 len=0 vol=0 "
        "poly=00 lfsr=0000",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(AudioDebug, SilentSecondWritesOnlyTheSummary) {
    audio_debug_set_trace(true);
    apu_rig rig;
    // Sample 44,100 falls exactly on cycle 4,194,304, so stopping four cycles short leaves 44,099
    // and no summary yet.
    rig.run(cycles_per_second - 4);
    audio_flush(rig.ctx);
    ASSERT_EQ(rig.samples.size(), 44099u);
    EXPECT_EQ(count_of(test_support::read_text(trace_being_written), "[SECOND"), 0u);
    rig.run(4);
    audio_flush(rig.ctx);
    std::vector<std::string> lines = read_lines(trace_being_written);
    // The three lines are the reset state, the summary and the state that goes with it. Without a
    // sound there is no first-nonzero line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[SECOND 1] cyc=4194304 nonzero=0/44100 peak=0 ch1=0 ch2=0 ch3=0 ch4=0");
    EXPECT_NE(lines[2].find("[STATE] cyc=4194304 reason=second-summary "), std::string::npos) << lines[2];
}

TEST_F(AudioDebug, FirstAudibleSampleAndSecondSummary) {
    audio_debug_set_trace(true);
    apu_rig rig;
    rig.write(0xFF25, 0x11);
    rig.write(0xFF11, 0x80);
    rig.write(0xFF12, 0xF0);
    // Silence first, so that the first audible sample lies well away from sample 1 and its number
    // and time are worth checking.
    rig.run(50000);
    rig.write(0xFF14, 0x87);  // duty 2 starts high: +7,680 on both sides
    rig.run(cycles_per_second - 50000);
    audio_flush(rig.ctx);
    // The expected position is taken from the samples the host received, not from the trace
    // itself.
    size_t first = 0;
    while (first < rig.samples.size() && rig.samples[first].first == 0) ++first;
    ASSERT_LT(first, rig.samples.size());

    std::vector<std::string> lines = read_lines(trace_being_written);
    std::vector<std::string> tags;
    // The tag ends at the first space, so "[SECOND 1]" becomes "[SECOND".
    for (const std::string& line : lines) tags.push_back(line.substr(0, line.find(' ')));
    const std::vector<std::string> expected_tags = {"[STATE]", "[WRITE]", "[WRITE]", "[WRITE]", "[WRITE]", "[STATE]",
                                                    "[FIRST-NONZERO]", "[STATE]", "[SECOND", "[STATE]"};
    ASSERT_EQ(tags, expected_tags);
    char expected[160];
    // Samples are numbered from 1, hence first + 1. The text stops at "cyc=" because the cycle is
    // not worked out here.
    std::snprintf(expected, sizeof(expected), "[FIRST-NONZERO] sample=%zu time_ms=%.2f cyc=", first + 1,
                  (first + 1) * 1000.0 / 44100.0);
    EXPECT_EQ(lines[6].rfind(expected, 0), 0u) << lines[6] << "\n" << expected;
    EXPECT_NE(lines[6].find(" left=7680 right=7680 ch=[15,0,0,0]"), std::string::npos) << lines[6];
    EXPECT_NE(lines[7].find("reason=first-nonzero"), std::string::npos);
    // This holds only if no sample after the first audible one is 0, so the low half of the tone
    // has to be non-zero as well.
    EXPECT_NE(lines[8].find("nonzero=" + std::to_string(44100 - first) + "/44100 peak="), std::string::npos)
        << lines[8];
    EXPECT_NE(lines[8].find("ch1=" + std::to_string(44100 - first) + " ch2=0 ch3=0 ch4=0"), std::string::npos)
        << lines[8];
}

TEST_F(AudioDebug, TraceThatCannotOpenSaysSoOnce) {
    fs::create_directory("debug_audio_trace.log");
    testing::internal::CaptureStderr();
    audio_debug_set_trace(true);
    {
        apu_rig rig;
        // Each write would log a line, so fifty of them show that the failed open is not reported
        // again.
        for (int i = 0; i < 50; ++i) rig.write(0xFF24, 0x77);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[AUDIO] Debug audio trace failed: could not open debug_audio_trace.log"), 1u) << err;
    EXPECT_TRUE(output_failure_noted()) << "the run ends with status 1";
    clear_output_failures();
}

TEST(AudioDebugNames, RegisterNames) {
    struct name_case {
        uint16_t address;
        const char* name;
    };
    // Addresses without a register name fall back to "WAVE": the gaps at 0xFF15 and 0xFF1F, the
    // range from 0xFF27 on, and 0xFF0F below the unit.
    const name_case cases[] = {
        {0xFF10, "NR10"}, {0xFF14, "NR14"}, {0xFF15, "WAVE"}, {0xFF16, "NR21"}, {0xFF19, "NR24"},
        {0xFF1A, "NR30"}, {0xFF1E, "NR34"}, {0xFF1F, "WAVE"}, {0xFF20, "NR41"}, {0xFF23, "NR44"},
        {0xFF24, "NR50"}, {0xFF25, "NR51"}, {0xFF26, "NR52"}, {0xFF27, "WAVE"}, {0xFF2F, "WAVE"},
        {0xFF30, "WAVE"}, {0xFF3F, "WAVE"}, {0xFF0F, "WAVE"},
    };
    for (const name_case& c : cases) EXPECT_STREQ(apu_register_name(c.address), c.name) << std::hex << c.address;
}

}  // namespace
