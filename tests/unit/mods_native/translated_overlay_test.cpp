// A data mod under translated code: translated instructions carry their
// operands from the image they were translated from, so a mod changes what
// they read through the bus but not their immediates; the interpreter, which
// fetches through the bus, runs the patched bytes.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "mods/mods_fixture.h"

namespace {

using namespace mods_test;

constexpr int generated_mode = 0;
constexpr int interpreter_mode = 1;
constexpr uint16_t start = 0x0150;

struct registers {
    uint8_t a, b, c;
};

// Runs the three instructions at `start` one step at a time in `mode`.
registers run_from_start(machine_context* ctx, int mode) {
    ctx->pc = start;
    ctx->a = ctx->b = ctx->c = 0;
    for (int i = 0; i < 3; ++i) step(ctx, mode);
    EXPECT_EQ(ctx->pc, 0x0157);
    return {ctx->a, ctx->b, ctx->c};
}

TEST(TranslatedOverlay, ImmediatesComeFromTheImageAndDataFromTheBus) {
    const std::vector<uint8_t> image = read_bytes(PQ_MODS_OVERLAY_IMAGE);
    ASSERT_GT(image.size(), 0x200u) << PQ_MODS_OVERLAY_IMAGE;
    ASSERT_EQ(image[0x0151], 0x11);
    ASSERT_EQ(image[0x0200], 0x33);
    context_ptr ctx = make_context(image);
    ASSERT_TRUE(ctx);
    ctx->ime = 0;
    ctx->io[io_ie_index] = 0;

    temp_dir dir;
    mod_file m(image);
    m.add(0x0151, {0x22}).add(0x0200, {0x44});
    write_bytes(dir.file("m"), m.bytes());
    ASSERT_EQ(data_mod_load(ctx.get(), dir.file("m").c_str()), 0u);

    const registers translated = run_from_start(ctx.get(), generated_mode);
    EXPECT_EQ(translated.c, 0x11) << "the immediate was translated from the image";
    EXPECT_EQ(translated.a, 0x44) << "the data read goes through the overlay";
    EXPECT_EQ(translated.b, 0x55);
    EXPECT_EQ(ctx->interpreter_instructions, 0u) << "the steps ran as translated code";

    const registers interpreted = run_from_start(ctx.get(), interpreter_mode);
    EXPECT_EQ(interpreted.c, 0x22);
    EXPECT_EQ(interpreted.a, 0x44);
    EXPECT_EQ(interpreted.b, 0x55);
}

// The translation's table of the bytes it runs as instructions holds the
// three instructions at `start` with their operands and not the data they
// read, so the loader's report names the entries on instruction bytes (one
// only in part) and not the one on the data.
TEST(TranslatedOverlay, ReportNamesTheEntriesOnTranslatedInstructions) {
    size_t count = 0;
    const translated_code_span* spans = translated_code_spans(&count);
    ASSERT_NE(spans, nullptr);
    auto translated = [&](uint32_t offset) {
        for (size_t i = 0; i < count; ++i) {
            if (offset >= spans[i].rom_offset && offset - spans[i].rom_offset < spans[i].length) return true;
        }
        return false;
    };
    for (uint32_t offset = start; offset < 0x0157; ++offset) EXPECT_TRUE(translated(offset)) << offset;
    EXPECT_FALSE(translated(0x0200)) << "the data byte";
    for (size_t i = 1; i < count; ++i) {
        EXPECT_GT(spans[i].rom_offset, spans[i - 1].rom_offset + spans[i - 1].length) << "ascending and apart";
    }

    const std::vector<uint8_t> image = read_bytes(PQ_MODS_OVERLAY_IMAGE);
    context_ptr ctx = make_context(image);
    ASSERT_TRUE(ctx);
    temp_dir dir;
    ASSERT_TRUE(translated(0x0103) && !translated(0x0104)) << "the entry point's JP ends at 0x0103";
    mod_file m(image);
    m.add(0x0103, {0x01, 0x02}).add(0x0151, {0x22}).add(0x0200, {0x44});
    write_bytes(dir.file("m"), m.bytes());
    ASSERT_EQ(data_mod_load(ctx.get(), dir.file("m").c_str()), 0u);
    EXPECT_EQ(data_mod_activation_report(ctx.get(), "overlay.gbdmod"),
              "[DATA-MOD] Active entries=3 from 'overlay.gbdmod'\n"
              "[DATA-MOD] Entry 1 of 3 at 0x103 (2 bytes) patches translated code: 1 of its bytes, from 0x103, is "
              "part of an instruction that the translation holds as the image has it, so translated code that runs "
              "it does not see this change (the interpreter and reads of it as data do)\n"
              "[DATA-MOD] Entry 2 of 3 at 0x151 (1 byte) patches translated code: its byte is part of an "
              "instruction that the translation holds as the image has it, so translated code that runs it does "
              "not see this change (the interpreter and reads of it as data do)\n");
}

}  // namespace
