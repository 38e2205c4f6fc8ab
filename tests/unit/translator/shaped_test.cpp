// The manifest-shaped image: built for a one-region manifest and check data,
// then translated with the same manifest, its region's cases follow the
// check data's figures.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "expect.h"
#include "fixture.h"
#include "shaped.h"

namespace {

const char* const one_region = "unit 0\nregion 1 name gb_r\nentry 0x4000\nend\n";

struct shaped {
    rc::image img;
    rc::region region;   // gb_r as the translation of the image finds it
};

shaped shape(const std::string& expect_text) {
    rc::manifest m;
    rc::expect_data e;
    std::string error;
    EXPECT_TRUE(rc::parse_manifest(one_region, "s.manifest", m, error)) << error;
    EXPECT_TRUE(rc::parse_expect(expect_text, "s.expect", e, error)) << error;
    shaped out;
    rc::shaped_figures figures;
    EXPECT_TRUE(rc::shaped_image(m, e, 1, out.img, figures, error)) << error;
    rc::program p = fixture::build(out.img, one_region);
    for (const auto& r : p.regions) {
        if (r.name == "gb_r") out.region = r;
    }
    EXPECT_EQ(out.region.name, "gb_r");
    return out;
}

// A line about a stretch of the region counts only that stretch: its case
// count is not the region's.
TEST(ShapedImage, ALineWithinTheRegionLeavesTheRegionsCaseCount) {
    shaped s = shape("region gb_r span 0x4000-0x4FFF cases 3000\n"
                     "region gb_r within 0x4000-0x40FF cases 10\n");
    EXPECT_GT(s.region.cases.size(), 2700u);
    EXPECT_LT(s.region.cases.size(), 3300u);
}

// An opcode key that sums opcodes lists each of them: a count of zero keeps
// them all out of the region's code.
TEST(ShapedImage, SummedOpcodeKeysWithCountZeroAreNeverDrawn) {
    shaped s = shape("region gb_r span 0x4000-0x4FFF cases 2000\n"
                     "region gb_r opcodes 0xC4+0xCC+0xD4+0xDC:0 0xC7+0xCF+0xD7+0xDF+0xE7+0xEF+0xF7+0xFF:0\n");
    ASSERT_GT(s.region.cases.size(), 1000u);
    // The instructions laid out from the region's first byte (operands may
    // hold any byte, and decodes that start inside them are not counted).
    const std::set<uint8_t> not_drawn = {0xC4, 0xCC, 0xD4, 0xDC, 0xC7, 0xCF, 0xD7, 0xDF, 0xE7, 0xEF, 0xF7, 0xFF};
    size_t laid = 0, drawn = 0;
    for (uint32_t a = 0x4000; a <= 0x4FFF; ++laid) {
        uint8_t op = s.img.bytes.at(a);
        drawn += not_drawn.count(op);
        a += op == 0xCB ? 2 : rc::opcode_table(op).length;
    }
    EXPECT_GT(laid, 1000u);
    EXPECT_EQ(drawn, 0u);
}

}  // namespace
