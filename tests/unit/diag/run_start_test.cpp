// The start of a run as a recording's first line names it: the line reads
// back as the start and the names it was made of, a line that only begins
// as a start line is told from one that names no start, and names in it are
// shell words that stay on one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/diag.h"

namespace {

// The battery hash counts only when there is battery RAM and it is not blank, since in the other
// cases it carries no meaning. The data mod's hash is always compared, which works because
// start_of leaves it 0 when there is no mod.
bool same_start(const run_start& a, const run_start& b) {
    return a.machine == b.machine && a.cycle == b.cycle && a.from_savestate == b.from_savestate &&
           a.has_battery == b.has_battery && a.battery_blank == b.battery_blank &&
           (!a.has_battery || a.battery_blank || a.battery == b.battery) && a.data_mod == b.data_mod &&
           a.data_mod_hash == b.data_mod_hash && a.sound == b.sound;
}

// Builds only combinations that agree with each other: a savestate start never has battery RAM of
// its own, blank needs battery RAM, and a hash is 0 when its subject is absent. The fixed hashes
// let the tests spell out the expected text.
run_start start_of(bool savestate, bool battery, bool blank, bool mod, bool sound, uint64_t cycle) {
    run_start start;
    start.machine = 0x0123456789ABCDEFull;
    start.from_savestate = savestate;
    start.has_battery = battery && !savestate;
    start.battery_blank = blank && start.has_battery;
    start.battery = start.has_battery && !blank ? 0xFEDCBA9876543210ull : 0;
    start.data_mod = mod;
    start.data_mod_hash = mod ? 0x00000000DEADBEEFull : 0;
    start.sound = sound;
    start.cycle = cycle;
    return start;
}

TEST(RunStart, TheFirstLineReadsBackAsItsStartAndItsNames) {
    // Power-on with blank, used and no battery RAM, then savestates with and without a data mod.
    // The last has the largest cycle, so the reader must take the full 64-bit range.
    const std::vector<run_start> starts = {
        start_of(false, true, true, false, true, 0),
        start_of(false, true, false, false, true, 0),
        start_of(false, false, false, true, false, 0),
        start_of(true, false, false, false, true, 21127660),
        start_of(true, false, false, true, false, UINT64_MAX),
    };
    // Names that hold what the line itself is made of.
    const std::string recording = "/r): replay with x.txt";
    for (const run_start& start : starts) {
        // The two endings of the line are tried for each start: replay options when a copy exists,
        // and a statement that none is kept.
        for (bool copy : {true, false}) {
            run_start_names names;
            // Holds a false start clause, a quote and a line end. A reader that searched for those
            // words without following the quoting would take the wrong part of the line.
            names.origin = "/a (start 0000000000000000, sound): it's\nhere, kept as 'x'";
            names.data_mod = start.data_mod ? "/m's, the data mod.mod" : "";
            // Tied to the sound flag only to vary the rows, so that lines with and without this
            // part are both read back.
            names.played = start.sound ? "/in, the input script 'x' played too" : "";
            names.copy = copy ? run_start_copy_name(recording, start) : "";
            const std::string line = run_start_line(start, names, recording);
            SCOPED_TRACE(line);
            // The line is a "#" comment in the script file. A raw line end inside a name would end
            // the comment early and leave the rest to be read as tokens.
            EXPECT_EQ(line.find('\n'), std::string::npos);
            const recorded_start read = read_start_line(line);
            // The other fields carry a meaning only for this kind, so the test stops here if the
            // line was not recognised.
            ASSERT_EQ(read.kind, start_line_kind::start);
            EXPECT_TRUE(same_start(read.start, start));
            EXPECT_EQ(read.names.origin, names.origin);
            EXPECT_EQ(read.names.data_mod, names.data_mod);
            EXPECT_EQ(read.names.copy, names.copy);
            EXPECT_EQ(read.names.played, names.played);
            EXPECT_TRUE(line.ends_with(copy ? ": replay with " + run_start_replay_options(start, names, recording, false)
                                            : "; no copy of it is kept"));
        }
    }
}

TEST(RunStart, TheOptionsReplayFromTheCopyInASaveFolderOfTheReplaysOwn) {
    run_start_names names;
    names.data_mod = "/m.mod";
    run_start start = start_of(false, true, true, false, true, 0);
    names.copy = run_start_copy_name("/dir/r.txt", start);
    // The copy lies in a folder named after the recording plus ".start", and its own name carries
    // the machine hash as sixteen hexadecimal digits.
    EXPECT_EQ(names.copy, "/dir/r.txt.start/start-0123456789ABCDEF.state");
    // The save folder is in double quotes so that the shell runs mktemp and gives each replay a
    // new, empty folder. The file names are in single quotes, where nothing is expanded.
    EXPECT_EQ(run_start_replay_options(start, names, "/dir/r.txt", false),
              "--save-dir \"$(mktemp -d)\" --load-state-file '/dir/r.txt.start/start-0123456789ABCDEF.state' "
              "--input @'/dir/r.txt'");
    // Same machine hash, so names.copy still fits. A power-on start and a savestate start replay
    // through the same option; what is added here comes from the missing sound and the data mod.
    start = start_of(true, false, false, true, false, 5);
    EXPECT_EQ(run_start_replay_options(start, names, "/dir/r.txt", false),
              "--save-dir \"$(mktemp -d)\" --load-state-file '/dir/r.txt.start/start-0123456789ABCDEF.state' "
              "--no-audio --data-mod '/m.mod' --input @'/dir/r.txt'");
    // The differential form names the state with its own option and gives no save folder. The
    // recording is now passed as plain r.txt while the state keeps its /dir path, so that path
    // comes from names.copy and is not worked out again from the recording.
    EXPECT_EQ(run_start_replay_options(start, names, "r.txt", true),
              "--differential-state '/dir/r.txt.start/start-0123456789ABCDEF.state' --no-audio --data-mod '/m.mod' "
              "--input @'r.txt'");
}

TEST(RunStart, ALineThatOnlyBeginsAsAStartLineCannotBeRead) {
    // Cases below cut this line at fixed offsets: 15 is just after "# Recorded from" and 48 just
    // after the sixteen digits of the hash. Changing the wording before those points means
    // changing the offsets too.
    const std::string good =
        "# Recorded from power-on (start 0123456789ABCDEF, blank battery RAM, no data mod, sound, cycle 0): the save "
        "folder '/s'; no copy of it is kept";
    struct line_case {
        std::string line;
        start_line_kind kind;
    };
    // Ordinary script text and other comments give none, so they are not taken for damaged start
    // lines. Once the line begins as a start line, each part must be right: a hash of fifteen
    // digits, a missing or empty cycle, an unknown word, an unclosed quote or a cycle beyond 64
    // bits makes it unreadable. The form that gives only a savestate and its cycle is a kind of
    // its own, as it has no hash to compare.
    const line_case cases[] = {
        {"", start_line_kind::none},
        {"c100:A:5", start_line_kind::none},
        {"# a comment", start_line_kind::none},
        {good, start_line_kind::start},
        {"  #Recorded from" + good.substr(15), start_line_kind::start},  // blanks around the "#"
        {"\f\v\r# Recorded from" + good.substr(15), start_line_kind::start},  // as the script reader takes them
        {"# Recorded from power-on (start 0123456789abcdef" + good.substr(48), start_line_kind::start},
        {"# Recorded from power-on (start 0123456789ABCDE, sound, cycle 0): x", start_line_kind::unreadable},
        {"# Recorded from power-on (start 0123456789ABCDEF, sound): the save folder '/s'; no copy of it is kept",
         start_line_kind::unreadable},  // no cycle
        {"# Recorded from power-on (start 0123456789ABCDEF, loud, cycle 0): the save folder '/s'; no copy of it is "
         "kept",
         start_line_kind::unreadable},
        {"# Recorded from power-on (start 0123456789ABCDEF, sound, cycle ): x", start_line_kind::unreadable},
        {"# Recorded from power-on (start 0123456789ABCDEF, sound, cycle 0): the save folder '/s",
         start_line_kind::unreadable},
        {"# Recorded from a savestate (start 0123456789ABCDEF, cycle 99999999999999999999999): x",
         start_line_kind::unreadable},
        {"# Recorded from the savestate 's' (the machine at cycle 5): replay with --load-state-file 's'",
         start_line_kind::cycle_only},
        {"# Recorded from the savestate 'it's (the machine at cycle 7)' (the machine at cycle 9): replay with x",
         start_line_kind::cycle_only},
        {"# Recorded from the savestate 's' (the machine at cycle x): replay with", start_line_kind::unreadable},
    };
    for (const line_case& c : cases) {
        EXPECT_EQ(read_start_line(c.line).kind, c.kind) << c.line;
    }
    // The name is in plain quotes with its own quote not escaped, so the first closing quote
    // cannot be trusted to end it. The 7 is followed by ")'" and so belongs to the name; the 9 is
    // followed by "): " and is the cycle.
    const recorded_start earlier =
        read_start_line("# Recorded from the savestate 'it's (the machine at cycle 7)' (the machine at cycle 9): x");
    EXPECT_EQ(earlier.start.cycle, 9u);  // where a quote, the cycle and "): " follow each other
    EXPECT_EQ(earlier.names.origin, "it's (the machine at cycle 7)");
}

TEST(RunStart, NamesAreShellWordsOnOneLine) {
    // Plain single quotes are used where possible, as the shell leaves $ and backticks alone
    // inside them. A quote in the text closes the word, adds an escaped quote and opens it again.
    // Control characters switch the whole word to the $'...' form, where they become escapes and
    // the quote and backslash need one too.
    const std::pair<const char*, const char*> cases[] = {
        {"plain.txt", "'plain.txt'"},
        {"it's.st", "'it'\\''s.st'"},
        {"a b", "'a b'"},
        {"$HOME `x`", "'$HOME `x`'"},
        {"line\nend", "$'line\\nend'"},
        {"tab\tand 'quote' \\", "$'tab\\tand \\'quote\\' \\\\'"},
        {"\x01", "$'\\x01'"},
        {"", "''"},
    };
    for (const auto& [text, word] : cases) {
        EXPECT_EQ(shell_word(text), word) << text;
        std::string read;
        size_t at = 0;
        // Text after the word shows that the reader stops at the closing quote and does not use up
        // the line.
        const std::string written = std::string(word) + " rest";
        ASSERT_TRUE(read_shell_word(written, &at, &read)) << word;
        EXPECT_EQ(read, text);
        // The position ends just past the word, which lets a caller go on to parse what follows
        // it.
        EXPECT_EQ(written.substr(at), " rest");
    }
    // The reader takes only quoted words. It refuses a missing quote at either end, an escape it
    // does not know, and \x with one digit instead of two.
    for (const char* bad : {"plain", "'open", "$'open", "$'\\q'", "$'\\x4'"}) {
        std::string read;
        size_t at = 0;
        EXPECT_FALSE(read_shell_word(bad, &at, &read)) << bad;
    }
}

}  // namespace

namespace {

// What a refusal says differs, first the data mod, then the sound unit,
// then where the start came from.
TEST(RunStart, TheDifferenceNamesWhatDiffers) {
    const run_start blank = start_of(false, true, true, false, true, 0);
    run_start saved = blank;
    // Both fields must change: the hash is only looked at once the battery RAM is no longer marked
    // blank.
    saved.battery_blank = false;
    saved.battery = 0x1111111111111111ull;
    run_start other = blank;
    // Only the machine hash differs, which leaves no named part to blame, so the message has to
    // give both hashes.
    other.machine = 0x2222222222222222ull;
    run_start state = start_of(true, false, false, false, true, 500);
    state.machine = 0x3333333333333333ull;
    run_start modded = blank;
    modded.data_mod = true;
    // A short value, to show that hashes are printed padded to sixteen digits.
    modded.data_mod_hash = 0x44ull;
    run_start silent = blank;
    silent.sound = false;
    struct difference_case {
        // The order matters: the first is the start the recording was made from, the second the
        // start of the run that refuses it.
        run_start recorded, now;
        bool differential;
        const char* said;
    };
    // The row of modded against saved differs in the data mod and in the battery RAM, yet only the
    // mod is named: the first difference in the order given above ends the search. The
    // differential flag changes only how the battery RAM is explained, since no save folder can be
    // its source there.
    const difference_case cases[] = {
        {blank, saved, false,
         "it began at power-on with blank battery RAM, and this run begins with battery RAM 1111111111111111 from the "
         "save folder '/s'"},
        {blank, saved, true,
         "it began at power-on with blank battery RAM, and this run begins with battery RAM 1111111111111111 (a "
         "differential run reads no save folder)"},
        // The same battery RAM, and another machine all the same.
        {blank, other, false,
         "it began at power-on with blank battery RAM, as this run does, but in another machine (0123456789ABCDEF, "
         "this run 2222222222222222)"},
        {state, blank, false, "it began from a savestate (the machine at cycle 500), and this run starts at power-on"},
        {blank, state, false,
         "it began at power-on with blank battery RAM, and this run starts from the savestate '/s' (the machine at "
         "cycle 500)"},
        {start_of(true, false, false, false, true, 7), state, false,
         "it began from a savestate holding the machine 0123456789ABCDEF (the machine at cycle 7), and the savestate "
         "'/s' holds another one (3333333333333333, the machine at cycle 500): it is another savestate, or it was "
         "saved over since"},
        {modded, saved, false, "it was recorded with the data mod 0000000000000044, and this run applies none"},
        {blank, modded, false, "it was recorded with no data mod, and this run applies the data mod '/m.mod' "
                               "(0000000000000044)"},
        {silent, blank, false, "it was recorded without the sound unit (--no-audio), and this run has it"},
    };
    for (const difference_case& c : cases) {
        // "/s" serves as the save folder or as the savestate's path, depending on how the present
        // run starts.
        EXPECT_EQ(run_start_difference(c.recorded, c.now, "/s", "/m.mod", c.differential), c.said);
    }
}

}  // namespace
