// The event handler: which presses raise the joypad interrupt, the menu and
// port intercepts, quitting, and the window and background events.
#include <fstream>

#include "core/bus.h"
#include "front_end_fixture.h"

namespace {

constexpr uint8_t p1_dpad_selected = 0xEF;     // bit 4 clear
constexpr uint8_t p1_buttons_selected = 0xDF;  // bit 5 clear
constexpr uint8_t p1_none_selected = 0xFF;

}  // namespace

TEST_F(FrontEnd, NewPressTable) {
    struct {
        uint8_t old_dpad, old_buttons, new_dpad, new_buttons;
        bool dpad_selected, buttons_selected, expected;
    } cases[] = {
        {0xFF, 0xFF, 0xFE, 0xFF, true, false, true},   {0xFF, 0xFF, 0xFE, 0xFF, false, true, false},
        {0xFF, 0xFF, 0xFF, 0xF7, false, true, true},   {0xFF, 0xFF, 0xFF, 0xF7, true, false, false},
        {0xFE, 0xFF, 0xFF, 0xFF, true, true, false},   // a release
        {0xFE, 0xFF, 0xFE, 0xFF, true, true, false},   // held, unchanged
        {0xFE, 0xFF, 0xFC, 0xFF, true, false, true},   // a second line
    };
    for (const auto& c : cases) {
        EXPECT_EQ(new_press_in_selected_group(c.old_dpad, c.old_buttons, c.new_dpad, c.new_buttons, c.dpad_selected,
                                              c.buttons_selected),
                  c.expected);
    }
}

TEST_F(FrontEnd, FreshPressInASelectedGroupRaisesTheJoypadInterrupt) {
    struct {
        uint8_t p1;
        Uint32 type;
        SDL_Scancode code;
        bool repeat;
        bool interrupt;
    } cases[] = {
        {p1_dpad_selected, SDL_KEYDOWN, SDL_SCANCODE_RIGHT, false, true},
        {p1_buttons_selected, SDL_KEYDOWN, SDL_SCANCODE_RIGHT, false, false},  // group not selected
        {p1_buttons_selected, SDL_KEYDOWN, SDL_SCANCODE_Z, false, true},
        {p1_none_selected, SDL_KEYDOWN, SDL_SCANCODE_Z, false, false},
        {p1_buttons_selected, SDL_KEYDOWN, SDL_SCANCODE_Z, true, false},  // auto-repeat
    };
    for (const auto& c : cases) {
        SetUp();
        io_only_context machine;
        machine.io[0x00] = c.p1;
        machine.ctx.halted = 1;
        SDL_Event event = key_event(c.type, c.code, c.repeat);
        handle_event(&event, &machine.ctx);
        EXPECT_EQ((machine.io[0x0F] & 0x10) != 0, c.interrupt) << int(c.p1) << " " << c.code << " " << c.repeat;
        EXPECT_EQ(machine.ctx.halted == 0, c.interrupt);
    }
}

TEST_F(FrontEnd, ReleaseNeverRaisesTheInterruptAndHeldKeysStayActive) {
    io_only_context machine;
    machine.io[0x00] = 0xCF;  // both groups
    SDL_Event down = key_event(SDL_KEYDOWN, SDL_SCANCODE_X);
    handle_event(&down, &machine.ctx);
    machine.io[0x0F] = 0;
    SDL_Event repeat = key_event(SDL_KEYDOWN, SDL_SCANCODE_X, true);
    handle_event(&repeat, &machine.ctx);
    EXPECT_EQ(joypad_state[0], 0xFD);  // B still held through the repeat
    EXPECT_EQ(machine.io[0x0F], 0);
    SDL_Event up = key_event(SDL_KEYUP, SDL_SCANCODE_X);
    handle_event(&up, &machine.ctx);
    EXPECT_EQ(joypad_state[0], 0xFF);
    EXPECT_EQ(machine.io[0x0F], 0);
}

TEST_F(FrontEnd, PressInAnUnselectedGroupIsStillVisibleToTheRegister) {
    io_only_context machine;
    machine.io[0x00] = p1_dpad_selected;
    SDL_Event start = key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
    handle_event(&start, &machine.ctx);
    EXPECT_EQ(machine.io[0x0F] & 0x10, 0);
    EXPECT_EQ(joypad_state[0], 0xF7);
    EXPECT_EQ(get_joypad_state(), 0xF7);
}

TEST_F(FrontEnd, EscapeAndFunctionKeysNeverReachTheBindings) {
    keyboard_bindings[action_a][0] = make_binding(binding_key, SDL_SCANCODE_ESCAPE);
    keyboard_bindings[action_b][0] = make_binding(binding_key, SDL_SCANCODE_F3);
    SDL_Event escape = key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    SDL_Event escape_repeat = key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, true);
    SDL_Event f3 = key_event(SDL_KEYDOWN, SDL_SCANCODE_F3);
    handle_event(&escape, nullptr);
    EXPECT_TRUE(menu_open);
    handle_event(&escape_repeat, nullptr);
    EXPECT_TRUE(menu_open);
    handle_event(&f3, nullptr);
    EXPECT_FALSE(action_active(action_a));
    EXPECT_FALSE(action_active(action_b));
    EXPECT_EQ(joypad_state[0], 0xFF);
    SDL_Event back = key_event(SDL_KEYDOWN, SDL_SCANCODE_AC_BACK);
    handle_event(&back, nullptr);
    EXPECT_FALSE(menu_open);
}

TEST_F(FrontEnd, GuideButtonTogglesTheMenuOnPressOnly) {
    SDL_Event guide = button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_GUIDE);
    handle_event(&guide, nullptr);
    EXPECT_TRUE(menu_open);
    guide.type = guide.cbutton.type = SDL_CONTROLLERBUTTONUP;
    handle_event(&guide, nullptr);
    EXPECT_TRUE(menu_open);
}

TEST_F(FrontEnd, QuitEventsEndThePump) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_FALSE(handle_event(&quit, nullptr));
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = 42;
    EXPECT_FALSE(handle_event(&close, nullptr));  // no window of our own: any close quits
    EXPECT_TRUE(handle_event(nullptr, nullptr));
}

TEST_F(FrontEnd, ResizeUpdatesTheWindowedSizeUnlessFullscreen) {
    SDL_Event resize{};
    resize.type = SDL_WINDOWEVENT;
    resize.window.event = SDL_WINDOWEVENT_RESIZED;
    resize.window.data1 = 1000;
    resize.window.data2 = 700;
    handle_event(&resize, nullptr);
    EXPECT_EQ(windowed_width, 1000);
    EXPECT_EQ(windowed_height, 700);
    fullscreen = true;
    resize.window.data1 = 1920;
    handle_event(&resize, nullptr);
    EXPECT_EQ(windowed_width, 1000);
    fullscreen = false;
    window_scale = 5;
    windowed_width = 800;
    windowed_height = 720;
}

TEST_F(FrontEnd, ReturningToTheForegroundMarksTheTextureLost) {
    SDL_Event background{};
    background.type = SDL_APP_WILLENTERBACKGROUND;
    handle_event(&background, nullptr);
    EXPECT_TRUE(backgrounded);
    texture_lost = false;
    SDL_Event foreground{};
    foreground.type = SDL_APP_DIDENTERFOREGROUND;
    handle_event(&foreground, nullptr);
    EXPECT_FALSE(backgrounded);
    EXPECT_TRUE(texture_lost);
    texture_lost = false;
}

TEST_F(FrontEnd, JoypadIsLiveInputAndScriptMasksCombined) {
    script_dpad_mask = 0xFB;  // as an input script holds Up
    key_active[action_right][0] = true;
    update_joypad_state();
    EXPECT_EQ(live_dpad, 0xFE);
    EXPECT_EQ(joypad_state[1], 0xFA);
    EXPECT_EQ(joypad_state[0], 0xFF);
    script_dpad_mask = 0xFF;
}

TEST_F(FrontEnd, OpenMenuHidesThePlayersKeysFromTheGame) {
    io_only_context machine;
    machine.io[0x00] = p1_dpad_selected;
    SDL_Event right = key_event(SDL_KEYDOWN, SDL_SCANCODE_RIGHT);
    handle_event(&right, &machine.ctx);
    EXPECT_EQ(joypad_state[1], 0xFE);

    struct menu_toggle {
        const char* name;
        SDL_Event open;
    } toggles[] = {
        {"Escape", key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE)},
        {"Guide", button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_GUIDE)},
        {"F10 (toggle_menu)", key_event(SDL_KEYDOWN, SDL_SCANCODE_F10)},
    };
    for (auto& toggle : toggles) {
        SCOPED_TRACE(toggle.name);
        handle_event(&toggle.open, &machine.ctx);
        if (toggle.open.type == SDL_KEYDOWN) {  // a shortcut fires again only after a release
            SDL_Event release = key_event(SDL_KEYUP, toggle.open.key.keysym.scancode);
            handle_event(&release, &machine.ctx);
        }
        ASSERT_TRUE(menu_open);
        poll_platform_events(&machine.ctx);
        EXPECT_EQ(joypad_state[1], 0xFF);  // Right is still held, but the game does not see it
        EXPECT_EQ(live_dpad, 0xFF);        // nor does a recording

        // Keys that work the menu reach neither the joypad nor its interrupt.
        machine.io[0x0F] = 0;
        for (SDL_Scancode code : {SDL_SCANCODE_DOWN, SDL_SCANCODE_UP, SDL_SCANCODE_Z, SDL_SCANCODE_RETURN}) {
            SDL_Event press = key_event(SDL_KEYDOWN, code);
            handle_event(&press, &machine.ctx);
            EXPECT_EQ(joypad_state[0], 0xFF);
            EXPECT_EQ(joypad_state[1], 0xFF);
            SDL_Event release = key_event(SDL_KEYUP, code);
            handle_event(&release, &machine.ctx);
        }
        EXPECT_EQ(machine.io[0x0F] & 0x10, 0);

        menu_open = false;
        poll_platform_events(&machine.ctx);
        EXPECT_EQ(joypad_state[1], 0xFE);  // closed again: the key still held shows
    }
}

namespace {

// What the shortcuts change: equal before and after a press when none fired.
struct shortcut_effects {
    bool menu, max_speed, overlay, muted, fast_forward;
    int32_t slot;
    std::string status;
    bool operator==(const shortcut_effects&) const = default;
};

shortcut_effects current_effects() {
    return {menu_open, max_speed, overlay_visible, audio_muted.load(), fast_forward_held, savestate_slot,
            status_message};
}

// The inputs the menu works with, and the name the menu gives each use.
struct menu_input {
    int32_t device;
    input_binding binding;
    const char* use;
};

const menu_input menu_inputs[] = {
    {capture_keyboard, {binding_key, 82}, "Up"},        {capture_keyboard, {binding_key, 81}, "Down"},
    {capture_keyboard, {binding_key, 80}, "Left"},      {capture_keyboard, {binding_key, 79}, "Right"},
    {capture_keyboard, {binding_key, 44}, "Space"},     {capture_keyboard, {binding_key, 75}, "PageUp"},
    {capture_keyboard, {binding_key, 78}, "PageDown"},  {capture_keyboard, {binding_key, 74}, "Home"},
    {capture_keyboard, {binding_key, 77}, "End"},       {capture_controller, {binding_button, 11}, "Up"},
    {capture_controller, {binding_button, 12}, "Down"}, {capture_controller, {binding_button, 13}, "Left"},
    {capture_controller, {binding_button, 14}, "Right"}, {capture_controller, {binding_button, 0}, "Space"},
};

void press_input(const menu_input& input, bool down) {
    SDL_Event event = input.device == capture_keyboard
                          ? key_event(down ? SDL_KEYDOWN : SDL_KEYUP, static_cast<SDL_Scancode>(input.binding.code))
                          : button_event(down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP,
                                         static_cast<uint8_t>(input.binding.code));
    handle_event(&event, nullptr);
}

// The preferences line that binds `input` to a slot of `action`.
std::string prefs_line(const menu_input& input, int32_t action, int32_t slot) {
    const bool keyboard = input.device == capture_keyboard;
    return std::string(keyboard ? "keyboard." : "controller.") + action_name(action) + "." + std::to_string(slot) +
           (keyboard ? "=key:" : "=button:") + std::to_string(input.binding.code) + "\n";
}

}  // namespace

// Every input the menu works with, bound to either slot of any action, in
// the menu or by the preferences file: while the menu is open a press of it
// acts in the menu only (no shortcut fires, Toggle Menu included, and no
// action is held); the binding is kept, acts while the menu is closed, and
// its row says, for a shortcut, that the input is also the menu's.
TEST_F(FrontEnd, MenuInputsActInTheOpenMenuOnlyWhateverIsBoundToThem) {
    const std::string prefs = (test_scratch_dir() / "menu_inputs.ini").string();
    for (bool from_prefs : {false, true}) {
        for (const menu_input& input : menu_inputs) {
            const std::string name = binding_display_text(input.binding);
            for (int32_t action = 0; action < action_count; ++action) {
                for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
                    SCOPED_TRACE(name + " on " + action_name(action) + "." + std::to_string(slot) +
                                 (from_prefs ? " from the preferences" : " from the menu"));
                    reset_default_bindings();
                    if (from_prefs) {
                        std::ofstream(prefs, std::ios::trunc) << prefs_line(input, action, slot);
                        ASSERT_TRUE(read_runtime_prefs_file(prefs));
                    } else {
                        assign_binding(input.device, action, slot, input.binding);
                    }
                    const input_binding kept = (input.device == capture_keyboard ? keyboard_bindings
                                                                                 : controller_bindings)[action][slot];
                    ASSERT_TRUE(kept.kind == input.binding.kind && kept.code == input.binding.code);

                    menu_open = true;
                    const shortcut_effects before = current_effects();
                    press_input(input, true);
                    EXPECT_FALSE(action_active(action)) << "the press in the menu reached the binding";
                    EXPECT_EQ(current_effects(), before) << "a shortcut fired in the menu";
                    press_input(input, false);
                    EXPECT_EQ(current_effects(), before);

                    const std::string conflict = binding_conflict_text(input.device, action, slot);
                    if (is_shortcut_action(action)) {
                        EXPECT_EQ(conflict.rfind(name + " is also the menu's " + input.use, 0), 0u) << conflict;
                    } else {
                        EXPECT_EQ(conflict.find("the menu's"), std::string::npos) << conflict;
                    }

                    menu_open = false;
                    press_input(input, true);
                    EXPECT_TRUE(action == action_toggle_menu ? menu_open : action_active(action))
                        << "the binding does not act with the menu closed";
                    press_input(input, false);
                    EXPECT_FALSE(action_active(action));
                    menu_open = false;
                    max_speed = false;
                    overlay_visible = false;
                    audio_muted.store(false);
                    savestate_slot = 0;
                    status_message.clear();
                }
            }
        }
    }
    std::filesystem::remove(prefs);
}

// A binding on one of the menu's inputs held when the menu opens lets go
// when the input is released in the menu.
TEST_F(FrontEnd, BindingHeldWhenTheMenuOpensLetsGoInTheMenu) {
    assign_binding(capture_keyboard, action_fast_forward, 1, make_binding(binding_key, SDL_SCANCODE_SPACE));
    SDL_Event space = key_event(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
    handle_event(&space, nullptr);
    ASSERT_TRUE(fast_forward_held);
    SDL_Event escape = key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    handle_event(&escape, nullptr);
    ASSERT_TRUE(menu_open);
    space = key_event(SDL_KEYUP, SDL_SCANCODE_SPACE);
    handle_event(&space, nullptr);
    EXPECT_FALSE(fast_forward_held);
    EXPECT_FALSE(action_active(action_fast_forward));
}

// A key pressed and released between two polls, so within one poll, would
// never meet a joypad read: the game's slice after the poll sees it pressed.
TEST_F(FrontEnd, TapsShorterThanASliceReachTheGameForOneSlice) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    io_only_context machine;
    machine.io[0x00] = 0xCF;  // both groups selected
    auto poll_with = [&](std::initializer_list<SDL_Event> events) {
        for (SDL_Event event : events) SDL_PushEvent(&event);
        poll_platform_events(&machine.ctx);
    };
    const SDL_Event right_down = key_event(SDL_KEYDOWN, SDL_SCANCODE_RIGHT);
    const SDL_Event right_up = key_event(SDL_KEYUP, SDL_SCANCODE_RIGHT);
    const SDL_Event a_down = key_event(SDL_KEYDOWN, SDL_SCANCODE_Z);
    const SDL_Event a_up = key_event(SDL_KEYUP, SDL_SCANCODE_Z);

    poll_with({right_down, right_up});
    EXPECT_EQ(joypad_state[1], 0xFE);  // the tap, for the slice after this poll
    EXPECT_EQ(live_dpad, 0xFE);        // and in a recording of the session
    EXPECT_NE(machine.io[0x0F] & 0x10, 0);
    poll_with({});
    EXPECT_EQ(joypad_state[1], 0xFF);  // one slice only

    poll_with({a_down, a_up, a_down, a_up});  // a double tap in one poll: one press
    EXPECT_EQ(joypad_state[0], 0xFE);
    poll_with({});
    EXPECT_EQ(joypad_state[0], 0xFF);

    poll_with({right_down});  // a press that spans polls was seen: the release is not delayed
    EXPECT_EQ(joypad_state[1], 0xFE);
    poll_with({right_up});
    EXPECT_EQ(joypad_state[1], 0xFF);

    poll_with({right_down});  // held across a tap of another line
    poll_with({a_down, a_up});
    EXPECT_EQ(joypad_state[1], 0xFE);
    EXPECT_EQ(joypad_state[0], 0xFE);
    poll_with({right_up});
    EXPECT_EQ(joypad_state[0], 0xFF);
    EXPECT_EQ(joypad_state[1], 0xFF);

    poll_with({right_down, right_up, key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE)});  // the menu opened
    EXPECT_TRUE(menu_open);
    EXPECT_EQ(joypad_state[1], 0xFF);
    menu_open = false;
    SDL_Quit();
}

TEST_F(FrontEnd, HeadlessPollReadsNoEventsAndGoesOn) {
    headless = true;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_Init(SDL_INIT_EVENTS);
    SDL_PushEvent(&quit);
    io_only_context machine;
    EXPECT_TRUE(poll_platform_events(&machine.ctx));
    EXPECT_TRUE(poll_platform_events(nullptr));
    SDL_Quit();
    headless = false;
}

// A recording holds the keys from the cycle at which the game begins to see
// them, also where that is outside a poll: while the menu is open its frames
// are drawn during the pacing waits, with their events taken, and the menu's
// key that closes it there shows the game a key held meanwhile (D, Right)
// at once, at the cycle the machine stands at in the wait, before the next
// slice runs.
TEST_F(FrontEnd, ARecordingHoldsKeysFromWhereTheGameBeginsToSeeThem) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    io_only_context machine;
    machine.io[0x00] = p1_dpad_selected;
    active_context = &machine.ctx;
    struct run_ended {
        ~run_ended() {
            stop_input_recording();
            active_context = nullptr;
            SDL_Quit();
        }
    } ended;
    const std::filesystem::path recording = test_scratch_dir() / "menu_wait_recording.txt";
    start_input_recording(recording.c_str());
    auto poll_at = [&](uint64_t cycle) {
        machine.ctx.total_cycles = cycle;
        poll_platform_events(&machine.ctx);
    };
    auto key = [&](Uint32 type, SDL_Scancode code) {
        SDL_Event event = key_event(type, code);
        handle_event(&event, &machine.ctx);
    };
    poll_at(70224);
    key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);  // the menu opens in a poll
    key(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    poll_at(140448);
    ASSERT_TRUE(menu_open);
    key(SDL_KEYDOWN, SDL_SCANCODE_D);  // held while the menu is open: the game sees nothing
    poll_at(210672);
    EXPECT_EQ(joypad_state[1], 0xFF);
    machine.ctx.total_cycles = 280896;  // the wait after that frame: the menu closes
    key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    ASSERT_FALSE(menu_open);
    EXPECT_EQ(joypad_state[1], 0xFE);  // the next slice sees Right
    key(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    poll_at(351120);
    poll_at(421344);
    machine.ctx.total_cycles = 491568;  // released in the next poll
    key(SDL_KEYUP, SDL_SCANCODE_D);
    poll_at(491568);
    stop_input_recording();
    std::ifstream in(recording);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "c280896:R:210672\n");
    std::filesystem::remove(recording);
}
