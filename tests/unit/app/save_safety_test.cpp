// build/pebblequest and the player's files: two programs on one save folder,
// a save that fails and is tried again, pipes and devices where files are
// read, saves through a link, outputs that replace their file only when
// complete, stages a killed run left behind, and a save folder that cannot
// be written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/program_runner.h"

namespace {

using namespace program_runner;

// How often `part` stands in `text`.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A second program on a save folder in use says so and writes nothing
// there; the first keeps its progress. The second, whose game went unsaved,
// fails with status 1, as every run whose game is not saved does (it ended
// with 0). The lock goes with its holder, also one killed outright.
TEST(SaveSafety, ASecondProgramOnTheSameSaveFolderSavesNothing) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the stand-in's start counter is the fixture";
    }
    fs::path dir = work_dir("two_programs");
    const fs::path sav = dir / "Pebblequest.sav";
    process first = start(dir, {"--headless", "--save-dir", "."});
    ASSERT_TRUE(wait_until([&] { return start_count(sav) == 1; })) << read_text(first.err);

    fs::path second_dir = dir / "second";
    fs::create_directories(second_dir);
    result second = run(second_dir, {"--headless", "--save-dir", "..", "--limit-frames", "120"});
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_TRUE(contains(second.err, "[KELP] The save folder '" + dir.string() +
                                         "' is in use by another running Pebblequest (process " +
                                         std::to_string(first.pid) + "): this run will not be saved\n"))
        << second.err;
    EXPECT_TRUE(contains(second.err, "[KELP] Nothing of this run was saved"));
    EXPECT_FALSE(contains(second.out, "Saved battery RAM"));
    EXPECT_EQ(start_count(sav), 1);  // the second counted its start in RAM alone

    kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_for(first), 0);
    EXPECT_EQ(start_count(sav), 1);

    // Alone again, a program saves; a killed holder leaves the folder free.
    process third = start(dir, {"--headless", "--save-dir", "."});
    ASSERT_TRUE(wait_until([&] { return start_count(sav) == 2; })) << read_text(third.err);
    kill(third.pid, SIGKILL);
    EXPECT_EQ(wait_for(third), 128 + SIGKILL);
    result fourth = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60"});
    EXPECT_EQ(fourth.status, 0);
    EXPECT_FALSE(contains(fourth.err, "is in use")) << fourth.err;
    EXPECT_EQ(start_count(sav), 3);
}

// A savestate slot of a folder that another running program holds is not
// written by a second program as its --save-state-file either, however it
// is named: the second fails, saying why, and the slot stays as it was.
TEST(SaveSafety, ASecondProgramWritesNoSlotOfTheFolderAsAnOutput) {
    fs::path dir = work_dir("second_program_slot_output");
    write_text(dir / "Pebblequest.state3", "the first program's slot");
    fs::create_symlink("Pebblequest.state4", dir / "four.state");
    process first = start(dir, {"--headless", "--save-dir", ".", "--log-slow-frames", "0.000001"});
    ASSERT_TRUE(wait_until([&] { return contains(read_text(first.err), "[FRAME] #5 "); })) << read_text(first.err);
    fs::path second_dir = dir / "second";
    fs::create_directories(second_dir);
    for (const char* slot : {"../Pebblequest.state3", "../four.state"}) {
        SCOPED_TRACE(slot);
        result second = run(second_dir, {"--headless", "--save-dir", "..", "--limit-frames", "5",
                                         "--save-state-file", slot});
        EXPECT_EQ(second.status, 1) << second.err;
        EXPECT_TRUE(contains(second.err, std::string("Failed to write savestate: ") + slot +
                                             " (it is a file of the save folder, and the save folder is in use by "
                                             "another running Pebblequest)\n"))
            << second.err;
        EXPECT_FALSE(contains(second.out, "Saved state")) << second.out;
    }
    EXPECT_TRUE(read_text(dir / "Pebblequest.state3") == "the first program's slot");  // not printed: a savestate
    EXPECT_FALSE(fs::exists(dir / "Pebblequest.state4"));
    kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_for(first), 0);
}

// A file of the save folder another running program holds (its battery RAM
// file, its lock file, a slot, a recovery copy) is no output of a second
// program on a folder of its own, however it is named: as given, through a
// link, through a descriptor, as standard output or as the log. The second
// is refused at its start, before anything is written, saying whose folder
// it is; a link made at an output's name while it runs fails that output at
// the end, with status 1. The first program's files stay as they were, and
// its end is saved. Before, the snapshot, the log and the traces replaced or
// emptied them: the battery RAM file held a JSON snapshot, and the first
// program, its lock file replaced, saved nothing at its end.
TEST(SaveSafety, AnOutputInTheSaveFolderOfAnotherRunningProgramIsRefused) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the stand-in's start counter is the fixture";
    }
    const fs::path dir = work_dir("output_in_held_folder");
    const fs::path first_dir = dir / "first";
    const fs::path second_dir = dir / "second";
    fs::create_directories(first_dir);
    fs::create_directories(second_dir);
    const fs::path sav = first_dir / "Pebblequest.sav";
    const fs::path lock = first_dir / "Pebblequest.lock";
    process first = start(first_dir, {"--headless", "--save-dir", "."});
    end_with_scope first_ends{first};
    ASSERT_TRUE(wait_until([&] { return start_count(sav) == 1; })) << read_text(first.err);
    const std::string saved = read_text(sav);
    const std::string locked = read_text(lock);
    const std::string whose = "of another running Pebblequest (process " + std::to_string(first.pid) +
                              "), which saves there";
    fs::create_symlink("../first/Pebblequest.recovered.sav", second_dir / "link.json");
    const int held_fd = open(sav.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held_fd, 0);
    struct refused_case {
        std::vector<std::string> args;
        std::string refusal;  // the start of the line
        launch how;
    };
    launch into_the_save;
    into_the_save.stdout_fd = held_fd;
    launch with_descriptor;
    with_descriptor.descriptors = {{held_fd, 7}};
    const std::vector<std::string> run_args = {"--headless", "--save-dir", ".", "--limit-frames", "5"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = run_args;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const refused_case cases[] = {
        {with({"--dump-state", "../first/Pebblequest.sav"}), "Cannot write --dump-state '../first/Pebblequest.sav'", {}},
        {with({"--log-file", "../first/Pebblequest.lock"}), "Cannot write --log-file '../first/Pebblequest.lock'", {}},
        {with({"--trace-entries", "../first/Pebblequest.rtc"}), "Cannot write --trace-entries '../first/Pebblequest.rtc'",
         {}},
        {with({"--save-state-file", "../first/Pebblequest.state2"}),
         "Cannot write --save-state-file '../first/Pebblequest.state2'", {}},
        {with({"--dump-state", "link.json"}), "Cannot write --dump-state 'link.json'", {}},
        {with({"--dump-state", "/dev/fd/7"}), "Cannot write --dump-state '/dev/fd/7'", with_descriptor},
        {run_args, "Cannot use standard output", into_the_save},
        {{"--differential", "100", "--trace-entries", "../first/Pebblequest.state1"},
         "Cannot write --trace-entries '../first/Pebblequest.state1'", {}},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.refusal);
        result second = run(second_dir, c.args, c.how, 60);
        EXPECT_EQ(second.status, 1) << second.err;
        EXPECT_TRUE(second.err.starts_with(c.refusal + ": it is in the save folder '")) << second.err;
        EXPECT_TRUE(contains(second.err, whose)) << second.err;
        EXPECT_EQ(read_text(sav), saved);
        EXPECT_EQ(read_text(lock), locked);
    }
    close(held_fd);

    // A link made at an output's name while the run goes on.
    process second = start(second_dir, {"--headless", "--save-dir", ".", "--dump-state", "end.json"});
    end_with_scope second_ends{second};
    ASSERT_TRUE(wait_until([&] { return start_count(second_dir / "Pebblequest.sav") == 1; })) << read_text(second.err);
    fs::create_symlink("../first/Pebblequest.sav", second_dir / "end.json");
    kill(second.pid, SIGTERM);
    EXPECT_EQ(wait_for(second), 1);
    const std::string err = read_text(second.err);
    EXPECT_TRUE(contains(err, "Failed to write state snapshot: end.json (it is in the save folder '")) << err;
    EXPECT_TRUE(contains(err, whose)) << err;

    EXPECT_EQ(read_text(sav), saved);
    EXPECT_EQ(read_text(lock), locked);
    for (const char* never : {"Pebblequest.rtc", "Pebblequest.recovered.sav", "Pebblequest.state1",
                              "Pebblequest.state2"}) {
        EXPECT_FALSE(fs::exists(first_dir / never)) << never;
    }
    kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_for(first), 0);
    EXPECT_FALSE(contains(read_text(first.err), "not saved")) << read_text(first.err);
    EXPECT_EQ(start_count(sav), 1);
}

// The lock holds the folder that is written: a folder moved away while a
// program runs, with another made at its name and taken by a second
// program, is never written by the first again, whose end then fails.
TEST(SaveSafety, AReplacedSaveFolderIsNotWrittenByItsFirstProgram) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the stand-in's start counter is the fixture";
    }
    fs::path dir = work_dir("replaced_folder");
    fs::create_directories(dir / "gone");
    process first = start(dir, {"--headless", "--save-dir", "gone"});
    ASSERT_TRUE(wait_until([&] { return start_count(dir / "gone" / "Pebblequest.sav") == 1; }))
        << read_text(first.err);
    fs::rename(dir / "gone", dir / "gone.old");
    fs::create_directories(dir / "gone");
    fs::copy_file(dir / "gone.old" / "Pebblequest.sav", dir / "gone" / "Pebblequest.sav");
    result second = run(dir, {"--headless", "--save-dir", "gone", "--limit-frames", "120"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(contains(second.err, "in use")) << second.err;
    EXPECT_EQ(start_count(dir / "gone" / "Pebblequest.sav"), 2);

    kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_for(first), 1);
    const std::string err = read_text(first.err);
    EXPECT_TRUE(contains(err, "[KELP] Save folder '" + (dir / "gone").string() + "' or its lock file '" +
                                  (dir / "gone" / "Pebblequest.lock").string() +
                                  "' was moved, removed or replaced since this run locked it"))
        << err;
    EXPECT_TRUE(contains(err, "[KELP] The end of this run was not saved: the save folder was moved or replaced"))
        << err;
    EXPECT_EQ(start_count(dir / "gone" / "Pebblequest.sav"), 2);  // the second program's save stands
    EXPECT_EQ(start_count(dir / "gone.old" / "Pebblequest.sav"), 1);
}

// A save folder moved away while the game runs and moved back (as a sync or
// backup tool does) is the very folder the run locked: a save that found it
// away (here one failing at first, which is tried again) is written there
// once it is back, which is said, and the end of the run saves there too.
TEST(SaveSafety, ASaveFolderMovedAwayAndBackIsSavedInAgain) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the stand-in's start counter is the fixture";
    }
    fs::path dir = work_dir("folder_back");
    const fs::path saves = dir / "saves";
    const fs::path away = dir / "saves.away";
    fs::create_directories(saves);
    launch limited;
    limited.file_size_limit = 16384;  // the first save fails, and is tried again while the run goes on
    process p = start(dir, {"--headless", "--save-dir", "saves"}, limited);
    ASSERT_TRUE(wait_until([&] { return contains(read_text(p.err), "Battery RAM could not be saved"); }))
        << read_text(p.err);
    fs::rename(saves, away);
    EXPECT_TRUE(wait_until([&] {
        return contains(read_text(p.err), "[KELP] Save folder '" + saves.string() + "' or its lock file '" +
                                              (saves / "Pebblequest.lock").string() +
                                              "' was moved, removed or replaced since this run locked it: nothing "
                                              "is saved there until the folder this run locked is back\n");
    })) << read_text(p.err);
    struct rlimit unlimited {};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    unlimited.rlim_cur = unlimited.rlim_max;
    ASSERT_EQ(prlimit(p.pid, RLIMIT_FSIZE, &unlimited, nullptr), 0);
    fs::rename(away, saves);
    EXPECT_TRUE(wait_until([&] { return contains(read_text(p.err), "[KELP] Battery RAM is saved again\n"); }))
        << read_text(p.err);
    EXPECT_TRUE(contains(read_text(p.err), "[KELP] Save folder '" + saves.string() +
                                               "' is again the folder this run locked, with its lock file: saving "
                                               "goes on\n"));
    EXPECT_EQ(start_count(saves / "Pebblequest.sav"), 1);
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_for(p), 0);
    const std::string err = read_text(p.err);
    EXPECT_FALSE(contains(err, "was not saved")) << err;
    EXPECT_TRUE(contains(read_text(p.out), "[KELP] Saved battery RAM for 'Pebblequest'\n"));
    EXPECT_EQ(start_count(saves / "Pebblequest.sav"), 1);
    EXPECT_FALSE(fs::exists(away));
}

// The save folder beside the program is the one the run locked at its start,
// for every save of the run: made read-only while the run goes on, the end
// save fails there, said, the file there is as it was, and the run ends with
// status 1. Before, the save went to the per-user folder instead, which this
// run never locked (another program may save there), and said that it had
// saved: the next start, with the program's folder writable again, went on
// from the older file beside the program.
TEST(SaveSafety, TheSaveFolderBesideTheProgramStaysTheRunsWhenItCannotBeWrittenAnyMore) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the stand-in's start counter is the fixture";
    }
    if (!other_user().unusable.empty()) GTEST_SKIP() << other_user().unusable;
    // A copy of the program in a folder of its own that the user it runs as
    // owns: root may write anywhere, so root runs it as the other user, and
    // the folder is made where that user can reach it.
    std::string pattern = (fs::temp_directory_path() / "pq-beside-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    const fs::path bin = base / "bin";
    fs::create_directories(bin);
    fs::copy_file(program, bin / "pebblequest");
    launch how;
    how.as_other_user = true;
    how.executable = bin / "pebblequest";
    how.env = {"XDG_DATA_HOME=" + (base / "data").string(), "HOME=" + base.string()};
    if (geteuid() == 0) {
        for (const fs::path& owned : {base, bin, bin / "pebblequest"}) {
            ASSERT_EQ(chown(owned.c_str(), test_support::other_user_id, test_support::other_group_id), 0);
        }
    }
    const fs::path per_user = base / "data" / "velvetrun" / "Pebblequest" / "Pebblequest.sav";
    process p = start(base, {"--headless", "--limit-frames", "0"}, how);
    end_with_scope ends{p};
    ASSERT_TRUE(wait_until([&] { return contains(read_text(p.out), "[KELP] Saved battery RAM for 'Pebblequest'\n"); }))
        << read_text(p.err);
    ASSERT_EQ(start_count(bin / "Pebblequest.sav"), 1);
    fs::permissions(bin, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_for(p, 60), 1);
    const std::string err = read_text(p.err);
    EXPECT_FALSE(fs::exists(per_user)) << err;
    EXPECT_TRUE(contains(err, "[KELP] battery RAM transaction v1 could not stage '" + (bin / "Pebblequest.sav").string() +
                                  ".tmp-v1': Permission denied; previous file retained\n"))
        << err;
    EXPECT_EQ(start_count(bin / "Pebblequest.sav"), 1);
    fs::permissions(bin, fs::perms::owner_write, fs::perm_options::add);
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

// The lock file removed from the save folder while the run goes on (by hand,
// or a cleaning tool) leaves the folder the very one this run locked, and
// no other program has taken it since: the lock is taken again on a new lock
// file, said, and the end of the run is saved. A lock file made there
// meanwhile by another program, which may then save there, is left to it,
// and the end of the run is not saved. Without this a removed lock file
// stopped every save for the rest of the run, which the player could not
// mend: the end went unsaved, with exit status 1.
TEST(SaveSafety, ALockFileRemovedDuringTheRunIsTakenAgain) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the stand-in's start counter is the fixture";
    }
    fs::path dir = work_dir("lock_removed");
    const fs::path sav = dir / "Pebblequest.sav";
    const fs::path lock = dir / "Pebblequest.lock";
    process p = start(dir, {"--headless", "--save-dir", "."});
    end_with_scope p_ends{p};
    ASSERT_TRUE(wait_until([&] { return start_count(sav) == 1; })) << read_text(p.err);
    fs::remove(lock);
    fs::remove(sav);  // found again only if the end is saved
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_for(p), 0);
    std::string err = read_text(p.err);
    EXPECT_TRUE(contains(err, "[KELP] Lock file '" + lock.string() +
                                  "' was removed from the save folder while this run went on: this run took the lock "
                                  "again, and saving goes on\n"))
        << err;
    EXPECT_FALSE(contains(err, "not saved")) << err;
    EXPECT_EQ(start_count(sav), 1);
    EXPECT_EQ(read_text(lock), std::to_string(p.pid) + "\n");

    // Another program that locked the folder meanwhile keeps it.
    process first = start(dir, {"--headless", "--save-dir", "."});
    end_with_scope first_ends{first};
    ASSERT_TRUE(wait_until([&] { return start_count(sav) == 2; })) << read_text(first.err);
    fs::remove(lock);
    fs::path second_dir = dir / "second";
    fs::create_directories(second_dir);
    process second = start(second_dir, {"--headless", "--save-dir", ".."});
    end_with_scope second_ends{second};
    ASSERT_TRUE(wait_until([&] { return start_count(sav) == 3; })) << read_text(second.err);
    kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_for(first), 1);
    err = read_text(first.err);
    EXPECT_TRUE(contains(err, "[KELP] The end of this run was not saved")) << err;
    EXPECT_FALSE(contains(err, "took the lock again")) << err;
    EXPECT_EQ(read_text(lock), std::to_string(second.pid) + "\n");
    kill(second.pid, SIGTERM);
    EXPECT_EQ(wait_for(second), 0);
    EXPECT_EQ(start_count(sav), 3);
}

// A save file that the system keeps from being read (the descriptors used
// up, as under `ulimit -n 4`, or its permissions) is none of its fault: the
// start says the cause and what to do about it, never that the file was
// refused or should be moved or deleted, and the run never saves over it;
// once the cause is gone the game goes on from it.
TEST(SaveSafety, ASaveFileTheSystemKeepsFromBeingReadIsLeftSound) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the stand-in's start counter is the fixture";
    }
    struct cause_case {
        const char* name;
        launch how;
        std::string cause;
        std::string advice;
        int status;  // with no file left to save in, the run fails
    };
    launch few_files;
    few_files.open_files_limit = 4;
    launch another_user;
    another_user.as_other_user = true;
    const cause_case cases[] = {
        {"the descriptors used up", few_files, "Too many open files",
         "raise this program's limit of open files (ulimit -n)", 1},
        {"the file kept private", another_user, "Permission denied",
         "give the user this program runs as access to the file and its folder", 0},
    };
    for (const cause_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.how.as_other_user && !other_user().unusable.empty()) continue;  // said at the end
        fs::path dir = c.how.as_other_user ? other_user_dir("unread_save") : work_dir("unread_save");
        const fs::path sav = dir / "Pebblequest.sav";
        launch how = c.how;
        how.env = {"XDG_DATA_HOME=" + (dir / "data").string()};
        launch plain;
        plain.env = how.env;
        const std::vector<std::string> args = {"--headless", "--save-dir", ".", "--limit-frames", "60"};
        result first = run(dir, args, plain);
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(start_count(sav), 1);
        const auto written_at = fs::last_write_time(sav) - std::chrono::hours(1);
        fs::last_write_time(sav, written_at);
        const std::string saved = read_text(sav);
        if (c.how.as_other_user) {
            // Root's own file, private to it; as another user, private to no one.
            if (geteuid() == 0) {
                ASSERT_EQ(chown(dir.c_str(), test_support::other_user_id, test_support::other_group_id), 0);
                fs::permissions(sav, fs::perms::owner_read | fs::perms::owner_write);
            } else {
                fs::permissions(sav, fs::perms::none);
            }
        }
        result r = run(dir, args, how, 30);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, "[KELP] Could not read battery RAM '" + sav.string() + "': " + c.cause +
                                        "; it is left as it is, unread"))
            << r.err;
        for (const char* never : {"refused", "Rejected", "move or delete"}) {
            EXPECT_FALSE(contains(r.err, never)) << r.err;
        }
        if (c.status != 0) {
            EXPECT_TRUE(contains(r.err, "To have the game saved, " + c.advice + ", then start again")) << r.err;
        }
        fs::permissions(sav, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read_text(sav), saved);
        EXPECT_EQ(fs::last_write_time(sav), written_at);
        if (c.status != 0) {
            result next = run(dir, args, plain);
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_EQ(start_count(sav), 2);
        }
    }
    if (!other_user().unusable.empty()) {
        GTEST_SKIP() << "the file kept private is not tried: no run as another user: " << other_user().unusable;
    }
}

// A save file, and a savestate the run writes over an earlier one, keep the
// mode they had (600: private to their owner) and, as root may give them,
// their owner and group, when the run replaces them.
TEST(SaveSafety, ReplacedSavesKeepTheirModeOwnerAndGroup) {
    fs::path dir = work_dir("modes_kept");
    const fs::path sav = dir / "Pebblequest.sav";
    const fs::path state = dir / "kept.state";
    const std::vector<std::string> args = {"--headless", "--save-dir", ".", "--limit-frames", "30",
                                           "--save-state-file", "kept.state"};
    result first = run(dir, args);
    ASSERT_EQ(first.status, 0) << first.err;
    const bool root = geteuid() == 0;
    for (const fs::path& file : {sav, state}) {
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        if (root) {
            ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
        }
    }
    result second = run(dir, args);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(contains(second.out, "[KELP] Saved battery RAM for 'Pebblequest'")) << second.out;
    if (PQ_EMBEDS_STANDIN) {
        EXPECT_EQ(start_count(sav), 2);
    }
    for (const fs::path& file : {sav, state}) {
        SCOPED_TRACE(file.string());
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        if (root) {
            EXPECT_EQ(info.st_uid, 65534u);
            EXPECT_EQ(info.st_gid, 65534u);
        }
    }
}

// A lock file that cannot be taken safely (a link to /dev/zero, a hard link
// to a file of the player's) stops the saves of every program on the
// folder, as a lock held does; what the lock file names is left unchanged,
// and the run, whose game went unsaved, fails.
TEST(SaveSafety, ALockThatCannotBeTakenSafelyStopsTheSaves) {
    fs::path dir = work_dir("lock_link");
    const fs::path lock = dir / "Pebblequest.lock";
    write_text(dir / "notes.txt", "the player's notes\n");
    struct lock_case {
        std::function<void()> plant;
        std::string why;
    };
    const lock_case cases[] = {
        {[&] { fs::create_symlink("/dev/zero", lock); }, "the lock file is a symbolic link"},
        {[&] { fs::create_hard_link(dir / "notes.txt", lock); }, "the lock file is a hard link to another file"},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(lock);
        c.plant();
        result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "120"});
        EXPECT_EQ(r.status, 1) << r.err;  // the game of the run went unsaved
        EXPECT_TRUE(contains(r.err, "[KELP] Could not lock the save folder with '" + lock.string() + "' (" + c.why +
                                        "): nothing of this run is saved there"))
            << r.err;
        EXPECT_TRUE(contains(r.err, "[KELP] Nothing of this run was saved: the save folder could not be locked"));
        EXPECT_FALSE(fs::exists(dir / "Pebblequest.sav"));
        EXPECT_EQ(read_text(dir / "notes.txt"), "the player's notes\n");
    }
    EXPECT_TRUE(fs::exists(lock));
}

// A save file that is a link into the save folder of another running
// program is not saved through it while that program holds its folder:
// found at the start, the run saves to its recovery copy beside the link
// instead; held only later, the save through the link is refused and the
// run, whose end went unsaved, fails. The other program's save stays its
// own. Without this both programs saved one battery RAM file, each over the
// other's progress.
TEST(SaveSafety, ASaveLinkedIntoAFolderAnotherProgramHoldsIsNotWrittenThrough) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the stand-in's start counter is the fixture";
    }
    fs::path dir = work_dir("linked_into_held_folder");
    const fs::path first_folder = dir / "first";
    const fs::path second_folder = dir / "second";
    const fs::path sav = first_folder / "Pebblequest.sav";
    fs::create_directories(first_folder);
    fs::create_directories(second_folder);
    ASSERT_EQ(run(dir, {"--headless", "--save-dir", "first", "--limit-frames", "60"}).status, 0);
    ASSERT_EQ(start_count(sav), 1);
    fs::create_symlink("../first/Pebblequest.sav", second_folder / "Pebblequest.sav");

    // The folder is held when the second program starts.
    process holder = start(dir, {"--headless", "--save-dir", "first"});
    end_with_scope holder_ends{holder};
    ASSERT_TRUE(wait_until([&] { return start_count(sav) == 2; })) << read_text(holder.err);
    result linked = run(dir, {"--headless", "--save-dir", "second", "--limit-frames", "30"});
    const std::string held = "it is in the save folder '" + first_folder.string() +
                             "' of another running Pebblequest (process " + std::to_string(holder.pid) +
                             "), which saves there";
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(contains(linked.err, "[KELP] battery RAM '" + (second_folder / "Pebblequest.sav").string() +
                                         "' cannot be saved: " + held + "; it is left as it is and this run saves "
                                         "to '" + (second_folder / "Pebblequest.recovered.sav").string() +
                                         "' instead\n"))
        << linked.err;
    EXPECT_FALSE(contains(linked.err, "rejected")) << linked.err;  // the save file is sound
    EXPECT_EQ(start_count(second_folder / "Pebblequest.recovered.sav"), 3);
    EXPECT_EQ(start_count(sav), 2);
    kill(holder.pid, SIGTERM);
    EXPECT_EQ(wait_for(holder), 0);
    fs::remove(second_folder / "Pebblequest.recovered.sav");

    // The folder is taken while the run through the link goes on.
    process through = start(dir, {"--headless", "--save-dir", "second"});
    end_with_scope through_ends{through};
    ASSERT_TRUE(wait_until([&] { return start_count(sav) == 3; })) << read_text(through.err);
    process owner = start(dir, {"--headless", "--save-dir", "first"});
    end_with_scope owner_ends{owner};
    ASSERT_TRUE(wait_until([&] { return start_count(sav) == 4; })) << read_text(owner.err);
    kill(through.pid, SIGTERM);
    EXPECT_EQ(wait_for(through), 1);
    const std::string err = read_text(through.err);
    EXPECT_TRUE(contains(err, "[KELP] battery RAM transaction v1 could not replace '" +
                                  (second_folder / "Pebblequest.sav").string() + "': it is in the save folder '" +
                                  first_folder.string() + "' of another running Pebblequest (process " +
                                  std::to_string(owner.pid) + "), which saves there; previous file retained\n"))
        << err;
    EXPECT_EQ(start_count(sav), 4);
    kill(owner.pid, SIGTERM);
    EXPECT_EQ(wait_for(owner), 0);
    EXPECT_EQ(start_count(sav), 4);
}

// A lock that the system keeps from being taken (here an immutable lock
// file) is said with its cause at the start, nothing is saved, and the run,
// whose game went unsaved for a cause that can be mended, ends with status
// 1, as a save that fails at the end does. Without this it ended with 0.
TEST(SaveSafety, ALockTheSystemKeepsFromBeingTakenFailsTheRun) {
    fs::path dir = work_dir("lock_immutable");
    const fs::path lock = dir / "Pebblequest.lock";
    write_text(lock, "");
    if (geteuid() != 0 || test_support::run_command("chattr +i '" + lock.string() + "' 2>/dev/null").status != 0) {
        GTEST_SKIP() << "an immutable file needs root and a file system that has the attribute";
    }
    struct mutable_again {
        std::string path;
        ~mutable_again() { test_support::run_command("chattr -i '" + path + "'"); }
    } again{lock.string()};
    result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "30"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "[KELP] Could not lock the save folder with '" + lock.string() +
                                    "' (Operation not permitted): nothing of this run is saved there"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "[KELP] Nothing of this run was saved: the save folder could not be locked "
                                "(Operation not permitted)\n"))
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "Pebblequest.sav"));
}

// A battery save that fails (here past a file-size limit, as on a full disk)
// is tried again while the game runs, and the change is saved as soon as the
// space is back: a kill after that loses nothing.
TEST(SaveSafety, AFailedBatterySaveIsTriedAgainUntilItSucceeds) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the stand-in's start counter is the fixture";
    }
    fs::path dir = work_dir("save_retried");
    launch limited;
    limited.file_size_limit = 16384;  // the battery RAM is 32,768 bytes
    process p = start(dir, {"--headless", "--save-dir", "."}, limited);
    ASSERT_TRUE(wait_until([&] { return contains(read_text(p.err), "Battery RAM could not be saved"); }))
        << read_text(p.err);
    EXPECT_TRUE(contains(read_text(p.err),
                         "[KELP] Battery RAM could not be saved: File too large; the last save is kept and saving is "
                         "tried again every few seconds\n"));
    EXPECT_FALSE(fs::exists(dir / "Pebblequest.sav"));
    struct rlimit unlimited {};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    unlimited.rlim_cur = unlimited.rlim_max;
    ASSERT_EQ(prlimit(p.pid, RLIMIT_FSIZE, &unlimited, nullptr), 0);
    EXPECT_TRUE(wait_until([&] { return contains(read_text(p.err), "[KELP] Battery RAM is saved again\n"); }, 10));
    kill(p.pid, SIGKILL);
    EXPECT_EQ(wait_for(p), 128 + SIGKILL);
    EXPECT_EQ(start_count(dir / "Pebblequest.sav"), 1);
    std::string err = read_text(p.err);
    EXPECT_EQ(count_of(err, "Battery RAM could not be saved"), 1u) << err;
}

// A pipe or a device where the program reads a file never holds start-up
// up: each is refused at once with its reason. A pipe at the battery RAM's
// name is left as it is, and the session saved beside it.
TEST(SaveSafety, PipesAndDevicesAtInputNamesAreRefusedAtOnce) {
    fs::path dir = work_dir("pipes");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directories(dir / "saves");
    ASSERT_EQ(mkfifo((dir / "saves" / "Pebblequest.sav").c_str(), 0600), 0);
    fs::create_directories(dir / "data" / "velvetrun" / "runtime");
    ASSERT_EQ(mkfifo((dir / "data" / "velvetrun" / "runtime" / "runtime_prefs.ini").c_str(), 0600), 0);
    struct pipe_case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const pipe_case cases[] = {
        {{"--save-dir", "saves"}, 0,
         "[KELP] Rejected battery RAM '" + (dir / "saves" / "Pebblequest.sav").string() +
             "': it is not a regular file; automatic persistence overwrite suppressed\n"},
        {{"--save-dir", ".", "--load-state-file", "pipe"}, 1,
         "[KELP] Failed to open savestate for reading: pipe (it is not a regular file)\n"},
        {{"--save-dir", ".", "--input", "@pipe"}, 1,
         "[AUTO] Invalid input script: cannot read file 'pipe' (it is not a regular file)\n"},
        {{"--save-dir", ".", "--input", "@/dev/zero"}, 1,
         "[AUTO] Invalid input script: cannot read file '/dev/zero' (it is not a regular file)\n"},
        {{"--save-dir", ".", "--data-mod", "pipe"}, 1,
         "Data-mod activation failed for 'pipe': I/O error (it is not a regular file)\n"},
        {{"--save-dir", "."}, 0,
         "[SDL] Ignoring preferences file " + (dir / "data" / "velvetrun" / "runtime" / "runtime_prefs.ini").string() +
             ": it is not a regular file\n"},
    };
    launch own_preferences;
    own_preferences.env = {"XDG_DATA_HOME=" + (dir / "data").string()};
    for (const pipe_case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {"--headless", "--limit-frames", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        result r = run(dir, args, own_preferences, 20);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    EXPECT_EQ(fs::status(dir / "saves" / "Pebblequest.sav").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::file_size(dir / "saves" / "Pebblequest.recovered.sav"), 32768u);
}

// A battery RAM file that is a link (to a synced folder, say) is saved to
// the file it names, also one not there yet; the link stays and the player
// hears of it once.
TEST(SaveSafety, BatteryRamIsSavedThroughALink) {
    fs::path dir = work_dir("save_link");
    fs::create_directories(dir / "synced");
    fs::create_directories(dir / "saves");
    fs::create_symlink("../synced/Pebblequest.sav", dir / "saves" / "Pebblequest.sav");
    const fs::path target = dir / "synced" / "Pebblequest.sav";
    process p = start(dir, {"--headless", "--save-dir", "saves"});
    ASSERT_TRUE(wait_until([&] { return fs::exists(target); })) << read_text(p.err);  // saved while running
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_for(p), 0);  // and saved again at the end
    EXPECT_TRUE(fs::is_symlink(dir / "saves" / "Pebblequest.sav"));
    EXPECT_EQ(fs::file_size(target), 32768u);
    if (PQ_EMBEDS_STANDIN) {
        EXPECT_EQ(start_count(target), 1);
    }
    std::string err = read_text(p.err);
    EXPECT_EQ(count_of(err, "[KELP] battery RAM '" + (dir / "saves" / "Pebblequest.sav").string() +
                                "' is a link: saving to '" + target.string() + "', the file it names\n"),
              1u)
        << err;
    EXPECT_EQ(count_of(read_text(p.out), "[KELP] Saved battery RAM for 'Pebblequest'"), 2u);

}

// A battery RAM file that is a link into a folder that is missing, that
// cannot be written (one that refuses root too), or where nothing can be
// created though the permissions let root write (/sys), is found at start:
// the run says so, leaves the link as it is and saves to the recovery copy
// beside it, which the next start continues from.
TEST(SaveSafety, ALinkSavesCannotFollowSendsTheRunToTheRecoveryCopy) {
    fs::path dir = work_dir("save_link_nowhere");
    const fs::path sav = dir / "Pebblequest.sav";
    const fs::path recovered = dir / "Pebblequest.recovered.sav";
    for (const auto& [target, why] : test_support::unusable_link_targets(dir / "gone")) {
        SCOPED_TRACE(target);
        fs::remove(sav);
        fs::remove(recovered);
        fs::create_symlink(target, sav);
        for (int start = 1; start <= 2; ++start) {
            result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "120"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(contains(r.err, "[KELP] battery RAM '" + sav.string() + "' cannot be saved: it links to '" +
                                            target + "', " + why + "; it is left as it is and this run saves to '" +
                                            recovered.string() + "' instead\n"))
                << r.err;
            EXPECT_TRUE(contains(r.out, "[KELP] Saved battery RAM to recovery copy '" + recovered.string() + "'\n"))
                << r.out;
            EXPECT_EQ(fs::file_size(recovered), 32768u);
            if (PQ_EMBEDS_STANDIN) {
                EXPECT_EQ(start_count(recovered), start);
            }
        }
        EXPECT_TRUE(fs::is_symlink(sav));
        EXPECT_FALSE(fs::exists(target));
    }
}

// A recovery copy is never passed over: once the save file is usable again
// (the folder its link names is back, or the refused file was deleted), the
// next run goes on from the recovery copy, saves to the save file, and then
// removes the copy, whose progress the save file now holds.
TEST(SaveSafety, TheRecoveryCopyIsContinuedOnceTheSaveFileIsUsableAgain) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the stand-in's start counter is the fixture";
    }
    fs::path dir = work_dir("recovery_continued");
    const fs::path sav = dir / "Pebblequest.sav";
    const fs::path recovered = dir / "Pebblequest.recovered.sav";
    struct mend_case {
        const char* situation;
        std::function<void()> break_it;
        std::function<void()> mend_it;
        fs::path saved_to;
    };
    const mend_case cases[] = {
        {"a link into a folder that comes back", [&] { fs::create_symlink("gone/Pebblequest.sav", sav); },
         [&] { fs::create_directory(dir / "gone"); }, dir / "gone" / "Pebblequest.sav"},
        {"a refused save file that the player deletes", [&] { write_text(sav, std::string(1000, 'j')); },
         [&] { fs::remove(sav); }, sav},
    };
    for (const mend_case& c : cases) {
        SCOPED_TRACE(c.situation);
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.break_it();
        for (int start = 1; start <= 3; ++start) {
            result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(start_count(recovered), start);
        }
        c.mend_it();
        result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "[KELP] battery RAM '" + sav.string() +
                                        "' is missing: continuing from its recovery copy '" + recovered.string() +
                                        "', which is kept until a save to '" + sav.string() + "' succeeds\n"))
            << r.err;
        EXPECT_TRUE(contains(r.err, "[KELP] Removed recovery copy '" + recovered.string() +
                                        "': what it held is saved in '" + sav.string() + "'\n"))
            << r.err;
        EXPECT_EQ(start_count(c.saved_to), 4);
        EXPECT_FALSE(fs::exists(recovered));
        result next = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60"});
        EXPECT_FALSE(contains(next.err, "recovery copy")) << next.err;
        EXPECT_EQ(start_count(c.saved_to), 5);
    }
}

// Only a file can be a recovery copy: a folder, a pipe or a link to nothing
// at its name beside a save file that loads is said as what it is and left
// as it is, and the game goes on from the save file.
TEST(SaveSafety, SomethingElseAtTheRecoveryCopysNameIsNoRecoveryCopy) {
    fs::path dir = work_dir("recovery_name_held");
    const fs::path sav = dir / "Pebblequest.sav";
    const fs::path recovered = dir / "Pebblequest.recovered.sav";
    struct held_case {
        std::function<void()> plant;
        std::string what;
    };
    const held_case cases[] = {
        {[&] { fs::create_directory(recovered); }, "a folder"},
        {[&] { ASSERT_EQ(mkfifo(recovered.c_str(), 0600), 0); }, "a pipe"},
        {[&] { fs::create_symlink("gone/Pebblequest.sav", recovered); },
         "a link that leads nowhere (No such file or directory)"},
    };
    result first = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60"}, {}, 20);
    ASSERT_EQ(first.status, 0) << first.err;
    for (const held_case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(recovered);
        c.plant();
        const fs::file_type type = fs::symlink_status(recovered).type();
        result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60"}, {}, 20);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(contains(r.err, "not older")) << r.err;
        EXPECT_TRUE(contains(r.err, "[KELP] battery RAM '" + sav.string() + "' is loaded; '" + recovered.string() +
                                        "', at the name of its recovery copy, is " + c.what +
                                        ", not a recovery copy: it is left as it is\n"))
            << r.err;
        EXPECT_TRUE(contains(r.out, "[KELP] Saved battery RAM for 'Pebblequest'")) << r.out;
        EXPECT_EQ(fs::symlink_status(recovered).type(), type);
    }
}

// A save that cannot be written where it will be is found at start, before
// the game makes progress: a folder at the save file's staging name is not a
// stage of this program, so it stays; the run says so and saves to the
// recovery copy, which the next start continues from.
TEST(SaveSafety, AStageNameHeldByAFolderSendsTheRunToTheRecoveryCopy) {
    fs::path dir = work_dir("stage_name_held");
    const fs::path stage = dir / "Pebblequest.sav.tmp-v1";
    const fs::path recovered = dir / "Pebblequest.recovered.sav";
    fs::create_directory(stage);
    for (int start = 1; start <= 2; ++start) {
        result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "[KELP] battery RAM '" + (dir / "Pebblequest.sav").string() +
                                        "' cannot be saved: the name it is staged under, '" + stage.string() +
                                        "', is taken by a folder, which this program does not remove; it is left as "
                                        "it is and this run saves to '" + recovered.string() + "' instead\n"))
            << r.err;
        EXPECT_FALSE(contains(r.err, "Failed to save")) << r.err;
        EXPECT_EQ(fs::file_size(recovered), 32768u);
        if (PQ_EMBEDS_STANDIN) {
            EXPECT_EQ(start_count(recovered), start);
        }
    }
    EXPECT_TRUE(fs::is_directory(stage));
    EXPECT_FALSE(fs::exists(dir / "Pebblequest.sav"));
}

// A file mounted at the battery RAM file's name (a bind mount) cannot be
// replaced by a rename (EBUSY): it is found at start, as a link that saves
// cannot follow is, left as it is, and the run saves to the recovery copy
// beside it, which the next start continues from. An output mounted at its
// name is refused at start, before anything is written. Without this every
// save failed with "Device or resource busy" and the run's progress was lost.
TEST(SaveSafety, AFileMountedAtASaveNameSendsTheRunToTheRecoveryCopy) {
    fs::path dir = work_dir("save_mounted");
    const fs::path sav = dir / "Pebblequest.sav";
    const fs::path recovered = dir / "Pebblequest.recovered.sav";
    const fs::path mounted = dir / "mounted.sav";
    write_text(sav, std::string(32768, '\0'));
    write_text(mounted, std::string(32768, '\0'));
    write_text(dir / "end.state", "an earlier savestate");
    const auto quoted = [](const fs::path& path) {
        std::string text = "'";
        text += path.string();
        text += '\'';
        return text;
    };
    // The program in a mount namespace of its own, with `mounted` bound
    // over `target`; its status, and standard output and error in files of
    // `dir`.
    const auto run_mounted = [&](const fs::path& target, const std::string& args) {
        return test_support::run_command(
            "timeout 120 unshare -m sh -c 'mount --bind \"$1\" \"$2\" || exit 126; cd \"$3\" && exec \"$4\" " + args +
            " > stdout.txt 2> stderr.txt' sh " + quoted(mounted) + " " + quoted(target) + " " + quoted(dir) + " " +
            quoted(program) + " 2>&1");
    };
    const test_support::command_result probe = test_support::run_command(
        "unshare -m sh -c 'mount --bind \"$1\" \"$2\"' sh " + quoted(mounted) + " " + quoted(sav) + " 2>&1");
    if (probe.status != 0) {
        GTEST_SKIP() << "a bind mount needs root and a mount namespace of its own (unshare -m): " << probe.output;
    }
    for (int start = 1; start <= 2; ++start) {
        const test_support::command_result r = run_mounted(sav, "--headless --save-dir . --limit-frames 60");
        const std::string err = read_text(dir / "stderr.txt");
        EXPECT_EQ(r.status, 0) << r.output << err;
        EXPECT_TRUE(contains(err, "[KELP] battery RAM '" + sav.string() +
                                      "' cannot be saved: it is a mount point (a file or file system is mounted at "
                                      "its name), which cannot be replaced in one step; it is left as it is and this "
                                      "run saves to '" + recovered.string() + "' instead\n"))
            << err;
        EXPECT_FALSE(contains(err, "Device or resource busy")) << err;
        EXPECT_EQ(fs::file_size(recovered), 32768u);
        if (PQ_EMBEDS_STANDIN) {
            EXPECT_EQ(start_count(recovered), start);
        }
    }
    EXPECT_EQ(read_text(sav), std::string(32768, '\0'));
    EXPECT_EQ(read_text(mounted), std::string(32768, '\0'));

    // An output at a mounted name is refused before the run starts.
    const test_support::command_result output =
        run_mounted(dir / "end.state", "--headless --save-dir . --limit-frames 1 --save-state-file end.state");
    const std::string err = read_text(dir / "stderr.txt");
    EXPECT_EQ(output.status, 1) << err;
    EXPECT_EQ(err, "Cannot write --save-state-file 'end.state': 'end.state' is a mount point (a file or file "
                   "system is mounted at its name), which cannot be replaced in one step\n");
    EXPECT_EQ(read_text(dir / "end.state"), "an earlier savestate");
    EXPECT_EQ(read_text(mounted), std::string(32768, '\0'));

    // A file mounted at the lock file's name is another file, which taking
    // the lock would write into, as a lock file hard-linked to another file
    // is: the saves stop, and the file stays as it was. Before, the run took
    // the lock there and wrote its process id over the file.
    write_text(mounted, "the player's notes\n");
    const fs::path lock = dir / "Pebblequest.lock";
    const test_support::command_result locked = run_mounted(lock, "--headless --save-dir . --limit-frames 60");
    const std::string lock_err = read_text(dir / "stderr.txt");
    EXPECT_EQ(locked.status, 1) << locked.output << lock_err;
    EXPECT_TRUE(contains(lock_err, "[KELP] Could not lock the save folder with '" + lock.string() +
                                       "' (a file is mounted at the lock file's name, which taking the lock would "
                                       "write into): nothing of this run is saved there"))
        << lock_err;
    EXPECT_EQ(read_text(mounted), "the player's notes\n");
}

// Every input named on the command line is checked before the save folder
// is used: a refused one stops the program with the folder untouched (no
// lock file, the battery RAM as it was, to its modification time).
TEST(SaveSafety, ARefusedInputLeavesTheSaveFolderUntouched) {
    fs::path dir = work_dir("refused_input");
    fs::create_directories(dir / "saves");
    const fs::path sav = dir / "saves" / "Pebblequest.sav";
    const std::string saved = "PQSI" + std::string(32768 - 4, 'r');
    write_text(sav, saved);
    const auto written_at = fs::last_write_time(sav) - std::chrono::hours(24);
    fs::last_write_time(sav, written_at);
    write_text(dir / "short.state", std::string(30, 's'));
    write_text(dir / "long.state", std::string(1 << 20, 's'));
    write_text(dir / "bad.mod", "GBDMOD1");
    const std::vector<std::string> refused[] = {
        {"--load-state-file", "/dev/null"},
        {"--load-state-file", "short.state"},
        {"--load-state-file", "long.state"},
        {"--data-mod", "bad.mod"},
        {"--data-mod", "/dev/zero"},
    };
    for (const std::vector<std::string>& input : refused) {
        SCOPED_TRACE(input[1]);
        std::vector<std::string> args = {"--headless", "--save-dir", "saves", "--limit-frames", "5"};
        args.insert(args.end(), input.begin(), input.end());
        result r = run(dir, args, {}, 20);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(contains(r.out, "Loaded battery RAM")) << r.out;
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir / "saves")) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"Pebblequest.sav"});
        EXPECT_EQ(read_text(sav), saved);
        EXPECT_EQ(fs::last_write_time(sav), written_at);
    }
}

// Outputs replace their file only once they are complete: a killed run
// leaves an earlier recording as it was, and a snapshot that cannot be
// written leaves the earlier snapshot.
TEST(SaveSafety, OutputsReplaceTheirFileOnlyWhenComplete) {
    fs::path dir = work_dir("outputs");
    write_text(dir / "rec.txt", "c1:A:1\n");
    process p = start(dir, {"--save-dir", ".", "--record-input", "rec.txt", "--log-slow-frames", "0.000001"},
                      dummy_window(dir));
    ASSERT_TRUE(wait_until([&] { return contains(read_text(p.err), "[FRAME] #30 "); }));
    kill(p.pid, SIGKILL);
    EXPECT_EQ(wait_for(p), 128 + SIGKILL);
    EXPECT_EQ(read_text(dir / "rec.txt"), "c1:A:1\n");

    write_text(dir / "state.json", "{\"earlier\": true}\n");
    launch limited;
    limited.file_size_limit = 20000;  // the snapshot is larger
    result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "5", "--dump-state", "state.json"},
                   limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Failed to write state snapshot: state.json (File too large)\n")) << r.err;
    EXPECT_EQ(read_text(dir / "state.json"), "{\"earlier\": true}\n");
}

// Stages a killed run left in the save folder go at the next start.
TEST(SaveSafety, StagesLeftByAKilledRunAreRemovedAtStart) {
    fs::path dir = work_dir("stale_stages");
    write_text(dir / "Pebblequest.state3.tmp-v1", std::string(245360, 's'));
    write_text(dir / "Pebblequest.sav.tmp-v1", std::string(1000, 'b'));
    write_text(dir / "Notes.txt.tmp-v1", "not ours");
    result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / "Pebblequest.state3.tmp-v1"));
    EXPECT_FALSE(fs::exists(dir / "Pebblequest.sav.tmp-v1"));
    EXPECT_TRUE(fs::exists(dir / "Notes.txt.tmp-v1"));
    EXPECT_TRUE(contains(r.err, "[KELP] Removed staging file '" + (dir / "Pebblequest.state3.tmp-v1").string() +
                                    "' left by an earlier run\n"))
        << r.err;

    // A save through a link is staged beside the file the link names: a
    // stage left there goes, and a file at the link's own stage name is
    // none of the program's.
    fs::path linked = work_dir("stale_stages_linked");
    fs::create_directories(linked / "saves");
    fs::create_directories(linked / "synced");
    fs::create_symlink("../synced/Game.sav", linked / "saves" / "Pebblequest.sav");
    write_text(linked / "synced" / "Game.sav.tmp-v1", std::string(1000, 'b'));
    write_text(linked / "saves" / "Pebblequest.sav.tmp-v1", "not a stage");
    result through = run(linked, {"--headless", "--save-dir", "saves", "--limit-frames", "5"});
    EXPECT_EQ(through.status, 0) << through.err;
    const fs::path stage = linked / "synced" / "Game.sav.tmp-v1";
    EXPECT_TRUE(contains(through.err, "[KELP] Removed staging file '" + stage.string() + "' left by an earlier run\n"))
        << through.err;
    EXPECT_EQ(read_text(linked / "saves" / "Pebblequest.sav.tmp-v1"), "not a stage");
    EXPECT_EQ(fs::file_size(linked / "synced" / "Game.sav"), 32768u);
}

// A save folder this user cannot write is refused, saying so. Run as
// another user, since root may write anywhere.
TEST(SaveSafety, ASaveFolderThatCannotBeWrittenIsRefused) {
    if (!other_user().unusable.empty()) {
        GTEST_SKIP() << "no run as another user: " << other_user().unusable;
    }
    fs::path dir = other_user_dir("unwritable");
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    launch another_user;
    another_user.as_other_user = true;
    result r = run(dir, {"--headless", "--save-dir", "locked"}, another_user, 20);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Invalid save directory: locked (it cannot be written: Permission denied)\n");
}

}  // namespace
