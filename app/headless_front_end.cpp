// The headless stand-in for the desktop front end, linked while the window
// front end is not part of the build. It opens no window or sound device and
// reads no input; it installs the file-backed battery RAM and clock
// callbacks, so saves work as with the real front end.
#include <ctime>

#include "app/front_end.h"
#include "app/pending_interfaces.h"
#include "core/host.h"
#include "persist/persist.h"

namespace {

bool headless_requested = false;
timing_info last_timings{};
bool smooth_slow_frames = true;

}  // namespace

void set_headless_mode(bool on) {
    headless_requested = on;
}

bool platform_init(int32_t) {
    last_timings = timing_info{};
    return true;
}

void install_host_callbacks(machine_context* ctx) {
    host_callbacks table{};
    table.battery_load = load_battery_file;
    table.battery_save = save_battery_file;
    table.rtc_load = load_rtc_file;
    table.rtc_save = save_rtc_file;
    set_host_callbacks(ctx, &table);
}

uint32_t get_exit_request() {
    return 0;
}

void platform_shutdown() {}

void present_frame(const uint32_t*) {}
void present_partial_frame(const uint32_t*) {}
void present_idle_frame() {}

void pace_frame(uint32_t cycles) {
    last_timings.frame_cycles = cycles == 0 ? 70224 : cycles;
    last_timings.vsync_wait_ms = 0.0;
}

bool get_smooth_slow_frames() {
    return smooth_slow_frames;
}

void set_smooth_slow_frames(bool on) {
    smooth_slow_frames = on;
}

void get_present_timings(timing_info* out) {
    if (out != nullptr) {
        *out = last_timings;
    }
}

double platform_now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

bool poll_platform_events(machine_context*) {
    return true;
}
