// The clock inside a running machine: the machine clock drives it, the game
// reads it through the latch, and an attach brings a stored clock back and
// catches it up with the pinned wall-clock time.

#include "core/bus.h"
#include "core/clock.h"
#include "core/host.h"
#include "persist_fixture.h"

using namespace persist_test;

namespace {

// MBC3 + timer + RAM + battery, 8 KiB of cartridge RAM.
std::vector<uint8_t> clock_image() {
    std::vector<uint8_t> image(0x8000, 0);
    const char title[] = "CLOCKTEST";
    memcpy(&image[0x134], title, sizeof(title) - 1);
    image[0x147] = 0x10;
    image[0x149] = 0x02;
    return image;
}

struct context_deleter {
    void operator()(machine_context* ctx) const {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        context_destroy(ctx);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }
};
using context_ptr = std::unique_ptr<machine_context, context_deleter>;

context_ptr attach(runtime_config& config, bool with_files, std::string* log = nullptr) {
    context_ptr ctx(context_create(&config));
    context_set_title(ctx.get(), "Clock");
    if (with_files) {
        host_callbacks table {};
        table.battery_load = load_battery_file;
        table.battery_save = save_battery_file;
        table.rtc_load = load_rtc_file;
        table.rtc_save = save_rtc_file;
        set_host_callbacks(ctx.get(), &table);
    }
    const auto image = clock_image();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(context_load_rom(ctx.get(), image.data(), image.size()));
    std::string out = testing::internal::GetCapturedStdout();
    if (log != nullptr) {
        *log = out;
    }
    context_reset(ctx.get(), true);
    return ctx;
}

uint8_t read_clock_register(machine_context* ctx, uint8_t reg) {
    write8(ctx, 0x4000, reg);
    return read8(ctx, 0xA000);
}

void latch(machine_context* ctx) {
    write8(ctx, 0x6000, 0x00);
    write8(ctx, 0x6000, 0x01);
}

}  // namespace

TEST(clock_machine, ticks_advance_the_clock_and_the_game_sees_it_after_a_latch) {
    runtime_config config;
    runtime_config_defaults(&config);
    context_ptr ctx = attach(config, false);
    write8(ctx.get(), 0x0000, 0x0A);  // enable cartridge RAM and clock registers
    for (int i = 0; i < 61; ++i) {
        tick(ctx.get(), 4194304 / 64);
        tick(ctx.get(), 4194304 / 64 * 63);
    }
    EXPECT_EQ(read_clock_register(ctx.get(), 0x08), 0);  // not latched yet
    latch(ctx.get());
    EXPECT_EQ(read_clock_register(ctx.get(), 0x08), 1);
    EXPECT_EQ(read_clock_register(ctx.get(), 0x09), 1);
    // 0, 0, 1 does not latch: the second 0 disarms.
    tick(ctx.get(), 4194304);
    write8(ctx.get(), 0x6000, 0x00);
    write8(ctx.get(), 0x6000, 0x00);
    write8(ctx.get(), 0x6000, 0x01);
    EXPECT_EQ(read_clock_register(ctx.get(), 0x08), 1);
    // Halted through the day-high register, the clock stands still.
    write8(ctx.get(), 0x4000, 0x0C);
    write8(ctx.get(), 0xA000, 0x40);
    tick(ctx.get(), 3 * 4194304);
    latch(ctx.get());
    EXPECT_EQ(read_clock_register(ctx.get(), 0x08), 2);
    EXPECT_EQ(read_clock_register(ctx.get(), 0x0C), 0x40);
}

// Saved at exit at Unix time 1,000 with 23:59:30 on day 511; started again at
// 1,090 with --rtc-unix-time: the attach loads it 90 seconds later.
TEST(clock_machine, attach_catches_up_with_the_pinned_wall_clock) {
    temp_dir dir;
    ASSERT_TRUE(set_save_directory(dir.path().c_str()));
    runtime_config config;
    runtime_config_defaults(&config);
    config.rtc_time_override = 1;
    config.rtc_unix_time = 1000;
    {
        context_ptr first = attach(config, true);
        first->rtc.s = 30;
        first->rtc.m = 59;
        first->rtc.h = 23;
        first->rtc.dl = 255;
        first->rtc.dh = 0x01;
    }
    EXPECT_EQ(fs::file_size(dir.file("Clock.rtc")), 40u);
    EXPECT_EQ(fs::file_size(dir.file("Clock.sav")), 8192u);

    config.rtc_unix_time = 1090;
    std::string log;
    context_ptr second = attach(config, true, &log);
    EXPECT_EQ(log,
              "[KELP] Allocated 8192 bytes for External RAM\n"
              "[KELP] Loaded battery RAM for 'Clock'\n"
              "[KELP] Loaded RTC data for 'Clock' (serialization v2)\n");
    write8(second.get(), 0x0000, 0x0A);
    EXPECT_EQ(read_clock_register(second.get(), 0x08), 0);   // latched by the catch-up
    EXPECT_EQ(read_clock_register(second.get(), 0x09), 1);
    EXPECT_EQ(read_clock_register(second.get(), 0x0A), 0);
    EXPECT_EQ(read_clock_register(second.get(), 0x0B), 0);
    EXPECT_EQ(read_clock_register(second.get(), 0x0C), 0x80);  // day carry
    second.reset();  // its save at the end goes to the test's folder too
    set_save_directory(nullptr);
}
