// build/pebblequest and the names its outputs are given: a name of one of
// its own descriptors is written through that descriptor and never replaces
// or truncates the file it holds; every file the run will open is checked
// before the run (frame dumps at any frame, present dumps, the audio debug
// files), also for a name too long for the file system; and a stage a killed
// run left beside an output goes at the next start, while anything else at
// the stage's name is left alone. Every run has a watchdog: a program that
// hangs is killed and fails its test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program_runner.h"

namespace {

using namespace program_runner;

// Seconds a run of a few frames may take before it counts as a hang.
constexpr double watchdog_seconds = 20.0;

// The size of a savestate of this build.
constexpr size_t savestate_bytes = 245360;

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Standard output is a file holding "KEEP\n", opened for appending as `>>`
// opens it. An output named by the program's standard output (or a link to
// it) is written into that file where the program's own lines go: what was
// there stays, and the output comes after the run's lines.
TEST(OutputNames, AnOutputNamedByADescriptorIsWrittenThroughIt) {
    fs::path dir = work_dir("descriptor_names");
    fs::create_symlink("/dev/stdout", dir / "linked.json");
    struct descriptor_case {
        std::vector<std::string> args;
        const char* output;  // the output's first bytes
        size_t size;         // its size, when it is written whole at the end; else 0
    };
    const descriptor_case cases[] = {
        {{"--dump-state", "/dev/stdout"}, "{\n  \"a\": ", 0},
        {{"--dump-state", "/proc/self/fd/1"}, "{\n  \"a\": ", 0},
        {{"--dump-state", "linked.json"}, "{\n  \"a\": ", 0},
        {{"--save-state-file", "/dev/stdout"}, "GBSV", savestate_bytes},
        {{"--save-state-file", "/dev/fd/1"}, "GBSV", savestate_bytes},
        {{"--record-input", "/dev/stdout"}, "", 0},
        {{"--trace-entries", "/dev/stdout"}, "0:0100\n", 0},
        {{"--log-file", "/dev/stdout"}, "[LOG] Redirecting runtime output to /dev/stdout\n", 0},
    };
    for (const descriptor_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const fs::path log = dir / "r.log";
        write_text(log, "KEEP\n");
        struct stat before {};
        ASSERT_EQ(stat(log.c_str(), &before), 0);
        // A recording is made by a run with a window, which takes live input.
        const bool window = c.args[0] == "--record-input";
        launch appending = window ? dummy_window(dir) : launch{};
        appending.stdout_fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(appending.stdout_fd, 0);
        std::vector<std::string> args = {"--save-dir", ".", "--limit-frames", "60"};
        if (!window) args.insert(args.begin(), "--headless");
        args.insert(args.end(), c.args.begin(), c.args.end());
        process p = start(dir, args, appending);
        close(appending.stdout_fd);
        EXPECT_EQ(wait_for(p, watchdog_seconds), 0) << read_text(p.err);
        EXPECT_FALSE(contains(read_text(p.err), "Failed")) << read_text(p.err);

        const std::string text = read_text(log);
        struct stat after {};
        ASSERT_EQ(stat(log.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(text.rfind("KEEP\n", 0), 0u) << text.substr(0, 200);
        const size_t run_line = text.find("Frame limit: 60\n");
        EXPECT_NE(run_line, std::string::npos) << text.substr(0, 200);
        const size_t output = text.find(c.output, 5);
        if (output == std::string::npos) {
            ADD_FAILURE() << "no output after KEEP: " << text.substr(0, 200);
            continue;
        }
        if (c.size > 0) {
            // Written whole at the end: after the run's lines, and before the
            // line that says it was.
            EXPECT_GT(output, run_line);
            EXPECT_GE(text.find("[KELP] Saved state to " + c.args[1]), output + c.size);
        }
    }
}

// A descriptor name that the program cannot write through is refused before
// the run, as a missing folder is.
TEST(OutputNames, ADescriptorThatCannotBeWrittenIsRefusedAtStart) {
    fs::path dir = work_dir("descriptor_refused");
    result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60", "--dump-state", "/dev/fd/9"}, {},
                   watchdog_seconds);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Cannot write --dump-state '/dev/fd/9': it names descriptor 9 of this program, "
                                "which is not open\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "[LIMIT]")) << r.err;
}

// Every file a run will open is checked before it starts, not only the first
// frame dump: a FIFO that nothing reads from at the dump of a later frame, at
// a present dump of a listed frame, or at an audio debug file is refused at
// once, with a message naming the option that asks for the file (the prefix,
// when one names it), and the run never starts.
TEST(OutputNames, EveryFileTheRunWillOpenIsCheckedAtStart) {
    struct fifo_case {
        std::vector<std::string> args;
        const char* fifo;
        const char* option;
    };
    const fifo_case cases[] = {
        {{"--dump-frames", "1,42", "--screenshot-prefix", "shot"}, "shot_00042.ppm", "--screenshot-prefix"},
        {{"--dump-present-frames", "7", "--screenshot-prefix", "shot"}, "shot_guest_00007_present_000123.ppm",
         "--screenshot-prefix"},
        {{"--dump-frames", "1,42"}, "screenshot_00042.ppm", "--dump-frames"},
        {{"--dump-present-frames", "7"}, "screenshot_guest_00007_present_000007.ppm", "--dump-present-frames"},
        {{"--debug-audio"}, "debug_audio.raw", "--debug-audio"},
        {{"--debug-audio-trace"}, "debug_audio_trace.log", "--debug-audio-trace"},
    };
    for (const fifo_case& c : cases) {
        SCOPED_TRACE(c.fifo);
        fs::path dir = work_dir("fifo_later");
        ASSERT_EQ(mkfifo((dir / c.fifo).c_str(), 0600), 0);
        std::vector<std::string> args = {"--headless", "--save-dir", ".", "--limit-frames", "60"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        result r = run(dir, args, {}, watchdog_seconds);
        EXPECT_EQ(r.status, 1) << "(-2: still waiting after " << watchdog_seconds << " s)\n" << r.err;
        EXPECT_TRUE(contains(r.err, std::string("Cannot write ") + c.option + " '" + c.fifo + "': '" + c.fifo +
                                        "' is a pipe that nothing reads from\n"))
            << r.err;
        EXPECT_FALSE(contains(r.err, "[LIMIT]")) << r.err;
        EXPECT_FALSE(fs::exists(dir / "Pebblequest.sav"));
    }
    // A run without a sound unit would open no audio debug file: the capture
    // is refused at start, and the pipe is left as it is.
    fs::path dir = work_dir("fifo_no_audio");
    ASSERT_EQ(mkfifo((dir / "debug_audio.raw").c_str(), 0600), 0);
    result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "3", "--no-audio", "--debug-audio"}, {},
                   watchdog_seconds);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "--debug-audio has no effect in a run without sound: --no-audio leaves the sound unit out\n");
    EXPECT_TRUE(fs::is_fifo(dir / "debug_audio.raw"));
}

// An output name longer than the file system takes, or one whose stage name
// is (it is written under its name and ".tmp-v1" until it is complete), is
// refused before the run.
TEST(OutputNames, ANameTooLongForTheFileSystemIsRefusedAtStart) {
    fs::path dir = work_dir("long_names");
    const std::string too_long(256, 'n');
    const std::string stage_too_long(250, 's');
    std::string too_long_path;  // longer in all than the system takes
    while (too_long_path.size() < 4100) too_long_path += "./";
    too_long_path += "out.json";
    struct name_case {
        std::vector<std::string> args;
        std::string message;
    };
    const name_case cases[] = {
        {{"--dump-state", too_long},
         "Cannot write --dump-state '" + too_long + "': the name is too long for its file system (File name too long)\n"},
        {{"--trace-entries", too_long}, "Cannot write --trace-entries '" + too_long +
                                            "': the name is too long for its file system (File name too long)\n"},
        {{"--save-state-file", stage_too_long},
         "Cannot write --save-state-file '" + stage_too_long + "': it is written as '" + stage_too_long +
             ".tmp-v1' first, a name too long for its file system (File name too long)\n"},
        {{"--dump-frames", "3", "--screenshot-prefix", stage_too_long},
         "Cannot write --screenshot-prefix '" + stage_too_long + "_00003.ppm': the name is too long for its file "
                                                                 "system (File name too long)\n"},
        {{"--dump-state", too_long_path}, "Cannot write --dump-state '" + too_long_path + "': folder '" +
                                              too_long_path.substr(0, too_long_path.size() - 9) +
                                              "' cannot be reached (File name too long)\n"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {"--headless", "--save-dir", ".", "--limit-frames", "60"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        result r = run(dir, args, {}, watchdog_seconds);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.err, "[LIMIT]")) << r.err;
    }
}

// The stage a killed run left beside an output (a regular file at the
// output's own stage name) is removed when the next run that writes that
// output starts, saying so; the run then writes the output.
TEST(OutputNames, AStageLeftByAKilledRunGoesAtTheNextStart) {
    fs::path dir = work_dir("stale_output_stages");
    write_text(dir / "out.json.tmp-v1", "{\"half\": ");
    write_text(dir / "out.state.tmp-v1", std::string(1000, 's'));
    write_text(dir / "other.json.tmp-v1", "not this run's");
    process p = start(dir, {"--headless", "--save-dir", ".", "--dump-state", "out.json", "--save-state-file",
                            "out.state", "--log-slow-frames", "0.000001"});
    ASSERT_TRUE(wait_until([&] { return contains(read_text(p.err), "[FRAME] #5 "); }, watchdog_seconds))
        << read_text(p.err);
    // The run goes on; its stages are gone already.
    EXPECT_FALSE(fs::exists(dir / "out.json.tmp-v1"));
    EXPECT_FALSE(fs::exists(dir / "out.state.tmp-v1"));
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_for(p, watchdog_seconds), 0) << read_text(p.err);
    const std::string err = read_text(p.err);
    for (const char* stage : {"out.json.tmp-v1", "out.state.tmp-v1"}) {
        EXPECT_TRUE(contains(err, std::string("[KELP] Removed staging file '") + stage + "' left by an earlier run\n"))
            << err;
    }
    EXPECT_EQ(read_text(dir / "out.json").rfind("{\n", 0), 0u);
    EXPECT_EQ(fs::file_size(dir / "out.state"), savestate_bytes);
    EXPECT_EQ(read_text(dir / "other.json.tmp-v1"), "not this run's");
}

// A stage that another running program writes (its recording, open for
// the whole run) is no stage a killed run left: a second program that
// would write the same file is refused at its start and removes nothing,
// and the first one's recording lands whole.
TEST(OutputNames, AStageAnotherRunningProgramWritesIsLeftAlone) {
    fs::path dir = work_dir("stage_of_a_running_program");
    process first = start(dir, {"--save-dir", ".", "--record-input", "rec.txt", "--log-slow-frames", "0.000001"},
                          dummy_window(dir));
    ASSERT_TRUE(wait_until([&] { return contains(read_text(first.err), "[FRAME] #5 "); }, watchdog_seconds))
        << read_text(first.err);
    ASSERT_TRUE(fs::exists(dir / "rec.txt.tmp-v1"));
    fs::create_directory(dir / "second");
    for (const char* option : {"--record-input", "--dump-state"}) {
        SCOPED_TRACE(option);
        result r = run(dir / "second", {"--headless", "--save-dir", ".", "--limit-frames", "5", option, "../rec.txt"},
                       {}, watchdog_seconds);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, std::string("Cannot write ") + option +
                             " '../rec.txt': '../rec.txt.tmp-v1', the name it is written under until it is complete, "
                             "is taken by the stage of another running program writing the same file (left as it "
                             "is)\n");
        EXPECT_TRUE(fs::exists(dir / "rec.txt.tmp-v1"));
    }
    kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_for(first, watchdog_seconds), 0) << read_text(first.err);
    // Its first line names its start; nothing was held.
    const std::string recorded = read_text(dir / "rec.txt");
    EXPECT_TRUE(recorded.starts_with("# Recorded from power-on (start ")) << recorded;
    EXPECT_TRUE(recorded.ends_with("/rec.txt'\n\n")) << recorded;
    EXPECT_FALSE(fs::exists(dir / "rec.txt.tmp-v1"));
}

// The audio debug files have fixed names in the working folder. While one
// program writes them there (each through its locked stage), a second one
// started in that folder is refused at its start instead of writing over
// them, and the first one's files land whole at its end.
TEST(OutputNames, TheAudioDebugFilesOfARunningProgramAreNotWrittenOver) {
    fs::path dir = work_dir("audio_debug_of_a_running_program");
    process first = start(dir, {"--headless", "--save-dir", ".", "--debug-audio", "--debug-audio-seconds", "100000",
                                "--debug-audio-trace"});
    end_with_scope ends_first{first};
    ASSERT_TRUE(wait_until(
        [&] { return fs::exists(dir / "debug_audio.raw.tmp-v1") && fs::exists(dir / "debug_audio_trace.log.tmp-v1"); },
        watchdog_seconds))
        << read_text(first.err);
    fs::create_directory(dir / "saves");
    const std::pair<const char*, const char*> outputs[] = {{"--debug-audio", "debug_audio.raw"},
                                                           {"--debug-audio-trace", "debug_audio_trace.log"}};
    for (const auto& [option, name] : outputs) {
        SCOPED_TRACE(option);
        result r = run(dir, {"--headless", "--save-dir", "saves", "--limit-frames", "5", option}, {}, watchdog_seconds);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, std::string("Cannot write ") + option + " '" + name + "': '" + name +
                             ".tmp-v1', the name it is written under until it is complete, is taken by the stage of "
                             "another running program writing the same file (left as it is)\n");
    }
    kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_for(first, watchdog_seconds), 0) << read_text(first.err);
    EXPECT_FALSE(fs::exists(dir / "debug_audio.raw.tmp-v1"));
    EXPECT_FALSE(fs::exists(dir / "debug_audio_trace.log.tmp-v1"));
    EXPECT_GT(fs::file_size(dir / "debug_audio.raw"), 0u);
    EXPECT_EQ(fs::file_size(dir / "debug_audio.raw") % 4, 0u);
    EXPECT_EQ(read_text(dir / "debug_audio_trace.log").rfind("[STATE] cyc=0 reason=reset ", 0), 0u);
}

// Anything but a regular file at an output's stage name is not the
// program's to remove: it is left as it is, and the run is refused before
// it starts, saying why.
TEST(OutputNames, SomethingElseAtTheStageNameIsLeftAlone) {
    struct stage_case {
        const char* option;
        const char* output;
        const char* kind;
    };
    const stage_case cases[] = {
        {"--dump-state", "out.json", "a pipe"},
        {"--save-state-file", "out.state", "a link"},
        {"--record-input", "rec.txt", "a folder"},
    };
    for (const stage_case& c : cases) {
        SCOPED_TRACE(c.option);
        fs::path dir = work_dir("stage_taken");
        const fs::path stage = dir / (std::string(c.output) + ".tmp-v1");
        write_text(dir / "kept.txt", "kept");
        if (std::string(c.kind) == "a pipe") {
            ASSERT_EQ(mkfifo(stage.c_str(), 0600), 0);
        } else if (std::string(c.kind) == "a link") {
            fs::create_symlink("kept.txt", stage);
        } else {
            fs::create_directory(stage);
        }
        const fs::file_type type = fs::symlink_status(stage).type();
        result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60", c.option, c.output}, {},
                       watchdog_seconds);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, std::string("Cannot write ") + c.option + " '" + c.output + "': '" + c.output +
                                        ".tmp-v1', the name it is written under until it is complete, is taken by " +
                                        c.kind + " (left as it is)\n"))
            << r.err;
        EXPECT_FALSE(contains(r.err, "[LIMIT]")) << r.err;
        EXPECT_EQ(fs::symlink_status(stage).type(), type);
        EXPECT_EQ(read_text(dir / "kept.txt"), "kept");
        EXPECT_FALSE(fs::exists(dir / c.output));
    }
}

}  // namespace

namespace {

// Makes a socket at `name` in `dir`, bound there by this process.
int bound_socket(const fs::path& dir, const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const fs::path previous = fs::current_path();
    fs::current_path(dir);  // a short name: socket names are short
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fs::current_path(previous);
    if (bound != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// A socket at an output's name is no file to write, and a device that does
// not open (/dev/tty without a terminal) cannot be written: the run is
// refused before it starts, not at its end.
TEST(OutputNames, ASocketOrADeviceThatDoesNotOpenIsRefusedAtStart) {
    fs::path dir = work_dir("socket_output");
    const int socket_fd = bound_socket(dir, "sock");
    ASSERT_GE(socket_fd, 0);
    launch without_terminal;
    without_terminal.new_session = true;
    for (const char* option : {"--dump-state", "--save-state-file", "--record-input", "--trace-entries"}) {
        SCOPED_TRACE(option);
        result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60", option, "sock"}, {},
                       watchdog_seconds);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, std::string("Cannot write ") + option +
                                        " 'sock': 'sock' is a socket, which is not opened as a file\n"))
            << r.err;
        EXPECT_FALSE(contains(r.err, "[LIMIT]")) << r.err;
        result tty = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60", option, "/dev/tty"},
                         without_terminal, watchdog_seconds);
        EXPECT_EQ(tty.status, 1) << tty.err;
        EXPECT_TRUE(contains(tty.err, std::string("Cannot write ") + option +
                                          " '/dev/tty': '/dev/tty' cannot be opened (No such device or address)\n"))
            << tty.err;
        EXPECT_FALSE(contains(tty.err, "[LIMIT]")) << tty.err;
    }
    close(socket_fd);
}

// Standard output or error named by an output, when the program was started
// without it, holds only the program's stand-in: the output is refused
// before the run, unless a log file takes the stream's place.
TEST(OutputNames, AnOutputThroughAMissingStandardStreamIsRefusedAtStart) {
    fs::path dir = work_dir("missing_stream");
    launch without_output;
    without_output.stdout_closed = true;
    result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60", "--dump-state", "/dev/stdout"},
                   without_output, watchdog_seconds);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Cannot write --dump-state '/dev/stdout': it names descriptor 1 of this program, "
                                "which is not open\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "[LIMIT]")) << r.err;

    launch without_error;
    without_error.stderr_closed = true;
    process p = start(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60", "--save-state-file",
                            "/dev/stderr"},
                      without_error);
    EXPECT_EQ(wait_for(p, watchdog_seconds), 1);
    EXPECT_FALSE(contains(read_text(p.out), "Frame limit")) << read_text(p.out);

    result logged = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "60", "--dump-state", "/dev/stdout",
                              "--log-file", "run.log"},
                        without_output, watchdog_seconds);
    EXPECT_EQ(logged.status, 0) << read_text(dir / "run.log");
    EXPECT_TRUE(contains(read_text(dir / "run.log"), "\"dispatch_fallbacks\": 0\n}\n"));
}

// A log file that cannot be written (a full disk, /dev/full, a file-size
// limit) loses the run's lines, and with them the line that would say so:
// standard error as the program was started says it.
TEST(OutputNames, ALogFileThatCannotBeWrittenIsToldOnStandardError) {
    fs::path dir = work_dir("log_lost");
    struct log_case {
        const char* log;
        rlim_t file_size_limit;
        const char* reason;
    };
    const log_case cases[] = {
        {"/dev/full", RLIM_INFINITY, "No space left on device"},
        {"run.log", 100, "File too large"},
    };
    for (const log_case& c : cases) {
        SCOPED_TRACE(c.log);
        launch limited;
        limited.file_size_limit = c.file_size_limit;
        result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "5", "--log-file", c.log}, limited,
                       watchdog_seconds);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Log file '") + c.log + "' could not be written (" + c.reason +
                             "): lines of this run were lost\n");
    }
}

// The stages a killed run left of frame dumps go at the next start of a run
// that dumps frames with the same prefix, whatever frames they were of;
// other files stay.
TEST(OutputNames, StagesOfFrameDumpsOfAnyFrameGoAtTheNextStart) {
    fs::path dir = work_dir("stale_frame_stages");
    const std::vector<std::string> stale = {"shot_00009.ppm.tmp-v1", "shot_guest_00004_present_000010.ppm.tmp-v1",
                                            "shot_123456.ppm.tmp-v1"};
    const std::vector<std::string> kept = {"shot_9.ppm.tmp-v1", "shot_note.ppm.tmp-v1", "other_00009.ppm.tmp-v1",
                                           "shot_00009.ppm"};
    for (const std::string& name : stale) write_text(dir / name, "half");
    for (const std::string& name : kept) write_text(dir / name, "kept");
    // An input of the run named like a stage is the run's file, no stage.
    write_text(dir / "shot_00007.ppm.tmp-v1", "c1:A:1");
    result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "5", "--dump-frames", "3",
                         "--screenshot-prefix", "shot", "--input", "@shot_00007.ppm.tmp-v1"},
                   {}, watchdog_seconds);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : stale) {
        EXPECT_FALSE(fs::exists(dir / name)) << name;
        EXPECT_TRUE(contains(r.err, "[KELP] Removed staging file '" + name + "' left by an earlier run\n")) << r.err;
    }
    for (const std::string& name : kept) EXPECT_EQ(read_text(dir / name), "kept") << name;
    EXPECT_EQ(read_text(dir / "shot_00007.ppm.tmp-v1"), "c1:A:1");
    EXPECT_FALSE(contains(r.err, "shot_00007")) << r.err;
    EXPECT_TRUE(fs::exists(dir / "shot_00003.ppm"));
}
