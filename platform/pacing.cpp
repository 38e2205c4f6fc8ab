// Frame pacing and speed: guest cycles become wall-clock time at the
// effective speed, and `pace_frame` waits on the performance counter until
// the slice's deadline. The deadline is absolute and the remainder of every
// division is carried to the next call, so N slices take exactly their guest
// time however each call rounds.
#include "apu/apu.h"
#include "platform_state.h"

namespace {

constexpr uint32_t max_speed_percent = 500;
constexpr uint32_t fast_forward_percent = 250;
constexpr uint32_t long_wait_us = 4000;   // above this, sleep all but 2 ms
constexpr uint32_t short_wait_us = 1500;  // above this, sleep 1 ms; below, spin
constexpr uint64_t resync_slices = 3;     // late by more than this many slices: give the time up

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

}  // namespace

uint32_t effective_speed_percent() {
    uint32_t base = speed_percent > 0 ? static_cast<uint32_t>(speed_percent) : 100;
    if (max_speed) return max_speed_percent;
    if (fast_forward_held && base < fast_forward_percent) return fast_forward_percent;
    return base;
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

void pace_frame(uint32_t cycles) {
    if (cycles == 0) cycles = guest_cycles_per_frame;
    if (headless || backgrounded) {
        audio_fed_since_pace = false;
        timing.frame_cycles = cycles;
        timing.vsync_wait_ms = 0;
        return;
    }
    uint64_t frequency = SDL_GetPerformanceFrequency();
    uint64_t now = SDL_GetPerformanceCounter();
    pacing_step step = pacing_ticks(frequency, cycles, pacing_carry, effective_speed_percent());
    double start_ms = platform_now_ms();
    if (pacing_deadline == 0) pacing_deadline = now;
    pacing_carry = step.carry;
    pacing_deadline += step.ticks;
    uint64_t target = pacing_deadline;

    bool skip_wait = audio_paces_slice();
    audio_fed_since_pace = false;
    if (!skip_wait && now < target) now = wait_until(now, target, frequency);

    if (now > target + resync_slices * step.ticks) {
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
