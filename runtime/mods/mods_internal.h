// Helpers shared by the files of the data mods and extension host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mods/mods.h"

// An offset or size as the mod messages write it: "0x170".
std::string mod_hex(uint64_t value);
// A count of bytes in words: "1 byte", "2 bytes".
std::string mod_byte_count(uint64_t n);

// Writes `length` bytes to a staging file beside `path` (the name extended by
// ".tmp-v1"), commits it to disk and moves it over `path`. On any failure the
// staging file is removed, the file at `path` stays as it was, and the answer
// is false; nothing is printed. Paths of 4,088 characters or more are refused.
bool replace_file_with(const char* path, const void* bytes, size_t length);

// Brackets the module and extension callbacks of one host operation. A
// deactivation asked for inside them is carried out by the outermost end,
// once nothing uses the instance any more.
void port_begin_callbacks(port_module* instance);
void port_end_callbacks(machine_context* ctx, port_module* instance);

// Offset of a guest address in its block for the RAM spaces 1-3 (cartridge
// RAM, work RAM bank 0, work RAM banks 1-7); false when the address lies
// outside the space's window or the bank is not one of the space's. The
// offset is not checked against the block's size.
bool ram_space_offset(uint32_t space, uint16_t bank, uint16_t address, uint64_t* offset);
