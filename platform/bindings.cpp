// Actions and bindings: the eighteen actions, their keyboard and controller
// slots, per-slot input state, shortcuts fired on rising edges, and the
// capture of a new binding from the settings menu.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/notice.h"
#include "mods/mods.h"
#include "platform_state.h"

namespace {

struct action_info {
    const char* name;   // preference name
    const char* label;  // menu label
    input_binding keyboard[binding_slot_count];
    input_binding controller[binding_slot_count];
};

constexpr input_binding none = {binding_none, 0};
constexpr input_binding key(SDL_Scancode code) { return {binding_key, static_cast<int16_t>(code)}; }
constexpr input_binding button(SDL_GameControllerButton b) { return {binding_button, static_cast<int16_t>(b)}; }
constexpr input_binding axis_pos(SDL_GameControllerAxis a) {
    return {binding_axis_positive, static_cast<int16_t>(a)};
}
constexpr input_binding axis_neg(SDL_GameControllerAxis a) {
    return {binding_axis_negative, static_cast<int16_t>(a)};
}

const action_info actions[action_count] = {
    {"right", "Right", {key(SDL_SCANCODE_RIGHT), key(SDL_SCANCODE_D)},
     {button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), axis_pos(SDL_CONTROLLER_AXIS_LEFTX)}},
    {"left", "Left", {key(SDL_SCANCODE_LEFT), key(SDL_SCANCODE_A)},
     {button(SDL_CONTROLLER_BUTTON_DPAD_LEFT), axis_neg(SDL_CONTROLLER_AXIS_LEFTX)}},
    {"up", "Up", {key(SDL_SCANCODE_UP), key(SDL_SCANCODE_W)},
     {button(SDL_CONTROLLER_BUTTON_DPAD_UP), axis_neg(SDL_CONTROLLER_AXIS_LEFTY)}},
    {"down", "Down", {key(SDL_SCANCODE_DOWN), key(SDL_SCANCODE_S)},
     {button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), axis_pos(SDL_CONTROLLER_AXIS_LEFTY)}},
    {"a", "Game Boy A", {key(SDL_SCANCODE_Z), key(SDL_SCANCODE_J)},
     {button(SDL_CONTROLLER_BUTTON_B), button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)}},
    {"b", "Game Boy B", {key(SDL_SCANCODE_X), key(SDL_SCANCODE_K)},
     {button(SDL_CONTROLLER_BUTTON_A), button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)}},
    {"select", "Select", {key(SDL_SCANCODE_BACKSPACE), key(SDL_SCANCODE_RSHIFT)},
     {button(SDL_CONTROLLER_BUTTON_BACK), none}},
    {"start", "Start", {key(SDL_SCANCODE_RETURN), none}, {button(SDL_CONTROLLER_BUTTON_START), none}},
    {"fast_forward", "Fast Forward (Hold)", {key(SDL_SCANCODE_TAB), none},
     {axis_pos(SDL_CONTROLLER_AXIS_TRIGGERRIGHT), none}},
    {"toggle_max_speed", "Toggle Max Speed", {key(SDL_SCANCODE_GRAVE), none},
     {axis_pos(SDL_CONTROLLER_AXIS_TRIGGERLEFT), none}},
    {"save_state", "Save State", {key(SDL_SCANCODE_F5), none}, {button(SDL_CONTROLLER_BUTTON_X), none}},
    {"load_state", "Load State", {key(SDL_SCANCODE_F8), none}, {button(SDL_CONTROLLER_BUTTON_Y), none}},
    {"previous_state_slot", "Previous State Slot", {key(SDL_SCANCODE_F6), none}, {none, none}},
    {"next_state_slot", "Next State Slot", {key(SDL_SCANCODE_F7), none}, {none, none}},
    {"toggle_overlay", "Toggle Overlay", {key(SDL_SCANCODE_F1), none}, {none, none}},
    {"toggle_mute", "Toggle Mute", {key(SDL_SCANCODE_M), none}, {none, none}},
    {"toggle_menu", "Toggle Menu", {key(SDL_SCANCODE_F10), none},
     {button(SDL_CONTROLLER_BUTTON_LEFTSTICK), none}},
    {"toggle_port_ui", "Toggle Game Panel", {key(SDL_SCANCODE_F2), none},
     {button(SDL_CONTROLLER_BUTTON_RIGHTSTICK), none}},
};

bool valid_action(int32_t action) { return action >= 0 && action < action_count; }

bool same_binding(input_binding a, input_binding b) { return a.kind == b.kind && a.code == b.code; }

// An input the event pump acts on before any binding sees it: the action
// whose effect it has, or none.
struct fixed_input {
    bool fixed;
    int32_t action;  // -1: an effect of its own (the F3 key of the game panel)
};

// The menu keys, the game panel's keys and the controller's Guide button.
fixed_input fixed_input_of(int32_t device, input_binding binding) {
    if (device == capture_keyboard && binding.kind == binding_key) {
        switch (binding.code) {
        case SDL_SCANCODE_ESCAPE:
        case SDL_SCANCODE_AC_BACK: return {true, action_toggle_menu};
        case SDL_SCANCODE_F2: return {true, action_toggle_port_ui};
        case SDL_SCANCODE_F3: return {true, -1};
        default: return {false, 0};
        }
    }
    if (device == capture_controller && same_binding(binding, {binding_button, SDL_CONTROLLER_BUTTON_GUIDE})) {
        return {true, action_toggle_menu};
    }
    return {false, 0};
}

// The inputs the menu works with while it is open, each with the name the
// menu gives its use: the arrow keys (and the controller's d-pad) move the
// focus and change a slider, Space (and the controller's lower face button)
// presses the control in focus, PageUp, PageDown, Home and End move the
// focus a page or to an end of the list. While the menu is open they act
// there and reach no binding. Escape, AC Back and Guide, which open and close
// the menu, are the event pump's own (above).
struct menu_input {
    int32_t device;
    input_binding binding;
    const char* use;
};

const menu_input menu_inputs[] = {
    {capture_keyboard, key(SDL_SCANCODE_UP), "Up"},
    {capture_keyboard, key(SDL_SCANCODE_DOWN), "Down"},
    {capture_keyboard, key(SDL_SCANCODE_LEFT), "Left"},
    {capture_keyboard, key(SDL_SCANCODE_RIGHT), "Right"},
    {capture_keyboard, key(SDL_SCANCODE_SPACE), "Space"},
    {capture_keyboard, key(SDL_SCANCODE_PAGEUP), "PageUp"},
    {capture_keyboard, key(SDL_SCANCODE_PAGEDOWN), "PageDown"},
    {capture_keyboard, key(SDL_SCANCODE_HOME), "Home"},
    {capture_keyboard, key(SDL_SCANCODE_END), "End"},
    {capture_controller, button(SDL_CONTROLLER_BUTTON_DPAD_UP), "Up"},
    {capture_controller, button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), "Down"},
    {capture_controller, button(SDL_CONTROLLER_BUTTON_DPAD_LEFT), "Left"},
    {capture_controller, button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), "Right"},
    {capture_controller, button(SDL_CONTROLLER_BUTTON_A), "Space"},
};

// How a conflict names another action: a game button by whose it is where
// its label alone would read as the name of a key ("the game's Down"), every
// other action by its label.
std::string role_of_action(int32_t action) {
    const std::string label = actions[action].label;
    if (is_shortcut_action(action) || label.rfind("Game Boy ", 0) == 0) return label;
    return "the game's " + label;
}

void select_slot_message() {
    status_message = "Selected slot " + std::to_string(savestate_slot + 1);
}

// The effect of a shortcut on its rising edge.
void fire_shortcut(machine_context* ctx, int32_t action) {
    switch (action) {
    case action_toggle_max_speed: max_speed = !max_speed; break;
    // A failed save or load tells the player why itself.
    case action_save_state:
        begin_slot_shortcut();
        show_slot_shortcut_line(save_state_slot(ctx, savestate_slot) ? shortcut_line::success
                                                                      : shortcut_line::failure);
        break;
    case action_load_state:
        begin_slot_shortcut();
        show_slot_shortcut_line(load_state_slot(ctx, savestate_slot) ? shortcut_line::success
                                                                      : shortcut_line::failure);
        break;
    case action_previous_state_slot:
        savestate_slot = (savestate_slot + savestate_slot_count - 1) % savestate_slot_count;
        select_slot_message();
        show_slot_shortcut_line(shortcut_line::selection);
        save_runtime_prefs();
        break;
    case action_next_state_slot:
        savestate_slot = (savestate_slot + 1) % savestate_slot_count;
        select_slot_message();
        show_slot_shortcut_line(shortcut_line::selection);
        save_runtime_prefs();
        break;
    case action_toggle_overlay: overlay_visible = !overlay_visible; break;
    case action_toggle_mute:
        audio_muted.store(!audio_muted.load(std::memory_order_relaxed), std::memory_order_relaxed);
        save_runtime_prefs();
        break;
    case action_toggle_menu: menu_open = !menu_open; break;
    case action_toggle_port_ui:
        if (ctx) {
            port_input_event event = {port_kind_toggle_ui, 1};
            port_dispatch_input(ctx, &event);
        }
        break;
    default: break;  // fast_forward acts while held, not on the edge
    }
}

}  // namespace

input_binding make_binding(uint32_t kind, int32_t code) {
    return {kind, static_cast<int16_t>(code)};
}

bool binding_is_valid(input_binding binding) {
    switch (binding.kind) {
    case binding_key: return binding.code >= 1 && binding.code <= 511;
    case binding_button: return binding.code >= 0 && binding.code <= 20;
    case binding_axis_positive:
    case binding_axis_negative: return binding.code >= 0 && binding.code <= 5;
    default: return false;
    }
}

bool binding_matches_key(input_binding binding, int32_t scancode) {
    return binding.kind == binding_key && binding.code == scancode;
}

bool binding_matches_button(input_binding binding, uint8_t button) {
    return binding.kind == binding_button && binding.code == button;
}

bool binding_matches_axis(input_binding binding, int16_t value) {
    if (binding.kind == binding_axis_positive) return value >= axis_threshold;
    if (binding.kind == binding_axis_negative) return value <= -axis_threshold;
    return false;
}

bool action_active(int32_t action) {
    if (!valid_action(action)) return false;
    for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
        if (key_active[action][slot] || button_active[action][slot] || axis_active[action][slot]) return true;
    }
    return false;
}

void update_axis_flags() {
    for (int32_t action = 0; action < action_count; ++action) {
        for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
            input_binding binding = controller_bindings[action][slot];
            bool is_axis = binding.kind == binding_axis_positive || binding.kind == binding_axis_negative;
            if (!is_axis) {
                axis_active[action][slot] = false;
                continue;
            }
            bool known_axis = binding.code >= 0 && binding.code < controller_axis_count;
            int16_t value = known_axis ? axis_values[binding.code] : 0;
            axis_active[action][slot] = binding_matches_axis(binding, value);
        }
    }
}

bool is_shortcut_action(int32_t action) { return action >= action_fast_forward && action < action_count; }

// A shortcut whose work runs out of memory (a savestate, the settings)
// has failed, as its own messages say where they could be made; the game
// goes on.
void fire_shortcut_safely(machine_context* ctx, int32_t action) {
    try {
        fire_shortcut(ctx, action);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[SDL] %s did not finish: %s\n", action_label(action), memory_short_text());
    }
}

void process_shortcuts(machine_context* ctx) {
    uint32_t speed_before = effective_speed_percent();
    for (int32_t action = action_fast_forward; action < action_count; ++action) {
        bool now = action_active(action);
        if (now && !previous_shortcut_state[action]) fire_shortcut_safely(ctx, action);
        previous_shortcut_state[action] = now;
    }
    fast_forward_held = previous_shortcut_state[action_fast_forward];
    if (effective_speed_percent() != speed_before) reset_audio_buffer(true);
}

const char* action_name(int32_t action) { return valid_action(action) ? actions[action].name : "unknown"; }

const char* action_label(int32_t action) { return valid_action(action) ? actions[action].label : "Unknown"; }

bool find_action_by_name(const char* name, int32_t* action) {
    if (!name) return false;
    for (int32_t index = 0; index < action_count; ++index) {
        if (std::strcmp(name, actions[index].name) == 0) {
            if (action) *action = index;
            return true;
        }
    }
    return false;
}

const char* menu_input_use(int32_t device, input_binding binding) {
    for (const menu_input& input : menu_inputs) {
        if (input.device == device && same_binding(input.binding, binding)) return input.use;
    }
    return nullptr;
}

std::string binding_conflict_text(int32_t device, int32_t action, int32_t slot) {
    if (!valid_action(action) || slot < 0 || slot >= binding_slot_count) return {};
    if (device != capture_keyboard && device != capture_controller) return {};
    const input_binding(&table)[action_count][binding_slot_count] =
        device == capture_keyboard ? keyboard_bindings : controller_bindings;
    const input_binding binding = table[action][slot];
    if (binding.kind == binding_none) return {};
    // Each other use once, by the name the menu gives it: an action's label;
    // for the F3 key, the words of the menu's line on the game panel.
    std::vector<std::string> roles;
    auto add_role = [&roles](const std::string& role) {
        if (std::find(roles.begin(), roles.end(), role) == roles.end()) roles.push_back(role);
    };
    const fixed_input fixed = fixed_input_of(device, binding);
    if (fixed.fixed && fixed.action != action) {
        add_role(valid_action(fixed.action) ? role_of_action(fixed.action)
                                            : std::string("for the ") + game_panel_words);
    }
    // A shortcut acts while the menu is open, except on the menu's own inputs;
    // the game's buttons never act there.
    const char* menu_use = menu_input_use(device, binding);
    if (menu_use && is_shortcut_action(action)) add_role(std::string("the menu's ") + menu_use);
    for (int32_t other = 0; other < action_count; ++other) {
        if (other == action) continue;
        for (int32_t other_slot = 0; other_slot < binding_slot_count; ++other_slot) {
            if (same_binding(table[other][other_slot], binding)) add_role(role_of_action(other));
        }
    }
    if (roles.empty()) return {};
    std::string text = binding_display_text(binding) + " is also " + roles.front();
    for (size_t i = 1; i < roles.size(); ++i) text += (i + 1 == roles.size() ? " and " : ", ") + roles[i];
    return text;
}

void begin_binding_capture(int32_t device, int32_t action, int32_t slot) {
    capture_active = true;
    capture_device = device;
    capture_action = action;
    capture_slot = slot;
}

void cancel_binding_capture() {
    capture_active = false;
    capture_device = 0;
    capture_slot = 0;
}

void assign_binding(int32_t device, int32_t action, int32_t slot, input_binding binding) {
    if (slot < 0 || slot >= binding_slot_count) return;
    if (valid_action(action) && device == capture_keyboard) {
        keyboard_bindings[action][slot] = binding;
        key_active[action][slot] = false;
    } else if (valid_action(action) && device == capture_controller) {
        controller_bindings[action][slot] = binding;
        button_active[action][slot] = false;
        axis_active[action][slot] = false;
        update_axis_flags();
    }
    update_joypad_state();
    save_runtime_prefs();
}

void complete_binding_capture(input_binding binding) {
    if (capture_active && (capture_slot == 0 || capture_slot == 1)) {
        assign_binding(capture_device, capture_action, capture_slot, binding);
    }
    cancel_binding_capture();
}

namespace {

// Escape (or AC Back) ends every capture, a controller's too: a player
// with only a keyboard is never held in one.
void capture_key_down(const SDL_KeyboardEvent& key_event) {
    if (key_event.repeat) return;
    SDL_Scancode code = key_event.keysym.scancode;
    if (code == SDL_SCANCODE_ESCAPE || code == SDL_SCANCODE_AC_BACK) {
        cancel_binding_capture();
    } else if (capture_device == capture_keyboard) {
        complete_binding_capture(make_binding(binding_key, code));
    }
}

void complete_controller_capture(input_binding binding) {
    capture_completed_by = binding;
    complete_binding_capture(binding);
}

// Guide ends every capture, a keyboard's too.
void capture_button_down(const SDL_ControllerButtonEvent& button_event) {
    if (button_event.button == SDL_CONTROLLER_BUTTON_GUIDE) {
        cancel_binding_capture();
    } else if (capture_device == capture_controller) {
        complete_controller_capture(make_binding(binding_button, button_event.button));
    }
}

void capture_axis_motion(const SDL_ControllerAxisEvent& axis_event) {
    if (capture_device != capture_controller) return;
    if (axis_event.value >= axis_threshold) {
        complete_controller_capture(make_binding(binding_axis_positive, axis_event.axis));
    } else if (axis_event.value <= -axis_threshold) {
        complete_controller_capture(make_binding(binding_axis_negative, axis_event.axis));
    }
}

}  // namespace

bool handle_capture_event(const SDL_Event* event) {
    if (!capture_active || !event) return false;
    switch (event->type) {
    case SDL_KEYDOWN: capture_key_down(event->key); return true;
    case SDL_KEYUP: return true;
    case SDL_CONTROLLERBUTTONDOWN: capture_button_down(event->cbutton); return true;
    case SDL_CONTROLLERBUTTONUP: return true;
    case SDL_CONTROLLERAXISMOTION: capture_axis_motion(event->caxis); return true;
    default: return false;
    }
}

bool capture_completion_held() {
    const input_binding binding = capture_completed_by;
    bool held = false;
    if (sdl_controller && binding.kind == binding_button) {
        held = SDL_GameControllerGetButton(sdl_controller, static_cast<SDL_GameControllerButton>(binding.code)) != 0;
    } else if (sdl_controller && binding.code >= 0 && binding.code < controller_axis_count) {
        held = binding_matches_axis(
            binding, SDL_GameControllerGetAxis(sdl_controller, static_cast<SDL_GameControllerAxis>(binding.code)));
    }
    if (!held) capture_completed_by = make_binding(binding_none, 0);
    return held;
}

void clear_input_state() {
    std::memset(key_active, 0, sizeof key_active);
    std::memset(button_active, 0, sizeof button_active);
    std::memset(axis_active, 0, sizeof axis_active);
    std::memset(previous_shortcut_state, 0, sizeof previous_shortcut_state);
    std::memset(axis_values, 0, sizeof axis_values);
    fast_forward_held = false;
}

input_binding default_binding(int32_t device, int32_t action, int32_t slot) {
    if (!valid_action(action) || slot < 0 || slot >= binding_slot_count) return none;
    if (device == capture_keyboard) return actions[action].keyboard[slot];
    if (device == capture_controller) return actions[action].controller[slot];
    return none;
}

bool bindings_at_defaults() {
    // Two empty slots are the same whatever code they hold.
    auto same = [](input_binding a, input_binding b) {
        return a.kind == binding_none ? b.kind == binding_none : same_binding(a, b);
    };
    for (int32_t action = 0; action < action_count; ++action) {
        for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
            if (!same(keyboard_bindings[action][slot], actions[action].keyboard[slot]) ||
                !same(controller_bindings[action][slot], actions[action].controller[slot])) {
                return false;
            }
        }
    }
    return true;
}

void reset_default_bindings() {
    for (int32_t action = 0; action < action_count; ++action) {
        for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
            keyboard_bindings[action][slot] = actions[action].keyboard[slot];
            controller_bindings[action][slot] = actions[action].controller[slot];
        }
    }
    clear_input_state();
}
