// When within an interpreted instruction the clock advances and each read
// and write lands: the exact tick sequence of every instruction shape, and
// the cycle at which its memory operand is accessed.
#include "exec_test_support.h"

namespace {

using namespace exec_test;

constexpr int none = -1;

// Where the byte an instruction read from the probe can be seen afterwards.
enum class seen_in { nothing, a, a_minus_3c, reg_c, pc_low, written_minus_1, written_plus_1, written_rlc,
                     written, zero_flag };

struct timing_case {
    const char* name;
    std::vector<uint8_t> code;
    std::vector<uint32_t> ticks;
    int read_after;   // cycles before the probed byte was read, or none
    int write_after;  // cycles before the probed byte was written, or none
    seen_in read_into = seen_in::nothing;
    uint16_t probe = 0xC000;
    uint16_t sp = 0xC002;
    uint8_t z = 1;    // Z flag before the instruction (conditions)
};

// The byte the instruction read, recovered from where it went.
uint8_t byte_read(const timing_case& c, const machine_context* ctx, const access_probe& probe) {
    switch (c.read_into) {
    case seen_in::a: return ctx->a;
    case seen_in::a_minus_3c: return static_cast<uint8_t>(ctx->a - 0x3C);
    case seen_in::reg_c: return ctx->c;
    case seen_in::pc_low: return static_cast<uint8_t>(ctx->pc);
    case seen_in::written_minus_1: return static_cast<uint8_t>(probe.written - 1);
    case seen_in::written_plus_1: return static_cast<uint8_t>(probe.written + 1);
    case seen_in::written_rlc: return static_cast<uint8_t>(probe.written >> 1 | probe.written << 7);
    case seen_in::written: return probe.written;
    default: return 0;
    }
}

// HL, BC, DE point at C000 (C = 0x80 for the high-RAM probe of the
// (FF00+C) forms); A = 0x3C.
// Where the instruction reads the probe, the byte it got lands in A, C or
// the flag it tests.
const timing_case cases[] = {
    {"NOP", {0x00}, {4}, none, none},
    {"LD B,n", {0x06, 0x12}, {8}, none, none},
    {"LD BC,nn", {0x01, 0x34, 0x12}, {12}, none, none},
    {"ADD A,n", {0xC6, 0x01}, {8}, none, none},
    {"ADD HL,BC", {0x09}, {8}, none, none},
    {"LD SP,HL", {0xF9}, {8}, none, none},
    {"RLC B", {0xCB, 0x00}, {8}, none, none},
    {"DAA", {0x27}, {4}, none, none},
    {"DI", {0xF3}, {4}, none, none},
    {"EI", {0xFB}, {4}, none, none},
    {"LD A,(HL)", {0x7E}, {7, 1}, 7, none, seen_in::a},
    {"ADD A,(HL)", {0x86}, {7, 1}, 7, none, seen_in::a_minus_3c},
    {"LD A,(BC)", {0x0A}, {7, 1}, 7, none, seen_in::a},
    {"LD A,(DE)", {0x1A}, {7, 1}, 7, none, seen_in::a},
    {"LD (HL),B", {0x70}, {7, 1}, none, 7},
    {"LD (DE),A", {0x12}, {7, 1}, none, 7},
    {"LD (HL),n", {0x36, 0x5A}, {11, 1}, none, 11},
    {"LDH A,(n)", {0xF0, 0x80}, {11, 1}, 11, none, seen_in::a, 0xFF80},
    {"LDH (n),A", {0xE0, 0x80}, {11, 1}, none, 11, seen_in::nothing, 0xFF80},
    {"LD A,(C)", {0xF2}, {7, 1}, 7, none, seen_in::a, 0xFF80},
    {"LD (C),A", {0xE2}, {7, 1}, none, 7, seen_in::nothing, 0xFF80},
    {"LD A,(nn)", {0xFA, 0x00, 0xC0}, {15, 1}, 15, none, seen_in::a},
    {"LD (nn),A", {0xEA, 0x00, 0xC0}, {15, 1}, none, 15},
    {"INC (HL)", {0x34}, {7, 1, 4}, 7, 8, seen_in::written_minus_1},
    {"DEC (HL)", {0x35}, {7, 1, 4}, 7, 8, seen_in::written_plus_1},
    {"BIT 1,(HL)", {0xCB, 0x4E}, {11, 1}, 11, none, seen_in::zero_flag},
    {"RLC (HL)", {0xCB, 0x06}, {11, 1, 4}, 11, 12, seen_in::written_rlc},
    {"SET 7,(HL)", {0xCB, 0xFE}, {11, 1, 4}, 11, 12, seen_in::written},
    {"RES 0,(HL)", {0xCB, 0x86}, {11, 1, 4}, 11, 12, seen_in::written},
    {"LD A,(HL+)", {0x2A}, {4, 3, 1}, 7, none, seen_in::a},
    {"LD (HL-),A", {0x32}, {4, 3, 1}, none, 7},
    {"INC BC", {0x03}, {4, 4}, none, none},
    {"DEC SP", {0x3B}, {4, 4}, none, none},
    {"LD (nn),SP", {0x08, 0x00, 0xC0}, {20}, none, 0},
    {"ADD SP,e", {0xE8, 0x01}, {7, 9}, none, none},
    {"LD HL,SP+e", {0xF8, 0x01}, {7, 5}, none, none},
    {"PUSH BC", {0xC5}, {4, 4, 3, 1, 3, 1}, none, 15},
    {"POP BC", {0xC1}, {4, 3, 1, 3, 1}, 7, none, seen_in::reg_c, 0xC000, 0xC000},
    {"JR e", {0x18, 0x05}, {12}, none, none},
    {"JR NZ,e not taken", {0x20, 0x05}, {8}, none, none},
    {"JR NZ,e taken", {0x20, 0x05}, {12}, none, none, seen_in::nothing, 0xC000, 0xC002, 0},
    {"JP nn", {0xC3, 0x00, 0x02}, {7, 1, 3, 1, 3, 1}, none, none},
    {"JP NZ,nn not taken", {0xC2, 0x00, 0x02}, {7, 1, 3, 1}, none, none},
    {"JP NZ,nn taken", {0xC2, 0x00, 0x02}, {7, 1, 3, 1, 3, 1}, none, none, seen_in::nothing, 0xC000, 0xC002, 0},
    {"JP (HL)", {0xE9}, {3, 1}, none, none},
    {"CALL nn", {0xCD, 0x00, 0x02}, {7, 1, 3, 1, 0, 4, 3, 1, 3, 1}, none, 23},
    {"CALL NZ,nn not taken", {0xC4, 0x00, 0x02}, {7, 1, 3, 1}, none, none},
    {"RST 08", {0xCF}, {4, 4, 3, 1, 3, 1}, none, 15},
    {"RET", {0xC9}, {4, 3, 1, 3, 1, 4}, 7, none, seen_in::pc_low, 0xC000, 0xC000},
    {"RETI", {0xD9}, {4, 3, 1, 3, 1, 4}, 7, none, seen_in::pc_low, 0xC000, 0xC000},
    {"RET NZ taken", {0xC0}, {8, 3, 1, 3, 1, 4}, 11, none, seen_in::pc_low, 0xC000, 0xC000, 0},
    {"RET NZ not taken", {0xC0}, {8}, none, none, seen_in::nothing, 0xC000, 0xC000},
    {"HALT", {0x76}, {4}, none, none},
    {"LD B,B", {0x40}, {4}, none, none},
};

class InterpreterTiming : public ::testing::TestWithParam<timing_case> {};

TEST_P(InterpreterTiming, TicksAndAccessesLandOnTheInstructionsLastCycles) {
    const timing_case& c = GetParam();
    switches_guard guard;
    context_ptr ctx = machine_with(c.code);
    set_bc(ctx.get(), 0xC000);
    if (c.probe == 0xFF80) ctx->c = 0x80;
    set_de(ctx.get(), 0xC000);
    set_hl(ctx.get(), 0xC000);
    ctx->a = 0x3C;
    ctx->sp = c.sp;
    ctx->f_z = c.z;
    ctx->single_step = 1;
    access_probe probe;
    probe.address = c.probe;
    {
        probe_scope scope(ctx.get(), &probe);
        interpreter_run(ctx.get(), 0x0100);
    }
    EXPECT_EQ(probe.ticks, c.ticks) << c.name;

    if (c.read_into == seen_in::zero_flag) {
        // Between the ticks 11 and 1 the byte holds 0x96 (bit 1 set); before
        // the first tick 0x80, after the last 0x98 (bit 1 clear).
        EXPECT_EQ(ctx->f_z, 0) << c.name;
    } else if (c.read_after != none) {
        EXPECT_EQ(access_probe::read_after(byte_read(c, ctx.get(), probe)), c.read_after) << c.name;
    }
    EXPECT_EQ(probe.write_after, c.write_after) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, InterpreterTiming, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<timing_case>& info) {
                             return param_name(info.param.name, info.index);
                         });

// JP nn: the low operand byte is read after 7 cycles, the high byte after
// 11, and PC holds the target for the last cycle only.
TEST(InterpreterTiming, JpMovesPcOnlyForItsLastCycle) {
    switches_guard guard;
    context_ptr ctx = machine_with({0xC3, 0x34, 0x02});
    ctx->single_step = 1;
    access_probe probe;
    {
        probe_scope scope(ctx.get(), &probe);
        interpreter_run(ctx.get(), 0x0100);
    }
    const std::vector<uint16_t> pcs = {0x0101, 0x0102, 0x0102, 0x0103, 0x0103, 0x0234};
    EXPECT_EQ(probe.pcs, pcs) << "low byte read after tick 1 (7), high after tick 3 (11)";
    EXPECT_EQ(ctx->pc, 0x0234);
}

// Every opcode with its condition not taken advances the clock by its
// table entry; every CB opcode by the CB table.
TEST(InterpreterTiming, EveryOpcodeTicksItsTableCycles) {
    switches_guard guard;
    testing::internal::CaptureStderr();  // the unused opcodes report themselves
    for (int opcode = 0; opcode < 256; ++opcode) {
        if (opcode == 0xCB) continue;  // the prefix: the CB table below
        context_ptr ctx = machine_with({static_cast<uint8_t>(opcode), 0x00, 0xC0});
        set_hl(ctx.get(), 0xC000);
        ctx->sp = 0xC100;
        // Conditions false: NZ and NC need Z and C set, Z and C need them clear.
        const int cc = (opcode >> 3) & 3;
        ctx->f_z = cc == 0 ? 1 : 0;
        ctx->f_c = cc == 2 ? 1 : 0;
        ctx->single_step = 1;
        const uint64_t before = ctx->total_cycles;
        interpreter_run(ctx.get(), 0x0100);
        EXPECT_EQ(ctx->total_cycles - before, interpreter_base_cycles[opcode] + 0u) << "opcode " << opcode;
    }
    for (int second = 0; second < 256; ++second) {
        context_ptr ctx = machine_with({0xCB, static_cast<uint8_t>(second)});
        set_hl(ctx.get(), 0xC000);
        ctx->single_step = 1;
        const uint64_t before = ctx->total_cycles;
        interpreter_run(ctx.get(), 0x0100);
        EXPECT_EQ(ctx->total_cycles - before, interpreter_cb_cycles[second] + 0u) << "CB " << second;
    }
    testing::internal::GetCapturedStderr();
}

// Rows of the published table that tell the table apart from a wrong one.
TEST(InterpreterTiming, CycleTablesHoldThePublishedCounts) {
    const std::pair<int, int> base_rows[] = {
        {0x00, 4},  {0x08, 20}, {0x18, 12}, {0x34, 12}, {0x36, 12}, {0x76, 4},  {0xC5, 16},
        {0xC7, 16}, {0xC9, 16}, {0xD9, 16}, {0xCD, 24}, {0xE9, 4},  {0xE8, 16}, {0xF8, 12},
        {0xFA, 16}, {0x20, 8},  {0xC2, 12}, {0xC4, 12}, {0xC0, 8},  {0xCB, 4},  {0xD3, 4},
        {0xFD, 4},  {0xF1, 12}, {0xE0, 12}, {0x02, 8},  {0x86, 8},  {0x80, 4},
    };
    for (auto [opcode, cycles] : base_rows) {
        EXPECT_EQ(interpreter_base_cycles[opcode], cycles) << "opcode " << opcode;
    }
    EXPECT_EQ(interpreter_cb_cycles[0x00], 8);
    EXPECT_EQ(interpreter_cb_cycles[0x06], 16);
    EXPECT_EQ(interpreter_cb_cycles[0x46], 12);
    EXPECT_EQ(interpreter_cb_cycles[0x7E], 12);
    EXPECT_EQ(interpreter_cb_cycles[0x86], 16);
    EXPECT_EQ(interpreter_cb_cycles[0xFE], 16);
    EXPECT_EQ(interpreter_cb_cycles[0xFF], 8);
}

}  // namespace
