// Frame-number lists of the frame dumps, the prefix, and failed dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/diag.h"

namespace {

// What one call of parse_frame_list leaves behind: its result, the counted entries and the
// message.
struct parse_outcome {
    bool ok;
    std::vector<int32_t> frames;
    std::string problem;
};

// The list starts with seven entries, so that a refusal that changed it shows.
parse_outcome parsed(const char* text) {
    frame_dump_list list{};
    // An accepted text must set the count anew, so "3,3" gives two entries and not nine, while a
    // refused one must leave seven.
    list.count = 7;
    parse_outcome out;
    out.ok = parse_frame_list(text, &list, &out.problem);
    out.frames.assign(list.frames, list.frames + list.count);
    return out;
}

TEST(FrameList, AcceptedLists) {
    struct row {
        const char* text;
        std::vector<int32_t> want;
    };
    // Duplicates and order are kept, and both ends of the range, 0 and 2147483647, are accepted.
    const row rows[] = {
        {"3,3", {3, 3}},
        {"0", {0}},
        {"2147483647,1", {2147483647, 1}},
        {"", {}},
    };
    for (const row& r : rows) {
        parse_outcome out = parsed(r.text);
        EXPECT_TRUE(out.ok) << r.text << ": " << out.problem;
        EXPECT_EQ(out.frames, r.want) << r.text;
    }
    std::string hundred;
    // The last number gets no comma, since a trailing one would make an empty token and so a
    // refusal.
    for (int i = 1; i <= 100; ++i) hundred += std::to_string(i) + (i < 100 ? "," : "");
    parse_outcome out = parsed(hundred.c_str());
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.frames.size(), 100u);
}

// A malformed list changes nothing and names the first token that is wrong.
TEST(FrameList, MalformedListsAreRefusedByToken) {
    struct row {
        const char* text;
        const char* problem;
    };
    // The first row has several bad tokens but must report 'abc'. Spaces and a plus sign are not
    // skipped, 2147483648 is one past the largest int32_t, and the last row does not fit 64 bits
    // either.
    const row rows[] = {
        {"abc,,-5,99999999999", "'abc' is not a frame number (0 to 2147483647)"},
        {"5,,6", "'' is not a frame number (0 to 2147483647)"},
        {"5,", "'' is not a frame number (0 to 2147483647)"},
        {",5", "'' is not a frame number (0 to 2147483647)"},
        {"1,-5", "'-5' is not a frame number (0 to 2147483647)"},
        {"+9", "'+9' is not a frame number (0 to 2147483647)"},
        {"7x", "'7x' is not a frame number (0 to 2147483647)"},
        {"5, 6", "' 6' is not a frame number (0 to 2147483647)"},
        {"2147483648", "'2147483648' is not a frame number (0 to 2147483647)"},
        {"99999999999999999999999", "'99999999999999999999999' is not a frame number (0 to 2147483647)"},
    };
    for (const row& r : rows) {
        parse_outcome out = parsed(r.text);
        EXPECT_FALSE(out.ok) << r.text;
        EXPECT_EQ(out.problem, r.problem) << r.text;
        EXPECT_EQ(out.frames.size(), 7u) << r.text;
    }
    std::string many;
    // These 101 numbers are well formed, so the count alone causes the refusal; 100 still pass in
    // the test above.
    for (int i = 1; i <= 101; ++i) many += std::to_string(i) + (i < 101 ? "," : "");
    parse_outcome out = parsed(many.c_str());
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.problem, "more than 100 frames");
}

// The lists and the prefix are globals that outlive the test, so each step builds on the one
// before, and the end resets them for tests that run later in the same process.
TEST(FrameList, SettersAndLookup) {
    EXPECT_TRUE(set_dump_frames("10,20"));
    EXPECT_TRUE(set_dump_frames(nullptr));  // changes nothing
    EXPECT_FALSE(set_dump_frames("30,x"));  // neither does a malformed list
    EXPECT_TRUE(frame_list_contains(dump_frame_list.frames, dump_frame_list.count, 20));
    EXPECT_FALSE(frame_list_contains(dump_frame_list.frames, dump_frame_list.count, 15));
    // 20 is the second entry, so a count of 1 must hide it.
    EXPECT_FALSE(frame_list_contains(dump_frame_list.frames, 1, 20));
    EXPECT_TRUE(set_dump_present_frames("0"));
    EXPECT_TRUE(frame_list_contains(dump_present_frame_list.frames, dump_present_frame_list.count, 0));
    EXPECT_TRUE(set_dump_frames(""));
    EXPECT_TRUE(set_dump_present_frames(""));
    EXPECT_EQ(dump_frame_list.count, 0);
    EXPECT_EQ(dump_present_frame_list.count, 0);

    EXPECT_EQ(screenshot_prefix, "screenshot");
    set_screenshot_prefix("out/run1");
    EXPECT_EQ(screenshot_prefix, "out/run1");
    set_screenshot_prefix(nullptr);
    EXPECT_EQ(screenshot_prefix, "out/run1");
    set_screenshot_prefix("");
    EXPECT_EQ(screenshot_prefix, "");
    set_screenshot_prefix("screenshot");
}

TEST(FrameDump, FailedWriteSaysSoInsteadOfSaved) {
    std::vector<uint32_t> frame(160 * 144, 0xFFE0F8D0u);
    // The flag is shared by the process. Clearing it first keeps an earlier failure from
    // satisfying the check below, and clearing it last keeps this deliberate failure from reaching
    // later tests.
    clear_output_failures();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // On Linux /dev/full opens normally but fails writes with ENOSPC, so this covers a failure
    // after the open.
    write_frame_ppm("/dev/full", frame.data(), 160, 144, 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Frame 2 hash: E7520000\n");
    EXPECT_EQ(err, "[AUTO] Failed to save screenshot: /dev/full (No space left on device)\n");
    EXPECT_TRUE(output_failure_noted());  // the run will end with status 1
    clear_output_failures();
}

}  // namespace
