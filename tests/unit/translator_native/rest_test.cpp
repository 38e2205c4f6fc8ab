// Where a machine waits for ever, as the checks of translated code judge it
// (lockstep::rest_of): the frame-by-frame comparison stops early only there.
#include <gtest/gtest.h>

#include "core/io_regs.h"
#include "ppu/ppu_state.h"
#include "support/test_support.h"
#include "translator_native/lockstep.h"

namespace {

// Where the frame-by-frame check stops early: only where nothing but a key
// (which it never presses) could wake the machine.
TEST(LockStep, RestsOnlyWhereNoInterruptCanWakeTheMachine) {
    struct wait_case {
        const char* what;
        uint8_t jr_offset;   // of the JR at 0xC000
        uint8_t ime, ime_pending, ie, halted, halt_bug, stop, p1;
        const char* rest;
    };
    const char* const jr_off = "in a JR -2 loop with interrupts off";
    const char* const jr_none = "in a JR -2 loop with no interrupt enabled";
    const wait_case cases[] = {
        {"JR -2, IME off, VBlank enabled", 0xFE, 0, 0, 0x01, 0, 0, 0, 0x30, jr_off},
        {"JR -2, IME on, VBlank enabled", 0xFE, 1, 0, 0x01, 0, 0, 0, 0x30, nullptr},
        {"JR -2 after EI, VBlank enabled", 0xFE, 0, 1, 0x01, 0, 0, 0, 0x30, nullptr},
        {"JR -2, IME on, nothing enabled", 0xFE, 1, 0, 0x00, 0, 0, 0, 0x30, jr_none},
        {"JR -2, IME on, only bits that raise nothing", 0xFE, 1, 0, 0xE0, 0, 0, 0, 0x30, jr_none},
        {"JR -3, IME off", 0xFD, 0, 0, 0x00, 0, 0, 0, 0x30, nullptr},
        {"JR -2 with the HALT bug pending", 0xFE, 0, 0, 0x00, 0, 1, 0, 0x30, nullptr},
        {"HALT, IME off, timer enabled", 0xFE, 0, 0, 0x04, 1, 0, 0, 0x30, nullptr},
        {"HALT, IME on, nothing enabled", 0xFE, 1, 0, 0x00, 1, 0, 0, 0x30, "in HALT with no interrupt enabled"},
        {"STOP, nothing enabled, no key group", 0xFE, 0, 0, 0x00, 0, 0, 1, 0x30,
         "in STOP with no interrupt enabled and no key group selected"},
        {"STOP, nothing enabled, the d-pad selected", 0xFE, 0, 0, 0x00, 0, 0, 1, 0x20, nullptr},
        {"STOP, IME off, joypad enabled", 0xFE, 0, 0, 0x10, 0, 0, 1, 0x30, nullptr},
    };
    std::vector<uint8_t> image = test_support::read_bytes(PQ_SHAPES_IMAGE);
    ASSERT_GT(image.size(), 0x8000u) << PQ_SHAPES_IMAGE;
    machine_context* m = lockstep::make_machine(image);
    ASSERT_NE(m, nullptr);
    for (const wait_case& c : cases) {
        m->wram[0] = 0x18;
        m->wram[1] = c.jr_offset;
        m->pc = 0xC000;
        m->ime = c.ime, m->ime_pending = c.ime_pending, m->io[reg_ie] = c.ie, m->io[reg_p1] = c.p1;
        m->halted = c.halted, m->halt_bug = c.halt_bug, m->stop_mode_active = c.stop;
        const char* rest = lockstep::rest_of(m);
        EXPECT_STREQ(rest ? rest : "moves on", c.rest ? c.rest : "moves on") << c.what;
    }
    context_destroy(m);
}

// A JR -2 loop with interrupts off rests only where the CPU fetches its two
// bytes as they stand for ever: in video RAM with the LCD on, mode 3 gives
// it 0xFF (RST 38) at the next line, and an OAM DMA under way or about to
// start gives it 0xFF at once.
TEST(LockStep, RestsInAJumpLoopOnlyWhereItsBytesStayFetched) {
    struct fetch_case {
        const char* what;
        uint16_t address;   // of the JR
        bool lcd_on, dma_active, dma_pending, hdma_active;
        bool rests;
    };
    const fetch_case cases[] = {
        {"work RAM", 0xC000, true, false, false, false, true},
        {"work RAM, OAM DMA under way", 0xC000, true, true, false, false, false},
        {"work RAM, OAM DMA about to start", 0xC000, true, false, true, false, false},
        {"video RAM, LCD on", 0x9F00, true, false, false, false, false},
        {"video RAM, LCD off", 0x9F00, false, false, false, false, true},
        {"video RAM, LCD off, HDMA under way", 0x9F00, false, false, false, true, false},
        {"the last byte of ROM and the first of video RAM, LCD on", 0x7FFF, true, false, false, false, false},
    };
    std::vector<uint8_t> image = test_support::read_bytes(PQ_SHAPES_IMAGE);
    ASSERT_GT(image.size(), 0x8000u) << PQ_SHAPES_IMAGE;
    image[0x7FFF] = 0x18;
    machine_context* m = lockstep::make_machine(image);
    ASSERT_NE(m, nullptr);
    m->wram[0] = 0x18;
    m->wram[1] = 0xFE;
    m->vram[0x1F00] = 0x18;
    m->vram[0x1F01] = 0xFE;
    m->vram[0] = 0xFE;
    m->ime = 0, m->ime_pending = 0, m->io[reg_ie] = 0x01;
    for (const fetch_case& c : cases) {
        m->pc = c.address;
        m->ppu->lcdc = m->io[reg_lcdc] = c.lcd_on ? 0x91 : 0x11;
        m->dma.active = c.dma_active, m->dma.pending = c.dma_pending, m->hdma.active = c.hdma_active;
        const char* rest = lockstep::rest_of(m);
        EXPECT_STREQ(rest ? rest : "moves on", c.rests ? "in a JR -2 loop with interrupts off" : "moves on") << c.what;
    }
    context_destroy(m);
}

}  // namespace
