// The machine context: configuration defaults, power-on registers and I/O
// start values by model, reset without power-on, the header helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core_test_support.h"
#include "ppu/ppu_state.h"

namespace {

using namespace core_test;

TEST(Context, DefaultsWithoutAConfiguration) {
    // A null configuration selects the defaults, including the DMG model, so the registers below
    // are the DMG power-on values. DIV reads 0xAB, the high byte of the divider's 0xABCC, and F =
    // 0xB0 unpacks to Z, H and C set with N clear.
    context_ptr ctx(context_create(nullptr));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->config.model, model_dmg);
    EXPECT_EQ(ctx->config.audio_enabled, 1);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.reserved_word, 100u);
    EXPECT_EQ(read8(ctx.get(), 0xFF04), 0xAB);
    EXPECT_EQ(ctx->a, 0x01);
    EXPECT_EQ(ctx->f, 0xB0);
    EXPECT_EQ(ctx->f_z, 1);
    EXPECT_EQ(ctx->f_n, 0);
    EXPECT_EQ(ctx->f_h, 1);
    EXPECT_EQ(ctx->f_c, 1);
    EXPECT_EQ(ctx->rom, nullptr);
    EXPECT_EQ(ctx->rom_bank, 1);
    EXPECT_EQ(ctx->wram_bank, 1);
    // Key bits are active low, so 0xFF means that no key is held.
    EXPECT_EQ(ctx->last_joypad, 0xFF);
}

TEST(Context, ConfigurationDefaultsRecord) {
    runtime_config config;
    // Filled with a nonzero pattern first, so a member that the defaults leave unwritten, padding
    // included, would still show 0xAA.
    std::memset(&config, 0xAA, sizeof config);
    EXPECT_EQ(runtime_config_defaults(&config), &config);
    EXPECT_EQ(config.model, 0u);
    EXPECT_EQ(config.host_config.abi, 0u);
    EXPECT_EQ(config.padding34[0], 0);
    // The function returns its argument, so null in gives null out.
    EXPECT_EQ(runtime_config_defaults(nullptr), nullptr);
}

TEST(Context, CompatibilityModeOnlyOnTheCgbModel) {
    runtime_config config;
    runtime_config_defaults(&config);
    config.model = model_dmg;
    config.cgb_compatibility_mode = 1;
    context_ptr ctx(context_create(&config));
    EXPECT_EQ(ctx->config.cgb_compatibility_mode, 0);
    EXPECT_EQ(config.cgb_compatibility_mode, 1) << "the caller's record is copied, not changed";
    // Sets the flag in the context's own copy of the configuration. The power-on reset has to
    // apply the model rule again and not rely on the check made at creation.
    ctx->config.cgb_compatibility_mode = 1;
    context_reset(ctx.get(), true);
    EXPECT_EQ(ctx->config.cgb_compatibility_mode, 0);
    EXPECT_FALSE(is_cgb_model(nullptr));
    EXPECT_FALSE(is_cgb_mode(nullptr));
    EXPECT_FALSE(is_cgb_compat_mode(nullptr));
}

// Compared with memcmp, so the layout must have no padding: eight single bytes put div_counter at
// offset 8, which is even. An odd number of bytes ahead of it would bring in a padding byte with
// no defined value. The initialisers also depend on this member order.
struct registers {
    uint8_t a, f, b, c, d, e, h, l;
    uint16_t div_counter;
};

TEST(Context, ModelChoiceByCartridge) {
    // A refused choice leaves the record as it was.
    constexpr uint32_t refused = 0xFF;
    constexpr uint8_t untouched = 0x7F;
    struct choice_case {
        model_choice choice;
        uint8_t supports_cgb, cgb_only;
        uint32_t model;
        uint8_t compat;
    } cases[] = {
        {model_choice::automatic, 0, 0, model_dmg, 0}, {model_choice::automatic, 1, 0, model_cgb, 0},
        {model_choice::automatic, 1, 1, model_cgb, 0}, {model_choice::dmg, 0, 0, model_dmg, 0},
        {model_choice::dmg, 1, 0, model_dmg, 0},       {model_choice::dmg, 1, 1, refused, untouched},
        {model_choice::cgb, 0, 0, model_cgb, 1},       {model_choice::cgb, 1, 0, model_cgb, 0},
        {model_choice::cgb, 1, 1, model_cgb, 0},
    };
    // The automatic choice follows the cartridge's CGB support. Compatibility mode comes only from
    // choosing CGB for a cartridge without that support. The one refused pair is DMG with a
    // CGB-only cartridge.
    for (const choice_case& c : cases) {
        runtime_config config;
        runtime_config_defaults(&config);
        config.cart_supports_cgb = c.supports_cgb;
        config.cart_cgb_only = c.cgb_only;
        // Both fields start from values that no accepted choice produces. A refusal must leave
        // them as they are, and an accepted choice must overwrite both.
        config.model = refused;
        config.cgb_compatibility_mode = untouched;
        const bool accepted = runtime_config_choose_model(&config, c.choice);
        const std::string label = "choice " + std::to_string(int(c.choice)) + ", CGB support " +
                                  std::to_string(c.supports_cgb) + ", CGB only " + std::to_string(c.cgb_only);
        EXPECT_EQ(accepted, c.model != refused) << label;
        EXPECT_EQ(config.model, c.model) << label;
        EXPECT_EQ(config.cgb_compatibility_mode, c.compat) << label;
    }
}

TEST(Context, PowerOnRegistersByModel) {
    struct row {
        model m;
        registers want;
        bool cgb_model, cgb_mode, compat;
    };
    // The register values tell the models apart: A is 0x01 on DMG and 0x11 on the two CGB setups.
    // F = 0xB0 has the carry set while 0x80 has Z alone, hence the separate carry check below.
    const row rows[] = {
        {model::dmg, {0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC}, false, false, false},
        {model::cgb, {0x11, 0x80, 0x00, 0x00, 0xFF, 0x56, 0x00, 0x0D, 0x0000}, true, true, false},
        {model::compat, {0x11, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7C, 0x0000}, true, false, true},
    };
    for (const row& r : rows) {
        context_ptr ctx = make_context(r.m);
        const registers got = {ctx->a, ctx->f, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->div_counter};
        EXPECT_EQ(std::memcmp(&got, &r.want, sizeof got), 0) << "model " << int(r.m);
        EXPECT_EQ(ctx->pc, 0x0100);
        EXPECT_EQ(ctx->sp, 0xFFFE);
        EXPECT_EQ(ctx->f_z, 1);
        EXPECT_EQ(ctx->f_c, r.m == model::dmg ? 1 : 0);
        // The CGB model holds for both full CGB and compatibility mode, while the two modes
        // exclude each other. Code that tests for the model alone therefore also runs in
        // compatibility mode.
        EXPECT_EQ(is_cgb_model(ctx.get()), r.cgb_model);
        EXPECT_EQ(is_cgb_mode(ctx.get()), r.cgb_mode);
        EXPECT_EQ(is_cgb_compat_mode(ctx.get()), r.compat);
    }
}

// Compatibility mode puts the title checksum of a first-party cartridge in C.
TEST(Context, CompatibilityModeTitleChecksum) {
    struct row {
        uint8_t old_licensee;
        const char* new_licensee;
        uint8_t title_sum;
        uint8_t want_c;
        uint16_t want_hl;
    };
    // Old licensee 0x01 is enough by itself. 0x33 hands the decision to the two-character new
    // code, where "01" counts and "02" does not. With any other old code the new one is not
    // consulted, so 0x00 with "01" gives 0. HL is 0x991A for the sums 0x43 and 0x58, and 0x007C in
    // the other rows.
    const row rows[] = {
        {0x01, "00", 0x43, 0x43, 0x991A},
        {0x01, "00", 0x58, 0x58, 0x991A},
        {0x33, "01", 0x58, 0x58, 0x991A},
        {0x33, "02", 0x43, 0x00, 0x007C},  // not first party: checksum 0
        {0x01, "00", 0x10, 0x10, 0x007C},
        {0x00, "01", 0x43, 0x00, 0x007C},
    };
    for (const row& r : rows) {
        context_ptr ctx = make_context(model::compat);
        std::vector<uint8_t> rom = make_rom(2, 0x00);
        // The rest of the title area is zero, so this single byte is the whole sum.
        rom[0x134] = r.title_sum;
        rom[0x14B] = r.old_licensee;
        rom[0x144] = static_cast<uint8_t>(r.new_licensee[0]);
        rom[0x145] = static_cast<uint8_t>(r.new_licensee[1]);
        ASSERT_TRUE(context_load_rom(ctx.get(), rom.data(), rom.size()));
        // The power-on registers depend on the header, so the reset has to come after the ROM is
        // loaded.
        context_reset(ctx.get(), true);
        EXPECT_EQ(ctx->b, 0x00);
        EXPECT_EQ(ctx->c, r.want_c) << int(r.old_licensee) << r.new_licensee << " sum " << int(r.title_sum);
        EXPECT_EQ(get_hl(ctx.get()), r.want_hl);
    }
}

TEST(Context, HeaderHelpersNeedTheWholeHeader) {
    context_ptr ctx = make_context(model::cgb);
    EXPECT_FALSE(is_first_party_licensee(ctx.get()));
    EXPECT_EQ(header_title_sum(ctx.get()), 0);
    EXPECT_EQ(header_title_sum(nullptr), 0);
    // A short image (as a savestate-restored or hand-made context might hold).
    ctx->rom = static_cast<uint8_t*>(std::calloc(1, 0x144));
    // The title covers 0x134 to 0x143, so a size of 0x143 ends one byte short and the sum is 0.
    // The buffer really has 0x144 bytes; only the stated size changes between the two checks.
    ctx->rom_size = 0x143;
    ctx->rom[0x134] = 5;
    EXPECT_EQ(header_title_sum(ctx.get()), 0);
    // Now the title fits and sums to 5. The licensee bytes at 0x144, 0x145 and 0x14B still lie
    // outside the image, so it does not count as first party and the checksum stays 0 despite that
    // sum.
    ctx->rom_size = 0x144;
    EXPECT_EQ(header_title_sum(ctx.get()), 5);
    EXPECT_FALSE(is_first_party_licensee(ctx.get()));
    EXPECT_EQ(header_title_checksum(ctx.get()), 0);
}

// Index into `io` and its start value per model.
struct io_row {
    // An offset from 0xFF00, so 0x04 stands for the register at 0xFF04.
    size_t index;
    uint8_t dmg, cgb, compat;
};

TEST(Context, IoStartValuesByModel) {
    const io_row rows[] = {
        {0x00, 0xCF, 0xCF, 0xCF}, {0x01, 0x00, 0x00, 0x00}, {0x02, 0x7E, 0x7F, 0x7F}, {0x04, 0xAB, 0x00, 0x00},
        {0x05, 0x00, 0x00, 0x00}, {0x07, 0xF8, 0xF8, 0xF8}, {0x0F, 0xE1, 0xE1, 0xE1}, {0x10, 0x80, 0x80, 0x80},
        {0x11, 0xBF, 0xBF, 0xBF}, {0x12, 0xF3, 0xF3, 0xF3}, {0x13, 0xFF, 0xFF, 0xFF}, {0x14, 0xBF, 0xBF, 0xBF},
        {0x15, 0x00, 0x00, 0x00}, {0x16, 0x3F, 0x3F, 0x3F}, {0x17, 0x00, 0x00, 0x00}, {0x18, 0xFF, 0xFF, 0xFF},
        {0x19, 0xBF, 0xBF, 0xBF}, {0x1A, 0x7F, 0x7F, 0x7F}, {0x1B, 0xFF, 0xFF, 0xFF}, {0x1C, 0x9F, 0x9F, 0x9F},
        {0x1D, 0xFF, 0xFF, 0xFF}, {0x1E, 0xBF, 0xBF, 0xBF}, {0x1F, 0x00, 0x00, 0x00}, {0x20, 0xFF, 0xFF, 0xFF},
        {0x21, 0x00, 0x00, 0x00}, {0x22, 0x00, 0x00, 0x00}, {0x23, 0xBF, 0xBF, 0xBF}, {0x24, 0x77, 0x77, 0x77},
        {0x25, 0xF3, 0xF3, 0xF3}, {0x26, 0xF1, 0xF1, 0xF1}, {0x27, 0x00, 0x00, 0x00}, {0x46, 0xFF, 0x00, 0x00},
        {0x4D, 0x00, 0x7E, 0x7E}, {0x4F, 0x00, 0xFE, 0xFE}, {0x51, 0x00, 0xFF, 0xFF}, {0x55, 0x00, 0xFF, 0xFF},
        {0x56, 0x00, 0x3E, 0x3E}, {0x68, 0x00, 0xC0, 0xC0}, {0x69, 0x00, 0x00, 0x00}, {0x6A, 0x00, 0xC0, 0xC0},
        {0x70, 0x00, 0xF8, 0xF8}, {0x80, 0x00, 0x00, 0x00},
    };
    for (model m : {model::dmg, model::cgb, model::compat}) {
        context_ptr ctx = make_context(m);
        drop_ppu(ctx.get());  // the PPU writes its own registers on top
        context_reset(ctx.get(), true);
        for (const io_row& r : rows) {
            const uint8_t want = m == model::dmg ? r.dmg : m == model::cgb ? r.cgb : r.compat;
            EXPECT_EQ(ctx->io[r.index], want) << "model " << int(m) << " index " << std::hex << r.index;
        }
        size_t nonzero = 0;
        // Counts nonzero entries over the whole array to catch writes that have no row. The table
        // accounts for all 24 on DMG but for 30 of the 33 on the CGB setups, so three nonzero
        // entries there are checked by number alone. A new nonzero start value needs a new count
        // here.
        for (size_t i = 0; i < io_size; ++i) nonzero += ctx->io[i] != 0;
        EXPECT_EQ(nonzero, m == model::dmg ? 24u : 33u) << "nothing else is written";
    }
}

TEST(Context, ResetWithoutPowerOnKeepsRegistersAndTime) {
    context_ptr ctx = make_context(model::cgb);
    // Without a PPU nothing writes registers after the reset clears io, which the zero check over
    // the whole array depends on.
    drop_ppu(ctx.get());
    // Each value differs from what a reset would set, so a kept field and a cleared one can be
    // told apart. CPU registers, the divider, cycle counts and the clock survive; banks return to
    // 1, and IME, HALT, transfers and frame statistics are cleared.
    ctx->pc = 0x1234;
    ctx->sp = 0xC000;
    ctx->a = 0x55;
    ctx->div_counter = 0x4321;
    ctx->cycles = 999;
    ctx->total_cycles = 999;
    ctx->rtc.s = 7;
    ctx->rom_bank = 9;
    ctx->wram_bank = 5;
    ctx->ime = 1;
    ctx->halted = 1;
    ctx->dma.active = 1;
    ctx->serial.active = 1;
    ctx->completed_frames = 4;
    ctx->hotspots[3].used = 1;
    ctx->io[reg_tima] = 0x77;
    context_reset(ctx.get(), false);
    EXPECT_EQ(ctx->pc, 0x1234);
    EXPECT_EQ(ctx->sp, 0xC000);
    EXPECT_EQ(ctx->a, 0x55);
    EXPECT_EQ(ctx->div_counter, 0x4321);
    EXPECT_EQ(ctx->cycles, 999u);
    EXPECT_EQ(ctx->rtc.s, 7);
    EXPECT_EQ(ctx->rom_bank, 1);
    EXPECT_EQ(ctx->wram_bank, 1);
    EXPECT_EQ(ctx->ime, 0);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(ctx->dma.active, 0);
    EXPECT_EQ(ctx->serial.active, 0);
    EXPECT_EQ(ctx->completed_frames, 0u);
    EXPECT_EQ(ctx->hotspots[3].used, 0);
    // Unlike a power-on reset, this one puts no start values into io: the array stays zero, and
    // the 0x77 in TIMA is gone too.
    for (size_t i = 0; i < io_size; ++i) EXPECT_EQ(ctx->io[i], 0) << i;
}

// A stored file refused at load is called rejected; stored data left alone
// for another reason (unread for a cause of the system, older than its
// recovery copy) is not, as it is sound.
TEST(Context, DestroyWithRejectedDataSavesNothing) {
    // Destroying a null context is allowed and does nothing.
    context_destroy(nullptr);
    for (uint8_t refused : {1, 0}) {
        context_ptr ctx = make_context(model::cgb);
        // This flag is what holds back the save on destruction. The number of refused files only
        // selects which of the two messages is printed.
        ctx->persistence_rejected = 1;
        ctx->persistence_refused_files = refused;
        testing::internal::CaptureStderr();
        // Releasing the pointer destroys the context, and the message is written during that, so
        // the capture has to be running already.
        ctx.reset();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  refused != 0
                      ? "[KELP] Automatic persistence save suppressed because persisted data was rejected during load\n"
                      : "[KELP] Automatic persistence save suppressed because persisted data found at load is left as "
                        "it is\n");
    }
}

TEST(Context, FramebufferNeedsAPpu) {
    context_ptr ctx = make_context(model::cgb);
    // The pointer leads to the PPU's own buffer and is not a copy, so it is good only while that
    // PPU exists. After the PPU is dropped the function returns null.
    EXPECT_EQ(get_framebuffer(ctx.get()), ctx->ppu->rgb_framebuffer);
    drop_ppu(ctx.get());
    EXPECT_EQ(get_framebuffer(ctx.get()), nullptr);
    EXPECT_EQ(get_framebuffer(nullptr), nullptr);
}

}  // namespace
