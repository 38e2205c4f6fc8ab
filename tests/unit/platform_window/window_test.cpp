// The front end in a real window on a private X server: the picture on
// screen is the PPU's frame buffer in every scaling mode, and the menu and
// the overlay open on injected key events and draw where they belong.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/notice.h"
#include "imgui_compat.h"
#include "persist/persist.h"
#include "platform_state.h"
#include "platform/pattern_scene.h"
#include "support/test_support.h"
#include "support/virtual_controller.h"
#include "x11_harness.h"

#include <X11/Xlib.h>
#include <sys/file.h>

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

// Pixels of white text (the menu's text colour) inside a rectangle, cropped to
// their bounding box; the text a piece of the menu shows, independent of
// where it is drawn.
struct text_mask {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<bool> ink;
    bool operator==(const text_mask& other) const = default;
};

bool is_text_pixel(uint32_t rgb) { return (rgb & 0xF0F0F0) == 0xF0F0F0; }

text_mask crop_text(const image& shot, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t left = x1, top = y1, right = x0, bottom = y0;
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            if (!is_text_pixel(shot.at(x, y))) continue;
            left = std::min(left, x);
            right = std::max(right, x + 1);
            top = std::min(top, y);
            bottom = std::max(bottom, y + 1);
        }
    }
    text_mask mask;
    if (left >= right) return mask;
    mask.width = right - left;
    mask.height = bottom - top;
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t x = left; x < right; ++x) mask.ink.push_back(is_text_pixel(shot.at(x, y)));
    }
    return mask;
}

// The rows [first, end) of each run of rows that hold text pixels.
std::vector<std::pair<int32_t, int32_t>> text_lines(const image& shot) {
    std::vector<std::pair<int32_t, int32_t>> lines;
    for (int32_t y = 0; y < shot.height; ++y) {
        bool ink = false;
        for (int32_t x = 0; x < shot.width && !ink; ++x) ink = is_text_pixel(shot.at(x, y));
        if (!ink) continue;
        if (!lines.empty() && lines.back().second == y) {
            lines.back().second = y + 1;
        } else {
            lines.push_back({y, y + 1});
        }
    }
    return lines;
}

// The menu's fixed texts: the Resume button and the hint line under the
// title, and the labels of the two buttons at the bottom ("Reset Display",
// "Quit").
struct menu_texts {
    std::vector<text_mask> pieces;
    bool operator==(const menu_texts& other) const = default;
};

menu_texts fixed_menu_texts(const image& shot) {
    std::vector<std::pair<int32_t, int32_t>> lines = text_lines(shot);
    if (lines.size() < 6) return {};
    menu_texts texts;
    for (size_t line = 1; line <= 2; ++line) {  // after the title: Resume, the hint
        texts.pieces.push_back(crop_text(shot, 0, lines[line].first, shot.width, lines[line].second));
    }
    auto [buttons_top, buttons_end] = lines.back();
    texts.pieces.push_back(crop_text(shot, 0, buttons_top, shot.width / 2, buttons_end));
    texts.pieces.push_back(crop_text(shot, shot.width / 2, buttons_top, shot.width, buttons_end));
    return texts;
}

// The rectangle of the pixels that differ between two same-sized pictures;
// empty (right <= left) when none differ.
struct pixel_rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

pixel_rect differing_rect(const image& a, const image& b) {
    pixel_rect r{a.width, a.height, 0, 0};
    for (int32_t y = 0; y < a.height; ++y) {
        for (int32_t x = 0; x < a.width; ++x) {
            if (a.at(x, y) == b.at(x, y)) continue;
            r.left = std::min(r.left, x);
            r.top = std::min(r.top, y);
            r.right = std::max(r.right, x + 1);
            r.bottom = std::max(r.bottom, y + 1);
        }
    }
    return r;
}

// The window sizes the menu is tried at: the smallest, a narrow one that is
// no whole scale, and the default.
struct window_size {
    int32_t w, h;
    const char* name;
};
constexpr window_size menu_sizes[] = {{160, 144, "1x"}, {333, 500, "333 x 500"}, {800, 720, "5x"}};

bool is_dark_pixel(uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) < 0x40 && ((rgb >> 8) & 0xFF) < 0x40 && (rgb & 0xFF) < 0x40;
}

// Ends a test that took saves off with another holder (`other`) of the save
// folder's lock: whatever its checks found, the tests that follow run with
// saves on, in the default folder.
struct saves_back_on {
    save_folder_lock* other;
    ~saves_back_on() {
        release_save_folder();
        unlock_save_folder(other);
        set_save_directory(nullptr);
    }
};

class WindowTest : public ::testing::Test {
protected:
    static inline x11_harness::xvfb_server* server = nullptr;
    static inline machine_context* ctx = nullptr;
    static inline bool started = false;
    static inline std::filesystem::path scratch;

    static void SetUpTestSuite() { start_suite("1600x1200x24"); }

    // Starts the X server with a screen of `screen` (width x height x depth)
    // and the front end on it, in a window of 320 x 288.
    static void start_suite(const char* screen) {
        scratch = std::filesystem::temp_directory_path() / ("pq_window_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch);
        setenv("XDG_DATA_HOME", scratch.c_str(), 1);
        server = new x11_harness::xvfb_server(screen);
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
        player_notice_clear();
        shown_notices.clear();
    }

    const uint32_t* frame() { return get_framebuffer(ctx); }

    // A left click at `at` in the window's coordinates, each of its press and
    // release taken in and drawn.
    void click_at(const ImVec2& at) {
        for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event event{};
            event.type = type;
            event.button.windowID = SDL_GetWindowID(sdl_window);
            event.button.button = SDL_BUTTON_LEFT;
            event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            event.button.x = int(at.x);
            event.button.y = int(at.y);
            SDL_PushEvent(&event);
            poll_platform_events(ctx);
            present_frame(frame());
            present_frame(frame());
        }
    }

    // Saves and slots go to the folder `name` in the scratch folder for one
    // test; at its end the slot, the messages, the menu and the save folder
    // are given back.
    struct slot_folder {
        std::filesystem::path folder;
        bool set = false;
        explicit slot_folder(const char* name) : folder(scratch / name) {
            std::filesystem::create_directories(folder);
            set = set_save_directory(folder.c_str());
        }
        ~slot_folder() {
            savestate_slot = 0;
            shown_notices.clear();
            menu_open = false;
            set_save_directory(nullptr);
        }
        slot_folder(const slot_folder&) = delete;
        slot_folder& operator=(const slot_folder&) = delete;
    };

    // Saves go to the folder `name` in the scratch folder, which another
    // program (`other`) holds: a claim of it then finds it in use. False
    // (with the failure said) when it cannot be set up.
    static bool folder_held_by_another(const char* name, save_folder_lock* other) {
        const std::filesystem::path folder = scratch / name;
        std::filesystem::create_directories(folder);
        std::string detail;
        const bool held = set_save_directory(folder.c_str()) &&
                          lock_save_folder(save_file_path("Pebblequest", ".lock"), other, &detail) ==
                              save_folder_claim::ours;
        if (!held) ADD_FAILURE() << "the save folder " << folder << " could not be held: " << detail;
        return held;
    }

    static void resize(int32_t w, int32_t h) {
        SDL_SetWindowSize(sdl_window, w, h);
        poll_platform_events(ctx);
        update_viewport();
    }

    // Presents the frame until a screenshot at the window's size satisfies
    // `accept` (given the screenshot and the one before), then gives it;
    // empty at the wait limit. The frame is presented as a new frame of the
    // game for a second, then shown again, as the program shows its last
    // frame while the game makes no new one: the frame rate that the menu
    // and the overlay show changes with every new frame that comes
    // irregularly (screenshots are slow on a loaded machine), but with a
    // frame shown again only as older frames leave its last second, so that
    // their picture comes to rest.
    template <typename Accept>
    image show_until(const uint32_t* pixels, Accept accept) {
        int w = 0, h = 0;
        SDL_GetWindowSize(sdl_window, &w, &h);
        image previous, found;
        const double new_frames_until = platform_now_ms() + 1000;
        x11_harness::wait_until(
            [&] {
                if (platform_now_ms() < new_frames_until) {
                    present_frame(pixels);
                } else {
                    present_partial_frame(pixels);
                }
                poll_platform_events(ctx);
                SDL_Delay(20);
                image shot;
                if (!x11_harness::screenshot(sdl_window, server->display(), scratch / "shot.xwd", &shot)) return false;
                if (shot.width == w && shot.height == h && accept(shot, previous)) {
                    found = std::move(shot);
                    return true;
                }
                previous = std::move(shot);
                return false;
            },
            x11_harness::wait_limit_seconds, 0);
        if (found.pixels.empty()) ADD_FAILURE() << "no acceptable " << w << " x " << h << " picture";
        return found;
    }

    // The frame once the server shows it steadily.
    image show(const uint32_t* pixels) {
        return show_until(pixels, [](const image& shot, const image& previous) {
            return shot.pixels == previous.pixels;
        });
    }

    // Puts a key event for the window into SDL's queue.
    static void push_key(Uint32 type, SDL_Scancode code) {
        SDL_Event event{};
        event.type = type;
        event.key.type = type;
        event.key.windowID = SDL_GetWindowID(sdl_window);
        event.key.keysym.scancode = code;
        event.key.keysym.sym = SDL_GetKeyFromScancode(code);
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&event);
    }

    // A repeat of a key held down, as the keyboard sends it.
    static void push_key_repeat(SDL_Scancode code) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.type = SDL_KEYDOWN;
        event.key.windowID = SDL_GetWindowID(sdl_window);
        event.key.keysym.scancode = code;
        event.key.keysym.sym = SDL_GetKeyFromScancode(code);
        event.key.state = SDL_PRESSED;
        event.key.repeat = 1;
        SDL_PushEvent(&event);
    }

    // A key press and release in the menu, each followed by a presentation:
    // the menu reads the keys held at each frame. The key is held for two
    // frames; on a loaded machine those can take longer than the menu's key
    // repeat delay (real time), and a repeat would move the focus or a slider
    // twice, so the delay is out of reach while it is held.
    void menu_key(SDL_Scancode code) {
        with_repeat_delay(3600.0f, [&] {
            for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
                push_key(type, code);
                poll_platform_events(ctx);
                present_frame(frame());
                present_frame(frame());
            }
        });
    }

    // Runs `steps` with the menu's key repeat delay at `seconds`.
    template <typename Steps>
    static void with_repeat_delay(float seconds, Steps steps) {
        ImGuiIO& io = ImGui::GetIO();
        const float repeat_delay = io.KeyRepeatDelay;
        io.KeyRepeatDelay = seconds;
        steps();
        io.KeyRepeatDelay = repeat_delay;
    }

    // Opens the menu with Escape in a window of w x h and moves the focus to
    // its first control, Resume (the menu opens where it was closed): from
    // the buttons below the list Up into its top, then Home. False (with the failure
    // said) when it does not open or has no settings list.
    bool open_menu(int32_t w, int32_t h) {
        resize(w, h);
        menu_key(SDL_SCANCODE_ESCAPE);
        if (!menu_open) {
            ADD_FAILURE() << "Escape did not open the menu";
            return false;
        }
        if (!settings_area()) {
            ADD_FAILURE() << "the menu has no settings list";
            return false;
        }
        if (ImGui::GetCurrentContext()->NavWindow != settings_area()) {
            // Up enters the list at a control it shows.
            ImGui::SetScrollY(settings_area(), 0);
            menu_key(SDL_SCANCODE_UP);
        }
        menu_key(SDL_SCANCODE_HOME);
        if (focused_item() != setting_id("Resume")) {
            ADD_FAILURE() << "Home did not take the focus to Resume";
            return false;
        }
        return true;
    }

    // Opens the menu in a window of w x h and moves the focus down to the
    // setting labelled `label`: its id, or 0 (with the failure said) when
    // the menu or the setting cannot be reached.
    ImGuiID open_menu_at(const char* label, int32_t w = 800, int32_t h = 720) {
        if (!open_menu(w, h)) return 0;
        const ImGuiID id = setting_id(label);
        if (!move_focus_to({id}, [&] { menu_key(SDL_SCANCODE_DOWN); })) {
            ADD_FAILURE() << "Down never reaches " << label;
            return 0;
        }
        return id;
    }

    // Opens the menu in a window of w x h with the focus on Delete Slot,
    // which follows Save State and Load State in their row where it fits:
    // its id, or 0 (with the failure said).
    ImGuiID open_menu_at_delete_slot(int32_t w, int32_t h) {
        if (open_menu_at("Save State (F5)", w, h) == 0) return 0;
        const ImGuiID id = setting_id("Delete Slot");
        if (!move_focus_to({id}, [&] { next_in_row(); })) {
            ADD_FAILURE() << "the focus never reaches Delete Slot";
            return 0;
        }
        return id;
    }

    // With the focus on Palette: opens its dropdown, walks its three
    // entries with `check_entry` at each (the entry's number), picks the
    // last and closes the menu, the palette set back to the first.
    void walk_palette_dropdown(const std::function<void(int)>& check_entry) {
        menu_key(SDL_SCANCODE_SPACE);
        for (int entry = 0; entry < 3; ++entry) {
            SCOPED_TRACE(entry);
            check_entry(entry);
            if (entry < 2) menu_key(SDL_SCANCODE_DOWN);
        }
        menu_key(SDL_SCANCODE_SPACE);
        EXPECT_EQ(palette_index, 2);
        palette_index = 0;
        menu_key(SDL_SCANCODE_ESCAPE);
        EXPECT_FALSE(menu_open);
    }

    // Opens the menu in a window of the given size and moves the focus to
    // the first slot of an action's row in a binding table: that slot's id,
    // or 0 (with the failure said).
    ImGuiID open_menu_at_binding(const char* table, int32_t action, int32_t w, int32_t h) {
        if (!open_menu(w, h)) return 0;
        const std::vector<ImGuiID> row = binding_row_ids(table, action);
        if (!move_focus_to(row, [&] { menu_key(SDL_SCANCODE_DOWN); }) ||
            !move_focus_to({row[0]}, [&] { menu_key(SDL_SCANCODE_LEFT); })) {
            ADD_FAILURE() << "the focus never reached " << action_label(action) << " in " << table;
            return 0;
        }
        return row[0];
    }

    static ImGuiWindow* settings_area() {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (std::strstr(window->Name, "/SettingsScroll")) return window;
        }
        return nullptr;
    }

    // The id of a control of the settings list: its full label, whatever
    // part of it shows.
    static ImGuiID setting_id(const char* label) {
        return settings_area()->GetIDNoKeepAlive((std::string("###") + label).c_str());
    }

    // The id of the button of a binding slot ("###binding") and of its Clear
    // button ("Clear"): the menu pushes the table title, the action and the
    // slot.
    static ImGuiID binding_slot_id(const char* table, int32_t action, int32_t slot, const char* label) {
        ImGuiID id = ImHashStr(table, 0, settings_area()->ID);
        id = ImHashData(&action, sizeof action, id);
        id = ImHashData(&slot, sizeof slot, id);
        return ImHashStr(label, 0, id);
    }

    // The four buttons of an action's row in a binding table: slot 0, its
    // Clear, slot 1, its Clear.
    static std::vector<ImGuiID> binding_row_ids(const char* table, int32_t action) {
        return {binding_slot_id(table, action, 0, "###binding"), binding_slot_id(table, action, 0, "Clear"),
                binding_slot_id(table, action, 1, "###binding"), binding_slot_id(table, action, 1, "Clear")};
    }

    static ImGuiID focused_item() { return ImGui::GetCurrentContext()->NavId; }

    // Empty when the row of the control in focus in the settings list shows
    // whole in the list, or, where the list is too low for it, its label and
    // the control; else what is out of sight. The rows are the menu's own
    // (its label, controls and lines under them).
    static std::string focused_row_hidden() {
        ImGuiWindow* area = settings_area();
        const ImRect focus = focused_rect();
        ImRect shown = area->InnerClipRect;
        shown.ClipWith(area->ParentWindow->InnerClipRect);
        const menu_row_extent* row = nullptr;
        for (const menu_row_extent& r : menu_list_rows()) {
            if (r.top <= focus.Min.y && focus.Max.y <= r.bottom) row = &r;
        }
        if (!row) return "the control in focus is in no row";
        // ImGui's scrolling may leave the last pixel row of a frame outside.
        auto inside = [&](float top, float bottom) { return top >= shown.Min.y && bottom <= shown.Max.y + 1; };
        auto fits = [&](float top, float bottom) { return bottom - top <= shown.GetHeight() + 1; };
        std::string where = "row " + std::to_string(row->top) + "-" + std::to_string(row->bottom) + ", control " +
                            std::to_string(focus.Min.y) + "-" + std::to_string(focus.Max.y) + ", list " +
                            std::to_string(shown.Min.y) + "-" + std::to_string(shown.Max.y);
        if (fits(row->top, row->bottom)) return inside(row->top, row->bottom) ? "" : "the row is cut: " + where;
        if (fits(row->top, focus.Max.y)) {
            return inside(row->top, focus.Max.y) ? "" : "the label or the control is cut: " + where;
        }
        return inside(focus.Min.y, focus.Max.y) ? "" : "the control is cut: " + where;
    }

    // Where the item in focus is on the screen; its window keeps the
    // rectangle relative to the start of its scrolled contents.
    static ImRect focused_rect() {
        ImGuiWindow* window = ImGui::GetCurrentContext()->NavWindow;
        if (!window) return {};
        return ImGui::WindowRectRelToAbs(window, window->NavRectRel[ImGuiNavLayer_Main]);
    }

    // Moves the focus with `step` (a key or button press) until it rests on
    // one of `targets`; false when it never does.
    template <typename Step>
    static bool move_focus_to(const std::vector<ImGuiID>& targets, Step step) {
        for (int moves = 0; moves < 150; ++moves) {
            for (ImGuiID target : targets) {
                if (focused_item() == target) return true;
            }
            step();
        }
        return false;
    }

    // The text of the menu's next frame, line by line ("[ Quit ]" for a
    // button, "{ value } Label" for a dropdown or slider), the parts scrolled
    // out of sight included: ImGui's log, which it hands over through the
    // clipboard.
    static std::string shown_menu_text() { return shown_text(draw_settings_menu); }

    // The same of the overlay.
    static std::string shown_overlay_text() { return shown_text(draw_overlay); }

    static std::string shown_text(void (*draw)()) {
        ImGui_ImplSDLRenderer2_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.FontGlobalScale = std::max(1.0f, std::floor(menu_ui_scale(io.DisplaySize.x, io.DisplaySize.y)));
        ImGui::LogToClipboard();
        draw();
        ImGui::LogFinish();
        char* clipboard = SDL_GetClipboardText();
        std::string text = clipboard ? clipboard : "";
        SDL_free(clipboard);
        ImGui::EndFrame();
        return text;
    }

    void press(SDL_Scancode code) {
        push_key(SDL_KEYDOWN, code);
        push_key(SDL_KEYUP, code);
        poll_platform_events(ctx);
    }

    // Attaches a game controller of SDL's own making named `name`: its device
    // index, or -1 (with the failure said). Unless it is named as a keyboard,
    // the front end opens it.
    static int attach_pad(const char* name = "Generic Pad") {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        const int device = test_support::attach_virtual_controller(name);
        if (is_keyboard_like_device(name)) {
            for (int i = 0; i < 10; ++i) poll_platform_events(ctx);
            return device;
        }
        for (int i = 0; i < 10 && device >= 0 && !sdl_controller; ++i) poll_platform_events(ctx);
        if (device < 0 || !sdl_controller) ADD_FAILURE() << "no controller";
        return sdl_controller ? device : -1;
    }

    static void detach_pad(int device) {
        SDL_JoystickDetachVirtual(device);
        poll_platform_events(ctx);
    }

    // A press and release of a button of the attached controller, each
    // followed by two presentations (the menu reads the controller at each).
    void pad(SDL_GameControllerButton button) {
        for (Uint8 state : {1, 0}) {
            SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(sdl_controller), button, state);
            poll_platform_events(ctx);
            present_frame(frame());
            present_frame(frame());
            // SDL holds back a Guide release that comes sooner than 250 ms
            // after its press, and drops a press while one is held back.
            if (button == SDL_CONTROLLER_BUTTON_GUIDE) SDL_Delay(300);
        }
        poll_platform_events(ctx);
    }

    // Moves the focus to the next control of a row that may wrap: right, or
    // down to the next line where there is nothing to the right.
    void next_in_row() {
        const ImGuiID before = focused_item();
        menu_key(SDL_SCANCODE_RIGHT);
        if (focused_item() == before) menu_key(SDL_SCANCODE_DOWN);
    }

    // Moves the focus to the previous control of a row that may wrap.
    void back_in_row() {
        const ImGuiID before = focused_item();
        menu_key(SDL_SCANCODE_LEFT);
        if (focused_item() == before) menu_key(SDL_SCANCODE_UP);
    }

    // An axis of the attached controller pushed to `value` and back, each
    // followed by two presentations.
    void pad_axis(SDL_GameControllerAxis axis, int16_t value) {
        for (int16_t state : {value, int16_t(0)}) {
            SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(sdl_controller), axis, state);
            poll_platform_events(ctx);
            present_frame(frame());
            present_frame(frame());
        }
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

// After the window was resized by hand, the menu's Window Size setting shows
// the size it has now: a whole scale as such, any other size as a custom
// one. What the setting draws is read off the screen and compared with the
// same words drawn as a message.
TEST_F(WindowTest, WindowSizeSettingShowsTheSizeAfterAHandResize) {
    window_scale = 5;
    apply_window_scale();
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    struct {
        int32_t w, h;
        const char* shown;
    } cases[] = {{160, 144, "1x (160x144)"}, {333, 500, "Custom (333x500)"}, {480, 432, "3x (480x432)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(window_size_text(c.w, c.h), c.shown);
        ASSERT_NE(open_menu_at("Window Size", c.w, c.h), 0u);
        image menu = show(frame());
        ASSERT_EQ(menu.width, c.w);
        // The combo's box, without its arrow button.
        ImRect box = focused_rect();
        text_mask setting = crop_text(menu, std::max(0, int32_t(box.Min.x)), std::max(0, int32_t(box.Min.y)),
                                      std::min(c.w, int32_t(box.Max.x - box.GetHeight())),
                                      std::min(c.h, int32_t(box.Max.y)));
        EXPECT_GT(setting.width, 0) << "the setting shows no text";

        testing::internal::CaptureStderr();
        notify_player(c.shown, "[TEST] %s", c.shown);
        testing::internal::GetCapturedStderr();
        image told = show_until(frame(), [&](const image& shot, const image& previous) {
            return shot.pixels == previous.pixels && count_differences(menu, shot, 0, 0, c.w, c.h) > 0;
        });
        ASSERT_EQ(shown_notices.size(), 1u);
        const notice_rect& message = shown_notices[0].box;
        ASSERT_FALSE(message.empty());
        // Inside the box's rounded corners, which let what is under them
        // show (the message's own text starts further in).
        const int32_t corner = 3;
        text_mask expected = crop_text(told, int32_t(message.left) + corner, int32_t(message.top) + corner,
                                       int32_t(message.right) - corner, int32_t(message.bottom) - corner);
        EXPECT_TRUE(setting == expected) << "the setting does not read \"" << c.shown << "\" (" << setting.width
                                         << " x " << setting.height << " against " << expected.width << " x "
                                         << expected.height << ")";
        shown_notices.clear();
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
        EXPECT_EQ(window_scale, 5);
    }

    // At 3x the dropdown opens on 3x; Down and Space choose 4x.
    menu_key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(move_focus_to({setting_id("Window Size")}, [&] { menu_key(SDL_SCANCODE_DOWN); }));
    menu_key(SDL_SCANCODE_SPACE);
    menu_key(SDL_SCANCODE_DOWN);
    menu_key(SDL_SCANCODE_SPACE);
    poll_platform_events(ctx);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(window_scale, 4);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 576);
    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu_open);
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

TEST_F(WindowTest, MenuTextIsDrawnAtWholePixelsAtEverySize) {
    struct size_case {
        int32_t w, h;
        int32_t mode;
        int32_t filter;
        const char* name;
    } cases[] = {
        {800, 720, scaling_pixel_perfect, 0, "the default size, 5x"},  // the reference
        {480, 432, scaling_pixel_perfect, 0, "3x"},
        {1100, 700, scaling_aspect_fit, 0, "1100 x 700"},
        {1280, 1152, scaling_pixel_perfect, 0, "8x"},
        {1000, 650, scaling_stretch, 1, "stretched through the linear filter"},
    };
    // The focus on Resume: the list shows its top at every size.
    ASSERT_TRUE(open_menu(cases[0].w, cases[0].h));
    menu_texts reference;
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    for (const size_case& c : cases) {
        scaling_mode = c.mode;
        scale_filter = c.filter;
        apply_scale_filter();
        resize(c.w, c.h);
        image shot = show_until(frame(), [](const image& shot, const image& previous) {
            menu_texts texts = fixed_menu_texts(shot);
            return !texts.pieces.empty() && texts == fixed_menu_texts(previous);
        });
        menu_texts texts = fixed_menu_texts(shot);
        ASSERT_EQ(texts.pieces.size(), 4u) << c.name;
        if (&c == &cases[0]) {
            reference = texts;
            continue;
        }
        const char* const piece_names[] = {"Resume", "the menu hint", "Reset Display", "Quit"};
        for (size_t i = 0; i < texts.pieces.size(); ++i) {
            EXPECT_GT(texts.pieces[i].width, 20) << c.name << ": " << piece_names[i];
            EXPECT_TRUE(texts.pieces[i] == reference.pieces[i]) << c.name << ": " << piece_names[i] << " differs";
        }
    }
    menu_open = false;
    scale_filter = 0;
    apply_scale_filter();
    scaling_mode = scaling_pixel_perfect;
    resize(320, 288);
}

TEST_F(WindowTest, EverySettingIsReachableAndChangeableWithTheKeyboardAlone) {
    resize(800, 720);
    audio_volume_percent.store(100);
    menu_key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(menu_open);
    ImGuiWindow* area = settings_area();
    ASSERT_NE(area, nullptr);
    auto down = [&] { menu_key(SDL_SCANCODE_DOWN); };

    // The volume: down to its slider, Space takes it, Right raises it, Space lets go.
    ASSERT_TRUE(move_focus_to({setting_id("Master Volume (%)")}, down)) << "the focus never reached it";
    menu_key(SDL_SCANCODE_SPACE);
    for (int i = 0; i < 5; ++i) menu_key(SDL_SCANCODE_RIGHT);
    menu_key(SDL_SCANCODE_SPACE);
    EXPECT_EQ(audio_volume_percent.load(), 110);  // 2% a step over 0-200%
    EXPECT_EQ(joypad_state[1], 0xFF);             // the arrows never reached the game

    // A key binding: down to the row of Right, left to its first slot, Space
    // starts the capture, and the next key, Space itself, becomes the binding.
    const std::vector<ImGuiID> row = binding_row_ids("Keyboard Gameplay", action_right);
    ASSERT_TRUE(move_focus_to(row, down)) << "the focus never reached the row of Right";
    ASSERT_TRUE(move_focus_to({row[0]}, [&] { menu_key(SDL_SCANCODE_LEFT); }));
    menu_key(SDL_SCANCODE_SPACE);
    ASSERT_TRUE(capture_active);
    EXPECT_EQ(capture_device, capture_keyboard);
    EXPECT_EQ(capture_action, action_right);
    EXPECT_EQ(capture_slot, 0);
    menu_key(SDL_SCANCODE_SPACE);
    present_frame(frame());
    EXPECT_FALSE(capture_active) << "the press that completed the capture started another";
    EXPECT_EQ(keyboard_bindings[action_right][0].kind, binding_key);
    EXPECT_EQ(keyboard_bindings[action_right][0].code, SDL_SCANCODE_SPACE);

    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu_open);
    reset_default_bindings();
    audio_volume_percent.store(100);
    resize(320, 288);
}

// A player with only a keyboard who starts a controller binding's capture
// leaves it with Escape, and the next Escape closes the menu.
TEST_F(WindowTest, EscapeEndsAControllerCaptureStartedFromTheKeyboard) {
    ASSERT_NE(open_menu_at_binding("Controller Gameplay", action_right, 800, 720), 0u);
    const input_binding before = controller_bindings[action_right][0];
    menu_key(SDL_SCANCODE_SPACE);
    ASSERT_TRUE(capture_active);
    ASSERT_EQ(capture_device, capture_controller);
    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(capture_active) << "Escape did not end the controller capture";
    EXPECT_TRUE(menu_open);
    EXPECT_EQ(controller_bindings[action_right][0].kind, before.kind);
    EXPECT_EQ(controller_bindings[action_right][0].code, before.code);
    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu_open);
    if (capture_active) cancel_binding_capture();
    resize(320, 288);
}

TEST_F(WindowTest, ControllerAloneWorksTheMenuAndCapturesItsOwnButtons) {
    const int device = attach_pad();
    ASSERT_GE(device, 0);
    resize(800, 720);

    pad(SDL_CONTROLLER_BUTTON_GUIDE);
    ASSERT_TRUE(menu_open);
    const std::vector<ImGuiID> row = binding_row_ids("Controller Gameplay", action_right);
    ASSERT_TRUE(move_focus_to(row, [&] { pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN); }));
    ASSERT_TRUE(move_focus_to({row[0]}, [&] { pad(SDL_CONTROLLER_BUTTON_DPAD_LEFT); }));
    EXPECT_EQ(joypad_state[1], 0xFF);  // the d-pad worked the menu, not the game

    pad(SDL_CONTROLLER_BUTTON_A);  // the menu's confirm button starts the capture
    ASSERT_TRUE(capture_active);
    EXPECT_EQ(capture_device, capture_controller);
    pad(SDL_CONTROLLER_BUTTON_A);  // and, pressed again, becomes the binding
    present_frame(frame());
    EXPECT_FALSE(capture_active) << "the press that completed the capture started another";
    EXPECT_EQ(controller_bindings[action_right][0].kind, binding_button);
    EXPECT_EQ(controller_bindings[action_right][0].code, SDL_CONTROLLER_BUTTON_A);

    pad(SDL_CONTROLLER_BUTTON_GUIDE);
    EXPECT_FALSE(menu_open);
    detach_pad(device);
    reset_default_bindings();
    resize(320, 288);
}

// A keyboard that SDL lists first as a game controller, and the player's
// controller after it: the menu works with the controller the front end
// uses, not with the first one listed.
TEST_F(WindowTest, MenuWorksWithTheControllerInUse) {
    const int keyboard = attach_pad("USB Keyboard");
    ASSERT_GE(keyboard, 0);
    ASSERT_EQ(sdl_controller, nullptr) << "the keyboard was taken for a controller";
    const int device = attach_pad();
    ASSERT_GE(device, 0);
    ASSERT_NE(open_menu_at("Show Overlay", 800, 720), 0u);
    pad(SDL_CONTROLLER_BUTTON_A);
    EXPECT_TRUE(overlay_visible) << "the lower face button did not press the checkbox";
    pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_EQ(focused_item(), setting_id("Smooth Slow Frames")) << "the d-pad did not move the focus";
    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu_open);
    detach_pad(device);
    detach_pad(keyboard);
    overlay_visible = false;
    resize(320, 288);
}

// A player message (a refused save file, a failed save) shows over the
// picture in the player's words while standard error gets the log line:
// white text on a dark box inside the window, wrapped to its width, on a
// light and on a dark picture, at the smallest and at a large window size;
// when its time is up the picture is the game's again.
TEST_F(WindowTest, PlayerMessageShowsOverThePictureUntilItsTimeIsUp) {
    const std::string message =
        "The game could not be saved in '/home/player/.local/share/velvetrun/Pebblequest': No space left on "
        "device; the last save is kept and saving is tried again every few seconds";
    const std::string log_line =
        "[KELP] Battery RAM could not be saved: No space left on device; the last save is kept and saving is tried "
        "again every few seconds";
    struct {
        int32_t w, h;
        uint32_t background;
        size_t min_lines;
        const char* name;
    } cases[] = {
        {160, 144, 0xFFFFFFFF, 2, "1x on white"},
        {160, 144, 0xFF000000, 2, "1x on black"},
        {800, 720, 0xFFFFFFFF, 2, "5x on white"},
        {1280, 1152, 0xFFE0F8D0, 1, "8x on light green"},
    };
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resize(c.w, c.h);
        std::vector<uint32_t> plain(screen_pixels, c.background);
        image game = show(plain.data());
        ASSERT_EQ(game.width, c.w);

        testing::internal::CaptureStderr();
        notify_player(message, "%s", log_line.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), log_line + "\n");
        image shown = show_until(plain.data(), [&](const image& shot, const image& previous) {
            return shot.pixels == previous.pixels && count_differences(game, shot, 0, 0, c.w, c.h) > 0;
        });
        ASSERT_FALSE(shown.pixels.empty()) << "the message never showed";
        ASSERT_EQ(shown_notices.size(), 1u);
        EXPECT_EQ(shown_notices[0].text, message);

        // One box, inside the window, along its bottom, in its lowest third
        // (at 1x the message shows there in parts, one after another).
        pixel_rect box = differing_rect(game, shown);
        ASSERT_FALSE(box.empty());
        EXPECT_GT(box.left, 0);
        EXPECT_LT(box.right, c.w);
        EXPECT_LT(box.bottom, c.h);
        EXPECT_GT(box.bottom, c.h - 20);
        EXPECT_GE(box.top, c.h - c.h / 3);
        // Readable whatever lies under it: the box's pixels are dark or white
        // text (the rest are the rounded corners and the edges of the glyphs,
        // which a software renderer blends), and the text is wrapped into
        // lines that fit the window.
        int64_t dark = 0, text = 0, area = int64_t(box.right - box.left) * (box.bottom - box.top);
        for (int32_t y = box.top; y < box.bottom; ++y) {
            for (int32_t x = box.left; x < box.right; ++x) {
                dark += is_dark_pixel(shown.at(x, y));
                text += is_text_pixel(shown.at(x, y));
            }
        }
        EXPECT_GE((dark + text) * 100, area * 85);
        EXPECT_GT(text * 20, area);
        image box_only = shown;
        for (int32_t y = 0; y < c.h; ++y) {
            for (int32_t x = 0; x < c.w; ++x) {
                if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) box_only.pixels[y * c.w + x] = 0;
            }
        }
        EXPECT_GE(text_lines(box_only).size(), c.min_lines);

        for (int part = 0; part < 20 && !shown_notices.empty(); ++part) {
            for (shown_notice& notice : shown_notices) notice.until_ms = platform_now_ms() - 1;
            present_frame(plain.data());
        }
        image gone = show_until(plain.data(), [&](const image& shot, const image&) {
            return count_differences(game, shot, 0, 0, c.w, c.h) == 0;
        });
        EXPECT_FALSE(gone.pixels.empty()) << "the message stayed after its time";
        EXPECT_TRUE(shown_notices.empty());
    }
    resize(320, 288);
}

// While another running program holds the save folder, this run saves
// nothing, and a small mark in the top right corner says so in every frame
// (F5 then tells why); once the folder is this run's, the mark goes.
TEST_F(WindowTest, SavesOffMarkShowsOnlyWhileThisRunSavesNothing) {
    const std::filesystem::path folder = scratch / "saves";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(set_save_directory(folder.c_str()));
    const std::string lock_path = save_file_path("Pebblequest", ".lock");
    save_folder_lock other;
    saves_back_on guard{&other};
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    std::vector<uint32_t> plain(screen_pixels, 0xFFE0F8D0);
    for (auto [w, h] : {std::pair{160, 144}, std::pair{800, 720}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        resize(w, h);
        std::string detail;
        ASSERT_EQ(claim_save_folder("Pebblequest", &detail), save_folder_claim::ours);
        image game = show(plain.data());
        ASSERT_EQ(game.width, w);
        auto is_plain = [&](const image& shot) {
            return std::all_of(shot.pixels.begin(), shot.pixels.end(),
                               [&](uint32_t rgb) { return rgb == (plain[0] & 0xFFFFFF); });
        };
        EXPECT_TRUE(is_plain(game)) << "a mark while the folder is this run's";
        release_save_folder();

        ASSERT_EQ(lock_save_folder(lock_path, &other, &detail), save_folder_claim::ours);
        ASSERT_EQ(claim_save_folder("Pebblequest", &detail), save_folder_claim::in_use);
        image marked = show_until(plain.data(), [&](const image& shot, const image& previous) {
            return shot.pixels == previous.pixels && !is_plain(shot);
        });
        ASSERT_FALSE(marked.pixels.empty()) << "no mark while saves are off";
        pixel_rect mark = differing_rect(game, marked);
        EXPECT_GT(mark.left, w / 2);
        EXPECT_LT(mark.right, w);
        EXPECT_GE(mark.right, w - 20);
        EXPECT_GT(mark.top, 0);
        EXPECT_LT(mark.bottom, 40);
        int64_t text = 0;
        for (int32_t y = mark.top; y < mark.bottom; ++y) {
            for (int32_t x = mark.left; x < mark.right; ++x) text += is_text_pixel(marked.at(x, y));
        }
        EXPECT_GT(text, 20) << "the mark holds no text";
        // It stays: frame after frame, with no message queued.
        for (int i = 0; i < 5; ++i) present_frame(plain.data());
        image later = show(plain.data());
        EXPECT_TRUE(differing_rect(marked, later).empty());

        testing::internal::CaptureStderr();
        press(SDL_SCANCODE_F5);
        present_frame(plain.data());
        EXPECT_TRUE(testing::internal::GetCapturedStderr().find("refused in '") != std::string::npos);
        ASSERT_EQ(shown_notices.size(), 1u);
        EXPECT_EQ(shown_notices[0].text.rfind("Slot 1 was not saved in '", 0), 0u)
            << shown_notices[0].text;
        shown_notices.clear();

        release_save_folder();
        unlock_save_folder(&other);
        image freed = show_until(plain.data(), [&](const image& shot, const image&) { return is_plain(shot); });
        EXPECT_FALSE(freed.pixels.empty()) << "the mark stayed after the folder became this run's";
    }
    resize(320, 288);
}

// Each message stays a few seconds, counted from when the window first shows
// it; several show at once, stacked, the newest lowest, as many as the
// lowest third of the window holds; the others wait their turn, oldest first.
TEST_F(WindowTest, PlayerMessagesStayAFewSecondsAndStack) {
    testing::internal::CaptureStderr();
    for (int i = 1; i <= 6; ++i) notify_player(format_text("message %d", i), "[LOG] message %d", i);
    testing::internal::GetCapturedStderr();
    double before = platform_now_ms();
    present_frame(frame());
    ASSERT_EQ(shown_notices.size(), 6u);
    EXPECT_EQ(shown_notices.front().text, "message 1");
    EXPECT_EQ(shown_notices.back().text, "message 6");
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    size_t showing = 0;
    for (size_t i = 0; i < shown_notices.size(); ++i) {
        const shown_notice& notice = shown_notices[i];
        if (!notice.on_screen) continue;
        EXPECT_EQ(showing++, i) << "a message shows before an older one";
        EXPECT_GE(notice.until_ms - before, 3000.0);
        EXPECT_LE(notice.until_ms - before, 10000.0);
        EXPECT_GE(notice.box.top, h - h / 3);
        if (i > 0) {
            EXPECT_LT(shown_notices[i - 1].box.bottom, notice.box.top);
        }
    }
    ASSERT_GE(showing, 2u);
    ASSERT_LT(showing, 6u) << "six messages take more than a third of a window of " << w << " x " << h;
    shown_notices.front().until_ms = platform_now_ms() - 1;
    present_frame(frame());
    ASSERT_EQ(shown_notices.size(), 5u);
    EXPECT_EQ(shown_notices.front().text, "message 2");
    EXPECT_TRUE(shown_notices[showing - 1].on_screen) << "the next waiting message did not take its turn";
}

// The settings list fills the height the buttons below leave and scrolls to
// the item in focus at every window size, the smallest included: Down from
// the top reaches the last binding, and every item on the way shows whole.
TEST_F(WindowTest, MenuListUsesTheHeightAndScrollsToTheFocusAtEverySize) {
    struct {
        int32_t w, h;
        const char* name;
    } cases[] = {{160, 144, "1x"}, {517, 391, "517 x 391"}, {800, 720, "5x"}};
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open_menu(c.w, c.h));
        ImGuiWindow* area = settings_area();
        EXPECT_GE(area->InnerRect.GetHeight(), c.h * 0.7f) << "the list leaves height unused";
        // Below the buttons' labels only the window's margin stays empty.
        image shot = show_until(frame(), [](const image&, const image&) { return true; });
        ASSERT_FALSE(text_lines(shot).empty());
        EXPECT_LE(c.h - text_lines(shot).back().second, 30) << "empty rows below the buttons";

        const std::vector<ImGuiID> last_row = binding_row_ids("Controller Shortcuts", action_toggle_port_ui);
        int32_t shown_whole = 0;
        bool reached = false;
        for (int moves = 0; moves < 300 && !reached; ++moves) {
            // The menu sees the press in one frame and the release in the next.
            press(SDL_SCANCODE_DOWN);
            present_frame(frame());
            present_frame(frame());
            if (ImGui::GetCurrentContext()->NavWindow != area) continue;
            // Whole rows show (ImGui's scrolling may leave the last pixel of a
            // frame outside); an item wider than a small window shows its start.
            ImRect focus = focused_rect();
            const ImRect& list = area->InnerRect;
            ASSERT_TRUE(focus.Min.y >= list.Min.y && focus.Max.y <= list.Max.y + 1 && focus.Min.x >= list.Min.x &&
                        focus.Min.x < list.Max.x)
                << "item at " << focus.Min.x << "," << focus.Min.y << "-" << focus.Max.y << " outside the list's "
                << list.Min.x << "," << list.Min.y << "-" << list.Max.y;
            ++shown_whole;
            reached = std::find(last_row.begin(), last_row.end(), focused_item()) != last_row.end();
        }
        EXPECT_TRUE(reached) << "Down never reached the last binding";
        EXPECT_GT(shown_whole, 30);
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
    }
    resize(320, 288);
}

// Escape with a dropdown of the menu open closes the dropdown and leaves the
// menu open; the next Escape closes the menu.
TEST_F(WindowTest, EscapeClosesAnOpenDropdownBeforeTheMenu) {
    ASSERT_NE(open_menu_at("Scaling Mode"), 0u);
    auto dropdown_open = [] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); };
    menu_key(SDL_SCANCODE_SPACE);
    ASSERT_TRUE(dropdown_open());
    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(dropdown_open());
    EXPECT_TRUE(menu_open) << "Escape closed the menu with its dropdown";
    EXPECT_EQ(scaling_mode, scaling_pixel_perfect);
    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu_open);
    resize(320, 288);
}

// The menu at a tenth of the game's speed, where a frame lasts 167 ms: the
// menu is drawn at the display's rate meanwhile, and short presses made by a
// person while the game's frames run each move the focus once, as they do at
// full speed; a press held shorter than the key repeat delay moves it once.
TEST_F(WindowTest, MenuTakesEveryPressOnceAtLowSpeed) {
    const ImGuiID start = open_menu_at("Fullscreen");
    ASSERT_NE(start, 0u);
    // Where six Down presses lead at full speed, and back.
    for (int i = 0; i < 6; ++i) menu_key(SDL_SCANCODE_DOWN);
    const ImGuiID six_down = focused_item();
    for (int i = 0; i < 6; ++i) menu_key(SDL_SCANCODE_UP);
    ASSERT_EQ(focused_item(), start);
    menu_key(SDL_SCANCODE_DOWN);
    const ImGuiID one_down = focused_item();
    menu_key(SDL_SCANCODE_UP);

    speed_percent = 10;
    // The program's loop: events, the frame, pacing; `presses` pairs of
    // press and release of Down, each held `hold_ms`, come from a person.
    auto play = [&](int presses, int hold_ms) {
        std::atomic<bool> done{false};
        std::thread person([&] {
            for (int i = 0; i < presses; ++i) {
                push_key(SDL_KEYDOWN, SDL_SCANCODE_DOWN);
                std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
                push_key(SDL_KEYUP, SDL_SCANCODE_DOWN);
                std::this_thread::sleep_for(std::chrono::milliseconds(90));
            }
            done = true;
        });
        while (!done) {
            poll_platform_events(ctx);
            present_frame(frame());
            pace_frame(guest_cycles_per_frame);
        }
        person.join();
        for (int i = 0; i < 3; ++i) {
            poll_platform_events(ctx);
            present_frame(frame());
            pace_frame(guest_cycles_per_frame);
        }
    };

    int before = ImGui::GetFrameCount();
    pace_frame(guest_cycles_per_frame);
    EXPECT_GE(ImGui::GetFrameCount() - before, 4) << "the menu is not drawn while a slow frame is paced";

    play(6, 40);
    EXPECT_EQ(focused_item(), six_down) << "short presses were lost or repeated";
    for (int i = 0; i < 6; ++i) menu_key(SDL_SCANCODE_UP);
    ASSERT_EQ(focused_item(), start);

    // The hold stays well inside the repeat delay even when a slow frame or
    // two stretch it on a loaded machine.
    with_repeat_delay(1.0f, [&] { play(1, 200); });
    EXPECT_EQ(focused_item(), one_down) << "a short hold moved the focus more than once";

    speed_percent = 100;
    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu_open);
    resize(320, 288);
}

// Two taps of the same key queued between two menu frames: each press and
// each release reaches the menu in a frame of its own, so the focus moves
// twice.
TEST_F(WindowTest, TwoTapsOfAKeyBetweenMenuFramesMoveTheFocusTwice) {
    const ImGuiID start = open_menu_at("Fullscreen");
    ASSERT_NE(start, 0u);
    menu_key(SDL_SCANCODE_DOWN);
    menu_key(SDL_SCANCODE_DOWN);
    const ImGuiID two_down = focused_item();
    menu_key(SDL_SCANCODE_UP);
    menu_key(SDL_SCANCODE_UP);
    ASSERT_EQ(focused_item(), start);

    with_repeat_delay(3600.0f, [&] {
        press(SDL_SCANCODE_DOWN);
        press(SDL_SCANCODE_DOWN);
        for (int i = 0; i < 6; ++i) present_frame(frame());
    });
    EXPECT_EQ(focused_item(), two_down) << "the second tap was lost";

    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu_open);
    resize(320, 288);
}

// The arrow keys reach every control of the menu at every window size, the
// smallest included, and the control in focus always shows whole: inside
// the part of its window that is drawn, and inside the window. Nothing of
// the menu is wider than the window (a label cut at the window's edge would
// make it so).
TEST_F(WindowTest, FocusShowsWholeOnEveryControlAtEverySize) {
    struct {
        int32_t w, h;
        const char* name;
    } cases[] = {{800, 720, "5x"}, {333, 500, "333 x 500"}, {160, 144, "1x"}};
    std::set<ImGuiID> reference;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open_menu(c.w, c.h));
        std::set<ImGuiID> seen;
        int32_t hidden = 0;
        auto check = [&] {
            ImGuiWindow* window = ImGui::GetCurrentContext()->NavWindow;
            if (!window || focused_item() == 0) return;
            seen.insert(focused_item());
            const ImRect focus = focused_rect();
            ImRect shown = window->InnerClipRect;
            shown.ClipWith(ImRect(0, 0, float(c.w), float(c.h)));
            // ImGui's scrolling may leave the last pixel row of a frame outside.
            const bool whole = focus.Min.x >= shown.Min.x && focus.Max.x <= shown.Max.x &&
                               focus.Min.y >= shown.Min.y && focus.Max.y <= shown.Max.y + 1;
            if (!whole && ++hidden <= 5) {
                ADD_FAILURE() << "item in focus at " << focus.Min.x << "," << focus.Min.y << " - " << focus.Max.x
                              << "," << focus.Max.y << " outside " << shown.Min.x << "," << shown.Min.y << " - "
                              << shown.Max.x << "," << shown.Max.y;
            }
        };
        // Presses `key`; true when the focus moved, or Down showed more of
        // the lines under a row too high for the list.
        auto step = [&](SDL_Scancode key) {
            const ImGuiID before = focused_item();
            const float scroll = settings_area()->Scroll.y;
            menu_key(key);
            if (focused_item() == before) return key == SDL_SCANCODE_DOWN && settings_area()->Scroll.y != scroll;
            check();
            return true;
        };
        // Every line: all the way left, all the way right, then down.
        for (int lines = 0; lines < 250; ++lines) {
            for (int moves = 0; moves < 6 && step(SDL_SCANCODE_LEFT); ++moves) {
            }
            for (int moves = 0; moves < 6 && step(SDL_SCANCODE_RIGHT); ++moves) {
            }
            if (!step(SDL_SCANCODE_DOWN)) break;
        }
        EXPECT_EQ(hidden, 0);
        ImGuiWindow* area = settings_area();
        ASSERT_NE(area, nullptr);
        EXPECT_TRUE(seen.count(setting_id("Delete Slot")));
        EXPECT_TRUE(seen.count(binding_slot_id("Controller Shortcuts", action_toggle_port_ui, 1, "Clear")));
        if (reference.empty()) {
            reference = seen;
            EXPECT_GT(reference.size(), 150u);
        } else {
            EXPECT_EQ(seen, reference) << "the controls reached differ from those at 5x";
        }
        // Nothing is wider than the list or the menu's own window.
        EXPECT_LE(area->ContentSize.x, area->InnerClipRect.GetWidth());
        ImGuiWindow* menu = area->ParentWindow;
        EXPECT_LE(menu->ContentSize.x, menu->InnerClipRect.GetWidth());
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
    }
    resize(320, 288);
}

// The menu closed deep in its list and opened again: the control left in
// focus is still in focus, shown whole in the list and highlighted, and
// Space acts on it (the binding slot starts its capture) at every size.
TEST_F(WindowTest, ReopenedMenuShowsAndActsOnTheControlInFocus) {
    for (const auto& c : menu_sizes) {
        SCOPED_TRACE(c.name);
        const ImGuiID slot = open_menu_at_binding("Keyboard Gameplay", action_select, c.w, c.h);
        ASSERT_NE(slot, 0u);
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_TRUE(menu_open);
        EXPECT_EQ(focused_item(), slot) << "the focus moved while the menu was closed";
        EXPECT_FALSE(ImGui::GetCurrentContext()->NavDisableHighlight) << "the control in focus is not highlighted";
        EXPECT_EQ(ImGui::GetCurrentContext()->NavWindow, settings_area());
        const ImRect focus = focused_rect();
        const ImRect& list = settings_area()->InnerClipRect;
        EXPECT_TRUE(focus.Min.y >= list.Min.y && focus.Max.y <= list.Max.y + 1 && focus.Min.x >= list.Min.x &&
                    focus.Min.x < list.Max.x)
            << "the control in focus, at " << focus.Min.y << "-" << focus.Max.y << ", is outside the list's "
            << list.Min.y << "-" << list.Max.y;
        menu_key(SDL_SCANCODE_SPACE);
        EXPECT_TRUE(menu_open) << "Space acted on a control out of sight";
        EXPECT_TRUE(capture_active && capture_device == capture_keyboard && capture_action == action_select &&
                    capture_slot == 0)
            << "Space did not start the capture of the slot in focus";
        if (capture_active) menu_key(SDL_SCANCODE_ESCAPE);
        if (menu_open) menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
    }

    // A control gone meanwhile (no Window Size in fullscreen): the first
    // control takes the focus, shown and highlighted, and Space presses it.
    ASSERT_NE(open_menu_at("Window Size"), 0u);
    menu_key(SDL_SCANCODE_ESCAPE);
    set_fullscreen(true);
    ASSERT_TRUE(fullscreen);
    menu_key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(menu_open);
    EXPECT_EQ(focused_item(), setting_id("Resume"));
    EXPECT_FALSE(ImGui::GetCurrentContext()->NavDisableHighlight);
    EXPECT_EQ(settings_area()->Scroll.y, 0.0f);
    menu_key(SDL_SCANCODE_SPACE);
    EXPECT_FALSE(menu_open) << "Space did not press Resume";
    set_fullscreen(false);
    resize(320, 288);
}

// Walking Down through the whole settings list and back Up, at every size,
// the row of the control in focus shows whole: its label (above a slider or
// dropdown in a narrow window, a binding row's action, a checkbox's label
// wrapped under it), the control and the lines said under it (a binding's
// conflict, the help under Reset Controls); where the list is too low for
// the row, its label and the control. The rows take the whole list, so that
// every line of it belongs to a row.
TEST_F(WindowTest, FocusedRowShowsWithItsLabelAndLinesUnderWalkingUpAndDown) {
    // A line under the rows of Right and of Toggle Mute: "M is also ...".
    assign_binding(capture_keyboard, action_right, 0, make_binding(binding_key, SDL_SCANCODE_M));
    for (const auto& c : menu_sizes) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open_menu(c.w, c.h));
        ImGuiWindow* area = settings_area();
        const std::vector<menu_row_extent> rows = menu_list_rows();
        ASSERT_GT(rows.size(), 50u);
        EXPECT_EQ(rows.front().top, area->DC.CursorStartPos.y);
        EXPECT_EQ(rows.back().bottom, area->DC.CursorMaxPos.y);
        for (size_t i = 1; i < rows.size(); ++i) {
            EXPECT_LT(rows[i - 1].top, rows[i - 1].bottom);
            EXPECT_GE(rows[i].top, rows[i - 1].bottom);
            EXPECT_LT(rows[i].top - rows[i - 1].bottom, ImGui::GetTextLineHeight()) << "a line in no row";
        }
        int32_t hidden = 0, steps = 0;
        // Presses `key`; true while the focus moves inside the list, or Down
        // shows more of the lines under a row too high for the list.
        auto step = [&](SDL_Scancode key) {
            const ImGuiID before = focused_item();
            const float scroll = area->Scroll.y;
            // The menu sees the press in one frame and the release in the
            // next, which moves the focus; the list scrolls in the third.
            press(key);
            for (int frames = 0; frames < 3; ++frames) present_frame(frame());
            if (focused_item() == before) return key == SDL_SCANCODE_DOWN && area->Scroll.y != scroll;
            if (ImGui::GetCurrentContext()->NavWindow != area) return false;
            ++steps;
            const std::string why = focused_row_hidden();
            if (!why.empty() && ++hidden <= 5) ADD_FAILURE() << (key == SDL_SCANCODE_UP ? "Up: " : "Down: ") << why;
            return true;
        };
        while (step(SDL_SCANCODE_DOWN)) {
        }
        EXPECT_NE(focused_item(), 0u);
        while (step(SDL_SCANCODE_UP)) {
        }
        EXPECT_EQ(hidden, 0);
        EXPECT_GT(steps, 2 * 50);
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
    }
    reset_default_bindings();
    resize(320, 288);
}

// A line said under the row in focus once a control is pressed comes into
// view with it at 5x: the question of Delete Slot, and the other use of a
// key just bound.
TEST_F(WindowTest, LineSaidUnderTheRowInFocusComesIntoView) {
    ASSERT_TRUE(set_save_directory(scratch.c_str()));
    ASSERT_TRUE(save_state_slot(ctx, 0));
    auto row_bottom = [] {
        const ImRect focus = focused_rect();
        for (const menu_row_extent& row : menu_list_rows()) {
            if (row.top <= focus.Min.y && focus.Max.y <= row.bottom) return row.bottom - row.top;
        }
        return 0.0f;
    };
    auto open_at_delete_slot = [&]() -> ImGuiID {
        if (open_menu_at("Save State (F5)") == 0) return 0;
        const ImGuiID id = setting_id("Delete Slot");
        return move_focus_to({id}, [&] { menu_key(SDL_SCANCODE_RIGHT); }) ? id : 0;
    };
    struct {
        const char* name;
        bool binding;  // else Delete Slot
        std::vector<SDL_Scancode> keys;
    } cases[] = {
        {"Delete Slot", false, {SDL_SCANCODE_SPACE}},
        {"Right bound to M", true, {SDL_SCANCODE_SPACE, SDL_SCANCODE_M}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.binding ? open_menu_at_binding("Keyboard Gameplay", action_right, 800, 720) : open_at_delete_slot(),
                  0u);
        const float before = row_bottom();
        EXPECT_EQ(focused_row_hidden(), "");
        for (SDL_Scancode key : c.keys) menu_key(key);
        EXPECT_GT(row_bottom(), before) << "no line came under the row";
        EXPECT_EQ(focused_row_hidden(), "");
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
    }
    reset_default_bindings();
    delete_state_slot(ctx, 0);
    set_save_directory(nullptr);
    resize(320, 288);
}

// The front end on a laptop's 1366 x 768 screen, without a window manager.
class SmallScreenMenu : public WindowTest {
protected:
    static void SetUpTestSuite() { start_suite("1366x768x24"); }
};

// Window Size offers only the sizes at which the window fits the screen, as
// the first window's size does (5x here), and the largest one it offers
// makes a window that lies on the screen.
TEST_F(SmallScreenMenu, WindowSizeOffersOnlySizesThatFitTheScreen) {
    ASSERT_NE(open_menu_at("Window Size", 480, 432), 0u);
    menu_key(SDL_SCANCODE_SPACE);
    ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
    const std::string text = shown_menu_text();
    for (const char* size : {"1x (160x144)", "3x (480x432)", "5x (800x720)"}) {
        EXPECT_NE(text.find(size), std::string::npos) << size << " is not offered";
    }
    for (const char* size : {"6x (960x864)", "7x (1120x1008)", "8x (1280x1152)"}) {
        EXPECT_EQ(text.find(size), std::string::npos) << size << " is offered";
    }
    // The entries' ids are their texts.
    const ImGuiID largest = ImGui::GetCurrentContext()->NavWindow->GetIDNoKeepAlive("###5x (800x720)");
    ASSERT_TRUE(move_focus_to({largest}, [&] { menu_key(SDL_SCANCODE_DOWN); }));
    menu_key(SDL_SCANCODE_SPACE);
    poll_platform_events(ctx);
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(sdl_window, &x, &y);
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(window_scale, 5);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 720);
    EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= 1366 && y + h <= 768) << "the window lies off the screen at " << x << ","
                                                                   << y;
    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu_open);
}

// At 1x Delete Slot on a slot that holds a savestate only asks, on the
// button, which shows whole in the window; the second press deletes. A
// first press is forgotten once the focus leaves the button.
TEST_F(WindowTest, DeletingASavestateTakesASecondPressOnAVisibleButton) {
    ASSERT_TRUE(set_save_directory(scratch.c_str()));
    savestate_slot = 1;
    std::string path;
    probe_state_slot(ctx, 1, &path);
    auto exists = [&] { return std::filesystem::exists(path); };
    const ImGuiID delete_id = open_menu_at("Delete Slot", 160, 144);
    ASSERT_NE(delete_id, 0u);

    ASSERT_TRUE(save_state_slot(ctx, 1));
    ASSERT_TRUE(exists());
    menu_key(SDL_SCANCODE_SPACE);
    EXPECT_TRUE(exists()) << "one press deleted the savestate";
    EXPECT_EQ(focused_item(), delete_id);
    const ImRect focus = focused_rect();
    const ImRect& list = settings_area()->InnerClipRect;
    EXPECT_TRUE(focus.Min.x >= list.Min.x && focus.Max.x <= list.Max.x && focus.Min.y >= list.Min.y &&
                focus.Max.y <= list.Max.y + 1)
        << "the button asking is not shown whole";
    menu_key(SDL_SCANCODE_SPACE);
    EXPECT_FALSE(exists()) << "the second press did not delete it";

    ASSERT_TRUE(save_state_slot(ctx, 1));
    menu_key(SDL_SCANCODE_SPACE);
    menu_key(SDL_SCANCODE_UP);
    ASSERT_TRUE(move_focus_to({delete_id}, [&] { menu_key(SDL_SCANCODE_DOWN); }));
    menu_key(SDL_SCANCODE_SPACE);
    EXPECT_TRUE(exists()) << "a press before the focus left the button counted";
    menu_key(SDL_SCANCODE_SPACE);
    EXPECT_FALSE(exists());

    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu_open);
    savestate_slot = 0;
    set_save_directory(nullptr);
    resize(320, 288);
}

// Binding Right to M through the menu takes the key and says, under the row,
// that M also mutes; the line goes once Mute no longer has M.
TEST_F(WindowTest, BindingAKeyThatIsAlsoAShortcutSaysSo) {
    ASSERT_NE(open_menu_at_binding("Keyboard Gameplay", action_right, 800, 720), 0u);
    EXPECT_EQ(shown_menu_text().find(" is also "), std::string::npos);
    menu_key(SDL_SCANCODE_SPACE);
    ASSERT_TRUE(capture_active);
    menu_key(SDL_SCANCODE_M);
    EXPECT_FALSE(capture_active);
    EXPECT_EQ(keyboard_bindings[action_right][0].code, SDL_SCANCODE_M);
    EXPECT_FALSE(audio_muted.load()) << "the captured key also muted";
    EXPECT_NE(shown_menu_text().find("M is also Toggle Mute"), std::string::npos);

    assign_binding(capture_keyboard, action_toggle_mute, 0, make_binding(binding_none, 0));
    EXPECT_EQ(shown_menu_text().find(" is also "), std::string::npos);
    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu_open);
    reset_default_bindings();
    resize(320, 288);
}

// Toggle Menu bound in the menu to Space and then to Down, at the smallest
// and the default size: Space and Down keep working the menu (Space on Clear
// undoes the binding), the row says whose each use is, and the binding
// opens the menu from the game, acting on nothing in it.
TEST_F(WindowTest, ABindingOnTheMenusKeysLeavesThemToTheMenu) {
    for (const window_size& c : {menu_sizes[0], menu_sizes[2]}) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(open_menu_at_binding("Keyboard Shortcuts", action_toggle_menu, c.w, c.h), 0u);
        const std::vector<ImGuiID> row = binding_row_ids("Keyboard Shortcuts", action_toggle_menu);
        ASSERT_TRUE(move_focus_to({row[2], row[3]}, [&] { next_in_row(); }));
        if (focused_item() == row[3]) back_in_row();
        ASSERT_EQ(focused_item(), row[2]);
        auto bind_second_slot = [&](SDL_Scancode key) {
            menu_key(SDL_SCANCODE_SPACE);
            ASSERT_TRUE(capture_active);
            menu_key(key);
            EXPECT_FALSE(capture_active);
            EXPECT_EQ(keyboard_bindings[action_toggle_menu][1].code, key);
        };

        bind_second_slot(SDL_SCANCODE_SPACE);
        const std::string text = shown_menu_text();
        EXPECT_NE(text.find("Space is also the menu's Space"), std::string::npos);
        const size_t hint = text.find("Toggle menu: ");
        ASSERT_NE(hint, std::string::npos);
        EXPECT_EQ(text.substr(hint, text.find('\n', hint) - hint).find("Space"), std::string::npos)
            << "the hint says Space closes the menu";
        next_in_row();
        ASSERT_EQ(focused_item(), row[3]);
        menu_key(SDL_SCANCODE_SPACE);
        ASSERT_TRUE(menu_open) << "Space closed the menu";
        EXPECT_EQ(keyboard_bindings[action_toggle_menu][1].kind, binding_none) << "Space on Clear did not clear";

        back_in_row();
        ASSERT_EQ(focused_item(), row[2]);
        bind_second_slot(SDL_SCANCODE_DOWN);
        EXPECT_NE(shown_menu_text().find("Down is also the menu's Down and the game's Down"), std::string::npos);
        menu_key(SDL_SCANCODE_DOWN);
        ASSERT_TRUE(menu_open) << "Down closed the menu";
        EXPECT_NE(focused_item(), row[2]) << "Down did not move the focus";
        menu_key(SDL_SCANCODE_UP);
        EXPECT_EQ(focused_item(), row[2]);

        // From the game the binding opens the menu; its press acts on nothing
        // there (Space would start the slot's capture).
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
        assign_binding(capture_keyboard, action_toggle_menu, 0, make_binding(binding_key, SDL_SCANCODE_SPACE));
        menu_key(SDL_SCANCODE_SPACE);
        ASSERT_TRUE(menu_open) << "the binding did not open the menu";
        EXPECT_FALSE(capture_active) << "the press that opened the menu acted in it";
        EXPECT_EQ(focused_item(), row[2]);
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
        menu_key(SDL_SCANCODE_DOWN);
        EXPECT_TRUE(menu_open) << "Down did not open the menu";
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
        reset_default_bindings();
    }
    resize(320, 288);
}

// Bindings read from the preferences file that put shortcuts on the menu's
// keys and on the controller's d-pad and lower face button: in the menu
// these work the menu alone. The controller's other buttons and its left
// stick keep their bindings there and take nothing from the menu: the focus
// stays where it was, shown, and no value is being typed.
TEST_F(WindowTest, BindingsReadFromThePreferencesLeaveTheMenuItsInputs) {
    const std::filesystem::path prefs = scratch / "menu_inputs.ini";
    std::ofstream(prefs) << "keyboard.toggle_menu.0=key:44\nkeyboard.toggle_menu.1=key:81\n"
                            "keyboard.load_state.0=key:74\nkeyboard.toggle_overlay.1=key:79\n"
                            "controller.toggle_menu.0=button:0\ncontroller.toggle_menu.1=button:12\n";
    ASSERT_TRUE(read_runtime_prefs_file(prefs.string()));
    ASSERT_TRUE(set_save_directory(scratch.c_str()));
    const int device = attach_pad();
    ASSERT_GE(device, 0);

    const ImGuiID overlay = open_menu_at("Show Overlay", 333, 500);
    ASSERT_NE(overlay, 0u);
    ASSERT_TRUE(menu_open) << "Down closed the menu";
    menu_key(SDL_SCANCODE_SPACE);
    EXPECT_TRUE(menu_open) << "Space closed the menu";
    EXPECT_TRUE(overlay_visible) << "Space did not press the checkbox";
    menu_key(SDL_SCANCODE_RIGHT);
    EXPECT_TRUE(overlay_visible) << "Right toggled the overlay";
    const std::string status = status_message;
    menu_key(SDL_SCANCODE_HOME);
    EXPECT_EQ(status_message, status) << "Home loaded a savestate";
    EXPECT_EQ(focused_item(), setting_id("Resume"));

    const ImGuiID speed = setting_id("Speed %");
    ASSERT_TRUE(move_focus_to({speed}, [&] { pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN); }));
    ASSERT_TRUE(menu_open) << "the d-pad closed the menu";
    pad(SDL_CONTROLLER_BUTTON_A);
    ASSERT_TRUE(menu_open) << "the lower face button closed the menu";
    EXPECT_EQ(ImGui::GetCurrentContext()->ActiveId, speed) << "the lower face button did not take the slider";
    pad(SDL_CONTROLLER_BUTTON_A);

    struct {
        const char* name;
        std::function<void()> use;
    } others[] = {
        {"west (Save State)", [&] { pad(SDL_CONTROLLER_BUTTON_X); }},
        {"north (Load State)", [&] { pad(SDL_CONTROLLER_BUTTON_Y); }},
        {"east", [&] { pad(SDL_CONTROLLER_BUTTON_B); }},
        {"left shoulder", [&] { pad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER); }},
        {"left stick", [&] { pad_axis(SDL_CONTROLLER_AXIS_LEFTY, 32767); }},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        const float scroll = settings_area()->Scroll.y;
        const float band = notice_band_height();
        other.use();
        ASSERT_TRUE(menu_open);
        EXPECT_EQ(focused_item(), speed);
        EXPECT_FALSE(ImGui::GetCurrentContext()->NavDisableHighlight);
        EXPECT_EQ(ImGui::GetCurrentContext()->ActiveId, 0u);
        EXPECT_FALSE(ImGui::GetIO().WantTextInput);
        // The list moves only to keep the focus in view where a save's or a
        // load's line under the menu made it lower.
        EXPECT_EQ(focused_row_hidden(), "");
        if (notice_band_height() == band) {
            EXPECT_EQ(settings_area()->Scroll.y, scroll);
        }
    }
    std::string path;
    EXPECT_TRUE(probe_state_slot(ctx, savestate_slot, &path)) << "west did not save a state in the menu";
    pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_NE(focused_item(), speed);

    pad(SDL_CONTROLLER_BUTTON_GUIDE);
    EXPECT_FALSE(menu_open);
    delete_state_slot(ctx, savestate_slot);
    set_save_directory(nullptr);
    detach_pad(device);
    reset_default_bindings();
    overlay_visible = false;
    shown_notices.clear();
    resize(320, 288);
}

// A key held down since before the menu opened (the game's Down, or Down
// bound to Toggle Menu and pressed to open it), or whose press completed a
// binding's capture (Space), works the menu only from its next press: its
// repeats move no focus and press no control (a new capture of the binding
// just made, which the next key pressed would then take).
TEST_F(WindowTest, AKeyHeldFromBeforeActsInTheMenuFromItsNextPress) {
    struct {
        const char* name;
        std::function<ImGuiID()> hold;  // holds the key down, the menu open: the control in focus
        SDL_Scancode key;
    } cases[] = {
        {"the game's Down, held when Escape opens the menu",
         [&] {
             const ImGuiID id = open_menu_at("Show Overlay");
             menu_key(SDL_SCANCODE_ESCAPE);
             push_key(SDL_KEYDOWN, SDL_SCANCODE_DOWN);
             poll_platform_events(ctx);
             present_frame(frame());
             EXPECT_EQ(joypad_state[1] & 0x08, 0) << "the game does not see Down";
             menu_key(SDL_SCANCODE_ESCAPE);
             return id;
         },
         SDL_SCANCODE_DOWN},
        {"Down bound to Toggle Menu, which it opens",
         [&] {
             const ImGuiID id = open_menu_at("Show Overlay");
             menu_key(SDL_SCANCODE_ESCAPE);
             assign_binding(capture_keyboard, action_toggle_menu, 1, make_binding(binding_key, SDL_SCANCODE_DOWN));
             push_key(SDL_KEYDOWN, SDL_SCANCODE_DOWN);
             poll_platform_events(ctx);
             present_frame(frame());
             present_frame(frame());
             return id;
         },
         SDL_SCANCODE_DOWN},
        {"Space, which completed a capture",
         [&] {
             const ImGuiID id = open_menu_at_binding("Keyboard Gameplay", action_right, 800, 720);
             menu_key(SDL_SCANCODE_SPACE);
             EXPECT_TRUE(capture_active);
             push_key(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
             poll_platform_events(ctx);
             present_frame(frame());
             EXPECT_FALSE(capture_active);
             EXPECT_EQ(keyboard_bindings[action_right][0].code, SDL_SCANCODE_SPACE);
             return id;
         },
         SDL_SCANCODE_SPACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImGuiID focus = c.hold();
        ASSERT_NE(focus, 0u);
        ASSERT_TRUE(menu_open);
        with_repeat_delay(3600.0f, [&] {
            for (int repeats = 0; repeats < 4; ++repeats) {
                push_key_repeat(c.key);
                poll_platform_events(ctx);
                present_frame(frame());
                present_frame(frame());
            }
        });
        EXPECT_EQ(focused_item(), focus) << "the held key moved the focus";
        EXPECT_FALSE(capture_active) << "the held key pressed the control in focus";
        EXPECT_FALSE(overlay_visible);
        push_key(SDL_KEYUP, c.key);
        poll_platform_events(ctx);
        present_frame(frame());
        present_frame(frame());
        EXPECT_EQ(focused_item(), focus) << "the release moved the focus";
        // Its next press works the menu.
        menu_key(SDL_SCANCODE_DOWN);
        EXPECT_NE(focused_item(), focus) << "a new press of Down did not move the focus";
        if (capture_active) menu_key(SDL_SCANCODE_ESCAPE);
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
        reset_default_bindings();
        overlay_visible = false;
    }
    resize(320, 288);
}

// The controller's menu buttons likewise: the d-pad held while Guide opens
// the menu, and the d-pad press that completed a controller capture, move
// no focus; the next press does.
TEST_F(WindowTest, AControllerButtonHeldFromBeforeActsInTheMenuFromItsNextPress) {
    const int device = attach_pad();
    ASSERT_GE(device, 0);
    auto set = [&](SDL_GameControllerButton button, Uint8 state) {
        SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(sdl_controller), button, state);
        poll_platform_events(ctx);
        present_frame(frame());
        present_frame(frame());
    };
    struct {
        const char* name;
        std::function<ImGuiID()> hold;  // holds the d-pad's down, the menu open: the control in focus
    } cases[] = {
        {"the d-pad held when Guide opens the menu",
         [&] {
             const ImGuiID id = open_menu_at("Show Overlay");
             menu_key(SDL_SCANCODE_ESCAPE);
             set(SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
             pad(SDL_CONTROLLER_BUTTON_GUIDE);
             return id;
         }},
        {"the d-pad press that completed a capture",
         [&] {
             const ImGuiID id = open_menu_at_binding("Controller Shortcuts", action_save_state, 800, 720);
             menu_key(SDL_SCANCODE_SPACE);
             EXPECT_TRUE(capture_active);
             set(SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
             EXPECT_FALSE(capture_active);
             EXPECT_EQ(controller_bindings[action_save_state][0].code, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
             return id;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImGuiID focus = c.hold();
        ASSERT_NE(focus, 0u);
        ASSERT_TRUE(menu_open);
        // Held well past the menu's repeat delay.
        for (int frames = 0; frames < 20; ++frames) {
            present_frame(frame());
            SDL_Delay(40);
        }
        EXPECT_EQ(focused_item(), focus) << "the held d-pad moved the focus";
        set(SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0);
        EXPECT_EQ(focused_item(), focus);
        pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        EXPECT_NE(focused_item(), focus) << "a new press of the d-pad did not move the focus";
        pad(SDL_CONTROLLER_BUTTON_GUIDE);
        ASSERT_FALSE(menu_open);
        reset_default_bindings();
    }
    detach_pad(device);
    resize(320, 288);
}

// A binding's capture ends with the menu that shows it: Resume clicked
// with the mouse while a key is captured closes the menu and the capture,
// and the game's next key (X, Game Boy B) reaches the game instead of
// becoming the binding.
TEST_F(WindowTest, ACaptureEndsWithTheMenu) {
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the pointer is moved in the window's coordinates
    ASSERT_TRUE(open_menu(800, 720));
    const ImRect resume = focused_rect();
    const std::vector<ImGuiID> row = binding_row_ids("Keyboard Gameplay", action_right);
    ASSERT_TRUE(move_focus_to(row, [&] { menu_key(SDL_SCANCODE_DOWN); }));
    menu_key(SDL_SCANCODE_SPACE);
    ASSERT_TRUE(capture_active);
    ImGui::SetScrollY(settings_area(), 0);  // Resume where it was
    present_frame(frame());
    present_frame(frame());
    const ImVec2 at = resume.GetCenter();
    SDL_WarpMouseInWindow(sdl_window, int(at.x), int(at.y));
    for (int frames = 0; frames < 3; ++frames) {
        poll_platform_events(ctx);
        present_frame(frame());
    }
    click_at(at);
    ASSERT_FALSE(menu_open) << "the click did not press Resume";
    EXPECT_FALSE(capture_active) << "the capture outlived the menu";
    push_key(SDL_KEYDOWN, SDL_SCANCODE_X);
    poll_platform_events(ctx);
    EXPECT_EQ(keyboard_bindings[action_right][0].code, SDL_SCANCODE_RIGHT) << "the game's key became a binding";
    EXPECT_EQ(joypad_state[0] & 0x02, 0) << "the game did not get its key";
    push_key(SDL_KEYUP, SDL_SCANCODE_X);
    poll_platform_events(ctx);
    if (capture_active) cancel_binding_capture();
    SDL_WarpMouseInWindow(sdl_window, 0, 0);
    reset_default_bindings();
    resize(320, 288);
}

// PageDown from the first row to the last and PageUp back, then End and
// Home, at every size: each takes the focus to another row of the list (not
// to the buttons under it), about a page further, and the list shows the
// row in focus whole, or its label and control where it is too high.
TEST_F(WindowTest, PageKeysMoveThroughTheListAndShowTheRowInFocus) {
    for (const auto& c : menu_sizes) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open_menu(c.w, c.h));
        ImGuiWindow* area = settings_area();
        const float height = area->InnerRect.GetHeight();
        const float contents = area->ContentSize.y;
        // The top of the row of the control in focus, as an offset into the list.
        auto row_top = [&] {
            const ImRect focus = focused_rect();
            for (const menu_row_extent& row : menu_list_rows()) {
                if (row.top <= focus.Min.y && focus.Max.y <= row.bottom) return row.top - area->DC.CursorStartPos.y;
            }
            return -1.0f;
        };
        auto step = [&](SDL_Scancode key) {
            menu_key(key);
            present_frame(frame());
            EXPECT_EQ(ImGui::GetCurrentContext()->NavWindow, area) << "the focus left the list";
            EXPECT_EQ(focused_row_hidden(), "");
        };
        const ImGuiID last = setting_id("Reset Controls");
        int32_t pages = 0;
        for (float top = row_top(); focused_item() != last && pages < 100; ++pages) {
            step(SDL_SCANCODE_PAGEDOWN);
            const float next = row_top();
            ASSERT_GT(next, top) << "PageDown did not move down";
            top = next;
        }
        EXPECT_EQ(focused_item(), last);
        EXPECT_LE(pages, int32_t(contents / (height / 2)) + 2) << "PageDown moved less than half a page";
        for (float top = row_top(); focused_item() != setting_id("Resume") && pages > -100; --pages) {
            step(SDL_SCANCODE_PAGEUP);
            const float next = row_top();
            ASSERT_LT(next, top) << "PageUp did not move up";
            top = next;
        }
        EXPECT_EQ(focused_item(), setting_id("Resume"));
        step(SDL_SCANCODE_END);
        EXPECT_EQ(focused_item(), last);
        step(SDL_SCANCODE_END);
        EXPECT_EQ(focused_item(), last);
        step(SDL_SCANCODE_HOME);
        EXPECT_EQ(focused_item(), setting_id("Resume"));
        EXPECT_EQ(area->Scroll.y, 0.0f);
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
    }
    resize(320, 288);
}

// At 1x the lines under Reset Controls (its help, and the interpreter's
// figures after it) are more than the list shows: Down on it shows the next
// of them until the last, every line whole at some point, and only then
// goes to the buttons under the list; Up from there comes back to it.
TEST_F(WindowTest, EveryLineUnderTheLastRowIsReachedByKeys) {
    ctx->interpreter_entries = 1;  // the interpreter's figures show under the help
    ASSERT_NE(open_menu_at("Reset Controls", 160, 144), 0u);
    menu_key(SDL_SCANCODE_END);
    ImGuiWindow* area = settings_area();
    const menu_row_extent row = menu_list_rows().back();
    const float origin = area->DC.CursorStartPos.y;
    const float top = row.top - origin, bottom = row.bottom - origin;
    ASSERT_GT(bottom - top, area->InnerRect.GetHeight()) << "the row fits the list: nothing to read on";
    // The rows of the row's text lines, as offsets, seen whole so far.
    std::vector<std::pair<float, float>> shown;
    auto note_shown = [&] {
        const float offset = area->InnerRect.Min.y - area->DC.CursorStartPos.y;
        shown.push_back({offset, offset + area->InnerRect.GetHeight()});
    };
    note_shown();
    int32_t presses = 0;
    while (focused_item() == setting_id("Reset Controls") && presses < 20) {
        menu_key(SDL_SCANCODE_DOWN);
        present_frame(frame());
        ++presses;
        if (focused_item() == setting_id("Reset Controls")) note_shown();
    }
    EXPECT_GT(presses, 1) << "Down left the row at once";
    EXPECT_NE(ImGui::GetCurrentContext()->NavWindow, area) << "Down never left the list";
    // Every line of the row lies whole inside one of the parts shown.
    const float line = ImGui::GetTextLineHeight();
    for (float y = top; y + line <= bottom; y += 1) {
        const bool whole = std::any_of(shown.begin(), shown.end(), [&](const auto& part) {
            return part.first <= y && y + line <= part.second + 1;
        });
        if (!whole) {
            ADD_FAILURE() << "the line at " << y - top << " of the row's " << bottom - top << " never shows whole";
            break;
        }
    }
    menu_key(SDL_SCANCODE_UP);
    EXPECT_EQ(focused_item(), setting_id("Reset Controls")) << "Up does not come back into the list";
    EXPECT_EQ(focused_row_hidden(), "");
    menu_key(SDL_SCANCODE_ESCAPE);
    ASSERT_FALSE(menu_open);
    ctx->interpreter_entries = 0;
    resize(320, 288);
}

// The list gets lower while a row has the focus (a message takes a band
// under the menu, the window is made lower): the row in focus still shows
// whole, the lines under it included.
TEST_F(WindowTest, RowInFocusStaysWholeWhenTheListGetsLower) {
    for (const auto& c : menu_sizes) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(open_menu_at("Save State (F5)", c.w, c.h), 0u);
        next_in_row();
        ASSERT_EQ(focused_item(), setting_id("Load State (F8)"));
        for (int frames = 0; frames < 3; ++frames) present_frame(frame());
        ASSERT_EQ(focused_row_hidden(), "");
        const float height = settings_area()->InnerRect.GetHeight();
        testing::internal::CaptureStderr();
        notify_player("A message under the menu, long enough to take two lines at the smallest size",
                      "[TEST] a message");
        testing::internal::GetCapturedStderr();
        for (int frames = 0; frames < 3; ++frames) present_frame(frame());
        EXPECT_LT(settings_area()->InnerRect.GetHeight(), height) << "the message took no band";
        EXPECT_EQ(focused_row_hidden(), "") << "with a message under the menu";
        shown_notices.clear();
        for (int frames = 0; frames < 3; ++frames) present_frame(frame());
        resize(c.w, c.h - 20);
        for (int frames = 0; frames < 3; ++frames) present_frame(frame());
        EXPECT_EQ(focused_row_hidden(), "") << "in a lower window";
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
    }
    resize(320, 288);
}

// The overlay at every size, the smallest included: a box inside the window,
// dark enough to read over a white picture, whose lines wrap inside it and
// show whole (at 1x the first ones that fit).
TEST_F(WindowTest, OverlayIsReadableAndWholeAtEverySize) {
    struct {
        int32_t w, h;
        size_t min_lines;
        const char* name;
    } cases[] = {{160, 144, 5, "1x"}, {333, 500, 8, "333 x 500"}, {800, 720, 8, "5x"}};
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    const uint32_t saved_slices = paced_slices;
    paced_slices = std::max(paced_slices, 1u);  // all of its lines
    std::vector<uint32_t> white(screen_pixels, 0xFFFFFFFF);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resize(c.w, c.h);
        overlay_visible = false;
        image game = show(white.data());
        overlay_visible = true;
        image shown = show_until(white.data(), [&](const image& shot, const image&) {
            return count_differences(game, shot, 0, 0, c.w, c.h) > 0;
        });
        ASSERT_FALSE(shown.pixels.empty());
        ImGuiWindow* overlay = ImGui::FindWindowByName("Overlay");
        ASSERT_NE(overlay, nullptr);
        EXPECT_GE(overlay->Pos.x, 0);
        EXPECT_GE(overlay->Pos.y, 0);
        EXPECT_LE(overlay->Pos.x + overlay->Size.x, c.w);
        EXPECT_LE(overlay->Pos.y + overlay->Size.y, c.h);
        // Nothing is cut at its edges.
        EXPECT_LE(overlay->ContentSize.x, overlay->Size.x - 2 * overlay->WindowPadding.x);
        EXPECT_LE(overlay->ContentSize.y, overlay->Size.y - 2 * overlay->WindowPadding.y);

        pixel_rect box = differing_rect(game, shown);
        ASSERT_FALSE(box.empty());
        int64_t dark = 0, text = 0, area = int64_t(box.right - box.left) * (box.bottom - box.top);
        for (int32_t y = box.top; y < box.bottom; ++y) {
            for (int32_t x = box.left; x < box.right; ++x) {
                dark += is_dark_pixel(shown.at(x, y));
                text += is_text_pixel(shown.at(x, y));
            }
        }
        EXPECT_GE((dark + text) * 100, area * 85) << "the box lets the white picture through";
        image box_only = shown;
        for (int32_t y = 0; y < c.h; ++y) {
            for (int32_t x = 0; x < c.w; ++x) {
                if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) box_only.pixels[y * c.w + x] = 0;
            }
        }
        EXPECT_GE(text_lines(box_only).size(), c.min_lines);
    }
    overlay_visible = false;
    paced_slices = saved_slices;
    resize(320, 288);
}

// At 1x a binding's name too long for its button is shortened with an
// ellipsis, and shown whole in a tooltip inside the window while the button
// is in focus.
TEST_F(WindowTest, ShortenedNameShowsWholeInATooltipWhileInFocus) {
    // A button nothing else has, so that no other line names it.
    const char* name = controller_button_label(SDL_CONTROLLER_BUTTON_PADDLE1);
    assign_binding(capture_controller, action_right, 0, make_binding(binding_button, SDL_CONTROLLER_BUTTON_PADDLE1));
    ASSERT_NE(open_menu_at_binding("Controller Gameplay", action_right, 160, 144), 0u);
    const std::string text = shown_menu_text();
    EXPECT_EQ(text.find(std::string("[ ") + name + " ]"), std::string::npos) << "the button holds the whole name";
    EXPECT_NE(text.find("..."), std::string::npos);
    EXPECT_NE(text.find(name), std::string::npos) << "the whole name shows nowhere";
    ImGuiWindow* tooltip = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if ((window->Flags & ImGuiWindowFlags_Tooltip) && window->Active) tooltip = window;
    }
    ASSERT_NE(tooltip, nullptr) << "no tooltip";
    EXPECT_GE(tooltip->Pos.x, 0);
    EXPECT_GE(tooltip->Pos.y, 0);
    EXPECT_LE(tooltip->Pos.x + tooltip->Size.x, 160);
    EXPECT_LE(tooltip->Pos.y + tooltip->Size.y, 144);

    menu_key(SDL_SCANCODE_UP);
    EXPECT_EQ(shown_menu_text().find(name), std::string::npos) << "the tooltip stayed after the focus left";
    menu_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu_open);
    reset_default_bindings();
    resize(320, 288);
}

// At 1x the entries of a dropdown show whole inside the window too, the
// longest palette name included, and the choice works.
TEST_F(WindowTest, DropdownEntriesShowWholeAtOneX) {
    ASSERT_NE(open_menu_at("Palette", 160, 144), 0u);
    walk_palette_dropdown([&](int) {
        ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
        ImGuiWindow* list = ImGui::GetCurrentContext()->NavWindow;
        ASSERT_NE(list, nullptr);
        EXPECT_GE(list->Pos.x, 0);
        EXPECT_LE(list->Pos.x + list->Size.x, 160);
        EXPECT_LE(list->ContentSize.x, list->Size.x - 2 * list->WindowPadding.x);
        const ImRect focus = focused_rect();
        EXPECT_TRUE(focus.Min.x >= 0 && focus.Max.x <= 160 && focus.Min.y >= 0 && focus.Max.y <= 144);
    });
    resize(320, 288);
}

// With a message under the menu and the Saves off mark in the band, at
// every size: the dropdown of a setting at the bottom of the list opens
// above the band, its entries (the last one in focus) show whole there, and
// the tooltip of a shortened name stands above it too. The messages and the
// mark are drawn over everything: a list or a tooltip in the band would be
// hidden under them.
TEST_F(WindowTest, DropdownsAndTooltipsOfTheMenuOpenAboveTheMessages) {
    save_folder_lock other;
    saves_back_on guard{&other};
    ASSERT_TRUE(folder_held_by_another("dropdowns", &other));
    std::string detail;
    ASSERT_EQ(claim_save_folder("Pebblequest", &detail), save_folder_claim::in_use);
    assign_binding(capture_controller, action_toggle_port_ui, 1,
                   make_binding(binding_button, SDL_CONTROLLER_BUTTON_PADDLE1));
    auto tell = [] {
        testing::internal::CaptureStderr();
        notify_player("A message under the menu", "[TEST] a message");
        testing::internal::GetCapturedStderr();
    };
    // The window of the dropdown list or the tooltip that shows, if any.
    auto shown_window = [](ImGuiWindowFlags kind) -> ImGuiWindow* {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (window->Active && (window->Flags & kind)) return window;
        }
        return nullptr;
    };
    auto band_top = [] { return ImGui::GetIO().DisplaySize.y - notice_band_height(); };
    for (const auto& c : menu_sizes) {
        SCOPED_TRACE(c.name);
        tell();
        // Down from Resume leaves the list scrolled to show Palette at its bottom.
        ASSERT_NE(open_menu_at("Palette", c.w, c.h), 0u);
        ASSERT_GT(notice_band_height(), 0) << "no band under the menu";
        walk_palette_dropdown([&](int) {
            ImGuiWindow* list = shown_window(ImGuiWindowFlags_Popup);
            ASSERT_NE(list, nullptr) << "the dropdown did not open";
            EXPECT_GE(list->Pos.y, 0);
            EXPECT_LE(list->Pos.y + list->Size.y, band_top()) << "the dropdown reaches into the band";
            const ImRect focus = focused_rect();
            EXPECT_TRUE(focus.Min.y >= list->InnerClipRect.Min.y && focus.Max.y <= list->InnerClipRect.Max.y + 1)
                << "the entry in focus is out of sight";
        });
        ASSERT_FALSE(menu_open);

        // The last binding of the list, shortened, at the bottom of the list.
        tell();
        const std::vector<ImGuiID> row = binding_row_ids("Controller Shortcuts", action_toggle_port_ui);
        ASSERT_TRUE(open_menu(c.w, c.h));
        ASSERT_TRUE(move_focus_to(row, [&] { menu_key(SDL_SCANCODE_DOWN); }));
        ASSERT_TRUE(move_focus_to({row[2], row[3]}, [&] { next_in_row(); }));
        if (focused_item() == row[3]) back_in_row();
        ASSERT_EQ(focused_item(), row[2]);
        present_frame(frame());
        if (ImGuiWindow* tooltip = shown_window(ImGuiWindowFlags_Tooltip)) {
            EXPECT_GE(tooltip->Pos.y, 0);
            EXPECT_LE(tooltip->Pos.y + tooltip->Size.y, band_top()) << "the tooltip reaches into the band";
        } else {
            EXPECT_NE(c.w, 160) << "no tooltip at 1x, where the name is shortened";
        }
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
        shown_notices.clear();
    }
    reset_default_bindings();
    resize(320, 288);
}

namespace {

// The text inside a message's box (over a picture without white).
text_mask text_in_box(const image& shot, float left, float top, float right, float bottom) {
    return crop_text(shot, std::max(0, int32_t(left)), std::max(0, int32_t(top)), std::min(shot.width, int32_t(right)),
                     std::min(shot.height, int32_t(bottom)));
}

text_mask text_in_box(const image& shot, const notice_rect& box) {
    return text_in_box(shot, box.left, box.top, box.right, box.bottom);
}

// The rows of a picture above `height`.
image top_rows(const image& shot, int32_t height) {
    image top = shot;
    top.height = std::min(shot.height, height);
    top.pixels.resize(static_cast<size_t>(top.width) * top.height);
    return top;
}

// The labels of the menu's buttons that never scroll: Resume, on the second
// line of text, and the row at the bottom (Reset Display, Quit).
menu_texts menu_button_texts(const image& shot) {
    const std::vector<std::pair<int32_t, int32_t>> lines = text_lines(shot);
    if (lines.size() < 3) return {};
    auto [buttons_top, buttons_end] = lines.back();
    return {{crop_text(shot, 0, lines[1].first, shot.width, lines[1].second),
             crop_text(shot, 0, buttons_top, shot.width / 2, buttons_end),
             crop_text(shot, shot.width / 2, buttons_top, shot.width, buttons_end)}};
}

// What a save file refused at start-up makes the window say: the file and
// why, then where this run saves instead.
const std::string saves_folder = "/home/player/.local/share/velvetrun/Pebblequest";
const std::string refused_save_messages[2] = {
    "Save file '" + saves_folder +
        "/Pebblequest.sav' not loaded: it is 1000 bytes long instead of 32768; it is left as it is",
    "The refused save file is left as it is; this run is saved to '" + saves_folder +
        "/Pebblequest.recovered.sav' instead, which the next start loads"};

}  // namespace

// Two messages that arrive together are each readable for their full time at
// every window size: stacked where both fit, one after the other where they
// do not (1x). Each box shows the same text as when its message is alone.
TEST_F(WindowTest, MessagesArrivingTogetherAreEachReadableForTheirFullTime) {
    struct {
        int32_t w, h;
        bool together;
    } cases[] = {{160, 144, false}, {333, 500, true}, {800, 720, true}};
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    std::vector<uint32_t> plain(screen_pixels, 0xFFE0F8D0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        resize(c.w, c.h);
        image game = show(plain.data());
        ASSERT_EQ(game.width, c.w);
        auto shows_a_message = [&](const image& shot, const image& previous) {
            return shot.pixels == previous.pixels && count_differences(game, shot, 0, 0, c.w, c.h) > 0;
        };
        auto tell = [](const std::string& message) {
            testing::internal::CaptureStderr();
            notify_player(message, "[TEST] %s", message.c_str());
            testing::internal::GetCapturedStderr();
        };
        // Alone, each message's box (all that differs from the game).
        text_mask alone[2];
        for (int i = 0; i < 2; ++i) {
            tell(refused_save_messages[i]);
            image shot = show_until(plain.data(), shows_a_message);
            const pixel_rect box = differing_rect(game, shot);
            alone[i] = text_in_box(shot, box.left, box.top, box.right, box.bottom);
            ASSERT_GT(alone[i].width, 0);
            shown_notices.clear();
        }

        const double before = platform_now_ms();
        tell(refused_save_messages[0]);
        tell(refused_save_messages[1]);
        image both = show_until(plain.data(), shows_a_message);
        const double after = platform_now_ms();
        ASSERT_EQ(shown_notices.size(), 2u);
        const shown_notice& first = shown_notices[0];
        const shown_notice& second = shown_notices[1];
        ASSERT_EQ(first.text, refused_save_messages[0]);
        EXPECT_TRUE(first.on_screen);
        EXPECT_EQ(second.on_screen, c.together);
        if (c.together) {
            EXPECT_TRUE(text_in_box(both, first.box) == alone[0]) << "the first message does not read whole";
            EXPECT_TRUE(text_in_box(both, second.box) == alone[1]) << "the second message does not read whole";
            EXPECT_FALSE(first.box.overlaps(second.box));
        } else {
            // The window shows the first message's box and nothing else.
            const pixel_rect box = differing_rect(game, both);
            EXPECT_TRUE(text_in_box(both, box.left, box.top, box.right, box.bottom) == alone[0])
                << "the first message does not show";
        }
        for (const shown_notice& notice : shown_notices) {
            if (!notice.on_screen) continue;
            EXPECT_GE(notice.until_ms, before + 7000);
            EXPECT_LE(notice.until_ms, after + 7000);
        }

        // The first message's time is up (each of its parts, where it shows
        // in parts): the second shows, for its full time from then on.
        for (int part = 0; part < 5 && shown_notices.front().text == refused_save_messages[0]; ++part) {
            shown_notices.front().until_ms = platform_now_ms() - 1;
            present_frame(plain.data());
        }
        ASSERT_EQ(shown_notices.size(), 1u);
        const double moved_on = platform_now_ms();
        EXPECT_TRUE(shown_notices[0].on_screen);
        if (c.together) {
            EXPECT_LE(shown_notices[0].until_ms, after + 7000) << "the second message started its time again";
        } else {
            EXPECT_GE(shown_notices[0].until_ms, moved_on - 100 + 7000) << "the second message lost its time";
            image second_alone = show_until(plain.data(), shows_a_message);
            EXPECT_TRUE(text_in_box(second_alone, shown_notices[0].box) == alone[1]);
        }
        shown_notices.clear();
    }
    resize(320, 288);
}

// Six messages at once with the menu closed, in a low window (800 x 200) and
// at 1x: they take at most the lowest third of the window, the picture above
// it shows as it is, and those that do not fit there show in turn, oldest
// first, until every one has shown.
TEST_F(WindowTest, StackedMessagesLeaveTwoThirdsOfThePictureAndShowInTurn) {
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    std::vector<uint32_t> plain(screen_pixels, 0xFFE0F8D0);
    for (auto [w, h] : {std::pair{800, 200}, std::pair{160, 144}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        resize(w, h);
        image game = show(plain.data());
        ASSERT_EQ(game.width, w);
        std::vector<std::string> texts;
        testing::internal::CaptureStderr();
        for (int i = 1; i <= 6; ++i) {
            texts.push_back(format_text("Slot %d was not saved in '%s': the disk is full", i, saves_folder.c_str()));
            notify_player(texts.back(), "[TEST] message %d", i);
        }
        testing::internal::GetCapturedStderr();
        image told = show_until(plain.data(), [&](const image& shot, const image& previous) {
            return shot.pixels == previous.pixels && count_differences(game, shot, 0, 0, w, h) > 0;
        });
        EXPECT_EQ(count_differences(game, told, 0, 0, w, h - h / 3), 0) << "messages above the lowest third";
        EXPECT_GT(count_differences(game, told, 0, h - h / 3, w, h), 0);
        std::set<std::string> seen;
        for (int turn = 0; turn < 40 && !shown_notices.empty(); ++turn) {
            const auto waiting = std::count_if(shown_notices.begin(), shown_notices.end(),
                                               [](const shown_notice& notice) { return !notice.on_screen; });
            if (turn == 0) {
                EXPECT_GT(waiting, 0) << "all six fit the lowest third";
            }
            for (shown_notice& notice : shown_notices) {
                if (!notice.on_screen) continue;
                EXPECT_GE(notice.box.top, h - h / 3);
                seen.insert(notice.text);
                notice.until_ms = platform_now_ms() - 1;
            }
            present_frame(plain.data());
        }
        EXPECT_TRUE(shown_notices.empty());
        EXPECT_EQ(seen, std::set<std::string>(texts.begin(), texts.end())) << "a message never showed";
    }
    resize(320, 288);
}

// A message covers neither the mark that says saves are off nor any of the
// menu: it stays below the mark, and while the menu is open it takes a band
// under the menu, with the mark, and the menu's buttons all show as they do
// without either.
TEST_F(WindowTest, MessagesCoverNeitherTheSavesOffMarkNorTheMenu) {
    const std::string message = refused_save_messages[0] + "; " + refused_save_messages[1];
    auto tell = [&] {
        testing::internal::CaptureStderr();
        notify_player(message, "[TEST] a long message");
        testing::internal::GetCapturedStderr();
    };
    const std::pair<int32_t, int32_t> sizes[] = {{160, 144}, {333, 500}, {800, 720}};
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    std::vector<uint32_t> plain(screen_pixels, 0xFFE0F8D0);
    // Without the mark or a message: the picture, and the menu's buttons.
    std::vector<image> games;
    std::vector<menu_texts> menus;
    for (auto [w, h] : sizes) {
        resize(w, h);
        games.push_back(show(plain.data()));
        ASSERT_TRUE(open_menu(w, h));
        menus.push_back(menu_button_texts(show(frame())));
        ASSERT_EQ(menus.back().pieces.size(), 3u);
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
    }

    save_folder_lock other;
    saves_back_on guard{&other};
    ASSERT_TRUE(folder_held_by_another("saves", &other));
    std::string detail;
    ASSERT_EQ(claim_save_folder("Pebblequest", &detail), save_folder_claim::in_use);
    for (size_t size = 0; size < std::size(sizes); ++size) {
        auto [w, h] = sizes[size];
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        resize(w, h);
        image marked = show(plain.data());
        const pixel_rect mark = differing_rect(games[size], marked);
        ASSERT_FALSE(mark.empty()) << "no mark while saves are off";
        tell();
        image told = show_until(plain.data(), [&](const image& shot, const image& previous) {
            return shot.pixels == previous.pixels && count_differences(marked, shot, 0, 0, w, h) > 0;
        });
        EXPECT_EQ(count_differences(marked, told, mark.left, mark.top, mark.right, mark.bottom), 0)
            << "the message covers the mark";
        const notice_rect mark_box{float(mark.left), float(mark.top), float(mark.right), float(mark.bottom)};
        for (const shown_notice& notice : shown_notices) EXPECT_FALSE(notice.box.overlaps(mark_box));
        shown_notices.clear();

        // The menu, the mark and a message.
        ASSERT_TRUE(open_menu(w, h));
        image menu = show(frame());
        tell();
        told = show_until(frame(), [&](const image& shot, const image& previous) {
            return shot.pixels == previous.pixels && count_differences(menu, shot, 0, 0, w, h) > 0;
        });
        const ImGuiWindow* window = ImGui::FindWindowByName("Velvetrun");
        ASSERT_NE(window, nullptr);
        const float menu_bottom = window->Pos.y + window->Size.y;
        EXPECT_TRUE(menu_button_texts(top_rows(told, int32_t(menu_bottom))) == menus[size])
            << "the menu's buttons do not show as without the mark and the message";
        const notice_rect menu_mark = saves_off_mark_rect();
        EXPECT_GE(menu_mark.top, menu_bottom);
        EXPECT_GT(text_in_box(told, menu_mark).width, 0) << "the mark shows no text";
        ASSERT_FALSE(shown_notices.empty());
        for (const shown_notice& notice : shown_notices) {
            if (!notice.on_screen) continue;
            EXPECT_GE(notice.box.top, menu_bottom);
            EXPECT_FALSE(notice.box.overlaps(menu_mark));
            EXPECT_GT(text_in_box(told, notice.box).width, 0) << "the message shows no text";
        }
        shown_notices.clear();
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
    }
    resize(320, 288);
}

// A savestate that cannot be loaded is said in the window, by F8 as much as
// by the menu's Load State, with the cause: the slot is empty, or its file
// was refused and why (here: its size). The menu's Slot Status says the
// same of it, above the status line of the load.
TEST_F(WindowTest, AFailedLoadIsSaidInTheWindowWithItsCause) {
    const slot_folder slots("slots");
    ASSERT_TRUE(slots.set);
    savestate_slot = 1;
    std::string path;
    probe_state_slot(ctx, 1, &path);
    ASSERT_TRUE(save_state_slot(ctx, 1));
    const std::vector<uint8_t> whole = test_support::read_bytes(path);
    const std::string empty = "Slot 2 is empty: there is no savestate in '" + path + "' to load";
    const std::string refused = "Slot 2 was not loaded from '" + path + "': it is 1000 bytes long instead of " +
                                std::to_string(whole.size());
    // Each size with both ways of asking, each cause at two sizes.
    struct {
        int32_t w, h;
        bool by_menu, file_there;
    } cases[] = {{160, 144, false, false}, {160, 144, true, false}, {333, 500, false, true},
                 {333, 500, true, true},   {800, 720, false, false}, {800, 720, true, true}};
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    for (const auto& c : cases) {
        const int32_t w = c.w, h = c.h;
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + (c.by_menu ? ", the menu's Load State" : ", F8") +
                     (c.file_there ? ", a file of 1000 bytes" : ", no file"));
        std::filesystem::remove(path);
        if (c.file_there) {
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), 1000);
        }
        if (c.by_menu) {
            // Load State follows Save State: beside it where it fits, else
            // under it.
            ASSERT_NE(open_menu_at("Save State (F5)", w, h), 0u);
            ASSERT_TRUE(move_focus_to({setting_id("Load State (F8)")}, [&] {
                const ImGuiID was = focused_item();
                menu_key(SDL_SCANCODE_RIGHT);
                if (focused_item() == was) menu_key(SDL_SCANCODE_DOWN);
            }));
        } else {
            resize(w, h);
        }
        image before = show(frame());
        testing::internal::CaptureStderr();
        if (c.by_menu) {
            menu_key(SDL_SCANCODE_SPACE);
        } else {
            press(SDL_SCANCODE_F8);
        }
        image told = show_until(frame(), [&](const image& shot, const image& previous) {
            return shot.pixels == previous.pixels && count_differences(before, shot, 0, 0, w, h) > 0;
        });
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(shown_notices.size(), 1u);
        EXPECT_EQ(shown_notices[0].text, c.file_there ? refused : empty);
        EXPECT_TRUE(shown_notices[0].on_screen);
        EXPECT_GT(text_in_box(told, shown_notices[0].box).width, 0) << "the message shows no text";
        shown_notices.clear();
        if (c.by_menu) {
            // Slot Status says what the load said, above the status line.
            const std::string menu = shown_menu_text();
            const std::string status = c.file_there ? "Cannot be loaded: it is 1000 bytes long instead of " +
                                                          std::to_string(whole.size())
                                                    : "Empty";
            const std::string line = c.file_there ? "Load slot 2 failed: it is 1000 bytes long instead of " +
                                                        std::to_string(whole.size())
                                                  : "Load slot 2 failed: the slot is empty";
            EXPECT_NE(menu.find("Slot Status: " + status + "\n" + line + "\n"), std::string::npos) << menu;
            menu_key(SDL_SCANCODE_ESCAPE);
            ASSERT_FALSE(menu_open);
        }
    }
    std::filesystem::remove(path);
    resize(320, 288);
}

namespace {

// When a part of a message (its text from `from`) was on screen: its first
// and last frame, and whether it left the screen in between.
struct part_on_screen {
    std::string text;
    size_t from, to;
    double first, last;
    bool interrupted = false;
};

}  // namespace

// A crowd of messages (10, 12, 30), arriving together or one after another,
// at every window size, alone, under the Saves off mark, with the menu open
// and with the overlay on, laid out in the window's own font, some too long
// for a small window: every part of every message shows once, for its full
// seven seconds from when it first shows, none is lost, cut short or shown
// in pieces of time, no box covers another or the mark, and none stands
// above the window's lowest third.
TEST_F(WindowTest, EveryMessageOfACrowdShowsItsFullTimeAtEverySize) {
    save_folder_lock other;
    saves_back_on guard{&other};
    ASSERT_TRUE(folder_held_by_another("crowd", &other));
    std::string detail;
    constexpr double frame_ms = 100;
    constexpr double full_time = 7000;
    enum state { plain, saves_off, menu, overlay };
    const std::pair<int32_t, int32_t> sizes[] = {{160, 144}, {333, 500}, {800, 720}};
    for (auto [w, h] : sizes) {
        resize(w, h);
        for (state s : {plain, saves_off, menu, overlay}) {
            for (size_t count : {10u, 12u, 30u}) {
                for (double spacing : {0.0, 300.0}) {
                    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", state " + std::to_string(s) +
                                 ", " + std::to_string(count) + " messages " + std::to_string(spacing) + " ms apart");
                    std::vector<std::string> texts;
                    for (size_t i = 0; i < count; ++i) {
                        std::string text = format_text(
                            "Slot %zu was not saved in '%s': the save folder is in use by another running "
                            "Pebblequest, so this run writes nothing there",
                            i + 1, saves_folder.c_str());
                        // Every seventh is long: in parts in a small window.
                        if (i % 7 == 3) text += "; " + refused_save_messages[0] + "; " + refused_save_messages[1];
                        texts.push_back(text);
                    }
                    if (s == saves_off) {
                        ASSERT_EQ(claim_save_folder("Pebblequest", &detail), save_folder_claim::in_use);
                    }
                    menu_open = s == menu;
                    overlay_visible = s == overlay;
                    shown_notices.clear();
                    player_notice_clear();
                    ImGui_ImplSDLRenderer2_NewFrame();
                    ImGui_ImplSDL2_NewFrame();
                    ImGui::NewFrame();
                    ImGuiIO& io = ImGui::GetIO();
                    io.FontGlobalScale =
                        std::max(1.0f, std::floor(menu_ui_scale(io.DisplaySize.x, io.DisplaySize.y)));
                    ASSERT_EQ(io.DisplaySize.x, w);
                    const notice_rect window{0, 0, float(w), float(h)};
                    const notice_rect mark = s == saves_off ? saves_off_mark_rect() : notice_rect{};
                    std::vector<part_on_screen> parts;
                    size_t told = 0;
                    const double start = 1e6;
                    testing::internal::CaptureStderr();
                    for (double now = start; now < start + 2 * count * 8 * full_time; now += frame_ms) {
                        while (told < count && start + spacing * told <= now) {
                            notify_player(texts[told], "[TEST] message %zu", told);
                            ++told;
                        }
                        update_shown_notices(now);
                        for (part_on_screen& part : parts) {
                            const bool on = std::any_of(shown_notices.begin(), shown_notices.end(),
                                                        [&](const shown_notice& notice) {
                                                            return notice.on_screen && notice.text == part.text &&
                                                                   notice.from == part.from;
                                                        });
                            if (on && part.last < now - frame_ms) part.interrupted = true;
                            if (on) part.last = now;
                        }
                        for (size_t i = 0; i < shown_notices.size(); ++i) {
                            const shown_notice& notice = shown_notices[i];
                            if (!notice.on_screen) continue;
                            const notice_rect& box = notice.box;
                            EXPECT_TRUE(box.left >= 0 && box.top >= 0 && box.right <= w && box.bottom <= h)
                                << "a box outside the window at " << now - start;
                            EXPECT_GE(box.top, h - h / 3) << "a box above the lowest third at " << now - start;
                            EXPECT_FALSE(box.overlaps(mark)) << "a box over the mark at " << now - start;
                            for (size_t j = 0; j < i; ++j) {
                                EXPECT_FALSE(box.overlaps(shown_notices[j].box)) << "boxes overlap at " << now - start;
                            }
                            const bool known = std::any_of(parts.begin(), parts.end(), [&](const part_on_screen& part) {
                                return part.text == notice.text && part.from == notice.from;
                            });
                            if (!known) parts.push_back({notice.text, notice.from, notice.to, now, now});
                        }
                        if (told == count && shown_notices.empty()) break;
                    }
                    testing::internal::GetCapturedStderr();
                    ImGui::EndFrame();
                    EXPECT_TRUE(shown_notices.empty()) << "messages left at the end";
                    EXPECT_FALSE(window.empty());
                    for (const part_on_screen& part : parts) {
                        SCOPED_TRACE(part.text.substr(0, 12) + " from " + std::to_string(part.from));
                        EXPECT_FALSE(part.interrupted) << "it left the screen and came back";
                        EXPECT_EQ(part.last - part.first + frame_ms, full_time);
                    }
                    // Every message showed, from its start to its end, oldest first.
                    double previous_start = 0;
                    for (const std::string& text : texts) {
                        size_t covered = 0;
                        double first = -1;
                        for (const part_on_screen& part : parts) {
                            if (part.text != text) continue;
                            EXPECT_EQ(part.from, covered) << "a part of " << text.substr(0, 12) << " was skipped";
                            covered = part.to;
                            if (first < 0) first = part.first;
                        }
                        EXPECT_EQ(covered, text.size()) << text.substr(0, 12) << " did not show whole";
                        EXPECT_GE(first, previous_start) << text.substr(0, 12) << " lost or shown before an older one";
                        previous_start = first;
                    }
                    if (s == saves_off) release_save_folder();
                }
            }
        }
    }
    menu_open = false;
    overlay_visible = false;
    resize(320, 288);
}

// With the overlay on, at every size (1x included), the Saves off mark and
// the messages stay clear of the overlay's lines: they take a band along
// the window's bottom, the overlay keeps at least its first line above it,
// and none of its lines is cut.
TEST_F(WindowTest, MessagesAndTheSavesOffMarkStayClearOfTheOverlay) {
    const std::string message = refused_save_messages[0] + "; " + refused_save_messages[1];
    save_folder_lock other;
    saves_back_on guard{&other};
    ASSERT_TRUE(folder_held_by_another("overlay", &other));
    std::string detail;
    ASSERT_EQ(claim_save_folder("Pebblequest", &detail), save_folder_claim::in_use);
    const uint32_t saved_slices = paced_slices;
    paced_slices = std::max(paced_slices, 1u);  // all of its lines
    SDL_SetWindowPosition(sdl_window, 0, 0);   // the whole window on the screen, for the screenshots
    std::vector<uint32_t> plain(screen_pixels, 0xFFE0F8D0);
    for (auto [w, h] : {std::pair{160, 144}, std::pair{333, 500}, std::pair{800, 720}}) {
        for (int messages : {0, 1, 3}) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", " + std::to_string(messages) +
                         " messages");
            resize(w, h);
            overlay_visible = true;
            shown_notices.clear();
            testing::internal::CaptureStderr();
            for (int i = 0; i < messages; ++i) notify_player(std::to_string(i) + ": " + message, "[TEST] %d", i);
            testing::internal::GetCapturedStderr();
            // The overlay's figures change from frame to frame: a picture
            // once the overlay has taken its size for this window.
            for (int i = 0; i < 3; ++i) present_frame(plain.data());
            image shot = show_until(plain.data(), [](const image&, const image& previous) {
                return !previous.pixels.empty();
            });
            ASSERT_EQ(shot.width, w);
            const ImGuiWindow* overlay = ImGui::FindWindowByName("Overlay");
            ASSERT_NE(overlay, nullptr);
            const notice_rect overlay_box{overlay->Pos.x, overlay->Pos.y, overlay->Pos.x + overlay->Size.x,
                                          overlay->Pos.y + overlay->Size.y};
            EXPECT_LE(overlay_box.bottom, h);
            EXPECT_LE(overlay->ContentSize.y, overlay->Size.y - 2 * overlay->WindowPadding.y) << "a line is cut";
            EXPECT_GT(text_in_box(shot, overlay_box).width, 0) << "the overlay shows no line";
            const notice_rect mark = saves_off_mark_rect();
            EXPECT_FALSE(mark.overlaps(overlay_box)) << "the mark is drawn over the overlay";
            EXPECT_GT(text_in_box(shot, mark).width, 0) << "the mark shows no text";
            size_t on_screen = 0;
            for (const shown_notice& notice : shown_notices) {
                if (!notice.on_screen) continue;
                ++on_screen;
                EXPECT_FALSE(notice.box.overlaps(overlay_box)) << "a message is drawn over the overlay";
                EXPECT_FALSE(notice.box.overlaps(mark));
                EXPECT_GT(text_in_box(shot, notice.box).width, 0) << "the message shows no text";
            }
            EXPECT_EQ(on_screen > 0, messages > 0);
        }
    }
    shown_notices.clear();
    overlay_visible = false;
    paced_slices = saved_slices;
    resize(320, 288);
}

// The menu says why audio output pauses: maximum speed, fast forward or the
// Speed % setting, whichever sets the speed; nothing at 100%.
TEST_F(WindowTest, MenuSaysWhyAudioOutputPauses) {
    struct {
        int32_t speed;
        bool max, fast_forward;
        const char* said;  // null: no such line
    } cases[] = {
        {100, false, false, nullptr},
        {100, true, false, "Audio output pauses while maximum speed is on."},
        {300, true, true, "Audio output pauses while maximum speed is on."},
        {100, false, true, "Audio output pauses while fast forward is held."},
        {300, false, true, "Audio output pauses while Speed % is not 100."},
        {50, false, false, "Audio output pauses while Speed % is not 100."},
    };
    resize(800, 720);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + "%, max " + std::to_string(c.max) + ", fast forward " +
                     std::to_string(c.fast_forward));
        speed_percent = c.speed;
        max_speed = c.max;
        fast_forward_held = c.fast_forward;
        const std::string text = shown_menu_text();
        const size_t at = text.find("Audio output pauses");
        if (!c.said) {
            EXPECT_EQ(at, std::string::npos) << text;
            continue;
        }
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.substr(at, text.find('\n', at) - at), c.said);
    }
    speed_percent = 100;
    max_speed = false;
    fast_forward_held = false;
    resize(320, 288);
}

// The menu's Performance line and the overlay show the game's frame rate:
// new frames of the game per second, not the window's redraws (the menu
// is drawn at the display's rate, a slow frame is shown again meanwhile).
TEST_F(WindowTest, PerformanceAndOverlayShowTheGamesFrameRate) {
    resize(320, 288);
    // Frames presented before fall out of the second the rate is taken over.
    SDL_Delay(1100);
    // A new frame of the game every 50 ms (or as soon as the machine gets
    // there), each followed by the same frame shown again five times: the
    // window is redrawn six times as often as the game makes frames, however
    // fast or slow the redraws are. The run lasts less than that second.
    constexpr int redraws_per_frame = 5;
    std::vector<double> new_frames;
    const double start = platform_now_ms();
    while (new_frames.empty() || new_frames.back() - start < 800) {
        const double due = new_frames.empty() ? start : new_frames.back() + 50;
        while (platform_now_ms() < due) SDL_Delay(1);
        new_frames.push_back(platform_now_ms());
        present_frame(frame());
        for (int i = 0; i < redraws_per_frame; ++i) present_partial_frame(frame());
    }
    ASSERT_GE(new_frames.size(), 4u);
    // The rate of the new frames of the last second, as the test saw them.
    const double now = platform_now_ms();
    std::vector<double> recent;
    for (double t : new_frames) {
        if (now - t <= 1000) recent.push_back(t);
    }
    ASSERT_GE(recent.size(), 2u);
    const double expected = (recent.size() - 1) * 1000.0 / (recent.back() - recent.front());
    auto shown_rate = [](const std::string& text, const char* label) {
        const size_t at = text.find(label);
        return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + std::strlen(label));
    };
    const double menu_rate = shown_rate(shown_menu_text(), "Performance: ");
    EXPECT_NEAR(menu_rate, expected, expected * 0.2);
    const double overlay_rate = shown_rate(shown_overlay_text(), "FPS: ");
    EXPECT_NEAR(overlay_rate, expected, expected * 0.2);
}

namespace {

// Unmaps or maps the SDL window from another connection to the X server, as
// a window manager does when the window is minimised and restored.
void map_from_outside(bool mapped) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11) {
        ADD_FAILURE() << "no X11 window";
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        ADD_FAILURE() << "no X display";
        return;
    }
    if (mapped) {
        XMapRaised(display, info.info.x11.window);
    } else {
        XUnmapWindow(display, info.info.x11.window);
    }
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace

// While the window is hidden or minimised (unmapped by a window manager) no
// one reads its messages: those on screen keep their text and their time
// stands still, and one told meanwhile starts its time when the window shows
// again. The game runs on meanwhile, and its frames are presented.
TEST_F(WindowTest, MessagesWaitWhileTheWindowIsHidden) {
    struct {
        const char* name;
        void (*hide)();
        void (*show)();
    } cases[] = {
        {"hidden by the program", [] { SDL_HideWindow(sdl_window); }, [] { SDL_ShowWindow(sdl_window); }},
        {"unmapped from outside", [] { map_from_outside(false); }, [] { map_from_outside(true); }},
    };
    resize(333, 500);
    std::vector<uint32_t> plain(screen_pixels, 0xFFE0F8D0);
    auto tell = [](const std::string& message) {
        testing::internal::CaptureStderr();
        notify_player(message, "[TEST] %s", message.c_str());
        testing::internal::GetCapturedStderr();
    };
    auto present_for = [&](double ms) {
        const double until = platform_now_ms() + ms;
        while (platform_now_ms() < until) {
            poll_platform_events(ctx);
            present_frame(plain.data());
            SDL_Delay(20);
        }
    };
    // The window is seen again, or unseen, as SDL has it: at once when the
    // program hides or shows it, when the server's notice comes in when
    // another program unmaps or maps it. Until then, time runs for its
    // messages: how long it ran after `since`, in ms.
    auto present_until_seen = [&](bool seen, double since) {
        const bool came = x11_harness::wait_until([&] {
            poll_platform_events(ctx);
            present_frame(plain.data());
            const bool unseen = (SDL_GetWindowFlags(sdl_window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0;
            return unseen != seen;
        }, x11_harness::wait_limit_seconds, 20);
        EXPECT_TRUE(came) << (seen ? "the window was never seen again" : "the window was never unseen");
        return platform_now_ms() - since;
    };
    // A frame's slack in the time the messages were seen.
    constexpr double frame_slack_ms = 200;
    struct shown_part {
        size_t from, to;
        double left_ms;  // of its time
    };
    auto parts_now = [] {
        std::vector<shown_part> parts;
        const double now = platform_now_ms();
        for (const shown_notice& notice : shown_notices) {
            parts.push_back({notice.from, notice.to, notice.on_screen ? notice.until_ms - now : -1});
        }
        return parts;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown_notices.clear();
        tell(refused_save_messages[0]);
        tell(refused_save_messages[1]);
        present_for(200);
        ASSERT_EQ(shown_notices.size(), 2u);
        const std::vector<shown_part> before = parts_now();
        const double seen_until = platform_now_ms();
        ASSERT_GT(before[0].left_ms, 6000);
        ASSERT_GT(before[1].left_ms, 6000) << "both show at 333 x 500";

        c.hide();
        const double seen_before_hidden_ms = present_until_seen(false, seen_until);
        present_for(300);
        const std::string told_meanwhile = "Slot 3 was not saved in '" + saves_folder + "': told while hidden";
        tell(told_meanwhile);
        present_for(1200);
        c.show();
        SDL_SetWindowPosition(sdl_window, 0, 0);
        double shown_from = platform_now_ms();
        present_until_seen(true, shown_from);
        present_for(200);
        ASSERT_EQ(SDL_GetWindowFlags(sdl_window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED), 0u);

        const std::vector<shown_part> after = parts_now();
        const double seen_ms = seen_before_hidden_ms + (platform_now_ms() - shown_from);
        ASSERT_EQ(after.size(), 3u);
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE("message " + std::to_string(i + 1));
            EXPECT_EQ(after[i].from, 0u) << "a part of it went by while hidden";
            EXPECT_EQ(after[i].to, before[i].to);
            // The time the window was seen until it was unseen and from when
            // it was shown again, and a frame's slack.
            EXPECT_GE(after[i].left_ms, before[i].left_ms - seen_ms - frame_slack_ms)
                << "its time ran while the window was hidden";
        }
        EXPECT_EQ(shown_notices[2].text, told_meanwhile);
        // It starts its time when it shows: then, where the lowest third of
        // the window holds it, else in its turn.
        if (after[2].left_ms < 0) {
            for (size_t i = 0; i < 2; ++i) shown_notices[i].until_ms = platform_now_ms() - 1;
            shown_from = platform_now_ms();
            present_for(100);
            ASSERT_EQ(shown_notices.size(), 1u);
        }
        EXPECT_GE(parts_now().back().left_ms, 7000 - (platform_now_ms() - shown_from) - frame_slack_ms)
            << "the message told while hidden lost time";
    }
    shown_notices.clear();
    resize(320, 288);
}

// A control of the menu that closes it (Resume) or that finds the save
// folder replaced (Save State) acts while the menu is drawn, after the
// messages were laid out for that frame: the Saves off mark is drawn in
// that frame where the layout put it (or not yet), never over the menu.
TEST_F(WindowTest, TheSavesOffMarkIsDrawnWhereItsFrameLaidItOut) {
    const std::filesystem::path folder = scratch / "mid_frame";
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    for (const char* control : {"Resume", "Save State (F5)"}) {
        SCOPED_TRACE(control);
        const bool resume = std::strcmp(control, "Resume") == 0;
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(folder.string() + ".old");
        std::filesystem::create_directories(folder);
        save_folder_lock other;
        saves_back_on guard{&other};
        std::string detail;
        if (resume) {
            ASSERT_TRUE(folder_held_by_another("mid_frame", &other));
            ASSERT_EQ(claim_save_folder("Pebblequest", &detail), save_folder_claim::in_use);
        } else {
            ASSERT_TRUE(set_save_directory(folder.c_str()));
            ASSERT_EQ(claim_save_folder("Pebblequest", &detail), save_folder_claim::ours);
        }
        ASSERT_NE(open_menu_at(control), 0u);
        const image steady = show(frame());
        // Where the mark stands once the control has acted: in the top right
        // corner with the menu closed, in the band under it while it is open.
        menu_open = !resume;
        const notice_rect mark = saves_off_mark_rect();
        menu_open = true;
        if (!resume) {
            std::filesystem::rename(folder, folder.string() + ".old");
            std::filesystem::create_directories(folder);
        }
        testing::internal::CaptureStderr();
        push_key(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
        poll_platform_events(ctx);
        // The frame in which the control acted, as the window shows it.
        bool acted = false;
        for (int frames = 0; frames < 5 && !acted; ++frames) {
            present_frame(frame());
            acted = resume ? !menu_open : save_folder_closed();
        }
        ASSERT_TRUE(acted);
        image shot;
        ASSERT_TRUE(x11_harness::screenshot(sdl_window, server->display(), scratch / "shot.xwd", &shot));
        push_key(SDL_KEYUP, SDL_SCANCODE_SPACE);
        poll_platform_events(ctx);
        present_frame(frame());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_differences(steady, shot, int32_t(mark.left), int32_t(mark.top), int32_t(mark.right),
                                    int32_t(mark.bottom)),
                  0)
            << "the mark was drawn over the menu";
        if (menu_open) menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
        shown_notices.clear();
        player_notice_clear();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove_all(folder.string() + ".old", ignored);
    resize(320, 288);
}

// A steady stream of messages (one every half second for a minute, some too
// long for a small window) while the menu and the overlay open and close,
// the window is resized (1x to 1600 x 1200, and wide and low) and the Saves
// off mark comes and goes, at random, laid out in the window's own font:
// every line of every message shows once for its full seven seconds without
// a break, the messages first show oldest first and all are shown in the
// end, and no box ever covers another, the mark, the menu or the overlay,
// nor leaves the window; the mark covers neither the menu nor the overlay.
TEST_F(WindowTest, AStreamOfMessagesShowsWholeWhateverTheWindowDoes) {
    constexpr double frame_ms = 100;
    constexpr double full_time = 7000;
    save_folder_lock other;
    saves_back_on guard{&other};
    ASSERT_TRUE(folder_held_by_another("stream", &other));
    const std::pair<int32_t, int32_t> sizes[] = {{160, 144}, {333, 500}, {800, 720}, {1600, 1200}, {1280, 144}};
    uint32_t seed = 12345;
    auto chance = [&seed](uint32_t n) {  // a fixed pseudo-random sequence: 1 in n
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 120; ++i) {
        std::string text = format_text("%d: Slot %d was not saved in '%s': the save folder is in use by another "
                                       "running Pebblequest, so this run writes nothing there",
                                       i, i % 10 + 1, saves_folder.c_str());
        if (i % 9 == 4) text += "; " + refused_save_messages[0] + "; " + refused_save_messages[1];
        texts.push_back(text);
    }
    auto rect_of = [](const char* name) {
        const ImGuiWindow* window = ImGui::FindWindowByName(name);
        return window ? notice_rect{window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x,
                                    window->Pos.y + window->Size.y}
                      : notice_rect{};
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        shown_notices.clear();
        player_notice_clear();
        menu_open = overlay_visible = false;
        resize(800, 720);
        // Of each character of each message, the longest time it was on
        // screen without a break, and when each message first showed.
        std::vector<std::vector<double>> longest(texts.size()), since(texts.size());
        for (size_t m = 0; m < texts.size(); ++m) {
            longest[m].assign(texts[m].size(), 0);
            since[m].assign(texts[m].size(), -1);
        }
        std::vector<double> first(texts.size(), -1);
        const double start = 1e7 * (round + 1);
        size_t told = 0;
        bool saves_off = false;
        testing::internal::CaptureStderr();
        double now = start;
        for (; now < start + 3600e3 && (told < texts.size() || !shown_notices.empty()); now += frame_ms) {
            while (told < texts.size() && start + 500.0 * told <= now) {
                notify_player(texts[told], "[TEST] message %zu", told);
                ++told;
            }
            if (chance(40) == 0) menu_open = !menu_open;
            if (chance(40) == 0) overlay_visible = !overlay_visible;
            if (chance(60) == 0) {
                auto [w, h] = sizes[chance(std::size(sizes))];
                resize(w, h);
            }
            if (chance(80) == 0) {
                saves_off = !saves_off;
                std::string detail;
                if (saves_off) {
                    ASSERT_EQ(claim_save_folder("Pebblequest", &detail), save_folder_claim::in_use);
                } else {
                    release_save_folder();
                }
            }
            ImGui_ImplSDLRenderer2_NewFrame();
            ImGui_ImplSDL2_NewFrame();
            ImGui::NewFrame();
            ImGuiIO& io = ImGui::GetIO();
            io.FontGlobalScale = std::max(1.0f, std::floor(menu_ui_scale(io.DisplaySize.x, io.DisplaySize.y)));
            update_shown_notices(now);
            notice_rect above{};  // the menu or the overlay
            if (menu_open) {
                draw_settings_menu();
                above = rect_of("Velvetrun");
            } else if (overlay_visible) {
                draw_overlay();
                above = rect_of("Overlay");
            }
            draw_shown_notices();
            ImGui::EndFrame();
            const double at = now - start;
            const notice_rect mark = save_folder_closed() ? saves_off_mark_rect() : notice_rect{};
            EXPECT_FALSE(mark.overlaps(above)) << "the mark over the menu or the overlay at " << at;
            for (size_t i = 0; i < shown_notices.size(); ++i) {
                const shown_notice& notice = shown_notices[i];
                if (!notice.on_screen) continue;
                const notice_rect& box = notice.box;
                EXPECT_TRUE(box.left >= 0 && box.top >= 0 && box.right <= io.DisplaySize.x &&
                            box.bottom <= io.DisplaySize.y)
                    << "a box outside the window at " << at;
                EXPECT_FALSE(box.overlaps(mark)) << "a box over the mark at " << at;
                EXPECT_FALSE(box.overlaps(above)) << "a box over the menu or the overlay at " << at;
                for (size_t j = 0; j < i; ++j) {
                    EXPECT_FALSE(box.overlaps(shown_notices[j].box)) << "boxes overlap at " << at;
                }
            }
            for (size_t m = 0; m < told; ++m) {
                const auto shown = std::find_if(shown_notices.begin(), shown_notices.end(), [&](const shown_notice& n) {
                    return n.on_screen && n.text == texts[m];
                });
                for (size_t c = 0; c < texts[m].size(); ++c) {
                    const bool on = shown != shown_notices.end() && shown->from <= c && c < shown->to;
                    if (!on) {
                        since[m][c] = -1;
                        continue;
                    }
                    if (first[m] < 0) first[m] = now;
                    if (since[m][c] < 0) since[m][c] = now;
                    longest[m][c] = std::max(longest[m][c], now - since[m][c] + frame_ms);
                }
            }
        }
        testing::internal::GetCapturedStderr();
        if (saves_off) release_save_folder();
        EXPECT_TRUE(shown_notices.empty()) << shown_notices.size() << " messages left after an hour";
        for (size_t m = 0; m < texts.size(); ++m) {
            const size_t cut_short = std::count_if(longest[m].begin(), longest[m].end(),
                                                   [&](double shown_ms) { return shown_ms < full_time; });
            EXPECT_EQ(cut_short, 0u) << "characters of message " << m << " never showed their full time";
            if (m > 0) {
                EXPECT_LE(first[m - 1], first[m]) << "message " << m << " before an older one";
            }
        }
    }
    menu_open = overlay_visible = false;
    resize(320, 288);
}


// F6, F7, F5 and F8 with the menu closed say over the picture what they did:
// the menu's status line in its own words, one line at a time (each one
// replaces the line before, where a success that has not shown whole stays
// to show in its turn); a failure says its own message with its cause
// instead. With the menu open at the savestates' status line the line is
// the menu's; while the window is hidden the line waits for it, and at 1x
// it shows all the same.
TEST_F(WindowTest, SlotShortcutsSayTheStatusLineWhileTheMenuIsClosed) {
    const std::filesystem::path folder = scratch / "shortcut_slots";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(set_save_directory(folder.c_str()));
    struct folder_back {
        ~folder_back() {
            menu_open = false;
            savestate_slot = 0;
            set_save_directory(nullptr);
            SDL_ShowWindow(sdl_window);
        }
    } guard;
    savestate_slot = 0;
    auto slot_path = [](int32_t slot) {
        std::string path;
        probe_state_slot(ctx, slot, &path);
        return path;
    };
    struct step {
        const char* what;
        SDL_Scancode key;
        std::function<void()> before;
        std::string shown;  // the one message listed after it; empty: none
        bool on_screen;
    };
    const step steps[] = {
        {"F7", SDL_SCANCODE_F7, [] {}, "Selected slot 2", true},
        {"F7 again", SDL_SCANCODE_F7, [] {}, "Selected slot 3", true},
        {"F5", SDL_SCANCODE_F5, [] {}, "Save slot 3 succeeded: " + slot_path(2), true},
        {"F8", SDL_SCANCODE_F8, [] {}, "Load slot 3 succeeded: " + slot_path(2), true},
        {"F6", SDL_SCANCODE_F6, [] {}, "Selected slot 2", true},
        {"F8 on an empty slot", SDL_SCANCODE_F8, [] {},
         "Slot 2 is empty: there is no savestate in '" + slot_path(1) + "' to load", true},
        {"F7 with the menu open at the status line", SDL_SCANCODE_F7,
         [this] {
             ASSERT_NE(open_menu_at("Delete Slot", 320, 288), 0u);
             shown_notices.clear();
         },
         "", false},
        {"F7 with the window hidden", SDL_SCANCODE_F7,
         [this] {
             menu_key(SDL_SCANCODE_ESCAPE);
             menu_open = false;
             SDL_HideWindow(sdl_window);
             poll_platform_events(ctx);
         },
         "Selected slot 4", false},
        {"the window shown again", SDL_SCANCODE_UNKNOWN,
         [] {
             SDL_ShowWindow(sdl_window);
             SDL_SetWindowPosition(sdl_window, 0, 0);
             poll_platform_events(ctx);
         },
         "Selected slot 4", true},
        {"F7 at 1x", SDL_SCANCODE_F7, [this] { resize(160, 144); }, "Selected slot 5", true},
    };
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    std::vector<uint32_t> plain(screen_pixels, 0xFFE0F8D0);
    auto listed = [] {
        std::string texts;
        for (const shown_notice& notice : shown_notices) texts += "\n" + notice.text;
        return texts;
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        s.before();
        testing::internal::CaptureStderr();
        if (s.key != SDL_SCANCODE_UNKNOWN) press(s.key);
        present_frame(plain.data());
        testing::internal::GetCapturedStderr();
        if (s.shown.empty()) {
            EXPECT_TRUE(shown_notices.empty()) << listed();
            EXPECT_EQ(status_message, "Selected slot 3") << "the menu's line";
            continue;
        }
        const auto line = std::find_if(shown_notices.begin(), shown_notices.end(),
                                       [&](const shown_notice& notice) { return notice.text == s.shown; });
        ASSERT_NE(line, shown_notices.end()) << listed();
        EXPECT_EQ(line->on_screen, s.on_screen);
        // Beside it, only a success that has not shown whole yet stays.
        for (const shown_notice& notice : shown_notices) {
            if (notice.text == s.shown) continue;
            EXPECT_NE(notice.text.find(" succeeded: "), std::string::npos) << "the line before stayed:" << listed();
            if (notice.on_screen && line->on_screen) {
                EXPECT_LE(notice.box.bottom, line->box.bottom) << notice.text << " below the last line";
            }
        }
        if (!s.on_screen) continue;
        // Drawn, as white text in its box, inside the window.
        const image told = show(plain.data());
        EXPECT_GT(text_in_box(told, line->box).width, 0) << "the message shows no text";
        EXPECT_TRUE(line->box.right <= told.width && line->box.bottom <= told.height);
    }
    shown_notices.clear();
    resize(320, 288);
}

// The line of a slot shortcut shows at once, lowest, whatever waits: after
// F7 F8 F7 F8 F7 F8 on empty slots fill the band with the three failures,
// F7 and then F5 show theirs in the next frame, at 3x, at 1x and in a low
// window, and the failures stay listed, each to show in its turn. A load
// that succeeded shows too, also when a failure's key came before the next
// frame: then in its turn.
TEST_F(WindowTest, SlotShortcutLinesShowAtOnceBeforeTheMessagesThatWait) {
    const slot_folder slots("waiting_slots");
    ASSERT_TRUE(slots.set);
    auto slot_path = [](int32_t slot) {
        std::string path;
        probe_state_slot(ctx, slot, &path);
        return path;
    };
    auto empty_slot = [&](int32_t slot) {
        return "Slot " + std::to_string(slot + 1) + " is empty: there is no savestate in '" + slot_path(slot) +
               "' to load";
    };
    std::vector<uint32_t> plain(screen_pixels, 0xFFE0F8D0);
    auto listed = [] {
        std::string texts;
        for (const shown_notice& notice : shown_notices) {
            texts += "\n" + notice.text + (notice.on_screen ? " (on screen)" : " (waits)");
        }
        return texts;
    };
    auto find = [](const std::string& text) {
        return std::find_if(shown_notices.begin(), shown_notices.end(),
                            [&](const shown_notice& notice) { return notice.text == text; });
    };
    // The keys, each followed by a frame of the window (none: between the
    // same two frames).
    auto keys = [&](std::initializer_list<SDL_Scancode> codes, bool frame_after_each = true) {
        testing::internal::CaptureStderr();
        for (SDL_Scancode code : codes) {
            press(code);
            if (frame_after_each) present_frame(plain.data());
        }
        if (!frame_after_each) present_frame(plain.data());
        testing::internal::GetCapturedStderr();
    };
    // The message is on screen from its start, lowest of all, inside the
    // window, and drawn there.
    auto shows_lowest = [&](const std::string& text) {
        SCOPED_TRACE(text);
        const auto line = find(text);
        ASSERT_NE(line, shown_notices.end()) << listed();
        ASSERT_TRUE(line->on_screen) << "it waits:" << listed();
        EXPECT_EQ(line->from, 0u);
        for (const shown_notice& notice : shown_notices) {
            if (notice.on_screen) {
                EXPECT_LE(notice.box.bottom, line->box.bottom) << notice.text << " below it";
            }
        }
        const image told = show(plain.data());
        EXPECT_TRUE(line->box.left >= 0 && line->box.right <= told.width && line->box.bottom <= told.height);
        EXPECT_GT(text_in_box(told, line->box).width, 0) << "it shows no text";
    };
    const window_size sizes[] = {{480, 432, "3x"}, {160, 144, "1x"}, {800, 200, "800 x 200"}};
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the whole window on the screen, for the screenshots
    for (const window_size& size : sizes) {
        SCOPED_TRACE(size.name);
        resize(size.w, size.h);
        for (int32_t slot = 0; slot < savestate_slot_count; ++slot) std::filesystem::remove(slot_path(slot));
        savestate_slot = 0;
        shown_notices.clear();
        player_notice_clear();
        keys({SDL_SCANCODE_F7, SDL_SCANCODE_F8, SDL_SCANCODE_F7, SDL_SCANCODE_F8, SDL_SCANCODE_F7, SDL_SCANCODE_F8});
        for (int32_t slot = 1; slot <= 3; ++slot) ASSERT_NE(find(empty_slot(slot)), shown_notices.end()) << listed();
        // Those on screen are held there for the test, however slow the
        // machine: none of them may go for the lines that follow.
        for (shown_notice& notice : shown_notices) {
            if (notice.on_screen) notice.until_ms = platform_now_ms() + 3600e3;
        }
        auto failures_listed = [&] {
            for (int32_t slot = 1; slot <= 3; ++slot) {
                EXPECT_NE(find(empty_slot(slot)), shown_notices.end()) << "a failure was dropped:" << listed();
            }
        };

        keys({SDL_SCANCODE_F7});
        failures_listed();
        shows_lowest("Selected slot 5");
        keys({SDL_SCANCODE_F5});
        failures_listed();
        shows_lowest("Save slot 5 succeeded: " + slot_path(4));
        EXPECT_EQ(find("Selected slot 5"), shown_notices.end()) << "the line before stayed:" << listed();
        keys({SDL_SCANCODE_F8});
        failures_listed();
        shows_lowest("Load slot 5 succeeded: " + slot_path(4));

        // A load that succeeded, then a failure before the next frame: the
        // failure shows at once, and the load in its turn.
        keys({SDL_SCANCODE_F6, SDL_SCANCODE_F7, SDL_SCANCODE_F8, SDL_SCANCODE_F6, SDL_SCANCODE_F8}, false);
        const std::string loaded = "Load slot 5 succeeded: " + slot_path(4);
        shows_lowest(empty_slot(3));
        ASSERT_NE(find(loaded), shown_notices.end()) << "the load was dropped:" << listed();
        bool load_shown = false;
        for (int turn = 0; turn < 50 && !load_shown; ++turn) {
            for (shown_notice& notice : shown_notices) {
                if (notice.on_screen) notice.until_ms = platform_now_ms() - 1;
            }
            present_frame(plain.data());
            load_shown = find(loaded) != shown_notices.end() && find(loaded)->on_screen;
        }
        EXPECT_TRUE(load_shown) << "the load never showed:" << listed();
    }
    resize(320, 288);
}

namespace {

// The texts listed over the picture, each marked on screen or waiting.
std::string listed_notices() {
    std::string texts;
    for (const shown_notice& notice : shown_notices) {
        texts += "\n" + notice.text + (notice.on_screen ? " (on screen)" : " (waits)");
    }
    return texts;
}

const shown_notice* listed_notice(const std::string& text) {
    for (const shown_notice& notice : shown_notices) {
        if (notice.text == text) return &notice;
    }
    return nullptr;
}

}  // namespace

// A save that succeeded shows whole, every part for its full seven seconds,
// before a later key's line replaces it for good: F5 and then F7 at once,
// at 1x (where the success shows in parts and the slot chosen takes the
// room) and at 5x (where both fit). The slot chosen shows at once, lowest;
// the success shows again from its start, above it at 5x, after it at 1x.
// Before, F7 dropped the success, which had shown a moment, or only its
// first part.
TEST_F(WindowTest, ASaveThatSucceededShowsWholeBeforeTheNextKeysLineReplacesIt) {
    const slot_folder slots("whole_success");
    ASSERT_TRUE(slots.set);
    std::string path;
    probe_state_slot(ctx, 0, &path);
    const std::string success = "Save slot 1 succeeded: " + path;
    std::vector<uint32_t> plain(screen_pixels, 0xFFE0F8D0);
    auto key = [&](SDL_Scancode code) {
        testing::internal::CaptureStderr();
        press(code);
        present_frame(plain.data());
        testing::internal::GetCapturedStderr();
    };
    SDL_SetWindowPosition(sdl_window, 0, 0);
    for (const window_size& size : {window_size{160, 144, "1x"}, window_size{800, 720, "5x"}}) {
        SCOPED_TRACE(size.name);
        resize(size.w, size.h);
        std::filesystem::remove(path);
        savestate_slot = 0;
        shown_notices.clear();
        player_notice_clear();
        key(SDL_SCANCODE_F5);
        ASSERT_NE(listed_notice(success), nullptr) << listed_notices();
        ASSERT_TRUE(listed_notice(success)->on_screen) << listed_notices();
        const double replaced_at = platform_now_ms();
        key(SDL_SCANCODE_F7);
        const shown_notice* selected = listed_notice("Selected slot 2");
        ASSERT_NE(selected, nullptr) << listed_notices();
        EXPECT_TRUE(selected->on_screen) << "the slot chosen waits:" << listed_notices();
        ASSERT_NE(listed_notice(success), nullptr) << "the success was dropped:" << listed_notices();
        EXPECT_EQ(listed_notice(success)->from, 0u) << "it does not show again from its start";
        for (const shown_notice& notice : shown_notices) {
            if (notice.on_screen) {
                EXPECT_LE(notice.box.bottom, selected->box.bottom) << notice.text << " below the slot chosen";
            }
        }
        // Each message on screen goes when its time is up: the success shows
        // every part in turn, each from when it comes on screen for seven
        // seconds, from its start to its end.
        size_t covered = 0;
        for (int turn = 0; turn < 40 && listed_notice(success) != nullptr; ++turn) {
            const shown_notice* shown = listed_notice(success);
            if (shown->on_screen) {
                EXPECT_EQ(shown->from, covered) << "a part of it was skipped";
                EXPECT_GE(shown->until_ms, replaced_at + 7000);
                EXPECT_GT(text_in_box(show(plain.data()), shown->box).width, 0) << "it shows no text";
                covered = shown->to;
            }
            for (shown_notice& notice : shown_notices) {
                if (notice.on_screen) notice.until_ms = platform_now_ms() - 1;
            }
            present_frame(plain.data());
        }
        EXPECT_EQ(covered, success.size()) << "the success did not show whole";
        EXPECT_TRUE(shown_notices.empty()) << listed_notices();
    }
    resize(320, 288);
}

// A message in parts whose window grows so that it fits whole shows whole
// again, from its start: at 1x F7 and F8 on the empty slot 2 say why in
// parts; once the second part shows, the window grows to 800 x 200, where
// the message fits on one line, and shows it whole, as it shows when told
// there afresh, for the time its part had left (or seven seconds from then,
// where it takes in lines that had not shown). Before, only the part it
// stood in showed ("savestate in '...' to load").
TEST_F(WindowTest, AMessageInPartsShowsWholeOnceTheGrownWindowHoldsIt) {
    const slot_folder slots("grown_window");
    ASSERT_TRUE(slots.set);
    std::string path;
    probe_state_slot(ctx, 1, &path);
    std::filesystem::remove(path);
    const std::string empty = "Slot 2 is empty: there is no savestate in '" + path + "' to load";
    std::vector<uint32_t> plain(screen_pixels, 0xFFE0F8D0);
    auto keys = [&](std::initializer_list<SDL_Scancode> codes) {
        testing::internal::CaptureStderr();
        for (SDL_Scancode code : codes) {
            press(code);
            present_frame(plain.data());
        }
        testing::internal::GetCapturedStderr();
    };
    SDL_SetWindowPosition(sdl_window, 0, 0);
    resize(160, 144);
    savestate_slot = 0;
    shown_notices.clear();
    player_notice_clear();
    keys({SDL_SCANCODE_F7, SDL_SCANCODE_F8});
    ASSERT_EQ(shown_notices.size(), 1u) << listed_notices();
    shown_notice& told = shown_notices[0];
    ASSERT_EQ(told.text, empty);
    ASSERT_TRUE(told.on_screen);
    ASSERT_LT(told.to, empty.size()) << "it shows whole at 1x";
    told.until_ms = platform_now_ms() - 1;  // the first part's time is up
    present_frame(plain.data());
    ASSERT_EQ(shown_notices.size(), 1u);
    ASSERT_TRUE(told.on_screen);
    ASSERT_GT(told.from, 0u) << "its second part does not show";
    const size_t part_to = told.to;
    const double part_until = told.until_ms;

    const double grown_at = platform_now_ms();
    resize(800, 200);
    present_frame(plain.data());
    ASSERT_EQ(shown_notices.size(), 1u);
    EXPECT_TRUE(told.on_screen);
    EXPECT_EQ(told.from, 0u) << "it does not show from its start";
    EXPECT_EQ(told.to, empty.size()) << "it does not show whole";
    if (part_to == empty.size()) {
        EXPECT_EQ(told.until_ms, part_until) << "its time changed";
    } else {
        EXPECT_GE(told.until_ms, grown_at + 7000) << "the lines it took in show less than their time";
    }
    const image grown = show(plain.data());
    const text_mask shown_whole = text_in_box(grown, told.box);

    shown_notices.clear();
    keys({SDL_SCANCODE_F8});
    ASSERT_EQ(shown_notices.size(), 1u) << listed_notices();
    EXPECT_TRUE(text_in_box(show(plain.data()), shown_notices[0].box) == shown_whole)
        << "it does not read as when told at this size";
    shown_notices.clear();
    resize(320, 288);
}

// With the menu open and the savestates' status line out of view (the list
// at its top), F7, F5 and F8 say their line in the band under the menu,
// which stays open with the focus shown; with the status line in view the
// menu's line says it, and no message comes (the line said before goes).
TEST_F(WindowTest, SlotShortcutsSayTheirLineUnderTheMenuWhereTheStatusLineIsOutOfView) {
    const slot_folder slots("menu_slots");
    ASSERT_TRUE(slots.set);
    std::string path;
    probe_state_slot(ctx, 1, &path);
    SDL_SetWindowPosition(sdl_window, 0, 0);
    for (const window_size& size : menu_sizes) {
        SCOPED_TRACE(size.name);
        std::filesystem::remove(path);
        savestate_slot = 0;
        ASSERT_TRUE(open_menu(size.w, size.h));
        shown_notices.clear();
        player_notice_clear();
        const std::string lines[] = {"Selected slot 2", "Save slot 2 succeeded: " + path,
                                     "Load slot 2 succeeded: " + path};
        const SDL_Scancode codes[] = {SDL_SCANCODE_F7, SDL_SCANCODE_F5, SDL_SCANCODE_F8};
        for (size_t step = 0; step < 3; ++step) {
            SCOPED_TRACE(lines[step]);
            testing::internal::CaptureStderr();
            press(codes[step]);
            present_frame(frame());
            present_frame(frame());
            testing::internal::GetCapturedStderr();
            ASSERT_TRUE(menu_open);
            const auto line = std::find_if(shown_notices.begin(), shown_notices.end(),
                                           [&](const shown_notice& notice) { return notice.text == lines[step]; });
            ASSERT_NE(line, shown_notices.end()) << "no word of it in the window";
            ASSERT_TRUE(line->on_screen) << "it waits";
            const float height = ImGui::GetIO().DisplaySize.y;
            EXPECT_GE(line->box.top, height - notice_band_height()) << "not in the band under the menu";
            EXPECT_LE(line->box.bottom, height);
            EXPECT_EQ(focused_item(), setting_id("Resume"));
            EXPECT_EQ(focused_row_hidden(), "");
        }
        menu_key(SDL_SCANCODE_ESCAPE);
        ASSERT_FALSE(menu_open);
    }

    // The status line in view: the menu says it, and the line said under
    // the menu before, while the list was scrolled away from it (and held
    // there for the test), goes, as it is no longer the status.
    ASSERT_NE(open_menu_at_delete_slot(800, 720), 0u);
    const float at_status_line = settings_area()->Scroll.y;
    ImGui::SetScrollY(settings_area(), 0);
    present_frame(frame());
    present_frame(frame());
    shown_notices.clear();
    press(SDL_SCANCODE_F7);
    present_frame(frame());
    ASSERT_EQ(shown_notices.size(), 1u);
    EXPECT_EQ(shown_notices[0].text, "Selected slot 3");
    shown_notices[0].until_ms = platform_now_ms() + 3600e3;
    ImGui::SetScrollY(settings_area(), at_status_line);
    present_frame(frame());
    present_frame(frame());
    press(SDL_SCANCODE_F7);
    present_frame(frame());
    EXPECT_TRUE(shown_notices.empty()) << shown_notices.front().text;
    EXPECT_NE(shown_menu_text().find("Selected slot 4"), std::string::npos);
    menu_key(SDL_SCANCODE_ESCAPE);
    std::filesystem::remove(path);
    resize(320, 288);
}

namespace {

// A menu button that asks before it acts: its label, its question, what
// makes it have something to change, and whether that is still there.
struct asking_button {
    const char* button;
    const char* question;
    std::function<void()> change;
    std::function<bool()> changed;
};

std::vector<asking_button> resets_that_ask() {
    return {
        {"Reset Controls", "Reset controls?",
         [] { keyboard_bindings[action_a][0] = make_binding(binding_key, SDL_SCANCODE_M); },
         [] { return keyboard_bindings[action_a][0].code == SDL_SCANCODE_M; }},
        {"Reset Audio", "Reset audio?", [] { audio_volume_percent.store(50); },
         [] { return audio_volume_percent.load() == 50; }},
    };
}

}  // namespace

// A button that asks first (Reset Controls, Reset Audio, Delete Slot),
// clicked with the mouse, asks on the button, which stays under the
// pointer with the list where it was: the second click in place acts. The
// list is scrolled so that the button is the last thing it shows.
TEST_F(WindowTest, AButtonThatAsksStaysUnderThePointerForTheSecondClick) {
    ASSERT_TRUE(set_save_directory(scratch.c_str()));
    savestate_slot = 1;
    std::string path;
    probe_state_slot(ctx, 1, &path);
    struct back {
        ~back() {
            SDL_WarpMouseInWindow(sdl_window, 0, 0);
            reset_default_bindings();
            reset_audio_prefs();
            savestate_slot = 0;
            set_save_directory(nullptr);
        }
    } guard;
    std::vector<asking_button> cases = resets_that_ask();
    cases.push_back({"Delete Slot", "Delete slot 2?", [&] { ASSERT_TRUE(save_state_slot(ctx, 1)); },
                     [&] { return std::filesystem::exists(path); }});
    SDL_SetWindowPosition(sdl_window, 0, 0);  // the pointer is moved in the window's coordinates
    // And a width at which "Delete slot 2?" would not fit where "Delete
    // Slot" does, beside Load State.
    const window_size sizes[] = {menu_sizes[0], menu_sizes[1], menu_sizes[2], {424, 400, "424 x 400"}};
    for (const window_size& size : sizes) {
        for (const asking_button& c : cases) {
            SCOPED_TRACE(std::string(size.name) + ", " + c.button);
            c.change();
            ASSERT_TRUE(c.changed());
            // Where the button is, with the focus on it; then the focus on
            // the first control and the list scrolled so that the button's
            // bottom is the list's.
            const ImGuiID id = std::string(c.button) == "Delete Slot" ? open_menu_at_delete_slot(size.w, size.h)
                                                                      : open_menu_at(c.button, size.w, size.h);
            ASSERT_NE(id, 0u);
            const ImRect button = focused_rect();
            const float scroll = settings_area()->Scroll.y;
            menu_key(SDL_SCANCODE_HOME);
            ImRect shown = settings_area()->InnerClipRect;
            shown.ClipWith(settings_area()->ParentWindow->InnerClipRect);
            const float target = std::max(0.0f, scroll + button.Max.y - shown.Max.y);
            ImGui::SetScrollY(settings_area(), target);
            present_frame(frame());
            present_frame(frame());
            const float moved = settings_area()->Scroll.y - scroll;
            const ImVec2 at(button.GetCenter().x, button.GetCenter().y - moved);
            ASSERT_GE(at.y, shown.Min.y);
            ASSERT_LE(at.y, shown.Max.y);
            SDL_WarpMouseInWindow(sdl_window, int(at.x), int(at.y));
            for (int frames = 0; frames < 3; ++frames) {
                poll_platform_events(ctx);
                present_frame(frame());
            }
            const float before = settings_area()->Scroll.y;
            click_at(at);
            EXPECT_TRUE(c.changed()) << "the first click acted";
            EXPECT_NE(shown_menu_text().find(c.question), std::string::npos) << "the button does not ask";
            EXPECT_EQ(settings_area()->Scroll.y, before) << "the list moved under the pointer";
            EXPECT_EQ(focused_item(), id);
            const ImRect asking = focused_rect();
            EXPECT_TRUE(asking.Contains(at)) << "the button left the pointer: " << asking.Min.x << "," << asking.Min.y
                                             << " - " << asking.Max.x << "," << asking.Max.y;
            click_at(at);
            EXPECT_FALSE(c.changed()) << "the second click in place missed";
            // The keys take over from the mouse: the list shows where they
            // move the focus.
            menu_key(SDL_SCANCODE_UP);
            EXPECT_NE(focused_item(), id);
            EXPECT_EQ(focused_row_hidden(), "");
            menu_key(SDL_SCANCODE_ESCAPE);
            ASSERT_FALSE(menu_open);
        }
    }
    resize(320, 288);
}

// Reset Controls and Reset Audio ask first, as Delete Slot does, where they
// would change something: the first press asks on the button and changes
// nothing, a press after the focus left and came back asks again, and the
// second press in a row resets. With everything at its defaults a press
// resets at once: there is nothing to lose.
TEST_F(WindowTest, ResetControlsAndResetAudioAskFirst) {
    for (const asking_button& c : resets_that_ask()) {
        SCOPED_TRACE(c.button);
        c.change();
        const ImGuiID id = open_menu_at(c.button);
        ASSERT_NE(id, 0u);
        testing::internal::CaptureStderr();
        menu_key(SDL_SCANCODE_SPACE);
        EXPECT_TRUE(c.changed()) << "one press reset";
        EXPECT_EQ(focused_item(), id);
        EXPECT_NE(shown_menu_text().find(c.question), std::string::npos) << "the button does not ask";
        menu_key(SDL_SCANCODE_UP);
        ASSERT_TRUE(move_focus_to({id}, [&] { menu_key(SDL_SCANCODE_DOWN); }));
        EXPECT_EQ(shown_menu_text().find(c.question), std::string::npos) << "the question outlived the focus";
        menu_key(SDL_SCANCODE_SPACE);
        EXPECT_TRUE(c.changed()) << "a press before the focus left counted";
        menu_key(SDL_SCANCODE_SPACE);
        EXPECT_FALSE(c.changed()) << "the second press did not reset";
        menu_key(SDL_SCANCODE_SPACE);
        EXPECT_EQ(shown_menu_text().find(c.question), std::string::npos) << "asked with nothing to lose";
        testing::internal::GetCapturedStderr();
        menu_key(SDL_SCANCODE_ESCAPE);
        EXPECT_FALSE(menu_open);
    }
    reset_default_bindings();
    reset_audio_prefs();
    resize(320, 288);
}

// The menu and the overlay show what the preferences and the slot hold as
// it is: a latency of 4294967295 ms from the file as that number (not -1),
// a folder at the slot's name as no savestate file, Toggle Menu bound to
// Escape by hand as Escape once, and the key Toggle Overlay is bound to.
TEST_F(WindowTest, MenuAndOverlaySayWhatThePreferencesAndTheSlotHold) {
    const std::filesystem::path folder = scratch / "odd_slot";
    std::filesystem::create_directories(folder / "Pebblequest.state1");
    ASSERT_TRUE(set_save_directory(folder.c_str()));
    struct back {
        ~back() {
            audio_latency_ms = 80;
            reset_default_bindings();
            set_save_directory(nullptr);
        }
    } guard;
    const std::string prefs = (scratch / "odd_prefs.ini").string();
    std::ofstream(prefs) << "audio.latency_ms=4294967295\nkeyboard.toggle_menu.0=key:41\n"
                            "keyboard.toggle_overlay.0=key:18\n";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(read_runtime_prefs_file(prefs));
    testing::internal::GetCapturedStderr();
    resize(800, 720);
    const std::string menu = shown_menu_text();
    EXPECT_NE(menu.find("{ 4294967295 } Target Audio Latency (ms)"), std::string::npos) << menu;
    EXPECT_NE(menu.find("Slot Status: Not a savestate file (a folder); it is left as it is"), std::string::npos)
        << menu;
    EXPECT_EQ(menu.find("Slot Status: Present"), std::string::npos);
    EXPECT_NE(menu.find("Toggle menu: Escape or " + std::string(button_label_guide()) + "\n"), std::string::npos)
        << menu;
    const std::string overlay = shown_overlay_text();
    EXPECT_NE(overlay.find("Use O or a shortcut binding for Overlay"), std::string::npos) << overlay;
    resize(320, 288);
}

namespace {

// Another program that holds the preferences folder's lock, as its save
// does from its read of the file to its write (here stopped there until it
// is let go); it never outlives the test.
class prefs_lock_holder {
public:
    explicit prefs_lock_holder(const std::string& folder) {
        int held[2];
        if (pipe(held) != 0 || pipe(release_) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(126);
            close(held[0]);
            close(release_[1]);
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(held[1], "h", 1) != 1) _exit(1);
            char byte = 0;
            [[maybe_unused]] const ssize_t ignored = read(release_[0], &byte, 1);  // until let go
            _exit(0);
        }
        close(held[1]);
        close(release_[0]);
        char byte = 0;
        holding_ = pid_ > 0 && read(held[0], &byte, 1) == 1;
        close(held[0]);
    }
    ~prefs_lock_holder() { let_go(); }
    prefs_lock_holder(const prefs_lock_holder&) = delete;
    prefs_lock_holder& operator=(const prefs_lock_holder&) = delete;

    // Holds the lock still: it has not ended.
    bool holding() const { return holding_ && waitpid(pid_, nullptr, WNOHANG) == 0; }
    void let_go() {
        if (release_[1] >= 0) close(release_[1]);
        release_[1] = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool holding_ = false;
};

}  // namespace

// Settings changed while another program holds the preferences folder's lock
// (saving there, or stopped in its save) never hold the window up: after
// three F7 presses the frames keep coming, frame after frame, until the
// window says that the settings are not saved yet, while the other program
// still holds the lock and the file is as it was; once it lets go, a later
// frame saves them, and the window says so. Before, each press waited a
// second for the lock with the picture frozen, then wrote without it.
TEST_F(WindowTest, SettingsChangedWhileAnotherProgramHoldsThePreferencesLeaveTheFramesComing) {
    const std::string path = runtime_prefs_path();
    savestate_slot = 0;
    save_runtime_prefs();
    ASSERT_FALSE(runtime_prefs_save_pending());
    struct slot_back {
        ~slot_back() {
            savestate_slot = 0;
            finish_runtime_prefs_save();
            shown_notices.clear();
        }
    } guard;
    const std::string before = test_support::read_text(path);
    prefs_lock_holder other(std::filesystem::path(path).parent_path().string());
    ASSERT_TRUE(other.holding());
    std::vector<uint32_t> plain(screen_pixels, 0xFFE0F8D0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        press(SDL_SCANCODE_F7);
        present_frame(plain.data());
    }
    EXPECT_EQ(savestate_slot, 3);
    EXPECT_EQ(test_support::read_text(path), before) << "written without the lock";
    EXPECT_TRUE(runtime_prefs_save_pending());

    auto listed = [](const std::string& start) {
        return std::find_if(shown_notices.begin(), shown_notices.end(), [&](const shown_notice& notice) {
                   return notice.text.starts_with(start);
               }) != shown_notices.end();
    };
    const std::string waits = "The settings are not saved yet: another running program holds the settings folder";
    int frames = 0;
    auto present_until = [&](const std::function<bool()>& done) {
        frames = 0;
        x11_harness::wait_until(
            [&] {
                if (done()) return true;
                present_frame(plain.data());
                poll_platform_events(ctx);
                ++frames;
                return false;
            },
            x11_harness::wait_limit_seconds, 2);
    };
    present_until([&] { return listed(waits); });
    EXPECT_TRUE(listed(waits)) << "the window never said that the settings wait, in " << frames << " frames";
    EXPECT_TRUE(other.holding());
    EXPECT_EQ(test_support::read_text(path), before);
    EXPECT_TRUE(runtime_prefs_save_pending());

    other.let_go();
    const std::string saved = "The settings are saved to '" + path + "' now";
    present_until([] { return !runtime_prefs_save_pending(); });
    present_frame(plain.data());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(runtime_prefs_save_pending());
    const std::string text = test_support::read_text(path);
    EXPECT_NE(text.find("\nsavestate.slot=3\n"), std::string::npos) << text;
    EXPECT_TRUE(listed(saved));
}
