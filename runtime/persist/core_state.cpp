// The scalar machine state of savestates: copy in, copy out, and the checks
// a stored record must pass before it may replace the running state.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/bus.h"
#include "core/io_regs.h"
#include "persist/core_state.h"
#include "persist/persist.h"
#include "ppu/ppu.h"

namespace {

// Controllers without bank wrapping keep up to five bank bits in rom_bank.
constexpr uint32_t unwrapped_rom_bank_limit = 0x1F;
constexpr uint32_t last_ppu_line = lines_per_frame - 1;
// The PPU is caught up at every tick (every 1,024 cycles in benchmark runs):
// a stored lag of more than a frame would make the first catch-up run for
// minutes.
constexpr uint32_t max_ppu_lag_cycles = dots_per_frame;

// The registers and control bytes, in the order both records list them.
template <typename From, typename To>
void copy_cpu(const From& from, To& to) {
    to.f = from.f, to.a = from.a, to.c = from.c, to.b = from.b;
    to.e = from.e, to.d = from.d, to.l = from.l, to.h = from.h;
    to.sp = from.sp, to.pc = from.pc;
    to.f_z = from.f_z, to.f_n = from.f_n, to.f_h = from.f_h, to.f_c = from.f_c;
    to.ime = from.ime, to.ime_pending = from.ime_pending, to.halted = from.halted;
    to.stopped = from.stopped, to.stop_mode_active = from.stop_mode_active;
    to.halt_bug = from.halt_bug, to.single_step = from.single_step;
    to.cgb_double_speed = from.cgb_double_speed;
    to.cgb_system_cycle_remainder = from.cgb_system_cycle_remainder;
}

template <typename From, typename To>
void copy_banking_and_controller(const From& from, To& to) {
    to.rom_bank = from.rom_bank, to.ram_bank = from.ram_bank;
    to.wram_bank = from.wram_bank, to.vram_bank = from.vram_bank;
    to.mbc_type = from.mbc_type, to.ram_enabled = from.ram_enabled, to.mbc_mode = from.mbc_mode;
    to.rom_bank_low = from.rom_bank_low, to.rom_bank_upper = from.rom_bank_upper;
    to.mbc1_multicart = from.mbc1_multicart, to.rtc_mode = from.rtc_mode, to.rtc_reg = from.rtc_reg;
    to.last_joypad = from.last_joypad;
    to.div_counter = from.div_counter, to.tima_reload_state = from.tima_reload_state;
    to.dma = from.dma, to.hdma = from.hdma, to.serial = from.serial, to.rtc = from.rtc;
    to.config = from.config;
}

template <typename From, typename To>
void copy_clock(const From& from, To& to) {
    to.cycles = from.cycles, to.total_cycles = from.total_cycles;
    to.frame_cycles = from.frame_cycles, to.last_sync_cycles = from.last_sync_cycles;
    to.cycle_budget = from.cycle_budget, to.cycle_budget_start = from.cycle_budget_start;
    to.frame_done = from.frame_done, to.lcd_off = from.lcd_off;
    to.lcd_off_start_cycles = from.lcd_off_start_cycles;
    to.lcd_off_start_frame_cycles = from.lcd_off_start_frame_cycles;
    to.frame_lcd_off_cycles = from.frame_lcd_off_cycles;
    to.frame_lcd_transitions = from.frame_lcd_transitions;
    to.frame_lcd_spans = from.frame_lcd_spans, to.last_lcd_off_span = from.last_lcd_off_span;
    to.total_lcd_off_cycles = from.total_lcd_off_cycles;
    to.lcd_transition_index = from.lcd_transition_index, to.lcd_span_index = from.lcd_span_index;
    to.completed_frames = from.completed_frames;
}

template <typename From, typename To>
void copy_statistics(const From& from, To& to) {
    to.fallback_seen = from.fallback_seen;
    to.last_fallback_bank = from.last_fallback_bank, to.last_fallback_address = from.last_fallback_address;
    to.coverage_gap_seen = from.coverage_gap_seen, to.coverage_gap_opcode = from.coverage_gap_opcode;
    to.coverage_gap_bank = from.coverage_gap_bank, to.coverage_gap_address = from.coverage_gap_address;
    to.frame_first_fallback_bank = from.frame_first_fallback_bank;
    to.frame_last_fallback_bank = from.frame_last_fallback_bank;
    to.frame_first_fallback_address = from.frame_first_fallback_address;
    to.frame_last_fallback_address = from.frame_last_fallback_address;
    to.frame_fallbacks = from.frame_fallbacks, to.dispatch_fallbacks = from.dispatch_fallbacks;
    to.interpreter_entries = from.interpreter_entries;
    to.interpreter_instructions = from.interpreter_instructions;
    to.interpreter_cycles = from.interpreter_cycles;
    to.frame_interpreter_instructions = from.frame_interpreter_instructions;
    to.frame_interpreter_cycles = from.frame_interpreter_cycles;
    std::copy(std::begin(from.hotspots), std::end(from.hotspots), std::begin(to.hotspots));
}

// Collects the first field that is out of range.
struct range_check {
    std::string* reason;
    bool ok = true;

    void require(bool holds, const char* field, uint64_t value, const char* allowed) {
        if (!ok || holds) {
            return;
        }
        ok = false;
        *reason = std::string(field) + " " + std::to_string(value) + " out of range " + allowed;
    }
    void at_most(const char* field, uint64_t value, uint64_t limit) {
        require(value <= limit, field, value, ("0-" + std::to_string(limit)).c_str());
    }
};

// Collects the first pair of copies of one value that disagree.
struct agreement_check {
    std::string* reason;
    bool ok = true;

    // `loose_bits` may differ between the two.
    void same(const char* field, unsigned value, const char* copy, unsigned copy_value, unsigned loose_bits = 0) {
        if (!ok || (value & ~loose_bits) == (copy_value & ~loose_bits)) {
            return;
        }
        ok = false;
        char text[160];
        std::snprintf(text, sizeof text, "%s 0x%02X disagrees with %s 0x%02X", field, value, copy, copy_value);
        *reason = text;
    }
};

// The picture unit's registers as the I/O block mirrors them, with the bits
// in which the copy may differ: STAT's bit 7 and the palette indexes' bit 6
// read as 1 and are kept as the last writer left them.
struct mirrored_register {
    size_t reg;
    const char* field;  // the picture unit's own copy
    const char* name;   // the register
    uint8_t ppu_state::*value;
    uint8_t loose_bits;
};

const mirrored_register mirrored_registers[] = {
    {reg_lcdc, "ppu.lcdc", "LCDC", &ppu_state::lcdc, 0x00}, {reg_stat, "ppu.stat", "STAT", &ppu_state::stat, 0x80},
    {reg_scy, "ppu.scy", "SCY", &ppu_state::scy, 0x00},     {reg_scx, "ppu.scx", "SCX", &ppu_state::scx, 0x00},
    {reg_ly, "ppu.ly", "LY", &ppu_state::ly, 0x00},         {reg_lyc, "ppu.lyc", "LYC", &ppu_state::lyc, 0x00},
    {reg_dma, "ppu.dma", "DMA", &ppu_state::dma, 0x00},     {reg_bgp, "ppu.bgp", "BGP", &ppu_state::bgp, 0x00},
    {reg_obp0, "ppu.obp0", "OBP0", &ppu_state::obp0, 0x00}, {reg_obp1, "ppu.obp1", "OBP1", &ppu_state::obp1, 0x00},
    {reg_wy, "ppu.wy", "WY", &ppu_state::wy, 0x00},         {reg_wx, "ppu.wx", "WX", &ppu_state::wx, 0x00},
    {reg_bcps, "ppu.bgpi", "BCPS", &ppu_state::bgpi, 0x40}, {reg_ocps, "ppu.obpi", "OCPS", &ppu_state::obpi, 0x40},
};

// Where the picture unit stands in its frame. A record is saved caught up,
// and every event fires at the dot it falls on, so the unit stands before
// the end of its phase: the OAM scan ends at dot 80, HBlank at its length
// (the wait of the LCD's start-up line at dot 79), a VBlank line at dot 456.
// VBlank holds lines 144-153 and nothing else does; the start-up line after
// the LCD is switched on is line 0, waiting (HBlank), drawing, then HBlank.
// The clock's countdown relies on all this to know how many cycles stay
// quiet: a record outside it was damaged (debug builds stop at the first
// tick that the countdown let past an event).
void check_ppu_position(const ppu_state& ppu, range_check& check) {
    const bool vblank = ppu.mode == ppu_mode_vblank;
    check.require(vblank == (ppu.current_line >= first_vblank_line), "ppu.current_line", ppu.current_line,
                  vblank ? "144-153 in VBlank" : "0-143 outside VBlank");
    check.require(ppu.startup == 0 || ppu.current_line == 0, "ppu.startup", ppu.startup, "0 outside line 0");
    const uint32_t startup_mode = ppu.startup == 2 ? ppu_mode_draw : ppu_mode_hblank;
    check.require(ppu.startup == 0 || ppu.mode == startup_mode, "ppu.startup", ppu.startup,
                  ppu.mode == ppu_mode_draw ? "0 or 2 while drawing" : "0, 1 or 3 outside drawing");
    uint32_t phase_end = 0;
    switch (ppu.mode) {
    case ppu_mode_oam: phase_end = oam_scan_dots; break;
    case ppu_mode_hblank: phase_end = ppu.startup == 1 ? startup_wait_dots : ppu.hblank_dots; break;
    case ppu_mode_vblank: phase_end = dots_per_line; break;
    default: return;  // drawing ends where its pixels do
    }
    check.require(ppu.mode_cycles < phase_end, "ppu.mode_cycles", ppu.mode_cycles,
                  ("below " + std::to_string(phase_end) + ", the end of its phase").c_str());
}

bool valid_tima_reload_state(uint8_t state) {
    return state <= 4 || (state >= 0x81 && state <= 0x84);
}

bool valid_hdma_dest(uint16_t dest) {
    return dest == 0 || (dest >= 0x8000 && dest <= 0xA000);
}

}  // namespace

void capture_core_state(const machine_context* ctx, core_state* core) {
    if (ctx == nullptr || core == nullptr) {
        return;
    }
    memset(core, 0, sizeof(*core));
    copy_cpu(*ctx, *core);
    copy_banking_and_controller(*ctx, *core);
    copy_clock(*ctx, *core);
    copy_statistics(*ctx, *core);
    memcpy(core->title, ctx->title, sizeof(core->title));
}

// The title is not restored: it names the battery and clock files, and no
// path may come from a savestate's contents.
void restore_core_state(machine_context* ctx, const core_state* core) {
    if (ctx == nullptr || core == nullptr) {
        return;
    }
    copy_cpu(*core, *ctx);
    copy_banking_and_controller(*core, *ctx);
    copy_clock(*core, *ctx);
    copy_statistics(*core, *ctx);
    ctx->hotspots_sorted = 0;  // the saved table's order is not known
}

bool check_core_state(const machine_context* ctx, const core_state& core, std::string* reason) {
    range_check check{reason};
    const uint64_t banks = rom_bank_count(ctx);
    const uint64_t last_rom_bank = std::max<uint64_t>(banks > 0 ? banks - 1 : 0, unwrapped_rom_bank_limit);
    check.at_most("config.model", core.config.model, model_cgb);
    // As --model dmg is refused for this cartridge, so is a DMG state.
    check.require(core.config.model == model_cgb || ctx->config.cart_cgb_only == 0, "config.model",
                  core.config.model, "1 (the cartridge runs only on the CGB)");
    check.require(core.config.model == model_cgb || core.config.cgb_compatibility_mode == 0,
                  "config.cgb_compatibility_mode", core.config.cgb_compatibility_mode, "0 on the DMG model");
    check.require(core.mbc_type == ctx->mbc_type, "mbc_type", core.mbc_type, "of this cartridge");
    check.require(core.mbc1_multicart == ctx->mbc1_multicart, "mbc1_multicart", core.mbc1_multicart,
                  "of this cartridge");
    check.at_most("rom_bank", core.rom_bank, last_rom_bank);
    check.at_most("ram_bank", core.ram_bank, 15);
    check.require(core.wram_bank >= 1 && core.wram_bank <= 7, "wram_bank", core.wram_bank, "1-7");
    check.at_most("vram_bank", core.vram_bank, 1);
    check.require(core.rtc_reg == 0 || (core.rtc_reg >= 8 && core.rtc_reg <= 12), "rtc_reg", core.rtc_reg,
                  "0 or 8-12");
    check.require(valid_tima_reload_state(core.tima_reload_state), "tima_reload_state", core.tima_reload_state,
                  "0-4 or 129-132");
    check.at_most("dma.progress", core.dma.progress, 160);
    check.at_most("dma.cycles_remaining", core.dma.cycles_remaining, 640);
    check.at_most("dma_start_delay", core.dma.start_delay, 8);
    // A pending start counts its delay down to 0 and begins in that same
    // tick, so a pending start with no delay left would claim the bus for good.
    check.require(core.dma.pending == 0 || core.dma.start_delay > 0, "dma_start_delay", core.dma.start_delay,
                  "1-8 while a start is pending");
    check.at_most("hdma.blocks_remaining", core.hdma.blocks_remaining, 128);
    check.require(valid_hdma_dest(core.hdma.dest), "hdma.dest", core.hdma.dest, "0 or 32768-40960");
    check.require(static_cast<uint32_t>(core.cycles - core.last_sync_cycles) <= max_ppu_lag_cycles,
                  "last_sync_cycles", core.last_sync_cycles, "within one frame before cycles");
    check.at_most("rtc.latch_state", core.rtc.latch_state, 1);
    check.at_most("rtc.last_time", core.rtc.last_time, rtc_cycles_per_second - 1);
    return check.ok;
}

bool check_copies_agree(const core_state& core, const uint8_t* io, const ppu_state* ppu, std::string* reason) {
    agreement_check check{reason};
    // SVBK reads back as written; a written 0 selects bank 1.
    const unsigned svbk_bank = (io[reg_svbk] & 0x07) != 0 ? (io[reg_svbk] & 0x07) : 1;
    check.same("wram_bank", core.wram_bank, "the bank of SVBK", svbk_bank);
    check.same("vram_bank", core.vram_bank, "the bank of VBK", io[reg_vbk] & 0x01u);
    if (ppu == nullptr) {
        return check.ok;
    }
    for (const mirrored_register& r : mirrored_registers) {
        check.same(r.field, ppu->*r.value, r.name, io[r.reg], r.loose_bits);
    }
    check.same("ppu.opri", ppu->opri, "OPRI", io[reg_opri], 0xFE);
    // The LCD-off accounting follows every switch of LCDC bit 7.
    check.same("lcd_off", core.lcd_off, "LCDC bit 7 clear", lcdc_enabled(ppu->lcdc) ? 0 : 1);
    return check.ok;
}

bool check_ppu_record(const ppu_state& ppu, std::string* reason) {
    range_check check{reason};
    check.at_most("ppu.mode", ppu.mode, 3);
    check.at_most("ppu.visible_mode", ppu.visible_mode, 3);
    check.at_most("ppu.irq_mode", ppu.irq_mode, 3);
    check.at_most("ppu.startup", ppu.startup, 3);
    check.at_most("ppu.current_line", ppu.current_line, last_ppu_line);
    check.at_most("ppu.ly", ppu.ly, last_ppu_line);
    check.at_most("ppu.mode_cycles", ppu.mode_cycles, dots_per_line);
    check.at_most("ppu.hblank_dots", ppu.hblank_dots, dots_per_line);
    check.at_most("ppu.draw_x", ppu.draw_x, screen_width);
    check.at_most("ppu.sprites", ppu.sprites, 10);
    // 0 is the height of a record that no line has used yet.
    check.require(ppu.sprite_height == 0 || ppu.sprite_height == 8 || ppu.sprite_height == 16,
                  "ppu.sprite_height", ppu.sprite_height, "0, 8 or 16");
    for (uint8_t index : ppu.sprite_index) {
        check.at_most("ppu.sprite_index", index, oam_entries - 1);
    }
    check_ppu_position(ppu, check);
    return check.ok;
}
