// The front end in a real window on a private X server: the picture on
// screen is the PPU's frame buffer in every scaling mode, and the menu and
// the overlay open on injected key events and draw where they belong.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/context.h"
#include "platform_state.h"
#include "platform/pattern_scene.h"
#include "x11_harness.h"

namespace {

using x11_harness::image;

struct comparison {
    int64_t exact = 0;       // the pixel under the centre of the screen pixel
    int64_t neighbour = 0;   // a source pixel next to it (rounding at an edge)
    int64_t wrong = 0;       // neither
    int64_t not_black = 0;   // outside the viewport but not the clear colour
    int64_t inside = 0;
};

comparison compare_with_frame(const image& shot, const viewport_rect& v, const uint32_t* frame) {
    comparison result;
    for (int32_t y = 0; y < shot.height; ++y) {
        for (int32_t x = 0; x < shot.width; ++x) {
            uint32_t actual = shot.at(x, y);
            if (x < v.x || y < v.y || x >= v.x + v.w || y >= v.y + v.h) {
                if (actual != 0) ++result.not_black;
                continue;
            }
            ++result.inside;
            int32_t sx = static_cast<int32_t>((x + 0.5 - v.x) * screen_width / v.w);
            int32_t sy = static_cast<int32_t>((y + 0.5 - v.y) * screen_height / v.h);
            if (actual == (frame[sy * screen_width + sx] & 0xFFFFFF)) {
                ++result.exact;
                continue;
            }
            bool near = false;
            for (int32_t dy = -1; dy <= 1 && !near; ++dy) {
                for (int32_t dx = -1; dx <= 1 && !near; ++dx) {
                    int32_t nx = sx + dx, ny = sy + dy;
                    if (nx < 0 || ny < 0 || nx >= screen_width || ny >= screen_height) continue;
                    near = actual == (frame[ny * screen_width + nx] & 0xFFFFFF);
                }
            }
            ++(near ? result.neighbour : result.wrong);
        }
    }
    return result;
}

// Differing pixels of two same-sized pictures in a rectangle; every pixel
// counts as different when the sizes differ.
int64_t count_differences(const image& a, const image& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (a.width != b.width || a.height != b.height || x1 > a.width || y1 > a.height) {
        return int64_t(x1 - x0) * (y1 - y0);
    }
    int64_t differences = 0;
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) differences += a.at(x, y) != b.at(x, y);
    }
    return differences;
}

class WindowTest : public ::testing::Test {
protected:
    static inline x11_harness::xvfb_server* server = nullptr;
    static inline machine_context* ctx = nullptr;
    static inline bool started = false;
    static inline std::filesystem::path scratch;

    static void SetUpTestSuite() {
        scratch = std::filesystem::temp_directory_path() / ("pq_window_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch);
        setenv("XDG_DATA_HOME", scratch.c_str(), 1);
        server = new x11_harness::xvfb_server;
        if (!server->running()) return;
        setenv("DISPLAY", server->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        set_headless_mode(false);
        started = platform_init(2);
        ctx = pattern_scene::create(false);
        if (started) install_host_callbacks(ctx);
    }

    static void TearDownTestSuite() {
        if (started) platform_shutdown();
        if (ctx) context_destroy(ctx);
        delete server;
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }

    void SetUp() override {
        ASSERT_TRUE(server && server->running()) << "Xvfb could not be started (scripts/setup.sh installs it)";
        ASSERT_TRUE(started) << "the front end did not start on " << server->display();
        ASSERT_NE(get_framebuffer(ctx), nullptr);
        menu_open = false;
        overlay_visible = false;
        scaling_mode = scaling_pixel_perfect;
    }

    const uint32_t* frame() { return get_framebuffer(ctx); }

    static void resize(int32_t w, int32_t h) {
        SDL_SetWindowSize(sdl_window, w, h);
        poll_platform_events(ctx);
        update_viewport();
    }

    // Presents the frame until a screenshot at the window's size satisfies
    // `accept` (given the screenshot and the one before), then gives it;
    // empty after five seconds.
    template <typename Accept>
    image show_until(const uint32_t* pixels, Accept accept) {
        int w = 0, h = 0;
        SDL_GetWindowSize(sdl_window, &w, &h);
        image previous;
        for (int attempt = 0; attempt < 250; ++attempt) {
            present_frame(pixels);
            poll_platform_events(ctx);
            SDL_Delay(20);
            image shot;
            if (!x11_harness::screenshot(sdl_window, server->display(), scratch / "shot.xwd", &shot)) continue;
            if (shot.width == w && shot.height == h && accept(shot, previous)) return shot;
            previous = shot;
        }
        ADD_FAILURE() << "no acceptable " << w << " x " << h << " picture";
        return {};
    }

    // The frame once the server shows it steadily.
    image show(const uint32_t* pixels) {
        return show_until(pixels, [](const image& shot, const image& previous) {
            return shot.pixels == previous.pixels;
        });
    }

    void press(SDL_Scancode code) {
        for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
            SDL_Event event{};
            event.type = type;
            event.key.type = type;
            event.key.windowID = SDL_GetWindowID(sdl_window);
            event.key.keysym.scancode = code;
            event.key.keysym.sym = SDL_GetKeyFromScancode(code);
            event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            SDL_PushEvent(&event);
        }
        poll_platform_events(ctx);
    }
};

}  // namespace

TEST_F(WindowTest, PatternFrameComesFromThePpu) {
    const uint32_t* pixels = frame();
    int64_t changes = 0;
    for (int32_t i = 1; i < screen_pixels; ++i) changes += pixels[i] != pixels[i - 1];
    EXPECT_GT(changes, screen_pixels / 2);
}

TEST_F(WindowTest, ScreenShowsTheFrameBufferInEveryScalingMode) {
    struct {
        int32_t mode;
        int32_t w, h;
        viewport_rect picture;
        const char* name;
    } cases[] = {
        {scaling_pixel_perfect, 320, 288, {0, 0, 320, 288}, "pixel perfect, exact fit"},
        {scaling_pixel_perfect, 500, 450, {10, 9, 480, 432}, "pixel perfect with borders"},
        {scaling_aspect_fit, 600, 300, {133, 0, 333, 300}, "aspect fit, bars left and right"},
        {scaling_aspect_fill, 300, 400, {-72, 0, 444, 400}, "aspect fill, cropped"},
        {scaling_stretch, 517, 203, {0, 0, 517, 203}, "stretch"},
    };
    for (const auto& c : cases) {
        scaling_mode = c.mode;
        resize(c.w, c.h);
        image shot = show(frame());
        ASSERT_EQ(shot.width, c.w) << c.name;
        ASSERT_EQ(shot.height, c.h) << c.name;
        comparison result = compare_with_frame(shot, c.picture, frame());
        EXPECT_EQ(result.wrong, 0) << c.name;
        EXPECT_EQ(result.not_black, 0) << c.name;
        if (c.mode == scaling_pixel_perfect) {
            EXPECT_EQ(result.neighbour, 0) << c.name;  // whole multiples sample exactly
        } else {
            EXPECT_GE(result.exact * 10, result.inside * 9) << c.name;
        }
    }
    scaling_mode = scaling_pixel_perfect;
    resize(320, 288);
}

TEST_F(WindowTest, EscapeOpensTheMenuOverTheWholeWindowAndClosesIt) {
    resize(640, 576);
    image game = show(frame());
    press(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(menu_open);
    // The menu covers the whole window, its title and Resume row included
    // (its frame-rate line changes from one presentation to the next).
    int64_t total = 640 * 576;
    image menu = show_until(frame(), [&](const image& shot, const image&) {
        return count_differences(game, shot, 0, 0, 640, 576) * 10 > total * 8 &&
               count_differences(game, shot, 0, 0, 320, 60) > 0;
    });
    EXPECT_FALSE(menu.pixels.empty()) << "the menu did not cover the window";
    press(SDL_SCANCODE_ESCAPE);
    ASSERT_FALSE(menu_open);
    image closed = show_until(frame(), [&](const image& shot, const image&) {
        return count_differences(game, shot, 0, 0, 640, 576) == 0;
    });
    EXPECT_FALSE(closed.pixels.empty()) << "the game picture did not come back";
    resize(320, 288);
}

TEST_F(WindowTest, OverlayShortcutDrawsOnlyInTheTopLeftCorner) {
    resize(640, 576);
    image game = show(frame());
    press(SDL_SCANCODE_F1);
    ASSERT_TRUE(overlay_visible);
    // Drawn at (10, 10); the top rows and the lower right stay the game's.
    image overlay = show_until(frame(), [&](const image& shot, const image&) {
        return count_differences(game, shot, 10, 10, 200, 60) > 0 &&
               count_differences(game, shot, 0, 0, 640, 9) == 0 &&
               count_differences(game, shot, 320, 300, 640, 576) == 0;
    });
    EXPECT_FALSE(overlay.pixels.empty()) << "the overlay was not drawn in the corner alone";
    press(SDL_SCANCODE_F1);
    ASSERT_FALSE(overlay_visible);
    resize(320, 288);
}

TEST_F(WindowTest, TitleCountsFramesEverySixtyNewOnes) {
    while (presented_frames % 60 != 59) present_frame(frame());
    present_frame(frame());
    EXPECT_EQ(std::string(SDL_GetWindowTitle(sdl_window)), "Velvetrun - Frame " + std::to_string(presented_frames));
}

TEST_F(WindowTest, CloseOfAnotherWindowDoesNotQuit) {
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = SDL_GetWindowID(sdl_window) + 100;
    EXPECT_TRUE(handle_event(&close, ctx));
    close.window.windowID = SDL_GetWindowID(sdl_window);
    EXPECT_FALSE(handle_event(&close, ctx));
}

TEST_F(WindowTest, WindowSizesFullscreenAndResetDisplay) {
    window_scale = 3;
    apply_window_scale();
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 432);
    EXPECT_EQ(viewport.w, 480);
    image shot = show(frame());
    EXPECT_EQ(shot.width, 480);

    set_fullscreen(true);
    EXPECT_TRUE(fullscreen);
    EXPECT_EQ(windowed_width, 480);  // kept for leaving fullscreen
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(viewport.w, compute_viewport(scaling_pixel_perfect, w, h).w);
    set_fullscreen(false);
    EXPECT_FALSE(fullscreen);
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 432);

    palette_index = 2;
    scale_filter = 1;
    scaling_mode = scaling_stretch;
    reset_display_settings();
    EXPECT_EQ(window_scale, 5);
    EXPECT_EQ(palette_index, 0);
    EXPECT_EQ(scale_filter, 0);
    EXPECT_EQ(scaling_mode, scaling_pixel_perfect);
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 720);
    resize(320, 288);
}

TEST_F(WindowTest, PaletteRemapReachesTheScreen) {
    resize(320, 288);
    std::vector<uint32_t> greens(screen_pixels);
    const uint32_t shades[] = {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820, 0xFF123456};
    for (int32_t i = 0; i < screen_pixels; ++i) greens[i] = shades[(i % screen_width) / 8 % 5];
    std::vector<uint32_t> expected(screen_pixels);
    for (int32_t i = 0; i < screen_pixels; ++i) expected[i] = remap_pixel(1, greens[i]);
    palette_index = 1;
    image shot = show(greens.data());
    palette_index = 0;
    comparison result = compare_with_frame(shot, {0, 0, 320, 288}, expected.data());
    EXPECT_EQ(result.exact, 320 * 288);
    EXPECT_EQ(shot.at(4, 4), 0xFFFFFFu & 0xFFFFFF);  // lightest green shows as white
    EXPECT_EQ(shot.at(8 * 4 * 2 + 1, 4), 0x123456u);  // other colours pass unchanged
}
