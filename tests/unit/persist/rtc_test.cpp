// The real-time clock: per-cycle advance with its rollovers, halt, latching,
// the offline catch-up and the wall-clock source.

#include "persist_fixture.h"

using namespace persist_test;

namespace {

struct clock_time {
    uint8_t s, m, h, dl, dh;
};

void set_clock(machine_context* ctx, clock_time t) {
    ctx->rtc.s = t.s;
    ctx->rtc.m = t.m;
    ctx->rtc.h = t.h;
    ctx->rtc.dl = t.dl;
    ctx->rtc.dh = t.dh;
    ctx->rtc.active = (t.dh & 0x40) ? 0 : 1;
}

void expect_clock(const machine_context* ctx, clock_time t) {
    EXPECT_EQ(ctx->rtc.s, t.s);
    EXPECT_EQ(ctx->rtc.m, t.m);
    EXPECT_EQ(ctx->rtc.h, t.h);
    EXPECT_EQ(ctx->rtc.dl, t.dl);
    EXPECT_EQ(ctx->rtc.dh, t.dh);
}

}  // namespace

TEST(rtc, reset_clears_the_block_and_runs_the_clock) {
    machine_context ctx {};
    memset(&ctx.rtc, 0xAB, sizeof(ctx.rtc));
    rtc_reset(&ctx);
    rtc_state expected {};
    expected.active = 1;
    EXPECT_EQ(memcmp(&ctx.rtc, &expected, sizeof(expected)), 0);
    rtc_reset(nullptr);
}

// One second is 4,194,304 cycles; each register rolls into the next at its
// limit and the day counter sets the carry past 511.
TEST(rtc, advance_cycles_rolls_registers_over) {
    struct rollover_case {
        clock_time before;
        clock_time after;
    };
    const rollover_case cases[] = {
        {{0, 0, 0, 0, 0x00}, {1, 0, 0, 0, 0x00}},
        {{59, 0, 0, 0, 0x00}, {0, 1, 0, 0, 0x00}},
        {{59, 59, 0, 0, 0x00}, {0, 0, 1, 0, 0x00}},
        {{59, 59, 23, 0, 0x00}, {0, 0, 0, 1, 0x00}},
        {{59, 59, 23, 255, 0x00}, {0, 0, 0, 0, 0x01}},  // day 255 -> 256: bit 8 in dh
        // Day 511 -> 0 with the carry set; bits 1-5 stay as the game wrote them.
        {{59, 59, 23, 255, 0x3F}, {0, 0, 0, 0, 0xBE}},
        // Out-of-range values written by the game: the byte only wraps at its limit test.
        {{70, 0, 0, 0, 0x00}, {0, 1, 0, 0, 0x00}},
        {{255, 0, 0, 0, 0x00}, {0, 0, 0, 0, 0x00}},
    };
    for (const rollover_case& c : cases) {
        machine_context ctx {};
        set_clock(&ctx, c.before);
        rtc_advance_cycles(&ctx, rtc_cycles_per_second);
        SCOPED_TRACE(testing::Message() << "from " << int(c.before.s) << ":" << int(c.before.m) << ":"
                                        << int(c.before.h) << " day " << int(c.before.dl));
        expect_clock(&ctx, c.after);
        EXPECT_EQ(ctx.rtc.last_time, 0u);
    }
}

TEST(rtc, a_second_is_exactly_4194304_cycles) {
    machine_context ctx {};
    rtc_reset(&ctx);
    rtc_advance_cycles(&ctx, 4194303);
    expect_clock(&ctx, {0, 0, 0, 0, 0});
    EXPECT_EQ(ctx.rtc.last_time, 4194303u);
    rtc_advance_cycles(&ctx, 1);
    expect_clock(&ctx, {1, 0, 0, 0, 0});
    EXPECT_EQ(ctx.rtc.last_time, 0u);
    // Several seconds in one call.
    rtc_advance_cycles(&ctx, 3 * 4194304u + 17);
    expect_clock(&ctx, {4, 0, 0, 0, 0});
    EXPECT_EQ(ctx.rtc.last_time, 17u);
}

TEST(rtc, halted_clock_changes_nothing) {
    machine_context ctx {};
    set_clock(&ctx, {12, 34, 5, 6, 0x40});
    ctx.rtc.last_time = 1000;
    rtc_advance_cycles(&ctx, 0xFFFFFFFFu);
    expect_clock(&ctx, {12, 34, 5, 6, 0x40});
    EXPECT_EQ(ctx.rtc.last_time, 1000u);
}

TEST(rtc, latched_copies_change_only_when_latched) {
    machine_context ctx {};
    set_clock(&ctx, {59, 59, 23, 10, 0x01});
    rtc_latch_registers(&ctx);
    rtc_advance_cycles(&ctx, rtc_cycles_per_second);
    EXPECT_EQ(ctx.rtc.latched_s, 59);
    EXPECT_EQ(ctx.rtc.latched_dl, 10);
    EXPECT_EQ(ctx.rtc.latched_dh, 0x01);
    rtc_latch_registers(&ctx);
    EXPECT_EQ(ctx.rtc.latched_s, 0);
    EXPECT_EQ(ctx.rtc.latched_m, 0);
    EXPECT_EQ(ctx.rtc.latched_h, 0);
    EXPECT_EQ(ctx.rtc.latched_dl, 11);
    EXPECT_EQ(ctx.rtc.latched_dh, 0x01);
}

TEST(rtc, catch_up_by_seconds) {
    struct catch_up_case {
        clock_time before;
        uint64_t seconds;
        clock_time after;
        uint8_t active;
    };
    const catch_up_case cases[] = {
        // 90 seconds from 23:59:30 on day 511: 00:01:00 on day 0 with the carry.
        {{30, 59, 23, 255, 0x01}, 90, {0, 1, 0, 0, 0x80}, 1},
        // One day keeps the time of day.
        {{5, 6, 7, 8, 0x00}, 86400, {5, 6, 7, 9, 0x00}, 1},
        // 512 days from day 0: carry set, day 0.
        {{0, 0, 0, 0, 0x00}, 512ull * 86400, {0, 0, 0, 0, 0x80}, 1},
        // Out-of-range seconds are reduced arithmetically; bits 1-5 of dh are cleared.
        {{70, 0, 0, 0, 0x3E}, 1, {11, 1, 0, 0, 0x00}, 1},
        // A carry already set stays set; the halt bit survives and stops the clock.
        {{0, 0, 0, 0, 0x80}, 60, {0, 1, 0, 0, 0x80}, 1},
        {{0, 0, 0, 0, 0x40}, 3600, {0, 0, 1, 0, 0x40}, 0},
    };
    for (const catch_up_case& c : cases) {
        SCOPED_TRACE(c.seconds);
        machine_context ctx {};
        set_clock(&ctx, c.before);
        rtc_advance_seconds(&ctx, c.seconds);
        expect_clock(&ctx, c.after);
        EXPECT_EQ(ctx.rtc.active, c.active);
        EXPECT_EQ(ctx.rtc.latched_s, c.after.s);
        EXPECT_EQ(ctx.rtc.latched_m, c.after.m);
        EXPECT_EQ(ctx.rtc.latched_h, c.after.h);
        EXPECT_EQ(ctx.rtc.latched_dl, c.after.dl);
        EXPECT_EQ(ctx.rtc.latched_dh, c.after.dh);
    }
}

TEST(rtc, catch_up_of_zero_seconds_changes_nothing) {
    machine_context ctx {};
    set_clock(&ctx, {70, 0, 0, 0, 0x3E});
    rtc_advance_seconds(&ctx, 0);
    expect_clock(&ctx, {70, 0, 0, 0, 0x3E});
    EXPECT_EQ(ctx.rtc.latched_s, 0);
}

TEST(rtc, wall_clock_override_wins_over_the_system_time) {
    machine_context ctx {};
    ctx.config.rtc_time_override = 1;
    ctx.config.rtc_unix_time = 1234;
    EXPECT_EQ(rtc_wall_clock_now(&ctx), 1234u);
    ctx.config.rtc_unix_time = 0;
    EXPECT_EQ(rtc_wall_clock_now(&ctx), 0u);
    ctx.config.rtc_time_override = 0;
    uint64_t now = static_cast<uint64_t>(time(nullptr));
    EXPECT_GE(rtc_wall_clock_now(&ctx), now);
    EXPECT_LE(rtc_wall_clock_now(&ctx), now + 5);
    EXPECT_GE(rtc_wall_clock_now(nullptr), now);
}
