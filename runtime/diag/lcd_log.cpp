// LCD on/off accounting: spans with the LCD off, per frame and in total,
// and the "[LCD]" log lines.
#include <cstdio>

#include "diag/diag.h"

// Keeps the accounting of time spent with the LCD off and, on request, logs each transition to
// stderr. Switching off stores the two cycle counters in the context; the next switch-on subtracts
// them to get the length of the span. The flag here gates the log lines alone: the counters in the
// context move either way.
uint8_t lcd_transition_log_enabled = 0;

namespace {

void log_lcd_off(const machine_context* ctx, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, uint8_t mode) {
    std::fprintf(stderr, "[LCD] OFF cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X transition=%llu\n",
                 ctx->cycles, ctx->frame_cycles, unsigned(ly), ppu_mode_name(mode), unsigned(old_lcdc),
                 unsigned(new_lcdc), static_cast<unsigned long long>(ctx->lcd_transition_index));
}

void log_lcd_on(const machine_context* ctx, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, uint8_t mode,
                uint32_t span, uint32_t frame_span) {
    // frame_lcd_off_cycles is printed as the context holds it; the accounting below does not add
    // the span to it.
    std::fprintf(stderr,
                 "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=%u "
                 "span_frame_cycles=%u frame_lcd_off_cycles=%u span_index=%llu\n",
                 ctx->cycles, ctx->frame_cycles, unsigned(ly), ppu_mode_name(mode), unsigned(old_lcdc),
                 unsigned(new_lcdc), span, frame_span, ctx->frame_lcd_off_cycles,
                 static_cast<unsigned long long>(ctx->lcd_span_index));
}

}  // namespace

const char* ppu_mode_name(uint32_t mode) {
    switch (mode) {
        case 0: return "HBLANK";
        case 1: return "VBLANK";
        case 2: return "OAM";
        case 3: return "DRAW";
        default: return "UNKNOWN";
    }
}

void note_lcd_transition(machine_context* ctx, bool switched_on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly,
                         uint8_t mode) {
    if (!ctx) return;
    // Counted before the line is printed, so the logged transition number already includes this
    // one.
    ctx->frame_lcd_transitions += 1;
    ctx->lcd_transition_index += 1;
    if (!switched_on) {
        ctx->lcd_off = 1;
        ctx->lcd_off_start_cycles = ctx->cycles;
        ctx->lcd_off_start_frame_cycles = ctx->frame_cycles;
        if (lcd_transition_log_enabled) log_lcd_off(ctx, old_lcdc, new_lcdc, ly, mode);
        return;
    }
    uint32_t span = 0;
    uint32_t frame_span = 0;
    // Switching on without a noted off leaves both spans 0 and the span counters untouched, though
    // the transition itself still counts.
    if (ctx->lcd_off) {
        // The difference is kept in 32 unsigned bits, so one wrap of the counter does no harm:
        // from 0xFFFFFFF0 to 0x10 gives 0x20.
        span = ctx->cycles - ctx->lcd_off_start_cycles;
        frame_span = ctx->frame_cycles - ctx->lcd_off_start_frame_cycles;
        ctx->lcd_off = 0;
        ctx->last_lcd_off_span = span;
        ctx->frame_lcd_spans += 1;
        ctx->lcd_span_index += 1;
    }
    if (lcd_transition_log_enabled) log_lcd_on(ctx, old_lcdc, new_lcdc, ly, mode, span, frame_span);
}
