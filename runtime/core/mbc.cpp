// Cartridge controllers: register writes and the ROM bank mapping.
#include <cstring>

#include "core/bus.h"

namespace {

// Turns cartridge register writes into bank numbers, and CPU addresses below 8000 into offsets in
// the ROM image. `mbc_write` picks a handler by controller class, and the handler stores the raw
// register fields. After a bank change, `recompute_rom_bank` refreshes the cached `rom_bank` for
// 4000-7FFF. `rom_bank_by_controller` derives the bank from those fields and wraps it to the image
// size, while `rom_offset_for_address` adds the position inside the bank. Handlers must therefore
// update their fields before recomputing.
constexpr uint32_t rom_bank_bytes = 0x4000;
constexpr uint16_t rom_high_start = 0x4000;

// The header logo at 0x104-0x133, and where an MBC1 multicart repeats it
// (the header of the game in bank 16).
constexpr uint64_t logo_offset = 0x104;
constexpr uint64_t logo_bytes = 48;
constexpr uint64_t multicart_logo_offset = 0x40104;

// Only the low nibble counts: 0x0A and 0x1A enable RAM, any other low nibble disables it.
uint8_t ram_enable_value(uint8_t v) { return (v & 0x0F) == 0x0A ? 1 : 0; }

void recompute_rom_bank(machine_context* ctx) { ctx->rom_bank = rom_bank_for_address(ctx, rom_high_start); }

uint32_t mbc1_bank(const machine_context* ctx, uint16_t a) {
    // The upper two bits sit above five low bits, or above four on a multicart: a value of 2 adds
    // bank 64 or bank 32.
    const uint32_t upper = (ctx->rom_bank_upper & 3u) << (ctx->mbc1_multicart ? 4 : 5);
    // Mode 1 lets the upper bits move the 0000-3FFF area as well; otherwise it stays at bank 0.
    if (a < rom_high_start) return ctx->mbc_mode == 1 ? upper : 0;
    const uint32_t low5 = ctx->rom_bank_low & 0x1Fu;
    uint32_t low = low5;
    // The zero test sees all five bits, before the multicart mask. A low value of 0 with upper 1
    // gives bank 33, or 17 on a multicart, but 0x10 on a multicart passes the test and masks to 0,
    // giving bank 16.
    if (low5 == 0) {
        low = 1;
    } else if (ctx->mbc1_multicart) {
        low = low5 & 0x0F;
    }
    return upper | low;
}

uint32_t nonzero_bank(uint32_t bank) { return bank == 0 ? 1 : bank; }

uint32_t high_bank(const machine_context* ctx) {
    switch (mbc_class_of(ctx->mbc_type)) {
    case mbc_class::mbc2: return nonzero_bank(ctx->rom_bank_low & 0x0Fu);
    case mbc_class::mbc3: return nonzero_bank(ctx->rom_bank_low & 0x7Fu);
    // Nine bits with no zero adjustment, so bank 0 can appear at 4000. Upper 1 and low 5 give bank
    // 261.
    case mbc_class::mbc5: return (ctx->rom_bank_upper & 1u) * 256 + ctx->rom_bank_low;
    case mbc_class::none: return 1;
    // Unsupported controllers use the number that `plain_write` put straight into `rom_bank`.
    default: return ctx->rom_bank;
    }
}

void mbc1_write(machine_context* ctx, uint16_t a, uint8_t v) {
    if (a < 0x2000) {
        ctx->ram_enabled = ram_enable_value(v);
    } else if (a < 0x4000) {
        ctx->rom_bank_low = v & 0x1F;
    } else if (a < 0x6000) {
        ctx->rom_bank_upper = v & 0x03;
        // The same two bits serve as RAM bank only in mode 1; in mode 0 the RAM bank stays 0.
        if (ctx->mbc_mode == 1) ctx->ram_bank = ctx->rom_bank_upper;
    } else {
        ctx->mbc_mode = v & 1;
        // A mode change must derive the RAM bank again, since the upper bits may have been written
        // under the other mode.
        ctx->ram_bank = ctx->mbc_mode == 1 ? ctx->rom_bank_upper : 0;
    }
    recompute_rom_bank(ctx);
}

void mbc2_write(machine_context* ctx, uint16_t a, uint8_t v) {
    if (a >= 0x4000) return;
    // Address bit 8 chooses the register: a write to 2100 sets the ROM bank, one to 2000 the RAM
    // enable.
    if (a & 0x0100) {
        ctx->rom_bank_low = v & 0x0F;
        recompute_rom_bank(ctx);
    } else {
        ctx->ram_enabled = ram_enable_value(v);
    }
}

// The clock latch: 0 arms it, a following 1 copies the live registers.
void mbc3_latch_write(machine_context* ctx, uint8_t v) {
    if (ctx->rtc.latch_state == 0) {
        ctx->rtc.latch_state = v == 0 ? 1 : 0;
        return;
    }
    // Whatever follows the arming 0 ends the sequence, so the copy needs a 1 as the very next
    // latch write. The clock keeps running in the live registers while the latched ones hold
    // still.
    if (v == 1) {
        ctx->rtc.latched_s = ctx->rtc.s;
        ctx->rtc.latched_m = ctx->rtc.m;
        ctx->rtc.latched_h = ctx->rtc.h;
        ctx->rtc.latched_dl = ctx->rtc.dl;
        ctx->rtc.latched_dh = ctx->rtc.dh;
    }
    ctx->rtc.latch_state = 0;
}

void mbc3_write(machine_context* ctx, uint16_t a, uint8_t v) {
    if (a < 0x2000) {
        ctx->ram_enabled = ram_enable_value(v);
    } else if (a < 0x4000) {
        ctx->rom_bank_low = v & 0x7F;
        recompute_rom_bank(ctx);
    } else if (a < 0x6000) {
        // Values 0-3 select a RAM bank and 8-12 a clock register. Others change neither, so the
        // previous selection remains.
        if (v <= 3) {
            ctx->rtc_mode = 0;
            ctx->ram_bank = v;
        } else if (v >= 8 && v <= 12) {
            ctx->rtc_mode = 1;
            ctx->rtc_reg = v;
        }
    } else {
        mbc3_latch_write(ctx, v);
    }
}

void mbc5_write(machine_context* ctx, uint16_t a, uint8_t v) {
    if (a < 0x2000) {
        ctx->ram_enabled = ram_enable_value(v);
    } else if (a < 0x3000) {
        ctx->rom_bank_low = v;
        recompute_rom_bank(ctx);
    } else if (a < 0x4000) {
        ctx->rom_bank_upper = v & 1;
        recompute_rom_bank(ctx);
    } else if (a < 0x6000) {
        ctx->ram_bank = v & 0x0F;
    }
}

// Cartridges without a (supported) controller: a bank number is kept, but the
// mapping stays as the class says.
void plain_write(machine_context* ctx, uint16_t a, uint8_t v) {
    if (a < 0x2000 || a >= 0x4000) return;
    ctx->rom_bank_low = v & 0x1F;
    ctx->rom_bank = static_cast<uint16_t>(nonzero_bank(v & 0x1Fu));
}

}  // namespace

// Types outside the listed ranges, such as 0x20, come out as unsupported and take the default
// branches of `mbc_write` and `high_bank`.
mbc_class mbc_class_of(uint8_t mbc_type) {
    if (is_mbc1_type(mbc_type)) return mbc_class::mbc1;
    if (mbc_type == 0x05 || mbc_type == 0x06) return mbc_class::mbc2;
    if (mbc_type >= 0x0F && mbc_type <= 0x13) return mbc_class::mbc3;
    if (mbc_type >= 0x19 && mbc_type <= 0x1E) return mbc_class::mbc5;
    if (mbc_type == 0x00 || mbc_type == 0x08 || mbc_type == 0x09) return mbc_class::none;
    return mbc_class::unsupported;
}

void mbc_write(machine_context* ctx, uint16_t a, uint8_t v) {
    switch (mbc_class_of(ctx->mbc_type)) {
    case mbc_class::mbc1: mbc1_write(ctx, a, v); break;
    case mbc_class::mbc2: mbc2_write(ctx, a, v); break;
    case mbc_class::mbc3: mbc3_write(ctx, a, v); break;
    case mbc_class::mbc5: mbc5_write(ctx, a, v); break;
    default: plain_write(ctx, a, v); break;
    }
}

uint64_t rom_bank_count(const machine_context* ctx) {
    // Rounds up, so a partial last bank counts: 0x4001 bytes make 2 banks.
    return ctx ? (ctx->rom_size + rom_bank_bytes - 1) / rom_bank_bytes : 0;
}

uint16_t rom_bank_wrap(const machine_context* ctx, uint32_t bank) {
    const uint64_t banks = rom_bank_count(ctx);
    // No ROM means no banks, and the remainder below would divide by zero.
    if (banks == 0) return 0;
    // Images come in powers of two banks; the mask is the same remainder.
    if ((banks & (banks - 1)) == 0) return static_cast<uint16_t>(bank & (banks - 1));
    // With 72 banks, bank 80 becomes 8.
    return static_cast<uint16_t>(bank % banks);
}

uint16_t rom_bank_by_controller(const machine_context* ctx, uint16_t a) {
    if (!ctx || a >= 0x8000) return 0;
    // MBC1 is handled for both halves because its mode can also move the lower one; the others
    // keep bank 0 there.
    if (mbc_class_of(ctx->mbc_type) == mbc_class::mbc1) return rom_bank_wrap(ctx, mbc1_bank(ctx, a));
    if (a < rom_high_start) return rom_bank_wrap(ctx, 0);
    return rom_bank_wrap(ctx, high_bank(ctx));
}

bool rom_offset_for_address(const machine_context* ctx, uint16_t a, uint64_t* offset) {
    if (!ctx || !offset || a >= 0x8000) return false;
    // Bank 3 at address 4567 gives 0xC000 + 0x0567 = 0xC567.
    const uint64_t o = uint64_t{rom_bank_for_address(ctx, a)} * rom_bank_bytes + (a & 0x3FFFu);
    // A partial last bank can put the offset past the image, so it is checked even after wrapping.
    // `*offset` is left untouched on failure.
    if (!ctx->rom || o >= ctx->rom_size) return false;
    *offset = o;
    return true;
}

// The logo of bank 16 equals the image's own header logo. A blank logo area
// (one repeated byte, as in images built without a logo) never counts.
bool is_mbc1_multicart(const uint8_t* image, uint64_t size) {
    // The second logo lies further on, so this one size check covers both reads.
    if (!image || size < multicart_logo_offset + logo_bytes) return false;
    const uint8_t* logo = image + logo_offset;
    bool blank = true;
    for (uint64_t i = 1; i < logo_bytes; ++i) blank = blank && logo[i] == logo[0];
    if (blank) return false;
    return std::memcmp(image + multicart_logo_offset, logo, logo_bytes) == 0;
}
