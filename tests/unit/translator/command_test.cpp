// build/recompiler's command line: every bad input ends with a message that
// names it and a failure status, and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

using outcome = test_support::command_result;

// The redirect folds the program's error stream into its standard output, so a message is found in
// output whichever stream carried it. args goes into the command line unquoted, so a path in it
// must hold no spaces.
outcome run(const std::string& args) {
    return test_support::run_command(std::string(PQ_BINARY_DIR) + "/recompiler " + args + " 2>&1");
}

// Binary mode keeps every byte as given, and opening replaces an existing file. The temporary
// stream closes at the end of the statement, so the bytes are on file before the next run reads
// them.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Command, BadInputIsNamedAndFails) {
    fs::path dir = fs::path(PQ_BINARY_DIR) / "tests" / "recompiler_command_test";
    // The last run of this test leaves its output in "o", which would fail the check for no output
    // on the next execution if it were not removed here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // 0x8000 bytes are two 16 KiB banks, and 0xC9 is RET, so every address in them decodes to a
    // one-byte return.
    std::string image(0x8000, '\xC9');
    write_file(dir / "good.gb", image);
    write_file(dir / "tiny.gb", std::string(0x100, '\0'));
    // (8 << 20) + 1 is 8388609, one byte over the limit of 8388608 that the message quotes.
    write_file(dir / "huge.gb", std::string((8u << 20) + 1, '\0'));
    write_file(dir / "bad.manifest", "unit 0\nregion 1\nentry 0x9000\nend\n");
    // Sound on its own: the rows using it fail only because --expect-units disagrees with unit 3.
    write_file(dir / "units.manifest", "unit 3\nregion 1\nentry 0x4000\nend\n");
    std::string d = dir.string();
    struct row {
        std::string args;
        int status;
        std::string message;
    };
    // Status 2 mostly marks a malformed command line and 1 a failure over files or their contents,
    // but a bad --compile-units list gives 1. Messages are matched as substrings, so some rows
    // leave out the start of the line.
    const row rows[] = {
        {"", 2, "[RECOMP] --image and --out are required"},
        {"--self-check", 2, "[RECOMP] --self-check takes --manifest and no image"},
        {"--synthetic --out " + d + "/o", 2, "[RECOMP] --synthetic takes --manifest and neither --image nor --verify"},
        {"--synthetic --verify --manifest " + d + "/units.manifest --out " + d + "/o", 2,
         "[RECOMP] --synthetic takes --manifest and neither --image nor --verify"},
        {"--image", 2, "[RECOMP] option --image needs a value"},
        {"--image " + d + "/good.gb --out " + d + "/o --units 0", 2, "[RECOMP] --units needs a number 1-999, not \"0\""},
        {"--image " + d + "/good.gb --out " + d + "/o --colour red", 2, "[RECOMP] unknown option --colour"},
        {"--image " + d + "/none.gb --out " + d + "/o", 1, "[RECOMP] cannot read image \"" + d + "/none.gb\""},
        {"--image " + d + "/tiny.gb --out " + d + "/o", 1, "is too small for a cartridge (256 bytes)"},
        {"--image " + d + "/huge.gb --out " + d + "/o", 1, "a cartridge holds at most 8388608"},
        {"--image " + d + "/good.gb --out " + d + "/o --manifest " + d + "/bad.manifest", 1,
         "bad.manifest:2: entry 0x9000 decodes no instruction"},
        {"--image " + d + "/good.gb --out " + d + "/o --manifest " + d + "/units.manifest --expect-units 0", 1,
         "the manifest names units 3, the build expects 0"},
        {"--image " + d + "/good.gb --out " + d + "/o --manifest " + d + "/units.manifest --expect-units none", 1,
         "the manifest names units 3, the build expects none"},
        {"--image " + d + "/good.gb --out " + d + "/o --compile-units 0,x", 1,
         "[RECOMP] --compile-units takes unit numbers, not \"x\""},
        {"--image " + d + "/good.gb --out " + d + "/o --inject-jump-fault x", 2,
         "[RECOMP] --inject-jump-fault needs a unit number, not \"x\""},
        {"--image " + d + "/good.gb --out " + d + "/o --inject-jump-fault 5", 1,
         "[RECOMP] --inject-jump-fault: unit 5 has no compiled conditional jump to a label of its function"},
    };
    for (const row& r : rows) {
        outcome o = run(r.args);
        EXPECT_EQ(o.status, r.status) << r.args << "\n" << o.output;
        EXPECT_NE(o.output.find(r.message), std::string::npos) << r.args << "\n" << o.output;
    }
    // All rows share the one output path, so a single check covers them. It has to come before the
    // good run, which creates that directory.
    EXPECT_FALSE(fs::exists(dir / "o")) << "a failed run wrote output";
    // Without a manifest, --units 3 yields units numbered from zero: unit_00 to unit_02.
    outcome good = run("--image " + d + "/good.gb --out " + d + "/o --units 3");
    EXPECT_EQ(good.status, 0) << good.output;
    for (const char* name : {"unit_00.cpp", "unit_01.cpp", "unit_02.cpp", "dispatch_00.cpp", "dispatch_40.cpp",
                             "dispatch_60.cpp", "dispatch_78.cpp", "dispatch_ff.cpp"}) {
        EXPECT_TRUE(fs::exists(dir / "o" / name)) << name;
    }
}

}  // namespace

namespace {

// The self-check, the verification and the synthetic build from the
// command line: their output and status.
TEST(Command, SelfCheckVerifyAndSynthetic) {
    fs::path dir = fs::path(PQ_BINARY_DIR) / "tests" / "recompiler_check_test";
    fs::remove_all(dir);
    fs::create_directories(dir / "m" / "expect");
    std::string image(0x8000, '\xC9');
    write_file(dir / "good.gb", image);
    write_file(dir / "m" / "a.manifest", "unit 0\nregion 1\nentry 0x4000\nend\n");
    // Unit 0's counts agree with the manifest's single entry. Unit 7 is in no manifest here, which
    // counts as a note and not as a failure.
    write_file(dir / "m" / "expect" / "a.expect", "unit 0 regions 1 stubs 1 cases 1\nunit 7 regions 2\n");
    std::string d = dir.string();
    outcome ok = run("--self-check --manifest " + d + "/m");
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_NE(ok.output.find("note: unit 7: not yet listed\nself-check: 0 failures, 1 notes"), std::string::npos) << ok.output;
    // Contradicts the manifest's one stub for unit 0. The file stays in place, so the runs below
    // meet the same disagreement.
    write_file(dir / "m" / "expect" / "b.expect", "unit 0 stubs 2\n");
    outcome bad = run("--self-check --manifest " + d + "/m");
    EXPECT_EQ(bad.status, 1) << bad.output;
    EXPECT_NE(bad.output.find("b.expect:1: unit 0: stubs 2, the manifest has 1"), std::string::npos) << bad.output;
    // Without --verify the difference is only reported: the status stays 0 and the output is
    // written.
    outcome built = run("--image " + d + "/good.gb --out " + d + "/o --manifest " + d + "/m");
    EXPECT_EQ(built.status, 0) << built.output;
    EXPECT_NE(built.output.find("[VERIFY] unit 0 stubs: expected 2, built 1"), std::string::npos) << built.output;
    EXPECT_TRUE(fs::exists(dir / "o" / "unit_00.cpp"));
    // The same build with --verify turns the difference into status 1 and writes nothing. It needs
    // its own directory, since "o" already exists.
    outcome verified = run("--image " + d + "/good.gb --out " + d + "/v --manifest " + d + "/m --verify");
    EXPECT_EQ(verified.status, 1) << verified.output;
    // The count is 1, for the stubs of unit 0, so the unlisted unit 7 adds nothing to it.
    EXPECT_NE(verified.output.find("[RECOMP] 1 differences from the check data"), std::string::npos) << verified.output;
    EXPECT_FALSE(fs::exists(dir / "v"));
    outcome synthetic = run("--synthetic --manifest " + d + "/m --out " + d + "/s --expect-units 0");
    EXPECT_EQ(synthetic.status, 0) << synthetic.output;
    // 524288 bytes are 512 KiB, or 32 banks of 16 KiB.
    EXPECT_EQ(fs::file_size(dir / "s" / "synthetic.gb"), 524288u);
}

// A region that seeds another region's entry (the stretch it lies in) is
// refused, naming both.
TEST(Command, SelfCheckRefusesASeedThatIsAnotherRegionsEntry) {
    fs::path dir = fs::path(PQ_BINARY_DIR) / "tests" / "recompiler_foreign_seed_test";
    fs::remove_all(dir);
    fs::create_directories(dir / "m" / "expect");
    write_file(dir / "m" / "a.manifest",
               "unit 34\n"
               "region 27\n  window 0x4479-0x44FD\n  entry 0x4479\n  seed 0x4489 0x44BD\nend\n"
               "region 27 default-case return\n  window 0x44BD-0x44EA\n  entry 0x44BD\nend\n");
    // Two regions with one entry each give two stubs, as seeds add none. The counts therefore
    // match, leaving the seed as the only failure.
    write_file(dir / "m" / "expect" / "a.expect", "unit 34 regions 2 stubs 2\n");
    outcome o = run("--self-check --manifest " + (dir / "m").string());
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("a.manifest:5: seed 0x44BD of gb_region_1b_4479 is an entry of gb_region_1b_44bd (" +
                            (dir / "m" / "a.manifest").string() + ":9)\n"),
              std::string::npos)
        << o.output;
    // Exactly one failure also shows that the other seed, 0x4489, is accepted.
    EXPECT_NE(o.output.find("self-check: 1 failures"), std::string::npos) << o.output;
}

}  // namespace
