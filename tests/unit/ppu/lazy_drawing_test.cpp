// The drawing phase drawn lazily, against the dot pipeline. Two machines
// hold the same random scene (background, window, sprites and palettes) and
// take the same ticks through the clock: one under the clock's countdown,
// so that its PPU draws only when something catches it up; the other with
// the PPU trace open, which makes every tick exact and sends every drawing
// dot through `ppu_draw_dot`. A write through the bus (an LCD register,
// VRAM, OAM, palette RAM, an OAM DMA or an HDMA transfer) lands on each dot
// of a line in turn, often after a read of STAT earlier in the line and
// sometimes with a second write later in it; two lines on, both machines
// must agree on the whole PPU record, VRAM, OAM and the I/O registers.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "ppu_test_util.h"

using namespace ppu_test;

namespace {

constexpr uint32_t probe_line = 60;

struct bus_write {
    uint16_t address;
    uint8_t value;
    bool read = false;  // a read of the address instead
};

// One random write of the kinds that can change what a line draws or when.
// HDMA copies into the map row above the one that the probed line shows and
// into that row.
std::vector<bus_write> random_writes(std::mt19937& rng, regime model, const ppu_state* ppu) {
    const uint8_t v = uint8_t(rng());
    const bool cgb = model == regime::cgb;
    switch (rng() % (cgb ? 16 : 13)) {
    case 0: return {{0xFF40, uint8_t(v | 0x80)}};                      // LCDC, the LCD kept on
    case 1: return {{0xFF42, v}};                                        // SCY
    case 2: return {{0xFF43, v}};                                        // SCX
    case 3: return {{0xFF4B, uint8_t(v % 172)}};                         // WX
    case 4: return {{0xFF4A, uint8_t(v % 150)}};                         // WY
    case 5: return {{uint16_t(0xFF47 + rng() % 3), v}};                  // BGP, OBP0, OBP1
    case 6: return {{0xFF68, uint8_t(rng())}, {0xFF69, v}};              // BG palette data
    case 7: return {{0xFF6A, uint8_t(rng())}, {0xFF6B, v}};              // OBJ palette data
    case 8: return {{uint16_t(0x8000 + rng() % 0x2000), v}};             // VRAM
    case 9: return {{uint16_t(0xFE00 + rng() % 0xA0), v}};               // OAM
    case 10: return {{0xFF46, 0xC0}};                                    // OAM DMA from work RAM
    case 11: return {{0xFF41, uint8_t(v & 0x78)}};                       // STAT sources
    case 12: return {{0xFF45, uint8_t(probe_line + rng() % 3)}};         // LYC
    case 13: return {{0xFF4F, uint8_t(v & 1)}, {uint16_t(0x8000 + rng() % 0x2000), v}};  // VRAM bank 0 or 1
    case 14: return {{0xFF6C, uint8_t(v & 1)}};                          // OPRI
    default: {  // HDMA, four blocks
        // The last two blocks reach the row only after ticks of the first.
        const uint16_t row = uint16_t(bg_map_base(ppu->lcdc) + ((probe_line + ppu->scy) / 8 % 32) * 32 + (v & 0x10) - 32);
        return {{0xFF51, 0xC0}, {0xFF52, 0x00}, {0xFF53, uint8_t(row >> 8)}, {0xFF54, uint8_t(row & 0xF0)},
                {0xFF55, 0x03}};
    }
    }
}

// The same random scene on both machines, through the registers and memory.
void load_scene(machine_context* ctx, uint32_t seed, regime model) {
    std::mt19937 rng(seed);
    randomize(rng, ctx->vram, vram_size);
    randomize(rng, ctx->wram, 0x100);
    randomize(rng, ctx->ppu->bg_palette_ram, 64);
    randomize(rng, ctx->ppu->obj_palette_ram, 64);
    // Most sprites on or near the probed lines, so that lines select some;
    // in half the scenes crowded into a few columns, so that they overlap
    // and their priority shows.
    const bool crowded = rng() % 2;
    for (int entry = 0; entry < oam_entries; ++entry) {
        const uint8_t x = uint8_t(crowded ? 40 + rng() % 32 : rng() % 176);
        put_sprite(ctx, entry, uint8_t(probe_line + 16 - 8 + rng() % 24), x, uint8_t(rng()), uint8_t(rng()));
    }
    write8(ctx, 0xFF42, uint8_t(rng()));
    write8(ctx, 0xFF43, uint8_t(rng()));
    write8(ctx, 0xFF47, uint8_t(rng()));
    write8(ctx, 0xFF48, uint8_t(rng()));
    write8(ctx, 0xFF49, uint8_t(rng()));
    write8(ctx, 0xFF4A, uint8_t(rng() % (probe_line + 8)));
    write8(ctx, 0xFF4B, uint8_t(rng() % 168));
    if (model == regime::cgb) write8(ctx, 0xFF6C, uint8_t(rng() & 1));
    // LCD on, window on for most scenes, both tile data areas and maps.
    write8(ctx, 0xFF40, uint8_t(0x80 | (rng() & 0x5F) | (rng() % 4 != 0 ? 0x20 : 0)));
}

// The first difference between the two machines, or an empty text.
std::string first_difference(const machine_context* lazy, const machine_context* dots) {
    const auto* a = reinterpret_cast<const uint8_t*>(lazy->ppu);
    const auto* b = reinterpret_cast<const uint8_t*>(dots->ppu);
    for (size_t i = 0; i < sizeof(ppu_state); ++i)
        if (a[i] != b[i]) return "PPU record byte " + std::to_string(i);
    for (size_t i = 0; i < vram_size; ++i)
        if (lazy->vram[i] != dots->vram[i]) return "VRAM byte " + std::to_string(i);
    for (size_t i = 0; i < oam_size; ++i)
        if (lazy->oam[i] != dots->oam[i]) return "OAM byte " + std::to_string(i);
    for (size_t i = 0; i < io_size; ++i)
        if (lazy->io[i] != dots->io[i]) return "I/O byte " + std::to_string(i);
    if (lazy->cycles != dots->cycles) return "cycles";
    if (lazy->frame_done != dots->frame_done) return "frame_done";
    return "";
}

// Writes land on dot `dot` of the probed line (and, for some seeds, a
// second group later in the line); the machines then run to the end of the
// line after it.
std::string run_probe(regime model, uint32_t dot) {
    const uint32_t seed = dot * 3 + uint32_t(model) + 1;
    context_ptr lazy = make_context(model), dots = make_context(model);
    load_scene(lazy.get(), seed, model);
    load_scene(dots.get(), seed, model);
    // Both to the start of the line before the probed one, alike.
    const uint32_t lead = dots_to_line(probe_line - 1);
    tick(lazy.get(), lead);
    tick(dots.get(), lead);

    std::mt19937 rng(seed * 7919);
    struct timed_writes {
        uint32_t at;  // dots after the start of the line before the probed one
        std::vector<bus_write> writes;
    };
    std::vector<timed_writes> plan;
    // Often a read of STAT first, earlier in the line: it catches the PPU up
    // there, so that the writes find it part way through the line.
    if (dot > 0 && rng() % 2 == 0) plan.push_back({dots_per_line + uint32_t(rng() % dot), {{0xFF41, 0, true}}});
    plan.push_back({dots_per_line + dot, random_writes(rng, model, lazy->ppu)});
    if (rng() % 3 == 0) {
        const uint32_t later = dot + 1 + rng() % (dots_per_line - dot);
        plan.push_back({dots_per_line + later, random_writes(rng, model, lazy->ppu)});
    }
    const uint32_t span = 3 * dots_per_line;

    FILE* trace = std::tmpfile();
    if (!trace) return "no trace file";
    dots->ppu_trace_file = trace;
    clock_hold(lazy.get());
    clock_hold(dots.get());
    // The same ticks on both machines, in random instruction-sized chunks;
    // a transfer started by a write (HDMA) may carry both past the next group.
    uint32_t at = 0;
    auto run_to = [&](uint32_t target) {
        while (at < target) {
            const uint32_t chunk = std::min<uint32_t>(target - at, 1 + rng() % 24);
            tick(lazy.get(), chunk);
            tick(dots.get(), chunk);
            at += chunk;
        }
    };
    for (const timed_writes& group : plan) {
        run_to(group.at);
        const uint32_t before = lazy->cycles;
        for (const bus_write& w : group.writes) {
            if (w.read) {
                if (read8(lazy.get(), w.address) != read8(dots.get(), w.address)) return "the read differs";
                continue;
            }
            write8(lazy.get(), w.address, w.value);
            write8(dots.get(), w.address, w.value);
        }
        at += lazy->cycles - before;
    }
    run_to(span);
    clock_release(lazy.get());
    clock_release(dots.get());
    dots->ppu_trace_file = nullptr;
    std::fclose(trace);
    return first_difference(lazy.get(), dots.get());
}

void probe_every_dot(regime model) {
    for (uint32_t dot = 0; dot < dots_per_line; ++dot) {
        const std::string d = run_probe(model, dot);
        ASSERT_EQ(d, "") << "write at dot " << dot << " of line " << probe_line;
    }
}

TEST(LazyDrawing, MatchesTheDotPipelineWithWritesOnEveryDotDmg) { probe_every_dot(regime::dmg); }

TEST(LazyDrawing, MatchesTheDotPipelineWithWritesOnEveryDotCgb) { probe_every_dot(regime::cgb); }

TEST(LazyDrawing, MatchesTheDotPipelineWithWritesOnEveryDotCompatibilityMode) { probe_every_dot(regime::compat); }

}  // namespace
