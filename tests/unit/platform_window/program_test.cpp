// The program itself in a window on a private X server, with SDL's dummy
// audio driver: the picture on screen is the frame the PPU draws for the
// embedded cartridge, Escape sent to the window opens the settings menu over
// it and closes it again, SIGTERM ends the run cleanly, a save file the
// program refuses is said in the window, and a run that saves nothing keeps
// a mark that says so.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "persist/persist.h"
#include "platform.h"
#include "support/test_support.h"
#include "x11_harness.h"

namespace {

using x11_harness::image;

constexpr int32_t scale = 5;  // the program's window scale
constexpr int32_t window_w = screen_width * scale;
constexpr int32_t window_h = screen_height * scale;

// The frame the embedded cartridge shows after `frames` frames without input,
// run in this process the way the program starts it.
std::vector<uint32_t> reference_frame(int frames) {
    std::vector<uint8_t> rom = test_support::read_bytes(PQ_BINARY_DIR "/assets/embedded.gb");
    runtime_config config{};
    config.model = model_cgb;
    config.cart_supports_cgb = 1;
    config.cart_cgb_only = 1;
    config.serial_enabled = 1;
    machine_context* ctx = context_create(&config);
    if (!ctx || rom.empty() || !context_load_rom(ctx, rom.data(), rom.size())) return {};
    context_reset(ctx, true);
    context_set_title(ctx, "Pebblequest");
    for (int i = 0; i < frames; ++i) run_frame(ctx);
    const uint32_t* pixels = get_framebuffer(ctx);
    std::vector<uint32_t> frame(pixels, pixels + screen_pixels);
    context_destroy(ctx);
    return frame;
}

int64_t differences(const image& a, const image& b) {
    if (a.pixels.size() != b.pixels.size()) return int64_t(window_w) * window_h;
    int64_t count = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) count += a.pixels[i] != b.pixels[i];
    return count;
}

int64_t differences_from_frame(const image& shot, const std::vector<uint32_t>& frame) {
    int64_t count = 0;
    for (int32_t y = 0; y < window_h; ++y) {
        for (int32_t x = 0; x < window_w; ++x) {
            count += shot.at(x, y) != (frame[(y / scale) * screen_width + x / scale] & 0xFFFFFF);
        }
    }
    return count;
}

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Points the programs this test starts at the X server `server` (with
// sound on the dummy driver and settings in `scratch`); whether it runs.
bool use_display(const x11_harness::xvfb_server& server, const std::filesystem::path& scratch) {
    if (!server.running()) {
        ADD_FAILURE() << "Xvfb could not be started (scripts/setup.sh installs it)";
        return false;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("XDG_DATA_HOME", scratch.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    return true;
}

// The program's top-level window: the mapped child of the root of its size.
// A window listed a moment ago may be gone when it is asked about (the
// program makes and destroys windows of its own as it starts): that ends
// neither the search nor the test program.
Window find_program_window(Display* display) {
    struct lenient {
        XErrorHandler previous;
        Display* display;
        ~lenient() {
            XSync(display, False);
            XSetErrorHandler(previous);
        }
    } errors_ignored{XSetErrorHandler(ignore_x_error), display};
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.width == window_w && attributes.height == window_h) {
            found = children[i];
        }
    }
    if (children) XFree(children);
    return found;
}

// Presses and releases a key in the program's window.
bool send_key(const std::string& display_name, KeySym key) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return false;
    Window window = find_program_window(display);
    if (window) {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        for (int type : {KeyPress, KeyRelease}) {
            XEvent event{};
            event.xkey.type = type;
            event.xkey.display = display;
            event.xkey.window = window;
            event.xkey.root = DefaultRootWindow(display);
            event.xkey.subwindow = None;
            event.xkey.time = CurrentTime;
            event.xkey.same_screen = True;
            event.xkey.keycode = XKeysymToKeycode(display, key);
            XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
        }
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window != 0;
}

// Whether the program `program` has ended; it is left to be waited for.
bool program_ended(pid_t program) {
    siginfo_t info{};
    return waitid(P_PID, program, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == program;
}

// Waits for the program to end: its wait status, or -1 when it was still
// running at the wait limit (it is killed then).
int wait_for_end(pid_t program) {
    int status = 0;
    pid_t ended = 0;
    x11_harness::wait_until([&] { return (ended = waitpid(program, &status, WNOHANG)) != 0; });
    if (ended == 0) {
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
        return -1;
    }
    return ended == program ? status : -1;
}

// Waits for the program's window (a loaded machine starts it slowly); false
// when it never shows or the program ended first.
bool wait_for_program_window(const std::string& display_name, pid_t program) {
    bool shown = false;
    x11_harness::wait_until(
        [&] {
            if (program_ended(program)) return true;
            Display* display = XOpenDisplay(display_name.c_str());
            if (display == nullptr) return false;
            shown = find_program_window(display) != 0;
            XCloseDisplay(display);
            return shown;
        },
        x11_harness::wait_limit_seconds, 50);
    return shown;
}

// The program's window as the X server shows it, taken through `file`;
// empty while it has no window of its size.
image program_picture(const std::string& display_name, const std::filesystem::path& file) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return {};
    Window window = find_program_window(display);
    XCloseDisplay(display);
    image shot;
    if (!window || !x11_harness::window_screenshot(window, display_name, file, &shot) || shot.width != window_w ||
        shot.height != window_h) {
        return {};
    }
    return shot;
}

// Screenshots of the program's window, one after another, until `accept`
// holds for one: that one. Each is looked at, so that a message that shows
// for a few seconds is seen while it shows, however late the program comes
// to show it. Empty when none did within the wait limit, or the program
// ended first.
template <typename Accept>
image picture_where(const std::string& display_name, const std::filesystem::path& file, pid_t program,
                    Accept accept) {
    image found;
    x11_harness::wait_until(
        [&] {
            image shot = program_picture(display_name, file);
            if (!shot.pixels.empty() && accept(shot)) {
                found = std::move(shot);
                return true;
            }
            return program_ended(program);
        },
        x11_harness::wait_limit_seconds, 50);
    return found;
}

// Where the menu's keyboard focus is drawn: the box around the rows of the
// highlight colour (the style's NavHighlight, 0x4296FA: a frame around the
// control, and the fill of a button of the row at the bottom) in runs of 40
// pixels or more, which the ticks of checkboxes never make. Empty when the
// window shows none. The pointer must stay off the window (pointer_off),
// since ImGui fills a control under it in the same colour.
struct pixel_box {
    int32_t left = window_w, top = window_h, right = 0, bottom = 0;
    bool empty() const { return right <= left; }
};

pixel_box menu_focus(const image& shot) {
    constexpr uint32_t highlight = 0x4296FA;
    constexpr int32_t least_run = 40;
    pixel_box box;
    for (int32_t y = 0; y < shot.height; ++y) {
        for (int32_t x = 0; x < shot.width;) {
            int32_t end = x;
            while (end < shot.width && shot.at(end, y) == highlight) ++end;
            if (end - x >= least_run) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, end);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y + 1);
            }
            x = std::max(end, x + 1);
        }
    }
    return box;
}

// Moves the pointer to the screen's top left corner, off the program's
// window (which the server places in the middle of the screen).
void pointer_off(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return;
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 0, 0);
    XSync(display, False);
    XCloseDisplay(display);
}

class Program : public ::testing::Test {
protected:
    x11_harness::xvfb_server server;
    std::filesystem::path scratch = std::filesystem::temp_directory_path() / scratch_name();

    static std::string scratch_name() {
        std::string name = "pq_program_test_";
        name += std::to_string(::getpid());
        return name;
    }
    pid_t program = -1;

    void SetUp() override {
        ASSERT_TRUE(use_display(server, scratch));
        std::filesystem::create_directories(scratch);
        unsetenv("VELVETRUN_BENCHMARK");
    }

    void start() {
        program = x11_harness::start_program(
            {PQ_BINARY_DIR "/pebblequest", "--save-dir", scratch.string(), "--limit-frames", "3600"});
        ASSERT_GT(program, 0);
    }

    void TearDown() override {
        if (program > 0) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }

    // The program's window once a screenshot of it satisfies `accept`.
    template <typename Accept>
    image picture(Accept accept) {
        return picture_where(server.display(), scratch / "window.xwd", program, accept);
    }

    // SIGTERM to the program, and its wait status (-1: it did not end).
    int terminate() {
        kill(program, SIGTERM);
        const int status = wait_for_end(program);
        program = -1;
        return status;
    }

    // Whether the window shows the game's picture `frame` with the Saves
    // off mark in its top right corner and, with `messages`, messages in its
    // lowest third, or else nothing more: the rest of the picture as the
    // game draws it.
    static bool shows_mark(const image& shot, const std::vector<uint32_t>& frame, bool messages) {
        int64_t corner = 0, lowest_third = 0, elsewhere = 0;
        for (int32_t y = 0; y < window_h; ++y) {
            for (int32_t x = 0; x < window_w; ++x) {
                if (shot.at(x, y) == (frame[(y / scale) * screen_width + x / scale] & 0xFFFFFF)) continue;
                ++(x > window_w * 3 / 4 && y < 40 ? corner : y >= window_h - window_h / 3 ? lowest_third : elsewhere);
            }
        }
        return corner > 100 && elsewhere == 0 && (messages ? lowest_third > 200 : lowest_third == 0);
    }
};

}  // namespace

TEST_F(Program, WindowShowsThePpuFrameAndEscapeTogglesTheMenu) {
    start();
    std::vector<uint32_t> frame = reference_frame(120);
    ASSERT_EQ(frame.size(), static_cast<size_t>(screen_pixels));

    image game = picture([&](const image& shot) { return differences_from_frame(shot, frame) == 0; });
    ASSERT_FALSE(game.pixels.empty()) << "the window never showed the cartridge's frame";

    // The menu covers the window. It shows the game's frame rate, which
    // changes from frame to frame on a loaded machine: no two pictures of it
    // need be alike.
    ASSERT_TRUE(send_key(server.display(), XK_Escape)) << "no program window found";
    image menu = picture([&](const image& shot) {
        return differences(shot, game) * 10 > int64_t(window_w) * window_h * 8;
    });
    ASSERT_FALSE(menu.pixels.empty()) << "the menu did not open over the window";

    ASSERT_TRUE(send_key(server.display(), XK_Escape));
    image closed = picture([&](const image& shot) { return differences(shot, game) == 0; });
    EXPECT_FALSE(closed.pixels.empty()) << "the menu did not close";

    const int status = terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A save file of the wrong size (32,816 bytes where 32,768 belong) is kept as
// it is and the run starts fresh: the player reads why in the window, in
// white on a dark box along its bottom, over the cartridge's picture.
TEST_F(Program, RefusedSaveFileIsSaidInTheWindow) {
    const std::vector<uint8_t> stored(32816, 0x5A);
    {
        std::ofstream out(scratch / "Pebblequest.sav", std::ios::binary);
        out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
    }
    start();
    std::vector<uint32_t> frame = reference_frame(120);
    ASSERT_EQ(frame.size(), static_cast<size_t>(screen_pixels));
    auto is_white = [](uint32_t rgb) { return (rgb & 0xF0F0F0) == 0xF0F0F0; };
    // The game's picture above the bottom quarter, and white text that is not
    // the game's below it.
    image shot = picture([&](const image& candidate) {
        int64_t white_text = 0;
        for (int32_t y = 0; y < window_h; ++y) {
            for (int32_t x = 0; x < window_w; ++x) {
                uint32_t game = frame[(y / scale) * screen_width + x / scale] & 0xFFFFFF;
                if (candidate.at(x, y) == game) continue;
                if (y < window_h * 3 / 4) return false;
                white_text += is_white(candidate.at(x, y)) && !is_white(game);
            }
        }
        return white_text > 200;
    });
    EXPECT_FALSE(shot.pixels.empty()) << "the window never said it over the bottom of the game's picture";
    EXPECT_NE(terminate(), -1);
    EXPECT_EQ(test_support::read_bytes(scratch / "Pebblequest.sav"), stored);
}

// A second program on a save folder that another one holds keeps a "Saves
// off" mark in the top right corner of its window for as long as it runs,
// also once the message that said so at its start is gone; F5 then says why
// it saves nothing, and no slot file is written.
TEST_F(Program, SecondProgramOnAFolderInUseKeepsASavesOffMark) {
    save_folder_lock holder;
    std::string detail;
    ASSERT_EQ(lock_save_folder((scratch / "Pebblequest.lock").string(), &holder, &detail), save_folder_claim::ours);
    start();
    std::vector<uint32_t> frame = reference_frame(120);
    ASSERT_EQ(frame.size(), static_cast<size_t>(screen_pixels));
    // The mark alone, once the start's message has gone (it stays a few
    // seconds).
    image marked = picture([&](const image& shot) { return shows_mark(shot, frame, false); });
    ASSERT_FALSE(marked.pixels.empty()) << "no lasting mark in the top right corner";

    ASSERT_TRUE(send_key(server.display(), XK_F5));
    image told = picture([&](const image& shot) { return shows_mark(shot, frame, true); });
    EXPECT_FALSE(told.pixels.empty()) << "F5 said nothing";
    EXPECT_FALSE(std::filesystem::exists(scratch / "Pebblequest.state1"));

    EXPECT_NE(terminate(), -1);
    unlock_save_folder(&holder);
}

namespace {

void write_file(const std::filesystem::path& path, size_t size, uint8_t seed) {
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 13);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

}  // namespace

// Every way of a start that leaves this run nothing to save in (a damaged
// save file and recovery copy, folders at both names, a recovery copy that
// cannot be staged beside a damaged save file, a lock file that cannot be
// taken safely): the window keeps the "Saves off" mark in its top right
// corner (also once the start's messages are gone) and standard error says
// at start that the game is not saved. Where the run's own files were
// refused, the folder is still the run's: F5 saves its slot (the one way
// left to keep the run). A lock that cannot be taken saves no slot (another
// program may write there). Either run ends with status 1, its game
// unsaved, as a second program on the folder does. Nothing else in the
// folder is touched.
TEST_F(Program, ARunWithNoFileLeftToSaveInKeepsASavesOffMarkAndSaysSoAtStart) {
    const std::filesystem::path folder = scratch / "saves";
    const std::filesystem::path error_file = scratch / "stderr.txt";
    struct start_case {
        const char* name;
        std::function<void()> plant;
        std::string said;  // in standard error at start
        bool lasting;      // waits for the start's messages to go
        bool own_files;    // the run's own files were refused (the folder is locked)
    };
    const std::string nothing_saved = "[KELP] The game is not saved in this run (savestates still are): the save file in '" + folder.string() +
                                      "' and the recovery copy were refused at start and are left as they are. To "
                                      "have the game saved, move or delete the refused files and start again\n";
    const start_case cases[] = {
        {"a damaged save file and recovery copy",
         [&] {
             write_file(folder / "Pebblequest.sav", 1000, 1);
             write_file(folder / "Pebblequest.recovered.sav", 999, 2);
         },
         nothing_saved, true, true},
        {"folders at both names",
         [&] {
             std::filesystem::create_directory(folder / "Pebblequest.sav");
             std::filesystem::create_directory(folder / "Pebblequest.recovered.sav");
         },
         nothing_saved, false, true},
        {"a damaged save file and a folder where its recovery copy is staged",
         [&] {
             write_file(folder / "Pebblequest.sav", 1000, 1);
             std::filesystem::create_directory(folder / "Pebblequest.recovered.sav.tmp-v1");
         },
         nothing_saved, false, true},
        {"a lock file that is a symbolic link",
         [&] { std::filesystem::create_symlink("/dev/null", folder / "Pebblequest.lock"); },
         "(the lock file is a symbolic link): nothing of this run is saved there", false, false},
    };
    std::vector<uint32_t> frame = reference_frame(120);
    ASSERT_EQ(frame.size(), static_cast<size_t>(screen_pixels));
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.plant();
        // The lock file a run makes is left out, unless one was planted.
        const std::string made = std::filesystem::is_symlink(folder / "Pebblequest.lock") ? "" : "Pebblequest.lock";
        const std::vector<std::string> planted = test_support::folder_contents(folder, made);
        program = x11_harness::start_program(
            {PQ_BINARY_DIR "/pebblequest", "--save-dir", folder.string(), "--limit-frames", "3600"},
            error_file.string());
        ASSERT_GT(program, 0);
        // The mark, with the start's messages below it, and (where asked)
        // the mark alone once they are gone.
        image told = picture([&](const image& shot) { return shows_mark(shot, frame, true); });
        EXPECT_FALSE(told.pixels.empty()) << "no mark in the top right corner and messages below it";
        if (c.lasting) {
            image marked = picture([&](const image& shot) { return shows_mark(shot, frame, false); });
            EXPECT_FALSE(marked.pixels.empty()) << "the mark did not outlast the messages";
        }
        std::ifstream error_in(error_file);
        const std::string said((std::istreambuf_iterator<char>(error_in)), std::istreambuf_iterator<char>());
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("[LIMIT]"), std::string::npos);

        ASSERT_TRUE(send_key(server.display(), XK_F5));
        // The slot's file, or the log's line on its refusal (a loaded
        // machine takes its time over the key).
        const bool taken = x11_harness::wait_until([&] {
            return std::filesystem::is_regular_file(folder / "Pebblequest.state1") ||
                   test_support::read_text(error_file).find("[KELP] Save slot 1 refused") != std::string::npos;
        });
        EXPECT_TRUE(taken) << "F5 was not taken";
        EXPECT_EQ(std::filesystem::is_regular_file(folder / "Pebblequest.state1"), c.own_files)
            << test_support::read_text(error_file);
        const int status = terminate();
        // Every such run's game went unsaved: it fails.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        if (c.own_files) {
            std::ifstream end_in(error_file);
            const std::string ended((std::istreambuf_iterator<char>(end_in)), std::istreambuf_iterator<char>());
            EXPECT_NE(ended.find("[KELP] The game was not saved in this run"), std::string::npos) << ended;
            std::filesystem::remove(folder / "Pebblequest.state1");
        }
        EXPECT_EQ(test_support::folder_contents(folder, made), planted) << "a file in the save folder was touched";
    }
}

namespace {

// The program in a window, saving in `scratch` and writing its state into
// `dump` at the end, its standard error into `error_file`.
pid_t start_saving_run(const std::filesystem::path& scratch, const std::filesystem::path& dump,
                       const std::filesystem::path& error_file) {
    return x11_harness::start_program(
        {PQ_BINARY_DIR "/pebblequest", "--save-dir", scratch.string(), "--dump-state", dump.string()},
        error_file.string());
}

// Waits until the battery RAM file `sav` is whole.
bool wait_for_whole_save(const std::filesystem::path& sav) {
    return x11_harness::wait_until([&] {
        std::error_code ignored;
        return std::filesystem::file_size(sav, ignored) == 32768u;
    });
}

// Asks the program's window to close, as its close button does.
bool send_close_request(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return false;
    Window window = find_program_window(display);
    if (window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window != 0;
}

// Another program on the same display destroys the program's window
// (XDestroyWindow), or cuts its connection (XKillClient), as window tools do.
bool act_on_program_window(const std::string& display_name, bool kill_client) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return false;
    Window window = find_program_window(display);
    if (window) {
        if (kill_client) {
            XKillClient(display, window);
        } else {
            XDestroyWindow(display, window);
        }
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window != 0;
}

}  // namespace

// Every way a run in the window ends saves battery RAM and writes the
// requested output: the close button, the menu's Quit, SIGTERM, the window
// destroyed by another program (with the menu closed and open), its
// connection cut by another program, and the display going away (its X
// server ends; with the menu closed and open). An end the player did not
// ask for says why and ends with status 1. Without this a destroyed window
// or a lost display ended the program inside the display library
// ("BadWindow"), unsaved.
TEST(ProgramDisplay, EveryWayOfEndingSavesAndWritesTheRequestedOutput) {
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("pq_quit_test_" + std::to_string(::getpid()));
    struct quit_case {
        const char* name;
        bool menu_open;
        std::function<bool(x11_harness::xvfb_server& server, pid_t program)> quit;
        int status;
        const char* said;  // in standard error; null: no line of a stop
    };
    const std::filesystem::path shot_file = scratch.string() + ".xwd";
    // Each key is sent once the menu shows the focus where the key before
    // took it: the menu takes a key in a frame after the one where it
    // showed, and a loaded machine draws those late.
    using focus_check = std::function<bool(const pixel_box&)>;
    auto keys = [&](const std::string& display, pid_t program,
                    std::initializer_list<std::pair<KeySym, focus_check>> sequence) {
        for (const auto& [key, focus_then] : sequence) {
            if (!send_key(display, key)) return false;
            if (focus_then &&
                picture_where(display, shot_file, program, [&](const image& shot) {
                    return focus_then(menu_focus(shot));
                }).pixels.empty()) {
                ADD_FAILURE() << "the menu's focus did not go where key " << XKeysymToString(key) << " takes it";
                return false;
            }
        }
        return true;
    };
    // The focus in the menu's list, below its middle; on the row of buttons
    // at the bottom, left (Reset Display) or right (Quit).
    const focus_check shown = [](const pixel_box& focus) { return !focus.empty(); };
    const focus_check low_in_list = [](const pixel_box& focus) {
        return !focus.empty() && focus.top >= window_h / 2 && focus.bottom < window_h - 60;
    };
    const focus_check bottom_left = [](const pixel_box& focus) {
        return !focus.empty() && focus.top >= window_h - 60 && focus.right <= window_w / 2;
    };
    const focus_check bottom_right = [](const pixel_box& focus) {
        return !focus.empty() && focus.top >= window_h - 60 && focus.left >= window_w / 2;
    };
    auto stop_display = [](x11_harness::xvfb_server& server, pid_t) {
        server.stop();
        return true;
    };
    const quit_case cases[] = {
        {"the close button", false,
         [](x11_harness::xvfb_server& server, pid_t) { return send_close_request(server.display()); }, 0, nullptr},
        // From the list's last row down to the row of buttons, and right to Quit.
        {"the menu's Quit", false,
         [&](x11_harness::xvfb_server& server, pid_t program) {
             return keys(server.display(), program,
                         {{XK_Escape, shown}, {XK_End, low_in_list}, {XK_Down, bottom_left},
                          {XK_Right, bottom_right}, {XK_space, nullptr}});
         },
         0, nullptr},
        {"SIGTERM", false, [](x11_harness::xvfb_server&, pid_t program) { return kill(program, SIGTERM) == 0; }, 0,
         "[KELP] Stopping on SIGTERM\n"},
        {"the window destroyed by another program", false,
         [](x11_harness::xvfb_server& server, pid_t) { return act_on_program_window(server.display(), false); }, 1,
         "[KELP] Stopping: the window was closed by another program\n"},
        {"the window destroyed by another program under the menu", true,
         [](x11_harness::xvfb_server& server, pid_t) { return act_on_program_window(server.display(), false); }, 1,
         "[KELP] Stopping: the window was closed by another program\n"},
        {"the connection cut by another program", false,
         [](x11_harness::xvfb_server& server, pid_t) { return act_on_program_window(server.display(), true); }, 1,
         "[KELP] Stopping: the connection to the display was lost\n"},
        {"the display gone", false, stop_display, 1, "[KELP] Stopping: the connection to the display was lost\n"},
        {"the display gone under the menu", true, stop_display, 1,
         "[KELP] Stopping: the connection to the display was lost\n"},
    };
    for (const quit_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch);
        x11_harness::xvfb_server server;
        ASSERT_TRUE(use_display(server, scratch));
        const std::filesystem::path error_file = scratch / "stderr.txt";
        pid_t program = start_saving_run(scratch, scratch / "end.json", error_file);
        ASSERT_GT(program, 0);
        ASSERT_TRUE(wait_for_program_window(server.display(), program)) << "no window\n"
                                                                         << test_support::read_text(error_file);
        // The game runs and its first save is made: the one found at the
        // end is then the end's own.
        const std::filesystem::path sav = scratch / "Pebblequest.sav";
        ASSERT_TRUE(wait_for_whole_save(sav)) << "no save at start\n" << test_support::read_text(error_file);
        pointer_off(server.display());
        if (c.menu_open) {
            ASSERT_TRUE(keys(server.display(), program, {{XK_Escape, shown}}));
        }
        std::filesystem::remove(sav);
        EXPECT_TRUE(c.quit(server, program));
        const int status = wait_for_end(program);
        ASSERT_NE(status, -1) << "still running at the wait limit";
        std::ifstream error_in(error_file);
        const std::string said((std::istreambuf_iterator<char>(error_in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << "status " << status << "\n" << said;
        if (c.said != nullptr) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        } else {
            EXPECT_EQ(said.find("[KELP] Stopping"), std::string::npos) << said;
        }
        EXPECT_EQ(said.find("X Error"), std::string::npos) << said;
        EXPECT_TRUE(std::filesystem::is_regular_file(scratch / "end.json")) << said;
        EXPECT_TRUE(std::filesystem::is_regular_file(scratch / "Pebblequest.sav")) << "not saved at the end\n" << said;
        if (std::filesystem::is_regular_file(scratch / "Pebblequest.sav")) {
            EXPECT_EQ(std::filesystem::file_size(scratch / "Pebblequest.sav"), 32768u);
        }
    }
    std::filesystem::remove_all(scratch);
    std::filesystem::remove(shot_file);
}

// SIGTERM and the display going away together, as soon as the window shows
// (a session that ends logs out so): the run ends in order, by either of
// the two, with battery RAM saved and the requested output written. Before,
// the end could wait for ever on the lost display for the window to hide,
// or end inside the display library before it wrote the output. The race
// is repeated, in both orders, since each time it falls elsewhere.
TEST(ProgramDisplay, SigtermWithTheDisplayGoneAsTheWindowShowsEndsTheRunInOrder) {
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("pq_term_and_loss_" + std::to_string(::getpid()));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch);
        x11_harness::xvfb_server server;
        ASSERT_TRUE(use_display(server, scratch));
        const std::filesystem::path error_file = scratch / "stderr.txt";
        pid_t program = start_saving_run(scratch, scratch / "end.json", error_file);
        ASSERT_GT(program, 0);
        ASSERT_TRUE(wait_for_program_window(server.display(), program)) << "no window\n"
                                                                         << test_support::read_text(error_file);
        if (round % 2 == 0) {
            kill(program, SIGTERM);
            server.stop();
        } else {
            server.stop();
            kill(program, SIGTERM);
        }
        const int status = wait_for_end(program);
        const std::string said = test_support::read_text(error_file);
        ASSERT_NE(status, -1) << "still running at the wait limit\n" << said;
        EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1))
            << "status " << status << "\n" << said;
        const bool on_signal = said.find("[KELP] Stopping on SIGTERM\n") != std::string::npos;
        const bool on_loss = said.find("[KELP] Stopping: the connection to the display was lost\n") != std::string::npos;
        EXPECT_TRUE(on_signal || on_loss) << said;
        EXPECT_TRUE(std::filesystem::is_regular_file(scratch / "end.json")) << said;
        std::error_code ignored;
        EXPECT_EQ(std::filesystem::file_size(scratch / "Pebblequest.sav", ignored), 32768u) << said;
    }
    std::filesystem::remove_all(scratch);
}

// The window destroyed by another program once the run has ended (on its
// close button) and before the front end lets go of it: the end goes on in
// order and the run's status stays that of its end (0: saved, and the
// requested state written). The test holds the end in its write of
// --dump-state into a pipe it keeps full, destroys the window meanwhile,
// then reads the pipe out. Before, the requests of the window's release named a window that was
// gone, and the display library ended the program there ("X Error",
// status 1, nothing of ours said).
TEST(ProgramDisplay, TheWindowDestroyedAsTheRunEndsLeavesTheEndInOrder) {
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("pq_destroyed_at_end_" + std::to_string(::getpid()));
    // Where the release's requests are answered varies from run to run: a
    // few runs, so that one meets the close of the connection.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch);
        x11_harness::xvfb_server server;
        ASSERT_TRUE(use_display(server, scratch));
        const std::filesystem::path dump = scratch / "end.json";
        const int reader = test_support::full_fifo(dump);
        ASSERT_GE(reader, 0);
        const std::filesystem::path error_file = scratch / "stderr.txt";
        pid_t program = start_saving_run(scratch, dump, error_file);
        ASSERT_GT(program, 0);
        ASSERT_TRUE(wait_for_program_window(server.display(), program)) << test_support::read_text(error_file);
        ASSERT_TRUE(send_close_request(server.display()));
        EXPECT_TRUE(x11_harness::wait_until([&] { return test_support::write_waits_on(program, dump); }))
            << "the end never wrote the state\n"
            << test_support::read_text(error_file);
        EXPECT_TRUE(act_on_program_window(server.display(), false));
        std::string state;
        x11_harness::wait_until([&] {
            char buffer[65536];
            ssize_t got;
            while ((got = read(reader, buffer, sizeof buffer)) > 0) state.append(buffer, static_cast<size_t>(got));
            return got == 0;  // the program's end of the pipe is closed
        });
        close(reader);
        const int status = wait_for_end(program);
        const std::string said = test_support::read_text(error_file);
        ASSERT_NE(status, -1) << "still running at the wait limit\n" << said;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << said;
        EXPECT_EQ(said.find("X Error"), std::string::npos) << said;
        EXPECT_NE(state.find_first_not_of(' '), std::string::npos) << "no state was written";
        std::error_code ignored;
        EXPECT_EQ(std::filesystem::file_size(scratch / "Pebblequest.sav", ignored), 32768u) << said;
    }
    std::filesystem::remove_all(scratch);
}

namespace {

// Starts a program with `start` with the library `library` loaded into it
// (LD_PRELOAD) and the variables `variables` set, this process's own
// environment left as it was; the program's id. Under AddressSanitizer the
// library comes before its runtime: allowed.
template <typename Start>
pid_t start_with_library(const char* library, const std::vector<std::pair<std::string, std::string>>& variables,
                         Start start) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_before = asan != nullptr ? asan : "";
    setenv("ASAN_OPTIONS", (asan_before + (asan_before.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
    setenv("LD_PRELOAD", library, 1);
    for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
    const pid_t program = start();
    unsetenv("LD_PRELOAD");
    for (const auto& variable : variables) unsetenv(variable.first.c_str());
    if (asan != nullptr) {
        setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
    return program;
}

}  // namespace

// The connection to the display lost while the video driver takes in the
// window's focus, between two of its requests (the pointer's state, which
// the server still answered, and the keyboard's modifier map, which it no
// longer does): the run ends in order, says so, saves and writes the
// requested state, with status 1. The test's library cuts the connection at
// that request, as a server that goes away then does. Before, the video
// driver read the map the lost connection did not bring, and the program
// ended by SIGSEGV, its end unsaved and unwritten.
TEST(ProgramDisplay, TheDisplayLostAsTheWindowTakesTheFocusEndsTheRunInOrder) {
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("pq_lost_at_focus_" + std::to_string(::getpid()));
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    x11_harness::xvfb_server server;
    ASSERT_TRUE(use_display(server, scratch));
    const std::filesystem::path cut = scratch / "cut";
    const std::filesystem::path error_file = scratch / "stderr.txt";
    const pid_t program = start_with_library(PQ_CUT_CONNECTION_LIBRARY, {{"PQ_CUT_CONNECTION_FILE", cut.string()}},
                                             [&] { return start_saving_run(scratch, scratch / "end.json", error_file); });
    ASSERT_GT(program, 0);
    ASSERT_TRUE(wait_for_program_window(server.display(), program)) << test_support::read_text(error_file);
    const std::filesystem::path sav = scratch / "Pebblequest.sav";
    ASSERT_TRUE(wait_for_whole_save(sav)) << "no save at start\n" << test_support::read_text(error_file);
    std::ofstream(cut).put('\n');
    // The focus goes away and comes back to the window until the program
    // has taken it in (and ended); each time, the server tells it so.
    EXPECT_TRUE(x11_harness::wait_until(
        [&] {
            if (program_ended(program)) return true;
            Display* display = XOpenDisplay(server.display().c_str());
            if (display == nullptr) return false;
            if (Window window = find_program_window(display)) {
                XSetErrorHandler(ignore_x_error);
                XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                XSync(display, False);
                XSetErrorHandler(nullptr);
            }
            XCloseDisplay(display);
            return false;
        },
        x11_harness::wait_limit_seconds, 100));
    const int status = wait_for_end(program);
    const std::string said = test_support::read_text(error_file);
    ASSERT_NE(status, -1) << "still running at the wait limit\n" << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << said;
    EXPECT_NE(said.find("[KELP] Stopping: the connection to the display was lost\n"), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch / "end.json")) << said;
    std::error_code ignored;
    EXPECT_EQ(std::filesystem::file_size(sav, ignored), 32768u) << said;
    std::filesystem::remove_all(scratch);
}

namespace {

// The program window's title, or empty.
std::string program_window_title(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return {};
    std::string title;
    if (Window window = find_program_window(display)) {
        XSetErrorHandler(ignore_x_error);
        XTextProperty property{};
        if (XGetWMName(display, window, &property) && property.value) {
            title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
            XFree(property.value);
        }
        XSync(display, False);
        XSetErrorHandler(nullptr);
    }
    XCloseDisplay(display);
    return title;
}

// The frames the title last counted ("Velvetrun - Frame 120"), or -1.
long frames_in_title(const std::string& title) {
    const size_t at = title.find("Frame ");
    return at == std::string::npos ? -1 : std::strtol(title.c_str() + at + 6, nullptr, 10);
}

// Waits until `holds` for standard error in `error_file`.
bool wait_for_said(const std::filesystem::path& error_file, const std::function<bool(const std::string&)>& holds) {
    return x11_harness::wait_until([&] { return holds(test_support::read_text(error_file)); },
                                   x11_harness::wait_limit_seconds, 50);
}

}  // namespace

// While another program holds the preferences folder's lock (its save
// stopped between its read of the file and its write), the slot chosen with
// F7 waits to be saved, and the window goes on: its title counts 120 more frames
// after the log says they wait, while the lock is still held and the file
// still without them. At the end the run waits a few seconds for the lock:
// held all that time, it says that the settings could not be saved; let go
// meanwhile, it saves them. Either way the run ends with status 0 (the game
// is saved). Before, each press froze the window for a second, then wrote
// without the lock.
TEST_F(Program, SettingsChangedWhileAnotherProgramHoldsThePreferencesWaitAndAreSavedAtTheEnd) {
    const std::filesystem::path error_file = scratch / "stderr.txt";
    const std::filesystem::path folder = scratch / "velvetrun" / "runtime";
    const std::filesystem::path prefs = folder / "runtime_prefs.ini";
    for (const bool let_go_at_end : {false, true}) {
        SCOPED_TRACE(let_go_at_end ? "let go at the end" : "held to the end");
        std::filesystem::remove(prefs);
        program = x11_harness::start_program(
            {PQ_BINARY_DIR "/pebblequest", "--save-dir", scratch.string(), "--limit-frames", "100000"},
            error_file.string());
        ASSERT_GT(program, 0);
        ASSERT_TRUE(wait_for_program_window(server.display(), program)) << test_support::read_text(error_file);
        // The game runs: its title counts frames.
        long first = -1;
        x11_harness::wait_until(
            [&] { return (first = frames_in_title(program_window_title(server.display()))) >= 0; },
            x11_harness::wait_limit_seconds, 50);
        ASSERT_GE(first, 0) << "the title never counted frames";
        const int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
        ASSERT_TRUE(send_key(server.display(), XK_F7));
        EXPECT_TRUE(wait_for_said(error_file, [](const std::string& said) {
            return said.find("[SDL] Runtime prefs not saved yet: another program holds the lock of ") !=
                   std::string::npos;
        })) << test_support::read_text(error_file);
        first = frames_in_title(program_window_title(server.display()));
        long now = first;
        x11_harness::wait_until(
            [&] { return (now = frames_in_title(program_window_title(server.display()))) >= first + 120; },
            x11_harness::wait_limit_seconds, 50);
        EXPECT_GE(now, first + 120) << "the window's frames stopped at " << now;
        EXPECT_FALSE(std::filesystem::exists(prefs)) << test_support::read_text(prefs);

        kill(program, SIGTERM);
        if (let_go_at_end) {
            EXPECT_TRUE(wait_for_said(error_file, [](const std::string& said) {
                return said.find("[SDL] Waiting up to 3 s for another program") != std::string::npos;
            }));
            close(lock);
        }
        const int status = wait_for_end(program);
        program = -1;
        ASSERT_NE(status, -1) << "still running at the wait limit";
        if (!let_go_at_end) close(lock);
        const std::string said = test_support::read_text(error_file);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << said;
        if (let_go_at_end) {
            EXPECT_NE(test_support::read_text(prefs).find("\nsavestate.slot=1\n"), std::string::npos) << said;
        } else {
            EXPECT_FALSE(std::filesystem::exists(prefs));
            EXPECT_NE(said.find("[SDL] Failed to save runtime prefs to " + prefs.string() +
                                ": another running program held its folder"),
                      std::string::npos)
                << said;
        }
    }
}

namespace {

// A sanitizer's allocator ends a program that an address-space limit keeps
// from growing, whatever the program does.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized_allocator = true;
#else
constexpr bool sanitized_allocator = false;
#endif

// The address space the process `pid` uses now, in bytes; 0 when unknown.
rlim_t address_space_used(pid_t pid) {
    const std::string status = test_support::read_text("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmSize:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7)) * 1024;
}

// White text over the lowest third of the window where the game's picture
// `frame` has none: a message shows there.
bool says_something(const image& shot, const std::vector<uint32_t>& frame) {
    auto is_white = [](uint32_t rgb) { return (rgb & 0xF0F0F0) == 0xF0F0F0; };
    int64_t white_text = 0;
    for (int32_t y = window_h - window_h / 3; y < window_h; ++y) {
        for (int32_t x = 0; x < window_w; ++x) {
            const uint32_t game = frame[(y / scale) * screen_width + x / scale] & 0xFFFFFF;
            white_text += shot.at(x, y) != game && is_white(shot.at(x, y)) && !is_white(game);
        }
    }
    return white_text > 100;
}

}  // namespace

// The program's address space limited, once its window shows the game, to
// a few KiB above what it uses then (as `prlimit --pid PID --as` does): the
// first message it shows (F7's "Selected slot 2") is drawn as every later
// one, and the run goes on and ends in order when asked. Before, the first
// message's box ended the program inside the graphics driver's software
// renderer, which compiled its code for drawing such a box only then
// ("LLVM ERROR: Unable to allocate section memory!", SIGABRT).
TEST_F(Program, TheFirstMessageUnderAnAddressSpaceLimitSetAfterTheWindowShowsEndsNothing) {
    if (sanitized_allocator) {
        GTEST_SKIP() << "a sanitizer's allocator ends a program that an address-space limit keeps from growing";
    }
    const std::filesystem::path error_file = scratch / "stderr.txt";
    program = x11_harness::start_program({PQ_BINARY_DIR "/pebblequest", "--save-dir", scratch.string()},
                                         error_file.string());
    ASSERT_GT(program, 0);
    const std::vector<uint32_t> frame = reference_frame(120);
    ASSERT_EQ(frame.size(), static_cast<size_t>(screen_pixels));
    image game = picture([&](const image& shot) { return differences_from_frame(shot, frame) == 0; });
    ASSERT_FALSE(game.pixels.empty()) << "the window never showed the cartridge's frame\n"
                                      << test_support::read_text(error_file);
    const rlim_t used = address_space_used(program);
    ASSERT_GT(used, 0u);
    const struct rlimit limit = {used + 4 * 1024, used + 4 * 1024};
    ASSERT_EQ(prlimit(program, RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);

    ASSERT_TRUE(send_key(server.display(), XK_F7)) << "no program window found";
    image told = picture([&](const image& shot) { return says_something(shot, frame); });
    EXPECT_FALSE(told.pixels.empty()) << "F7 said nothing\n" << test_support::read_text(error_file);
    EXPECT_FALSE(program_ended(program)) << test_support::read_text(error_file);
    const int status = terminate();
    const std::string said = test_support::read_text(error_file);
    // The end's saves may find no memory (and say so, ending with status 1);
    // the run ends in order all the same.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "status " << status << "\n" << said;
}

// A start in which SDL does not start for want of memory, and has none left
// for its own reason (the test's library makes it so): standard error names
// the run's mode, headless or benchmark, and the system's reason, and the
// run fails. Before, a headless start was said to be in benchmark mode, and
// the missing reason as "(null)".
TEST(ProgramStart, SDLNotStartingForWantOfMemoryIsSaidWithTheRunsModeAndTheSystemsReason) {
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("pq_sdl_start_" + std::to_string(::getpid()));
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    const std::filesystem::path error_file = scratch / "stderr.txt";
    struct start_case {
        const char* option;
        bool empty_reason;  // else none
        const char* said;
    } cases[] = {
        {"--headless", false, "[SDL] SDL_Init failed in headless mode: Cannot allocate memory\n"},
        {"--headless", true, "[SDL] SDL_Init failed in headless mode: Cannot allocate memory\n"},
        {"--benchmark", false, "[SDL] SDL_Init failed in benchmark mode: Cannot allocate memory\n"},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + (c.empty_reason ? ", an empty reason" : ", no reason"));
        std::vector<std::pair<std::string, std::string>> variables;
        if (c.empty_reason) variables.emplace_back("PQ_SDL_REASON_EMPTY", "1");
        const pid_t program = start_with_library(PQ_SDL_START_FAILS_LIBRARY, variables, [&] {
            return x11_harness::start_program({PQ_BINARY_DIR "/pebblequest", c.option, "--limit-frames", "1",
                                               "--save-dir", scratch.string()},
                                              error_file.string());
        });
        ASSERT_GT(program, 0);
        const int status = wait_for_end(program);
        const std::string said = test_support::read_text(error_file);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    std::filesystem::remove_all(scratch);
}
