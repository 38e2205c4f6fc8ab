// The native paths for code in RAM: the OAM-DMA wait routine run whole with
// its cycle totals, the instruction subset of work RAM and high RAM with the
// cycles and PC of each, the I/O-page transfers, and what each declines.
#include "exec_test_support.h"
#include "ppu/ppu_state.h"

namespace {

using namespace exec_test;

// Calls the RAM execution functions directly on small machines built for the purpose and compares
// PC, cycles, registers and memory with values worked out by hand. Each function answers true when
// it ran the code and false when it left it alone, and the decline tests rest on that answer.
// Where the split into ticks matters, an access_probe records it inside a probe_scope; elsewhere
// the difference in total_cycles is enough. Some tests set the globals tick_observer and
// stop_on_test_breakpoint, and every test body opens with a switches_guard.
const std::vector<uint8_t> dma_routine = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

// A machine with the routine at FF80, the stack at CFFE holding the return
// address 0x0200, and a source page at C100 for the DMA.
context_ptr machine_with_dma_routine() {
    context_ptr ctx = machine_with({0x00});
    // The bytes lie as LDH (46),A at FF80, LD A,28 at FF82, DEC A at FF84, JR NZ at FF85 and RET
    // at FF87. The jump counts from FF87, so its offset FD (-3) leads back to the DEC.
    poke(ctx.get(), 0xFF80, dma_routine);
    ctx->sp = 0xCFFE;
    poke(ctx.get(), 0xCFFE, {0x00, 0x02});
    // Because 3 is odd, the 160 values all differ modulo 256 (i = 84 gives 253, i = 85 gives 0),
    // so a byte that lands at the wrong place in OAM shows up.
    for (int i = 0; i < 160; ++i) ctx->wram[0x100 + i] = static_cast<uint8_t>(i * 3 + 1);
    ctx->io[0x40] = 0x00;  // LCD off: OAM is readable
    return ctx;
}

TEST(RamPaths, DmaRoutineFromItsStartRunsInOneTickThenReturns) {
    switches_guard guard;
    context_ptr ctx = machine_with_dma_routine();
    // The routine stores A to FF46 as the high byte of the DMA source, so C1 selects C100, the
    // page filled above.
    ctx->a = 0xC1;
    access_probe probe;
    {
        probe_scope scope(ctx.get(), &probe);
        EXPECT_TRUE(try_hram_dma_routine(ctx.get(), 0xFF80));
    }
    // 656 is 12 for the store, 8 for LD A,28, 40 DECs at 4, 39 taken jumps at 12 and a last one
    // not taken at 8. The six ticks after it add up to the 16 cycles of a RET.
    const std::vector<uint32_t> ticks = {656, 4, 3, 1, 3, 1, 4};
    EXPECT_EQ(probe.ticks, ticks) << "the routine in one tick, then the RET";
    EXPECT_EQ(ctx->pc, 0x0200);
    EXPECT_EQ(ctx->sp, 0xD000);
    // A and the flags are those of the last DEC, which takes A from 1 to 0 and so sets Z and N.
    EXPECT_EQ(ctx->a, 0);
    EXPECT_EQ(ctx->f_z, 1);
    EXPECT_EQ(ctx->f_n, 1);
    // After the 12 cycles of the store, 644 remain, more than the 640 an OAM DMA needs at 4 cycles
    // a byte, so the whole transfer has finished by now.
    for (int i = 0; i < 160; ++i) {
        ASSERT_EQ(read8(ctx.get(), static_cast<uint16_t>(0xFE00 + i)), static_cast<uint8_t>(i * 3 + 1))
            << "OAM byte " << i;
    }
}

TEST(RamPaths, DmaRoutineLaterEntriesCostTheirShare) {
    // cycles_before_ret is the size of the first tick alone, which covers everything from the
    // entry point up to the RET.
    struct entry_case {
        uint16_t address;
        uint8_t a;
        uint32_t cycles_before_ret;
    };
    // Entering at FF82 saves the 12 cycles of the store: 656 - 12 = 644. Entering at FF84 takes
    // the loop count from A: 3 gives 16 + 16 + 12 = 44, and 0 wraps to FF on the first DEC, which
    // makes 256 rounds and 4092 cycles.
    const entry_case cases[] = {
        {0xFF82, 0x77, 644},      // LD A,0x28 and the loop
        {0xFF84, 3, 16 + 16 + 12},  // three DECs: two taken JRs, one not
        {0xFF84, 0, 256 * 4 + 255 * 12 + 8},  // A = 0 loops 256 times
    };
    switches_guard guard;
    for (const entry_case& c : cases) {
        context_ptr ctx = machine_with_dma_routine();
        ctx->a = c.a;
        access_probe probe;
        {
            probe_scope scope(ctx.get(), &probe);
            EXPECT_TRUE(try_hram_dma_routine(ctx.get(), c.address));
        }
        ASSERT_FALSE(probe.ticks.empty());
        EXPECT_EQ(probe.ticks[0], c.cycles_before_ret) << c.address;
        // The 16 added here are the RET's own ticks, 4 + 3 + 1 + 3 + 1 + 4.
        EXPECT_EQ(sum(probe.ticks), c.cycles_before_ret + 16) << c.address;
        EXPECT_EQ(ctx->dma.active, 0) << "no DMA started from a later entry";
        EXPECT_EQ(ctx->pc, 0x0200);
    }
}

// The threshold of 100 picks out the routine's single large tick of 656; the ticks of a RET are at
// most 4 and never trigger it.
void stop_during_routine(machine_context* ctx, uint32_t n) {
    if (n > 100) ctx->stopped = 1;
}

// The stop arrives in the middle of the call, so the function has to look at ctx->stopped between
// the large tick and the RET. It still answers true, because the loop has been run and PC has
// moved past it.
TEST(RamPaths, DmaRoutineStoppedByItsTickLeavesPcOnTheRet) {
    switches_guard guard;
    context_ptr ctx = machine_with_dma_routine();
    ctx->a = 0xC1;
    tick_observer = stop_during_routine;
    EXPECT_TRUE(try_hram_dma_routine(ctx.get(), 0xFF80));
    // The observer is a global pointer; left set, it would stop other machines on their first tick
    // above 100 cycles.
    tick_observer = nullptr;
    EXPECT_EQ(ctx->pc, 0xFF87);
    EXPECT_EQ(ctx->sp, 0xCFFE) << "the RET runs at the next dispatch";
}

TEST(RamPaths, DmaRoutinePatternsAndMatching) {
    switches_guard guard;
    context_ptr ctx = machine_with_dma_routine();
    // FF81 and FF83 hold the operands 46 and 28. An entry must fall on an instruction the routine
    // can be joined at: FF80, FF82 or FF84.
    EXPECT_FALSE(try_hram_dma_routine(ctx.get(), 0xFF81));
    EXPECT_FALSE(try_hram_dma_routine(ctx.get(), 0xFF83));
    EXPECT_FALSE(try_hram_dma_routine(nullptr, 0xFF80));
    EXPECT_FALSE(exec_hram_dma_routine(nullptr, 0xFF80, true, true)) << "no machine, nothing runs";
    const uint8_t pattern[] = {0xE0, 0x46};
    EXPECT_TRUE(hram_code_matches(ctx.get(), 0xFF80, pattern, 2));
    EXPECT_FALSE(hram_code_matches(ctx.get(), 0xFF80, nullptr, 2));
    EXPECT_FALSE(hram_code_matches(ctx.get(), 0xFF80, pattern, 0));
    EXPECT_FALSE(hram_code_matches(ctx.get(), 0xFF7F, pattern, 2)) << "outside high RAM";
    EXPECT_FALSE(hram_code_matches(nullptr, 0xFF80, pattern, 2));
    // The pair now fills FFFD and FFFE, the last two bytes of high RAM; FFFF after them is the
    // interrupt enable register.
    poke(ctx.get(), 0xFFFD, {0xE0, 0x46});
    EXPECT_TRUE(hram_code_matches(ctx.get(), 0xFFFD, pattern, 2)) << "ends at FFFE";
    poke(ctx.get(), 0xFFFE, {0xE0});
    EXPECT_FALSE(hram_code_matches(ctx.get(), 0xFFFE, pattern, 2)) << "would run past FFFE";
}

// The game's own high-RAM routine, F0 92 B7 C8 followed by the standard
// routine at FF84, is served piece by piece.
TEST(RamPaths, PrefixedRoutineIsServedPiecewise) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x00});
    poke(ctx.get(), 0xFF80, {0xF0, 0x92, 0xB7, 0xC8, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    poke(ctx.get(), 0xFF92, {0xC3});
    ctx->sp = 0xCFFE;
    poke(ctx.get(), 0xCFFE, {0x00, 0x02});
    // The match starts at the address given, and FF80 holds F0 here where the routine begins with
    // E0.
    EXPECT_FALSE(try_hram_dma_routine(ctx.get(), 0xFF80));
    EXPECT_TRUE(exec_ram_instruction(ctx.get(), 0xFF80));  // LDH A,(92)
    EXPECT_EQ(ctx->a, 0xC3);
    EXPECT_EQ(ctx->pc, 0xFF82);
    EXPECT_FALSE(exec_ram_instruction(ctx.get(), 0xFF82)) << "OR A is left to the interpreter";
    // Stands in for the OR A that was declined: with A = C3 it would clear Z, and it is one byte
    // long, so PC goes to FF83.
    ctx->f_z = 0;
    ctx->pc = 0xFF83;
    EXPECT_TRUE(exec_ram_instruction(ctx.get(), 0xFF83));  // RET Z not taken
    EXPECT_EQ(ctx->pc, 0xFF84);
    // The RET Z that was not taken left the stack alone, so the 0200 at CFFE is still there for
    // the routine's own RET to pop.
    EXPECT_TRUE(try_hram_dma_routine(ctx.get(), 0xFF84));
    EXPECT_EQ(ctx->pc, 0x0200);
}

// One instruction with its total cycles and where PC ends up. Each row runs at two base addresses,
// which is why most rows give PC as an offset.
struct ram_case {
    const char* name;
    std::vector<uint8_t> code;
    uint32_t cycles;
    uint16_t pc_after;  // relative to the start (0x1000 + offset), or absolute when >= 0x1000
};

// Each accepted instruction at D000 (work RAM bank 1): the cycles it ticks
// and where PC goes. HL = C010, SP = CFF0 (holding 0x0234), C = 0x90, Z set,
// C flag clear.
const ram_case ram_cases[] = {
    {"NOP", {0x00}, 4, 1},
    {"LD B,B", {0x40}, 4, 1},
    {"INC B", {0x04}, 4, 1},
    {"DEC A", {0x3D}, 4, 1},
    {"LD L,n", {0x2E, 0x10}, 8, 2},
    {"JR e", {0x18, 0x10}, 12, 0x12},
    {"JR e back", {0x18, 0xFE}, 12, 0},
    {"JR Z,e taken", {0x28, 0x10}, 12, 0x12},
    {"JR NZ,e not taken", {0x20, 0x10}, 8, 2},
    {"JR C,e not taken", {0x38, 0x10}, 8, 2},
    {"LD (HL+),A", {0x22}, 8, 1},
    {"LD (HL-),A", {0x32}, 8, 1},
    {"LD A,(HL+)", {0x2A}, 8, 1},
    {"LD A,(HL-)", {0x3A}, 8, 1},
    {"LD (HL),A", {0x77}, 8, 1},
    {"LD A,(HL)", {0x7E}, 8, 1},
    {"XOR A", {0xAF}, 4, 1},
    {"RET Z taken", {0xC8}, 20, 0x1234},
    {"RET NZ not taken", {0xC0}, 8, 1},
    {"JP Z,nn taken", {0xCA, 0x34, 0x12}, 16, 0x1234},
    {"JP NZ,nn not taken", {0xC2, 0x34, 0x12}, 12, 3},
    {"JP nn", {0xC3, 0x34, 0x12}, 16, 0x1234},
    {"CALL Z,nn taken", {0xCC, 0x34, 0x12}, 24, 0x1234},
    {"CALL NZ,nn not taken", {0xC4, 0x34, 0x12}, 12, 3},
    {"RET", {0xC9}, 16, 0x1234},
    {"CALL nn", {0xCD, 0x34, 0x12}, 24, 0x1234},
    {"RETI", {0xD9}, 16, 0x1234},
    {"LDH (n),A", {0xE0, 0x90}, 12, 2},
    {"LD (C),A", {0xE2}, 8, 1},
    {"AND n", {0xE6, 0x0F}, 8, 2},
    {"ADD SP,e", {0xE8, 0x02}, 16, 2},
    {"JP (HL)", {0xE9}, 4, 0xC010},
    {"LD (nn),A", {0xEA, 0x20, 0xC0}, 16, 3},
    {"XOR n", {0xEE, 0x0F}, 8, 2},
    {"LDH A,(n)", {0xF0, 0x90}, 12, 2},
    {"LD A,(C)", {0xF2}, 8, 1},
    {"OR n", {0xF6, 0x0F}, 8, 2},
    {"LD HL,SP+e", {0xF8, 0x02}, 12, 2},
    {"LD A,(nn)", {0xFA, 0x20, 0xC0}, 16, 3},
    {"CP n", {0xFE, 0x0F}, 8, 2},
};

class RamInstruction : public ::testing::TestWithParam<ram_case> {};

TEST_P(RamInstruction, TicksItsCyclesAndMovesPc) {
    const ram_case& c = GetParam();
    switches_guard guard;
    // Work RAM and high RAM must give the same cycles. The machine is rebuilt for each base, since
    // the instruction changes registers, memory and PC.
    for (uint16_t base : {uint16_t{0xD000}, uint16_t{0xFF90}}) {
        context_ptr ctx = machine_with({0x00});
        poke(ctx.get(), base, c.code);
        set_hl(ctx.get(), 0xC010);
        // LDH (n),A and LD (C),A therefore write to FF90, which at the second base is the
        // instruction's own opcode. Only the cycles and PC of a single call are compared, so the
        // overwritten byte does not matter.
        ctx->c = 0x90;
        ctx->sp = 0xCFF0;
        // The low byte comes first, so a RET pops 0x1234, the PC expected by the rows that return.
        poke(ctx.get(), 0xCFF0, {0x34, 0x12});
        // These two flags decide which conditional rows are taken: Z rows are, NZ and C rows are
        // not.
        ctx->f_z = 1;
        ctx->f_c = 0;
        const uint64_t before = ctx->total_cycles;
        EXPECT_TRUE(exec_ram_instruction(ctx.get(), base)) << c.name;
        EXPECT_EQ(ctx->total_cycles - before, c.cycles) << c.name << " at " << base;
        // JR e with operand 10 has pc_after 0x12, two bytes of instruction plus 0x10, and so
        // expects D012 and FFA2. JP (HL) gives C010, which is used as it stands at both bases.
        const uint16_t expected_pc = c.pc_after >= 0x1000 ? c.pc_after : static_cast<uint16_t>(base + c.pc_after);
        EXPECT_EQ(ctx->pc, expected_pc) << c.name << " at " << base;
    }
}

INSTANTIATE_TEST_SUITE_P(Subset, RamInstruction, ::testing::ValuesIn(ram_cases),
                         [](const ::testing::TestParamInfo<ram_case>& info) {
                             // googletest accepts only unique names of letters, digits and
                             // underscores, which rows such as "LD (HL+),A" do not meet, so the
                             // name passes through param_name together with the index.
                             return param_name(info.param.name, info.index);
                         });

// A goes 41, 42, is stored at C010 as HL moves to C011, returns to 41, passes the compare
// unchanged and is masked to 01, which is then stored at C020 and FF91.
TEST(RamPaths, RamInstructionsComputeTheirResults) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x00});
    // LD A,n; INC A; LD (HL+),A; DEC A; CP n; AND n; LD (nn),A; LDH (n),A
    poke(ctx.get(), 0xC200, {0x3E, 0x41, 0x3C, 0x22, 0x3D, 0xFE, 0x41, 0xE6, 0x0F, 0xEA, 0x20, 0xC0, 0xE0, 0x91});
    set_hl(ctx.get(), 0xC010);
    ctx->pc = 0xC200;
    // Each call gets the PC left by the one before, so a wrong instruction length would make the
    // next call decode an operand as an opcode.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(exec_ram_instruction(ctx.get(), ctx->pc)) << i;
    EXPECT_EQ(read8(ctx.get(), 0xC010), 0x42);
    EXPECT_EQ(get_hl(ctx.get()), 0xC011);
    EXPECT_EQ(ctx->a, 0x01);
    EXPECT_EQ(read8(ctx.get(), 0xC020), 0x01);
    EXPECT_EQ(read8(ctx.get(), 0xFF91), 0x01);
    // CP 41 had set Z; the AND after it gives 01 and clears it again.
    EXPECT_EQ(ctx->f_z, 0);
    EXPECT_EQ(ctx->f_h, 1) << "from AND";
}

TEST(RamPaths, RamPathsDecline) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x00});
    // F3, FB and FF are declined here although exec_io_space_instruction takes the same three in
    // IoPageTransfers: the two functions accept different sets.
    const uint8_t declined[] = {0xF3, 0xFB, 0xFF, 0xC5, 0xCB, 0x80, 0x34, 0x36, 0x01, 0x76, 0x10, 0xD3};
    for (uint8_t opcode : declined) {
        poke(ctx.get(), 0xC300, {opcode, 0x00, 0x00});
        // PC is deliberately not C300, so that a function which moved PC before declining would be
        // noticed.
        ctx->pc = 0x1111;
        const uint64_t before = ctx->total_cycles;
        EXPECT_FALSE(exec_ram_instruction(ctx.get(), 0xC300)) << int(opcode);
        EXPECT_EQ(ctx->pc, 0x1111) << "nothing executed";
        EXPECT_EQ(ctx->total_cycles, before);
    }
    // 00 is a NOP, which is accepted in work RAM, so the refusal must come from the address.
    poke(ctx.get(), 0x8000, {0x00});
    EXPECT_FALSE(exec_ram_instruction(ctx.get(), 0x8000)) << "VRAM";
    EXPECT_FALSE(exec_ram_instruction(ctx.get(), 0xFE00)) << "OAM";
    EXPECT_FALSE(exec_ram_instruction(ctx.get(), 0xFF00)) << "I/O";
    EXPECT_FALSE(exec_ram_instruction(ctx.get(), 0xFFFF));
    EXPECT_FALSE(exec_ram_instruction(nullptr, 0xC000));
}

TEST(RamPaths, OamDmaLimitsRamPathsToHighRam) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x00});
    poke(ctx.get(), 0xD000, {0x04});
    poke(ctx.get(), 0xFF90, {0x04});
    // Set by hand, without a transfer running. While an OAM DMA is active the CPU can reach only
    // high RAM, so the same INC B is refused at D000 and run at FF90.
    ctx->dma.active = 1;
    EXPECT_FALSE(exec_ram_instruction(ctx.get(), 0xD000));
    EXPECT_TRUE(exec_ram_instruction(ctx.get(), 0xFF90));
}

TEST(RamPaths, OperandsAtTheEndOfHighRam) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x00});
    // CALL nn at FFFD: its return address would wrap.
    poke(ctx.get(), 0xFFFD, {0xCD, 0x34});
    EXPECT_FALSE(exec_ram_instruction(ctx.get(), 0xFFFD));
    poke(ctx.get(), 0xFFFC, {0xC4});
    EXPECT_FALSE(exec_ram_instruction(ctx.get(), 0xFFFD)) << "CALL cc too";
    // JP cc,nn and LD (nn),A at FFFE decline; JP nn executes, its high
    // operand byte read from 0000.
    poke(ctx.get(), 0xFFFE, {0xCA});
    EXPECT_FALSE(exec_ram_instruction(ctx.get(), 0xFFFE));
    poke(ctx.get(), 0xFFFE, {0xEA});
    EXPECT_FALSE(exec_ram_instruction(ctx.get(), 0xFFFE));
    poke(ctx.get(), 0xFFFE, {0xC3});
    ctx->io[io_ie_index] = 0x34;  // FFFF: the low operand byte
    EXPECT_TRUE(exec_ram_instruction(ctx.get(), 0xFFFE));
    // The high byte is read back from the machine, so the test does not depend on what lies at
    // 0000; a 00 there would give 0034.
    EXPECT_EQ(ctx->pc, (read8(ctx.get(), 0x0000) << 8) | 0x34);
}

// LD B,B runs and moves PC either way; the option only adds that the machine is stopped
// afterwards.
TEST(RamPaths, TestBreakpointOnlyWithTheOption) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x00});
    poke(ctx.get(), 0xC000, {0x40});
    EXPECT_TRUE(exec_ram_instruction(ctx.get(), 0xC000));
    EXPECT_EQ(ctx->stopped, 0);
    stop_on_test_breakpoint = 1;
    EXPECT_TRUE(exec_ram_instruction(ctx.get(), 0xC000));
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->pc, 0xC001);
}

// Transfers fetched from the I/O page: the opcode is whatever the register
// reads as. SB (FF01) is a plain byte.
TEST(RamPaths, IoPageTransfers) {
    // Unlike in ram_case, pc_after is an absolute address here, since the fetch is always from
    // FF01.
    struct io_case {
        uint8_t opcode;
        uint32_t cycles;
        uint16_t pc_after;
    };
    const io_case cases[] = {
        {0x00, 4, 0xFF02},   {0xC9, 16, 0x1234}, {0xD9, 16, 0x1234}, {0xC8, 20, 0x1234},
        {0xC0, 8, 0xFF02},   {0xE9, 4, 0xC010},  {0xFF, 16, 0x0038}, {0xC7, 16, 0x0000},
        {0xF3, 4, 0xFF02},   {0xFB, 4, 0xFF02},
    };
    switches_guard guard;
    for (const io_case& c : cases) {
        context_ptr ctx = machine_with({0x00});
        ctx->io[0x01] = c.opcode;
        set_hl(ctx.get(), 0xC010);
        ctx->sp = 0xCFF0;
        poke(ctx.get(), 0xCFF0, {0x34, 0x12});
        // With Z set, RET Z (C8) is taken and pops 1234 for 20 cycles, while RET NZ (C0) costs 8
        // and goes on to FF02.
        ctx->f_z = 1;
        const uint64_t before = ctx->total_cycles;
        EXPECT_TRUE(exec_io_space_instruction(ctx.get(), 0xFF01)) << int(c.opcode);
        EXPECT_EQ(ctx->total_cycles - before, c.cycles) << int(c.opcode);
        EXPECT_EQ(ctx->pc, c.pc_after) << int(c.opcode);
    }
}

TEST(RamPaths, EiFromTheIoPageEnablesAtOnce) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x00});
    ctx->io[0x01] = 0xFB;
    EXPECT_TRUE(exec_io_space_instruction(ctx.get(), 0xFF01));
    // An EI normally takes effect only after the instruction that follows it; here IME is on as
    // soon as the call returns and nothing stays pending.
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->ime_pending, 0);
    // DI here leaves a pending EI alone, so its own tick completes the EI.
    ctx->io[0x01] = 0xF3;
    // IME is still 1 from the EI above. It is cleared so that the 1 checked below can come only
    // from the pending EI.
    ctx->ime = 0;
    ctx->ime_pending = 1;
    EXPECT_TRUE(exec_io_space_instruction(ctx.get(), 0xFF01));
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->ime_pending, 0);
}

TEST(RamPaths, IoPageDeclines) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x00});
    ctx->io[0x01] = 0x3C;  // INC A: not a transfer
    EXPECT_FALSE(exec_io_space_instruction(ctx.get(), 0xFF01));
    // A NOP here is accepted in IoPageTransfers, so the active DMA is the one reason left to
    // decline.
    ctx->io[0x01] = 0x00;
    ctx->dma.active = 1;
    EXPECT_FALSE(exec_io_space_instruction(ctx.get(), 0xFF01)) << "during an OAM DMA";
    ctx->dma.active = 0;
    EXPECT_FALSE(exec_io_space_instruction(ctx.get(), 0xFF80));
    EXPECT_FALSE(exec_io_space_instruction(ctx.get(), 0xFEFF));
    EXPECT_FALSE(exec_io_space_instruction(nullptr, 0xFF01));
}

// The wait-for-LY skip: nothing calls it, but it answers as specified.
TEST(RamPaths, LyWaitFastForward) {
    switches_guard guard;
    context_ptr ctx = machine_with({0x00});
    ASSERT_NE(ctx->ppu, nullptr);
    // The timer has to be off, since the skip declines while it runs, as the check with 04 in this
    // register shows.
    write8(ctx.get(), 0xFF07, 0x00);
    write8(ctx.get(), 0xFF40, 0x00);
    write8(ctx.get(), 0xFF40, 0x80);  // LCD on from line 0
    while (!(ctx->ppu->current_line == 10 && ctx->ppu->mode == 2)) tick(ctx.get(), 4);
    const uint32_t dot = ctx->ppu->mode_cycles;
    ASSERT_LT(dot, 80u);

    EXPECT_FALSE(ly_wait_fast_forward(ctx.get(), 144, 16, 12)) << "target in VBlank";
    EXPECT_FALSE(ly_wait_fast_forward(ctx.get(), 9, 16, 12)) << "LY already above";
    EXPECT_FALSE(ly_wait_fast_forward(ctx.get(), 20, 0, 12));
    EXPECT_FALSE(ly_wait_fast_forward(ctx.get(), 20, 16, 0));
    write8(ctx.get(), 0xFF07, 0x04);
    EXPECT_FALSE(ly_wait_fast_forward(ctx.get(), 20, 16, 12)) << "timer on";
    write8(ctx.get(), 0xFF07, 0x00);
    EXPECT_FALSE(ly_wait_fast_forward(ctx.get(), 11, 1000, 12)) << "one loop would overshoot line 11";
    EXPECT_EQ(ctx->ppu->current_line, 10) << "declining changes nothing";

    // To line 11 dot 0: whole loops of 16 dots, then the exit.
    const uint32_t loops = (456 - dot + 15) / 16;
    const uint64_t before = ctx->total_cycles;
    // Z is cleared first so that the 1 found afterwards must have been set by the skip.
    ctx->f_z = 0;
    EXPECT_TRUE(ly_wait_fast_forward(ctx.get(), 11, 16, 12));
    EXPECT_EQ(ctx->total_cycles - before, 12u + loops * 16);
    EXPECT_EQ(ctx->ppu->current_line, 11);
    // A and the flags are what reading LY and comparing it with an equal value leave behind: Z and
    // N set, H and C clear.
    EXPECT_EQ(ctx->a, 11);
    EXPECT_EQ(ctx->f_z, 1);
    EXPECT_EQ(ctx->f_n, 1);
    EXPECT_EQ(ctx->f_h, 0);
    EXPECT_EQ(ctx->f_c, 0);
}

}  // namespace
