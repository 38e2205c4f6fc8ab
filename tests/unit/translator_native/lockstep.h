// Lock step of translated code against the interpreter: two machines built
// from one image, one `step` each, and the complete machine state compared
// after every step. Used by the translator's tests and by the per-cartridge
// checker in tests/tools/translated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"

namespace lockstep {

// A machine with the image attached and reset, serial on, audio on unless
// asked otherwise; the CGB model when the header's CGB flag asks for it (or
// `force_cgb`), else the DMG model. Null when the machine cannot be made.
machine_context* make_machine(const std::vector<uint8_t>& image, bool force_cgb = false, bool audio = true);

// How much of the state a comparison reads: the record with the PPU's and
// APU's registers always; the memory blocks; the frame buffers too.
enum class depth { registers, memory, everything };

// The first difference between the two machines, as "<what>: <native> != <interpreted>",
// or an empty text.
std::string first_difference(const machine_context* native, const machine_context* interpreted, depth how);

// What one lock-step run saw of the native machine.
struct coverage {
    bool native_opcode[256] = {};
    bool native_cb[256] = {};
    bool taken[256] = {};       // conditional transfers, by opcode
    bool not_taken[256] = {};
    uint64_t steps = 0;
    uint64_t translated_steps = 0;    // steps that ran cartridge code translated
    uint64_t ram_steps = 0;           // steps that began outside the cartridge (RAM, I/O)
    uint64_t interrupts = 0;          // steps that began with an interrupt taken
    uint64_t dma_steps = 0;           // native steps while an OAM DMA ran
    uint64_t double_speed_steps = 0;
    uint64_t resets = 0;              // power cycles (`player` runs)
    std::vector<std::pair<uint16_t, uint16_t>> fallbacks;   // (bank, address) of dispatch-loop fallbacks
    uint64_t dma_fallbacks = 0;       // fallbacks while an OAM DMA was requested or ran (cartridge
                                      // code is interpreted then); not in `fallbacks`
};

struct result {
    std::string mismatch;   // empty when the machines agreed at every step
    coverage seen;
};

// What a player would do to go on with code that may hang anywhere (random
// code). `press_keys_in_stop`: every key pressed while the machine waits in
// STOP, none otherwise. `waits_for_ever`: halted with no interrupt enabled,
// or in STOP with neither interrupts nor a key group selected. `power_cycle`:
// the registers as at power-on, and work RAM and high RAM with new random
// contents drawn from `seed` (they hold no set values after power-on).
void press_keys_in_stop(machine_context* m);
bool waits_for_ever(const machine_context* m);
void power_cycle(machine_context* m, uint64_t seed);

// Where a machine that is given no key waits for ever: only an interrupt
// could move it on. A JR -2 loop is left only by an interrupt taken, which
// needs IME (or an EI that sets it at the next tick) and an enabled
// interrupt; HALT wakes on an enabled interrupt requested whatever IME;
// STOP as HALT, or on a key of a selected group. A JR -2 loop counts only
// where its two bytes are fetched as they stand for ever: no OAM DMA under
// way (a blocked fetch reads 0xFF), not in video RAM with the LCD on
// (mode 3 blocks it) or an HDMA under way. The wait as a text ("in HALT
// with no interrupt enabled"), or null while the machine may move on.
const char* rest_of(machine_context* m);

// Steps two machines in the same state, `native` with the translation and
// `interpreted` with the interpreter, until the native one reaches `stop_pc`
// (-1: none) or `max_steps` have run, noting what the native one ran in
// `seen`. Memory is compared every 16 steps and the frame buffers every
// 4,096, and everything at the end; registers after every step. The first
// difference with the last steps before it (bank:address opcode), or "".
// With `player`, both machines get what a player would do to go on: every
// key pressed for as long as they wait in STOP (none otherwise), and the
// power cycled (work RAM and high RAM with new random contents, the same
// for both) when they wait where nothing can wake them (halted with no
// interrupt enabled, or in STOP with neither interrupts nor a key group
// selected), or when the last 20,000 steps reached no address of the
// cartridge for the first time or were at one in fewer than 10% of them.
std::string run_pair(machine_context* native, machine_context* interpreted, int stop_pc, uint64_t max_steps,
                     coverage& seen, bool player = false);

// Steps both machines until the native one reaches `stop_pc` (or `max_steps`).
// Memory is compared every 16 steps and the frame buffers every 4,096, and
// everything at the end; registers after every step.
result run(const std::vector<uint8_t>& image, uint16_t stop_pc, uint64_t max_steps, bool force_cgb = false);

}  // namespace lockstep
