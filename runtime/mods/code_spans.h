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

// The image the linked translation was made from: its file name, size, the
// header's checksum (0x14D) and global checksum (0x14E-0x14F, high byte
// first) as they stand in it, and the 64-bit FNV-1a hash of all its bytes
// (offset basis 0xCBF29CE484222325, prime 0x100000001B3). A translation
// runs the instructions of that image whatever image the machine holds, so
// a tool that runs a translation against an image it is given checks with
// it that the image is that one.
struct translated_image_identity {
    const char* name;
    uint64_t size;
    uint8_t header_checksum;
    uint16_t global_checksum;
    uint64_t fnv1a;
};

// The linked translation's image; null when no translation is linked (the
// runtime's weak definition; a translation's code_spans.cpp defines the
// real one).
const translated_image_identity* translated_image();

// The identity of `size` bytes, named `name`, as a translation carries its
// image's; and whether two identities name the same image (the name aside).
translated_image_identity image_identity(const uint8_t* bytes, size_t size, const char* name);
bool same_image(const translated_image_identity& a, const translated_image_identity& b);
