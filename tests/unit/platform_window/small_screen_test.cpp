// The front end on a small screen (1024 x 600, a netbook's) without a window
// manager: the first window fits the screen and lies on it, and a window
// shrunk below the smallest size grows back to it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <cstdlib>

#include "platform_state.h"
#include "x11_harness.h"

namespace {

struct x11_geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

// The SDL window's place and size as the X server has them.
x11_geometry server_geometry(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    x11_geometry g;
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return g;
    Display* display = info.info.x11.display;
    XWindowAttributes attributes;
    Window child = 0;
    XSync(display, False);
    if (XGetWindowAttributes(display, info.info.x11.window, &attributes)) {
        XTranslateCoordinates(display, info.info.x11.window, DefaultRootWindow(display), 0, 0, &g.x, &g.y, &child);
        g.w = attributes.width;
        g.h = attributes.height;
    }
    return g;
}

class SmallScreen : public ::testing::Test {
protected:
    x11_harness::xvfb_server server{"1024x600x24"};
    std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("pq_small_screen_test_" + std::to_string(::getpid()));
    bool started = false;

    void SetUp() override {
        ASSERT_TRUE(server.running()) << "Xvfb could not be started (scripts/setup.sh installs it)";
        std::filesystem::create_directories(scratch);
        setenv("XDG_DATA_HOME", scratch.c_str(), 1);
        setenv("DISPLAY", server.display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        set_headless_mode(false);
        started = platform_init(5);  // the program's scale: 800 x 720 does not fit
        ASSERT_TRUE(started);
    }

    void TearDown() override {
        if (started) platform_shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
};

}  // namespace

TEST_F(SmallScreen, FirstWindowTakesTheLargestScaleThatFitsAndLiesOnTheScreen) {
    EXPECT_EQ(window_scale, 4);
    x11_geometry g = server_geometry(sdl_window);
    EXPECT_EQ(g.w, 640);
    EXPECT_EQ(g.h, 576);
    EXPECT_GE(g.x, 0);
    EXPECT_GE(g.y, 0);
    EXPECT_LE(g.x + g.w, 1024);
    EXPECT_LE(g.y + g.h, 600);
    EXPECT_EQ(viewport.w, 640);
    EXPECT_EQ(viewport.h, 576);
}

TEST_F(SmallScreen, WindowShrunkBelowTheSmallestSizeGrowsBack) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(sdl_window, &info));
    XResizeWindow(info.info.x11.display, info.info.x11.window, 97, 83);
    XSync(info.info.x11.display, False);
    x11_geometry g;
    x11_harness::wait_until([&] {
        poll_platform_events(nullptr);
        g = server_geometry(sdl_window);
        return g.w >= min_window_width && g.h >= min_window_height;
    });
    EXPECT_EQ(g.w, min_window_width);
    EXPECT_EQ(g.h, min_window_height);
    EXPECT_EQ(windowed_width, min_window_width);
    EXPECT_EQ(windowed_height, min_window_height);
    // The whole picture shows at 1x.
    EXPECT_EQ(viewport.x, 0);
    EXPECT_EQ(viewport.y, 0);
    EXPECT_EQ(viewport.w, screen_width);
    EXPECT_EQ(viewport.h, screen_height);
}
