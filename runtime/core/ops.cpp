// Timed memory, stack and control-transfer helpers.
#include "core/ops.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/io_regs.h"
#include "ppu/ppu.h"

// Every access lands on the last cycle of its M-cycle: the cycles before it
// are ticked first, the final cycle after it.

namespace {

// The DMG OAM-corruption checks, called only for the OAM page FE00-FEFF,
// the only addresses at which they can do anything.
constexpr bool in_oam_page(uint16_t address) { return (address >> 8) == 0xFE; }

inline void oam_check_write(machine_context* ctx, uint16_t address) {
    if (in_oam_page(address)) oam_bug_write(ctx, address);
}

inline void oam_check_read(machine_context* ctx, uint16_t address) {
    if (in_oam_page(address)) oam_bug_read(ctx, address);
}

// The bus accesses of the stack and HL-stepping helpers (no OAM trigger:
// they run the OAM check themselves), with work RAM and high RAM reached
// without a call.
inline uint8_t read_operand(machine_context* ctx, uint16_t address) {
    // A null pointer means the address is in neither work RAM nor high RAM, and the access then
    // goes through the bus.
    if (const uint8_t* byte = bus_ram_byte(ctx, address)) return *byte;
    return bus_read(ctx, address, false);
}

inline void write_operand(machine_context* ctx, uint16_t address, uint8_t value) {
    if (uint8_t* byte = bus_ram_byte(ctx, address)) {
        *byte = value;
        return;
    }
    bus_write(ctx, address, value, false);
}

}  // namespace

// Reads the low byte first; the address of the high byte wraps, so a read at 0xFFFF takes its high
// byte from 0x0000.
uint16_t read16(machine_context* ctx, uint16_t address) {
    const uint8_t low = read8(ctx, address);
    const uint8_t high = read8(ctx, static_cast<uint16_t>(address + 1));
    return static_cast<uint16_t>(high << 8 | low);
}

void write16(machine_context* ctx, uint16_t address, uint16_t value) {
    write8(ctx, address, static_cast<uint8_t>(value));
    write8(ctx, static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
}

uint8_t tick_read8_stepwise(machine_context* ctx, uint16_t address, uint32_t pre_cycles) {
    tick(ctx, pre_cycles);
    const uint8_t value = read8(ctx, address);
    tick(ctx, 1);
    return value;
}

void tick_write8_stepwise(machine_context* ctx, uint16_t address, uint8_t value, uint32_t pre_cycles) {
    tick(ctx, pre_cycles);
    write8(ctx, address, value);
    tick(ctx, 1);
}

// `cycles` must be at least 1, since 0 would wrap to a huge unsigned wait. With 8, the read comes
// after 7 cycles and one more follows.
uint8_t read8_cycles(machine_context* ctx, uint16_t address, uint32_t cycles) {
    return tick_read8(ctx, address, cycles - 1);
}

void write8_cycles(machine_context* ctx, uint16_t address, uint8_t value, uint32_t cycles) {
    tick_write8(ctx, address, value, cycles - 1);
}

// The check uses the old value and comes before the step, for INC and DEC alike. The sum is cut to
// 16 bits, so 0xFFFF stepped by 1 gives 0x0000.
void step16_timed_stepwise(machine_context* ctx, reg16 r, int delta) {
    tick(ctx, 4);
    const uint16_t old = get_reg16(ctx, r);
    oam_check_write(ctx, old);
    set_reg16(ctx, r, static_cast<uint16_t>(old + delta));
    tick(ctx, 4);
}

uint8_t read_hl_step_stepwise(machine_context* ctx, int delta) {
    tick(ctx, 4);
    const uint16_t old = get_hl(ctx);
    // HL already holds its new value while the last 4 cycles run, so the check and the read must
    // both use the saved `old`.
    set_hl(ctx, static_cast<uint16_t>(old + delta));
    oam_check_read(ctx, old);
    tick(ctx, 3);
    const uint8_t value = read_operand(ctx, old);
    tick(ctx, 1);
    return value;
}

void write_hl_step_stepwise(machine_context* ctx, uint8_t value, int delta) {
    tick(ctx, 4);
    const uint16_t old = get_hl(ctx);
    set_hl(ctx, static_cast<uint16_t>(old + delta));
    oam_check_write(ctx, old);
    tick(ctx, 3);
    write_operand(ctx, old, value);
    tick(ctx, 1);
}

void add_sp_imm_timed(machine_context* ctx, uint16_t operand_address) {
    tick(ctx, 7);
    const uint8_t e = read8(ctx, operand_address);
    // The nine cycles are the last of the operand's M-cycle and two internal M-cycles. SP and the
    // flags change only after all 16 have passed.
    tick(ctx, 9);
    alu_add_sp(ctx, e);
}

void ld_hl_sp_imm_timed(machine_context* ctx, uint16_t operand_address) {
    tick(ctx, 7);
    const uint8_t e = read8(ctx, operand_address);
    tick(ctx, 5);
    alu_ld_hl_sp(ctx, e);
}

void jump_timed_stepwise(machine_context* ctx, uint16_t target, uint32_t cycles) {
    // Without this case, `cycles - 1` would wrap to a huge wait.
    if (cycles == 0) {
        ctx->pc = target;
        return;
    }
    tick(ctx, cycles - 1);
    // The new PC is in place before the last cycle, so whatever that tick runs sees the target.
    ctx->pc = target;
    tick(ctx, 1);
}

// One internal cycle (its OAM check at the unchanged SP), then one M-cycle
// per byte, high byte first.
void stack_push16_stepwise(machine_context* ctx, uint16_t value, uint32_t lead, bool load_pc, uint16_t new_pc) {
    // `lead` must be at least 4. CALL passes 16, giving 12 + 4 + 4 + 4 = 24 cycles; the short form
    // passes 4, which makes this a tick of 0.
    tick(ctx, lead - 4);
    oam_check_write(ctx, ctx->sp);
    tick(ctx, 4);
    --ctx->sp;
    oam_check_write(ctx, ctx->sp);
    tick(ctx, 3);
    write_operand(ctx, ctx->sp, static_cast<uint8_t>(value >> 8));
    tick(ctx, 1);
    // SP drops one byte at a time, so the checks see SP, SP - 1 and SP - 2 in turn, each before
    // its tick.
    --ctx->sp;
    oam_check_write(ctx, ctx->sp);
    tick(ctx, 3);
    write_operand(ctx, ctx->sp, static_cast<uint8_t>(value));
    if (load_pc) ctx->pc = new_pc;
    tick(ctx, 1);
}

// SP rises only after each byte is read, so the two checks see SP and SP + 1. RET passes a lead
// and a tail of 4: 4 + 4 + 4 + 4 = 16 cycles.
uint16_t stack_pop16_stepwise(machine_context* ctx, uint32_t lead, bool load_pc, uint32_t tail) {
    tick(ctx, lead);
    oam_check_read(ctx, ctx->sp);
    tick(ctx, 3);
    const uint8_t low = read_operand(ctx, ctx->sp);
    ++ctx->sp;
    tick(ctx, 1);
    oam_check_read(ctx, ctx->sp);
    tick(ctx, 3);
    const uint8_t high = read_operand(ctx, ctx->sp);
    ++ctx->sp;
    const uint16_t value = static_cast<uint16_t>(high << 8 | low);
    if (load_pc) ctx->pc = value;
    tick(ctx, 1);
    // A zero tail makes no tick call at all, because the number of calls counts as well as their
    // sum.
    if (tail != 0) tick(ctx, tail);
    return value;
}

void op_reti(machine_context* ctx) {
    op_ret(ctx);
    // IME is set after all of the return's cycles, so they run with the old IME. The clock is told
    // once both interrupt fields have changed, and the pending test comes last to see the new
    // state.
    ctx->ime = 1;
    ctx->ime_pending = 0;
    clock_events_changed(ctx);
    if (interrupt_pending(ctx)) ctx->stopped = 1;
}

void push16(machine_context* ctx, uint16_t value) {
    // SP moves before the write, which stores the low byte first, unlike the timed push. With SP
    // 0xFFFE and value 0x1234, 0x34 goes to 0xFFFC and 0x12 to 0xFFFD.
    ctx->sp = static_cast<uint16_t>(ctx->sp - 2);
    write16(ctx, ctx->sp, value);
}

uint16_t pop16(machine_context* ctx) {
    const uint16_t value = read16(ctx, ctx->sp);
    ctx->sp = static_cast<uint16_t>(ctx->sp + 2);
    return value;
}

void op_ret_untimed(machine_context* ctx) { ctx->pc = pop16(ctx); }

void op_call_untimed(machine_context* ctx, uint8_t vector) {
    // The current PC is the return address, so it must already point past the call. The 8-bit
    // vector keeps the target within 0x0000-0x00FF.
    push16(ctx, ctx->pc);
    ctx->pc = vector;
}

void op_jp_hl_untimed(machine_context* ctx) { ctx->pc = get_hl(ctx); }
