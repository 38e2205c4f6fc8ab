// Small guest programs for the clock-path tests: a 32 KiB image without a
// controller whose entry jumps to `program_start`, and a writer of
// instruction bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace clock_paths {

constexpr uint16_t program_start = 0x0150;

struct program_builder {
    std::vector<uint8_t>& image;
    uint16_t at;

    void put(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) image[at++] = b;
    }
    // LD A,value; LDH (register),A
    void write_io(uint8_t reg, uint8_t value) { put({0x3E, value, 0xE0, reg}); }
};

inline std::vector<uint8_t> blank_image(bool cgb) {
    std::vector<uint8_t> image(0x8000, 0x00);
    image[0x100] = 0x00;  // NOP; JP program_start
    image[0x101] = 0xC3;
    image[0x102] = program_start & 0xFF;
    image[0x103] = program_start >> 8;
    image[0x143] = cgb ? 0x80 : 0x00;
    return image;
}

}  // namespace clock_paths
