// The interpreter's blocks: where a block ends, the HALT bug, the unused
// opcodes, the test breakpoint, single stepping, the fast paths it offers
// RAM code to, the trace line, and the instruction limit.
#include "exec_test_support.h"

namespace {

using namespace exec_test;

constexpr uint8_t NOP = 0x00, HALT = 0x76, INC_A = 0x3C;

TEST(Interpreter, BlockEnteredWhileStoppedRecordsAnEmptyBlock) {
    switches_guard guard;
    context_ptr ctx = machine_with({INC_A});
    ctx->stopped = 1;
    const uint32_t cycles = ctx->cycles;
    interpreter_run(ctx.get(), 0x0100);
    EXPECT_EQ(ctx->a, 0x11) << "nothing ran";
    EXPECT_EQ(ctx->cycles, cycles);
    EXPECT_EQ(ctx->interpreter_entries, 1u);
    EXPECT_EQ(ctx->interpreter_instructions, 0u);
    EXPECT_EQ(ctx->interpreter_cycles, 0u);
    EXPECT_EQ(ctx->hotspots[0].used, 1);
    EXPECT_EQ(ctx->hotspots[0].address, 0x0100);
    EXPECT_EQ(ctx->hotspots[0].entries, 1u);
}

// NOP, NOP, JR -2 at 0x4000 of ROM bank 1: three instructions, 4 + 4 + 12
// cycles, the block ends after the JR with PC at the JR.
TEST(Interpreter, BlockEndsAtTheFirstTakenTransfer) {
    switches_guard guard;
    context_ptr ctx = machine_with({NOP, NOP, 0x18, 0xFE}, 0x4000);
    interpreter_run(ctx.get(), 0x4000);
    EXPECT_EQ(ctx->pc, 0x4002);
    EXPECT_EQ(ctx->interpreter_instructions, 3u);
    EXPECT_EQ(ctx->interpreter_cycles, 20u);
    EXPECT_EQ(ctx->hotspots[0].bank, 1);
    EXPECT_EQ(ctx->hotspots[0].address, 0x4000);
    EXPECT_EQ(ctx->hotspots[0].cycles, 20u);
}

TEST(Interpreter, ConditionalJumpEndsTheBlockOnlyWhenTaken) {
    switches_guard guard;
    // JR NZ,+2 not taken (Z set), INC A, JR NZ,+0 taken (INC A cleared Z).
    context_ptr ctx = machine_with({0x20, 0x02, INC_A, 0x20, 0x00, INC_A});
    ctx->f_z = 1;
    ctx->a = 0;
    interpreter_run(ctx.get(), 0x0100);
    EXPECT_EQ(ctx->a, 1);
    EXPECT_EQ(ctx->pc, 0x0105) << "the taken JR ends the block at its target";
    EXPECT_EQ(ctx->interpreter_instructions, 3u);
    EXPECT_EQ(ctx->interpreter_cycles, 8u + 4u + 12u);
}

// Each transfer ends the block; the next instruction is not run.
TEST(Interpreter, EveryTransferEndsTheBlock) {
    struct transfer {
        std::vector<uint8_t> code;
        uint16_t pc_after;
    };
    const transfer transfers[] = {
        {{0xC3, 0x00, 0x02}, 0x0200},  // JP nn
        {{0xCD, 0x00, 0x02}, 0x0200},  // CALL nn
        {{0xE9}, 0x0300},              // JP (HL)
        {{0xEF}, 0x0028},              // RST 28
        {{0xC9}, 0x1234},              // RET
        {{0xD9}, 0x1234},              // RETI
        {{0xC8}, 0x1234},              // RET Z, taken
        {{0xCA, 0x00, 0x02}, 0x0200},  // JP Z,nn taken
        {{0xCC, 0x00, 0x02}, 0x0200},  // CALL Z,nn taken
        {{HALT}, 0x0101},
    };
    switches_guard guard;
    for (const transfer& t : transfers) {
        std::vector<uint8_t> code = t.code;
        code.push_back(INC_A);
        context_ptr ctx = machine_with(code);
        set_hl(ctx.get(), 0x0300);
        ctx->sp = 0xC000;
        poke(ctx.get(), 0xC000, {0x34, 0x12});
        ctx->f_z = 1;
        ctx->a = 0;
        interpreter_run(ctx.get(), 0x0100);
        EXPECT_EQ(ctx->pc, t.pc_after) << "opcode " << int(t.code[0]);
        EXPECT_EQ(ctx->a, 0) << "opcode " << int(t.code[0]);
        EXPECT_EQ(ctx->interpreter_instructions, 1u) << "opcode " << int(t.code[0]);
    }
}

// HALT with IME off and an interrupt pending: the CPU does not halt, and the
// next block reads the byte after HALT without advancing PC, so it runs twice.
TEST(Interpreter, HaltBugRunsTheNextByteTwice) {
    switches_guard guard;
    context_ptr ctx = machine_with({HALT, INC_A, NOP});
    ctx->io[io_ie_index] = 0x04;
    ctx->io[0x0F] = 0x04;
    ctx->a = 0;
    interpreter_run(ctx.get(), 0x0100);
    EXPECT_EQ(ctx->halt_bug, 1);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(ctx->pc, 0x0101);
    ctx->single_step = 1;
    interpreter_run(ctx.get(), ctx->pc);
    EXPECT_EQ(ctx->halt_bug, 0);
    EXPECT_EQ(ctx->pc, 0x0101) << "the fetch did not advance PC";
    interpreter_run(ctx.get(), ctx->pc);
    EXPECT_EQ(ctx->a, 2);
    EXPECT_EQ(ctx->pc, 0x0102);
}

// After the HALT bug the operand of a two-byte instruction is the opcode
// byte itself: 3E 14 loads 0x3E, then 0x14 runs as INC D.
TEST(Interpreter, HaltBugReadsTheOpcodeAgainAsOperand) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x3E, 0x14, NOP});
    ctx->halt_bug = 1;
    ctx->d = 0;
    ctx->single_step = 1;
    interpreter_run(ctx.get(), 0x0100);
    EXPECT_EQ(ctx->a, 0x3E);
    EXPECT_EQ(ctx->pc, 0x0101);
    interpreter_run(ctx.get(), ctx->pc);
    EXPECT_EQ(ctx->d, 1);
}

TEST(Interpreter, UnusedOpcodeReportsItselfAndGoesOn) {
    switches_guard guard;
    context_ptr ctx = machine_with({0xD3, INC_A, 0x18, 0xFE});
    ctx->a = 0;
    testing::internal::CaptureStderr();
    interpreter_run(ctx.get(), 0x0100);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[GB] Interpreter (0x0100): Executed unused opcode 0xD3\n");
    EXPECT_EQ(ctx->a, 1) << "the block went on";
    EXPECT_EQ(ctx->interpreter_cycles, 4u + 4u + 12u);
}

TEST(Interpreter, TestBreakpointEndsTheBlockAfterItsCycles) {
    switches_guard guard;
    for (uint8_t breakpoint_on : {0, 1}) {
        stop_on_test_breakpoint = breakpoint_on;
        context_ptr ctx = machine_with({0x40, INC_A, 0x18, 0xFE});
        ctx->a = 0;
        interpreter_run(ctx.get(), 0x0100);
        EXPECT_EQ(ctx->stopped, breakpoint_on);
        EXPECT_EQ(ctx->a, breakpoint_on ? 0 : 1);
        EXPECT_EQ(ctx->interpreter_cycles, breakpoint_on ? 4u : 20u);
    }
}

TEST(Interpreter, SingleStepRunsOneInstructionAlsoFromRam) {
    switches_guard guard;
    context_ptr ctx = machine_with({INC_A, INC_A});
    ctx->single_step = 1;
    ctx->a = 0;
    interpreter_run(ctx.get(), 0x0100);
    EXPECT_EQ(ctx->a, 1);
    EXPECT_EQ(ctx->pc, 0x0101);

    poke(ctx.get(), 0xC000, {INC_A, INC_A});  // INC A in work RAM: a RAM path
    interpreter_run(ctx.get(), 0xC000);
    EXPECT_EQ(ctx->a, 2);
    EXPECT_EQ(ctx->pc, 0xC001);
    EXPECT_EQ(ctx->interpreter_instructions, 2u);
}

// Work-RAM code goes through the RAM paths, which do not end the block; an
// instruction they decline is decoded here.
TEST(Interpreter, RamCodeRunsThroughTheFastPathsWithinOneBlock) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x18, 0xFE});  // JR -2 at 0x0100
    // INC A (RAM path), ADD A,A (declined: decoded), DEC A, RET (RAM path:
    // the block goes on at 0x0100, where the taken JR ends it).
    poke(ctx.get(), 0xC000, {INC_A, 0x87, 0x3D, 0xC9});
    ctx->sp = 0xD000;
    poke(ctx.get(), 0xD000, {0x00, 0x01});
    ctx->a = 1;
    interpreter_run(ctx.get(), 0xC000);
    EXPECT_EQ(ctx->a, 3) << "(1 + 1) * 2 - 1";
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->interpreter_instructions, 5u);
    EXPECT_EQ(ctx->interpreter_cycles, 4u + 4u + 4u + 16u + 12u);
}

TEST(Interpreter, TraceLineShowsTheRegistersBeforeEachInstruction) {
    switches_guard guard;
    context_ptr ctx = machine_with({INC_A});
    ctx->single_step = 1;
    ctx->a = 0x12;
    set_bc(ctx.get(), 0x3456);
    set_de(ctx.get(), 0x789A);
    set_hl(ctx.get(), 0xBCDE);
    ctx->sp = 0xFFF0;
    trace_enabled = 1;
    testing::internal::CaptureStderr();
    interpreter_run(ctx.get(), 0x0100);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "[GB] Interpreter (0x0100): Regs A=12 B=34 C=56 D=78 E=9A H=BC L=DE SP=FFF0 HL=BCDE\n");
}

// The limit ends the run through the normal exit path: when the counter has
// reached it at an instruction, the message is printed and the block returns
// with `stopped` raised and the instruction not run.
TEST(Interpreter, InstructionLimitStopsBeforeTheInstruction) {
    switches_guard guard;
    context_ptr ctx = machine_with({INC_A, INC_A, 0x18, 0xFE});
    ctx->a = 0;
    instruction_limit = 5;
    instruction_counter = 5;
    testing::internal::CaptureStderr();
    interpreter_run(ctx.get(), 0x0100);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[LIMIT] Reached instruction limit 5\n");
    EXPECT_EQ(ctx->a, 0);
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_TRUE(instruction_limit_reached());
    EXPECT_EQ(ctx->interpreter_entries, 1u) << "the block is still accounted";
    EXPECT_EQ(ctx->interpreter_instructions, 0u) << "only what ran is counted";
}

// Below the limit each instruction counts once here (and its ticks in the
// clock); the limit then ends the block between instructions.
TEST(Interpreter, InstructionLimitCountsEachInstruction) {
    switches_guard guard;
    context_ptr ctx = machine_with({INC_A, INC_A, INC_A, INC_A, 0x18, 0xFE});
    ctx->a = 0;
    instruction_limit = 5;
    testing::internal::CaptureStdout();
    interpreter_run(ctx.get(), 0x0100);
    testing::internal::GetCapturedStdout();
    // INC A counts 1 here and 1 in its tick: the third INC's tick reaches 5.
    EXPECT_EQ(ctx->a, 3);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->pc, 0x0103);
}

TEST(Interpreter, WithoutLimitTheCounterStays) {
    switches_guard guard;
    context_ptr ctx = machine_with({INC_A, 0x18, 0xFE});
    instruction_counter = 7;
    interpreter_run(ctx.get(), 0x0100);
    EXPECT_EQ(instruction_counter, 7u);
}

TEST(Interpreter, PushAndPopOfAfKeepTheFlagsAndClearTheLowNibble) {
    switches_guard guard;
    // PUSH AF, POP BC, PUSH BC with C | 0x0F, POP AF.
    context_ptr ctx = machine_with({0xF5, 0xC1, 0x0E, 0xAF, 0xC5, 0xF1});
    ctx->sp = 0xD000;
    ctx->a = 0x5A;
    ctx->f_z = 1, ctx->f_n = 0, ctx->f_h = 1, ctx->f_c = 0;
    ctx->single_step = 1;
    for (int i = 0; i < 6; ++i) interpreter_run(ctx.get(), ctx->pc);
    EXPECT_EQ(ctx->b, 0x5A);
    EXPECT_EQ(ctx->f, 0xA0) << "C was 0xAF: the low nibble is dropped";
    EXPECT_EQ(ctx->f_z, 1);
    EXPECT_EQ(ctx->f_n, 0);
    EXPECT_EQ(ctx->f_h, 1);
    EXPECT_EQ(ctx->f_c, 0);
}

TEST(Interpreter, StopSkipsItsOperandAndHandsControlBack) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x10, 0x00, INC_A});
    ctx->a = 0;
    interpreter_run(ctx.get(), 0x0100);
    EXPECT_EQ(ctx->pc, 0x0102);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->stop_mode_active, 1);
    EXPECT_EQ(ctx->a, 0);
    EXPECT_EQ(ctx->interpreter_cycles, 4u);
}

TEST(Interpreter, EiTakesEffectThroughTheTickDiClearsBoth) {
    switches_guard guard;
    context_ptr ctx = machine_with({0xFB, 0xF3});
    ctx->single_step = 1;
    interpreter_run(ctx.get(), 0x0100);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->ime_pending, 0);
    ctx->ime_pending = 1;
    interpreter_run(ctx.get(), ctx->pc);
    EXPECT_EQ(ctx->ime, 0);
    EXPECT_EQ(ctx->ime_pending, 0);
}

// Entry-trace lines of a block: its start with the bank of the start
// address, then the target of a taken JR, JP, CALL or JP (HL) with the
// mapped ROM bank from 0x4000 up (RAM targets included) and 0 below. RST,
// RET, RETI and HALT write no line, nor do the transfers that the RAM paths
// execute. The image has ROM bank 1 mapped.
TEST(Interpreter, EntryTraceLines) {
    struct trace_case {
        const char* name;
        std::vector<uint8_t> rom_code;
        uint16_t rom_at;
        std::vector<uint8_t> ram_code;  // at 0xC000 when not empty
        uint16_t start;
        const char* expected;
    };
    const trace_case cases[] = {
        {"JP into RAM", {0xC3, 0x00, 0xC0}, 0x0100, {}, 0x0100, "0:0100\n1:c000\n"},
        {"JR in bank 1", {0x18, 0x00}, 0x4000, {}, 0x4000, "1:4000\n1:4002\n"},
        {"CALL below 0x4000", {0xCD, 0x00, 0x02}, 0x0100, {}, 0x0100, "0:0100\n0:0200\n"},
        {"JP Z taken", {0xCA, 0x00, 0x02}, 0x0100, {}, 0x0100, "0:0100\n0:0200\n"},
        {"JP (HL)", {0xE9}, 0x0100, {}, 0x0100, "0:0100\n1:4123\n"},
        {"RST", {0xCF}, 0x0100, {}, 0x0100, "0:0100\n"},
        {"RET", {0xC9}, 0x0100, {}, 0x0100, "0:0100\n"},
        {"RETI", {0xD9}, 0x0100, {}, 0x0100, "0:0100\n"},
        {"HALT", {HALT}, 0x0100, {}, 0x0100, "0:0100\n"},
        {"RAM path JP, then RST", {0xCF}, 0x0100, {0xC3, 0x00, 0x01}, 0xC000, "0:c000\n"},
    };
    switches_guard guard;
    for (const trace_case& c : cases) {
        context_ptr ctx = machine_with(c.rom_code, c.rom_at);
        if (!c.ram_code.empty()) poke(ctx.get(), 0xC000, c.ram_code);
        set_hl(ctx.get(), 0x4123);
        ctx->sp = 0xD000;
        poke(ctx.get(), 0xD000, {0x34, 0x12});
        ctx->f_z = 1;
        entry_trace_capture trace(ctx.get());
        interpreter_run(ctx.get(), c.start);
        EXPECT_EQ(trace.text(), c.expected) << c.name;
    }
}

TEST(Interpreter, RegisterOperandHelpers) {
    switches_guard guard;
    context_ptr ctx = machine_with({NOP});
    for (int i : {0, 1, 2, 3, 4, 5, 7}) write_r8(ctx.get(), i, static_cast<uint8_t>(0xA0 + i));
    EXPECT_EQ(ctx->b, 0xA0);
    EXPECT_EQ(ctx->l, 0xA5);
    EXPECT_EQ(ctx->a, 0xA7);
    for (int i : {0, 1, 2, 3, 4, 5, 7}) EXPECT_EQ(read_r8(ctx.get(), i), 0xA0 + i) << i;
    set_hl(ctx.get(), 0xC010);
    write_r8(ctx.get(), 6, 0xA6);
    EXPECT_EQ(read8(ctx.get(), 0xC010), 0xA6) << "index 6 is the byte at HL";
    EXPECT_EQ(read_r8(ctx.get(), 6), 0xA6);
    EXPECT_EQ(read_r8(ctx.get(), 8), 0) << "no such register";
    write_r8(ctx.get(), 9, 0x55);
    EXPECT_EQ(ctx->a, 0xA7);
}

}  // namespace
