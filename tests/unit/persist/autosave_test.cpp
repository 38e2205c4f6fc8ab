// Battery RAM saved while the game runs: when a change is written, what is
// written, and the cartridges and contexts that are never saved this way.

#include "core/notice.h"
#include "persist_fixture.h"

using namespace persist_test;

namespace {

constexpr uint8_t mbc5_battery = 0x1B;
constexpr uint8_t mbc5_ram_no_battery = 0x1A;
constexpr uint8_t mbc3_timer_ram_battery = 0x10;
constexpr size_t eram_8k = 8192;

// What the save slots were handed, in order.
struct saved_file {
    std::string id;
    std::vector<uint8_t> data;
};
std::vector<saved_file> battery_saves;
std::vector<saved_file> clock_saves;

bool record_battery(machine_context*, const char* id, const uint8_t* data, uint64_t size) {
    battery_saves.push_back({id, std::vector<uint8_t>(data, data + size)});
    return true;
}

// A disk that is full for the first `battery_failures_left` saves.
int battery_failures_left = 0;

bool record_or_fail_battery(machine_context* ctx, const char* id, const uint8_t* data, uint64_t size) {
    if (battery_failures_left > 0) {
        battery_failures_left -= 1;
        return false;
    }
    return record_battery(ctx, id, data, size);
}

bool record_clock(machine_context*, const char* id, const uint8_t* data, uint64_t size) {
    clock_saves.push_back({id, std::vector<uint8_t>(data, data + size)});
    return true;
}

class autosave : public testing::Test {
protected:
    void SetUp() override {
        battery_saves.clear();
        clock_saves.clear();
        battery_failures_left = 0;
        player_notice_clear();
    }

    // The player notices given so far.
    static std::vector<std::string> notices() {
        std::vector<std::string> taken;
        std::string text;
        while (player_notice_take(&text)) taken.push_back(text);
        return taken;
    }

    void TearDown() override { set_save_directory(nullptr); }

    // A game whose saves go to the files of `dir`.
    static bare_context game_saving_to(const temp_dir& dir) {
        EXPECT_TRUE(set_save_directory(dir.path().c_str()));
        bare_context cart(mbc5_battery, eram_8k);
        cart.set_title("Pebblequest");
        cart.install_file_callbacks();
        return cart;
    }

    bare_context game(uint8_t type = mbc5_battery) {
        bare_context cart(type, eram_8k);
        cart.set_title("Pebblequest");
        cart.ctx->host_callbacks.battery_save = record_battery;
        cart.ctx->host_callbacks.rtc_save = record_clock;
        return cart;
    }

    // Polls at `now_ms`, with the output of the save kept out of the log.
    bool poll(bare_context& cart, battery_save_schedule& schedule, double now_ms) {
        bool saved = false;
        capture_output([&] { saved = battery_schedule_poll(cart.ctx.get(), &schedule, now_ms); });
        return saved;
    }
};

}  // namespace

TEST_F(autosave, a_change_is_saved_one_second_after_it_was_first_seen) {
    bare_context cart = game();
    battery_save_schedule schedule;
    battery_schedule_start(cart.ctx.get(), &schedule);
    EXPECT_FALSE(poll(cart, schedule, 0));
    EXPECT_FALSE(poll(cart, schedule, 5000));  // unchanged RAM is never saved

    cart.eram[10] = 0x42;
    EXPECT_FALSE(poll(cart, schedule, 6000));
    cart.eram[11] = 0x43;  // later writes join the pending save
    EXPECT_FALSE(poll(cart, schedule, 6999));
    EXPECT_TRUE(poll(cart, schedule, 7000));
    ASSERT_EQ(battery_saves.size(), 1u);
    EXPECT_EQ(battery_saves[0].id, "Pebblequest");
    EXPECT_EQ(battery_saves[0].data, cart.eram);
    EXPECT_TRUE(clock_saves.empty());  // no clock on this cartridge

    EXPECT_FALSE(poll(cart, schedule, 9000));  // saved once, until the next change
    EXPECT_EQ(battery_saves.size(), 1u);
}

TEST_F(autosave, a_game_that_keeps_writing_is_saved_once_a_second_with_its_latest_ram) {
    bare_context cart = game();
    battery_save_schedule schedule;
    battery_schedule_start(cart.ctx.get(), &schedule);
    std::vector<double> save_times;
    for (int step = 0; step <= 350; ++step) {  // a write every 10 ms for 3.5 s
        double now = step * 10.0;
        cart.eram[step % eram_8k] = static_cast<uint8_t>(step + 1);
        if (poll(cart, schedule, now)) {
            save_times.push_back(now);
            EXPECT_EQ(battery_saves.back().data, cart.eram) << now;
        }
    }
    EXPECT_EQ(save_times, (std::vector<double>{1000, 2010, 3020}));
}

TEST_F(autosave, a_clock_cartridge_saves_its_clock_with_the_ram) {
    bare_context cart = game(mbc3_timer_ram_battery);
    battery_save_schedule schedule;
    battery_schedule_start(cart.ctx.get(), &schedule);
    cart.ctx->rtc.s = 42;
    EXPECT_FALSE(poll(cart, schedule, 100));  // the clock alone never starts a save
    cart.eram[0] = 1;
    EXPECT_FALSE(poll(cart, schedule, 200));
    EXPECT_TRUE(poll(cart, schedule, 1200));
    ASSERT_EQ(battery_saves.size(), 1u);
    ASSERT_EQ(clock_saves.size(), 1u);
    rtc_persisted_state state;
    ASSERT_TRUE(decode_rtc_record(clock_saves[0].data.data(), &state, nullptr));
    EXPECT_EQ(state.registers[0], 42);
}

TEST_F(autosave, after_a_rejected_load_the_session_goes_to_the_recovery_copy) {
    bare_context cart = game();
    cart.ctx->persistence_rejected = 1;
    battery_save_schedule schedule;
    battery_schedule_start(cart.ctx.get(), &schedule);
    cart.eram[0] = 7;
    poll(cart, schedule, 0);
    EXPECT_TRUE(poll(cart, schedule, 1000));
    ASSERT_EQ(battery_saves.size(), 1u);
    EXPECT_EQ(battery_saves[0].id, "Pebblequest.recovered");
}

TEST_F(autosave, nothing_is_watched_where_nothing_may_be_saved) {
    struct watch_case {
        const char* name;
        uint8_t type;
        bool slot;
        bool rejected;
        bool recovery_rejected;
    };
    const watch_case cases[] = {
        {"no battery on the cartridge", mbc5_ram_no_battery, true, false, false},
        {"no save slot", mbc5_battery, false, false, false},
        {"stored file and recovery copy rejected", mbc5_battery, true, true, true},
    };
    for (const watch_case& c : cases) {
        SCOPED_TRACE(c.name);
        bare_context cart = game(c.type);
        if (!c.slot) {
            cart.ctx->host_callbacks.battery_save = nullptr;
        }
        cart.ctx->persistence_rejected = c.rejected ? 1 : 0;
        cart.ctx->persistence_recovery_rejected = c.recovery_rejected ? 1 : 0;
        battery_save_schedule schedule;
        battery_schedule_start(cart.ctx.get(), &schedule);
        cart.eram[0] = 9;
        EXPECT_FALSE(poll(cart, schedule, 0));
        EXPECT_FALSE(poll(cart, schedule, 5000));
        EXPECT_TRUE(battery_saves.empty());
    }
}

TEST_F(autosave, a_save_through_the_files_writes_the_complete_current_ram) {
    temp_dir dir;
    bare_context cart = game_saving_to(dir);
    battery_save_schedule schedule;
    battery_schedule_start(cart.ctx.get(), &schedule);
    cart.eram = pattern_bytes(eram_8k, 3);
    cart.ctx->eram = cart.eram.data();
    poll(cart, schedule, 0);
    EXPECT_TRUE(poll(cart, schedule, 1000));
    EXPECT_EQ(read_bytes(dir.file("Pebblequest.sav")), cart.eram);
}

// A failed save stays pending and is tried again at growing intervals, also
// when the game writes nothing more; the player hears once that it failed and
// once that it worked again, and the RAM saved is the RAM of that moment.
TEST_F(autosave, a_failed_save_is_tried_again_until_it_succeeds) {
    bare_context cart = game();
    cart.ctx->host_callbacks.battery_save = record_or_fail_battery;
    battery_failures_left = 4;
    battery_save_schedule schedule;
    battery_schedule_start(cart.ctx.get(), &schedule);
    cart.eram[10] = 0x42;
    std::vector<double> tries;
    for (int step = 0; step <= 2000; ++step) {  // a poll every 10 ms for 20 s
        const double now = step * 10.0;
        if (step == 500) {
            cart.eram[11] = 0x43;  // written while the saves fail: it joins them
        }
        if (poll(cart, schedule, now)) tries.push_back(now);
    }
    // Failures at 1 s, 2 s, 4 s and 8 s; then every 4 s, and the fifth try works.
    EXPECT_EQ(tries, (std::vector<double>{1000, 2000, 4000, 8000, 12000}));
    ASSERT_EQ(battery_saves.size(), 1u);
    EXPECT_EQ(battery_saves[0].data, cart.eram);
    const std::vector<std::string> said = notices();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].rfind("The game could not be saved in '", 0), 0u) << said[0];
    EXPECT_EQ(said[1].rfind("The game is saved again in '", 0), 0u) << said[1];

    // The next failure is told again, once.
    battery_failures_left = 1;
    cart.eram[12] = 0x44;
    EXPECT_FALSE(poll(cart, schedule, 30000));
    EXPECT_TRUE(poll(cart, schedule, 31000));
    EXPECT_TRUE(poll(cart, schedule, 32000));
    EXPECT_EQ(notices().size(), 2u);
}

// The player is told why, in the words of the failed write.
TEST_F(autosave, the_failure_notice_says_why) {
    temp_dir dir;
    bare_context cart = game_saving_to(dir);
    battery_save_schedule schedule;
    battery_schedule_start(cart.ctx.get(), &schedule);
    fs::create_directory(dir.file("Pebblequest.sav.tmp-v1"));  // the stage cannot be made
    cart.eram[0] = 1;
    poll(cart, schedule, 0);
    EXPECT_TRUE(poll(cart, schedule, 1000));
    const std::vector<std::string> said = notices();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "The game could not be saved in '" + dir.path().string() +
                           "': Is a directory; the last save is kept and saving is tried again every few seconds");
    fs::remove(dir.file("Pebblequest.sav.tmp-v1"));
    EXPECT_TRUE(poll(cart, schedule, 2000));
    EXPECT_EQ(read_bytes(dir.file("Pebblequest.sav")), cart.eram);
}

// On a clock cartridge the clock is saved after the RAM: a RAM save that
// failed keeps its reason although the clock's save worked.
TEST_F(autosave, the_failure_notice_keeps_the_reason_of_the_ram_when_the_clock_is_saved) {
    temp_dir dir;
    ASSERT_TRUE(set_save_directory(dir.path().c_str()));
    bare_context cart(mbc3_timer_ram_battery, eram_8k);
    cart.set_title("Pebblequest");
    cart.install_file_callbacks();
    battery_save_schedule schedule;
    battery_schedule_start(cart.ctx.get(), &schedule);
    fs::create_directory(dir.file("Pebblequest.sav.tmp-v1"));  // the RAM's stage cannot be made
    cart.eram[0] = 1;
    poll(cart, schedule, 0);
    EXPECT_TRUE(poll(cart, schedule, 1000));
    EXPECT_TRUE(fs::exists(dir.file("Pebblequest.rtc")));
    const std::vector<std::string> said = notices();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "The game could not be saved in '" + dir.path().string() +
                           "': Is a directory; the last save is kept and saving is tried again every few seconds");
}

// Where the saves go after a rejected load is shown once, not at every save.
TEST_F(autosave, the_recovery_copy_is_shown_to_the_player_once) {
    bare_context cart = game();
    cart.ctx->persistence_rejected = 1;
    cart.ctx->persistence_refused_files = 1;
    battery_save_schedule schedule;
    battery_schedule_start(cart.ctx.get(), &schedule);
    for (int second = 0; second < 5; ++second) {
        cart.eram[0] = static_cast<uint8_t>(second + 1);
        poll(cart, schedule, second * 1000.0);
        EXPECT_TRUE(poll(cart, schedule, second * 1000.0 + 1000));
    }
    EXPECT_EQ(battery_saves.size(), 5u);
    const std::vector<std::string> said = notices();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("The refused save file is left as it is; this run is saved to '", 0), 0u) << said[0];
}
