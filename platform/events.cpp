// The event pump and the joypad bytes: SDL events go to Dear ImGui and then
// to the action bindings, the menu toggles, controller and audio hot-plug and
// the window state; the input script's masks are applied after the events,
// and new presses in a group the game selects raise the joypad interrupt.
#include <algorithm>

#include <imgui_internal.h>

#include "core/bus.h"
#include "core/io_regs.h"
#include "diag/diag.h"
#include "imgui_compat.h"
#include "mods/mods.h"
#include "platform_state.h"

namespace {

// The game's joypad follows at once: it sees no key while the menu is open.
void toggle_menu() {
    menu_open = !menu_open;
    update_joypad_state();
}

// A dropdown of the menu is open: Escape closes it (ImGui takes the same key
// as its cancel) and leaves the menu open.
bool menu_dropdown_open() {
    return menu_open && ImGui::GetCurrentContext() &&
           ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

struct group_selection {
    bool dpad;
    bool buttons;
};

group_selection selected_groups(const machine_context* ctx) {
    uint8_t p1 = (ctx && ctx->io) ? ctx->io[reg_p1] : 0xFF;
    return {p1_selects_dpad(p1), p1_selects_buttons(p1)};
}

void send_port_event(machine_context* ctx, int32_t kind) {
    port_input_event event = {kind, 1};
    port_dispatch_input(ctx, &event);
}

// After a binding changed state: joypad, shortcuts, the port UI, and the
// joypad interrupt for a new press the game can see.
void after_bound_input(machine_context* ctx, uint8_t old_buttons, uint8_t old_dpad, bool press) {
    update_joypad_state();
    process_shortcuts(ctx);
    bool taken = route_input_to_port_ui(ctx, old_dpad, old_buttons);
    if (!ctx || taken || !press) return;
    group_selection groups = selected_groups(ctx);
    if (new_press_in_selected_group(old_dpad, old_buttons, joypad_state[1], joypad_state[0], groups.dpad,
                                    groups.buttons)) {
        request_joypad_interrupt(ctx);
    }
}

// While the menu is open its own inputs act there only: a press of one
// reaches no binding, whatever the bindings say. A release always does, so
// that a binding held when the menu opened lets go.
bool acts_in_menu(int32_t device, input_binding binding) {
    return menu_open && menu_input_use(device, binding) != nullptr;
}

void handle_key(const SDL_KeyboardEvent& key_event, machine_context* ctx) {
    bool pressed = key_event.type == SDL_KEYDOWN;
    bool fresh_press = pressed && !key_event.repeat;
    SDL_Scancode code = key_event.keysym.scancode;
    if (code == SDL_SCANCODE_ESCAPE || code == SDL_SCANCODE_AC_BACK) {
        if (fresh_press && !menu_dropdown_open()) toggle_menu();
        return;
    }
    if (code == SDL_SCANCODE_F2 || code == SDL_SCANCODE_F3) {
        if (fresh_press && ctx) send_port_event(ctx, code == SDL_SCANCODE_F2 ? port_kind_toggle_ui : port_kind_f3);
        return;
    }
    if (pressed && acts_in_menu(capture_keyboard, make_binding(binding_key, code))) return;
    uint8_t old_buttons = joypad_state[0];
    uint8_t old_dpad = joypad_state[1];
    for (int32_t action = 0; action < action_count; ++action) {
        for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
            if (binding_matches_key(keyboard_bindings[action][slot], code)) key_active[action][slot] = pressed;
        }
    }
    after_bound_input(ctx, old_buttons, old_dpad, fresh_press);
}

void handle_axis(const SDL_ControllerAxisEvent& axis_event, machine_context* ctx) {
    uint8_t old_buttons = joypad_state[0];
    uint8_t old_dpad = joypad_state[1];
    if (axis_event.axis < controller_axis_count) axis_values[axis_event.axis] = axis_event.value;
    update_axis_flags();
    after_bound_input(ctx, old_buttons, old_dpad, true);
}

void handle_button(const SDL_ControllerButtonEvent& button_event, machine_context* ctx) {
    bool pressed = button_event.type == SDL_CONTROLLERBUTTONDOWN;
    if (button_event.button == SDL_CONTROLLER_BUTTON_GUIDE) {
        if (pressed) toggle_menu();
        return;
    }
    if (pressed && acts_in_menu(capture_controller, make_binding(binding_button, button_event.button))) return;
    uint8_t old_buttons = joypad_state[0];
    uint8_t old_dpad = joypad_state[1];
    for (int32_t action = 0; action < action_count; ++action) {
        for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
            if (binding_matches_button(controller_bindings[action][slot], button_event.button)) {
                button_active[action][slot] = pressed;
            }
        }
    }
    after_bound_input(ctx, old_buttons, old_dpad, pressed);
}

void handle_window_event(const SDL_WindowEvent& window_event) {
    follow_notice_time(platform_now_ms());
    if (window_event.event != SDL_WINDOWEVENT_RESIZED && window_event.event != SDL_WINDOWEVENT_SIZE_CHANGED) return;
    if (!fullscreen) {
        windowed_width = window_event.data1;
        windowed_height = window_event.data2;
        // Without a window manager nothing holds the minimum size.
        if (sdl_window && (windowed_width < min_window_width || windowed_height < min_window_height)) {
            windowed_width = std::max(windowed_width, min_window_width);
            windowed_height = std::max(windowed_height, min_window_height);
            SDL_SetWindowSize(sdl_window, windowed_width, windowed_height);
        }
    }
    update_viewport();
}

void handle_audio_device_event(const SDL_AudioDeviceEvent& device_event) {
    if (device_event.iscapture) return;
    refresh_audio_devices();
    if (device_event.type == SDL_AUDIODEVICEREMOVED && audio_device_id != 0 && device_event.which == audio_device_id) {
        reopen_audio_device(true);
    }
}

bool is_close_of_own_window(const SDL_Event& event) {
    if (event.type != SDL_WINDOWEVENT || event.window.event != SDL_WINDOWEVENT_CLOSE) return false;
    return !sdl_window || event.window.windowID == SDL_GetWindowID(sdl_window);
}

void dispatch_event(const SDL_Event& event, machine_context* ctx) {
    switch (event.type) {
    case SDL_APP_WILLENTERBACKGROUND: set_backgrounded(true); break;
    case SDL_APP_DIDENTERFOREGROUND: set_backgrounded(false); break;
    case SDL_WINDOWEVENT: handle_window_event(event.window); break;
    case SDL_SYSWMEVENT: follow_window_system_event(event.syswm.msg); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: handle_key(event.key, ctx); break;
    case SDL_CONTROLLERAXISMOTION: handle_axis(event.caxis, ctx); break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: handle_button(event.cbutton, ctx); break;
    case SDL_CONTROLLERDEVICEADDED:
        if (!sdl_controller) open_controller_device(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        if (sdl_controller && controller_instance_id() == event.cdevice.which) {
            close_controller();
            ensure_controller();
        }
        break;
    case SDL_CONTROLLERDEVICEREMAPPED:
        if (sdl_controller && controller_instance_id() == event.cdevice.which) refresh_controller_info();
        break;
    case SDL_AUDIODEVICEADDED:
    case SDL_AUDIODEVICEREMOVED: handle_audio_device_event(event.adevice); break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
        texture_lost = true;
        recreate_frame_texture();
        break;
    default: break;
    }
}

// The taps held since the last poll have had their slice: they end here.
void begin_tap_poll() {
    taps.pressed[0] = taps.pressed[1] = 0;
    taps.held[0] = taps.held[1] = 0xFF;
    update_joypad_state();
}

// Lines pressed and released within this poll never reached the game: they
// stay pressed until the next poll (the joypad is recomputed after this),
// unless the menu has opened meanwhile.
void end_tap_poll() {
    for (int32_t group = 0; group < 2 && !menu_open; ++group) {
        taps.held[group] = static_cast<uint8_t>(~(taps.pressed[group] & taps.bound[group]));
    }
}

bool is_key_event(const SDL_Event& event) {
    return event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT;
}

// The menu's keys and the controller's menu buttons whose press the menu
// took, until they are released. A key or button held since before the menu
// opened, or whose press a binding's capture took, works the menu only from
// its next press: its repeats (or, for the controller, its state, which the
// menu reads each frame) would otherwise act there as a press, moving the
// focus or pressing the control in focus (a new capture of the binding
// just made).
bool menu_took_key[SDL_NUM_SCANCODES];
bool menu_took_button[SDL_CONTROLLER_BUTTON_MAX];

// ImGui sees the menu's own keys and Escape, and no other: the rest belong
// to the bindings, also while the menu is open (Tab fast-forwards; it does
// not move the focus). A press reaches it only while the menu is open and
// no binding is captured: the press that opens the menu acts on nothing in
// it, and a key pressed while a binding is captured belongs to the capture
// (Space would press the binding button again). Releases always reach it.
bool is_menu_key_event(const SDL_Event& event) {
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return false;
    const SDL_Scancode code = event.key.keysym.scancode;
    if (code < 0 || code >= SDL_NUM_SCANCODES) return false;
    const bool menu_key =
        code == SDL_SCANCODE_ESCAPE || menu_input_use(capture_keyboard, make_binding(binding_key, code));
    if (event.type == SDL_KEYUP) {
        menu_took_key[code] = false;
        return menu_key;
    }
    const bool taken = menu_key && menu_open && !capture_active && (!event.key.repeat || menu_took_key[code]);
    menu_took_key[code] = taken;
    return taken;
}

// Follows which of the controller's buttons the menu took the press of.
void note_menu_button(const SDL_Event& event) {
    if (event.type != SDL_CONTROLLERBUTTONDOWN && event.type != SDL_CONTROLLERBUTTONUP) return;
    const uint8_t button = event.cbutton.button;
    if (button >= SDL_CONTROLLER_BUTTON_MAX || event.cbutton.which != controller_instance_id()) return;
    menu_took_button[button] = event.type == SDL_CONTROLLERBUTTONDOWN && menu_open && !capture_active;
}

// Hands one event to ImGui and the handler; false to quit. Key events wait
// for the menu's next frame: ImGui reads which keys are down once per frame,
// so it must see each press and each release of a key in a frame of its own.
bool pump_event(const SDL_Event& event, machine_context* ctx) {
    note_menu_button(event);
    if (ImGui::GetCurrentContext() && (!is_key_event(event) || is_menu_key_event(event))) {
        if (!is_key_event(event)) {
            ImGui_ImplSDL2_ProcessEvent(&event);
        } else {
            // Without frames (a stalled window) the oldest go to ImGui at once.
            if (menu_key_events.size() == menu_key_event_capacity) {
                ImGui_ImplSDL2_ProcessEvent(&menu_key_events.front());
                menu_key_events.pop_front();
            }
            menu_key_events.push_back(event);
        }
    }
    return handle_event(&event, ctx);
}

}  // namespace

bool menu_frames_run() {
    return menu_open && sdl_renderer && !headless && !backgrounded && !quit_requested && !platform_display_lost();
}

void feed_menu_key_events() {
    SDL_Scancode changed[menu_key_event_capacity];
    size_t changed_count = 0;
    while (!menu_key_events.empty()) {
        const SDL_Event& event = menu_key_events.front();
        SDL_Scancode code = event.key.keysym.scancode;
        if (std::find(changed, changed + changed_count, code) != changed + changed_count) {
            break;  // the key changes again in the next frame: this one sees its first change
        }
        changed[changed_count++] = code;
        ImGui_ImplSDL2_ProcessEvent(&event);
        menu_key_events.pop_front();
    }
}

void set_menu_pad_inputs() {
    // The menu works with the controller the front end uses (SDL's backend
    // reads the first one SDL lists, which may be a keyboard the front end
    // passes over), and with its d-pad and lower face button alone: its other
    // buttons and sticks keep their bindings there (ImGui would take the west
    // and north face buttons for a window switcher and for typing, the east
    // one for leaving the list, the left stick for scrolling).
    auto down = [](SDL_GameControllerButton button) {
        return sdl_controller && menu_took_button[button] && SDL_GameControllerGetButton(sdl_controller, button) != 0;
    };
    ImGuiIO& io = ImGui::GetIO();
#if IMGUI_VERSION_NUM < 18700
    std::fill(std::begin(io.NavInputs), std::end(io.NavInputs), 0.0f);
    io.NavInputs[ImGuiNavInput_Activate] = down(SDL_CONTROLLER_BUTTON_A) ? 1.0f : 0.0f;
    io.NavInputs[ImGuiNavInput_DpadLeft] = down(SDL_CONTROLLER_BUTTON_DPAD_LEFT) ? 1.0f : 0.0f;
    io.NavInputs[ImGuiNavInput_DpadRight] = down(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) ? 1.0f : 0.0f;
    io.NavInputs[ImGuiNavInput_DpadUp] = down(SDL_CONTROLLER_BUTTON_DPAD_UP) ? 1.0f : 0.0f;
    io.NavInputs[ImGuiNavInput_DpadDown] = down(SDL_CONTROLLER_BUTTON_DPAD_DOWN) ? 1.0f : 0.0f;
#else
    // The backend hands the controller over as key events: they are dropped.
    ImVector<ImGuiInputEvent>& queue = GImGui->InputEventsQueue;
    for (int index = queue.Size - 1; index >= 0; --index) {
        const ImGuiInputEvent& event = queue[index];
        if (event.Type == ImGuiInputEventType_Key && event.Key.Key >= ImGuiKey_GamepadStart &&
            event.Key.Key <= ImGuiKey_GamepadRStickDown) {
            queue.erase(queue.Data + index);
        }
    }
    io.AddKeyEvent(ImGuiKey_GamepadFaceDown, down(SDL_CONTROLLER_BUTTON_A));
    io.AddKeyEvent(ImGuiKey_GamepadDpadLeft, down(SDL_CONTROLLER_BUTTON_DPAD_LEFT));
    io.AddKeyEvent(ImGuiKey_GamepadDpadRight, down(SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
    io.AddKeyEvent(ImGuiKey_GamepadDpadUp, down(SDL_CONTROLLER_BUTTON_DPAD_UP));
    io.AddKeyEvent(ImGuiKey_GamepadDpadDown, down(SDL_CONTROLLER_BUTTON_DPAD_DOWN));
#endif
    if (sdl_controller) {
        io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    } else {
        io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
    }
}

void pump_menu_events() {
    SDL_Event event;
    while (menu_frames_run() && SDL_PollEvent(&event)) {
        if (!pump_event(event, active_context)) quit_requested = true;
    }
}

bool handle_event(const SDL_Event* event, machine_context* ctx) {
    if (!event) return true;
    if (event->type == SDL_QUIT || is_close_of_own_window(*event)) return false;
    if (handle_capture_event(event)) return true;
    dispatch_event(*event, ctx);
    return true;
}

bool poll_platform_events(machine_context* ctx) {
    retry_runtime_prefs_save();
    if (quit_requested) {  // asked for while the menu drew during a wait
        quit_requested = false;
        return false;
    }
    if (!headless) {
        begin_tap_poll();
        SDL_Event event;
        while (!platform_display_lost() && SDL_PollEvent(&event)) {
            if (!pump_event(event, ctx)) return false;
        }
        while (backgrounded && !platform_display_lost()) {
            if (SDL_WaitEvent(&event) && !pump_event(event, ctx)) return false;
        }
        end_tap_poll();
        if (platform_display_lost()) return false;
    }
    evaluate_input_script(ctx);  // ends with update_joypad_state, which the recording follows
    return true;
}

void update_live_joypad() {
    uint8_t bound[2] = {0xFF, 0xFF};
    // The player's keys work the menu while it is open: the game sees none.
    for (int32_t bit = 0; bit < 4 && !menu_open; ++bit) {
        if (action_active(action_a + bit)) bound[0] &= static_cast<uint8_t>(~(1u << bit));
        if (action_active(action_right + bit)) bound[1] &= static_cast<uint8_t>(~(1u << bit));
    }
    for (int32_t group = 0; group < 2; ++group) {
        taps.pressed[group] |= taps.bound[group] & ~bound[group];
        taps.bound[group] = bound[group];
    }
    live_buttons = bound[0] & taps.held[0];
    live_dpad = bound[1] & taps.held[1];
}

// The recording follows the live keys at the cycle the game begins to see
// them: in a poll, and also where the menu closes in its frames drawn
// during a wait, which shows the game a key held meanwhile at once.
void update_joypad_state() {
    update_live_joypad();
    joypad_state[0] = live_buttons & script_button_mask;
    joypad_state[1] = live_dpad & script_dpad_mask;
    if (active_context) update_input_recording(active_context->total_cycles);
}

bool route_input_to_port_ui(machine_context* ctx, uint8_t old_dpad, uint8_t old_buttons) {
    if (!ctx || !port_get_status(ctx).input_captured) return false;
    // d-pad bits 0-3 are Right, Left, Up, Down; button bits 0-1 are A, B.
    constexpr int32_t dpad_kinds[4] = {port_kind_right, port_kind_left, port_kind_up, port_kind_down};
    constexpr int32_t button_kinds[2] = {port_kind_a, port_kind_b};
    for (int32_t bit = 0; bit < 4; ++bit) {
        if ((old_dpad >> bit & 1) && !(joypad_state[1] >> bit & 1)) send_port_event(ctx, dpad_kinds[bit]);
    }
    for (int32_t bit = 0; bit < 2; ++bit) {
        if ((old_buttons >> bit & 1) && !(joypad_state[0] >> bit & 1)) send_port_event(ctx, button_kinds[bit]);
    }
    joypad_state[0] = 0xFF;
    joypad_state[1] = 0xFF;
    return true;
}

void set_backgrounded(bool on) {
    if (backgrounded == on) return;
    backgrounded = on;
    update_audio_pause();
    if (!on) {
        if (sdl_window) update_viewport();
        texture_lost = true;
    }
}

uint8_t get_joypad_state() { return joypad_state[0] & joypad_state[1]; }
