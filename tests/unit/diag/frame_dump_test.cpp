// Frame hashes and PPM frame dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "diag/diag_test_support.h"

namespace fs = std::filesystem;

namespace {

using diag_test::scratch_dir;
using test_support::read_bytes;

}  // namespace

TEST(FrameDump, BlankFrameHashAndFile) {
    std::vector<uint32_t> frame(160 * 144, 0xFFE0F8D0u);
    scratch_dir dir("frame_dump_blank");
    // Nothing in the test creates "sub", so on POSIX the path would not open as spelled. The
    // writer has to fold "sub/.." away first, and its message must show the folded name.
    fs::path file = dir.path / "sub" / ".." / "blank.ppm";
    testing::internal::CaptureStdout();
    write_frame_ppm(file.string().c_str(), frame.data(), 160, 144, 5);
    std::string out = testing::internal::GetCapturedStdout();
    fs::path normal = file.lexically_normal();
    EXPECT_EQ(out, "[AUTO] Frame 5 hash: E7520000\n[AUTO] Saved screenshot: " + normal.string() + "\n");
    std::vector<uint8_t> bytes = read_bytes(normal);
    // The header takes 15 bytes and the pixels 160 * 144 * 3 = 69120. This is an ASSERT because
    // the loop below steps through whole triples and would otherwise read past the end.
    ASSERT_EQ(bytes.size(), 69135u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 15), "P6\n160 144\n255\n");
    for (size_t i = 15; i < bytes.size(); i += 3) {
        ASSERT_EQ(bytes[i], 0xE0);
        ASSERT_EQ(bytes[i + 1], 0xF8);
        ASSERT_EQ(bytes[i + 2], 0xD0);
    }
}

TEST(FrameDump, PixelOrderAndHashOfTwoPixels) {
    // Differing channel values expose swapped channels or pixels. The top byte must be dropped:
    // 0x12345678 becomes 34 56 78.
    const uint32_t pixels[] = {0xFF000000u, 0xFF000001u, 0x12345678u, 0xFFABCDEFu};
    scratch_dir dir("frame_dump_two");
    fs::path file = dir.path / "two.ppm";
    testing::internal::CaptureStdout();
    write_frame_ppm(file.string().c_str(), pixels, 2, 1, -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "[AUTO] Frame -1 hash: 20000001\n");
    testing::internal::CaptureStdout();
    // Writing the same file again must replace it: the first dump takes 11 + 6 = 17 bytes, this
    // one 11 + 12 = 23.
    write_frame_ppm(file.string().c_str(), pixels, 2, 2, 7);
    testing::internal::GetCapturedStdout();
    std::vector<uint8_t> bytes = read_bytes(file);
    const uint8_t want[] = {'P', '6', '\n', '2', ' ', '2', '\n', '2', '5', '5', '\n', 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x01, 0x34, 0x56, 0x78, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(bytes, std::vector<uint8_t>(std::begin(want), std::end(want)));
}

TEST(FrameDump, UnopenablePathPrintsOnlyTheHash) {
    std::vector<uint32_t> frame(4, 0);
    scratch_dir dir("frame_dump_missing");
    // The "missing" folder does not exist and must not be created, so the file cannot be opened,
    // yet the hash still prints.
    fs::path file = dir.path / "missing" / "frame.ppm";
    testing::internal::CaptureStdout();
    write_frame_ppm(file.string().c_str(), frame.data(), 2, 2, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Frame 3 hash: 00000000\n");
    EXPECT_FALSE(fs::exists(file));
    testing::internal::CaptureStdout();
    write_frame_ppm("", frame.data(), 2, 2, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Frame 4 hash: 00000000\n");
}

// The files the dump lists may write, as the writer names them: every
// listed frame's dump, and for a present frame the shortest name its dumps
// take and every dump of it already in the folder (also one a killed run
// left only as a stage), but no other frame's and nothing else.
TEST(FrameDump, OutputsOfTheListsAreTheFilesTheRunMayWrite) {
    scratch_dir dir("frame_dump_outputs");
    const std::string prefix = (dir.path / "sub" / ".." / "shot").string();
    const std::string there = (dir.path / "shot").string();
    // The first two belong to present frame 7, the second under its stage suffix. The others fail
    // to match by frame number, by a non-digit and by prefix.
    for (const char* name : {"shot_guest_00007_present_000123.ppm", "shot_guest_00007_present_1234567.ppm.tmp-v1",
                             "shot_guest_00008_present_000009.ppm", "shot_guest_00007_present_12x456.ppm",
                             "other_guest_00007_present_000123.ppm"}) {
        std::ofstream(dir.path / name) << "x";
    }
    frame_dump_list frames{};
    frame_dump_list present_frames{};
    std::string problem;
    ASSERT_TRUE(parse_frame_list("42,3", &frames, &problem));
    ASSERT_TRUE(parse_frame_list("7", &present_frames, &problem));
    std::vector<std::string> outputs = frame_dump_outputs(prefix, frames, present_frames);
    // Listed frames come first, in list order, then the shortest name for frame 7. The rest
    // depends on what the folder holds, and directory iteration has no specified order, so that
    // tail is sorted.
    std::sort(outputs.begin() + 3, outputs.end());
    const std::vector<std::string> expected = {
        there + "_00042.ppm", there + "_00003.ppm", there + "_guest_00007_present_000007.ppm",
        there + "_guest_00007_present_000123.ppm", there + "_guest_00007_present_1234567.ppm"};
    EXPECT_EQ(outputs, expected);
    // Zero padding is a minimum width, not a limit: 12 becomes 00012, while 3456789 keeps its
    // seven digits.
    EXPECT_EQ(present_dump_name("p", 12, 3456789), "p_guest_00012_present_3456789.ppm");
    EXPECT_EQ(frame_dump_name("", 5), "_00005.ppm");
}
