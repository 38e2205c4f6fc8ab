// Memory readers: copies out of the machine's memory blocks by memory space,
// bank and guest address. They advance no clock, switch no bank and ignore
// the cartridge's RAM-enable state and bank registers.
//
//   space 0  cartridge ROM    bank 0: 0000-3FFF, bank n: 4000-7FFF at n x 0x4000
//   space 1  cartridge RAM    A000-BFFF, bank n at n x 0x2000
//   space 2  work RAM bank 0  C000-CFFF, bank 0 only
//   space 3  work RAM 1-7     D000-DFFF, bank n at n x 0x1000
//   space 4  clock registers  banks 8-12 (s, m, h, dl, dh), one byte, any address
//
// A read may run past the end of its address window while it stays inside
// its block. No read writes the destination unless it succeeds.
#include <cstring>

#include "mods/mods.h"
#include "mods/mods_internal.h"

namespace {

constexpr uint16_t rom_bank0_end = 0x4000;
constexpr uint16_t rom_banked_start = 0x4000;
constexpr uint16_t rom_banked_end = 0x8000;
constexpr uint64_t rom_bank_bytes = 0x4000;
constexpr uint16_t cart_ram_start = 0xA000;
constexpr uint16_t cart_ram_end = 0xC000;
constexpr uint64_t cart_ram_bank_bytes = 0x2000;
constexpr uint16_t wram0_start = 0xC000;
constexpr uint16_t wram0_end = 0xD000;
constexpr uint16_t wram_banked_start = 0xD000;
constexpr uint16_t wram_banked_end = 0xE000;
constexpr uint64_t wram_bank_bytes = 0x1000;
constexpr uint16_t first_rtc_register = 8;
constexpr uint16_t last_rtc_register = 12;
constexpr uint64_t guest_address_space = 0x10000;

// Image offset of a ROM address in a bank; false when the address lies
// outside the bank's window.
bool rom_offset(uint16_t bank, uint16_t address, uint64_t* offset) {
    if (bank == 0) {
        if (address >= rom_bank0_end) return false;
        *offset = address;
        return true;
    }
    if (address < rom_banked_start || address >= rom_banked_end) return false;
    *offset = bank * rom_bank_bytes + (address - rom_banked_start);
    return true;
}

bool cart_ram_offset(uint16_t address, uint16_t bank, uint64_t* offset) {
    if (address < cart_ram_start || address >= cart_ram_end) return false;
    *offset = bank * cart_ram_bank_bytes + (address - cart_ram_start);
    return true;
}

// A block, its size and the offset of the read in it.
struct block_view {
    const uint8_t* block;
    uint64_t size;
    uint64_t offset;
};

// Spaces 1-3 of a live context.
bool resolve_ram(const machine_context* ctx, uint32_t space, uint16_t bank, uint16_t address, block_view* view) {
    if (!ram_space_offset(space, bank, address, &view->offset)) return false;
    view->block = space == space_cart_ram ? ctx->eram : ctx->wram;
    view->size = space == space_cart_ram ? ctx->eram_size : wram_size;
    return true;
}

bool copy_from_block(const block_view& view, uint8_t* destination, uint64_t length) {
    if (view.block == nullptr || view.offset > view.size || length > view.size - view.offset) return false;
    if (length > 0) std::memcpy(destination, view.block + view.offset, length);
    return true;
}

bool read_rtc_register(const machine_context* ctx, uint16_t bank, uint8_t* destination, uint64_t length) {
    if (length != 1 || bank < first_rtc_register || bank > last_rtc_register) return false;
    const uint8_t registers[] = {ctx->rtc.s, ctx->rtc.m, ctx->rtc.h, ctx->rtc.dl, ctx->rtc.dh};
    *destination = registers[bank - first_rtc_register];
    return true;
}

bool live_read(const machine_context* ctx, uint32_t space, uint16_t bank, uint16_t address, uint8_t* destination,
               uint64_t length, bool bypass_overlay) {
    if (ctx == nullptr || destination == nullptr || length == 0) return false;
    if (space == space_rom) {
        uint64_t offset = 0;
        if (!rom_offset(bank, address, &offset)) return false;
        return data_mod_copy_rom(ctx, offset, destination, length, bypass_overlay);
    }
    if (space == space_rtc) return read_rtc_register(ctx, bank, destination, length);
    block_view view{};
    if (!resolve_ram(ctx, space, bank, address, &view)) return false;
    return copy_from_block(view, destination, length);
}

access_status build_reader(memory_reader* out, machine_context* ctx, const char* identity, uint32_t kind,
                           memory_read_fn read) {
    if (out == nullptr || ctx == nullptr || identity == nullptr || ctx->rom == nullptr || ctx->wram == nullptr) {
        return access_invalid_argument;
    }
    *out = {memory_reader_abi, identity, kind, ctx, read};
    return access_ok;
}

}  // namespace

bool ram_space_offset(uint32_t space, uint16_t bank, uint16_t address, uint64_t* offset) {
    switch (space) {
    case space_cart_ram:
        return cart_ram_offset(address, bank, offset);
    case space_wram0:
        if (bank != 0 || address < wram0_start || address >= wram0_end) return false;
        *offset = uint64_t{address} - wram0_start;
        return true;
    case space_wram_banked:
        if (bank < 1 || bank > 7 || address < wram_banked_start || address >= wram_banked_end) return false;
        *offset = bank * wram_bank_bytes + (address - wram_banked_start);
        return true;
    default:
        return false;
    }
}

access_status port_reader_live(memory_reader* out, machine_context* ctx, const char* identity) {
    return build_reader(out, ctx, identity, reader_kind_live, live_memory_read);
}

access_status port_reader_raw_rom(memory_reader* out, machine_context* ctx, const char* identity) {
    return build_reader(out, ctx, identity, reader_kind_raw_rom, live_memory_read_raw_rom);
}

access_status port_reader_image(memory_reader* out, memory_image* image, const char* identity) {
    if (out == nullptr || image == nullptr || image->cart_ram == nullptr || image->cart_ram_size == 0 ||
        identity == nullptr) {
        return access_invalid_argument;
    }
    *out = {memory_reader_abi, identity, reader_kind_image, image, image_memory_read};
    return access_ok;
}

bool live_memory_read(void* ctx, uint32_t space, uint16_t bank, uint16_t address, uint8_t* destination,
                      uint64_t length) {
    return live_read(static_cast<const machine_context*>(ctx), space, bank, address, destination, length, false);
}

bool live_memory_read_raw_rom(void* ctx, uint32_t space, uint16_t bank, uint16_t address, uint8_t* destination,
                              uint64_t length) {
    return live_read(static_cast<const machine_context*>(ctx), space, bank, address, destination, length,
                     space == space_rom);
}

bool image_memory_read(void* source, uint32_t space, uint16_t bank, uint16_t address, uint8_t* destination,
                       uint64_t length) {
    const memory_image* image = static_cast<const memory_image*>(source);
    if (image == nullptr) return false;
    // A length of 0 inside the block succeeds; any other length needs a destination.
    if (destination == nullptr && length > 0) return false;
    block_view view{};
    if (space == space_cart_ram) {
        view = {image->cart_ram, image->cart_ram_size, 0};
        if (!cart_ram_offset(address, bank, &view.offset)) return false;
    } else if (space == space_rom) {
        view = {image->rom, image->rom_size, 0};
        if (!rom_offset(bank, address, &view.offset)) return false;
    } else {
        return false;
    }
    return copy_from_block(view, destination, length);
}

access_status memory_reader_read(const memory_reader* reader, const char* identity, uint32_t kind, uint32_t space,
                                 uint16_t bank, uint16_t address, uint8_t* destination, uint64_t length) {
    if (reader == nullptr || identity == nullptr || destination == nullptr || reader->read == nullptr ||
        reader->identity == nullptr || length == 0) {
        return access_invalid_argument;
    }
    if (reader->abi != memory_reader_abi) return access_abi_mismatch;
    if (std::strcmp(reader->identity, identity) != 0) return access_identity_mismatch;
    if (reader->kind != kind) return access_kind_mismatch;
    if (length > guest_address_space - address) return access_out_of_range;
    return reader->read(reader->source, space, bank, address, destination, length) ? access_ok : access_failed;
}
