// Player messages over the picture: what `notify_player` told the player
// (a save that failed, a save file that was refused), in the player's words,
// as white text on a dark, nearly opaque box along the bottom of the window.
// Each message is wrapped to the window's width and stays for a few seconds;
// the newest is lowest. While this run saves nothing (another running copy
// holds the save folder) a small mark says so in the top right corner, in
// every frame.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/notice.h"
#include "imgui_compat.h"
#include "persist/persist.h"
#include "platform_state.h"

namespace {

constexpr double notice_display_ms = 7000.0;
constexpr size_t max_shown_notices = 4;
constexpr float notice_margin = 6.0f;   // window edge to box, and box to box
constexpr float notice_padding = 4.0f;  // box edge to text
constexpr float notice_rounding = 3.0f;
constexpr ImU32 notice_box_colour = IM_COL32(0, 0, 0, 224);
constexpr ImU32 notice_text_colour = IM_COL32(255, 255, 255, 255);
constexpr const char* saves_off_text = "Saves off";

// The lasting sign that saves are off, in the top right corner.
void draw_saves_off_mark(ImDrawList* draw, float scale) {
    const ImGuiIO& io = ImGui::GetIO();
    const float margin = std::floor(notice_margin * scale);
    const float padding = std::floor(notice_padding * scale);
    ImFont* font = ImGui::GetFont();
    const float font_size = ImGui::GetFontSize();
    const ImVec2 size = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, saves_off_text);
    const float right = std::floor(io.DisplaySize.x) - margin;
    const float left = right - std::ceil(size.x) - 2 * padding;
    const float bottom = margin + std::ceil(size.y) + 2 * padding;
    draw->AddRectFilled(ImVec2(left, margin), ImVec2(right, bottom), notice_box_colour, notice_rounding);
    draw->AddText(font, font_size, ImVec2(left + padding, margin + padding), notice_text_colour, saves_off_text);
}

}  // namespace

void update_shown_notices(double now_ms) {
    std::string text;
    while (player_notice_take(&text)) shown_notices.push_back({std::move(text), now_ms + notice_display_ms});
    std::erase_if(shown_notices, [now_ms](const shown_notice& notice) { return notice.until_ms <= now_ms; });
    if (shown_notices.size() > max_shown_notices) {
        shown_notices.erase(shown_notices.begin(), shown_notices.end() - max_shown_notices);
    }
}

void draw_shown_notices() {
    const ImGuiIO& io = ImGui::GetIO();
    const float scale = io.FontGlobalScale;
    if (save_folder_closed()) draw_saves_off_mark(ImGui::GetForegroundDrawList(), scale);
    if (shown_notices.empty()) return;
    const float margin = std::floor(notice_margin * scale);
    const float padding = std::floor(notice_padding * scale);
    const float wrap_width = std::floor(io.DisplaySize.x) - 2 * (margin + padding);
    if (wrap_width < 1) return;
    ImFont* font = ImGui::GetFont();
    const float font_size = ImGui::GetFontSize();
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    float bottom = std::floor(io.DisplaySize.y) - margin;
    for (auto notice = shown_notices.rbegin(); notice != shown_notices.rend(); ++notice) {
        const char* text = notice->text.c_str();
        ImVec2 size = font->CalcTextSizeA(font_size, FLT_MAX, wrap_width, text);
        float top = bottom - std::ceil(size.y) - 2 * padding;
        // The newest always shows; an older one only when it fits whole.
        if (top < 0 && notice != shown_notices.rbegin()) break;
        float right = margin + std::ceil(size.x) + 2 * padding;
        draw->AddRectFilled(ImVec2(margin, top), ImVec2(right, bottom), notice_box_colour, notice_rounding);
        draw->AddText(font, font_size, ImVec2(margin + padding, top + padding), notice_text_colour, text, nullptr,
                      wrap_width);
        bottom = top - margin;
    }
}
