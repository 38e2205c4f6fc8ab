// What a command line asks of its run against what the run can give: every
// combination that can never give what it asks for is refused at start with
// exit 1, a line naming the option and the run, and nothing written; a
// listed frame the run ended before, or a mismatch never injected, fails
// the run at its end; and runs that ask for nothing impossible go on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/program_runner.h"
#include "app/run_requests.h"

namespace {

using namespace program_runner;

constexpr double watchdog_seconds = 30.0;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct refusal_case {
    std::vector<std::string> args;
    std::string message;  // the whole of standard error, without its line feed
};

const std::string in_differential_only =
    " has no effect in a headless run: only the differential run (--differential or --differential-frames) uses it";

// Each option that has no effect in some kind of run, in that run.
const refusal_case refusals[] = {
    // Frames the run can never reach.
    {{"--headless", "--limit-frames", "5", "--dump-frames", "3,10"},
     "--dump-frames 10 is beyond --limit-frames 5: the run ends after frame 5, so frame 10 would never be dumped"},
    {{"--headless", "--limit-frames", "5", "--dump-present-frames", "6"},
     "--dump-present-frames 6 is beyond --limit-frames 5: the run ends after frame 5, so frame 6 would never be "
     "dumped"},
    {{"--headless", "--dump-frames", "0"},
     "--dump-frames 0 names no frame: the first frame is frame 1 (--dump-present-frames 0 takes what is presented "
     "before it)"},
    // Without smooth presentation nothing is presented before frame 1 is
    // complete (the run went on and failed at its end).
    {{"--headless", "--dump-present-frames", "1,0", "--no-smooth-lcd-transitions"},
     "--dump-present-frames 0 takes what is presented before frame 1 is complete, and with "
     "--no-smooth-lcd-transitions nothing is presented before a frame is complete"},
    // The benchmark run polls no input and presents nothing.
    {{"--benchmark", "--limit-frames", "5", "--input", "f10:R:30"},
     "--input has no effect in a benchmark run: the benchmark run never polls input"},
    {{"--benchmark", "--record-input", "r.txt"},
     "--record-input has no effect in a benchmark run: only a run with a window takes live input to record"},
    {{"--benchmark", "--dump-frames", "2"},
     "--dump-frames has no effect in a benchmark run: only a normal run presents frames"},
    {{"--benchmark", "--dump-present-frames", "2"},
     "--dump-present-frames has no effect in a benchmark run: only a normal run presents frames"},
    {{"--benchmark", "--no-smooth-lcd-transitions"},
     "--no-smooth-lcd-transitions has no effect in a benchmark run: only a normal run presents frames"},
    {{"--benchmark", "--log-slow-frames", "1"},
     "--log-slow-frames has no effect in a benchmark run: only a normal run times its frames"},
    {{"--benchmark", "--debug-audio-trace"},
     "--debug-audio-trace has no effect in a run without sound: --benchmark leaves the sound unit out"},
    // Without sound, without a window, without the option it works with.
    {{"--headless", "--no-audio", "--debug-audio"},
     "--debug-audio has no effect in a run without sound: --no-audio leaves the sound unit out"},
    {{"--headless", "--eager-audio", "--no-audio"},
     "--eager-audio has no effect in a run without sound: --no-audio leaves the sound unit out"},
    {{"--headless", "--record-input", "r.txt"},
     "--record-input has no effect in a headless run: only a run with a window takes live input to record"},
    {{"--headless", "--audio-stats"},
     "--audio-stats has no effect in a headless run: only a run with a window plays its sound and measures it"},
    {{"--headless", "--log-slow-vsync", "1"},
     "--log-slow-vsync has no effect in a headless run: only a run with a window waits for V-Sync"},
    {{"--headless", "--stop-on-serial-verdict"},
     "--stop-on-serial-verdict has no effect without --serial-stdout, whose echo of the serial output it reads"},
    {{"--headless", "--screenshot-prefix", "shot"},
     "--screenshot-prefix has no effect without --dump-frames or --dump-present-frames"},
    {{"--headless", "--interpreter-hotspot-limit", "3"},
     "--interpreter-hotspot-limit has no effect without --report-interpreter-hotspots (or --debug-performance), "
     "the report it limits"},
    {{"--headless", "--debug-audio-seconds", "3"},
     "--debug-audio-seconds has no effect without --debug-audio, the capture it sets"},
    {{"--headless", "--rtc-unix-time", "5"},
     "--rtc-unix-time has no effect: the built-in cartridge (type 0x1B) keeps no real-time clock"},
    {{"--headless", "--ignore-rtc-persistence"},
     "--ignore-rtc-persistence has no effect: the built-in cartridge (type 0x1B) keeps no real-time clock"},
    // The differential run writes no savestate, presents nothing, keeps no
    // sound debugging, limits, stop conditions, reports or timing logs.
    {{"--differential-frames", "1", "--save-state-file", "x.state"},
     "--save-state-file has no effect in a differential run: the differential run writes no savestate"},
    {{"--differential-frames", "1", "--dump-frames", "1"},
     "--dump-frames has no effect in a differential run: only a normal run presents frames"},
    {{"--differential-frames", "1", "--debug-audio"},
     "--debug-audio has no effect in a differential run: the differential run neither captures nor traces its "
     "sound"},
    {{"--differential-frames", "1", "--limit", "1000"},
     "--limit has no effect in a differential run: the differential run holds the instruction limit off while it "
     "compares (--differential N sets its steps)"},
    {{"--differential-frames", "1", "--limit-frames", "5"},
     "--limit-frames has no effect in a differential run: the differential run's frames are set with "
     "--differential-frames"},
    {{"--differential-frames", "1", "--stop-on-test-breakpoint"},
     "--stop-on-test-breakpoint has no effect in a differential run: the differential run does not stop at the "
     "test breakpoint"},
    {{"--differential-frames", "1", "--serial-stdout", "--stop-on-serial-verdict"},
     "--stop-on-serial-verdict has no effect in a differential run: the differential run does not stop on the "
     "serial verdict"},
    {{"--differential-frames", "1", "--record-input", "r.txt"},
     "--record-input has no effect in a differential run: only a run with a window takes live input to record"},
    {{"--differential-frames", "1", "--report-interpreter-hotspots"},
     "--report-interpreter-hotspots has no effect in a differential run: the differential run keeps no "
     "interpreter report"},
    {{"--differential-frames", "1", "--debug-performance"},
     "--debug-performance has no effect in a differential run: the differential run prints none of its timing "
     "lines, statistics or reports"},
    {{"--differential-frames", "1", "--log-lcd-transitions"},
     "--log-lcd-transitions has no effect in a differential run: the differential run prints no LCD lines"},
    {{"--differential-frames", "1", "--log-frame-fallbacks"},
     "--log-frame-fallbacks has no effect in a differential run: only a normal run prints frame lines (every run "
     "counts its fallbacks: the snapshot's \"dispatch_fallbacks\"; --differential-log-fallbacks reports a "
     "differential run's)"},
    // The benchmark loop prints no frame line; the fallbacks are counted in
    // every run without the option.
    {{"--benchmark", "--log-frame-fallbacks"},
     "--log-frame-fallbacks has no effect in a benchmark run: only a normal run prints frame lines (every run "
     "counts its fallbacks: the snapshot's \"dispatch_fallbacks\"; --differential-log-fallbacks reports a "
     "differential run's)"},
    // In a benchmark run translated code reads the LCD registers as they
    // stand: the two machines of a differential run would differ by design
    // (the comparison from reset reported a mismatch at step 6).
    {{"--differential", "--benchmark"},
     "--benchmark cannot be used in a differential run: in a benchmark run translated code reads the LCD "
     "registers without bringing the picture unit up to date, as the interpreter does, so the two machines would "
     "differ where the translation is right"},
    {{"--benchmark", "--differential-frames", "2"},
     "--benchmark cannot be used in a differential run: in a benchmark run translated code reads the LCD "
     "registers without bringing the picture unit up to date, as the interpreter does, so the two machines would "
     "differ where the translation is right"},
    // The differential run takes no pulse trains: refused before the log
    // file or anything else is written, not after the contexts are made.
    {{"--differential-frames", "1", "--log-file", "run.log", "--input", "f1:A:1,p1000-9000/1000:R:5"},
     "--input in a differential run: invalid input script token: p1000-9000/1000:R:5 (line 1, when field: the "
     "differential run takes no pulse trains)"},
    // A mismatch injected after the last step.
    {{"--differential", "5000", "--differential-inject-mismatch", "6000"},
     "--differential-inject-mismatch 6000 is after the last step of the run, 5000 (--differential 5000): no "
     "mismatch would be injected"},
    {{"--differential", "0", "--differential-inject-mismatch", "20000"},
     "--differential-inject-mismatch 20000 is after the last step of the run, 10000 (--differential 0 without "
     "--differential-frames takes the default): no mismatch would be injected"},
    {{"--differential", "--differential-inject-mismatch", "10001"},
     "--differential-inject-mismatch 10001 is after the last step of the run, 10000 (the default of "
     "--differential): no mismatch would be injected"},
    // The differential run's own options without it.
    {{"--headless", "--differential-log", "5"}, "--differential-log" + in_differential_only},
    {{"--headless", "--differential-no-memory"}, "--differential-no-memory" + in_differential_only},
    {{"--headless", "--differential-log-fallbacks"}, "--differential-log-fallbacks" + in_differential_only},
    {{"--headless", "--differential-fail-on-fallback"}, "--differential-fail-on-fallback" + in_differential_only},
    {{"--headless", "--differential-inject-mismatch", "5"}, "--differential-inject-mismatch" + in_differential_only},
    // Names that name no file.
    {{"--headless", "--log-file", ""}, "Cannot write --log-file '': no file named"},
    {{"--headless", "--load-state-file", ""}, "Cannot read --load-state-file '': no file named"},
    {{"--differential-frames", "1", "--differential-state", ""}, "Cannot read --differential-state '': no file named"},
};

TEST(RunRequests, ACombinationThatCanNeverGiveWhatItAsksIsRefusedAtStart) {
    fs::path dir = work_dir("refused_requests");
    fs::create_directories(dir / "S");
    for (const refusal_case& c : refusals) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"--save-dir", "S"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        result r = run(dir, args, {}, watchdog_seconds);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(r.out, "");  // nothing acted: no "Installed", no "Frame limit" line
        // Nothing written: no output, no save, no lock.
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"S", "stderr.txt", "stdout.txt"}));
        EXPECT_TRUE(names_in(dir / "S").empty());
    }
}

// The first option on the command line that its run cannot act on is the
// one named; a file that cannot be written is said before it.
TEST(RunRequests, TheFirstOffendingOptionIsNamed) {
    fs::path dir = work_dir("refused_order");
    result r = run(dir, {"--save-dir", ".", "--benchmark", "--dump-state", "no/such/dir/s.json", "--input", "f1:A:1",
                         "--dump-frames", "2"},
                   {}, watchdog_seconds);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write --dump-state 'no/such/dir/s.json': folder 'no/such/dir' does not exist\n");
    r = run(dir, {"--save-dir", ".", "--benchmark", "--dump-frames", "2", "--input", "f1:A:1"}, {}, watchdog_seconds);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "--dump-frames has no effect in a benchmark run: only a normal run presents frames\n");
}

// With a cartridge that keeps a clock the clock options act in a normal
// run, and still not in the differential run, which reads no clock data.
TEST(RunRequests, ClockOptionsActOnlyWhereAClockIsKept) {
    std::vector<std::string> words = {"pebblequest", "--rtc-unix-time", "5", "--differential"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    run_facts clock;
    clock.cartridge_has_clock = true;
    clock.cartridge_type = 0x10;
    app_options differential;
    ASSERT_TRUE(check_options(int(words.size()), argv.data(), &differential));
    EXPECT_EQ(impossible_request(differential, clock),
              "--rtc-unix-time has no effect in a differential run: the differential run reads and writes no clock "
              "data");
    app_options normal;
    ASSERT_TRUE(check_options(int(words.size()) - 1, argv.data(), &normal));
    EXPECT_EQ(impossible_request(normal, clock), "");
    run_facts no_clock;
    no_clock.cartridge_type = 0x1B;
    EXPECT_EQ(impossible_request(normal, no_clock),
              "--rtc-unix-time has no effect: the built-in cartridge (type 0x1B) keeps no real-time clock");
}

// Runs that ask for nothing they cannot give behave as before, also with
// values that ask for nothing (0: no limit, no threshold, no injection) and
// options that act in the run at hand.
TEST(RunRequests, RunsThatAskForNothingImpossibleGoOn) {
    struct run_case {
        std::vector<std::string> args;
        bool window;
        std::vector<std::string> written;  // files the run leaves
    };
    const run_case cases[] = {
        {{"--headless", "--limit-frames", "3", "--dump-frames", "1,3", "--dump-present-frames", "3",
          "--screenshot-prefix", "shot", "--no-smooth-lcd-transitions"},
         false,
         {"shot_00001.ppm", "shot_00003.ppm", "shot_guest_00003_present_000003.ppm"}},
        {{"--benchmark", "--headless", "--no-audio", "--limit-frames", "3", "--report-interpreter-hotspots",
          "--interpreter-hotspot-limit", "2", "--log-lcd-transitions", "--stop-on-test-breakpoint", "--serial-stdout", "--stop-on-serial-verdict", "--limit", "0",
          "--log-slow-frames", "0", "--save-state-file", "b.state"},
         false,
         {"b.state"}},
        {{"--differential-frames", "1", "--differential-log", "0", "--differential-no-memory",
          "--differential-log-fallbacks", "--differential-inject-mismatch", "0", "--input", "f0:A:1", "--headless",
          "--limit", "0", "--limit-frames", "0", "--scalar-timer", "--eager-audio", "--dump-state", "d.json",
          "--report-performance-counters", "--record-input", ""},
         false,
         {"d.json"}},
        {{"--headless", "--limit-frames", "3", "--debug-audio", "--debug-audio-seconds", "1", "--debug-audio-trace",
          "--eager-audio", "--debug-performance", "--interpreter-hotspot-limit", "2"},
         false,
         {"debug_audio.raw", "debug_audio_trace.log"}},
        {{"--limit-frames", "3", "--record-input", "r.txt", "--audio-stats", "--log-slow-vsync", "1000", "--input",
          "f1:A:1"},
         true,
         {"r.txt"}},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        fs::path dir = work_dir("requests_go_on");
        fs::create_directories(dir / "S");
        std::vector<std::string> args = {"--save-dir", "S"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        result r = run(dir, args, c.window ? dummy_window(dir) : launch{}, watchdog_seconds);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& name : c.written) {
            EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
        }
    }
}

// A listed frame that the run ended before (at the instruction limit, at a
// stop signal, or a present dump of frame 0 with nothing presented before
// frame 1) is said by its number and fails the run; the frames that were
// reached are dumped and the game is saved as on any end.
TEST(RunRequests, AListedFrameTheRunEndedBeforeFailsTheRun) {
    struct unmet_case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // parts of the line that says so
        std::vector<std::string> written;
    };
    const unmet_case cases[] = {
        {{"--limit", "100", "--dump-frames", "5,9"},
         {"--dump-frames: frames 5, 9 were never reached, so they were not dumped (the run ended after ",
          " frames, at the instruction limit)\n"},
         {}},
        {{"--limit-frames", "3", "--smooth-lcd-transitions", "--dump-present-frames", "0,2"},
         {"--dump-present-frames: frame 0: nothing was presented before frame 1, so it was not dumped (the run "
          "ended after 3 frames, at the frame limit)\n"},
         {"screenshot_guest_00002_present_000002.ppm"}},
    };
    for (const unmet_case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        fs::path dir = work_dir("unmet_frames");
        std::vector<std::string> args = {"--headless", "--save-dir", "."};
        args.insert(args.end(), c.args.begin(), c.args.end());
        result r = run(dir, args, {}, watchdog_seconds);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& part : c.lines) {
            EXPECT_TRUE(contains(r.err, part)) << r.err;
        }
        for (const std::string& name : c.written) {
            EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
        }
        EXPECT_TRUE(contains(r.out, "Saved battery RAM")) << r.out;
    }

    fs::path dir = work_dir("unmet_frames_signal");
    process p = start(dir, {"--headless", "--save-dir", ".", "--dump-frames", "2,100000", "--log-slow-frames",
                            "0.000001"});
    ASSERT_TRUE(wait_until([&] { return contains(read_text(p.err), "[FRAME] #3 "); }, watchdog_seconds));
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_for(p, watchdog_seconds), 1);
    const std::string err = read_text(p.err);
    EXPECT_TRUE(contains(err, "--dump-frames: frame 100000 was never reached, so it was not dumped (the run ended "
                              "after "))
        << err;
    EXPECT_TRUE(contains(err, " frames, on SIGTERM)\n")) << err;
    EXPECT_TRUE(fs::is_regular_file(dir / "screenshot_00002.ppm"));
    EXPECT_TRUE(contains(read_text(p.out), "Saved battery RAM"));
}

// A PPU trace of frames that the run never reaches (KELP_PPU_TRACE_FRAMES
// counts the machine's frames, also across a load, so only the end of the
// run knows) holds nothing it asked for: said for each trace file, and the
// run fails; a window the run reaches is traced, and the run succeeds.
TEST(RunRequests, APpuTraceOfFramesTheRunNeverReachedFailsTheRun) {
    struct trace_case {
        std::vector<std::string> args;
        const char* frames;
        int status;
        std::vector<std::string> lines;  // each file's line on standard error
    };
    const std::string never = ": KELP_PPU_TRACE_FRAMES asks for frames 500-600 (counted from the machine's start), "
                              "which the run never reached (it ended in frame ";
    const trace_case cases[] = {
        {{"--headless", "--limit-frames", "3"}, "500-600", 1, {"[KELP] PPU trace 'p.log'" + never}},
        {{"--differential-frames", "2", "--differential-log", "0"},
         "500-600",
         1,
         {"[KELP] PPU trace 'p.log'" + never, "[KELP] PPU trace 'p.2.log'" + never}},
        {{"--headless", "--limit-frames", "3"},
         "3-1",
         1,
         {"[KELP] PPU trace 'p.log': KELP_PPU_TRACE_FRAMES 3-1 names no frame (the first is after the last), so "
          "nothing was traced\n"}},
        {{"--headless", "--limit-frames", "3"}, "2", 0, {}},
        {{"--benchmark", "--limit-frames", "3"}, "1-2", 0, {}},
    };
    for (const trace_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.frames);
        fs::path dir = work_dir("ppu_trace_window");
        std::vector<std::string> args = {"--save-dir", "."};
        args.insert(args.end(), c.args.begin(), c.args.end());
        launch how;
        how.env = {"KELP_PPU_TRACE=p.log", std::string("KELP_PPU_TRACE_FRAMES=") + c.frames};
        result r = run(dir, args, how, watchdog_seconds);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(contains(r.err, line)) << r.err;
        }
        if (c.status == 0) {
            EXPECT_GT(fs::file_size(dir / "p.log"), 0u);
            EXPECT_FALSE(contains(r.err, "nothing was traced")) << r.err;
        }
    }
}

// Frames of the window that pass with the LCD off trace nothing (the
// stand-in keeps it off from frame 2 to 22 on its first start), yet the run
// reached them: it is not said to have missed them, and it succeeds.
TEST(RunRequests, APpuTraceWindowThatPassedWithTheLcdOffWasReached) {
    if (!PQ_EMBEDS_STANDIN) GTEST_SKIP() << "the game image is embedded";
    fs::path dir = work_dir("ppu_trace_lcd_off");
    launch how;
    how.env = {"KELP_PPU_TRACE=p.log", "KELP_PPU_TRACE_FRAMES=5-10"};
    result r = run(dir, {"--save-dir", ".", "--headless", "--limit-frames", "30"}, how, watchdog_seconds);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "never reached")) << r.err;
    EXPECT_EQ(read_text(dir / "p.log"), "");
}

// A KELP_PPU_TRACE_FRAMES that is neither N nor A-B in digits is read as far
// as each number's leading digits go, one without any as 0 (so "abc" is every
// frame): the start says what it was taken as, and the trace holds those
// frames. N and A-B are taken without a word.
TEST(RunRequests, AFramesValueThatIsNeitherNNorABIsSaidAsItWasRead) {
    struct frames_case {
        const char* frames;
        const char* read_as;  // null: taken as given
        const char* first_traced;
        const char* not_traced;
    };
    const frames_case cases[] = {
        {"abc", "every frame (0-0)", "frame=1 ", nullptr},
        {"1e3", "frame 1", "frame=1 ", "frame=2 "},
        {"30,35", "frame 30", "frame=30 ", "frame=31 "},
        {"-2", "frames 0-2", "frame=1 ", "frame=30 "},
        {"31", nullptr, "frame=31 ", "frame=32 "},
        {"31-32", nullptr, "frame=32 ", "frame=33 "},
    };
    for (const frames_case& c : cases) {
        SCOPED_TRACE(c.frames);
        fs::path dir = work_dir("ppu_trace_frames_read");
        launch how;
        how.env = {"KELP_PPU_TRACE=p.log", std::string("KELP_PPU_TRACE_FRAMES=") + c.frames};
        result r = run(dir, {"--save-dir", ".", "--headless", "--limit-frames", "40"}, how, watchdog_seconds);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.read_as != nullptr) {
            EXPECT_TRUE(contains(r.err, std::string("[KELP] KELP_PPU_TRACE_FRAMES '") + c.frames +
                                            "' is neither a frame N nor a range A-B in digits: it was read as " +
                                            c.read_as + ", each number from its leading digits and one without any "
                                                        "as 0\n"))
                << r.err;
        } else {
            EXPECT_FALSE(contains(r.err, "KELP_PPU_TRACE_FRAMES")) << r.err;
        }
        const std::string trace = read_text(dir / "p.log");
        EXPECT_TRUE(contains(trace, c.first_traced)) << c.first_traced;
        if (c.not_traced != nullptr) {
            EXPECT_FALSE(contains(trace, c.not_traced)) << c.not_traced;
        }
    }
}

// A mismatch to inject at a step the frames of the run never reach: the run
// matched without its check of the tester, and fails.
TEST(RunRequests, AMismatchNeverInjectedFailsTheDifferentialRun) {
    fs::path dir = work_dir("injection_missed");
    result r = run(dir, {"--differential-frames", "1", "--differential-log", "0", "--differential-inject-mismatch",
                         "100000000"},
                   {}, watchdog_seconds);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "[DIFF] Matched generated and interpreter execution for ")) << r.err;
    EXPECT_TRUE(contains(r.err, "[DIFF] no mismatch was injected: the run ended after step ")) << r.err;
    EXPECT_TRUE(contains(r.err, ", before step 100000000\n")) << r.err;
}

}  // namespace
