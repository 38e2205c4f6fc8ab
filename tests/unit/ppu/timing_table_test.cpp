// Dot-by-dot timing of one visible line: mode, STAT, LY and the STAT
// interrupt request at every dot, for lines without sprites, with sprites,
// with a fine horizontal scroll and with the window.
#include <functional>
#include <vector>

#include "ppu_test_util.h"

using namespace ppu_test;

namespace {

constexpr uint32_t test_line = 10;

struct dot_state {
    uint32_t mode;
    uint8_t visible_mode;
    uint8_t irq_mode;
    uint8_t ly;
};

// The generic line of the timing table: m drawing dots, HBlank 376 - m, the
// OAM source raised one dot before the end of the previous line.
dot_state expected_state(uint32_t d, uint32_t m, bool sprites) {
    if (d < 3) return {2, 0, 2, test_line};
    if (d < 4) return {2, 0, 2, test_line};
    if (d < 80) return {2, 2, 2, test_line};
    if (d < 83) return {3, 2, 3, test_line};
    if (d < 80 + m) return {3, 3, 3, test_line};
    if (d == 80 + m) return {0, uint8_t(sprites ? 0 : 3), 0, test_line};
    if (d < 455) return {0, 0, 0, test_line};
    return {0, 0, 2, test_line + 1};
}

struct line_case {
    const char* name;
    regime model;
    std::function<void(machine_context*)> scene;
    uint32_t mode3_dots;
    bool sprites;
};

struct stat_case {
    const char* name;
    uint8_t enables;  // STAT bits 3-6
    uint8_t lyc;
    // Dots of the line at which a STAT request appears, as a function of m.
    std::function<std::vector<uint32_t>(uint32_t m)> requests;
};

const std::vector<line_case>& line_cases() {
    static const std::vector<line_case> cases = {
        {"plain", regime::cgb, [](machine_context*) {}, 172, false},
        // Only SCX & 7 counts: 13 & 7 = 5 adds five dots.
        {"scx_13", regime::cgb, [](machine_context* c) { write_reg(c, 0xFF43, 13); }, 177, false},
        // Two sprites over background tile column 0: the first pays 6 + (5 - 0),
        // the second (start 3, same column) only 6.
        {"two_sprites", regime::cgb,
         [](machine_context* c) {
             put_sprite(c, 0, 16 + test_line, 8, 0, 0);
             put_sprite(c, 1, 16 + test_line, 11, 0, 0);
         },
         172 + 11 + 6, true},
        // Sprite start 13 with SCX 0: column 1 at px & 7 = 5 pays no tile part.
        {"sprite_px5", regime::cgb, [](machine_context* c) { put_sprite(c, 3, 16 + test_line, 21, 0, 0); },
         172 + 6, true},
        // DMG with sprites off: selected but never charged; STAT still drops to
        // mode 0 at once because the line has selected sprites.
        {"dmg_sprites_off", regime::dmg,
         [](machine_context* c) {
             write_reg(c, 0xFF40, 0x91);
             put_sprite(c, 0, 16 + test_line, 30, 0, 0);
         },
         172, true},
        // Window from x 40 (WX 47), matched since line 0: 6 dots.
        {"window", regime::cgb,
         [](machine_context* c) {
             write_reg(c, 0xFF4A, 0);
             write_reg(c, 0xFF4B, 47);
             write_reg(c, 0xFF40, 0xB1);
         },
         178, false},
        // WX 0 with SCX & 7 = 3: start delay 15, window stall 4 + 1.
        {"window_wx0_scx3", regime::cgb,
         [](machine_context* c) {
             write_reg(c, 0xFF43, 3);
             write_reg(c, 0xFF4A, 0);
             write_reg(c, 0xFF4B, 0);
             write_reg(c, 0xFF40, 0xB1);
         },
         180, false},
    };
    return cases;
}

const std::vector<stat_case>& stat_cases() {
    static const std::vector<stat_case> cases = {
        {"hblank", 0x08, 0, [](uint32_t m) { return std::vector<uint32_t>{80 + m}; }},
        // The request for the next line comes one dot before this one ends.
        {"oam", 0x20, 0, [](uint32_t) { return std::vector<uint32_t>{455}; }},
        // The LY=LYC bit is set 4 dots in but first evaluated at 80.
        {"lyc", 0x40, test_line, [](uint32_t) { return std::vector<uint32_t>{80}; }},
        // HBlank and OAM hold the line high together: one request per line.
        {"hblank_oam", 0x28, 0, [](uint32_t m) { return std::vector<uint32_t>{80 + m}; }},
    };
    return cases;
}

void run_line_case(const line_case& lc, const stat_case& sc) {
    SCOPED_TRACE(std::string(lc.name) + "/" + sc.name);
    context_ptr ctx = make_context(lc.model);
    lc.scene(ctx.get());
    write_reg(ctx.get(), 0xFF45, sc.lyc);
    write_reg(ctx.get(), 0xFF41, sc.enables);
    advance(ctx.get(), dots_to_line(test_line));
    std::vector<uint32_t> requests = sc.requests(lc.mode3_dots);
    if_reg(ctx.get()) = 0;
    for (uint32_t d = 0; d < 456; ++d) {
        if (d > 0) advance(ctx.get(), 1);
        SCOPED_TRACE("dot " + std::to_string(d));
        dot_state want = expected_state(d, lc.mode3_dots, lc.sprites);
        const ppu_state* ppu = ctx->ppu;
        ASSERT_EQ(ppu->mode, want.mode);
        ASSERT_EQ(ppu->visible_mode, want.visible_mode);
        ASSERT_EQ(ppu->irq_mode, want.irq_mode);
        ASSERT_EQ(read_reg(ctx.get(), 0xFF44), want.ly);
        bool lyc_flag = sc.lyc == test_line && d >= 4 && d < 455;
        uint8_t stat = uint8_t(0x80 | sc.enables | (lyc_flag ? 4 : 0) | want.visible_mode);
        ASSERT_EQ(read_reg(ctx.get(), 0xFF41), stat);
        // The I/O mirror follows STAT and LY.
        ASSERT_EQ(ctx->io[0x41], stat & 0x7F);
        ASSERT_EQ(ctx->io[0x44], want.ly);
        bool want_request = std::find(requests.begin(), requests.end(), d) != requests.end();
        ASSERT_EQ((if_reg(ctx.get()) & 2) != 0, want_request);
        ASSERT_EQ(if_reg(ctx.get()) & 1, 0);
        if_reg(ctx.get()) = 0;
    }
    EXPECT_EQ(ctx->ppu->mode3_dots, lc.mode3_dots);
    EXPECT_EQ(ctx->ppu->hblank_dots, 376 - lc.mode3_dots);
    // The next line begins exactly 456 dots after this one.
    advance(ctx.get(), 1);
    EXPECT_EQ(ctx->ppu->current_line, test_line + 1);
    EXPECT_EQ(ctx->ppu->mode_cycles, 0u);
}

}  // namespace

TEST(PpuTimingTable, EveryDotOfAVisibleLine) {
    for (const line_case& lc : line_cases())
        for (const stat_case& sc : stat_cases()) run_line_case(lc, sc);
}

// Stepping a whole line at once reaches the same state as stepping it dot by
// dot, at every split point.
TEST(PpuTimingTable, LazyCatchUpMatchesDotStepping) {
    for (const line_case& lc : line_cases()) {
        SCOPED_TRACE(lc.name);
        context_ptr a = make_context(lc.model);
        context_ptr b = make_context(lc.model);
        lc.scene(a.get());
        lc.scene(b.get());
        write_reg(a.get(), 0xFF41, 0x68);
        write_reg(b.get(), 0xFF41, 0x68);
        advance(a.get(), dots_to_line(test_line));
        advance_dotwise(b.get(), dots_to_line(test_line));
        ASSERT_EQ(std::memcmp(a->ppu, b->ppu, sizeof(ppu_state)), 0);
        ASSERT_EQ(a->io[0x0F], b->io[0x0F]);
        for (uint32_t chunk : {1u, 3u, 7u, 80u, 173u, 456u}) {
            advance(a.get(), chunk);
            advance_dotwise(b.get(), chunk);
            ASSERT_EQ(std::memcmp(a->ppu, b->ppu, sizeof(ppu_state)), 0) << "after chunk " << chunk;
            ASSERT_EQ(std::memcmp(a->io, b->io, io_size), 0);
        }
    }
}
