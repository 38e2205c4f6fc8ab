// What each taken transfer does: a native branch, a nested stub call or a
// return to the dispatch loop.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using fixture::build;
using fixture::image_builder;
using rc::transfer_form;

image_builder transfers_image() {
    image_builder b;
    b.at(0x0008, {0xC9});
    b.at(0x0150, {0xCD, 0x00, 0x40,    // CALL 0x4000 (bank 1 from bank 0)
                  0xCD, 0x00, 0xC0,    // CALL 0xC000 (work RAM)
                  0xCD, 0x80, 0xFF,    // CALL 0xFF80 (high RAM)
                  0xCF,                // RST 0x08
                  0xCD, 0x08, 0x00,    // CALL 0x0008
                  0xC3, 0x84, 0xFF});  // JP 0xFF84
    b.banked(1, 0x4000, {0x00, 0x20, 0xFD,    // NOP; JR NZ,0x4000
                         0xC3, 0x00, 0x41});  // JP 0x4100 (another region)
    b.banked(1, 0x4100, {0xC3, 0x00, 0x40});  // JP 0x4000 (back)
    b.banked(1, 0x4200, {0x18, 0x0E});        // JR 0x4210: the next entry
    b.banked(1, 0x4210, {0x00, 0x20, 0xED,    // NOP; JR NZ,0x4200 (back to an entry)
                         0x28, 0xFB,          // JR Z,0x4210 (its own stub's entry)
                         0x18, 0x01,          // JR 0x4218 (a case, no entry)
                         0x00, 0xC9});
    b.banked(1, 0x4300, {0x00, 0x20, 0xFD, 0xC3, 0x00, 0x44});   // NOP; JR NZ,0x4300; JP 0x4400
    return b;
}

const char* const transfers_manifest =
    "unit 0\n"
    "region 0\nentry 0x0008\nend\n"
    "region 0\nentry 0x0150\nend\n"
    "region 1 window 0x4000-0x40FF\nentry 0x4000\nend\n"
    "region 1 window 0x4100-0x41FF\nentry 0x4100\nend\n"
    "region 1 kind mega\nentry 0x4200\nentry 0x4210\nend\n"
    "region 1\nentry 0x4300\ntransfer 0x4301 call\ntransfer 0x4303 call-unchecked\nend\n"
    "region 1\nentry 0x4400\nend\n";

struct decision_row {
    int region;
    uint16_t site;
    transfer_form form;
    const char* stub;   // for calls
};

void expect_decisions(const rc::program& p, std::initializer_list<decision_row> rows) {
    for (const auto& row : rows) {
        const rc::region& r = p.regions.at(row.region);
        rc::transfer_decision d = rc::decide_transfer(p, r, r.cases.at(row.site));
        EXPECT_EQ(static_cast<int>(d.form), static_cast<int>(row.form)) << "site " << rc::hex4(row.site);
        if (row.stub) {
            ASSERT_GE(d.stub, 0) << "site " << rc::hex4(row.site);
            EXPECT_EQ(p.stubs[d.stub].name, row.stub);
        }
    }
}

TEST(Transfer, OrdinaryAndMegaRegions) {
    image_builder b = transfers_image();
    rc::program p = build(b.img, transfers_manifest);
    expect_decisions(p, {
        {2, 0x4001, transfer_form::go_to, nullptr},              // a loop inside the region
        {2, 0x4003, transfer_form::call, "gb_entry_01_4100"},    // forward into another region
        {3, 0x4100, transfer_form::ret, nullptr},                // back into another region
        {4, 0x4200, transfer_form::call, "gb_entry_01_4210"},    // mega: forward to another stub's entry
        {4, 0x4211, transfer_form::ret, nullptr},                // mega: back to an entry
        {4, 0x4213, transfer_form::ret, nullptr},                // mega: its own stub's entry
        {4, 0x4215, transfer_form::ret, nullptr},                // mega: a case that is no entry
    });
}

TEST(Transfer, CallsRestartsAndTargetsWithoutTranslation) {
    image_builder b = transfers_image();
    rc::program p = build(b.img, transfers_manifest);
    expect_decisions(p, {
        {1, 0x0150, transfer_form::call, "gb_entry_01_4000"},   // bank-0 code takes bank 1
        {1, 0x0153, transfer_form::ret, nullptr},               // work RAM
        {1, 0x0156, transfer_form::ret, nullptr},               // high RAM
        {1, 0x0159, transfer_form::call, "gb_entry_00_0008"},
        {1, 0x015A, transfer_form::call, "gb_entry_00_0008"},
        {1, 0x015D, transfer_form::ret, nullptr},               // JP 0xFF84
    });
    rc::program q = build(b.img, std::string(transfers_manifest) + "return-target 0x0008\nbank1-from-bank0 no\n");
    expect_decisions(q, {
        {1, 0x0150, transfer_form::ret, nullptr},
        {1, 0x0159, transfer_form::call, "gb_entry_00_0008"},   // RST 0x08 still calls
        {1, 0x015A, transfer_form::ret, nullptr},
    });
}

TEST(Transfer, OverridesAndTheBackwardJumpThatNeverCalls) {
    image_builder b = transfers_image();
    rc::program p = build(b.img, transfers_manifest);
    const rc::region& r = p.regions.at(5);
    rc::transfer_decision back = rc::decide_transfer(p, r, r.cases.at(0x4301));
    EXPECT_EQ(back.form, transfer_form::ret);
    EXPECT_TRUE(back.downgraded);
    rc::transfer_decision unchecked = rc::decide_transfer(p, r, r.cases.at(0x4303));
    EXPECT_EQ(unchecked.form, transfer_form::call_unchecked);
    EXPECT_EQ(p.stubs[unchecked.stub].name, "gb_entry_01_4400");
    std::string error = fixture::build_error(b.img, "unit 0\nregion 1 window 0x4000-0x40FF\nentry 0x4000\ntransfer 0x4003 goto\nend\n");
    EXPECT_NE(error.find("no case of the region"), std::string::npos) << error;
    error = fixture::build_error(b.img, "unit 0\nregion 1\nentry 0x4000\ntransfer 0x4000 call\nend\n");
    EXPECT_NE(error.find("no jump, call or restart"), std::string::npos) << error;
}

TEST(Transfer, TargetBanks) {
    image_builder b = transfers_image();
    rc::program p = build(b.img, transfers_manifest);
    EXPECT_EQ(rc::target_bank(p, p.regions[1], 0x3FFF), std::optional<uint16_t>(0));
    EXPECT_EQ(rc::target_bank(p, p.regions[1], 0x4000), std::optional<uint16_t>(1));
    EXPECT_EQ(rc::target_bank(p, p.regions[2], 0x7FFF), std::optional<uint16_t>(1));
    EXPECT_EQ(rc::target_bank(p, p.regions[2], 0x8000), std::nullopt);
    EXPECT_EQ(rc::target_bank(p, p.regions[2], 0xFF80), std::nullopt);
}

}  // namespace
