// The I/O page: every register address the machine core handles, named once.
//
// `io` holds FF00-FF7F at indices 0-127 and the interrupt-enable register at
// index 128. Each constant below is an index into `io`; the register's bus
// address is 0xFF00 plus the index (IE excepted: it lives at 0xFFFF).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t reg_p1 = 0x00;     // FF00 joypad select and lines
constexpr size_t reg_sb = 0x01;     // FF01 serial data
constexpr size_t reg_sc = 0x02;     // FF02 serial control
constexpr size_t reg_div = 0x04;    // FF04 divider (high byte of div_counter)
constexpr size_t reg_tima = 0x05;   // FF05 timer counter
constexpr size_t reg_tma = 0x06;    // FF06 timer modulo
constexpr size_t reg_tac = 0x07;    // FF07 timer control
constexpr size_t reg_if = 0x0F;     // FF0F interrupt request
constexpr size_t reg_nr10 = 0x10;   // FF10 first sound register
constexpr size_t reg_sound_last = 0x3F;  // FF3F end of wave RAM
constexpr size_t reg_lcdc = 0x40;   // FF40 LCD control
constexpr size_t reg_stat = 0x41;   // FF41 LCD status
constexpr size_t reg_scy = 0x42;    // FF42 background scroll Y
constexpr size_t reg_scx = 0x43;    // FF43 background scroll X
constexpr size_t reg_ly = 0x44;     // FF44 current line
constexpr size_t reg_lyc = 0x45;    // FF45 line compare
constexpr size_t reg_dma = 0x46;    // FF46 OAM DMA source page
constexpr size_t reg_bgp = 0x47;    // FF47 DMG background palette
constexpr size_t reg_obp0 = 0x48;   // FF48 DMG object palette 0
constexpr size_t reg_obp1 = 0x49;   // FF49 DMG object palette 1
constexpr size_t reg_wy = 0x4A;     // FF4A window Y
constexpr size_t reg_wx = 0x4B;     // FF4B window X plus 7, last LCD register
constexpr size_t reg_key1 = 0x4D;   // FF4D CGB speed switch
constexpr size_t reg_vbk = 0x4F;    // FF4F CGB VRAM bank
constexpr size_t reg_hdma1 = 0x51;  // FF51 HDMA source high
constexpr size_t reg_hdma2 = 0x52;  // FF52 HDMA source low
constexpr size_t reg_hdma3 = 0x53;  // FF53 HDMA destination high
constexpr size_t reg_hdma4 = 0x54;  // FF54 HDMA destination low
constexpr size_t reg_hdma5 = 0x55;  // FF55 HDMA length, mode and start
constexpr size_t reg_rp = 0x56;     // FF56 CGB infrared port
constexpr size_t reg_bcps = 0x68;   // FF68 CGB background palette index
constexpr size_t reg_bcpd = 0x69;   // FF69 CGB background palette data
constexpr size_t reg_ocps = 0x6A;   // FF6A CGB object palette index
constexpr size_t reg_ocpd = 0x6B;   // FF6B CGB object palette data
constexpr size_t reg_opri = 0x6C;   // FF6C CGB object priority mode
constexpr size_t reg_svbk = 0x70;   // FF70 CGB work-RAM bank
constexpr size_t reg_ff72 = 0x72;   // FF72 undocumented CGB byte
constexpr size_t reg_ff73 = 0x73;   // FF73 undocumented CGB byte
constexpr size_t reg_ff74 = 0x74;   // FF74 undocumented CGB-mode byte
constexpr size_t reg_ff75 = 0x75;   // FF75 undocumented CGB byte, bits 4-6
constexpr size_t reg_pcm12 = 0x76;  // FF76 CGB channel 1/2 output
constexpr size_t reg_pcm34 = 0x77;  // FF77 CGB channel 3/4 output
constexpr size_t reg_ie = 0x80;     // FFFF interrupt enable (index 128)

constexpr uint16_t io_address(size_t reg) { return static_cast<uint16_t>(0xFF00 + reg); }

// Interrupt request and enable bits.
constexpr uint8_t irq_vblank = 0x01;
constexpr uint8_t irq_stat = 0x02;
constexpr uint8_t irq_timer = 0x04;
constexpr uint8_t irq_serial = 0x08;
constexpr uint8_t irq_joypad = 0x10;
constexpr uint8_t irq_mask = 0x1F;

// Register bits.
constexpr bool tac_enabled(uint8_t tac) { return tac & 0x04; }
constexpr bool lcdc_enabled(uint8_t lcdc) { return lcdc & 0x80; }
constexpr uint8_t stat_mode(uint8_t stat) { return stat & 0x03; }
constexpr bool key1_armed(uint8_t key1) { return key1 & 0x01; }
constexpr bool sc_transfer_start(uint8_t sc) { return (sc & 0x81) == 0x81; }
// P1 selects a group of joypad lines by clearing its bit: bit 4 the d-pad,
// bit 5 the buttons.
constexpr bool p1_selects_dpad(uint8_t p1) { return (p1 & 0x10) == 0; }
constexpr bool p1_selects_buttons(uint8_t p1) { return (p1 & 0x20) == 0; }
