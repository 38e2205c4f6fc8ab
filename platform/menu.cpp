// The settings menu and the overlay, drawn with Dear ImGui inside the
// presenter's ImGui frame. They hold no state of their own: every control
// reads the module variable it shows and writes it back when changed.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "imgui_compat.h"
#include "platform_state.h"

namespace {

const char* const scaling_mode_labels[] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill", "Stretch"};
const char* const scale_filter_labels[] = {"Nearest", "Linear"};
const char* const palette_labels[] = {"Original (Green)", "Black & White (Pocket)", "Amber (Plasma)"};

constexpr const char* overlay_menu_hint = "Press ESC for Menu";
constexpr const char* overlay_toggle_hint = "Use F1 or a shortcut binding for Overlay";

constexpr int32_t window_size_choices = 8;  // 1x to 8x

constexpr float narrow_table_width = 720.0f;
constexpr float min_slot_width = 120.0f;

// Below this size (the window's smaller side, in pixels) the menu's paddings
// shrink in proportion, down to the factor below, so that a small window
// keeps most of its height for the settings list; text keeps its size.
constexpr float full_padding_size = 480.0f;
constexpr float min_padding_factor = 0.35f;

template <size_t n>
constexpr int32_t count_of(const char* const (&)[n]) {
    return static_cast<int32_t>(n);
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

// The inputs that open and close the menu: Escape, the keys bound to the
// menu action, and the controller's Guide button.
std::string menu_toggle_inputs() {
    std::vector<std::string> inputs = {"Escape"};
    for (const input_binding& binding : keyboard_bindings[action_toggle_menu]) {
        if (binding.kind == binding_key) inputs.push_back(binding_display_text(binding));
    }
    inputs.push_back(button_label_guide());
    std::string text = inputs.front();
    for (size_t i = 1; i < inputs.size(); ++i) text += (i + 1 == inputs.size() ? " or " : ", ") + inputs[i];
    return text;
}

void push_quit_event() {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

// The Window Size setting shows the window's size as it is now, also after
// the window was resized by hand, and is wide enough for it in a narrow
// window; choosing a scale resizes the window.
void draw_window_size_combo(int w, int h) {
    const std::string current = window_size_text(w, h);
    const float shown_width =
        ImGui::CalcTextSize(current.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight();
    ImGui::SetNextItemWidth(std::max(ImGui::CalcItemWidth(), std::ceil(shown_width)));
    if (!ImGui::BeginCombo("Window Size", current.c_str())) return;
    int32_t chosen = 0;
    for (int32_t scale = 1; scale <= window_size_choices; ++scale) {
        const bool selected = w == screen_width * scale && h == screen_height * scale;
        if (ImGui::Selectable(window_size_text(screen_width * scale, screen_height * scale).c_str(), selected)) {
            chosen = scale;
        }
        if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
    if (chosen == 0) return;
    window_scale = chosen;
    apply_window_scale();
}

void draw_graphics_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Graphics");
    int w = 0;
    int h = 0;
    if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
    ImGui::Text("Window: %d x %d", w, h);
    ImGui::Text("Viewport: %d x %d (%.2fx)", viewport.w, viewport.h, viewport.w / 160.0);
    bool want_fullscreen = fullscreen;
    if (ImGui::Checkbox("Fullscreen", &want_fullscreen)) set_fullscreen(want_fullscreen);
    if (ImGui::Combo("Scaling Mode", &scaling_mode, scaling_mode_labels, count_of(scaling_mode_labels))) {
        update_viewport();
    }
    if (ImGui::Combo("Scale Filter", &scale_filter, scale_filter_labels, count_of(scale_filter_labels))) {
        apply_scale_filter();
    }
    if (fullscreen) {
        ImGui::TextDisabled("Window Size is disabled while fullscreen is active.");
        return;
    }
    draw_window_size_combo(w, h);
}

void draw_runtime_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Runtime");
    if (ImGui::Checkbox("V-Sync", &vsync_enabled) && sdl_renderer) {
        SDL_RenderSetVSync(sdl_renderer, vsync_enabled ? 1 : 0);
    }
    ImGui::Checkbox("Show Overlay", &overlay_visible);
    ImGui::Checkbox("Smooth Slow Frames", &smooth_slow_frames);
    if (ImGui::SliderInt("Speed %", &speed_percent, 10, 500, "%d")) reset_audio_buffer(true);
    if (ImGui::Button("Reset Speed")) {
        speed_percent = 100;
        max_speed = false;
        reset_audio_buffer(true);
    }
    ImGui::Text("Effective Speed: %d%%", static_cast<int>(effective_speed_percent()));
    if (fast_forward_held) {
        ImGui::TextDisabled("Fast forward shortcut is active.");
    } else if (max_speed) {
        ImGui::TextDisabled("Max speed shortcut is active.");
    }
    ImGui::Combo("Palette", &palette_index, palette_labels, count_of(palette_labels));
}

void draw_device_combo() {
    std::string preview = requested_audio_device_label();
    if (!ImGui::BeginCombo("Output Device", preview.c_str())) return;
    std::string chosen;
    bool picked = false;
    bool is_default = requested_audio_device.empty();
    if (ImGui::Selectable("System Default", is_default)) picked = true;
    if (is_default) ImGui::SetItemDefaultFocus();
    for (const std::string& name : audio_device_names) {
        bool selected = name == requested_audio_device;
        if (ImGui::Selectable(name.c_str(), selected)) {
            chosen = name;
            picked = true;
        }
        if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
    if (!picked) return;
    requested_audio_device = chosen;
    save_runtime_prefs();
    reopen_audio_device(true);
}

void draw_audio_settings() {
    ImGui::Separator();
    ImGui::TextDisabled("Audio");
    if (ImGui::Checkbox("Enable Audio Output", &audio_output_enabled)) {
        reset_audio_buffer(true);
        save_runtime_prefs();
    }
    bool muted = audio_muted.load(std::memory_order_relaxed);
    if (ImGui::Checkbox("Mute", &muted)) {
        audio_muted.store(muted, std::memory_order_relaxed);
        save_runtime_prefs();
    }
    int volume = audio_volume_percent.load(std::memory_order_relaxed);
    if (ImGui::SliderInt("Master Volume (%)", &volume, 0, 200, "%d")) {
        audio_volume_percent.store(volume, std::memory_order_relaxed);
        save_runtime_prefs();
    }
    draw_device_combo();
    int latency = static_cast<int>(audio_latency_ms);
    if (ImGui::SliderInt("Target Audio Latency (ms)", &latency, 20, 250, "%d")) {
        audio_latency_ms = static_cast<uint32_t>(latency);
        update_audio_thresholds();
        reset_audio_buffer(true);
        save_runtime_prefs();
    }
}

void draw_audio_status() {
    if (ImGui::Button("Refresh Devices")) refresh_audio_devices();
    ImGui::SameLine();
    if (ImGui::Button("Reconnect Audio")) reopen_audio_device(true);
    ImGui::SameLine();
    if (ImGui::Button("Clear Audio Buffer")) reset_audio_buffer(true);
    ImGui::Text("Requested Output: %s", requested_audio_device_label().c_str());
    ImGui::Text("Active Output: %s", active_audio_device.empty() ? "Unavailable" : active_audio_device.c_str());
    if (!requested_audio_device_available()) {
        ImGui::TextDisabled("Requested device is unavailable. Using the default output when possible.");
    }
    ImGui::Text("Ring Buffer: %u / %u samples", get_audio_ring_fill(), get_audio_ring_capacity());
    ImGui::Text("Device: %u Hz, device buffer %u, start %u, low-water %u", audio_device_rate, audio_device_buffer,
                audio_start_threshold, audio_low_water);
    if (effective_speed_percent() != 100) ImGui::TextDisabled("Audio output pauses while Speed %% is not 100.");
    if (ImGui::Button("Reset Audio")) reset_audio_settings();
}

void draw_savestate_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Savestates");
    int shown_slot = savestate_slot + 1;
    if (ImGui::SliderInt("Active Slot", &shown_slot, 1, savestate_slot_count, "%d")) {
        savestate_slot = std::clamp(shown_slot, 1, static_cast<int>(savestate_slot_count)) - 1;
        save_runtime_prefs();
    }
    if (ImGui::Button("Save State (F5)")) save_state_slot(active_context, savestate_slot);
    ImGui::SameLine();
    if (ImGui::Button("Load State (F8)")) load_state_slot(active_context, savestate_slot);
    ImGui::SameLine();
    if (ImGui::Button("Delete Slot")) delete_state_slot(active_context, savestate_slot);
    std::string path;
    bool present = probe_state_slot(active_context, savestate_slot, &path);
    ImGui::Text("Slot File: %s", path.empty() ? "(unavailable)" : path.c_str());
    ImGui::Text("Slot Status: %s", present ? "Present" : "Empty");
    if (!status_message.empty()) ImGui::TextWrapped("%s", status_message.c_str());
}

// One slot button of a binding row and its Clear button.
void draw_binding_slot(int32_t device, const input_binding (&table)[action_count][binding_slot_count],
                       int32_t action, int32_t slot, float slot_width, float clear_width) {
    ImGui::PushID(slot);
    bool capturing = capture_active && capture_device == device && capture_action == action && capture_slot == slot;
    // The id stays the slot's whatever the label says, so the focus stays on
    // the button while its binding is captured and changed.
    std::string text = capturing ? "Press Input..." : binding_display_text(table[action][slot]);
    text += "###binding";
    if (ImGui::Button(text.c_str(), ImVec2(slot_width, 0)) && !capture_completion_held()) {
        begin_binding_capture(device, action, slot);
    }
    ImGui::SameLine();
    if (ImGui::Button("Clear", ImVec2(clear_width, 0))) {
        assign_binding(device, action, slot, make_binding(binding_none, 0));
    }
    ImGui::PopID();
}

void draw_binding_table(const char* title, int32_t device,
                        const input_binding (&table)[action_count][binding_slot_count], int32_t first_action,
                        int32_t end_action) {
    ImGui::TextDisabled("%s", title);
    const ImGuiStyle& style = ImGui::GetStyle();
    float avail = ImGui::GetContentRegionAvail().x;
    bool narrow = avail < narrow_table_width;
    for (int32_t action = first_action; action < end_action; ++action) {
        ImGui::PushID(title);
        ImGui::PushID(action);
        ImGui::Text("%s", action_label(action));
        float clear_width = ImGui::CalcTextSize("Clear").x + 2 * style.FramePadding.x + 12;
        if (narrow) {
            float slot_width = std::max(avail - clear_width - style.ItemSpacing.x, min_slot_width);
            for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
                draw_binding_slot(device, table, action, slot, slot_width, clear_width);
            }
        } else {
            float label_column = avail * 0.26f;
            float slot_width =
                std::max((avail - label_column - 2 * clear_width - 4 * style.ItemSpacing.x) / 2, min_slot_width);
            ImGui::SameLine(label_column);
            draw_binding_slot(device, table, action, 0, slot_width, clear_width);
            ImGui::SameLine();
            draw_binding_slot(device, table, action, 1, slot_width, clear_width);
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

void draw_controls_section(const std::string& toggle_inputs) {
    ImGui::Separator();
    ImGui::TextDisabled("Controls");
    if (!sdl_controller) {
        ImGui::TextDisabled("No controller detected.");
    } else {
        ImGui::Text("Detected Controller: %s", controller_name.c_str());
        ImGui::TextDisabled("Profile: %s", controller_type_name(controller_type));
    }
    draw_binding_table("Keyboard Gameplay", capture_keyboard, keyboard_bindings, 0, action_fast_forward);
    ImGui::Spacing();
    draw_binding_table("Controller Gameplay", capture_controller, controller_bindings, 0, action_fast_forward);
    ImGui::Spacing();
    draw_binding_table("Keyboard Shortcuts", capture_keyboard, keyboard_bindings, action_fast_forward, action_count);
    ImGui::Spacing();
    draw_binding_table("Controller Shortcuts", capture_controller, controller_bindings, action_fast_forward,
                       action_count);
    if (capture_active) {
        ImGui::Separator();
        ImGui::TextDisabled("Waiting for %s input for %s slot %d",
                            capture_device == capture_keyboard ? "keyboard" : "controller",
                            action_label(capture_action), capture_slot + 1);
        if (ImGui::Button("Cancel Capture")) cancel_binding_capture();
    }
    if (ImGui::Button("Reset Controls")) reset_control_bindings();
    ImGui::TextDisabled(
        "Shortcut bindings can also control fast forward, max speed, savestates, overlay, mute, and the menu.");
    ImGui::BulletText("%s: Settings Menu", toggle_inputs.c_str());
    ImGui::BulletText("F2, F3: game panel of an extension (none in this build)");
}

const interpreter_hotspot* top_hotspot(const machine_context* ctx) {
    const interpreter_hotspot& first = ctx->hotspots[0];
    return (first.used && first.entries > 0) ? &first : nullptr;
}

void draw_interpreter_section(const machine_context* ctx) {
    if (!has_interpreter_stats(ctx)) return;
    auto u64 = [](uint64_t value) { return static_cast<unsigned long long>(value); };
    ImGui::Separator();
    ImGui::TextDisabled("Interpreter Fallback");
    ImGui::Text("Frame Fallbacks: %u", ctx->frame_fallbacks);
    ImGui::Text("Interp Entries: %llu", u64(ctx->interpreter_entries));
    ImGui::Text("Total Fallbacks: %llu", u64(ctx->dispatch_fallbacks));
    ImGui::Text("Interp Instr: frame %llu total %llu", u64(ctx->frame_interpreter_instructions),
                u64(ctx->interpreter_instructions));
    ImGui::Text("Interp Cycles: frame %llu total %llu", u64(ctx->frame_interpreter_cycles),
                u64(ctx->interpreter_cycles));
    if (const interpreter_hotspot* hot = top_hotspot(ctx)) {
        ImGui::Text("Top Hotspot: %03X:%04X", hot->bank, hot->address);
        ImGui::Text("Hits %llu Instr %llu Cycles %llu", u64(hot->entries), u64(hot->instructions), u64(hot->cycles));
    }
    if (ctx->coverage_gap_seen) {
        ImGui::Text("Coverage Gap: %02X at %03X:%04X", ctx->coverage_gap_opcode, ctx->coverage_gap_bank,
                    ctx->coverage_gap_address);
    }
}

void draw_menu_buttons() {
    ImGui::Separator();
    int32_t n = launcher_mode ? 3 : 2;
    float spacing = ImGui::GetStyle().ItemSpacing.x;
    float width = (ImGui::GetContentRegionAvail().x - spacing * (n - 1)) / n;
    if (ImGui::Button("Reset Display", ImVec2(width, 0))) reset_display_settings();
    if (launcher_mode) {
        ImGui::SameLine();
        if (ImGui::Button("Return to Launcher", ImVec2(width, 0))) {
            exit_request = 1;
            push_quit_event();
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Quit", ImVec2(width, 0))) {
        exit_request = 0;
        push_quit_event();
    }
}

// Everything above the row of buttons scrolls, the title and Resume too: in
// a small window they would otherwise take the list's place, and the arrow
// keys could not move from Resume into a list that shows no setting yet
// (navigation enters a scrolled region only at an item it shows).
void draw_menu_contents() {
    // The list takes all the height the row of buttons below leaves: the
    // spacing after the list, the separator's and the buttons' own row.
    const ImGuiStyle& style = ImGui::GetStyle();
    float footer_height = 2 * style.ItemSpacing.y + ImGui::GetFrameHeight();
    ImGui::BeginChild("SettingsScroll", ImVec2(0, -footer_height), false, ImGuiWindowFlags_NavFlattened);
    ImGui::Text("Velvetrun");
    ImGui::TextDisabled("Settings");
    ImGui::SameLine();
    if (ImGui::Button("Resume")) menu_open = false;
    ImGui::Separator();
    const std::string toggle_inputs = menu_toggle_inputs();
    ImGui::TextWrapped("Toggle menu: %s", toggle_inputs.c_str());
    ImGui::Separator();
    ImGui::Text("Performance: %.1f FPS", ImGui::GetIO().Framerate);
    draw_graphics_section();
    draw_runtime_section();
    draw_audio_settings();
    draw_audio_status();
    draw_savestate_section();
    draw_controls_section(toggle_inputs);
    draw_interpreter_section(active_context);
    ImGui::EndChild();
    draw_menu_buttons();
}

}  // namespace

std::string window_size_text(int32_t w, int32_t h) {
    const bool whole_scale = w > 0 && w % screen_width == 0 && h == w / screen_width * screen_height;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (whole_scale) return std::to_string(w / screen_width) + "x (" + size + ")";
    return "Custom (" + size + ")";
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
    ImGui::SetNextWindowSize(io.DisplaySize, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.96f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(s_px(18), s_px(16)));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(s_px(14), s_px(10)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(s_px(10), s_px(10)));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, s_px(18));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Velvetrun", &menu_open, flags)) draw_menu_contents();
    ImGui::End();
    ImGui::PopStyleVar(6);
}

void draw_overlay() {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.35f);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                             ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("Overlay", nullptr, flags)) {
        report_audio_buffer_stats();
        ImGui::Text("FPS: %.1f", ImGui::GetIO().Framerate);
        ImGui::Text("%s", overlay_menu_hint);
        ImGui::Text("%s", overlay_toggle_hint);
        int32_t mode = std::clamp(scaling_mode, 0, count_of(scaling_mode_labels) - 1);
        ImGui::Text("Viewport: %d x %d (%s)", viewport.w, viewport.h, scaling_mode_labels[mode]);
        if (paced_slices > 0) {
            ImGui::Text("Render: %.1fms, VSync: %.1fms", render_ms_total / paced_slices, vsync_ms_total / paced_slices);
            ImGui::Text("Upload: %.2f Compose: %.2f Present: %.2f", timing.upload_ms, timing.compose_ms,
                        timing.present_ms);
            ImGui::Text("AudioBuf: %u/%u, Underruns:%u", get_audio_ring_fill(), get_audio_ring_capacity(),
                        audio_underrun_count());
            ImGui::Text("Smooth Slow Frames: %s", smooth_slow_frames ? "On" : "Off");
            ImGui::TextUnformatted(audio_stats_overlay_text());
            const machine_context* ctx = active_context;
            if (has_interpreter_stats(ctx)) {
                ImGui::Separator();
                ImGui::Text("Interp: frame %u total %llu entries %llu", ctx->frame_fallbacks,
                            static_cast<unsigned long long>(ctx->dispatch_fallbacks),
                            static_cast<unsigned long long>(ctx->interpreter_entries));
                if (const interpreter_hotspot* hot = top_hotspot(ctx)) {
                    ImGui::Text("Hotspot: %03X:%04X (%llu hits)", hot->bank, hot->address,
                                static_cast<unsigned long long>(hot->entries));
                }
            }
        }
    }
    ImGui::End();
}
