// The cartridge image built into the program: the game image given to the
// build, or the stand-in cartridge when none was given.
#pragma once

#include <cstdint>

#include "core/context.h"

// Every image the program embeds has this size (32 banks of 16 KiB).
constexpr uint64_t embedded_rom_expected_size = 0x80000;

const uint8_t* embedded_rom_data();
uint64_t embedded_rom_size();
// True when the embedded image is the stand-in cartridge.
bool embedded_rom_is_standin();

// Attaches the embedded image to `ctx` (the attach takes the controller type
// from the image's header and loads battery RAM and clock data through the
// host callbacks already installed) and resets the context with power-on
// values.
// False, with a message, when the image could not be attached.
bool install_embedded_rom(machine_context* ctx);
