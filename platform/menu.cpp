// The settings menu and the overlay, drawn with Dear ImGui inside the
// presenter's ImGui frame. Every control reads the module variable it shows
// and writes it back when changed; the only state of the menu's own is a
// press that waits for its confirmation (Delete Slot, Reset Controls, Reset
// Audio).
//
// Nothing of the menu is wider than the window: a row of buttons that does
// not fit wraps, a setting's label that does not fit beside its control goes
// on a line of its own, text wraps, and a label that must stay on one line
// is shortened with an ellipsis and shown whole in a tooltip while its
// control is in focus.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "apu/apu.h"
#include "imgui_compat.h"
#include "platform_state.h"

namespace {

const char* const scaling_mode_labels[] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill", "Stretch"};
const char* const scale_filter_labels[] = {"Nearest", "Linear"};
const char* const palette_labels[] = {"Original (Green)", "Black & White (Pocket)", "Amber (Plasma)"};

constexpr const char* overlay_menu_hint = "Press ESC for Menu";

constexpr int32_t window_size_choices = 8;  // 1x to 8x, those that fit the screen

constexpr float narrow_table_width = 720.0f;
constexpr float min_slot_width = 120.0f;

// The overlay: its distance from the window's corner at full size, and a
// background that keeps its text readable over any picture.
constexpr float overlay_margin = 10.0f;
constexpr float overlay_background_alpha = 0.9f;

// Below this size (the window's smaller side, in pixels) the menu's paddings
// shrink in proportion, down to the factor below, so that a small window
// keeps most of its height for the settings list; text keeps its size.
constexpr float full_padding_size = 480.0f;
constexpr float min_padding_factor = 0.35f;

template <size_t n>
constexpr int32_t count_of(const char* const (&)[n]) {
    return static_cast<int32_t>(n);
}

// A button that asks first (Delete Slot, Reset Controls, Reset Audio) and
// was pressed once: the second press acts. It lasts while the button keeps
// the focus, what it acts on stays the same (the active slot), there is
// still something to lose, and the menu is drawn every frame.
struct pending_press {
    const char* id = nullptr;  // the button's id; null: none
    int32_t subject = 0;       // what it acts on (the slot of Delete Slot)
    int32_t last_frame = 0;    // ImGui frame that last drew it
};
pending_press pending_confirmation;

// Whether the savestates' status line showed whole in the list, and in
// which ImGui frame: a slot shortcut with the menu open says its line over
// the picture unless the menu showed it in the last frame.
struct status_line_view {
    int32_t frame = -1;
    bool whole = false;
};
status_line_view status_line_shown;

// A control of the settings list: its id, the row it is drawn in (an index
// into the rows) and where it is, from top to bottom.
struct list_control {
    ImGuiID id;
    size_t row;
    float top, bottom;
};

// The rows of the settings list in the frame being drawn. A row starts at a
// section heading or at a setting and takes every line drawn until the next
// one starts; a heading and the lines after it wait for the next setting.
struct list_rows {
    ImGuiWindow* list = nullptr;  // null: not drawing the list
    float top = 0;                // where the open row starts, on the screen
    bool has_control = false;     // the open row has its setting
    bool focus_before = false;    // the control in focus was drawn before the open row
    std::vector<menu_row_extent> drawn;
    std::vector<list_control> controls;  // on the screen
};
list_rows rows;
std::vector<menu_row_extent> last_drawn_rows;

// The rows and controls of the list as last drawn, as offsets into its
// contents: where the keys that move by a page find their way.
struct list_layout {
    std::vector<menu_row_extent> rows;
    std::vector<list_control> controls;
};
list_layout last_layout;

// What the list last scrolled to show: the control in focus and its row,
// as offsets into the list's contents, in a list of the height it had. The
// list scrolls again when any of them changes (the focus moves, a line
// appears under the row, the window changes size, a band of messages under
// the menu makes the list lower), and once more in the next frame, when the
// list's height for scrolling has caught up with new lines.
struct scroll_aim {
    ImGuiID focus = 0;
    float row_top = 0, row_bottom = 0, focus_top = 0, focus_bottom = 0;
    float list_height = 0;
    bool operator==(const scroll_aim&) const = default;
};
scroll_aim last_aim;
int32_t aim_frames_left = 0;

// Where the focus was when the menu was last drawn, and the ImGui frame
// that drew it; the menu opens again there.
struct kept_focus {
    ImGuiID id = 0;
    bool in_list = false;  // in the settings list, else in the row of buttons below it
    int32_t frame = -2;
    bool to_top = false;   // the control is gone: the first one takes the focus
};
kept_focus menu_focus;

// Ends the open row at the lowest line drawn so far.
void close_row() {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* list = rows.list;
    const float bottom = list->DC.CursorMaxPos.y;
    rows.drawn.push_back({rows.top, bottom});
    if (rows.focus_before || !g.NavIdIsAlive || g.NavWindow != list) return;
    // The control in focus was drawn in this row: aim at them.
    const ImRect focus = ImGui::WindowRectRelToAbs(list, list->NavRectRel[ImGuiNavLayer_Main]);
    const float origin = list->DC.CursorStartPos.y;
    scroll_aim aim{g.NavId, rows.top - origin, bottom - origin, focus.Min.y - origin, focus.Max.y - origin,
                   list->InnerRect.GetHeight()};
    if (!(aim == last_aim)) {
        last_aim = aim;
        // A control the mouse pressed (which takes the focus, and may say
        // more under it) stays under the pointer: the list scrolls to the
        // focus only while the keys or the controller move it, when ImGui
        // shows where it is.
        aim_frames_left = g.NavDisableHighlight ? 0 : 2;
    }
}

void open_row(bool with_control) {
    if (rows.list != GImGui->CurrentWindow) return;
    if (rows.has_control) {
        close_row();
        rows.top = ImGui::GetCursorScreenPos().y;
        rows.focus_before = GImGui->NavIdIsAlive;
    }
    rows.has_control = with_control;
}

// The control `id`, from `top` to `bottom` on the screen, belongs to the
// open row.
void note_control(ImGuiID id, float top, float bottom) {
    if (rows.list != GImGui->CurrentWindow || id == 0) return;
    rows.controls.push_back({id, rows.drawn.size(), top, bottom});
}

// The last item drawn is a control of the open row.
void note_control() { note_control(ImGui::GetItemID(), ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().y); }

// A setting's row starts here, unless a heading waits for it.
void begin_row() { open_row(true); }

// A section heading (or a line that speaks of the settings after it) starts
// the next setting's row.
void begin_heading() { open_row(false); }

// A separator and the dimmed name of a section of the list.
void section_heading(const char* name) {
    begin_heading();
    ImGui::Separator();
    ImGui::TextDisabled("%s", name);
}

// Scrolls the list to show the row in focus whole; where the list is too
// low for it, its label and the control in focus; where it is too low for
// those, the control and as much of its label as fits.
void scroll_to_aim() {
    ImGuiWindow* list = rows.list;
    const float height = list->InnerRect.GetHeight();
    const float shown_top = list->InnerRect.Min.y - list->DC.CursorStartPos.y;
    float top = shown_top;
    const scroll_aim& aim = last_aim;
    if (aim.row_bottom - aim.row_top <= height) {
        if (aim.row_top < top) top = aim.row_top;
        if (aim.row_bottom > top + height) top = aim.row_bottom - height;
    } else if (aim.focus_bottom - aim.row_top <= height) {
        top = aim.row_top;
    } else {
        top = aim.focus_bottom - aim.focus_top <= height ? aim.focus_bottom - height : aim.focus_top;
    }
    if (top != shown_top) ImGui::SetScrollY(list, std::ceil(list->Scroll.y + top - shown_top));
}

// Puts the focus on the control `id` of `window`, highlighted, instead of
// any the window would choose on appearing.
void focus_on(ImGuiID id, ImGuiWindow* window) {
    ImGuiContext& g = *GImGui;
    ImGui::SetFocusID(id, window);
    g.NavInitRequest = false;
    g.NavInitResultId = 0;
    g.NavDisableHighlight = false;
}

// The keys that move the focus by a page or to an end of the list.
enum class list_key { none, page_up, page_down, home, end };

list_key pressed_list_key() {
    const struct {
        ImGuiKey key;
        list_key which;
    } keys[] = {{ImGuiKey_PageUp, list_key::page_up},
                {ImGuiKey_PageDown, list_key::page_down},
                {ImGuiKey_Home, list_key::home},
                {ImGuiKey_End, list_key::end}};
    for (const auto& k : keys) {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(k.key))) return k.which;
    }
    return list_key::none;
}

// The first control drawn in row `row` of the layout.
const list_control* first_control_of(const list_layout& layout, size_t row) {
    for (const list_control& control : layout.controls) {
        if (control.row == row) return &control;
    }
    return nullptr;
}

// The row a key that moves by a page or to an end takes the focus to from
// the row `from` (-1: no control has the focus; the number of rows: the
// focus is on the buttons under the list), in a list `height` high; `from`
// itself where there is no row further that way.
int64_t row_for_key(const list_layout& layout, int64_t from, list_key key, float height) {
    std::vector<int64_t> with_control;  // rows that have a control, top to bottom
    for (const list_control& control : layout.controls) {
        const int64_t row = static_cast<int64_t>(control.row);
        if (with_control.empty() || with_control.back() != row) with_control.push_back(row);
    }
    const int64_t end = static_cast<int64_t>(layout.rows.size());
    if (key == list_key::home || (from < 0 && key != list_key::end)) return with_control.front();
    if (key == list_key::end || (from >= end && key == list_key::page_up)) return with_control.back();
    if (from >= end) return from;
    if (key == list_key::page_down) {
        // The lowest row that starts within a page of this one's top; the
        // next one when this row is a page high or more.
        const float limit = layout.rows[from].top + height;
        int64_t target = from;
        for (int64_t row : with_control) {
            if (row > from && (target == from || layout.rows[row].top <= limit)) target = row;
            if (row > from && layout.rows[row].top > limit) break;
        }
        return target;
    }
    // PageUp: the highest row that ends within a page of this one's bottom;
    // the one before when none does.
    const float limit = layout.rows[from].bottom - height;
    int64_t target = from;
    for (auto row = with_control.rbegin(); row != with_control.rend(); ++row) {
        if (*row < from && (target == from || layout.rows[*row].bottom >= limit)) target = *row;
    }
    return target;
}

// Scrolls the list on by up to a page, a line less, through the lines of
// the row `row` below it; false when the row's end shows already.
bool read_on(const list_layout& layout, size_t row) {
    ImGuiWindow* list = rows.list;
    const float height = list->InnerRect.GetHeight();
    const float rest = layout.rows[row].bottom - (list->InnerRect.Max.y - list->DC.CursorStartPos.y);
    if (rest <= 1) return false;
    const float page = std::max(1.0f, height - ImGui::GetTextLineHeightWithSpacing());
    ImGui::SetScrollY(list, list->Scroll.y + std::ceil(std::min(rest, page)));
    aim_frames_left = 0;
    return true;
}

// The part of the list's contents it shows, as offsets.
struct shown_part {
    float top, bottom;
};

shown_part shown_in_list() {
    ImGuiWindow* list = rows.list;
    const float top = list->InnerRect.Min.y - list->DC.CursorStartPos.y;
    return {top, top + list->InnerRect.GetHeight()};
}

// Down on the lowest control of a row whose lines go on below the list
// shows the next of those lines first; true when it did.
bool read_on_with_down(const list_layout& layout, const list_control& focus) {
    for (const list_control& control : layout.controls) {
        if (control.row == focus.row && control.top >= focus.bottom) return false;  // Down goes there
    }
    return read_on(layout, focus.row);
}

// Up from the buttons under the list enters it at a control it shows, as
// ImGui's own does; where it shows none (the lines under its last control),
// at the last control above them. True when it did the latter.
bool enter_list_from_below(const list_layout& layout) {
    const shown_part shown = shown_in_list();
    const list_control* above = nullptr;
    for (const list_control& control : layout.controls) {
        if (control.bottom > shown.top && control.top < shown.bottom) return false;
        if (control.top < shown.top) above = &control;
    }
    if (!above) return false;
    focus_on(above->id, rows.list);
    aim_frames_left = 2;
    return true;
}

// PageUp and PageDown take the focus to the row about a page above or
// below, Home and End to the first and the last row of the list, and the
// list shows that row (ImGui's own would leave the list for the buttons
// under it). PageDown on the last row, and Down on the lowest control of a
// row whose lines go on below the list, show the next of those lines
// first: no line of the list is out of reach of the keys, and the focus
// never out of reach of the arrows.
void move_in_list() {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* list = rows.list;
    const list_layout& layout = last_layout;
    const bool on_buttons = g.NavWindow == list->ParentWindow;
    if ((g.NavWindow != list && !on_buttons) || layout.controls.empty()) return;
    const list_control* focus = nullptr;
    for (const list_control& control : layout.controls) {
        if (control.id == g.NavId) focus = &control;
    }
    const list_key key = pressed_list_key();
    if (key == list_key::none) {
        // A slider held lets go when Down takes the focus on, as ImGui has it.
        if (!g.NavMoveScoringItems || g.ActiveId != 0) return;
        const bool taken = (focus && g.NavMoveDir == ImGuiDir_Down && read_on_with_down(layout, *focus)) ||
                           (on_buttons && g.NavMoveDir == ImGuiDir_Up && enter_list_from_below(layout));
        if (taken) ImGui::NavMoveRequestCancel();
        return;
    }
    ImGui::NavMoveRequestCancel();
    int64_t from = -1;
    if (focus) {
        from = static_cast<int64_t>(focus->row);
    } else if (on_buttons) {
        from = static_cast<int64_t>(layout.rows.size());
    }
    const int64_t target = row_for_key(layout, from, key, list->InnerRect.GetHeight());
    if (target == from && key == list_key::page_down && focus && read_on(layout, focus->row)) return;
    if (target < 0 || target >= static_cast<int64_t>(layout.rows.size())) return;
    ImGui::ClearActiveID();  // a slider held lets go, as when an arrow takes the focus away
    focus_on(first_control_of(layout, static_cast<size_t>(target))->id, list);
    aim_frames_left = 2;  // also when the focus stays: the list shows its row again
}

// Starts the list's rows; when the menu opens, puts the focus back where it
// was, highlighted, else follows the keys that move in the list.
void begin_list_rows(bool opening) {
    ImGuiContext& g = *GImGui;
    rows = {};
    rows.list = ImGui::GetCurrentWindow();
    rows.top = ImGui::GetCursorScreenPos().y;
    if (opening) {
        g.NavDisableHighlight = false;
        aim_frames_left = 0;
        last_aim = {};
        if (menu_focus.id != 0 && menu_focus.in_list) focus_on(menu_focus.id, rows.list);
    } else {
        move_in_list();
    }
    rows.focus_before = g.NavIdIsAlive;
}

// Ends the list's rows and scrolls to the one in focus when it changed.
void end_list_rows() {
    close_row();
    if (aim_frames_left > 0) {
        --aim_frames_left;
        scroll_to_aim();
    }
    last_drawn_rows = rows.drawn;
    const float origin = rows.list->DC.CursorStartPos.y;
    last_layout.rows.clear();
    for (const menu_row_extent& row : rows.drawn) last_layout.rows.push_back({row.top - origin, row.bottom - origin});
    last_layout.controls = rows.controls;
    for (list_control& control : last_layout.controls) {
        control.top -= origin;
        control.bottom -= origin;
    }
    rows.list = nullptr;
}

// The id of a control is its full label whatever the label shows, so that
// the focus stays on it when the window changes size.
std::string label_with_id(const std::string& shown, const char* id) { return shown + "###" + id; }

// `text` shortened with an ellipsis to at most `width` pixels; whole when it
// fits. The cut falls between UTF-8 characters.
std::string fit_text(const std::string& text, float width) {
    if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
    const char* const ellipsis = "...";
    const float room = width - ImGui::CalcTextSize(ellipsis).x;
    size_t end = text.size();
    while (end > 0 && ImGui::CalcTextSize(text.c_str(), text.c_str() + end).x > room) {
        --end;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    return text.substr(0, end) + ellipsis;
}

// The whole text of the last control, in a tooltip that wraps inside the
// window, while the control is in focus or under the mouse.
void full_text_tooltip(const char* text) {
    if (!ImGui::IsItemFocused() && !ImGui::IsItemHovered()) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float inside = ImGui::GetIO().DisplaySize.x - 2 * style.DisplaySafeAreaPadding.x;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(std::max(1.0f, inside - style.WindowPadding.x));
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// Text in `colour`, wrapped at the window's edge.
void coloured_text_v(const ImVec4& colour, const char* format, va_list args) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrappedV(format, args);
    ImGui::PopStyleColor();
}

// Text in the disabled colour, wrapped.
void dim_text(const char* format, ...) IM_FMTARGS(1);
void dim_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    coloured_text_v(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), format, args);
    va_end(args);
}

// A warning (a press that asks first, an input bound twice), wrapped.
void warning_text(const char* format, ...) IM_FMTARGS(1);
void warning_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    coloured_text_v(ImVec4(1.0f, 0.75f, 0.3f, 1.0f), format, args);
    va_end(args);
}

// The right edge, on the screen, of what the window shows of its contents.
float content_right() { return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x; }

// A button of `width` whose label is shortened to fit it, and then shown
// whole in a tooltip; `id` as for `label_with_id`.
bool fitted_button(const std::string& label, const char* id, float width) {
    const std::string shown = fit_text(label, width - 2 * ImGui::GetStyle().FramePadding.x);
    const bool pressed = ImGui::Button(label_with_id(shown, id).c_str(), ImVec2(width, 0));
    note_control();
    if (shown != label) full_text_tooltip(label.c_str());
    return pressed;
}

// A button of `width` (0: its label's) in a row that wraps: it follows the
// last item on its line when it fits there whole, else it starts a line. A
// label wider than the button, or than a whole line, is shortened. The id is
// the label's unless given.
bool row_button(const char* label, bool first_of_row, float width = 0, const char* id = nullptr) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float padding = 2 * style.FramePadding.x;
    if (width <= 0) width = ImGui::CalcTextSize(label).x + padding;
    if (!first_of_row && ImGui::GetItemRectMax().x + style.ItemSpacing.x + width <= content_right()) {
        ImGui::SameLine();
    }
    width = std::min(width, std::max(1.0f, content_right() - ImGui::GetCursorScreenPos().x));
    return fitted_button(label, id ? id : label, width);
}

// The label argument of a setting's slider or dropdown, which starts its
// row. The label stands beside the control when both fit the width;
// otherwise it goes, wrapped, on a line of its own above a control of the
// whole width.
std::string setting_label(const char* label) {
    begin_row();
    const float beside =
        ImGui::CalcItemWidth() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label).x;
    if (beside <= ImGui::GetContentRegionAvail().x) return label_with_id(label, label);
    ImGui::TextWrapped("%s", label);
    ImGui::SetNextItemWidth(-FLT_MIN);
    return label_with_id("", label);
}

// A setting's slider, which starts its row: Space takes hold of it, Left
// and Right change it, Space lets go. Its value is not typed in: the menu
// takes no keys but its own.
bool setting_slider(const char* label, int* value, int low, int high) {
    const bool changed =
        ImGui::SliderInt(setting_label(label).c_str(), value, low, high, "%d", ImGuiSliderFlags_NoInput);
    note_control();
    return changed;
}

// The same over an unsigned 32-bit value.
bool setting_slider_u32(const char* label, uint32_t* value, uint32_t low, uint32_t high) {
    const bool changed = ImGui::SliderScalar(setting_label(label).c_str(), ImGuiDataType_U32, value, &low, &high, "%u",
                                             ImGuiSliderFlags_NoInput);
    note_control();
    return changed;
}

// A setting's checkbox, which starts its row; its label wraps beside the box
// when it does not fit the width.
bool setting_checkbox(const char* label, bool* value) {
    begin_row();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float whole = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label).x;
    if (whole <= ImGui::GetContentRegionAvail().x) {
        const bool changed = ImGui::Checkbox(label_with_id(label, label).c_str(), value);
        note_control();
        return changed;
    }
    const bool changed = ImGui::Checkbox(label_with_id("", label).c_str(), value);
    note_control();
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    ImGui::TextWrapped("%s", label);
    return changed;
}

// Opens a setting's dropdown (`label` as `setting_label` gives it) showing
// `value`, shortened to the control's width; its list is no wider than the
// window. True while the list is open: `combo_entry` draws its entries and
// `ImGui::EndCombo` ends it.
bool begin_setting_combo(const std::string& label, const std::string& value) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string preview =
        fit_text(value, ImGui::CalcItemWidth() - ImGui::GetFrameHeight() - 2 * style.FramePadding.x);
    // At most eight entries high, and no higher than the menu (see
    // draw_settings_menu): a longer list scrolls.
    const float list_height =
        std::min(8 * (ImGui::GetFontSize() + style.ItemSpacing.y) + 2 * style.WindowPadding.y,
                 std::max(1.0f, ImGui::GetMainViewport()->Size.y - 2 * style.DisplaySafeAreaPadding.y));
    ImGui::SetNextWindowSizeConstraints(
        ImVec2(0, 0), ImVec2(ImGui::GetIO().DisplaySize.x - 2 * style.DisplaySafeAreaPadding.x, list_height));
    // Noted before it is drawn: an open dropdown's list is drawn inside it.
    const float top = ImGui::GetCursorScreenPos().y;
    note_control(ImGui::GetID(label.c_str()), top, top + ImGui::GetFrameHeight());
    const bool open = ImGui::BeginCombo(label.c_str(), preview.c_str());
    if (preview != value) full_text_tooltip(value.c_str());
    return open;
}

// An entry of an open dropdown, shortened to the widest list; the selected
// one takes the focus when the list opens. True when chosen.
bool combo_entry(const std::string& text, bool selected) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float widest = ImGui::GetIO().DisplaySize.x - 2 * style.DisplaySafeAreaPadding.x -
                         2 * style.WindowPadding.x - style.ScrollbarSize;
    const std::string shown = fit_text(text, widest);
    const bool chosen = ImGui::Selectable(label_with_id(shown, text.c_str()).c_str(), selected);
    if (shown != text) full_text_tooltip(text.c_str());
    if (selected) ImGui::SetItemDefaultFocus();
    return chosen;
}

// A dropdown over `labels`; true when an entry was chosen, the one shown
// included (choosing a window size again restores it).
bool setting_combo(const char* label, int32_t* index, const char* const* labels, int32_t count) {
    const int32_t current = std::clamp(*index, 0, count - 1);
    if (!begin_setting_combo(setting_label(label), labels[current])) return false;
    bool changed = false;
    for (int32_t entry = 0; entry < count; ++entry) {
        if (combo_entry(labels[entry], entry == current)) {
            *index = entry;
            changed = true;
        }
    }
    ImGui::EndCombo();
    return changed;
}

// The display's smaller side against `reference`, held between `low` and
// `high`; 1 while the display has no size yet.
float display_scale(float display_w, float display_h, float reference, float low, float high) {
    float m = std::min(display_w, display_h);
    if (!(m > 0)) return 1.0f;
    return std::clamp(m / reference, low, high);
}

// Factor of the menu's paddings on top of the font scale.
float menu_padding_factor(float display_w, float display_h) {
    return display_scale(display_w, display_h, full_padding_size, min_padding_factor, 1.0f);
}

// Adds `input` to the inputs of a hint unless it is there already: one key
// bound twice, or bound where the hint names it anyway, is one input.
void add_input_once(std::vector<std::string>* inputs, const std::string& input) {
    if (std::find(inputs->begin(), inputs->end(), input) == inputs->end()) inputs->push_back(input);
}

// The inputs of a hint as the menu says them: "F1, O or a shortcut
// binding"; `inputs` holds one at least.
std::string inputs_text(const std::vector<std::string>& inputs) {
    std::string text = inputs.front();
    for (size_t i = 1; i < inputs.size(); ++i) text += (i + 1 == inputs.size() ? " or " : ", ") + inputs[i];
    return text;
}

}  // namespace

// The inputs that open and close the menu: Escape, the keys bound to the
// menu action, and the controller's Guide button. A key the menu works with
// only opens it (its row says so).
std::string menu_toggle_inputs() {
    std::vector<std::string> inputs = {"Escape"};
    for (const input_binding& binding : keyboard_bindings[action_toggle_menu]) {
        if (binding.kind == binding_key && !menu_input_use(capture_keyboard, binding)) {
            add_input_once(&inputs, binding_display_text(binding));
        }
    }
    add_input_once(&inputs, button_label_guide());
    return inputs_text(inputs);
}

std::string overlay_toggle_hint_text() {
    std::vector<std::string> keys, others;
    for (const input_binding& binding : keyboard_bindings[action_toggle_overlay]) {
        if (binding.kind != binding_none) add_input_once(&keys, binding_display_text(binding));
    }
    for (const input_binding& binding : controller_bindings[action_toggle_overlay]) {
        if (binding.kind != binding_none) add_input_once(&others, binding_display_text(binding));
    }
    if (!keys.empty()) {
        keys.push_back("a shortcut binding");
        return "Use " + inputs_text(keys) + " for Overlay";
    }
    if (!others.empty()) return "Use " + inputs_text(others) + " for Overlay";
    return "Nothing is bound to Toggle Overlay: Show Overlay in the menu turns it off";
}

namespace {

void push_quit_event() {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

// The Window Size setting shows the window's size as it is now, also after
// the window was resized by hand, and is wide enough for it in a narrow
// window; choosing a scale resizes the window. It offers the scales at which
// the window fits its screen, by the rule of the first window's size.
void draw_window_size_combo(int w, int h) {
    const std::string current = window_size_text(w, h);
    const float shown_width =
        ImGui::CalcTextSize(current.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight();
    ImGui::SetNextItemWidth(std::max(ImGui::CalcItemWidth(), std::ceil(shown_width)));
    if (!begin_setting_combo(setting_label("Window Size"), current)) return;
    int32_t chosen = 0;
    const int32_t largest = scale_fitting_display(window_size_choices);
    for (int32_t scale = 1; scale <= largest; ++scale) {
        const bool selected = w == screen_width * scale && h == screen_height * scale;
        if (combo_entry(window_size_text(screen_width * scale, screen_height * scale), selected)) chosen = scale;
    }
    ImGui::EndCombo();
    if (chosen == 0) return;
    window_scale = chosen;
    apply_window_scale();
}

void draw_graphics_section() {
    section_heading("Graphics");
    int w = 0;
    int h = 0;
    if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
    ImGui::TextWrapped("Window: %d x %d", w, h);
    ImGui::TextWrapped("Viewport: %d x %d (%.2fx)", viewport.w, viewport.h, viewport.w / 160.0);
    bool want_fullscreen = fullscreen;
    if (setting_checkbox("Fullscreen", &want_fullscreen)) set_fullscreen(want_fullscreen);
    if (setting_combo("Scaling Mode", &scaling_mode, scaling_mode_labels, count_of(scaling_mode_labels))) {
        update_viewport();
    }
    if (setting_combo("Scale Filter", &scale_filter, scale_filter_labels, count_of(scale_filter_labels))) {
        apply_scale_filter();
    }
    if (fullscreen) {
        dim_text("Window Size is disabled while fullscreen is active.");
        return;
    }
    draw_window_size_combo(w, h);
}

void draw_runtime_section() {
    section_heading("Runtime");
    if (setting_checkbox("V-Sync", &vsync_enabled) && sdl_renderer) {
        SDL_RenderSetVSync(sdl_renderer, vsync_enabled ? 1 : 0);
    }
    setting_checkbox("Show Overlay", &overlay_visible);
    setting_checkbox("Smooth Slow Frames", &smooth_slow_frames);
    if (setting_slider("Speed %", &speed_percent, 10, 500)) reset_audio_buffer(true);
    begin_row();
    if (row_button("Reset Speed", true)) {
        speed_percent = 100;
        max_speed = false;
        reset_audio_buffer(true);
    }
    ImGui::TextWrapped("Effective Speed: %d%%", static_cast<int>(effective_speed_percent()));
    if (fast_forward_held) {
        dim_text("Fast forward shortcut is active.");
    } else if (max_speed) {
        dim_text("Max speed shortcut is active.");
    }
    setting_combo("Palette", &palette_index, palette_labels, count_of(palette_labels));
}

// A button whose action asks first where it would lose something (`ask`):
// the first press only asks, on the button itself (`question`, "Delete slot
// 2?"), with `warning` said under it, and the second press acts; with
// nothing to lose it acts at once. Moving the focus away, another `subject`
// or a closed menu forgets the first press. True when it acts.
bool asking_button(const char* label, bool first_of_row, bool ask, int32_t subject, const std::string& question,
                   const std::string& warning) {
    const int32_t frame = ImGui::GetFrameCount();
    const pending_press& pending = pending_confirmation;
    const bool same_button = pending.id != nullptr && std::strcmp(pending.id, label) == 0;
    bool armed = ask && same_button && pending.subject == subject && pending.last_frame >= frame - 1;
    bool acts = false;
    // As wide as the wider of its two labels: asking moves it nowhere, so
    // that the second press (a click in place) finds it where the first did.
    const float width =
        std::max(ImGui::CalcTextSize(label).x, ImGui::CalcTextSize(question.c_str()).x) +
        2 * ImGui::GetStyle().FramePadding.x;
    if (row_button(armed ? question.c_str() : label, first_of_row, width, label)) {
        acts = armed || !ask;
        armed = !acts;
    }
    armed = armed && ImGui::IsItemFocused();
    if (armed) {
        pending_confirmation = {label, subject, frame};
    } else if (same_button) {
        pending_confirmation = {};
    }
    if (armed) warning_text("%s", warning.c_str());
    return acts;
}

void draw_device_combo() {
    if (!begin_setting_combo(setting_label(output_device_setting), requested_audio_device_label())) return;
    std::string chosen;
    bool picked = combo_entry("System Default", requested_audio_device.empty());
    for (const std::string& name : audio_device_names) {
        if (combo_entry(name, name == requested_audio_device)) {
            chosen = name;
            picked = true;
        }
    }
    ImGui::EndCombo();
    if (!picked) return;
    requested_audio_device = chosen;
    save_runtime_prefs();
    reopen_audio_device(true);
}

void draw_audio_settings() {
    section_heading("Audio");
    if (setting_checkbox(audio_output_setting, &audio_output_enabled)) {
        reset_audio_buffer(true);
        save_runtime_prefs();
    }
    bool muted = audio_muted.load(std::memory_order_relaxed);
    if (setting_checkbox(mute_setting, &muted)) {
        audio_muted.store(muted, std::memory_order_relaxed);
        save_runtime_prefs();
    }
    int volume = audio_volume_percent.load(std::memory_order_relaxed);
    if (setting_slider(volume_setting, &volume, 0, 200)) {
        audio_volume_percent.store(volume, std::memory_order_relaxed);
        save_runtime_prefs();
    }
    draw_device_combo();
    // Shown as it is, also a latency from the preferences outside the
    // slider's range (any up to 4294967295 ms is taken there).
    uint32_t latency = audio_latency_ms;
    if (setting_slider_u32(latency_setting, &latency, 20, 250)) {
        audio_latency_ms = latency;
        update_audio_thresholds();
        reset_audio_buffer(true);
        save_runtime_prefs();
    }
}

void draw_audio_status() {
    begin_row();
    if (row_button("Refresh Devices", true)) refresh_audio_devices();
    if (row_button("Reconnect Audio", false)) reopen_audio_device(true);
    if (row_button("Clear Audio Buffer", false)) reset_audio_buffer(true);
    ImGui::TextWrapped("Requested Output: %s", requested_audio_device_label().c_str());
    ImGui::TextWrapped("Active Output: %s", active_audio_device.empty() ? "Unavailable" : active_audio_device.c_str());
    if (!requested_audio_device_available()) {
        dim_text("Requested device is unavailable. Using the default output when possible.");
    }
    ImGui::TextWrapped("Ring Buffer: %u / %u samples", get_audio_ring_fill(), get_audio_ring_capacity());
    ImGui::TextWrapped("Device: %u Hz, device buffer %u, start %u, low-water %u", audio_device_rate,
                       audio_device_buffer, audio_start_threshold, audio_low_water);
    if (const char* paused = audio_speed_pause_text()) dim_text("%s", paused);
    begin_row();
    if (asking_button("Reset Audio", true, !audio_prefs_at_defaults(), 0, "Reset audio?",
                      "Press again to set every audio setting back to its default.")) {
        reset_audio_settings();
    }
}

void draw_savestate_section() {
    section_heading("Savestates");
    int shown_slot = savestate_slot + 1;
    if (setting_slider(active_slot_setting, &shown_slot, 1, savestate_slot_count)) {
        savestate_slot = std::clamp(shown_slot, 1, static_cast<int>(savestate_slot_count)) - 1;
        save_runtime_prefs();
    }
    begin_row();
    if (row_button("Save State (F5)", true)) save_state_slot(active_context, savestate_slot);
    if (row_button("Load State (F8)", false)) load_state_slot(active_context, savestate_slot);
    std::string path;
    probe_state_slot(active_context, savestate_slot, &path);
    const std::string slot = std::to_string(savestate_slot + 1);
    if (asking_button("Delete Slot", false, slot_holds_savestate_file(active_context, savestate_slot), savestate_slot,
                      "Delete slot " + slot + "?", "Press again to delete the savestate in slot " + slot + ".")) {
        delete_state_slot(active_context, savestate_slot);
    }
    ImGui::TextWrapped("Slot File: %s", path.empty() ? "(unavailable)" : path.c_str());
    ImGui::TextWrapped("Slot Status: %s", slot_status_text(active_context, savestate_slot).c_str());
    // The status line, or where it would start: one line high at least.
    const float top = ImGui::GetCursorScreenPos().y;
    float bottom = top + ImGui::GetTextLineHeight();
    if (!status_message.empty()) {
        ImGui::TextWrapped("%s", status_message.c_str());
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    }
    ImRect shown = ImGui::GetCurrentWindow()->InnerClipRect;
    if (ImGuiWindow* menu = ImGui::GetCurrentWindow()->ParentWindow) shown.ClipWith(menu->InnerClipRect);
    // ImGui's scrolling may leave the last pixel row of a line outside.
    status_line_shown = {ImGui::GetFrameCount(), top >= shown.Min.y && bottom <= shown.Max.y + 1};
}

// One slot button of a binding row and its Clear button, which follows on
// the same line when it fits there.
void draw_binding_slot(int32_t device, const input_binding (&table)[action_count][binding_slot_count],
                       int32_t action, int32_t slot, float slot_width, float clear_width) {
    ImGui::PushID(slot);
    bool capturing = capture_active && capture_device == device && capture_action == action && capture_slot == slot;
    // The id stays the slot's whatever the label says, so the focus stays on
    // the button while its binding is captured and changed.
    const std::string text = capturing ? "Press Input..." : binding_display_text(table[action][slot]);
    if (fitted_button(text, "binding", slot_width) && !capture_completion_held()) {
        begin_binding_capture(device, action, slot);
    }
    if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + clear_width <= content_right()) {
        ImGui::SameLine();
    }
    const bool cleared = ImGui::Button("Clear", ImVec2(clear_width, 0));
    note_control();
    if (cleared) assign_binding(device, action, slot, make_binding(binding_none, 0));
    ImGui::PopID();
}

// Under a binding row: what else each of its inputs does ("M is also Toggle
// Mute").
void draw_binding_conflicts(int32_t device, int32_t action) {
    for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
        const std::string conflict = binding_conflict_text(device, action, slot);
        if (!conflict.empty()) warning_text("%s", conflict.c_str());
    }
}

// The bindings of `device` for the actions from `first_action` to before
// `end_action`, under the title of their table.
void draw_binding_table(int32_t device, const input_binding (&table)[action_count][binding_slot_count],
                        int32_t first_action, int32_t end_action) {
    const char* title = binding_table_title(device, first_action);
    begin_heading();
    ImGui::TextDisabled("%s", title);
    const ImGuiStyle& style = ImGui::GetStyle();
    float avail = ImGui::GetContentRegionAvail().x;
    bool narrow = avail < narrow_table_width;
    for (int32_t action = first_action; action < end_action; ++action) {
        begin_row();
        ImGui::PushID(title);
        ImGui::PushID(action);
        float clear_width = ImGui::CalcTextSize("Clear").x + 2 * style.FramePadding.x + 12;
        if (narrow) {
            ImGui::TextWrapped("%s", action_label(action));
            // The slot takes what Clear leaves on the line while that is at
            // least Clear's width; else the whole line, and Clear wraps.
            float slot_width = avail - clear_width - style.ItemSpacing.x;
            if (slot_width < clear_width) slot_width = avail;
            for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
                draw_binding_slot(device, table, action, slot, slot_width, clear_width);
            }
        } else {
            ImGui::Text("%s", action_label(action));
            float label_column = avail * 0.26f;
            float slot_width =
                std::max((avail - label_column - 2 * clear_width - 4 * style.ItemSpacing.x) / 2, min_slot_width);
            ImGui::SameLine(label_column);
            draw_binding_slot(device, table, action, 0, slot_width, clear_width);
            ImGui::SameLine();
            draw_binding_slot(device, table, action, 1, slot_width, clear_width);
        }
        draw_binding_conflicts(device, action);
        ImGui::PopID();
        ImGui::PopID();
    }
}

void draw_controls_section(const std::string& toggle_inputs) {
    section_heading("Controls");
    if (!sdl_controller) {
        dim_text("No controller detected.");
    } else {
        ImGui::TextWrapped("Detected Controller: %s", controller_name.c_str());
        dim_text("Profile: %s", controller_type_name(controller_type));
    }
    draw_binding_table(capture_keyboard, keyboard_bindings, 0, action_fast_forward);
    ImGui::Spacing();
    draw_binding_table(capture_controller, controller_bindings, 0, action_fast_forward);
    ImGui::Spacing();
    draw_binding_table(capture_keyboard, keyboard_bindings, action_fast_forward, action_count);
    ImGui::Spacing();
    draw_binding_table(capture_controller, controller_bindings, action_fast_forward, action_count);
    if (capture_active) {
        begin_heading();
        ImGui::Separator();
        dim_text("Waiting for %s input for %s slot %d", capture_device == capture_keyboard ? "keyboard" : "controller",
                 action_label(capture_action), capture_slot + 1);
        if (row_button("Cancel Capture", true)) cancel_binding_capture();
    }
    begin_row();
    if (asking_button("Reset Controls", true, !bindings_at_defaults(), 0, "Reset controls?",
                      "Press again to set every keyboard and controller binding back to its default.")) {
        reset_control_bindings();
    }
    dim_text("Shortcut bindings can also control fast forward, max speed, savestates, overlay, mute, and the menu.");
    ImGui::Bullet();
    ImGui::TextWrapped("%s: Settings Menu", toggle_inputs.c_str());
    ImGui::Bullet();
    ImGui::TextWrapped("F2, F3: %s (none in this build)", game_panel_words);
}

const interpreter_hotspot* top_hotspot(const machine_context* ctx) {
    const interpreter_hotspot& first = ctx->hotspots[0];
    return (first.used && first.entries > 0) ? &first : nullptr;
}

void draw_interpreter_section(const machine_context* ctx) {
    if (!has_interpreter_stats(ctx)) return;
    auto u64 = [](uint64_t value) { return static_cast<unsigned long long>(value); };
    ImGui::Separator();
    dim_text("Interpreter Fallback");
    ImGui::TextWrapped("Frame Fallbacks: %u", ctx->frame_fallbacks);
    ImGui::TextWrapped("Interp Entries: %llu", u64(ctx->interpreter_entries));
    ImGui::TextWrapped("Total Fallbacks: %llu", u64(ctx->dispatch_fallbacks));
    ImGui::TextWrapped("Interp Instr: frame %llu total %llu", u64(ctx->frame_interpreter_instructions),
                       u64(ctx->interpreter_instructions));
    ImGui::TextWrapped("Interp Cycles: frame %llu total %llu", u64(ctx->frame_interpreter_cycles),
                       u64(ctx->interpreter_cycles));
    if (const interpreter_hotspot* hot = top_hotspot(ctx)) {
        ImGui::TextWrapped("Top Hotspot: %03X:%04X", hot->bank, hot->address);
        ImGui::TextWrapped("Hits %llu Instr %llu Cycles %llu", u64(hot->entries), u64(hot->instructions),
                           u64(hot->cycles));
    }
    if (ctx->coverage_gap_seen) {
        ImGui::TextWrapped("Coverage Gap: %02X at %03X:%04X", ctx->coverage_gap_opcode, ctx->coverage_gap_bank,
                           ctx->coverage_gap_address);
    }
}

// The row of buttons under the list, on one line: of equal widths while
// every label fits its share; else as wide as their labels (the last one
// takes the rest) when they fit so; else of equal widths with shortened
// labels.
void draw_menu_buttons() {
    ImGui::Separator();
    constexpr const char* reset_label = "Reset Display";
    constexpr const char* launcher_label = "Return to Launcher";
    constexpr const char* quit_label = "Quit";
    std::vector<const char*> labels = {reset_label};
    if (launcher_mode) labels.push_back(launcher_label);
    labels.push_back(quit_label);
    const int32_t n = static_cast<int32_t>(labels.size());
    const ImGuiStyle& style = ImGui::GetStyle();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float equal = (avail - style.ItemSpacing.x * (n - 1)) / n;
    std::vector<float> natural(labels.size());
    float total = style.ItemSpacing.x * (n - 1);
    bool shares_fit = true;
    for (int32_t i = 0; i < n; ++i) {
        natural[i] = ImGui::CalcTextSize(labels[i]).x + 2 * style.FramePadding.x;
        total += natural[i];
        shares_fit = shares_fit && natural[i] <= equal;
    }
    const bool own_widths = !shares_fit && total <= avail;
    for (int32_t i = 0; i < n; ++i) {
        float width = own_widths ? natural[i] + (i == n - 1 ? avail - total : 0) : equal;
        if (i > 0) ImGui::SameLine();
        if (!row_button(labels[i], true, width)) continue;
        if (labels[i] == reset_label) {
            reset_display_settings();
        } else {
            exit_request = labels[i] == launcher_label ? 1 : 0;
            push_quit_event();
        }
    }
}

// Everything above the row of buttons scrolls, the title and Resume too: in
// a small window they would otherwise take the list's place, and the arrow
// keys could not move from Resume into a list that shows no setting yet
// (navigation enters a scrolled region only at an item it shows).
void draw_menu_contents(bool opening) {
    // The list takes all the height the row of buttons below leaves: the
    // spacing after the list, the separator's and the buttons' own row.
    const ImGuiStyle& style = ImGui::GetStyle();
    float footer_height = 2 * style.ItemSpacing.y + ImGui::GetFrameHeight();
    ImGui::BeginChild("SettingsScroll", ImVec2(0, -footer_height), false, ImGuiWindowFlags_NavFlattened);
    begin_list_rows(opening);
    ImGui::Text("Velvetrun");
    ImGui::TextDisabled("Settings");
    begin_row();
    if (row_button("Resume", false)) menu_open = false;
    if (menu_focus.to_top) {
        menu_focus.to_top = false;
        focus_on(ImGui::GetItemID(), rows.list);
    }
    ImGui::Separator();
    const std::string toggle_inputs = menu_toggle_inputs();
    ImGui::TextWrapped("Toggle menu: %s", toggle_inputs.c_str());
    ImGui::Separator();
    ImGui::TextWrapped("Performance: %.1f FPS", game_frame_rate(platform_now_ms()));
    draw_graphics_section();
    draw_runtime_section();
    draw_audio_settings();
    draw_audio_status();
    draw_savestate_section();
    draw_controls_section(toggle_inputs);
    draw_interpreter_section(active_context);
    end_list_rows();
    ImGui::EndChild();
    draw_menu_buttons();
}

// Keeps where the focus is for the menu's next opening; the focus kept from
// the last opening that no control took any more goes to the first one in
// the next frame.
void keep_menu_focus(bool opening, ImGuiWindow* menu) {
    ImGuiContext& g = *GImGui;
    if (opening && menu_focus.id != 0 && !g.NavIdIsAlive) {
        menu_focus.to_top = true;
        return;
    }
    if (g.NavWindow != menu && (!g.NavWindow || g.NavWindow->ParentWindow != menu)) return;
    menu_focus.id = g.NavId;
    menu_focus.in_list = g.NavWindow != menu;
}

struct overlay_line {
    std::string text;
    bool separator_before;
};

std::string formatted(const char* format, ...) IM_FMTARGS(1);
std::string formatted(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The overlay's lines, most important first.
std::vector<overlay_line> overlay_lines() {
    std::vector<overlay_line> lines;
    auto add = [&lines](std::string text, bool separator_before = false) {
        lines.push_back({std::move(text), separator_before});
    };
    add(formatted("FPS: %.1f", game_frame_rate(platform_now_ms())));
    add(overlay_menu_hint);
    add(overlay_toggle_hint_text());
    int32_t mode = std::clamp(scaling_mode, 0, count_of(scaling_mode_labels) - 1);
    add(formatted("Viewport: %d x %d (%s)", viewport.w, viewport.h, scaling_mode_labels[mode]));
    if (paced_slices == 0) return lines;
    add(formatted("Render: %.1fms, VSync: %.1fms", render_ms_total / paced_slices, vsync_ms_total / paced_slices));
    add(formatted("Upload: %.2f Compose: %.2f Present: %.2f", timing.upload_ms, timing.compose_ms,
                  timing.present_ms));
    add(formatted("AudioBuf: %u/%u, Underruns:%u", get_audio_ring_fill(), get_audio_ring_capacity(),
                  audio_underrun_count()));
    add(formatted("Smooth Slow Frames: %s", smooth_slow_frames ? "On" : "Off"));
    add(audio_stats_overlay_text());
    const machine_context* ctx = active_context;
    if (!has_interpreter_stats(ctx)) return lines;
    add(formatted("Interp: frame %u total %llu entries %llu", ctx->frame_fallbacks,
                  static_cast<unsigned long long>(ctx->dispatch_fallbacks),
                  static_cast<unsigned long long>(ctx->interpreter_entries)),
        true);
    if (const interpreter_hotspot* hot = top_hotspot(ctx)) {
        add(formatted("Hotspot: %03X:%04X (%llu hits)", hot->bank, hot->address,
                      static_cast<unsigned long long>(hot->entries)));
    }
    return lines;
}

}  // namespace

std::string window_size_text(int32_t w, int32_t h) {
    const bool whole_scale = w > 0 && w % screen_width == 0 && h == w / screen_width * screen_height;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (whole_scale) return std::to_string(w / screen_width) + "x (" + size + ")";
    return "Custom (" + size + ")";
}

const std::vector<menu_row_extent>& menu_list_rows() { return last_drawn_rows; }

bool menu_shows_status_line() {
    return menu_open && ImGui::GetCurrentContext() && status_line_shown.frame == ImGui::GetFrameCount() &&
           status_line_shown.whole;
}

float menu_ui_scale(float display_w, float display_h) {
    return display_scale(display_w, display_h, 720.0f, 0.95f, 1.25f);
}

bool has_interpreter_stats(const machine_context* ctx) {
    return ctx && (ctx->dispatch_fallbacks > 0 || ctx->interpreter_entries > 0 || ctx->coverage_gap_seen);
}

void draw_settings_menu() {
    ImGuiIO& io = ImGui::GetIO();
    // Paddings in whole pixels: text drawn at fractional positions blurs.
    const float factor = io.FontGlobalScale * menu_padding_factor(io.DisplaySize.x, io.DisplaySize.y);
    auto s_px = [factor](float size) { return std::max(1.0f, std::floor(size * factor)); };
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    // Player messages take a band below the menu: they hide none of it.
    const float menu_height = io.DisplaySize.y - notice_band_height();
    ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x, menu_height), ImGuiCond_Always);
    // The messages are drawn over everything, the menu's dropdown lists and
    // tooltips too, which ImGui keeps inside the viewport: while the menu is
    // drawn the viewport ends where the band starts, so that those open
    // above it. The whole window is the viewport again for the drawing.
    ImGuiViewportP* viewport = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
    const ImVec2 viewport_size = viewport->Size;
    viewport->Size.y = std::max(1.0f, menu_height);
    viewport->UpdateWorkRect();
    ImGui::SetNextWindowBgAlpha(menu_background_alpha);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(s_px(18), s_px(16)));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(s_px(14), s_px(10)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(s_px(10), s_px(10)));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, s_px(18));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    // The menu opens when it was not drawn in the frame before.
    const bool opening = menu_focus.frame != ImGui::GetFrameCount() - 1;
    menu_focus.frame = ImGui::GetFrameCount();
    if (ImGui::Begin("Velvetrun", &menu_open, flags)) {
        if (opening && menu_focus.id != 0 && !menu_focus.in_list) focus_on(menu_focus.id, ImGui::GetCurrentWindow());
        draw_menu_contents(opening);
        keep_menu_focus(opening, ImGui::GetCurrentWindow());
    }
    ImGui::End();
    ImGui::PopStyleVar(6);
    viewport->Size = viewport_size;
    viewport->UpdateWorkRect();
    // A capture belongs to the menu that shows it: once a control closed the
    // menu (Resume clicked), the game's next key must not become a binding.
    if (!menu_open && capture_active) cancel_binding_capture();
}

namespace {

// The overlay's distance from the window's corner, its padding and its line
// spacing, in whole pixels at the interface's scale.
struct overlay_spacing {
    float margin;
    ImVec2 padding, spacing;
};

overlay_spacing overlay_spacing_now() {
    ImGuiIO& io = ImGui::GetIO();
    const float factor = io.FontGlobalScale * menu_padding_factor(io.DisplaySize.x, io.DisplaySize.y);
    auto s_px = [factor](float size) { return std::max(1.0f, std::floor(size * factor)); };
    return {s_px(overlay_margin), ImVec2(s_px(8), s_px(8)), ImVec2(s_px(8), s_px(4))};
}

}  // namespace

float overlay_least_bottom() {
    const overlay_spacing box = overlay_spacing_now();
    return box.margin + 2 * box.padding.y + ImGui::GetTextLineHeight();
}

void draw_overlay() {
    ImGuiIO& io = ImGui::GetIO();
    const overlay_spacing box = overlay_spacing_now();
    const float margin = box.margin;
    const ImVec2 padding = box.padding;
    const ImVec2 spacing = box.spacing;
    // Player messages and the Saves off mark take a band below the overlay
    // (which keeps the gap above them).
    const float below = std::max(notice_band_height(), margin);
    const ImVec2 most(std::max(1.0f, io.DisplaySize.x - 2 * margin),
                      std::max(1.0f, io.DisplaySize.y - below - margin));
    ImGui::SetNextWindowPos(ImVec2(margin, margin), ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), most);
    ImGui::SetNextWindowBgAlpha(overlay_background_alpha);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, spacing);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                             ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("Overlay", nullptr, flags)) {
        report_audio_buffer_stats();
        // Every line wraps inside the window; the lines that follow the
        // first show only while they fit whole.
        const float wrap_width = std::max(1.0f, most.x - 2 * padding.x);
        ImGui::PushTextWrapPos(padding.x + wrap_width);
        float height = 2 * padding.y - spacing.y;
        for (const overlay_line& line : overlay_lines()) {
            float needed = spacing.y + ImGui::CalcTextSize(line.text.c_str(), nullptr, false, wrap_width).y;
            if (line.separator_before) needed += 1 + spacing.y;
            if (height > 2 * padding.y && height + needed > most.y) break;
            height += needed;
            if (line.separator_before) ImGui::Separator();
            ImGui::TextUnformatted(line.text.c_str());
        }
        ImGui::PopTextWrapPos();
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
}
