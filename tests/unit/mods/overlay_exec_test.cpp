// The overlay as executed code sees it: the interpreter fetches instructions
// and operands through the bus, so a data mod changes both the data the
// program reads and the instructions it runs from patched bytes.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "exec/exec.h"
#include "mods_fixture.h"

namespace {

using namespace mods_test;

constexpr int interpreter_mode = 1;

// 0100: LD C,0x11       (the operand is patched to 0x22)
// 0102: LD A,(0x0150)   (the data byte is patched to 0x44)
// 0105: LD B,0x55       (not patched)
// 0107: NOP             (patched to INC B)
const std::vector<uint8_t> program = {0x0E, 0x11, 0xFA, 0x50, 0x01, 0x06, 0x55, 0x00};

TEST(OverlayExecution, InterpreterRunsAndReadsThePatchedBytes) {
    std::vector<uint8_t> image = make_image(2);
    std::copy(program.begin(), program.end(), image.begin() + 0x100);
    image[0x150] = 0x33;
    context_ptr ctx = make_context(image);
    ASSERT_TRUE(ctx);
    ctx->ime = 0;
    ctx->io[io_ie_index] = 0;

    temp_dir dir;
    mod_file m(image);
    m.add(0x101, {0x22}).add(0x107, {0x04}).add(0x150, {0x44});
    write_bytes(dir.file("m"), m.bytes());
    ASSERT_EQ(data_mod_load(ctx.get(), dir.file("m").c_str()), 0u);

    ctx->pc = 0x0100;
    for (int i = 0; i < 4; ++i) step(ctx.get(), interpreter_mode);
    EXPECT_EQ(ctx->c, 0x22) << "patched operand";
    EXPECT_EQ(ctx->a, 0x44) << "patched data";
    EXPECT_EQ(ctx->b, 0x56) << "unpatched LD B,0x55 then the patched INC B";
    EXPECT_EQ(ctx->pc, 0x0108);
    EXPECT_EQ(ctx->rom[0x101], 0x11) << "the image itself is unchanged";

    // Without the mod the same code runs from the image.
    data_mod_unload(ctx.get());
    ctx->pc = 0x0100;
    for (int i = 0; i < 4; ++i) step(ctx.get(), interpreter_mode);
    EXPECT_EQ(ctx->c, 0x11);
    EXPECT_EQ(ctx->a, 0x33);
    EXPECT_EQ(ctx->b, 0x55);
}

}  // namespace
