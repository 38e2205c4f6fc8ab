// Player messages: standard error gets the words as they stand, the window's
// queue gets the same words in order and keeps only the newest few.
#include <gtest/gtest.h>

#include <string>

#include "core/notice.h"

namespace {

TEST(PlayerNotice, SameWordsOnStandardErrorAndInTheQueue) {
    player_notice_clear();
    testing::internal::CaptureStderr();
    player_notice("[KELP] Failed to save battery RAM for '%s'", "Pebblequest");
    player_notice("trailing newline is not doubled\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[KELP] Failed to save battery RAM for 'Pebblequest'\ntrailing newline is not doubled\n");
    std::string text;
    ASSERT_TRUE(player_notice_take(&text));
    EXPECT_EQ(text, "[KELP] Failed to save battery RAM for 'Pebblequest'");
    ASSERT_TRUE(player_notice_take(&text));
    EXPECT_EQ(text, "trailing newline is not doubled");
    EXPECT_FALSE(player_notice_take(&text));
}

TEST(PlayerNotice, QueueKeepsTheNewestMessages) {
    player_notice_clear();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i) player_notice("message %d", i);
    testing::internal::GetCapturedStderr();
    std::string text;
    ASSERT_TRUE(player_notice_take(&text));
    EXPECT_EQ(text, "message 12");
    int taken = 1;
    while (player_notice_take(&text)) ++taken;
    EXPECT_EQ(text, "message 19");
    EXPECT_EQ(taken, 8);
}

}  // namespace
