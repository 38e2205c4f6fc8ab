// The scene cartridges, run headless by cartrun, draw the pictures that the
// reference renderer builds from their command lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/context.h"
#include "ppu/ppu.h"
#include "scene_reference.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const char* const scene_names[] = {"scene_dmg", "scene_dmg_tall", "scene_cgb", "scene_cgb_tall"};

// Reports the first differing pixel and the count of differing pixels.
void expect_same_picture(const std::vector<uint32_t>& want, const std::vector<uint32_t>& got) {
    ASSERT_EQ(want.size(), got.size());
    int differing = 0, first = -1;
    for (size_t i = 0; i < want.size(); ++i) {
        if ((want[i] & 0xFFFFFF) == (got[i] & 0xFFFFFF)) continue;
        if (first < 0) first = int(i);
        ++differing;
    }
    EXPECT_EQ(differing, 0) << "first at x " << first % 160 << " y " << first / 160 << ": want " << std::hex
                            << want[size_t(std::max(first, 0))] << " got " << got[size_t(std::max(first, 0))];
}

}  // namespace

// The PPU alone, with the scene written straight into the machine's memory.
TEST(Scenes, PpuDrawsTheReferencePicture) {
    for (const char* name : scene_names) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> image = read_file(std::string(PQ_CART_DIR) + "/" + name + ".gb");
        scene_ref::scene s;
        std::string error;
        ASSERT_TRUE(scene_ref::load_scene(image, &s, &error)) << error;
        runtime_config config;
        runtime_config_defaults(&config);
        config.model = s.cgb ? model_cgb : model_dmg;
        config.audio_enabled = 0;
        machine_context* ctx = context_create(&config);
        std::memcpy(ctx->vram, s.vram, sizeof s.vram);
        std::memcpy(ctx->oam, s.oam, sizeof s.oam);
        std::memcpy(ctx->ppu->bg_palette_ram, s.bg_palettes, 64);
        std::memcpy(ctx->ppu->obj_palette_ram, s.obj_palettes, 64);
        for (uint16_t reg : {0x42, 0x43, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x40})
            ppu_write_register(ctx->ppu, ctx, uint16_t(0xFF00 + reg), s.regs[reg]);
        ctx->ppu->opri = s.regs[0x6C] & 1;
        ppu_step(ctx->ppu, ctx, 3 * dots_per_frame);
        std::vector<uint32_t> got(ctx->ppu->rgb_framebuffer, ctx->ppu->rgb_framebuffer + screen_pixels);
        expect_same_picture(scene_ref::render(s), got);
        context_destroy(ctx);
    }
}
