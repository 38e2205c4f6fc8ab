// SM83 operation helpers shared by generated code, the interpreter and the
// RAM-code fast paths: the 8-bit ALU with its flags, 16-bit and stack-pointer
// arithmetic, rotates, shifts and bit tests, decimal adjust, and the timed
// memory, stack and control-transfer helpers.
//
// Flags live in the four bytes `f_z`, `f_n`, `f_h`, `f_c` (0 or 1 each). The
// ALU helpers are inline; the timed helpers tick around their accesses so
// that each access lands on the cycle where the hardware makes it, and the
// exact split of their `tick` calls is part of the behaviour (the
// instruction limit counts ticks).
#pragma once

#include <cstdint>

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"

// ---------------------------------------------------------------------------
// Register pairs (high register first in the name, low byte stored first).

enum class reg16 : uint8_t { bc, de, hl, sp };

inline uint16_t get_bc(const machine_context* ctx) { return static_cast<uint16_t>(ctx->b << 8 | ctx->c); }
inline uint16_t get_de(const machine_context* ctx) { return static_cast<uint16_t>(ctx->d << 8 | ctx->e); }
inline uint16_t get_hl(const machine_context* ctx) { return static_cast<uint16_t>(ctx->h << 8 | ctx->l); }
inline void set_bc(machine_context* ctx, uint16_t v) { ctx->b = static_cast<uint8_t>(v >> 8); ctx->c = static_cast<uint8_t>(v); }
inline void set_de(machine_context* ctx, uint16_t v) { ctx->d = static_cast<uint8_t>(v >> 8); ctx->e = static_cast<uint8_t>(v); }
inline void set_hl(machine_context* ctx, uint16_t v) { ctx->h = static_cast<uint8_t>(v >> 8); ctx->l = static_cast<uint8_t>(v); }

inline uint16_t get_reg16(const machine_context* ctx, reg16 r) {
    switch (r) {
    case reg16::bc: return get_bc(ctx);
    case reg16::de: return get_de(ctx);
    case reg16::hl: return get_hl(ctx);
    default: return ctx->sp;
    }
}

inline void set_reg16(machine_context* ctx, reg16 r, uint16_t v) {
    switch (r) {
    case reg16::bc: set_bc(ctx, v); break;
    case reg16::de: set_de(ctx, v); break;
    case reg16::hl: set_hl(ctx, v); break;
    default: ctx->sp = v; break;
    }
}

inline void set_flags(machine_context* ctx, bool z, bool n, bool h, bool c) {
    ctx->f_z = z;
    ctx->f_n = n;
    ctx->f_h = h;
    ctx->f_c = c;
}

// ---------------------------------------------------------------------------
// 8-bit ALU on A.

// ADD A,x: Z 0 H C
inline void alu_add(machine_context* ctx, uint8_t x) {
    const unsigned r = ctx->a + x;
    set_flags(ctx, (r & 0xFF) == 0, false, (ctx->a & 0xF) + (x & 0xF) > 0xF, r > 0xFF);
    ctx->a = static_cast<uint8_t>(r);
}

// ADC A,x: Z 0 H C
inline void alu_adc(machine_context* ctx, uint8_t x) {
    const unsigned carry = ctx->f_c ? 1 : 0;
    const unsigned r = ctx->a + x + carry;
    set_flags(ctx, (r & 0xFF) == 0, false, (ctx->a & 0xF) + (x & 0xF) + carry > 0xF, r > 0xFF);
    ctx->a = static_cast<uint8_t>(r);
}

// SUB A,x: Z 1 H C
inline void alu_sub(machine_context* ctx, uint8_t x) {
    set_flags(ctx, ctx->a == x, true, (ctx->a & 0xF) < (x & 0xF), ctx->a < x);
    ctx->a = static_cast<uint8_t>(ctx->a - x);
}

// SBC A,x: Z 1 H C
inline void alu_sbc(machine_context* ctx, uint8_t x) {
    const int carry = ctx->f_c ? 1 : 0;
    const int r = ctx->a - x - carry;
    set_flags(ctx, (r & 0xFF) == 0, true, (ctx->a & 0xF) - (x & 0xF) - carry < 0, r < 0);
    ctx->a = static_cast<uint8_t>(r);
}

// AND A,x: Z 0 1 0
inline void alu_and(machine_context* ctx, uint8_t x) {
    ctx->a &= x;
    set_flags(ctx, ctx->a == 0, false, true, false);
}

// OR A,x: Z 0 0 0
inline void alu_or(machine_context* ctx, uint8_t x) {
    ctx->a |= x;
    set_flags(ctx, ctx->a == 0, false, false, false);
}

// XOR A,x: Z 0 0 0
inline void alu_xor(machine_context* ctx, uint8_t x) {
    ctx->a ^= x;
    set_flags(ctx, ctx->a == 0, false, false, false);
}

// CP A,x: the flags of SUB, A unchanged.
inline void alu_cp(machine_context* ctx, uint8_t x) {
    set_flags(ctx, ctx->a == x, true, (ctx->a & 0xF) < (x & 0xF), ctx->a < x);
}

// INC r: Z 0 H -
inline uint8_t alu_inc8(machine_context* ctx, uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v + 1);
    ctx->f_z = r == 0;
    ctx->f_n = 0;
    ctx->f_h = (v & 0xF) == 0xF;
    return r;
}

// DEC r: Z 1 H -
inline uint8_t alu_dec8(machine_context* ctx, uint8_t v) {
    ctx->f_z = v == 1;
    ctx->f_n = 1;
    ctx->f_h = (v & 0xF) == 0;
    return static_cast<uint8_t>(v - 1);
}

// ---------------------------------------------------------------------------
// 16-bit arithmetic.

// ADD HL,x: - 0 H C
inline void alu_add_hl(machine_context* ctx, uint16_t x) {
    const uint16_t hl = get_hl(ctx);
    ctx->f_n = 0;
    ctx->f_h = (hl & 0xFFF) + (x & 0xFFF) > 0xFFF;
    ctx->f_c = static_cast<uint32_t>(hl) + x > 0xFFFF;
    set_hl(ctx, static_cast<uint16_t>(hl + x));
}

// SP + e (e signed) with the flags of ADD SP,e: 0 0 H C from the low byte.
inline uint16_t sp_plus_offset(machine_context* ctx, uint8_t e) {
    const uint16_t sp = ctx->sp;
    set_flags(ctx, false, false, (sp & 0xF) + (e & 0xF) > 0xF, (sp & 0xFF) + e > 0xFF);
    return static_cast<uint16_t>(sp + static_cast<int8_t>(e));
}

// ADD SP,e: 0 0 H C; returns the new SP.
inline uint16_t alu_add_sp(machine_context* ctx, uint8_t e) {
    ctx->sp = sp_plus_offset(ctx, e);
    return ctx->sp;
}

// LD HL,SP+e: 0 0 H C; returns the new HL.
inline uint16_t alu_ld_hl_sp(machine_context* ctx, uint8_t e) {
    const uint16_t hl = sp_plus_offset(ctx, e);
    set_hl(ctx, hl);
    return hl;
}

// ---------------------------------------------------------------------------
// Rotates, shifts, SWAP and BIT. Each returns the result; Z from it, N 0, H 0.

inline uint8_t shift_result(machine_context* ctx, uint8_t r, bool carry) {
    set_flags(ctx, r == 0, false, false, carry);
    return r;
}

inline uint8_t alu_rlc(machine_context* ctx, uint8_t v) {
    return shift_result(ctx, static_cast<uint8_t>(v << 1 | v >> 7), v & 0x80);
}
inline uint8_t alu_rrc(machine_context* ctx, uint8_t v) {
    return shift_result(ctx, static_cast<uint8_t>(v >> 1 | v << 7), v & 0x01);
}
inline uint8_t alu_rl(machine_context* ctx, uint8_t v) {
    return shift_result(ctx, static_cast<uint8_t>(v << 1 | (ctx->f_c ? 1 : 0)), v & 0x80);
}
inline uint8_t alu_rr(machine_context* ctx, uint8_t v) {
    return shift_result(ctx, static_cast<uint8_t>(v >> 1 | (ctx->f_c ? 0x80 : 0)), v & 0x01);
}
inline uint8_t alu_sla(machine_context* ctx, uint8_t v) {
    return shift_result(ctx, static_cast<uint8_t>(v << 1), v & 0x80);
}
inline uint8_t alu_sra(machine_context* ctx, uint8_t v) {
    return shift_result(ctx, static_cast<uint8_t>(v >> 1 | (v & 0x80)), v & 0x01);
}
inline uint8_t alu_srl(machine_context* ctx, uint8_t v) {
    return shift_result(ctx, static_cast<uint8_t>(v >> 1), v & 0x01);
}
inline uint8_t alu_swap(machine_context* ctx, uint8_t v) {
    return shift_result(ctx, static_cast<uint8_t>(v << 4 | v >> 4), false);
}

// RLCA, RRCA, RLA, RRA: as the CB forms on A, but Z is always 0.
inline void op_rlca(machine_context* ctx) { ctx->a = alu_rlc(ctx, ctx->a); ctx->f_z = 0; }
inline void op_rrca(machine_context* ctx) { ctx->a = alu_rrc(ctx, ctx->a); ctx->f_z = 0; }
inline void op_rla(machine_context* ctx) { ctx->a = alu_rl(ctx, ctx->a); ctx->f_z = 0; }
inline void op_rra(machine_context* ctx) { ctx->a = alu_rr(ctx, ctx->a); ctx->f_z = 0; }

// BIT n,v: Z 0 1 -
inline void alu_bit(machine_context* ctx, uint8_t n, uint8_t v) {
    ctx->f_z = ((v >> (n & 7)) & 1) == 0;
    ctx->f_n = 0;
    ctx->f_h = 1;
}

// DAA: Z - 0 C (C is set or kept, never cleared).
inline void op_daa(machine_context* ctx) {
    int v = ctx->a;
    if (!ctx->f_n) {
        if (ctx->f_h || (v & 0xF) > 9) v += 0x06;
        if (ctx->f_c || v > 0x9F) v += 0x60;
    } else {
        if (ctx->f_h) v = (v - 0x06) & 0xFF;
        if (ctx->f_c) v -= 0x60;
    }
    ctx->f_h = 0;
    if (v & 0x100) ctx->f_c = 1;
    ctx->a = static_cast<uint8_t>(v);
    ctx->f_z = ctx->a == 0;
}

// Condition code from opcode bits 3-4: 0 NZ, 1 Z, 2 NC, 3 C; other codes false.
inline bool condition_met(const machine_context* ctx, uint8_t cc) {
    switch (cc) {
    case 0: return !ctx->f_z;
    case 1: return ctx->f_z;
    case 2: return !ctx->f_c;
    case 3: return ctx->f_c;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Memory and timing helpers. "ticks" lists the tick calls in order.
//
// The helpers that generated code calls on most instructions are inline:
// when the ticks of the whole instruction reach no event (`ticks_quiet`) and
// its accesses go to work RAM or high RAM, which no unit reads between
// events, it runs as one tick without a call. Otherwise the `*_stepwise`
// form ticks piece by piece, with the same result.

// Little-endian 16-bit access through read8/write8, no timing.
uint16_t read16(machine_context* ctx, uint16_t address);
void write16(machine_context* ctx, uint16_t address, uint16_t value);

// ticks: pre, read8, 1
uint8_t tick_read8_stepwise(machine_context* ctx, uint16_t address, uint32_t pre_cycles);
inline uint8_t tick_read8(machine_context* ctx, uint16_t address, uint32_t pre_cycles) {
    if (ticks_quiet(ctx, pre_cycles + 1)) {
        if (const uint8_t* byte = bus_ram_byte(ctx, address)) {
            const uint8_t value = *byte;
            commit_quiet_ticks(ctx, pre_cycles + 1);
            return value;
        }
    }
    return tick_read8_stepwise(ctx, address, pre_cycles);
}

// ticks: pre, write8, 1
void tick_write8_stepwise(machine_context* ctx, uint16_t address, uint8_t value, uint32_t pre_cycles);
inline void tick_write8(machine_context* ctx, uint16_t address, uint8_t value, uint32_t pre_cycles) {
    if (ticks_quiet(ctx, pre_cycles + 1)) {
        if (uint8_t* byte = bus_ram_byte(ctx, address)) {
            *byte = value;
            commit_quiet_ticks(ctx, pre_cycles + 1);
            return;
        }
    }
    tick_write8_stepwise(ctx, address, value, pre_cycles);
}

// An n-cycle instruction whose access lands on its last cycle: n - 1, access, 1.
uint8_t read8_cycles(machine_context* ctx, uint16_t address, uint32_t cycles);
void write8_cycles(machine_context* ctx, uint16_t address, uint8_t value, uint32_t cycles);

// INC rr / DEC rr, 8 cycles: 4, OAM check at the old value, step, 4. The
// check can act only in the OAM page.
void step16_timed_stepwise(machine_context* ctx, reg16 r, int delta);
inline void step16_timed(machine_context* ctx, reg16 r, int delta) {
    const uint16_t old = get_reg16(ctx, r);
    if (ticks_quiet(ctx, 8) && (old >> 8) != 0xFE) {
        set_reg16(ctx, r, static_cast<uint16_t>(old + delta));
        commit_quiet_ticks(ctx, 8);
        return;
    }
    step16_timed_stepwise(ctx, r, delta);
}
inline void inc16_timed(machine_context* ctx, reg16 r) { step16_timed(ctx, r, 1); }
inline void dec16_timed(machine_context* ctx, reg16 r) { step16_timed(ctx, r, -1); }

// LD A,(HL+/-), 8 cycles: 4, step HL, check, 3, read old HL, 1.
uint8_t read_hl_step_stepwise(machine_context* ctx, int delta);
inline uint8_t read_hl_step(machine_context* ctx, int delta) {
    const uint16_t address = get_hl(ctx);
    if (ticks_quiet(ctx, 8)) {
        if (const uint8_t* byte = bus_ram_byte(ctx, address)) {
            set_hl(ctx, static_cast<uint16_t>(address + delta));
            const uint8_t value = *byte;
            commit_quiet_ticks(ctx, 8);
            return value;
        }
    }
    return read_hl_step_stepwise(ctx, delta);
}

// LD (HL+/-),A, 8 cycles: 4, step HL, check, 3, write old HL, 1.
void write_hl_step_stepwise(machine_context* ctx, uint8_t value, int delta);
inline void write_hl_step(machine_context* ctx, uint8_t value, int delta) {
    const uint16_t address = get_hl(ctx);
    if (ticks_quiet(ctx, 8)) {
        if (uint8_t* byte = bus_ram_byte(ctx, address)) {
            set_hl(ctx, static_cast<uint16_t>(address + delta));
            *byte = value;
            commit_quiet_ticks(ctx, 8);
            return;
        }
    }
    write_hl_step_stepwise(ctx, value, delta);
}

// ADD SP,e, 16 cycles: 7, read e, 9.
void add_sp_imm_timed(machine_context* ctx, uint16_t operand_address);
// LD HL,SP+e, 12 cycles: 7, read e, 5.
void ld_hl_sp_imm_timed(machine_context* ctx, uint16_t operand_address);

// n = 0: pc = target only; else n - 1, pc = target, 1.
void jump_timed_stepwise(machine_context* ctx, uint16_t target, uint32_t cycles);
inline void jump_timed(machine_context* ctx, uint16_t target, uint32_t cycles) {
    if (cycles != 0 && ticks_quiet(ctx, cycles)) {
        ctx->pc = target;
        commit_quiet_ticks(ctx, cycles);
        return;
    }
    jump_timed_stepwise(ctx, target, cycles);
}

// ---------------------------------------------------------------------------
// Stack and control transfers.

// lead - 4, check, 4, check, 3, high byte, 1, check, 3, low byte, [pc], 1.
void stack_push16_stepwise(machine_context* ctx, uint16_t value, uint32_t lead_cycles, bool load_pc, uint16_t new_pc);
[[gnu::always_inline]] inline void stack_push16(machine_context* ctx, uint16_t value, uint32_t lead_cycles,
                                                bool load_pc, uint16_t new_pc) {
    if (ticks_quiet(ctx, lead_cycles + 8)) {
        uint8_t* high = bus_ram_byte(ctx, static_cast<uint16_t>(ctx->sp - 1));
        uint8_t* low = bus_ram_byte(ctx, static_cast<uint16_t>(ctx->sp - 2));
        if (high && low) {
            *high = static_cast<uint8_t>(value >> 8);
            *low = static_cast<uint8_t>(value);
            ctx->sp = static_cast<uint16_t>(ctx->sp - 2);
            if (load_pc) ctx->pc = new_pc;
            commit_quiet_ticks(ctx, lead_cycles + 8);
            return;
        }
    }
    stack_push16_stepwise(ctx, value, lead_cycles, load_pc, new_pc);
}

// lead, check, 3, low byte, 1, check, 3, high byte, [pc], 1; then
// `tail_cycles` more (RET's internal cycles).
uint16_t stack_pop16_stepwise(machine_context* ctx, uint32_t lead_cycles, bool load_pc, uint32_t tail_cycles);
[[gnu::always_inline]] inline uint16_t stack_pop16(machine_context* ctx, uint32_t lead_cycles, bool load_pc,
                                                   uint32_t tail_cycles = 0) {
    if (ticks_quiet(ctx, lead_cycles + 8 + tail_cycles)) {
        const uint8_t* low = bus_ram_byte(ctx, ctx->sp);
        const uint8_t* high = bus_ram_byte(ctx, static_cast<uint16_t>(ctx->sp + 1));
        if (low && high) {
            const uint16_t value = static_cast<uint16_t>(*high << 8 | *low);
            ctx->sp = static_cast<uint16_t>(ctx->sp + 2);
            if (load_pc) ctx->pc = value;
            commit_quiet_ticks(ctx, lead_cycles + 8 + tail_cycles);
            return value;
        }
    }
    return stack_pop16_stepwise(ctx, lead_cycles, load_pc, tail_cycles);
}

inline void op_push(machine_context* ctx, uint16_t value) { stack_push16(ctx, value, 8, false, 0); }  // 16
inline uint16_t op_pop(machine_context* ctx) { return stack_pop16(ctx, 4, false); }                 // 12
// 24
inline void call_timed(machine_context* ctx, uint16_t target, uint16_t return_address) {
    stack_push16(ctx, return_address, 16, true, target);
}
// CALL after the caller ticked the operand fetch itself (starts with a 0-cycle tick), 12.
inline void call_timed_short(machine_context* ctx, uint16_t target, uint16_t return_address) {
    stack_push16(ctx, return_address, 4, true, target);
}
// 16
inline void op_rst(machine_context* ctx, uint16_t vector, uint16_t return_address) {
    stack_push16(ctx, return_address, 8, true, vector);
}
inline void op_ret(machine_context* ctx) { stack_pop16(ctx, 4, true, 4); }            // 16
inline void op_ret_cc_taken(machine_context* ctx) { stack_pop16(ctx, 8, true, 4); }   // 20
// RET, then IME at once; raises `stopped` when an enabled interrupt is pending.
void op_reti(machine_context* ctx);                                                      // 16

// Untimed forms.
void push16(machine_context* ctx, uint16_t value);
uint16_t pop16(machine_context* ctx);
void op_ret_untimed(machine_context* ctx);
void op_call_untimed(machine_context* ctx, uint8_t vector);
void op_jp_hl_untimed(machine_context* ctx);
