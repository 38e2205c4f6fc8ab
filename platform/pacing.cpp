// Frame pacing and speed: guest cycles become wall-clock time at the
// effective speed, and `pace_frame` waits on the performance counter until
// the slice's deadline. The deadline is absolute and the remainder of every
// division is carried to the next call, so N slices take exactly their guest
// time however each call rounds.
#include <algorithm>
#include <cmath>

#include "apu/apu.h"
#include "platform_state.h"

namespace {

constexpr uint32_t max_speed_percent = 500;
constexpr uint32_t fast_forward_percent = 250;
constexpr uint32_t long_wait_us = 4000;   // above this, sleep all but 2 ms
constexpr uint32_t short_wait_us = 1500;  // above this, sleep 1 ms; below, spin
constexpr uint64_t resync_slices = 3;     // late by more than this many slices: give the time up

// Audio queue control: a queue 100 ms above its target makes slices 10%
// longer (capped at 5%), so a surplus drains with a time constant of about
// one second, and a device clock off by 1% leaves the queue about 10 ms from
// its target. The smoothing spans several device buffers.
constexpr double queue_gain_per_second = 1.0;
constexpr double queue_max_adjust = 0.05;
constexpr double queue_smoothing_seconds = 0.5;

// Sleeps while the wait is long, then spins until the counter reaches target.
uint64_t wait_until(uint64_t now, uint64_t target, uint64_t frequency) {
    while (now < target) {
        uint32_t remaining_us = static_cast<uint32_t>((target - now) * 1000000 / frequency);
        if (remaining_us > long_wait_us) {
            SDL_Delay(remaining_us / 1000 - 2);
        } else if (remaining_us > short_wait_us) {
            SDL_Delay(1);
        } else {
            break;
        }
        now = SDL_GetPerformanceCounter();
    }
    while (now < target) now = SDL_GetPerformanceCounter();
    return SDL_GetPerformanceCounter();
}

// Display frames per second of the window's display; 60 when unknown.
uint64_t display_refresh_hz() {
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(window_display_index(), &mode) != 0 || mode.refresh_rate <= 0) return 60;
    return static_cast<uint64_t>(mode.refresh_rate);
}

// While the menu is open, a wait longer than a display frame is spent
// drawing it once per display frame, with the events of each frame taken
// first: at a low speed a slice lasts many display frames, and a menu drawn
// only with the game's frames would miss or repeat the keys pressed
// meanwhile. At full speed the game's own frames come often enough.
uint64_t wait_drawing_menu(uint64_t now, uint64_t target, uint64_t frequency) {
    const uint64_t period = std::max<uint64_t>(frequency / display_refresh_hz(), 1);
    for (;;) {
        uint64_t next_frame = menu_frame_counter + period;
        if (next_frame >= target) return now;
        now = wait_until(now, next_frame, frequency);
        pump_menu_events();
        if (!menu_frames_run() || !present_menu_frame()) return now;
        now = SDL_GetPerformanceCounter();
    }
}

}  // namespace

uint32_t effective_speed_percent() {
    uint32_t base = speed_percent > 0 ? static_cast<uint32_t>(speed_percent) : 100;
    if (max_speed) return max_speed_percent;
    if (fast_forward_held && base < fast_forward_percent) return fast_forward_percent;
    return base;
}

const char* audio_speed_pause_text() {
    if (effective_speed_percent() == 100) return nullptr;
    if (max_speed) return "Audio output pauses while maximum speed is on.";
    const uint32_t base = speed_percent > 0 ? static_cast<uint32_t>(speed_percent) : 100;
    if (fast_forward_held && base < fast_forward_percent) return "Audio output pauses while fast forward is held.";
    return "Audio output pauses while Speed % is not 100.";
}

pacing_step pacing_ticks(uint64_t frequency, uint32_t cycles, uint64_t carry, uint32_t speed_percent_value) {
    // 128-bit so that long slices (minutes of guest time with the LCD off)
    // cannot overflow; the results equal the 64-bit ones wherever those fit.
    unsigned __int128 numerator = static_cast<unsigned __int128>(frequency) * cycles * 100 + carry;
    unsigned __int128 denominator = static_cast<unsigned __int128>(speed_percent_value) * guest_cycles_per_second;
    if (denominator == 0) denominator = 100ull * guest_cycles_per_second;
    uint64_t ticks = static_cast<uint64_t>(numerator / denominator);
    return {ticks == 0 ? 1 : ticks, static_cast<uint64_t>(numerator % denominator)};
}

// While the ring is being fed and runs below its low-water mark, the
// emulation runs ahead until it refills. A ring that nothing feeds (the game
// has its sound off) never decides: the clock paces then, so the game neither
// runs unthrottled nor stalls on an old deadline when its sound returns.
bool audio_paces_slice() {
    return audio_fed_since_pace && audio_output_active() && audio_started &&
           get_audio_ring_fill() < audio_low_water;
}

double audio_queue_target_frames() {
    return std::max(1.0, audio_start_threshold - audio_device_buffer / 2.0);
}

double update_audio_queue_control(audio_queue_control* control, uint32_t fill_frames, double target_frames,
                                  double slice_seconds, uint32_t rate) {
    if (!control->measuring) {
        control->measuring = true;
        control->smoothed_frames = fill_frames;
    } else {
        double weight = std::min(1.0, slice_seconds / queue_smoothing_seconds);
        control->smoothed_frames += weight * (fill_frames - control->smoothed_frames);
    }
    double error_seconds = (control->smoothed_frames - target_frames) / (rate != 0 ? rate : 44100);
    control->adjust = std::clamp(error_seconds * queue_gain_per_second, -queue_max_adjust, queue_max_adjust);
    return control->adjust;
}

namespace {

// The correction of a slice of `cycles` just run: none unless output plays
// and the slice fed it.
double audio_queue_adjustment(uint32_t cycles) {
    if (!(audio_fed_since_pace && audio_output_active() && audio_started)) {
        queue_control.measuring = false;
        queue_control.adjust = 0.0;
        return 0.0;
    }
    return update_audio_queue_control(&queue_control, get_audio_ring_fill(), audio_queue_target_frames(),
                                      static_cast<double>(cycles) / guest_cycles_per_second, audio_device_rate);
}

}  // namespace

void pace_frame(uint32_t cycles) {
    if (cycles == 0) cycles = guest_cycles_per_frame;
    if (headless || backgrounded) {
        audio_fed_since_pace = false;
        queue_control.measuring = false;
        timing.frame_cycles = cycles;
        timing.vsync_wait_ms = 0;
        return;
    }
    uint64_t frequency = SDL_GetPerformanceFrequency();
    uint64_t now = SDL_GetPerformanceCounter();
    uint32_t speed = effective_speed_percent();
    if (speed != paced_speed_percent) {
        // A new speed starts from now: time lost at the old speed (a machine
        // too slow for fast-forward) is not made up at the new one, where it
        // would only flood the freshly cleared audio queue.
        paced_speed_percent = speed;
        pacing_deadline = 0;
        pacing_carry = 0;
    }
    pacing_step step = pacing_ticks(frequency, cycles, pacing_carry, speed);
    double adjust = audio_queue_adjustment(cycles);
    int64_t correction = static_cast<int64_t>(std::llround(static_cast<double>(step.ticks) * adjust));
    uint64_t ticks = std::max<int64_t>(1, static_cast<int64_t>(step.ticks) + correction);
    double start_ms = platform_now_ms();
    if (pacing_deadline == 0) pacing_deadline = now;
    pacing_carry = step.carry;
    pacing_deadline += ticks;
    uint64_t target = pacing_deadline;

    bool skip_wait = audio_paces_slice();
    audio_fed_since_pace = false;
    if (!skip_wait && now < target && menu_frames_run()) now = wait_drawing_menu(now, target, frequency);
    if (!skip_wait && now < target && !quit_requested) now = wait_until(now, target, frequency);

    if (now > target + resync_slices * ticks) {
        pacing_deadline = now;
        pacing_carry = 0;
    }
    report_audio_buffer_stats();
    audio_stats_update(SDL_GetTicks64());

    timing.frame_cycles = cycles;
    timing.vsync_wait_ms = platform_now_ms() - start_ms;
    vsync_ms_total += timing.vsync_wait_ms;
    paced_slices += 1;
}

bool get_smooth_slow_frames() { return smooth_slow_frames; }

void set_smooth_slow_frames(bool on) { smooth_slow_frames = on; }

void get_present_timings(timing_info* out) {
    if (out) *out = timing;
}

double platform_now_ms() {
    uint64_t frequency = SDL_GetPerformanceFrequency();
    if (frequency == 0) return 0;
    return static_cast<double>(SDL_GetPerformanceCounter()) * 1000.0 / static_cast<double>(frequency);
}
