// Cartridge attach and external RAM.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "mods/mods.h"
#include "persist/persist.h"

namespace {

// Copies a cartridge image into the machine context and sets it up from two header bytes, the
// cartridge type and the RAM code. The type picks the controller flags, and both together size the
// external RAM, which is freed and allocated anew. Battery-backed types then have their saved RAM
// and clock state loaded into the new buffer.
constexpr size_t title_capacity = sizeof(machine_context::title);

// Built-in RAM of the MBC2 controller.
constexpr uint64_t mbc2_ram_bytes = 512;

// The type is tested first because types 0x05 and 0x06 get 512 bytes whatever the RAM code says.
// An unlisted code gives 0, meaning no RAM.
uint64_t external_ram_bytes(uint8_t type, uint8_t ram_code) {
    if (type == 0x05 || type == 0x06) return mbc2_ram_bytes;
    switch (ram_code) {
    case 0x01: return 2048;
    case 0x02: return 8192;
    case 0x03: return 32768;
    case 0x04: return 131072;
    case 0x05: return 65536;
    default: return 0;
    }
}

// Pointer and size are cleared up front, so both early returns leave a null buffer with size 0.
void attach_external_ram(machine_context* ctx, uint8_t type, uint8_t ram_code) {
    std::free(ctx->eram);
    ctx->eram = nullptr;
    ctx->eram_size = 0;
    const uint64_t size = external_ram_bytes(type, ram_code);
    if (size == 0) return;
    ctx->eram = static_cast<uint8_t*>(std::calloc(1, size));
    if (!ctx->eram) return;
    ctx->eram_size = size;
    std::printf("[KELP] Allocated %zu bytes for External RAM\n", static_cast<size_t>(size));
    if (cart_has_battery(type)) {
        load_battery_ram(ctx);
        load_rtc_state(ctx);
    }
}

}  // namespace

// `image` must not point into ctx->rom, which is freed before the copy. An allocation failure
// returns false with the previous ROM already gone.
bool context_load_rom(machine_context* ctx, const uint8_t* image, uint64_t size) {
    if (!ctx || (!image && size > 0)) return false;
    data_mod_unload(ctx);
    std::free(ctx->rom);
    // At least one byte is requested because malloc(0) may return null, which would look like a
    // failure.
    ctx->rom = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
    if (!ctx->rom) {
        ctx->rom_size = 0;
        ctx->cart_has_clock = 0;
        std::fprintf(stderr, "[KELP] Out of memory attaching a cartridge image of %llu bytes\n",
                     static_cast<unsigned long long>(size));
        return false;
    }
    if (size > 0) std::memcpy(ctx->rom, image, size);
    ctx->rom_size = size;
    rtc_reset(ctx);
    // Without a complete header the controller and the RAM stay as they were.
    if (size <= header_ram_size) return true;
    const uint8_t type = image[header_cart_type];
    ctx->mbc_type = type;
    ctx->cart_has_clock = cart_has_rtc(type);
    ctx->mbc1_multicart = mbc_class_of(type) == mbc_class::mbc1 && is_mbc1_multicart(ctx->rom, ctx->rom_size);
    if (mbc_class_of(type) == mbc_class::unsupported) {
        std::fprintf(stderr, "[KELP] Cartridge type 0x%02X has no controller model here: it runs as plain ROM\n",
                     type);
    }
    attach_external_ram(ctx, type, image[header_ram_size]);
    return true;
}

void context_set_title(machine_context* ctx, const char* name) {
    if (!ctx) return;
    // Clearing everything and copying at most capacity - 1 bytes keeps a terminator even when a
    // long name is cut.
    std::memset(ctx->title, 0, title_capacity);
    if (name && *name) std::strncpy(ctx->title, name, title_capacity - 1);
}

bool cart_has_battery(uint8_t type) {
    switch (type) {
    case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10: case 0x13:
    case 0x1B: case 0x1E: case 0x22: case 0xFF:
        return true;
    default:
        return false;
    }
}

bool cart_has_rtc(uint8_t type) { return type == 0x0F || type == 0x10; }
