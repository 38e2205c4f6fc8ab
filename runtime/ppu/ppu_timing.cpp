// LCD timing: the dot machine that turns elapsed time into modes, LY, STAT,
// the VBlank and STAT interrupt requests, HBlank HDMA steps and the end of
// the frame.
//
// Three mode fields change at different dots around each phase boundary:
// `mode` decides what the machine does next, `visible_mode` is what STAT
// shows (and, with `mode`, what locks VRAM and OAM), `irq_mode` feeds the
// STAT interrupt sources.
#include "core/clock.h"
#include "core/dma.h"
#include "core/io_regs.h"
#include "diag/diag.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

namespace {

constexpr uint8_t last_line = 153;

// Dots into drawing at which STAT starts to show mode 3.
constexpr uint32_t draw_visible_dot = 3;

void request_interrupt(machine_context* ctx, uint8_t bit) {
    if (ctx && ctx->io) ctx->io[reg_if] |= bit;
}

// Moves `mode_cycles` toward `target`, spending owed dots; true when the
// target is reached (the event at `target` is due).
bool run_to(ppu_state* ppu, uint32_t& owed, uint32_t target) {
    uint32_t need = ppu->mode_cycles < target ? target - ppu->mode_cycles : 0;
    uint32_t n = owed < need ? owed : need;
    ppu->mode_cycles += n;
    owed -= n;
    return ppu->mode_cycles >= target;
}

// ---- OAM scan -------------------------------------------------------------

void oam_scan_event(ppu_state* ppu, machine_context* ctx, uint32_t target) {
    if (target == oam_irq_dot) {
        ppu->irq_mode = ppu_mode_oam;
        ppu_stat_irq_check(ppu, ctx, "oam-irq-early");
    } else if (target == oam_visible_dot) {
        ppu->visible_mode = ppu_mode_oam;
        ppu_update_stat(ppu, ctx);
    } else {
        // STAT keeps showing mode 2 for the first dots of drawing.
        ppu->mode = ppu_mode_draw;
        ppu->irq_mode = ppu_mode_draw;
        ppu_begin_draw(ppu, ctx);
        ppu_update_stat(ppu, ctx);
        ppu_stat_irq_check(ppu, ctx, "oam->draw");
    }
}

void step_oam_scan(ppu_state* ppu, machine_context* ctx, uint32_t& owed) {
    uint32_t target = ppu_oam_scan_target(ppu);
    if (run_to(ppu, owed, target)) oam_scan_event(ppu, ctx, target);
}

// ---- Drawing --------------------------------------------------------------

void finish_drawing(ppu_state* ppu, machine_context* ctx) {
    ppu->mode3_dots = uint16_t(ppu->mode_cycles);
    if (ppu->startup == 2) {
        uint32_t used = ppu->mode3_dots + startup_wait_dots;
        ppu->hblank_dots = uint16_t(used < startup_line_dots ? startup_line_dots - used : 0);
        ppu->startup = 3;
    } else {
        uint32_t used = ppu->mode3_dots;
        ppu->hblank_dots = uint16_t(used < draw_and_hblank_dots ? draw_and_hblank_dots - used : 0);
    }
    if (ppu->window_drawn) ppu->window_line++;
    ppu_trace_line_end(ppu, ctx);
    ppu->mode = ppu_mode_hblank;
    // Without sprites on the line STAT shows mode 3 for one more dot.
    if (ppu->sprites > 0) ppu->visible_mode = ppu_mode_hblank;
    ppu->irq_mode = ppu_mode_hblank;
    ppu->mode_cycles = 0;
    ppu_update_stat(ppu, ctx);
    ppu_stat_irq_check(ppu, ctx, "draw->hblank");
    hdma_hblank_step(ctx);
}

void show_draw_mode(ppu_state* ppu, machine_context* ctx) {
    if (ppu->visible_mode != ppu_mode_draw && ppu->mode_cycles >= draw_visible_dot) {
        ppu->visible_mode = ppu_mode_draw;
        ppu_update_stat(ppu, ctx);
    }
}

// Owed drawing dots at once, up to the line's last pixel; true when they
// drew it.
bool draw_owed(ppu_state* ppu, machine_context* ctx, uint32_t& owed) {
    bool line_done = false;
    const uint32_t used = ppu_draw_dots(ppu, ctx, owed, &line_done);
    ppu->mode_cycles += used;
    owed -= used;
    show_draw_mode(ppu, ctx);
    return line_done;
}

// All owed drawing dots at once; with the PPU trace open, dot by dot so that
// the trace sees each of them.
void step_draw(ppu_state* ppu, machine_context* ctx, uint32_t& owed) {
    if (!ctx || !ctx->ppu_trace_file) {
        if (draw_owed(ppu, ctx, owed)) finish_drawing(ppu, ctx);
        return;
    }
    uint32_t run = ppu_fast_draw(ppu, ctx, owed);
    if (run) {
        ppu->mode_cycles = uint16_t(ppu->mode_cycles + run);
        owed -= run;
        return;
    }
    ppu->mode_cycles++;
    owed--;
    show_draw_mode(ppu, ctx);
    if (ppu_draw_dot(ppu, ctx)) finish_drawing(ppu, ctx);
}

// ---- HBlank and the LCD start-up line ----------------------------------------

void start_startup_draw(ppu_state* ppu, machine_context* ctx) {
    ppu->mode = ppu_mode_draw;
    ppu->visible_mode = ppu_mode_draw;
    ppu->irq_mode = ppu_mode_draw;
    ppu->mode_cycles = 0;
    ppu->startup = 2;
    ppu_begin_draw(ppu, ctx);
    ppu_update_stat(ppu, ctx);
    ppu_stat_irq_check(ppu, ctx, "lcd-startup-draw");
}

void enter_vblank(ppu_state* ppu, machine_context* ctx) {
    ppu->mode = ppu_mode_vblank;
    ppu->visible_mode = ppu_mode_vblank;
    ppu->irq_mode = ppu_mode_vblank;
    ppu->dmg_vblank_oam = ppu_is_cgb_model(ctx) ? 0 : 1;
    if (!ppu->frame_ready) {
        ppu_finish_frame(ppu);
        ppu->frame_ready = 1;
        if (ctx) ctx->frame_done = 1;
    }
    request_interrupt(ctx, irq_vblank);
}

void end_hblank(ppu_state* ppu, machine_context* ctx) {
    ppu->mode_cycles = 0;
    ppu->current_line++;
    ppu->ly = ppu->current_line;
    if (ppu->startup == 3) {
        ppu->mode = ppu_mode_oam;
        ppu->visible_mode = ppu_mode_hblank;
        ppu->irq_mode = ppu_mode_hblank;
        ppu->startup = 0;
        ppu_update_stat_line_start(ppu, ctx);
        ppu_stat_irq_check(ppu, ctx, "lcd-startup-line1");
        return;
    }
    if (ppu->ly >= first_vblank_line) {
        enter_vblank(ppu, ctx);
        ppu_update_stat(ppu, ctx);
    } else {
        ppu->mode = ppu_mode_oam;
        ppu->visible_mode = ppu_mode_hblank;
        if (ppu->irq_mode != ppu_mode_oam) ppu->irq_mode = ppu_mode_hblank;
        ppu_update_stat_line_start(ppu, ctx);
    }
    ppu_stat_irq_check(ppu, ctx, "hblank->next");
    if (ppu->dmg_vblank_oam) {
        ppu->dmg_vblank_oam = 0;
        ppu_stat_irq_check(ppu, ctx, "vblank-oam-dmg-end");
    }
}

void hblank_event_fire(ppu_state* ppu, machine_context* ctx, ppu_hblank_event event) {
    switch (event) {
    case ppu_hblank_event::stat_catch_up:
        ppu->visible_mode = ppu_mode_hblank;
        ppu_update_stat(ppu, ctx);
        break;
    case ppu_hblank_event::startup_draw: start_startup_draw(ppu, ctx); break;
    case ppu_hblank_event::early_oam:
        // LY shows the next line for the last dot of the HBlank.
        ppu->ly = uint8_t(ppu->current_line + 1);
        ppu_update_stat_line_start(ppu, ctx);
        ppu->irq_mode = ppu_mode_oam;
        ppu_stat_irq_check(ppu, ctx, "oam-irq-early");
        break;
    case ppu_hblank_event::early_cgb_vblank_oam:
        ppu->irq_mode = ppu_mode_oam;
        ppu_stat_irq_check(ppu, ctx, "vblank-oam-cgb-early");
        break;
    case ppu_hblank_event::line_end: end_hblank(ppu, ctx); break;
    }
}

void step_hblank(ppu_state* ppu, machine_context* ctx, uint32_t& owed) {
    uint32_t target = 0;
    ppu_hblank_event event = ppu_hblank_next_event(ppu, ctx, &target);
    if (run_to(ppu, owed, target)) hblank_event_fire(ppu, ctx, event);
}

// ---- VBlank ---------------------------------------------------------------

void end_vblank_line(ppu_state* ppu, machine_context* ctx) {
    ppu->mode_cycles = 0;
    if (ppu->current_line >= last_line) {
        // The frame's first OAM scan is visible from its first dot.
        ppu->current_line = 0;
        ppu->ly = 0;
        ppu_reset_window(ppu);
        ppu->mode = ppu_mode_oam;
        ppu->visible_mode = ppu_mode_oam;
        ppu->irq_mode = ppu_mode_oam;
    } else {
        ppu->current_line++;
        ppu->ly = ppu->current_line;
        ppu->visible_mode = ppu_mode_vblank;
        ppu->irq_mode = ppu_mode_vblank;
    }
    ppu_update_stat(ppu, ctx);
    ppu_stat_irq_check(ppu, ctx, "vblank->next");
}

void step_vblank(ppu_state* ppu, machine_context* ctx, uint32_t& owed) {
    uint32_t target = ppu_vblank_target(ppu);
    if (!run_to(ppu, owed, target)) return;
    if (target == ly153_zero_dot) {
        ppu->ly = 0;
        ppu_update_stat(ppu, ctx);
        ppu_stat_irq_check(ppu, ctx, "ly153-dot4");
    } else {
        end_vblank_line(ppu, ctx);
    }
}

// A mode outside 0-3 can only come from a damaged savestate: the line is
// restarted as an OAM scan so the machine goes on instead of stalling.
void repair_mode(ppu_state* ppu, machine_context* ctx) {
    ppu->mode = ppu_mode_oam;
    ppu->visible_mode = ppu_mode_oam;
    ppu->irq_mode = ppu_mode_oam;
    ppu->mode_cycles = 0;
    if (ppu->current_line >= first_vblank_line) ppu->current_line = 0;
    ppu->ly = ppu->current_line;
    ppu->startup = 0;
    ppu_update_stat(ppu, ctx);
}

}  // namespace

void ppu_trace_line_end(ppu_state* ppu, machine_context* ctx) {
    if (!ctx || !ctx->ppu_trace_file) return;
    if (ppu->ly == 0) trace_oam_snapshot(ctx, "scanline-0");
    trace_ppu_line(ctx, ppu->ly, uint8_t(ppu->mode), ppu->lcdc, ppu->stat, ppu->scx, ppu->scy, ppu->wx,
                   ppu->wy, ppu->bgp, ppu->obp0, ppu->obp1, ppu->window_line, ppu->window_triggered != 0);
}

// The caller has made sure that the dots end before the line's last pixel.
// Should they reach it all the same, the line ends and the rest of the dots
// run through the dot machine, so that none is lost.
void ppu_draw_quiet(ppu_state* ppu, machine_context* ctx, uint32_t dots) {
    if (dots == 0 || !draw_owed(ppu, ctx, dots)) return;
    finish_drawing(ppu, ctx);
    ppu_step(ppu, ctx, dots);
}

// On a lazy clock the catch-up brings the PPU up to date first, past the
// events that nothing has seen yet.
void ppu_sync(machine_context* ctx) {
    if (!ctx) return;
    clock_catch_up(ctx);
    if (ppu_sync_quiet(ctx)) return;
    ppu_sync_full(ctx);
}

// A catch-up past an event may raise interrupts, finish the frame or owe an
// HDMA stall: the clock's countdown is recomputed at the next tick.
void ppu_sync_full(machine_context* ctx) {
    for (;;) {
        uint32_t now = ctx->cycles;
        if (now != ctx->last_sync_cycles) {
            uint32_t owed = now - ctx->last_sync_cycles;
            ctx->last_sync_cycles = now;
            if (ctx->ppu) ppu_step(ctx->ppu, ctx, owed);
        }
        if (ctx->hdma.stall_cycles == 0 || ctx->hdma.stall_guard) break;
        // The CPU is held for the HBlank HDMA block while the machine, and
        // with it the PPU, runs on.
        uint32_t stall = ctx->hdma.stall_cycles;
        ctx->hdma.stall_cycles = 0;
        ctx->hdma.stall_guard = 1;
        tick(ctx, stall);
        ctx->hdma.stall_guard = 0;
    }
    clock_events_changed(ctx);
}

void ppu_step(ppu_state* ppu, machine_context* ctx, uint32_t dots) {
    if (!ppu || !lcdc_enabled(ppu->lcdc)) return;
    // Each step either reaches its next event or spends every owed dot.
    uint32_t owed = dots;
    while (owed > 0) {
        switch (ppu->mode) {
        case ppu_mode_oam: step_oam_scan(ppu, ctx, owed); break;
        case ppu_mode_draw: step_draw(ppu, ctx, owed); break;
        case ppu_mode_hblank: step_hblank(ppu, ctx, owed); break;
        case ppu_mode_vblank: step_vblank(ppu, ctx, owed); break;
        default: repair_mode(ppu, ctx); break;
        }
    }
}

void ppu_update_stat(ppu_state* ppu, machine_context* ctx) {
    uint8_t stat = uint8_t((ppu->stat & 0xFC) | (ppu->visible_mode & 3));
    if (ppu->ly == ppu->lyc) stat |= stat_lyc_flag;
    else stat &= uint8_t(~stat_lyc_flag);
    ppu->stat = stat;
    if (ctx && ctx->io) {
        ctx->io[reg_stat] = ppu->stat;
        ctx->io[reg_ly] = ppu->ly;
    }
}

// A new line never sets the LY=LYC bit at its start; the next plain update does.
void ppu_update_stat_line_start(ppu_state* ppu, machine_context* ctx) {
    bool was_set = ppu->stat & stat_lyc_flag;
    ppu_update_stat(ppu, ctx);
    if (!was_set && (ppu->stat & stat_lyc_flag)) {
        ppu->stat &= uint8_t(~stat_lyc_flag);
        if (ctx && ctx->io) ctx->io[reg_stat] = ppu->stat;
    }
}

// The STAT interrupt line is the OR of the enabled sources; a request needs a
// rising edge, so a source that becomes true while another enabled source
// already holds the line high requests nothing.
void ppu_stat_irq_check(ppu_state* ppu, machine_context* ctx, const char* reason) {
    uint8_t sources = 0;
    if (ppu->irq_mode == ppu_mode_hblank) sources |= 0x01;
    if (ppu->irq_mode == ppu_mode_vblank) sources |= 0x02;
    if (ppu->irq_mode == ppu_mode_oam || ppu->dmg_vblank_oam) sources |= 0x04;
    if (ppu->stat & stat_lyc_flag) sources |= 0x08;
    uint8_t enables = (ppu->stat >> 3) & 0x0F;
    uint8_t active = sources & enables;
    bool line = active != 0;
    bool tracing = ctx && ctx->ppu_trace_file;
    if (tracing)
        trace_stat_check(ctx, reason, ppu->ly, uint8_t(ppu->mode), ppu->stat, sources, enables, active,
                         ppu->stat_irq_state != 0, line);
    if (line && !ppu->stat_irq_state && ctx && ctx->io) {
        uint8_t if_before = ctx->io[reg_if];
        ctx->io[reg_if] |= irq_stat;
        if (tracing)
            trace_stat_request(ctx, reason, ppu->ly, uint8_t(ppu->mode), ppu->stat, active, if_before,
                               ctx->io[reg_if]);
    }
    ppu->stat_irq_state = line ? 1 : 0;
}

