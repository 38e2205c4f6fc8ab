// Controller type names, label families, button and axis labels, and the
// texts of bindings.
#include "front_end_fixture.h"

// Checks the texts and family choices the front end derives from a controller, and what is left
// after the controller closes. A type number or device name settles on a family, and button labels
// and binding texts are then looked up through the shared active_controller_family. Tests that
// need a certain family therefore set that global before asking for a label, and set it back to
// generic at the end. The last test sends a button event through handle_event and follows it into
// joypad_state.
TEST_F(FrontEnd, ControllerTypeNames) {
    // The position in the array is the type number, so the order matters: index 7 must stay
    // PlayStation 5.
    const char* names[] = {"Unknown",       "Xbox 360",     "Xbox One",      "PlayStation 3", "PlayStation 4",
                           "Nintendo Switch Pro", "Virtual", "PlayStation 5", "Luna",         "Stadia",
                           "NVIDIA Shield", "Joy-Con Left", "Joy-Con Right", "Joy-Con Pair"};
    // The bound is written out by hand and must match the 14 entries, or a new name goes untested.
    for (int32_t type = 0; type < 14; ++type) EXPECT_STREQ(controller_type_name(type), names[type]) << type;
    // 14 is the first number past the table and -1 lies before it; both must get the fallback, not
    // an out-of-range read.
    EXPECT_STREQ(controller_type_name(14), "Unknown");
    EXPECT_STREQ(controller_type_name(-1), "Unknown");
}

TEST_F(FrontEnd, ControllerFamilyByTypeThenByName) {
    struct {
        int32_t type;
        // Null and empty names both occur: with type 2 a null name still gives Xbox, with type 0
        // it gives generic.
        const char* name;
        int32_t family;
    } cases[] = {
        {1, "", family_xbox},           {2, nullptr, family_xbox},      {8, "", family_xbox},
        {9, "", family_xbox},           {10, "", family_xbox},          {3, "", family_playstation},
        {4, "", family_playstation},    {7, "", family_playstation},    {5, "", family_nintendo},
        {11, "", family_nintendo},      {12, "", family_nintendo},      {13, "", family_nintendo},
        {2, "DualSense", family_xbox},  // the type decides first
        {0, "Wireless DualSense Pad", family_playstation},
        {6, "XInput Controller", family_xbox},
        {0, "Xbox Switch Adapter", family_xbox},  // name rules in order: xbox before switch
        {0, "8BitDo JOYCON grip", family_nintendo},
        {0, "Retroid Pocket", family_xbox},
        {0, "Sony PS4 pad", family_playstation},
        {0, "Generic USB Gamepad", family_generic},
        {0, nullptr, family_generic},
        {99, "Logitech", family_generic},
    };
    for (const auto& c : cases) {
        // Streaming a null char pointer is undefined, so the failure message substitutes a text.
        EXPECT_EQ(controller_family_of(c.type, c.name), c.family) << c.type << " " << (c.name ? c.name : "(null)");
    }
    EXPECT_EQ(controller_family(nullptr), family_generic);
}

TEST_F(FrontEnd, ButtonLabelsFollowTheActiveFamily) {
    struct {
        int32_t button;
        // Indexed by the family value itself, so the columns must keep the order of the family
        // constants. For button 0, column 2 gives "Cross (Bottom)".
        const char* labels[4];  // generic, xbox, playstation, nintendo
    } rows[] = {
        {0, {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"}},
        {1, {"East / Right", "B (Right)", "Circle (Right)", "A (Right)"}},
        {4, {"Back / Select", "View / Back", "Create / Share", "-"}},
        {5, {"Guide / Home", "Xbox / Guide", "PS", "Home"}},
        {6, {"Start", "Menu / Start", "Options", "+"}},
        {9, {"Left Shoulder", "LB", "L1", "L"}},
        {10, {"Right Shoulder", "RB", "R1", "R"}},
        {2, {"West Face", "West Face", "West Face", "West Face"}},
        {3, {"North Face", "North Face", "North Face", "North Face"}},
        {7, {"Left Stick Click", "Left Stick Click", "Left Stick Click", "Left Stick Click"}},
        {8, {"Right Stick Click", "Right Stick Click", "Right Stick Click", "Right Stick Click"}},
        {11, {"D-Pad Up", "D-Pad Up", "D-Pad Up", "D-Pad Up"}},
        {12, {"D-Pad Down", "D-Pad Down", "D-Pad Down", "D-Pad Down"}},
        {13, {"D-Pad Left", "D-Pad Left", "D-Pad Left", "D-Pad Left"}},
        {14, {"D-Pad Right", "D-Pad Right", "D-Pad Right", "D-Pad Right"}},
        {15, {"Controller Button", "Controller Button", "Controller Button", "Controller Button"}},
        {20, {"Controller Button", "Controller Button", "Controller Button", "Controller Button"}},
    };
    // Relies on the family constants running without gaps from generic to nintendo, 0 to 3.
    for (int32_t family = family_generic; family <= family_nintendo; ++family) {
        active_controller_family = family;
        for (const auto& row : rows) {
            EXPECT_STREQ(controller_button_label(row.button), row.labels[family])
                << "button " << row.button << " family " << family;
        }
    }
    active_controller_family = family_playstation;
    // These helpers take no family argument, so they must follow the global set just above.
    EXPECT_STREQ(button_label_south(), "Cross (Bottom)");
    EXPECT_STREQ(button_label_guide(), "PS");
    active_controller_family = family_generic;
}

TEST_F(FrontEnd, AxisLabels) {
    struct {
        int32_t axis;
        const char* positive;
        const char* negative;
    } rows[] = {
        {0, "Left Stick Right", "Left Stick Left"},   {1, "Left Stick Down", "Left Stick Up"},
        {2, "Right Stick Right", "Right Stick Left"}, {3, "Right Stick Down", "Right Stick Up"},
        {4, "Left Trigger", "Left Trigger"},          {5, "Right Trigger", "Right Trigger"},
        {7, "Axis +", "Axis -"},                      {-1, "Axis +", "Axis -"},
    };
    for (const auto& row : rows) {
        // Positive on axis 1 is down because SDL's vertical stick axes grow downward. Triggers
        // read the same either way, and numbers outside 0 to 5 get the plain "Axis" texts.
        EXPECT_STREQ(controller_axis_label(row.axis, true), row.positive) << row.axis;
        EXPECT_STREQ(controller_axis_label(row.axis, false), row.negative) << row.axis;
    }
}

TEST_F(FrontEnd, BindingDisplayTexts) {
    active_controller_family = family_xbox;
    // Without a usable kind the code is ignored: 5 would name a button or an axis, yet the text is
    // "Unbound". The unknown kind 9 ends the same way.
    EXPECT_EQ(binding_display_text(make_binding(binding_none, 5)), "Unbound");
    EXPECT_EQ(binding_display_text(make_binding(9, 5)), "Unbound");
    EXPECT_EQ(binding_display_text(make_binding(binding_key, SDL_SCANCODE_Z)), "Z");
    EXPECT_EQ(binding_display_text(make_binding(binding_key, SDL_SCANCODE_RETURN)), "Return");
    // Scancodes without an SDL name, including ones SDL does not know at all.
    EXPECT_EQ(binding_display_text(make_binding(binding_key, 0)), "Scancode 0");
    // 600 is past the end of SDL's scancode range of 512, and negative codes keep their sign in
    // the text.
    EXPECT_EQ(binding_display_text(make_binding(binding_key, 600)), "Scancode 600");
    EXPECT_EQ(binding_display_text(make_binding(binding_key, -3)), "Scancode -3");
    // Button texts go through the active family, so this result depends on Xbox being set above;
    // under PlayStation button 1 would read "Circle (Right)".
    EXPECT_EQ(binding_display_text(make_binding(binding_button, 1)), "B (Right)");
    EXPECT_EQ(binding_display_text(make_binding(binding_axis_positive, 5)), "Right Trigger");
    EXPECT_EQ(binding_display_text(make_binding(binding_axis_negative, 1)), "Left Stick Up");
    active_controller_family = family_generic;
}

TEST_F(FrontEnd, KeyboardLikeDeviceNames) {
    // The mixed capitals in these names check that case does not matter.
    EXPECT_TRUE(is_keyboard_like_device("USB KEYBOARD gamepad"));
    EXPECT_TRUE(is_keyboard_like_device("Qwerty Remote"));
    EXPECT_TRUE(is_keyboard_like_device("numeric KeyPad"));
    EXPECT_FALSE(is_keyboard_like_device("Xbox Wireless Controller"));
    EXPECT_FALSE(is_keyboard_like_device(nullptr));
    EXPECT_FALSE(is_keyboard_like_device(""));
    // An empty search text counts as not found, unlike std::string::find, which would match it at
    // position 0.
    EXPECT_FALSE(contains_ignore_case("abc", ""));
    EXPECT_TRUE(contains_ignore_case("DualSense", "dualsense"));
}

TEST_F(FrontEnd, ClosingTheControllerReleasesItsButtons) {
    SDL_Event down = button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_B);  // east: game A
    handle_event(&down, nullptr);
    // Lines are active low: 0xFF with bit 0 cleared is 0xFE. The assertion stops the test here,
    // since without a held button the release check below would prove nothing.
    ASSERT_EQ(joypad_state[0], 0xFE);
    // Written directly, so that the zero expected after closing can only come from a reset.
    axis_values[0] = 30000;
    close_controller();
    // No button-up event was sent, so closing itself has to let the button go; otherwise the game
    // would see it held on.
    EXPECT_EQ(joypad_state[0], 0xFF);
    EXPECT_EQ(axis_values[0], 0);
    EXPECT_EQ(controller_instance_id(), -1);
    EXPECT_TRUE(controller_name.empty());
}
