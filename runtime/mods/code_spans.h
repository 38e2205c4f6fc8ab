// The cartridge image bytes that the linked translation runs as
// instructions. Translated code holds those bytes as constants, so a data
// mod that replaces any of them is not seen by translated code, only by the
// interpreter; the program says so when it loads such a mod.
#pragma once

#include <cstddef>
#include <cstdint>

// `length` bytes of the image from `rom_offset` (bank * 0x4000 plus the
// address within the bank's window).
struct translated_code_span {
    uint32_t rom_offset;
    uint32_t length;
};

// The spans of the linked translation, in ascending order of offset, apart
// from one another (touching spans are one). The runtime holds a weak
// definition that gives none; a translation's code_spans.cpp defines the
// real one, which replaces it at link time.
const translated_code_span* translated_code_spans(size_t* count);
