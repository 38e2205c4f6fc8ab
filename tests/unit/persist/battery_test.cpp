// Battery RAM and clock files: naming, the 40-byte clock record, loading
// with validation and the legacy fallback, saving, and what happens after a
// stored file was rejected.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "persist_fixture.h"

using namespace persist_test;

namespace {

constexpr uint8_t mbc5_battery = 0x1B;
constexpr uint8_t mbc3_timer_ram_battery = 0x10;
constexpr size_t eram_32k = 32768;

std::vector<uint8_t> clock_record(uint32_t magic, uint32_t version, uint64_t time, uint64_t cycles,
                                  std::vector<uint8_t> registers) {
    std::vector<uint8_t> record(40, 0);
    put_le_u32(record.data(), magic);
    put_le_u32(record.data() + 4, version);
    put_le_u64(record.data() + 8, time);
    put_le_u64(record.data() + 16, cycles);
    std::copy(registers.begin(), registers.end(), record.begin() + 24);
    return record;
}

// A context of the embedded game's kind with the file callbacks installed
// and its files in a folder of its own.
class battery_files : public save_folder_test {};

}  // namespace

TEST(save_names, save_id_and_legacy_title) {
    struct name_case {
        const char* title;
        const char* header;
        size_t rom_size;
        const char* save_id;
        const char* legacy;
    };
    const name_case cases[] = {
        {"Pebblequest", "PEBBLEQUESTGAME", 0x8000, "Pebblequest", "PEBBLEQUESTGAME"},
        {"", "PEBBLEQUESTGAME", 0x8000, "PEBBLEQUESTGAME", "PEBBLEQUESTGAME"},
        {"", "\x01NOTPRINTABLE", 0x8000, "UNKNOWN_GAME", "UNKNOWN_GAME"},
        {"", "AB\x7F" "CD", 0x8000, "AB", "AB"},
        {"", "PEBBLEQUESTGAME", 0x143, "UNKNOWN_GAME", "UNKNOWN_GAME"},
        {"", "PEBBLEQUESTGAME", 0x144, "PEBBLEQUESTGAME", "PEBBLEQUESTGAME"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.save_id);
        bare_context cart(mbc5_battery, 0, c.header, c.rom_size);
        cart.set_title(c.title);
        char save_id[save_id_capacity];
        char legacy[legacy_title_capacity];
        make_save_id(cart.ctx.get(), save_id);
        make_legacy_title(cart.ctx.get(), legacy);
        EXPECT_STREQ(save_id, c.save_id);
        EXPECT_STREQ(legacy, c.legacy);
        EXPECT_EQ(differs_from_legacy_title(cart.ctx.get(), save_id), strcmp(c.save_id, c.legacy) != 0);
    }
}

TEST(save_names, a_long_title_is_cut_to_63_characters) {
    bare_context cart(mbc5_battery, 0);
    memset(cart.ctx->title, 'x', sizeof(cart.ctx->title));  // not even terminated
    char save_id[save_id_capacity];
    make_save_id(cart.ctx.get(), save_id);
    EXPECT_EQ(strlen(save_id), 63u);
}

TEST(rtc_record, encodes_little_endian_fields_at_their_offsets) {
    rtc_persisted_state state {};
    state.time = 0x0102030405060708ull;
    state.cycles = 0x1122334455667788ull;
    for (int i = 0; i < 11; ++i) {
        state.registers[i] = static_cast<uint8_t>(0xA0 + i);
    }
    uint8_t record[40];
    memset(record, 0xEE, sizeof(record));
    encode_rtc_record(record, &state);
    const uint8_t expected[40] = {0x43, 0x54, 0x52, 0x47, 2, 0, 0, 0,
                                  0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                  0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                                  0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
                                  0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(record, expected, 40), 0);
    rtc_persisted_state decoded;
    uint32_t version = 0;
    ASSERT_TRUE(decode_rtc_record(record, &decoded, &version));
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(decoded.time, state.time);
    EXPECT_EQ(decoded.cycles, state.cycles);
    EXPECT_EQ(memcmp(decoded.registers, state.registers, 11), 0);
}

TEST(rtc_record, accepts_versions_1_and_2_and_refuses_the_rest) {
    struct version_case {
        uint32_t magic;
        uint32_t version;
        bool accepted;
    };
    const version_case cases[] = {
        {rtc_record_magic, 1, true}, {rtc_record_magic, 2, true}, {rtc_record_magic, 0, false},
        {rtc_record_magic, 3, false}, {0x47525444, 2, false}, {0x43545247, 2, false},
    };
    for (const version_case& c : cases) {
        auto record = clock_record(c.magic, c.version, 5, 6, {1, 2, 3});
        rtc_persisted_state state;
        EXPECT_EQ(decode_rtc_record(record.data(), &state, nullptr), c.accepted)
            << std::hex << c.magic << " v" << c.version;
    }
}

TEST_F(battery_files, first_start_loads_nothing_and_exit_writes_the_sav_file) {
    bare_context cart = game();
    auto load = capture_output([&] {
        EXPECT_FALSE(load_battery_ram(cart.ctx.get()));
        EXPECT_FALSE(load_rtc_state(cart.ctx.get()));
    });
    EXPECT_EQ(load.out + load.err, "");
    cart.eram = pattern_bytes(eram_32k, 9);
    cart.ctx->eram = cart.eram.data();
    auto save = capture_output([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
    EXPECT_EQ(save.out, "[KELP] Saved battery RAM for 'Pebblequest'\n");
    EXPECT_EQ(read_bytes(dir.file("Pebblequest.sav")), cart.eram);
    EXPECT_FALSE(fs::exists(dir.file("Pebblequest.rtc")));  // no clock on this cartridge

    bare_context next = game();
    auto reload = capture_output([&] { EXPECT_TRUE(load_battery_ram(next.ctx.get())); });
    EXPECT_EQ(reload.out, "[KELP] Loaded battery RAM for 'Pebblequest'\n");
    EXPECT_EQ(next.eram, cart.eram);
}

TEST_F(battery_files, legacy_named_file_loads_and_is_saved_under_the_save_id) {
    const auto stored = pattern_bytes(eram_32k, 77);
    write_bytes(dir.file("PEBBLEQUESTGAME.sav"), stored);
    bare_context cart = game();
    auto load = capture_output([&] { EXPECT_TRUE(load_battery_ram(cart.ctx.get())); });
    EXPECT_EQ(load.out, "[KELP] Loaded battery RAM for 'PEBBLEQUESTGAME' via legacy title fallback\n");
    EXPECT_EQ(cart.eram, stored);
    capture_output([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
    EXPECT_EQ(read_bytes(dir.file("Pebblequest.sav")), stored);
    EXPECT_EQ(read_bytes(dir.file("PEBBLEQUESTGAME.sav")), stored);
}

TEST_F(battery_files, without_a_title_no_fallback_is_tried) {
    write_bytes(dir.file("PEBBLEQUESTGAME.sav"), pattern_bytes(eram_32k, 3));
    bare_context cart = game();
    cart.set_title("");
    int calls = 0;
    static int* counter = nullptr;
    counter = &calls;
    cart.ctx->host_callbacks.battery_load = [](machine_context*, const char* id, uint8_t*, uint64_t) {
        ++*counter;
        EXPECT_STREQ(id, "PEBBLEQUESTGAME");
        return false;
    };
    capture_output([&] { EXPECT_FALSE(load_battery_ram(cart.ctx.get())); });
    EXPECT_EQ(calls, 1);
}

TEST_F(battery_files, loads_need_a_battery_cartridge_with_ram_and_a_loader) {
    write_bytes(dir.file("Pebblequest.sav"), pattern_bytes(512, 1));
    struct case_t {
        uint8_t type;
        size_t eram;
        bool loader;
        size_t rom_size;
    };
    const case_t cases[] = {
        {0x05, 512, true, 0x8000},        // MBC2 without battery
        {mbc5_battery, 0, true, 0x8000},  // no cartridge RAM
        {0x06, 512, false, 0x8000},       // no loader installed
        {0x06, 512, true, 0x149},         // header not complete
    };
    for (const case_t& c : cases) {
        bare_context cart(c.type, c.eram, "PEBBLEQUESTGAME", c.rom_size);
        cart.set_title("Pebblequest");
        if (c.loader) {
            cart.install_file_callbacks();
        }
        auto out = capture_output([&] { EXPECT_FALSE(load_battery_ram(cart.ctx.get())); });
        EXPECT_EQ(out.out + out.err, "");
    }
    bare_context mbc2(0x06, 512);
    mbc2.set_title("Pebblequest");
    mbc2.install_file_callbacks();
    capture_output([&] { EXPECT_TRUE(load_battery_ram(mbc2.ctx.get())); });
}

// A file one byte short or long is rejected once, left as it is, and the
// session is saved beside it; the next start continues from that copy.
TEST_F(battery_files, wrong_sized_sav_is_kept_and_the_session_saved_beside_it) {
    for (size_t stored_size : {eram_32k - 1, eram_32k + 1, size_t{0}}) {
        SCOPED_TRACE(stored_size);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        const auto foreign = pattern_bytes(stored_size, 42);
        const std::string sav = dir.file("Pebblequest.sav");
        write_bytes(sav, foreign);

        bare_context cart = game();
        auto load = capture_with_notices([&] {
            EXPECT_FALSE(load_battery_ram(cart.ctx.get()));
            EXPECT_FALSE(load_rtc_state(cart.ctx.get()));
        });
        EXPECT_EQ(load.err, "[KELP] Rejected battery RAM '" + sav +
                                "': expected exactly 32768 bytes; automatic persistence overwrite suppressed\n");
        EXPECT_EQ(load.notices, "Save file '" + sav + "' not loaded: it is " + std::to_string(stored_size) +
                                    " bytes long instead of 32768; it is left as it is\n");  // the window says it too
        EXPECT_EQ(cart.ctx->persistence_rejected, 1);
        EXPECT_EQ(cart.eram, std::vector<uint8_t>(eram_32k, 0));

        const auto session = pattern_bytes(eram_32k, 5);
        cart.eram = session;
        cart.ctx->eram = cart.eram.data();
        captured save = capture_with_notices([&] {
            EXPECT_FALSE(battery_ram_save(cart.ctx.get(), cart.eram.data(), cart.eram.size()));
            EXPECT_TRUE(persistence_save(cart.ctx.get()));
        });
        const std::string recovered = dir.file("Pebblequest.recovered.sav");
        EXPECT_EQ(save.err,
                  "[KELP] Refusing to overwrite persistence after a rejected load\n"
                  "[KELP] Stored data for 'Pebblequest' was rejected at load and is left as it was; "
                  "saving to '" + recovered + "' instead\n");
        EXPECT_EQ(save.notices,
                  "The refused save file is left as it is; this run is saved to '" + recovered + "' instead\n");
        EXPECT_EQ(save.out, "[KELP] Saved battery RAM to recovery copy '" + recovered + "'\n");
        EXPECT_EQ(read_bytes(sav), foreign);
        EXPECT_EQ(read_bytes(dir.file("Pebblequest.recovered.sav")), session);

        bare_context next = game();
        auto reload = capture_with_notices([&] {
            load_battery_ram(next.ctx.get());
            load_rtc_state(next.ctx.get());
        });
        EXPECT_EQ(reload.out, "[KELP] Loaded battery RAM from recovery copy '" + recovered + "'\n");
        EXPECT_EQ(reload.notices, "Save file '" + sav + "' not loaded: it is " + std::to_string(stored_size) +
                                      " bytes long instead of 32768; it is left as it is\n"
                                      "This game continues from its recovery copy '" + recovered +
                                      "' and is saved there, not to '" + sav + "'\n");
        EXPECT_EQ(next.eram, session);
        EXPECT_EQ(next.ctx->persistence_rejected, 1);
    }
}

// Anything at the save's name that is not a regular file (a pipe, which
// would hold the load up for good; a folder) is rejected at once, left as it
// is, and the session goes to the recovery copy.
TEST_F(battery_files, a_pipe_or_a_folder_at_the_sav_name_is_rejected_without_waiting) {
    const std::string sav = dir.file("Pebblequest.sav");
    for (bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "pipe" : "folder");
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        if (pipe) {
            ASSERT_EQ(mkfifo(sav.c_str(), 0600), 0);
        } else {
            fs::create_directories(sav);
        }
        bare_context cart = game();
        auto load = capture_output([&] { EXPECT_FALSE(load_battery_ram(cart.ctx.get())); });
        EXPECT_EQ(load.err, "[KELP] Rejected battery RAM '" + sav + "': " +
                                (pipe ? "it is not a regular file" : "it is a folder, not a file") +
                                "; automatic persistence overwrite suppressed\n");
        EXPECT_EQ(cart.ctx->persistence_rejected, 1);
        capture_output([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
        EXPECT_EQ(fs::status(sav).type(), pipe ? fs::file_type::fifo : fs::file_type::directory);
        EXPECT_EQ(read_bytes(dir.file("Pebblequest.recovered.sav")), cart.eram);
    }
}

// A save file that is a link the saves cannot follow (into a folder that is
// missing, or one nobody may write, root included) is found when
// it is loaded, before any progress: the link is left as it is, the player
// is told at once, and the session is saved to the recovery copy beside it.
TEST_F(battery_files, a_link_saves_cannot_follow_is_found_at_load_and_the_session_saved_beside_it) {
    const std::string sav = dir.file("Pebblequest.sav");
    const std::string recovered = dir.file("Pebblequest.recovered.sav");
    for (const auto& [target, why] : test_support::unusable_link_targets(dir.path() / "gone")) {
        SCOPED_TRACE(target);
        fs::remove(sav);
        fs::remove(recovered);
        fs::create_symlink(target, sav);
        bare_context cart = game();
        auto load = capture_with_notices([&] {
            EXPECT_FALSE(load_battery_ram(cart.ctx.get()));
            EXPECT_FALSE(load_rtc_state(cart.ctx.get()));
        });
        const std::string problem = "it links to '" + target + "', " + why;
        EXPECT_EQ(load.err, "[KELP] battery RAM '" + sav + "' cannot be saved: " + problem +
                                "; it is left as it is and this run saves to '" + recovered + "' instead\n");
        // A folder the system keeps from being written is no fault of the
        // link's: what to do about it is said.
        const std::string advice = target.rfind(dir.path().string(), 0) == 0
                                       ? ""
                                       : "; to have it saved there again, give the user this program runs as access "
                                         "to the file and its folder and start again";
        EXPECT_EQ(load.notices, "Save file '" + sav + "' cannot be saved there: " + problem +
                                    ". It is left as it is, and this game is saved to '" + recovered + "' instead" +
                                    advice + "\n");
        EXPECT_EQ(cart.ctx->persistence_rejected, 1);

        cart.eram = pattern_bytes(eram_32k, 9);
        cart.ctx->eram = cart.eram.data();
        auto save = capture_with_notices([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
        EXPECT_EQ(save.notices, "");  // the player was told where saves go at the load
        EXPECT_EQ(read_bytes(recovered), cart.eram);
        EXPECT_TRUE(fs::is_symlink(sav));
        EXPECT_FALSE(fs::exists(target));
    }
}

// Every way of a start that leaves no file to save the run in (the save file
// and its recovery copy refused, or beyond saving where they stand): the
// load says at once, to the player and on standard error, that nothing of
// this run is saved and what to do; the save folder is closed for the run,
// as when another running copy holds it; and nothing there is touched, at
// the saves nor at the end. A save file refused alone leaves the recovery
// copy to save in, and a folder closed already was said when it closed.
TEST_F(battery_files, a_start_that_leaves_no_file_to_save_in_says_so_at_once_and_touches_nothing) {
    const std::string sav = dir.file("Pebblequest.sav");
    const std::string recovered = dir.file("Pebblequest.recovered.sav");
    const std::string gone = dir.file("gone");
    std::vector<uint8_t> foreign_clock(40, 0);
    struct start_case {
        const char* name;
        std::function<void()> plant;
        uint8_t type;
        bool nothing_left;
        bool folder_in_use;
    };
    const start_case cases[] = {
        {"both damaged",
         [&] {
             write_bytes(sav, pattern_bytes(1000, 1));
             write_bytes(recovered, pattern_bytes(999, 2));
         },
         0x1B, true, false},
        {"both folders",
         [&] {
             fs::create_directory(sav);
             fs::create_directory(recovered);
         },
         0x1B, true, false},
        {"a damaged save file, and a folder where the recovery copy is staged",
         [&] {
             write_bytes(sav, pattern_bytes(1000, 1));
             fs::create_directory(recovered + ".tmp-v1");
         },
         0x1B, true, false},
        {"a save file linked into a missing folder, and a damaged recovery copy",
         [&] {
             fs::create_symlink(gone + "/Pebblequest.sav", sav);
             write_bytes(recovered, pattern_bytes(999, 2));
         },
         0x1B, true, false},
        {"a damaged save file, and a recovery copy linked into a missing folder",
         [&] {
             write_bytes(sav, pattern_bytes(1000, 1));
             fs::create_symlink(gone + "/Pebblequest.recovered.sav", recovered);
         },
         0x1B, true, false},
        {"a clock file and its recovery copy in a format this program does not read",
         [&] {
             write_bytes(dir.file("Pebblequest.rtc"), foreign_clock);
             write_bytes(dir.file("Pebblequest.recovered.rtc"), foreign_clock);
         },
         0x10, true, false},
        {"a damaged save file alone: the recovery copy takes the saves",
         [&] { write_bytes(sav, pattern_bytes(1000, 1)); }, 0x1B, false, false},
        {"both damaged in a folder another running copy holds",
         [&] {
             write_bytes(sav, pattern_bytes(1000, 1));
             write_bytes(recovered, pattern_bytes(999, 2));
         },
         0x1B, false, true},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        c.plant();
        save_folder_lock other;
        std::string detail;
        if (c.folder_in_use) {
            ASSERT_EQ(lock_save_folder(dir.file("Pebblequest.lock"), &other, &detail), save_folder_claim::ours);
        }
        capture_output([&] {
            EXPECT_EQ(claim_save_folder("Pebblequest", &detail),
                      c.folder_in_use ? save_folder_claim::in_use : save_folder_claim::ours);
        });
        const std::vector<std::string> planted = test_support::folder_contents(dir.path());
        bare_context cart = game(c.type);
        auto load = capture_with_notices([&] {
            load_battery_ram(cart.ctx.get());
            load_rtc_state(cart.ctx.get());
        });
        const std::string told = "The game is not saved in this run (savestates still are): the save file in '" + dir.path().string() +
                                 "' and the recovery copy were refused at start and are left as they are. To have "
                                 "the game saved, move or delete the refused files and start again";
        const bool said = load.notices.size() >= told.size() + 1 &&
                          load.notices.compare(load.notices.size() - told.size() - 1, told.size(), told) == 0;
        EXPECT_EQ(said, c.nothing_left) << load.notices;
        EXPECT_EQ(load.err.find("[KELP] " + told + "\n") != std::string::npos, c.nothing_left) << load.err;
        EXPECT_EQ(save_folder_closed(), c.nothing_left || c.folder_in_use);
        if (c.nothing_left) {
            EXPECT_EQ(save_folder_closed_reason(),
                      "the save file and the recovery copy in the save folder were refused at start");
            EXPECT_FALSE(save_folder_writable());
        }
        cart.eram[0] = 0x42;
        if (c.folder_in_use) {
            // As the program does for a folder another copy holds.
            cart.ctx->host_callbacks.battery_save = nullptr;
            cart.ctx->host_callbacks.rtc_save = nullptr;
        }
        auto save = capture_with_notices([&] { context_exit_save(cart.ctx.get()); });
        if (c.nothing_left || c.folder_in_use) {
            EXPECT_EQ(save.notices, "");
            EXPECT_EQ(test_support::folder_contents(dir.path()), planted) << "a file was touched";
        } else {
            EXPECT_EQ(read_bytes(recovered).size(), 32768u);
        }
        release_save_folder();
        unlock_save_folder(&other);
    }
}

// A stored file that cannot be read for a cause of the system (the
// descriptors used up, as under `ulimit -n`, or its permissions) is none of
// its fault: it is called unread, never refused, the cause is said with what
// to do about it, and the run never saves over it, nor over the file it
// would have been weighed against. A name that holds nothing is no file left
// unread, and a save that cannot be staged for such a cause says so too.
TEST_F(battery_files, a_file_the_system_kept_from_being_read_is_left_unread_and_never_saved_over) {
    const std::string d = dir.path().string();
    const std::string sav = dir.file("Pebblequest.sav");
    const std::string recovered = dir.file("Pebblequest.recovered.sav");
    const std::string descriptors = "raise this program's limit of open files (ulimit -n)";
    const std::string permissions = "give the user this program runs as access to the file and its folder";
    struct unread_case {
        const char* situation;
        bool save_file;
        bool copy;            // newer than the save file
        bool save_private;    // the files no one but their owner may read
        bool copy_private;
        bool by_permissions;  // else the descriptors are used up while the battery RAM loads
        std::string load_notices;
        std::string save_notices;
        std::string written;  // the file the run's save wrote, or none
    };
    const unread_case cases[] = {
        {"a save file, the descriptors used up", true, false, false, false, false,
         "Save file '" + sav + "' could not be read: Too many open files. It is left as it is, unread; to go on from "
             "it, " + descriptors + " and start again\n",
         "The unread save file is left as it is; this run is saved to '" + recovered + "' instead\n", recovered},
        {"no file at all, the descriptors used up", false, false, false, false, false,
         "Save file '" + sav + "' cannot be saved there: the stage it is written to first, '" + sav +
             ".tmp-v1', could not be made (Too many open files). It is left as it is, and this game is saved to '" +
             recovered + "' instead; to have it saved there again, " + descriptors + " and start again\n",
         "", recovered},
        {"a save file and its recovery copy no one may read", true, true, true, true, true,
         "Save file '" + sav + "' could not be read: Permission denied. It is left as it is, unread; to go on from "
             "it, " + permissions + " and start again\n"
         "Save file '" + recovered + "' could not be read: Permission denied. It is left as it is, unread; to go on "
             "from it, " + permissions + " and start again\n"
         "The game is not saved in this run (savestates still are): at start, the save file in '" + d +
             "' could not be read (Permission denied) and the recovery copy could not be read (Permission denied); "
             "this run writes none of them. To have the game saved, " + permissions + ", then start again\n",
         "", ""},
        {"a recovery copy no one may read, without a save file", false, true, false, true, true,
         "Save file '" + recovered + "' could not be read: Permission denied. It is left as it is, unread; to go on "
             "from it, " + permissions + " and start again\n"
         "The game is not saved in this run (savestates still are): at start, the recovery copy in '" + d +
             "' could not be read (Permission denied), and it may hold the latest game, so it and the save file are "
             "left alone; this run writes none of them. To have the game saved, " + permissions +
             ", then start again\n",
         "", ""},
        {"an older save file beside a recovery copy no one may read", true, true, false, true, true,
         "Save file '" + recovered + "' could not be read: Permission denied. It is left as it is, unread; to go on "
             "from it, " + permissions + " and start again\n"
         "The game is not saved in this run (savestates still are): at start, the recovery copy in '" + d +
             "' could not be read (Permission denied), and it may hold the latest game, so it and the save file are "
             "left alone; this run writes none of them. To have the game saved, " + permissions +
             ", then start again\n",
         "", ""},
    };
    for (const unread_case& c : cases) {
        SCOPED_TRACE(c.situation);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        const auto stored = pattern_bytes(eram_32k, 1);
        const auto copy = pattern_bytes(eram_32k, 2);
        const auto now = fs::file_time_type::clock::now();
        if (c.save_file) {
            write_bytes(sav, stored);
            fs::last_write_time(sav, now - std::chrono::seconds(60));
        }
        if (c.copy) {
            write_bytes(recovered, copy);
            fs::last_write_time(recovered, now);
        }
        // Root reads everything: the files are then root's own, private to
        // it, and read by the other user; a user other than root makes them
        // private to no one.
        const bool root = geteuid() == 0;
        if (c.by_permissions && root) {
            ASSERT_EQ(chown(d.c_str(), test_support::other_user_id, test_support::other_group_id), 0);
        }
        const fs::perms kept_private = root ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::none;
        if (c.save_private) fs::permissions(sav, kept_private);
        if (c.copy_private) fs::permissions(recovered, kept_private);
        const std::vector<std::string> planted = test_support::folder_contents(dir.path());
        const std::string said = test_support::in_child(c.by_permissions, [&] {
            player_notice_clear();
            testing::internal::CaptureStderr();
            bare_context cart = game();
            if (c.by_permissions) {
                load_battery_ram(cart.ctx.get());
            } else {
                test_support::descriptors_used_up used_up;
                load_battery_ram(cart.ctx.get());
            }
            load_rtc_state(cart.ctx.get());
            const std::string at_load = take_notices();
            cart.eram = pattern_bytes(eram_32k, 3);
            cart.ctx->eram = cart.eram.data();
            persistence_save(cart.ctx.get());
            // The log calls no file of these rejected either.
            const std::string log = testing::internal::GetCapturedStderr();
            const std::string log_fault = contains(log, "rejected") ? "the log says rejected:\n" + log : "";
            return at_load + "--\n" + take_notices() + log_fault;
        });
        EXPECT_EQ(said, c.load_notices + "--\n" + c.save_notices);
        EXPECT_FALSE(contains(said, "refused")) << said;
        EXPECT_FALSE(contains(said, "move or delete")) << said;
        if (!c.written.empty()) {
            EXPECT_EQ(read_bytes(c.written), pattern_bytes(eram_32k, 3));
        } else {
            EXPECT_EQ(test_support::folder_contents(dir.path()), planted) << "a file was touched";
        }
        std::error_code ignored;
        for (const std::string& file : {sav, recovered}) {
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ignored);
        }
        if (c.save_file) {
            EXPECT_EQ(read_bytes(sav), stored);
        } else {
            EXPECT_FALSE(fs::exists(sav));
        }
        if (c.copy) {
            EXPECT_EQ(read_bytes(recovered), copy);
        }
    }
}

// A save file that can be read but not saved where it stands is found at
// load too: a folder, a link or a pipe at the name it is staged under is not
// a stage of this program, so it is never removed; the player is told, and
// the session goes to the recovery copy.
TEST_F(battery_files, a_stage_name_held_by_something_else_sends_the_session_to_the_recovery_copy) {
    const std::string sav = dir.file("Pebblequest.sav");
    const std::string stage = sav + ".tmp-v1";
    const std::string recovered = dir.file("Pebblequest.recovered.sav");
    const auto stored = pattern_bytes(eram_32k, 4);
    struct holder_case {
        const char* holder;
        std::function<void()> plant;
        fs::file_type type;
    };
    const holder_case holders[] = {
        {"a folder", [&] { fs::create_directory(stage); }, fs::file_type::directory},
        {"a symbolic link", [&] { fs::create_symlink("Pebblequest.sav", stage); }, fs::file_type::symlink},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(stage.c_str(), 0600), 0); }, fs::file_type::fifo},
    };
    for (const holder_case& c : holders) {
        SCOPED_TRACE(c.holder);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        write_bytes(sav, stored);
        c.plant();
        bare_context cart = game();
        auto load = capture_with_notices([&] {
            EXPECT_TRUE(load_battery_ram(cart.ctx.get()));
            load_rtc_state(cart.ctx.get());
        });
        const std::string problem = "the name it is staged under, '" + stage + "', is taken by " + c.holder +
                                    ", which this program does not remove";
        EXPECT_EQ(load.notices, "Save file '" + sav + "' cannot be saved there: " + problem +
                                    ". It is left as it is, and this game is saved to '" + recovered + "' instead\n");
        EXPECT_TRUE(contains(load.err, "[KELP] battery RAM '" + sav + "' cannot be saved: " + problem));
        EXPECT_EQ(cart.ctx->persistence_rejected, 1);
        EXPECT_EQ(cart.eram, stored);  // the save file is still read

        cart.eram = pattern_bytes(eram_32k, 6);
        cart.ctx->eram = cart.eram.data();
        capture_output([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
        EXPECT_EQ(read_bytes(recovered), cart.eram);
        EXPECT_EQ(read_bytes(sav), stored);
        EXPECT_EQ(fs::symlink_status(stage).type(), c.type);
    }
}

// A recovery copy beside a save file this run can save to is never passed
// over, and neither file is lost. With the save file missing, the game goes
// on from the copy, saves to the save file, and removes the copy once a save
// there has succeeded (the save file then holds what the copy held and
// more). With an older save file both may hold progress the player wants:
// the game goes on from the copy and saves there, the save file is left.
// With a save file that is not older, it is loaded and the copy left. The
// player and the log hear which file was loaded and where the other is.
TEST_F(battery_files, a_recovery_copy_is_weighed_against_the_save_file) {
    const std::string sav = dir.file("Pebblequest.sav");
    const std::string recovered = dir.file("Pebblequest.recovered.sav");
    const auto stored = pattern_bytes(eram_32k, 1);
    const auto copy = pattern_bytes(eram_32k, 2);
    const std::string not_older = "Save file '" + sav + "' is not older than its recovery copy '" + recovered +
                                  "': this game continues from the save file, and the recovery copy is left as it is\n";
    struct weigh_case {
        const char* situation;
        bool save_file;
        int save_file_older_by_s;
        bool from_copy;
        std::string saved_to;
        std::string notices;
        std::string logged;
    };
    const weigh_case cases[] = {
        {"no save file", false, 0, true, sav,
         "Save file '" + sav + "' is missing: this game continues from its recovery copy '" + recovered +
             "', which is kept until the game is saved to '" + sav + "'\n",
         "[KELP] battery RAM '" + sav + "' is missing: continuing from its recovery copy '" + recovered +
             "', which is kept until a save to '" + sav + "' succeeds\n"},
        {"an older save file", true, 60, true, recovered,
         "Save file '" + sav + "' is older than its recovery copy '" + recovered +
             "', so both are kept as they are; delete the one you do not want, and the next start goes on from "
             "the other\n"
             "This game continues from its recovery copy '" + recovered + "' and is saved there, not to '" + sav +
             "'\n",
         "[KELP] battery RAM '" + sav + "' is older than its recovery copy '" + recovered +
             "': both are kept; this run goes on from the recovery copy and saves there\n"},
        {"a newer save file", true, -60, false, sav, not_older,
         "[KELP] battery RAM '" + sav + "' is not older than its recovery copy '" + recovered +
             "': the save file is loaded, the recovery copy is left as it is\n"},
        {"a save file of the same age", true, 0, false, sav, not_older, "is not older than its recovery copy"},
    };
    for (const weigh_case& c : cases) {
        SCOPED_TRACE(c.situation);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        const auto copy_time = fs::file_time_type::clock::now();
        write_bytes(recovered, copy);
        fs::last_write_time(recovered, copy_time);
        if (c.save_file) {
            write_bytes(sav, stored);
            fs::last_write_time(sav, copy_time - std::chrono::seconds(c.save_file_older_by_s));
        }
        bare_context cart = game();
        auto load = capture_with_notices([&] {
            EXPECT_TRUE(load_battery_ram(cart.ctx.get()));
            load_rtc_state(cart.ctx.get());
        });
        EXPECT_EQ(load.notices, c.notices);
        EXPECT_TRUE(contains(load.err, c.logged));
        EXPECT_TRUE(contains(load.out, "[KELP] Loaded battery RAM for 'Pebblequest'\n"));
        EXPECT_EQ(cart.eram, c.from_copy ? copy : stored);

        cart.eram = pattern_bytes(eram_32k, 3);
        cart.ctx->eram = cart.eram.data();
        auto save = capture_with_notices([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
        EXPECT_EQ(read_bytes(c.saved_to), cart.eram);
        if (c.saved_to == recovered) {
            EXPECT_EQ(read_bytes(sav), stored);
            EXPECT_EQ(save.notices, "");  // said at the load
            // The save file is sound: it is never called rejected or refused.
            EXPECT_TRUE(contains(save.err, "[KELP] Stored data for 'Pebblequest' is older than its recovery copy and "
                                           "is left as it was; saving to '" + recovered + "' instead\n"));
            EXPECT_FALSE(contains(save.err, "rejected")) << save.err;
        } else if (c.from_copy) {
            EXPECT_FALSE(fs::exists(recovered));
            EXPECT_EQ(save.notices, "The game is saved to '" + sav + "'; its recovery copy '" + recovered +
                                        "' is no longer needed and was removed\n");
            EXPECT_TRUE(contains(save.err, "[KELP] Removed recovery copy '" + recovered + "': what it held is saved in '" +
                                               sav + "'\n"));
        } else {
            EXPECT_EQ(read_bytes(recovered), copy);
            EXPECT_EQ(save.notices, "");
        }
    }
}

// The copy the game went on from stays as it is while saves to the save file
// fail, and also when it changed on disk since it was loaded.
TEST_F(battery_files, the_recovery_copy_stays_until_a_save_to_the_save_file_succeeded) {
    const std::string sav = dir.file("Pebblequest.sav");
    const std::string recovered = dir.file("Pebblequest.recovered.sav");
    const auto copy = pattern_bytes(eram_32k, 2);
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "the copy changed after the load" : "the copy as loaded");
        fs::remove(sav);
        write_bytes(recovered, copy);
        bare_context cart = game();
        capture_output([&] { EXPECT_TRUE(load_battery_ram(cart.ctx.get())); });
        EXPECT_EQ(cart.eram, copy);
        cart.eram[0] ^= 0xFF;

        arm_persistence_fault(persistence_battery_ram, fault_full_disk);
        capture_output([&] { EXPECT_FALSE(persistence_save(cart.ctx.get())); });
        EXPECT_FALSE(fs::exists(sav));
        EXPECT_EQ(read_bytes(recovered), copy);

        const auto other = pattern_bytes(eram_32k, 8);
        if (changed) {
            write_bytes(recovered, other);
            fs::last_write_time(recovered, fs::last_write_time(recovered) + std::chrono::seconds(5));
        }
        auto save = capture_with_notices([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
        EXPECT_EQ(read_bytes(sav), cart.eram);
        if (changed) {
            EXPECT_EQ(read_bytes(recovered), other);
            EXPECT_EQ(save.notices, "The recovery copy '" + recovered +
                                        "' changed while this game ran, so it is left as it is\n");
        } else {
            EXPECT_FALSE(fs::exists(recovered));
        }
        auto again = capture_with_notices([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
        EXPECT_EQ(again.notices, "");
    }
}

// A recovery copy this build cannot read, beside a save file it can save to,
// is left as it is: the game goes on from the save file and saves there.
TEST_F(battery_files, a_refused_recovery_copy_beside_a_usable_save_file_is_left_alone) {
    const std::string sav = dir.file("Pebblequest.sav");
    const std::string recovered = dir.file("Pebblequest.recovered.sav");
    const auto stored = pattern_bytes(eram_32k, 1);
    write_bytes(sav, stored);
    fs::last_write_time(sav, fs::file_time_type::clock::now() - std::chrono::hours(1));
    write_bytes(recovered, pattern_bytes(100, 2));
    bare_context cart = game();
    auto load = capture_with_notices([&] {
        EXPECT_TRUE(load_battery_ram(cart.ctx.get()));
        load_rtc_state(cart.ctx.get());
    });
    EXPECT_EQ(load.notices, "Save file '" + recovered +
                                "' not loaded: it is 100 bytes long instead of 32768; it is left as it is\n");
    EXPECT_EQ(cart.eram, stored);
    EXPECT_EQ(cart.ctx->persistence_rejected, 0);
    cart.eram[0] ^= 0xFF;
    capture_output([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
    EXPECT_EQ(read_bytes(sav), cart.eram);
    EXPECT_EQ(read_bytes(recovered), pattern_bytes(100, 2));
}

TEST_F(battery_files, a_failed_save_reports_and_keeps_the_stored_file) {
    bare_context cart = game();
    const auto stored = pattern_bytes(eram_32k, 8);
    write_bytes(dir.file("Pebblequest.sav"), stored);
    arm_persistence_fault(persistence_battery_ram, fault_half_write);
    auto save = capture_output([&] { EXPECT_FALSE(persistence_save(cart.ctx.get())); });
    EXPECT_EQ(save.out, "[KELP] Failed to save battery RAM for 'Pebblequest'\n");
    EXPECT_TRUE(contains(save.err, "previous file retained"));
    EXPECT_EQ(read_bytes(dir.file("Pebblequest.sav")), stored);
}

TEST_F(battery_files, a_context_without_file_slots_neither_loads_nor_saves) {
    write_bytes(dir.file("Pebblequest.sav"), pattern_bytes(eram_32k, 1));
    bare_context cart(mbc3_timer_ram_battery, eram_32k);
    cart.set_title("Pebblequest");
    auto out = capture_output([&] {
        EXPECT_FALSE(load_battery_ram(cart.ctx.get()));
        EXPECT_FALSE(load_rtc_state(cart.ctx.get()));
        EXPECT_FALSE(persistence_save(cart.ctx.get()));
    });
    EXPECT_EQ(out.out + out.err, "");
    EXPECT_FALSE(fs::exists(dir.file("Pebblequest.rtc")));
}

// ---------------------------------------------------------------------------
// The clock file.

namespace {

class clock_files : public battery_files {
protected:
    bare_context clock_game() {
        bare_context cart = game(mbc3_timer_ram_battery, 8192);
        cart.ctx->config.rtc_time_override = 1;
        cart.ctx->config.rtc_unix_time = 1090;
        return cart;
    }
    std::string rtc_path() { return dir.file("Pebblequest.rtc"); }
};

}  // namespace

// The clock goes on from the recovery copy when the battery RAM does, and
// both copies are removed once both save files are written.
TEST_F(clock_files, the_clock_follows_the_battery_ram_to_its_recovery_copy) {
    const std::string recovered = dir.file("Pebblequest.recovered");
    write_bytes(rtc_path(), clock_record(rtc_record_magic, 2, 1090, 0, {9, 9, 9}));
    write_bytes(recovered + ".sav", pattern_bytes(8192, 2));
    write_bytes(recovered + ".rtc", clock_record(rtc_record_magic, 2, 1090, 0, {1, 2, 3}));
    bare_context cart = clock_game();
    auto load = capture_output([&] {
        EXPECT_TRUE(load_battery_ram(cart.ctx.get()));
        EXPECT_TRUE(load_rtc_state(cart.ctx.get()));
    });
    EXPECT_TRUE(contains(load.err, "[KELP] RTC data comes from its recovery copy '" + recovered +
                                       ".rtc', as the battery RAM does\n"));
    EXPECT_EQ(cart.eram, pattern_bytes(8192, 2));
    EXPECT_EQ(cart.ctx->rtc.s, 1);
    EXPECT_EQ(cart.ctx->rtc.h, 3);
    capture_output([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
    EXPECT_EQ(read_bytes(dir.file("Pebblequest.sav")), cart.eram);
    EXPECT_EQ(read_bytes(rtc_path())[24], 1);
    EXPECT_FALSE(fs::exists(recovered + ".sav"));
    EXPECT_FALSE(fs::exists(recovered + ".rtc"));
}

// Stored at 1,000 with the clock at 23:59:30 on day 511; now is 1,090.
TEST_F(clock_files, catch_up_after_time_offline) {
    write_bytes(rtc_path(), clock_record(rtc_record_magic, 2, 1000, 4194305, {30, 59, 23, 255, 0x01}));
    bare_context cart = clock_game();
    auto load = capture_output([&] { EXPECT_TRUE(load_rtc_state(cart.ctx.get())); });
    EXPECT_EQ(load.out, "[KELP] Loaded RTC data for 'Pebblequest' (serialization v2)\n");
    const rtc_state& rtc = cart.ctx->rtc;
    EXPECT_EQ(rtc.s, 0);
    EXPECT_EQ(rtc.m, 1);
    EXPECT_EQ(rtc.h, 0);
    EXPECT_EQ(rtc.dl, 0);
    EXPECT_EQ(rtc.dh, 0x80);
    EXPECT_EQ(rtc.latched_m, 1);
    EXPECT_EQ(rtc.last_time, 1u);  // 4,194,305 cycles keep their remainder
    EXPECT_EQ(rtc.active, 1);
}

TEST_F(clock_files, no_catch_up_when_halted_unknown_or_backwards) {
    struct case_t {
        uint64_t stored_time;
        uint64_t now;
        uint8_t dh;
    };
    const case_t cases[] = {
        {1000, 1090, 0x41},  // halted
        {0, 1090, 0x01},     // stored time unknown
        {1000, 0, 0x01},     // wall clock unknown
        {2000, 1090, 0x01},  // wall clock went backwards
    };
    for (const case_t& c : cases) {
        write_bytes(rtc_path(), clock_record(rtc_record_magic, 1, c.stored_time, 7, {30, 59, 23, 255, c.dh, 1, 2, 3, 4, 5, 1}));
        bare_context cart = clock_game();
        cart.ctx->config.rtc_unix_time = c.now;
        auto load = capture_output([&] { EXPECT_TRUE(load_rtc_state(cart.ctx.get())); });
        EXPECT_EQ(load.out, "[KELP] Loaded RTC data for 'Pebblequest' (serialization v1)\n");
        const rtc_state& rtc = cart.ctx->rtc;
        EXPECT_EQ(rtc.s, 30);
        EXPECT_EQ(rtc.dh, c.dh);
        EXPECT_EQ(rtc.latched_s, 1);
        EXPECT_EQ(rtc.latched_dh, 5);
        EXPECT_EQ(rtc.latch_state, 1);
        EXPECT_EQ(rtc.last_time, 7u);
        EXPECT_EQ(rtc.active, (c.dh & 0x40) ? 0 : 1);
    }
}

TEST_F(clock_files, save_writes_the_record_with_the_wall_clock_time) {
    bare_context cart = clock_game();
    cart.ctx->config.rtc_unix_time = 555;
    cart.ctx->rtc = {};
    cart.ctx->rtc.s = 1;
    cart.ctx->rtc.dh = 0x41;
    cart.ctx->rtc.latch_state = 1;
    cart.ctx->rtc.last_time = 1234;
    auto save = capture_output([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
    EXPECT_EQ(save.out,
              "[KELP] Saved battery RAM for 'Pebblequest'\n"
              "[KELP] Saved RTC data for 'Pebblequest' (serialization v2)\n");
    EXPECT_EQ(read_bytes(rtc_path()), clock_record(rtc_record_magic, 2, 555, 1234, {1, 0, 0, 0, 0x41, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(fs::file_size(dir.file("Pebblequest.sav")), 8192u);
}

TEST_F(clock_files, ignored_persistence_skips_the_load_but_still_saves) {
    write_bytes(rtc_path(), clock_record(rtc_record_magic, 2, 1000, 0, {30}));
    bare_context cart = clock_game();
    cart.ctx->config.ignore_rtc_persistence = 1;
    auto load = capture_output([&] { EXPECT_FALSE(load_rtc_state(cart.ctx.get())); });
    EXPECT_EQ(load.out, "[KELP] RTC persistence load explicitly ignored\n");
    EXPECT_EQ(cart.ctx->rtc.s, 0);
    capture_output([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
    EXPECT_EQ(read_bytes(rtc_path()), clock_record(rtc_record_magic, 2, 1090, 0, {}));
}

TEST_F(clock_files, legacy_named_clock_record_loads) {
    write_bytes(dir.file("PEBBLEQUESTGAME.rtc"), clock_record(rtc_record_magic, 2, 0, 0, {9}));
    bare_context cart = clock_game();
    auto load = capture_output([&] { EXPECT_TRUE(load_rtc_state(cart.ctx.get())); });
    EXPECT_EQ(load.out, "[KELP] Loaded RTC data for 'PEBBLEQUESTGAME' via legacy title fallback\n");
    EXPECT_EQ(cart.ctx->rtc.s, 9);
}

TEST_F(clock_files, bad_records_are_rejected_and_left_alone) {
    struct case_t {
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const std::string size_message = "[KELP] Rejected RTC data '" + rtc_path() +
                                     "': expected exactly 40 bytes; automatic persistence overwrite suppressed\n";
    const std::string format_message =
        "[KELP] Rejected RTC data for 'Pebblequest': unsupported magic or version; automatic persistence "
        "overwrite suppressed\n";
    std::vector<uint8_t> long_record = clock_record(rtc_record_magic, 2, 0, 0, {1});
    long_record.push_back(0);
    const case_t cases[] = {
        {std::vector<uint8_t>(39, 0), size_message},
        {long_record, size_message},
        {clock_record(0x12345678, 2, 0, 0, {1}), format_message},
        {clock_record(rtc_record_magic, 3, 0, 0, {1}), format_message},
    };
    for (const case_t& c : cases) {
        write_bytes(rtc_path(), c.bytes);
        bare_context cart = clock_game();
        auto load = capture_with_notices([&] { EXPECT_FALSE(load_rtc_state(cart.ctx.get())); });
        EXPECT_EQ(load.err, c.message);
        const std::string file_name = "Clock file '" + rtc_path() + "' not loaded: ";
        EXPECT_EQ(load.notices.rfind(file_name, 0), 0u) << load.notices;  // the window says it too
        EXPECT_EQ(cart.ctx->persistence_rejected, 1);
        EXPECT_EQ(cart.ctx->rtc.s, 0);
        // At exit the record stays and the clock goes to the recovery copy.
        capture_output([&] { EXPECT_TRUE(persistence_save(cart.ctx.get())); });
        EXPECT_EQ(read_bytes(rtc_path()), c.bytes);
        EXPECT_TRUE(fs::exists(dir.file("Pebblequest.recovered.rtc")));
        fs::remove(dir.file("Pebblequest.recovered.rtc"));
        fs::remove(dir.file("Pebblequest.recovered.sav"));
    }
}
