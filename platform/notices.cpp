// Player messages over the picture: what `notify_player` told the player
// (a save that failed, a save file that was refused), in the player's words,
// as white text on dark, nearly opaque boxes along the bottom of the window.
// Each message is wrapped to the window's width and shows for a few seconds
// of its own, counted from when it first shows. Messages that arrive together
// stack, the newest lowest, as many as fit whole; the others wait their turn,
// oldest first, and a message taller than the room shows in parts, one after
// another, each for the full time (laid out again from the part it is in
// when the window grows). While this run saves nothing (another
// running copy holds the save folder, or no file is left in it to save the
// run in) a small mark says so in the top right corner, in every frame, and
// the messages stay below it. The messages take at most the lowest third of
// the window. While the menu is open or the overlay shows, the messages, and
// the mark in the bottom right corner, take a band along the window's bottom
// (under the overlay, below its first line at least), and the menu or the
// overlay stands above it: they hide none of its controls or lines. A
// shortcut that changes the savestate slots' status line (F5, F8, F6, F7)
// while the menu does not show that line shows it as a message (a failure
// its own, with its cause) at once, lowest and before every message that
// waits, in place of the line a shortcut showed before; a save or load
// that succeeded stays until it has shown whole.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/notice.h"
#include "imgui_compat.h"
#include "persist/persist.h"
#include "platform_state.h"

namespace {

constexpr double notice_display_ms = 7000.0;
// Messages listed at most: far more than a window shows or a player reads
// in a row (each waits its turn of seven seconds), so that none is lost in
// a crowd; only a flood beyond this drops its oldest waiting ones.
constexpr size_t max_listed_notices = 256;
constexpr float menu_band_share = 1.0f / 3;  // of the window's height, at most
constexpr float notice_margin = 6.0f;   // window edge to box, and box to box
constexpr float notice_padding = 4.0f;  // box edge to text
constexpr float notice_rounding = 3.0f;
constexpr ImU32 notice_box_colour = IM_COL32(0, 0, 0, 224);
constexpr ImU32 notice_text_colour = IM_COL32(255, 255, 255, 255);
constexpr const char* saves_off_text = "Saves off";

// How this frame of the window laid the messages out: the width they are
// wrapped to, whether they take the band under the menu or the overlay, and
// the mark, if any. A control of the menu may close it, or find the save
// folder replaced, while the menu is drawn: the rest of the frame keeps this
// layout, and the next one follows the change.
struct notice_layout {
    float wrap_width = 1;
    bool band = false;        // under the menu or the overlay,
    bool under_menu = false;  // and which
    bool mark_shown = false;
    notice_rect mark;
};
notice_layout layout_now;

// When the time of the messages on screen was last followed, and whether
// the window was unseen then.
double notice_time_followed_ms = 0;
bool notices_unseen = false;

// The window is hidden or minimised: no one sees its messages.
bool notice_window_unseen() {
    return sdl_window && (SDL_GetWindowFlags(sdl_window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0;
}

// The messages and the mark stand in a band along the window's bottom, under
// the menu or the overlay, which both take the window's top.
bool in_bottom_band() { return menu_open || overlay_visible; }

// A size of the messages' layout in whole pixels at the interface's scale.
float scaled(float size) { return std::floor(size * ImGui::GetIO().FontGlobalScale); }

// Where the line of wrapped text that starts at `s` ends: the start of the
// next line. The same wrapping as ImGui's own when it draws the text.
const char* next_line_start(const char* s, const char* end, float wrap_width) {
    ImFont* font = ImGui::GetFont();
    const char* eol = font->CalcWordWrapPositionA(ImGui::GetFontSize() / font->FontSize, s, end, wrap_width);
    if (eol == s) ++eol;  // not even one character fits: it shows all the same
    const char* newline = std::find(s, eol, '\n');
    if (newline != eol) return newline + 1;
    // A wrap skips the blanks after it, and one line break.
    while (eol < end && (*eol == ' ' || *eol == '\t')) ++eol;
    if (eol < end && *eol == '\n') ++eol;
    return eol;
}

// The whole lines of `text` from `from` that fit `max_height`, wrapped to
// `wrap_width` in the interface's font, and the box around them.
notice_part measure_with_font(const std::string& text, size_t from, float max_height, float wrap_width) {
    const float padding = scaled(notice_padding);
    const float line_height = ImGui::GetFontSize();
    const int lines = std::max(1, static_cast<int>((max_height - 2 * padding) / line_height));
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* part_end = begin + from;
    for (int line = 0; line < lines && part_end < end; ++line) part_end = next_line_start(part_end, end, wrap_width);
    const ImVec2 size =
        ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, wrap_width, begin + from, part_end);
    // Blanks at the end of the part take no room in the window.
    return {static_cast<size_t>(part_end - begin), std::min(std::ceil(size.x), wrap_width) + 2 * padding,
            std::ceil(size.y) + 2 * padding};
}

// A message's box (or the mark's) at `box`, with its text from `from` to
// `to` wrapped to `wrap_width` (0: not wrapped).
void draw_notice_box(ImDrawList* draw, const notice_rect& box, const char* from, const char* to, float wrap_width) {
    const float padding = scaled(notice_padding);
    draw->AddRectFilled(ImVec2(box.left, box.top), ImVec2(box.right, box.bottom), notice_box_colour, notice_rounding);
    draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(box.left + padding, box.top + padding),
                  notice_text_colour, from, to, wrap_width);
}

}  // namespace

notice_rect saves_off_mark_rect() {
    const ImGuiIO& io = ImGui::GetIO();
    const float margin = scaled(notice_margin);
    const float padding = scaled(notice_padding);
    const ImVec2 size = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, saves_off_text);
    const float width = std::ceil(size.x) + 2 * padding;
    const float height = std::ceil(size.y) + 2 * padding;
    const float right = std::floor(io.DisplaySize.x) - margin;
    // Under the menu it would hide the menu's top row, and over the overlay
    // its lines: there it stands in the band below them.
    const float top = in_bottom_band() ? std::floor(io.DisplaySize.y) - margin - height : margin;
    return {right - width, top, right, top + height};
}

namespace {

// Lists `text` unless it is listed already: the one listed then, which on
// screen stays its full time from now.
shown_notice& list_notice(std::vector<shown_notice>& notices, std::string text, double now_ms) {
    auto listed = std::find_if(notices.begin(), notices.end(),
                               [&text](const shown_notice& notice) { return notice.text == text; });
    if (listed != notices.end()) {
        if (listed->on_screen) listed->until_ms = std::max(listed->until_ms, now_ms + notice_display_ms);
        return *listed;
    }
    // A message on screen is never cut short, nor the line of a shortcut:
    // only a message that waits makes room in a full list.
    if (notices.size() >= max_listed_notices) {
        auto waiting = std::find_if(notices.begin(), notices.end(), [](const shown_notice& notice) {
            return !notice.on_screen && notice.line == shortcut_line::none;
        });
        if (waiting != notices.end()) notices.erase(waiting);
    }
    shown_notice notice;
    notice.text = std::move(text);
    notice.to = notice.text.size();
    notices.push_back(std::move(notice));
    return notices.back();
}

}  // namespace

void add_notice(std::vector<shown_notice>& notices, std::string text, double now_ms) {
    list_notice(notices, std::move(text), now_ms);
}

void add_shortcut_line(std::vector<shown_notice>& notices, std::string text, shortcut_line kind, double now_ms) {
    shown_notice& line = list_notice(notices, std::move(text), now_ms);
    line.line = kind;
    // The same again (F8 once more on an empty slot) shows from its start.
    if (line.from > 0) {
        line.from = 0;
        line.to = line.text.size();
        line.on_screen = false;
    }
}

void retire_shortcut_line(std::vector<shown_notice>& notices) {
    std::erase_if(notices, [](const shown_notice& notice) { return notice.line == shortcut_line::selection; });
    for (shown_notice& notice : notices) {
        // A success still listed has not shown whole (every part its full
        // time): one that came on screen shows again from its start.
        if (notice.line == shortcut_line::success && notice.seen) {
            notice.from = 0;
            notice.to = notice.text.size();
            notice.on_screen = false;
            notice.seen = false;
        }
        notice.line = shortcut_line::none;
    }
}

namespace {

// Where the part of `notice` that shows in a room `max_height` high starts,
// and that part: the lines from where it stands that fit, or, for a message
// shown in parts, the part that holds where it stands as the message falls
// into parts at this size, where that part holds all those lines and more
// (the window grew). So the message is laid out again from the part it is
// in, and no line of it that has not shown its full time is left out.
struct part_from {
    size_t from;
    notice_part part;
};
part_from part_in_room(const shown_notice& notice, float max_height, const notice_measure& measure) {
    const notice_part part = measure(notice.text, notice.from, max_height);
    if (notice.from == 0) return {0, part};
    size_t start = 0;
    notice_part laid = measure(notice.text, 0, max_height);
    while (laid.end <= notice.from) {
        start = laid.end;
        laid = measure(notice.text, start, max_height);
    }
    if (start == notice.from || laid.end < part.end) return {notice.from, part};
    return {start, laid};
}

}  // namespace

void arrange_notices(std::vector<shown_notice>& notices, double now_ms, const notice_rect& room, float gap,
                     const notice_measure& measure) {
    // A part whose time is up gives way to the next part of its message.
    for (shown_notice& notice : notices) {
        if (!notice.on_screen || notice.until_ms > now_ms) continue;
        notice.on_screen = false;
        notice.from = notice.to;
    }
    std::erase_if(notices, [](const shown_notice& notice) { return notice.from >= notice.text.size(); });

    // The line of the last slot shortcut first, then the others oldest
    // first: the first always shows, each later one only whole, and none
    // before an older one.
    std::vector<shown_notice*> order;
    for (shown_notice& notice : notices) {
        if (notice.line != shortcut_line::none) order.push_back(&notice);
    }
    const size_t lines = order.size();
    for (shown_notice& notice : notices) {
        if (notice.line == shortcut_line::none) order.push_back(&notice);
    }
    const float room_height = room.bottom - room.top;
    float used = 0;
    size_t placed = 0;
    for (shown_notice* notice : order) {
        const float gap_above = placed > 0 ? gap : 0;
        const auto [from, part] = part_in_room(*notice, room_height - used - gap_above, measure);
        const bool whole = part.end >= notice->text.size();
        const bool fits = placed == 0 || (whole && used + gap_above + part.height <= room_height);
        if (!fits) break;
        notice->from = from;
        // A part that takes in more lines as the room grows starts its time
        // again: the lines it takes in show their full time too.
        if (!notice->on_screen || part.end > notice->to) {
            notice->on_screen = true;
            notice->until_ms = now_ms + notice_display_ms;
        }
        notice->seen = true;
        notice->to = part.end;
        notice->box = {room.left, 0, room.left + part.width, part.height};
        used += gap_above + part.height;
        ++placed;
    }
    for (size_t index = placed; index < order.size(); ++index) {
        order[index]->on_screen = false;
        order[index]->box = {};
    }
    // The shortcut's line lowest, the others above it, the newest lowest.
    std::vector<shown_notice*> upwards(order.begin(), order.begin() + std::min(lines, placed));
    for (size_t index = placed; index-- > lines;) upwards.push_back(order[index]);
    float bottom = room.bottom;
    for (shown_notice* notice : upwards) {
        notice_rect& box = notice->box;
        const float height = box.bottom;
        box.bottom = bottom;
        box.top = bottom - height;
        bottom = box.top - gap;
    }
}

void begin_slot_shortcut() {
    if (headless) return;
    std::string text;
    while (player_notice_take(&text)) add_notice(shown_notices, std::move(text), platform_now_ms());
}

void show_slot_shortcut_line(shortcut_line kind) {
    if (headless) return;
    const double now_ms = platform_now_ms();
    // What the shortcut's operation told, since begin_slot_shortcut.
    std::vector<std::string> told;
    std::string text;
    while (player_notice_take(&text)) told.push_back(std::move(text));
    std::string line = status_message;
    if (kind == shortcut_line::failure && !told.empty()) {
        line = std::move(told.back());
        told.pop_back();
    }
    for (std::string& message : told) add_notice(shown_notices, std::move(message), now_ms);
    if (line.empty()) return;
    // The line a shortcut said before is no longer the status.
    retire_shortcut_line(shown_notices);
    if (menu_shows_status_line()) {
        // The menu says it; a failure's message shows as any message does.
        if (line != status_message) add_notice(shown_notices, std::move(line), now_ms);
        return;
    }
    add_shortcut_line(shown_notices, std::move(line), kind, now_ms);
}

void follow_notice_time(double now_ms) {
    if (notices_unseen) {
        for (shown_notice& notice : shown_notices) {
            if (notice.on_screen) notice.until_ms += std::max(0.0, now_ms - notice_time_followed_ms);
        }
    }
    notice_time_followed_ms = now_ms;
    notices_unseen = notice_window_unseen();
}

void update_shown_notices(double now_ms) {
    std::string text;
    while (player_notice_take(&text)) add_notice(shown_notices, std::move(text), now_ms);
    // A window that is hidden or minimised (where ImGui's display has no
    // size) is read by no one: the messages keep their parts and places.
    follow_notice_time(now_ms);
    if (notices_unseen) return;
    const ImGuiIO& io = ImGui::GetIO();
    const float width = std::floor(io.DisplaySize.x);
    const float height = std::floor(io.DisplaySize.y);
    const float margin = scaled(notice_margin);
    // The messages take at most the lowest third of the window, with the
    // menu open or not: the rest of the picture (or the menu) shows, and the
    // messages that do not fit wait their turn. Under the overlay they stay
    // below its first line, whose other lines give way.
    notice_rect room{margin, height - std::floor(height * menu_band_share) + margin, width - margin, height - margin};
    if (!menu_open && overlay_visible) room.top = std::max(room.top, std::floor(overlay_least_bottom()) + margin);
    layout_now.band = in_bottom_band();
    layout_now.under_menu = menu_open;
    layout_now.mark_shown = save_folder_closed();
    layout_now.mark = layout_now.mark_shown ? saves_off_mark_rect() : notice_rect{};
    if (layout_now.mark_shown) {
        if (layout_now.band) {
            room.bottom = layout_now.mark.top - margin;
        } else {
            room.top = std::max(room.top, layout_now.mark.bottom + margin);
        }
    }
    const float wrap_width = std::max(1.0f, room.right - room.left - 2 * scaled(notice_padding));
    layout_now.wrap_width = wrap_width;
    arrange_notices(shown_notices, now_ms, room, margin,
                    [wrap_width](const std::string& notice, size_t from, float max_height) {
                        return measure_with_font(notice, from, max_height, wrap_width);
                    });
}

float notice_band_height() {
    if (!layout_now.band) return 0;
    const float height = std::floor(ImGui::GetIO().DisplaySize.y);
    const float margin = scaled(notice_margin);
    float top = height;
    if (layout_now.mark_shown) top = layout_now.mark.top - margin;
    for (const shown_notice& notice : shown_notices) {
        if (notice.on_screen) top = std::min(top, notice.box.top - margin);
    }
    return height - std::max(top, 0.0f);
}

void draw_shown_notices() {
    const ImGuiIO& io = ImGui::GetIO();
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    if (const float band = notice_band_height(); layout_now.under_menu && band > 0) {
        // The band under the menu in the menu's own colour; under the overlay
        // the game shows around the messages.
        ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
        colour.w = menu_background_alpha;
        draw->AddRectFilled(ImVec2(0, io.DisplaySize.y - band), io.DisplaySize, ImGui::ColorConvertFloat4ToU32(colour));
    }
    if (layout_now.mark_shown) {
        draw_notice_box(draw, layout_now.mark, saves_off_text, saves_off_text + std::strlen(saves_off_text), 0.0f);
    }
    for (const shown_notice& notice : shown_notices) {
        if (!notice.on_screen) continue;
        const char* text = notice.text.c_str();
        draw_notice_box(draw, notice.box, text + notice.from, text + notice.to, layout_now.wrap_width);
    }
}

void prepare_notice_drawing() {
    if (!sdl_renderer || !ImGui::GetCurrentContext()) return;
    ImGui_ImplSDLRenderer2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    draw_notice_box(ImGui::GetForegroundDrawList(), saves_off_mark_rect(), saves_off_text,
                    saves_off_text + std::strlen(saves_off_text), 0.0f);
    ImGui::Render();
    ImGui_ImplSDLRenderer2_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderFlush(sdl_renderer);
    // None of it is ever presented: every frame of the window is drawn
    // whole over a cleared picture.
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_RenderFlush(sdl_renderer);
}
