// The exact sequence of tick calls of every timed helper, and where its
// memory accesses and register changes fall between them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_test_support.h"

namespace {

using namespace core_test;

// Runs each timed CPU helper on a fresh machine under a tick recorder and compares the cycle
// amounts of its tick calls, in order, with a table. A table entry prepares the fixture, runs one
// helper, then inspects the records and the machine. A record holds registers and watched bytes as
// that tick found them, so a change made between two ticks first shows in the later one. Reads are
// placed the other way: with stamp_reads set, the value read carries the number of ticks so far.
// Two further tests cover the instruction limit and RETI's stopped flag.
struct fixture {
    context_ptr ctx = make_context(model::cgb);
    tick_recorder rec;
};

// Table entries are brace-initialised in this field order, so a field added in the middle shifts
// them all. `setup` runs before recording starts, `run` during it and `check` after it.
struct timing_case {
    std::string name;
    std::function<void(fixture&)> setup;
    std::function<void(fixture&)> run;
    // One element per tick call: {4, 3, 1} and {8} both last 8 cycles but do not match.
    std::vector<uint32_t> ticks;
    std::function<void(fixture&)> check;
};

// Index of the first recorded tick whose watched byte `slot` differs from the
// one before the helper started (ticks.size() when only the end shows it).
size_t first_tick_seeing_write(const tick_recorder& r, int slot, uint8_t before) {
    // A write that stores the same value as `before` goes unseen, so the cases write nonzero bytes
    // over 0. With ticks {3, 1} and the write between them, record 0 still holds 0 and the result
    // is 1.
    for (size_t i = 0; i < r.ticks.size(); ++i) {
        if (r.ticks[i].watched[slot] != before) return i;
    }
    return r.ticks.size();
}

const std::vector<timing_case>& timing_cases() {
    // Built on the first call and shared afterwards. The lambdas capture nothing, so a case keeps
    // its state in the fixture it is handed.
    static const std::vector<timing_case> cases = {
        {"tick_read8 pre 7",
         [](fixture& f) { f.rec.stamp_reads = true; },
         [](fixture& f) { f.ctx->a = tick_read8(f.ctx.get(), 0xC000, 7); },
         {7, 1},
         [](fixture& f) { EXPECT_EQ(f.ctx->a, 1) << "read after the first tick"; }},
        {"tick_write8 pre 3",
         [](fixture&) {},
         [](fixture& f) { tick_write8(f.ctx.get(), 0xC000, 0x5A, 3); },
         {3, 1},
         [](fixture& f) { EXPECT_EQ(first_tick_seeing_write(f.rec, 0, 0), 1u); }},
        {"read8_cycles 12",
         [](fixture& f) { f.rec.stamp_reads = true; },
         [](fixture& f) { f.ctx->a = read8_cycles(f.ctx.get(), 0xC000, 12); },
         {11, 1},
         [](fixture& f) { EXPECT_EQ(f.ctx->a, 1); }},
        {"write8_cycles 16",
         [](fixture&) {},
         [](fixture& f) { write8_cycles(f.ctx.get(), 0xC000, 0x77, 16); },
         {15, 1},
         [](fixture& f) { EXPECT_EQ(first_tick_seeing_write(f.rec, 0, 0), 1u); }},
        {"inc16_timed HL",
         [](fixture& f) { set_hl(f.ctx.get(), 0x12FF); },
         [](fixture& f) { inc16_timed(f.ctx.get(), reg16::hl); },
         {4, 4},
         [](fixture& f) {
             // Starting at 0x12FF makes the increment carry from L into H.
             EXPECT_EQ(f.rec.ticks[0].hl, 0x12FF);
             EXPECT_EQ(f.rec.ticks[1].hl, 0x1300);
         }},
        {"dec16_timed SP",
         [](fixture& f) { f.ctx->sp = 0x0000; },
         [](fixture& f) { dec16_timed(f.ctx.get(), reg16::sp); },
         {4, 4},
         [](fixture& f) {
             EXPECT_EQ(f.rec.ticks[0].sp, 0x0000);
             EXPECT_EQ(f.rec.ticks[1].sp, 0xFFFF) << "the step falls between the two ticks";
         }},
        {"read_hl_step +1",
         [](fixture& f) {
             set_hl(f.ctx.get(), 0xC000);
             f.rec.stamp_reads = true;
         },
         [](fixture& f) { f.ctx->a = read_hl_step(f.ctx.get(), +1); },
         {4, 3, 1},
         [](fixture& f) {
             // HL moves before the read, so the helper has to keep the old address: 4 cycles, HL
             // step, 3 cycles, read, 1 cycle.
             EXPECT_EQ(f.rec.ticks[0].hl, 0xC000);
             EXPECT_EQ(f.rec.ticks[1].hl, 0xC001) << "HL steps after the first tick";
             EXPECT_EQ(f.ctx->a, 2) << "the read lands after the second tick, at the old HL";
         }},
        {"write_hl_step -1",
         [](fixture& f) { set_hl(f.ctx.get(), 0xC000); },
         [](fixture& f) { write_hl_step(f.ctx.get(), 0x99, -1); },
         {4, 3, 1},
         [](fixture& f) {
             // HL has already left 0xC000 when the byte is stored, one tick later; the store must
             // still go to the old address, wram[0].
             EXPECT_EQ(f.rec.ticks[1].hl, 0xBFFF);
             EXPECT_EQ(first_tick_seeing_write(f.rec, 0, 0), 2u);
             EXPECT_EQ(f.ctx->wram[0], 0x99);
         }},
        {"add_sp_imm_timed",
         [](fixture& f) {
             f.ctx->sp = 0xD000;
             f.rec.stamp_reads = true;
         },
         [](fixture& f) { add_sp_imm_timed(f.ctx.get(), 0xC000); },
         {7, 9},
         [](fixture& f) {
             // The stamped operand is 1, as one tick came before it, so the sum is 0xD000 + 1.
             EXPECT_EQ(f.rec.ticks[1].sp, 0xD000) << "SP changes after the last tick";
             EXPECT_EQ(f.ctx->sp, 0xD001) << "operand read after the first tick";
         }},
        {"ld_hl_sp_imm_timed",
         [](fixture& f) {
             f.ctx->sp = 0xD000;
             f.rec.stamp_reads = true;
         },
         [](fixture& f) { ld_hl_sp_imm_timed(f.ctx.get(), 0xC000); },
         {7, 5},
         [](fixture& f) { EXPECT_EQ(get_hl(f.ctx.get()), 0xD001); }},
        {"jump_timed 12",
         [](fixture& f) { f.ctx->pc = 0x0150; },
         [](fixture& f) { jump_timed(f.ctx.get(), 0x0200, 12); },
         {11, 1},
         [](fixture& f) {
             // PC changes ahead of the last single cycle. The next case passes 0 cycles: no tick
             // call at all, yet PC still moves.
             EXPECT_EQ(f.rec.ticks[0].pc, 0x0150);
             EXPECT_EQ(f.rec.ticks[1].pc, 0x0200);
         }},
        {"jump_timed 0",
         [](fixture& f) { f.ctx->pc = 0x0150; },
         [](fixture& f) { jump_timed(f.ctx.get(), 0x0200, 0); },
         {},
         [](fixture& f) { EXPECT_EQ(f.ctx->pc, 0x0200); }},
        {"op_push",
         [](fixture& f) {
             // The slots follow the order of the writes: slot 0 watches the high byte at SP-1,
             // slot 1 the low byte at SP-2.
             f.ctx->sp = 0xC002;
             f.rec.watch[0] = 0xC001;
             f.rec.watch[1] = 0xC000;
         },
         [](fixture& f) { op_push(f.ctx.get(), 0xBEEF); },
         {4, 4, 3, 1, 3, 1},
         [](fixture& f) {
             // Ticks 0 and 1 are two whole M-cycles; each byte then takes 3 + 1 cycles with its
             // write in between, 16 cycles in all.
             EXPECT_EQ(f.rec.ticks[1].sp, 0xC002) << "internal cycle with SP unchanged";
             EXPECT_EQ(f.rec.ticks[2].sp, 0xC001);
             EXPECT_EQ(first_tick_seeing_write(f.rec, 0, 0), 3u) << "high byte after 3 of its M-cycle";
             EXPECT_EQ(first_tick_seeing_write(f.rec, 1, 0), 5u) << "low byte after 3 of its M-cycle";
             EXPECT_EQ(f.ctx->wram[1], 0xBE);
             EXPECT_EQ(f.ctx->wram[0], 0xEF);
             EXPECT_EQ(f.ctx->sp, 0xC000);
         }},
        {"op_pop",
         [](fixture& f) {
             f.ctx->sp = 0xC000;
             f.rec.stamp_reads = true;
         },
         [](fixture& f) { set_bc(f.ctx.get(), op_pop(f.ctx.get())); },
         {4, 3, 1, 3, 1},
         [](fixture& f) {
             // The stamps count ticks: 4 and 3 precede the low byte, and 4, 3, 1, 3 precede the
             // high byte, whose low digit is therefore 4.
             EXPECT_EQ(f.ctx->c, 2) << "low byte read after the second tick";
             EXPECT_EQ(f.ctx->b, 0x84) << "high byte read after the fourth tick";
             EXPECT_EQ(f.rec.ticks[3].sp, 0xC001);
             EXPECT_EQ(f.ctx->sp, 0xC002);
         }},
        {"call_timed",
         [](fixture& f) {
             f.ctx->sp = 0xE000;
             f.ctx->pc = 0x0150;
             // The pushed bytes land at the top of work RAM, so the check below reads them back by
             // bus address instead of by an index into wram.
             f.rec.watch[0] = 0xDFFF;
             f.rec.watch[1] = 0xDFFE;
         },
         [](fixture& f) { call_timed(f.ctx.get(), 0x4000, 0x0153); },
         {12, 4, 3, 1, 3, 1},
         [](fixture& f) {
             // The first tick of 12 stands for three M-cycles, then come the internal one and the
             // two writes: 24 cycles in all.
             EXPECT_EQ(first_tick_seeing_write(f.rec, 0, 0), 3u);
             EXPECT_EQ(first_tick_seeing_write(f.rec, 1, 0), 5u);
             EXPECT_EQ(bus_peek(f.ctx.get(), 0xDFFF), 0x01);
             EXPECT_EQ(bus_peek(f.ctx.get(), 0xDFFE), 0x53);
             EXPECT_EQ(f.rec.ticks[4].pc, 0x0150);
             EXPECT_EQ(f.rec.ticks[5].pc, 0x4000) << "the final tick runs with the new PC";
         }},
        {"call_timed_short",
         [](fixture& f) { f.ctx->sp = 0xC002; },
         [](fixture& f) { call_timed_short(f.ctx.get(), 0x4000, 0x0153); },
         {0, 4, 3, 1, 3, 1},
         [](fixture& f) { EXPECT_EQ(f.ctx->pc, 0x4000); }},
        {"op_rst",
         [](fixture& f) { f.ctx->sp = 0xC002; },
         [](fixture& f) { op_rst(f.ctx.get(), 0x0038, 0x0201); },
         {4, 4, 3, 1, 3, 1},
         [](fixture& f) {
             // The return address 0x0201 has two different bytes, so swapping them on the stack
             // would show.
             EXPECT_EQ(f.ctx->pc, 0x0038);
             EXPECT_EQ(f.ctx->wram[1], 0x02);
             EXPECT_EQ(f.ctx->wram[0], 0x01);
         }},
        {"op_ret",
         [](fixture& f) {
             // The stack is little-endian: 0x34 at SP and 0x12 at SP+1 give the return address
             // 0x1234.
             f.ctx->sp = 0xC000;
             f.ctx->wram[0] = 0x34;
             f.ctx->wram[1] = 0x12;
             f.ctx->pc = 0x0150;
         },
         [](fixture& f) { op_ret(f.ctx.get()); },
         {4, 3, 1, 3, 1, 4},
         [](fixture& f) {
             // PC is loaded between ticks 3 and 4, right after the high byte is read and before
             // that M-cycle's last cycle; the closing 4 cycles already run with the new PC.
             EXPECT_EQ(f.rec.ticks[3].pc, 0x0150);
             EXPECT_EQ(f.rec.ticks[4].pc, 0x1234);
             EXPECT_EQ(f.ctx->sp, 0xC002);
         }},
        {"op_ret_cc_taken",
         [](fixture& f) {
             // Only the high byte is set; the low byte stays 0 from the fresh context, which gives
             // 0x4000.
             f.ctx->sp = 0xC000;
             f.ctx->wram[1] = 0x40;
         },
         [](fixture& f) { op_ret_cc_taken(f.ctx.get()); },
         {8, 3, 1, 3, 1, 4},
         [](fixture& f) { EXPECT_EQ(f.ctx->pc, 0x4000); }},
        {"op_reti",
         [](fixture& f) {
             f.ctx->sp = 0xC000;
             // Preset so that the check can see RETI clear it: interrupts are on at once, with no
             // delayed enable left over.
             f.ctx->ime_pending = 1;
         },
         [](fixture& f) { op_reti(f.ctx.get()); },
         {4, 3, 1, 3, 1, 4},
         [](fixture& f) {
             EXPECT_EQ(f.ctx->ime, 1);
             EXPECT_EQ(f.ctx->ime_pending, 0);
         }},
        {"read16 and write16 do not tick",
         [](fixture&) {},
         [](fixture& f) {
             write16(f.ctx.get(), 0xC000, 0xA1B2);
             set_hl(f.ctx.get(), read16(f.ctx.get(), 0xC000));
         },
         {},
         [](fixture& f) {
             // The low byte goes to the lower address, so 0xA1B2 puts 0xB2 at 0xC000.
             EXPECT_EQ(f.ctx->wram[0], 0xB2);
             EXPECT_EQ(get_hl(f.ctx.get()), 0xA1B2);
         }},
        {"op_halt",
         [](fixture&) {},
         [](fixture& f) { op_halt(f.ctx.get(), 0x0151, 4); },
         {4},
         [](fixture& f) {
             // The caller passes the address to resume at; the helper stores it and halts within a
             // single tick call.
             EXPECT_EQ(f.ctx->pc, 0x0151);
             EXPECT_EQ(f.ctx->halted, 1);
         }},
    };
    return cases;
}

TEST(TimedHelpers, TickSequencesAndAccessPositions) {
    for (const timing_case& c : timing_cases()) {
        SCOPED_TRACE(c.name);
        // A new fixture per case keeps memory, registers and records from leaking into the next
        // one.
        fixture f;
        c.setup(f);
        {
            // Recording covers the helper alone: setup is done before the scope opens, and it
            // closes before the checks touch the machine.
            recording_scope scope(&f.rec);
            c.run(f);
        }
        EXPECT_EQ(tick_amounts(f.rec), c.ticks);
        // The checks index the records directly, up to ticks[5], so they run only when the count
        // is right. A wrong count has already been reported by the line above.
        if (f.rec.ticks.size() == c.ticks.size()) c.check(f);
    }
}

// The short call passes 0 where the full call passes 12, and that call still has to count: 0, 4,
// 3, 1, 3, 1 makes six.
TEST(TimedHelpers, ZeroCycleTickCountsTowardTheLimit) {
    context_ptr ctx = make_context(model::cgb);
    ctx->sp = 0xC002;
    // Far above the six ticks expected, so the limit is not reached during the call.
    instruction_limit = 1000;
    instruction_counter = 0;
    call_timed_short(ctx.get(), 0x4000, 0x0153);
    const uint64_t counted = instruction_counter;
    // The limit and counter are globals; they go back to 0 before the check so that later tests do
    // not inherit them.
    instruction_limit = 0;
    instruction_counter = 0;
    EXPECT_EQ(counted, 6u);
}

TEST(TimedHelpers, RetiRaisesStoppedOnlyWithAnEnabledInterruptPending) {
    for (uint8_t ie : {uint8_t{0x00}, uint8_t{0x04}}) {
        context_ptr ctx = make_context(model::cgb);
        ctx->sp = 0xC000;
        // The same interrupt bit is requested in both rounds; only IE differs. IF & IE is 0 in the
        // first round and 0x04 in the second, and only the second may set `stopped`.
        ctx->io[reg_if] = 0x04;
        ctx->io[reg_ie] = ie;
        op_reti(ctx.get());
        EXPECT_EQ(ctx->stopped, ie ? 1 : 0) << "IE " << int(ie);
    }
}

}  // namespace
