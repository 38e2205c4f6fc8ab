// The scene cartridges, run headless by cartrun, draw the pictures that the
// reference renderer builds from their command lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scene_reference.h"
#include "support/test_support.h"

namespace {

using test_support::read_bytes;

// A 160 x 144 binary PPM as 0x00RRGGBB pixels.
bool read_ppm(const std::string& path, std::vector<uint32_t>* pixels) {
    std::vector<uint8_t> bytes = read_bytes(path);
    const std::string header = "P6\n160 144\n255\n";
    if (bytes.size() != header.size() + 160 * 144 * 3) return false;
    if (!std::equal(header.begin(), header.end(), bytes.begin())) return false;
    pixels->resize(160 * 144);
    for (size_t i = 0; i < pixels->size(); ++i) {
        const uint8_t* p = &bytes[header.size() + i * 3];
        (*pixels)[i] = uint32_t(p[0] << 16 | p[1] << 8 | p[2]);
    }
    return true;
}

struct scene_run {
    const char* name;
    const char* model;  // cartrun --model, or "" for the header's choice
};

// The DMG scenes also run on the CGB model, in compatibility mode.
const scene_run scene_runs[] = {
    {"scene_dmg", ""},      {"scene_dmg_tall", ""},  {"scene_cgb", ""},
    {"scene_cgb_tall", ""}, {"scene_dmg", "cgb"},    {"scene_dmg_tall", "cgb"},
};

// Reports the first differing pixel and the count of differing pixels.
void expect_same_picture(const std::vector<uint32_t>& want, const std::vector<uint32_t>& got) {
    ASSERT_EQ(want.size(), got.size());
    int differing = 0, first = -1;
    for (size_t i = 0; i < want.size(); ++i) {
        if ((want[i] & 0xFFFFFF) == (got[i] & 0xFFFFFF)) continue;
        if (first < 0) first = int(i);
        ++differing;
    }
    size_t at = size_t(std::max(first, 0));
    EXPECT_EQ(differing, 0) << "first at x " << first % 160 << " y " << first / 160 << ": want " << std::hex
                            << (want[at] & 0xFFFFFF) << " got " << (got[at] & 0xFFFFFF);
}

}  // namespace

// Each scene cartridge runs headless under cartrun for 20 frames (its loader
// needs a few frames with the LCD off); the PPM of the last frame must equal
// the reference picture of its command list.
TEST(Scenes, CartridgesDrawTheReferencePicture) {
    std::string out_dir = std::string(PQ_BINARY_DIR) + "/scene_frames";
    std::filesystem::create_directories(out_dir);
    for (const scene_run& run : scene_runs) {
        bool compat = *run.model != 0;
        std::string label = std::string(run.name) + (compat ? "_compat" : "");
        SCOPED_TRACE(label);
        std::string cart = std::string(PQ_CART_DIR) + "/" + run.name + ".gb";
        std::string ppm = out_dir + "/" + label + ".ppm";
        std::string command = std::string(PQ_BINARY_DIR) + "/cartrun " + cart + " --frames 20 --ppm " + ppm +
                              (compat ? std::string(" --model ") + run.model : "") + " > " + out_dir + "/" +
                              label + ".log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        scene_ref::scene s;
        std::string error;
        ASSERT_TRUE(scene_ref::load_scene(read_bytes(cart), &s, &error)) << error;
        s.compat = compat;
        std::vector<uint32_t> got;
        ASSERT_TRUE(read_ppm(ppm, &got)) << ppm;
        expect_same_picture(scene_ref::render(s), got);
    }
}
