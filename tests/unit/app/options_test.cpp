// The command line: every option with good and bad values, and the log
// file read before the others.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "diag/diag.h"

namespace {

// argv for the parser: program name first.
struct argv_list {
    // Owns the text; the pointers below refer to these strings, so the words must not change once
    // the constructor has run.
    std::vector<std::string> words;
    std::vector<char*> pointers;

    // The program name is inserted before any address is taken, because inserting moves the
    // strings and would leave earlier pointers stale. For the same reason a copied argv_list would
    // still point into the original's words.
    explicit argv_list(std::vector<std::string> args) : words(std::move(args)) {
        words.insert(words.begin(), "pebblequest");
        for (std::string& word : words) {
            pointers.push_back(word.data());
        }
        // C and C++ guarantee that argv[argc] is null, so the list ends the same way. argc()
        // counts the words and leaves this entry out.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return pointers.data(); }
};

// The parsed options point into the argument list, so it lives as long as
// they do.
struct parse_run {
    // Held by pointer so that returning or moving a parse_run leaves the list itself where it is,
    // and the addresses stored in the options stay valid.
    std::unique_ptr<argv_list> list;
    bool ok;
    app_options options;
    std::string out;
    std::string err;
};

// Runs the main parsing pass alone; finish_options is left to the tests that need it. Both streams
// are captured here and released before returning, so a caller starts its own capture afterwards.
// Global settings made by the options, such as the input script, stay in place after the call.
parse_run parse(std::vector<std::string> args) {
    parse_run run{};
    run.list = std::make_unique<argv_list>(std::move(args));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.ok = parse_options(run.list->argc(), run.list->argv(), &run.options);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

// A row without stdout_text expects an accepted option to print nothing on standard output.
struct good_case {
    std::vector<std::string> args;
    std::function<void(const app_options&)> check;
    const char* stdout_text = "";
};

// Every option of the table, with a value it accepts.
std::vector<good_case> good_cases() {
    // A row with an empty check tests that the option is accepted and what it prints, not a field.
    // The numeric rows include both ends of the ranges: UINT64_MAX for --limit, UINT32_MAX for
    // --debug-audio-seconds, and 0 where it is a real value.
    return {
        {{"--log-file", "run.log"}, [](const app_options& o) { EXPECT_STREQ(o.log_file, "run.log"); }},
        {{"--trace"}, [](const app_options& o) { EXPECT_TRUE(o.trace); }, "Trace enabled\n"},
        {{"--trace-entries", "entries.txt"}, [](const app_options&) {}},
        // The limits are said once the whole command line is read (finish_options).
        {{"--limit", "123456789012"}, [](const app_options& o) { EXPECT_EQ(o.instruction_limit, 123456789012ull); }},
        {{"--limit", "18446744073709551615"},
         [](const app_options& o) { EXPECT_EQ(o.instruction_limit, UINT64_MAX); }},
        {{"--limit-frames", "300"}, [](const app_options& o) { EXPECT_EQ(o.frame_limit, 300u); }},
        {{"--limit-frames", "0"}, [](const app_options& o) { EXPECT_EQ(o.frame_limit, 0u); }},
        {{"--stop-on-test-breakpoint"}, [](const app_options& o) { EXPECT_TRUE(o.stop_on_test_breakpoint); }},
        {{"--dump-state", "state.json"},
         [](const app_options& o) { EXPECT_STREQ(o.dump_state_path, "state.json"); }},
        {{"--save-state-file", "-odd-name"},
         [](const app_options& o) { EXPECT_STREQ(o.save_state_path, "-odd-name"); }},
        {{"--load-state-file", "in.state"}, [](const app_options& o) { EXPECT_STREQ(o.load_state_path, "in.state"); }},
        {{"--data-mod", "mod.bin"}, [](const app_options& o) { EXPECT_STREQ(o.data_mod_path, "mod.bin"); }},
        {{"--input", "c10:A:5"},
         [](const app_options& o) {
             EXPECT_STREQ(o.input_script, "c10:A:5");
             // Parsing installs the script globally; passing null removes it again, so the rows
             // and tests that follow do not inherit it.
             install_input_script(nullptr);
         },
         "[AUTO] Installed 1 input entries\n"},
        {{"--save-dir", "saves"}, [](const app_options& o) { EXPECT_STREQ(o.save_dir, "saves"); }},
        {{"--rtc-unix-time", "0"},
         [](const app_options& o) {
             // Zero is a valid time, so a separate flag tells a given 0 from an option that was
             // not used.
             EXPECT_TRUE(o.rtc_time_override);
             EXPECT_EQ(o.rtc_unix_time, 0u);
         }},
        {{"--rtc-unix-time", "1700000000"}, [](const app_options& o) { EXPECT_EQ(o.rtc_unix_time, 1700000000u); }},
        {{"--ignore-rtc-persistence"}, [](const app_options& o) { EXPECT_TRUE(o.ignore_rtc_persistence); }},
        {{"--record-input", ""}, [](const app_options&) {}},  // an empty path records nothing, silently
        {{"--dump-frames", "1,2,3"}, [](const app_options&) {}},
        {{"--dump-present-frames", "4"}, [](const app_options&) {}},
        {{"--screenshot-prefix", "shot"}, [](const app_options&) {}},
        {{"--debug-performance"}, [](const app_options& o) { EXPECT_TRUE(o.debug_performance); }},
        {{"--debug-audio"}, [](const app_options& o) { EXPECT_TRUE(o.debug_audio); }},
        {{"--debug-audio-seconds", "4294967295"},
         [](const app_options& o) { EXPECT_EQ(o.debug_audio_seconds, UINT32_MAX); }},
        {{"--debug-audio-trace"}, [](const app_options& o) { EXPECT_TRUE(o.debug_audio_trace); }},
        {{"--audio-stats"}, [](const app_options& o) { EXPECT_TRUE(o.audio_stats); }},
        {{"--no-audio"}, [](const app_options& o) { EXPECT_TRUE(o.no_audio); }},
        {{"--log-slow-frames", "2.5"}, [](const app_options& o) { EXPECT_DOUBLE_EQ(o.slow_frame_ms, 2.5); }},
        {{"--log-slow-frames", "007"}, [](const app_options& o) { EXPECT_DOUBLE_EQ(o.slow_frame_ms, 7.0); }},
        {{"--log-slow-vsync", "0"}, [](const app_options& o) { EXPECT_DOUBLE_EQ(o.slow_vsync_ms, 0.0); }},
        {{"--log-slow-vsync", "0.000001"}, [](const app_options& o) { EXPECT_DOUBLE_EQ(o.slow_vsync_ms, 1e-6); }},
        {{"--log-frame-fallbacks"}, [](const app_options& o) { EXPECT_TRUE(o.log_frame_fallbacks); }},
        {{"--log-lcd-transitions"}, [](const app_options& o) { EXPECT_TRUE(o.log_lcd_transitions); }},
        {{"--report-interpreter-hotspots"},
         [](const app_options& o) { EXPECT_TRUE(o.report_interpreter_hotspots); }},
        {{"--report-performance-counters"},
         [](const app_options& o) { EXPECT_TRUE(o.report_performance_counters); }},
        {{"--estimate-visibility-regions"}, [](const app_options&) {}},
        {{"--scalar-timer"}, [](const app_options& o) { EXPECT_TRUE(o.scalar_timer); }},
        {{"--eager-audio"}, [](const app_options& o) { EXPECT_TRUE(o.eager_audio); }},
        {{"--interpreter-hotspot-limit", "3"}, [](const app_options& o) { EXPECT_EQ(o.hotspot_limit, 3u); }},
        {{"--smooth-lcd-transitions"}, [](const app_options& o) { EXPECT_EQ(o.smooth_lcd_choice, 1); }},
        {{"--no-smooth-lcd-transitions"}, [](const app_options& o) { EXPECT_EQ(o.smooth_lcd_choice, 0); }},
        {{"--model", "dmg"}, [](const app_options& o) { EXPECT_STREQ(o.model, "dmg"); }},  // the cartridge decides
        {{"--differential"},
         [](const app_options& o) {
             // The count after --differential is optional. Without it the run is still selected,
             // the default of 10000 steps stays, and the given flag remains false.
             EXPECT_TRUE(o.differential);
             EXPECT_FALSE(o.differential_steps_given);
             EXPECT_EQ(o.differential_max_steps, 10000u);
         }},
        {{"--differential", "500"},
         [](const app_options& o) {
             EXPECT_TRUE(o.differential_steps_given);
             EXPECT_EQ(o.differential_max_steps, 500u);
         }},
        {{"--differential", "--benchmark"},
         [](const app_options& o) {
             // The next word is another option, so it is not taken as the count; it is parsed in
             // its own right and sets benchmark.
             EXPECT_TRUE(o.differential);
             EXPECT_FALSE(o.differential_steps_given);
             EXPECT_TRUE(o.benchmark);
         }},
        {{"--differential-frames", "10"},
         [](const app_options& o) {
             EXPECT_TRUE(o.differential);  // a frame count alone starts the differential run
             // The frame count has its own field and does not count as a given number of steps.
             EXPECT_FALSE(o.differential_steps_given);
             EXPECT_EQ(o.differential_max_frames, 10u);
         }},
        {{"--differential-state", "s.state"},
         [](const app_options& o) { EXPECT_STREQ(o.differential_state_path, "s.state"); }},
        {{"--differential-log", "50"}, [](const app_options& o) { EXPECT_EQ(o.differential_log_interval, 50u); }},
        {{"--differential-no-memory"}, [](const app_options& o) { EXPECT_FALSE(o.differential_compare_memory); }},
        {{"--differential-log-fallbacks"}, [](const app_options& o) { EXPECT_TRUE(o.differential_log_fallbacks); }},
        {{"--differential-fail-on-fallback"},
         [](const app_options& o) { EXPECT_TRUE(o.differential_fail_on_fallback); }},
        {{"--differential-inject-mismatch", "77"},
         [](const app_options& o) { EXPECT_EQ(o.differential_inject_mismatch_step, 77u); }},
        {{"--benchmark"}, [](const app_options& o) { EXPECT_TRUE(o.benchmark); }},
        {{"--headless"}, [](const app_options& o) { EXPECT_TRUE(o.headless); }},
        {{"--native-presentation", "native"}, [](const app_options& o) { EXPECT_EQ(o.native_presentation, 1); }},
        {{"--native-presentation", "original"}, [](const app_options& o) { EXPECT_EQ(o.native_presentation, 0); }},
        {{"--serial-stdout"}, [](const app_options& o) { EXPECT_TRUE(o.serial_stdout); }},
        {{"--stop-on-serial-verdict"}, [](const app_options& o) { EXPECT_TRUE(o.stop_on_serial_verdict); }},
        // The same value again changes nothing and says nothing.
        {{"--limit-frames", "3", "--limit-frames", "3"}, [](const app_options& o) { EXPECT_EQ(o.frame_limit, 3u); }},
        {{"--smooth-lcd-transitions", "--no-smooth-lcd-transitions"},
         [](const app_options& o) { EXPECT_EQ(o.smooth_lcd_choice, 0); }},
    };
}

// Each row has to pass on three points besides its own check: it is accepted, standard error stays
// empty, and standard output matches in full.
TEST(Options, EveryOptionAcceptsItsValue) {
    for (const good_case& c : good_cases()) {
        // Names the row in a failure message, since the loop runs the same assertions for all of
        // them.
        SCOPED_TRACE(c.args[0]);
        parse_run run = parse(c.args);
        EXPECT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, c.stdout_text);
        c.check(run.options);
    }
}

TEST(Options, Defaults) {
    // With no arguments the list holds the program name alone, so what is read below is the state
    // before any option acts.
    parse_run run = parse({});
    ASSERT_TRUE(run.ok);
    const app_options& o = run.options;
    EXPECT_EQ(o.instruction_limit, 0u);
    EXPECT_EQ(o.frame_limit, 0u);
    EXPECT_EQ(o.debug_audio_seconds, 10u);
    EXPECT_EQ(o.hotspot_limit, 8u);
    // Three states: 1 for --smooth-lcd-transitions, 0 for the --no- form, and -1 as long as
    // neither was given. Testing this field as a plain boolean would read -1 as on.
    EXPECT_EQ(o.smooth_lcd_choice, -1);
    EXPECT_STREQ(o.model, "auto");
    EXPECT_EQ(o.differential_max_steps, 10000u);
    EXPECT_EQ(o.differential_log_interval, 1000u);
    EXPECT_TRUE(o.differential_compare_memory);
    // 0 is the value that "original" selects, so leaving the option out equals asking for it.
    EXPECT_EQ(o.native_presentation, 0);
}

// A value given again replaces the earlier one, and says so when the
// options act (the check before the log file opens says nothing): an
// earlier frame list or output is not taken for one the run keeps. The
// options given are kept by name, in order.
TEST(Options, AValueGivenAgainReplacesTheEarlierOneAndSaysSo) {
    // The err field is the whole standard-error text, so a row also fails when a message appears
    // twice or for the wrong pair of values.
    struct repeat_case {
        std::vector<std::string> args;
        const char* err;
        std::function<void(const app_options&)> check;
    };
    // A message appears when a value changes, not merely when an option is repeated: 3, 7, 7 for
    // --limit-frames gives a single line, about 7 replacing 3. In the --differential row the
    // middle use has no count, so it replaces nothing, and 500 is reported against 300.
    const repeat_case cases[] = {
        {{"--input", "f1:A:1", "--input", "c5:B:2,f3:R:1"},
         "--input given again: the later script replaces the earlier one, which is not used\n",
         [](const app_options& o) { EXPECT_STREQ(o.input_script, "c5:B:2,f3:R:1"); }},
        {{"--data-mod", "first.mod", "--limit", "0", "--data-mod", "second.mod"},
         "--data-mod given again: 'second.mod' applies, 'first.mod' is not applied (a run takes one data mod)\n",
         [](const app_options& o) { EXPECT_STREQ(o.data_mod_path, "second.mod"); }},
        {{"--dump-frames", "2,5", "--dump-frames", "3"},
         "--dump-frames given again: the later value '3' applies, '2,5' is not used\n",
         [](const app_options& o) {
             EXPECT_STREQ(o.dump_frames_text, "3");
             // The earlier list '2,5' must be dropped and not extended: one frame is left, where
             // appending would give three.
             EXPECT_EQ(dump_frame_list.count, 1);
         }},
        {{"--dump-state", "a.json", "--no-audio", "--dump-state", "b.json"},
         "--dump-state given again: the later value 'b.json' applies, 'a.json' is not used\n",
         [](const app_options& o) { EXPECT_STREQ(o.dump_state_path, "b.json"); }},
        {{"--limit-frames", "3", "--limit-frames", "7", "--limit-frames", "7"},
         "--limit-frames given again: the later value '7' applies, '3' is not used\n",
         [](const app_options& o) { EXPECT_EQ(o.frame_limit, 7u); }},
        {{"--differential", "300", "--differential", "--differential", "500"},
         "--differential given again: the later value '500' applies, '300' is not used\n",
         [](const app_options& o) { EXPECT_EQ(o.differential_max_steps, 500u); }},
        // Each --record-input is written (an earlier one when the next
        // starts, holding no input): said, naming the one that records.
        {{"--record-input", "a.txt", "--record-input", "b.txt"},
         "--record-input given again: live input is recorded to 'b.txt'; 'a.txt' is written without any input (a "
         "recording is closed when the next starts)\n",
         [](const app_options& o) { EXPECT_EQ(o.record_input_paths.size(), 2u); }},
        {{"--record-input", "a.txt", "--record-input", ""},
         "--record-input given again: no live input is recorded (the later value is empty); 'a.txt' is written "
         "without any input (a recording is closed when the next starts)\n",
         [](const app_options& o) { EXPECT_EQ(o.record_input_paths.size(), 2u); }},
        {{"--record-input", "", "--record-input", "b.txt"},
         "--record-input given again: live input is recorded to 'b.txt'\n",
         [](const app_options& o) { EXPECT_EQ(o.record_input_paths.size(), 2u); }},
        // A name given again is the recording: it is not said to be empty.
        {{"--record-input", "same.txt", "--record-input", "same.txt"},
         "--record-input given again: live input is recorded to 'same.txt'\n",
         [](const app_options& o) { EXPECT_EQ(o.record_input_paths.size(), 2u); }},
        {{"--record-input", "a.txt", "--record-input", "b.txt", "--record-input", "a.txt"},
         "--record-input given again: live input is recorded to 'a.txt'; 'b.txt' is written without any input (a "
         "recording is closed when the next starts)\n",
         [](const app_options& o) { EXPECT_EQ(o.record_input_paths.size(), 3u); }},
        {{"--record-input", "a.txt", "--record-input", "b.txt", "--record-input", "a.txt", "--record-input", "c.txt"},
         "--record-input given again: live input is recorded to 'c.txt'; 'a.txt' and 'b.txt' are written without "
         "any input (a recording is closed when the next starts)\n",
         [](const app_options& o) { EXPECT_EQ(o.record_input_paths.size(), 4u); }},
    };
    for (const repeat_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        parse_run run = parse(c.args);
        // Clears the script before the assertion below, because a failed ASSERT leaves the test at
        // once and would skip any cleanup placed after it.
        install_input_script(nullptr);
        ASSERT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.err, c.err);
        c.check(run.options);
        // Copied into strings so that the comparison is by text and not by address.
        std::vector<std::string> given(run.options.given.begin(), run.options.given.end());
        std::vector<std::string> names;
        for (const std::string& word : c.args) {
            // Collects the expected option names from the row itself. This works because no value
            // in these rows begins with two dashes; a new row with such a value would be counted
            // as an option.
            if (word.rfind("--", 0) == 0) names.push_back(word);
        }
        EXPECT_EQ(given, names);
        EXPECT_TRUE(option_given(run.options, c.args[0].c_str()));
        // No row uses --headless, so this is the negative case for the lookup.
        EXPECT_FALSE(option_given(run.options, "--headless"));

        // The same arguments go through the checking pass, which must accept them without the
        // repeat message. The list is declared before the options because they point into it.
        argv_list list(c.args);
        app_options checked;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(check_options(list.argc(), list.argv(), &checked));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

struct bad_case {
    std::vector<std::string> args;
    const char* message;  // the whole standard-error text
};

TEST(Options, BadInputStopsWithAMessageNamingIt) {
    // The rows show how a stray word is sorted: one starting with a dash is an unknown option, any
    // other gets the text about game files. A required value is taken even if it looks like an
    // option, so '--benchmark' is a bad number for --limit. The optional count is not: '-3' after
    // --differential is left over and refused as an option. In a frame list the first bad entry is
    // named, so 'abc' hides the ones behind it.
    const bad_case cases[] = {
        {{"--bogus"}, "Unknown option '--bogus' (docs/options.md lists the options)\n"},
        {{"-h"}, "Unknown option '-h' (docs/options.md lists the options)\n"},
        {{"--limit-frames=3"}, "Unknown option '--limit-frames=3' (docs/options.md lists the options)\n"},
        {{"--differential", "-3"}, "Unknown option '-3' (docs/options.md lists the options)\n"},
        {{"game.gbc"},
         "'game.gbc' is not an option: this program plays only its built-in game and takes no game file "
         "(docs/game-image.md says how to build your image in); options begin with -- (docs/options.md lists "
         "them)\n"},
        {{"--headless", "/roms/Pebblequest.gbc", "--limit-frames", "3"},
         "'/roms/Pebblequest.gbc' is not an option: this program plays only its built-in game and takes no "
         "game file (docs/game-image.md says how to build your image in); options begin with -- "
         "(docs/options.md lists them)\n"},
        {{"--limit-frames"}, "Missing value for --limit-frames\n"},
        {{"--log-file"}, "Missing value for --log-file\n"},
        {{"--model"}, "Missing value for --model\n"},
        {{"--limit", "--benchmark"},
         "Invalid value for --limit: '--benchmark' (expected a whole number from 0 to 18446744073709551615)\n"},
        {{"--limit-frames", "12x"},
         "Invalid value for --limit-frames: '12x' (expected a whole number from 0 to 18446744073709551615)\n"},
        {{"--limit-frames", ""},
         "Invalid value for --limit-frames: '' (expected a whole number from 0 to 18446744073709551615)\n"},
        {{"--limit-frames", " 5"},
         "Invalid value for --limit-frames: ' 5' (expected a whole number from 0 to 18446744073709551615)\n"},
        {{"--limit", "-1"},
         "Invalid value for --limit: '-1' (expected a whole number from 0 to 18446744073709551615)\n"},
        {{"--limit", "+1"},
         "Invalid value for --limit: '+1' (expected a whole number from 0 to 18446744073709551615)\n"},
        {{"--limit", "18446744073709551616"},
         "Invalid value for --limit: '18446744073709551616' (expected a whole number from 0 to "
         "18446744073709551615)\n"},
        {{"--debug-audio-seconds", "4294967296"},
         "Invalid value for --debug-audio-seconds: '4294967296' (expected a whole number from 0 to 4294967295)\n"},
        {{"--interpreter-hotspot-limit", "eight"},
         "Invalid value for --interpreter-hotspot-limit: 'eight' (expected a whole number from 0 to 4294967295)\n"},
        {{"--differential", "abc"},
         "Invalid value for --differential: 'abc' (expected a whole number from 0 to 18446744073709551615)\n"},
        {{"--differential-frames", "1e3"},
         "Invalid value for --differential-frames: '1e3' (expected a whole number from 0 to "
         "18446744073709551615)\n"},
        {{"--differential-log", "0x10"},
         "Invalid value for --differential-log: '0x10' (expected a whole number from 0 to 18446744073709551615)\n"},
        {{"--differential-inject-mismatch", "3.0"},
         "Invalid value for --differential-inject-mismatch: '3.0' (expected a whole number from 0 to "
         "18446744073709551615)\n"},
        {{"--log-slow-frames", "fast"},
         "Invalid value for --log-slow-frames: 'fast' (expected milliseconds as an unsigned decimal, such as 2 or "
         "0.5)\n"},
        {{"--log-slow-vsync", "2ms"},
         "Invalid value for --log-slow-vsync: '2ms' (expected milliseconds as an unsigned decimal, such as 2 or "
         "0.5)\n"},
        {{"--rtc-unix-time", ""}, "Invalid RTC Unix time: \n"},
        {{"--rtc-unix-time", "12abc"}, "Invalid RTC Unix time: 12abc\n"},
        {{"--rtc-unix-time", "-5"}, "Invalid RTC Unix time: -5\n"},
        {{"--rtc-unix-time", "99999999999999999999"}, "Invalid RTC Unix time: 99999999999999999999\n"},
        {{"--native-presentation", "Native"}, "Unknown native presentation 'Native' (expected native or original)\n"},
        {{"--model", "DMG"}, "Unknown model 'DMG' (expected auto, dmg, or cgb)\n"},
        {{"--dump-frames", "abc,,-5,99999999999"},
         "Invalid frame list for --dump-frames: 'abc' is not a frame number (0 to 2147483647)\n"},
        {{"--dump-present-frames", "3,,4"},
         "Invalid frame list for --dump-present-frames: '' is not a frame number (0 to 2147483647)\n"},
        {{"--dump-frames", ""},
         "Invalid frame list for --dump-frames: it is empty (expected frame numbers separated by commas)\n"},
        {{"--dump-present-frames", ""},
         "Invalid frame list for --dump-present-frames: it is empty (expected frame numbers separated by commas)\n"},
        {{"--input", "10:Q:5"},
         "[AUTO] Invalid input token '10:Q:5' (line 1, buttons field)\nInvalid input script\n"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        parse_run run = parse(c.args);
        EXPECT_FALSE(run.ok);
        // Full equality means that parsing reports the first problem and then stays silent, with
        // no second message after it.
        EXPECT_EQ(run.err, c.message);
    }
}

// The check before the log file opens acts on nothing: no line is printed,
// no file opened, no trace, script, recording or frame list set up.
TEST(Options, CheckingActsOnNothing) {
    const std::string recording = testing::TempDir() + "pq_options_check_recording.txt";
    const std::string trace = testing::TempDir() + "pq_options_check_trace.txt";
    // A file left by an earlier run would look like one created by the check, since the proof at
    // the end is that the file does not exist.
    std::remove(recording.c_str());
    set_dump_frames("");
    // Puts together options that act at once in the main pass, such as the trace line, the script,
    // the frame lists and the recording, so one call can show that checking triggers none of them.
    argv_list list({"--trace", "--limit", "5", "--limit-frames", "3", "--input", "c10:A:5", "--dump-frames", "7",
                    "--dump-present-frames", "8", "--record-input", recording, "--trace-entries", trace,
                    "--screenshot-prefix", "elsewhere"});
    app_options checked;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(check_options(list.argc(), list.argv(), &checked));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(checked.frame_limit, 3u);  // the values themselves are read
    EXPECT_EQ(input_script_count, 0);
    EXPECT_EQ(dump_frame_list.count, 0);
    EXPECT_EQ(dump_present_frame_list.count, 0);
    EXPECT_EQ(entry_trace_path, nullptr);
    EXPECT_EQ(screenshot_prefix, "screenshot");
    // Opening for reading does not create the file, so this probe cannot cause what it tests for.
    std::FILE* file = std::fopen(recording.c_str(), "r");
    EXPECT_EQ(file, nullptr);
    // Reached with an open file only after the expectation above has failed; closing it keeps that
    // failure from leaking a handle.
    if (file != nullptr) std::fclose(file);
}

TEST(Options, ParsingStopsAtTheFirstBadOption) {
    // The option before the bad one has already acted and the one after it is never read, so the
    // limit is 2 and not 9. After a refusal the options are therefore partly filled, not back at
    // their defaults.
    parse_run run = parse({"--limit-frames", "2", "--bogus", "--limit-frames", "9"});
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.options.frame_limit, 2u);
}

TEST(Options, ValueIsTakenWhateverItLooksLike) {
    // '--trace' is the path here because --dump-state takes the next word unseen. That --model is
    // then read normally shows the parser stepped over exactly one word.
    parse_run run = parse({"--dump-state", "--trace", "--model", "cgb"});
    ASSERT_TRUE(run.ok);
    EXPECT_STREQ(run.options.dump_state_path, "--trace");
    EXPECT_FALSE(run.options.trace);
    EXPECT_STREQ(run.options.model, "cgb");
}

// Every option that takes a number reads it in digits alone: no sign, no
// blank, no other base, no exponent, nothing past the largest value.
TEST(Options, EveryNumberIsDigitsOnly) {
    const char* options[] = {
        "--limit", "--limit-frames", "--debug-audio-seconds", "--interpreter-hotspot-limit", "--rtc-unix-time",
        "--log-slow-frames", "--log-slow-vsync", "--dump-frames", "--dump-present-frames", "--differential",
        "--differential-frames", "--differential-log", "--differential-inject-mismatch",
    };
    // Each text fails for a reason of its own: exponent, base prefix, sign, blank on either side,
    // empty, one past UINT64_MAX, or a point without digits on both sides. The last few matter
    // most to the millisecond options, which do accept a proper decimal such as 2.5.
    const char* texts[] = {
        "1e3", "0x10", "+5", " 5", "5 ", "-0", "", "18446744073709551616", "5.", ".5", "1.2.3", "0.5e1", "inf",
    };
    for (const char* option : options) {
        for (const char* text : texts) {
            // The quotes make a leading or trailing blank visible in the failure message.
            SCOPED_TRACE(std::string(option) + " '" + text + "'");
            // The refusal may come by different routes. With --differential, '-0' is not taken as
            // a count and is refused as an unknown option, yet the message still quotes it.
            parse_run run = parse({option, text});
            EXPECT_FALSE(run.ok);
            EXPECT_FALSE(run.err.empty());
            EXPECT_NE(run.err.find(text), std::string::npos) << run.err;  // the refusal quotes the value
        }
    }
}

// An option whose value is missing is refused with the same line whatever
// the option, and the log file is read the same way.
TEST(Options, MissingValueIsRefusedByEveryOption) {
    // Options with a required value belong in this list. --differential is absent because its
    // count may be left out, so ending the line with it is valid.
    const char* options[] = {
        "--log-file", "--trace-entries", "--limit", "--limit-frames", "--dump-state", "--save-state-file",
        "--load-state-file", "--data-mod", "--save-dir", "--rtc-unix-time", "--input", "--record-input",
        "--dump-frames", "--dump-present-frames", "--screenshot-prefix", "--debug-audio-seconds",
        "--log-slow-frames", "--log-slow-vsync", "--interpreter-hotspot-limit", "--model", "--native-presentation",
        "--differential-frames", "--differential-state", "--differential-log", "--differential-inject-mismatch",
    };
    for (const char* option : options) {
        SCOPED_TRACE(option);
        // The option is the last word in both forms, so there is nothing left for it to take. The
        // second form puts a complete --log-file pair in front, which must not change the message,
        // even when the option is --log-file itself.
        for (const std::vector<std::string>& args : {std::vector<std::string>{option},
                                                      std::vector<std::string>{"--log-file", "a.log", option}}) {
            parse_run run = parse(args);
            EXPECT_FALSE(run.ok);
            EXPECT_EQ(run.err, std::string("Missing value for ") + option + "\n");
        }
    }
}

// The log file is the one the parser reads: an argument that is the value
// of another option is no option, whatever it looks like.
TEST(Options, LogFileIsReadAsTheParserReadsIt) {
    struct scan_case {
        std::vector<std::string> args;
        const char* path;  // null: none
    };
    // In the row starting with --dump-state, the word '--log-file' is the dump path, so there is
    // no log file. After --screenshot-prefix the first '--log-file' is the prefix and the second
    // one takes 'x'. When the option is given twice the last path wins, and an empty path still
    // counts as given, unlike null.
    const scan_case cases[] = {
        {{}, nullptr},
        {{"--log-file", "a.log"}, "a.log"},
        {{"--log-file", "a.log", "--trace", "--log-file", "b.log"}, "b.log"},
        {{"--log-file", ""}, ""},
        {{"--log-file", "--log-file"}, "--log-file"},
        {{"--dump-state", "--log-file", "--limit-frames", "10"}, nullptr},
        {{"--screenshot-prefix", "--log-file", "--log-file", "x"}, "x"},
        {{"--log-file", "--limit-frames", "--dump-state", "--log-file"}, "--limit-frames"},
        {{"--differential", "--log-file", "d.log"}, "d.log"},  // no count: the option follows
    };
    for (const scan_case& c : cases) {
        argv_list list(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        app_options checked;
        // The path is looked up after the whole line has passed the check, and the test stops here
        // if a row is not valid.
        ASSERT_TRUE(check_options(list.argc(), list.argv(), &checked));
        const char* path = find_log_file_path(list.argc(), list.argv());
        if (c.path == nullptr) {
            EXPECT_EQ(path, nullptr);
            EXPECT_EQ(checked.log_file, nullptr);
        } else {
            ASSERT_NE(path, nullptr);
            EXPECT_STREQ(path, c.path);
            // Compares addresses, not text: both functions must have picked the same word of the
            // argument list. Equal text from different positions, as '--log-file' can appear
            // twice, would not be enough.
            EXPECT_EQ(path, checked.log_file);
        }
    }
}

TEST(Options, MainPassSkipsTheLogFileValue) {
    // The main pass has to consume the value together with the option. If it skipped just the
    // option name, it would read '--trace' as an option and switch tracing on.
    parse_run run = parse({"--log-file", "--trace"});
    ASSERT_TRUE(run.ok);
    EXPECT_FALSE(run.options.trace);
    // The screenshot prefix takes "--log-file" as its text; "-x" is unknown.
    parse_run odd = parse({"--screenshot-prefix", "--log-file", "-x"});
    EXPECT_FALSE(odd.ok);
    EXPECT_EQ(odd.err, "Unknown option '-x' (docs/options.md lists the options)\n");
}

TEST(Options, DebugPerformanceBundle) {
    struct bundle_case {
        std::vector<std::string> args;
        double frame_ms;
        double vsync_ms;
    };
    // A threshold given by the user is kept, and the bundle supplies the other: 1 ms for frames
    // and 0.1 ms for V-Sync. The last row gives its threshold before the bundle, so the order on
    // the command line must not matter.
    const bundle_case cases[] = {
        {{"--debug-performance"}, 1.0, 0.1},
        {{"--debug-performance", "--log-slow-frames", "5"}, 5.0, 0.1},
        {{"--log-slow-vsync", "2", "--debug-performance"}, 1.0, 2.0},
    };
    for (const bundle_case& c : cases) {
        parse_run run = parse(c.args);
        ASSERT_TRUE(run.ok);
        testing::internal::CaptureStderr();
        // The bundle takes effect here, after the whole line is parsed, which is how it can tell
        // the thresholds that were given from those it must fill in.
        finish_options(&run.options);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(run.options.audio_stats);
        EXPECT_TRUE(run.options.log_frame_fallbacks);
        EXPECT_TRUE(run.options.log_lcd_transitions);
        EXPECT_TRUE(run.options.report_interpreter_hotspots);
        EXPECT_DOUBLE_EQ(run.options.slow_frame_ms, c.frame_ms);
        EXPECT_DOUBLE_EQ(run.options.slow_vsync_ms, c.vsync_ms);
        // The thresholds are printed with three decimals, so 5 appears as frame>=5.000ms. The
        // buffer is well above the length of this line.
        char expected[200];
        std::snprintf(expected, sizeof expected,
                      "[PERF] Enabled performance debug logging (frame>=%.3fms, vsync>=%.3fms, fallbacks, LCD "
                      "transitions, audio stats)\n",
                      c.frame_ms, c.vsync_ms);
        EXPECT_EQ(err, expected);
    }
    // A threshold alone must not start the bundle: no line is printed and the audio statistics
    // stay off.
    parse_run plain = parse({"--log-slow-frames", "3"});
    testing::internal::CaptureStderr();
    finish_options(&plain.options);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(plain.options.audio_stats);
}

// The bundle switches on what of it acts in the run, and its line says what
// it left off and in which run: a headless run waits for no V-Sync and plays
// no sound, a benchmark run prints no frame line either.
TEST(Options, DebugPerformanceBundleSaysWhatActsInTheRun) {
    struct run_case {
        std::vector<std::string> args;
        const char* line;
        // Slow frames and fallback lines are switched together in these runs, so one expectation
        // covers both.
        bool frame_lines;  // slow frames and fallbacks
        bool vsync;
        bool audio_stats;
    };
    // Each line has to name what is on, then the kind of run and what was left off. When
    // --headless and --no-audio are both given, the headless run is the reason named and the audio
    // statistics are listed once.
    const run_case cases[] = {
        {{"--headless"},
         "(frame>=1.000ms, fallbacks, LCD transitions); left off in a headless run: vsync, audio stats",
         true, false, false},
        {{"--benchmark"},
         "(LCD transitions); left off in a benchmark run: frame, vsync, fallbacks, audio stats", false, false,
         false},
        {{"--no-audio"},
         "(frame>=1.000ms, vsync>=0.100ms, fallbacks, LCD transitions); left off in a run without sound "
         "(--no-audio): audio stats",
         true, true, false},
        {{"--headless", "--no-audio"},
         "(frame>=1.000ms, fallbacks, LCD transitions); left off in a headless run: vsync, audio stats", true, false,
         false},
    };
    for (const run_case& c : cases) {
        std::vector<std::string> args = c.args;
        // Added last, so the bundle follows the option that limits it. It also ensures that
        // args[1] exists for the trace text below.
        args.push_back("--debug-performance");
        SCOPED_TRACE(args[0] + " " + args[1]);
        parse_run run = parse(args);
        ASSERT_TRUE(run.ok);
        testing::internal::CaptureStderr();
        finish_options(&run.options);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("[PERF] Enabled performance debug logging ") + c.line + "\n");
        const app_options& o = run.options;
        // A threshold above zero counts as on. In a benchmark run both thresholds stay at or below
        // zero, although the bundle would otherwise fill them in.
        EXPECT_EQ(o.slow_frame_ms > 0.0, c.frame_lines);
        EXPECT_EQ(o.log_frame_fallbacks, c.frame_lines);
        EXPECT_EQ(o.slow_vsync_ms > 0.0, c.vsync);
        EXPECT_EQ(o.audio_stats, c.audio_stats);
        // These two act in each of the runs listed, so they are expected without a column in the
        // table.
        EXPECT_TRUE(o.log_lcd_transitions);
        EXPECT_TRUE(o.report_interpreter_hotspots);
    }
}

// Once the command line is read the start says the limits the run keeps,
// each once with the value that applies (none in a differential run, which
// holds them off), and a 0 that means something else than "none".
TEST(Options, TheStartSaysTheLimitsThatApplyAndWhatASurprisingZeroMeans) {
    struct start_case {
        std::vector<std::string> args;
        const char* out;
        const char* err;
    };
    // A limit is announced if it was given, even as 0, and a run without one prints no limit line.
    // The instruction limit comes first whatever the order typed, as the second row shows. The
    // value that finally applies decides: 0 seconds followed by 3 gives no note about zero. A 0
    // for --differential-log needs no note either.
    const start_case cases[] = {
        {{"--limit-frames", "3", "--limit-frames", "40"}, "Frame limit: 40\n", ""},
        {{"--limit-frames", "0", "--headless", "--limit", "5"}, "Instruction limit: 5\nFrame limit: 0 (no limit)\n", ""},
        {{"--limit", "0", "--limit-frames", "4"}, "Instruction limit: 0 (no limit)\nFrame limit: 4\n", ""},
        {{"--benchmark", "--limit-frames", "9"}, "Frame limit: 9\n", ""},
        {{"--differential-frames", "3", "--limit", "0"}, "", ""},
        {{"--limit-frames", "0", "--differential"}, "", ""},
        {{"--debug-audio", "--debug-audio-seconds", "0"},
         "",
         "[AUDIO] --debug-audio-seconds 0 sets no length of its own: the capture takes the default 10 seconds\n"},
        {{"--debug-audio", "--debug-audio-seconds", "0", "--debug-audio-seconds", "3"}, "", ""},
        {{"--report-interpreter-hotspots", "--interpreter-hotspot-limit", "0"},
         "",
         "[INTERP] --interpreter-hotspot-limit 0 lists no hotspot: the report at the end gives its other lines "
         "alone\n"},
        {{"--differential", "--differential-inject-mismatch", "0"},
         "",
         "[DIFF] --differential-inject-mismatch 0 injects no mismatch (steps count from 1): the run compares as "
         "without it\n"},
        {{"--differential", "--differential-log", "0", "--differential-inject-mismatch", "1"}, "", ""},
    };
    for (const start_case& c : cases) {
        // Uses the second word as well, because several rows begin with the same option; a new row
        // therefore needs at least two words.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        parse_run run = parse(c.args);
        ASSERT_TRUE(run.ok) << run.err;
        // Capturing starts after parsing, so the message about a repeated --limit-frames in the
        // first row ends up in run.err and not in the text compared here.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        finish_options(&run.options);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
}

TEST(Options, StrictNumberReaders) {
    struct number_case {
        const char* text;
        bool ok;
        uint64_t value;
    };
    // Leading zeros are plain decimal, so '007' is 7. 18446744073709551616 is 2^64, one more than
    // the type holds, and would wrap to 0 if the overflow went unnoticed.
    const number_case cases[] = {
        {"0", true, 0},         {"007", true, 7},       {"18446744073709551615", true, UINT64_MAX},
        {"", false, 0},         {"1 ", false, 0},       {"18446744073709551616", false, 0},
        {"99999999999999999999", false, 0},             {"-0", false, 0},
        {"1_000", false, 0},
    };
    for (const number_case& c : cases) {
        // A start value that no row produces: after a refusal it must still be there, which shows
        // that a failed read does not write a partial number.
        uint64_t value = 12345;
        EXPECT_EQ(parse_u64_decimal(c.text, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            EXPECT_EQ(value, 12345u) << c.text;
        }
    }
    uint32_t small = 0;
    EXPECT_TRUE(read_u32_decimal("4294967295", &small));
    EXPECT_EQ(small, UINT32_MAX);
    // 2^32 is a valid 64-bit number, so the refusal has to come from the 32-bit range and not from
    // the digits.
    EXPECT_FALSE(read_u32_decimal("4294967296", &small));
    double ms = 0;
    EXPECT_TRUE(read_milliseconds("0.25", &ms));
    EXPECT_DOUBLE_EQ(ms, 0.25);
    // The whole part may go up to UINT64_MAX with a fraction behind it. A double cannot hold the
    // half at this size, so the next line compares the rounded values.
    EXPECT_TRUE(read_milliseconds("18446744073709551615.5", &ms));
    EXPECT_DOUBLE_EQ(ms, 18446744073709551615.5);
    EXPECT_TRUE(read_milliseconds("1.0000000000000000000000001", &ms));  // checked to the end, counted to 18
    EXPECT_DOUBLE_EQ(ms, 1.0);
    // The x stands beyond the eighteenth decimal, where digits no longer change the result, and it
    // must be refused all the same.
    EXPECT_FALSE(read_milliseconds("1.000000000000000000000000x", &ms));
    // strtod would accept this text and the one below as infinity; the reader refuses both because
    // they are not plain decimals.
    EXPECT_FALSE(read_milliseconds("inf", &ms));
    EXPECT_FALSE(read_milliseconds("1e999", &ms));
}

}  // namespace
