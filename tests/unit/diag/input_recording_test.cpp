// Live-input recording: the file it writes, and its replay through an
// input script at the same polls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/core_test_support.h"
#include "diag/diag.h"
#include "diag/diag_test_support.h"

namespace {

using diag_test::read_text;
using diag_test::scratch_dir;

// One input poll: the cycle count and the buttons held at that moment. The masks are active low,
// so 0xFF means nothing is held. In the tables below dpad 0xFE is R and 0xFB is U, while buttons
// 0xFE is A, 0xFD is B and 0xF7 is S.
struct poll {
    uint64_t cycles;
    uint8_t dpad, buttons;
};

// Swallows the start message. GoogleTest allows one stderr capture at a time, so this must not be
// called while another is open.
void start_quietly(const std::string& path) {
    testing::internal::CaptureStderr();
    start_input_recording(path.c_str());
    testing::internal::GetCapturedStderr();
}

void play(const std::vector<poll>& polls) {
    for (const poll& p : polls) {
        live_dpad = p.dpad;
        live_buttons = p.buttons;
        update_input_recording(p.cycles);
    }
    // Resets the globals for the next user without another poll, so the recorder is not shown a
    // release here.
    live_dpad = live_buttons = 0xFF;
}

std::string record(const std::string& path, const std::vector<poll>& polls) {
    start_quietly(path);
    play(polls);
    stop_input_recording();
    return read_text(path);
}

TEST(InputRecording, FileContents) {
    scratch_dir dir("recording");
    std::string path = dir.file("rec.txt");
    struct row {
        const char* name;
        std::vector<poll> polls;
        const char* want;
    };
    // A segment is the start cycle, the held buttons and the length up to the change: A seen at
    // 1000 and 3000 and released at 5000 gives c1000:A:4000. Segments of length zero are dropped,
    // so press, release and press at cycle 10 leave a single c10:A:5. A button still held at the
    // stop ends at the last poll: 20 - 10 = 10.
    const row rows[] = {
        {"hold A", {{1000, 0xFF, 0xFE}, {3000, 0xFF, 0xFE}, {5000, 0xFF, 0xFF}}, "c1000:A:4000\n"},
        {"gap between presses",
         {{10, 0xFB, 0xFF}, {20, 0xFF, 0xFF}, {30, 0xFF, 0xFD}, {40, 0xFF, 0xFF}},
         "c10:U:10,c30:B:10\n"},
        {"presses in a row", {{10, 0xFE, 0xFF}, {20, 0xFF, 0xFE}, {25, 0xFF, 0xFF}}, "c10:R:10,c20:A:5\n"},
        {"every line", {{0, 0xF0, 0xF0}, {7, 0xFF, 0xFF}}, "c0:UDLRABST:7\n"},
        {"change and back at one cycle", {{10, 0xFF, 0xFE}, {10, 0xFF, 0xFF}, {10, 0xFF, 0xFE}, {15, 0xFF, 0xFF}},
         "c10:A:5\n"},
        {"nothing held", {{10, 0xFF, 0xFF}, {20, 0xFF, 0xFF}}, "\n"},
        {"last poll not covered", {{10, 0xFF, 0xFE}, {20, 0xFF, 0xFE}}, "c10:A:10\n"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(record(path, r.polls), r.want) << r.name;
    }
}

TEST(InputRecording, StartStopAndMessages) {
    scratch_dir dir("recording_messages");
    std::string first = dir.file("one.txt");
    std::string second = dir.file("two.txt");
    testing::internal::CaptureStderr();
    start_input_recording(first.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AUTO] Recording live input to " + first + " (cycle anchored)\n");
    play({{5, 0xFF, 0xF7}, {9, 0xFF, 0xFF}});
    start_quietly(second);  // closes the first file with its line end
    EXPECT_EQ(read_text(first), "c5:S:4\n");
    stop_input_recording();
    stop_input_recording();  // a second stop writes nothing more
    EXPECT_EQ(read_text(second), "\n");

    testing::internal::CaptureStderr();
    start_input_recording("");
    start_input_recording(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    update_input_recording(10);  // idle: nothing happens

    std::string unopenable = dir.file("missing/rec.txt");
    testing::internal::CaptureStderr();
    start_input_recording(unopenable.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[AUTO] Failed to open input record file '" + unopenable + "' (No such file or directory)\n");
    // After a failed start, polls and a stop must do no harm; the test merely has to get through
    // them.
    play({{1, 0xFF, 0xFE}, {2, 0xFF, 0xFF}});
    stop_input_recording();
}

TEST(InputRecording, FailedWritesAreReported) {
    testing::internal::CaptureStderr();
    start_input_recording("/dev/full");
    // One capture spans start, polls and stop, so the check does not depend on which of them
    // reports the failure. The text is searched, not compared whole, because other messages may
    // surround it.
    play({{1, 0xFF, 0xFE}, {2, 0xFF, 0xFF}});
    stop_input_recording();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[AUTO] Failed to write input record file '/dev/full' (No space left on device)\n"),
              std::string::npos)
        << err;
}

// A recording replaces its file only when it is finished: until then (and
// after a kill) the file holds what it held before, and the stage beside it
// every segment finished so far.
TEST(InputRecording, TheFileIsReplacedWholeWhenTheRecordingEnds) {
    scratch_dir dir("recording_staged");
    std::string path = dir.file("rec.txt");
    diag_test::write_text(path, "c1:A:1\n");
    start_quietly(path);
    // The releases at 20 and 35 finish both segments, so the stage must hold both before the stop,
    // still without the line end.
    play({{10, 0xFF, 0xFE}, {20, 0xFF, 0xFF}, {30, 0xFB, 0xFF}, {35, 0xFF, 0xFF}});
    EXPECT_EQ(read_text(path), "c1:A:1\n");
    EXPECT_EQ(read_text(path + ".tmp-v1"), "c10:A:10,c30:U:5");
    stop_input_recording();
    EXPECT_EQ(read_text(path), "c10:A:10,c30:U:5\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp-v1"));
}

// A pipe given as the recording takes each segment as it is finished; a
// pipe that nobody reads is refused at once instead of holding start-up up.
TEST(InputRecording, APipeTakesTheRecordingAsItGoes) {
    scratch_dir dir("recording_pipe");
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    // A blocking write-only open of a pipe would wait here for a reader; the start must return
    // with an error instead.
    start_input_recording(fifo.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[AUTO] Failed to open input record file '" + fifo + "' (it is a pipe that nothing reads from)\n");

    // The reader must exist before the recording starts. O_NONBLOCK lets this open succeed without
    // a writer, and keeps the reads below from hanging if a segment never arrives.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    start_quietly(fifo);
    play({{10, 0xFF, 0xFE}, {20, 0xFF, 0xFF}});
    char text[64] = {};
    EXPECT_EQ(read(reader, text, sizeof text - 1), 8);
    EXPECT_STREQ(text, "c10:A:10");
    stop_input_recording();
    EXPECT_EQ(read(reader, text, 1), 1);
    EXPECT_EQ(text[0], '\n');
    close(reader);
    clear_output_failures();
}

// A recording stops growing where a script could no longer be read back:
// what it holds up to there still replays, and the run is marked failed.
TEST(InputRecording, StopsAtTheLargestScript) {
    scratch_dir dir("recording_cap");
    std::string path = dir.file("rec.txt");
    std::vector<poll> polls;
    uint64_t cycles = 1ull << 62;
    // A segment here takes 45 bytes plus a comma: two 19-digit numbers, four letters and the
    // separators. 699052 of them at 46 bytes come to about 32 million, well past the limit of
    // 16777216.
    for (size_t i = 0; i < input_script_max_bytes / 24 + 2; ++i) {
        polls.push_back({cycles, 0xFF, 0xF0});
        polls.push_back({cycles + 1000000000000000000ull, 0xFF, 0xFF});
        // The shift leaves a step of 1907348632812 cycles, so the counts stay within 64 bits;
        // steps of 2000000000000000000 would overflow after seven rounds.
        cycles += 2000000000000000000ull >> 20;
    }
    clear_output_failures();
    testing::internal::CaptureStderr();
    start_input_recording(path.c_str());
    play(polls);
    stop_input_recording();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[AUTO] Input recording '" + path + "' reached 16777216 bytes; later input is not recorded\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(output_failure_noted());
    clear_output_failures();
    std::string text = read_text(path);
    EXPECT_LE(text.size(), input_script_max_bytes);
    // Segments are shorter than 64 bytes, so a larger gap would mean that the recording stopped
    // before it had to.
    EXPECT_GT(text.size(), input_script_max_bytes - 64);
    EXPECT_TRUE(check_input_script(("@" + path).c_str()));
}

TEST(InputRecording, ReplayHoldsTheRecordedButtonsAtEveryPoll) {
    scratch_dir dir("replay");
    std::string path = dir.file("rec.txt");
    // More segments than fit a command line's single argument.
    std::vector<poll> polls;
    uint64_t cycles = 17;
    for (int i = 0; i < 9000; ++i) {
        uint8_t pattern = uint8_t(i % 7);
        // The pattern changes from poll to poll and stays below 7, so some direction is held
        // throughout and each poll starts a new state. Pattern 3 also holds A and S through 0xF6.
        polls.push_back({cycles, uint8_t(0xF0 | (pattern & 0x0F)), uint8_t(pattern == 3 ? 0xF6 : 0xFF)});
        cycles += 70224 / (1 + i % 3);
    }
    record(path, polls);
    ASSERT_GT(read_text(path).size(), 131072u);
    testing::internal::CaptureStdout();
    std::string script = "@";
    script += path;
    ASSERT_TRUE(install_input_script(script.c_str()));
    testing::internal::GetCapturedStdout();
    auto ctx = core_test::make_context(core_test::model::cgb);
    // The last poll ends the final segment and is not covered by it, so the comparison stops one
    // poll short.
    for (size_t i = 0; i + 1 < polls.size(); ++i) {
        ctx->total_cycles = polls[i].cycles;
        evaluate_input_script(ctx.get());
        ASSERT_EQ(script_dpad_mask, polls[i].dpad) << "poll " << i;
        ASSERT_EQ(script_button_mask, polls[i].buttons) << "poll " << i;
    }
    install_input_script(nullptr);
}

}  // namespace
