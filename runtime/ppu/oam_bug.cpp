// OAM corruption of the DMG model: a CPU access to FE00-FEFF while the PPU
// scans OAM overwrites one 8-byte OAM row with a bitwise mix of itself and
// its neighbours. The CGB model (also in compatibility mode) is immune.
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "ppu/ppu.h"

namespace {

constexpr uint16_t oam_range_start = 0xFE00;
constexpr uint16_t oam_range_end = 0xFEFF;
constexpr uint32_t oam_row_bytes = 8;
constexpr uint32_t oam_rows_end = 160;
// On the LCD start-up line the scan position starts this many dots late.
constexpr uint32_t startup_row_offset_dots = 6;
constexpr uint32_t dots_per_row = 4;

bool in_oam_range(uint16_t address) { return address >= oam_range_start && address <= oam_range_end; }

uint16_t oam_read_word(const uint8_t* oam, uint32_t at) { return uint16_t(oam[at] | (oam[at + 1] << 8)); }

void oam_write_word(uint8_t* oam, uint32_t at, uint16_t value) {
    oam[at] = uint8_t(value);
    oam[at + 1] = uint8_t(value >> 8);
}

void trace_trigger(const machine_context* ctx, const char* access, uint16_t address, oam_bug_hit hit) {
    const ppu_state* ppu = ctx ? ctx->ppu : nullptr;
    std::fprintf(stderr,
                 "[OAM-BUG] access=%s addr=%04X model=%u ly=%u mode=%u visible=%u startup=%u dot=%u row=%s%zu "
                 "cycles=%u pc=%04X\n",
                 access, address, ctx ? unsigned(ctx->config.model) : 0u, ppu ? unsigned(ppu->ly) : 0u,
                 ppu ? unsigned(ppu->mode) : 0u, ppu ? unsigned(ppu->visible_mode) : 0u,
                 ppu ? unsigned(ppu->startup) : 0u, ppu ? unsigned(ppu->mode_cycles) : 0u,
                 hit.hit ? "" : "none/", size_t(hit.hit ? hit.row : 0), ctx ? unsigned(ctx->cycles) : 0u,
                 ctx ? unsigned(ctx->pc) : 0u);
}

// The row hit by a trigger, after the trace line; no row outside FE00-FEFF.
oam_bug_hit trigger(const machine_context* ctx, const char* access, uint16_t address) {
    if (!in_oam_range(address)) return {};
    oam_bug_hit hit = oam_bug_row(ctx);
    if (trace_enabled) trace_trigger(ctx, access, address, hit);
    if (!ctx || !ctx->oam) return {};
    return hit;
}

// Word k before row r, as the mixes name them (w0 is the row's own first word).
uint16_t word_before(const uint8_t* oam, uint32_t row, uint32_t k) { return oam_read_word(oam, row - k); }

void read_mix_class16(uint8_t* oam, uint32_t r) {
    uint16_t v = oam_bug_mix3(word_before(oam, r, 8), word_before(oam, r, 16), word_before(oam, r, 0),
                              word_before(oam, r, 4));
    oam_write_word(oam, r - 8, v);
    std::memcpy(oam + r - 16, oam + r - 8, oam_row_bytes);
}

void read_mix_class0(uint8_t* oam, uint32_t r) {
    uint16_t w8 = word_before(oam, r, 8), w0 = word_before(oam, r, 0), w4 = word_before(oam, r, 4);
    uint16_t w16 = word_before(oam, r, 16), w32 = word_before(oam, r, 32);
    uint16_t v;
    if (r == 64) v = oam_bug_mix_row40(w8, w0, w4, w16, w32, word_before(oam, r, 14), word_before(oam, r, 6));
    else v = oam_bug_mix4(r == 32 ? 2 : r == 96 ? 3 : 1, w8, w0, w4, w16, w32);
    oam_write_word(oam, r - 8, v);
    std::memcpy(oam + r - 16, oam + r - 8, oam_row_bytes);
    std::memcpy(oam + r - 32, oam + r - 8, oam_row_bytes);
}

void read_mix_other(uint8_t* oam, uint32_t r) {
    uint16_t v = uint16_t(word_before(oam, r, 8) | (word_before(oam, r, 0) & word_before(oam, r, 4)));
    oam_write_word(oam, r - 8, v);
    oam_write_word(oam, r, v);
}

}  // namespace

oam_bug_hit oam_bug_row(const machine_context* ctx) {
    if (!ctx || !ctx->ppu || ppu_is_cgb_model(ctx)) return {};
    const ppu_state* ppu = ctx->ppu;
    if (!lcdc_enabled(ppu->lcdc) || ppu->ly >= first_vblank_line) return {};
    uint32_t dot = ppu->mode_cycles;
    uint32_t row;
    if (ppu->mode == ppu_mode_oam) {
        row = (dot / dots_per_row) * oam_row_bytes + oam_row_bytes;
    } else if (ppu->mode == ppu_mode_hblank && ppu->startup == 1) {
        if (dot < startup_row_offset_dots) return {};
        row = ((dot - startup_row_offset_dots) / dots_per_row) * oam_row_bytes + oam_row_bytes;
    } else {
        return {};
    }
    if (row >= oam_rows_end) return {};
    return {true, row};
}

uint16_t oam_bug_mix3(uint16_t w8, uint16_t w16, uint16_t w0, uint16_t w4) {
    return uint16_t((w8 & (w16 | w0 | w4)) | (w16 & w0 & w4));
}

uint16_t oam_bug_mix4(int variant, uint16_t w8, uint16_t w0, uint16_t w4, uint16_t w16, uint16_t w32) {
    switch (variant) {
    case 1: return uint16_t(w8 | (w0 & w4 & w16 & w32));
    case 2: return uint16_t((w8 & (w0 | w4 | w16 | w32)) | (w0 & w4 & w16 & w32));
    default: return uint16_t((w8 & (w0 | w4 | w16 | w32)) | (w4 & w16 & w32));
    }
}

uint16_t oam_bug_mix_row40(uint16_t w8, uint16_t w0, uint16_t w4, uint16_t w16, uint16_t w32, uint16_t w14,
                           uint16_t w6) {
    return uint16_t((w8 & (w0 | w4 | w16 | w32 | (w14 & uint16_t(~w6)))) | (w4 & w16 & w32));
}

// Write-type: the row's first word becomes the bitwise majority of itself and
// the first and third words of the row before; the rest of the row takes the
// last three words of the row before.
void oam_bug_write(machine_context* ctx, uint16_t address) {
    if (ctx) clock_catch_up(ctx);
    oam_bug_hit hit = trigger(ctx, "write", address);
    if (!hit.hit) return;
    uint8_t* oam = ctx->oam;
    uint32_t r = hit.row;
    uint16_t a = oam_read_word(oam, r), b = oam_read_word(oam, r - 8), c = oam_read_word(oam, r - 4);
    oam_write_word(oam, r, uint16_t(((a ^ c) & (b ^ c)) ^ c));
    std::memcpy(oam + r + 2, oam + r - 6, 6);
}

void oam_bug_read(machine_context* ctx, uint16_t address) {
    if (ctx) clock_catch_up(ctx);
    oam_bug_hit hit = trigger(ctx, "read", address);
    if (!hit.hit) return;
    uint8_t* oam = ctx->oam;
    uint32_t r = hit.row;
    if ((r & 0x18) == 0x10) read_mix_class16(oam, r);
    else if ((r & 0x18) == 0) read_mix_class0(oam, r);
    else read_mix_other(oam, r);
    std::memcpy(oam + r, oam + r - 8, oam_row_bytes);
    if (r == 128) std::memcpy(oam, oam + 128, oam_row_bytes);
}
