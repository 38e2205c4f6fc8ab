// The stand-in cartridge as the player meets it: the message screen, the
// pebble moved by the d-pad, the tone on A, and the start counter kept in
// battery RAM without touching data that is not its own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/embedded_rom.h"
#include "core/bus.h"
#include "core/clock.h"
#include "ppu/ppu.h"

namespace {

constexpr uint8_t key_right = 0x01;  // d-pad byte, active low
constexpr uint8_t key_up = 0x04;
constexpr uint8_t key_a = 0x01;      // buttons byte, active low

// The cartridge's colours (its palettes hold them as RGB555).
constexpr uint32_t background_colour = rgb555_to_argb8888(0x6BDC);
constexpr uint32_t pebble_outline = rgb555_to_argb8888(0x1884);

struct standin_machine {
    machine_context* ctx = nullptr;

    standin_machine() {
        ctx = context_create(default_runtime_config());
        if (ctx != nullptr && !(PQ_EMBEDS_STANDIN && install_embedded_rom(ctx))) {
            context_destroy(ctx);
            ctx = nullptr;
        }
        release_keys();
    }
    ~standin_machine() { context_destroy(ctx); }

    void run_frames(int frames) {
        for (int i = 0; i < frames; ++i) {
            begin_frame(ctx);
            ctx->stopped = 0;
            while (!ctx->frame_done) {
                run_cycles(ctx, 70224);
            }
        }
    }
    static void release_keys() {
        joypad_state[0] = 0xFF;
        joypad_state[1] = 0xFF;
    }
    const uint32_t* frame() const { return get_framebuffer(ctx); }
};

// The top-left corner of the pebble: the first pixel in the pebble's
// darkest shade (its outline).
bool find_pebble(const uint32_t* frame, int* x, int* y) {
    for (int row = 0; row < 144; ++row) {
        for (int column = 0; column < 160; ++column) {
            if (frame[row * 160 + column] == pebble_outline) {
                *x = column;
                *y = row;
                return true;
            }
        }
    }
    return false;
}

TEST(StandIn, ShowsItsMessageAndThePebble) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the game image is embedded";
    }
    standin_machine m;
    ASSERT_NE(m.ctx, nullptr);
    m.run_frames(30);
    const uint32_t* frame = m.frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame[0], background_colour);
    // Ink on the text rows, none on the blank row 3.
    auto ink_in_rows = [&](int first, int count) {
        int ink = 0;
        for (int i = first * 160; i < (first + count) * 160; ++i) {
            ink += frame[i] != background_colour;
        }
        return ink;
    };
    EXPECT_GT(ink_in_rows(8, 8), 100);    // "PEBBLEQUEST"
    EXPECT_GT(ink_in_rows(64, 8), 100);   // "PEBBLEQUEST_ROM"
    EXPECT_GT(ink_in_rows(120, 8), 100);  // "STARTS:" and the count
    EXPECT_EQ(ink_in_rows(24, 8), 0);
    // The text keeps one tile of margin at the left and right edges.
    for (int row = 0; row < 144; ++row) {
        for (int column : {0, 1, 2, 3, 4, 5, 6, 7, 152, 153, 154, 155, 156, 157, 158, 159}) {
            EXPECT_EQ(frame[row * 160 + column], background_colour) << "ink at " << column << ", " << row;
        }
    }
    int x = 0;
    int y = 0;
    ASSERT_TRUE(find_pebble(frame, &x, &y));
    EXPECT_EQ(x, 84 - 8 + 2);  // OAM X 84; the outline starts two pixels in
    EXPECT_EQ(y, 144 - 16);  // OAM Y 144
}

TEST(StandIn, DpadMovesThePebbleOnePixelPerFrame) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the game image is embedded";
    }
    standin_machine m;
    ASSERT_NE(m.ctx, nullptr);
    m.run_frames(30);
    int x0 = 0;
    int y0 = 0;
    ASSERT_TRUE(find_pebble(m.frame(), &x0, &y0));
    joypad_state[1] = static_cast<uint8_t>(0xFF & ~(key_right | key_up));
    m.run_frames(10);
    standin_machine::release_keys();
    m.run_frames(2);
    int x1 = 0;
    int y1 = 0;
    ASSERT_TRUE(find_pebble(m.frame(), &x1, &y1));
    EXPECT_EQ(x1 - x0, 10);
    EXPECT_EQ(y0 - y1, 10);
    // Held against the right edge it stops with the pebble on screen.
    joypad_state[1] = static_cast<uint8_t>(0xFF & ~key_right);
    m.run_frames(200);
    standin_machine::release_keys();
    m.run_frames(2);
    ASSERT_TRUE(find_pebble(m.frame(), &x1, &y1));
    EXPECT_EQ(x1, 160 - 8 + 2);
}

TEST(StandIn, AStartsAShortTone) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the game image is embedded";
    }
    standin_machine m;
    ASSERT_NE(m.ctx, nullptr);
    m.run_frames(30);
    EXPECT_EQ(read8(m.ctx, 0xFF26) & 0x01, 0);  // channel 1 silent
    joypad_state[0] = static_cast<uint8_t>(0xFF & ~key_a);
    m.run_frames(2);
    standin_machine::release_keys();
    EXPECT_EQ(read8(m.ctx, 0xFF26) & 0x01, 0x01);
    m.run_frames(20);  // 38/256 s is about nine frames
    EXPECT_EQ(read8(m.ctx, 0xFF26) & 0x01, 0);
}

TEST(StandIn, CountsStartsInBlankOrOwnBatteryRam) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the game image is embedded";
    }
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        standin_machine m;
        ASSERT_NE(m.ctx, nullptr);
        ASSERT_EQ(m.ctx->eram_size, 32768u);
        std::memset(m.ctx->eram, fill, m.ctx->eram_size);
        m.run_frames(40);
        EXPECT_EQ(std::memcmp(m.ctx->eram, "PQSI\x01\x00", 6), 0) << int(fill);
        // The next start finds its signature and counts on.
        context_reset(m.ctx, true);
        m.run_frames(10);
        EXPECT_EQ(std::memcmp(m.ctx->eram, "PQSI\x02\x00", 6), 0);
        m.ctx->eram[4] = 0xFF;  // 65535 stays 65535
        m.ctx->eram[5] = 0xFF;
        context_reset(m.ctx, true);
        m.run_frames(10);
        EXPECT_EQ(std::memcmp(m.ctx->eram, "PQSI\xFF\xFF", 6), 0);
    }
}

TEST(StandIn, LeavesForeignBatteryRamUntouched) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the game image is embedded";
    }
    standin_machine m;
    ASSERT_NE(m.ctx, nullptr);
    std::vector<uint8_t> foreign(m.ctx->eram_size, 0xFF);
    foreign[0x7FFF] = 0x00;  // one byte in the last bank
    std::memcpy(m.ctx->eram, foreign.data(), foreign.size());
    context_reset(m.ctx, true);
    m.run_frames(40);
    EXPECT_EQ(std::memcmp(m.ctx->eram, foreign.data(), foreign.size()), 0);
}

}  // namespace
