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

#include <algorithm>
#include <cstdlib>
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

// Waits for the program's window, up to 30 s (a loaded machine starts it
// slowly); false when it never shows or the program ended first.
bool wait_for_program_window(const std::string& display_name, pid_t program) {
    for (int tries = 0; tries < 600; ++tries) {
        SDL_Delay(50);
        if (waitpid(program, nullptr, WNOHANG) == program) return false;
        Display* display = XOpenDisplay(display_name.c_str());
        if (display == nullptr) continue;
        const bool shown = find_program_window(display) != 0;
        XCloseDisplay(display);
        if (shown) return true;
    }
    return false;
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
        ASSERT_TRUE(server.running()) << "Xvfb could not be started (scripts/setup.sh installs it)";
        std::filesystem::create_directories(scratch);
        setenv("DISPLAY", server.display().c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("XDG_DATA_HOME", scratch.c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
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

    // The program's window, once it exists.
    image capture() {
        Display* display = XOpenDisplay(server.display().c_str());
        if (!display) return {};
        Window window = find_program_window(display);
        XCloseDisplay(display);
        image shot;
        if (!window || !x11_harness::window_screenshot(window, server.display(), scratch / "window.xwd", &shot) ||
            shot.width != window_w || shot.height != window_h) {
            return {};
        }
        return shot;
    }

    // How many pixels of the window differ from the game's picture `frame`:
    // in the top right corner (where the Saves off mark stands), and
    // elsewhere.
    static void differing(const image& shot, const std::vector<uint32_t>& frame, int64_t* corner,
                          int64_t* elsewhere) {
        *corner = *elsewhere = 0;
        for (int32_t y = 0; y < window_h; ++y) {
            for (int32_t x = 0; x < window_w; ++x) {
                if (shot.at(x, y) == (frame[(y / scale) * screen_width + x / scale] & 0xFFFFFF)) continue;
                ++(x > window_w * 3 / 4 && y < 40 ? *corner : *elsewhere);
            }
        }
    }

    // The window's picture once two captures 100 ms apart agree and `accept`
    // holds for it; empty after ten seconds.
    template <typename Accept>
    image steady_picture(Accept accept) {
        image previous;
        for (int attempt = 0; attempt < 100; ++attempt) {
            SDL_Delay(100);
            image shot = capture();
            if (!shot.pixels.empty() && !previous.pixels.empty() && differences(shot, previous) == 0 &&
                accept(shot)) {
                return shot;
            }
            previous = shot;
        }
        return {};
    }
};

}  // namespace

TEST_F(Program, WindowShowsThePpuFrameAndEscapeTogglesTheMenu) {
    start();
    std::vector<uint32_t> frame = reference_frame(120);
    ASSERT_EQ(frame.size(), static_cast<size_t>(screen_pixels));

    image game = steady_picture([&](const image& shot) { return differences_from_frame(shot, frame) == 0; });
    ASSERT_FALSE(game.pixels.empty()) << "the window never showed the cartridge's frame";

    ASSERT_TRUE(send_key(server.display(), XK_Escape)) << "no program window found";
    image menu = steady_picture([&](const image& shot) { return differences(shot, game) > 0; });
    ASSERT_FALSE(menu.pixels.empty()) << "the menu did not open";
    EXPECT_GT(differences(menu, game) * 10, int64_t(window_w) * window_h * 8);  // it covers the window

    ASSERT_TRUE(send_key(server.display(), XK_Escape));
    image closed = steady_picture([&](const image& shot) { return differences(shot, game) == 0; });
    EXPECT_FALSE(closed.pixels.empty()) << "the menu did not close";

    kill(program, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    program = -1;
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
    image shot = steady_picture([&](const image& candidate) {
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
    kill(program, SIGTERM);
    ASSERT_EQ(waitpid(program, nullptr, 0), program);
    program = -1;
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
    image marked;
    for (int tries = 0; tries < 3 && marked.pixels.empty(); ++tries) {
        marked = steady_picture([&](const image& shot) {
            int64_t corner = 0, elsewhere = 0;
            differing(shot, frame, &corner, &elsewhere);
            return corner > 100 && elsewhere == 0;
        });
    }
    ASSERT_FALSE(marked.pixels.empty()) << "no lasting mark in the top right corner";

    ASSERT_TRUE(send_key(server.display(), XK_F5));
    image told = steady_picture([&](const image& shot) {
        int64_t corner = 0, elsewhere = 0;
        differing(shot, frame, &corner, &elsewhere);
        return corner > 100 && elsewhere > 200;
    });
    EXPECT_FALSE(told.pixels.empty()) << "F5 said nothing";
    EXPECT_FALSE(std::filesystem::exists(scratch / "Pebblequest.state1"));

    kill(program, SIGTERM);
    ASSERT_EQ(waitpid(program, nullptr, 0), program);
    program = -1;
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
        image told = steady_picture([&](const image& shot) {
            int64_t corner = 0, elsewhere = 0;
            differing(shot, frame, &corner, &elsewhere);
            return corner > 100 && elsewhere > 200;
        });
        EXPECT_FALSE(told.pixels.empty()) << "no mark in the top right corner and messages below it";
        image marked;
        for (int tries = 0; c.lasting && tries < 3 && marked.pixels.empty(); ++tries) {
            marked = steady_picture([&](const image& shot) {
                int64_t corner = 0, elsewhere = 0;
                differing(shot, frame, &corner, &elsewhere);
                return corner > 100 && elsewhere == 0;
            });
        }
        EXPECT_TRUE(!c.lasting || !marked.pixels.empty()) << "the mark did not outlast the messages";
        std::ifstream error_in(error_file);
        const std::string said((std::istreambuf_iterator<char>(error_in)), std::istreambuf_iterator<char>());
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("[LIMIT]"), std::string::npos);

        ASSERT_TRUE(send_key(server.display(), XK_F5));
        // The slot's file, or the log's line on its refusal (a loaded
        // machine takes its time over the key).
        for (int tries = 0; tries < 300; ++tries) {
            if (std::filesystem::is_regular_file(folder / "Pebblequest.state1") ||
                test_support::read_text(error_file).find("[KELP] Save slot 1 refused") != std::string::npos) {
                break;
            }
            SDL_Delay(50);
        }
        EXPECT_EQ(std::filesystem::is_regular_file(folder / "Pebblequest.state1"), c.own_files)
            << test_support::read_text(error_file);
        kill(program, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(program, &status, 0), program);
        program = -1;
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
    auto keys = [](const std::string& display, std::initializer_list<KeySym> sequence) {
        for (KeySym key : sequence) {
            if (!send_key(display, key)) return false;
            SDL_Delay(1000);  // a frame of the menu on a loaded machine
        }
        return true;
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
         [&](x11_harness::xvfb_server& server, pid_t) {
             return keys(server.display(), {XK_Escape, XK_End, XK_Down, XK_Right, XK_space});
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
        ASSERT_TRUE(server.running()) << "Xvfb could not be started (scripts/setup.sh installs it)";
        setenv("DISPLAY", server.display().c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("XDG_DATA_HOME", scratch.c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        const std::filesystem::path error_file = scratch / "stderr.txt";
        pid_t program = x11_harness::start_program({PQ_BINARY_DIR "/pebblequest", "--save-dir", scratch.string(),
                                                    "--dump-state", (scratch / "end.json").string()},
                                                   error_file.string());
        ASSERT_GT(program, 0);
        ASSERT_TRUE(wait_for_program_window(server.display(), program)) << "no window\n"
                                                                         << test_support::read_text(error_file);
        SDL_Delay(1500);  // the game runs and its first save is made
        if (c.menu_open) {
            ASSERT_TRUE(send_key(server.display(), XK_Escape));
            SDL_Delay(500);
        }
        // The save there now is the start's: the one found at the end is the
        // end's own.
        std::filesystem::remove(scratch / "Pebblequest.sav");
        EXPECT_TRUE(c.quit(server, program));
        int status = 0;
        pid_t ended = 0;
        for (int tries = 0; tries < 600 && ended == 0; ++tries) {
            SDL_Delay(50);
            ended = waitpid(program, &status, WNOHANG);
        }
        if (ended == 0) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        ASSERT_EQ(ended, program) << "still running 30 s later";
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
}
