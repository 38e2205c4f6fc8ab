// Savestate slots on a running machine: a saved slot, loaded after more
// frames, brings the frame buffer back exactly and the machine repeats what
// it did after the save.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <tuple>
#include <utility>

#include "core/notice.h"

#include "front_end_fixture.h"
#include "persist/persist_fixture.h"
#include "platform/pattern_scene.h"
#include "support/test_support.h"

namespace {

class Slots : public FrontEnd {
protected:
    machine_context* ctx = nullptr;

    void SetUp() override {
        FrontEnd::SetUp();
        headless = true;
        ASSERT_TRUE(set_save_directory(test_scratch_dir().c_str()));
        ctx = pattern_scene::create(true);
        ASSERT_NE(ctx, nullptr);
        ASSERT_NE(get_framebuffer(ctx), nullptr);
    }
    void TearDown() override {
        if (ctx) context_destroy(ctx);
        set_save_directory(nullptr);
        headless = false;
    }

    void next_frame() {
        pattern_scene::drive(ctx);
        run_frame(ctx);
    }
};

}  // namespace

TEST_F(Slots, LoadAfterMoreFramesBringsTheFrameBackExactly) {
    for (int i = 0; i < 5; ++i) next_frame();
    ASSERT_TRUE(save_state_slot(ctx, 2));
    std::string path = (test_scratch_dir() / "Pebblequest.state3").string();
    EXPECT_EQ(status_message, "Save slot 3 succeeded: " + path);
    EXPECT_TRUE(probe_state_slot(ctx, 2, nullptr));
    std::vector<uint32_t> saved = pattern_scene::frame_copy(ctx);
    uint64_t saved_frames = ctx->completed_frames;

    std::vector<std::vector<uint32_t>> after;
    for (int i = 0; i < 4; ++i) {
        next_frame();
        after.push_back(pattern_scene::frame_copy(ctx));
    }
    for (int i = 0; i < 3; ++i) next_frame();
    ASSERT_NE(pattern_scene::frame_copy(ctx), saved);

    for (int i = 0; i < 100; ++i) push_audio_sample(1, 1);
    have_last_complete_frame = true;
    present_count = 12345;
    ASSERT_TRUE(load_state_slot(ctx, 2));
    EXPECT_EQ(status_message, "Load slot 3 succeeded: " + path);
    EXPECT_EQ(pattern_scene::frame_copy(ctx), saved);
    EXPECT_EQ(ctx->completed_frames, saved_frames);
    EXPECT_EQ(present_count, saved_frames);
    EXPECT_FALSE(have_last_complete_frame);  // the pre-load frame is never shown again
    EXPECT_EQ(get_audio_ring_fill(), 0u);    // audio restarts from an empty ring

    for (size_t i = 0; i < after.size(); ++i) {
        next_frame();
        EXPECT_EQ(pattern_scene::frame_copy(ctx), after[i]) << "frame " << i + 1 << " after the load";
    }
}

TEST_F(Slots, DeletedSlotIsEmptyAndCannotBeLoaded) {
    ASSERT_TRUE(save_state_slot(ctx, 9));
    EXPECT_EQ(status_message.rfind("Save slot 10 succeeded: ", 0), 0u);
    ASSERT_TRUE(delete_state_slot(ctx, 9));
    EXPECT_FALSE(probe_state_slot(ctx, 9, nullptr));

    next_frame();
    std::vector<uint32_t> before = pattern_scene::frame_copy(ctx);
    uint64_t frames = ctx->completed_frames;
    present_count = 77;
    have_last_complete_frame = true;
    EXPECT_FALSE(load_state_slot(ctx, 9));
    EXPECT_EQ(status_message, "Load slot 10 failed: the slot is empty");
    EXPECT_EQ(pattern_scene::frame_copy(ctx), before);
    EXPECT_EQ(ctx->completed_frames, frames);
    EXPECT_EQ(present_count, 77u);  // a failed load leaves the counters alone
    EXPECT_TRUE(have_last_complete_frame);
}

TEST_F(Slots, SaveAndLoadShortcutsActOnTheActiveSlot) {
    savestate_slot = 4;
    SDL_Event f5 = key_event(SDL_KEYDOWN, SDL_SCANCODE_F5);
    handle_event(&f5, ctx);
    EXPECT_TRUE(probe_state_slot(ctx, 4, nullptr));
    EXPECT_EQ(status_message.rfind("Save slot 5 succeeded", 0), 0u);
    std::vector<uint32_t> saved = pattern_scene::frame_copy(ctx);
    for (int i = 0; i < 3; ++i) next_frame();
    SDL_Event f8 = key_event(SDL_KEYDOWN, SDL_SCANCODE_F8);
    handle_event(&f8, ctx);
    EXPECT_EQ(status_message.rfind("Load slot 5 succeeded", 0), 0u);
    EXPECT_EQ(pattern_scene::frame_copy(ctx), saved);
    delete_state_slot(ctx, 4);
}

// A recording replays from the machine its run began with: while live input
// is recorded, no slot is loaded (by F8 or the menu), the window and the log
// say why and how to record from a savestate, and the machine, the
// recording and the counters stay as they were; saving goes on. Once the
// recording has ended, the slot loads.
// Asks for a load of `slot` by F8 or by the menu's Load State, as `request`
// names it; what the menu's call answered (F8's is true).
bool ask_for_load(const char* request, machine_context* ctx, int32_t slot) {
    if (request[0] != 'F') return load_state_slot(ctx, slot);
    savestate_slot = slot;
    press_and_release(SDL_SCANCODE_F8, ctx);
    return true;
}

// A replay of a recording that names its start goes on from that machine
// alone: no slot is loaded while it runs, as while live input is recorded.
TEST_F(Slots, NoSlotIsLoadedWhileARecordingIsReplayedFromItsStart) {
    ASSERT_TRUE(save_state_slot(ctx, 2));
    for (int i = 0; i < 3; ++i) next_frame();
    note_replayed_start("/r/it's.txt");
    const uint64_t cycles = ctx->total_cycles;
    const std::string shown = "Slot 3 was not loaded: this run replays the input script '/r/it's.txt' from the "
                              "machine it was recorded from, and the rest of it would press its keys on another. To "
                              "replay from a savestate, start the program with --load-state-file and --input, and a "
                              "--save-dir of its own";
    for (const char* request : {"F8", "the menu's Load State"}) {
        SCOPED_TRACE(request);
        player_notice_clear();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ask_for_load(request, ctx, 2) && request[0] != 'F');
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[KELP] " + shown + "\n");
        EXPECT_EQ(status_message, "Load slot 3 failed: a recording is being replayed");
        std::string notice;
        ASSERT_TRUE(player_notice_take(&notice));
        EXPECT_EQ(notice, shown);
        EXPECT_EQ(ctx->total_cycles, cycles);
    }
    EXPECT_TRUE(save_state_slot(ctx, 4));
    note_replayed_start("");
    EXPECT_TRUE(load_state_slot(ctx, 2));
    EXPECT_NE(ctx->total_cycles, cycles);
    delete_state_slot(ctx, 2);
    delete_state_slot(ctx, 4);
}

TEST_F(Slots, NoSlotIsLoadedWhileLiveInputIsRecorded) {
    ASSERT_TRUE(save_state_slot(ctx, 2));
    const std::string recording = (test_scratch_dir() / "recording.txt").string();
    for (int i = 0; i < 3; ++i) next_frame();
    testing::internal::CaptureStderr();
    start_input_recording(recording.c_str());
    testing::internal::GetCapturedStderr();
    const std::vector<uint32_t> before = pattern_scene::frame_copy(ctx);
    const uint64_t cycles = ctx->total_cycles;
    const std::string shown = "Slot 3 was not loaded: this run records live input to '" + recording +
                              "', which replays only from the machine the run began with. To record play from a "
                              "savestate, start the program with --load-state-file and --record-input";
    for (const char* request : {"F8", "the menu's Load State"}) {
        SCOPED_TRACE(request);
        player_notice_clear();
        present_count = 77;
        have_last_complete_frame = true;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ask_for_load(request, ctx, 2) && request[0] != 'F');
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, "[KELP] " + shown + "\n") << "standard error's words are not the window's";
        EXPECT_EQ(status_message, "Load slot 3 failed: live input is being recorded");
        std::string notice;
        ASSERT_TRUE(player_notice_take(&notice));
        EXPECT_EQ(notice, shown);
        EXPECT_EQ(pattern_scene::frame_copy(ctx), before);
        EXPECT_EQ(ctx->total_cycles, cycles);
        EXPECT_EQ(present_count, 77u);
        EXPECT_TRUE(have_last_complete_frame);
        EXPECT_EQ(input_recording_path(), recording);
    }
    EXPECT_TRUE(save_state_slot(ctx, 4));
    stop_input_recording();
    EXPECT_TRUE(load_state_slot(ctx, 2));
    EXPECT_NE(ctx->total_cycles, cycles);
    delete_state_slot(ctx, 2);
    delete_state_slot(ctx, 4);
    std::filesystem::remove(recording);
}

// While another running program holds the save folder, slots can be loaded
// but neither saved nor deleted: the folder is not this run's to write.
TEST_F(Slots, AFolderInUseByAnotherProgramTakesNoSlotWrites) {
    ASSERT_TRUE(save_state_slot(ctx, 4));
    const std::string lock_path = save_file_path("Pebblequest", ".lock");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        save_folder_lock lock;
        std::string detail;
        char took = lock_save_folder(lock_path, &lock, &detail) == save_folder_claim::ours ? 'y' : 'n';
        if (write(ready[1], &took, 1) != 1) _exit(2);
        for (;;) pause();
    }
    // Whatever the checks below find, the holder ends and the folder is free
    // for the tests that follow.
    struct end_holder {
        pid_t pid;
        ~end_holder() {
            release_save_folder();
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } holder_guard{holder};
    char took = 'n';
    ASSERT_EQ(read(ready[0], &took, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(took, 'y');
    std::string holder_id;
    EXPECT_EQ(claim_save_folder("Pebblequest", &holder_id), save_folder_claim::in_use);

    const std::string path = (test_scratch_dir() / "Pebblequest.state5").string();
    const std::vector<uint8_t> stored = test_support::read_bytes(path);
    for (int i = 0; i < 3; ++i) next_frame();
    EXPECT_FALSE(save_state_slot(ctx, 4));
    EXPECT_EQ(status_message, "Save slot 5 failed: the save folder is in use by another running Pebblequest");
    EXPECT_FALSE(delete_state_slot(ctx, 4));
    EXPECT_EQ(status_message, "Delete slot 5 failed: the save folder is in use by another running Pebblequest");
    EXPECT_EQ(test_support::read_bytes(path), stored);
    EXPECT_TRUE(load_state_slot(ctx, 4));

    // Each refused request, F5 as much as the menu's buttons, tells the
    // player and the log why, every time.
    const std::string folder = test_scratch_dir().string();
    struct refusal {
        const char* request;
        std::function<void()> ask;
        std::string shown, logged;
    } refusals[] = {
        {"F5",
         [&] {
             savestate_slot = 4;
             press_and_release(SDL_SCANCODE_F5, ctx);
         },
         "Slot 5 was not saved in '" + folder +
             "': the save folder is in use by another running Pebblequest, so this run writes nothing there",
         "[KELP] Save slot 5 refused in '" + folder + "': the save folder is in use by another running Pebblequest"},
        {"the menu's Save State", [&] { save_state_slot(ctx, 4); },
         "Slot 5 was not saved in '" + folder +
             "': the save folder is in use by another running Pebblequest, so this run writes nothing there",
         "[KELP] Save slot 5 refused in '" + folder + "': the save folder is in use by another running Pebblequest"},
        {"the menu's Delete Slot", [&] { delete_state_slot(ctx, 4); },
         "Slot 5 was not deleted in '" + folder +
             "': the save folder is in use by another running Pebblequest, so this run writes nothing there",
         "[KELP] Delete slot 5 refused in '" + folder + "': the save folder is in use by another running Pebblequest"},
    };
    for (int time = 0; time < 2; ++time) {
        for (const refusal& r : refusals) {
            SCOPED_TRACE(r.request);
            player_notice_clear();
            testing::internal::CaptureStderr();
            r.ask();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), r.logged + "\n");
            std::string notice;
            ASSERT_TRUE(player_notice_take(&notice));
            EXPECT_EQ(notice, r.shown);
            EXPECT_FALSE(player_notice_take(&notice));
        }
    }
    EXPECT_EQ(test_support::read_bytes(path), stored);
}

// What stands at a slot's name when it is no savestate file (a folder, with
// files or without, a pipe, a socket, a link to a folder or a pipe, a chain
// of links that does not end) is said as such in the menu's Slot Status,
// and Save, Load and Delete Slot each leave it as it is and say why in the
// same words: in the status line, to the player and on standard error.
TEST_F(Slots, WhatIsNoSavestateFileIsSaidAsSuchAndLeftAsItIs) {
    const std::string path = (test_scratch_dir() / "Pebblequest.state7").string();
    const std::string elsewhere = (test_scratch_dir() / "elsewhere").string();
    auto make_socket = [](const std::string& at) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    };
    struct kind_case {
        const char* name;
        std::function<void()> plant;
        std::string kind;
    } cases[] = {
        {"an empty folder", [&] { std::filesystem::create_directory(path); }, "a folder"},
        {"a folder with files", [&] { std::filesystem::create_directories(path + "/inside"); }, "a folder"},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "a pipe"},
        {"a socket", [&] { make_socket(path); }, "a socket"},
        {"a link to a folder",
         [&] {
             std::filesystem::create_directory(elsewhere);
             std::filesystem::create_symlink(elsewhere, path);
         },
         "a link to a folder"},
        {"a link to a pipe",
         [&] {
             ASSERT_EQ(mkfifo(elsewhere.c_str(), 0600), 0);
             std::filesystem::create_symlink(elsewhere, path);
         },
         "a link to a pipe"},
        {"a link to itself", [&] { std::filesystem::create_symlink(path, path); },
         "a chain of links that does not end"},
    };
    struct operation {
        const char* name;
        const char* done;
        std::function<bool()> run;
    } operations[] = {
        {"Save", "saved", [&] { return save_state_slot(ctx, 6); }},
        {"Load", "loaded", [&] { return load_state_slot(ctx, 6); }},
        {"Delete", "deleted", [&] { return delete_state_slot(ctx, 6); }},
    };
    for (const kind_case& c : cases) {
        for (const operation& op : operations) {
            SCOPED_TRACE(std::string(c.name) + ", " + op.name);
            std::filesystem::remove_all(path);
            std::filesystem::remove_all(elsewhere);
            c.plant();
            EXPECT_EQ(slot_status_text(ctx, 6), "Not a savestate file (" + c.kind + "); it is left as it is");
            EXPECT_FALSE(slot_holds_savestate_file(ctx, 6));
            const std::filesystem::file_status before = std::filesystem::symlink_status(path);
            player_notice_clear();
            testing::internal::CaptureStderr();
            EXPECT_FALSE(op.run());
            const std::string log = testing::internal::GetCapturedStderr();
            const std::string why = "'" + path + "' is " + c.kind + ", not a savestate file; it is left as it is";
            EXPECT_EQ(status_message, std::string(op.name) + " slot 7 failed: " + why);
            EXPECT_EQ(log, std::string("[KELP] ") + op.name + " slot 7 refused: " + why + "\n");
            std::string notice;
            ASSERT_TRUE(player_notice_take(&notice));
            EXPECT_EQ(notice, std::string("Slot 7 was not ") + op.done + ": " + why);
            EXPECT_FALSE(player_notice_take(&notice));
            EXPECT_EQ(std::filesystem::symlink_status(path).type(), before.type()) << "it was not left as it is";
            if (std::string(c.name) == "a folder with files") {
                EXPECT_TRUE(std::filesystem::exists(path + "/inside"));
            }
        }
    }
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(elsewhere);
}

// A link at a slot's name that leads to nothing (into a synced folder that
// is offline, or to a file not made yet) is an empty slot that says where
// it leads: Delete Slot leaves the link as it is and says so, a load finds
// the slot empty, and a save goes through the link where its folder is
// there. A savestate file, also through a link, is Present and deleted (the
// link, not the file it names); a slot with nothing at its name is empty,
// and Delete Slot says so as F8 does.
TEST_F(Slots, ALinkToNothingIsAnEmptySlotThatDeleteSlotLeavesAsItIs) {
    namespace fs = std::filesystem;
    const std::string path = (test_scratch_dir() / "Pebblequest.state7").string();
    const std::string offline = (test_scratch_dir() / "sync" / "Pebblequest.state7").string();
    const std::string elsewhere = (test_scratch_dir() / "elsewhere").string();
    auto delete_says = [&](const std::string& status, const std::string& shown, const std::string& logged) {
        player_notice_clear();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(delete_state_slot(ctx, 6));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), logged + "\n");
        EXPECT_EQ(status_message, status);
        std::string notice;
        ASSERT_TRUE(player_notice_take(&notice));
        EXPECT_EQ(notice, shown);
    };
    auto load_finds_empty = [&] {
        player_notice_clear();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load_state_slot(ctx, 6));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(status_message, "Load slot 7 failed: the slot is empty");
    };
    for (const std::string& target : {offline, elsewhere}) {
        SCOPED_TRACE(target);
        fs::remove_all(path);
        fs::create_symlink(target, path);
        const std::string kind = "a link to nothing ('" + target + "' does not exist)";
        EXPECT_EQ(slot_status_text(ctx, 6), "Empty: " + kind + "; it is left as it is");
        EXPECT_FALSE(slot_holds_savestate_file(ctx, 6));
        const std::string why = "'" + path + "' is " + kind + ", not a savestate file; it is left as it is";
        delete_says("Delete slot 7 failed: " + why, "Slot 7 was not deleted: " + why,
                    "[KELP] Delete slot 7 refused: " + why);
        EXPECT_TRUE(fs::is_symlink(path)) << "the link was removed";
        EXPECT_EQ(fs::read_symlink(path), target);
        load_finds_empty();
    }
    // Its folder there, a save makes the file the link names.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(save_state_slot(ctx, 6));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_TRUE(fs::is_regular_file(elsewhere));
    EXPECT_EQ(slot_status_text(ctx, 6), "Present");
    EXPECT_TRUE(slot_holds_savestate_file(ctx, 6));
    EXPECT_TRUE(delete_state_slot(ctx, 6));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the link to a savestate stays";
    EXPECT_TRUE(fs::is_regular_file(elsewhere)) << "the file a link names was deleted";

    EXPECT_EQ(slot_status_text(ctx, 6), "Empty");
    delete_says("Delete slot 7 failed: the slot is empty",
                "Slot 7 is empty: there is no savestate in '" + path + "' to delete",
                "[KELP] Delete slot 7: no savestate at '" + path + "'");
    ASSERT_TRUE(save_state_slot(ctx, 6));
    EXPECT_EQ(slot_status_text(ctx, 6), "Present");
    EXPECT_TRUE(delete_state_slot(ctx, 6));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    fs::remove_all(elsewhere);
}

// A load that fails, by F8 as much as by the menu's Load State, tells the
// player over the picture why, in the player's words: the slot is empty, or
// its file was refused and for what; the menu's line says the same, and so
// does its Slot Status before any load. The machine and the counters stay
// as they were.
TEST_F(Slots, AFailedLoadSaysWhyInTheWindow) {
    ASSERT_TRUE(save_state_slot(ctx, 3));
    const std::string path = (test_scratch_dir() / "Pebblequest.state4").string();
    const std::vector<uint8_t> good = test_support::read_bytes(path);
    std::vector<uint8_t> bad_magic = good;
    bad_magic[0] ^= 0xFF;
    std::vector<uint8_t> version_8 = good;
    version_8[4] = 8;
    std::vector<uint8_t> bad_bank = good;
    bad_bank[savestate_header_size + 355] = 9;  // wram_bank
    const std::string size = std::to_string(good.size());
    struct refusal {
        const char* name;
        std::vector<uint8_t> file;  // none: no file at all
        bool present;
        std::string status, shown;
    } refusals[] = {
        {"no file", {}, false, "Load slot 4 failed: the slot is empty",
         "Slot 4 is empty: there is no savestate in '" + path + "' to load"},
        {"wrong size", std::vector<uint8_t>(good.begin(), good.begin() + 1000), true,
         "Load slot 4 failed: it is 1000 bytes long instead of " + size,
         "Slot 4 was not loaded from '" + path + "': it is 1000 bytes long instead of " + size},
        {"bad magic", bad_magic, true, "Load slot 4 failed: it is not a savestate",
         "Slot 4 was not loaded from '" + path + "': it is not a savestate"},
        {"another version", version_8, true,
         "Load slot 4 failed: it is a savestate of format version 8, and this program reads version 9",
         "Slot 4 was not loaded from '" + path +
             "': it is a savestate of format version 8, and this program reads version 9"},
        {"a field out of range", bad_bank, true,
         "Load slot 4 failed: a value in it is out of range (wram_bank 9 out of range 1-7)",
         "Slot 4 was not loaded from '" + path + "': a value in it is out of range (wram_bank 9 out of range 1-7)"},
    };
    next_frame();
    const std::vector<uint32_t> before = pattern_scene::frame_copy(ctx);
    const std::string failed = "Load slot 4 failed: ";
    for (const refusal& r : refusals) {
        std::filesystem::remove(path);
        if (r.present) persist_test::write_bytes(path, r.file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(slot_status_text(ctx, 3), r.present ? "Cannot be loaded: " + r.status.substr(failed.size()) : "Empty")
            << r.name;
        testing::internal::GetCapturedStderr();
        for (const char* request : {"F8", "the menu's Load State"}) {
            SCOPED_TRACE(std::string(r.name) + " by " + request);
            player_notice_clear();
            present_count = 77;
            testing::internal::CaptureStderr();
            if (request[0] == 'F') {
                savestate_slot = 3;
                press_and_release(SDL_SCANCODE_F8, ctx);
            } else {
                EXPECT_FALSE(load_state_slot(ctx, 3));
            }
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_NE(log.find("[KELP] Load slot 4"), std::string::npos) << log;
            EXPECT_EQ(status_message, r.status);
            std::string notice;
            ASSERT_TRUE(player_notice_take(&notice));
            EXPECT_EQ(notice, r.shown);
            EXPECT_FALSE(player_notice_take(&notice));
            EXPECT_EQ(pattern_scene::frame_copy(ctx), before);
            EXPECT_EQ(present_count, 77u);
        }
    }
    std::filesystem::remove(path);
}

// A slot whose name is made a link to one of the run's own files or inputs
// while the run goes on (the battery RAM file, the lock file, the
// preferences, the input script) is not saved through that link, by F5 as
// much as by the menu's Save State: the player and the log are told why,
// and the file it leads to stays as it was. A load through it is refused
// the same way; a slot that is a link to another slot, a savestate file of
// its own, is saved and loaded as any slot.
TEST_F(Slots, ASlotLinkedToAFileOfTheRunDuringTheRunIsNotWrittenThrough) {
    namespace fs = std::filesystem;
    const fs::path dir = test_scratch_dir();
    const std::string battery = (dir / "Pebblequest.sav").string();
    const std::string lock = (dir / "Pebblequest.lock").string();
    const std::string script = (dir / "script.txt").string();
    persist_test::write_bytes(battery, std::vector<uint8_t>(32768, 0x5A));
    persist_test::write_bytes(lock, {'4', '2', '\n'});
    persist_test::write_bytes(script, {'c', '1', ':', 'A', ':', '1'});
    const std::string preferences = runtime_prefs_path();
    persist_test::write_bytes(preferences, {'s', '=', '1', '\n'});
    run_file input;
    input.what = "--input";
    input.name = script;
    input.shown = "@" + script;
    input.requested = true;
    const kept_run_files kept({input});

    const std::string slot = (dir / "Pebblequest.state3").string();
    struct linked_case {
        std::string target;
        std::string why;
    } cases[] = {
        {battery, "it is this run's battery RAM file '" + battery + "'"},
        {lock, "it is this run's lock file '" + lock + "'"},
        {preferences, "it is this run's preferences file '" + preferences + "'"},
        {script, "it is the file of --input '@" + script + "'"},
    };
    next_frame();
    for (const linked_case& c : cases) {
        SCOPED_TRACE(c.target);
        fs::remove(slot);
        fs::create_symlink(c.target, slot);
        const std::vector<uint8_t> before = test_support::read_bytes(c.target);
        for (const char* request : {"F5", "the menu's Save State"}) {
            SCOPED_TRACE(request);
            player_notice_clear();
            testing::internal::CaptureStderr();
            if (request[0] == 'F') {
                savestate_slot = 2;
                press_and_release(SDL_SCANCODE_F5, ctx);
            } else {
                EXPECT_FALSE(save_state_slot(ctx, 2));
            }
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "[KELP] Save slot 3 refused '" + slot + "': " + c.why + "\n");
            EXPECT_EQ(status_message, "Save slot 3 failed: " + c.why);
            std::string notice;
            ASSERT_TRUE(player_notice_take(&notice));
            EXPECT_EQ(notice, "Slot 3 was not saved to '" + slot + "': " + c.why);
            EXPECT_FALSE(player_notice_take(&notice));
            EXPECT_EQ(test_support::read_bytes(c.target), before);
            EXPECT_TRUE(fs::is_symlink(slot));
        }
        if (c.target == script) continue;  // an input is read as any file is
        EXPECT_EQ(slot_status_text(ctx, 2), "Cannot be loaded: " + c.why);
        player_notice_clear();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load_state_slot(ctx, 2));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[KELP] Load slot 3 refused '" + slot + "': " + c.why + "\n");
        std::string notice;
        ASSERT_TRUE(player_notice_take(&notice));
        EXPECT_EQ(notice, "Slot 3 was not loaded from '" + slot + "': " + c.why);
        EXPECT_EQ(test_support::read_bytes(c.target), before);
    }

    // A link to another slot is a savestate file all the same.
    fs::remove(slot);
    fs::create_symlink("Pebblequest.state4", slot);
    EXPECT_TRUE(save_state_slot(ctx, 2));
    const std::vector<uint8_t> saved = test_support::read_bytes(dir / "Pebblequest.state4");
    ASSERT_GE(saved.size(), 4u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "GBSV");
    EXPECT_TRUE(load_state_slot(ctx, 2));
    fs::remove(slot);
    fs::remove(dir / "Pebblequest.state4");
    fs::remove(battery);
    fs::remove(lock);
    fs::remove(script);
    fs::remove(preferences);
}

// Slot Status, which the menu asks for in every frame, reads and checks a
// savestate file only when the slot, the file at its name or its size or
// times changed since it last looked: a refused file's log line comes once
// for a hundred frames, and each change is seen at the next one. Before,
// any regular file was "Present", also one that no load takes.
TEST_F(Slots, SlotStatusChecksTheFileAgainOnlyWhenItChanges) {
    ASSERT_TRUE(save_state_slot(ctx, 4));
    const std::string path = (test_scratch_dir() / "Pebblequest.state5").string();
    const std::vector<uint8_t> good = test_support::read_bytes(path);
    const std::string size = std::to_string(good.size());
    // A hundred frames' looks at slot 5 (index 4): what the last said, and
    // the log lines of all of them.
    auto look = [&](int32_t slot = 4) {
        std::string status;
        testing::internal::CaptureStderr();
        for (int frame = 0; frame < 100; ++frame) status = slot_status_text(ctx, slot);
        return std::pair{status, testing::internal::GetCapturedStderr()};
    };
    auto lines_of = [](const std::string& log, const std::string& part) {
        size_t count = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++count;
        return count;
    };
    // A time of change of its own, whatever the system's clock resolution.
    auto set_modified = [&](time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    EXPECT_EQ(look().first, "Present");

    // Cut in place (the same file), then damaged at the same size.
    persist_test::write_bytes(path, std::vector<uint8_t>(good.begin(), good.begin() + 1000));
    set_modified(1000000);
    auto [status, log] = look();
    EXPECT_EQ(status, "Cannot be loaded: it is 1000 bytes long instead of " + size);
    EXPECT_EQ(lines_of(log, "[KELP] Savestate "), 1u) << log;
    std::vector<uint8_t> damaged(good.begin(), good.begin() + 1000);
    damaged[0] ^= 0xFF;
    persist_test::write_bytes(path, damaged);
    set_modified(2000000);
    std::tie(status, log) = look();
    EXPECT_EQ(status, "Cannot be loaded: it is not a savestate");
    EXPECT_EQ(lines_of(log, "[KELP] Savestate "), 1u) << log;

    // Another slot, and back: each is looked at anew.
    ASSERT_TRUE(save_state_slot(ctx, 5));
    EXPECT_EQ(look(5).first, "Present");
    std::tie(status, log) = look();
    EXPECT_EQ(status, "Cannot be loaded: it is not a savestate");
    EXPECT_EQ(lines_of(log, "[KELP] Savestate "), 1u) << log;

    // Saved over: a file that loads.
    ASSERT_TRUE(save_state_slot(ctx, 4));
    EXPECT_EQ(look().first, "Present");
    std::filesystem::remove(path);
    std::filesystem::remove(test_scratch_dir() / "Pebblequest.state6");
}
