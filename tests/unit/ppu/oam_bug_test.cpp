// OAM corruption of the DMG model.
#include <array>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/ops.h"
#include "ppu_test_util.h"

using namespace ppu_test;

namespace {

using oam_bytes = std::array<uint8_t, 160>;

// The standard fixes the output of std::mt19937, so a seed gives the same bytes on each run; each
// byte keeps the low eight bits of one draw.
oam_bytes random_oam(uint32_t seed) {
    std::mt19937 rng(seed);
    oam_bytes oam;
    for (uint8_t& b : oam) b = uint8_t(rng());
    return oam;
}

// `at` is a byte offset and the low byte comes first. Both `at` and `at + 1` must lie in 0-159.
uint16_t w(const oam_bytes& o, int at) { return uint16_t(o[at] | (o[at + 1] << 8)); }
void put_w(oam_bytes& o, int at, uint16_t v) {
    o[at] = uint8_t(v);
    o[at + 1] = uint8_t(v >> 8);
}
void copy_row(oam_bytes& o, int from, int to) {
    for (int i = 0; i < 8; ++i) o[to + i] = o[from + i];
}

// Reference of the write-type corruption of row r.
oam_bytes expected_write(oam_bytes o, int r) {
    // `r` is the byte offset of the row, not its number, and must be at least 8 because the row
    // before it is read: its first word is `b`, its third word `c`.
    uint16_t a = w(o, r), b = w(o, r - 8), c = w(o, r - 4);
    // A bit ends up set when at least two of the three words have it.
    put_w(o, r, uint16_t((a & b) | (a & c) | (b & c)));
    // The copy starts at byte 2 so that the first word keeps the mix just stored.
    for (int i = 2; i < 8; ++i) o[r + i] = o[r - 8 + i];
    return o;
}

// Reference of the read-type corruption of row r.
oam_bytes expected_read(oam_bytes o, int r) {
    // Reads `o` as it stands at the call, so the words of a mix have to be fetched before put_w or
    // copy_row changes them.
    auto wk = [&](int k) { return w(o, r - k); };
    // Bits 3-4 of the offset are the row number modulo 4: 16, 48, 80, 112 and 144 come here, 32,
    // 64, 96 and 128 take the next branch, and odd-numbered rows such as 8, 24 and 152 the last.
    // Row 0 must not be passed, since its branch would read before the array.
    if ((r & 0x18) == 0x10) {
        put_w(o, r - 8, uint16_t((wk(8) & (wk(16) | wk(0) | wk(4))) | (wk(16) & wk(0) & wk(4))));
        copy_row(o, r - 8, r - 16);
    } else if ((r & 0x18) == 0) {
        uint16_t w0 = wk(0), w4 = wk(4), w8 = wk(8), w16 = wk(16), w32 = wk(32), v;
        // Rows 32, 64 and 96 each have their own mix, which leaves the final formula to row 128.
        // wk(14) and wk(6) are the second words of rows r - 16 and r - 8.
        if (r == 64) v = uint16_t((w8 & (w0 | w4 | w16 | w32 | (wk(14) & ~wk(6)))) | (w4 & w16 & w32));
        else if (r == 32) v = uint16_t((w8 & (w0 | w4 | w16 | w32)) | (w0 & w4 & w16 & w32));
        else if (r == 96) v = uint16_t((w8 & (w0 | w4 | w16 | w32)) | (w4 & w16 & w32));
        else v = uint16_t(w8 | (w0 & w4 & w16 & w32));
        put_w(o, r - 8, v);
        copy_row(o, r - 8, r - 16);
        // Row r - 24 is skipped and keeps its bytes.
        copy_row(o, r - 8, r - 32);
    } else {
        uint16_t v = uint16_t(wk(8) | (wk(0) & wk(4)));
        put_w(o, r - 8, v);
        put_w(o, r, v);
    }
    // In each class row r ends as a full copy of row r - 8, mixed word included.
    copy_row(o, r - 8, r);
    if (r == 128) copy_row(o, 128, 0);
    return o;
}

// A DMG context on line 30 at `dot` dots into its OAM scan, OAM random.
context_ptr dmg_at_oam_dot(uint32_t dot, const oam_bytes& oam) {
    context_ptr ctx = make_context(regime::dmg);
    advance(ctx.get(), dots_to_line(30) + dot);
    std::memcpy(ctx->oam, oam.data(), 160);
    return ctx;
}

oam_bytes oam_of(const machine_context* ctx) {
    oam_bytes o;
    std::memcpy(o.data(), ctx->oam, 160);
    return o;
}

}  // namespace

TEST(OamBug, WriteAtEachScanDotHitsItsRow) {
    oam_bytes start = random_oam(1);
    // Each dot gets a fresh context, because a hit changes the OAM that the next comparison would
    // start from.
    for (uint32_t dot = 0; dot < 80; ++dot) {
        SCOPED_TRACE(dot);
        context_ptr ctx = dmg_at_oam_dot(dot, start);
        oam_bug_write(ctx.get(), 0xFE00);
        // Four dots share a row, starting with the second one: dots 0-3 give row 8 and dots 72-75
        // row 152. Dots 76-79 give 160, past the end of OAM, so nothing may change.
        int row = int(dot / 4) * 8 + 8;
        EXPECT_EQ(oam_of(ctx.get()), row < 160 ? expected_write(start, row) : start);
    }
}

TEST(OamBug, WriteToFirstRowExample) {
    oam_bytes o{};
    for (int i = 0; i < 16; ++i) o[i] = uint8_t(0x10 + i);
    put_w(o, 0, 0x0F0F);
    put_w(o, 4, 0x00FF);
    put_w(o, 8, 0x3C3C);
    context_ptr ctx = dmg_at_oam_dot(2, o);
    oam_bug_write(ctx.get(), 0xFE00);
    // Majority of 0x3C3C, 0x0F0F, 0x00FF.
    EXPECT_EQ(ctx->oam[8], 0x3F);
    // High bytes 0x3C, 0x0F and 0x00: only bits 2-3 are set in two of them, which leaves 0x0C.
    EXPECT_EQ(ctx->oam[9], 0x0C);
    // The other six bytes come from row 0, so bytes 12 and 13 become 0xFF and 0x00, the word
    // stored at offset 4.
    for (int i = 10; i < 16; ++i) EXPECT_EQ(ctx->oam[i], o[i - 8]) << i;
}

TEST(OamBug, ReadTypeMixesByRowClass) {
    // The list enters each branch of expected_read, and each of the four formulas for multiples of
    // 32.
    for (int row : {8, 16, 24, 32, 48, 64, 96, 128, 144, 152}) {
        SCOPED_TRACE(row);
        oam_bytes start = random_oam(uint32_t(row));
        // Inverts the dot-to-row rule and lands on the second dot of the row's four: row 32 gives
        // dot 13, and 13 / 4 * 8 + 8 is 32 again.
        context_ptr ctx = dmg_at_oam_dot(uint32_t((row - 8) / 2) + 1, start);
        ASSERT_EQ(oam_bug_row(ctx.get()).row, uint32_t(row));
        oam_bug_read(ctx.get(), 0xFE42);
        EXPECT_EQ(oam_of(ctx.get()), expected_read(start, row));
    }
}

TEST(OamBug, AddressesThatTrigger) {
    oam_bytes start = random_oam(2);
    struct address_case {
        // 0xFEA0 and 0xFEFF lie past the 160 bytes of OAM but still trigger; 0xFDFF and 0xFF00 are
        // the nearest addresses outside the range.
        uint16_t address;
        bool triggers;
    } cases[] = {{0xFE00, true}, {0xFE9F, true}, {0xFEA0, true}, {0xFEFF, true}, {0xFDFF, false}, {0xFF00, false}};
    for (const address_case& ac : cases) {
        SCOPED_TRACE(ac.address);
        context_ptr ctx = dmg_at_oam_dot(10, start);
        oam_bug_write(ctx.get(), ac.address);
        EXPECT_EQ(oam_of(ctx.get()) != start, ac.triggers);
    }
}

TEST(OamBug, NoCorruptionOutsideTheScanOrOnCgb) {
    oam_bytes start = random_oam(3);
    struct phase_case {
        const char* name;
        regime model;
        uint32_t dots;  // from reset
        bool lcd_off;
    } cases[] = {
        {"drawing", regime::dmg, dots_to_line(30) + 100, false},
        {"hblank", regime::dmg, dots_to_line(30) + 400, false},
        {"vblank", regime::dmg, dots_to_line(146) + 10, false},
        {"lcd_off", regime::dmg, dots_to_line(30) + 10, true},
        {"cgb", regime::cgb, dots_to_line(30) + 10, false},
        {"compat", regime::compat, dots_to_line(30) + 10, false},
    };
    for (const phase_case& pc : cases) {
        SCOPED_TRACE(pc.name);
        context_ptr ctx = make_context(pc.model);
        advance(ctx.get(), pc.dots);
        // 0x11 has bit 7 clear, which switches the LCD off.
        if (pc.lcd_off) write_reg(ctx.get(), 0xFF40, 0x11);
        std::memcpy(ctx->oam, start.data(), 160);
        oam_bug_write(ctx.get(), 0xFE10);
        oam_bug_read(ctx.get(), 0xFE10);
        EXPECT_FALSE(oam_bug_row(ctx.get()).hit);
        EXPECT_EQ(oam_of(ctx.get()), start);
    }
}

TEST(OamBug, StartupLineRows) {
    context_ptr ctx = make_context(regime::dmg);
    // Clearing and then setting bit 7 begins the start-up line, whose rows are timed differently
    // from those of a regular scan.
    write_reg(ctx.get(), 0xFF40, 0x11);
    write_reg(ctx.get(), 0xFF40, 0x91);
    for (uint32_t dot = 0; dot < 79; ++dot) {
        oam_bug_hit hit = oam_bug_row(ctx.get());
        if (dot < 6) {
            EXPECT_FALSE(hit.hit) << dot;
        } else {
            // The rows begin six dots in: dots 6-9 give row 8, and dot 78, the last one checked
            // here, gives row 152.
            uint32_t row = ((dot - 6) / 4) * 8 + 8;
            EXPECT_EQ(hit.hit, row < 160) << dot;
            if (hit.hit) {
                EXPECT_EQ(hit.row, row) << dot;
            }
        }
        advance(ctx.get(), 1);
    }
    EXPECT_FALSE(oam_bug_row(ctx.get()).hit) << "drawing has begun";
}

TEST(OamBug, TraceLine) {
    context_ptr ctx = dmg_at_oam_dot(13, random_oam(4));
    // Set by hand so that the whole trace line, cycle count and pc included, can be compared
    // exactly.
    ctx->cycles = 1234;
    ctx->pc = 0xC0DE;
    trace_enabled = 1;
    testing::internal::CaptureStderr();
    oam_bug_write(ctx.get(), 0xFE20);
    // 0xFF00 is outside the range, so this read must add no second line to the captured text.
    oam_bug_read(ctx.get(), 0xFF00);
    std::string dmg_line = testing::internal::GetCapturedStderr();
    context_ptr cgb = make_context(regime::cgb);
    testing::internal::CaptureStderr();
    oam_bug_read(cgb.get(), 0xFEA5);
    std::string cgb_line = testing::internal::GetCapturedStderr();
    // The flag is global; left set, it would make later tests print trace lines too.
    trace_enabled = 0;
    EXPECT_EQ(dmg_line,
              "[OAM-BUG] access=write addr=FE20 model=0 ly=30 mode=2 visible=2 startup=0 dot=13 row=32 "
              "cycles=1234 pc=C0DE\n");
    // rfind with position 0 tests for a prefix, which leaves the cycle count and what follows it
    // open. A CGB access is traced as well, with no row.
    EXPECT_EQ(cgb_line.rfind("[OAM-BUG] access=read addr=FEA5 model=1 ly=145 mode=1 visible=1 startup=0 dot=4 "
                             "row=none/0 cycles=",
                             0),
              0u)
        << cgb_line;
}

namespace {

struct trigger {
    std::string access;
    uint16_t address;
    uint32_t dot;

    // EXPECT_EQ on two trigger vectors needs this operator, and it compares all three fields.
    bool operator==(const trigger& other) const {
        return access == other.access && address == other.address && dot == other.dot;
    }
};

std::ostream& operator<<(std::ostream& out, const trigger& t) {
    // std::dec is restored before the dot, so that dot 12 does not print as "c" and the stream is
    // not left in hex.
    return out << t.access << " " << std::hex << t.address << std::dec << " at dot " << t.dot;
}

// The triggers that a stretch of code reports through the "[OAM-BUG]" trace.
std::vector<trigger> traced_triggers(const std::function<void()>& run) {
    trace_enabled = 1;
    testing::internal::CaptureStderr();
    run();
    std::string log = testing::internal::GetCapturedStderr();
    trace_enabled = 0;
    std::vector<trigger> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        char access[16] = {};
        unsigned address = 0, dot = 0;
        // Fields marked with * are matched but not counted, so a result of 3 means access, address
        // and dot were all read; other lines are skipped. The width 15 leaves room for the
        // terminator in `access`.
        if (std::sscanf(line.c_str(),
                        "[OAM-BUG] access=%15[a-z] addr=%x model=%*u ly=%*u mode=%*u visible=%*u startup=%*u dot=%u",
                        access, &address, &dot) == 3)
            out.push_back({access, uint16_t(address), dot});
    }
    return out;
}

}  // namespace

// Each timed helper runs its checks on the machine cycle that puts the address
// on the bus, so each check sees the row of its own dot. The helpers start at
// dot 0 of line 30's OAM scan.
TEST(OamBug, TimedHelpersTriggerOnTheirOwnMachineCycles) {
    // `triggers` is compared in order, with dots counted from the start of the helper. An empty
    // list means the helper must trace nothing.
    struct helper_case {
        const char* name;
        std::function<void(machine_context*)> run;
        std::vector<trigger> triggers;
    } cases[] = {
        {"write8, 8 cycles", [](machine_context* c) { write8_cycles(c, 0xFE10, 0x55, 8); }, {{"write", 0xFE10, 7}}},
        {"read8, 8 cycles", [](machine_context* c) { read8_cycles(c, 0xFEA4, 8); }, {{"read", 0xFEA4, 7}}},
        {"INC BC",
         [](machine_context* c) {
             set_bc(c, 0xFE40);
             inc16_timed(c, reg16::bc);
         },
         {{"write", 0xFE40, 4}}},
        {"DEC DE",
         [](machine_context* c) {
             set_de(c, 0xFE40);
             dec16_timed(c, reg16::de);
         },
         {{"write", 0xFE40, 4}}},
        {"LD (HL+),A",
         [](machine_context* c) {
             set_hl(c, 0xFE40);
             // One trigger only: the step of HL adds none of its own, and the address is HL before
             // the step.
             write_hl_step(c, 0x55, 1);
         },
         {{"write", 0xFE40, 4}}},
        {"LD A,(HL-)",
         [](machine_context* c) {
             set_hl(c, 0xFE40);
             read_hl_step(c, -1);
         },
         {{"read", 0xFE40, 4}}},
        {"PUSH",
         [](machine_context* c) {
             // Three triggers: SP itself, then the two byte writes at SP - 1 and SP - 2, one
             // machine cycle (4 dots) apart.
             c->sp = 0xFE20;
             op_push(c, 0x1234);
         },
         {{"write", 0xFE20, 4}, {"write", 0xFE1F, 8}, {"write", 0xFE1E, 12}}},
        {"POP",
         [](machine_context* c) {
             // Two triggers only, one for each byte read.
             c->sp = 0xFE20;
             op_pop(c);
         },
         {{"read", 0xFE20, 4}, {"read", 0xFE21, 8}}},
        // Only addresses in FE00-FEFF trigger.
        {"INC BC below OAM",
         [](machine_context* c) {
             // The increment gives 0xFE00, which is in range, so an empty list also shows that the
             // old value is the one tested.
             set_bc(c, 0xFDFF);
             inc16_timed(c, reg16::bc);
         },
         {}},
        {"LD A,(HL+) at FF00",
         [](machine_context* c) {
             set_hl(c, 0xFF00);
             read_hl_step(c, 1);
         },
         {}},
    };
    for (const helper_case& hc : cases) {
        SCOPED_TRACE(hc.name);
        context_ptr ctx = make_context(regime::dmg);
        advance(ctx.get(), dots_to_line(30));
        // advance() steps the PPU alone. Equal counters mean the clock has no cycles left to hand
        // over, so the helper really starts at dot 0.
        ASSERT_EQ(ctx->cycles, ctx->last_sync_cycles);
        machine_context* c = ctx.get();
        EXPECT_EQ(traced_triggers([&] { hc.run(c); }), hc.triggers);
    }
}

// A PUSH with SP in OAM corrupts three rows in turn, each the row of its own
// machine cycle (16, 24, 32 from dots 4, 8, 12); its own byte writes are
// refused during the OAM scan.
TEST(OamBug, PushCorruptsThreeRowsInTurn) {
    oam_bytes start = random_oam(5);
    context_ptr ctx = dmg_at_oam_dot(0, start);
    ctx->sp = 0xFE20;
    op_push(ctx.get(), 0x1234);
    // The nesting follows time: row 24 is mixed from row 16 as already corrupted, and row 32 from
    // the new row 24.
    EXPECT_EQ(oam_of(ctx.get()), expected_write(expected_write(expected_write(start, 16), 24), 32));
    // SP still drops by two although neither byte reaches OAM.
    EXPECT_EQ(ctx->sp, 0xFE1E);
}
