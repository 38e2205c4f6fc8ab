// Equivalences on random scenes: the fast background path against the dot
// path, lazy catch-up in random chunks against dot stepping, a PPU record
// restored mid-line against the original, and the whole-line renderer
// against the dot machine.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ppu_test_util.h"

using namespace ppu_test;

namespace {

struct reg_write {
    uint32_t dot;  // dots after the start of the run
    uint16_t address;
    uint8_t value;
};

struct scene {
    std::vector<uint8_t> vram, oam, bg_palettes, obj_palettes;
    uint8_t regs[12];  // FF40-FF4B
    uint8_t opri;
    std::vector<reg_write> writes;
};

scene random_scene(std::mt19937& rng, bool sprites, uint32_t run_dots, int write_count) {
    scene s;
    s.vram.resize(vram_size);
    s.oam.assign(oam_size, 0);
    s.bg_palettes.resize(64);
    s.obj_palettes.resize(64);
    randomize(rng, s.vram.data(), s.vram.size());
    randomize(rng, s.bg_palettes.data(), 64);
    randomize(rng, s.obj_palettes.data(), 64);
    if (sprites) {
        randomize(rng, s.oam.data(), s.oam.size());
        // Keep most sprites near the screen so lines select some.
        for (size_t i = 0; i < s.oam.size(); i += 4) {
            s.oam[i] = uint8_t(rng() % 170);
            s.oam[i + 1] = uint8_t(rng() % 176);
        }
    }
    randomize(rng, s.regs, sizeof s.regs);
    s.regs[0] |= 0x80;
    s.regs[0x0A] = uint8_t(rng() % 150);
    s.regs[0x0B] = uint8_t(rng() % 172);
    s.opri = uint8_t(rng() & 1);
    const uint16_t targets[] = {0xFF40, 0xFF42, 0xFF43, 0xFF47, 0xFF48, 0xFF49, 0xFF4A, 0xFF4B, 0xFF68, 0xFF69};
    for (int i = 0; i < write_count; ++i) {
        reg_write w{uint32_t(rng() % run_dots), targets[rng() % std::size(targets)], uint8_t(rng())};
        if (w.address == 0xFF40) w.value |= 0x80;
        s.writes.push_back(w);
    }
    std::sort(s.writes.begin(), s.writes.end(), [](const reg_write& a, const reg_write& b) { return a.dot < b.dot; });
    return s;
}

void load_scene(machine_context* ctx, const scene& s) {
    std::memcpy(ctx->vram, s.vram.data(), vram_size);
    std::memcpy(ctx->oam, s.oam.data(), oam_size);
    std::memcpy(ctx->ppu->bg_palette_ram, s.bg_palettes.data(), 64);
    std::memcpy(ctx->ppu->obj_palette_ram, s.obj_palettes.data(), 64);
    for (int i = 0; i < 12; ++i)
        if (i != 4 && i != 6) write_reg(ctx, uint16_t(0xFF40 + i), s.regs[i]);
    ctx->ppu->opri = s.opri;
}

enum class stepping { dotwise, random_chunks };

// Runs `dots` from the current position, applying the scene's writes at their
// dots; between writes the PPU is stepped dot by dot or in random chunks.
void run(machine_context* ctx, const scene& s, uint32_t dots, stepping how, std::mt19937& chunk_rng) {
    uint32_t at = 0;
    auto advance_to = [&](uint32_t target) {
        while (at < target) {
            uint32_t n = how == stepping::dotwise ? 1 : std::min<uint32_t>(target - at, 1 + chunk_rng() % 700);
            advance(ctx, n);
            at += n;
        }
    };
    for (const reg_write& w : s.writes) {
        advance_to(w.dot);
        write_reg(ctx, w.address, w.value);
    }
    advance_to(dots);
}

void expect_same_machine(const machine_context* a, const machine_context* b) {
    ASSERT_EQ(std::memcmp(a->ppu->framebuffer, b->ppu->framebuffer, sizeof a->ppu->framebuffer), 0);
    ASSERT_EQ(std::memcmp(a->ppu->color_framebuffer, b->ppu->color_framebuffer, sizeof a->ppu->color_framebuffer), 0);
    ASSERT_EQ(std::memcmp(a->ppu, b->ppu, sizeof(ppu_state)), 0);
    ASSERT_EQ(std::memcmp(a->io, b->io, io_size), 0);
    ASSERT_EQ(a->frame_done, b->frame_done);
}

}  // namespace

// The fast path may only take runs that the dot path would draw the same way.
TEST(PpuEquivalence, FastPathDrawsWhatTheDotPathDraws) {
    const uint32_t run_dots = 2 * dots_per_frame;
    for (regime model : {regime::cgb, regime::dmg, regime::compat})
        for (uint32_t seed = 1; seed <= 6; ++seed)
            for (bool sprites : {false, true}) {
                SCOPED_TRACE("regime " + std::to_string(int(model)) + " seed " + std::to_string(seed) +
                             (sprites ? " sprites" : ""));
                std::mt19937 rng(seed * 7919 + uint32_t(model));
                scene s = random_scene(rng, sprites, run_dots, 60);
                context_ptr fast = make_context(model), dots = make_context(model);
                load_scene(fast.get(), s);
                load_scene(dots.get(), s);
                std::mt19937 chunks(seed);
                run(fast.get(), s, run_dots, stepping::random_chunks, chunks);
                run(dots.get(), s, run_dots, stepping::dotwise, chunks);
                expect_same_machine(fast.get(), dots.get());
            }
}

// Drawing dots run many at once (the start delay and stalls counted down in
// one step, pixels in tile runs between the window start and the sprite
// fetches) must draw what the pipeline draws one dot at a time. With the PPU
// trace open every drawing dot goes through `ppu_draw_dot`: that machine is
// the reference.
TEST(PpuEquivalence, DrawingRunsMatchTheDotPipeline) {
    const uint32_t run_dots = 2 * dots_per_frame;
    for (regime model : {regime::cgb, regime::dmg, regime::compat})
        for (uint32_t seed = 1; seed <= 8; ++seed)
            for (bool sprites : {false, true}) {
                SCOPED_TRACE("regime " + std::to_string(int(model)) + " seed " + std::to_string(seed) +
                             (sprites ? " sprites" : ""));
                std::mt19937 rng(seed * 104729 + uint32_t(model));
                scene s = random_scene(rng, sprites, run_dots, 60);
                // The window on for most scenes, starting on screen.
                if (seed % 4 != 0) s.regs[0] |= 0x20;
                context_ptr runs = make_context(model), dots = make_context(model);
                load_scene(runs.get(), s);
                load_scene(dots.get(), s);
                FILE* trace = std::tmpfile();
                ASSERT_NE(trace, nullptr);
                dots->ppu_trace_file = trace;
                std::mt19937 chunks_a(seed), chunks_b(seed);
                run(runs.get(), s, run_dots, stepping::random_chunks, chunks_a);
                run(dots.get(), s, run_dots, stepping::dotwise, chunks_b);
                dots->ppu_trace_file = nullptr;
                std::fclose(trace);
                expect_same_machine(runs.get(), dots.get());
            }
}

// A large step on a line without sprites is taken by the fast path in tile
// runs, and declines while the PPU trace is open.
TEST(PpuEquivalence, FastPathTakesTileRuns) {
    context_ptr ctx = make_context(regime::cgb);
    advance(ctx.get(), dots_to_line(10) + 80 + 12);  // just past the start delay
    ASSERT_EQ(ctx->ppu->draw_x, 0);
    ASSERT_EQ(ctx->ppu->visible_mode, 3);
    EXPECT_EQ(ppu_fast_draw(ctx->ppu, ctx.get(), 1), 0u);
    EXPECT_EQ(ppu_fast_draw(ctx->ppu, ctx.get(), 100), 8u);
    EXPECT_EQ(ppu_fast_draw(ctx->ppu, ctx.get(), 5), 5u);
    EXPECT_EQ(ppu_fast_draw(ctx->ppu, ctx.get(), 5), 3u) << "a run never leaves its tile";
    EXPECT_EQ(ctx->ppu->draw_x, 16);
    ctx->ppu->draw_x = 157;
    EXPECT_EQ(ppu_fast_draw(ctx->ppu, ctx.get(), 100), 2u) << "the last pixel is left to the dot path";
    ctx->ppu->draw_x = 16;
    FILE* trace = std::tmpfile();
    ctx->ppu_trace_file = trace;
    EXPECT_EQ(ppu_fast_draw(ctx->ppu, ctx.get(), 100), 0u);
    ctx->ppu_trace_file = nullptr;
    std::fclose(trace);
    // The window start cuts a run short and is never run over.
    ctx->ppu->wy_matched = 1;
    write_reg(ctx.get(), 0xFF4B, 7 + 20);
    write_reg(ctx.get(), 0xFF40, 0xB1);
    EXPECT_EQ(ppu_fast_draw(ctx->ppu, ctx.get(), 100), 4u);
    EXPECT_EQ(ppu_fast_draw(ctx->ppu, ctx.get(), 100), 0u);
}

// All of a line's drawing state lives in the record: a copy taken mid-line
// continues exactly like the original.
TEST(PpuEquivalence, RecordRestoredMidLineContinuesIdentically) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const uint32_t run_dots = dots_per_frame + 1000;
        scene s = random_scene(rng, true, run_dots, 40);
        context_ptr original = make_context(regime::cgb);
        load_scene(original.get(), s);
        // Stop somewhere inside a drawing phase with sprites.
        uint32_t split = dots_to_line(20 + seed * 9) + 80 + 30 + seed * 11;
        advance(original.get(), split);
        ASSERT_EQ(original->ppu->mode, 3u);
        context_ptr restored = make_context(regime::cgb);
        std::memcpy(restored->ppu, original->ppu, sizeof(ppu_state));
        std::memcpy(restored->vram, original->vram, vram_size);
        std::memcpy(restored->oam, original->oam, oam_size);
        std::memcpy(restored->io, original->io, io_size);
        restored->frame_done = original->frame_done;
        std::mt19937 chunks_a(seed), chunks_b(seed);
        run(original.get(), s, run_dots, stepping::random_chunks, chunks_a);
        run(restored.get(), s, run_dots, stepping::random_chunks, chunks_b);
        expect_same_machine(original.get(), restored.get());
    }
}

// On a static scene with the background on, the whole-line renderer draws
// the frame the dot machine draws.
TEST(PpuEquivalence, WholeLineRendererMatchesDotMachine) {
    for (regime model : {regime::cgb, regime::dmg, regime::compat})
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE("regime " + std::to_string(int(model)) + " seed " + std::to_string(seed));
            std::mt19937 rng(seed * 31 + uint32_t(model));
            scene s = random_scene(rng, true, 1, 0);
            s.regs[0] |= 0x01;
            if (model == regime::dmg) s.regs[0] |= 0x02;
            context_ptr dots = make_context(model), lines = make_context(model);
            load_scene(dots.get(), s);
            load_scene(lines.get(), s);
            advance(dots.get(), dots_to_line(144));
            ppu_state* ppu = lines->ppu;
            for (uint8_t y = 0; y < 144; ++y) {
                ppu->ly = y;
                ppu_latch_registers(ppu);
                ppu_render_scanline(ppu, lines.get());
            }
            ASSERT_EQ(std::memcmp(dots->ppu->framebuffer, ppu->framebuffer, sizeof ppu->framebuffer), 0);
            ASSERT_EQ(std::memcmp(dots->ppu->color_framebuffer, ppu->color_framebuffer, sizeof ppu->color_framebuffer),
                      0);
            EXPECT_EQ(dots->ppu->window_line, ppu->window_line);
        }
}

// Without pixels to render the whole-line renderer only keeps the window
// line counter.
TEST(PpuEquivalence, WholeLineRendererWindowCounterOnly) {
    context_ptr ctx = make_context(regime::cgb);
    ppu_state* ppu = ctx->ppu;
    write_reg(ctx.get(), 0xFF4A, 100);
    write_reg(ctx.get(), 0xFF4B, 50);
    write_reg(ctx.get(), 0xFF40, 0xB1);
    uint8_t before = ppu->framebuffer[120 * 160];
    render_pixels = 0;
    for (uint8_t y = 0; y < 144; ++y) {
        ppu->ly = y;
        ppu_latch_registers(ppu);
        ppu_render_scanline(ppu, ctx.get());
    }
    render_pixels = 1;
    EXPECT_EQ(ppu->window_line, 44);
    EXPECT_EQ(ppu->window_triggered, 1);
    EXPECT_EQ(ppu->framebuffer[120 * 160], before);
}
