// Input scripts: the token grammar, installation with its messages, the
// file form, and the evaluation at each poll.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/core_test_support.h"
#include "diag/diag.h"
#include "diag/diag_test_support.h"

namespace {

using diag_test::scratch_dir;

// Installs quietly; gives the text printed on standard error.
std::string install_errors(const char* text, bool* ok) {
    // Both streams are taken before the call, because a refusal goes to standard error while a
    // success prints its count on standard output. Only the error text is handed back; the other
    // capture is read and dropped so that it does not litter the test log.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    *ok = install_input_script(text);
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
}

// The --input text that names a script file.
std::string at_file(const std::string& path) {
    std::string text = "@";
    text += path;
    return text;
}

// For cases where only acceptance matters. A true result leaves the entries installed in the
// shared script, so a caller can go on to read input_script_entries.
bool installs(const char* text) {
    bool ok = false;
    install_errors(text, &ok);
    return ok;
}

// A token and the one entry it must parse into. As the rows show, kind is 0 for entries timed by
// frames (a bare number or "f") and 1 for those timed by cycles ("c" and the periodic "p").
struct token_row {
    const char* token;
    uint32_t kind;
    // A single press has end equal to start and period 0; only the "p" form fills in different
    // values.
    uint64_t start, end, period, duration;
    // Masks are active low: a cleared bit is a held key. A clears bit 0 (0xFE), B bit 1 (0xFD), S
    // and T together bits 2 and 3 (0xF3), so all four give 0xF0.
    uint8_t dpad, buttons;
};

TEST(InputScript, TokenGrammar) {
    // The accepted side of each limit. Start 18446744073709551614 with duration 1 sums to exactly
    // the largest 64-bit value, and fifteen letters fit in the buttons field. Letters may repeat,
    // since clearing a bit twice changes nothing, and blanks around fields are ignored.
    const token_row rows[] = {
        {"120:A:5", 0, 120, 120, 0, 5, 0xFF, 0xFE},
        {"f120:A:5", 0, 120, 120, 0, 5, 0xFF, 0xFE},
        {"F 7 : UD : 2", 0, 7, 7, 0, 2, 0xF3, 0xFF},
        {"c5000:UB:300", 1, 5000, 5000, 0, 300, 0xFB, 0xFD},
        {"p0-20/10:A:4", 1, 0, 20, 10, 4, 0xFF, 0xFE},
        {"p 1 - 9 / 5 :ST:3", 1, 1, 9, 5, 3, 0xFF, 0xF3},
        {"f1:AAAA:1", 0, 1, 1, 0, 1, 0xFF, 0xFE},
        {"1:UDLRABST:1", 0, 1, 1, 0, 1, 0xF0, 0xF0},
        {"18446744073709551614:A:1", 0, 18446744073709551614ull, 18446744073709551614ull, 0, 1, 0xFF, 0xFE},
        {"1:AAAAAAAAAAAAAAA:1", 0, 1, 1, 0, 1, 0xFF, 0xFE},
    };
    for (const token_row& r : rows) {
        SCOPED_TRACE(r.token);
        // Asserted rather than expected, because a refused token leaves no entry and entry 0 is
        // read below.
        ASSERT_TRUE(installs(r.token));
        ASSERT_EQ(input_script_count, 1);
        const input_script_entry& e = input_script_entries[0];
        EXPECT_EQ(e.kind, r.kind);
        EXPECT_EQ(e.start, r.start);
        EXPECT_EQ(e.end, r.end);
        EXPECT_EQ(e.period, r.period);
        EXPECT_EQ(e.duration, r.duration);
        EXPECT_EQ(e.dpad_mask, r.dpad);
        EXPECT_EQ(e.button_mask, r.buttons);
    }
    // Many of these sit one step past an accepted row: one more in the start overflows the sum,
    // one more letter overfills the field. A period equal to the duration is refused too, since
    // such pulses would join with no release between them.
    const char* invalid[] = {
        " p 1 - 9 / 5 :S T:3",  // blank inside the buttons field
        "18446744073709551615:A:1",  // start + duration overflows
        "18446744073709551616:A:1",  // beyond 64 bits
        "1:A:0",
        "+1:A:1",
        "1x:A:1",
        "c:A:1",
        "1:a:1",
        "1:X:1",
        "1::1",
        "1:AAAAAAAAAAAAAAAA:1",  // 16 letters
        "1:A:1:2",
        "1:A",
        "   ",
        "p9-8/5:A:1",  // end below start
        "p0-8/3:A:3",  // period not above the duration
        "p0-8:A:1",  // no period
        "p0-8/5/6:A:1",
        "p0-8-9/5:A:1",
    };
    for (const char* token : invalid) {
        EXPECT_FALSE(installs(token)) << token;
        // The last accepted row left one entry installed, so the first refused token also has to
        // clear it.
        EXPECT_EQ(input_script_count, 0);
    }
    // The installed script is global state; a null text removes it so that nothing carries over
    // into the next test.
    install_input_script(nullptr);
}

TEST(InputScript, ParseU64Decimal) {
    // Starts at a value the parse cannot give, so the maximum below has to have been written by
    // the call. The two leading zeros make the text 22 characters long, which shows that the value
    // is limited and not the number of digits.
    uint64_t v = 7;
    EXPECT_TRUE(parse_u64_decimal("0018446744073709551615", &v));
    EXPECT_EQ(v, UINT64_MAX);
    // The whole text must be digits: no sign, blank or base prefix, and at least one digit. The
    // last one is 2^64, one past what fits.
    for (const char* bad : {"", "-1", "+1", " 1", "1 ", "0x10", "18446744073709551616"}) {
        EXPECT_FALSE(parse_u64_decimal(bad, &v)) << bad;
    }
    EXPECT_FALSE(parse_u64_decimal(nullptr, &v));
    EXPECT_FALSE(parse_u64_decimal("1", nullptr));
}

// An error names the first bad token alone, the line it is on and the field
// that is wrong.
TEST(InputScript, MessagesNameTheLineAndFieldOfTheFirstBadToken) {
    struct row {
        const char* text;
        const char* error;
    };
    // Nothing at all between commas is an "empty token", while blanks alone are a "blank token"
    // quoted as ''. A token's line is that of its first visible character, but a blank one gets
    // the line it begins on. 18446744073709551615 overflows with even the shortest duration, so
    // the when field alone is named; 18446744073709551000 fails only together with 1000, so both
    // fields are.
    const row rows[] = {
        {"", "[AUTO] Invalid input script: empty token (line 1)\n"},
        {",1:A:1", "[AUTO] Invalid input script: empty token (line 1)\n"},
        {"1:A:1,", "[AUTO] Invalid input script: empty token (line 1)\n"},
        {"1:A:1,\n2:A:1,,2:B:1", "[AUTO] Invalid input script: empty token (line 2)\n"},
        {"1:A:1,c9:Q:1,x", "[AUTO] Invalid input token 'c9:Q:1' (line 1, buttons field)\n"},
        {"1:A:1, 2:B:0 ", "[AUTO] Invalid input token '2:B:0' (line 1, duration field)\n"},
        {"1:A:1,  ", "[AUTO] Invalid input token '' (line 1, blank token)\n"},
        {"c1:A:1,\n", "[AUTO] Invalid input token '' (line 1, blank token)\n"},
        {"c1:A:1,\nc2:A:1,\r\n  x9:A:1", "[AUTO] Invalid input token 'x9:A:1' (line 3, when field)\n"},
        {"5", "[AUTO] Invalid input token '5' (line 1, no buttons and duration fields)\n"},
        {"5:A", "[AUTO] Invalid input token '5:A' (line 1, no duration field)\n"},
        {"c:A:1", "[AUTO] Invalid input token 'c:A:1' (line 1, when field)\n"},
        {"p0-8:A:1", "[AUTO] Invalid input token 'p0-8:A:1' (line 1, when field)\n"},
        {"c1:A:1:2", "[AUTO] Invalid input token 'c1:A:1:2' (line 1, duration field)\n"},
        {"1:AAAAAAAAAAAAAAAA:1", "[AUTO] Invalid input token '1:AAAAAAAAAAAAAAAA:1' (line 1, buttons field)\n"},
        {"18446744073709551615:A:1", "[AUTO] Invalid input token '18446744073709551615:A:1' (line 1, when field)\n"},
        {"18446744073709551000:A:1000",
         "[AUTO] Invalid input token '18446744073709551000:A:1000' (line 1, when and duration fields)\n"},
        {"p0-8/5:A:5", "[AUTO] Invalid input token 'p0-8/5:A:5' (line 1, when and duration fields)\n"},
        // A script written one token a line (no commas) is one token: the
        // message shows its first line and says what separates tokens.
        {"c10:A:5\nc20:B:5\nc30:U:5\n",
         "[AUTO] Invalid input token 'c10:A:5' (line 1, duration field; tokens are separated by commas, not by "
         "line ends)\n"},
        {"c1:A:1,\r\nc10:Q:5\r\nc20:B:5",
         "[AUTO] Invalid input token 'c10:Q:5' (line 2, buttons field; tokens are separated by commas, not by "
         "line ends)\n"},
        {"c99999999999999999999999999999999999999999999999999999999999999999999999:A:1",
         "[AUTO] Invalid input token 'c999999999999999999999999999999999999999999999999999999999999999...' (line 1, "
         "when field)\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // Starts true, so the false expected below has to come from the call.
        bool ok = true;
        EXPECT_EQ(install_errors(r.text, &ok), r.error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(input_script_count, 0);
    }
    // Captured here directly, because install_errors throws the success line away.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(install_input_script("1:A:1,c2:B:3"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Installed 2 input entries\n");
    install_input_script(nullptr);
}

TEST(InputScript, InvalidScriptReplacesNothingAndClearsTheOldOne) {
    ASSERT_TRUE(installs("0:A:100"));
    // Set by hand to stand for A being held, because installing a script does not poll it. Without
    // the reset to 0xFF on a refusal the button would stay down with no entry left to release it.
    script_button_mask = 0xFE;
    // The first token is valid, yet it must not be installed: a script goes in whole or not at
    // all.
    EXPECT_FALSE(installs("1:A:1,bad"));
    EXPECT_EQ(input_script_count, 0);
    EXPECT_EQ(script_button_mask, 0xFF);
    // Removing the script counts as success, so the call returns true.
    EXPECT_TRUE(install_input_script(nullptr));
    EXPECT_EQ(input_script_count, 0);
}

TEST(InputScript, LongScriptsInstallWhole) {
    std::string text;
    // Presses of 5 cycles start every 10 cycles, so entry i starts at i * 10 and the last, 4999,
    // at 49990.
    for (int i = 0; i < 5000; ++i) {
        if (i) text += ',';
        text += 'c';
        text += std::to_string(i * 10);
        text += ":A:5";
    }
    ASSERT_TRUE(installs(text.c_str()));
    EXPECT_EQ(input_script_count, 5000);
    EXPECT_EQ(input_script_entries[4999].start, 49990u);
    install_input_script(nullptr);
}

// A pipe or a device never holds the program up, and a file larger than any
// script is refused without being read whole.
TEST(InputScript, FileFormTakesOnlyRegularFilesOfScriptSize) {
    scratch_dir dir("script_file_kinds");
    const std::string fifo = dir.file("pipe");
    // Nobody opens the writing end, so an ordinary blocking open for reading would wait forever
    // and hang the test here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bool ok = true;
    EXPECT_EQ(install_errors(at_file(fifo).c_str(), &ok),
              "[AUTO] Invalid input script: cannot read file '" + fifo + "' (it is not a regular file)\n");
    // This device never reaches an end of file, so reading until the end would not finish either.
    EXPECT_EQ(install_errors("@/dev/zero", &ok),
              "[AUTO] Invalid input script: cannot read file '/dev/zero' (it is not a regular file)\n");
    const std::string huge = dir.file("huge.txt");
    diag_test::write_text(huge, "c1:A:1,");
    // Growing the file pads it with zero bytes up to one byte over the limit. It still begins with
    // a good token, and the message has to name the size, not the contents.
    std::filesystem::resize_file(huge, input_script_max_bytes + 1);
    EXPECT_EQ(install_errors(at_file(huge).c_str(), &ok), "[AUTO] Invalid input script: cannot read file '" + huge +
                                                              "' (larger than 16777216 bytes)\n");
    // Holds the result of the last of the three installs only; the messages stand for the other
    // two.
    EXPECT_FALSE(ok);
    EXPECT_EQ(input_script_count, 0);
}

TEST(InputScript, FileForm) {
    scratch_dir dir("script_file");
    // The line end after the last token is only a trailing blank. With a comma before it, a blank
    // token would follow and the script would be refused.
    diag_test::write_text(dir.file("s.txt"), "c10:A:5,c20:B:5\n");
    ASSERT_TRUE(installs(at_file(dir.file("s.txt")).c_str()));
    EXPECT_EQ(input_script_count, 2);
    // A recording in which nothing was held is a file holding a line end.
    diag_test::write_text(dir.file("blank.txt"), "\n");
    // Blank contents are accepted from a file but refused as direct text, where "" and "   " are
    // errors. The count also drops from 2 to 0, so the new, empty script has replaced the one
    // before.
    ASSERT_TRUE(installs(at_file(dir.file("blank.txt")).c_str()));
    EXPECT_EQ(input_script_count, 0);
    bool ok = true;
    std::string missing = at_file(dir.file("missing.txt"));
    EXPECT_EQ(install_errors(missing.c_str(), &ok),
              "[AUTO] Invalid input script: cannot read file '" + dir.file("missing.txt") +
                  "' (No such file or directory)\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(install_errors(at_file(dir.path.string()).c_str(), &ok),
              "[AUTO] Invalid input script: cannot read file '" + dir.path.string() + "' (it is a folder, not a file)\n");
    // Each line ends with a comma, so the tokens separate properly and the third is blamed on its
    // own line.
    diag_test::write_text(dir.file("bad.txt"), "c10:A:5,\nc20:B:5,\nc30:Z:5\n");
    EXPECT_EQ(install_errors(at_file(dir.file("bad.txt")).c_str(), &ok),
              "[AUTO] Invalid input token 'c30:Z:5' (line 3, buttons field)\n");
    // "#" begins a comment that runs to the end of its line (a recording of
    // a run from a savestate begins with one); a token after it keeps its
    // line in a message, and a file of comments alone presses nothing.
    diag_test::write_text(dir.file("commented.txt"), "# from 's.state', c1:Q:1\nc10:A:5, # A,\nc20:B:5\n");
    // Both comments hold commas, and the first also a token with a bad button. If comment text
    // reached the token splitter, the install would fail, so two entries prove that it was removed
    // first.
    ASSERT_TRUE(installs(at_file(dir.file("commented.txt")).c_str()));
    EXPECT_EQ(input_script_count, 2);
    diag_test::write_text(dir.file("only_comment.txt"), "# nothing held\n");
    ASSERT_TRUE(installs(at_file(dir.file("only_comment.txt")).c_str()));
    EXPECT_EQ(input_script_count, 0);
    diag_test::write_text(dir.file("bad_after_comment.txt"), "# a comment\nc10:A:5,\nc30:Z:5 # Z\n");
    EXPECT_EQ(install_errors(at_file(dir.file("bad_after_comment.txt")).c_str(), &ok),
              "[AUTO] Invalid input token 'c30:Z:5' (line 3, buttons field)\n");
    // A comment may also run to the end of the text with no line end to close it.
    EXPECT_TRUE(installs("c10:A:5 # the text itself takes comments too"));
    EXPECT_EQ(input_script_count, 1);
    install_input_script(nullptr);
}

// The script's masks at a poll at `cycles` with `frames` presented.
uint8_t buttons_at(machine_context* ctx, uint64_t cycles, int32_t frames = 0) {
    ctx->total_cycles = cycles;
    // Frame entries are timed by this global counter and cycle entries by the context's total, so
    // both are set before the evaluation. The counter goes back to 0 afterwards to keep it from
    // leaking into later tests.
    presented_frames = frames;
    evaluate_input_script(ctx);
    presented_frames = 0;
    // Only the buttons are returned; callers that care about the d-pad read script_dpad_mask after
    // the call.
    return script_button_mask;
}

TEST(InputScriptEvaluation, PeriodicPulsesEndAtTheLastStart) {
    auto ctx = core_test::make_context(core_test::model::cgb);
    struct row {
        const char* script;
        std::vector<uint64_t> held;
    };
    // A pulse is held while the time since the start, modulo the period, is below the duration,
    // and only before end + duration. For "p0-8/5:A:3" that limit is 11: cycles 0 to 2 and 5 to 7
    // are held, then 10 begins a new period and is held, but 11 is not.
    const row rows[] = {
        {"p0-10/5:A:2", {0, 1, 5, 6, 10, 11}},
        {"p0-8/5:A:3", {0, 1, 2, 5, 6, 7, 10}},
        {"c3:A:2", {3, 4}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        ASSERT_TRUE(installs(r.script));
        // Twenty cycles run past the last release of every row, so a pulse that went on repeating
        // would be seen.
        for (uint64_t now = 0; now < 20; ++now) {
            bool want = std::find(r.held.begin(), r.held.end(), now) != r.held.end();
            EXPECT_EQ(buttons_at(ctx.get(), now), want ? 0xFE : 0xFF) << "cycle " << now;
        }
    }
    install_input_script(nullptr);
}

// The cycles at which the run loop ends a slice: every start and end of a
// cycle entry and every pulse edge, never a frame entry's.
TEST(InputScriptEvaluation, NextChangeIsTheNextPressOrReleaseOfACycleEntry) {
    struct row {
        const char* script;
        std::vector<uint64_t> changes;  // from cycle 0 on, in order
    };
    // Changes of overlapping entries are merged in order. Only times after the one asked about
    // count, so "c0:A:1" gives just its release at 1. The limit of end + duration cuts a pulse
    // short: in "p0-8/5:A:3" the press at 10 is released at 11. The periodic row near the top of
    // the range must stop at its last release and not wrap round.
    const row rows[] = {
        {"c3:A:2", {3, 5}},
        {"c0:A:1", {1}},
        {"c10:A:5,c12:B:10,c40:U:1", {10, 12, 15, 22, 40, 41}},
        {"p0-8/5:A:3", {3, 5, 8, 10, 11}},
        {"p2-20/10:A:4,c7:B:1", {2, 6, 7, 8, 12, 16, 22, 24}},
        {"p18446744073709551000-18446744073709551500/400:A:10",
         {18446744073709551000ull, 18446744073709551010ull, 18446744073709551400ull, 18446744073709551410ull}},
        {"f0:A:5,10:B:2", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        ASSERT_TRUE(installs(r.script));
        std::vector<uint64_t> changes;
        // Each answer becomes the next question, which walks through the changes in order. The
        // limit of 20 ends the loop even if the answers never run out.
        for (uint64_t now = 0; changes.size() < 20;) {
            const uint64_t next = input_script_next_change(now);
            // The largest value means that no change is left.
            if (next == UINT64_MAX) break;
            // The answer must lie strictly later, or the run loop would be given a slice of no
            // length and the walk would not advance.
            EXPECT_GT(next, now);
            changes.push_back(next);
            now = next;
        }
        EXPECT_EQ(changes, r.changes);
        // The first change after a cycle inside a press, found afresh.
        if (r.changes.size() > 1) {
            // This goes back to a cycle before the end of the walk, so the answer may not depend
            // on the calls having moved forward. For "c3:A:2" it asks at 4, inside the press, and
            // expects the release at 5.
            EXPECT_EQ(input_script_next_change(r.changes[1] - 1), r.changes[1]);
        }
    }
    install_input_script(nullptr);
    EXPECT_EQ(input_script_next_change(0), UINT64_MAX);
}

TEST(InputScriptEvaluation, FrameEntriesAndOverlaps) {
    auto ctx = core_test::make_context(core_test::model::cgb);
    // A is held in frames 2 and 3, Up in frames 1 and 2, and Down in cycles 0 to 999. The two
    // clocks are independent, so the polls below can move one and leave the other.
    ASSERT_TRUE(installs("f2:A:2,1:U:2,c0:D:1000"));
    EXPECT_EQ(buttons_at(ctx.get(), 0, 1), 0xFF);
    EXPECT_EQ(script_dpad_mask, 0xF3);  // Up from frame 1, Down by cycles
    // Cycle 2000 is past the end of Down, and frame 2 is both the first of A and the last of Up.
    EXPECT_EQ(buttons_at(ctx.get(), 2000, 2), 0xFE);
    EXPECT_EQ(script_dpad_mask, 0xFB);
    EXPECT_EQ(buttons_at(ctx.get(), 2000, 3), 0xFE);
    EXPECT_EQ(buttons_at(ctx.get(), 2000, 4), 0xFF);
    EXPECT_EQ(script_dpad_mask, 0xFF);
    // Without a front end the joypad holds what the script presses.
    buttons_at(ctx.get(), 0, 2);
    // Index 0 holds the buttons and index 1 the d-pad. Up and Down are both down here (0xF3):
    // opposite directions are passed on as scripted.
    EXPECT_EQ(joypad_state[0], 0xFE);
    EXPECT_EQ(joypad_state[1], 0xF3);
    install_input_script(nullptr);
    // Removing the script releases the joypad at once, without another poll; otherwise the last
    // keys would stay held.
    EXPECT_EQ(joypad_state[0], 0xFF);
    EXPECT_EQ(joypad_state[1], 0xFF);
}

TEST(InputScriptEvaluation, JoypadInterruptForNewPressesInSelectedGroups) {
    auto ctx = core_test::make_context(core_test::model::cgb);
    struct row {
        // The select bits are active low: 0x20 leaves bit 4 clear and selects the d-pad, 0x10
        // leaves bit 5 clear and selects the buttons, and 0x30 selects neither.
        uint8_t p1;
        const char* script;
        bool irq;
    };
    const row rows[] = {
        {0x30, "c1:A:10,c1:U:10", false},  // neither group selected
        {0x20, "c1:A:10", false},          // d-pad selected, a button pressed
        {0x20, "c1:R:10", true},
        {0x10, "c1:S:10", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        ASSERT_TRUE(installs(r.script));
        // One context serves all rows, so the register, the request flag and the halt state are
        // set afresh for each.
        ctx->io[reg_p1] = r.p1;
        ctx->io[reg_if] = 0;
        ctx->halted = 1;
        // A poll before the press records every key as released. The interrupt answers a change
        // from released to held, so this gives the poll at cycle 1 something to compare with.
        buttons_at(ctx.get(), 0);
        EXPECT_EQ(ctx->io[reg_if], 0);
        buttons_at(ctx.get(), 1);
        EXPECT_EQ(ctx->io[reg_if], r.irq ? irq_joypad : 0);
        // The wake-up goes with the request: a press in a group that is not selected leaves the
        // processor halted.
        EXPECT_EQ(ctx->halted, r.irq ? 0 : 1);
        // The request stays set until something clears it, so it is cleared by hand to show
        // whether the next poll raises it again.
        ctx->io[reg_if] = 0;
        buttons_at(ctx.get(), 2);  // still held: no new press
        EXPECT_EQ(ctx->io[reg_if], 0);
    }
    install_input_script(nullptr);
    evaluate_input_script(nullptr);  // no context: masks only
    EXPECT_EQ(script_dpad_mask, 0xFF);
}

}  // namespace
