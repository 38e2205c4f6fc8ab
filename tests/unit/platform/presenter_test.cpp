// Viewport arithmetic of the four scaling modes, the palette remap, and the
// presenter's frame bookkeeping (which needs no window).
#include <vector>

#include "front_end_fixture.h"

TEST_F(FrontEnd, ViewportOfEachScalingMode) {
    struct {
        int32_t mode, w, h;
        viewport_rect expected;
    } cases[] = {
        {scaling_pixel_perfect, 1000, 700, {180, 62, 640, 576}},
        {scaling_aspect_fit, 1000, 700, {111, 0, 778, 700}},
        {scaling_aspect_fill, 1000, 700, {0, -100, 1000, 900}},
        {scaling_stretch, 1000, 700, {0, 0, 1000, 700}},
        {7, 1000, 700, {0, 0, 1000, 700}},  // unknown modes stretch
        {scaling_pixel_perfect, 100, 100, {-30, -22, 160, 144}},
        {scaling_pixel_perfect, 800, 720, {0, 0, 800, 720}},
        {scaling_aspect_fit, 0, -5, {0, 0, 160, 144}},  // sizes below 1 count as 160 x 144
        {scaling_aspect_fill, 1281, 720, {0, -216, 1281, 1153}},  // -433 / 2 truncates toward zero
        {scaling_aspect_fit, 1920, 1080, {360, 0, 1200, 1080}},
    };
    for (const auto& c : cases) {
        viewport_rect v = compute_viewport(c.mode, c.w, c.h);
        EXPECT_EQ(v.x, c.expected.x) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(v.y, c.expected.y) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(v.w, c.expected.w) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(v.h, c.expected.h) << c.mode << " " << c.w << "x" << c.h;
    }
}

TEST_F(FrontEnd, ViewportWithoutAWindowFollowsTheScale) {
    window_scale = 3;
    update_viewport();
    EXPECT_EQ(viewport.x, 0);
    EXPECT_EQ(viewport.w, 480);
    EXPECT_EQ(viewport.h, 432);
    window_scale = 5;
    update_viewport();
}

TEST_F(FrontEnd, PaletteRemapTouchesOnlyTheFourShades) {
    struct {
        int32_t palette;
        uint32_t in, out;
    } cases[] = {
        {0, 0xFF346856, 0xFF346856}, {1, 0xFFE0F8D0, 0xFFFFFFFF}, {1, 0xFF88C070, 0xFFAAAAAA},
        {1, 0xFF346856, 0xFF555555}, {1, 0xFF081820, 0xFF000000}, {2, 0xFFE0F8D0, 0xFFFFB000},
        {2, 0xFF88C070, 0xFFCB4F0E}, {2, 0xFF346856, 0xFF800000}, {2, 0xFF081820, 0xFF330000},
        {1, 0xFF123456, 0xFF123456}, {2, 0x00E0F8D0, 0x00E0F8D0}, {3, 0xFFE0F8D0, 0xFFE0F8D0},
    };
    for (const auto& c : cases) EXPECT_EQ(remap_pixel(c.palette, c.in), c.out) << c.palette << " " << std::hex << c.in;
}

TEST_F(FrontEnd, PresenterCountsFramesAndKeepsTheLastComplete) {
    headless = true;
    presented_frames = 0;
    present_count = 0;
    have_last_complete_frame = false;
    std::vector<uint32_t> frame(screen_pixels, 0xFF112233);

    present_idle_frame();
    EXPECT_TRUE(blank_frame_ready);
    EXPECT_EQ(blank_frame[0], 0xFFE0F8D0u);
    EXPECT_EQ(blank_frame[screen_pixels - 1], 0xFFE0F8D0u);
    EXPECT_EQ(present_count, 1u);
    EXPECT_EQ(presented_frames, 0);
    EXPECT_FALSE(have_last_complete_frame);

    present_frame(frame.data());
    EXPECT_EQ(present_count, 2u);
    EXPECT_EQ(presented_frames, 1);
    EXPECT_TRUE(have_last_complete_frame);
    EXPECT_EQ(last_complete_frame[100], 0xFF112233u);

    std::vector<uint32_t> partial(screen_pixels, 0xFF445566);
    present_partial_frame(partial.data());
    EXPECT_EQ(present_count, 3u);
    EXPECT_EQ(presented_frames, 1);
    EXPECT_EQ(last_complete_frame[100], 0xFF112233u);  // re-presentations never replace it

    render_and_present(nullptr, true);
    EXPECT_EQ(present_count, 3u);
    timing.render_ms = 5;
    present_frame(frame.data());
    EXPECT_EQ(timing.render_ms, 0.0);  // headless: zero timings
    headless = false;
}

// The first window takes the asked scale when it fits the display's usable
// area, else the largest scale that fits, never below 1x.
TEST(WindowScale, LargestWholeScaleThatFitsTheArea) {
    struct {
        int32_t scale, area_w, area_h, fitted;
    } cases[] = {
        {5, 1920, 1040, 5},  // fits as asked
        {5, 1024, 600, 4},   // 800 x 720 is too tall: 640 x 576
        {5, 1024, 575, 3},   // one row short of 4x
        {8, 1280, 1152, 8},  // exactly 8x
        {5, 639, 2000, 3},   // one column short of 4x
        {5, 100, 100, 1},    // nothing fits: 1x all the same
        {12, 4000, 4000, 8}, // never above 8x
        {0, 1920, 1040, 1},  // never below 1x
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_window_scale(c.scale, c.area_w, c.area_h), c.fitted)
            << c.scale << "x in " << c.area_w << " x " << c.area_h;
    }
}
