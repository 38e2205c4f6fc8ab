// Cartridge controllers on synthetic images whose every bank starts with its
// own number: ROM bank switching, external RAM enable and banking, the MBC2
// nibble RAM, the MBC3 clock registers and latch, MBC5 nine-bit banks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_support.h"

namespace {

using namespace core_test;

// Exercises the cartridge controllers by writing to their registers through the bus and reading
// back which bank appears. Most ROM banking is table driven: a row lists register writes and the
// banks expected in the low and high window, and check_banks replays it on a newly attached
// cartridge. RAM, clock and latch behavior depends on a sequence of writes, so those tests keep
// one context and check it step by step. The bank numbers stamped into the image let a plain read
// identify the mapped bank.
struct write_op {
    uint16_t address;
    uint8_t value;
};

// An empty write list checks the mapping right after attach.
struct bank_row {
    std::vector<write_op> writes;
    uint16_t want_low;   // bank at 0000-3FFF
    uint16_t want_high;  // bank at 4000-7FFF
};

// A failed load is reported but does not stop the test, since a function returning a value can't
// use ASSERT.
context_ptr attach(const std::vector<uint8_t>& rom, model m = model::cgb) {
    context_ptr ctx = make_context(m);
    EXPECT_TRUE(context_load_rom(ctx.get(), rom.data(), rom.size()));
    return ctx;
}

// A new context per row keeps register state from leaking between rows. The high bank is checked
// three ways, by the bytes read, by the address helper and by the stored rom_bank, and they must
// agree after wrapping to the image size.
void check_banks(const std::vector<uint8_t>& rom, const std::vector<bank_row>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        context_ptr ctx = attach(rom);
        for (const write_op& w : rows[i].writes) write8(ctx.get(), w.address, w.value);
        EXPECT_EQ(bank_at(ctx.get(), 0x0000), rows[i].want_low) << "row " << i;
        EXPECT_EQ(bank_at(ctx.get(), 0x4000), rows[i].want_high) << "row " << i;
        EXPECT_EQ(rom_bank_for_address(ctx.get(), 0x4000), rows[i].want_high) << "row " << i;
        EXPECT_EQ(ctx->rom_bank, rows[i].want_high) << "row " << i << ": rom_bank recomputed";
    }
}

// The bank is (upper << 5) | low five bits, with low bits of 0 replaced by 1, wrapped to 64 banks.
// For example upper 1 and value 0x45 give 0x20 | 0x05 = 0x25, and upper 3 with low 1 gives 0x61,
// which wraps to 0x21.
TEST(Mbc, Mbc1Banking) {
    const std::vector<uint8_t> rom = make_rom(64, 0x01);
    check_banks(rom, {
        {{}, 0, 1},
        {{{0x2000, 0x00}}, 0, 1},
        {{{0x2000, 0x20}}, 0, 1},                       // low five bits 0
        {{{0x3FFF, 0x05}}, 0, 5},
        {{{0x2000, 0x1F}}, 0, 31},
        {{{0x4000, 0x01}}, 0, 0x21},                    // upper part plus 1
        {{{0x4000, 0x01}, {0x2000, 0x45}}, 0, 0x25},
        {{{0x4000, 0x01}, {0x6000, 0x01}}, 0x20, 0x21}, // mode 1 maps the upper part low
        {{{0x4000, 0x03}, {0x2000, 0x01}}, 0, 0x21},    // 0x61 wraps to 64 banks
        {{{0x4000, 0x03}, {0x6000, 0x01}}, 0x20, 0x21},
    });
}

std::vector<uint8_t> multicart_rom(bool copy_logo) {
    std::vector<uint8_t> rom = make_rom(64, 0x01);
    for (int i = 0; i < 48; ++i) {
        rom[0x104 + i] = static_cast<uint8_t>(0x30 + i * 7);
        // Offset 0x40104 is the header position inside bank 0x10, where the second game of the
        // multicart begins.
        if (copy_logo) rom[0x40104 + i] = rom[0x104 + i];
    }
    return rom;
}

TEST(Mbc, Mbc1MulticartDetectionAndBanking) {
    EXPECT_TRUE(is_mbc1_multicart(multicart_rom(true).data(), 0x100000));
    EXPECT_FALSE(is_mbc1_multicart(multicart_rom(false).data(), 0x100000));
    // The second logo's last byte lies at 0x40104 + 47 = 0x40133, so an image of 0x40133 bytes is
    // one byte short.
    EXPECT_FALSE(is_mbc1_multicart(multicart_rom(true).data(), 0x40133)) << "too short for the second logo";
    EXPECT_FALSE(is_mbc1_multicart(make_rom(64, 0x01).data(), 0x100000)) << "a blank logo area never counts";

    const std::vector<uint8_t> rom = multicart_rom(true);
    EXPECT_EQ(attach(rom)->mbc1_multicart, 1);
    // On a multicart the upper register is shifted by 4 and just four low bits reach the bank
    // number, while the zero test still sees five. So 0x10 is not replaced by 1 and selects
    // sub-bank 0, but 0x00 becomes 1: with upper 1 that is bank 0x11.
    check_banks(rom, {
        {{}, 0, 1},
        {{{0x4000, 0x01}, {0x2000, 0x10}}, 0, 0x10},  // sub-bank 0 of game 1
        {{{0x2000, 0x10}}, 0, 0x00},
        {{{0x4000, 0x01}, {0x2000, 0x00}}, 0, 0x11},
        {{{0x4000, 0x02}, {0x2000, 0x13}}, 0, 0x23},
        {{{0x4000, 0x01}, {0x6000, 0x01}}, 0x10, 0x11},
    });
}

// The upper register keeps its value in mode 0 even though RAM bank 0 is used, so switching to
// mode 1 brings up bank 2 without another write.
TEST(Mbc, Mbc1RamBankFollowsTheMode) {
    context_ptr ctx = attach(make_rom(64, 0x03, 0x03));
    write8(ctx.get(), 0x0000, 0x0A);
    write8(ctx.get(), 0x4000, 0x02);
    EXPECT_EQ(ctx->ram_bank, 0) << "mode 0: RAM bank 0";
    write8(ctx.get(), 0x6000, 0x01);
    EXPECT_EQ(ctx->ram_bank, 2);
    write8(ctx.get(), 0xA000, 0x77);
    EXPECT_EQ(ctx->eram[2 * 0x2000], 0x77);
    write8(ctx.get(), 0x4000, 0x01);
    EXPECT_EQ(ctx->ram_bank, 1) << "mode 1: upper writes select the RAM bank";
    write8(ctx.get(), 0x6000, 0x00);
    EXPECT_EQ(ctx->ram_bank, 0);
}

// Address bit 8 decides between RAM enable and bank select below 4000. Four bits of the value
// count, so 0x1F selects bank 15, and 0 becomes 1.
TEST(Mbc, Mbc2BanksAndNibbleRam) {
    const std::vector<uint8_t> rom = make_rom(16, 0x06);
    check_banks(rom, {
        {{{0x2100, 0x05}}, 0, 5},
        {{{0x2100, 0x00}}, 0, 1},
        {{{0x0100, 0x1F}}, 0, 15},  // bit 8 set anywhere in 0000-3FFF
        {{{0x2000, 0x05}}, 0, 1},   // bit 8 clear: RAM enable, not a bank
        {{{0x4100, 0x05}}, 0, 1},   // 4000-7FFF ignored
    });
    context_ptr ctx = attach(rom);
    // The header declares no RAM; the 512 cells belong to the controller. A wrong size ends the
    // test before eram is indexed up to 0x1FF.
    ASSERT_EQ(ctx->eram_size, 512u);
    write8(ctx.get(), 0x2100, 0x0A);
    EXPECT_EQ(ctx->ram_enabled, 0) << "bit 8 set: a bank write";
    write8(ctx.get(), 0x2000, 0x0A);
    EXPECT_EQ(ctx->ram_enabled, 1);
    write8(ctx.get(), 0xA000, 0xAB);
    EXPECT_EQ(ctx->eram[0], 0x0B) << "only the low nibble is stored";
    EXPECT_EQ(read8(ctx.get(), 0xA000), 0xFB) << "upper nibble reads as 1s";
    EXPECT_EQ(read8(ctx.get(), 0xA200), 0xFB) << "A200 addresses the same nibble";
    // Nine address bits select the cell, so BFFF lands on the last one, 0x1FF.
    write8(ctx.get(), 0xBFFF, 0x03);
    EXPECT_EQ(ctx->eram[0x1FF], 0x03);
}

// All seven bank bits sit in one register, so 0x21 is reached with a single write, unlike on MBC1.
TEST(Mbc, Mbc3Banking) {
    check_banks(make_rom(128, 0x13, 0x03), {
        {{{0x2000, 0x00}}, 0, 1},
        {{{0x2000, 0x7F}}, 0, 127},
        {{{0x2000, 0x80}}, 0, 1},  // bit 7 dropped, then 0 becomes 1
        {{{0x2000, 0x21}}, 0, 0x21},
    });
}

TEST(Mbc, Mbc3RamBanksAndClockRegisterWindow) {
    context_ptr ctx = attach(make_rom(4, 0x10, 0x03));
    write8(ctx.get(), 0x0000, 0x0A);
    write8(ctx.get(), 0x4000, 0x03);
    write8(ctx.get(), 0xA010, 0x5C);
    EXPECT_EQ(ctx->eram[3 * 0x2000 + 0x10], 0x5C);
    // Values that are neither a RAM bank nor a clock register leave the previous selection in
    // place.
    for (uint8_t ignored : {uint8_t{4}, uint8_t{7}, uint8_t{13}, uint8_t{0xFF}}) {
        write8(ctx.get(), 0x4000, ignored);
        EXPECT_EQ(ctx->ram_bank, 3);
        EXPECT_EQ(ctx->rtc_mode, 0);
    }
    write8(ctx.get(), 0x4000, 0x08);
    EXPECT_EQ(ctx->rtc_mode, 1);
    struct reg_row {
        uint8_t reg, written, want_live;
    };
    // Out-of-range values are reduced on writing: 61 seconds become 61 - 60 = 1 and 25 hours
    // become 25 - 24 = 1. In 0xC1 bit 6 is the halt bit, which stops the clock.
    const reg_row rows[] = {{8, 61, 1}, {9, 59, 59}, {10, 25, 1}, {11, 0xFE, 0xFE}, {12, 0xC1, 0xC1}};
    for (const reg_row& r : rows) {
        write8(ctx.get(), 0x4000, r.reg);
        write8(ctx.get(), 0xA000, r.written);
    }
    EXPECT_EQ(ctx->rtc.s, 1);
    EXPECT_EQ(ctx->rtc.m, 59);
    EXPECT_EQ(ctx->rtc.h, 1);
    EXPECT_EQ(ctx->rtc.dl, 0xFE);
    EXPECT_EQ(ctx->rtc.dh, 0xC1);
    EXPECT_EQ(ctx->rtc.active, 0) << "halt bit set";
    EXPECT_EQ(ctx->rtc.latched_s, 0) << "writes go to the live registers";
    write8(ctx.get(), 0x4000, 0x08);
    EXPECT_EQ(read8(ctx.get(), 0xA000), 0x00) << "reads see the latched copy";
    write8(ctx.get(), 0x4000, 0x0C);
    write8(ctx.get(), 0xA000, 0x01);
    EXPECT_EQ(ctx->rtc.active, 1);
    // Set directly, because a write of 13 to 4000 is ignored, as shown above.
    ctx->rtc_reg = 13;
    EXPECT_EQ(read8(ctx.get(), 0xA000), 0xFF);
    // Register 8 read 0x00 while access was enabled, so FF here comes from the disable.
    write8(ctx.get(), 0x0000, 0x00);
    write8(ctx.get(), 0x4000, 0x08);
    EXPECT_EQ(read8(ctx.get(), 0xA000), 0xFF) << "disabled";
}

// The latch copies the live registers when a 1 directly follows an arming 0. Another value disarms
// it, so after 0, 2 a new 0 is needed before the 1 counts.
TEST(Mbc, Mbc3LatchSequence) {
    struct row {
        std::vector<uint8_t> writes;
        bool latched;
    };
    const row rows[] = {
        {{0, 1}, true},
        {{0, 0, 1}, false},  // the second 0 disarms
        {{1}, false},
        {{0, 2, 1}, false},
        {{0, 2, 0, 1}, true},
    };
    for (const row& r : rows) {
        context_ptr ctx = attach(make_rom(4, 0x10, 0x03));
        // Nonzero live values make a copy distinguishable from the untouched latch, which holds 0.
        ctx->rtc.s = 42;
        ctx->rtc.dh = 0x81;
        for (uint8_t v : r.writes) write8(ctx.get(), 0x6000, v);
        EXPECT_EQ(ctx->rtc.latched_s, r.latched ? 42 : 0) << r.writes.size();
        EXPECT_EQ(ctx->rtc.latched_dh, r.latched ? 0x81 : 0);
    }
}

// The lower register gives eight bits and the upper one bit 8, so 0x21 and 0x01 make 0x121. Bank 0
// is not replaced by 1, not even when it results from wrapping: 0x120 is 288, a multiple of 32.
TEST(Mbc, Mbc5NineBitBanksAndBankZero) {
    check_banks(make_rom(512, 0x19), {
        {{{0x2000, 0x00}}, 0, 0},  // bank 0 at 4000
        {{{0x2000, 0xFF}}, 0, 0xFF},
        {{{0x2000, 0x21}, {0x3000, 0x01}}, 0, 0x121},
        {{{0x3000, 0x03}, {0x2FFF, 0x00}}, 0, 0x100},  // only bit 0 of the upper register
        {{{0x6000, 0x01}}, 0, 1},
    });
    check_banks(make_rom(32, 0x1B, 0x03), {
        {{{0x2000, 0x20}, {0x3000, 0x01}}, 0, 0},  // bank 0x120 wraps to 0
        {{{0x2000, 0x21}}, 0, 1},
    });
}

TEST(Mbc, Mbc5RamEnableBankingAndFlashCommands) {
    context_ptr ctx = attach(make_rom(32, 0x1B, 0x03));
    EXPECT_EQ(read8(ctx.get(), 0xA000), 0xFF) << "disabled after reset";
    write8(ctx.get(), 0xA000, 0x11);
    EXPECT_EQ(ctx->eram[0], 0x00) << "writes dropped while disabled";
    write8(ctx.get(), 0x0000, 0x0A);
    // Just the low four bits select the RAM bank, so 0x13 means bank 3.
    write8(ctx.get(), 0x4000, 0x13);
    EXPECT_EQ(ctx->ram_bank, 3);
    write8(ctx.get(), 0xA123, 0x42);
    EXPECT_EQ(ctx->eram[3 * 0x2000 + 0x123], 0x42);
    EXPECT_EQ(read8(ctx.get(), 0xA123), 0x42);
    // An address below 2000 is the RAM enable register, so this flash-style command simply
    // disables RAM, as 0xA0 is not the enable value.
    write8(ctx.get(), 0x0AAA, 0xA0);
    EXPECT_EQ(read8(ctx.get(), 0xA123), 0xFF);
    write8(ctx.get(), 0x0000, 0x0A);
    EXPECT_EQ(read8(ctx.get(), 0xA123), 0x42) << "content intact";
    // Bank 4 would start at 4 * 0x2000 = 0x8000, the first byte beyond the RAM. It reads FF
    // instead of wrapping to bank 0.
    write8(ctx.get(), 0x4000, 0x04);
    EXPECT_EQ(read8(ctx.get(), 0xA000), 0xFF) << "bank 4 lies past 32 KiB";
    write8(ctx.get(), 0xA000, 0x99);
    EXPECT_EQ(bank_at(ctx.get(), 0x4000), 1) << "the image is never modified";
}

// The stored rom_bank follows the writes, with 0 turned into 1, but the mapping ignores it and
// keeps bank 1 at 4000.
TEST(Mbc, NoControllerKeepsBankOneAndNeverEnablesRam) {
    for (uint8_t type : {uint8_t{0x00}, uint8_t{0x08}}) {
        context_ptr ctx = attach(make_rom(4, type, type ? 0x02 : 0x00));
        write8(ctx.get(), 0x0000, 0x0A);
        EXPECT_EQ(ctx->ram_enabled, 0);
        EXPECT_EQ(read8(ctx.get(), 0xA000), 0xFF);
        write8(ctx.get(), 0x2000, 0x03);
        EXPECT_EQ(ctx->rom_bank, 3);
        EXPECT_EQ(bank_at(ctx.get(), 0x4000), 1);
        write8(ctx.get(), 0x2000, 0x00);
        EXPECT_EQ(ctx->rom_bank, 1);
    }
}

TEST(Mbc, UnsupportedClassShowsTheStoredBank) {
    context_ptr ctx = attach(make_rom(8, 0x00));
    // Changed after attach, so the image stays loaded while the controller is unknown. Stored bank
    // 13 wraps to 13 % 8 = 5.
    ctx->mbc_type = 0x20;  // as a savestate could restore it
    ctx->rom_bank = 13;
    EXPECT_EQ(bank_at(ctx.get(), 0x4000), 13 % 8);
}

// Without an image the helpers return 0 or false and the ROM area reads FF. Addresses from 8000 up
// are outside the ROM windows, with or without an image.
TEST(Mbc, BankHelpersWithoutAnImage) {
    context_ptr ctx = make_context(model::cgb);
    uint64_t offset = 7;
    EXPECT_EQ(rom_bank_wrap(nullptr, 5), 0);
    EXPECT_EQ(rom_bank_wrap(ctx.get(), 5), 0);
    EXPECT_EQ(rom_bank_for_address(nullptr, 0x4000), 0);
    EXPECT_EQ(rom_bank_for_address(ctx.get(), 0x8000), 0);
    EXPECT_FALSE(rom_offset_for_address(ctx.get(), 0x4000, &offset));
    EXPECT_FALSE(rom_offset_for_address(ctx.get(), 0x4000, nullptr));
    EXPECT_EQ(read8(ctx.get(), 0x0000), 0xFF);
    EXPECT_EQ(read8(ctx.get(), 0x7FFF), 0xFF);
    context_ptr with_rom = attach(make_rom(4, 0x19));
    write8(with_rom.get(), 0x2000, 0x03);
    // Offset = bank * 0x4000 plus the position in the window: 3 * 0x4000 + 5 = 0xC005.
    ASSERT_TRUE(rom_offset_for_address(with_rom.get(), 0x4005, &offset));
    EXPECT_EQ(offset, 3u * 0x4000 + 5);
    EXPECT_FALSE(rom_offset_for_address(with_rom.get(), 0x8000, &offset));
}

}  // namespace
