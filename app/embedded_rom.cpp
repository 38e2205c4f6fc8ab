// The embedded image is linked in as constant data: the assembler includes
// the file that the build prepared (PQ_EMBEDDED_IMAGE_PATH) byte for byte.
#include "app/embedded_rom.h"

#include <cstdio>

#include "persist/persist.h"

#ifndef PQ_EMBEDDED_IMAGE_PATH
#error "PQ_EMBEDDED_IMAGE_PATH must name the image to embed"
#endif

asm(".section .rodata\n"
    ".balign 64\n"
    ".local pq_embedded_image\n"
    "pq_embedded_image:\n"
    ".incbin \"" PQ_EMBEDDED_IMAGE_PATH "\"\n"
    ".local pq_embedded_image_end\n"
    "pq_embedded_image_end:\n"
    ".previous\n");

extern "C" const uint8_t pq_embedded_image[];
extern "C" const uint8_t pq_embedded_image_end[];

namespace {

// The configuration of the embedded cartridge: a CGB-only cartridge, run on
// the CGB model with audio and serial on.
constexpr runtime_config embedded_config = [] {
    runtime_config config{};
    config.model = model_cgb;
    config.cart_supports_cgb = 1;
    config.cart_cgb_only = 1;
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    return config;
}();

}  // namespace

const uint8_t* embedded_rom_data() {
    return pq_embedded_image;
}

uint64_t embedded_rom_size() {
    return static_cast<uint64_t>(pq_embedded_image_end - pq_embedded_image);
}

bool embedded_rom_is_standin() {
    return PQ_EMBEDDED_IMAGE_IS_STANDIN != 0;
}

const runtime_config* default_runtime_config() {
    return &embedded_config;
}

bool install_embedded_rom(machine_context* ctx) {
    if (ctx == nullptr) {
        return false;
    }
    if (!context_load_rom(ctx, embedded_rom_data(), embedded_rom_size())) {
        std::fprintf(stderr, "Failed to attach the embedded cartridge image\n");
        return false;
    }
    context_reset(ctx, true);
    return true;
}
