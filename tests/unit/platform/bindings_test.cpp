// Actions, default bindings, binding checks, shortcuts and binding capture.
#include "front_end_fixture.h"

namespace {

// One expected row per action. The number in action is also the index into the binding arrays, so
// renumbering an action means changing its row here as well as its place in those arrays.
struct action_row {
    int32_t action;
    const char* name;
    const char* label;
    input_binding keyboard0, keyboard1, controller0, controller1;
};

// Stands for an empty slot. Its code of 0 carries no meaning, and expect_binding() does not
// compare it.
constexpr input_binding none{binding_none, 0};
constexpr input_binding key(int16_t code) { return {binding_key, code}; }
constexpr input_binding button(int16_t code) { return {binding_button, code}; }
constexpr input_binding axis_pos(int16_t code) { return {binding_axis_positive, code}; }
constexpr input_binding axis_neg(int16_t code) { return {binding_axis_negative, code}; }

// The built-in bindings as SDL numbers: scancodes, controller buttons and axes.
const action_row action_table[] = {
    {0, "right", "Right", key(79), key(7), button(14), axis_pos(0)},
    {1, "left", "Left", key(80), key(4), button(13), axis_neg(0)},
    {2, "up", "Up", key(82), key(26), button(11), axis_neg(1)},
    {3, "down", "Down", key(81), key(22), button(12), axis_pos(1)},
    {4, "a", "Game Boy A", key(29), key(13), button(1), button(10)},
    {5, "b", "Game Boy B", key(27), key(14), button(0), button(9)},
    {6, "select", "Select", key(42), key(229), button(4), none},
    {7, "start", "Start", key(40), none, button(6), none},
    {8, "fast_forward", "Fast Forward (Hold)", key(43), none, axis_pos(5), none},
    {9, "toggle_max_speed", "Toggle Max Speed", key(53), none, axis_pos(4), none},
    {10, "save_state", "Save State", key(62), none, button(2), none},
    {11, "load_state", "Load State", key(65), none, button(3), none},
    {12, "previous_state_slot", "Previous State Slot", key(63), none, none, none},
    {13, "next_state_slot", "Next State Slot", key(64), none, none, none},
    {14, "toggle_overlay", "Toggle Overlay", key(58), none, none, none},
    {15, "toggle_mute", "Toggle Mute", key(16), none, none, none},
    {16, "toggle_menu", "Toggle Menu", key(67), none, button(7), none},
    {17, "toggle_port_ui", "Toggle Game Panel", key(59), none, button(8), none},
};

// When an empty slot is expected only the kind is compared, so a leftover code in a cleared
// binding does not fail a test.
void expect_binding(input_binding actual, input_binding expected, const std::string& where) {
    EXPECT_EQ(actual.kind, expected.kind) << where;
    if (expected.kind != binding_none) {
        EXPECT_EQ(actual.code, expected.code) << where;
    }
}

}  // namespace

TEST_F(FrontEnd, ActionTableNamesLabelsAndDefaults) {
    for (const action_row& row : action_table) {
        std::string where = row.name;
        EXPECT_STREQ(action_name(row.action), row.name);
        EXPECT_STREQ(action_label(row.action), row.label);
        // Starts at -1, which is no action, so a lookup that returns true without writing the
        // result fails the comparison even for action 0.
        int32_t found = -1;
        EXPECT_TRUE(find_action_by_name(row.name, &found)) << where;
        EXPECT_EQ(found, row.action);
        expect_binding(keyboard_bindings[row.action][0], row.keyboard0, where + " keyboard 0");
        expect_binding(keyboard_bindings[row.action][1], row.keyboard1, where + " keyboard 1");
        expect_binding(controller_bindings[row.action][0], row.controller0, where + " controller 0");
        expect_binding(controller_bindings[row.action][1], row.controller1, where + " controller 1");
        // Actions 0 to 7 are the game's own controls and 8 to 17 are shortcuts. A new game control
        // placed after 7 would break this split.
        EXPECT_EQ(is_shortcut_action(row.action), row.action >= 8) << where;
    }
    // 18 is the first number past the table and -1 the last before it. Both get the fallback text
    // instead of an out-of-range read, and that text is not itself a name the lookup accepts.
    EXPECT_STREQ(action_name(18), "unknown");
    EXPECT_STREQ(action_name(-1), "unknown");
    int32_t unused = 0;
    EXPECT_FALSE(find_action_by_name("Right", &unused));  // exact, case-sensitive
    EXPECT_FALSE(find_action_by_name("unknown", &unused));
    EXPECT_FALSE(find_action_by_name(nullptr, &unused));
}

TEST_F(FrontEnd, BindingValidityByKind) {
    // The rows sit on both sides of each limit: keys 1 to 511, buttons 0 to 20, axes 0 to 5. An
    // empty binding is not valid, and neither is a kind outside the known ones, such as 7.
    struct {
        uint32_t kind;
        int32_t code;
        bool valid;
    } cases[] = {
        {binding_none, 1, false},   {binding_key, 0, false},    {binding_key, 1, true},
        {binding_key, 511, true},   {binding_key, 512, false},  {binding_button, -1, false},
        {binding_button, 0, true},  {binding_button, 20, true}, {binding_button, 21, false},
        {binding_axis_positive, 0, true}, {binding_axis_positive, 5, true}, {binding_axis_positive, 6, false},
        {binding_axis_negative, -1, false}, {binding_axis_negative, 5, true}, {7, 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(binding_is_valid(make_binding(c.kind, c.code)), c.valid) << c.kind << ":" << c.code;
    }
    // 65537 is 0x10001, so only the low 16 bits, 1, remain. A range check made on the finished
    // binding sees the shortened code, not the number passed in.
    EXPECT_EQ(make_binding(binding_key, 65537).code, 1);  // stored as 16 bits
}

TEST_F(FrontEnd, AxisThresholdBothDirections) {
    input_binding positive = make_binding(binding_axis_positive, 0);
    input_binding negative = make_binding(binding_axis_negative, 0);
    // The threshold is inclusive: 16000 counts as pressed and 15999 does not, mirrored for the
    // negative side. The function is given only a value and no axis number, so the caller has to
    // pass the value of the axis the binding names.
    EXPECT_TRUE(binding_matches_axis(positive, 16000));
    EXPECT_FALSE(binding_matches_axis(positive, 15999));
    EXPECT_TRUE(binding_matches_axis(negative, -16000));
    EXPECT_FALSE(binding_matches_axis(negative, -15999));
    EXPECT_FALSE(binding_matches_axis(make_binding(binding_button, 0), 32767));
    EXPECT_TRUE(binding_matches_key(make_binding(binding_key, 7), 7));
    // The number is the same and only the kind differs, so a matcher that compared codes alone
    // would take button 7 for key 7.
    EXPECT_FALSE(binding_matches_key(make_binding(binding_button, 7), 7));
    EXPECT_TRUE(binding_matches_button(make_binding(binding_button, 3), 3));
}

TEST_F(FrontEnd, AxisMotionDrivesTheDpadAndReleases) {
    io_only_context machine;
    SDL_Event push = axis_event(0, 20000);
    ASSERT_TRUE(handle_event(&push, &machine.ctx));
    EXPECT_TRUE(action_active(action_right));
    // A cleared bit means pressed. Right is bit 0 of this half, so 0xFF becomes 0xFE; further down
    // Up is bit 2 and gives 0xFB.
    EXPECT_EQ(joypad_state[1], 0xFE);
    // One step below the threshold is enough to release: there is no wider band between pressing
    // and releasing, so the same limit serves both ways.
    SDL_Event back = axis_event(0, 15999);
    handle_event(&back, &machine.ctx);
    EXPECT_FALSE(action_active(action_right));
    EXPECT_EQ(joypad_state[1], 0xFF);
    SDL_Event up = axis_event(1, -16000);
    handle_event(&up, &machine.ctx);
    EXPECT_EQ(joypad_state[1], 0xFB);
}

TEST_F(FrontEnd, AxisBindingOutsideTheSixAxesNeverActivates) {
    // Written straight into the table, so the bad axis number is there when the flags are
    // computed. With every axis at full deflection, the flag can stay false only if the slot is
    // skipped for its number.
    controller_bindings[action_a][0] = make_binding(binding_axis_positive, 9);
    for (int16_t& value : axis_values) value = 32767;
    update_axis_flags();
    EXPECT_FALSE(axis_active[action_a][0]);
    EXPECT_TRUE(axis_active[action_right][1]);  // the default left-stick binding
}

TEST_F(FrontEnd, OneKeyEventSetsAndReleasesEverySlotBoundToIt) {
    keyboard_bindings[action_a][0] = make_binding(binding_key, SDL_SCANCODE_Z);
    // Z is already the default key of A, so B's second slot now shares it. One event has to visit
    // every slot rather than stop at the first match, on release as well, or one of the two would
    // stay held.
    keyboard_bindings[action_b][1] = make_binding(binding_key, SDL_SCANCODE_Z);
    SDL_Event down = key_event(SDL_KEYDOWN, SDL_SCANCODE_Z);
    handle_event(&down, nullptr);
    EXPECT_TRUE(key_active[action_a][0]);
    EXPECT_TRUE(key_active[action_b][1]);
    // A is bit 0 and B is bit 1; clearing both turns 0xFF into 0xFC.
    EXPECT_EQ(joypad_state[0], 0xFC);
    SDL_Event up = key_event(SDL_KEYUP, SDL_SCANCODE_Z);
    handle_event(&up, nullptr);
    EXPECT_FALSE(key_active[action_a][0]);
    EXPECT_FALSE(key_active[action_b][1]);
    EXPECT_EQ(joypad_state[0], 0xFF);
}

TEST_F(FrontEnd, ShortcutFiresOnceWhileHeldAndAgainAfterRelease) {
    SDL_Event down = key_event(SDL_KEYDOWN, SDL_SCANCODE_F1);
    // The last argument marks a repeat, as sent while a key is held down. The overlay may change
    // only when the shortcut goes from released to pressed, so this event and the release leave it
    // alone, and the second real press turns it off.
    SDL_Event repeat = key_event(SDL_KEYDOWN, SDL_SCANCODE_F1, true);
    SDL_Event up = key_event(SDL_KEYUP, SDL_SCANCODE_F1);
    handle_event(&down, nullptr);
    EXPECT_TRUE(overlay_visible);
    handle_event(&repeat, nullptr);
    EXPECT_TRUE(overlay_visible);
    handle_event(&up, nullptr);
    EXPECT_TRUE(overlay_visible);
    handle_event(&down, nullptr);
    EXPECT_FALSE(overlay_visible);
}

TEST_F(FrontEnd, KeyboardAndControllerBindingOfOneShortcutTogetherFireOnce) {
    SDL_Event key_down = key_event(SDL_KEYDOWN, SDL_SCANCODE_F10);
    SDL_Event stick_down = button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    handle_event(&key_down, nullptr);
    // F10 still holds Toggle Menu down, so the second input brings no new press of the action. If
    // each input counted by itself, this one would close the menu again.
    handle_event(&stick_down, nullptr);
    EXPECT_TRUE(menu_open);
}

TEST_F(FrontEnd, SlotShortcutsWrapAndSayWhichSlot) {
    SDL_Event previous = key_event(SDL_KEYDOWN, SDL_SCANCODE_F6);
    SDL_Event previous_up = key_event(SDL_KEYUP, SDL_SCANCODE_F6);
    handle_event(&previous, nullptr);
    // The slot starts at 0 and one step back wraps to 9. The message counts from 1, so slot 9 is
    // shown as 10 and slot 0 as 1.
    EXPECT_EQ(savestate_slot, 9);
    EXPECT_EQ(status_message, "Selected slot 10");
    handle_event(&previous_up, nullptr);
    SDL_Event next = key_event(SDL_KEYDOWN, SDL_SCANCODE_F7);
    handle_event(&next, nullptr);
    EXPECT_EQ(savestate_slot, 0);
    EXPECT_EQ(status_message, "Selected slot 1");
}

TEST_F(FrontEnd, MuteShortcutTogglesTheAtomicFlag) {
    SDL_Event m = key_event(SDL_KEYDOWN, SDL_SCANCODE_M);
    handle_event(&m, nullptr);
    EXPECT_TRUE(audio_muted.load());
}

TEST_F(FrontEnd, FastForwardChangesSpeedAndClearsTheRingBothWays) {
    // Two full batches, so the samples are readable without a publish call and the ring is known
    // to hold something before the speed changes.
    for (int i = 0; i < 64; ++i) push_audio_sample(100, 100);
    ASSERT_EQ(get_audio_ring_fill(), 64u);
    SDL_Event tab = key_event(SDL_KEYDOWN, SDL_SCANCODE_TAB);
    handle_event(&tab, nullptr);
    EXPECT_TRUE(fast_forward_held);
    EXPECT_EQ(effective_speed_percent(), 250u);
    EXPECT_EQ(get_audio_ring_fill(), 0u);
    // Filled again so that the release has something to clear; otherwise the last check would pass
    // on a ring that the press had emptied.
    for (int i = 0; i < 64; ++i) push_audio_sample(100, 100);
    SDL_Event tab_up = key_event(SDL_KEYUP, SDL_SCANCODE_TAB);
    handle_event(&tab_up, nullptr);
    EXPECT_FALSE(fast_forward_held);
    EXPECT_EQ(effective_speed_percent(), 100u);
    EXPECT_EQ(get_audio_ring_fill(), 0u);
}

TEST_F(FrontEnd, KeyboardCaptureAssignsAndEscapeCancels) {
    // Slot 1 of Start is empty by default, so both a wrongly stored Escape and a rightly stored P
    // show up in it.
    begin_binding_capture(capture_keyboard, action_start, 1);
    SDL_Event escape = key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(handle_event(&escape, nullptr));
    EXPECT_FALSE(capture_active);
    EXPECT_FALSE(menu_open);  // Escape went to the capture, not the menu
    expect_binding(keyboard_bindings[action_start][1], none, "start slot 1 untouched");

    begin_binding_capture(capture_keyboard, action_start, 1);
    SDL_Event repeat = key_event(SDL_KEYDOWN, SDL_SCANCODE_P, true);
    handle_event(&repeat, nullptr);
    EXPECT_TRUE(capture_active);  // a repeat neither completes nor cancels
    SDL_Event p = key_event(SDL_KEYDOWN, SDL_SCANCODE_P);
    handle_event(&p, nullptr);
    EXPECT_FALSE(capture_active);
    expect_binding(keyboard_bindings[action_start][1], key(SDL_SCANCODE_P), "captured P");
    EXPECT_FALSE(key_active[action_start][1]);  // the capturing press does not reach the game
    EXPECT_EQ(joypad_state[0], 0xFF);
}

TEST_F(FrontEnd, ControllerCaptureSwallowsKeysAndTakesButtonsAndAxes) {
    begin_binding_capture(capture_controller, action_a, 0);
    // Z is the default key of A, so if the capture let it through, key_active for A would be set.
    // The capture reports the key as handled but keeps waiting, since a key cannot be a controller
    // binding.
    SDL_Event z = key_event(SDL_KEYDOWN, SDL_SCANCODE_Z);
    EXPECT_TRUE(handle_capture_event(&z));
    EXPECT_TRUE(capture_active);
    EXPECT_FALSE(key_active[action_a][0]);  // the key never reached the game
    // Below the threshold of 16000 the motion is swallowed without ending the capture, so slight
    // stick movement does not get bound. The next event reaches -16000, and its sign selects the
    // negative direction of axis 2.
    SDL_Event small = axis_event(2, 15999);
    EXPECT_TRUE(handle_capture_event(&small));
    EXPECT_TRUE(capture_active);
    SDL_Event pull = axis_event(2, -16000);
    EXPECT_TRUE(handle_capture_event(&pull));
    EXPECT_FALSE(capture_active);
    expect_binding(controller_bindings[action_a][0], axis_neg(2), "captured axis");

    begin_binding_capture(capture_controller, action_a, 1);
    SDL_Event guide = button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_GUIDE);
    handle_capture_event(&guide);
    EXPECT_FALSE(capture_active);
    expect_binding(controller_bindings[action_a][1], button(10), "guide cancels");

    begin_binding_capture(capture_controller, action_a, 1);
    SDL_Event west = button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_X);
    handle_capture_event(&west);
    expect_binding(controller_bindings[action_a][1], button(2), "captured button");
    // The capture ended with the button above, and an event of a type it has no use for is
    // reported as not handled, which leaves it to the caller.
    SDL_Event other{};
    other.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(handle_capture_event(&other));
}

// Escape, AC Back and Guide end a capture for either device, and the binding
// stays; the key or button neither reaches the menu toggle nor the game.
TEST_F(FrontEnd, EscapeAndGuideCancelEveryCapture) {
    struct {
        int32_t device;
        SDL_Event event;
        const char* name;
    } cases[] = {
        {capture_keyboard, key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE), "Escape, keyboard capture"},
        {capture_controller, key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE), "Escape, controller capture"},
        {capture_controller, key_event(SDL_KEYDOWN, SDL_SCANCODE_AC_BACK), "AC Back, controller capture"},
        {capture_controller, button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_GUIDE),
         "Guide, controller capture"},
        {capture_keyboard, button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_GUIDE),
         "Guide, keyboard capture"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy taken before the capture starts, to compare with afterwards. Slot 0 of Right is
        // filled by default on both devices, so a binding that was erased or replaced would be
        // noticed.
        const input_binding before =
            c.device == capture_keyboard ? keyboard_bindings[action_right][0] : controller_bindings[action_right][0];
        begin_binding_capture(c.device, action_right, 0);
        EXPECT_TRUE(handle_event(&c.event, nullptr));
        EXPECT_FALSE(capture_active);
        EXPECT_FALSE(menu_open);
        expect_binding(
            c.device == capture_keyboard ? keyboard_bindings[action_right][0] : controller_bindings[action_right][0],
            before, "the binding");
    }
}

// What else a slot's input does, said under its row in the menu: another
// action of the same device, or a key the event pump takes first; each
// other use once, in the words the menu shows.
TEST_F(FrontEnd, BindingConflictNamesTheOtherActionsOfTheSameDevice) {
    struct {
        int32_t device, action, slot;
        input_binding binding;
        // An empty text means that nothing else uses the input. Otherwise the menu's own use comes
        // first, then the other actions by number. Directions, Start and the like read as "the
        // game's Down", while A and B keep their labels, as in "the menu's Space and Game Boy B".
        std::string expected;
    } cases[] = {
        {capture_keyboard, action_right, 0, key(SDL_SCANCODE_M), "M is also Toggle Mute"},
        {capture_keyboard, action_start, 1, key(SDL_SCANCODE_F5), "F5 is also Save State"},
        {capture_keyboard, action_a, 1, key(SDL_SCANCODE_F3), "F3 is also for the game panel of an extension"},
        {capture_keyboard, action_b, 0, key(SDL_SCANCODE_F2), "F2 is also Toggle Game Panel"},
        {capture_keyboard, action_right, 1, key(SDL_SCANCODE_ESCAPE), "Escape is also Toggle Menu"},
        {capture_keyboard, action_toggle_menu, 1, key(SDL_SCANCODE_ESCAPE), ""},
        {capture_keyboard, action_toggle_port_ui, 0, key(SDL_SCANCODE_F2), ""},  // the default: the same role
        {capture_keyboard, action_up, 1, key(SDL_SCANCODE_UP), ""},              // both slots of one action
        {capture_keyboard, action_up, 1, key(SDL_SCANCODE_P), ""},
        {capture_keyboard, action_up, 1, none, ""},
        {capture_controller, action_right, 0, button(SDL_CONTROLLER_BUTTON_A),
         binding_display_text(button(SDL_CONTROLLER_BUTTON_A)) + " is also Game Boy B"},
        {capture_controller, action_select, 1, button(SDL_CONTROLLER_BUTTON_GUIDE),
         binding_display_text(button(SDL_CONTROLLER_BUTTON_GUIDE)) + " is also Toggle Menu"},
        {capture_controller, action_start, 1, key(SDL_SCANCODE_M), ""},  // other devices never conflict
        // A shortcut on one of the menu's own inputs; which use is whose.
        {capture_keyboard, action_toggle_menu, 1, key(SDL_SCANCODE_DOWN),
         "Down is also the menu's Down and the game's Down"},
        {capture_keyboard, action_toggle_menu, 1, key(SDL_SCANCODE_SPACE), "Space is also the menu's Space"},
        {capture_keyboard, action_load_state, 0, key(SDL_SCANCODE_END), "End is also the menu's End"},
        {capture_keyboard, action_fast_forward, 0, key(SDL_SCANCODE_RETURN), "Return is also the game's Start"},
        {capture_controller, action_save_state, 1, button(SDL_CONTROLLER_BUTTON_DPAD_LEFT),
         "D-Pad Left is also the menu's Left and the game's Left"},
        {capture_controller, action_toggle_menu, 1, button(SDL_CONTROLLER_BUTTON_A),
         binding_display_text(button(SDL_CONTROLLER_BUTTON_A)) + " is also the menu's Space and Game Boy B"},
        // The game's buttons never act in the menu: no menu use is said.
        {capture_keyboard, action_a, 1, key(SDL_SCANCODE_SPACE), ""},
        {capture_controller, action_start, 1, button(SDL_CONTROLLER_BUTTON_DPAD_UP), "D-Pad Up is also the game's Up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Each row starts from the defaults, because an assignment left over from the row before
        // would appear as a further conflict.
        reset_default_bindings();
        assign_binding(c.device, c.action, c.slot, c.binding);
        EXPECT_EQ(binding_conflict_text(c.device, c.action, c.slot), c.expected);
    }
    // Every other action that has the input is named.
    reset_default_bindings();
    // M now belongs to Left, Right and, by default, Toggle Mute. Each of them lists the other two
    // and never itself, ordered by action number: Right is 0, Left 1 and Toggle Mute 15.
    assign_binding(capture_keyboard, action_left, 1, key(SDL_SCANCODE_M));
    assign_binding(capture_keyboard, action_right, 0, key(SDL_SCANCODE_M));
    EXPECT_EQ(binding_conflict_text(capture_keyboard, action_right, 0), "M is also the game's Left and Toggle Mute");
    EXPECT_EQ(binding_conflict_text(capture_keyboard, action_toggle_mute, 0),
              "M is also the game's Right and the game's Left");
    // An input the event pump takes first for what an action also does is
    // named once, whether or not that action still has it.
    assign_binding(capture_keyboard, action_toggle_menu, 1, key(SDL_SCANCODE_ESCAPE));
    // Toggle Menu has two claims on Escape here, its slot 1 and the event pump, yet must be named
    // once.
    assign_binding(capture_keyboard, action_right, 0, key(SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(binding_conflict_text(capture_keyboard, action_right, 0), "Escape is also Toggle Menu");
    assign_binding(capture_keyboard, action_b, 0, key(SDL_SCANCODE_F2));
    // Takes F2 away from the action itself. The text must still name it, because the event pump
    // goes on using F2 for the same purpose.
    assign_binding(capture_keyboard, action_toggle_port_ui, 0, none);
    EXPECT_EQ(binding_conflict_text(capture_keyboard, action_b, 0), "F2 is also Toggle Game Panel");
    reset_default_bindings();
    // Covers every slot of both devices, empty ones included, so a new default that shares an
    // input with another action or with the event pump fails here.
    for (int32_t device : {capture_keyboard, capture_controller}) {
        for (int32_t action = 0; action < action_count; ++action) {
            for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
                EXPECT_EQ(binding_conflict_text(device, action, slot), "") << "the defaults conflict";
            }
        }
    }
}

TEST_F(FrontEnd, CapturedScancodeZeroIsStoredThoughInvalid) {
    // Capturing does not run the validity check: scancode 0 is stored as a key binding although
    // valid keys start at 1. Code that reads bindings later cannot assume that a captured one is
    // valid.
    begin_binding_capture(capture_keyboard, action_a, 0);
    SDL_Event unknown = key_event(SDL_KEYDOWN, SDL_SCANCODE_UNKNOWN);
    handle_capture_event(&unknown);
    expect_binding(keyboard_bindings[action_a][0], key(0), "key:0");
    EXPECT_FALSE(binding_is_valid(keyboard_bindings[action_a][0]));
}

TEST_F(FrontEnd, AssignBindingIgnoresBadSlotsAndDevices) {
    // There are two slots, 0 and 1, so 2 is the first bad one. Bad slots, devices and actions are
    // dropped silently, and the neighbouring binding has to stay as it was.
    assign_binding(capture_keyboard, action_a, 2, make_binding(binding_key, 5));
    expect_binding(keyboard_bindings[action_a][0], key(29), "slot 2 ignored");
    assign_binding(3, action_a, 0, make_binding(binding_key, 5));
    expect_binding(keyboard_bindings[action_a][0], key(29), "device 3 stores nothing");
    assign_binding(capture_keyboard, 40, 0, make_binding(binding_key, 5));  // no out-of-range store
    // Marks the key as held before its binding is removed. The assignment must drop this flag too:
    // with the binding gone, no later key release would match the slot, and A would stay pressed.
    key_active[action_a][0] = true;
    assign_binding(capture_keyboard, action_a, 0, make_binding(binding_none, 0));
    EXPECT_FALSE(key_active[action_a][0]);
    expect_binding(keyboard_bindings[action_a][0], none, "cleared");
}

TEST_F(FrontEnd, ResetDefaultBindingsClearsInputState) {
    // Each kind of input state is made dirty by hand first, since checking values that were
    // already at rest would prove nothing. The reset has to cover held keys, shortcut memory, axis
    // positions and fast forward along with the bindings.
    key_active[action_up][0] = true;
    previous_shortcut_state[action_toggle_menu] = true;
    axis_values[3] = 1234;
    fast_forward_held = true;
    keyboard_bindings[action_up][0] = none;
    reset_default_bindings();
    EXPECT_FALSE(key_active[action_up][0]);
    EXPECT_FALSE(previous_shortcut_state[action_toggle_menu]);
    EXPECT_EQ(axis_values[3], 0);
    EXPECT_FALSE(fast_forward_held);
    expect_binding(keyboard_bindings[action_up][0], key(82), "default back");
}

// The menu's line on what opens it and the overlay's line on what turns it
// off name the inputs bound now, each once: Escape bound to Toggle Menu by
// hand is Escape (listed once), and Toggle Overlay away from F1 is named
// where it is.
TEST_F(FrontEnd, MenuAndOverlayHintsNameTheBoundInputsOnce) {
    struct hint_case {
        const char* name;
        input_binding menu_keys[2];
        input_binding overlay_keys[2];
        input_binding overlay_buttons[2];
        // Escape comes first and Guide / Home last, even when Toggle Menu has no key of its own,
        // because the event pump takes both. Bound keys go between them, each once: F10 in both
        // slots is still one F10.
        const char* menu_inputs;
        // With a key bound, the text lists the keys and adds "or a shortcut binding". With only a
        // controller button it names that button, and with nothing bound it points to the menu
        // entry instead.
        const char* overlay_hint;
    } cases[] = {
        {"the defaults", {key(67), none}, {key(58), none}, {none, none}, "Escape, F10 or Guide / Home",
         "Use F1 or a shortcut binding for Overlay"},
        {"Toggle Menu on Escape", {key(41), none}, {key(58), none}, {none, none}, "Escape or Guide / Home",
         "Use F1 or a shortcut binding for Overlay"},
        {"one key in both slots", {key(67), key(67)}, {key(18), key(18)}, {none, none}, "Escape, F10 or Guide / Home",
         "Use O or a shortcut binding for Overlay"},
        {"Toggle Overlay on two keys", {key(67), key(41)}, {key(18), key(19)}, {none, none},
         "Escape, F10 or Guide / Home",
         "Use O, P or a shortcut binding for Overlay"},
        {"Toggle Overlay on the controller only", {none, none}, {none, none}, {button(3), none},
         "Escape or Guide / Home",
         "Use North Face for Overlay"},
        {"Toggle Overlay on nothing", {none, none}, {none, none}, {none, none}, "Escape or Guide / Home",
         "Nothing is bound to Toggle Overlay: Show Overlay in the menu turns it off"},
    };
    for (const hint_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both slots are overwritten in every case, empty ones too, so nothing carries over from
        // the case before. The controller bindings of Toggle Menu are not touched and keep their
        // defaults.
        for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
            keyboard_bindings[action_toggle_menu][slot] = c.menu_keys[slot];
            keyboard_bindings[action_toggle_overlay][slot] = c.overlay_keys[slot];
            controller_bindings[action_toggle_overlay][slot] = c.overlay_buttons[slot];
        }
        EXPECT_EQ(menu_toggle_inputs(), c.menu_inputs);
        EXPECT_EQ(overlay_toggle_hint_text(), c.overlay_hint);
    }
    // The binding tables are shared by the whole program, so the last case's empty slots are
    // replaced by the defaults before the test ends.
    reset_default_bindings();
}
