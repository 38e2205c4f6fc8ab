// The I/O register map: read-back after writes on the DMG model, in CGB mode
// and in compatibility mode, and the joypad register.
#include <gtest/gtest.h>

#include <vector>

#include "core_test_support.h"

namespace {

using namespace core_test;

struct readback_row {
    uint16_t address;
    uint8_t written;
    uint8_t dmg, cgb, compat;  // value read back per model
};

TEST(Io, ReadBackAfterWrites) {
    const readback_row rows[] = {
        {0xFF01, 0x5A, 0x5A, 0x5A, 0x5A},  // SB
        {0xFF02, 0x00, 0x7E, 0x7C, 0x7C},  // SC: unused bits read 1; bit 1 only on the CGB model
        {0xFF02, 0x02, 0x7E, 0x7E, 0x7E},
        {0xFF03, 0x12, 0x12, 0x12, 0x12},  // unmapped: plain byte
        {0xFF04, 0x77, 0x00, 0x00, 0x00},  // DIV: any write resets it
        {0xFF05, 0x42, 0x42, 0x42, 0x42},  // TIMA
        {0xFF06, 0x24, 0x24, 0x24, 0x24},  // TMA
        {0xFF07, 0xFB, 0xFB, 0xFB, 0xFB},  // TAC keeps the whole byte
        {0xFF0F, 0x00, 0xE0, 0xE0, 0xE0},  // IF: upper bits read 1 and are not kept
        {0xFF0F, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF4C, 0x99, 0x99, 0x99, 0x99},
        {0xFF4D, 0x01, 0xFF, 0x7F, 0xFF},  // KEY1
        {0xFF4D, 0xFE, 0xFF, 0x7E, 0xFF},
        {0xFF4F, 0x00, 0xFF, 0xFE, 0xFF},  // VBK
        {0xFF4F, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF50, 0x01, 0x01, 0x01, 0x01},
        {0xFF51, 0x12, 0xFF, 0x12, 0xFF},  // HDMA1-4
        {0xFF52, 0x3F, 0xFF, 0x30, 0xFF},
        {0xFF53, 0xFF, 0xFF, 0x1F, 0xFF},
        {0xFF54, 0x3F, 0xFF, 0x30, 0xFF},
        {0xFF55, 0x00, 0xFF, 0xFF, 0xFF},  // general transfer done at once
        {0xFF56, 0x00, 0xFF, 0x3E, 0xFF},  // RP
        {0xFF56, 0xFF, 0xFF, 0x3E, 0xFF},
        {0xFF6C, 0x01, 0xFF, 0xFF, 0xFF},  // OPRI
        {0xFF6C, 0x00, 0xFF, 0xFE, 0xFF},
        {0xFF70, 0x00, 0xFF, 0xF9, 0xFF},  // SVBK: 0 selects bank 1
        {0xFF70, 0x0A, 0xFF, 0xFA, 0xFF},
        {0xFF71, 0x5C, 0x5C, 0x5C, 0x5C},
        {0xFF72, 0x12, 0xFF, 0x12, 0x12},  // CGB model
        {0xFF73, 0x34, 0xFF, 0x34, 0x34},
        {0xFF74, 0x56, 0xFF, 0x56, 0xFF},  // CGB mode
        {0xFF75, 0xFF, 0xFF, 0xFF, 0xFF},  // bits 4-6 kept, the rest read 1
        {0xFF75, 0x00, 0xFF, 0x8F, 0x8F},
        {0xFF76, 0x55, 0xFF, 0x00, 0x00},  // PCM12 without an APU
        {0xFF77, 0x55, 0xFF, 0x00, 0x00},
        {0xFF7F, 0x42, 0x42, 0x42, 0x42},
        {0xFF10, 0x12, 0xFF, 0xFF, 0xFF},  // sound without an APU
    };
    for (model m : {model::dmg, model::cgb, model::compat}) {
        for (const readback_row& r : rows) {
            context_ptr ctx = make_context(m);
            write8(ctx.get(), r.address, r.written);
            const uint8_t want = m == model::dmg ? r.dmg : m == model::cgb ? r.cgb : r.compat;
            EXPECT_EQ(read8(ctx.get(), r.address), want)
                << "model " << int(m) << " " << std::hex << r.address << " written " << int(r.written);
        }
    }
}

TEST(Io, GatedWritesChangeNothing) {
    for (model m : {model::dmg, model::compat}) {
        context_ptr ctx = make_context(m);
        write8(ctx.get(), 0xFF4F, 0x01);
        write8(ctx.get(), 0xFF70, 0x05);
        write8(ctx.get(), 0xFF4D, 0x01);
        EXPECT_EQ(ctx->vram_bank, 0);
        EXPECT_EQ(ctx->wram_bank, 1);
        EXPECT_EQ(ctx->io[reg_key1] & 1, 0) << int(m);
    }
}

TEST(Io, BankRegistersDriveTheBanks) {
    context_ptr ctx = make_context(model::cgb);
    write8(ctx.get(), 0xFF70, 0x0F);
    EXPECT_EQ(ctx->wram_bank, 7);
    write8(ctx.get(), 0xFF4F, 0xFF);
    EXPECT_EQ(ctx->vram_bank, 1);
    EXPECT_EQ(ctx->io[reg_vbk], 0xFF);
}

TEST(Io, JoypadRegisterSelectsGroups) {
    struct row {
        uint8_t written, dpad, buttons, want;
    };
    const row rows[] = {
        {0x30, 0xF0, 0xF0, 0xFF},  // nothing selected
        {0x20, 0xFE, 0xF0, 0xEE},  // d-pad selected
        {0x10, 0xF0, 0xFD, 0xDD},  // buttons selected
        {0x00, 0xFE, 0xFB, 0xCA},  // both
    };
    for (const row& r : rows) {
        context_ptr ctx = make_context(model::cgb);
        uint8_t keys[2] = {r.dpad, r.buttons};  // the context's own bytes: d-pad first
        ctx->joypad = keys;
        write8(ctx.get(), 0xFF00, r.written);
        EXPECT_EQ(read8(ctx.get(), 0xFF00), r.want) << std::hex << int(r.written);

        ctx->joypad = nullptr;  // the front end's bytes: buttons first
        joypad_state[0] = r.buttons;
        joypad_state[1] = r.dpad;
        EXPECT_EQ(read8(ctx.get(), 0xFF00), r.want) << std::hex << int(r.written);
        joypad_state[0] = 0xFF;
        joypad_state[1] = 0xFF;
    }
}

TEST(Io, LcdRegistersWithoutAPpuArePlainBytes) {
    context_ptr ctx = make_context(model::cgb);
    drop_ppu(ctx.get());
    write8(ctx.get(), 0xFF42, 0x21);
    EXPECT_EQ(read8(ctx.get(), 0xFF42), 0x21);
    write8(ctx.get(), 0xFF6C, 0x01);
    EXPECT_EQ(read8(ctx.get(), 0xFF6C), 0xFE) << "OPRI writes need a PPU";
}

}  // namespace
