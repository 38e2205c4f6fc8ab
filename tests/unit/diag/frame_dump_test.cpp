// Frame hashes and PPM frame dumps.
#include <gtest/gtest.h>

#include <filesystem>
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
    fs::path file = dir.path / "sub" / ".." / "blank.ppm";
    testing::internal::CaptureStdout();
    write_frame_ppm(file.string().c_str(), frame.data(), 160, 144, 5);
    std::string out = testing::internal::GetCapturedStdout();
    fs::path normal = file.lexically_normal();
    EXPECT_EQ(out, "[AUTO] Frame 5 hash: E7520000\n[AUTO] Saved screenshot: " + normal.string() + "\n");
    std::vector<uint8_t> bytes = read_bytes(normal);
    ASSERT_EQ(bytes.size(), 69135u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 15), "P6\n160 144\n255\n");
    for (size_t i = 15; i < bytes.size(); i += 3) {
        ASSERT_EQ(bytes[i], 0xE0);
        ASSERT_EQ(bytes[i + 1], 0xF8);
        ASSERT_EQ(bytes[i + 2], 0xD0);
    }
}

TEST(FrameDump, PixelOrderAndHashOfTwoPixels) {
    const uint32_t pixels[] = {0xFF000000u, 0xFF000001u, 0x12345678u, 0xFFABCDEFu};
    scratch_dir dir("frame_dump_two");
    fs::path file = dir.path / "two.ppm";
    testing::internal::CaptureStdout();
    write_frame_ppm(file.string().c_str(), pixels, 2, 1, -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "[AUTO] Frame -1 hash: 20000001\n");
    testing::internal::CaptureStdout();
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
    fs::path file = dir.path / "missing" / "frame.ppm";
    testing::internal::CaptureStdout();
    write_frame_ppm(file.string().c_str(), frame.data(), 2, 2, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Frame 3 hash: 00000000\n");
    EXPECT_FALSE(fs::exists(file));
    testing::internal::CaptureStdout();
    write_frame_ppm("", frame.data(), 2, 2, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Frame 4 hash: 00000000\n");
}
