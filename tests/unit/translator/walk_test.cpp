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

// The stubs claim from the highest entry down; a stub is named after its
// entry address unless the manifest names it, even where a backward jump
// routes it lower addresses.
TEST(Routing, HighestEntryClaimsFirstAndNamesComeFromTheManifest) {
    image_builder b(2, 0x00);
    b.banked(1, 0x4010, {0x3E, 0x01, 0x20, 0x0C});   // LD A,1; JR NZ,0x4020
    b.banked(1, 0x401B, {0xC9});                     // RET ends the fall-through from 0x4014
    b.banked(1, 0x4020, {0x00, 0xC9});
    b.banked(1, 0x4030, {0x18, 0xEE});               // JR 0x4020 from an entry above it
    rc::program p = build(b.img, "unit 0\nregion 1\nentry 0x4010\nentry 0x4018\nentry 0x4030\nend\n");
    EXPECT_EQ(routed_name(p, 1, 0x4017), "gb_entry_01_4010");
    EXPECT_EQ(routed_name(p, 1, 0x4019), "gb_entry_01_4018");   // the walk from 0x4010 stops at 0x4018
    EXPECT_EQ(routed_name(p, 1, 0x4020), "gb_entry_01_4030");   // 0x4030 came first and jumped back
    EXPECT_EQ(routed_name(p, 1, 0x4011), "");                   // an operand byte
    rc::program named = build(b.img, "unit 0\nregion 1\nentry 0x4010\nentry 0x4018\nentry 0x4030 stub gb_entry_01_4020\nend\n");
    EXPECT_EQ(routed_name(named, 1, 0x4030), "gb_entry_01_4020");
    EXPECT_EQ(named.regions[0].name, "gb_region_01_4010");
}

TEST(Routing, RouteLinesMoveOrDropRoutesAndAreChecked) {
    image_builder b(2, 0x00);
    b.banked(1, 0x4000, {0x00, 0x00, 0xC9});
    b.banked(1, 0x4010, {0xC9});
    const char* base = "unit 0\nregion 1\nentry 0x4000\nentry 0x4001 stub gb_named\nend\nregion 1\nentry 0x4010\nend\n";
    // Without route lines the stub entered at 0x4001 owns 0x4002.
    EXPECT_EQ(routed_name(build(b.img, base), 1, 0x4002), "gb_named");
    rc::program p = build(b.img, std::string(base) + "route 1 0x4002 gb_entry_01_4000\nroute 1 0x4001 none\n");
    EXPECT_EQ(routed_name(p, 1, 0x4002), "gb_entry_01_4000");
    EXPECT_EQ(routed_name(p, 1, 0x4001), "");
    EXPECT_NE(build_error(b.img, std::string(base) + "route 1 0x4002 gb_nowhere\n").find("unknown stub \"gb_nowhere\""),
              std::string::npos);
    EXPECT_NE(build_error(b.img, std::string(base) + "route 1 0x4002 region gb_nowhere\n").find("unknown region"),
              std::string::npos);
    EXPECT_NE(build_error(b.img, std::string(base) + "route 0 0x0002 gb_named\n").find("route of bank 0 to gb_named of bank 1"),
              std::string::npos);
    EXPECT_NE(build_error(b.img, std::string(base) + "route 1 0x4000-0x4002 gb_named\nroute 1 0x4002 none\n")
                  .find("test.manifest:10: 1:0x4002 is routed by test.manifest:9 too"),
              std::string::npos);
}

// A range routes every address in it; a region target takes the stub the
// routing walk gives, else the nearest entry below; a table drops the
// walk's routes on its pages.
TEST(Routing, RangesRegionTargetsAndTables) {
    image_builder b(2, 0x00);
    b.banked(1, 0x4100, {0x00, 0x00, 0x00, 0xC9});
    b.banked(1, 0x4200, {0x00, 0xC9});
    const char* base = "unit 0\nregion 1 name gb_a\nentry 0x4100\nentry 0x4102\nend\nregion 1 name gb_b\nentry 0x4200\nend\n";
    rc::program p = build(b.img, std::string(base) + "route 1 0x4100-0x4101 0x4103 region gb_a\n");
    EXPECT_EQ(routed_name(p, 1, 0x4101), "gb_entry_01_4100");
    EXPECT_EQ(routed_name(p, 1, 0x4103), "gb_entry_01_4102");   // the walk from 0x4102 claimed it
    EXPECT_EQ(routed_name(p, 1, 0x4201), "gb_entry_01_4200");   // untabled: the walk's route stays
    rc::program t = build(b.img, std::string(base) + "table 0x42\nroute 1 0x4200 gb_entry_01_4200\n");
    EXPECT_EQ(routed_name(t, 1, 0x4200), "gb_entry_01_4200");
    EXPECT_EQ(routed_name(t, 1, 0x4201), "");                   // tabled and not listed
    EXPECT_EQ(routed_name(t, 1, 0x4103), "gb_entry_01_4102");   // page 0x41 is not tabled
    rc::program other_bank = build(b.img, std::string(base) + "table 0x42 banks 2\n");
    EXPECT_EQ(routed_name(other_bank, 1, 0x4201), "gb_entry_01_4200");
}

// A route to an address that is no case of the stub's region gives the
// region a case of its own there, or, where it cannot decode, goes to the
// interpreter; both are recorded. The synthetic mode keeps the route alone.
TEST(Routing, RouteToANonCaseAddsACaseOrDropsTheRoute) {
    image_builder b(2, 0x00);
    b.banked(1, 0x4AF5, {0xF0, 0x40, 0xE6, 0xFB, 0xC9});   // LDH A,(0x40); AND 0xFB; RET
    const char* base = "unit 0\nregion 1 window 0x4AF7-0x4AFF\nentry 0x4AF7 stub gb_entry_18_4af6\nend\n";
    rc::program p = build(b.img, std::string(base) + "route 1 0x4AF6 0x4AF7 0x4AF9 gb_entry_18_4af6\n");
    EXPECT_EQ(routed_name(p, 1, 0x4AF6), "");                   // outside the window: the interpreter
    EXPECT_EQ(p.dropped_routes, (std::set<rc::route_key>{{1, 0x4AF6}}));
    rc::program q = build(b.img, "unit 0\nregion 1\nentry 0x4AF7 stub gb_entry_18_4af6\nend\n"
                                 "route 1 0x4AF6 0x4AF7 0x4AF9 gb_entry_18_4af6\n");
    EXPECT_EQ(routed_name(q, 1, 0x4AF6), "gb_entry_18_4af6");
    EXPECT_EQ(fixture::case_at(q, 0, 0x4AF6).opcode(), 0x40);   // LD B,B, the operand byte
    EXPECT_EQ(q.added_cases, (std::set<rc::route_key>{{1, 0x4AF6}}));
    EXPECT_TRUE(q.dropped_routes.empty());
    rc::manifest m;
    std::string error;
    ASSERT_TRUE(rc::parse_manifest("unit 0\nregion 1\nentry 0x4AF7\nend\nroute 1 0x4AF6 gb_entry_01_4af7\n", "s", m, error));
    rc::program s;
    ASSERT_TRUE(rc::build_program(b.img, m, s, error, true)) << error;
    EXPECT_EQ(routed_name(s, 1, 0x4AF6), "gb_entry_01_4af7");
    EXPECT_FALSE(s.regions[0].cases.count(0x4AF6));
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
