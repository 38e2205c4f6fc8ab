// Entry trace, PPU trace, the file of each context, the LCD transition log
// and the performance-counter line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core_test_support.h"
#include "diag/diag.h"
#include "diag/diag_test_support.h"
#include "ppu/ppu_state.h"

namespace {

using core_test::context_ptr;
using diag_test::lines_of;
using diag_test::read_text;
using diag_test::scratch_dir;

// The trace tests set process-wide options, create a context, drive the trace functions and
// compare the files or stderr text they leave. Order matters: a context opens its trace files when
// it is created, so the options come first, and it must be destroyed before a file is read, since
// closing writes out what is buffered. Options and the noted output failure outlive a test, so
// they are put back at its end. GoogleTest allows one stderr capture at a time, so none may be
// open when this helper is called.
context_ptr make_quietly(std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    context_ptr ctx = core_test::make_context(core_test::model::cgb);
    std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return ctx;
}

// The PPU trace switched on for one test, as KELP_PPU_TRACE would.
struct ppu_trace_scope {
    // Declare the scope before the contexts it serves, so that they are destroyed while the path
    // and window still stand. The default window 0-0 traces every frame.
    explicit ppu_trace_scope(const std::string& path, uint64_t first = 0, uint64_t last = 0) {
        ppu_trace_init();
        // These assignments come after ppu_trace_init so that they replace whatever it set. The
        // copy belongs to this scope and comes from strdup, hence the free in the destructor.
        ppu_trace_path = strdup(path.c_str());
        ppu_trace_first_frame = first;
        ppu_trace_last_frame = last;
    }
    ~ppu_trace_scope() {
        std::free(ppu_trace_path);
        ppu_trace_path = nullptr;
        ppu_trace_first_frame = ppu_trace_last_frame = 0;
    }
};

TEST(EntryTrace, LinesAndTheFileOfEachContext) {
    scratch_dir dir("entry_trace");
    std::string path = dir.file("entries.log");
    // Setting a path opens nothing: first.log must not exist at the end of the test.
    set_entry_trace_path(dir.file("first.log").c_str());
    set_entry_trace_path(path.c_str());  // the later option wins
    std::string err;
    context_ptr first = make_quietly(&err);
    EXPECT_EQ(err, "[KELP] Tracing entry points to " + path + "\n");
    // The first context is still alive and holds the plain name, so this one gets the name with .2
    // in it.
    context_ptr second = make_quietly(&err);
    EXPECT_EQ(err, "[KELP] Tracing entry points to " + dir.file("entries.2.log") + "\n");
    trace_entry(first.get(), 0, 0xC000);
    // The bank is written in decimal and the address as four lowercase hex digits, so this gives
    // 31:4abc.
    trace_entry(first.get(), 31, 0x4ABC);
    trace_entry(second.get(), 1, 0x0100);
    first.reset();
    second.reset();
    EXPECT_EQ(read_text(path), "0:c000\n31:4abc\n");
    EXPECT_EQ(read_text(dir.file("entries.2.log")), "1:0100\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("first.log")));

    // The slot of a destroyed context is free again.
    context_ptr again = make_quietly(&err);
    EXPECT_EQ(err, "[KELP] Tracing entry points to " + path + "\n");
    again.reset();

    // A trace that cannot be opened says so and is noted, so the run fails.
    clear_output_failures();
    set_entry_trace_path(dir.file("missing/entries.log").c_str());
    context_ptr untraced = make_quietly(&err);
    EXPECT_EQ(err, "[KELP] Failed to open entry trace file '" + dir.file("missing/entries.log") +
                       "': No such file or directory\n");
    // The context itself is still created; it just runs with its entry trace off.
    EXPECT_EQ(untraced->entry_trace_enabled, 0);
    EXPECT_TRUE(output_failure_noted());
    clear_output_failures();
    untraced.reset();

    // So does one whose writes fail: the loss shows when the file is closed.
    set_entry_trace_path("/dev/full");
    context_ptr full = make_quietly(&err);
    // 2000 lines of 7 bytes are 14000 bytes, more than a usual stdio buffer, so writes already
    // fail during the loop. The message is still expected only from the close, which is why the
    // capture starts after the loop.
    for (int i = 0; i < 2000; ++i) trace_entry(full.get(), 1, 0x4000);
    testing::internal::CaptureStderr();
    full.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[KELP] Failed to write entry trace file\n");
    EXPECT_TRUE(output_failure_noted());
    clear_output_failures();
    // Switches the entry trace off, or contexts of later tests would open /dev/full again.
    set_entry_trace_path(nullptr);
}

TEST(EntryTrace, FileNamesOfLaterContexts) {
    // Slots count from 0 but file names from 2: slot 0 keeps the path and slot n puts n + 1 before
    // the last extension, or at the end when there is none.
    EXPECT_EQ(trace_path_for_slot("out/trace.log", 0), "out/trace.log");
    EXPECT_EQ(trace_path_for_slot("out/trace.log", 1), "out/trace.2.log");
    EXPECT_EQ(trace_path_for_slot("trace", 2), "trace.3");
    EXPECT_EQ(trace_path_for_slot("a.b/trace.tar.gz", 1), "a.b/trace.tar.2.gz");
}

TEST(PpuTrace, FrameRanges) {
    struct row {
        const char* text;
        uint64_t first, last;
    };
    // A lone number sets both ends, and a side without digits reads as 0, so "-7" is 0 to 7 and
    // "7-" is 7 to 0. Reversed ranges are kept as given, text after the numbers is ignored, and a
    // number too large for 64 bits becomes UINT64_MAX.
    const row rows[] = {
        {"0", 0, 0}, {"0-0", 0, 0}, {"-", 0, 0}, {"abc", 0, 0}, {"5", 5, 5}, {"3-7", 3, 7}, {"0-7", 0, 7},
        {"-7", 0, 7}, {"7-3", 7, 3}, {"7-", 7, 0}, {"1-2-3", 1, 2}, {"  12xyz", 12, 12},
        {"99999999999999999999999", UINT64_MAX, UINT64_MAX},
    };
    for (const row& r : rows) {
        // Starting from 1 makes the rows that expect 0 fail if the parser leaves its outputs
        // untouched.
        uint64_t first = 1, last = 1;
        parse_ppu_trace_frames(r.text, &first, &last);
        EXPECT_EQ(first, r.first) << r.text;
        EXPECT_EQ(last, r.last) << r.text;
    }
}

TEST(PpuTrace, GateByFrame) {
    scratch_dir dir("ppu_trace_gate");
    // Both ends of the window are included: 3 and 7 pass, 2 and 8 do not.
    ppu_trace_scope trace(dir.file("ppu.log"), 3, 7);
    context_ptr ctx = make_quietly();
    EXPECT_FALSE(ppu_trace_enabled(ctx.get(), 2));
    EXPECT_TRUE(ppu_trace_enabled(ctx.get(), 3));
    EXPECT_TRUE(ppu_trace_enabled(ctx.get(), 7));
    EXPECT_FALSE(ppu_trace_enabled(ctx.get(), 8));
    EXPECT_FALSE(ppu_trace_enabled(nullptr, 3));
    // 0-0 means no limit, so even frame 123456 passes.
    ppu_trace_first_frame = ppu_trace_last_frame = 0;
    EXPECT_TRUE(ppu_trace_enabled(ctx.get(), 123456));
    context_ptr untraced = core_test::make_context(core_test::model::cgb);
    // The file is closed here because the context loses its only pointer to it on the next line.
    // The window is still 0-0, so the missing file alone closes the gate.
    std::fclose(untraced->ppu_trace_file);
    untraced->ppu_trace_file = nullptr;
    EXPECT_FALSE(ppu_trace_enabled(untraced.get(), 1));
}

// Frames of the window that pass with the LCD off trace nothing, yet the run
// reached them: the end does not say they were never reached, nor fail the
// run. A window after the frames the run ran is still said.
TEST(PpuTrace, FramesPassedWithTheLcdOffAreReached) {
    struct window_case {
        uint64_t first;
        uint64_t last;
        bool reached;
    };
    // Six frames are begun and five completed. Window 6-6 therefore counts as reached through the
    // frame in progress, while 7-9 lies wholly after the run.
    const window_case cases[] = {{3, 4, true}, {6, 6, true}, {7, 9, false}};
    for (const window_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
        scratch_dir dir("ppu_trace_lcd_off");
        std::string err;
        {
            ppu_trace_scope trace(dir.file("ppu.log"), c.first, c.last);
            context_ptr ctx = make_quietly();
            // Bit 7 of LCDC is the LCD switch; 0x11 is the usual 0x91 with that bit cleared.
            write8(ctx.get(), 0xFF40, 0x11);  // the LCD off in frame 1, which is not in the window
            for (int frame = 1; frame <= 6; ++frame) {
                begin_frame(ctx.get());
                // 70224 cycles are one frame: 154 lines of 456.
                tick(ctx.get(), 70224);
            }
            ASSERT_EQ(ctx->completed_frames, 5u);  // frame 6 in progress
            testing::internal::CaptureStderr();
            // Whether the window was reached is judged when the context is destroyed, so only this
            // step is captured.
            ctx.reset();
            err = testing::internal::GetCapturedStderr();
        }
        // The file is empty in all three cases, so the lines written cannot tell a reached window
        // from an unreached one.
        EXPECT_EQ(read_text(dir.file("ppu.log")), "");
        EXPECT_EQ(err.find("never reached") == std::string::npos, c.reached) << err;
        EXPECT_EQ(output_failure_noted(), !c.reached);
        clear_output_failures();
    }
}

TEST(PpuTrace, LineFormats) {
    scratch_dir dir("ppu_trace_lines");
    ppu_trace_scope trace(dir.file("ppu.log"));
    std::string err;
    context_ptr ctx = make_quietly(&err);
    EXPECT_EQ(err, "[KELP] Tracing PPU state to " + dir.file("ppu.log") + " (frames 0-0)\n");
    machine_context* c = ctx.get();
    ASSERT_TRUE(core_test::attach_program(c, {0x00}));
    // Trace lines number frames from 1, so four completed frames print as frame=5.
    c->completed_frames = 4;
    c->frame_cycles = 1234;
    c->pc = 0x4567;
    // Functions that are not handed a line and mode take them from these mirrors: 0x99 prints as
    // ly=153, and the low two bits of 0x87 give mode 3. The others print the 5 and 3 passed to
    // them, which shows the two sources apart.
    c->io[0x44] = 0x99;  // LY mirror
    c->io[0x41] = 0x87;  // STAT mirror: mode 3
    c->io[0x0F] = 0xE1;
    c->io[io_ie_index] = 0x1F;
    c->ppu->visible_mode = 2, c->ppu->irq_mode = 1, c->ppu->mode3_dots = 172, c->ppu->hblank_dots = 204;
    c->ppu->sprites = 10;
    // Each OAM byte holds its own index, so a wrong offset shows in the value. Sprite 39 starts at
    // byte 39 * 4 = 156, or 9C.
    for (int i = 0; i < 160; ++i) c->oam[i] = uint8_t(i);
    trace_ppu_line(c, 5, 3, 0x91, 0x03, 1, 2, 7, 0, 0xE4, 0xD0, 0xE0, 9, true);
    trace_ppu_write(c, 0xFF41, 0x85, 0xC5, 5, 3);
    trace_stat_check(c, "oam->draw", 5, 3, 0x43, 0x4, 0x8, 0x0, true, false);
    // A null reason must print as a dash.
    trace_stat_request(c, nullptr, 5, 3, 0x43, 0x8, 0xE0, 0xE2);
    // The line uses the PC passed here, not the context's 0x4567, and its bank follows: 0x0150
    // lies in bank 0.
    trace_irq_service(c, "VBLANK", 0x0040, 0xE1, 0x1F, 0x01, 0x0150, 0xDFFE);
    trace_oam_write(c, 0xFE03, 0x12, 0, "mode-blocked");
    trace_vram_write(c, 0x9800, 0x34, 1, "cpu");
    // The argument is the high byte of the source, so 0xC1 prints as C100.
    trace_dma_start(c, 0xC1);
    trace_oam_snapshot(c, "scanline-0");
    ctx.reset();
    std::vector<std::string> lines = lines_of(read_text(dir.file("ppu.log")));
    // Eight calls write one line each; the snapshot writes a heading and one line for each of the
    // 40 sprites.
    ASSERT_EQ(lines.size(), 8u + 41u);
    EXPECT_EQ(lines[0],
              "[PPU-LINE] frame=5 cyc=1234 ly=5 mode=3 visible_mode=2 irq_mode=1 mode3_dots=172 hblank_dots=204 "
              "sprites=10 lcdc=91 stat=03 scx=1 scy=2 wx=7 wy=0 bgp=E4 obp0=D0 obp1=E0 window_line=9 "
              "window_triggered=1");
    EXPECT_EQ(lines[1], "[PPU-WRITE] frame=5 cyc=1234 ly=5 mode=3 addr=FF41 old=85 new=C5");
    EXPECT_EQ(lines[2],
              "[STAT-CHECK] frame=5 cyc=1234 pc=4567 bank=1 ly=5 mode=3 stat=43 if=E1 ie=1F reason=oam->draw "
              "state=4 enable=8 active=0 prev=1 line=0");
    EXPECT_EQ(lines[3],
              "[STAT-REQ] frame=5 cyc=1234 pc=4567 bank=1 ly=5 mode=3 stat=43 reason=- active=8 if_before=E0 "
              "if_after=E2");
    EXPECT_EQ(lines[4],
              "[IRQ-SVC] frame=5 cyc=1234 pc=0150 bank=0 sp=DFFE vec=0040 name=VBLANK bit=01 if_before=E1 ie=1F");
    EXPECT_EQ(lines[5],
              "[OAM-WRITE] frame=5 cyc=1234 pc=4567 bank=1 ly=153 mode=3 addr=FE03 val=12 accepted=0 "
              "reason=mode-blocked");
    EXPECT_EQ(lines[6],
              "[VRAM-WRITE] frame=5 cyc=1234 pc=4567 bank=1 ly=153 mode=3 addr=9800 val=34 accepted=1 reason=cpu");
    EXPECT_EQ(lines[7], "[DMA-START] frame=5 cyc=1234 pc=4567 bank=1 ly=153 mode=3 src=C100");
    EXPECT_EQ(lines[8], "[OAM-SNAPSHOT] frame=5 cyc=1234 pc=4567 bank=1 ly=153 mode=3 reason=scanline-0");
    EXPECT_EQ(lines[9], "[OAM] frame=5 idx=00 y=00 x=01 tile=02 flags=03");
    EXPECT_EQ(lines[48], "[OAM] frame=5 idx=39 y=9C x=9D tile=9E flags=9F");
}

// Both contexts are alive at once, so each needs its own file; the differing DMA sources show
// which context wrote where.
TEST(PpuTrace, TwoContextsWriteTwoFiles) {
    scratch_dir dir("ppu_trace_two");
    ppu_trace_scope trace(dir.file("ppu.log"));
    context_ptr generated = make_quietly();
    context_ptr interpreted = make_quietly();
    trace_dma_start(generated.get(), 0xC0);
    trace_dma_start(interpreted.get(), 0xD0);
    generated.reset();
    interpreted.reset();
    EXPECT_NE(read_text(dir.file("ppu.log")).find("src=C000"), std::string::npos);
    EXPECT_EQ(read_text(dir.file("ppu.log")).find("src=D000"), std::string::npos);
    EXPECT_NE(read_text(dir.file("ppu.2.log")).find("src=D000"), std::string::npos);
}

std::string note(machine_context* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc) {
    testing::internal::CaptureStderr();
    note_lcd_transition(ctx, on, old_lcdc, new_lcdc, 0, 0);
    return testing::internal::GetCapturedStderr();
}

TEST(LcdLog, SpansCountersAndLines) {
    context_ptr ctx = make_quietly();
    machine_context* c = ctx.get();
    lcd_transition_log_enabled = 1;
    c->cycles = 1000, c->frame_cycles = 100;
    EXPECT_EQ(note(c, false, 0x91, 0x11),
              "[LCD] OFF cyc=1000 frame_cycles=100 ly=0 mode=HBLANK old=91 new=11 transition=1\n");
    c->cycles = 1500, c->frame_cycles = 600;
    // Set by hand because no tick runs here. The log only reports this total: it still reads 500
    // after the second span of 300 cycles.
    c->frame_lcd_off_cycles = 500;
    EXPECT_EQ(note(c, true, 0x11, 0x91),
              "[LCD] ON cyc=1500 frame_cycles=600 ly=0 mode=HBLANK old=11 new=91 span_cycles=500 "
              "span_frame_cycles=500 frame_lcd_off_cycles=500 span_index=1\n");
    EXPECT_EQ(c->last_lcd_off_span, 500u);
    EXPECT_EQ(c->lcd_off, 0);
    // A second span in the same frame.
    lcd_transition_log_enabled = 0;
    // With the log off nothing is printed, yet the span must still be counted: 2300 - 2000 = 300
    // cycles, and off, on, off, on make four transitions.
    c->cycles = 2000;
    EXPECT_EQ(note(c, false, 0x91, 0x11), "");
    c->cycles = 2300;
    note(c, true, 0x11, 0x91);
    EXPECT_EQ(c->frame_lcd_spans, 2u);
    EXPECT_EQ(c->frame_lcd_transitions, 4u);
    EXPECT_EQ(c->last_lcd_off_span, 300u);
    EXPECT_EQ(c->lcd_transition_index, 4u);
    // On with no span open: counted as a transition, no span.
    lcd_transition_log_enabled = 1;
    EXPECT_EQ(note(c, true, 0x11, 0x91),
              "[LCD] ON cyc=2300 frame_cycles=600 ly=0 mode=HBLANK old=11 new=91 span_cycles=0 span_frame_cycles=0 "
              "frame_lcd_off_cycles=500 span_index=2\n");
    EXPECT_EQ(c->frame_lcd_spans, 2u);
    EXPECT_EQ(c->frame_lcd_transitions, 5u);
    lcd_transition_log_enabled = 0;
    // A null context must be accepted; the test only needs the call to return.
    note_lcd_transition(nullptr, true, 0, 0, 0, 0);
    // Modes 0 to 3 have names; 4 is the first value past them.
    const char* names[] = {"HBLANK", "VBLANK", "OAM", "DRAW", "UNKNOWN"};
    for (uint32_t mode = 0; mode < 5; ++mode) EXPECT_STREQ(ppu_mode_name(mode), names[mode]);
}

TEST(LcdLog, SwitchingTheLcdOffThroughTheBusOpensASpan) {
    context_ptr ctx = make_quietly();
    machine_context* c = ctx.get();
    write8(c, 0xFF40, 0x11);
    EXPECT_EQ(c->lcd_off, 1);
    // The expected span is taken from the clock rather than written as 100, so it also covers
    // cycles that anything else adds before the LCD comes back on.
    uint32_t start = c->cycles;
    tick(c, 100);
    write8(c, 0xFF40, 0x91);
    EXPECT_EQ(c->lcd_off, 0);
    EXPECT_EQ(c->last_lcd_off_span, c->cycles - start);
    // Here ticking adds up the frame's total, and with a single span it equals that span.
    EXPECT_EQ(c->frame_lcd_off_cycles, c->cycles - start);
}

TEST(PerfCounters, ReportLine) {
    context_ptr ctx = make_quietly();
    // A leftover value that the reset has to clear, as the report expects zeros throughout.
    ctx->perf_counters[0] = 5;
    perf_counters_reset(ctx.get());
    EXPECT_FALSE(perf_counters_available());
    testing::internal::CaptureStderr();
    perf_counters_report(ctx.get());
    // A null context must print nothing: the expected text holds one line, from the call before.
    perf_counters_report(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[PERF-COUNTERS] available=0 tick_commits=0 tick_cycles=0 generated_safepoints=0 direct_transitions=0 "
              "indirect_dispatches=0 generic_reads=0 specialized_reads=0 generic_writes=0 specialized_writes=0 "
              "interpreter_fallbacks=0 ppu_tick_calls=0 ppu_dots=0 ppu_draw_dots=0 ppu_rendered_pixels=0 "
              "ppu_stable_spans=0 ppu_stable_span_dots=0 audio_samples=0\n");
}

}  // namespace
