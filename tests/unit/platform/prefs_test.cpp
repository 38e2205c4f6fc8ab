// The preferences file: writer, reader, malformed and unknown lines, the
// migration rule, and the crash-safe write.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>

#include "core/notice.h"
#include "front_end_fixture.h"
#include "persist/persist.h"
#include "support/test_support.h"

namespace {

using test_support::read_text;

void write_text(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::trunc);
    file << text;
}

class Prefs : public FrontEnd {
protected:
    std::string file = (test_scratch_dir() / "prefs_case.ini").string();

    void SetUp() override {
        FrontEnd::SetUp();
        reset_audio_prefs();
        std::filesystem::remove(runtime_prefs_path());
    }

    // Reads `text` over the defaults; returns what the reader printed.
    std::string read_over_defaults(const std::string& text) {
        reset_audio_prefs();
        reset_default_bindings();
        savestate_slot = 0;
        write_text(file, text);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(read_runtime_prefs_file(file));
        return ::testing::internal::GetCapturedStderr();
    }
};

bool same(input_binding a, input_binding b) { return a.kind == b.kind && (a.kind == binding_none || a.code == b.code); }

}  // namespace

TEST_F(Prefs, FileLivesInTheUsersPreferenceFolder) {
    // As docs/playing.md says: $XDG_DATA_HOME/velvetrun/runtime/runtime_prefs.ini.
    EXPECT_EQ(runtime_prefs_path(), (test_scratch_dir() / "velvetrun" / "runtime" / "runtime_prefs.ini").string());
}

TEST_F(Prefs, WriterProducesTheDocumentedLines) {
    std::string text = format_runtime_prefs();
    EXPECT_EQ(text.rfind("audio.enabled=1\naudio.muted=0\naudio.latency_ms=80\naudio.volume_percent=100\n"
                         "audio.device_name=\nsavestate.slot=0\nkeyboard.right.0=key:79\nkeyboard.right.1=key:7\n",
                         0),
              0u);
    EXPECT_NE(text.find("\ncontroller.right.1=axis:0:+\n"), std::string::npos);
    EXPECT_NE(text.find("\ncontroller.up.1=axis:1:-\n"), std::string::npos);
    EXPECT_NE(text.find("\ncontroller.a.0=button:1\n"), std::string::npos);
    EXPECT_NE(text.find("\nkeyboard.start.1=none\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6 + 72);
}

TEST_F(Prefs, SavedFileReadsBackToTheSameSettings) {
    audio_output_enabled = false;
    audio_muted.store(true);
    audio_latency_ms = 1000;
    audio_volume_percent.store(150);
    requested_audio_device = "USB Audio Device " + std::string(300, 'x');  // longer than any line buffer
    savestate_slot = 7;
    keyboard_bindings[action_a][1] = make_binding(binding_key, 14);
    keyboard_bindings[action_up][0] = make_binding(binding_none, 0);
    controller_bindings[action_fast_forward][1] = make_binding(binding_axis_negative, 3);
    controller_bindings[action_start][1] = make_binding(binding_button, 20);
    input_binding keyboard_copy[action_count][binding_slot_count];
    input_binding controller_copy[action_count][binding_slot_count];
    std::memcpy(keyboard_copy, keyboard_bindings, sizeof keyboard_copy);
    std::memcpy(controller_copy, controller_bindings, sizeof controller_copy);
    std::string device = requested_audio_device;

    save_runtime_prefs();
    std::string path = runtime_prefs_path();
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(read_text(path), format_runtime_prefs());
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp-v1"));

    ::testing::internal::CaptureStderr();
    load_runtime_prefs();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(audio_output_enabled);
    EXPECT_TRUE(audio_muted.load());
    EXPECT_EQ(audio_latency_ms, 1000u);
    EXPECT_EQ(audio_volume_percent.load(), 150);
    EXPECT_EQ(requested_audio_device, device);
    EXPECT_EQ(savestate_slot, 7);
    for (int32_t action = 0; action < action_count; ++action) {
        for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
            EXPECT_TRUE(same(keyboard_bindings[action][slot], keyboard_copy[action][slot])) << action << "/" << slot;
            EXPECT_TRUE(same(controller_bindings[action][slot], controller_copy[action][slot]))
                << action << "/" << slot;
        }
    }
}

TEST_F(Prefs, SingleLinesOverTheDefaults) {
    struct line_case {
        const char* line;
        bool reported;  // a message names the line
        std::function<bool()> holds;
    };
    const line_case cases[] = {
        {"audio.volume_percent=350", false, [] { return audio_volume_percent.load() == 200; }},
        {"audio.volume_percent=-5", true, [] { return audio_volume_percent.load() == 100; }},
        {"audio.volume_percent=0", false, [] { return audio_volume_percent.load() == 0; }},
        {"audio.latency_ms=0", true, [] { return audio_latency_ms == 80; }},
        {"audio.latency_ms=1000", false, [] { return audio_latency_ms == 1000; }},
        {"audio.latency_ms=4294967295", false, [] { return audio_latency_ms == UINT32_MAX; }},
        // Numbers that do not fit are refused, not cut to the largest value.
        {"audio.latency_ms=4294967296", true, [] { return audio_latency_ms == 80; }},
        {"audio.latency_ms=100000000000000000000000", true, [] { return audio_latency_ms == 80; }},
        {"audio.volume_percent=100000000000000000000000", true, [] { return audio_volume_percent.load() == 100; }},
        {"savestate.slot=100000000000000000000000", true, [] { return savestate_slot == 0; }},
        {"audio.enabled=", false, [] { return audio_output_enabled; }},
        {"audio.enabled=false", false, [] { return audio_output_enabled; }},
        {"audio.enabled=0", false, [] { return !audio_output_enabled; }},
        {"audio.muted=1", false, [] { return audio_muted.load(); }},
        {"audio.device_name=Speakers (2)", false, [] { return requested_audio_device == "Speakers (2)"; }},
        {"savestate.slot=4", false, [] { return savestate_slot == 4; }},
        {"savestate.slot=10", true, [] { return savestate_slot == 0; }},
        {"savestate.slot=-1", true, [] { return savestate_slot == 0; }},
        {"keyboard.right.2=key:7", true, [] { return keyboard_bindings[action_right][0].code == 79; }},
        {"keyboard.right.0=button:3", true, [] { return same(keyboard_bindings[action_right][0], {1, 79}); }},
        {"keyboard.start.0=key:600", true, [] { return same(keyboard_bindings[action_start][0], {1, 40}); }},
        {"keyboard.start.0=key:65576", true, [] { return same(keyboard_bindings[action_start][0], {1, 40}); }},
        {"keyboard.start.0=none", false, [] { return keyboard_bindings[action_start][0].kind == binding_none; }},
        {"  keyboard.a.1 =  key:14  ", false, [] { return same(keyboard_bindings[action_a][1], {1, 14}); }},
        {"keyboard.jump.0=key:4", true, [] { return true; }},
        {"keyboard.nodot=key:4", true, [] { return true; }},
        {"controller.up.1=axis:1", false, [] { return controller_bindings[action_up][1].kind == binding_none; }},
        {"controller.up.1=axis:1:x", false, [] { return same(controller_bindings[action_up][1], {4, 1}); }},
        {"controller.fast_forward.0=axis:5:+", false,
         [] { return same(controller_bindings[action_fast_forward][0], {3, 5}); }},
        {"controller.up.1=axis:9:+", true, [] { return same(controller_bindings[action_up][1], {4, 1}); }},
        {"controller.start.1=button:21", true, [] { return controller_bindings[action_start][1].kind == 0; }},
        {"controller.start.1=button:20", false, [] { return same(controller_bindings[action_start][1], {2, 20}); }},
        {"controller.a.0=key:5", true, [] { return same(controller_bindings[action_a][0], {2, 1}); }},
        {"controller.a.0=none", false, [] { return controller_bindings[action_a][0].kind == binding_none; }},
        {"no equals sign here", true, [] { return true; }},
        {"=orphan value", true, [] { return true; }},
        {"video.scale=3", true, [] { return true; }},
        {"Audio.Volume_Percent=50", true, [] { return audio_volume_percent.load() == 100; }},
        {"# audio.volume_percent=50", false, [] { return audio_volume_percent.load() == 100; }},
        {"   ", false, [] { return true; }},
    };
    for (const line_case& c : cases) {
        std::string printed = read_over_defaults(std::string(c.line) + "\n");
        EXPECT_TRUE(c.holds()) << c.line;
        EXPECT_EQ(printed.find("[SDL] Skipping line 1 of ") != std::string::npos, c.reported)
            << c.line << " printed: " << printed;
    }
}

TEST_F(Prefs, PartlyValidFileAppliesEveryValidLine) {
    std::string printed = read_over_defaults(
        "audio.volume_percent=70\n"
        "\x01\x02garbage without structure\n"
        "keyboard.a.0=key:4\n"
        "keyboard.a.1=key:oops\n"
        "savestate.slot=3\n");
    EXPECT_EQ(audio_volume_percent.load(), 70);
    EXPECT_TRUE(same(keyboard_bindings[action_a][0], {1, 4}));
    EXPECT_TRUE(same(keyboard_bindings[action_a][1], {1, 13}));
    EXPECT_EQ(savestate_slot, 3);
    EXPECT_NE(printed.find("line 2 "), std::string::npos);
    EXPECT_NE(printed.find("line 4 "), std::string::npos);
}

TEST_F(Prefs, MenuSlotOfTheRightStickMigratesToTheGamePanel) {
    read_over_defaults("controller.toggle_menu.1=button:8\n");
    EXPECT_EQ(controller_bindings[action_toggle_menu][1].kind, binding_none);
    read_over_defaults("controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.1=none\n");
    EXPECT_TRUE(same(controller_bindings[action_toggle_menu][1], {2, 8}));
    read_over_defaults("controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.5=none\n");
    EXPECT_EQ(controller_bindings[action_toggle_menu][1].kind, binding_none);  // that line was not accepted
}

TEST_F(Prefs, MissingFileKeepsTheDefaults) {
    EXPECT_FALSE(read_runtime_prefs_file((test_scratch_dir() / "absent.ini").string()));
    load_runtime_prefs();
    EXPECT_EQ(audio_volume_percent.load(), 100);
    EXPECT_EQ(savestate_slot, 0);
    EXPECT_TRUE(same(keyboard_bindings[action_start][0], {1, 40}));
}

// A pipe or a folder at the file's name never holds start-up up: it is
// ignored with a message, and the defaults stay.
TEST_F(Prefs, APipeOrAFolderIsNotRead) {
    std::string fifo = (test_scratch_dir() / "prefs_pipe.ini").string();
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string folder = (test_scratch_dir() / "prefs_folder.ini").string();
    std::filesystem::create_directories(folder);
    for (const auto& [path, reason] : {std::pair{fifo, "it is not a regular file"},
                                       std::pair{folder, "it is a folder, not a file"}}) {
        player_notice_clear();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(read_runtime_prefs_file(path));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[SDL] Ignoring preferences file " + path + ": " + reason + "\n");
        // The player, whose settings are gone for this run, is told too.
        std::string notice;
        ASSERT_TRUE(player_notice_take(&notice)) << "the player was not told";
        EXPECT_EQ(notice, "Settings file '" + path + "' not read: " + reason + "; the default settings are used");
    }
    // A missing file is the first start: nothing to tell.
    player_notice_clear();
    EXPECT_FALSE(read_runtime_prefs_file((test_scratch_dir() / "no_such_prefs.ini").string()));
    std::string notice;
    EXPECT_FALSE(player_notice_take(&notice)) << notice;
    std::filesystem::remove(fifo);
    std::filesystem::remove(folder);
}

// A preferences file larger than any the program writes is not read (a
// sparse 4 GiB file would otherwise be taken into memory whole): the
// defaults are used, the player is told, and the file stays as it is, also
// when a setting changes. A file just within the limit is read.
TEST_F(Prefs, AnOversizedFileIsIgnoredAndLeftAsItIs) {
    const std::string path = runtime_prefs_path();
    write_text(path, "audio.volume_percent=55\n");
    ASSERT_EQ(truncate(path.c_str(), 4ll << 30), 0);  // sparse: 4 GiB of zeros after the line
    player_notice_clear();
    ::testing::internal::CaptureStderr();
    load_runtime_prefs();
    audio_volume_percent.store(70);
    save_runtime_prefs();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::filesystem::file_size(path), 4ull << 30);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp-v1"));
    EXPECT_NE(printed.find("[SDL] Ignoring preferences file " + path +
                           ": 4294967296 bytes, more than the 1048576 a preferences file may have; the defaults are "
                           "used, and the file is left as it is"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("[SDL] Not saving runtime prefs: " + path + " was too large to read"), std::string::npos);
    std::string notice;
    ASSERT_TRUE(player_notice_take(&notice));
    EXPECT_EQ(notice.rfind("Settings file '" + path + "' not read: at 4294967296 bytes it is far larger", 0), 0u)
        << notice;

    std::string within = "audio.volume_percent=55\n#";  // and a comment up to the limit
    within.append(1024 * 1024 - within.size() - 1, 'x');
    within += '\n';
    ASSERT_EQ(within.size(), 1024u * 1024u);
    write_text(path, within);
    load_runtime_prefs();
    EXPECT_EQ(audio_volume_percent.load(), 55);
    save_runtime_prefs();
    EXPECT_NE(read_text(path).find("audio.volume_percent=55\n"), std::string::npos);
    EXPECT_LT(std::filesystem::file_size(path), 4096u);
}

// A preferences file that could not be read for a cause of the system (here
// the descriptors used up, as under `ulimit -n`) is as sound as it was: the
// defaults are used, the player hears the cause and what to do about it, and
// a setting changed in this run is not saved over the file, which the next
// start reads as it was.
TEST_F(Prefs, AFileTheSystemKeptFromBeingReadIsNotSavedOver) {
    const std::string path = runtime_prefs_path();
    write_text(path, "audio.volume_percent=55\n");
    player_notice_clear();
    ::testing::internal::CaptureStderr();
    {
        test_support::descriptors_used_up used_up;
        load_runtime_prefs();
    }
    EXPECT_EQ(audio_volume_percent.load(), 100);
    audio_volume_percent.store(70);
    save_runtime_prefs();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(path), "audio.volume_percent=55\n");
    EXPECT_NE(printed.find("[SDL] Not saving runtime prefs: " + path +
                           " could not be read (Too many open files) and is left as it is\n"),
              std::string::npos)
        << printed;
    std::string notice;
    ASSERT_TRUE(player_notice_take(&notice));
    EXPECT_EQ(notice, "Settings file '" + path + "' could not be read: Too many open files. The default settings "
                      "are used; the file is left as it is, unread, and settings changed now are not saved over it. "
                      "To have it read, raise this program's limit of open files (ulimit -n) and start again");
    load_runtime_prefs();
    EXPECT_EQ(audio_volume_percent.load(), 55);
}

// A save of the preferences that fails keeps the file as it was, and says
// so on standard error and to the player, who would otherwise take the
// changed setting (a binding, the volume) for saved: the file and why.
TEST_F(Prefs, FailedWriteKeepsThePreviousFileAndSaysSo) {
    save_runtime_prefs();
    std::string path = runtime_prefs_path();
    std::string before = read_text(path);
    audio_volume_percent.store(5);
    // Where the stage beside the file (written first) is what failed, the
    // messages name it: the preferences file itself is as it was.
    const std::string stage_failed = "writing '" + path + ".tmp-v1' failed";
    struct {
        const char* name;
        std::function<void()> fail;
        const char* why;  // in the player's message
        bool stage_named;
    } cases[] = {
        {"a full disk", [] { arm_persistence_fault(persistence_preferences, fault_full_disk); }, "full-disk", false},
        {"a short write", [] { arm_persistence_fault(persistence_preferences, fault_short_write); }, ": ", true},
        {"an interrupted save", [] { arm_persistence_fault(persistence_preferences, fault_interrupt_after_staging); },
         ": ", true},
        {"a folder at the staging name",
         [&] {
             std::filesystem::remove(path + ".tmp-v1");
             std::filesystem::create_directory(path + ".tmp-v1");
         },
         "Is a directory", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player_notice_clear();
        c.fail();
        ::testing::internal::CaptureStderr();
        save_runtime_prefs();
        std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find("[SDL] Failed to save runtime prefs to " + path), std::string::npos) << printed;
        EXPECT_EQ(read_text(path), before);
        std::string notice;
        ASSERT_TRUE(player_notice_take(&notice)) << "the player was not told";
        EXPECT_EQ(notice.rfind("The settings could not be saved to '" + path + "'", 0), 0u) << notice;
        EXPECT_NE(notice.find(c.why), std::string::npos) << notice;
        // The change is kept for the next save, which writes it (below).
        EXPECT_NE(notice.find(". They are kept, and saved with the next change of a setting or when the program "
                              "ends, if the file can be written then"),
                  std::string::npos)
            << notice;
        EXPECT_TRUE(runtime_prefs_save_pending());
        if (c.stage_named) {
            EXPECT_NE(notice.find(stage_failed), std::string::npos) << notice;
            EXPECT_NE(printed.find("[SDL] Failed to save runtime prefs to " + path + ": " + stage_failed),
                      std::string::npos)
                << printed;
        } else {
            EXPECT_EQ(notice.find(".tmp-v1"), std::string::npos) << notice;
        }
    }
    std::filesystem::remove_all(path + ".tmp-v1");
    // Without a descriptor left for the folder's lock nothing is written
    // either (a save never writes without it).
    player_notice_clear();
    ::testing::internal::CaptureStderr();
    {
        test_support::descriptors_used_up used_up;
        save_runtime_prefs();
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(path), before);
    std::string notice;
    ASSERT_TRUE(player_notice_take(&notice));
    EXPECT_EQ(notice, "The settings could not be saved to '" + path + "': the lock of its folder could not be "
                      "taken (Too many open files). They are kept, and saved with the next change of a setting or "
                      "when the program ends, if the file can be written then");
    // The next save writes the kept change, and says so to the player, who
    // heard that it failed; a save that works after it says nothing.
    player_notice_clear();
    finish_runtime_prefs_save();
    EXPECT_NE(read_text(path).find("audio.volume_percent=5\n"), std::string::npos);
    EXPECT_FALSE(runtime_prefs_save_pending());
    ASSERT_TRUE(player_notice_take(&notice));
    EXPECT_EQ(notice, "The settings are saved to '" + path + "' now");
    audio_volume_percent.store(6);
    save_runtime_prefs();
    EXPECT_NE(read_text(path).find("audio.volume_percent=6\n"), std::string::npos);
    EXPECT_FALSE(player_notice_take(&notice)) << "a save that worked told: " << notice;
}

// The preferences file made a link, while the run goes on, to one of the
// run's save files (the battery RAM file, a savestate slot) is not saved
// through it: the save is refused, the player and the log are told which
// file it would have been, and that file stays as it was. Without this a
// changed setting wrote the preferences over the battery RAM or the slot.
TEST_F(Prefs, APreferencesFileLinkedToASaveDuringTheRunIsNotSavedThroughIt) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(set_save_directory(test_scratch_dir().c_str()));
    struct restore_folder {
        ~restore_folder() { set_save_directory(nullptr); }
    } restore;
    const std::string path = runtime_prefs_path();
    const std::string battery = save_file_path("Pebblequest", ".sav");
    const std::string slot = save_file_path("Pebblequest", ".state2");
    write_text(battery, std::string(32768, 'B'));
    write_text(slot, "GBSV a savestate");
    save_runtime_prefs();
    const kept_run_files kept;
    const struct {
        std::string target;
        std::string why;
    } cases[] = {
        {battery, "it is this run's battery RAM file '" + battery + "'"},
        {slot, "it is this run's savestate slot 2 '" + slot + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string before = read_text(c.target);
        fs::remove(path);
        fs::create_symlink(c.target, path);
        player_notice_clear();
        audio_volume_percent.store(audio_volume_percent.load() == 40 ? 45 : 40);
        ::testing::internal::CaptureStderr();
        save_runtime_prefs();
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_text(c.target), before);
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_NE(printed.find("[SDL] Failed to save runtime prefs to " + path + ": " + c.why +
                               "; the settings are kept for the next save\n"),
                  std::string::npos)
            << printed;
        std::string notice;
        ASSERT_TRUE(player_notice_take(&notice));
        EXPECT_EQ(notice, "The settings could not be saved to '" + path + "': " + c.why +
                              ". They are kept, and saved with the next change of a setting or when the program "
                              "ends, if the file can be written then");
    }
    // Its own file again, the preferences are saved as ever.
    fs::remove(path);
    save_runtime_prefs();
    EXPECT_NE(read_text(path).find("audio.volume_percent=45\n"), std::string::npos);
    fs::remove(battery);
    fs::remove(slot);
}

TEST_F(Prefs, BindingTextAndTrimming) {
    char out[64];
    struct {
        input_binding binding;
        const char* text;
    } cases[] = {
        {{binding_key, 14}, "key:14"},          {{binding_button, 20}, "button:20"},
        {{binding_axis_positive, 5}, "axis:5:+"}, {{binding_axis_negative, -2}, "axis:-2:-"},
        {{binding_none, 3}, "none"},             {{9, 3}, "none"},
    };
    for (const auto& c : cases) {
        format_binding(c.binding, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
    char small[4] = "abc";
    format_binding({binding_button, 20}, small, sizeof small);
    EXPECT_STREQ(small, "but");  // bounded
    format_binding({binding_button, 20}, nullptr, 64);

    char padded[] = " \t key = value \r\n";
    EXPECT_STREQ(trim_whitespace(padded), "key = value");
    char blank[] = " \t ";
    EXPECT_STREQ(trim_whitespace(blank), "");
    char empty[] = "";
    EXPECT_EQ(trim_whitespace(empty), empty);
    EXPECT_EQ(trim_whitespace(nullptr), nullptr);
}

namespace {

// Runs `steps` in another process with its own copy of the front end's
// settings, as a second program on the same preferences file: it reads the
// file at its start, then changes and saves. True when it ran through.
bool as_another_program(const std::function<void()>& steps) {
    pid_t child = fork();
    if (child == 0) {
        ::testing::internal::CaptureStderr();
        load_runtime_prefs();
        steps();
        _exit(0);  // the test's own exit handlers are not this process's
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool has_line(const std::string& text, const std::string& line) {
    return text.rfind(line + "\n", 0) == 0 || text.find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

// Two programs on one preferences file: each save reads the file again and
// writes back only the settings its own program changed since it last read
// or wrote them, so neither loses a setting the other saved meanwhile, also
// over several saves of its own; a setting both change holds the value of
// the later save, and a program started afterwards reads them all.
TEST_F(Prefs, TwoProgramsOnOneFileKeepEachOthersSettings) {
    const std::string path = runtime_prefs_path();
    load_runtime_prefs();  // this program's start: no file yet, the defaults
    struct step {
        const char* what;
        bool here;  // this program, else the other one
        std::function<void()> change;
        std::vector<std::string> file_has;  // after the step's save
    };
    const step steps[] = {
        {"the other program lowers the volume", false, [] { audio_volume_percent.store(40); },
         {"audio.volume_percent=40"}},
        {"this program chooses slot 7", true, [] { savestate_slot = 6; },
         {"audio.volume_percent=40", "savestate.slot=6"}},
        {"this program mutes", true, [] { audio_muted.store(true); },
         {"audio.volume_percent=40", "savestate.slot=6", "audio.muted=1"}},
        {"the other program binds A to the A key", false,
         [] { keyboard_bindings[action_a][0] = make_binding(binding_key, SDL_SCANCODE_A); },
         {"keyboard.a.0=key:4", "audio.volume_percent=40", "savestate.slot=6", "audio.muted=1"}},
        {"this program sets the latency", true, [] { audio_latency_ms = 120; },
         {"audio.latency_ms=120", "keyboard.a.0=key:4", "audio.volume_percent=40", "savestate.slot=6"}},
        {"this program sets the volume too", true, [] { audio_volume_percent.store(90); },
         {"audio.volume_percent=90", "audio.latency_ms=120", "keyboard.a.0=key:4"}},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.here) {
            s.change();
            save_runtime_prefs();
        } else {
            ASSERT_TRUE(as_another_program([&] {
                s.change();
                save_runtime_prefs();
            }));
        }
        const std::string text = read_text(path);
        for (const std::string& line : s.file_has) EXPECT_TRUE(has_line(text, line)) << line << " in\n" << text;
    }
    // This program keeps its own settings as it has them; a start reads the
    // file's.
    EXPECT_EQ(keyboard_bindings[action_a][0].code, SDL_SCANCODE_Z);
    load_runtime_prefs();
    EXPECT_EQ(audio_volume_percent.load(), 90);
    EXPECT_EQ(audio_latency_ms, 120u);
    EXPECT_TRUE(audio_muted.load());
    EXPECT_EQ(savestate_slot, 6);
    EXPECT_EQ(keyboard_bindings[action_a][0].code, SDL_SCANCODE_A);
}

// Two programs saving at the same moments, each over and over: the saves
// take the file in turn, so each program's last value is in it at the end.
TEST_F(Prefs, SavesOfTwoProgramsAtOnceLoseNothing) {
    const std::string path = runtime_prefs_path();
    load_runtime_prefs();
    save_runtime_prefs();
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2];
    const std::function<void(int)> sets[2] = {[](int i) { audio_volume_percent.store(i); },
                                              [](int i) { audio_latency_ms = static_cast<uint32_t>(20 + i); }};
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        if (children[i] == 0) {
            ::testing::internal::CaptureStderr();
            load_runtime_prefs();
            char byte = 0;
            if (read(go[0], &byte, 1) != 1) _exit(2);
            // A save that finds the other program's lock waits, as in the
            // window, and is tried again until it is written.
            for (int round = 1; round <= 40; ++round) {
                sets[i](round);
                save_runtime_prefs();
                while (runtime_prefs_save_pending()) {
                    usleep(1000);
                    retry_runtime_prefs_save();
                }
            }
            _exit(0);
        }
        ASSERT_GT(children[i], 0);
    }
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    close(go[0]);
    close(go[1]);
    const std::string text = read_text(path);
    EXPECT_TRUE(has_line(text, "audio.volume_percent=40")) << text;
    EXPECT_TRUE(has_line(text, "audio.latency_ms=60")) << text;
}

namespace {

// The preferences folder's lock as another program's save takes it, from its
// read of the file to its write: held here for as long as the test likes,
// as by a program stopped between the two, or on a slow disk.
class prefs_lock_of_another {
public:
    explicit prefs_lock_of_another(const std::string& prefs_path)
        : fd_(open(std::filesystem::path(prefs_path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        locked_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~prefs_lock_of_another() { release(); }
    prefs_lock_of_another(const prefs_lock_of_another&) = delete;
    prefs_lock_of_another& operator=(const prefs_lock_of_another&) = delete;
    bool locked() const { return locked_; }
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool locked_ = false;
};

std::string with_line(std::string text, const std::string& key, const std::string& value) {
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return text;
    const size_t end = text.find('\n', at + 1);
    return text.replace(at + 1, end - at - 1, key + "=" + value);
}

}  // namespace

// A save never writes the file without its folder's lock, and never waits
// for it: while another program holds it between its read of the file and
// its write (stopped there, or on a slow disk), the saves of this program and
// of a third one write nothing and keep their changes; once the other
// program has written what it read with its own change and let go, each
// saves its change over that, so all three are in the file. Before, a save
// gave up after a second and wrote, and the other program's write undid it.
TEST_F(Prefs, ASaveWaitsForTheFoldersLockWithoutWaitingAndLosesNoChange) {
    const std::string path = runtime_prefs_path();
    load_runtime_prefs();
    save_runtime_prefs();
    ASSERT_FALSE(runtime_prefs_save_pending());
    prefs_lock_of_another other(path);
    ASSERT_TRUE(other.locked());
    const std::string read_by_other = read_text(path);  // its read, before its write

    player_notice_clear();
    ::testing::internal::CaptureStderr();
    audio_volume_percent.store(60);
    save_runtime_prefs();
    EXPECT_EQ(read_text(path), read_by_other) << "written without the lock";
    EXPECT_TRUE(runtime_prefs_save_pending());

    // A third program changes the slot and saves, and tries again as its
    // event pump does, until it has saved.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t third = fork();
    if (third == 0) {
        close(report[0]);
        other.release();  // its copy of the lock's descriptor: the lock stays with the other program
        load_runtime_prefs();  // its standard error goes where this program's is captured
        savestate_slot = 4;
        save_runtime_prefs();
        const char waiting = runtime_prefs_save_pending() && read_text(path) == read_by_other ? 'w' : 'x';
        if (write(report[1], &waiting, 1) != 1) _exit(2);
        for (long tries = 0; runtime_prefs_save_pending() && tries < 600000; ++tries) {
            usleep(100);
            retry_runtime_prefs_save();
        }
        _exit(runtime_prefs_save_pending() ? 3 : 0);
    }
    ASSERT_GT(third, 0);
    close(report[1]);
    char waiting = 0;
    EXPECT_EQ(read(report[0], &waiting, 1), 1);
    close(report[0]);
    EXPECT_EQ(waiting, 'w') << "the third program's save wrote without the lock";

    // This program's event pump tries again in every slice, in vain while
    // the lock is held.
    for (int slice = 0; slice < 100; ++slice) retry_runtime_prefs_save();
    EXPECT_EQ(read_text(path), read_by_other);
    EXPECT_TRUE(runtime_prefs_save_pending());

    // The other program writes what it read, with its own change, and lets go.
    const std::string others = with_line(read_by_other, "audio.latency_ms", "120");
    ASSERT_TRUE(write_file_transaction(path.c_str(), reinterpret_cast<const uint8_t*>(others.data()), others.size(),
                                       persistence_preferences));
    other.release();
    for (long tries = 0; runtime_prefs_save_pending() && tries < 600000; ++tries) {
        usleep(100);
        retry_runtime_prefs_save();
    }
    EXPECT_FALSE(runtime_prefs_save_pending());
    int status = 0;
    ASSERT_EQ(waitpid(third, &status, 0), third);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::testing::internal::GetCapturedStderr();
    const std::string text = read_text(path);
    EXPECT_TRUE(has_line(text, "audio.latency_ms=120")) << text;
    EXPECT_TRUE(has_line(text, "audio.volume_percent=60")) << text;
    EXPECT_TRUE(has_line(text, "savestate.slot=4")) << text;
}

// A change that waits for another program's lock is saved at the end of the
// run, which waits for the lock a few seconds at most, and says so when it
// could not: this program's changes are not in the file, and the player and
// the log hear which settings the next start does not have, by the menu's
// names: those changed since the last save that worked (a binding row
// once, whichever of its slots changed), or in the run where none did.
// Before, an end after an earlier save had kept some of them said that
// every setting changed in the run was lost. With the lock free the end
// saves them.
TEST_F(Prefs, TheEndSavesAChangeThatWaitsOrSaysWhichSettingsItCouldNot) {
    const std::string path = runtime_prefs_path();
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const std::string cause = "another running program held its folder '" + folder +
                              "' for all of the 3 seconds this program waited";
    struct end_case {
        const char* name;
        std::function<void()> saved_before;  // changes saved before the lock is held
        std::function<void()> waiting;       // changes that wait for the lock
        std::string since;                   // in the messages
        std::string names;
    };
    const end_case cases[] = {
        {"no save worked in the run", [] {},
         [] {
             audio_muted.store(true);
             save_runtime_prefs();
             keyboard_bindings[action_up][1] = make_binding(binding_key, SDL_SCANCODE_I);
             save_runtime_prefs();
         },
         "in this run", "Mute, Up in Keyboard Gameplay"},
        {"an earlier save kept some",
         [] {
             audio_volume_percent.store(40);
             save_runtime_prefs();
             savestate_slot = 3;
             save_runtime_prefs();
         },
         [] {
             audio_muted.store(true);
             save_runtime_prefs();
             controller_bindings[action_toggle_menu][0] = make_binding(binding_button, SDL_CONTROLLER_BUTTON_X);
             save_runtime_prefs();
         },
         "since the last save", "Mute, Toggle Menu in Controller Shortcuts"},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        load_runtime_prefs();
        c.saved_before();
        ASSERT_FALSE(runtime_prefs_save_pending());
        const std::string before = read_text(path);
        prefs_lock_of_another other(path);
        ASSERT_TRUE(other.locked());
        c.waiting();
        ASSERT_TRUE(runtime_prefs_save_pending());
        player_notice_clear();
        ::testing::internal::CaptureStderr();
        finish_runtime_prefs_save();
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_text(path), before);
        EXPECT_FALSE(runtime_prefs_save_pending());
        EXPECT_NE(printed.find("[SDL] Waiting up to 3 s for another program that holds the lock of " + folder),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("[SDL] Failed to save runtime prefs to " + path + ": " + cause + "; the settings changed " +
                               c.since + " are not saved: " + c.names + "\n"),
                  std::string::npos)
            << printed;
        std::string notice;
        ASSERT_TRUE(player_notice_take(&notice));
        EXPECT_EQ(notice, "The settings changed " + c.since + " could not be saved to '" + path + "': " + cause +
                              "; the next start does not have them: " + c.names);
        reset_default_bindings();
    }
    // Changed and changed back while the lock is held: nothing is lost, and
    // the end says so.
    load_runtime_prefs();
    const int32_t slot = savestate_slot;
    {
        prefs_lock_of_another other(path);
        savestate_slot = slot + 1;
        save_runtime_prefs();
        savestate_slot = slot;
        save_runtime_prefs();
        ASSERT_TRUE(runtime_prefs_save_pending());
        player_notice_clear();
        ::testing::internal::CaptureStderr();
        finish_runtime_prefs_save();
        ::testing::internal::GetCapturedStderr();
        std::string notice;
        ASSERT_TRUE(player_notice_take(&notice));
        EXPECT_EQ(notice, "The settings could not be saved to '" + path + "': " + cause +
                              "; none changed in this run, so none is lost");
    }
    audio_muted.store(false);
    audio_latency_ms = 90;
    {
        prefs_lock_of_another other(path);
        save_runtime_prefs();
        ASSERT_TRUE(runtime_prefs_save_pending());
    }
    finish_runtime_prefs_save();
    EXPECT_FALSE(runtime_prefs_save_pending());
    EXPECT_TRUE(has_line(read_text(path), "audio.latency_ms=90"));
}

// A preferences file that cannot be read any more at a save, while the run
// goes on (made private to another user, root:root 600 for a program run as
// nobody, or grown past the largest a settings file can be), is left as it
// is, as one that could not be read at start: the player hears the cause
// once, and neither that save, nor a later change, nor the end writes over
// it; its owner, mode and content (another program's volume 37) stay.
// Before, the save replaced it with this program's settings and owner.
TEST_F(Prefs, AFileThatCannotBeReadAnyMoreDuringTheRunIsNeverSavedOver) {
    namespace fs = std::filesystem;
    const std::string path = runtime_prefs_path();
    const std::string folder = fs::path(path).parent_path().string();
    const bool root = geteuid() == 0;
    const uid_t user = root ? test_support::other_user_id : geteuid();
    const gid_t group = root ? test_support::other_group_id : getegid();
    const std::string others = "audio.volume_percent=37\n";
    struct unread_case {
        const char* situation;
        bool by_permissions;  // else the file grows to 4 GiB
        std::string notice;
        std::string log;  // at the later saves
    };
    const unread_case cases[] = {
        {"made private to another user", true,
         "Settings file '" + path + "' could not be read: Permission denied. It is left as it is, unread, and the "
             "settings changed in this run are not saved over it; they last until the program ends. To have settings "
             "saved there again, give the user this program runs as access to the file and its folder and start "
             "again",
         "[SDL] Not saving runtime prefs: " + path + " could not be read (Permission denied) and is left as it is\n"},
        {"grown past the largest settings file", false,
         "Settings file '" + path + "' is now 4294967296 bytes, far larger than a settings file can be: it is left "
             "as it is, and the settings changed in this run are not saved over it; they last until the program ends",
         "[SDL] Not saving runtime prefs: " + path + " was too large to read and is left as it is\n"},
    };
    for (const unread_case& c : cases) {
        SCOPED_TRACE(c.situation);
        fs::remove_all(folder);
        fs::create_directories(folder);
        write_text(path, others);
        // The program's own folders, which it makes private to itself.
        ASSERT_EQ(chown(fs::path(folder).parent_path().c_str(), user, group), 0);
        ASSERT_EQ(chown(folder.c_str(), user, group), 0);
        ASSERT_EQ(chown(path.c_str(), user, group), 0);
        int to_child[2], from_child[2];
        ASSERT_EQ(pipe(to_child), 0);
        ASSERT_EQ(pipe(from_child), 0);
        const pid_t child = fork();
        if (child == 0) {
            // The program, run as another user than the owner the file gets.
            close(to_child[1]);
            close(from_child[0]);
            auto report = [&](const std::string& text) {
                const bool sent = write(from_child[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
                _exit(sent ? 0 : 1);
            };
            if (c.by_permissions && !test_support::become_other_user()) {
                report("skip: cannot run as nobody");
            }
            if (access(folder.c_str(), W_OK | X_OK) != 0) {
                report("skip: the user nobody cannot reach " + folder + ": " + std::strerror(errno));
            }
            player_notice_clear();
            ::testing::internal::CaptureStderr();
            load_runtime_prefs();
            const std::string read_at_start = std::to_string(audio_volume_percent.load());
            char go = 0;
            if (write(from_child[1], "r", 1) != 1 || read(to_child[0], &go, 1) != 1) _exit(2);
            audio_volume_percent.store(50);
            save_runtime_prefs();
            savestate_slot = 2;
            save_runtime_prefs();
            finish_runtime_prefs_save();
            const std::string printed = ::testing::internal::GetCapturedStderr();
            std::string said = read_at_start + "\n";
            for (std::string notice; player_notice_take(&notice);) said += notice + "\n";
            said += runtime_prefs_save_pending() ? "pending\n" : "";
            said += printed.find(c.log) != std::string::npos ? "later saves left it\n" : "the log:\n" + printed;
            report(said);
        }
        ASSERT_GT(child, 0);
        close(to_child[0]);
        close(from_child[1]);
        char ready = 0;
        std::string said;
        if (read(from_child[0], &ready, 1) == 1 && ready == 'r') {
            // While the program runs, the file becomes unreadable to it.
            if (c.by_permissions) {
                ASSERT_EQ(chown(path.c_str(), root ? 0 : user, root ? 0 : group), 0);
                ASSERT_EQ(chmod(path.c_str(), root ? 0600 : 0), 0);
            } else {
                ASSERT_EQ(truncate(path.c_str(), 4ll << 30), 0);
            }
            EXPECT_EQ(write(to_child[1], "g", 1), 1);
        } else {
            said.push_back(ready);
        }
        close(to_child[1]);
        char buffer[4096];
        for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
        close(from_child[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (said.starts_with("skip: ")) GTEST_SKIP() << said.substr(6);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(said, "37\n" + c.notice + "\nlater saves left it\n");
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        if (c.by_permissions) {
            EXPECT_EQ(info.st_uid, root ? 0u : user);
            EXPECT_EQ(info.st_mode & 07777, root ? 0600u : 0u);
            chmod(path.c_str(), 0600);
            EXPECT_EQ(read_text(path), others);
        } else {
            EXPECT_EQ(info.st_size, 4ll << 30);
        }
        EXPECT_FALSE(fs::exists(path + staging_suffix));
    }
    fs::remove_all(folder);
}
