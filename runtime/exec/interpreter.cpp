// SM83 interpreter: one instruction at a time from the machine state, with
// the same timing as generated code. Each instruction advances the clock by
// its cycle count; memory operands are accessed on the instruction's last
// cycle. One call is one interpreted block: it runs up to the first taken
// transfer it executes itself (or HALT), or until `stopped` is raised.
#include <cstddef>
#include <cstdio>

#include "core/bus.h"
#include "core/clock.h"
#include "core/ops.h"
#include "diag/diag.h"
#include "exec/exec.h"
#include "exec/exec_internal.h"
#include "exec/gen_helpers.h"

namespace {

// Register operand index of the 3-bit fields: 0 B, 1 C, 2 D, 3 E, 4 H, 5 L,
// 6 (HL), 7 A.
constexpr int r8_hl = 6;

enum class flow { next, end_block };

// Register pairs by their 2-bit field: 0 BC, 1 DE, 2 HL, 3 SP.
reg16 pair_at(int index) {
    return static_cast<reg16>(index & 3);
}

// Immediate operands: read through the bus at `pc`, advancing it, untimed.
// ROM bank 0 is read directly while no OAM DMA claims the bus.
uint8_t fetch8(machine_context* ctx) {
    const uint16_t pc = ctx->pc;
    ctx->pc = static_cast<uint16_t>(pc + 1);
    if (pc < ctx->interpreter_rom0_end && oam_dma_idle(ctx)) {
        return ctx->rom[pc];
    }
    return read8(ctx, pc);
}

// The end of the ROM bank 0 bytes that `fetch8` reads directly: what
// `bus_rom0_byte` allows, apart from the OAM DMA, which can start within a
// block.
uint16_t rom0_direct_end(const machine_context* ctx) {
    if (!ctx->rom || ctx->data_mod || is_mbc1_type(ctx->mbc_type)) {
        return 0;
    }
    return static_cast<uint16_t>(ctx->rom_size < 0x4000 ? ctx->rom_size : 0x4000);
}

uint16_t fetch16(machine_context* ctx) {
    uint16_t value = read16(ctx, ctx->pc);
    ctx->pc = static_cast<uint16_t>(ctx->pc + 2);
    return value;
}

// Entry-trace line of a taken transfer: the mapped bank for targets from
// 0x4000 up (RAM targets included), 0 below.
void trace_transfer(machine_context* ctx, uint16_t target) {
    if (ctx->entry_trace_enabled) {
        trace_entry(ctx, target >= 0x4000 ? ctx->rom_bank : 0, target);
    }
}

// The eight accumulator operations by their 3-bit field.
void alu_by_index(machine_context* ctx, int operation, uint8_t operand) {
    switch (operation) {
    case 0: alu_add(ctx, operand); break;
    case 1: alu_adc(ctx, operand); break;
    case 2: alu_sub(ctx, operand); break;
    case 3: alu_sbc(ctx, operand); break;
    case 4: alu_and(ctx, operand); break;
    case 5: alu_xor(ctx, operand); break;
    case 6: alu_or(ctx, operand); break;
    default: alu_cp(ctx, operand); break;
    }
}

// CB rotates and shifts by bits 3-5 of the second byte.
uint8_t rotate_by_index(machine_context* ctx, int operation, uint8_t value) {
    switch (operation) {
    case 0: return alu_rlc(ctx, value);
    case 1: return alu_rrc(ctx, value);
    case 2: return alu_rl(ctx, value);
    case 3: return alu_rr(ctx, value);
    case 4: return alu_sla(ctx, value);
    case 5: return alu_sra(ctx, value);
    case 6: return alu_swap(ctx, value);
    default: return alu_srl(ctx, value);
    }
}

// Condition field cc of JR/JP/CALL/RET (bits 3-4): NZ, Z, NC, C.
bool condition_of(const machine_context* ctx, uint8_t opcode) {
    return condition_met(ctx, static_cast<uint8_t>((opcode >> 3) & 3));
}

// 0x40-0x7F except HALT: LD r,r'; LD r,(HL); LD (HL),r.
void exec_load_r8(machine_context* ctx, uint8_t opcode, uint8_t* cycles_left) {
    int dest = (opcode >> 3) & 7;
    int source = opcode & 7;
    if (source == r8_hl) {
        write_r8(ctx, dest, read_at_end(ctx, get_hl(ctx), cycles_left));
    } else if (dest == r8_hl) {
        write_at_end(ctx, get_hl(ctx), read_r8(ctx, source), cycles_left);
    } else {
        write_r8(ctx, dest, read_r8(ctx, source));
    }
    // LD B,B is the test breakpoint; its 4 cycles are ticked either way.
    if (opcode == 0x40 && stop_on_test_breakpoint) {
        raise_test_breakpoint(ctx);
    }
}

// 0x80-0xBF: ALU A,r and ALU A,(HL).
void exec_alu_r8(machine_context* ctx, uint8_t opcode, uint8_t* cycles_left) {
    int source = opcode & 7;
    uint8_t operand = source == r8_hl ? read_at_end(ctx, get_hl(ctx), cycles_left) : read_r8(ctx, source);
    alu_by_index(ctx, (opcode >> 3) & 7, operand);
}

// INC r, DEC r, LD r,n with r from bits 3-5; (HL) forms access memory.
void exec_r8_column(machine_context* ctx, uint8_t opcode, uint8_t* cycles_left) {
    int target = (opcode >> 3) & 7;
    int column = opcode & 7;
    if (column == 6) {  // LD r,n / LD (HL),n
        uint8_t value = fetch8(ctx);
        if (target == r8_hl) {
            write_at_end(ctx, get_hl(ctx), value, cycles_left);
        } else {
            write_r8(ctx, target, value);
        }
        return;
    }
    bool increment = column == 4;
    if (target == r8_hl) {  // INC (HL) / DEC (HL): read after 7, write after 8, 12 in all
        uint16_t address = get_hl(ctx);
        uint8_t value = gen_read8_timed(ctx, address, 7);
        gen_write8_tick4(ctx, address, increment ? alu_inc8(ctx, value) : alu_dec8(ctx, value));
        *cycles_left = 0;
        return;
    }
    uint8_t value = read_r8(ctx, target);
    write_r8(ctx, target, increment ? alu_inc8(ctx, value) : alu_dec8(ctx, value));
}

// LD (BC),A; LD (DE),A; LD (HL+),A; LD (HL-),A and the loads into A.
void exec_indirect_a(machine_context* ctx, uint8_t opcode, uint8_t* cycles_left) {
    bool load = (opcode & 0x08) != 0;
    int form = (opcode >> 4) & 3;
    if (form >= 2) {
        int delta = form == 2 ? 1 : -1;
        if (load) {
            ctx->a = read_hl_step(ctx, delta);
        } else {
            write_hl_step(ctx, ctx->a, delta);
        }
        *cycles_left = 0;
        return;
    }
    uint16_t address = get_reg16(ctx, pair_at(form));
    if (load) {
        ctx->a = read_at_end(ctx, address, cycles_left);
    } else {
        write_at_end(ctx, address, ctx->a, cycles_left);
    }
}

// RLCA RRCA RLA RRA DAA CPL SCF CCF by bits 3-5.
void exec_accumulator_misc(machine_context* ctx, uint8_t opcode) {
    switch ((opcode >> 3) & 7) {
    case 0: op_rlca(ctx); break;
    case 1: op_rrca(ctx); break;
    case 2: op_rla(ctx); break;
    case 3: op_rra(ctx); break;
    case 4: op_daa(ctx); break;
    case 5:  // CPL
        ctx->a = static_cast<uint8_t>(~ctx->a);
        ctx->f_n = 1;
        ctx->f_h = 1;
        break;
    case 6:  // SCF
        ctx->f_n = 0;
        ctx->f_h = 0;
        ctx->f_c = 1;
        break;
    default:  // CCF
        ctx->f_n = 0;
        ctx->f_h = 0;
        ctx->f_c = ctx->f_c ? 0 : 1;
        break;
    }
}

// JR e (12 cycles) and JR cc,e (12 taken, 8 not taken).
flow exec_jr(machine_context* ctx, uint8_t opcode, uint8_t* cycles_left) {
    int8_t offset = static_cast<int8_t>(fetch8(ctx));
    bool conditional = opcode != 0x18;
    if (conditional && !condition_of(ctx, opcode)) {
        return flow::next;
    }
    uint16_t target = static_cast<uint16_t>(ctx->pc + offset);
    trace_transfer(ctx, target);
    ctx->pc = target;
    tick(ctx, *cycles_left + (conditional ? 4u : 0u));
    *cycles_left = 0;
    return flow::end_block;
}

// 0x00-0x3F.
flow exec_low_block(machine_context* ctx, uint8_t opcode, uint8_t* cycles_left) {
    switch (opcode) {
    case 0x00: return flow::next;  // NOP
    case 0x10:                     // STOP: two bytes; op_stop raises `stopped`
        op_stop(ctx);
        ctx->pc = static_cast<uint16_t>(ctx->pc + 1);
        return flow::next;
    case 0x08: {  // LD (nn),SP: 20 cycles, untimed accesses
        uint16_t address = fetch16(ctx);
        write16(ctx, address, ctx->sp);
        return flow::next;
    }
    case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:
        return exec_jr(ctx, opcode, cycles_left);
    default: break;
    }
    int pair = (opcode >> 4) & 3;
    switch (opcode & 0x0F) {
    case 0x01: set_reg16(ctx, pair_at(pair), fetch16(ctx)); break;  // LD rr,nn
    case 0x09: alu_add_hl(ctx, get_reg16(ctx, pair_at(pair))); break;  // ADD HL,rr
    case 0x02: case 0x0A: exec_indirect_a(ctx, opcode, cycles_left); break;
    case 0x03: case 0x0B:  // INC rr / DEC rr: 8 cycles inside the helper
        if (opcode & 0x08) {
            dec16_timed(ctx, pair_at(pair));
        } else {
            inc16_timed(ctx, pair_at(pair));
        }
        *cycles_left = 0;
        break;
    case 0x07: case 0x0F: exec_accumulator_misc(ctx, opcode); break;
    default: exec_r8_column(ctx, opcode, cycles_left); break;
    }
    return flow::next;
}

// CB prefix: rotates, shifts, SWAP, BIT, RES, SET.
void exec_cb(machine_context* ctx, uint8_t* cycles_left) {
    uint8_t second = fetch8(ctx);
    *cycles_left = interpreter_cb_cycles[second];
    int target = second & 7;
    int bit = (second >> 3) & 7;
    uint16_t address = get_hl(ctx);
    bool is_bit = second >= 0x40 && second < 0x80;
    uint8_t value;
    if (target == r8_hl) {  // read after 11; BIT ends there (12), the others write after 12 (16)
        value = gen_read8_timed(ctx, address, static_cast<uint8_t>(is_bit ? *cycles_left - 1 : *cycles_left - 5));
        *cycles_left = 0;
    } else {
        value = read_r8(ctx, target);
    }
    if (is_bit) {
        alu_bit(ctx, static_cast<uint8_t>(bit), value);
        return;
    }
    uint8_t result;
    if (second < 0x40) {
        result = rotate_by_index(ctx, bit, value);
    } else if (second < 0xC0) {
        result = static_cast<uint8_t>(value & ~(1u << bit));
    } else {
        result = static_cast<uint8_t>(value | (1u << bit));
    }
    if (target == r8_hl) {
        gen_write8_tick4(ctx, address, result);
    } else {
        write_r8(ctx, target, result);
    }
}

// JP nn, JP cc,nn, CALL nn, CALL cc,nn: the operand fetch ticks 12 cycles;
// a taken JP adds 4, a taken CALL the 12 of its push.
flow exec_jp_call(machine_context* ctx, uint8_t opcode, uint8_t* cycles_left) {
    uint16_t target = fetch_imm16_timed(ctx);
    *cycles_left = 0;
    bool conditional = (opcode & 0x01) == 0;
    if (conditional && !condition_of(ctx, opcode)) {
        return flow::next;
    }
    trace_transfer(ctx, target);
    bool is_call = (opcode & 0x04) != 0;
    if (is_call) {
        call_timed_short(ctx, target, ctx->pc);
    } else {
        jump_timed(ctx, target, 4);
    }
    return flow::end_block;
}

void report_unused_opcode(uint16_t address, uint8_t opcode) {
    std::fprintf(stderr, "[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\n", address, opcode);
}

// LDH and the (0xFF00+C) forms, LD (nn),A, LD A,(nn).
void exec_high_page_load(machine_context* ctx, uint8_t opcode, uint8_t* cycles_left) {
    uint16_t address;
    switch (opcode & 0x0F) {
    case 0x00: address = static_cast<uint16_t>(0xFF00 | fetch8(ctx)); break;
    case 0x02: address = static_cast<uint16_t>(0xFF00 | ctx->c); break;
    default: address = fetch16(ctx); break;
    }
    if (opcode >= 0xF0) {
        ctx->a = read_at_end(ctx, address, cycles_left);
    } else {
        write_at_end(ctx, address, ctx->a, cycles_left);
    }
}

// PUSH rr / POP rr (AF packs and unpacks the flags, low nibble of F 0).
void exec_push_pop(machine_context* ctx, uint8_t opcode, uint8_t* cycles_left) {
    int pair = (opcode >> 4) & 3;
    bool is_af = pair == 3;
    if (opcode & 0x04) {
        uint16_t value;
        if (is_af) {
            gen_pack_flags(ctx);
            value = static_cast<uint16_t>((ctx->a << 8 | ctx->f) & 0xFFF0);
        } else {
            value = get_reg16(ctx, pair_at(pair));
        }
        op_push(ctx, value);
    } else {
        uint16_t value = op_pop(ctx);
        if (is_af) {
            value &= 0xFFF0;
            ctx->a = static_cast<uint8_t>(value >> 8);
            ctx->f = static_cast<uint8_t>(value);
            gen_unpack_flags(ctx);
        } else {
            set_reg16(ctx, pair_at(pair), value);
        }
    }
    *cycles_left = 0;
}

// 0xC0-0xFF.
flow exec_high_block(machine_context* ctx, uint8_t opcode, uint16_t opcode_address, uint8_t* cycles_left) {
    switch (opcode) {
    case 0xC0: case 0xC8: case 0xD0: case 0xD8:  // RET cc: 20 taken, 8 not taken
        if (!condition_of(ctx, opcode)) {
            return flow::next;
        }
        op_ret_cc_taken(ctx);
        return flow::end_block;
    case 0xC9: op_ret(ctx); return flow::end_block;
    case 0xD9: op_reti(ctx); return flow::end_block;
    case 0xC2: case 0xCA: case 0xD2: case 0xDA: case 0xC3:
    case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xCD:
        return exec_jp_call(ctx, opcode, cycles_left);
    case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
        op_rst(ctx, static_cast<uint16_t>(opcode & 0x38), ctx->pc);
        return flow::end_block;
    case 0xE9: {  // JP (HL)
        uint16_t target = get_hl(ctx);
        trace_transfer(ctx, target);
        jump_timed(ctx, target, 4);
        return flow::end_block;
    }
    case 0xC1: case 0xD1: case 0xE1: case 0xF1: case 0xC5: case 0xD5: case 0xE5: case 0xF5:
        exec_push_pop(ctx, opcode, cycles_left);
        return flow::next;
    case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
        alu_by_index(ctx, (opcode >> 3) & 7, fetch8(ctx));
        return flow::next;
    case 0xE0: case 0xF0: case 0xE2: case 0xF2: case 0xEA: case 0xFA:
        exec_high_page_load(ctx, opcode, cycles_left);
        return flow::next;
    case 0xE8: {  // ADD SP,e: 16 cycles inside, operand read through the bus
        uint16_t operand_address = ctx->pc;
        ctx->pc = static_cast<uint16_t>(ctx->pc + 1);
        add_sp_imm_timed(ctx, operand_address);
        *cycles_left = 0;
        return flow::next;
    }
    case 0xF8: {  // LD HL,SP+e: 12 cycles inside
        uint16_t operand_address = ctx->pc;
        ctx->pc = static_cast<uint16_t>(ctx->pc + 1);
        ld_hl_sp_imm_timed(ctx, operand_address);
        *cycles_left = 0;
        return flow::next;
    }
    case 0xF9: ctx->sp = get_hl(ctx); return flow::next;  // LD SP,HL
    case 0xF3: ctx->ime = 0, ctx->ime_pending = 0; return flow::next;  // DI
    case 0xFB: op_ei(ctx); return flow::next;  // EI: the tick sets `ime`
    case 0xCB: exec_cb(ctx, cycles_left); return flow::next;
    default: report_unused_opcode(opcode_address, opcode); return flow::next;
    }
}

flow execute(machine_context* ctx, uint8_t opcode, uint16_t opcode_address, uint8_t* cycles_left) {
    if (opcode < 0x40) {
        return exec_low_block(ctx, opcode, cycles_left);
    }
    if (opcode == 0x76) {  // HALT
        op_halt(ctx, ctx->pc, 4);
        *cycles_left = 0;
        return flow::end_block;
    }
    if (opcode < 0x80) {
        exec_load_r8(ctx, opcode, cycles_left);
        return flow::next;
    }
    if (opcode < 0xC0) {
        exec_alu_r8(ctx, opcode, cycles_left);
        return flow::next;
    }
    return exec_high_block(ctx, opcode, opcode_address, cycles_left);
}

void trace_registers(const machine_context* ctx) {
    std::fprintf(stderr,
                 "[GB] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X SP=%04X "
                 "HL=%04X\n",
                 ctx->pc, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, get_hl(ctx));
}

// The native RAM paths, offered before decoding (not while the HALT bug is
// pending). True when one of them executed the instruction.
bool offer_to_fast_paths(machine_context* ctx) {
    uint16_t pc = ctx->pc;
    if (pc < 0xC000) {
        return false;
    }
    if (pc >= 0xFF00 && pc <= 0xFF7F && exec_io_space_instruction(ctx, pc)) {
        return true;
    }
    if (in_hram(pc) && try_hram_dma_routine(ctx, pc)) {
        return true;
    }
    return pc <= 0xFFFE && exec_ram_instruction(ctx, pc);
}

// Fetches and executes one instruction. True when it ended the block.
[[gnu::always_inline]] inline bool interpret_one(machine_context* ctx) {
    uint16_t opcode_address = ctx->pc;
    uint8_t opcode;
    if (ctx->halt_bug) {  // the byte after HALT is fetched twice
        opcode = read8(ctx, ctx->pc);
        ctx->halt_bug = 0;
    } else {
        opcode = fetch8(ctx);
    }
    uint8_t cycles_left = interpreter_base_cycles[opcode];
    if (execute(ctx, opcode, opcode_address, &cycles_left) == flow::end_block) {
        return true;
    }
    if (cycles_left) {
        tick(ctx, cycles_left);
    }
    return false;
}

// One instruction, through a native RAM path where one applies. True when
// it ended the block.
[[gnu::always_inline]] inline bool run_one(machine_context* ctx) {
    if (ctx->halt_bug || !offer_to_fast_paths(ctx)) {
        return interpret_one(ctx);
    }
    return false;
}

}  // namespace

namespace {

// Where the registers of the 3-bit operand fields live in the context
// (field 6, (HL), is memory).
constexpr size_t r8_offsets[8] = {
    offsetof(machine_context, b), offsetof(machine_context, c), offsetof(machine_context, d),
    offsetof(machine_context, e), offsetof(machine_context, h), offsetof(machine_context, l),
    0,                            offsetof(machine_context, a),
};

uint8_t& r8_register(machine_context* ctx, int index) {
    return reinterpret_cast<uint8_t*>(ctx)[r8_offsets[index]];
}

}  // namespace

uint8_t read_r8(machine_context* ctx, int index) {
    if (index < 0 || index > 7) {
        return 0;
    }
    if (index == r8_hl) {
        return read8(ctx, get_hl(ctx));
    }
    return r8_register(ctx, index);
}

void write_r8(machine_context* ctx, int index, uint8_t value) {
    if (index < 0 || index > 7) {
        return;
    }
    if (index == r8_hl) {
        write8(ctx, get_hl(ctx), value);
        return;
    }
    r8_register(ctx, index) = value;
}

// JP and CALL operand fetch: low byte after 7 cycles, high byte after 11, 12
// in all.
uint16_t fetch_imm16_timed(machine_context* ctx) {
    // From ROM bank 0 the two reads cannot tell one tick from four.
    const uint8_t* low_byte = bus_rom0_byte(ctx, ctx->pc);
    const uint8_t* high_byte = bus_rom0_byte(ctx, static_cast<uint16_t>(ctx->pc + 1));
    if (low_byte && high_byte && ticks_quiet(ctx, 12)) {
        ctx->pc = static_cast<uint16_t>(ctx->pc + 2);
        commit_quiet_ticks(ctx, 12);
        return static_cast<uint16_t>(*high_byte << 8 | *low_byte);
    }
    tick(ctx, 7);
    uint8_t low = fetch8(ctx);
    tick(ctx, 1);
    tick(ctx, 3);
    uint8_t high = fetch8(ctx);
    tick(ctx, 1);
    return static_cast<uint16_t>(high << 8 | low);
}

uint8_t read_at_end(machine_context* ctx, uint16_t address, uint8_t* cycles_left) {
    uint8_t value = gen_read8_timed(ctx, address, static_cast<uint8_t>(*cycles_left - 1));
    *cycles_left = 0;
    return value;
}

void write_at_end(machine_context* ctx, uint16_t address, uint8_t value, uint8_t* cycles_left) {
    gen_write8_timed(ctx, address, value, static_cast<uint8_t>(*cycles_left - 1));
    *cycles_left = 0;
}

namespace {

// One interpreted block from `address`. `plain`: no limit to count and
// nothing to trace, so that only `stopped` and the instruction itself can
// end the block; then further blocks while the dispatch loop's passes would
// be such blocks. One copy of the interpreter serves both callers. Answers
// where the last block it ran started.
[[gnu::noinline]] code_place run_block(machine_context* ctx, uint16_t address, bool plain) {
    const bool counted = !plain && (instruction_limit != 0 || trace_enabled);
    for (;;) {
        ctx->pc = address;
        const uint16_t start_bank = rom_bank_for_address(ctx, address);
        const uint32_t start_cycles = ctx->cycles;
        if (!plain && ctx->entry_trace_enabled) {
            trace_entry(ctx, start_bank, address);
        }
        uint32_t instructions = 0;
        for (;;) {
            if (must_hand_back(ctx)) {
                break;
            }
            if (counted && exec_limit_reached(ctx)) {
                break;
            }
            instructions += 1;
            if (counted && trace_enabled) {
                trace_registers(ctx);
            }
            if (run_one(ctx) || ctx->single_step) {
                break;
            }
        }
        account_interpreter_block(ctx, start_bank, address, instructions, ctx->cycles - start_cycles);
        if (!plain || ctx->single_step || !pass_may_start(ctx) || !pass_is_one_block(ctx)) {
            return {start_bank, address};
        }
        address = ctx->pc;
    }
}

}  // namespace

void interpreter_prepare(machine_context* ctx) {
    ctx->interpreter_rom0_end = rom0_direct_end(ctx);
}

void interpreter_run(machine_context* ctx, uint16_t address) {
    if (!ctx) {
        return;
    }
    interpreter_prepare(ctx);
    run_block(ctx, address, false);
}

// Each block is a pass of the dispatch loop that fell back (the other
// passes are counted by `interpreter_fallback`): counted once for all of
// them, from the interpreter's count of blocks.
void interpreter_run_plain(machine_context* ctx) {
    const code_place first = {rom_bank_for_address(ctx, ctx->pc), ctx->pc};
    const uint64_t blocks_before = ctx->interpreter_entries;
    const code_place last = run_block(ctx, first.address, true);
    count_fallbacks(ctx, ctx->interpreter_entries - blocks_before, first, last);
}
