// Real-time clock of MBC3 timer cartridges: seconds, minutes, hours and a
// 9-bit day counter with halt and day-carry bits, plus the latched copies the
// game reads.

#include <cstring>
#include <ctime>

#include "persist/persist.h"

namespace {

constexpr uint8_t rtc_dh_day_bit8 = 0x01;  // bit 8 of the day counter
constexpr uint8_t rtc_dh_halt = 0x40;      // clock stopped
constexpr uint8_t rtc_dh_carry = 0x80;     // day counter passed 511

constexpr bool rtc_halted(uint8_t dh) { return (dh & rtc_dh_halt) != 0; }

uint32_t rtc_day_counter(const rtc_state& rtc) {
    return (static_cast<uint32_t>(rtc.dh & rtc_dh_day_bit8) << 8) | rtc.dl;
}

// One clock second as the clock hardware counts it: each register wraps into
// the next only at its own limit, and the day counter sets the carry when it
// passes 511.
void rtc_tick_second(rtc_state& rtc) {
    if (++rtc.s < 60) {
        return;
    }
    rtc.s = 0;
    if (++rtc.m < 60) {
        return;
    }
    rtc.m = 0;
    if (++rtc.h < 24) {
        return;
    }
    rtc.h = 0;
    uint32_t days = rtc_day_counter(rtc) + 1;
    rtc.dl = static_cast<uint8_t>(days & 0xFF);
    if (days > 511) {
        rtc.dh = static_cast<uint8_t>((rtc.dh | rtc_dh_carry) & ~rtc_dh_day_bit8);
    } else {
        rtc.dh = static_cast<uint8_t>((rtc.dh & ~rtc_dh_day_bit8) | ((days >> 8) & rtc_dh_day_bit8));
    }
}

}  // namespace

void rtc_reset(machine_context* ctx) {
    if (ctx == nullptr) {
        return;
    }
    memset(&ctx->rtc, 0, sizeof(ctx->rtc));
    ctx->rtc.active = 1;
}

void rtc_latch_registers(machine_context* ctx) {
    if (ctx == nullptr) {
        return;
    }
    rtc_state& rtc = ctx->rtc;
    rtc.latched_s = rtc.s;
    rtc.latched_m = rtc.m;
    rtc.latched_h = rtc.h;
    rtc.latched_dl = rtc.dl;
    rtc.latched_dh = rtc.dh;
}

uint64_t rtc_wall_clock_now(const machine_context* ctx) {
    if (ctx != nullptr && ctx->config.rtc_time_override != 0) {
        return ctx->config.rtc_unix_time;
    }
    time_t now = time(nullptr);
    return now < 0 ? 0 : static_cast<uint64_t>(now);
}

void rtc_advance_cycles(machine_context* ctx, uint32_t cycles) {
    if (ctx == nullptr || ctx->rtc.active == 0) {
        return;
    }
    rtc_state& rtc = ctx->rtc;
    rtc.last_time += cycles;
    while (rtc.last_time >= rtc_cycles_per_second) {
        rtc.last_time -= rtc_cycles_per_second;
        rtc_tick_second(rtc);
    }
}

// Offline catch-up. Unlike the per-second advance it reduces out-of-range
// register values arithmetically and clears bits 1-5 of rtc.dh.
void rtc_advance_seconds(machine_context* ctx, uint64_t seconds) {
    if (ctx == nullptr || seconds == 0) {
        return;
    }
    rtc_state& rtc = ctx->rtc;
    uint64_t t = rtc.s + seconds;
    rtc.s = static_cast<uint8_t>(t % 60);
    t = rtc.m + t / 60;
    rtc.m = static_cast<uint8_t>(t % 60);
    t = rtc.h + t / 60;
    rtc.h = static_cast<uint8_t>(t % 24);
    uint64_t days = rtc_day_counter(rtc) + t / 24;
    uint8_t dh = rtc.dh & rtc_dh_halt;
    if ((rtc.dh & rtc_dh_carry) != 0 || days > 511) {
        dh |= rtc_dh_carry;
    }
    days &= 0x1FF;
    rtc.dl = static_cast<uint8_t>(days & 0xFF);
    rtc.dh = static_cast<uint8_t>(dh | ((days >> 8) & rtc_dh_day_bit8));
    rtc.active = rtc_halted(rtc.dh) ? 0 : 1;
    rtc_latch_registers(ctx);
}
