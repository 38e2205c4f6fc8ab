// The opcode tables against an independently written table of SM83 lengths
// and cycle counts, and the shape of the templates (where pc is stored
// relative to the clock).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sm83.h"

namespace {

// Instruction lengths in bytes, rows 0x0_ to 0xF_.
constexpr uint8_t ref_length[256] = {
    1, 3, 1, 1, 1, 1, 2, 1, 3, 1, 1, 1, 1, 1, 2, 1,  //
    2, 3, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1,  //
    2, 3, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1,  //
    2, 3, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 3, 3, 3, 1, 2, 1, 1, 1, 3, 2, 3, 3, 2, 1,  //
    1, 1, 3, 1, 3, 1, 2, 1, 1, 1, 3, 1, 3, 1, 2, 1,  //
    2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 3, 1, 1, 1, 2, 1,  //
    2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 3, 1, 1, 1, 2, 1,  //
};

// Cycles at single speed; a conditional transfer's taken count.
constexpr uint8_t ref_cycles[256] = {
    4,  12, 8,  8,  4,  4,  8,  4,  20, 8,  8,  8,  4,  4,  8,  4,   //
    4,  12, 8,  8,  4,  4,  8,  4,  12, 8,  8,  8,  4,  4,  8,  4,   //
    12, 12, 8,  8,  4,  4,  8,  4,  12, 8,  8,  8,  4,  4,  8,  4,   //
    12, 12, 8,  8,  12, 12, 12, 4,  12, 8,  8,  8,  4,  4,  8,  4,   //
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   //
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   //
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   //
    8,  8,  8,  8,  8,  8,  4,  8,  4,  4,  4,  4,  4,  4,  8,  4,   //
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   //
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   //
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   //
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   //
    20, 12, 16, 16, 24, 16, 8,  16, 20, 16, 16, 0,  24, 24, 8,  16,  //
    20, 12, 16, 4,  24, 16, 8,  16, 20, 16, 16, 4,  24, 4,  8,  16,  //
    12, 12, 8,  4,  4,  16, 8,  16, 16, 4,  16, 4,  4,  4,  8,  16,  //
    12, 12, 8,  4,  4,  16, 8,  16, 12, 8,  16, 4,  4,  4,  8,  16,  //
};

// Cycles a template's work takes: its ticks and the timed helpers it calls.
int template_cycles(const std::string& body) {
    // Counts by searching the template text, not by running it, so a timed helper that no pattern
    // below names adds nothing, and its opcode then fails the comparison with the reference table.
    int total = 0;
    // The second argument selects how a match counts: zero or more is a set cost per match, -1
    // takes the number captured from the text, and -2 takes that number plus one. The extra cycle
    // is the one the read itself lands on, so gen_read8_timed(ctx, get_hl(ctx), 7) counts as 8.
    auto sum = [&](const std::regex& re, int fixed) {
        for (std::sregex_iterator it(body.begin(), body.end(), re), end; it != end; ++it) {
            total += fixed >= 0 ? fixed : std::stoi((*it)[1]) + (fixed == -2 ? 1 : 0);
        }
    };
    // The character before the name must not be a word character, so a longer helper name ending
    // in "tick" is not counted as a plain tick.
    sum(std::regex(R"((?:^|[^\w])tick\(ctx, (\d+)\))"), -1);
    // The lazy match stops at the first number that closes an argument list, so two reads in one
    // body are counted separately.
    sum(std::regex(R"(gen_read8_timed\(ctx, .*?, (\d+)\))"), -2);
    sum(std::regex(R"(jump_timed\(ctx, [^,]+, (\d+)\))"), -1);
    sum(std::regex(R"(op_halt\(ctx, [^,]+, (\d+)\))"), -1);
    // These helpers take their time internally and show no count in the text. The escaped
    // parenthesis ends each name, which keeps op_ret from also matching op_reti or
    // op_ret_cc_taken. INC (HL) adds up to 7 + 1 for the read and 4 for the write, 12 in all.
    const std::pair<const char*, int> fixed[] = {
        {"gen_write8_tick4\\(", 4}, {"read_hl_step\\(", 8},     {"write_hl_step\\(", 8},
        {"inc16_timed\\(", 8},      {"dec16_timed\\(", 8},      {"op_push\\(", 16},
        {"op_pop\\(", 12},          {"add_sp_imm_timed\\(", 16}, {"ld_hl_sp_imm_timed\\(", 12},
        {"call_timed\\(", 24},      {"op_rst\\(", 16},           {"op_ret\\(", 16},
        {"op_ret_cc_taken\\(", 20}, {"op_reti\\(", 16},
    };
    for (const auto& [name, cycles] : fixed) sum(std::regex(name), cycles);
    return total;
}

// Decodes one instruction from literal bytes placed at the given address. The bytes must hold the
// whole instruction, because the source has nothing to offer beyond them.
rc::instruction instruction_of(std::initializer_list<uint8_t> bytes, uint16_t address = 0x4000) {
    struct source : rc::byte_source {
        std::vector<uint8_t> b;
        uint16_t base;
        std::optional<uint8_t> byte_at(uint16_t a) const override {
            // The lower bound is tested first because the subtraction is done in int and would go
            // negative below the base, pass the size test and index outside the vector. With two
            // bytes at 0x4000, address 0x4002 yields no byte.
            if (a < base || a - base >= static_cast<int>(b.size())) return std::nullopt;
            return b[a - base];
        }
    } src;
    src.b = bytes;
    src.base = address;
    auto ins = rc::decode(src, address);
    EXPECT_TRUE(ins.has_value());
    return *ins;
}

TEST(Decode, LengthsOfEveryOpcode) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int op = 0; op < 256; ++op) {
        EXPECT_EQ(rc::opcode_table(static_cast<uint8_t>(op)).length, ref_length[op]) << "opcode " << op;
    }
    // The length of a CB instruction includes the prefix byte.
    for (int op = 0; op < 256; ++op) EXPECT_EQ(rc::cb_table(static_cast<uint8_t>(op)).length, 2) << "CB " << op;
}

TEST(Decode, CyclesOfEveryTemplate) {
    for (int op = 0; op < 256; ++op) {
        // The prefix has no cycle count of its own in the reference table, which holds 0 there;
        // the loop below covers the prefixed instructions.
        if (op == 0xCB) continue;
        const rc::opcode_info& info = rc::opcode_table(static_cast<uint8_t>(op));
        EXPECT_EQ(template_cycles(info.body), ref_cycles[op]) << info.mnemonic << " (" << op << "): " << info.body;
    }
    for (int op = 0; op < 256; ++op) {
        const rc::opcode_info& info = rc::cb_table(static_cast<uint8_t>(op));
        // Low bits equal to 6 select (HL) as the operand; registers take 8 cycles. Top bits equal
        // to 1 are BIT, which only reads: 0x46 gives 11 + 1 = 12. The rest also write back, so
        // 0xC6 gives 12 + 4 = 16.
        int expected = (op & 7) != 6 ? 8 : (op >> 6) == 1 ? 12 : 16;
        EXPECT_EQ(template_cycles(info.body), expected) << info.mnemonic << ": " << info.body;
    }
}

// Without a memory access pc is stored before the clock moves; with one the
// access lands on the last cycle and pc is stored after it.
TEST(Decode, ProgramCounterStoredWhereTheTemplateSays) {
    for (int op = 0; op < 256; ++op) {
        const rc::opcode_info& info = rc::opcode_table(static_cast<uint8_t>(op));
        std::string body = info.body;
        size_t pc = body.find("{pc}");
        if (pc == std::string::npos) continue;
        // Only the untimed accessors end in "_fast", and their templates spell out the ticks
        // around the access. Timed helpers do not match, so their templates are not held to the
        // access rule.
        bool access = body.find("_fast(") != std::string::npos;
        size_t last_tick = body.rfind("tick(ctx, ");
        if (access) {
            EXPECT_GT(pc, last_tick) << info.mnemonic;
            // Position alone would allow other work between the final cycle and the store, so the
            // exact sequence is required too.
            EXPECT_NE(body.find("tick(ctx, 1); {pc}"), std::string::npos) << info.mnemonic;
        } else if (last_tick != std::string::npos && body.find("tick(ctx, ") == last_tick) {
            // Reached only when the first and last tick are the same one. Templates with several
            // ticks and no fast access, or with no tick at all, are not checked for order.
            EXPECT_LT(pc, last_tick) << info.mnemonic;
        }
    }
}

TEST(Decode, ReadModifyWriteGoesThroughTheBus) {
    std::string inc = rc::fill_template(instruction_of({0x34}));
    // The read covers 8 cycles and the write 4, and pc is stored after both.
    EXPECT_EQ(inc, "{ uint8_t v = alu_inc8(ctx, gen_read8_timed(ctx, get_hl(ctx), 7)); "
                   "gen_write8_tick4(ctx, get_hl(ctx), v); } ctx->pc = 0x4001;");
    std::string rlc = rc::fill_template(instruction_of({0xCB, 0x06}));
    EXPECT_EQ(rlc, "{ uint8_t v = alu_rlc(ctx, gen_read8_timed(ctx, get_hl(ctx), 11)); "
                   "gen_write8_tick4(ctx, get_hl(ctx), v); } ctx->pc = 0x4002;");
    // BIT has no write-back, so the value read goes straight to the flag helper.
    EXPECT_EQ(rc::fill_template(instruction_of({0xCB, 0x46})),
              "alu_bit(ctx, 0, gen_read8_timed(ctx, get_hl(ctx), 11)); ctx->pc = 0x4002;");
    // 0xBE clears bit 7, hence the mask 0x7F.
    EXPECT_EQ(rc::fill_template(instruction_of({0xCB, 0xBE})),
              "{ uint8_t v = uint8_t(gen_read8_timed(ctx, get_hl(ctx), 11) & 0x7F); "
              "gen_write8_tick4(ctx, get_hl(ctx), v); } ctx->pc = 0x4002;");
}

TEST(Decode, TemplatesFillTheirConstants) {
    struct row {
        // The arrays behind these lists live as long as the rows because the braces initialise the
        // member directly. A constructor taking the list would leave it dangling after the
        // initialisation.
        std::initializer_list<uint8_t> bytes;
        const char* text;
        const char* code;
    };
    // Immediates are little-endian, so 0x34, 0x12 becomes 0x1234. The two SP-plus-offset helpers
    // receive the address of the operand byte, 0x4001, not its value, while the listing text shows
    // the signed value: 0xFE prints as -0x02.
    const row rows[] = {
        {{0x3E, 0x5A}, "LD A,0x5A", "ctx->a = 0x5A; ctx->pc = 0x4002; tick(ctx, 8);"},
        {{0x01, 0x34, 0x12}, "LD BC,0x1234", "set_bc(ctx, 0x1234); ctx->pc = 0x4003; tick(ctx, 12);"},
        {{0xE0, 0x46}, "LDH (0xFF46),A", "tick(ctx, 11); gen_write8_fast(ctx, 0xFF46, ctx->a); tick(ctx, 1); ctx->pc = 0x4002;"},
        {{0xFA, 0x00, 0xC0}, "LD A,(0xC000)", "tick(ctx, 15); ctx->a = gen_read8_fast(ctx, 0xC000); tick(ctx, 1); ctx->pc = 0x4003;"},
        {{0xF5}, "PUSH AF", "gen_pack_flags(ctx); op_push(ctx, uint16_t(ctx->a << 8 | (ctx->f & 0xF0))); ctx->pc = 0x4001;"},
        {{0xE8, 0xFE}, "ADD SP,-0x02", "add_sp_imm_timed(ctx, 0x4001); ctx->pc = 0x4002;"},
        {{0xF8, 0x05}, "LD HL,SP+0x05", "ld_hl_sp_imm_timed(ctx, 0x4001); ctx->pc = 0x4002;"},
        {{0x08, 0x00, 0xC1}, "LD (0xC100),SP", "write16(ctx, 0xC100, ctx->sp); ctx->pc = 0x4003; tick(ctx, 20);"},
        {{0x10, 0x00}, "STOP", "ctx->pc = 0x4002; op_stop(ctx); tick(ctx, 4);"},
        {{0x76}, "HALT", "op_halt(ctx, 0x4001, 4);"},
        {{0x2A}, "LD A,(HL+)", "ctx->a = read_hl_step(ctx, 1); ctx->pc = 0x4001;"},
        {{0x32}, "LD (HL-),A", "write_hl_step(ctx, ctx->a, -1); ctx->pc = 0x4001;"},
        {{0xF2}, "LD A,(0xFF00+C)", "tick(ctx, 7); ctx->a = gen_read8_fast(ctx, uint16_t(0xFF00 | ctx->c)); tick(ctx, 1); ctx->pc = 0x4001;"},
        {{0x0B}, "DEC BC", "dec16_timed(ctx, reg16::bc); ctx->pc = 0x4001;"},
        {{0xD3}, "DB 0xD3",
         "std::fprintf(stderr, \"[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\\n\", 0x4000, 0xD3); "
         "ctx->pc = 0x4001; tick(ctx, 4);"},
    };
    for (const auto& r : rows) {
        // Every row is decoded at the default address 0x4000, so the expected pc is 0x4000 plus
        // the length, such as 0x4003 for three bytes.
        rc::instruction ins = instruction_of(r.bytes);
        EXPECT_EQ(ins.text(), r.text);
        EXPECT_EQ(rc::fill_template(ins), r.code) << r.text;
    }
}

TEST(Decode, TargetsOfTransfers) {
    // A relative offset is signed and counts from the following instruction: 0x4002 - 2 = 0x4000.
    EXPECT_EQ(instruction_of({0x18, 0xFE}).target, 0x4000);          // JR -2: itself
    EXPECT_EQ(instruction_of({0x20, 0x7F}).target, 0x4081);          // JR NZ,+127
    // 0x0012 - 0x80 is taken modulo 0x10000, which gives 0xFF92.
    EXPECT_EQ(instruction_of({0x38, 0x80}, 0x0010).target, 0xFF92);  // JR C,-128 wraps below 0
    EXPECT_EQ(instruction_of({0xC3, 0x50, 0x01}).target, 0x0150);
    EXPECT_EQ(instruction_of({0xDC, 0x00, 0x80}).target, 0x8000);
    // An RST target is encoded in the opcode itself: 0xEF & 0x38 = 0x28.
    EXPECT_EQ(instruction_of({0xEF}).target, 0x0028);
    // The condition number equals bits 3 and 4 of the opcode: 0 for NZ in 0x20, 3 for C in 0xDA.
    EXPECT_EQ(instruction_of({0x20, 0x00}).info->cond, 0);
    EXPECT_EQ(instruction_of({0xDA, 0x00, 0x00}).info->cond, 3);
}

TEST(Decode, InstructionCrossingTheEndOfItsBytesIsNotDecoded) {
    struct source : rc::byte_source {
        std::optional<uint8_t> byte_at(uint16_t a) const override {
            // Only the last two bytes below 0x8000 exist, so the three-byte CALL finds its opcode
            // and first operand byte but not the second.
            if (a < 0x7FFE || a > 0x7FFF) return std::nullopt;
            return a == 0x7FFE ? uint8_t{0xCD} : uint8_t{0x00};
        }
    } src;
    EXPECT_FALSE(rc::decode(src, 0x7FFE).has_value());   // CALL nn needs 0x8000
    EXPECT_TRUE(rc::decode(src, 0x7FFF).has_value());    // NOP
}

}  // namespace
