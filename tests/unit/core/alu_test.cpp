// The ALU, rotate, shift, BIT and DAA helpers against a reference written
// differently: ripple adders and subtractors bit by bit, rotates as bit
// permutations, DAA as the correction-byte formulation. Every input byte,
// every carry-in, every starting flag state.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "core_test_support.h"

namespace {

using namespace core_test;

// Each test loads A or another operand and a chosen flag state into one context, calls a core
// helper, and compares the outcome with a prediction made without calling the core. Arithmetic
// predictions come from the ripple functions, logic and shifts from loops over single bits, and
// DAA from its own function. ref_result carries most of them to `same`, which checks value and
// flags together. The context is reused for a whole test, so the inputs must be loaded again
// before every call.
struct ref_result {
    uint8_t value;
    bool z, n, h, c;
};

// Only the low `bits` bits of value are ever set, so the sum or difference is already wrapped and
// comparing it with 0 gives the Z flag directly.
struct ripple {
    uint32_t value;
    bool carry_nibble;  // carry or borrow out of bit 3 (bit 11 for 16-bit)
    bool carry_out;     // out of the top bit
};

// Binary addition one bit at a time.
ripple ripple_add(uint32_t x, uint32_t y, bool carry_in, int bits) {
    bool carry = carry_in;
    ripple out{0, false, false};
    for (int i = 0; i < bits; ++i) {
        const bool xi = (x >> i) & 1;
        const bool yi = (y >> i) & 1;
        // The sum bit is the parity of the three inputs, and the next carry is their majority. For
        // 0x0F + 0x01, bits 0 to 3 each carry, so carry_nibble is true, bit 4 receives the carry
        // and the value is 0x10 with no carry_out.
        out.value |= static_cast<uint32_t>(xi ^ yi ^ carry) << i;
        carry = (xi && yi) || (xi && carry) || (yi && carry);
        // The half carry is caught as the loop passes the bit, since carry is overwritten on the
        // next turn.
        if (i == (bits == 16 ? 11 : 3)) out.carry_nibble = carry;
    }
    out.carry_out = carry;
    return out;
}

// Binary subtraction x - y - borrow_in one bit at a time.
ripple ripple_sub(uint32_t x, uint32_t y, bool borrow_in, int bits) {
    bool borrow = borrow_in;
    ripple out{0, false, false};
    for (int i = 0; i < bits; ++i) {
        const bool xi = (x >> i) & 1;
        const bool yi = (y >> i) & 1;
        out.value |= static_cast<uint32_t>(xi ^ yi ^ borrow) << i;
        // This is the adder's majority rule with x inverted. For 0x10 - 0x01, bits 0 to 3 each
        // borrow, which sets carry_nibble; bit 4 pays the borrow, leaving 0x0F and no carry_out.
        borrow = (!xi && yi) || (!xi && borrow) || (yi && borrow);
        if (i == 3) out.carry_nibble = borrow;
    }
    out.carry_out = borrow;
    return out;
}

// The field order z, n, h, c matters, because callers fill this with plain brace lists.
struct flag_state {
    bool z, n, h, c;
};

constexpr std::array<flag_state, 16> all_flag_states() {
    std::array<flag_state, 16> out{};
    // The index is read as four bits, Z highest and C lowest, so state 5 has N and C set. The
    // explicit bool() is needed because narrowing an int inside braces does not compile.
    for (int i = 0; i < 16; ++i) out[i] = {bool(i & 8), bool(i & 4), bool(i & 2), bool(i & 1)};
    return out;
}

// All four flags are written, so nothing from the previous iteration leaks into the next.
void load_flags(machine_context* ctx, flag_state f) {
    ctx->f_z = f.z;
    ctx->f_n = f.n;
    ctx->f_h = f.h;
    ctx->f_c = f.c;
}

::testing::AssertionResult same(const machine_context* ctx, uint8_t value, const ref_result& want) {
    // The value is passed separately because it may come from A or from a return value; tests
    // without a result pass 0 on both sides. The flags are compared as numbers, so a flag must
    // hold exactly 0 or 1, not just something nonzero.
    if (value == want.value && ctx->f_z == want.z && ctx->f_n == want.n && ctx->f_h == want.h &&
        ctx->f_c == want.c) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << int(value) << " ZNHC " << int(ctx->f_z) << int(ctx->f_n)
                                         << int(ctx->f_h) << int(ctx->f_c) << ", want " << int(want.value) << " "
                                         << want.z << want.n << want.h << want.c;
}

// The trailing underscores are needed because and, or and xor are operator tokens in C++.
enum class alu_op { add, adc, sub, sbc, and_, or_, xor_, cp };

ref_result reference_alu(alu_op op, uint8_t a, uint8_t x, bool carry_in) {
    switch (op) {
    case alu_op::add:
    case alu_op::adc: {
        // Both carry values are passed in for every operation; masking the carry here states that
        // ADD must ignore it. 0xFF + 0x01 wraps to 0 and sets Z, H and C.
        const ripple r = ripple_add(a, x, op == alu_op::adc && carry_in, 8);
        return {uint8_t(r.value), r.value == 0, false, r.carry_nibble, r.carry_out};
    }
    case alu_op::sub:
    case alu_op::sbc:
    case alu_op::cp: {
        const ripple r = ripple_sub(a, x, op == alu_op::sbc && carry_in, 8);
        // CP takes its flags from the difference but leaves A alone: 0x10 against 0x20 keeps 0x10,
        // with C set and Z and H clear.
        const uint8_t value = op == alu_op::cp ? a : uint8_t(r.value);
        return {value, r.value == 0, true, r.carry_nibble, r.carry_out};
    }
    default: break;
    }
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const bool ai = (a >> i) & 1;
        const bool xi = (x >> i) & 1;
        // The three logic operations leave the switch through default and are built here bit by
        // bit, XOR as inequality.
        const bool bit = op == alu_op::and_ ? (ai && xi) : op == alu_op::or_ ? (ai || xi) : (ai != xi);
        v |= uint8_t(bit << i);
    }
    // AND is the one logic operation that sets H; all three clear N and C.
    return {v, v == 0, false, op == alu_op::and_, false};
}

// These helpers leave their result in ctx->a, so the caller reads it there after the call.
void run_alu(machine_context* ctx, alu_op op, uint8_t x) {
    switch (op) {
    case alu_op::add: alu_add(ctx, x); break;
    case alu_op::adc: alu_adc(ctx, x); break;
    case alu_op::sub: alu_sub(ctx, x); break;
    case alu_op::sbc: alu_sbc(ctx, x); break;
    case alu_op::and_: alu_and(ctx, x); break;
    case alu_op::or_: alu_or(ctx, x); break;
    case alu_op::xor_: alu_xor(ctx, x); break;
    case alu_op::cp: alu_cp(ctx, x); break;
    }
}

TEST(Alu, EightBitOperationsMatchReferenceForEveryInput) {
    context_ptr ctx = make_context(model::cgb);
    const alu_op ops[] = {alu_op::add, alu_op::adc, alu_op::sub, alu_op::sbc,
                          alu_op::and_, alu_op::or_, alu_op::xor_, alu_op::cp};
    for (alu_op op : ops) {
        for (int a = 0; a < 256; ++a) {
            for (int x = 0; x < 256; ++x) {
                for (int carry = 0; carry < 2; ++carry) {
                    ctx->a = uint8_t(a);
                    // Z and H start opposite to the carry and N equal to it, so over the two
                    // passes each flag starts both clear and set. A helper that leaves a flag
                    // unwritten is caught.
                    load_flags(ctx.get(), {!carry, bool(carry), !carry, bool(carry)});
                    run_alu(ctx.get(), op, uint8_t(x));
                    ASSERT_TRUE(same(ctx.get(), ctx->a, reference_alu(op, uint8_t(a), uint8_t(x), carry)))
                        << "op " << int(op) << " a " << a << " x " << x << " carry " << carry;
                }
            }
        }
    }
}

TEST(Alu, IncDecMatchReferenceAndKeepCarry) {
    context_ptr ctx = make_context(model::cgb);
    for (int v = 0; v < 256; ++v) {
        for (const flag_state f : all_flag_states()) {
            load_flags(ctx.get(), f);
            const uint8_t inc = alu_inc8(ctx.get(), uint8_t(v));
            const ripple ri = ripple_add(uint32_t(v), 1, false, 8);
            // INC and DEC return their result, and the expected C is the one loaded, f.c. For 0xFF
            // the increment gives 0 with Z and H set, while the ripple's own carry_out is ignored.
            ASSERT_TRUE(same(ctx.get(), inc, {uint8_t(ri.value), ri.value == 0, false, ri.carry_nibble, f.c})) << v;
            // The increment has just changed the flags, so the same state is loaded again for the
            // decrement.
            load_flags(ctx.get(), f);
            const uint8_t dec = alu_dec8(ctx.get(), uint8_t(v));
            const ripple rd = ripple_sub(uint32_t(v), 1, false, 8);
            ASSERT_TRUE(same(ctx.get(), dec, {uint8_t(rd.value), rd.value == 0, true, rd.carry_nibble, f.c})) << v;
        }
    }
}

// Rotates and shifts as permutations of the eight bits.
ref_result reference_shift(int kind, uint8_t v, bool carry_in) {
    std::array<bool, 8> in{};
    for (int i = 0; i < 8; ++i) in[i] = (v >> i) & 1;
    std::array<bool, 8> out{};
    bool carry = false;
    for (int i = 0; i < 8; ++i) {
        switch (kind) {
        // Index 0 is bit 0, and adding 7 modulo 8 steps back one bit without going negative. RLC
        // of 0x80 gives 0x01 with carry.
        case 0: out[i] = in[(i + 7) % 8]; carry = in[7]; break;          // RLC
        case 1: out[i] = in[(i + 1) % 8]; carry = in[0]; break;          // RRC
        case 2: out[i] = i == 0 ? carry_in : in[i - 1]; carry = in[7]; break;  // RL
        case 3: out[i] = i == 7 ? carry_in : in[i + 1]; carry = in[0]; break;  // RR
        case 4: out[i] = i == 0 ? false : in[i - 1]; carry = in[7]; break;     // SLA
        // Bit 7 is copied into itself as well as moved down, which keeps the sign: 0x81 becomes
        // 0xC0 with carry.
        case 5: out[i] = i == 7 ? in[7] : in[i + 1]; carry = in[0]; break;     // SRA
        case 6: out[i] = i == 7 ? false : in[i + 1]; carry = in[0]; break;     // SRL
        default: out[i] = in[(i + 4) % 8]; carry = false; break;               // SWAP
        }
    }
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r |= uint8_t(out[i] << i);
    return {r, r == 0, false, false, carry};
}

// The numbers must mean the same operation here as in reference_shift; change both together.
uint8_t run_shift(machine_context* ctx, int kind, uint8_t v) {
    switch (kind) {
    case 0: return alu_rlc(ctx, v);
    case 1: return alu_rrc(ctx, v);
    case 2: return alu_rl(ctx, v);
    case 3: return alu_rr(ctx, v);
    case 4: return alu_sla(ctx, v);
    case 5: return alu_sra(ctx, v);
    case 6: return alu_srl(ctx, v);
    default: return alu_swap(ctx, v);
    }
}

TEST(Alu, RotatesShiftsAndSwapMatchReference) {
    context_ptr ctx = make_context(model::cgb);
    for (int kind = 0; kind < 8; ++kind) {
        for (int v = 0; v < 256; ++v) {
            for (int carry = 0; carry < 2; ++carry) {
                // Z, N and H start set, so clearing them is really tested; the carry varies
                // because RL and RR shift it in.
                load_flags(ctx.get(), {true, true, true, bool(carry)});
                const uint8_t r = run_shift(ctx.get(), kind, uint8_t(v));
                ASSERT_TRUE(same(ctx.get(), r, reference_shift(kind, uint8_t(v), carry))) << kind << " " << v;
            }
        }
    }
}

TEST(Alu, AccumulatorRotatesClearZero) {
    context_ptr ctx = make_context(model::cgb);
    // The order must follow kinds 0 to 3 of reference_shift: RLC, RRC, RL, RR.
    void (*ops[4])(machine_context*) = {op_rlca, op_rrca, op_rla, op_rra};
    for (int kind = 0; kind < 4; ++kind) {
        for (int v = 0; v < 256; ++v) {
            for (int carry = 0; carry < 2; ++carry) {
                ctx->a = uint8_t(v);
                load_flags(ctx.get(), {true, true, true, bool(carry)});
                ops[kind](ctx.get());
                ref_result want = reference_shift(kind, uint8_t(v), carry);
                // The accumulator forms clear Z even when the result is 0, unlike the general
                // rotates, so the reference's Z is overridden.
                want.z = false;
                ASSERT_TRUE(same(ctx.get(), ctx->a, want)) << kind << " " << v;
            }
        }
    }
}

TEST(Alu, BitTestsOneBitAndKeepsCarry) {
    context_ptr ctx = make_context(model::cgb);
    for (int n = 0; n < 8; ++n) {
        for (int v = 0; v < 256; ++v) {
            for (int carry = 0; carry < 2; ++carry) {
                // N and H start opposite to what BIT must leave, so both writes are tested.
                load_flags(ctx.get(), {false, true, false, bool(carry)});
                alu_bit(ctx.get(), uint8_t(n), uint8_t(v));
                const bool bit_clear = (uint8_t(v) & (1u << n)) == 0;
                ASSERT_TRUE(same(ctx.get(), 0, {0, bit_clear, false, true, bool(carry)})) << n << " " << v;
            }
        }
    }
}

// DAA as the correction byte: 0x06 for the low digit, 0x60 for the high one,
// added after an addition and subtracted after a subtraction.
ref_result reference_daa(uint8_t a, bool n, bool h, bool c) {
    uint8_t correction = 0;
    bool carry_out = c;
    // Both tests look at the uncorrected A, and the digits themselves count only after an
    // addition. For 0x9A both apply: the correction is 0x66, and 0x9A + 0x66 wraps to 0x00 with
    // carry.
    if (h || (!n && (a & 0x0F) > 0x09)) correction |= 0x06;
    if (c || (!n && a > 0x99)) {
        correction |= 0x60;
        carry_out = true;
    }
    const uint8_t value = n ? uint8_t(a - correction) : uint8_t(a + correction);
    // N survives for a later DAA, H is cleared, and a carry that was already set stays set.
    return {value, value == 0, n, false, carry_out};
}

TEST(Alu, DaaMatchesCorrectionFormulation) {
    context_ptr ctx = make_context(model::cgb);
    for (int a = 0; a < 256; ++a) {
        for (const flag_state f : all_flag_states()) {
            ctx->a = uint8_t(a);
            load_flags(ctx.get(), f);
            op_daa(ctx.get());
            ASSERT_TRUE(same(ctx.get(), ctx->a, reference_daa(uint8_t(a), f.n, f.h, f.c)))
                << "a " << a << " NHC " << f.n << f.h << f.c;
        }
    }
}

TEST(Alu, DaaWorkedExamples) {
    context_ptr ctx = make_context(model::cgb);
    struct example {
        uint8_t a;
        bool n, h, c;
        uint8_t want_a;
        bool want_z, want_c;
    };
    // Here a is the raw binary result before correction. 0x15 + 0x27 leaves 0x3C, whose low digit
    // C exceeds 9, so adding 0x06 gives 0x42. 0x10 - 0x01 leaves 0x0F with a half borrow, so
    // subtracting 0x06 gives 0x09.
    const example examples[] = {
        {0x3C, false, false, false, 0x42, false, false},  // 0x15 + 0x27
        {0x9A, false, false, false, 0x00, true, true},    // 0x99 + 0x01
        {0x0F, true, true, false, 0x09, false, false},    // 0x10 - 0x01
    };
    for (const example& e : examples) {
        ctx->a = e.a;
        load_flags(ctx.get(), {false, e.n, e.h, e.c});
        op_daa(ctx.get());
        EXPECT_EQ(ctx->a, e.want_a);
        EXPECT_EQ(ctx->f_z, e.want_z);
        EXPECT_EQ(ctx->f_c, e.want_c);
        EXPECT_EQ(ctx->f_h, 0);
    }
}

TEST(Alu, AddHlMatchesSixteenBitRippleAndKeepsZero) {
    context_ptr ctx = make_context(model::cgb);
    // Many operands sit next to the carries out of bits 11 and 15, where H and C change.
    const uint16_t operands[] = {0x0000, 0x0001, 0x000F, 0x0FFF, 0x1000, 0x7FFF, 0x8000, 0x8FFF,
                                 0xF000, 0xFFFF, 0x1234, 0xEDCB, 0x0800, 0x0F01, 0xFFF1, 0x00FF};
    for (uint32_t hl = 0; hl < 0x10000; ++hl) {
        for (uint16_t x : operands) {
            for (int z = 0; z < 2; ++z) {
                set_hl(ctx.get(), uint16_t(hl));
                // Z takes both values because it must be kept, while N starts set because it must
                // be cleared.
                load_flags(ctx.get(), {bool(z), true, false, false});
                alu_add_hl(ctx.get(), x);
                const ripple r = ripple_add(hl, x, false, 16);
                ASSERT_EQ(get_hl(ctx.get()), uint16_t(r.value)) << hl << " " << x;
                ASSERT_EQ(ctx->f_z, z);
                ASSERT_EQ(ctx->f_n, 0);
                // H comes from bit 11 here: 0x0FFF + 0x0001 gives 0x1000 with H set and C clear.
                ASSERT_EQ(ctx->f_h, r.carry_nibble) << hl << " " << x;
                ASSERT_EQ(ctx->f_c, r.carry_out) << hl << " " << x;
            }
        }
    }
}

// SP + e: the flags come from adding the operand byte to SP's low byte, the
// result from adding the sign-extended operand to all sixteen bits.
TEST(Alu, StackPointerOffsetsMatchReference) {
    context_ptr ctx = make_context(model::cgb);
    for (uint32_t sp = 0; sp < 0x10000; ++sp) {
        for (uint32_t e = 0; e < 256; ++e) {
            const ripple low = ripple_add(sp & 0xFF, e, false, 8);
            // With SP 0x0005 and operand 0xFE, the extended 0xFFFE gives 0x0003, a step back by 2.
            // The flags still see 0x05 + 0xFE, which sets both H and C although the result went
            // down.
            const uint32_t extended = e & 0x80 ? (0xFF00 | e) : e;
            const uint16_t want = uint16_t(ripple_add(sp, extended, false, 16).value);

            ctx->sp = uint16_t(sp);
            load_flags(ctx.get(), {true, true, false, false});
            ASSERT_EQ(alu_add_sp(ctx.get(), uint8_t(e)), want);
            ASSERT_EQ(ctx->sp, want);
            // Z is expected clear even when the new SP is 0.
            ASSERT_TRUE(same(ctx.get(), 0, {0, false, false, low.carry_nibble, low.carry_out})) << sp << " " << e;

            // alu_add_sp has moved SP, so it is put back before the second helper, which must
            // write HL and leave SP alone.
            ctx->sp = uint16_t(sp);
            load_flags(ctx.get(), {true, true, false, false});
            ASSERT_EQ(alu_ld_hl_sp(ctx.get(), uint8_t(e)), want);
            ASSERT_EQ(get_hl(ctx.get()), want);
            ASSERT_EQ(ctx->sp, uint16_t(sp));
            ASSERT_TRUE(same(ctx.get(), 0, {0, false, false, low.carry_nibble, low.carry_out})) << sp << " " << e;
        }
    }
}

TEST(Alu, ConditionCodes) {
    context_ptr ctx = make_context(model::cgb);
    for (int z = 0; z < 2; ++z) {
        for (int c = 0; c < 2; ++c) {
            ctx->f_z = uint8_t(z);
            ctx->f_c = uint8_t(c);
            EXPECT_EQ(condition_met(ctx.get(), 0), !z);
            EXPECT_EQ(condition_met(ctx.get(), 1), bool(z));
            EXPECT_EQ(condition_met(ctx.get(), 2), !c);
            EXPECT_EQ(condition_met(ctx.get(), 3), bool(c));
            // Codes 0 to 3 are NZ, Z, NC and C; a code past them is never met, whatever the flags.
            EXPECT_FALSE(condition_met(ctx.get(), 4));
        }
    }
}

}  // namespace
