// Frame-number lists of the frame dumps, the prefix, and failed dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/diag.h"

namespace {

std::vector<int32_t> parsed(const char* text) {
    frame_dump_list list{};
    list.count = 7;
    parse_frame_list(text, &list);
    return std::vector<int32_t>(list.frames, list.frames + list.count);
}

TEST(FrameList, Grammar) {
    struct row {
        const char* text;
        std::vector<int32_t> want;
    };
    const row rows[] = {
        {"3,3", {3, 3}},
        {",,5,,", {5}},
        {"5, 6", {5, 6}},
        {"abc", {0}},
        {"7x", {7}},
        {"4294967295,99999999999,-1", {-1, -1, -1}},
        {"-2,+9", {-2, 9}},
        {"", {}},
        {",,,", {}},
        {" ", {0}},
    };
    for (const row& r : rows) EXPECT_EQ(parsed(r.text), r.want) << r.text;
    std::string many;
    for (int i = 1; i <= 101; ++i) many += std::to_string(i) + ",";
    std::vector<int32_t> kept = parsed(many.c_str());
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept.back(), 100);
}

TEST(FrameList, SettersAndLookup) {
    set_dump_frames("10,20");
    set_dump_frames(nullptr);  // changes nothing
    EXPECT_TRUE(frame_list_contains(dump_frame_list.frames, dump_frame_list.count, 20));
    EXPECT_FALSE(frame_list_contains(dump_frame_list.frames, dump_frame_list.count, 15));
    EXPECT_FALSE(frame_list_contains(dump_frame_list.frames, 1, 20));
    set_dump_present_frames("0");
    EXPECT_TRUE(frame_list_contains(dump_present_frame_list.frames, dump_present_frame_list.count, 0));
    set_dump_frames("");
    set_dump_present_frames("");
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
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    write_frame_ppm("/dev/full", frame.data(), 160, 144, 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Frame 2 hash: E7520000\n");
    EXPECT_EQ(err, "[AUTO] Failed to save screenshot: /dev/full\n");
}

}  // namespace
