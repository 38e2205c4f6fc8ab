// The scene cartridges' command list (tests/carts/include/scene.inc) read
// back from the image, and a reference renderer that turns the described
// scene into the expected 160 x 144 picture. The renderer is written from
// the rules of the picture, pixel by pixel, and shares no code with the PPU.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scene_ref {

// Video memory and registers after the command list has run.
struct scene {
    bool cgb = false;            // CGB mode (header flag 0x80 or 0xC0)
    // A DMG cartridge on the CGB model, with the default colourisation of a
    // cartridge that is not first-party.
    bool compat = false;
    uint8_t vram[2][0x2000] = {};
    uint8_t oam[160] = {};
    uint8_t bg_palettes[64] = {};
    uint8_t obj_palettes[64] = {};
    uint8_t regs[0x80] = {};     // FF00-FF7F as the commands wrote them
};

// Reads the command list at 0x0400; false with a message on a malformed list.
bool load_scene(const std::vector<uint8_t>& image, scene* out, std::string* error);

// The expected picture, ARGB8888, row by row from the top.
std::vector<uint32_t> render(const scene& s);

}  // namespace scene_ref
