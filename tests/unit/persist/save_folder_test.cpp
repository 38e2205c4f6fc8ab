// One program per save folder: the lock a second program finds taken, the
// lock the kernel releases when its holder dies, and the stale stages removed
// under the lock.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "persist_fixture.h"

using namespace persist_test;

namespace {

class one_program_per_folder : public save_folder_test {
protected:
    void TearDown() override {
        release_save_folder();
        save_folder_test::TearDown();
    }

    std::string lock_path = dir.file("Game.lock");
};

// A child that takes the lock, says so through a pipe and then waits to be
// killed.
pid_t start_holder(const std::string& lock_path) {
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        save_folder_lock lock;
        std::string detail;
        char answer = lock_save_folder(lock_path, &lock, &detail) == save_folder_claim::ours ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1) {
            _exit(2);
        }
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char answer = 'n';
    bool took = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
    if (!took && child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

void end_holder(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace

TEST_F(one_program_per_folder, a_second_lock_finds_the_folder_in_use_until_the_first_lets_go) {
    save_folder_lock first;
    save_folder_lock second;
    std::string detail;
    ASSERT_EQ(lock_save_folder(lock_path, &first, &detail), save_folder_claim::ours);
    EXPECT_EQ(lock_save_folder(lock_path, &second, &detail), save_folder_claim::in_use);
    EXPECT_EQ(detail, std::to_string(getpid()));  // the holder's process id
    EXPECT_EQ(second.fd, -1);
    unlock_save_folder(&first);
    EXPECT_EQ(lock_save_folder(lock_path, &second, &detail), save_folder_claim::ours);
    unlock_save_folder(&second);
}

// However the holder ends, even by SIGKILL, the kernel releases its lock.
TEST_F(one_program_per_folder, a_killed_holder_leaves_the_folder_free) {
    pid_t holder = start_holder(lock_path);
    ASSERT_GT(holder, 0);
    save_folder_lock lock;
    std::string detail;
    EXPECT_EQ(lock_save_folder(lock_path, &lock, &detail), save_folder_claim::in_use);
    EXPECT_EQ(detail, std::to_string(holder));
    end_holder(holder);
    EXPECT_EQ(lock_save_folder(lock_path, &lock, &detail), save_folder_claim::ours);
    unlock_save_folder(&lock);
}

// A lock file that is a link or a pipe is never followed or waited on: the
// folder then goes unlocked, with a reason.
TEST_F(one_program_per_folder, a_lock_file_that_is_no_regular_file_is_not_used) {
    fs::create_symlink(dir.file("elsewhere"), lock_path);
    save_folder_lock lock;
    std::string detail;
    EXPECT_EQ(lock_save_folder(lock_path, &lock, &detail), save_folder_claim::unlocked);
    EXPECT_EQ(detail, "the lock file is a symbolic link");
    EXPECT_FALSE(fs::exists(dir.file("elsewhere")));
    fs::remove(lock_path);
    ASSERT_EQ(mkfifo(lock_path.c_str(), 0600), 0);
    EXPECT_EQ(lock_save_folder(lock_path, &lock, &detail), save_folder_claim::unlocked);
    EXPECT_EQ(detail, "the lock file is not a regular file");
}

// A lock that cannot be taken safely stops this run's saves as a lock held
// by another program does: two programs that both found a link to /dev/zero
// (or a folder, or a pipe) at the lock's name must not both write there. A
// lock file that is a hard link to another file is that file too: taking it
// would write the process id into it.
TEST_F(one_program_per_folder, a_lock_that_cannot_be_taken_safely_closes_the_folder) {
    const std::vector<uint8_t> data = pattern_bytes(64, 5);
    const std::string other = dir.file("notes.txt");
    const std::vector<uint8_t> other_contents = pattern_bytes(40, 9);
    for (const char* kind : {"link to /dev/zero", "folder", "pipe", "hard link"}) {
        SCOPED_TRACE(kind);
        fs::remove_all(lock_path);
        write_bytes(other, other_contents);
        if (std::string(kind) == "folder") {
            fs::create_directory(lock_path);
        } else if (std::string(kind) == "pipe") {
            ASSERT_EQ(mkfifo(lock_path.c_str(), 0600), 0);
        } else if (std::string(kind) == "hard link") {
            fs::create_hard_link(other, lock_path);
        } else {
            fs::create_symlink("/dev/zero", lock_path);
        }
        std::string detail;
        auto claim = capture_with_notices(
            [&] { EXPECT_EQ(claim_save_folder("Game", &detail), save_folder_claim::unlocked); });
        EXPECT_TRUE(contains(claim.err, "[KELP] Could not lock the save folder with '" + lock_path + "' (" + detail +
                                            "): nothing of this run is saved there"));
        EXPECT_EQ(claim.notices, "This run will not be saved: its save folder '" + dir.path().string() +
                                     "' cannot be locked against other running copies ('" + lock_path + "': " +
                                     detail + ")\n");
        EXPECT_TRUE(save_folder_closed());
        EXPECT_FALSE(save_folder_writable());
        EXPECT_EQ(save_folder_closed_reason(), "the save folder could not be locked (" + detail + ")");
        capture_output([&] { EXPECT_FALSE(save_battery_file(nullptr, "Game", data.data(), data.size())); });
        EXPECT_FALSE(fs::exists(dir.file("Game.sav")));
        EXPECT_EQ(read_bytes(other), other_contents);
        if (std::string(kind) == "hard link") {
            EXPECT_EQ(detail, "the lock file is a hard link to another file");
        }
        release_save_folder();
    }
    EXPECT_EQ(fs::hard_link_count(lock_path), 2u);
}

// The lock holds the folder that is written. Once the folder is moved away
// and another made at its name (where a second program takes the lock
// anew), or the lock file is made anew (which a second program may lock),
// this run writes nothing there and says so once.
TEST_F(one_program_per_folder, a_replaced_folder_or_lock_file_is_never_written) {
    const std::vector<uint8_t> data = pattern_bytes(64, 6);
    const fs::path moved = dir.path().string() + ".old";
    enum class replacement { folder_made_anew, lock_file_made_anew };
    for (replacement how : {replacement::folder_made_anew, replacement::lock_file_made_anew}) {
        SCOPED_TRACE(static_cast<int>(how));
        std::string detail;
        capture_output([&] { ASSERT_EQ(claim_save_folder("Game", &detail), save_folder_claim::ours); });
        EXPECT_TRUE(save_folder_writable());
        capture_output([&] { EXPECT_TRUE(save_battery_file(nullptr, "Game", data.data(), data.size())); });
        save_folder_lock second;
        if (how == replacement::folder_made_anew) {
            fs::rename(dir.path(), moved);
            fs::create_directory(dir.path());
            EXPECT_EQ(lock_save_folder(lock_path, &second, &detail), save_folder_claim::ours);
        } else {
            fs::remove(lock_path);
            write_bytes(lock_path, {});
        }
        auto found = capture_with_notices([&] {
            EXPECT_FALSE(save_folder_writable());
            EXPECT_FALSE(save_folder_writable());
            EXPECT_FALSE(save_battery_file(nullptr, "Game", data.data(), data.size()));
        });
        EXPECT_EQ(found.err, "[KELP] Save folder '" + dir.path().string() + "' or its lock file '" + lock_path +
                                 "' was moved, removed or replaced since this run locked it: nothing is saved there "
                                 "until the folder this run locked is back\n");
        EXPECT_EQ(found.notices, "Saving paused: the save folder '" + dir.path().string() +
                                     "' is not the folder this run locked: it was moved, removed or replaced while "
                                     "the game ran (or its lock file '" + lock_path +
                                     "' was), so another running copy may be saving there. Nothing is saved there "
                                     "until the folder this run locked is back at its name\n");
        EXPECT_EQ(save_folder_state(), save_folder_claim::replaced);
        EXPECT_TRUE(save_folder_closed());
        EXPECT_TRUE(save_folder_away());
        EXPECT_TRUE(contains(save_folder_closed_reason(), "the save folder was moved or replaced"));
        EXPECT_EQ(fs::exists(dir.file("Game.sav")), how != replacement::folder_made_anew);  // the new folder got nothing
        unlock_save_folder(&second);
        release_save_folder();
        fs::remove_all(moved);
    }
}

// A folder moved away and back (as a sync or backup tool does) is the very
// folder this run locked, its lock file still the one locked: saves that
// found it away are written again once it is back, which is said once; so is
// the original put back after another folder stood at its name. Away again,
// it is said again.
TEST_F(one_program_per_folder, the_very_folder_moved_back_is_written_again) {
    const std::vector<uint8_t> before = pattern_bytes(64, 6);
    const std::vector<uint8_t> after = pattern_bytes(64, 7);
    const fs::path moved = dir.path().string() + ".away";
    const std::string away_log = "[KELP] Save folder '" + dir.path().string() + "' or its lock file '" + lock_path +
                                 "' was moved, removed or replaced since this run locked it: nothing is saved there "
                                 "until the folder this run locked is back\n";
    const std::string back_log = "[KELP] Save folder '" + dir.path().string() +
                                 "' is again the folder this run locked, with its lock file: saving goes on\n";
    const std::string back_notice =
        "Saving goes on: the save folder '" + dir.path().string() + "' is again the folder this run locked\n";
    struct round_trip {
        const char* how;
        std::function<void()> away;
        std::function<void()> back;
    };
    const round_trip trips[] = {
        {"the folder moved away and back", [&] { fs::rename(dir.path(), moved); },
         [&] { fs::rename(moved, dir.path()); }},
        {"another folder at its name while it was away",
         [&] {
             fs::rename(dir.path(), moved);
             fs::create_directory(dir.path());
             write_bytes(dir.file("Game.sav"), pattern_bytes(64, 8));
         },
         [&] {
             fs::remove_all(dir.path().string() + ".other");
             fs::rename(dir.path(), dir.path().string() + ".other");
             fs::rename(moved, dir.path());
         }},
    };
    for (const round_trip& trip : trips) {
        SCOPED_TRACE(trip.how);
        std::string detail;
        capture_output([&] { ASSERT_EQ(claim_save_folder("Game", &detail), save_folder_claim::ours); });
        capture_output([&] { EXPECT_TRUE(save_battery_file(nullptr, "Game", before.data(), before.size())); });
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            trip.away();
            auto away = capture_with_notices(
                [&] { EXPECT_FALSE(save_battery_file(nullptr, "Game", after.data(), after.size())); });
            EXPECT_EQ(away.err, away_log);
            EXPECT_TRUE(save_folder_away());
            EXPECT_TRUE(save_folder_closed());
            trip.back();
            auto back = capture_with_notices([&] {
                EXPECT_TRUE(save_folder_writable());
                EXPECT_TRUE(save_battery_file(nullptr, "Game", after.data(), after.size()));
            });
            EXPECT_EQ(back.err, back_log);
            EXPECT_EQ(back.notices, back_notice);
            EXPECT_FALSE(save_folder_away());
            EXPECT_FALSE(save_folder_closed());
            EXPECT_EQ(save_folder_state(), save_folder_claim::ours);
            EXPECT_EQ(read_bytes(dir.file("Game.sav")), after);
        }
        release_save_folder();
        fs::remove_all(dir.path().string() + ".other");
        fs::remove(dir.file("Game.sav"));
    }
}

// The lock file removed from the very folder (by hand, a cleaning tool) or
// moved away, with nothing at its name, was locked by no other program
// since: the lock is taken again on a new lock file, which is said once, and
// the save goes on. The first lock file moved back over the new one is this
// run's still. A lock file another program made and locked at the name
// meanwhile is its: nothing is written, and it is not taken.
TEST_F(one_program_per_folder, a_removed_lock_file_is_taken_again) {
    const std::vector<uint8_t> data = pattern_bytes(64, 6);
    const std::string moved = lock_path + ".away";
    const std::string retaken_log = "[KELP] Lock file '" + lock_path +
                                    "' was removed from the save folder while this run went on: this run took the "
                                    "lock again, and saving goes on\n";
    const std::string retaken_notice = "The lock file '" + lock_path +
                                       "' of the save folder was removed while the game ran; this run has made it "
                                       "again and goes on saving there\n";
    for (bool moved_away : {false, true}) {
        SCOPED_TRACE(moved_away ? "moved away" : "removed");
        std::string detail;
        capture_output([&] { ASSERT_EQ(claim_save_folder("Game", &detail), save_folder_claim::ours); });
        if (moved_away) {
            fs::rename(lock_path, moved);
        } else {
            fs::remove(lock_path);
        }
        auto retaken = capture_with_notices([&] {
            EXPECT_TRUE(save_battery_file(nullptr, "Game", data.data(), data.size()));
            EXPECT_TRUE(save_folder_writable());
        });
        EXPECT_EQ(retaken.err, retaken_log);
        EXPECT_EQ(retaken.notices, retaken_notice);
        EXPECT_EQ(read_bytes(dir.file("Game.sav")), data);
        EXPECT_EQ(save_folder_state(), save_folder_claim::ours);
        save_folder_lock other;
        EXPECT_EQ(lock_save_folder(lock_path, &other, &detail), save_folder_claim::in_use);
        if (moved_away) {
            // The first lock file back at its name: still this run's.
            fs::rename(moved, lock_path);
            auto back = capture_with_notices([&] { EXPECT_TRUE(save_folder_writable()); });
            EXPECT_EQ(back.err, "");
            EXPECT_EQ(lock_save_folder(lock_path, &other, &detail), save_folder_claim::in_use);
        }
        release_save_folder();
        fs::remove(dir.file("Game.sav"));
    }
    // Another program's lock file at the name stays its own.
    std::string detail;
    capture_output([&] { ASSERT_EQ(claim_save_folder("Game", &detail), save_folder_claim::ours); });
    fs::remove(lock_path);
    save_folder_lock second;
    ASSERT_EQ(lock_save_folder(lock_path, &second, &detail), save_folder_claim::ours);
    auto found = capture_with_notices([&] {
        EXPECT_FALSE(save_battery_file(nullptr, "Game", data.data(), data.size()));
    });
    EXPECT_TRUE(contains(found.err, "was moved, removed or replaced since this run locked it"));
    EXPECT_FALSE(fs::exists(dir.file("Game.sav")));
    EXPECT_TRUE(save_folder_away());
    unlock_save_folder(&second);
    release_save_folder();
}

// The stages of every file saved under the title, and of its recovery copies,
// are removed; what is not a stage of ours at a stage name (a link, a
// folder, a file with another name), other games' stages and the saves
// themselves stay.
TEST_F(one_program_per_folder, a_claim_removes_the_stale_stages_of_its_own_saves) {
    const std::vector<std::string> stale = {"Game.sav.tmp-v1", "Game.rtc.tmp-v1", "Game.state1.tmp-v1",
                                            "Game.state10.tmp-v1", "Game.recovered.sav.tmp-v1",
                                            "Game.recovered.rtc.tmp-v1"};
    const std::vector<std::string> kept = {"Game.sav", "Game.state3", "Other.sav.tmp-v1", "Game.txt.tmp-v1"};
    for (const std::string& name : stale) write_bytes(dir.file(name), pattern_bytes(245360, 1));
    for (const std::string& name : kept) write_bytes(dir.file(name), pattern_bytes(8, 2));
    fs::create_symlink("Game.sav", dir.file("Game.state2.tmp-v1"));
    fs::create_directory(dir.file("Game.state4.tmp-v1"));
    fs::create_hard_link(dir.file("Game.state3"), dir.file("Game.state5.tmp-v1"));

    std::string detail;
    auto printed = capture_output([&] { EXPECT_EQ(claim_save_folder("Game", &detail), save_folder_claim::ours); });
    for (const std::string& name : stale) {
        EXPECT_FALSE(fs::exists(dir.file(name))) << name;
        EXPECT_TRUE(contains(printed.err, "[KELP] Removed staging file '" + dir.file(name) +
                                              "' left by an earlier run\n"));
    }
    EXPECT_TRUE(fs::is_symlink(dir.file("Game.state2.tmp-v1")));
    EXPECT_TRUE(fs::is_directory(dir.file("Game.state4.tmp-v1")));
    EXPECT_EQ(fs::hard_link_count(dir.file("Game.state5.tmp-v1")), 2u);
    for (const std::string& name : kept) EXPECT_EQ(read_bytes(dir.file(name)), pattern_bytes(8, 2)) << name;
    EXPECT_NE(save_folder_state(), save_folder_claim::in_use);
    EXPECT_TRUE(fs::exists(dir.file("Game.lock")));
}

// A program that finds the folder in use touches nothing there, not even the
// stale stages: they may be the holder's own saves in progress.
TEST_F(one_program_per_folder, a_claim_of_a_folder_in_use_removes_nothing) {
    pid_t holder = start_holder(lock_path);
    ASSERT_GT(holder, 0);
    write_bytes(dir.file("Game.sav.tmp-v1"), pattern_bytes(32, 3));
    std::string detail;
    auto printed = capture_output([&] { EXPECT_EQ(claim_save_folder("Game", &detail), save_folder_claim::in_use); });
    EXPECT_EQ(detail, std::to_string(holder));
    EXPECT_EQ(save_folder_state(), save_folder_claim::in_use);
    EXPECT_TRUE(fs::exists(dir.file("Game.sav.tmp-v1")));
    EXPECT_EQ(printed.err, "");
    end_holder(holder);
}

// A lock file that cannot be opened for a cause of the system (here the
// descriptors used up) says what to do about it; a lock file that is at
// fault itself (a link) gives no such advice.
TEST_F(one_program_per_folder, a_lock_the_system_keeps_from_being_taken_says_what_to_do) {
    std::string detail;
    auto claim = capture_with_notices([&] {
        test_support::descriptors_used_up used_up;
        EXPECT_EQ(claim_save_folder("Game", &detail), save_folder_claim::unlocked);
    });
    EXPECT_EQ(detail, "Too many open files");
    EXPECT_EQ(claim.notices, "This run will not be saved: its save folder '" + dir.path().string() +
                                 "' cannot be locked against other running copies ('" + lock_path +
                                 "': Too many open files); to have it saved, raise this program's limit of open "
                                 "files (ulimit -n) and start again\n");
    release_save_folder();
    fs::create_symlink("elsewhere", lock_path);
    claim = capture_with_notices([&] { claim_save_folder("Game", &detail); });
    EXPECT_EQ(claim.notices, "This run will not be saved: its save folder '" + dir.path().string() +
                                 "' cannot be locked against other running copies ('" + lock_path +
                                 "': the lock file is a symbolic link)\n");
}
