// Start-up in headless mode, environment switches, the overlay canvas and
// the savestate slot messages.
#include "front_end_fixture.h"
#include <fstream>

#include "core/notice.h"
#include "persist/persist.h"

// A word counts only in all lower or all upper case and with nothing around it, so "Yes" and "1 "
// read as off. A variable that is not set and a null name read as off too.
TEST_F(FrontEnd, EnvironmentFlagAcceptsOnlyExactWords) {
    struct {
        const char* value;
        bool enabled;
    } cases[] = {
        {"1", true},   {"true", true},  {"TRUE", true},  {"yes", true},  {"YES", true}, {"on", true},
        {"ON", true},  {"Yes", false},  {" 1", false},   {"1 ", false},  {"0", false},  {"", false},
        {"True", false}, {"enabled", false},
    };
    for (const auto& c : cases) {
        // The last argument, 1, lets each round overwrite the value the round before it left.
        setenv("PQ_TEST_FLAG", c.value, 1);
        EXPECT_EQ(env_flag_enabled("PQ_TEST_FLAG"), c.enabled) << "'" << c.value << "'";
    }
    unsetenv("PQ_TEST_FLAG");
    EXPECT_FALSE(env_flag_enabled("PQ_TEST_FLAG"));
    EXPECT_FALSE(env_flag_enabled(nullptr));
}

TEST_F(FrontEnd, HeadlessStartClampsTheScaleAndKeepsPresetDrivers) {
    // One driver is preset and the other absent: the start must keep "offscreen" and fill in
    // "dummy" for audio.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    unsetenv("SDL_AUDIODRIVER");
    struct {
        // The window is 160x144 times the scale, which is held between 1 and 8: 0 becomes 1, 12
        // becomes 8 (8 * 160 = 1280), and 3 stays 3 (480x432).
        int32_t scale, width, height;
    } cases[] = {{0, 160, 144}, {12, 1280, 1152}, {3, 480, 432}};
    for (const auto& c : cases) {
        set_headless_mode(true);
        ASSERT_TRUE(platform_init(c.scale));
        EXPECT_EQ(windowed_width, c.width);
        EXPECT_EQ(windowed_height, c.height);
        EXPECT_EQ(viewport.w, c.width);
        EXPECT_EQ(sdl_window, nullptr);
        EXPECT_EQ(audio_device_id, 0u);
        EXPECT_STREQ(getenv("SDL_VIDEODRIVER"), "offscreen");
        EXPECT_STREQ(getenv("SDL_AUDIODRIVER"), "dummy");
        EXPECT_EQ(joypad_state[0], 0xFF);
        EXPECT_EQ(presented_frames, 0);
        platform_shutdown();
        EXPECT_TRUE(headless);  // shutdown leaves the mode alone
    }
    // The environment and the headless mode belong to the whole process, so both are put back for
    // the tests that run after this one.
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
    set_headless_mode(false);
}

TEST_F(FrontEnd, BenchmarkVariableMakesTheStartHeadless) {
    setenv("VELVETRUN_BENCHMARK", "YES", 1);
    // The mode is switched off first, so only the variable can account for it being on after the
    // start.
    set_headless_mode(false);
    ASSERT_TRUE(platform_init(5));
    EXPECT_TRUE(headless);
    platform_shutdown();
    unsetenv("VELVETRUN_BENCHMARK");
    set_headless_mode(false);
}

TEST_F(FrontEnd, HeadlessStartStillLoadsThePreferences) {
    audio_volume_percent.store(42);
    save_runtime_prefs();
    // Memory goes back to 100 after the save, so the 42 seen after the start must have come from
    // the file.
    audio_volume_percent.store(100);
    set_headless_mode(true);
    ASSERT_TRUE(platform_init(5));
    EXPECT_EQ(audio_volume_percent.load(), 42);
    platform_shutdown();
    set_headless_mode(false);
    // Left in place, the file would hand its volume of 42 to a later test that loads the
    // preferences.
    std::filesystem::remove(runtime_prefs_path());
}

// A start shows none of the messages an earlier run still showed; those
// queued before the start wait to be shown.
TEST_F(FrontEnd, StartDropsTheShownMessagesAndKeepsTheQueuedOnes) {
    player_notice_clear();
    shown_notices.assign(1, shown_notice{});
    shown_notices[0].text = "from the last run";
    // An end time this far off rules out that the message merely expired: the start itself must
    // empty the list.
    shown_notices[0].until_ms = 1e12;
    shown_notices[0].on_screen = true;
    notify_player("queued before the start", "[LOG] queued before the start");
    set_headless_mode(true);
    ASSERT_TRUE(platform_init(5));
    EXPECT_TRUE(shown_notices.empty());
    std::string text;
    EXPECT_TRUE(player_notice_take(&text));
    EXPECT_EQ(text, "queued before the start");
    platform_shutdown();
    set_headless_mode(false);
}

TEST_F(FrontEnd, OverlayCanvasIsTakenOnlyWhenValid) {
    static overlay_draw_list list{};
    list.version = 3;
    list.width = 100;
    list.height = 50;
    list.count = 2;
    // The text sits in the second of two items, so the check below shows that the copy goes past
    // the first.
    list.items[1].type = 1;
    std::snprintf(list.items[1].text, sizeof list.items[1].text, "hello");
    set_overlay_draw_list(nullptr, &list);
    EXPECT_TRUE(overlay_draw_list_active);
    EXPECT_STREQ(overlay_canvas.items[1].text, "hello");

    // The plus turns each lambda into a plain function pointer. Without it the two would have
    // different types, and the loop could not deduce one list type.
    for (auto change : {+[](overlay_draw_list& l) { l.version = 2; }, +[](overlay_draw_list& l) { l.count = 129; }}) {
        overlay_draw_list bad = list;
        change(bad);
        set_overlay_draw_list(nullptr, &bad);
        EXPECT_FALSE(overlay_draw_list_active);
        // A refused list also wipes the canvas, so the "hello" taken earlier cannot be drawn
        // again.
        EXPECT_EQ(overlay_canvas.version, 0u);
        EXPECT_EQ(overlay_canvas.items[1].text[0], '\0');
    }
    // The valid list makes the overlay active again, so the null after it is what switches it off.
    set_overlay_draw_list(nullptr, &list);
    set_overlay_draw_list(nullptr, nullptr);
    EXPECT_FALSE(overlay_draw_list_active);
}

TEST_F(FrontEnd, DesktopHooksAnswerFixedValues) {
    EXPECT_FALSE(platform_default_fullscreen());
    EXPECT_FALSE(redirect_artifacts_to_pref_dir());
    platform_post_init_hook();
}

TEST_F(FrontEnd, SlotStatusMessages) {
    // Slots count from 0 in the calls and from 1 in the text: 2 gives "slot 3".
    set_status_message("Save", 2, true, "/saves/Pebblequest.state3");
    EXPECT_EQ(status_message, "Save slot 3 succeeded: /saves/Pebblequest.state3");
    // A null action reads as "Savestate", and an empty or null detail drops the colon as well.
    set_status_message(nullptr, 9, false, "");
    EXPECT_EQ(status_message, "Savestate slot 10 failed");
    set_status_message("Load", 0, false, nullptr);
    EXPECT_EQ(status_message, "Load slot 1 failed");
    std::string long_detail(1000, 'd');
    set_status_message("Save", 0, false, long_detail.c_str());
    // The whole message is cut at 511 characters: "Save slot 1 failed: " takes 20, which leaves
    // 491 of the 1000 d's.
    EXPECT_EQ(status_message.size(), 511u);

    // Without a context each call returns false, yet still names its own action and slot in the
    // status.
    EXPECT_FALSE(load_state_slot(nullptr, 0));
    EXPECT_EQ(status_message, "Load slot 1 failed: No active game context");
    EXPECT_FALSE(save_state_slot(nullptr, 9));
    EXPECT_EQ(status_message, "Save slot 10 failed: No active game context");
    EXPECT_FALSE(delete_state_slot(nullptr, 4));
    EXPECT_EQ(status_message, "Delete slot 5 failed: No active game context");
}

TEST_F(FrontEnd, DeletingAnEmptySlotSaysSo) {
    ASSERT_TRUE(set_save_directory(test_scratch_dir().c_str()));
    io_only_context machine;
    std::snprintf(machine.ctx.title, sizeof machine.ctx.title, "Pebblequest");
    std::string path;
    // The path is filled in even though the slot is empty, and slot index 3 gives the ending
    // ".state4".
    EXPECT_FALSE(probe_state_slot(&machine.ctx, 3, &path));
    EXPECT_EQ(path, (test_scratch_dir() / "Pebblequest.state4").string());
    // As F8 says it: the slot is empty, in the menu's line, to the player
    // and on standard error.
    player_notice_clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(delete_state_slot(&machine.ctx, 3));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[KELP] Delete slot 4: no savestate at '" + path + "'\n");
    EXPECT_EQ(status_message, "Delete slot 4 failed: the slot is empty");
    std::string notice;
    ASSERT_TRUE(player_notice_take(&notice));
    EXPECT_EQ(notice, "Slot 4 is empty: there is no savestate in '" + path + "' to delete");

    { std::ofstream(path) << "x"; }
    // The inner block above closes the stream, so the byte is in the file by now. A single "x" is
    // enough for the probe to report the slot as used, and the path argument may be null.
    EXPECT_TRUE(probe_state_slot(&machine.ctx, 3, nullptr));
    EXPECT_TRUE(delete_state_slot(&machine.ctx, 3));
    EXPECT_EQ(status_message, "Delete slot 4 succeeded: " + path);
    EXPECT_FALSE(probe_state_slot(&machine.ctx, 3, nullptr));
    // The save folder outlives the test, so the scratch folder is dropped here.
    set_save_directory(nullptr);
}
