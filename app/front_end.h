// What the program uses of the desktop front end.
//
// Until the window front end is part of the build, the program links a
// headless stand-in (headless_front_end.cpp) that offers the same functions:
// no window, no sound device, no input; battery RAM and clock files are still
// loaded and saved.
#pragma once

#ifdef PQ_HAVE_PLATFORM
#include "platform/platform.h"
#else
#include <cstdint>

#include "core/context.h"

// True when the program was built without the window front end.
constexpr bool front_end_is_headless_stand_in = true;

void set_headless_mode(bool on);
bool platform_init(int32_t scale);
void install_host_callbacks(machine_context* ctx);
uint32_t get_exit_request();
void platform_shutdown();

void present_frame(const uint32_t* frame);
void present_partial_frame(const uint32_t* frame);
void present_idle_frame();

struct timing_info {
    double upload_ms;
    double compose_ms;
    double present_ms;
    double render_ms;
    double vsync_wait_ms;
    uint32_t frame_cycles;
};

void pace_frame(uint32_t cycles);
bool get_smooth_slow_frames();
void set_smooth_slow_frames(bool on);
void get_present_timings(timing_info* out);
double platform_now_ms();

bool poll_platform_events(machine_context* ctx);
#endif
