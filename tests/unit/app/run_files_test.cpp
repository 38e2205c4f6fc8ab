// build/pebblequest and the files of a run as the system finds them: an
// output that is, or is staged into, one of the run's own files or another
// output is refused before anything is touched; a link's text is followed
// from where the link is, with ".." going up from where a link leads; and a
// save folder where no lock can be taken is refused. Every run has a
// watchdog: a program that hangs is killed and fails its test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_runner.h"

namespace {

using namespace program_runner;

// Seconds a run of a few frames may take before it counts as a hang.
constexpr double watchdog_seconds = 20.0;

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every file under `dir` (the runner's stdout.txt and stderr.txt aside) with
// what would show that it was touched: its kind, inode, size, modification
// time and contents.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).string();
        if (name == "stdout.txt" || name == "stderr.txt") continue;
        struct stat info {};
        lstat(entry.path().c_str(), &info);
        std::ostringstream seen;
        seen << info.st_mode << ' ' << info.st_ino << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec << '.'
             << info.st_mtim.tv_nsec;
        if (S_ISREG(info.st_mode)) seen << ' ' << std::hash<std::string>{}(read_text(entry.path()));
        tree[name] = seen.str();
    }
    return tree;
}

// A folder with saves: S holds a battery RAM file and a lock file from an
// earlier run, hard.sav is another name of the battery RAM file, link.json a
// link to it, script.txt an input script, and the preferences live in
// data/ (XDG_DATA_HOME).
struct saves_folder {
    fs::path dir;
    fs::path save;
    fs::path preferences;
    launch how;

    explicit saves_folder(const std::string& name) : dir(work_dir(name)) {
        fs::create_directories(dir / "S");
        save = dir / "S" / "Pebblequest.sav";
        preferences = dir / "data" / "velvetrun" / "runtime" / "runtime_prefs.ini";
        how.env = {"XDG_DATA_HOME=" + (dir / "data").string()};
        result first = run(dir, {"--headless", "--save-dir", "S", "--limit-frames", "5"}, how, watchdog_seconds);
        EXPECT_EQ(first.status, 0) << first.err;
        fs::create_directories(preferences.parent_path());
        write_text(preferences, "savestate.slot=2\n");
        fs::create_hard_link(save, dir / "hard.sav");
        fs::create_symlink("S/Pebblequest.sav", dir / "link.json");
        write_text(dir / "script.txt", "c1:A:1\n");
    }
};

// An output that is one of the run's own files (the battery RAM file, the
// clock file, the recovery copy, a savestate slot, the lock file, the
// preferences), or the name one of them is staged under, or another output
// or an input, however it is named (a link, a hard link), is refused before
// the run: exit status 1, a message naming both, and nothing touched.
TEST(RunFiles, AnOutputThatIsAFileOfTheRunIsRefusedAtStart) {
    saves_folder folder("outputs_on_own_files");
    const fs::path& dir = folder.dir;
    const std::string s = (dir / "S").string();
    const std::string battery = "it is this run's battery RAM file '" + s + "/Pebblequest.sav'";
    struct clash_case {
        std::vector<std::string> args;
        std::string message;
    };
    const clash_case cases[] = {
        {{"--log-file", "S/Pebblequest.sav"}, "Cannot write --log-file 'S/Pebblequest.sav': " + battery},
        {{"--trace-entries", "S/Pebblequest.sav"}, "Cannot write --trace-entries 'S/Pebblequest.sav': " + battery},
        {{"--dump-state", "S/Pebblequest.sav"}, "Cannot write --dump-state 'S/Pebblequest.sav': " + battery},
        {{"--save-state-file", "S/Pebblequest.sav"}, "Cannot write --save-state-file 'S/Pebblequest.sav': " + battery},
        {{"--record-input", "S/Pebblequest.sav"}, "Cannot write --record-input 'S/Pebblequest.sav': " + battery},
        {{"--record-input", "S/Pebblequest.sav", "--record-input", "later.txt"},
         "Cannot write --record-input 'S/Pebblequest.sav': " + battery},
        {{"--dump-state", "link.json"}, "Cannot write --dump-state 'link.json': " + battery},
        {{"--dump-state", "hard.sav"}, "Cannot write --dump-state 'hard.sav': " + battery},
        {{"--record-input", "S/Pebblequest.sav.tmp-v1"},
         "Cannot write --record-input 'S/Pebblequest.sav.tmp-v1': it is the name this run's battery RAM file '" + s +
             "/Pebblequest.sav' is written under until it is complete ('" + s + "/Pebblequest.sav.tmp-v1')"},
        {{"--dump-state", "S/Pebblequest.rtc"},
         "Cannot write --dump-state 'S/Pebblequest.rtc': it is this run's clock file '" + s + "/Pebblequest.rtc'"},
        {{"--trace-entries", "S/Pebblequest.recovered.sav"},
         "Cannot write --trace-entries 'S/Pebblequest.recovered.sav': it is this run's battery RAM recovery copy '" +
             s + "/Pebblequest.recovered.sav'"},
        {{"--record-input", "S/Pebblequest.state3"},
         "Cannot write --record-input 'S/Pebblequest.state3': it is this run's savestate slot 3 '" + s +
             "/Pebblequest.state3'"},
        {{"--dump-state", "S/Pebblequest.lock"},
         "Cannot write --dump-state 'S/Pebblequest.lock': it is this run's lock file '" + s + "/Pebblequest.lock'"},
        {{"--dump-state", folder.preferences.string()},
         "Cannot write --dump-state '" + folder.preferences.string() + "': it is this run's preferences file '" +
             folder.preferences.string() + "'"},
        {{"--dump-state", "out.json", "--trace-entries", "out.json"},
         "Cannot write --trace-entries 'out.json': it is the file of --dump-state 'out.json'"},
        {{"--dump-state", "out.json", "--record-input", "out.json.tmp-v1"},
         "Cannot write --record-input 'out.json.tmp-v1': it is the name --dump-state 'out.json' is written under "
         "until it is complete ('" + dir.string() + "/out.json.tmp-v1')"},
        {{"--dump-state", "screenshot_00003.ppm", "--dump-frames", "3"},
         "Cannot write --dump-frames 'screenshot_00003.ppm': it is the file of --dump-state 'screenshot_00003.ppm'"},
        {{"--input", "@script.txt", "--record-input", "script.txt"},
         "Cannot write --record-input 'script.txt': it is the file of --input '@script.txt'"},
        {{"--differential-frames", "3", "--dump-state", "t.2.log", "--trace-entries", "t.log"},
         "Cannot write --trace-entries 't.2.log': it is the file of --dump-state 't.2.log'"},
    };
    for (const clash_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto before = tree_of(dir);
        std::vector<std::string> args = {"--headless", "--save-dir", "S", "--limit-frames", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        result r = run(dir, args, folder.how, watchdog_seconds);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(tree_of(dir), before);
    }
}

// A differential run reads and writes none of the save folder's files, but
// its outputs are checked against them, the preferences and its inputs as a
// normal run's are, the second machine's trace (t.2.log of t.log) among
// them: exit status 1, a message naming both, and nothing touched.
TEST(RunFiles, ADifferentialRunsOutputThatIsAFileOfTheRunIsRefusedAtStart) {
    saves_folder folder("differential_outputs_on_own_files");
    const fs::path& dir = folder.dir;
    const std::string s = (dir / "S").string();
    const std::string battery = "it is this run's battery RAM file '" + s + "/Pebblequest.sav'";
    write_text(dir / "S" / "Pebblequest.state1", "a slot");
    fs::create_symlink("S/Pebblequest.state1", dir / "slot.link");
    fs::create_hard_link(folder.preferences, dir / "prefs.hard");
    fs::create_symlink("S/Pebblequest.sav", dir / "t.2.log");
    write_text(dir / "ds.state", "a savestate");
    struct clash_case {
        std::vector<std::string> args;
        std::string message;
    };
    const clash_case cases[] = {
        {{"--dump-state", "S/Pebblequest.sav"}, "Cannot write --dump-state 'S/Pebblequest.sav': " + battery},
        {{"--dump-state", "hard.sav"}, "Cannot write --dump-state 'hard.sav': " + battery},
        {{"--log-file", "link.json"}, "Cannot write --log-file 'link.json': " + battery},
        {{"--trace-entries", "t.log"}, "Cannot write --trace-entries 't.2.log': " + battery},
        {{"--trace-entries", "slot.link"},
         "Cannot write --trace-entries 'slot.link': it is this run's savestate slot 1 '" + s + "/Pebblequest.state1'"},
        {{"--log-file", "prefs.hard"},
         "Cannot write --log-file 'prefs.hard': it is this run's preferences file '" + folder.preferences.string() +
             "'"},
        {{"--dump-state", "S/Pebblequest.lock"},
         "Cannot write --dump-state 'S/Pebblequest.lock': it is this run's lock file '" + s + "/Pebblequest.lock'"},
        {{"--trace-entries", "S/Pebblequest.sav.tmp-v1"},
         "Cannot write --trace-entries 'S/Pebblequest.sav.tmp-v1': it is the name this run's battery RAM file '" + s +
             "/Pebblequest.sav' is written under until it is complete ('" + s + "/Pebblequest.sav.tmp-v1')"},
        {{"--input", "@script.txt", "--log-file", "script.txt"},
         "Cannot write --log-file 'script.txt': it is the file of --input '@script.txt'"},
        {{"--differential-state", "ds.state", "--dump-state", "ds.state"},
         "Cannot write --dump-state 'ds.state': it is the file of --differential-state 'ds.state'"},
        // The second machine's trace of a device would be a new file in /dev.
        {{"--trace-entries", "/dev/null"},
         "Cannot write --trace-entries '/dev/null.2': a differential run writes the second machine's trace beside "
         "the first one's, and '/dev/null' is no file (a device, a pipe or a descriptor); name a file for the "
         "trace"},
    };
    for (const clash_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto before = tree_of(dir);
        std::vector<std::string> args = {"--save-dir", "S", "--differential-frames", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        result r = run(dir, args, folder.how, watchdog_seconds);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(tree_of(dir), before);
    }
    EXPECT_FALSE(fs::exists("/dev/null.2"));
}

// An output written through a descriptor the program was given (/dev/fd/7,
// /proc/self/fd/7), and standard output or error themselves, added to an
// input (the savestate loaded, the script, the data mod, the differential
// run's state) would change it where it stands, before it is read or for
// every later load: refused at start with a message naming both (on standard
// output while standard error is the one), and nothing touched. Standard
// output and error in a file of their own, a pipe or /dev/null, and an
// output through a descriptor into a file no input is, run as ever.
TEST(RunFiles, AnOutputThroughADescriptorIntoAnInputIsRefusedAtStart) {
    saves_folder folder("descriptor_into_input");
    const fs::path& dir = folder.dir;
    result made = run(dir, {"--headless", "--save-dir", "S", "--limit-frames", "2", "--save-state-file", "ld.state"},
                      folder.how, watchdog_seconds);
    ASSERT_EQ(made.status, 0) << made.err;
    fs::copy_file(dir / "ld.state", dir / "ds.state");
    write_text(dir / "m.mod", "GBDMOD1");
    write_text(dir / "out.log", "");
    const std::vector<std::string> headless = {"--headless", "--save-dir", "S", "--limit-frames", "2"};
    const std::vector<std::string> differential = {"--save-dir", "S", "--differential-frames", "1"};
    enum class into { descriptor_7, standard_output, standard_error };
    struct descriptor_case {
        const char* situation;
        std::vector<std::string> run;
        std::vector<std::string> args;
        into how;
        std::string file;     // the file opened for appending at 7, or at standard output or error
        std::string refusal;  // empty: the run goes on
    };
    const descriptor_case cases[] = {
        {"--save-state-file /dev/fd/7 7>> the savestate loaded", headless,
         {"--load-state-file", "ld.state", "--save-state-file", "/dev/fd/7"}, into::descriptor_7, "ld.state",
         "Cannot write --save-state-file '/dev/fd/7': it is the file of --load-state-file 'ld.state'"},
        {">> the savestate loaded", headless, {"--load-state-file", "ld.state"}, into::standard_output, "ld.state",
         "Cannot use standard output: it is the file of --load-state-file 'ld.state'"},
        {"--log-file /dev/fd/7 7>> the script", headless, {"--input", "@script.txt", "--log-file", "/dev/fd/7"},
         into::descriptor_7, "script.txt", "Cannot write --log-file '/dev/fd/7': it is the file of --input '@script.txt'"},
        {"--dump-state /proc/self/fd/7 7>> the data mod", headless,
         {"--data-mod", "m.mod", "--dump-state", "/proc/self/fd/7"}, into::descriptor_7, "m.mod",
         "Cannot write --dump-state '/proc/self/fd/7': it is the file of --data-mod 'm.mod'"},
        {"--trace-entries /dev/fd/7 7>> the savestate loaded", headless,
         {"--load-state-file", "ld.state", "--trace-entries", "/dev/fd/7"}, into::descriptor_7, "ld.state",
         "Cannot write --trace-entries '/dev/fd/7': it is the file of --load-state-file 'ld.state'"},
        {"2>> the data mod", headless, {"--data-mod", "m.mod"}, into::standard_error, "m.mod",
         "Cannot use standard error: it is the file of --data-mod 'm.mod'"},
        {"--log-file /dev/stderr 2>> the script", headless, {"--input", "@script.txt", "--log-file", "/dev/stderr"},
         into::standard_error, "script.txt",
         "Cannot write --log-file '/dev/stderr': it is the file of --input '@script.txt'"},
        {"differential: >> the state compared", differential, {"--differential-state", "ds.state"},
         into::standard_output, "ds.state", "Cannot use standard output: it is the file of --differential-state "
                                            "'ds.state'"},
        {"differential: --dump-state /dev/fd/7 7>> the script", differential,
         {"--input", "@script.txt", "--dump-state", "/dev/fd/7"}, into::descriptor_7, "script.txt",
         "Cannot write --dump-state '/dev/fd/7': it is the file of --input '@script.txt'"},
        {">> a log of its own", headless, {"--load-state-file", "ld.state", "--input", "@script.txt"},
         into::standard_output, "out.log", ""},
        {"--log-file /dev/fd/7 7>> a log of its own", headless,
         {"--load-state-file", "ld.state", "--log-file", "/dev/fd/7"}, into::descriptor_7, "out.log", ""},
        {"2>> /dev/null", headless, {"--load-state-file", "ld.state"}, into::standard_error, "/dev/null", ""},
    };
    for (const descriptor_case& c : cases) {
        SCOPED_TRACE(c.situation);
        const fs::path file = c.file[0] == '/' ? fs::path(c.file) : dir / c.file;
        const int appending = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(appending, 0);
        launch how = folder.how;
        if (c.how == into::descriptor_7) how.descriptors = {{appending, 7}};
        if (c.how == into::standard_output) how.stdout_fd = appending;
        if (c.how == into::standard_error) how.stderr_fd = appending;
        const auto before = tree_of(dir);
        std::vector<std::string> args = c.run;
        args.insert(args.end(), c.args.begin(), c.args.end());
        process p = start(dir, args, how);
        close(appending);
        const int status = wait_for(p, watchdog_seconds);
        if (c.refusal.empty()) {
            EXPECT_EQ(status, 0) << read_text(p.err);
            EXPECT_EQ(read_text(dir / "ld.state").substr(0, 4), "GBSV");
            continue;
        }
        EXPECT_EQ(status, 1) << read_text(p.err);
        EXPECT_EQ(tree_of(dir), before);
        EXPECT_EQ(read_text(c.how == into::standard_error ? p.out : p.err), c.refusal + "\n");
    }
}

// Standard output added to the battery RAM file (`>> S/Pebblequest.sav`)
// would change it with every line, also as the log file (`--log-file
// /dev/stdout`, or `/dev/stderr` with `2>>`): the run is refused, said on
// standard error (or on standard output while standard error goes there),
// or nowhere when both go there.
TEST(RunFiles, StandardOutputIntoASaveFileIsRefusedAtStart) {
    saves_folder folder("stdout_into_save");
    const std::string battery = "it is this run's battery RAM file '" + folder.save.string() + "'\n";
    struct stream_case {
        const char* situation;
        std::vector<std::string> log;  // --log-file and its name, or nothing
        bool output_there;             // standard output is added to the save file
        bool error_there;              // standard error is added to the save file
        std::string said;              // the refusal, where it is said
    };
    const stream_case cases[] = {
        {">>", {}, true, false, "Cannot use standard output: " + battery},
        {">> 2>&1", {}, true, true, ""},
        {"--log-file /dev/stdout >>", {"--log-file", "/dev/stdout"}, true, false,
         "Cannot write --log-file '/dev/stdout': " + battery},
        {"--log-file /proc/self/fd/1 >>", {"--log-file", "/proc/self/fd/1"}, true, false,
         "Cannot write --log-file '/proc/self/fd/1': " + battery},
        {"--log-file /dev/stderr 2>>", {"--log-file", "/dev/stderr"}, false, true,
         "Cannot write --log-file '/dev/stderr': " + battery},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.situation);
        const auto before = tree_of(folder.dir);
        launch how = folder.how;
        const int appending = open(folder.save.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(appending, 0);
        if (c.output_there) how.stdout_fd = appending;
        if (c.error_there) how.stderr_fd = appending;
        std::vector<std::string> args = {"--headless", "--save-dir", "S", "--limit-frames", "5"};
        args.insert(args.end(), c.log.begin(), c.log.end());
        process p = start(folder.dir, args, how);
        close(appending);
        EXPECT_EQ(wait_for(p, watchdog_seconds), 1);
        EXPECT_EQ(tree_of(folder.dir), before);
        if (!c.said.empty()) {
            EXPECT_EQ(read_text(c.error_there ? p.out : p.err), c.said);
        }
    }
}

// A savestate loaded and saved again by one run, or saved to a savestate
// slot, is one file on purpose: the run goes on.
TEST(RunFiles, OneSavestateFileMayBeLoadedAndSaved) {
    saves_folder folder("one_savestate");
    const fs::path& dir = folder.dir;
    result made = run(dir, {"--headless", "--save-dir", "S", "--limit-frames", "5", "--save-state-file", "s.state"},
                      folder.how, watchdog_seconds);
    ASSERT_EQ(made.status, 0) << made.err;
    result again = run(dir, {"--headless", "--save-dir", "S", "--limit-frames", "5", "--load-state-file", "s.state",
                             "--save-state-file", "s.state"},
                       folder.how, watchdog_seconds);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.err, "[KELP] Loaded execution state\n")) << again.err;
    result slot = run(dir, {"--headless", "--save-dir", "S", "--limit-frames", "5", "--load-state-file", "s.state",
                            "--save-state-file", "S/Pebblequest.state2"},
                      folder.how, watchdog_seconds);
    EXPECT_EQ(slot.status, 0) << slot.err;
    EXPECT_EQ(read_text(dir / "S" / "Pebblequest.state2").substr(0, 4), "GBSV");
}

// ".." after a link to a folder goes up from where the link leads, as the
// system takes it: the save is loaded from and saved to the file a link
// names (the game's progress goes on from run to run), an output goes where
// the system puts it, and --save-dir names the folder the system finds.
TEST(RunFiles, DotDotAfterALinkGoesUpFromWhereTheLinkLeads) {
    fs::path dir = work_dir("dot_dot_after_link");
    const fs::path far = dir / "x" / "other";
    fs::create_directories(far / "deep");
    fs::create_directories(dir / "S");
    fs::create_symlink(far / "deep", dir / "S" / "sub");
    fs::create_symlink("sub/../Target.sav", dir / "S" / "Pebblequest.sav");
    // home/saves leads to d/pq/saves, whose save names ../shared.
    fs::create_directories(dir / "d" / "pq" / "saves");
    fs::create_directories(dir / "d" / "pq" / "shared");
    fs::create_directories(dir / "d" / "pq" / "other");
    fs::create_directories(dir / "home");
    fs::create_symlink(dir / "d" / "pq" / "saves", dir / "home" / "saves");
    fs::create_symlink("../shared/Pebblequest.sav", dir / "d" / "pq" / "saves" / "Pebblequest.sav");
    struct save_case {
        std::string save_dir;
        fs::path saved;  // the file the system opens
    };
    const save_case saves[] = {
        {"S", far / "Target.sav"},
        {"home/saves", dir / "d" / "pq" / "shared" / "Pebblequest.sav"},
        {"home/saves/../other", dir / "d" / "pq" / "other" / "Pebblequest.sav"},
    };
    for (const save_case& c : saves) {
        SCOPED_TRACE(c.save_dir);
        for (int start = 1; start <= 2; ++start) {
            result r = run(dir, {"--headless", "--save-dir", c.save_dir, "--limit-frames", "60"}, {}, watchdog_seconds);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(contains(r.err, "recovery copy")) << r.err;
            std::error_code error;
            EXPECT_EQ(fs::file_size(c.saved, error), 32768u) << error.message();
            if (PQ_EMBEDS_STANDIN) {
                EXPECT_EQ(start_count(c.saved), start);
            }
        }
    }
    EXPECT_FALSE(fs::exists(dir / "S" / "Target.sav"));
    EXPECT_FALSE(fs::exists(dir / "home" / "shared"));
    EXPECT_TRUE(fs::is_symlink(dir / "S" / "Pebblequest.sav"));

    // Outputs: a link with ".." after a link, and ".." after a link in the
    // name itself.
    fs::create_directories(dir / "out");
    fs::create_symlink(far / "deep", dir / "out" / "dl");
    fs::create_symlink("dl/../result.json", dir / "out" / "r.json");
    result r = run(dir, {"--save-dir", "S", "--limit-frames", "5", "--dump-state", "out/r.json", "--record-input",
                         "out/dl/../r.txt"},
                   dummy_window(dir), watchdog_seconds);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(far / "result.json").substr(0, 8), "{\n  \"a\":");
    // The recording and the savestate of its start, beside the file the
    // name leads to.
    const std::string recorded = read_text(far / "r.txt");
    EXPECT_TRUE(recorded.starts_with("# Recorded from power-on (start ")) << recorded;
    EXPECT_TRUE(recorded.ends_with("r.txt'\n\n")) << recorded;
    EXPECT_TRUE(fs::is_directory(far / "r.txt.start"));
    EXPECT_TRUE(fs::is_symlink(dir / "out" / "r.json"));
    EXPECT_FALSE(fs::exists(dir / "out" / "result.json"));
    EXPECT_FALSE(fs::exists(dir / "out" / "r.txt"));
}

// A save folder where no file can be made, and so no lock taken, though
// its permissions let root write there (/proc, /sys/kernel), is refused
// before the run, as a folder that cannot be written is.
TEST(RunFiles, ASaveFolderThatCannotBeLockedIsRefusedAtStart) {
    fs::path dir = work_dir("unlockable_folder");
    for (const char* folder : {"/proc", "/sys/kernel"}) {
        SCOPED_TRACE(folder);
        result r = run(dir, {"--headless", "--save-dir", folder, "--limit-frames", "60"}, {}, watchdog_seconds);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("Invalid save directory: ") + folder + " (it cannot be written: ", 0), 0u)
            << r.err;
        EXPECT_FALSE(contains(r.err, "[LIMIT]")) << r.err;
    }
}

// An output in a folder where no file can be made, though its permissions
// may let root write there (/proc, /sys/kernel), is refused before the run
// as one in a folder that cannot be written is, not after it.
TEST(RunFiles, AnOutputWhereNoFileCanBeMadeIsRefusedAtStart) {
    fs::path dir = work_dir("uncreatable_output");
    fs::create_directories(dir / "S");
    const std::pair<const char*, const char*> outputs[] = {
        {"--dump-state", "/proc/pq.json"},
        {"--save-state-file", "/sys/kernel/pq.state"},
        {"--record-input", "/proc/pq.txt"},
        {"--trace-entries", "/sys/kernel/pq.log"},
    };
    for (const auto& [option, name] : outputs) {
        SCOPED_TRACE(option);
        result r = run(dir, {"--headless", "--save-dir", "S", "--limit-frames", "5", option, name}, {},
                       watchdog_seconds);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("Cannot write ") + option + " '" + name + "': ", 0), 0u) << r.err;
        EXPECT_FALSE(contains(r.err, "[LIMIT]")) << r.err;
    }
}

// A link made at an output's name while the run goes on, to the battery RAM
// file or to an input, does not turn the output into that file: the
// snapshot, the savestate and the frame dump that would go through it are
// refused when they are written, the run fails saying so, and the save and
// the input stay whole.
TEST(RunFiles, ALinkMadeAtAnOutputDuringTheRunDoesNotTakeTheSave) {
    fs::path dir = work_dir("link_made_during_run");
    fs::create_directories(dir / "S");
    const fs::path save = dir / "S" / "Pebblequest.sav";
    write_text(dir / "script.txt", "c1:A:1");
    process p = start(dir, {"--headless", "--save-dir", "S", "--log-slow-frames", "0.000001", "--input",
                            "@script.txt", "--dump-state", "out.json", "--save-state-file", "out.state",
                            "--dump-frames", "3000"});
    ASSERT_TRUE(wait_until([&] { return contains(read_text(p.err), "[FRAME] #5 "); }, watchdog_seconds))
        << read_text(p.err);
    // The run is held while the links are made, which then stand long
    // before the frame it dumps, however busy the machine is.
    kill(p.pid, SIGSTOP);
    ASSERT_FALSE(contains(read_text(p.err), "[FRAME] #3000 ")) << "frame 3000 came before the links";
    fs::create_symlink("S/Pebblequest.sav", dir / "out.json");
    fs::create_symlink("S/Pebblequest.sav", dir / "out.state");
    fs::create_symlink("script.txt", dir / "screenshot_03000.ppm");
    kill(p.pid, SIGCONT);
    ASSERT_TRUE(wait_until([&] { return contains(read_text(p.err), "[FRAME] #3020 "); }, watchdog_seconds));
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_for(p, watchdog_seconds), 1);
    const std::string err = read_text(p.err);
    const std::string battery = "it is this run's battery RAM file '" + save.string() + "'";
    EXPECT_TRUE(contains(err, "Failed to write state snapshot: out.json (" + battery + ")\n")) << err;
    EXPECT_TRUE(contains(err, "Failed to write savestate: out.state (" + battery + ")\n")) << err;
    EXPECT_TRUE(contains(err, "[AUTO] Failed to save screenshot: screenshot_03000.ppm (it is the file of --input "
                              "'@script.txt')\n"))
        << err;
    EXPECT_EQ(fs::file_size(save), 32768u);
    if (PQ_EMBEDS_STANDIN) {
        EXPECT_EQ(start_count(save), 1);
    }
    EXPECT_EQ(read_text(dir / "script.txt"), "c1:A:1");
}

}  // namespace


// The battery RAM file made a link, while the run goes on, to another file
// of the run (a savestate slot, the savestate loaded, the input script, the
// preferences, the lock file) is not saved through it: the save it would
// write over that file is refused, saying which file it would have been, the
// file and the link stay as they are, and the run, whose end went unsaved,
// ends with status 1. Without this the end save wrote the battery RAM over
// the slot (or the script, or the lock file) and the run ended with 0.
TEST(RunFiles, ASaveFileLinkedToAnotherFileOfTheRunDuringTheRunIsNotSavedThroughIt) {
    saves_folder folder("save_linked_during_run");
    const fs::path dir = folder.dir;
    result saved = run(dir, {"--headless", "--save-dir", "S", "--limit-frames", "5", "--save-state-file", "ld.state"},
                       folder.how, watchdog_seconds);
    ASSERT_EQ(saved.status, 0) << saved.err;
    fs::copy_file(dir / "ld.state", dir / "S" / "Pebblequest.state1");
    const std::string slot = (dir / "S" / "Pebblequest.state1").string();
    const std::string lock = (dir / "S" / "Pebblequest.lock").string();
    struct linked_case {
        const char* target;  // from the save folder
        std::string why;
    } cases[] = {
        {"Pebblequest.state1", "it is this run's savestate slot 1 '" + slot + "'"},
        {"../ld.state", "it is the file of --load-state-file 'ld.state'"},
        {"../script.txt", "it is the file of --input '@script.txt'"},
        {"../data/velvetrun/runtime/runtime_prefs.ini",
         "it is this run's preferences file '" + folder.preferences.string() + "'"},
        {"Pebblequest.lock", "it is this run's lock file '" + lock + "'"},
    };
    const std::string battery = read_text(folder.save);
    for (const linked_case& c : cases) {
        SCOPED_TRACE(c.target);
        fs::remove(folder.save);
        write_text(folder.save, battery);
        fs::remove(dir / "stderr.txt");  // the last case's
        process p = start(dir,
                          {"--headless", "--save-dir", "S", "--log-slow-frames", "0.000001", "--input",
                           "@script.txt", "--load-state-file", "ld.state"},
                          folder.how);
        end_with_scope p_ends{p};
        ASSERT_TRUE(wait_until([&] { return contains(read_text(p.err), "[FRAME] #5 "); }, watchdog_seconds))
            << read_text(p.err);
        kill(p.pid, SIGSTOP);
        const fs::path target = folder.save.parent_path() / c.target;
        const std::string before = read_text(target);
        fs::remove(folder.save);
        fs::create_symlink(c.target, folder.save);
        kill(p.pid, SIGCONT);
        kill(p.pid, SIGTERM);
        EXPECT_EQ(wait_for(p, watchdog_seconds), 1);
        const std::string err = read_text(p.err);
        EXPECT_TRUE(contains(err, "[KELP] battery RAM transaction v1 could not replace '" + folder.save.string() +
                                      "': " + c.why + "; previous file retained\n"))
            << err;
        EXPECT_FALSE(contains(read_text(p.out), "[KELP] Saved battery RAM")) << read_text(p.out);
        EXPECT_EQ(read_text(target), before);
        EXPECT_TRUE(fs::is_symlink(folder.save));
    }
}
