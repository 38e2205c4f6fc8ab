// build/pebblequest and the stop signals beyond the frame loop: a write that
// waits for a reader who holds the pipe and takes nothing is ended by a stop
// signal (the battery RAM already saved), the differential run stops on one
// as the other runs do, and standard error that is lost fails the run as
// lost standard output does. Every run has a watchdog: a program that hangs
// is killed and fails its test.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/program_runner.h"

namespace {

using namespace program_runner;

// Seconds a program may take to end once it was asked to; beyond, it hangs.
constexpr double watchdog_seconds = 10.0;
// What a pipe holds (Linux's default), and a page less: once a pipe holds
// that much, a write of a page (or a line that does not fit in the rest)
// waits.
constexpr int pipe_capacity = 65536;
constexpr int pipe_nearly_full = pipe_capacity - 4096;

// The reading end of the FIFO at `path`, open at once; the test holds it and
// reads nothing, as a stalled reader does.
int stalled_reader(const fs::path& path) {
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Waits until the pipe read at `reader` is full: the program's next write
// into it waits.
bool pipe_full(int reader) {
    return wait_until([&] {
        int queued = 0;
        return ioctl(reader, FIONREAD, &queued) == 0 && queued >= pipe_nearly_full;
    });
}

const char* name_of(int signal_number) {
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGALRM: return "SIGALRM";
    default: return "SIGTERM";
    }
}

// How the savestate's wait for its reader meets a stop signal.
enum class stop_order {
    while_waiting,       // the run ends at its frame limit; the signal comes while the write waits
    run_then_write,      // a signal stops the run; another comes while the write waits
    run_only,            // a signal stops the run; none comes after it
};

// The savestate written into a pipe whose reader takes nothing: a stop
// signal ends the write with a message naming the output and exit status 1,
// and the battery RAM was saved before it. After a signal stopped the run,
// the next one ends the write at once, and without one the write gives up
// once the reader has taken nothing for a second.
TEST(StopSignals, EndAWriteThatWaitsForItsReaderAfterTheSave) {
    struct signal_case {
        int signal_number;
        stop_order order;
        const char* name;
    };
    const signal_case cases[] = {{SIGINT, stop_order::while_waiting, "while_waiting"},
                                 {SIGTERM, stop_order::while_waiting, "while_waiting"},
                                 {SIGTERM, stop_order::run_then_write, "run_then_write"},
                                 {SIGINT, stop_order::run_only, "run_only"}};
    for (const signal_case& c : cases) {
        const std::string name = name_of(c.signal_number);
        SCOPED_TRACE(name + " " + c.name);
        fs::path dir = work_dir("blocked_savestate_" + name + "_" + c.name);
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        const int reader = stalled_reader(dir / "fifo");
        ASSERT_GE(reader, 0);
        std::vector<std::string> args = {"--headless", "--save-dir", ".", "--save-state-file", "fifo"};
        if (c.order == stop_order::while_waiting) {
            args.insert(args.end(), {"--limit-frames", "30"});
        } else {
            args.insert(args.end(), {"--log-slow-frames", "0.000001"});
        }
        process p = start(dir, args);
        ASSERT_GT(p.pid, 0);
        if (c.order != stop_order::while_waiting) {
            wait_until([&] { return contains(read_text(p.err), "[FRAME] #40 "); });
            kill(p.pid, c.signal_number);
        }
        EXPECT_TRUE(pipe_full(reader)) << read_text(p.err);
        if (c.order != stop_order::run_only) {
            kill(p.pid, c.signal_number);
        }
        EXPECT_EQ(wait_for(p, watchdog_seconds), 1);
        close(reader);
        const std::string err = read_text(p.err);
        EXPECT_TRUE(
            contains(err, "[KELP] Gave up writing 'fifo' on " + name + ": the write was waiting for its reader\n"))
            << err;
        EXPECT_TRUE(contains(err, "Failed to write savestate: fifo\n")) << err;
        EXPECT_TRUE(contains(read_text(p.out), "Saved battery RAM")) << read_text(p.out);
        EXPECT_EQ(read_text(dir / "Pebblequest.sav").size(), 32768u);
    }
}

// An output in a pipe whose reader takes nothing, mid-run: standard error
// (--trace writes to it all the time) or the entry trace. A stop signal
// ends the waiting write, the run ends in order and saves, exits with 1, and
// the output is named: standard error's loss on standard output, the entry
// trace on standard error.
TEST(StopSignals, EndAWriteThatWaitsMidRun) {
    struct output_case {
        const char* name;
        int signal_number;
        bool standard_error;
    };
    const output_case cases[] = {
        {"stderr", SIGINT, true}, {"stderr", SIGTERM, true}, {"entry_trace", SIGINT, false}};
    for (const output_case& c : cases) {
        const std::string name = name_of(c.signal_number);
        SCOPED_TRACE(std::string(c.name) + " " + name);
        fs::path dir = work_dir(std::string("blocked_") + c.name + "_" + name);
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        const int reader = stalled_reader(dir / "fifo");
        ASSERT_GE(reader, 0);
        std::vector<std::string> args = {"--headless", "--save-dir", "."};
        launch how;
        if (c.standard_error) {
            args.push_back("--trace");
            how.stderr_fd = open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(how.stderr_fd, 0);
        } else {
            args.insert(args.end(), {"--trace-entries", "fifo"});
        }
        process p = start(dir, args, how);
        if (how.stderr_fd >= 0) close(how.stderr_fd);
        ASSERT_GT(p.pid, 0);
        EXPECT_TRUE(pipe_full(reader));
        kill(p.pid, c.signal_number);
        EXPECT_EQ(wait_for(p, watchdog_seconds), 1);
        close(reader);
        const std::string out = read_text(p.out);
        EXPECT_TRUE(contains(out, "Saved battery RAM")) << out;
        if (c.standard_error) {
            EXPECT_TRUE(contains(out, "Standard error could not be written (its write was waiting for the reader and "
                                      "was ended by " + name + "): lines of this run were lost\n"))
                << out;
        } else {
            EXPECT_TRUE(contains(read_text(p.err), "[KELP] Gave up writing 'fifo' on " + name +
                                                       ": the write was waiting for its reader\n"))
                << read_text(p.err);
        }
        EXPECT_EQ(read_text(dir / "Pebblequest.sav").size(), 32768u);
    }
}

// A write of the start-up that waits (the log's first line, into a pipe
// whose reader holds it full and takes nothing) is ended by a stop signal,
// also one the program was started with ignored, as a script's background
// job is: the run then ends in order, saves, and fails as its log was lost.
TEST(StopSignals, EndAStartUpWriteThatWaitsForItsReader) {
    struct signal_case {
        int signal_number;
        bool started_ignored;
    };
    const signal_case cases[] = {{SIGINT, true}, {SIGTERM, false}};
    for (const signal_case& c : cases) {
        const std::string name = name_of(c.signal_number);
        SCOPED_TRACE(name + (c.started_ignored ? " ignored at start" : ""));
        fs::path dir = work_dir("blocked_start_" + name);
        const int reader = test_support::full_fifo(dir / "fifo");
        ASSERT_GE(reader, 0);
        launch how;
        if (c.started_ignored) how.ignored_signals = {c.signal_number};
        process p = start(dir, {"--headless", "--save-dir", ".", "--log-file", "fifo"}, how);
        ASSERT_GT(p.pid, 0);
        ASSERT_TRUE(wait_until([&] { return test_support::write_waits_on(p.pid, dir / "fifo"); }, 60.0))
            << "the log's first line never waited\n" << read_text(p.err);
        kill(p.pid, c.signal_number);
        EXPECT_EQ(wait_for(p, watchdog_seconds), 1);
        close(reader);
        EXPECT_EQ(read_text(p.err), "Log file 'fifo' could not be written (its write was waiting for the reader and "
                                    "was ended by " + name + "): lines of this run were lost\n");
        EXPECT_EQ(read_text(dir / "Pebblequest.sav").size(), 32768u);
    }
}

// The differential run ends on a stop signal at its next frame and writes
// what was asked (the snapshot), also when it was started with SIGINT
// ignored, as a script's background job is, and names the signal (SIGALRM
// too, whose default would end the program).
TEST(StopSignals, EndTheDifferentialRunWhichWritesWhatWasAsked) {
    struct signal_case {
        int signal_number;
        bool started_ignored;
    };
    const signal_case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}, {SIGALRM, false}};
    for (const signal_case& c : cases) {
        const std::string name = name_of(c.signal_number);
        SCOPED_TRACE(name + (c.started_ignored ? " ignored at start" : ""));
        fs::path dir = work_dir("differential_" + name + (c.started_ignored ? "_ignored" : ""));
        launch how;
        if (c.started_ignored) {
            how.ignored_signals = {SIGINT};
        }
        process p = start(dir, {"--headless", "--differential-frames", "100000", "--differential-log", "1000",
                                "--dump-state", "d.json"},
                          how);
        ASSERT_GT(p.pid, 0);
        wait_until([&] { return contains(read_text(p.err), "[DIFF] Matched 2000 steps"); });
        kill(p.pid, c.signal_number);
        EXPECT_EQ(wait_for(p, watchdog_seconds), 0) << read_text(p.err);
        const std::string err = read_text(p.err);
        EXPECT_TRUE(contains(err, "[DIFF] Stopping on " + name + ": matched generated and interpreter execution for "))
            << err;
        EXPECT_TRUE(contains(read_text(dir / "d.json"), "\"pc\"")) << "no snapshot written";
    }
}

// Standard error that is lost (a pipe whose reader has gone, or no standard
// error at all) fails the run as lost standard output does, saying so on
// standard output; without standard error, no file the run opens takes its
// place.
TEST(StopSignals, LostStandardErrorFailsTheRun) {
    struct loss_case {
        const char* name;
        bool closed;
        const char* reason;
    };
    const loss_case cases[] = {{"closed_pipe", false, "Broken pipe"}, {"no_stderr", true, "Bad file descriptor"}};
    for (const loss_case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = work_dir(std::string("lost_stderr_") + c.name);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);  // no reader
        launch how;
        how.stderr_fd = ends[1];
        how.stderr_closed = c.closed;
        process p = start(dir, {"--headless", "--save-dir", ".", "--limit-frames", "30", "--trace-entries",
                                "entries.log"},
                          how);
        close(ends[1]);
        EXPECT_EQ(wait_for(p, watchdog_seconds), 1);
        const std::string out = read_text(p.out);
        EXPECT_TRUE(contains(out, std::string("Standard error could not be written (") + c.reason +
                                      "): lines of this run were lost\n"))
            << out;
        EXPECT_TRUE(contains(out, "Saved battery RAM")) << out;
        EXPECT_FALSE(contains(read_text(dir / "entries.log"), "[")) << "log lines in the entry trace";
    }
}

}  // namespace
