// Devices coming and going: game controllers (SDL's virtual joysticks) and
// audio output devices (SDL's dummy driver), through the event pump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform_state.h"
#include "support/virtual_controller.h"

namespace {

// Fixture that runs the real platform layer on SDL's dummy drivers with a scratch data directory.
// Each test calls platform_init() itself, so it can attach pads or write preferences before
// startup, or plug devices in afterwards. The context is zeroed apart from its I/O registers,
// which is all the input and audio paths exercised here are given.
class Devices : public ::testing::Test {
protected:
    std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("pq_devices_test_" + std::to_string(::getpid()));
    machine_context ctx{};
    uint8_t io[io_size]{};
    std::vector<int> attached;

    void SetUp() override {
        // Created ahead of platform_init() because a test writes its preferences file here, and
        // std::ofstream does not create missing directories.
        std::filesystem::create_directories(scratch / "velvetrun" / "runtime");
        setenv("XDG_DATA_HOME", scratch.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The dummy video driver's window never has focus; SDL drops pad
        // events then unless told otherwise.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ctx.io = io;
        // Bits 4 and 5 low: both halves of the joypad are selected, and no button is down.
        io[0x00] = 0xCF;
        set_headless_mode(false);
    }
    void TearDown() override {
        // Runs even after a failed ASSERT in the test body, and before the scratch directory is
        // deleted.
        platform_shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }

    int attach(const char* name) { return test_support::attach_virtual_controller(name); }
    SDL_Joystick* open_joystick() { return sdl_controller ? SDL_GameControllerGetJoystick(sdl_controller) : nullptr; }
    // Values set on a virtual joystick become SDL events only on an update, so the update must
    // come before the poll.
    void pump() {
        SDL_GameControllerUpdate();
        ASSERT_TRUE(poll_platform_events(&ctx));
    }
};

}  // namespace

TEST_F(Devices, ControllerPlugInButtonsAndRemoval) {
    ASSERT_TRUE(platform_init(1));
    EXPECT_EQ(sdl_controller, nullptr);
    int index = attach("Wireless DualSense Pad");
    ASSERT_GE(index, 0);
    pump();
    ASSERT_NE(sdl_controller, nullptr) << "the added controller was not opened";
    EXPECT_EQ(controller_name, "Wireless DualSense Pad");
    EXPECT_EQ(active_controller_family, family_playstation);  // virtual type: the name decides
    EXPECT_STREQ(controller_button_label(0), "Cross (Bottom)");

    // 0xDF has bit 5 low and bit 4 high, which selects the action buttons and not the directions.
    io[0x00] = 0xDF;  // the game reads the buttons
    SDL_JoystickSetVirtualButton(open_joystick(), SDL_CONTROLLER_BUTTON_B, 1);  // east: game A
    pump();
    // Buttons are active low: 0xFF with bit 0 cleared is 0xFE, A held alone.
    EXPECT_EQ(joypad_state[0], 0xFE);
    // Bit 4 of the interrupt flags is the joypad request, raised by the press because its button
    // group is selected.
    EXPECT_NE(io[0x0F] & 0x10, 0);

    // Near the axis maximum of 32767, so the stick counts as right, bit 0 of the direction byte.
    SDL_JoystickSetVirtualAxis(open_joystick(), SDL_CONTROLLER_AXIS_LEFTX, 30000);
    pump();
    EXPECT_EQ(joypad_state[1], 0xFE);

    // Unplugged while held: the action is released and the joypad recomputed.
    SDL_JoystickDetachVirtual(index);
    pump();
    EXPECT_EQ(sdl_controller, nullptr);
    EXPECT_EQ(joypad_state[0], 0xFF);
    EXPECT_EQ(joypad_state[1], 0xFF);
    EXPECT_TRUE(controller_name.empty());
}

TEST_F(Devices, KeyboardLikeControllersAreSkipped) {
    // The keyboard is attached first, so simply opening the first controller found would fail this
    // test. Both exist before platform_init(), which has to choose without any event being pumped.
    int keyboard = attach("USB Keyboard Gamepad Bridge");
    int pad = attach("Generic Pad");
    ASSERT_GE(keyboard, 0);
    ASSERT_GE(pad, 0);
    ASSERT_TRUE(platform_init(1));
    ASSERT_NE(sdl_controller, nullptr);
    EXPECT_EQ(controller_name, "Generic Pad");
    EXPECT_EQ(active_controller_family, family_generic);
    EXPECT_GE(controller_instance_id(), 0);
    // The later device is detached first, because removing a device can shift the indices of those
    // after it and would make the saved one stale.
    SDL_JoystickDetachVirtual(pad);
    pump();
    EXPECT_EQ(sdl_controller, nullptr);  // the remaining one is a keyboard
    SDL_JoystickDetachVirtual(keyboard);
}

TEST_F(Devices, RemovingTheOpenAudioDeviceReopensOutput) {
    ASSERT_TRUE(platform_init(1));
    ASSERT_NE(audio_device_id, 0u);
    // Gives the ring something to hold, so that the zero fill checked at the end shows reopening
    // empties it.
    for (int i = 0; i < 64; ++i) push_audio_sample(1, 1);
    SDL_Event removed{};
    removed.type = SDL_AUDIODEVICEREMOVED;
    removed.adevice.type = SDL_AUDIODEVICEREMOVED;
    removed.adevice.iscapture = 1;  // input devices are not ours
    // The id matches the open output, so only the capture flag can make the handler ignore this
    // event. Silence on stderr shows that nothing was reopened.
    removed.adevice.which = audio_device_id;
    ::testing::internal::CaptureStderr();
    handle_event(&removed, &ctx);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    removed.adevice.iscapture = 0;
    ::testing::internal::CaptureStderr();
    handle_event(&removed, &ctx);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("[SDL] Audio initialized: "), std::string::npos) << printed;
    EXPECT_NE(audio_device_id, 0u);
    EXPECT_EQ(active_audio_device, "System Default");
    EXPECT_EQ(get_audio_ring_fill(), 0u);
}

TEST_F(Devices, MissingRequestedDeviceFallsBackToTheDefaultOnce) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // platform_init() reads it.
    std::ofstream(scratch / "velvetrun" / "runtime" / "runtime_prefs.ini") << "audio.device_name=No Such Device\n";
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(platform_init(1));
    std::string printed = ::testing::internal::GetCapturedStderr();
    const std::string message = "[SDL] Failed to open requested audio device 'No Such Device': ";
    size_t first = printed.find(message);
    ASSERT_NE(first, std::string::npos) << printed;
    EXPECT_NE(printed.find("Falling back to default output.\n", first), std::string::npos);
    // Searching again from just past the first match finds nothing, so the failure was reported
    // once.
    EXPECT_EQ(printed.find(message, first + message.size()), std::string::npos);
    EXPECT_NE(audio_device_id, 0u);
    EXPECT_EQ(active_audio_device, "System Default");
    EXPECT_EQ(requested_audio_device, "No Such Device");  // still shown as requested
    EXPECT_FALSE(requested_audio_device_available());
    EXPECT_EQ(requested_audio_device_label(), "No Such Device");
}

TEST_F(Devices, OutputPausesAwayFromFullSpeedAndRestartsAtTheThreshold) {
    ASSERT_TRUE(platform_init(1));
    ASSERT_NE(audio_device_id, 0u);
    ASSERT_EQ(audio_start_threshold, 3528u);
    speed_percent = 200;
    reset_audio_buffer(true);
    EXPECT_FALSE(audio_output_active());
    audio_sample_sink(&ctx, 5, 5);
    // Publishing explicitly makes the zero fill below mean the sample was dropped, not that it is
    // still waiting to be published.
    publish_audio_samples();
    EXPECT_EQ(get_audio_ring_fill(), 0u);  // discarded
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio_device_id), SDL_AUDIO_PAUSED);

    speed_percent = 100;
    reset_audio_buffer(true);
    // Stops one short of the threshold: 3527 samples for 3528, so output must stay paused.
    for (uint32_t i = 0; i + 1 < audio_start_threshold; ++i) audio_sample_sink(&ctx, 5, 5);
    publish_audio_samples();
    EXPECT_FALSE(audio_started);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio_device_id), SDL_AUDIO_PAUSED);
    // No explicit publish follows, so the sink itself must publish within these 32 samples, carry
    // the total past 3528 and start the device.
    for (int i = 0; i < 32; ++i) audio_sample_sink(&ctx, 5, 5);
    EXPECT_TRUE(audio_started);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio_device_id), SDL_AUDIO_PLAYING);
    set_backgrounded(true);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio_device_id), SDL_AUDIO_PAUSED);
    // No samples are added while backgrounded, so playback resumes without a fresh fill to the
    // threshold.
    set_backgrounded(false);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio_device_id), SDL_AUDIO_PLAYING);
}
