// The SM83 opcode tables and their templates.
//
// Every instruction advances the clock by its cycle count at single speed.
// An instruction without a memory access stores pc = next and then ticks its
// whole count; one with an access ticks the cycles before the access, makes
// it, ticks the last cycle and then stores pc = next; where a timed helper of
// the machine core does the ticking, pc = next is stored after it returns.
#include "sm83.h"

#include <array>
#include <cstdio>
#include <string>

namespace rc {
namespace {

// Owns the strings of one table entry. The opcode_info made by to_infos holds only pointers into
// them, so a row must stay alive and unmoved for as long as its info is used.
struct opcode_row {
    std::string mnemonic;
    uint8_t length = 1;
    flow kind = flow::next;
    // Index 0-3 into cond_name and condition_expression for conditional transfers, cond_none
    // otherwise.
    int8_t cond = cond_none;
    // Template of C++ source; the names in braces are placeholders that fill() replaces for each
    // decoded instruction.
    std::string body;
};

// Operand index 0-7 of the opcode's register fields: B C D E H L (HL) A.
const char* const reg_name[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
// Entry 6 is null because (HL) is a memory access, not a field. Callers must branch on reg_hl
// first, since cat() would build a std::string from the null pointer.
const char* const reg_expr[8] = {"ctx->b", "ctx->c", "ctx->d", "ctx->e", "ctx->h", "ctx->l", nullptr, "ctx->a"};
constexpr int reg_hl = 6;

// Pairs of bits 4-5 of the opcode: BC DE HL SP (AF for PUSH and POP).
struct pair_row {
    const char* name;
    const char* read;    // the 16-bit value
    // An unfinished call: whoever uses it appends the value and the closing parenthesis.
    const char* write;   // stores a value given after it, or null for SP
    const char* id;      // the pair as the timed 16-bit helpers take it
};
const pair_row pairs[4] = {
    {"BC", "get_bc(ctx)", "set_bc(ctx, ", "reg16::bc"},
    {"DE", "get_de(ctx)", "set_de(ctx, ", "reg16::de"},
    {"HL", "get_hl(ctx)", "set_hl(ctx, ", "reg16::hl"},
    {"SP", "ctx->sp", nullptr, "reg16::sp"},
};
const char* const hl_read = "get_hl(ctx)";

// The order must match the expressions in condition_expression, as both are indexed by the same
// cond value.
const char* const cond_name[4] = {"NZ", "Z", "NC", "C"};
// Each name carries its own separator, so the operand can be appended directly. Names and helpers
// share the index in bits 3-5 of the opcode: 0x90 >> 3 & 7 = 2 gives SUB and alu_sub.
const char* const alu_name[8] = {"ADD A,", "ADC A,", "SUB ", "SBC A,", "AND ", "XOR ", "OR ", "CP "};
const char* const alu_helper[8] = {"alu_add", "alu_adc", "alu_sub", "alu_sbc", "alu_and", "alu_xor", "alu_or", "alu_cp"};
// Indexed by bits 3-5 of the second byte when it is below 0x40: 0x37 gives 6, SWAP, on operand 7,
// A.
const char* const rot_name[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SWAP", "SRL"};
const char* const rot_helper[8] = {"alu_rlc", "alu_rrc", "alu_rl", "alu_rr", "alu_sla", "alu_sra", "alu_swap", "alu_srl"};

std::string cat(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += p;
    return out;
}

// Templates of the three timing shapes.
std::string plain(const std::string& work, int cycles) {
    // The work comes first and must end with its own space. Empty work leaves only the pc store
    // and the tick, as for NOP.
    return work + "{pc} tick(ctx, " + std::to_string(cycles) + ");";
}
// Serves writes as well as reads. The instruction costs lead + 1 cycles, so "7" means 8, "11"
// means 12 and "15" means 16.
std::string read_access(const std::string& lead, const std::string& work_of_read) {
    return "tick(ctx, " + lead + "); " + work_of_read + " tick(ctx, 1); {pc}";
}

// Takes cond as an int so that loop counters can be passed, and narrows it to the field's int8_t
// here.
opcode_row row(std::string mnemonic, uint8_t length, std::string body, flow kind = flow::next, int cond = cond_none) {
    return opcode_row{std::move(mnemonic), length, kind, static_cast<int8_t>(cond), std::move(body)};
}

// LD r,r' (0x40-0x7F), HALT at 0x76, LD B,B the test breakpoint.
void fill_loads(std::array<opcode_row, 256>& t) {
    for (int op = 0x40; op < 0x80; ++op) {
        // Bits 3-5 are the destination and bits 0-2 the source: 0x47 gives d = 0 and s = 7, LD
        // B,A.
        int d = (op >> 3) & 7, s = op & 7;
        std::string name = cat({"LD ", reg_name[d], ",", reg_name[s]});
        // Must be tested first: 0x76 has d = s = 6, so the next branch would take it and use the
        // null reg_expr[6].
        if (op == 0x76) {
            t[op] = row("HALT", 1, "op_halt(ctx, {next}, 4);", flow::halt);
        } else if (s == reg_hl) {
            t[op] = row(name, 1, read_access("7", cat({reg_expr[d], " = gen_read8_fast(ctx, ", hl_read, ");"})));
        } else if (d == reg_hl) {
            t[op] = row(name, 1, read_access("7", cat({"gen_write8_fast(ctx, ", hl_read, ", ", reg_expr[s], ");"})));
        } else if (d == s) {
            // Loading a register from itself changes no state, so only pc and the clock move. LD
            // B,B does the same work but gets its own kind, so that users of the table can tell it
            // apart.
            t[op] = row(name, 1, plain("", 4), op == 0x40 ? flow::breakpoint : flow::next);
        } else {
            t[op] = row(name, 1, plain(cat({reg_expr[d], " = ", reg_expr[s], "; "}), 4));
        }
    }
}

// ALU A,r (0x80-0xBF) and ALU A,n (0xC6 + 8k).
void fill_alu(std::array<opcode_row, 256>& t) {
    for (int op = 0x80; op < 0xC0; ++op) {
        // 0x96 gives k = 2 and s = 6: SUB (HL), which ticks 7, reads, applies alu_sub and ticks 1.
        int k = (op >> 3) & 7, s = op & 7;
        std::string name = cat({alu_name[k], reg_name[s]});
        if (s == reg_hl) {
            t[op] = row(name, 1, read_access("7", cat({alu_helper[k], "(ctx, gen_read8_fast(ctx, ", hl_read, "));"})));
        } else {
            t[op] = row(name, 1, plain(cat({alu_helper[k], "(ctx, ", reg_expr[s], "); "}), 4));
        }
    }
    // The immediate forms lie 8 apart in the same operation order, so k = 7 lands on 0xFE, CP n.
    for (int k = 0; k < 8; ++k) {
        t[0xC6 + 8 * k] = row(cat({alu_name[k], "{n}"}), 2, plain(cat({alu_helper[k], "(ctx, {n}); "}), 8));
    }
}

// INC r, DEC r, LD r,n (columns 4, 5, 6 of rows 0x00-0x3F).
void fill_register_column(std::array<opcode_row, 256>& t) {
    for (int r = 0; r < 8; ++r) {
        // The shift binds tighter than the or: r = 7 gives 0x3C, 0x3D and 0x3E, the three opcodes
        // for A.
        int inc = r << 3 | 4, dec = r << 3 | 5, ld = r << 3 | 6;
        if (r == reg_hl) {
            // Reads, changes and writes back the byte at HL. The braces keep v local, so that
            // several such bodies can stand in one generated function.
            t[inc] = row("INC (HL)", 1, cat({"{ uint8_t v = alu_inc8(ctx, gen_read8_timed(ctx, ", hl_read, ", 7)); ",
                                             "gen_write8_tick4(ctx, ", hl_read, ", v); } {pc}"}));
            t[dec] = row("DEC (HL)", 1, cat({"{ uint8_t v = alu_dec8(ctx, gen_read8_timed(ctx, ", hl_read, ", 7)); ",
                                             "gen_write8_tick4(ctx, ", hl_read, ", v); } {pc}"}));
            t[ld] = row("LD (HL),{n}", 2, read_access("11", cat({"gen_write8_fast(ctx, ", hl_read, ", {n});"})));
            // The register forms below would use reg_expr[6], which is null.
            continue;
        }
        t[inc] = row(cat({"INC ", reg_name[r]}), 1, plain(cat({reg_expr[r], " = alu_inc8(ctx, ", reg_expr[r], "); "}), 4));
        t[dec] = row(cat({"DEC ", reg_name[r]}), 1, plain(cat({reg_expr[r], " = alu_dec8(ctx, ", reg_expr[r], "); "}), 4));
        t[ld] = row(cat({"LD ", reg_name[r], ",{n}"}), 2, plain(cat({reg_expr[r], " = {n}; "}), 8));
    }
}

// 16-bit loads, increments, ADD HL,rr, PUSH and POP.
void fill_pairs(std::array<opcode_row, 256>& t) {
    for (int p = 0; p < 4; ++p) {
        const pair_row& pr = pairs[p];
        // SP has no setter and is assigned directly; for the other pairs the text closes the call
        // that pr.write opened.
        std::string store = pr.write ? cat({pr.write, "{nn}); "}) : "ctx->sp = {nn}; ";
        t[p << 4 | 0x01] = row(cat({"LD ", pr.name, ",{nn}"}), 3, plain(store, 12));
        t[p << 4 | 0x03] = row(cat({"INC ", pr.name}), 1, cat({"inc16_timed(ctx, ", pr.id, "); {pc}"}));
        t[p << 4 | 0x0B] = row(cat({"DEC ", pr.name}), 1, cat({"dec16_timed(ctx, ", pr.id, "); {pc}"}));
        t[p << 4 | 0x09] = row(cat({"ADD HL,", pr.name}), 1, plain(cat({"alu_add_hl(ctx, ", pr.read, "); "}), 8));
        // In PUSH and POP the fourth pair is AF, not SP, and pr.write is null here. Both AF rows
        // are set after the loop.
        if (p == 3) continue;
        t[0xC1 + (p << 4)] = row(cat({"POP ", pr.name}), 1, cat({pr.write, "op_pop(ctx)); {pc}"}));
        t[0xC5 + (p << 4)] = row(cat({"PUSH ", pr.name}), 1, cat({"op_push(ctx, ", pr.read, "); {pc}"}));
    }
    // The low four bits of F do not exist and are masked off: a popped 0x12FF gives A = 0x12 and F
    // = 0xF0. The flags are also kept in separate fields, so they are unpacked once ctx->f holds
    // the new value.
    t[0xF1] = row("POP AF", 1,
                  "{ uint16_t v = uint16_t(op_pop(ctx) & 0xFFF0); ctx->a = uint8_t(v >> 8); ctx->f = uint8_t(v); } "
                  "gen_unpack_flags(ctx); {pc}");
    // Packing must come before the push, because ctx->f may lag behind the separate flag fields.
    t[0xF5] = row("PUSH AF", 1, "gen_pack_flags(ctx); op_push(ctx, uint16_t(ctx->a << 8 | (ctx->f & 0xF0))); {pc}");
}

// Loads through BC, DE, HL+, HL-, (nn), (0xFF00+n) and (0xFF00+C).
void fill_memory(std::array<opcode_row, 256>& t) {
    t[0x02] = row("LD (BC),A", 1, read_access("7", cat({"gen_write8_fast(ctx, ", pairs[0].read, ", ctx->a);"})));
    t[0x12] = row("LD (DE),A", 1, read_access("7", cat({"gen_write8_fast(ctx, ", pairs[1].read, ", ctx->a);"})));
    t[0x0A] = row("LD A,(BC)", 1, read_access("7", cat({"ctx->a = gen_read8_fast(ctx, ", pairs[0].read, ");"})));
    t[0x1A] = row("LD A,(DE)", 1, read_access("7", cat({"ctx->a = gen_read8_fast(ctx, ", pairs[1].read, ");"})));
    // The last argument is the direction in which HL moves, 1 for HL+ and -1 for HL-. These bodies
    // have no tick of their own because the helper does the timing.
    t[0x22] = row("LD (HL+),A", 1, "write_hl_step(ctx, ctx->a, 1); {pc}");
    t[0x32] = row("LD (HL-),A", 1, "write_hl_step(ctx, ctx->a, -1); {pc}");
    t[0x2A] = row("LD A,(HL+)", 1, "ctx->a = read_hl_step(ctx, 1); {pc}");
    t[0x3A] = row("LD A,(HL-)", 1, "ctx->a = read_hl_step(ctx, -1); {pc}");
    t[0x08] = row("LD ({nn}),SP", 3, plain("write16(ctx, {nn}, ctx->sp); ", 20));
    t[0xE0] = row("LDH ({ffn}),A", 2, read_access("11", "gen_write8_fast(ctx, {ffn}, ctx->a);"));
    t[0xF0] = row("LDH A,({ffn})", 2, read_access("11", "ctx->a = gen_read8_fast(ctx, {ffn});"));
    // The cast brings the int result of the or back to a 16-bit address: C = 0x80 gives 0xFF80.
    t[0xE2] = row("LD (0xFF00+C),A", 1, read_access("7", "gen_write8_fast(ctx, uint16_t(0xFF00 | ctx->c), ctx->a);"));
    t[0xF2] = row("LD A,(0xFF00+C)", 1, read_access("7", "ctx->a = gen_read8_fast(ctx, uint16_t(0xFF00 | ctx->c));"));
    t[0xEA] = row("LD ({nn}),A", 3, read_access("15", "gen_write8_fast(ctx, {nn}, ctx->a);"));
    t[0xFA] = row("LD A,({nn})", 3, read_access("15", "ctx->a = gen_read8_fast(ctx, {nn});"));
    // The helper is given the address of the offset byte, not its value; only the mnemonic shows
    // the signed value.
    t[0xE8] = row("ADD SP,{e}", 2, "add_sp_imm_timed(ctx, {op1}); {pc}");
    t[0xF8] = row("LD HL,SP{e}", 2, "ld_hl_sp_imm_timed(ctx, {op1}); {pc}");
    t[0xF9] = row("LD SP,HL", 1, plain(cat({"ctx->sp = ", hl_read, "; "}), 8));
}

// Accumulator and flag operations, interrupts, STOP.
void fill_misc(std::array<opcode_row, 256>& t) {
    t[0x00] = row("NOP", 1, plain("", 4));
    t[0x07] = row("RLCA", 1, plain("op_rlca(ctx); ", 4));
    t[0x0F] = row("RRCA", 1, plain("op_rrca(ctx); ", 4));
    t[0x17] = row("RLA", 1, plain("op_rla(ctx); ", 4));
    t[0x1F] = row("RRA", 1, plain("op_rra(ctx); ", 4));
    t[0x27] = row("DAA", 1, plain("op_daa(ctx); ", 4));
    // The complement is computed as an int, hence the cast back to 8 bits. Z and C stay as they
    // were.
    t[0x2F] = row("CPL", 1, plain("ctx->a = uint8_t(~ctx->a); ctx->f_n = 1; ctx->f_h = 1; ", 4));
    t[0x37] = row("SCF", 1, plain("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = 1; ", 4));
    t[0x3F] = row("CCF", 1, plain("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = uint8_t(!ctx->f_c); ", 4));
    t[0xF3] = row("DI", 1, plain("ctx->ime = 0; ctx->ime_pending = 0; ", 4));
    t[0xFB] = row("EI", 1, plain("op_ei(ctx); ", 4));
    // pc is stored before op_stop, so the helper already sees the address after both bytes: STOP
    // at 0x1000 leaves 0x1002.
    t[0x10] = row("STOP", 2, "ctx->pc = {next}; op_stop(ctx); tick(ctx, 4);", flow::stop);
}

// Jumps, calls, returns and restarts. For a conditional transfer the body is
// the taken path; the emitter adds the not-taken path (not_taken_body).
void fill_transfers(std::array<opcode_row, 256>& t) {
    // Transfer bodies have no {pc}, since control goes to the target and not to the next
    // instruction.
    t[0x18] = row("JR {target}", 2, "jump_timed(ctx, {target}, 12);", flow::jr);
    t[0xC3] = row("JP {target}", 3, "jump_timed(ctx, {target}, 16);", flow::jp);
    // {next} is the return address: a CALL at 0x0150 passes 0x0153.
    t[0xCD] = row("CALL {target}", 3, "call_timed(ctx, {target}, {next});", flow::call);
    t[0xC9] = row("RET", 1, "op_ret(ctx);", flow::ret);
    t[0xD9] = row("RETI", 1, "op_reti(ctx);", flow::reti);
    // The destination is HL at run time, so decode() sets no target for this kind and jumps()
    // leaves it out.
    t[0xE9] = row("JP (HL)", 1, cat({"jump_timed(ctx, ", hl_read, ", 4);"}), flow::jp_hl);
    for (int c = 0; c < 4; ++c) {
        std::string cn = cond_name[c];
        // c both selects the opcode, 0x20, 0x28, 0x30 or 0x38, and is stored as the condition
        // index.
        t[0x20 + 8 * c] = row("JR " + cn + ",{target}", 2, "jump_timed(ctx, {target}, 12);", flow::jr_cc, c);
        t[0xC2 + 8 * c] = row("JP " + cn + ",{target}", 3, "jump_timed(ctx, {target}, 16);", flow::jp_cc, c);
        t[0xC4 + 8 * c] = row("CALL " + cn + ",{target}", 3, "call_timed(ctx, {target}, {next});", flow::call_cc, c);
        t[0xC0 + 8 * c] = row("RET " + cn, 1, "op_ret_cc_taken(ctx);", flow::ret_cc, c);
    }
    for (int v = 0; v < 8; ++v) {
        // All eight rows share one text, because decode() takes the target from the opcode: v = 5
        // is 0xEF, and 0xEF & 0x38 = 0x28.
        t[0xC7 + 8 * v] = row("RST {target}", 1, "op_rst(ctx, {target}, {next});", flow::rst);
    }
}

// The eleven unused opcodes: the interpreter's message, 4 cycles, go on.
void fill_unused(std::array<opcode_row, 256>& t) {
    for (int op : {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD}) {
        // The body becomes C++ source, so its quotes and \n are escaped once more than in a
        // message printed directly.
        t[op] = row("DB {opcode}", 1,
                    "std::fprintf(stderr, \"[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\\n\", "
                    "{addr}, {opcode}); {pc} tick(ctx, 4);",
                    flow::unused);
    }
}

// The fill functions and the CB row set disjoint opcodes that together make up all 256, so their
// order does not matter. An added row must not reuse an opcode that another function sets.
std::array<opcode_row, 256> build_plain_rows() {
    std::array<opcode_row, 256> t;
    fill_loads(t);
    fill_alu(t);
    fill_register_column(t);
    fill_pairs(t);
    fill_memory(t);
    fill_misc(t);
    fill_transfers(t);
    fill_unused(t);
    // Length 2 makes decode() fetch the second byte; it then swaps in the cb_table entry, so this
    // empty body is not what gets emitted for a decoded instruction.
    t[0xCB] = row("PREFIX CB", 2, "");
    return t;
}

std::array<opcode_row, 256> build_cb_rows() {
    std::array<opcode_row, 256> t;
    for (int op = 0; op < 256; ++op) {
        // Bits 6-7 choose the group: 0 rotates and shifts, 1 BIT, 2 RES, 3 SET. y is the operation
        // in group 0 and the bit number in the others.
        int group = op >> 6, y = (op >> 3) & 7, z = op & 7;
        std::string mask = hex2(static_cast<uint8_t>(1u << y));
        // The complement is wider than a byte, so it is cut to 8 bits: y = 3 gives the mask 0x08
        // and the inverse 0xF7.
        std::string inv = hex2(static_cast<uint8_t>(~(1u << y)));
        std::string bit = std::to_string(y);
        std::string name;
        // A capital V marks where the operand goes. It must occur just once and stay out of helper
        // names. BIT leaves the string empty, so the replace calls below, which would throw when
        // no V is found, must not be reached for it.
        std::string reg_op;   // new value from "v", for a register or (HL)
        if (group == 0) {
            name = cat({rot_name[y], " ", reg_name[z]});
            reg_op = cat({rot_helper[y], "(ctx, V)"});
        } else if (group == 1) {
            name = cat({"BIT ", bit, ",", reg_name[z]});
        } else {
            name = cat({group == 2 ? "RES " : "SET ", bit, ",", reg_name[z]});
            reg_op = group == 2 ? "uint8_t(V & " + inv + ")" : "uint8_t(V | " + mask + ")";
        }
        std::string body;
        // BIT only sets flags, so it has no write-back, neither to a register nor to (HL).
        if (group == 1) {
            body = z == reg_hl ? cat({"alu_bit(ctx, ", bit, ", gen_read8_timed(ctx, ", hl_read, ", 11)); {pc}"})
                               : plain(cat({"alu_bit(ctx, ", bit, ", ", reg_expr[z], "); "}), 8);
        } else if (z == reg_hl) {
            std::string read = cat({"gen_read8_timed(ctx, ", hl_read, ", 11)"});
            // The timed read takes the place of V, so one expression reads and changes the byte,
            // and v then carries the result to the write.
            std::string value = reg_op.replace(reg_op.find('V'), 1, read);
            body = cat({"{ uint8_t v = ", value, "; gen_write8_tick4(ctx, ", hl_read, ", v); } {pc}"});
        } else {
            std::string value = reg_op.replace(reg_op.find('V'), 1, reg_expr[z]);
            // 0x87 has group 2, y = 0 and z = 7, and yields "ctx->a = uint8_t(ctx->a & 0xFE); "
            // ahead of the pc store and tick.
            body = plain(cat({reg_expr[z], " = ", value, "; "}), 8);
        }
        t[op] = row(name, 2, body);
    }
    return t;
}

// Copies no text: the infos borrow the strings' buffers, so rows must be an array that outlives
// them and is not changed afterwards. A temporary would leave them dangling.
std::array<opcode_info, 256> to_infos(const std::array<opcode_row, 256>& rows) {
    std::array<opcode_info, 256> out{};
    for (int i = 0; i < 256; ++i) {
        const opcode_row& r = rows[i];
        out[i] = opcode_info{r.mnemonic.c_str(), r.length, r.kind, r.cond, r.body.c_str()};
    }
    return out;
}

const std::array<opcode_row, 256>& plain_rows() {
    // Built on the first call and kept until the program ends, which is what the pointers taken by
    // to_infos rely on.
    static const std::array<opcode_row, 256> rows = build_plain_rows();
    return rows;
}
const std::array<opcode_row, 256>& cb_rows() {
    static const std::array<opcode_row, 256> rows = build_cb_rows();
    return rows;
}

// The search goes on behind the inserted value, so a value that contains the key is not expanded
// again. The key must not be empty, or the loop would not end.
void replace_all(std::string& text, const std::string& key, const std::string& value) {
    for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size())) {
        text.replace(pos, key.size(), value);
    }
}

// Writes the sign even for positive values, so that "SP{e}" reads SP+0x05; 0xFE gives -0x02.
// Negating as an int lets 0x80 come out as -0x80.
std::string signed_offset(uint8_t byte) {
    int v = static_cast<int8_t>(byte);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s0x%02X", v < 0 ? "-" : "+", v < 0 ? -v : v);
    return buf;
}

// Fills the placeholders shared by mnemonics and templates.
std::string fill(std::string text, const instruction& ins) {
    // The low byte comes first: 0x34 0x12 is 0x1234.
    uint16_t nn = static_cast<uint16_t>(ins.bytes[1] | ins.bytes[2] << 8);
    // {pc} becomes a whole statement, {next} only the address. The braces belong to each key, so
    // {n} does not match inside {nn} or {next}.
    replace_all(text, "{pc}", "ctx->pc = " + hex4(ins.next()) + ";");
    replace_all(text, "{next}", hex4(ins.next()));
    replace_all(text, "{addr}", hex4(ins.address));
    replace_all(text, "{op1}", hex4(static_cast<uint16_t>(ins.address + 1)));
    replace_all(text, "{opcode}", hex2(ins.bytes[0]));
    replace_all(text, "{nn}", hex4(nn));
    // Operand 0x44 becomes 0xFF44.
    replace_all(text, "{ffn}", hex4(static_cast<uint16_t>(0xFF00 | ins.bytes[1])));
    replace_all(text, "{n}", hex2(ins.bytes[1]));
    replace_all(text, "{e}", signed_offset(ins.bytes[1]));
    replace_all(text, "{target}", hex4(ins.target));
    return text;
}

}  // namespace

// The returned reference stays valid until the program ends, so decode() can keep its address in
// the instruction. A uint8_t index cannot leave the table.
const opcode_info& opcode_table(uint8_t opcode) {
    static const std::array<opcode_info, 256> infos = to_infos(plain_rows());
    return infos[opcode];
}

// Indexed by the byte after 0xCB, not by the prefix itself.
const opcode_info& cb_table(uint8_t opcode) {
    static const std::array<opcode_info, 256> infos = to_infos(cb_rows());
    return infos[opcode];
}

// Text beyond 31 characters would be cut off. The format must take exactly one unsigned int.
std::string formatted(const char* format, unsigned value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Pads to four digits, so 0x0A prints as 0x000A.
std::string hex4(uint16_t value) {
    return formatted("0x%04X", value);
}

std::string hex2(uint8_t value) {
    return formatted("0x%02X", value);
}

const char* condition_expression(int cond) {
    static const char* const exprs[4] = {"!ctx->f_z", "ctx->f_z", "!ctx->f_c", "ctx->f_c"};
    // An index outside 0-3 gives "true", so the result can be put into an if in either case.
    return cond >= 0 && cond < 4 ? exprs[cond] : "true";
}

bool instruction::jumps() const {
    switch (info->kind) {
    case flow::jr: case flow::jr_cc: case flow::jp: case flow::jp_cc:
        return true;
    default:
        return false;
    }
}

bool instruction::calls() const {
    return info->kind == flow::call || info->kind == flow::call_cc || info->kind == flow::rst;
}

// Covers exactly the kinds for which decode() sets target; a new kind with a target needs changes
// in both places.
bool instruction::transfers() const {
    return jumps() || calls();
}

// Only unconditional departures end a path. Calls, conditional transfers, HALT, STOP and unused
// opcodes do not, so the address after them still counts as reachable.
bool instruction::ends_path() const {
    switch (info->kind) {
    case flow::jr: case flow::jp: case flow::ret: case flow::reti: case flow::jp_hl:
        return true;
    default:
        return false;
    }
}

std::string instruction::text() const {
    return fill(info->mnemonic, *this);
}

// Returns nothing when a byte is unavailable or the instruction would run past 0xFFFF, so a result
// has all its bytes.
std::optional<instruction> decode(const byte_source& source, uint16_t address) {
    auto first = source.byte_at(address);
    if (!first) return std::nullopt;
    instruction ins;
    ins.address = address;
    ins.bytes[0] = *first;
    ins.info = &opcode_table(*first);
    ins.length = ins.info->length;
    for (int i = 1; i < ins.length; ++i) {
        auto b = source.byte_at(static_cast<uint16_t>(address + i));
        // The address passed to byte_at wraps, so a source could well supply a byte from 0x0000.
        // The sum in 32 bits rejects that: a three-byte instruction at 0xFFFE fails at i = 2.
        if (!b || static_cast<uint32_t>(address) + i > 0xFFFF) return std::nullopt;
        ins.bytes[i] = *b;
    }
    // Must follow the loop, which fetched the second byte. ins.length stays right because the CB
    // rows have length 2 as well.
    if (*first == 0xCB) {
        ins.prefixed = true;
        ins.info = &cb_table(ins.bytes[1]);
    }
    switch (ins.info->kind) {
    case flow::jr: case flow::jr_cc:
        // The offset counts from the next instruction: JR at 0x0150 with 0xFE gives 0x0152 - 2 =
        // 0x0150, a jump to itself. The cast wraps the result to 16 bits.
        ins.target = static_cast<uint16_t>(ins.next() + static_cast<int8_t>(ins.bytes[1]));
        break;
    case flow::jp: case flow::jp_cc: case flow::call: case flow::call_cc:
        ins.target = static_cast<uint16_t>(ins.bytes[1] | ins.bytes[2] << 8);
        break;
    case flow::rst:
        // Bits 3-5 of the opcode are the address itself, so 0xFF goes to 0x38.
        ins.target = static_cast<uint16_t>(ins.bytes[0] & 0x38);
        break;
    default:
        break;
    }
    return ins;
}

// Gives only the taken path for a conditional transfer; the condition is not part of the text.
std::string fill_template(const instruction& ins) {
    return fill(ins.info->body, ins);
}

}  // namespace rc
