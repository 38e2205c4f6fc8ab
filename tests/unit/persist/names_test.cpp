// Names as the system resolves them: a link's text read from the folder the
// link is in, ".." after a link going up from where the link leads; the
// files of a run compared by what the system finds at their names; and a
// folder proved lockable by a file made there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "persist/staging_internal.h"
#include "persist_fixture.h"

using namespace persist_test;

namespace {

// A folder with links of every kind: `far/deep` and `far/Target.sav` are
// real; `sub` leads to far/deep (absolutely), `rel` to "sub/../Target.sav"
// (relative, with ".." after a link), `chain` to rel, `dangling` to a file
// not there yet in far/deep, and `loop1` and `loop2` to each other.
class linked_folder : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path() / "far" / "deep");
        write_bytes(dir.file("far/Target.sav"), {1, 2, 3});
        fs::create_symlink(dir.path() / "far" / "deep", dir.path() / "sub");
        fs::create_symlink("sub/../Target.sav", dir.path() / "rel");
        fs::create_symlink("rel", dir.path() / "chain");
        fs::create_symlink("sub/new.sav", dir.path() / "dangling");
        fs::create_symlink("loop2", dir.path() / "loop1");
        fs::create_symlink("loop1", dir.path() / "loop2");
    }
    temp_dir dir;
    std::string real(const std::string& name) const { return fs::weakly_canonical(dir.path() / name).string(); }
};

// A file of a run as the start checks list it.
run_file file(const char* what, const std::string& name, file_use use, bool savestate = false,
              bool requested = true) {
    run_file f;
    f.what = what;
    f.name = name;
    f.use = use;
    f.requested = requested;
    f.savestate = savestate;
    return f;
}

}  // namespace

// Each name resolves to what the system opens under it (readlink -f).
TEST_F(linked_folder, names_resolve_as_the_system_resolves_them) {
    struct name_case {
        std::string name;
        std::string path;  // empty: does not resolve
        bool exists;
        bool through_link;
    };
    const name_case cases[] = {
        {dir.file("rel"), real("far/Target.sav"), true, true},
        {dir.file("chain"), real("far/Target.sav"), true, true},
        {dir.file("sub/../Target.sav"), real("far/Target.sav"), true, false},
        {dir.file("sub/./../deep/../Target.sav"), real("far/Target.sav"), true, false},
        {dir.file("dangling"), real("far/deep/new.sav"), false, true},
        {dir.file("sub/"), real("far/deep"), true, true},
        {dir.file("sub/../missing/../Target.sav"), real("far") + "/missing/../Target.sav", false, false},
        {dir.file("far/Target.sav/x"), real("far/Target.sav") + "/x", false, false},
        {dir.file("loop1"), "", false, false},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        resolved_name resolved;
        std::string why;
        const bool ok = resolve_name(c.name.c_str(), &resolved, &why);
        if (c.path.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(why, "its links do not end (a loop?)");
            continue;
        }
        ASSERT_TRUE(ok) << why;
        EXPECT_EQ(resolved.path, c.path);
        EXPECT_EQ(resolved.exists, c.exists);
        EXPECT_EQ(resolved.through_link, c.through_link);
        EXPECT_EQ(resolved.descriptor, -1);
    }
    // Relative names start in the current folder.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    resolved_name resolved;
    std::string why;
    EXPECT_TRUE(resolve_name("rel", &resolved, &why));
    fs::current_path(previous);
    EXPECT_EQ(resolved.path, real("far/Target.sav"));
}

// A name of the program's own descriptors, however it is spelt, stands for
// the descriptor.
TEST_F(linked_folder, descriptor_names_stand_for_the_descriptor) {
    fs::create_symlink("/dev/stdout", dir.path() / "out");
    const std::pair<std::string, int> cases[] = {
        {"/dev/stdout", 1}, {"/dev/stderr", 2}, {"/dev/fd/7", 7}, {"/proc/self/fd/2", 2},
        {"/proc/thread-self/fd/1", 1}, {"/proc/" + std::to_string(getpid()) + "/fd/0", 0}, {dir.file("out"), 1},
    };
    for (const auto& [name, descriptor] : cases) {
        SCOPED_TRACE(name);
        resolved_name resolved;
        std::string why;
        ASSERT_TRUE(resolve_name(name.c_str(), &resolved, &why)) << why;
        EXPECT_EQ(resolved.descriptor, descriptor);
    }
}

// A save through a link whose text has ".." after a link to a folder goes
// to the file the system opens under the link, the file a load reads.
TEST_F(linked_folder, a_save_through_a_link_goes_to_the_file_the_link_names) {
    for (const char* name : {"rel", "chain"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> contents = pattern_bytes(100, static_cast<uint8_t>(name[0]));
        captured out = capture_output([&] {
            EXPECT_TRUE(write_file_transaction(dir.file(name).c_str(), contents.data(), contents.size(),
                                               persistence_battery_ram));
        });
        EXPECT_EQ(read_bytes(dir.file("far/Target.sav")), contents);
        EXPECT_EQ(read_bytes(dir.file(name)), contents);  // what a load reads
        EXPECT_FALSE(fs::exists(dir.path() / "Target.sav"));
        EXPECT_TRUE(fs::is_symlink(dir.path() / name));
        EXPECT_TRUE(contains(out.err, "is a link: saving to '" + real("far/Target.sav") + "'"));
    }
    EXPECT_EQ(write_target_problem(dir.file("dangling").c_str()), "");
    EXPECT_EQ(write_target_problem(dir.file("loop1").c_str()), "its links do not end (a loop?)");
}

// Names of test artefacts keep their short spelling where it leads to the
// same file (a folder not there yet counts as one that would be made); ".."
// after a link is resolved from where the link leads.
TEST_F(linked_folder, artefact_names_are_short_only_where_that_is_the_same_file) {
    EXPECT_EQ(artifact_name("frames/./a/../shot.png"), "frames/shot.png");
    EXPECT_EQ(artifact_name("/tmp//dump.bin"), "/tmp/dump.bin");
    EXPECT_EQ(artifact_name(dir.file("none/../shot.ppm")), dir.file("shot.ppm"));
    EXPECT_EQ(artifact_name(dir.file("sub/../shot.ppm")), real("far") + "/shot.ppm");
    EXPECT_EQ(artifact_name(dir.file("sub/new/../../shot.ppm")), real("far") + "/shot.ppm");
    EXPECT_EQ(tidy_name("./a//b/./../c/"), "a/b/../c");
}

// The lexical normal form of a name is the standard library's, made without
// it (whose form of a name that goes up a folder crashes when its memory
// runs out).
TEST(lexical_normal, is_the_standard_librarys_lexically_normal_form) {
    const char* names[] = {"",           ".",          "..",          "/",           "//",         "a",
                           "a/",         "a/.",        "a/./",        "./a",         "./",         "a/..",
                           "a/../",      "a/b/..",     "a/b/../",     "a/b/../c",    "../a",       "../../a/b",
                           "a/../..",    "a/../../b",  "/..",         "/../a",       "/a/../..",   "/a/b/../../c",
                           "a//b",       "a/./b/./",   "a/b/c/../../d", "foo/./bar/..", "foo/.///bar/../", "../",
                           "a/../b/..",  "/tmp/aa/../Pebblequest.recovered.sav", "x/../../y/./z/", "//a", "///", "//..", "//a/../b"};
    for (const char* name : names) {
        EXPECT_EQ(lexical_normal(name), std::filesystem::path(name).lexically_normal().string()) << "'" << name << "'";
    }
}

// The files of a run clash when one empties or replaces a file that another
// is, or writes its stage where another file is; two savestate files may be
// one, and files that are only read or only added to may share.
TEST_F(linked_folder, files_of_a_run_clash_by_what_the_system_finds) {
    ASSERT_EQ(link(dir.file("far/Target.sav").c_str(), dir.file("hard.sav").c_str()), 0);
    struct clash_case {
        const char* situation;
        std::vector<run_file> files;
        std::string message;  // empty: no clash
    };
    const std::string target = dir.file("far/Target.sav");
    const clash_case cases[] = {
        {"through a link with .. after a link",
         {file("--load-state-file", target, file_use::read), file("--dump-state", dir.file("rel"), file_use::replaced)},
         "Cannot write --dump-state '" + dir.file("rel") + "': it is the file of --load-state-file '" + target + "'"},
        {"a hard link",
         {file("--data-mod", target, file_use::read), file("--trace-entries", dir.file("hard.sav"), file_use::emptied)},
         "Cannot write --trace-entries '" + dir.file("hard.sav") + "': it is the file of --data-mod '" + target +
             "'"},
        {"two names of a file not there yet",
         {file("--dump-state", dir.file("dangling"), file_use::replaced),
          file("--record-input", dir.file("far/deep/new.sav"), file_use::replaced)},
         "Cannot write --record-input '" + dir.file("far/deep/new.sav") + "': it is the file of --dump-state '" +
             dir.file("dangling") + "'"},
        {"the stage of another",
         {file("--dump-state", dir.file("rel"), file_use::replaced),
          file("--trace-entries", dir.file("far/Target.sav.tmp-v1"), file_use::emptied)},
         "Cannot write --trace-entries '" + dir.file("far/Target.sav.tmp-v1") + "': it is the name --dump-state '" +
             dir.file("rel") + "' is written under until it is complete ('" + real("far/Target.sav") +
             ".tmp-v1')"},
        {"a savestate loaded and saved again",
         {file("--load-state-file", target, file_use::read, true),
          file("--save-state-file", dir.file("chain"), file_use::replaced, true)},
         ""},
        {"two inputs", {file("--input", target, file_use::read), file("--data-mod", dir.file("rel"), file_use::read)},
         ""},
        {"a device", {file("--dump-state", "/dev/null", file_use::replaced),
                      file("--trace-entries", "/dev/null", file_use::emptied)},
         ""},
    };
    for (const clash_case& c : cases) {
        SCOPED_TRACE(c.situation);
        EXPECT_EQ(find_run_file_clash(c.files, false).message, c.message);
    }
    // A savestate written through a descriptor that adds to another
    // savestate (`--save-state-file /dev/fd/3 3>> s`) would damage it.
    const int appending = open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appending, 0);
    const std::string through = "/dev/fd/" + std::to_string(appending);
    const std::string added =
        find_run_file_clash({file("this run's savestate slot 1", target, file_use::replaced, true),
                             file("--save-state-file", through, file_use::replaced, true)},
                            false)
            .message;
    close(appending);
    EXPECT_EQ(added, "Cannot write --save-state-file '" + through +
                         "': it is the file of this run's savestate slot 1 '" + target + "'");
    // A lock file is never written through a link: one at its name touches
    // nothing else.
    fs::create_symlink(target, dir.path() / "Game.lock");
    run_file lock = file("this run's lock file", dir.file("Game.lock"), file_use::emptied);
    lock.follows_link = false;
    EXPECT_EQ(find_run_file_clash({file("--input", target, file_use::read), lock}, false).message, "");
}

// A file of the run replaces its own file, whatever links lead to it; one
// whose name was made a link during the run leads to another file, which is
// compared with every file kept at the start. Replacing an entry never
// writes into the file of another name (a hard link), which stays whole.
TEST(run_files, a_file_of_the_run_replaces_its_own_file_whatever_links_lead_to_it) {
    temp_dir dir;
    const std::string battery = dir.file("Game.sav");
    const std::string slot = dir.file("Game.state1");
    const std::string script = dir.file("script.txt");
    auto reset = [&] {
        for (const std::string& name : {battery, slot, script}) fs::remove(name);
        write_bytes(battery, {1});
        write_bytes(slot, {2});
        write_bytes(script, {3});
        keep_run_files({file("this run's battery RAM file", battery, file_use::replaced, false, false),
                        file("this run's savestate slot 1", slot, file_use::replaced, true, false),
                        file("--input", script, file_use::read, false, true)});
    };
    const std::string is_battery = "it is this run's battery RAM file '" + battery + "'";
    const std::string is_slot = "it is this run's savestate slot 1 '" + slot + "'";
    const std::string is_script = "it is the file of --input '" + script + "'";
    const std::string output = dir.file("out.state");
    struct own_case {
        const char* situation;
        std::function<void()> made;
        std::string battery_saved;  // own_file_clash_now of the battery RAM file
        std::string slot_saved;     // of the slot, a savestate
        std::string output_saved;   // of an output that is no file of the run, a savestate
    };
    const own_case cases[] = {
        {"nothing changed", [] {}, "", "", ""},
        {"the slot made a link to the battery RAM file",
         [&] {
             fs::remove(slot);
             fs::create_symlink("Game.sav", slot);
         },
         "", is_battery, ""},
        {"the battery RAM file made a link to the slot",
         [&] {
             fs::remove(battery);
             fs::create_symlink("Game.state1", battery);
         },
         is_slot, "", ""},
        {"the battery RAM file made a link to the input",
         [&] {
             fs::remove(battery);
             fs::create_symlink("script.txt", battery);
         },
         is_script, "", ""},
        {"the slot made a hard link of the battery RAM file",
         [&] {
             fs::remove(slot);
             fs::create_hard_link(battery, slot);
         },
         "", "", ""},
        {"an output made a link to the battery RAM file", [&] { fs::create_symlink("Game.sav", output); }, "", "",
         is_battery},
    };
    for (const own_case& c : cases) {
        SCOPED_TRACE(c.situation);
        fs::remove(output);
        reset();
        c.made();
        EXPECT_EQ(own_file_clash_now(battery.c_str()), c.battery_saved);
        EXPECT_EQ(own_file_clash_now(slot.c_str(), true), c.slot_saved);
        EXPECT_EQ(own_file_clash_now(output.c_str(), true), c.output_saved);
    }
    // The save transaction refuses such a link and leaves the file as it was.
    reset();
    fs::remove(battery);
    fs::create_symlink("Game.state1", battery);
    const uint8_t data[] = {9, 9};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_file_transaction(battery.c_str(), data, sizeof data, persistence_battery_ram));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(),
                         "[KELP] battery RAM transaction v1 could not replace '" + battery + "': " + is_slot +
                             "; previous file retained\n"));
    EXPECT_EQ(transaction_failure_reason(), is_slot);
    EXPECT_EQ(read_bytes(slot), std::vector<uint8_t>{2});
    keep_run_files({});
    // Without files kept (a tool, a test) nothing is compared.
    EXPECT_EQ(own_file_clash_now(battery.c_str()), "");
}

// An output named by standard output adds to the file it holds; with a log
// file standard output is the log.
TEST(run_files, outputs_through_standard_output_add_to_its_file) {
    temp_dir dir;
    const std::string log = dir.file("run.log");
    write_bytes(log, {});
    run_file dump;
    dump.what = "--dump-state";
    dump.name = "/dev/stdout";
    dump.use = file_use::replaced;
    dump.requested = true;
    run_file logged = dump;
    logged.what = "--log-file";
    logged.name = log;
    logged.use = file_use::emptied;
    // Standard output into run.log, as `>> run.log` puts it.
    const int saved = dup(STDOUT_FILENO);
    const int appending = open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appending, 0);
    fflush(stdout);
    dup2(appending, STDOUT_FILENO);
    run_file stream;
    stream.what = "standard output";
    stream.use = file_use::appended;
    stream.descriptor = STDOUT_FILENO;
    const std::string alone = find_run_file_clash({stream, dump}, false).message;
    const std::string with_log = find_run_file_clash({logged, dump}, true).message;
    const std::string over_it = find_run_file_clash({stream, logged}, false).message;
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(appending);
    EXPECT_EQ(alone, "");
    EXPECT_EQ(with_log, "");
    EXPECT_EQ(over_it, "Cannot write --log-file '" + log + "': it is the file standard output writes into");
}

// A folder where no file can be made or locked, though its permissions may
// let this user write there, is found by a file made there, which goes
// again.
TEST(save_folder_lock, a_folder_where_no_lock_can_be_taken_is_found) {
    temp_dir dir;
    EXPECT_EQ(folder_lock_problem(dir.path().string()), "");
    EXPECT_TRUE(fs::is_empty(dir.path()));
    for (const char* folder : {"/proc", "/sys/kernel"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(folder_lock_problem(folder).rfind("no file can be created there (", 0), 0u);
    }
}

// A save folder named through a link and ".." is the folder the system finds.
TEST_F(linked_folder, the_save_folder_is_the_one_the_system_finds) {
    ASSERT_TRUE(set_save_directory(dir.file("sub/../deep").c_str()));
    EXPECT_EQ(save_directory(), real("far/deep"));
    EXPECT_EQ(battery_file_path("Pebblequest"), real("far/deep") + "/Pebblequest.sav");
    set_save_directory(nullptr);
}

// What took a stage name from under a writer is always named.
TEST(stage_holder_text, names_what_took_the_stage_name) {
    temp_dir dir;
    fs::create_directory(dir.path() / "folder.tmp-v1");
    write_bytes(dir.file("file.tmp-v1"), {1});
    EXPECT_EQ(stage_holder_text(dir.file("folder.tmp-v1").c_str()), "a folder");
    const std::string another = "the stage of another program writing the same file at the same time";
    EXPECT_EQ(stage_holder_text(dir.file("file.tmp-v1").c_str()), another);
    EXPECT_EQ(stage_holder_text(dir.file("gone.tmp-v1").c_str()), another);
}
