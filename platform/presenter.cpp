// The presenter: counts and dumps frames, uploads the 160 x 144 frame into a
// streaming texture (with an optional palette remap), draws it into the
// viewport of the scaling mode, lets the menu or the overlay and then the
// player's messages draw on top, presents, and records the timings. Also the
// window size, fullscreen, scaling modes and filter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

#include "diag/diag.h"
#include "imgui_compat.h"
#include "platform_state.h"
#include "ppu/ppu.h"

namespace {

// Three entry points, for a new frame, an unfinished one and an idle moment, each pick a picture
// and pass it to render_and_present, which counts and dumps it before checking whether it can be
// shown. Past that check the texture is made anew if missing or lost, then filled, drawn into
// `viewport` and presented. The menu redraw takes a shorter way: it composes over what the texture
// already holds and counts nothing. Window size, scaling mode and fullscreen reach the drawing
// only through `viewport`, so a change to them must be followed by update_viewport.
constexpr int32_t palette_count = 3;

// What each palette shows for the four DMG shades of the PPU
// (`dmg_shades_argb`, lightest first).
constexpr uint32_t palette_shades[palette_count][4] = {
    {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820},  // Original (Green)
    {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000},  // Black & White (Pocket)
    {0xFFFFB000, 0xFFCB4F0E, 0xFF800000, 0xFF330000},  // Amber (Plasma)
};

// The times (platform_now_ms) of the new frames of the game presented in the
// last second, oldest first, for its frame rate; bounded for a game that
// runs unpaced.
std::deque<double> game_frame_times;
constexpr double frame_rate_span_ms = 1000.0;
// Above this many frames a second the kept times span less than a second: at 2048 a second, about
// half of one. The rate stays right, as it is divided by the span really covered.
constexpr size_t frame_rate_samples = 1024;

// Runs both when a time is added and when the rate is read, so the rate falls to 0 once the game
// stops sending new frames, though nothing is pushed any more.
void forget_old_game_frames(double now_ms) {
    while (!game_frame_times.empty() && (game_frame_times.size() > frame_rate_samples ||
                                         now_ms - game_frame_times.front() > frame_rate_span_ms)) {
        game_frame_times.pop_front();
    }
}

constexpr int32_t title_new_frame_period = 60;  // new frames between title updates
constexpr int32_t title_repeat_period = 30;     // repeated presentations between title updates

void count_presentation(const uint32_t* frame, bool new_frame) {
    present_count += 1;
    if (!new_frame) return;
    presented_frames += 1;
    // The copy is kept for later repeats. Those pass this same buffer back in, but with
    // `new_frame` false, so they return above and it is not copied onto itself.
    std::memcpy(last_complete_frame, frame, sizeof last_complete_frame);
    have_last_complete_frame = true;
}

// Runs after the counting, so the numbers in both lists include the current frame. The second list
// also matches repeats: one frame number can give several dumps, told apart by the presentation
// count.
void dump_frame(const uint32_t* frame, bool new_frame) {
    if (new_frame && frame_list_contains(dump_frame_list.frames, dump_frame_list.count, presented_frames)) {
        write_frame_dump(frame, screen_width, screen_height, presented_frames, nullptr);
    }
    if (frame_list_contains(dump_present_frame_list.frames, dump_present_frame_list.count, presented_frames)) {
        const uint64_t present = present_count;
        write_frame_dump(frame, screen_width, screen_height, presented_frames, &present);
    }
}

void update_title(bool new_frame) {
    char title[96];
    if (new_frame && presented_frames % title_new_frame_period == 0) {
        // New frames update the title by frame number (60, 120, ...), repeats by presentation
        // count. Before any new frame, presentation 90 reads "Starting... (3)".
        std::snprintf(title, sizeof title, "Velvetrun - Frame %d", presented_frames);
    } else if (!new_frame && present_count % title_repeat_period == 0) {
        if (presented_frames == 0) {
            std::snprintf(title, sizeof title, "Velvetrun - Starting... (%llu)",
                          static_cast<unsigned long long>(present_count / title_repeat_period));
        } else {
            std::snprintf(title, sizeof title, "Velvetrun - Frame %d (Working...)", presented_frames);
        }
    } else {
        return;
    }
    SDL_SetWindowTitle(sdl_window, title);
}

// Copies the frame into the locked texture row by row at its pitch.
bool upload_frame(const uint32_t* frame) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(frame_texture, nullptr, &pixels, &pitch) != 0) return false;
    for (int32_t row = 0; row < screen_height; ++row) {
        // The pitch is in bytes and may be more than the 640 of a row of pixels, so the row's
        // start is found on a byte pointer before the cast.
        uint32_t* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + row * pitch);
        const uint32_t* in = frame + row * screen_width;
        if (palette_index == 0) {
            std::memcpy(out, in, screen_width * sizeof(uint32_t));
        } else {
            for (int32_t x = 0; x < screen_width; ++x) out[x] = remap_pixel(palette_index, in[x]);
        }
    }
    SDL_UnlockTexture(frame_texture);
    return true;
}

// The extension's canvas, stretched over the whole window.
void draw_overlay_canvas() {
    const overlay_draw_list& canvas = overlay_canvas;
    // A list of another version may be laid out differently, and a zero width or height would be
    // divided by below.
    if (!overlay_draw_list_active || canvas.version != overlay_draw_list_version || canvas.width == 0 ||
        canvas.height == 0) {
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    float sx = io.DisplaySize.x / static_cast<float>(canvas.width);
    float sy = io.DisplaySize.y / static_cast<float>(canvas.height);
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    // The list's own count is capped at the array's capacity, so a larger one cannot lead the loop
    // past the end of `items`.
    uint64_t count = std::min<uint64_t>(canvas.count, overlay_draw_item_capacity);
    for (uint64_t index = 0; index < count; ++index) {
        const overlay_draw_item& item = canvas.items[index];
        // For example 0xFF000080, half-transparent red, becomes 0x800000FF.
        ImU32 colour = __builtin_bswap32(item.colour);  // RGBA to ImGui's packed order
        ImVec2 corner(item.x * sx, item.y * sy);
        if (item.type == 0) {
            ImVec2 far_corner((item.x + item.width) * sx, (item.y + item.height) * sy);
            draw->AddRectFilled(corner, far_corner, colour, 10.0f);
        } else if (item.type == 1) {
            // One byte longer than the field, because a text that fills it whole has no terminator
            // of its own.
            char text[sizeof item.text + 1];
            std::memcpy(text, item.text, sizeof item.text);
            text[sizeof item.text] = '\0';
            draw->AddText(corner, colour, text);
        }
    }
}

void compose_imgui() {
    if (!ImGui::GetCurrentContext()) return;
    menu_frame_counter = SDL_GetPerformanceCounter();
    // Keys and pad inputs are handed over before ImGui::NewFrame, which takes in the input for the
    // frame; given later, they would act one frame late.
    feed_menu_key_events();
    ImGui_ImplSDLRenderer2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    set_menu_pad_inputs();
    ImGui::NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    // The interface is drawn at whole pixels: the font's bitmap glyphs at a
    // fractional scale lose or double rows and columns ("Quit" reads "Qu't").
    io.FontGlobalScale = std::max(1.0f, std::floor(menu_ui_scale(io.DisplaySize.x, io.DisplaySize.y)));
    update_shown_notices(platform_now_ms());
    if (menu_open) {
        draw_settings_menu();
    } else if (overlay_visible) {
        draw_overlay();
    }
    draw_overlay_canvas();
    draw_shown_notices();
    ImGui::Render();
    ImGui_ImplSDLRenderer2_RenderDrawData(ImGui::GetDrawData());
}

void compose(double* compose_ms) {
    double start = platform_now_ms();
    // The clear to black is what shows as bars wherever the viewport does not cover the window.
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_Rect target = {viewport.x, viewport.y, viewport.w, viewport.h};
    SDL_RenderCopy(sdl_renderer, frame_texture, nullptr, &target);
    compose_imgui();
    *compose_ms = platform_now_ms() - start;
}

// For a presentation that was not drawn: without this the timings of the last drawn one would
// stand. `render_ms_total` is left alone, as no time is added.
void zero_presentation_timings() {
    timing.upload_ms = 0;
    timing.compose_ms = 0;
    timing.present_ms = 0;
    timing.render_ms = 0;
}

}  // namespace

uint32_t remap_pixel(int32_t palette, uint32_t argb) {
    if (palette < 1 || palette >= palette_count) return argb;
    for (int32_t shade = 0; shade < 4; ++shade) {
        // Only an exact match, alpha included, is replaced: the darkest shade under palette 2
        // gives 0xFF330000. Any other colour, and any palette outside the table, passes through
        // unchanged.
        if (argb == dmg_shades_argb[shade]) return palette_shades[palette][shade];
    }
    return argb;
}

double game_frame_rate(double now_ms) {
    forget_old_game_frames(now_ms);
    if (game_frame_times.size() < 2 || game_frame_times.back() <= game_frame_times.front()) return 0;
    // Times bound intervals, so there is one interval fewer than times: 61 times over 1000 ms give
    // 60 frames a second. The check above keeps a zero span from being divided by.
    return (game_frame_times.size() - 1) * 1000.0 / (game_frame_times.back() - game_frame_times.front());
}

void present_frame(const uint32_t* frame) { render_and_present(frame, true); }

void present_partial_frame(const uint32_t* frame) {
    // The unfinished picture is shown only while no complete one exists, which avoids flashing
    // half-drawn frames.
    render_and_present(have_last_complete_frame ? last_complete_frame : frame, false);
}

void present_idle_frame() {
    fill_blank_frame();
    render_and_present(have_last_complete_frame ? last_complete_frame : blank_frame, false);
}

void fill_blank_frame() {
    if (blank_frame_ready) return;
    std::fill(std::begin(blank_frame), std::end(blank_frame), dmg_shades_argb[0]);  // lightest DMG green
    blank_frame_ready = true;
}

// `compose_ms` is a local here, so redrawing the menu leaves the recorded timings as well as the
// counters as the last real presentation set them.
bool present_menu_frame() {
    // Before the first presentation the texture holds no picture yet.
    if (!frame_texture || texture_lost || present_count == 0 || !ImGui::GetCurrentContext()) return false;
    double compose_ms = 0;
    compose(&compose_ms);
    SDL_RenderPresent(sdl_renderer);
    return true;
}

void render_and_present(const uint32_t* frame, bool new_frame) {
    if (!frame) return;
    count_presentation(frame, new_frame);
    dump_frame(frame, new_frame);
    // Counting and dumping come before this check, so they also work headless or in the
    // background.
    if (headless || backgrounded || !sdl_renderer) return zero_presentation_timings();
    double start = platform_now_ms();
    if (new_frame) {
        game_frame_times.push_back(start);
        forget_old_game_frames(start);
    }
    // On failure the frame is still counted, and the next presentation tries again.
    if ((!frame_texture || texture_lost) && !recreate_frame_texture()) return zero_presentation_timings();

    update_title(new_frame);
    upload_frame(frame);
    timing.upload_ms = platform_now_ms() - start;
    compose(&timing.compose_ms);
    double present_start = platform_now_ms();
    SDL_RenderPresent(sdl_renderer);
    double end = platform_now_ms();
    // Measured apart from composing, since presenting may wait for the display's refresh.
    timing.present_ms = end - present_start;
    timing.render_ms = end - start;
    render_ms_total += timing.render_ms;
}

// A 1000 x 700 window gives 640 x 576 at (180, 62) in pixel perfect, 778 x 700 at (111, 0) in
// aspect fit, and 1000 x 900 at (0, -100) in aspect fill, where the negative offset cuts top and
// bottom equally. Any other mode stretches to the whole window.
viewport_rect compute_viewport(int32_t mode, int32_t window_w, int32_t window_h) {
    int32_t w = window_w < 1 ? screen_width : window_w;
    int32_t h = window_h < 1 ? screen_height : window_h;
    int32_t width = w;
    int32_t height = h;
    if (mode == scaling_pixel_perfect) {
        // At least 1, so a window smaller than the picture shows its middle: 100 x 100 gives an
        // offset of (-30, -22).
        int32_t k = std::max(std::min(w / screen_width, h / screen_height), 1);
        width = screen_width * k;
        height = screen_height * k;
    } else if (mode == scaling_aspect_fit || mode == scaling_aspect_fill) {
        double sx = w / static_cast<double>(screen_width);
        double sy = h / static_cast<double>(screen_height);
        double s = mode == scaling_aspect_fit ? std::min(sx, sy) : std::max(sx, sy);
        if (!(s > 0)) s = 1;
        width = static_cast<int32_t>(screen_width * s + 0.5);
        height = static_cast<int32_t>(screen_height * s + 0.5);
    }
    width = std::max(width, 1);
    height = std::max(height, 1);
    return {(w - width) / 2, (h - height) / 2, width, height};
}

void update_viewport() {
    if (!sdl_window) {
        viewport = {0, 0, screen_width * window_scale, screen_height * window_scale};
        return;
    }
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    viewport = compute_viewport(scaling_mode, w, h);
}

namespace {

struct window_frame {
    int top = 0, left = 0, bottom = 0, right = 0;
};

// What a window manager adds around the window; nothing without one.
window_frame frame_of_window() {
    window_frame frame;
    if (!sdl_window ||
        SDL_GetWindowBordersSize(sdl_window, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0) {
        return {};
    }
    return frame;
}

// The part of the window's display (the first display before a window
// exists) that windows may use: without the taskbar and the like.
bool usable_display_area(SDL_Rect* area) {
    return SDL_GetDisplayUsableBounds(window_display_index(), area) == 0;
}

}  // namespace

// SDL reports a failure as a negative index, which becomes the first display.
int window_display_index() { return sdl_window ? std::max(SDL_GetWindowDisplayIndex(sdl_window), 0) : 0; }

int32_t scale_fitting_display(int32_t scale) {
    SDL_Rect area;
    if (!usable_display_area(&area)) return scale;
    window_frame frame = frame_of_window();
    // The frame's borders are taken off first, so that the window fits together with them.
    return fit_window_scale(scale, area.w - frame.left - frame.right, area.h - frame.top - frame.bottom);
}

void place_window() {
    if (!sdl_window) return;
    SDL_Rect area;
    if (!usable_display_area(&area)) {
        SDL_SetWindowPosition(sdl_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        return;
    }
    window_frame frame = frame_of_window();
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    // The position set is that of the window's content, so the left and top borders are added.
    // With a 1920 x 1040 area at (0, 0) and a 30-pixel title bar alone, a 640 x 576 window lands
    // at (640, 247). An oversized window starts at the area's corner, keeping its title bar in
    // reach.
    int x = area.x + frame.left + std::max(0, (area.w - (frame.left + w + frame.right)) / 2);
    int y = area.y + frame.top + std::max(0, (area.h - (frame.top + h + frame.bottom)) / 2);
    SDL_SetWindowPosition(sdl_window, x, y);
}

void apply_window_scale() {
    // Recorded in fullscreen too, where the window is not resized: set_fullscreen applies this
    // size on leaving.
    windowed_width = screen_width * window_scale;
    windowed_height = screen_height * window_scale;
    if (sdl_window && !fullscreen) {
        SDL_SetWindowSize(sdl_window, windowed_width, windowed_height);
        place_window();
    }
    update_viewport();
}

void set_fullscreen(bool on) {
    if (!sdl_window || fullscreen == on) return;
    if (on) {
        // Read before the switch, because afterwards the window has the display's size. The flag
        // changes only when SDL reports success.
        SDL_GetWindowSize(sdl_window, &windowed_width, &windowed_height);
        if (SDL_SetWindowFullscreen(sdl_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) fullscreen = true;
    } else if (SDL_SetWindowFullscreen(sdl_window, 0) == 0) {
        fullscreen = false;
        SDL_SetWindowSize(sdl_window, windowed_width, windowed_height);
        place_window();
    }
    update_viewport();
}

bool recreate_frame_texture() {
    if (!sdl_renderer || headless) return true;
    // If creation then fails, `frame_texture` is null rather than pointing at the destroyed
    // texture.
    if (frame_texture) SDL_DestroyTexture(frame_texture);
    frame_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                      screen_width, screen_height);
    if (!frame_texture) {
        std::fprintf(stderr, "[SDL] Failed to recreate texture: %s\n", SDL_GetError());
        return false;
    }
    // The scale mode belongs to the texture, so a new one needs it set again.
    apply_scale_filter();
    texture_lost = false;
    return true;
}

void apply_scale_filter() {
    if (!sdl_renderer || !frame_texture) return;
    SDL_SetTextureScaleMode(frame_texture, scale_filter == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

void reset_display_settings() {
    window_scale = scale_fitting_display(default_window_scale);
    speed_percent = 100;
    palette_index = 0;
    smooth_slow_frames = true;
    vsync_enabled = false;
    overlay_visible = false;
    max_speed = false;
    scaling_mode = scaling_pixel_perfect;
    scale_filter = 0;
    apply_scale_filter();
    if (sdl_renderer) SDL_RenderSetVSync(sdl_renderer, 0);
    if (sdl_window) {
        // Leaving fullscreen restores the old windowed size, so apply_window_scale must come after
        // it to bring in the default scale.
        if (fullscreen != platform_default_fullscreen()) set_fullscreen(platform_default_fullscreen());
        if (fullscreen) {
            update_viewport();
        } else {
            apply_window_scale();
        }
    } else {
        fullscreen = platform_default_fullscreen();
    }
    reset_audio_buffer(true);
}

void set_window_title(const char* text) {
    if (sdl_window && !headless && text) SDL_SetWindowTitle(sdl_window, text);
}
