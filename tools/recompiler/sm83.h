// SM83 instruction decoding and the per-instruction templates of generated code.
//
// The translator knows every opcode through two tables of 256 entries (the
// plain opcodes and the ones after the 0xCB prefix): length, mnemonic, how
// control leaves the instruction, and the C++ template of its work. The
// templates use placeholders that the emitter fills with the constants of one
// decoded instruction (see fill_template).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rc {

// How control leaves an instruction.
enum class flow : uint8_t {
    next,      // falls through to the next instruction
    jr,        // JR e
    jr_cc,     // JR cc,e
    jp,        // JP nn
    jp_cc,     // JP cc,nn
    call,      // CALL nn
    call_cc,   // CALL cc,nn
    rst,       // RST n
    ret,       // RET
    ret_cc,    // RET cc
    reti,      // RETI
    jp_hl,     // JP (HL)
    halt,      // HALT
    stop,      // STOP (two bytes)
    breakpoint,  // LD B,B: falls through unless the test breakpoint is on
    unused,    // one of the eleven unused opcodes
};

// Condition codes in opcode order (bits 3-4): NZ, Z, NC, C.
constexpr int cond_none = -1;

struct opcode_info {
    const char* mnemonic;  // with {n}, {nn}, {e} for immediates
    uint8_t length;        // bytes, including a 0xCB prefix and its second byte
    flow kind;
    int8_t cond;           // condition code or cond_none
    const char* body;      // template of the instruction's work, see fill_template
};

// Info of a plain opcode, or of the opcode after 0xCB.
const opcode_info& opcode_table(uint8_t opcode);
const opcode_info& cb_table(uint8_t opcode);

// Reads a byte of the space being decoded; nullopt outside it.
struct byte_source {
    virtual ~byte_source() = default;
    virtual std::optional<uint8_t> byte_at(uint16_t address) const = 0;
};

// One decoded instruction.
struct instruction {
    uint16_t address = 0;
    uint8_t bytes[3] = {0, 0, 0};
    uint8_t length = 1;
    const opcode_info* info = nullptr;
    bool prefixed = false;   // a 0xCB instruction
    uint16_t target = 0;     // JR/JP/CALL target, RST vector
    uint16_t next() const { return static_cast<uint16_t>(address + length); }
    uint8_t opcode() const { return bytes[0]; }
    bool jumps() const;       // JR, JP and their conditional forms
    bool calls() const;       // CALL, CALL cc, RST
    bool transfers() const;   // has a static target: jumps or calls
    bool ends_path() const;   // no fall-through successor (an unused opcode has one: it runs as a NOP)
    std::string text() const; // mnemonic with its operands, for comments
};

// Decodes the instruction at `address`; nullopt when its bytes run out of
// the space (an instruction that would cross the end is not decoded).
std::optional<instruction> decode(const byte_source& source, uint16_t address);

// The C++ code of one instruction's work: the template of its opcode with
// the instruction's constants filled in. Placeholders:
//   {next} {addr} {op1} {n} {nn} {target} {vector}: constants (hex)
//   {cond}: the condition expression of a conditional transfer
std::string fill_template(const instruction& ins);

// Condition expression for a condition code (0 NZ, 1 Z, 2 NC, 3 C).
const char* condition_expression(int cond);

std::string hex4(uint16_t value);   // "0x01AF"
std::string hex2(uint8_t value);    // "0x0F"
// One number formatted by a printf format ("L_%04x", "%02x", ...).
std::string formatted(const char* format, unsigned value);

}  // namespace rc
