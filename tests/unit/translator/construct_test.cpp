// The manifest's constructs on small images: seeds, unused opcodes by
// context, walks that stop at other regions, transfer policies, scoped
// return targets and the routing walks.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using fixture::build;
using fixture::build_error;
using fixture::case_addresses;
using fixture::image_builder;
using fixture::routed_name;
using V = std::vector<uint16_t>;
using rc::transfer_form;

TEST(Seeds, WalkStartsWithoutAStubAndItsCasesGoToTheEntryBelow) {
    image_builder b(2, 0xC9);
    b.banked(1, 0x4000, {0x00, 0xC9, 0x3E, 0x00, 0xC9});   // NOP; RET; LD A,0x00 (0x4003 a seed: NOP); RET
    rc::program p = build(b.img, "unit 0\nregion 1\nentry 0x4000\nseed 0x4003\nend\n");
    EXPECT_EQ(case_addresses(p.regions[0]), (V{0x4000, 0x4001, 0x4003, 0x4004}));
    ASSERT_EQ(p.stubs.size(), 1u);
    EXPECT_EQ(routed_name(p, 1, 0x4003), "gb_entry_01_4000");
    EXPECT_EQ(routed_name(p, 1, 0x4004), "gb_entry_01_4000");
    EXPECT_NE(build_error(b.img, "unit 0\nregion 1 window 0x4000-0x4001\nentry 0x4000\nseed 0x4003\nend\n")
                  .find("seed 0x4003 decodes no instruction"),
              std::string::npos);
}

// Unused opcodes reached after a CALL (0x4003), after an RST (0x4011), as a
// jump target (0x4030) and by falling through (0x4041); each is followed by
// NOP (its next address) and RET.
image_builder unused_image() {
    image_builder b(2, 0xC9);
    b.banked(1, 0x4000, {0xCD, 0x00, 0x41, 0xD3, 0x00});   // CALL 0x4100; D3
    b.banked(1, 0x4010, {0xFF, 0xDB, 0x00});               // RST 0x38; DB
    b.banked(1, 0x4020, {0x18, 0x0E});                     // JR 0x4030
    b.banked(1, 0x4030, {0xDD, 0x00});
    b.banked(1, 0x4040, {0x00, 0xE3, 0x00});               // NOP; E3
    return b;
}

TEST(UnusedOpcodes, CasesByTheContextTheWalkReachesThem) {
    image_builder b = unused_image();
    struct row {
        const char* rule;
        V unused_cases;
        bool goes_on;
    };
    const row rows[] = {
        {"case", {0x4003, 0x4011, 0x4030, 0x4041}, true},
        {"end", {0x4003, 0x4011, 0x4030, 0x4041}, false},
        {"stop", {}, false},
        {"start,jump,call,rst", {0x4003, 0x4011, 0x4030}, false},
        {"call,rst", {0x4003, 0x4011}, false},
        {"rst", {0x4011}, false},
        {"fall", {0x4041}, false},
    };
    for (const auto& r : rows) {
        rc::program p = build(b.img, std::string("unit 0\nregion 1 unused ") + r.rule +
                                         "\nentry 0x4000\nentry 0x4010\nentry 0x4020\nentry 0x4040\nend\n");
        V found;
        for (const auto& [a, ins] : p.regions[0].cases) {
            if (ins.info->kind == rc::flow::unused) found.push_back(a);
        }
        EXPECT_EQ(found, r.unused_cases) << r.rule;
        // The NOP after an unused-opcode case is a case only when the walk goes on.
        EXPECT_EQ(p.regions[0].cases.count(0x4004) == 1, r.goes_on) << r.rule;
    }
    // An entry on an unused opcode is a case only with "start".
    EXPECT_EQ(case_addresses(build(b.img, "unit 0\nregion 1 unused start\nentry 0x4030\nend\n").regions[0]), (V{0x4030}));
    EXPECT_NE(build_error(b.img, "unit 0\nregion 1 unused rst\nentry 0x4030\nend\n").find("entry 0x4030 decodes no instruction"),
              std::string::npos);
}

TEST(UnusedOpcodes, TheLockupBlockReturnsWithoutProgressTheMessageBlockRunsIt) {
    image_builder b = unused_image();
    const char* manifest = "unit 0\nregion 1 unused rst unused-block %s\nentry 0x4010\nend\n";
    char text[128];
    std::snprintf(text, sizeof text, manifest, "lockup");
    std::string lockup = rc::emit_region(build(b.img, text), 0);
    EXPECT_NE(lockup.find("L_4011:  // 0x4011 DB 0xDB\n    return 0;\n"), std::string::npos) << lockup;
    std::snprintf(text, sizeof text, manifest, "message");
    std::string message = rc::emit_region(build(b.img, text), 0);
    EXPECT_NE(message.find("Executed unused opcode"), std::string::npos) << message;
}

TEST(StopAt, WalksDoNotEnterTheEntriesOfTheNamedRegions) {
    image_builder b(2, 0xC9);
    b.banked(1, 0x4000, {0x00, 0x00, 0x00, 0xC9});
    const char* other = "region 1 name gb_b\nentry 0x4002\nend\n";
    auto a_cases = [&](const std::string& stop) {
        return case_addresses(build(b.img, "unit 0\nregion 1 name gb_a\nentry 0x4000\n" + stop + "end\n" + other).regions[0]);
    };
    EXPECT_EQ(a_cases(""), (V{0x4000, 0x4001, 0x4002, 0x4003}));
    EXPECT_EQ(a_cases("stop-at gb_b\n"), (V{0x4000, 0x4001}));
    EXPECT_EQ(a_cases("stop-at bank\n"), (V{0x4000, 0x4001}));
    EXPECT_NE(build_error(b.img, std::string("unit 0\nregion 1\nentry 0x4000\nstop-at gb_c\nend\n"))
                  .find("\"stop-at\" names no region \"gb_c\""),
              std::string::npos);
}

// Region R of bank 1 (entries 0x4000 0x4002 0x4004 0x400B 0x400D 0x4010
// 0x4016), region Q at 0x4030 (0x4031 a case, no entry), bank 0's 0x0038.
image_builder policy_image() {
    image_builder b(2, 0xC9);
    b.at(0x0038, {0xC9});
    b.banked(1, 0x4000, {0x18, 0x0E,          // JR 0x4010: another stub's entry
                         0x18, 0x1C,          // 0x4002 JR 0x4020: a case, no entry
                         0xCD, 0x30, 0x40,    // 0x4004 CALL 0x4030: Q's entry
                         0xFF,                // 0x4007 RST 0x38
                         0xC3, 0x30, 0x40,    // 0x4008 JP 0x4030
                         0x18, 0xF3,          // 0x400B JR 0x4000: back
                         0xCD, 0x31, 0x40,    // 0x400D CALL 0x4031: routed to Q, no entry
                         0x00, 0xC9,          // 0x4010
                         0x00, 0x00,          // 0x4012, reached from 0x4016
                         0x18, 0x00,          // 0x4014 JR 0x4016: the entry of its own stub
                         0x18, 0xFA});        // 0x4016 JR 0x4012
    b.banked(1, 0x4020, {0x00, 0xC9});
    b.banked(1, 0x4030, {0x00, 0xC9});
    return b;
}

std::string policy_manifest(const std::string& options, const std::string& lines = "", const std::string& top = "unit 0") {
    return top + "\nregion 0\nentry 0x0038\nend\nregion 1 name gb_r window 0x4000-0x402F " + options +
           "\nentry 0x4000\nentry 0x4002\nentry 0x4004\nentry 0x400B\nentry 0x400D\nentry 0x4010\nentry 0x4016\n" + lines +
           "end\nregion 1 name gb_q\nentry 0x4030\nend\n";
}

// The taken path of each site under each set of region options: g goto,
// c call, u call testing only single_step, r return.
TEST(Policies, EverySiteUnderEveryRule) {
    image_builder b = policy_image();
    const uint16_t sites[] = {0x4000, 0x4002, 0x4004, 0x4007, 0x4008, 0x400B, 0x400D, 0x4014};
    struct row {
        std::string options, lines, top;
        const char* forms;   // one letter per site
    };
    const row rows[] = {
        {"", "", "unit 0", "ggcccgcg"},
        {"kind mega", "", "unit 0", "crcccrcr"},
        {"kind mega own-entry call", "", "unit 0", "crcccrcc"},
        {"kind mega target entry jump-check single-step", "", "unit 0", "urccurrr"},
        {"link no nest rst", "", "unit 0", "rrrcrrrr"},
        {"link no nest call,rst", "", "unit 0", "rrccrrcr"},
        {"", "return-target 0x4030\n", "unit 0", "ggrcrgcg"},             // the region's
        {"", "", "unit 0 return-target 0x4030", "ggrcrgcg"},              // the unit's
        {"", "", "return-target 0x4030\nunit 0", "ggrcrgcg"},             // everywhere
        {"target entry", "transfer 0x4002 return\ntransfer 0x4000 call-unchecked\n", "unit 0", "urcccgrg"},
    };
    for (const auto& r : rows) {
        std::string text = policy_manifest(r.options, r.lines, r.top);
        rc::program p = build(b.img, text);
        const rc::region& region = p.regions.at(1);
        std::string built;
        for (uint16_t site : sites) {
            rc::transfer_decision d = rc::decide_transfer(p, region, region.cases.at(site));
            const char* letters = "?gcur";
            built += letters[static_cast<int>(d.form)];
        }
        EXPECT_EQ(built, r.forms) << r.options << r.lines << r.top;
    }
}

TEST(Policies, AJumpThatIsNotAheadNeverCallsButKeepsItsIntendedForm) {
    image_builder b = policy_image();
    rc::program p = build(b.img, policy_manifest("kind mega"));
    const rc::region& r = p.regions.at(1);
    rc::transfer_decision back = rc::decide_transfer(p, r, r.cases.at(0x400B));
    EXPECT_EQ(back.form, transfer_form::ret);
    EXPECT_EQ(back.intended, transfer_form::call);
    EXPECT_TRUE(back.downgraded);
    rc::transfer_decision own = rc::decide_transfer(p, r, r.cases.at(0x4014));
    EXPECT_EQ(own.intended, transfer_form::ret);
    EXPECT_FALSE(own.downgraded);
}

// A CALL aimed at a case that is no entry: the routed stub by default, none
// (a return) with "target entry".
TEST(Policies, NestedCallTargetByRouteOrByEntry) {
    image_builder b = policy_image();
    rc::program routed = build(b.img, policy_manifest(""));
    rc::transfer_decision d = rc::decide_transfer(routed, routed.regions[1], routed.regions[1].cases.at(0x400D));
    ASSERT_EQ(d.form, transfer_form::call);
    EXPECT_EQ(routed.stubs[d.stub].name, "gb_entry_01_4030");
    rc::program entry = build(b.img, policy_manifest("target entry"));
    EXPECT_EQ(rc::decide_transfer(entry, entry.regions[1], entry.regions[1].cases.at(0x400D)).form, transfer_form::ret);
}

TEST(Policies, UnconditionalJumpsTestOnlySingleStepBeforeTheirCall) {
    image_builder b = policy_image();
    std::string code = rc::emit_region(build(b.img, policy_manifest("kind mega jump-check single-step")), 1);
    EXPECT_NE(code.find("jump_timed(ctx, 0x4010, 12);\n    if (ctx->single_step) return 1;\n    return gb_entry_01_4010(ctx);"),
              std::string::npos)
        << code;
    EXPECT_NE(code.find("call_timed(ctx, 0x4030, 0x4007);\n    if (gen_is_stopped(ctx) || ctx->single_step) return 1;\n"),
              std::string::npos)
        << code;
}

// 0x4000-0x4009 NOPs, 0x400A JR 0x4005, 0x4010 JR 0x4000; entries 0x400A
// and 0x4010.
image_builder routing_image() {
    image_builder b(2, 0x00);
    b.banked(1, 0x400A, {0x18, 0xF9});
    b.banked(1, 0x400C, {0xC9});
    b.banked(1, 0x4010, {0x18, 0xEE});
    return b;
}

TEST(RouteWalks, DescendingQueueAndNearest) {
    image_builder b = routing_image();
    auto routed = [&](const char* walk, uint16_t a) {
        return routed_name(build(b.img, std::string("unit 0\nregion 1 route-walk ") + walk + "\nentry 0x400A\nentry 0x4010\nend\n"),
                           1, a);
    };
    EXPECT_EQ(routed("jumps", 0x4005), "gb_entry_01_4010");   // the highest entry's walk runs on through 0x4005
    EXPECT_EQ(routed("queue", 0x4005), "gb_entry_01_400a");   // 0x4005 is taken before 0x4000
    EXPECT_EQ(routed("queue", 0x4004), "gb_entry_01_4010");
    EXPECT_EQ(routed("nearest", 0x4000), "gb_entry_01_400a"); // no entry below: the lowest
    EXPECT_EQ(routed("nearest", 0x4010), "gb_entry_01_4010");
}

TEST(RouteWalks, CallAndRestartTargetsAreFollowedWhenAsked) {
    image_builder b(2, 0x00);
    b.at(0x000A, {0xC9});
    b.at(0x0020, {0xCD, 0x05, 0x00, 0xCF, 0xC9});   // CALL 0x0005; RST 0x08; RET
    auto routed = [&](const char* walk, uint16_t a) {
        return routed_name(build(b.img, std::string("unit 0\nregion 0 route-walk ") + walk + "\nentry 0x0000\nentry 0x0020\nend\n"),
                           0, a);
    };
    EXPECT_EQ(routed("jumps", 0x0005), "gb_entry_00_0000");
    EXPECT_EQ(routed("calls", 0x0005), "gb_entry_00_0020");
    EXPECT_EQ(routed("calls", 0x0009), "gb_entry_00_0020");   // on from 0x0005
    EXPECT_EQ(routed("jumps", 0x0004), "gb_entry_00_0000");
}

TEST(RouteWalks, RestartTargetsOnlyWithCallsRst) {
    image_builder b(2, 0x00);
    b.at(0x000A, {0xC9});
    b.at(0x0020, {0xCF, 0xC9});                     // RST 0x08; RET
    auto routed = [&](const char* walk) {
        return routed_name(build(b.img, std::string("unit 0\nregion 0 route-walk ") + walk + "\nentry 0x0000\nentry 0x0020\nend\n"),
                           0, 0x0008);
    };
    EXPECT_EQ(routed("calls"), "gb_entry_00_0000");
    EXPECT_EQ(routed("calls-rst"), "gb_entry_00_0020");
}

}  // namespace

namespace {

TEST(Synthetic, TheGamesSizeAndHeaderAndRetElsewhere) {
    rc::image img = rc::synthetic_image();
    ASSERT_EQ(img.bytes.size(), 524288u);
    EXPECT_EQ(std::string(img.bytes.begin() + 0x134, img.bytes.begin() + 0x143), "PEBBLEQUESTGAME");
    EXPECT_EQ(img.cartridge_type(), 0x1B);
    uint8_t sum = 0;
    for (size_t i = 0x134; i < 0x14D; ++i) sum = static_cast<uint8_t>(sum - img.bytes[i] - 1);
    EXPECT_EQ(img.bytes[0x14D], sum);
    EXPECT_EQ(img.bytes[0x0101], 0xC3);   // JP 0x0150 over the header
    EXPECT_EQ(img.bytes[0x0150], 0xC9);
    EXPECT_EQ(img.bytes[0x7FFFF], 0xC9);
}

// What only the real image can satisfy is relaxed in synthetic mode, and
// only that.
TEST(Synthetic, RelaxesTheChecksThatNeedTheRealImage) {
    const char* text =
        "unit 0\nregion 1 walk chains\n  chain 0x4000-0x4010\n  entry 0x4000\n  transfer 0x4005 goto\nend\n";
    rc::manifest m;
    std::string error;
    ASSERT_TRUE(rc::parse_manifest(text, "s.manifest", m, error)) << error;
    rc::image img = rc::synthetic_image();
    rc::program p;
    ASSERT_TRUE(rc::build_program(img, m, p, error, true)) << error;
    EXPECT_EQ(fixture::case_addresses(p.regions[0]), (V{0x4000, 0x4010}));   // a chain's ends stand for it
    rc::manifest inner;
    ASSERT_TRUE(rc::parse_manifest("unit 0\nregion 1 walk chains\n  chain 0x4000-0x4010\n  entry 0x4008\n  seed 0x4009\nend\n",
                                   "c.manifest", inner, error));
    ASSERT_TRUE(rc::build_program(img, inner, p, error, true)) << error;   // entries and seeds on a chain are cases
    EXPECT_EQ(fixture::case_addresses(p.regions[0]), (V{0x4000, 0x4008, 0x4009, 0x4010}));
    EXPECT_FALSE(rc::build_program(img, m, p, error, false));
    EXPECT_NE(error.find("transfer override at 0x4005, which is no jump, call or restart"), std::string::npos) << error;
    // A site outside the window is a fault of the manifest on any image.
    rc::manifest outside;
    ASSERT_TRUE(rc::parse_manifest("unit 0\nregion 1 window 0x4000-0x40FF\nentry 0x4000\ntransfer 0x4105 call\nend\n",
                                   "t.manifest", outside, error));
    EXPECT_FALSE(rc::build_program(img, outside, p, error, true));
    EXPECT_NE(error.find("transfer site 0x4105 lies outside the region's window"), std::string::npos) << error;
}

}  // namespace
