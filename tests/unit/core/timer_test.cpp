// Divider and timer: the closed-form path against the cycle-by-cycle path,
// the overflow reload and its window, and the DIV and TAC write glitches.
#include <gtest/gtest.h>

#include <random>

#include "core/timer.h"
#include "core_test_support.h"

namespace {

using namespace core_test;

// Checks the divider and timer by setting their registers directly, advancing them by cycle counts
// or writing to them, and reading back the result. Fixed scenarios pin down the overflow timeline,
// the reload window and the extra TIMA steps that DIV and TAC writes cause. The closed-form and
// cycle-by-cycle paths are then run side by side on twin contexts and compared through snapshots.
// The last test goes through tick, which picks one of the two paths by a global switch.
struct timer_snapshot {
    uint16_t div_counter;
    uint8_t div, tima, tma, tac, if_, reload;
    // Compares all the fields, so the two paths must agree on the hidden divider and reload state
    // as well as on the registers.
    bool operator==(const timer_snapshot&) const = default;
};

timer_snapshot snapshot(const machine_context* ctx) {
    return {ctx->div_counter, ctx->io[reg_div], ctx->io[reg_tima], ctx->io[reg_tma],
            ctx->io[reg_tac],  ctx->io[reg_if],  ctx->tima_reload_state};
}

// Lets a failed snapshot comparison print readable values; the int casts keep the uint8_t fields
// from printing as characters.
std::ostream& operator<<(std::ostream& os, const timer_snapshot& s) {
    return os << "div_counter=" << s.div_counter << " tima=" << int(s.tima) << " tma=" << int(s.tma)
              << " tac=" << int(s.tac) << " if=" << int(s.if_) << " reload=" << int(s.reload);
}

context_ptr timer_context(model m, uint8_t tac, uint8_t tima, uint8_t tma, uint16_t div_counter) {
    context_ptr ctx = make_context(m);
    // The registers are stored directly, not through write8, so setting up causes none of the
    // write effects under test.
    ctx->io[reg_tac] = tac;
    ctx->io[reg_tima] = tima;
    ctx->io[reg_tma] = tma;
    // Cleared so that a timer request seen later was raised during the test.
    ctx->io[reg_if] = 0;
    ctx->div_counter = div_counter;
    return ctx;
}

TEST(Timer, OverflowReloadTimeline) {
    // Both paths must pass through the same intermediate states, not just reach the same end.
    for (bool scalar : {false, true}) {
        SCOPED_TRACE(scalar ? "scalar" : "fast");
        context_ptr ctx = timer_context(model::dmg, 0x05, 0xFE, 0x80, 0);
        auto advance = [&](uint32_t n) {
            scalar ? timer_advance_scalar(ctx.get(), n) : timer_advance_fast(ctx.get(), n);
        };
        // TAC 0x05 enables the timer on divider bit 3, which falls every 16 cycles: 0xFE becomes
        // 0xFF at 16 and overflows at 32.
        advance(16);
        EXPECT_EQ(ctx->io[reg_tima], 0xFF);
        advance(16);
        EXPECT_EQ(ctx->io[reg_tima], 0x00);
        // The reload is 4 cycles away; TIMA reads 0 and no interrupt is requested until then.
        EXPECT_EQ(ctx->tima_reload_state, 4);
        EXPECT_EQ(ctx->io[reg_if] & irq_timer, 0);
        advance(3);
        EXPECT_EQ(ctx->io[reg_tima], 0x00) << "still 0 three cycles after the overflow";
        advance(1);
        EXPECT_EQ(ctx->io[reg_tima], 0x80);
        EXPECT_EQ(ctx->io[reg_if] & irq_timer, irq_timer);
        // The reload has happened and its 4-cycle window is open; the state returns to 0 when the
        // window ends.
        EXPECT_EQ(ctx->tima_reload_state, 0x84);
        advance(4);
        EXPECT_EQ(ctx->tima_reload_state, 0);
    }
}

TEST(Timer, TimaWriteBeforeReloadCancelsIt) {
    context_ptr ctx = timer_context(model::dmg, 0x05, 0xFF, 0x80, 0);
    timer_advance_fast(ctx.get(), 16);
    ASSERT_EQ(ctx->tima_reload_state, 4);
    // Two cycles into the four-cycle wait, so the write comes before the reload.
    timer_advance_fast(ctx.get(), 2);
    write8(ctx.get(), 0xFF05, 0x33);
    // This runs to cycle 26: past the reload due at 20, but short of the next TIMA step at 32, so
    // 0x33 must still stand.
    timer_advance_fast(ctx.get(), 8);
    EXPECT_EQ(ctx->io[reg_tima], 0x33);
    EXPECT_EQ(ctx->io[reg_if] & irq_timer, 0);
    EXPECT_EQ(ctx->tima_reload_state, 0);
}

TEST(Timer, ReloadWindowIgnoresTimaAndForwardsTma) {
    context_ptr ctx = timer_context(model::dmg, 0x05, 0xFF, 0x80, 0);
    // Overflow at 16 plus the 4-cycle wait puts the machine at the start of the window.
    timer_advance_fast(ctx.get(), 20);
    ASSERT_EQ(ctx->tima_reload_state, 0x84);
    write8(ctx.get(), 0xFF05, 0x11);
    EXPECT_EQ(ctx->io[reg_tima], 0x80) << "TIMA write ignored in the window";
    write8(ctx.get(), 0xFF06, 0x22);
    EXPECT_EQ(ctx->io[reg_tima], 0x22) << "TMA write lands in TIMA too";
    EXPECT_EQ(ctx->io[reg_tma], 0x22);
    // The window closes at cycle 24, still before the next TIMA step at 32, so only the write can
    // change TIMA.
    timer_advance_fast(ctx.get(), 4);
    write8(ctx.get(), 0xFF05, 0x11);
    EXPECT_EQ(ctx->io[reg_tima], 0x11) << "after the window TIMA writes land again";
}

TEST(Timer, DivWriteIsAFallingEdgeWhenTheSelectedBitIsSet) {
    struct row {
        uint8_t tac;
        uint16_t div_counter;
        uint8_t want_tima;
    };
    const row rows[] = {
        {0x05, 0x0008, 1},  // bit 3 set, enabled
        {0x05, 0x0007, 0},  // bit 3 clear
        {0x01, 0x0008, 0},  // disabled
        {0x04, 0x0200, 1},  // bit 9
    };
    for (const row& r : rows) {
        context_ptr ctx = timer_context(model::dmg, r.tac, 0, 0, r.div_counter);
        // The written value does not matter: DIV goes to 0, and a selected bit that was 1 falls,
        // which steps TIMA if the timer is enabled.
        write8(ctx.get(), 0xFF04, 0x5A);
        EXPECT_EQ(ctx->io[reg_tima], r.want_tima) << "tac " << int(r.tac) << " div " << r.div_counter;
        EXPECT_EQ(ctx->div_counter, 0);
        EXPECT_EQ(read8(ctx.get(), 0xFF04), 0);
    }
}

TEST(Timer, TacWriteGlitchesByModel) {
    struct row {
        model m;
        uint8_t old_tac, new_tac;
        uint16_t div_counter;
        uint8_t want_tima;
    };
    const row rows[] = {
        {model::dmg, 0x07, 0x04, 0x0080, 1},  // bit 7 set, bit 9 clear: input falls
        {model::cgb, 0x07, 0x04, 0x0080, 1},
        {model::dmg, 0x04, 0x00, 0x0200, 1},  // disabling with bit 9 set: DMG only
        {model::cgb, 0x04, 0x00, 0x0200, 0},
        {model::dmg, 0x00, 0x05, 0x0010, 1},  // enabled just after bit 3 fell
        {model::cgb, 0x00, 0x05, 0x0010, 1},
        {model::dmg, 0x00, 0x05, 0x0011, 0},
        {model::dmg, 0x04, 0x05, 0x0000, 0},
    };
    for (const row& r : rows) {
        context_ptr ctx = timer_context(r.m, r.old_tac, 0, 0, r.div_counter);
        // No cycles pass here, so a TIMA step can only come from the write. The timer input is the
        // enable bit combined with the selected divider bit; 0x07 selects bit 7 and 0x04 bit 9, so
        // with the divider at 0x0080 the input drops from 1 to 0.
        write8(ctx.get(), 0xFF07, r.new_tac);
        EXPECT_EQ(ctx->io[reg_tima], r.want_tima)
            << "model " << int(r.m) << " " << int(r.old_tac) << "->" << int(r.new_tac) << " div " << r.div_counter;
        EXPECT_EQ(read8(ctx.get(), 0xFF07), r.new_tac) << "TAC keeps the whole byte";
    }
}

TEST(Timer, FastPathMatchesScalarOverALongRun) {
    context_ptr fast = timer_context(model::dmg, 0x05, 0x00, 0xF0, 0x1234);
    context_ptr slow = timer_context(model::dmg, 0x05, 0x00, 0xF0, 0x1234);
    // One large call against 100000 single cycles. Reloading with 0xF0 makes an overflow due every
    // 16 steps, or 256 cycles, so this one call has to handle hundreds of reloads and a wrap of
    // the 16-bit divider.
    timer_advance_fast(fast.get(), 100000);
    for (int i = 0; i < 100000; ++i) timer_advance_scalar(slow.get(), 1);
    EXPECT_EQ(snapshot(fast.get()), snapshot(slow.get()));
}

// Random advances with DIV, TIMA, TMA and TAC writes between them; both paths
// must agree after every operation.
TEST(Timer, FastPathMatchesScalarUnderRandomWrites) {
    // A fixed seed makes a failure repeatable from the run and op numbers in its message.
    std::mt19937 rng(20240611);
    for (int run = 0; run < 200; ++run) {
        const model m = run % 2 ? model::cgb : model::dmg;
        const uint8_t tac = static_cast<uint8_t>(rng() & 7);
        const uint16_t div = static_cast<uint16_t>(rng());
        // About half of the runs start at 0xFC to 0xFF, so that an overflow comes early.
        const uint8_t tima = static_cast<uint8_t>(rng() % 2 ? 0xFF - rng() % 4 : rng());
        const uint8_t tma = static_cast<uint8_t>(rng());
        context_ptr fast = timer_context(m, tac, tima, tma, div);
        context_ptr slow = timer_context(m, tac, tima, tma, div);
        for (int op = 0; op < 300; ++op) {
            const uint32_t kind = rng() % 10;
            // Drawn once, outside the loop over the contexts, so both get the same value.
            const uint8_t v = static_cast<uint8_t>(rng());
            for (machine_context* ctx : {fast.get(), slow.get()}) {
                switch (kind) {
                case 0: div_write(ctx); break;
                case 1: tima_write(ctx, v); break;
                case 2: tma_write(ctx, v); break;
                case 3: tac_write(ctx, v); break;
                default: break;
                }
            }
            if (kind >= 4) {
                // Advances below 40 cycles let writes fall into the reload wait and its window;
                // the occasional one of up to 4999 spans many steps. Zero is possible and must
                // change nothing.
                const uint32_t n = kind == 9 ? rng() % 5000 : rng() % 40;
                timer_advance_fast(fast.get(), n);
                timer_advance_scalar(slow.get(), n);
            }
            // Stops at the first difference, since later ones would only follow from it.
            ASSERT_EQ(snapshot(fast.get()), snapshot(slow.get())) << "run " << run << " op " << op;
        }
    }
}

TEST(Timer, TickChoosesThePathAndAdvancesDividerByCpuCycles) {
    for (uint8_t scalar : {uint8_t{0}, uint8_t{1}}) {
        scalar_timer_enabled = scalar;
        context_ptr ctx = make_context(model::cgb);
        ctx->cgb_double_speed = 1;
        // In double speed, 63 ticks of 4 give 252 CPU cycles, just short of the 256 that step DIV.
        // The 64th tick reaches 256, which is 128 system cycles.
        for (int i = 0; i < 63; ++i) tick(ctx.get(), 4);
        EXPECT_EQ(read8(ctx.get(), 0xFF04), 0x00);
        tick(ctx.get(), 4);
        EXPECT_EQ(ctx->cycles - 0u, 128u) << "128 system cycles";
        EXPECT_EQ(read8(ctx.get(), 0xFF04), 0x01) << "DIV counts CPU cycles, twice as fast in double speed";
    }
    // The switch is global; it is put back so that later tests do not run on the scalar path.
    scalar_timer_enabled = 0;
}

}  // namespace
