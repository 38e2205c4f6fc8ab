// With output running, a ring below its low-water mark lets the emulation
// run ahead only while the sound unit feeds it. When the game switches its
// sound off no samples arrive, and the clock paces again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/pattern_scene.h"
#include "platform_state.h"

namespace {

// Empties the ring as the device would, with the device's own thread kept out.
void drain_ring() {
    SDL_LockAudioDevice(audio_device_id);
    std::vector<uint8_t> sink(audio_ring_capacity * 4);
    audio_stream_callback(nullptr, sink.data(), static_cast<int32_t>(sink.size()));
    SDL_UnlockAudioDevice(audio_device_id);
}

}  // namespace

TEST(SoundOffPacing, ClockPacesWhileTheGameHasItsSoundOff) {
    std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("pq_sound_off_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    setenv("XDG_DATA_HOME", scratch.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    set_headless_mode(false);
    ASSERT_TRUE(platform_init(1));
    ASSERT_NE(audio_device_id, 0u);
    machine_context* ctx = pattern_scene::create(true);
    ASSERT_NE(ctx, nullptr);
    install_host_callbacks(ctx);
    bus_write(ctx, 0xFF26, 0x80, false);  // NR52: sound on

    for (int frame = 0; frame < 60 && !audio_started; ++frame) {
        run_frame(ctx);
        pace_frame(0);
    }
    ASSERT_TRUE(audio_started) << "output never reached its start threshold";

    drain_ring();
    run_frame(ctx);  // one frame of samples: well below the low-water mark
    EXPECT_LT(get_audio_ring_fill(), audio_low_water);
    EXPECT_TRUE(audio_paces_slice());
    pace_frame(0);

    bus_write(ctx, 0xFF26, 0x00, false);  // NR52: sound off, the unit stops producing
    drain_ring();
    run_frame(ctx);
    EXPECT_EQ(get_audio_ring_fill(), 0u);
    EXPECT_FALSE(audio_paces_slice());  // nothing fed the ring: the clock decides

    bus_write(ctx, 0xFF26, 0x80, false);  // sound back on: the ring decides again
    run_frame(ctx);
    EXPECT_TRUE(audio_paces_slice());

    platform_shutdown();
    context_destroy(ctx);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}
