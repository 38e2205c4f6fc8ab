// The preferences when memory runs short: a save is written whole over what
// the file holds (another program's settings kept), or fails as on a full
// disk, said and kept for the next save, which writes it; it never throws
// past the window's code, and never writes another file than the one read at
// start.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/platform_state.h"
#include "short_memory/short_memory_fixture.h"

namespace {

using namespace short_memory;

std::string text_of(const fs::path& path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The preferences folder of these tests, and a working folder of their own
// in which nothing may appear (the file's name without its folder).
class ShortMemoryPrefs : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(setenv("XDG_DATA_HOME", data.path.c_str(), 1), 0);
        fs::current_path(here.path);
        path = runtime_prefs_path();
    }
    void TearDown() override {
        fs::current_path(started_in);
        unsetenv("XDG_DATA_HOME");
    }
    // The file as another program left it, read at start; then this
    // program's change of the slot.
    void start_with_file_of_another() {
        write_bytes(path, bytes_of(others));
        testing::internal::CaptureStderr();
        load_runtime_prefs();
        testing::internal::GetCapturedStderr();
        savestate_slot = 3;
    }
    void expect_saved_with_the_others() {
        const std::string now = text_of(path);
        EXPECT_TRUE(has_line(now, "audio.volume_percent=37")) << now;
        EXPECT_TRUE(has_line(now, "savestate.slot=3")) << now;
    }
    void expect_nothing_else_written() {
        EXPECT_TRUE(stages_in(fs::path(path).parent_path()).empty());
        EXPECT_TRUE(fs::is_empty(here.path)) << "a file was written in the working folder";
    }

    const fs::path started_in = fs::current_path();
    temp_folder data;
    temp_folder here;
    std::string path;
    const std::string others = "audio.volume_percent=37\n";
};

// A change of a setting saved in the window (a slot key, the menu): with
// each allocation failing in turn, the file holds the change and the other
// program's volume, or is as it was, the change waiting for the next save
// and the player told why; that save (here the end's) writes it. Before, a
// save that could not get the folder's name wrote "runtime_prefs.ini" in the
// working folder and said nothing, one that ran out of memory later threw
// out of the window's code (the menu's change ended the run) with the change
// forgotten, and one whose read of the file ran out of memory took the file
// for empty and wrote the defaults over the other program's volume.
TEST_F(ShortMemoryPrefs, ASaveIsWrittenWholeOrKeptForTheNextSave) {
    for (failing how : both_ways) {
        for_each_allocation(
            how, [&] { start_with_file_of_another(); },
            [&] {
                save_runtime_prefs();
                return !runtime_prefs_save_pending();
            },
            [&](const outcome& r) {
                expect_nothing_else_written();
                if (r.ok) {
                    expect_saved_with_the_others();
                    return;
                }
                EXPECT_EQ(text_of(path), others);
                EXPECT_NE(r.notices.find("The settings could not be saved to '" + path + "'"), std::string::npos)
                    << r.notices;
                testing::internal::CaptureStderr();
                finish_runtime_prefs_save();
                testing::internal::GetCapturedStderr();
                EXPECT_FALSE(runtime_prefs_save_pending());
                expect_saved_with_the_others();
            });
    }
}

// The end's save of a change that waited: written whole, or said as not
// saved (naming the setting), the file as it was; nothing throws past the end of the run, whose
// requested files come after it.
TEST_F(ShortMemoryPrefs, TheEndsSaveIsWrittenWholeOrSaidAsNotSaved) {
    for (failing how : both_ways) {
        for_each_allocation(
            how,
            [&] {
                start_with_file_of_another();
                // Another program holds the folder's lock: the save waits.
                const int folder = open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ASSERT_EQ(flock(folder, LOCK_EX | LOCK_NB), 0);
                save_runtime_prefs();
                close(folder);
                ASSERT_TRUE(runtime_prefs_save_pending());
            },
            [&] {
                finish_runtime_prefs_save();
                struct stat info {};  // asks for no memory, as the sweep goes on
                return stat(path.c_str(), &info) == 0 && static_cast<size_t>(info.st_size) != others.size();
            },
            [&](const outcome& r) {
                expect_nothing_else_written();
                EXPECT_FALSE(runtime_prefs_save_pending());
                if (r.ok) {
                    expect_saved_with_the_others();
                } else {
                    EXPECT_EQ(text_of(path), others);
                    // The setting lost is named, also where no memory was left.
                    EXPECT_NE(r.notices.find("The settings changed in this run could not be saved to '" + path + "'"),
                              std::string::npos)
                        << r.notices;
                    EXPECT_NE(r.notices.find("; the next start does not have them: Active Slot\n"), std::string::npos)
                        << r.notices;
                }
            });
    }
}

}  // namespace
