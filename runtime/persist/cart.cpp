// Cartridge attach and external RAM.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "mods/mods.h"
#include "persist/persist.h"

namespace {

constexpr uint64_t rom_bank_bytes = 0x4000;
constexpr size_t title_capacity = sizeof(machine_context::title);

// Built-in RAM of the MBC2 controller.
constexpr uint64_t mbc2_ram_bytes = 512;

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

// Cartridge types whose controller carries separate RAM chips (MBC2 RAM is
// built in and needs no size code).
bool cart_announces_ram(uint8_t type) {
    switch (type) {
    case 0x02: case 0x03: case 0x08: case 0x09: case 0x10: case 0x12: case 0x13:
    case 0x1A: case 0x1B: case 0x1D: case 0x1E:
        return true;
    default:
        return false;
    }
}

// The checks an image must pass before anything of the context changes.
bool image_acceptable(const uint8_t* image, uint64_t size) {
    if (!image || size == 0 || size % rom_bank_bytes != 0) {
        std::fprintf(stderr, "[KELP] Refusing cartridge image: size %llu is not a whole number of 16 KiB banks\n",
                     static_cast<unsigned long long>(size));
        return false;
    }
    const uint8_t type = image[header_cart_type];
    if (mbc_class_of(type) == mbc_class::unsupported) {
        std::fprintf(stderr, "[KELP] Refusing cartridge image: cartridge type 0x%02X is not supported\n", type);
        return false;
    }
    const uint8_t ram_code = image[header_ram_size];
    if (cart_announces_ram(type) && external_ram_bytes(type, ram_code) == 0) {
        std::fprintf(stderr,
                     "[KELP] Refusing cartridge image: cartridge type 0x%02X has RAM but RAM size code 0x%02X gives none\n",
                     type, ram_code);
        return false;
    }
    return true;
}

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

bool context_load_rom(machine_context* ctx, const uint8_t* image, uint64_t size) {
    if (!ctx || !image_acceptable(image, size)) return false;
    data_mod_unload(ctx);
    std::free(ctx->rom);
    ctx->rom = static_cast<uint8_t*>(std::malloc(size));
    ctx->cart_has_clock = 0;
    if (!ctx->rom) {
        ctx->rom_size = 0;
        std::fprintf(stderr, "[KELP] Out of memory attaching a cartridge image of %llu bytes\n",
                     static_cast<unsigned long long>(size));
        return false;
    }
    std::memcpy(ctx->rom, image, size);
    ctx->rom_size = size;
    rtc_reset(ctx);
    const uint8_t type = image[header_cart_type];
    ctx->mbc_type = type;
    ctx->cart_has_clock = cart_has_rtc(type);
    ctx->mbc1_multicart = mbc_class_of(type) == mbc_class::mbc1 && is_mbc1_multicart(ctx->rom, ctx->rom_size);
    attach_external_ram(ctx, type, image[header_ram_size]);
    return true;
}

void context_set_title(machine_context* ctx, const char* name) {
    if (!ctx) return;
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
