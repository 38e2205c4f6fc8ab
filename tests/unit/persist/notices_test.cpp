// What the player is told of the saves, beside the log line standard error
// gets: one row per situation, with the notice in the player's words (no log
// tags or internal terms, files named as they are on disk with their folder,
// the cause of a failure) and the log line in the log's own words.

#include <functional>

#include "persist_fixture.h"

using namespace persist_test;

namespace {

// These are cartridge type bytes, the value a ROM header holds at 0x147. Rows that deal with a
// clock file pass the second one to game(); savestate_machine() writes the first into its own
// image.
constexpr uint8_t mbc5_battery = 0x1B;
constexpr uint8_t mbc3_timer_ram_battery = 0x10;

// A clock record of 40 bytes with a magic number this program does not use.
std::vector<uint8_t> foreign_clock_record() {
    // The length is the one a clock file must have, so a file made from this record passes the
    // size check and is refused for its contents. A shorter record would be refused for its size
    // instead and would test the wrong message.
    std::vector<uint8_t> record(40, 0);
    // Stored low byte first, the record starts 78 56 34 12 and the other 36 bytes stay zero.
    put_le_u32(record.data(), 0x12345678);
    return record;
}

// A machine that can be saved as a savestate: an MBC5 + RAM + battery image.
test_support::context_ptr savestate_machine() {
    test_support::context_ptr ctx = test_support::make_model_context(test_support::model::cgb);
    // 0x8000 bytes is 32 KiB, two ROM banks of 16 KiB. Only the header bytes set below differ from
    // zero, as the game's code is never run here.
    std::vector<uint8_t> image(0x8000, 0);
    // 0xC0 marks the image as made for the colour model, matching the machine created above.
    image[0x143] = 0xC0;
    image[0x147] = mbc5_battery;
    // RAM size code 0x03 stands for 32 KiB of cartridge RAM.
    image[0x149] = 0x03;
    // An ASSERT macro returns without a value and so cannot be used in a function that returns the
    // machine; a failed load is recorded and the function carries on.
    EXPECT_TRUE(context_load_rom(ctx.get(), image.data(), image.size()));
    context_reset(ctx.get(), true);
    context_set_title(ctx.get(), "Pebblequest");
    return ctx;
}

class notices : public save_folder_test {};

}  // namespace

// Each row's action runs in a freshly emptied folder with its output captured. The notices must
// then match the row exactly, while the log lines need only be among those on standard error.
TEST_F(notices, each_situation_tells_the_player_in_their_words_and_logs_in_the_logs) {
    // The expected texts are built from these paths before the first action runs, and the actions
    // hold the paths by reference, so the folder has to keep its name through the whole loop.
    const std::string d = dir.path().string();
    const std::string sav = d + "/Pebblequest.sav";
    const std::string rtc = d + "/Pebblequest.rtc";
    struct row {
        const char* situation;
        std::function<void()> act;
        std::vector<std::string> shown;   // the notices, in order
        std::vector<std::string> logged;  // lines standard error holds among others
    };
    const row rows[] = {
        {"a save file of the wrong size",
         [&] {
             // 100 bytes against the 32768 of the default cartridge's RAM: the notice has to give
             // both numbers, the log line only the expected one.
             write_bytes(sav, pattern_bytes(100, 1));
             bare_context cart = game();
             load_battery_ram(cart.ctx.get());
         },
         {"Save file '" + sav + "' not loaded: it is 100 bytes long instead of 32768; it is left as it is"},
         {"[KELP] Rejected battery RAM '" + sav +
          "': expected exactly 32768 bytes; automatic persistence overwrite suppressed"}},
        {"a folder at the save file's name",
         [&] {
             fs::create_directory(sav);
             bare_context cart = game();
             load_battery_ram(cart.ctx.get());
         },
         {"Save file '" + sav + "' not loaded: it is a folder, not a file; it is left as it is"},
         {"[KELP] Rejected battery RAM '" + sav +
          "': it is a folder, not a file; automatic persistence overwrite suppressed"}},
        {"a clock file of the wrong size",
         [&] {
             // One byte short of the 40 a clock record takes, so even the smallest shortfall is
             // refused.
             write_bytes(rtc, pattern_bytes(39, 1));
             bare_context cart = game(mbc3_timer_ram_battery);
             load_rtc_state(cart.ctx.get());
         },
         {"Clock file '" + rtc + "' not loaded: it is 39 bytes long instead of 40; it is left as it is"},
         {"[KELP] Rejected RTC data '" + rtc +
          "': expected exactly 40 bytes; automatic persistence overwrite suppressed"}},
        {"a clock file in an unknown format, and its recovery copy too",
         [&] {
             // Both files have the right length and a wrong magic number. The load refuses the
             // clock file, then its recovery copy, and with neither usable it says that the game
             // is not saved in this run, which gives three notices in that order.
             write_bytes(rtc, foreign_clock_record());
             write_bytes(d + "/Pebblequest.recovered.rtc", foreign_clock_record());
             bare_context cart = game(mbc3_timer_ram_battery);
             load_rtc_state(cart.ctx.get());
         },
         {"Clock file '" + rtc +
              "' not loaded: it is not a clock record of a format or version this program reads; it is left as it is",
          "Clock file '" + d +
              "/Pebblequest.recovered.rtc' not loaded: it is not a clock record of a format or version this "
              "program reads; it is left as it is",
          "The game is not saved in this run (savestates still are): the save file in '" + d +
              "' and the recovery copy were refused at start and are left as they are. To have the game saved, "
              "move or delete the refused files and start again"},
         {"[KELP] Rejected RTC data for 'Pebblequest': unsupported magic or version; automatic persistence "
          "overwrite suppressed",
          "[KELP] Rejected RTC data in recovery copy '" + d + "/Pebblequest.recovered.rtc': unsupported magic or "
          "version"}},
        {"the first save after a refused file: to the recovery copy, whose name ends in .sav",
         [&] {
             write_bytes(sav, pattern_bytes(100, 1));
             bare_context cart = game();
             load_battery_ram(cart.ctx.get());
             // Drops the notice the load gave, so that the exact comparison sees only what the
             // save says. The load's log line stays in the captured standard error, which does no
             // harm as other lines are allowed there.
             player_notice_clear();
             persistence_save(cart.ctx.get());
         },
         {"The refused save file is left as it is; this run is saved to '" + d + "/Pebblequest.recovered.sav' instead"},
         {"[KELP] Stored data for 'Pebblequest' was rejected at load and is left as it was; saving to '" + d +
          "/Pebblequest.recovered.sav' instead"}},
        {"the same on a cartridge with a clock, both files refused",
         [&] {
             write_bytes(sav, pattern_bytes(100, 1));
             write_bytes(rtc, pattern_bytes(39, 1));
             // This cartridge keeps two files, so both loads must run before the save: the notice
             // counts the refused files and names a recovery copy for each.
             bare_context cart = game(mbc3_timer_ram_battery);
             load_battery_ram(cart.ctx.get());
             load_rtc_state(cart.ctx.get());
             player_notice_clear();
             persistence_save(cart.ctx.get());
         },
         {"The 2 refused save files are left as they are; this run is saved to '" + d +
          "/Pebblequest.recovered.sav' and '" + d + "/Pebblequest.recovered.rtc' instead"},
         {"[KELP] Stored data for 'Pebblequest' was rejected at load and is left as it was; saving to '" + d +
          "/Pebblequest.recovered.sav' and '" + d + "/Pebblequest.recovered.rtc' instead"}},
        {"a refused recovery copy: nothing is saved",
         [&] {
             bare_context cart = game();
             // Setting the two flags by hand stands in for a load that refused both files. No file
             // is needed on disk, and the only notice is the one the save gives.
             cart.ctx->persistence_rejected = 1;
             cart.ctx->persistence_recovery_rejected = 1;
             persistence_save(cart.ctx.get());
         },
         {"The game is not saved in this run (savestates still are): the save file in '" + d +
              "' and the recovery copy were refused at start and are left as they are. To have the game saved, "
              "move or delete the refused files and start again"},
         {"[KELP] Automatic persistence save suppressed because persisted data was rejected during load"}},
        {"a save file and its recovery copy that cannot be saved where they are",
         [&] {
             // The link leads into a folder that does not exist, so the save file cannot be
             // written through it. The folder made next occupies the recovery copy's stage name,
             // which blocks the second choice too.
             fs::create_symlink(d + "/gone/Pebblequest.sav", sav);
             fs::create_directory(d + "/Pebblequest.recovered.sav.tmp-v1");
             bare_context cart = game();
             load_battery_ram(cart.ctx.get());
             load_rtc_state(cart.ctx.get());
             // The notice that the game is not saved is expected once, although the loads and this
             // save both meet the refusal; a repeat would fail the exact comparison.
             persistence_save(cart.ctx.get());
         },
         {"Save file '" + sav + "' cannot be saved there: it links to '" + d +
              "/gone/Pebblequest.sav', whose folder does not exist. It is left as it is, and this game is saved to '" +
              d + "/Pebblequest.recovered.sav' instead",
          "The recovery copy '" + d + "/Pebblequest.recovered.sav' cannot be saved there either: the name it is "
          "staged under, '" + d + "/Pebblequest.recovered.sav.tmp-v1', is taken by a folder, which this program "
          "does not remove",
          "The game is not saved in this run (savestates still are): the save file in '" + d +
              "' and the recovery copy were refused at start and are left as they are. To have the game saved, "
              "move or delete the refused files and start again"},
         {"[KELP] Recovery copy '" + d + "/Pebblequest.recovered.sav' cannot be saved: the name it is staged under, '" +
              d + "/Pebblequest.recovered.sav.tmp-v1', is taken by a folder, which this program does not remove",
          "[KELP] The game is not saved in this run (savestates still are): the save file in '" + d +
              "' and the recovery copy were refused at start and are left as they are. To have the game saved, "
              "move or delete the refused files and start again",
          "[KELP] Automatic persistence save suppressed because persisted data was rejected during load"}},
        {"a savestate that cannot be written",
         [&] {
             test_support::context_ptr ctx = savestate_machine();
             // The missing folder makes the write fail. The notice gives the system's reason,
             // while the expected log line gives just the path.
             savestate_save(ctx.get(), (d + "/gone/Pebblequest.state3").c_str());
         },
         {"The savestate could not be saved to '" + d + "/gone/Pebblequest.state3': No such file or directory"},
         {"[KELP] Failed to write savestate: " + d + "/gone/Pebblequest.state3"}},
        {"a save file that is a link",
         [&] {
             fs::create_directory(d + "/synced");
             // The file the link names does not exist yet, but its folder does, and that is enough
             // for the save to go through, unlike the link into a missing folder above.
             fs::create_symlink(d + "/synced/Game.sav", sav);
             bare_context cart = game();
             persistence_save(cart.ctx.get());
         },
         {"'" + sav + "' is a link: the game is saved to '" + d + "/synced/Game.sav', the file it names"},
         {"[KELP] battery RAM '" + sav + "' is a link: saving to '" + d + "/synced/Game.sav', the file it names"}},
        {"a save that fails while the game runs, and works again",
         [&] {
             bare_context cart = game();
             battery_save_schedule schedule;
             // The schedule starts before the RAM byte is changed, so the change is one made
             // during play.
             battery_schedule_start(cart.ctx.get(), &schedule);
             fs::create_directory(sav + ".tmp-v1");  // the stage cannot be made
             cart.eram[0] = 1;
             // Times are passed in as milliseconds, so nothing waits. Two polls run while the
             // stage name is blocked, yet only one failure notice is expected; the poll at 2000,
             // with the folder gone, brings the one about saving again.
             for (double now_ms : {0.0, 1000.0}) battery_schedule_poll(cart.ctx.get(), &schedule, now_ms);
             fs::remove(sav + ".tmp-v1");
             battery_schedule_poll(cart.ctx.get(), &schedule, 2000);
         },
         {"The game could not be saved in '" + d +
              "': Is a directory; the last save is kept and saving is tried again every few seconds",
          "The game is saved again in '" + d + "'"},
         {"[KELP] Battery RAM could not be saved: Is a directory; the last save is kept and saving is tried again "
          "every few seconds",
          "[KELP] Battery RAM is saved again"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.situation);
        // Files, links and folders left by the previous row would change what the next one finds.
        // Links are removed themselves, not what they lead to.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        // The machines are local to the actions, so what is printed while they are destroyed is
        // captured as well.
        captured said = capture_with_notices(r.act);
        std::string shown;
        // Joined with a line end after each, so a missing, extra or reordered notice shows up as a
        // difference.
        for (const std::string& text : r.shown) shown += text + "\n";
        EXPECT_EQ(said.notices, shown);
        // The added line end means the log line must stop where the expected text does.
        for (const std::string& line : r.logged) EXPECT_TRUE(contains(said.err, line + "\n"));
        // These checks read the expected texts, which equal the real notices when the comparison
        // above holds, so they also keep log terms out of rows added later. They are
        // case-sensitive: a file name ending in .rtc passes, the word RTC does not. The folder's
        // path is part of the text and is checked with it.
        for (const std::string& text : r.shown) {
            EXPECT_FALSE(contains(text, "[")) << "a log tag in: " << text;
            EXPECT_FALSE(contains(text, "persistence")) << text;
            EXPECT_FALSE(contains(text, "battery RAM")) << text;
            EXPECT_FALSE(contains(text, "RTC")) << text;
        }
    }
}
