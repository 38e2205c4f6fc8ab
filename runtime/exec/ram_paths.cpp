// Native paths for code in RAM: the standard OAM-DMA wait routine in high RAM
// run whole, a subset of simple instructions from work RAM, echo RAM and high
// RAM, and the control-flow instructions that reach the I/O page.
//
// Each path reads its opcode and operands through the bus before any cycle
// is ticked, then ticks the instruction's full count (through the timed
// helpers where memory is accessed). A path that declines has executed
// nothing (reading the opcode may still have had an I/O register's read
// side effects).
#include <initializer_list>

#include "core/bus.h"
#include "core/clock.h"
#include "core/io_regs.h"
#include "core/ops.h"
#include "exec/exec.h"
#include "exec/exec_internal.h"
#include "ppu/ppu.h"

namespace {

constexpr uint16_t io_page_first = 0xFF00;
constexpr uint16_t io_page_last = 0xFF7F;

uint16_t offset_address(uint16_t address, int delta) {
    return static_cast<uint16_t>(address + delta);
}

// Next instruction after a single tick of the whole count.
void advance_and_tick(machine_context* ctx, uint16_t next_pc, uint32_t cycles) {
    ctx->pc = next_pc;
    tick(ctx, cycles);
}

// JR e / JR cc,e at p: 12 taken, 8 not taken.
void relative_jump(machine_context* ctx, uint16_t p, uint8_t opcode) {
    int8_t offset = static_cast<int8_t>(read8(ctx, offset_address(p, 1)));
    bool taken = opcode == 0x18 || condition_met(ctx, static_cast<uint8_t>((opcode >> 3) & 3));
    if (taken) {
        advance_and_tick(ctx, offset_address(p, 2 + offset), 12);
    } else {
        advance_and_tick(ctx, offset_address(p, 2), 8);
    }
}

// The control transfers that both the I/O-page and the RAM paths execute.
// False for any other opcode.
bool control_transfer(machine_context* ctx, uint16_t p, uint8_t opcode) {
    uint8_t cc = static_cast<uint8_t>((opcode >> 3) & 3);
    switch (opcode) {
    case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:
        relative_jump(ctx, p, opcode);
        return true;
    case 0xC0: case 0xC8: case 0xD0: case 0xD8:
        if (condition_met(ctx, cc)) {
            op_ret_cc_taken(ctx);
        } else {
            jump_timed(ctx, offset_address(p, 1), 8);
        }
        return true;
    case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
        uint16_t target = read16(ctx, offset_address(p, 1));
        bool taken = condition_met(ctx, cc);
        jump_timed(ctx, taken ? target : offset_address(p, 3), taken ? 16 : 12);
        return true;
    }
    case 0xC3: jump_timed(ctx, read16(ctx, offset_address(p, 1)), 16); return true;
    case 0xC4: case 0xCC: case 0xD4: case 0xDC: {
        uint16_t target = read16(ctx, offset_address(p, 1));
        if (condition_met(ctx, cc)) {
            call_timed(ctx, target, offset_address(p, 3));
        } else {
            jump_timed(ctx, offset_address(p, 3), 12);
        }
        return true;
    }
    case 0xCD: call_timed(ctx, read16(ctx, offset_address(p, 1)), offset_address(p, 3)); return true;
    case 0xC9: op_ret(ctx); return true;
    case 0xD9: op_reti(ctx); return true;
    case 0xE9: jump_timed(ctx, get_hl(ctx), 4); return true;
    default: return false;
    }
}

// 8-bit register by its 3-bit operand index (6, the (HL) slot, is never
// passed here).
uint8_t* register_at(machine_context* ctx, int index) {
    switch (index) {
    case 0: return &ctx->b;
    case 1: return &ctx->c;
    case 2: return &ctx->d;
    case 3: return &ctx->e;
    case 4: return &ctx->h;
    case 5: return &ctx->l;
    default: return &ctx->a;
    }
}

// INC r, DEC r, LD r,n for r other than (HL). False for other opcodes.
bool register_instruction(machine_context* ctx, uint16_t p, uint8_t opcode) {
    if (opcode >= 0x40 || (opcode & 7) < 4 || (opcode & 7) == 7 || ((opcode >> 3) & 7) == 6) {
        return false;
    }
    uint8_t* reg = register_at(ctx, (opcode >> 3) & 7);
    switch (opcode & 7) {
    case 4: *reg = alu_inc8(ctx, *reg); advance_and_tick(ctx, offset_address(p, 1), 4); return true;
    case 5: *reg = alu_dec8(ctx, *reg); advance_and_tick(ctx, offset_address(p, 1), 4); return true;
    default: *reg = read8(ctx, offset_address(p, 1)); advance_and_tick(ctx, offset_address(p, 2), 8); return true;
    }
}

// The loads and stores of A through memory. False for other opcodes.
bool memory_instruction(machine_context* ctx, uint16_t p, uint8_t opcode) {
    uint16_t hl = get_hl(ctx);
    switch (opcode) {
    case 0x22: write_hl_step(ctx, ctx->a, 1); break;
    case 0x32: write_hl_step(ctx, ctx->a, -1); break;
    case 0x2A: ctx->a = read_hl_step(ctx, 1); break;
    case 0x3A: ctx->a = read_hl_step(ctx, -1); break;
    case 0x77: write8_cycles(ctx, hl, ctx->a, 8); break;
    case 0x7E: ctx->a = read8_cycles(ctx, hl, 8); break;
    case 0xE2: write8_cycles(ctx, static_cast<uint16_t>(0xFF00 | ctx->c), ctx->a, 8); break;
    case 0xF2: ctx->a = read8_cycles(ctx, static_cast<uint16_t>(0xFF00 | ctx->c), 8); break;
    case 0xE0: {
        uint8_t n = read8(ctx, offset_address(p, 1));
        write8_cycles(ctx, static_cast<uint16_t>(0xFF00 | n), ctx->a, 12);
        ctx->pc = offset_address(p, 2);
        return true;
    }
    case 0xF0: {
        uint8_t n = read8(ctx, offset_address(p, 1));
        ctx->a = read8_cycles(ctx, static_cast<uint16_t>(0xFF00 | n), 12);
        ctx->pc = offset_address(p, 2);
        return true;
    }
    case 0xEA: {
        uint16_t nn = read16(ctx, offset_address(p, 1));
        write8_cycles(ctx, nn, ctx->a, 16);
        ctx->pc = offset_address(p, 3);
        return true;
    }
    case 0xFA: {
        uint16_t nn = read16(ctx, offset_address(p, 1));
        ctx->a = read8_cycles(ctx, nn, 16);
        ctx->pc = offset_address(p, 3);
        return true;
    }
    default: return false;
    }
    ctx->pc = offset_address(p, 1);
    return true;
}

// Accumulator operations with an immediate or on A itself. False for other
// opcodes.
bool accumulator_instruction(machine_context* ctx, uint16_t p, uint8_t opcode) {
    if (opcode == 0xAF) {  // XOR A
        alu_xor(ctx, ctx->a);
        advance_and_tick(ctx, offset_address(p, 1), 4);
        return true;
    }
    if (opcode != 0xE6 && opcode != 0xEE && opcode != 0xF6 && opcode != 0xFE) {
        return false;
    }
    uint8_t n = read8(ctx, offset_address(p, 1));
    switch (opcode) {
    case 0xE6: alu_and(ctx, n); break;
    case 0xEE: alu_xor(ctx, n); break;
    case 0xF6: alu_or(ctx, n); break;
    default: alu_cp(ctx, n); break;
    }
    advance_and_tick(ctx, offset_address(p, 2), 8);
    return true;
}

// Instructions whose operand would run past FFFF from high RAM are left to
// the interpreter (a call's return address would wrap).
bool operand_fits(uint16_t p, uint8_t opcode) {
    switch (opcode) {
    case 0xC2: case 0xCA: case 0xD2: case 0xDA: case 0xEA: case 0xFA: return p < 0xFFFE;
    case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xCD: return p < 0xFFFD;
    default: return true;
    }
}

}  // namespace

bool hram_code_matches(machine_context* ctx, uint16_t address, const uint8_t* pattern, uint32_t length) {
    if (!ctx || !pattern || length == 0 || !in_hram(address)) {
        return false;
    }
    if (address + length - 1 > hram_last) {
        return false;
    }
    for (uint32_t i = 0; i < length; ++i) {
        if (read8(ctx, static_cast<uint16_t>(address + i)) != pattern[i]) {
            return false;
        }
    }
    return true;
}

bool try_hram_dma_routine(machine_context* ctx, uint16_t address) {
    if (!ctx || !in_hram(address)) {
        return false;
    }
    // The whole routine, then from LD A,0x28, then from the loop.
    for (uint32_t skipped : {0u, 2u, 4u}) {
        if (hram_code_matches(ctx, address, hram_dma_routine + skipped, hram_dma_routine_length - skipped)) {
            return exec_hram_dma_routine(ctx, address, skipped == 0, skipped <= 2);
        }
    }
    return false;
}

// LDH (46),A (12); LD A,0x28 (8); DEC A (4) and JR NZ,-3 (12 taken, 8 not
// taken) until A is 0; all in one tick, then RET (16). The DMA register write
// comes before the tick, so the DMA's start delay and transfer run inside it.
bool exec_hram_dma_routine(machine_context* ctx, uint16_t address, bool with_dma_write, bool with_load) {
    if (!ctx) {
        return false;
    }
    uint32_t cycles = 0;
    ctx->pc = address;
    if (with_dma_write) {
        write8(ctx, io_address(reg_dma), ctx->a);
        ctx->pc = offset_address(address, 2);
        cycles += 12;
    }
    if (with_load) {
        ctx->a = 0x28;
        ctx->pc = offset_address(ctx->pc, 2);
        cycles += 8;
    }
    for (;;) {
        ctx->a = alu_dec8(ctx, ctx->a);
        ctx->pc = offset_address(ctx->pc, 1);
        cycles += 4;
        if (ctx->f_z) {
            break;
        }
        ctx->pc = offset_address(ctx->pc, -1);
        cycles += 12;
    }
    ctx->pc = offset_address(ctx->pc, 2);
    cycles += 8;
    tick(ctx, cycles);
    // A tick that hands control back leaves `pc` on the RET for the next dispatch.
    if (!must_hand_back(ctx)) {
        op_ret(ctx);
    }
    return true;
}

bool exec_io_space_instruction(machine_context* ctx, uint16_t address) {
    if (!ctx || ctx->dma.active || address < io_page_first || address > io_page_last) {
        return false;
    }
    uint16_t p = address;
    uint8_t opcode = read8(ctx, p);
    switch (opcode) {
    case 0x00: advance_and_tick(ctx, offset_address(p, 1), 4); return true;
    case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
        op_rst(ctx, static_cast<uint16_t>(opcode & 0x38), offset_address(p, 1));
        return true;
    case 0xF3: ctx->ime = 0; advance_and_tick(ctx, offset_address(p, 1), 4); return true;
    case 0xFB:  // EI, at once
        ctx->ime = 1;
        clock_events_changed(ctx);
        advance_and_tick(ctx, offset_address(p, 1), 4);
        return true;
    default: return control_transfer(ctx, p, opcode);
    }
}

bool exec_ram_instruction(machine_context* ctx, uint16_t address) {
    if (!ctx) {
        return false;
    }
    bool accepted = (address >= 0xC000 && address <= 0xFDFF) || in_hram(address);
    if (!accepted || (ctx->dma.active && !in_hram(address))) {
        return false;
    }
    uint16_t p = address;
    uint8_t opcode = read8(ctx, p);
    if (!operand_fits(p, opcode)) {
        return false;
    }
    switch (opcode) {
    case 0x00: advance_and_tick(ctx, offset_address(p, 1), 4); return true;
    case 0x40:  // LD B,B: the test breakpoint
        advance_and_tick(ctx, offset_address(p, 1), 4);
        if (stop_on_test_breakpoint) {
            raise_test_breakpoint(ctx);
        }
        return true;
    case 0xE8:
        ctx->pc = offset_address(p, 2);
        add_sp_imm_timed(ctx, offset_address(p, 1));
        return true;
    case 0xF8:
        ctx->pc = offset_address(p, 2);
        ld_hl_sp_imm_timed(ctx, offset_address(p, 1));
        return true;
    default: break;
    }
    return register_instruction(ctx, p, opcode) || memory_instruction(ctx, p, opcode) ||
           accumulator_instruction(ctx, p, opcode) || control_transfer(ctx, p, opcode);
}

namespace {

// The dot within the current line from the PPU mode; false in VBlank.
bool dot_in_line(const ppu_state* ppu, uint32_t* dot) {
    switch (ppu->mode) {
    case 0: *dot = ppu->mode_cycles + ppu->mode3_dots + oam_scan_dots; return true;
    case 2: *dot = ppu->mode_cycles; return true;
    case 3: *dot = ppu->mode_cycles + oam_scan_dots; return true;
    default: return false;
    }
}

// Nothing but the PPU may change what the loop sees while it is skipped.
bool ly_wait_skippable(const machine_context* ctx, uint8_t target_line, uint32_t loop_cycles,
                       uint32_t exit_cycles) {
    if (!ctx || !ctx->ppu || target_line >= first_vblank_line || loop_cycles == 0 || exit_cycles == 0) {
        return false;
    }
    if (ctx->cgb_double_speed || ctx->dma.pending || ctx->dma.active || ctx->serial.active) {
        return false;
    }
    return !tac_enabled(ctx->io[reg_tac]) && ctx->tima_reload_state == 0 && lcdc_enabled(ctx->io[reg_lcdc]);
}

}  // namespace

bool ly_wait_fast_forward(machine_context* ctx, uint8_t target_line, uint32_t loop_cycles, uint32_t exit_cycles) {
    if (!ly_wait_skippable(ctx, target_line, loop_cycles, exit_cycles)) {
        return false;
    }
    ppu_sync(ctx);
    uint32_t dot = 0;
    uint8_t ly = ctx->ppu->ly;
    if (!dot_in_line(ctx->ppu, &dot) || dot >= dots_per_line || ly >= first_vblank_line || ly > target_line) {
        return false;
    }
    uint64_t position = uint64_t{ly} * dots_per_line + dot;
    uint64_t target = uint64_t{target_line} * dots_per_line;
    uint64_t skip = 0;
    if (position < target) {
        uint64_t iterations = (target - position + loop_cycles - 1) / loop_cycles;
        skip = iterations * loop_cycles;
        if (position + skip >= target + dots_per_line) {
            return false;
        }
    }
    // The flags of the final compare of A with LY.
    ctx->a = target_line;
    ctx->f_z = 1;
    ctx->f_n = 1;
    ctx->f_h = 0;
    ctx->f_c = 0;
    tick(ctx, static_cast<uint32_t>(exit_cycles + skip));
    return !must_hand_back(ctx);
}
