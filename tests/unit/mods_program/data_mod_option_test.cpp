// The program with --data-mod: the mod is loaded after the embedded image is
// attached, success and failure are reported with their fixed lines, and a
// mod that fails to load ends the program with exit status 1, in a normal
// run and in a differential run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mods/mods_fixture.h"
#include "support/test_support.h"

namespace {

using persist_test::contains;
using persist_test::temp_dir;
using persist_test::write_bytes;

const std::string program = std::string(PQ_BINARY_DIR) + "/pebblequest";
const std::string embedded_image = std::string(PQ_BINARY_DIR) + "/assets/embedded.gb";

struct run_result {
    int exit_status = -1;
    std::string errors;
};

// Runs the program in `dir` (its save files land there) with standard error
// captured.
run_result run_program(const temp_dir& dir, const std::string& arguments) {
    const std::string errors_path = dir.file("stderr.txt");
    const std::string command = "cd '" + dir.path().string() + "' && '" + program + "' --save-dir . " + arguments +
                                " >/dev/null 2>'" + errors_path + "'";
    const int status = std::system(command.c_str());
    run_result result;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = test_support::read_text(errors_path);
    return result;
}

// A data-mod file of one entry that replaces the header title's first byte.
std::vector<uint8_t> title_mod(const std::vector<uint8_t>& image) {
    mods_test::mod_file mod(image);
    mod.add(0x134, {'Z'});
    return mod.bytes();
}

class DataModOption : public testing::Test {
protected:
    temp_dir dir;
    std::vector<uint8_t> image = persist_test::read_bytes(embedded_image);

    void SetUp() override { ASSERT_FALSE(image.empty()) << embedded_image; }
};

// The line names the mod's file; a mod on data only says nothing more.
TEST_F(DataModOption, ValidModIsReported) {
    write_bytes(dir.file("ok.gbdmod"), title_mod(image));
    const run_result r = run_program(dir, "--headless --limit-frames 1 --data-mod ok.gbdmod");
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_TRUE(contains(r.errors, "[DATA-MOD] Active entries=1 from 'ok.gbdmod'\n")) << r.errors;
    EXPECT_FALSE(contains(r.errors, "translated code")) << r.errors;
}

// A mod of the data at 0x0134 and of the instruction at the entry point
// 0x0100 (translated in every build: the translator starts there): the
// second entry is said to be unseen by translated code, in a normal run and
// in a differential run, which also says that the two machines differ by
// design and, after the mismatch the mod makes, whose it is.
TEST_F(DataModOption, EntryOnTranslatedCodeIsSaidToBeUnseenByIt) {
    mods_test::mod_file mod(image);
    mod.add(0x100, {0x18, 0xFE});  // JR -2 over NOP and the JP's opcode
    mod.add(0x134, {'Z'});
    write_bytes(dir.file("code.gbdmod"), mod.bytes());
    const std::string unseen =
        "[DATA-MOD] Entry 1 of 2 at 0x100 (2 bytes) patches translated code: its bytes are parts of instructions "
        "that the translation holds as the image has them, so translated code that runs them does not see this "
        "change (the interpreter and reads of them as data do)\n";

    const run_result normal = run_program(dir, "--headless --limit-frames 1 --data-mod code.gbdmod");
    EXPECT_EQ(normal.exit_status, 0) << normal.errors;
    EXPECT_TRUE(contains(normal.errors, "[DATA-MOD] Active entries=2 from 'code.gbdmod'\n" + unseen))
        << normal.errors;
    EXPECT_FALSE(contains(normal.errors, "Entry 2 of 2")) << normal.errors;
    EXPECT_FALSE(contains(normal.errors, "[DIFF]")) << normal.errors;

    const run_result differential = run_program(dir, "--differential 10 --data-mod code.gbdmod");
    EXPECT_EQ(differential.exit_status, 1) << differential.errors;
    EXPECT_TRUE(contains(differential.errors, unseen)) << differential.errors;
    EXPECT_TRUE(contains(differential.errors,
                         "[DIFF] The data mod patches bytes that translated code runs as instructions (the "
                         "[DATA-MOD] lines above): the generated machine runs the image's bytes there and the "
                         "interpreter the patched ones, so the two machines differ by design once that code runs\n"))
        << differential.errors;
    EXPECT_TRUE(contains(differential.errors, "[DIFF] Mismatch at step 1 before 000:0100 opcode=18 FE"))
        << differential.errors;
    EXPECT_TRUE(contains(differential.errors,
                         "[DIFF] The data mod patches translated code (the [DATA-MOD] lines above): where the "
                         "machines ran that code they differ by design, and the difference is the mod's, not the "
                         "translation's\n"))
        << differential.errors;
}

// A refused mod ends the program; the message names the file and says what
// is wrong with it: the check that failed, or the file's own problem.
TEST_F(DataModOption, RefusedModEndsTheProgram) {
    std::vector<uint8_t> mod = title_mod(image);
    mod[24] ^= 1;  // digest
    write_bytes(dir.file("bad.gbdmod"), mod);
    std::filesystem::create_directory(dir.file("folder.gbdmod"));
    const std::pair<const char*, const char*> cases[] = {
        {"bad.gbdmod",
         "Data-mod activation failed for 'bad.gbdmod': ROM mismatch (made for another image: its SHA-256 differs "
         "from the game image's)\n"},
        {"missing.gbdmod", "Data-mod activation failed for 'missing.gbdmod': I/O error (No such file or directory)\n"},
        {"folder.gbdmod", "Data-mod activation failed for 'folder.gbdmod': I/O error (it is a folder, not a file)\n"},
    };
    for (const auto& [file, message] : cases) {
        const run_result r = run_program(dir, std::string("--headless --limit-frames 1 --data-mod ") + file);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_TRUE(contains(r.errors, message));
        EXPECT_FALSE(contains(r.errors, "[DATA-MOD]"));
    }
}

TEST_F(DataModOption, DifferentialRunLoadsIntoBothContexts) {
    std::vector<uint8_t> mod = title_mod(image);
    mod[92 + 8] ^= 1;  // source byte
    write_bytes(dir.file("bad.gbdmod"), mod);
    const run_result r = run_program(dir, "--differential --data-mod bad.gbdmod");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(contains(r.errors,
                         "Data-mod activation failed for 'bad.gbdmod': generated=source byte mismatch "
                         "interpreted=source byte mismatch (entry 1 of 1: its source bytes differ from the image "
                         "at 0x134)\n"));
}

}  // namespace
