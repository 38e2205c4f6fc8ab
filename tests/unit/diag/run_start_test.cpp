// The start of a run as a recording's first line names it: the line reads
// back as the start it was made of, other lines name no start, and names in
// it are shell words that stay on one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/diag.h"

namespace {

bool same_start(const run_start& a, const run_start& b) {
    return a.machine == b.machine && a.cycle == b.cycle && a.from_savestate == b.from_savestate &&
           a.has_battery == b.has_battery && a.battery_blank == b.battery_blank &&
           (!a.has_battery || a.battery_blank || a.battery == b.battery) && a.data_mod == b.data_mod &&
           a.data_mod_hash == b.data_mod_hash && a.sound == b.sound;
}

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

TEST(RunStart, TheFirstLineReadsBackAsItsStart) {
    const std::vector<run_start> starts = {
        start_of(false, true, true, false, true, 0),
        start_of(false, true, false, false, true, 0),
        start_of(false, false, false, true, false, 0),
        start_of(true, false, false, false, true, 21127660),
        start_of(true, false, false, true, false, UINT64_MAX),
    };
    // Names that hold what the line itself is made of.
    run_start_names names;
    names.origin = "a (start 0000000000000000, sound): it's\nhere";
    names.recording = "r): replay with x.txt";
    names.data_mod = "m.mod";
    for (const run_start& start : starts) {
        for (bool copy : {true, false}) {
            names.copy = copy ? run_start_copy_name(names.recording, start) : "";
            const std::string line = run_start_line(start, names);
            SCOPED_TRACE(line);
            EXPECT_EQ(line.find('\n'), std::string::npos);
            run_start read;
            ASSERT_TRUE(parse_run_start_line(line, &read));
            EXPECT_TRUE(same_start(read, start));
            run_start_names original = names;
            original.copy = names.origin;
            EXPECT_TRUE(line.ends_with(copy                   ? run_start_replay_options(start, names)
                                       : start.from_savestate ? run_start_replay_options(start, original)
                                                              : " --input @" + shell_word(names.recording)));
        }
    }
}

TEST(RunStart, TheStartsOptionsReplayFromItsCopy) {
    run_start_names names;
    names.recording = "dir/r.txt";
    names.data_mod = "m.mod";
    run_start start = start_of(false, true, true, false, true, 0);
    names.copy = run_start_copy_name(names.recording, start);
    EXPECT_EQ(names.copy, "dir/r.txt.start/start-0123456789ABCDEF.state");
    EXPECT_EQ(run_start_replay_options(start, names),
              "--save-dir 'dir/r.txt.start' --load-state-file 'dir/r.txt.start/start-0123456789ABCDEF.state' "
              "--input @'dir/r.txt'");
    start = start_of(true, false, false, true, false, 5);
    names.copy = run_start_copy_name(names.recording, start);
    EXPECT_EQ(run_start_replay_options(start, names),
              "--save-dir 'dir/r.txt.start' --load-state-file 'dir/r.txt.start/start-0123456789ABCDEF.state' "
              "--no-audio --data-mod 'm.mod' --input @'dir/r.txt'");
    names.differential = true;
    EXPECT_EQ(run_start_replay_options(start, names),
              "--differential-state 'dir/r.txt.start/start-0123456789ABCDEF.state' --data-mod 'm.mod' --input "
              "@'dir/r.txt'");
}

TEST(RunStart, OtherLinesNameNoStart) {
    const char* const lines[] = {
        "",
        "c100:A:5",
        "# a comment",
        "# Recorded from the savestate 's' (the machine at cycle 5): replay with --load-state-file 's'",
        "# Recorded from power-on (start 0123456789ABCDE, sound, cycle 0): x",      // 15 digits
        "# Recorded from power-on (start 0123456789abcdef, sound, cycle 0): x",     // lower case
        "# Recorded from power-on (start 0123456789ABCDEF, sound): x",              // no cycle
        "# Recorded from power-on (start 0123456789ABCDEF, loud, cycle 0): x",      // unknown field
        "# Recorded from power-on (start 0123456789ABCDEF, sound, cycle ): x",      // no digits
        "# Recorded from power-on (start 0123456789ABCDEF, sound, cycle 0",         // unclosed
        "# Recorded from a savestate (start 0123456789ABCDEF, cycle 99999999999999999999999): x",
    };
    for (const char* line : lines) {
        run_start read;
        EXPECT_FALSE(parse_run_start_line(line, &read)) << line;
    }
}

TEST(RunStart, NamesAreShellWordsOnOneLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain.txt", "'plain.txt'"},
        {"it's.st", "'it'\\''s.st'"},
        {"a b", "'a b'"},
        {"$HOME `x`", "'$HOME `x`'"},
        {"line\nend", "$'line\\nend'"},
        {"tab\tand 'quote' \\", "$'tab\\tand \\'quote\\' \\\\'"},
        {"\x01", "$'\\x01'"},
    };
    for (const auto& [text, word] : cases) {
        EXPECT_EQ(shell_word(text), word) << text;
    }
}

}  // namespace
