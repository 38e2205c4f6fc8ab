// Save-file naming, the save directory and the shared path helpers.

#include <unistd.h>

#include "persist/paths_internal.h"
#include "persist_fixture.h"

using namespace persist_test;

namespace {

// The save directory is one setting for the whole process, so TearDown clears it. Otherwise the
// next test would inherit a folder that is deleted together with this fixture's dir.
class save_paths : public testing::Test {
protected:
    void TearDown() override { set_save_directory(nullptr); }
    temp_dir dir;
};

// Follows the link to the running test binary and drops its file name. The result has no trailing
// slash, so callers join names to it with the path operator.
std::string program_folder() {
    return fs::canonical("/proc/self/exe").parent_path().string();
}

}  // namespace

// The path is given relative to a working folder that is restored before the checks. A directory
// stored as a relative path would then resolve against the wrong folder and fail the comparison.
TEST_F(save_paths, save_directory_is_stored_absolute_and_normal) {
    const std::string previous = fs::current_path().string();
    fs::create_directories(dir.path() / "saves");
    fs::current_path(dir.path());
    // The leading dot, the step up and back, and the trailing slash must all vanish, leaving just
    // the saves folder.
    EXPECT_TRUE(set_save_directory("./saves/../saves/"));
    fs::current_path(previous);
    EXPECT_EQ(fs::path(save_directory()), fs::canonical(dir.path() / "saves"));
    EXPECT_EQ(battery_file_path("Pebblequest"), (dir.path() / "saves" / "Pebblequest.sav").string());
}

TEST_F(save_paths, a_missing_folder_or_a_file_is_refused_and_the_old_one_kept) {
    ASSERT_TRUE(set_save_directory(dir.path().c_str()));
    write_bytes(dir.file("plain"), {1});
    EXPECT_FALSE(set_save_directory(dir.file("missing").c_str()));
    EXPECT_FALSE(set_save_directory(dir.file("plain").c_str()));
    EXPECT_EQ(save_directory(), dir.path().string());
    // An empty string is not a refused folder: the call succeeds and clears the setting, whereas
    // the two failures above leave the old value standing.
    EXPECT_TRUE(set_save_directory(""));
    EXPECT_EQ(save_directory(), "");
}

TEST_F(save_paths, only_the_last_component_of_a_name_counts) {
    ASSERT_TRUE(set_save_directory(dir.path().c_str()));
    struct name_case {
        const char* name;
        const char* extension;
        const char* file;
    };
    // A null or empty extension means .sav. Trailing slashes are dropped before the last component
    // is taken, so "ABC/" gives ABC, while "../" leaves "..", which names no file and becomes
    // game. In every case the file lands directly in the save directory.
    const name_case cases[] = {
        {"Pebblequest", nullptr, "Pebblequest.sav"},
        {"Pebblequest", "", "Pebblequest.sav"},
        {"Pebblequest", ".rtc", "Pebblequest.rtc"},
        {"a/b", ".sav", "b.sav"},
        {"/etc/passwd", ".sav", "passwd.sav"},
        {"ABC/", ".state1", "ABC.state1"},
        {"../", ".sav", "game.sav"},
        {"..", ".sav", "game.sav"},
        {".", ".sav", "game.sav"},
        {"/", ".sav", "game.sav"},
        {"", ".sav", "game.sav"},
        {nullptr, ".sav", "game.sav"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
        EXPECT_EQ(save_file_path(c.name, c.extension), dir.file(c.file));
    }
}

TEST_F(save_paths, long_paths_are_never_cut) {
    ASSERT_TRUE(set_save_directory(dir.path().c_str()));
    // With .sav added, the file name alone is 67 characters, so a 63-character limit on either the
    // name or the whole path would show.
    const std::string title(63, 't');
    std::string path = battery_file_path(title.c_str());
    EXPECT_EQ(path, dir.file(title + ".sav"));
    EXPECT_GT(path.size(), 63u);
}

TEST_F(save_paths, without_a_save_directory_files_go_beside_the_program) {
    set_save_directory(nullptr);
    EXPECT_EQ(battery_file_path("Pebblequest"), (fs::path(program_folder()) / "Pebblequest.sav").string());
}

TEST_F(save_paths, slot_extensions_clamp_the_index) {
    ASSERT_TRUE(set_save_directory(dir.path().c_str()));
    bare_context cart(0x1B, 0);
    cart.set_title("Pebblequest");
    // Slots count from 0 and file numbers from 1. The index is first held to 0 through 9, so -3
    // acts as 0 and gives state1, and 42 acts as 9 and gives state10.
    const std::pair<int, const char*> cases[] = {
        {-3, "Pebblequest.state1"}, {0, "Pebblequest.state1"}, {4, "Pebblequest.state5"},
        {9, "Pebblequest.state10"}, {42, "Pebblequest.state10"},
    };
    for (const auto& [slot, file] : cases) {
        EXPECT_EQ(savestate_slot_path(cart.ctx.get(), slot), dir.file(file)) << slot;
    }
}

TEST_F(save_paths, slot_title_falls_back_to_the_header_then_to_game) {
    ASSERT_TRUE(set_save_directory(dir.path().c_str()));
    bare_context titled(0x1B, 0);
    titled.set_title("Pebblequest");
    EXPECT_EQ(slot_title(titled.ctx.get()), "Pebblequest");
    // No set_title call here, so the context's title stays zero-filled and the name has to come
    // from the header bytes in the image.
    bare_context header_only(0x1B, 0);
    EXPECT_EQ(slot_title(header_only.ctx.get()), "PEBBLEQUESTGAME");
    // One unprintable first byte rejects the whole header title; the XYZ after it is not salvaged.
    bare_context unprintable(0x1B, 0, "\x01XYZ");
    EXPECT_EQ(slot_title(unprintable.ctx.get()), "game");
    EXPECT_EQ(slot_title(nullptr), "game");
    // Slots say "game" where the battery file says UNKNOWN_GAME.
    EXPECT_EQ(savestate_slot_path(unprintable.ctx.get(), 0), dir.file("game.state1"));
    char save_id[save_id_capacity];
    make_save_id(unprintable.ctx.get(), save_id);
    EXPECT_EQ(battery_file_path(save_id), dir.file("UNKNOWN_GAME.sav"));
}

TEST(leaf_name, takes_the_last_component) {
    EXPECT_EQ(leaf_name("Pebblequest"), "Pebblequest");
    EXPECT_EQ(leaf_name("dir/sub/name.x"), "name.x");
    EXPECT_EQ(leaf_name("name//"), "name");
    EXPECT_EQ(leaf_name(nullptr), "game");
    EXPECT_EQ(leaf_name(""), "game");
    // The last component is "..", which is replaced by game rather than resolved to a folder.
    EXPECT_EQ(leaf_name("a/.."), "game");
}

// The program's folder is used when writable; otherwise saves go to the
// preference folder, and that is said once.
TEST(save_folder, falls_back_to_the_preference_folder_when_not_writable) {
    temp_dir home;
    // Points the preference folder into the temporary home, so the directory created below is
    // removed with it.
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    EXPECT_EQ(save_folder_for("/opt/pq/", true, "Pebblequest"), "/opt/pq/");
    // Messages queued by earlier tests would otherwise turn up in the exact comparison of the
    // notices.
    player_notice_clear();
    testing::internal::CaptureStderr();
    std::string first = save_folder_for("/opt/pq/", false, "Pebblequest");
    std::string second = save_folder_for("/opt/pq/", false, "Pebblequest");
    std::string log = testing::internal::GetCapturedStderr();
    const std::string pref = (home.path() / "velvetrun" / "Pebblequest").string() + "/";
    EXPECT_EQ(first, pref);
    EXPECT_EQ(second, pref);
    EXPECT_TRUE(fs::is_directory(pref));
    // Comparing the whole text, not searching it, is what proves that the second call added no
    // line.
    EXPECT_EQ(log, "[KELP] Program folder '/opt/pq/' is not writable; saves go to '" + pref + "'\n");
    EXPECT_EQ(take_notices(), "The program's folder '/opt/pq/' cannot be written: the game is saved in '" + pref +
                                  "' instead\n");  // the window says it too
    // With no program folder to begin with, the result stays empty and the preference folder is
    // not used.
    EXPECT_EQ(save_folder_for("", false, "Pebblequest"), "");
    unsetenv("XDG_DATA_HOME");
}

TEST(pref_dir, names_the_organisation_and_application) {
    temp_dir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    // A null or empty application name falls back to runtime, and the result ends in a slash.
    EXPECT_EQ(get_pref_dir(nullptr), (home.path() / "velvetrun" / "runtime").string() + "/");
    EXPECT_EQ(get_pref_dir(""), (home.path() / "velvetrun" / "runtime").string() + "/");
    EXPECT_EQ(get_pref_dir("tool"), (home.path() / "velvetrun" / "tool").string() + "/");
    unsetenv("XDG_DATA_HOME");
}

TEST(resolve_artifact_path, keeps_paths_relative_on_the_desktop) {
    EXPECT_EQ(resolve_artifact_path(nullptr, "x"), "");
    EXPECT_EQ(resolve_artifact_path("", "x"), "");
    // The dot steps are worked out on the text alone: neither frames nor a has to exist. The
    // second argument leaves no trace in any of these results.
    EXPECT_EQ(resolve_artifact_path("frames/./a/../shot.png", "x"), "frames/shot.png");
    EXPECT_EQ(resolve_artifact_path("/tmp//dump.bin", "x"), "/tmp/dump.bin");
}
