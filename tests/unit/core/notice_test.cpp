// Player messages: standard error gets the log line as it stands, the
// window's queue gets the player's words in order, hundreds of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/notice.h"

namespace {

TEST(PlayerNotice, LogLineOnStandardErrorAndPlayerWordsInTheQueue) {
    player_notice_clear();
    testing::internal::CaptureStderr();
    notify_player(format_text("The game could not be saved in '%s'", "/saves"),
                  "[KELP] Failed to save battery RAM for '%s'", "Pebblequest");
    notify_player("trailing newlines are dropped\n", "trailing newline is not doubled\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[KELP] Failed to save battery RAM for 'Pebblequest'\ntrailing newline is not doubled\n");
    std::string text;
    ASSERT_TRUE(player_notice_take(&text));
    EXPECT_EQ(text, "The game could not be saved in '/saves'");
    ASSERT_TRUE(player_notice_take(&text));
    EXPECT_EQ(text, "trailing newlines are dropped");
    EXPECT_FALSE(player_notice_take(&text));
}

// Messages told faster than a window takes them (a burst at start-up, a key
// held on a failing save) all reach it; only a run without a window, which
// never takes them, drops its oldest once hundreds wait.
TEST(PlayerNotice, QueueHoldsABurstAndDropsOnlyTheOldestOfHundreds) {
    for (int told : {30, 300}) {
        SCOPED_TRACE(told);
        player_notice_clear();
        testing::internal::CaptureStderr();
        for (int i = 0; i < told; ++i) notify_player(format_text("message %d", i), "[LOG] message %d", i);
        testing::internal::GetCapturedStderr();
        std::string text;
        ASSERT_TRUE(player_notice_take(&text));
        const int kept = std::min(told, 256);
        EXPECT_EQ(text, format_text("message %d", told - kept));
        int taken = 1;
        while (player_notice_take(&text)) ++taken;
        EXPECT_EQ(text, format_text("message %d", told - 1));
        EXPECT_EQ(taken, kept);
    }
}

}  // namespace
