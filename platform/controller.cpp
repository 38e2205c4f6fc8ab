// Game controllers: which device to open, hot-plug bookkeeping, the label
// family of the open controller, and the texts of bindings in the menu.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform_state.h"

namespace {

// A word matches anywhere in the name, whatever its case, because the lookup goes through
// contains_ignore_case. An empty word would match nothing.
struct family_rule {
    const char* word;
    int32_t family;
};

// Tried in order; the first word found in the controller's name decides.
const family_rule family_name_rules[] = {
    {"xbox", family_xbox},       {"xinput", family_xbox},        {"stadia", family_xbox},
    {"luna", family_xbox},       {"shield", family_xbox},        {"kishi", family_xbox},
    {"odin", family_xbox},       {"retroid", family_xbox},       {"playstation", family_playstation},
    {"dualshock", family_playstation}, {"dualsense", family_playstation}, {"ps3", family_playstation},
    {"ps4", family_playstation}, {"ps5", family_playstation},    {"switch", family_nintendo},
    {"joy-con", family_nintendo}, {"joycon", family_nintendo},   {"nintendo", family_nintendo},
};

// SDL game-controller types 1-13.
const char* const controller_type_names[] = {
    "Unknown",        "Xbox 360",     "Xbox One",      "PlayStation 3", "PlayStation 4",
    "Nintendo Switch Pro", "Virtual", "PlayStation 5", "Luna",          "Stadia",
    "NVIDIA Shield",  "Joy-Con Left", "Joy-Con Right", "Joy-Con Pair",
};

// Family-dependent button labels, one column per family.
struct family_labels {
    // The rows of labels_by_family fill these members by position. All of them are plain strings,
    // so reordering them without reordering the rows would still compile and show the wrong
    // labels.
    const char* south;
    const char* east;
    const char* back;
    const char* guide;
    const char* start;
    const char* left_shoulder;
    const char* right_shoulder;
};

// The family value is the row index, so the rows must stay in the numeric order of the family
// constants. A family added at the end needs a row here and a wider range check in current_labels.
const family_labels labels_by_family[] = {
    {"South / Bottom", "East / Right", "Back / Select", "Guide / Home", "Start", "Left Shoulder", "Right Shoulder"},
    {"A (Bottom)", "B (Right)", "View / Back", "Xbox / Guide", "Menu / Start", "LB", "RB"},
    {"Cross (Bottom)", "Circle (Right)", "Create / Share", "PS", "Options", "L1", "R1"},
    {"B (Bottom)", "A (Right)", "-", "Home", "+", "L", "R"},
};

const family_labels& current_labels() {
    int32_t family = active_controller_family;
    // A value outside the table's rows falls back to the generic labels instead of indexing past
    // the array.
    if (family < family_generic || family > family_nintendo) family = family_generic;
    return labels_by_family[family];
}

std::string lower_case(const char* text) {
    std::string out(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 in a device name become where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool contains_ignore_case(const char* text, const char* pattern) {
    // Null or empty on either side counts as no match. Without the check an empty pattern would be
    // found at position 0 of every text, and a null would reach the std::string constructor.
    if (!text || !pattern || !*text || !*pattern) return false;
    return lower_case(text).find(lower_case(pattern)) != std::string::npos;
}

// open_controller_device uses this to turn down devices that SDL lists as controllers but whose
// name suggests keys. A null name gives false, so a nameless device is accepted.
bool is_keyboard_like_device(const char* name) {
    return contains_ignore_case(name, "qwerty") || contains_ignore_case(name, "keyboard") ||
           contains_ignore_case(name, "keypad");
}

const char* controller_type_name(int32_t type) {
    // The table has 14 entries, so types 1 to 13 index it directly; 0, negative values and 14
    // upwards give "Unknown".
    constexpr int32_t known = sizeof controller_type_names / sizeof controller_type_names[0];
    if (type < 1 || type >= known) return "Unknown";
    return controller_type_names[type];
}

// The SDL type outranks the name: type 5 is Nintendo even if the name contains "xbox". Types
// without a case, such as 0 (unknown) and 6 (virtual), are decided by the name, so type 0 with
// "DualSense Controller" gives PlayStation.
int32_t controller_family_of(int32_t type, const char* name) {
    switch (type) {
    case 1: case 2: case 8: case 9: case 10: return family_xbox;
    case 3: case 4: case 7: return family_playstation;
    case 5: case 11: case 12: case 13: return family_nintendo;
    default: break;
    }
    for (const family_rule& rule : family_name_rules) {
        if (contains_ignore_case(name, rule.word)) return rule.family;
    }
    // Reached when no rule matches, which includes a null or empty name.
    return family_generic;
}

int32_t controller_family(SDL_GameController* controller) {
    if (!controller) return family_generic;
    return controller_family_of(SDL_GameControllerGetType(controller), SDL_GameControllerName(controller));
}

// These getters read the active family on every call, so text obtained before a controller change
// keeps the old wording until it is asked for again. The returned pointers are to string literals
// and stay valid.
const char* button_label_south() { return current_labels().south; }
const char* button_label_east() { return current_labels().east; }
const char* button_label_back() { return current_labels().back; }
const char* button_label_guide() { return current_labels().guide; }
const char* button_label_start() { return current_labels().start; }
const char* button_label_left_shoulder() { return current_labels().left_shoulder; }
const char* button_label_right_shoulder() { return current_labels().right_shoulder; }

// Only labels that differ by family go through the getters; the others are fixed. With a
// PlayStation controller open, SDL's A button reads "Cross (Bottom)" and X still reads "West
// Face".
const char* controller_button_label(int32_t button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return button_label_south();
    case SDL_CONTROLLER_BUTTON_B: return button_label_east();
    case SDL_CONTROLLER_BUTTON_X: return "West Face";
    case SDL_CONTROLLER_BUTTON_Y: return "North Face";
    case SDL_CONTROLLER_BUTTON_BACK: return button_label_back();
    case SDL_CONTROLLER_BUTTON_GUIDE: return button_label_guide();
    case SDL_CONTROLLER_BUTTON_START: return button_label_start();
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return "Left Stick Click";
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return "Right Stick Click";
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return button_label_left_shoulder();
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return button_label_right_shoulder();
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return "D-Pad Up";
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return "D-Pad Down";
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return "D-Pad Left";
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return "D-Pad Right";
    default: return "Controller Button";
    }
}

const char* controller_axis_label(int32_t axis, bool positive) {
    switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX: return positive ? "Left Stick Right" : "Left Stick Left";
    // SDL's vertical stick axes grow downwards, so the positive direction is down.
    case SDL_CONTROLLER_AXIS_LEFTY: return positive ? "Left Stick Down" : "Left Stick Up";
    case SDL_CONTROLLER_AXIS_RIGHTX: return positive ? "Right Stick Right" : "Right Stick Left";
    case SDL_CONTROLLER_AXIS_RIGHTY: return positive ? "Right Stick Down" : "Right Stick Up";
    // A trigger rests at zero and moves only one way, so the direction is ignored.
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT: return "Left Trigger";
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: return "Right Trigger";
    default: return positive ? "Axis +" : "Axis -";
    }
}

std::string binding_display_text(input_binding binding) {
    switch (binding.kind) {
    case binding_key: {
        const char* name = "";
        // Codes outside SDL's scancode range skip the lookup and keep the empty name.
        if (binding.code >= 0 && binding.code < SDL_NUM_SCANCODES) {
            name = SDL_GetScancodeName(static_cast<SDL_Scancode>(binding.code));
        }
        // SDL returns an empty string for a scancode it has no name for. Those and out-of-range
        // codes show their number instead, so -1 becomes "Scancode -1".
        if (name && *name) return name;
        return "Scancode " + std::to_string(binding.code);
    }
    case binding_button: return controller_button_label(binding.code);
    case binding_axis_positive: return controller_axis_label(binding.code, true);
    case binding_axis_negative: return controller_axis_label(binding.code, false);
    default: return "Unbound";
    }
}

// Takes SDL's device index, which shifts as devices come and go, not the instance id. The current
// controller is closed only after the new one has opened and passed the name check, so a failed
// attempt leaves it in use.
bool open_controller_device(int32_t device_index) {
    if (device_index < 0 || device_index >= SDL_NumJoysticks()) return false;
    if (!SDL_IsGameController(device_index)) return false;
    SDL_GameController* opened = SDL_GameControllerOpen(device_index);
    if (!opened) return false;
    if (is_keyboard_like_device(SDL_GameControllerName(opened))) {
        // The rejected handle was never stored in sdl_controller, so it has to be released here.
        SDL_GameControllerClose(opened);
        return false;
    }
    // This must precede the assignment, since close_controller closes whatever sdl_controller
    // holds and resets it. Reopening the current device also works: SDL counts opens, so this
    // close drops only the earlier one.
    close_controller();
    sdl_controller = opened;
    refresh_controller_info();
    return true;
}

// A controller already held is kept without looking at the others. Otherwise devices are tried in
// index order and the first that opens wins.
bool ensure_controller() {
    if (sdl_controller) return true;
    for (int32_t index = 0; index < SDL_NumJoysticks(); ++index) {
        if (open_controller_device(index)) return true;
    }
    return false;
}

// Can be called with no controller open; the state is reset all the same.
void close_controller() {
    if (sdl_controller) SDL_GameControllerClose(sdl_controller);
    sdl_controller = nullptr;
    std::memset(button_active, 0, sizeof button_active);
    std::memset(axis_active, 0, sizeof axis_active);
    std::memset(axis_values, 0, sizeof axis_values);
    controller_type = 0;
    active_controller_family = family_generic;
    controller_name.clear();
    // Runs last so that it works from the cleared buttons and axes, and nothing held at the moment
    // of closing stays pressed.
    update_joypad_state();
}

// Derives type, family and name from sdl_controller, so it has to run after that pointer changes.
void refresh_controller_info() {
    if (!sdl_controller) {
        controller_type = 0;
        active_controller_family = family_generic;
        controller_name.clear();
        return;
    }
    const char* name = SDL_GameControllerName(sdl_controller);
    controller_type = SDL_GameControllerGetType(sdl_controller);
    active_controller_family = controller_family(sdl_controller);
    // The placeholder is for display only; the family above was worked out from the name SDL
    // reports.
    controller_name = (name && *name) ? name : "Controller";
    std::fprintf(stderr, "[SDL] Controller: %s [%s]\n", controller_name.c_str(),
                 controller_type_name(controller_type));
}

// The instance id stays the same while the device is connected, and SDL's removal events carry it
// rather than the device index. -1 means there is no controller to compare with.
int32_t controller_instance_id() {
    if (!sdl_controller) return -1;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(sdl_controller);
    if (!joystick) return -1;
    return SDL_JoystickInstanceID(joystick);
}
