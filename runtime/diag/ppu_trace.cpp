// PPU trace: one text log per context of what the picture unit and the CPU
// do to each other, switched on by KELP_PPU_TRACE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bus.h"
#include "core/io_regs.h"
#include "diag/diag.h"
#include "ppu/ppu_state.h"

// Writes text lines about picture unit and CPU events to the trace file that the context carries.
// The path and the frame window are read from the environment once; each tracing function then
// asks ppu_trace_enabled whether the current frame is to be logged. That check also remembers that
// the window was reached, in a flag shared by all contexts, from which ppu_trace_window_missed
// explains an empty trace. Nothing here opens the file: until the context has one, every tracing
// call returns without effect.
char* ppu_trace_path = nullptr;
// Both bounds are inclusive, and 0-0 stands for no window at all: every frame is traced.
uint64_t ppu_trace_first_frame = 0;
uint64_t ppu_trace_last_frame = 0;

namespace {

bool ppu_trace_initialised = false;
// A frame of KELP_PPU_TRACE_FRAMES began, or was asked for by a record, in
// some context: the trace's window was reached (also where the frames
// passed with the LCD off, which traces nothing).
bool ppu_trace_window_reached = false;
// What a KELP_PPU_TRACE_FRAMES that is neither N nor A-B was read as; empty
// for one that is.
std::string ppu_trace_frames_reading;

// strtoull with base 10: blanks, an optional "+", digits; no digits give 0,
// a number beyond 64 bits the largest value.
uint64_t read_frame(const char* text) {
    return std::strtoull(text, nullptr, 10);
}

// The empty test is needed because find_first_not_of finds nothing in an empty text either;
// without it "5-" and "-5" would pass as plain ranges.
bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether `text` is a frame number N or a range A-B, in digits alone.
bool frames_text_plain(const std::string& text) {
    // The split is at the first dash, so "1-2-3" leaves "2-3" on the right, whose own dash then
    // fails the digit test.
    const size_t dash = text.find('-');
    if (dash == std::string::npos) return all_digits(text);
    return all_digits(text.substr(0, dash)) && all_digits(text.substr(dash + 1));
}

// The frames of the window as a reader takes them.
std::string frames_named(uint64_t first, uint64_t last) {
    if (first == 0 && last == 0) return "every frame (0-0)";
    if (first == last) return "frame " + std::to_string(first);
    std::string range = "frames " + std::to_string(first) + "-" + std::to_string(last);
    // A reversed range such as 9-3 is still named, with the remark that it holds no frame.
    return first > last ? range + ", which names no frame" : range;
}

// The frame in progress is one past the completed ones, so the first is 1. No running frame is
// numbered 0, which leaves 0-0 free to mean every frame.
uint64_t trace_frame(const machine_context* ctx) {
    return ctx ? ctx->completed_frames + 1 : 0;
}

// Handing a null pointer to %s is undefined, so the optional reasons and names pass through here.
const char* text_or_dash(const char* text) {
    return text ? text : "-";
}

// Values of the CPU-side lines: the frame, the cycle in the frame, the PC
// with its bank, and the LY and STAT-mode mirrors.
struct cpu_view {
    unsigned long long frame;
    unsigned cyc;
    unsigned pc;
    unsigned bank;
    unsigned ly;
    unsigned mode;
};

// Reads ctx and its io without a test, so call it only after ppu_trace_enabled has returned true,
// which rules out a null context.
cpu_view cpu_side(const machine_context* ctx) {
    // The values fill cpu_view by position, so their order must follow its fields. STAT keeps the
    // mode in its low two bits.
    return {static_cast<unsigned long long>(trace_frame(ctx)), ctx->frame_cycles, ctx->pc,
            rom_bank_for_address(ctx, ctx->pc), ctx->io[reg_ly], ctx->io[reg_stat] & 0x03u};
}

// The accepted flag is printed, not used as a filter: a write passed with 0 gets its line too.
void trace_cpu_write(machine_context* ctx, const char* tag, uint16_t address, uint8_t value, uint8_t accepted,
                     const char* reason) {
    if (!ppu_trace_enabled(ctx, trace_frame(ctx))) return;
    cpu_view v = cpu_side(ctx);
    std::fprintf(ctx->ppu_trace_file,
                 "[%s] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u addr=%04X val=%02X accepted=%u reason=%s\n",
                 tag, v.frame, v.cyc, v.pc, v.bank, v.ly, v.mode, unsigned(address), unsigned(value),
                 unsigned(accepted), text_or_dash(reason));
}

}  // namespace

void ppu_trace_init() {
    if (ppu_trace_initialised) return;
    // Set before the environment is read, so later calls return at once and later changes of the
    // variables have no effect.
    ppu_trace_initialised = true;
    const char* path = std::getenv("KELP_PPU_TRACE");
    // The text from getenv can be changed by later environment calls, hence a copy. An empty value
    // counts as unset and leaves tracing off.
    if (path && *path) ppu_trace_path = strdup(path);
    const char* frames = std::getenv("KELP_PPU_TRACE_FRAMES");
    if (!frames || !*frames) return;
    // The window is set even from malformed text, and the note then tells what it became: "10x-20"
    // is read as 10 and 20.
    parse_ppu_trace_frames(frames, &ppu_trace_first_frame, &ppu_trace_last_frame);
    if (!frames_text_plain(frames)) {
        ppu_trace_frames_reading = "KELP_PPU_TRACE_FRAMES '" + std::string(frames) +
                                   "' is neither a frame N nor a range A-B in digits: it was read as " +
                                   frames_named(ppu_trace_first_frame, ppu_trace_last_frame) +
                                   ", each number from its leading digits and one without any as 0";
    }
}

const std::string& ppu_trace_frames_note() {
    return ppu_trace_frames_reading;
}

// Forgets only that the window was reached; the path, the window and the note on its reading stay.
void ppu_trace_window_restart() {
    ppu_trace_window_reached = false;
}

// Called for its side effect, the result being dropped: the check marks the window as reached even
// if the frame goes on to log nothing.
void ppu_trace_frame_begun(const machine_context* ctx) {
    ppu_trace_enabled(ctx, trace_frame(ctx));
}

// A single number sets both bounds: "12" gives 12-12. A missing side reads as 0, so "-8" gives
// 0-8, which covers frames 1 to 8. The text must not be null.
void parse_ppu_trace_frames(const char* text, uint64_t* first, uint64_t* last) {
    std::string copy(text);
    size_t dash = copy.find('-');
    if (dash == std::string::npos) {
        *first = *last = read_frame(copy.c_str());
        return;
    }
    *first = read_frame(copy.substr(0, dash).c_str());
    *last = read_frame(copy.substr(dash + 1).c_str());
}

bool ppu_trace_enabled(const machine_context* ctx, uint64_t frame) {
    // Tested before the window, so a context that has no trace file cannot mark it as reached.
    if (!ctx || !ctx->ppu_trace_file || !ppu_trace_path) return false;
    // Leaves the reached flag alone; ppu_trace_window_missed therefore has to test for 0-0 itself.
    if (ppu_trace_first_frame == 0 && ppu_trace_last_frame == 0) return true;
    // With first after last no frame satisfies both comparisons, so a reversed window traces
    // nothing.
    const bool inside = ppu_trace_first_frame <= frame && frame <= ppu_trace_last_frame;
    ppu_trace_window_reached = ppu_trace_window_reached || inside;
    return inside;
}

// An empty result means there is nothing to report: tracing is off, the window was reached, or
// none was set.
std::string ppu_trace_window_missed(const machine_context* ctx) {
    if (!ctx || !ctx->ppu_trace_file || !ppu_trace_path || ppu_trace_window_reached) return "";
    if (ppu_trace_first_frame == 0 && ppu_trace_last_frame == 0) return "";
    const unsigned long long first = ppu_trace_first_frame;
    const unsigned long long last = ppu_trace_last_frame;
    const unsigned long long now = trace_frame(ctx);
    // A reversed window can never be reached, however long the run, so it gets its own message
    // instead of the one that blames the run's length.
    if (first > last) {
        return "KELP_PPU_TRACE_FRAMES " + std::to_string(first) + "-" + std::to_string(last) +
               " names no frame (the first is after the last), so nothing was traced";
    }
    return "KELP_PPU_TRACE_FRAMES asks for " + frames_named(first, last) +
           " (counted from the machine's start), which the run never reached (it ended in frame " +
           std::to_string(now) + "), so nothing was traced";
}

// The registers come from the caller rather than from ctx->io. Without a ppu_state both extra
// modes repeat the mode passed in, and the dot and sprite counts print as 0.
void trace_ppu_line(machine_context* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                    uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                    uint8_t window_line, bool window_triggered) {
    if (!ppu_trace_enabled(ctx, trace_frame(ctx))) return;
    const ppu_state* ppu = ctx->ppu;
    unsigned visible = ppu ? ppu->visible_mode : mode;
    unsigned irq = ppu ? ppu->irq_mode : mode;
    std::fprintf(ctx->ppu_trace_file,
                 "[PPU-LINE] frame=%llu cyc=%u ly=%u mode=%u visible_mode=%u irq_mode=%u mode3_dots=%u "
                 "hblank_dots=%u sprites=%u lcdc=%02X stat=%02X scx=%u scy=%u wx=%u wy=%u bgp=%02X obp0=%02X "
                 "obp1=%02X window_line=%u window_triggered=%u\n",
                 static_cast<unsigned long long>(trace_frame(ctx)), ctx->frame_cycles, unsigned(ly), unsigned(mode),
                 visible, irq, ppu ? unsigned(ppu->mode3_dots) : 0u, ppu ? unsigned(ppu->hblank_dots) : 0u,
                 ppu ? unsigned(ppu->sprites) : 0u, unsigned(lcdc), unsigned(stat), unsigned(scx), unsigned(scy),
                 unsigned(wx), unsigned(wy), unsigned(bgp), unsigned(obp0), unsigned(obp1), unsigned(window_line),
                 window_triggered ? 1u : 0u);
}

void trace_ppu_write(machine_context* ctx, uint16_t address, uint8_t old_value, uint8_t new_value, uint8_t ly,
                     uint8_t mode) {
    if (!ppu_trace_enabled(ctx, trace_frame(ctx))) return;
    std::fprintf(ctx->ppu_trace_file, "[PPU-WRITE] frame=%llu cyc=%u ly=%u mode=%u addr=%04X old=%02X new=%02X\n",
                 static_cast<unsigned long long>(trace_frame(ctx)), ctx->frame_cycles, unsigned(ly), unsigned(mode),
                 unsigned(address), unsigned(old_value), unsigned(new_value));
}

// Writes one header line and then a line for each OAM entry, all with the frame number taken at
// the start.
void trace_oam_snapshot(machine_context* ctx, const char* reason) {
    if (!ppu_trace_enabled(ctx, trace_frame(ctx))) return;
    cpu_view v = cpu_side(ctx);
    std::fprintf(ctx->ppu_trace_file, "[OAM-SNAPSHOT] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u reason=%s\n",
                 v.frame, v.cyc, v.pc, v.bank, v.ly, v.mode, text_or_dash(reason));
    for (int idx = 0; idx < oam_entries; ++idx) {
        // An entry is four bytes, in the order y, x, tile, flags; entry 3 starts at byte 12.
        const uint8_t* e = ctx->oam + idx * 4;
        std::fprintf(ctx->ppu_trace_file, "[OAM] frame=%llu idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n", v.frame,
                     idx, unsigned(e[0]), unsigned(e[1]), unsigned(e[2]), unsigned(e[3]));
    }
}

// LY, mode and STAT are the caller's values, while IF and IE are read from the registers as they
// stand at the call.
void trace_stat_check(machine_context* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                      uint8_t state, uint8_t enable, uint8_t active, bool prev, bool line) {
    if (!ppu_trace_enabled(ctx, trace_frame(ctx))) return;
    cpu_view v = cpu_side(ctx);
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-CHECK] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X if=%02X ie=%02X reason=%s "
                 "state=%X enable=%X active=%X prev=%u line=%u\n",
                 v.frame, v.cyc, v.pc, v.bank, unsigned(ly), unsigned(mode), unsigned(stat), unsigned(ctx->io[reg_if]),
                 unsigned(ctx->io[io_ie_index]), text_or_dash(reason), unsigned(state), unsigned(enable),
                 unsigned(active), prev ? 1u : 0u, line ? 1u : 0u);
}

// Both IF values are passed in, so that one line can show the flags on either side of the request.
void trace_stat_request(machine_context* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                        uint8_t active, uint8_t if_before, uint8_t if_after) {
    if (!ppu_trace_enabled(ctx, trace_frame(ctx))) return;
    cpu_view v = cpu_side(ctx);
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-REQ] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X reason=%s active=%X "
                 "if_before=%02X if_after=%02X\n",
                 v.frame, v.cyc, v.pc, v.bank, unsigned(ly), unsigned(mode), unsigned(stat), text_or_dash(reason),
                 unsigned(active), unsigned(if_before), unsigned(if_after));
}

// PC and SP come from the caller, and the bank is looked up for pc_before, not ctx->pc: the line
// names the interrupted place even if the context has already moved on.
void trace_irq_service(machine_context* ctx, const char* name, uint16_t vector, uint8_t if_before, uint8_t ie_before,
                       uint8_t bit, uint16_t pc_before, uint16_t sp_before) {
    if (!ppu_trace_enabled(ctx, trace_frame(ctx))) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[IRQ-SVC] frame=%llu cyc=%u pc=%04X bank=%u sp=%04X vec=%04X name=%s bit=%02X if_before=%02X "
                 "ie=%02X\n",
                 static_cast<unsigned long long>(trace_frame(ctx)), ctx->frame_cycles, unsigned(pc_before),
                 unsigned(rom_bank_for_address(ctx, pc_before)), unsigned(sp_before), unsigned(vector),
                 text_or_dash(name), unsigned(bit), unsigned(if_before), unsigned(ie_before));
}

void trace_oam_write(machine_context* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason) {
    trace_cpu_write(ctx, "OAM-WRITE", address, value, accepted, reason);
}

void trace_vram_write(machine_context* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason) {
    trace_cpu_write(ctx, "VRAM-WRITE", address, value, accepted, reason);
}

void trace_dma_start(machine_context* ctx, uint8_t source_high) {
    if (!ppu_trace_enabled(ctx, trace_frame(ctx))) return;
    cpu_view v = cpu_side(ctx);
    // The source is given by its high byte, and the format appends the low one as 00: 0xC1 prints
    // as C100.
    std::fprintf(ctx->ppu_trace_file, "[DMA-START] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u src=%02X00\n",
                 v.frame, v.cyc, v.pc, v.bank, v.ly, v.mode, unsigned(source_high));
}
