// Shared by the dispatch loop and the interpreter; not part of the engine's
// interface.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/context.h"

// High RAM, the only memory the CPU reaches during an OAM DMA.
constexpr uint16_t hram_first = 0xFF80;
constexpr uint16_t hram_last = 0xFFFE;

constexpr bool in_hram(uint16_t address) {
    return address >= hram_first && address <= hram_last;
}

// The standard OAM-DMA wait routine that games copy to FF80: LDH (0x46),A;
// LD A,0x28; DEC A; JR NZ,-3; RET. Its later entry points start at bytes 2
// and 4.
constexpr uint8_t hram_dma_routine[] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint32_t hram_dma_routine_length = sizeof(hram_dma_routine);

// One dispatch pass or interpreted instruction counted toward the instruction
// limit. True when the limit has been reached: `stopped` is raised and the
// caller returns, so the run ends through the program's normal exit path.
static inline bool exec_limit_reached(machine_context* ctx) {
    return instruction_limit != 0 && count_instruction_limit(ctx, limit_site::engine);
}
