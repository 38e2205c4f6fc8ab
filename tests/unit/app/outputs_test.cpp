// build/pebblequest and where its outputs go: nothing is opened in a way
// that waits (a pipe that nothing reads from is refused before the run), a
// pipe with a reader gets its output and keeps its reader, /dev/stdout works
// when standard output is a pipe, and a stop signal ends the program at any
// point of its start-up. Every run has a watchdog: a program that hangs is
// killed and fails its test.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/program_runner.h"

namespace {

using namespace program_runner;

// Seconds a run of a few frames may take before it counts as a hang.
constexpr double watchdog_seconds = 20.0;

void write_text(const fs::path& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Reads what arrives at the reading end of a pipe while a program runs, as
// `cat` would: it stops at the end of the input, that is once every writer
// that came has gone, and then closes its end. `finish` (after the program
// ended) gives what was read.
class pipe_collector {
public:
    explicit pipe_collector(int fd) : fd_(fd), thread_([this] { collect(); }) {}
    ~pipe_collector() {
        if (thread_.joinable()) finish();
    }

    std::string finish() {
        program_ended_ = true;
        thread_.join();
        return text_;
    }

private:
    void collect() {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const bool ended = program_ended_;
            if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN) != 0) {
                char buffer[4096];
                const ssize_t n = read(fd_, buffer, sizeof buffer);
                if (n > 0) {
                    text_.append(buffer, static_cast<size_t>(n));
                    continue;
                }
                if (n == 0 || errno != EAGAIN) break;
            } else if ((p.revents & POLLHUP) != 0 || ended) {
                break;  // the writers have gone (for a FIFO: a writer came and went)
            }
        }
        close(fd_);
    }

    int fd_;
    std::string text_;
    std::atomic<bool> program_ended_{false};
    std::thread thread_;
};

// The reading end of the FIFO at `path`, open at once, without waiting for a
// writer; not passed on to the program.
int open_fifo_reader(const fs::path& path) {
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Each output given a FIFO that nothing reads from is refused before the
// run, at once, with the reason; nothing is written (not even the saves).
TEST(Outputs, APipeWithoutAReaderIsRefusedBeforeTheRun) {
    fs::path dir = work_dir("fifo_without_reader");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct fifo_case {
        const char* option;
        const char* message;
    };
    const fifo_case cases[] = {
        {"--trace-entries", "Cannot write --trace-entries 'fifo': 'fifo' is a pipe that nothing reads from\n"},
        {"--dump-state", "Cannot write --dump-state 'fifo': 'fifo' is a pipe that nothing reads from\n"},
        {"--record-input", "Cannot write --record-input 'fifo': 'fifo' is a pipe that nothing reads from\n"},
        {"--save-state-file", "Cannot write --save-state-file 'fifo': 'fifo' is a pipe that nothing reads from\n"},
        {"--log-file", "Failed to open log file 'fifo' for stdout redirection: it is a pipe that nothing reads from\n"},
    };
    for (const fifo_case& c : cases) {
        SCOPED_TRACE(c.option);
        result r = run(dir, {"--headless", "--save-dir", ".", "--limit-frames", "3000", c.option, "fifo"}, {},
                       watchdog_seconds);
        EXPECT_EQ(r.status, 1) << "(-2: still waiting after " << watchdog_seconds << " s)\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.err, "[LIMIT]")) << r.err;
        EXPECT_FALSE(fs::exists(dir / "Pebblequest.sav"));
    }
}

// A FIFO with a reader gets the whole output, and the reader is not cut off
// by the check before the run.
TEST(Outputs, APipeWithAReaderGetsTheOutput) {
    fs::path dir = work_dir("fifo_with_reader");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct fifo_case {
        const char* option;
        const char* begins;  // the output's first bytes
    };
    const fifo_case cases[] = {
        {"--trace-entries", "0:0100\n"},
        {"--dump-state", "{\n  \"a\": "},
        {"--save-state-file", "GBSV"},
        {"--log-file", "[LOG] Redirecting runtime output to fifo\n"},
    };
    for (const fifo_case& c : cases) {
        SCOPED_TRACE(c.option);
        const int reader = open_fifo_reader(dir / "fifo");
        ASSERT_GE(reader, 0);
        pipe_collector collector(reader);
        process p = start(dir, {"--headless", "--save-dir", ".", "--limit-frames", "3", c.option, "fifo"});
        const int status = wait_for(p, watchdog_seconds);
        const std::string text = collector.finish();
        EXPECT_EQ(status, 0) << read_text(p.err);
        EXPECT_EQ(text.rfind(c.begins, 0), 0u) << text.substr(0, 200);
    }
}

// With standard output a pipe, /dev/stdout names a pipe that has no path of
// its own: it is written as it stands. /dev/null is taken the same way by
// every output.
TEST(Outputs, DevStdoutInAPipeAndDevNullAreWrittenAsTheyStand) {
    fs::path dir = work_dir("dev_stdout");
    struct device_case {
        std::vector<std::string> args;
        const char* output;  // what standard output holds, or null for /dev/null
    };
    const device_case cases[] = {
        {{"--dump-state", "/dev/stdout"}, "{\n  \"a\": "},
        {{"--save-state-file", "/dev/stdout"}, "GBSV"},
        {{"--record-input", "/dev/stdout"}, "Frame limit: 3\n"},
        {{"--dump-state", "/dev/null"}, nullptr},
        {{"--save-state-file", "/dev/null"}, nullptr},
    };
    for (const device_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        pipe_collector collector(ends[0]);
        // A recording is made by a run with a window, which takes live input.
        const bool window = c.args[0] == "--record-input";
        launch into_pipe = window ? dummy_window(dir) : launch{};
        into_pipe.stdout_fd = ends[1];
        std::vector<std::string> args = {"--save-dir", ".", "--limit-frames", "3"};
        if (!window) args.insert(args.begin(), "--headless");
        args.insert(args.end(), c.args.begin(), c.args.end());
        process p = start(dir, args, into_pipe);
        close(ends[1]);
        const int status = wait_for(p, watchdog_seconds);
        const std::string out = collector.finish();
        EXPECT_EQ(status, 0) << read_text(p.err);
        if (c.output != nullptr) {
            EXPECT_TRUE(contains(out, c.output)) << out.substr(0, 200);
        }
        EXPECT_FALSE(contains(read_text(p.err), "Failed")) << read_text(p.err);
    }
}

// A stop signal at any moment of start-up ends the program soon: in order
// (exit 0, battery RAM saved) once the handlers are in place, by the
// signal's default action before that, never by waiting.
TEST(Outputs, AStopSignalEndsTheProgramAtAnyPointOfStartUp) {
    const int delays_ms[] = {0, 2, 5, 10, 20, 40, 80, 160};
    for (int delay_ms : delays_ms) {
        SCOPED_TRACE(delay_ms);
        fs::path dir = work_dir("startup_signal_" + std::to_string(delay_ms));
        process p = start(dir, {"--headless", "--save-dir", ".", "--trace-entries", "entries.log"});
        ASSERT_GT(p.pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(p.pid, SIGTERM);
        const int status = wait_for(p, watchdog_seconds);
        EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status << "\n" << read_text(p.err);
        if (status == 0) {
            EXPECT_TRUE(contains(read_text(p.err), "[KELP] Stopping on SIGTERM\n")) << read_text(p.err);
            EXPECT_TRUE(contains(read_text(p.out), "Saved battery RAM")) << read_text(p.out);
        }
    }
}

}  // namespace

// A run refused at start for one of its inputs (a damaged data mod or
// savestate) writes none of the outputs that a run writes as it goes: an
// earlier recording and earlier traces stay as they were, and no second
// trace is made beside them. They used to be emptied (the traces, when the
// machine was made) or replaced by an empty recording before the input was
// read.
TEST(Outputs, ARunRefusedForAnInputLeavesItsOutputsAsTheyWere) {
    struct refused_case {
        const char* what;
        bool window;
        std::vector<std::string> args;
    };
    const refused_case cases[] = {
        {"a damaged data mod in a window", true, {"--limit-frames", "3", "--data-mod", "bad.bin"}},
        {"a damaged savestate, headless", false, {"--headless", "--limit-frames", "3", "--load-state-file", "bad.bin"}},
        {"a damaged comparison state", false, {"--differential-frames", "1", "--differential-state", "bad.bin"}},
        {"a damaged data mod, differential", false, {"--differential-frames", "1", "--data-mod", "bad.bin"}},
        // A replay whose first line names another start than the run's.
        {"a replay from another start in a window", true, {"--limit-frames", "3", "--input", "@other.txt"}},
        {"a replay from another start, headless", false, {"--headless", "--limit-frames", "3", "--input", "@other.txt"}},
        {"a replay from another start, differential", false, {"--differential-frames", "1", "--input", "@other.txt"}},
        {"a start line that cannot be read", false, {"--headless", "--limit-frames", "3", "--input", "@edited.txt"}},
    };
    // Also what a killed recording left, and the audio trace.
    const std::vector<std::string> outputs = {"rec.txt", "t.log", "p.log", "rec.txt.tmp-v1",
                                              "debug_audio_trace.log", "debug_audio_trace.log.tmp-v1"};
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path dir = work_dir("refused_input_outputs");
        write_text(dir / "bad.bin", "GBDMOD1");
        write_text(dir / "other.txt", "# Recorded from power-on (start 0123456789ABCDEF, blank battery RAM, no data mod, "
                                      "sound, cycle 0): the save folder '/elsewhere'; no copy of it is kept\n"
                                      "c100:A:100\n");
        write_text(dir / "edited.txt", "# a note\n# Recorded from power-on (start 0123456789ABCDEF, sound): x\nc1:A:1\n");
        for (const std::string& name : outputs) write_text(dir / name, "earlier " + name + "\n");
        std::vector<std::string> args = {"--save-dir", ".", "--trace-entries", "t.log"};
        if (c.window) args.insert(args.end(), {"--record-input", "rec.txt"});
        if (c.args[0] != "--differential-frames") args.push_back("--debug-audio-trace");
        args.insert(args.end(), c.args.begin(), c.args.end());
        launch how = c.window ? dummy_window(dir) : launch{};
        how.env.push_back("KELP_PPU_TRACE=p.log");
        result r = run(dir, args, how, watchdog_seconds);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& name : outputs) {
            EXPECT_EQ(read_text(dir / name), "earlier " + name + "\n") << name;
        }
        EXPECT_FALSE(fs::exists(dir / "t.2.log"));
        EXPECT_FALSE(fs::exists(dir / "p.2.log"));
    }
}

namespace {

// A recording keeps the savestate of its start in "<recording>.start": a
// file at that name, or a folder that cannot be written, refuses the run at
// its start, before anything is written; a folder there takes the copy.
TEST(Outputs, TheStartOfARecordingIsKeptBesideItOrTheRunIsRefused) {
    fs::path dir = work_dir("recording_start_folder");
    write_text(dir / "r.txt", "earlier r.txt\n");
    write_text(dir / "r.txt.start", "a file");
    result r = run(dir, {"--save-dir", ".", "--limit-frames", "3", "--record-input", "r.txt"}, dummy_window(dir),
                   watchdog_seconds);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Cannot write --record-input 'r.txt': the savestate of its start is kept in 'r.txt.start' "
                     "beside it, and it is no folder\n");
    EXPECT_EQ(read_text(dir / "r.txt"), "earlier r.txt\n");
    EXPECT_FALSE(fs::exists(dir / "Pebblequest.sav"));

    fs::remove(dir / "r.txt.start");
    fs::create_symlink(dir / "nowhere", dir / "r.txt.start");
    r = run(dir, {"--save-dir", ".", "--limit-frames", "3", "--record-input", "r.txt"}, dummy_window(dir),
            watchdog_seconds);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Cannot write --record-input 'r.txt': the savestate of its start is kept in 'r.txt.start' "
                     "beside it, and it is a link to nothing\n");
    EXPECT_EQ(read_text(dir / "r.txt"), "earlier r.txt\n");

    // Another output among the savestates of its starts.
    fs::remove(dir / "r.txt.start");
    fs::create_directory(dir / "r.txt.start");
    fs::create_directory(dir / "sub");
    r = run(dir, {"--save-dir", ".", "--limit-frames", "3", "--record-input", "r.txt", "--save-state-file",
                  "sub/../r.txt.start/start-7213F380702D3135.state"},
            dummy_window(dir), watchdog_seconds);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Cannot write --save-state-file 'sub/../r.txt.start/start-7213F380702D3135.state': the "
                     "recording 'r.txt' keeps the savestates of its starts in 'r.txt.start' under such names\n");
    EXPECT_EQ(read_text(dir / "r.txt"), "earlier r.txt\n");
    r = run(dir, {"--save-dir", ".", "--limit-frames", "3", "--record-input", "r.txt"}, dummy_window(dir),
            watchdog_seconds);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string first = read_text(dir / "r.txt").substr(0, read_text(dir / "r.txt").find('\n'));
    const size_t at = first.find(", kept as '");
    ASSERT_NE(at, std::string::npos) << first;
    const std::string copy = first.substr(at + 11, first.find('\'', at + 11) - at - 11);
    EXPECT_TRUE(copy.starts_with((dir / "r.txt.start" / "start-").string())) << copy;
    EXPECT_EQ(read_text(copy).substr(0, 4), "GBSV");  // a savestate
}

}  // namespace
