// Case sets of the decode walks, seed discovery, routing and naming.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using fixture::build;
using fixture::build_error;
using fixture::case_addresses;
using fixture::image_builder;
using fixture::routed_name;
using V = std::vector<uint16_t>;

// JR 0x4003 over a data byte that an entry decodes as LD A,n.
image_builder overlapping() {
    image_builder b;
    b.banked(1, 0x4000, {0x18, 0x01, 0x3E, 0x00});   // JR +1; LD A,0x00 (0x4002-0x4003); 0x4003 NOP
    return b;
}

TEST(Walk, ClosureFollowsJumpsAndKeepsOverlappingDecodes) {
    image_builder b = overlapping();
    rc::program p = build(b.img, "unit 0\nregion 1\nentry 0x4000\nentry 0x4002\nend\n");
    // 0x4003 is a case of its own although it lies inside LD A,0x00.
    EXPECT_EQ(case_addresses(p.regions[0]), (V{0x4000, 0x4002, 0x4003, 0x4004}));
    EXPECT_EQ(p.regions[0].name, "gb_region_01_4000");
}

// An unused opcode runs as the interpreter runs it (the walk goes on), or
// ends its path, or is not decoded, as the region says.
TEST(Walk, UnusedOpcodeGoesOnEndsItsPathOrIsNotDecoded) {
    image_builder b;
    b.banked(1, 0x4000, {0x00, 0xD3, 0x00});
    rc::program go_on = build(b.img, "unit 0\nregion 1\nentry 0x4000\nend\n");
    EXPECT_EQ(case_addresses(go_on.regions[0]), (V{0x4000, 0x4001, 0x4002, 0x4003}));
    rc::program ends = build(b.img, "unit 0\nregion 1 unused end\nentry 0x4000\nend\n");
    EXPECT_EQ(case_addresses(ends.regions[0]), (V{0x4000, 0x4001}));
    rc::program stopped = build(b.img, "unit 0\nregion 1 unused stop\nentry 0x4000\nend\n");
    EXPECT_EQ(case_addresses(stopped.regions[0]), (V{0x4000}));
}

TEST(Walk, NoDecodeRunsPastTheBankOrStartsOutsideTheWindow) {
    image_builder b;
    b.banked(1, 0x7FFC, {0x00, 0x00, 0xCD, 0x00});   // CALL at 0x7FFE needs 0x8000
    rc::program p = build(b.img, "unit 0\nregion 1\nentry 0x7FFC\nend\n");
    EXPECT_EQ(case_addresses(p.regions[0]), (V{0x7FFC, 0x7FFD}));
    image_builder c;
    c.banked(1, 0x4000, {0x18, 0x0E});   // JR 0x4010, outside the window below
    rc::program w = build(c.img, "unit 0\nregion 1 window 0x4000-0x400F\nentry 0x4000\nend\n");
    EXPECT_EQ(case_addresses(w.regions[0]), (V{0x4000}));
    EXPECT_NE(build_error(c.img, "unit 0\nregion 1\nentry 0x3FF0\nend\n").find("decodes no instruction"),
              std::string::npos);
}

// 0x4020: LD B,0; 0x4022: JR Z,0x4030 ... the owner walk's result depends on
// the order of the entries; from the highest down, 0x4030 owns what follows it.
TEST(Walk, OwnerWalkStopsAtOwnedAddressesAndOtherEntries) {
    image_builder b(2, 0x00);
    b.banked(1, 0x4020, {0x06, 0x00, 0x28, 0x0C});   // LD B,0; JR Z,+12 -> 0x4030
    b.banked(1, 0x4030, {0x00, 0xC9});               // NOP; RET
    b.banked(1, 0x4028, {0x18, 0xF6});               // JR 0x4020
    rc::program p = build(b.img, "unit 0\nregion 1 walk owner kind mega\nentry 0x4020\nentry 0x4030\nend\n");
    const rc::region& r = p.regions[0];
    EXPECT_EQ(r.owner.at(0x4030), r.owner.at(0x4031));
    EXPECT_NE(r.owner.at(0x4030), r.owner.at(0x4020));
    EXPECT_EQ(r.owner.at(0x4024), r.owner.at(0x4020));
    EXPECT_EQ(routed_name(p, 1, 0x4031), "gb_entry_01_4030");
    EXPECT_EQ(routed_name(p, 1, 0x4028), "gb_entry_01_4020");
}

// Two-phase: every entry's linear run comes before any queued target, so
// a target already run over stays with the run that reached it first.
TEST(Walk, TwoPhaseRunsEntriesBeforeQueuedTargets) {
    image_builder b(2, 0x00);
    b.banked(1, 0x4000, {0x18, 0x08});               // JR 0x400A (queued)
    b.banked(1, 0x4008, {0x00, 0x00, 0x00, 0xC9});   // entry 0x4008 runs 0x4008-0x400B first
    rc::program p = build(b.img, "unit 0\nregion 1 walk two-phase\nentry 0x4000\nentry 0x4008\nend\n");
    EXPECT_EQ(case_addresses(p.regions[0]), (V{0x4000, 0x4008, 0x4009, 0x400A, 0x400B}));
    EXPECT_EQ(routed_name(p, 1, 0x400A), "gb_entry_01_4008");
    EXPECT_EQ(routed_name(p, 1, 0x4000), "gb_entry_01_4000");
}

TEST(Walk, DiscoverMakesCallAndRestartTargetsEntries) {
    image_builder b;
    b.banked(1, 0x4000, {0xCD, 0x10, 0x40, 0xFF, 0xCD, 0x00, 0x90});   // CALL 0x4010; RST 0x38; CALL 0x9000
    b.banked(1, 0x4010, {0xCD, 0x20, 0x40});                           // CALL 0x4020, found on the second round
    rc::program p = build(b.img, "unit 0\nregion 1 discover yes\nentry 0x4000\nend\n");
    std::vector<uint16_t> entries;
    for (int s : p.regions[0].stubs) entries.push_back(p.stubs[s].entry);
    EXPECT_EQ(entries, (V{0x4000, 0x4010, 0x4020}));   // 0x0038 and 0x9000 lie outside the window
    EXPECT_EQ(routed_name(p, 1, 0x4013), "gb_entry_01_4010");
}

TEST(Walk, ChainsAreDecodedAsListed) {
    image_builder b = overlapping();
    rc::program p = build(b.img, "unit 0\nregion 1 walk chains\nentry 0x4000\nchain 0x4000 0x4002-0x4004\nend\n");
    EXPECT_EQ(case_addresses(p.regions[0]), (V{0x4000, 0x4002, 0x4004}));
    // 0x4002 is reached by no walk from the entry: it goes to the nearest entry below.
    EXPECT_EQ(routed_name(p, 1, 0x4002), "gb_entry_01_4000");
    EXPECT_NE(build_error(b.img, "unit 0\nregion 1 walk chains\nentry 0x4000\nchain 0x4000-0x4001\nend\n")
                  .find("does not end on an instruction start"),
              std::string::npos);
}

// The stubs claim from the highest entry down; a stub's name is the lowest
// address routed to it, which a backward jump can put below its entry.
TEST(Routing, HighestEntryClaimsFirstAndNamesFollowTheRoutes) {
    image_builder b(2, 0x00);
    b.banked(1, 0x4010, {0x3E, 0x01, 0x20, 0x0C});   // LD A,1; JR NZ,0x4020
    b.banked(1, 0x401B, {0xC9});                     // RET ends the fall-through from 0x4014
    b.banked(1, 0x4020, {0x00, 0xC9});
    b.banked(1, 0x4030, {0x18, 0xEE});               // JR 0x4020 from an entry above it
    rc::program p = build(b.img, "unit 0\nregion 1\nentry 0x4010\nentry 0x4018\nentry 0x4030\nend\n");
    EXPECT_EQ(routed_name(p, 1, 0x4017), "gb_entry_01_4010");
    EXPECT_EQ(routed_name(p, 1, 0x4019), "gb_entry_01_4018");   // the walk from 0x4010 stops at 0x4018
    EXPECT_EQ(routed_name(p, 1, 0x4020), "gb_entry_01_4020");   // 0x4030 came first and jumped back
    EXPECT_EQ(routed_name(p, 1, 0x4030), "gb_entry_01_4020");
    EXPECT_EQ(p.stubs[p.stub_at_entry(1, 0x4030)].name, "gb_entry_01_4020");
    EXPECT_EQ(routed_name(p, 1, 0x4011), "");                   // an operand byte
}

TEST(Routing, ExceptionsMoveOrDropRoutesAndAreChecked) {
    image_builder b(2, 0x00);
    b.banked(1, 0x4000, {0x00, 0x00, 0xC9});
    b.banked(1, 0x4010, {0xC9});
    const char* base = "unit 0\nregion 1\nentry 0x4000\nentry 0x4001 stub gb_named\nend\nregion 1\nentry 0x4010\nend\n";
    // Without exceptions the stub entered at 0x4001 owns 0x4002.
    EXPECT_EQ(routed_name(build(b.img, base), 1, 0x4002), "gb_named");
    rc::program p = build(b.img, std::string(base) + "route 1 0x4002 gb_entry_01_4000\nroute 1 0x4001 none\n");
    EXPECT_EQ(routed_name(p, 1, 0x4002), "gb_entry_01_4000");
    EXPECT_EQ(routed_name(p, 1, 0x4001), "");
    EXPECT_NE(build_error(b.img, std::string(base) + "route 1 0x4010 gb_named\n").find("has no case there"),
              std::string::npos);
    EXPECT_NE(build_error(b.img, std::string(base) + "route 1 0x4002 gb_nowhere\n").find("unknown stub"),
              std::string::npos);
}

TEST(Routing, PlaceholderRoutesItsEntryAndTranslatesNothing) {
    image_builder b;
    rc::program p = build(b.img, "unit 0\nregion 1 kind placeholder\nentry 0x7FFE\nend\n");
    EXPECT_TRUE(p.regions[0].cases.empty());
    EXPECT_EQ(routed_name(p, 1, 0x7FFE), "gb_entry_01_7ffe");
    EXPECT_EQ(p.regions[0].name, "gb_region_01_7ffe");
}

TEST(Routing, OneNameForTwoThingsIsAnError) {
    image_builder b;
    std::string error = build_error(b.img, "unit 0\nregion 1\nentry 0x4000\nend\nregion 1\nentry 0x4000\nend\n");
    EXPECT_NE(error.find("gb_region_01_4000"), std::string::npos) << error;
}

TEST(Seed, WalksFromVectorsAndEntryPointAndSeedsCallTargets) {
    image_builder b(2, 0xFF);
    b.at(0x0147, {0x00});                                // no bank controller
    b.at(0x0000, {0xC9});                                // every vector returns
    for (uint16_t v = 0x08; v <= 0x60; v += 8) b.at(v, {0xC9});
    b.at(0x0100, {0x00, 0xC3, 0x50, 0x01});              // NOP; JP 0x0150
    b.at(0x0150, {0xCD, 0x00, 0x41, 0xC3, 0x20, 0x01});  // CALL 0x4100; JP 0x0120 (in the header)
    b.at(0x0120, {0x00});
    b.banked(1, 0x4100, {0xC3, 0x00, 0x02});             // JP 0x0200: back into bank 0
    b.at(0x0200, {0xC9});
    rc::manifest m = rc::discover_manifest(b.img, 2);
    rc::program p;
    std::string error;
    ASSERT_TRUE(rc::build_program(b.img, m, p, error)) << error;
    EXPECT_EQ(routed_name(p, 0, 0x0150), "gb_entry_00_0100");
    EXPECT_EQ(routed_name(p, 0, 0x0153), "gb_entry_00_0100");   // after the call
    EXPECT_EQ(routed_name(p, 0, 0x0120), "");                   // the header is never decoded
    EXPECT_EQ(routed_name(p, 1, 0x4100), "gb_entry_01_4100");
    EXPECT_EQ(routed_name(p, 0, 0x0200), "gb_entry_00_0200");   // seeded from bank 1
    EXPECT_EQ(routed_name(p, 0, 0xFF80), "gb_entry_00_ff80");   // the standard OAM-DMA routine
    EXPECT_TRUE(p.bank1_from_bank0);                            // no bank controller, 32 KiB
    EXPECT_EQ(p.units, (std::set<int>{0, 1}));
    b.img.bytes.resize(0x10000);
    b.img.bytes[0x147] = 0x01;
    EXPECT_FALSE(rc::discover_manifest(b.img, 2).bank1_from_bank0);
}

}  // namespace
