// Sound through a real SDL audio device: with SDL's disk driver the device
// writes what the front end plays to a file, which must hold the sound
// unit's samples of the same run, in order, none lost or repeated, with only
// silence between them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "apu/apu.h"
#include "platform/pattern_scene.h"
#include "platform_state.h"
#include "support/test_support.h"

namespace {

std::vector<sample_frame> generated;

// The host's audio slot: record what the sound unit produced, then hand it
// to the front end as usual.
void recording_sink(machine_context* ctx, int16_t left, int16_t right) {
    generated.push_back({left, right});
    audio_sample_sink(ctx, left, right);
}

std::vector<sample_frame> read_frames(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = test_support::read_bytes(path);
    std::vector<sample_frame> frames(bytes.size() / sizeof(sample_frame));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(sample_frame));
    return frames;
}

void start_tones(machine_context* ctx) {
    const uint16_t writes[][2] = {
        {0xFF26, 0x80},                                  // NR52: sound on
        {0xFF24, 0x77}, {0xFF25, 0xF3},                  // NR50 full volume; NR51 channels 1-2 left, 1-2 right
        {0xFF11, 0x80}, {0xFF12, 0xA0}, {0xFF13, 0x40}, {0xFF14, 0x86},  // channel 1: about 292 Hz
        {0xFF16, 0x40}, {0xFF17, 0xF0}, {0xFF18, 0x00}, {0xFF19, 0x87},  // channel 2: 512 Hz
    };
    for (const auto& write : writes) bus_write(ctx, write[0], static_cast<uint8_t>(write[1]), false);
}

}  // namespace

TEST(DiskAudio, DeviceOutputIsTheSoundUnitsSamplesInOrder) {
    std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("pq_disk_audio_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    std::filesystem::path output = scratch / "device.raw";
    setenv("XDG_DATA_HOME", scratch.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);

    set_headless_mode(false);
    ASSERT_TRUE(platform_init(1));
    ASSERT_NE(audio_device_id, 0u) << "the disk audio device did not open";
    EXPECT_EQ(active_audio_device, "System Default");
    machine_context* ctx = pattern_scene::create(true);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->apu, nullptr);
    install_host_callbacks(ctx);
    ctx->host_callbacks.audio_sample = recording_sink;
    generated.clear();
    audio_stats_reset();
    start_tones(ctx);

    for (int frame = 0; frame < 90; ++frame) {
        run_frame(ctx);
        ASSERT_TRUE(poll_platform_events(ctx));
        present_frame(get_framebuffer(ctx));
        pace_frame(0);
    }
    SDL_Delay(250);  // let the device play most of what is queued
    uint64_t dropped = audio_stats.total_dropped;
    platform_shutdown();
    context_destroy(ctx);

    std::vector<sample_frame> played = read_frames(output);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);

    EXPECT_EQ(dropped, 0u) << "the ring dropped samples";
    ASSERT_GT(generated.size(), 60000u);  // about 735 per frame
    size_t loud = 0;
    for (sample_frame f : generated) loud += (f.left != 0 || f.right != 0);
    ASSERT_GT(loud, generated.size() / 2) << "the sound unit produced no tone";

    // Walk the device output: each frame is either the next generated sample
    // or silence (before output starts, and on an underrun).
    size_t next = 0;
    size_t foreign = 0;
    for (sample_frame f : played) {
        if (next < generated.size() && f.left == generated[next].left && f.right == generated[next].right) {
            ++next;
        } else if (f.left != 0 || f.right != 0) {
            ++foreign;
        }
    }
    EXPECT_EQ(foreign, 0u) << "device output holds samples out of order, repeated or altered";
    // Everything but what was still queued at shutdown was played.
    EXPECT_GE(next + audio_ring_capacity, generated.size());
    EXPECT_GT(next, generated.size() / 2);
}
