// The check data: its parser, the self-check without an image and the
// verification of a translation, each planted difference reported once.
#include <gtest/gtest.h>

#include "check.h"
#include "fixture.h"

namespace {

using fixture::image_builder;

// Parses check data that has to be right. A parse error is reported through EXPECT_TRUE and not
// ASSERT_TRUE, as gtest's ASSERT macros work only in functions that return void; the test then
// goes on with whatever `e` holds. The name "x.expect" is the one that messages about this data
// quote as their place.
rc::expect_data parse_expect_ok(const std::string& text) {
    rc::expect_data e;
    std::string error;
    EXPECT_TRUE(rc::parse_expect(text, "x.expect", e, error)) << error;
    return e;
}

// One text holds the forms together, since the scope of a unit passes from line to line. The first
// line also carries a trailing "#" comment, which has to be dropped without disturbing the two
// figures before it. The checks below index the records by their place in the text, so a line put
// in the middle shifts the indexes after it.
TEST(Expect, ParsesEveryLineForm) {
    rc::expect_data e = parse_expect_ok(
        "page 0x40 pairs 1884 stubs 273   # a comment\n"
        "page 0x40 bank 1 pairs 177 stubs 28 regions 3\n"
        "page 0x40 stub gb_entry_01_4002 routed 22\n"
        "page 0x40 variants 2:1 3:1 11:4\n"
        "unit 4 regions 1 stubs 580 cases 8185 seeds 8\n"
        "unit 4 transfers jr.call:14 goto:0\n"
        "region gb_bank1_mega_region bank 1 span 0x4E3A-0x7EEF cases 8185 stubs 580 overlapping 397\n"
        "region gb_bank1_mega_region opcodes 0x00:2389 0xCB7C:3\n"
        "region gb_bank1_mega_region no-cases-at 0x57CF-0x5BA5 0x5C31\n"
        "stub gb_entry_01_523e entry 0x5241 region gb_bank1_mega_region routed 5 first 0x523E last 0x5246\n"
        "stub gb_entry_00_0009 routes 0x0009-0x000C 0x000E\n"
        "page 0x4A pairs 1863 stubs 10\n"
        "stub gb_entry_1b_4a04 runs 0x4A04-0x4A15\n"
        "absent 0 0x2290 0x3C53-0x3E33\n"
        "known backward 0 0x1412 0x1463\n"
        "known backward 1 region gb_bank1_mega_region\n"
        "stub gb_entry_15_6d21 routes-include 0x6D85\n"
        "manifest complete\n");
    // The text has 18 lines but gives 17 records: "manifest complete" only sets `complete` and
    // adds no record of its own.
    ASSERT_EQ(e.lines.size(), 17u);
    // The region form of "known backward" names a region in place of addresses, so the reference
    // is filled and the list stays empty.
    EXPECT_EQ(e.lines[15].region_ref, "gb_bank1_mega_region");
    EXPECT_TRUE(e.lines[15].list.empty());
    EXPECT_EQ(e.lines[16].list_key, "routes-include");
    EXPECT_TRUE(e.complete);
    // Figures are looked up by their key and come back as an optional, so a key that the line does
    // not give differs from a figure of zero.
    EXPECT_EQ(e.lines[0].value("pairs"), std::optional<uint64_t>(1884));
    EXPECT_EQ(e.lines[1].page_bank, std::optional<uint16_t>(1));
    EXPECT_EQ(e.lines[2].page_stub, "gb_entry_01_4002");
    // A histogram keeps its key as text and only the count as a number: "11:4" becomes {"11", 4}.
    // Keys such as "jr.call" or "0x00" fit in the same field.
    EXPECT_EQ(e.lines[3].histogram.back(), (std::pair<std::string, uint64_t>{"11", 4}));
    EXPECT_EQ(e.lines[5].scope_unit, 4);
    EXPECT_EQ(e.lines[6].span->last, 0x7EEF);
    EXPECT_EQ(e.lines[7].list_key, "opcodes");
    // A range counts as one item of the list: 0x57CF-0x5BA5 and 0x5C31 make two.
    EXPECT_EQ(e.lines[8].list.size(), 2u);
    // On a stub line "region" is a reference to the region that the stub should belong to, kept
    // apart from the line's own subject.
    EXPECT_EQ(e.lines[9].region_ref, "gb_bank1_mega_region");
    EXPECT_EQ(e.lines[9].value("entry"), std::optional<uint64_t>(0x5241));
    // Region and stub lines that follow "unit 4" stay in its scope; this stub line comes six lines
    // after the unit was first named.
    EXPECT_EQ(e.lines[10].scope_unit, 4);
    EXPECT_EQ(e.lines[12].scope_unit, -1);   // a page line ends the unit's scope
    EXPECT_EQ(e.lines[13].subject, rc::expect_subject::absent);
    EXPECT_EQ(e.lines[14].name, "backward");
}

// The page-scoped lines: a stub's or a region's routes on one page, and the
// number of routed banks at given addresses.
TEST(Expect, ParsesPageScopedLines) {
    rc::expect_data e = parse_expect_ok(
        "unit 4\n"
        "page 0x4A stub gb_entry_01_499e runs 0x4A00-0x4A8B 0x4A8C\n"
        "page 0x4A stub gb_entry_01_4a89 routed 3 routes 0x4A89-0x4A8B\n"
        "page 0x58 region gb_region_17_58f6 routed 106 stubs 3 first 0x5800 last 0x587A\n"
        "page 0x5F variants-at 3 0x5FBA 0x5FEC-0x5FED\n");
    // A bare "unit 4" with no figures is a record too, which makes five and puts the first page
    // line at index 1.
    ASSERT_EQ(e.lines.size(), 5u);
    EXPECT_EQ(e.lines[1].page_stub, "gb_entry_01_499e");
    EXPECT_EQ(e.lines[1].list_key, "runs");
    EXPECT_EQ(e.lines[1].list.size(), 2u);
    // The unit's scope ends at a page line even when that line goes on to name a stub.
    EXPECT_EQ(e.lines[1].scope_unit, -1);
    // Figures may stand before a list on the same line. The list then takes the rest of the line,
    // which is why "routes 0x4000 routed 1" is refused in the bad-input rows: "routed" is read as
    // an address.
    EXPECT_EQ(e.lines[2].value("routed"), std::optional<uint64_t>(3));
    EXPECT_EQ(e.lines[2].list_key, "routes");
    EXPECT_EQ(e.lines[3].page_region, "gb_region_17_58f6");
    EXPECT_EQ(e.lines[3].value("stubs"), std::optional<uint64_t>(3));
    EXPECT_EQ(e.lines[3].value("last"), std::optional<uint64_t>(0x587A));
    EXPECT_EQ(e.lines[4].number, 0x5Fu);
    EXPECT_EQ(e.lines[4].list_key, "variants-at");
    // The first number after "variants-at" is the count of banks and is stored as a figure under
    // "banks"; only what follows it goes into the list, here 0x5FBA and 0x5FEC-0x5FED.
    EXPECT_EQ(e.lines[4].value("banks"), std::optional<uint64_t>(3));
    EXPECT_EQ(e.lines[4].list.back().last, 0x5FED);
}

// Figures of a stretch of a region, opcode histograms that sum several
// opcodes, and the exact banks routed at an address.
TEST(Expect, ParsesStretchesOpcodeSumsAndBanksAt) {
    rc::expect_data e = parse_expect_ok(
        "region gb_r within 0x4000-0x40FF cases 12 opcodes 0x76:0 0xCB00-0xCBFF:0 0x20+0x28+0x30-0x38:4\n"
        "page 0x5A banks-at 0x5AF2 1 3 20-22 26\n");
    ASSERT_EQ(e.lines.size(), 2u);
    EXPECT_EQ(e.lines[0].within->first, 0x4000);
    EXPECT_EQ(e.lines[0].within->last, 0x40FF);
    // "within" has a field of its own: it says where to count, while "span" is a figure to
    // compare. A line can give both, so one must not fill the other.
    EXPECT_FALSE(e.lines[0].span);
    EXPECT_EQ(e.lines[0].value("cases"), std::optional<uint64_t>(12));
    // The sum stays in the histogram as it was written, and `opcode_terms` splits it when it is
    // needed. Three terms come out, 0x20, 0x28 and the range 0x30-0x38, with both ends of the
    // range included.
    EXPECT_EQ(e.lines[0].histogram[2].first, "0x20+0x28+0x30-0x38");
    std::vector<rc::address_range> terms;
    ASSERT_TRUE(rc::opcode_terms("0x20+0x28+0x30-0x38", terms));
    ASSERT_EQ(terms.size(), 3u);
    EXPECT_EQ(terms[2].first, 0x30);
    EXPECT_EQ(terms[2].last, 0x38);
    EXPECT_EQ(e.lines[1].list_key, "banks-at");
    EXPECT_EQ(e.lines[1].value("address"), std::optional<uint64_t>(0x5AF2));
    // The four items are 1, 3, 20-22 and 26. The address before them is kept as a figure, so this
    // list holds bank numbers and not addresses.
    EXPECT_EQ(e.lines[1].list.size(), 4u);
}

TEST(Expect, BadInputNamesTheLineAndTheProblem) {
    // Each text is a single bad line, so each message begins with "x.expect:1:". The rows also fix
    // limits of the format: a page number fits in one byte, ranges do not run downwards, a list
    // ends the line, "within" takes figures of cases but not of stubs or routes, and an opcode
    // range stays on one side of the 0xCB prefix, so 0xF0-0xCB00 is refused. Only "known backward"
    // has the form that names a region; "added-case" with a region gets the usage text.
    const std::pair<const char*, const char*> rows[] = {
        {"pages 0x40\n", "x.expect:1: unknown subject \"pages\""},
        {"page 0x140 pairs 1\n", "x.expect:1: bad page \"0x140\""},
        {"page 0x40 pears 1\n", "x.expect:1: unknown key \"pears\""},
        {"page 0x40 pairs\n", "x.expect:1: \"pairs\" needs a value"},
        {"region gb_x cases many\n", "x.expect:1: bad cases \"many\""},
        {"region gb_x classes nop\n", "x.expect:1: bad histogram item \"nop\" (key:count)"},
        {"stub gb_x routes 0x10-0x08\n", "x.expect:1: bad address or range \"0x10-0x08\""},
        {"known sideways 0 0x10\n", "x.expect:1: unknown difference \"sideways\""},
        {"known added-case 0 region gb_x\n",
         "x.expect:1: usage: known backward|added-case|no-route <bank> <address>... | known backward <bank> region <name>"},
        {"manifest partly\n", "x.expect:1: usage: manifest complete"},
        {"page 0x40 variants-at 3\n", "x.expect:1: usage: page <page> variants-at <banks> <address>..."},
        {"page 0x40 variants-at many 0x4000\n", "x.expect:1: bad number of banks \"many\""},
        {"page 0x40 region gb_x pairs 3\n", "x.expect:1: unknown key \"pairs\""},
        {"page 0x40 stub gb_x stubs 3\n", "x.expect:1: unknown key \"stubs\""},
        {"page 0x40 bank 1 routes 0x4000\n", "x.expect:1: unknown key \"routes\""},
        {"page 0x40 stub gb_x routes 0x4000 routed 1\n", "x.expect:1: bad address or range \"routed\""},
        {"region gb_x within 0x4000-0x40FF stubs 2\n", "x.expect:1: \"within\" counts cases only, not \"stubs\""},
        {"region gb_x within 0x40FF-0x4000\n", "x.expect:1: bad within \"0x40FF-0x4000\""},
        {"region gb_x opcodes 0x1FF:0\n",
         "x.expect:1: bad opcode \"0x1FF\" (0x00-0xFF, 0xCB00-0xCBFF, ranges of them joined by +)"},
        {"region gb_x opcodes 0xF0-0xCB00:0\n",
         "x.expect:1: bad opcode \"0xF0-0xCB00\" (0x00-0xFF, 0xCB00-0xCBFF, ranges of them joined by +)"},
        {"region gb_x opcodes 0x20+:1\n",
         "x.expect:1: bad opcode \"0x20+\" (0x00-0xFF, 0xCB00-0xCBFF, ranges of them joined by +)"},
        {"page 0x5A banks-at 0x5AF2\n", "x.expect:1: usage: page <page> banks-at <address> <bank>..."},
        {"page 0x5A banks-at 0x5AF2 1 0x200\n", "x.expect:1: bad bank or range of banks \"0x200\""},
    };
    for (const auto& [text, message] : rows) {
        // Both are made anew for each row, so neither a record nor a message can carry over from
        // the row before.
        rc::expect_data e;
        std::string error;
        EXPECT_FALSE(rc::parse_expect(text, "x.expect", e, error)) << text;
        // The whole message is compared, so a change of wording in the parser has to be made in
        // the rows as well.
        EXPECT_EQ(error, message) << text;
    }
}

// ---- the self-check ----

const char* const check_manifest =
    "unit 0\n"
    "region 1 name gb_r\n  entry 0x4000\n  entry 0x4010 stub gb_entry_01_400f\nend\n"
    "region 0 name gb_z\n  entry 0x0100\nend\n"
    "table 0x40\n"
    "route 1 0x4000-0x400E gb_entry_01_4000\n"
    "route 1 0x400F-0x4011 gb_entry_01_400f\n"
    "route 0 0x0100-0x0102 gb_entry_00_0100\n";

// These figures follow from the route lines above. 0x4000-0x400E is 15 addresses and 0x400F-0x4011
// is 3, so page 0x40 has 18 pairs, 2 stubs and 18 addresses with one bank each; 0x0100-0x0102
// gives page 0x01 its 3 pairs. Unit 0 has 3 stubs, two in gb_r and one in gb_z. Unit 5 is left out
// of the manifest on purpose, with gb_later in its scope. The text ends with a page line, so lines
// added after it start outside any unit's scope.
const char* const check_expect =
    "unit 5 regions 1\n"
    "region gb_later stubs 3\n"
    "page 0x40 pairs 18 stubs 2\n"
    "page 0x40 bank 1 pairs 18 stubs 2\n"
    "page 0x40 stub gb_entry_01_400f routed 3\n"
    "page 0x40 variants 1:18\n"
    "unit 0 regions 2 stubs 3\n"
    "region gb_r bank 1 stubs 2\n"
    "stub gb_entry_01_400f entry 0x4010 region gb_r routes 0x400F-0x4011\n"
    "absent 1 0x4012\n"
    "page 0x01 pairs 3 stubs 1\n"
    "page 0x40 stub gb_entry_01_400f routes 0x400F-0x4011\n"
    "page 0x40 stub gb_entry_01_4000 runs 0x4000-0x400E\n"
    "page 0x40 region gb_r routed 18 stubs 2 first 0x4000 last 0x4011\n"
    "page 0x40 variants-at 1 0x4000-0x400F\n"
    "page 0x01 region gb_z routed 3 stubs 1 first 0x0100 last 0x0102\n";

// Runs the check on a manifest and check data alone, with no image. The manifest is parsed under
// the name "m.manifest", and messages point to its lines as "m.manifest:<line>".
rc::check_result run_self_check(const std::string& manifest_text, const std::string& expect_text) {
    rc::manifest m;
    std::string error;
    EXPECT_TRUE(rc::parse_manifest(manifest_text, "m.manifest", m, error)) << error;
    return rc::self_check(m, parse_expect_ok(expect_text));
}

TEST(SelfCheck, ConsistentDataPassesAndAnAbsentUnitIsANote) {
    rc::check_result r = run_self_check(check_manifest, check_expect);
    // gtest evaluates what is streamed only when the expectation fails, so `front()` is reached
    // only when there is a failure to show.
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    // The whole list is compared: unit 5 gives this one note, and gb_later, which stands in its
    // scope, adds none.
    EXPECT_EQ(r.notes, (std::vector<std::string>{"note: unit 5: not yet listed"}));
}

// A stub of bank 2 named below its entry, on a page without a table.
const char* const stub_500f = "unit 1\nregion 2 name gb_w\nentry 0x5010 stub gb_entry_02_500f\nend\n";

// Each planted fault, added to the consistent data, is reported once.
TEST(SelfCheck, EachPlantedFaultIsReportedOnce) {
    struct row {
        std::string manifest_extra, expect_extra, message;
    };
    // On page 0x40, which has a table, figures are held against the route lines: "routed 14" fails
    // because 0x4000-0x400E is 15 addresses. On page 0x50, which has none, a line is held against
    // itself, the stub's name and entry, and other lines: "routed 3" with the list 0x500F-0x5010
    // fails because the list has 2 addresses, and banks 2 and 3 at 0x5000 contradict a count of 1.
    // The row for gb_gone begins with "unit 0" to put the region in the scope of a unit that the
    // manifest lists.
    const row rows[] = {
        {"unit 1\nregion 2 name gb_z\nentry 0x5000\nend\n", "", "m.manifest:14: the name gb_z is given at m.manifest:6 too"},
        {"unit 1\nregion 2\nentry 0x5020 stub gb_entry_01_5020\nend\n", "", "gb_entry_01_5020 names bank 1, its region is of bank 2"},
        {"unit 1\nregion 2 name gb_region_02_5100\nentry 0x5020\nend\n", "", "gb_region_02_5100 is named above its entry or seed 0x5020"},
        {"unit 1\nregion 1 name gb_w\nentry 0x3000\nend\n", "", "entry 0x3000 lies outside the region's window"},
        {"unit 1\nregion 1 name gb_w window 0x5000-0x50FF\nentry 0x5000\ntransfer 0x5100 call\nend\n", "",
         "transfer site 0x5100 lies outside the region's window"},
        {"unit 1\nregion 1 name gb_w\nentry 0x5000\nstop-at gb_nowhere\nend\n", "", "\"stop-at\" names no region \"gb_nowhere\""},
        // a walk that starts at another region's entry of the same bank
        {"unit 1\nregion 1 name gb_w\nentry 0x5000\nseed 0x5002 0x4010\nend\n", "",
         "m.manifest:16: seed 0x4010 of gb_w is an entry of gb_r (m.manifest:4)"},
        {"unit 1\nregion 0 name gb_y\nentry 0x0100 stub gb_y_0100\nend\n", "",
         "m.manifest:15: entry 0x0100 of gb_y is an entry of gb_z (m.manifest:7)"},
        {"route 1 0x4005 gb_entry_01_400f\n", "", "1:0x4005 is routed by m.manifest:10 too"},
        {"route 0 0x0103 gb_entry_01_4000\n", "", "route of bank 0 to gb_entry_01_4000 of bank 1"},
        {"route 1 0x4100 gb_entry_01_4000\n", "", "page 0x41 has routes but no page line"},
        {"", "page 0x40 pairs 19 stubs 2\n", "page 0x40: pairs 19, the route lines give 18"},
        {"", "page 0x40 stubs 3\n", "page 0x40: stubs 3, the route lines give 2"},
        {"", "page 0x40 stub gb_entry_01_4000 routed 14\n", "page 0x40: routed 14, the route lines give 15"},
        {"", "page 0x40 variants 1:17\n", "page 0x40: 1 banks at 17 addresses, the route lines give 18"},
        {"", "unit 0 stubs 4\n", "unit 0: stubs 4, the manifest has 3"},
        {"", "region gb_r stubs 3\n", "gb_r: stubs 3, the manifest has 2"},
        {"", "stub gb_entry_01_400f entry 0x4011\n", "gb_entry_01_400f: entry 0x4011, the manifest has 0x4010"},
        {"", "stub gb_entry_01_400f region gb_z\n", "gb_entry_01_400f: region gb_z, the manifest has gb_r"},
        {"", "stub gb_entry_01_4000 first 0x4001\n", "gb_entry_01_4000: the lowest address routed to it is 0x4001"},
        {"unit 1\nregion 0 name gb_y\nentry 0x0105 stub gb_entry_00_0104\nend\n", "stub gb_entry_00_0104 routes 0x0104\n",
         "gb_entry_00_0104: its entry 0x0105 is not among its routes"},
        {"", "stub gb_entry_01_400f routes 0x400F-0x4012\n",
         "gb_entry_01_400f: 0x4012 is listed, the route lines route it elsewhere"},
        {"", "unit 0\nregion gb_gone stubs 1\n", "\"gb_gone\" is in no manifest"},
        {"", "absent 1 0x4011\n", "1:0x4011 is listed absent but routed at m.manifest:11"},
        {"", "stub gb_entry_00_0100 routes-include 0x00FF\n", "gb_entry_00_0100: 0x00FF is routed to it, below its name"},
        {"", "stub gb_entry_01_400f routes-include 0x4012\n",
         "gb_entry_01_400f: 0x4012 is listed, the route lines route it elsewhere"},
        {"", "known backward 1 region gb_z\n", "gb_z is of bank 0, not 1"},
        {"", "known backward 1 region gb_nowhere\n", "\"gb_nowhere\" is in no manifest"},
        // a stub's routes on one page
        {"", "page 0x40 stub gb_entry_01_400f routes 0x400F-0x4012\n",
         "page 0x40 stub gb_entry_01_400f: 0x4012 is listed, the route lines route it elsewhere"},
        {"", "page 0x40 stub gb_entry_01_400f routes 0x400F-0x4100\n",
         "page 0x40 stub gb_entry_01_400f: 0x4100 is not on the page"},
        {"", "page 0x40 stub gb_entry_01_4000 runs 0x4000-0x400D\n",
         "page 0x40 stub gb_entry_01_4000: 0x400E is routed to it by route lines but not listed"},
        {"", "page 0x40 stub gb_entry_01_4000 runs 0x4000-0x400F\n",
         "page 0x40 stub gb_entry_01_4000: 0x400F is listed, the route lines route it elsewhere"},
        {stub_500f, "page 0x50 stub gb_entry_02_500f routes 0x5010-0x5011\n",
         "page 0x50 stub gb_entry_02_500f: its name address 0x500F is not listed"},
        {stub_500f, "page 0x50 stub gb_entry_02_500f runs 0x500E-0x5011\n",
         "page 0x50 stub gb_entry_02_500f: 0x500E is routed to it, below its name"},
        {stub_500f, "page 0x50 stub gb_entry_02_500f routes 0x500F 0x5011\n",
         "page 0x50 stub gb_entry_02_500f: its entry 0x5010 is not listed"},
        {stub_500f, "page 0x50 stub gb_entry_02_500f routed 3 routes 0x500F-0x5010\n",
         "page 0x50 stub gb_entry_02_500f: routed 3, the list gives 2"},
        // a region's routes on one page
        {"", "page 0x40 region gb_r routed 17\n", "page 0x40 region gb_r: routed 17, the route lines give 18"},
        {"", "page 0x40 region gb_r stubs 1\n", "page 0x40 region gb_r: stubs 1, the route lines give 2"},
        {"", "page 0x40 region gb_r first 0x4001\n", "page 0x40 region gb_r: first 0x4001, the route lines give 0x4000"},
        {"", "page 0x40 region gb_r last 0x4100\n", "page 0x40 region gb_r: 0x4100 is not on the page"},
        {"", "page 0x01 region gb_z routed 5 first 0x0100 last 0x0102\n",
         "page 0x01 region gb_z: routed 5, more than the addresses from first to last"},
        {"", "page 0x01 region gb_z first 0x0102 last 0x0100\n", "page 0x01 region gb_z: first 0x0102 lies above last 0x0100"},
        {"", "page 0x01 region gb_z routed 1 stubs 2\n", "page 0x01 region gb_z: stubs 2, more than its routed pairs"},
        // routed banks at given addresses
        {"", "page 0x40 variants-at 2 0x4010\n", "page 0x40: 0x4010 has 2 routed banks, the route lines give 1"},
        {"", "page 0x40 variants-at 1 0x3FFF\n", "page 0x40 variants-at: 0x3FFF is not on the page"},
        {"", "page 0x01 variants-at 1 0x0100\npage 0x01 variants-at 2 0x0100-0x0101\n",
         "page 0x01: 0x0100 is listed with 2 routed banks, and with 1 at x.expect:"},
        {"", "page 0x01 variants 1:1\npage 0x01 variants-at 1 0x0100-0x0101\n",
         "page 0x01: 1 banks at 1 addresses, the variants-at lines list 2"},
        {"", "page 0x40 banks-at 0x4010 1 2\n", "page 0x40 banks-at 0x4010: banks 1 2, the route lines give 1"},
        {"", "page 0x40 banks-at 0x4120 1\n", "page 0x40 banks-at 0x4120: the address is not on the page"},
        {"", "page 0x50 banks-at 0x5000 2 3\npage 0x50 variants-at 1 0x5000\n",
         "page 0x50: 0x5000 is listed with 1 routed banks, and with 2 at x.expect:"},
        {"", "page 0x50 banks-at 0x5000 2\nabsent 2 0x5000\n", "page 0x50 banks-at 0x5000: bank 2 is listed absent at"},
        // a region's stretch
        {"", "region gb_r within 0x3000-0x4100 cases 1\n", "gb_r: within 0x3000-0x4100 reaches outside the region's window"},
    };
    for (const auto& r : rows) {
        rc::check_result c = run_self_check(check_manifest + r.manifest_extra, check_expect + r.expect_extra);
        // The failures are joined so that a row giving none, or more than one, shows what was
        // reported.
        std::string all;
        for (const auto& f : c.failures) all += "\n" + f;
        // The count is asserted before the text, so `failures[0]` exists on the next line; a wrong
        // count ends the test at that row.
        ASSERT_EQ(c.failures.size(), 1u) << r.message << all;
        // The message is searched for and not compared whole, as some rows leave out the place at
        // its start or stop at "x.expect:", before a line number.
        EXPECT_NE(c.failures[0].find(r.message), std::string::npos) << c.failures[0];
    }
}

// The same address in another bank is another instruction: its entry is no
// other region's.
TEST(SelfCheck, AnEntryAddressOfAnotherBankMayBeSeeded) {
    // Two overlaps are tried at once: gb_v and gb_w both enter at 0x5000, in banks 1 and 2, and
    // gb_w seeds 0x4010, which is an entry of gb_r in bank 1. The same seed from a region of bank
    // 1 is one of the planted faults above.
    rc::check_result r = run_self_check(check_manifest + std::string("unit 1\nregion 1 name gb_v\nentry 0x5000\nend\n"
                                                                     "region 2 name gb_w\nentry 0x5000\nseed 0x4010\nend\n"),
                                        check_expect);
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
}

// Route lines and names that no manifest declares yet are a note, until
// the check data says the manifest is complete.
TEST(SelfCheck, UnknownNamesAreNotesUntilTheManifestIsComplete) {
    // No region has an entry for this stub. The route also makes four routed addresses on page
    // 0x01, where the check data says 3 pairs; that is no failure here, as the manifest has a
    // table line for page 0x40 only.
    std::string routes = "route 0 0x0103 gb_entry_00_0103\n";
    rc::check_result pending = run_self_check(check_manifest + routes, check_expect);
    EXPECT_TRUE(pending.failures.empty()) << pending.failures.front();
    // The first note is the one for unit 5, so the note on names is the second. It counts one
    // name: gb_later is not among them, as its unit is not listed yet.
    ASSERT_EQ(pending.notes.size(), 2u);
    EXPECT_NE(pending.notes[1].find("1 names of routes and check data are in no manifest yet (first: gb_entry_00_0103"),
              std::string::npos)
        << pending.notes[1];
    // The same manifest and the same figures with one more line: what was noted before must now
    // fail, and no note may be left.
    rc::check_result complete = run_self_check(check_manifest + routes, std::string(check_expect) + "manifest complete\n");
    std::string all;
    for (const auto& f : complete.failures) all += "\n" + f;
    EXPECT_EQ(complete.failures.size(), 2u) << all;   // the route and unit 5 (gb_later stands in it)
    EXPECT_TRUE(complete.notes.empty());
}

// A name or entry on a tabled page that the route lines do not route to it.
TEST(SelfCheck, TabledEntriesAndNameAddressesMustBeRoutedToTheirStub) {
    std::string m = check_manifest;
    // The 21 characters replaced are the route up to its last address, so the stub's name after
    // them stays. The stub keeps its entry 0x4010 and 0x4011 but loses 0x400F, the address in its
    // name.
    m.replace(m.find("route 1 0x400F-0x4011"), 21, "route 1 0x4010-0x4011");
    // 0x400F goes to the other stub, so the address is routed, only not to the stub named after
    // it. The check data is empty: the fault has to be found from the manifest alone.
    rc::check_result c = run_self_check(m + "route 1 0x400F gb_entry_01_4000\n", "");
    ASSERT_EQ(c.failures.size(), 1u);
    EXPECT_NE(c.failures[0].find("gb_entry_01_400f: its name address 0x400F is not routed to it"), std::string::npos)
        << c.failures[0];
}

// A route to the stub's own region serves its name address as it serves
// its entry: the routing walk gives the stub the address it is named after.
TEST(SelfCheck, ARegionRouteServesTheNameAddress) {
    std::string m = check_manifest;
    // One route line becomes two, and 0x400F is now routed to the region and not to a stub by
    // name.
    m.replace(m.find("route 1 0x400F-0x4011"), 21, "route 1 0x400F region gb_r\nroute 1 0x4010-0x4011");
    // The full check data is used here, so its figures must hold as well: gb_entry_01_400f still
    // has 3 routed addresses, 0x400F among them, and the page still has 18 pairs.
    rc::check_result c = run_self_check(m, check_expect);
    EXPECT_TRUE(c.failures.empty()) << c.failures.front();
    // A route to another region does not.
    m.replace(m.find("region gb_r\n"), 12, "region gb_q\n");
    // gb_q is declared in a unit of its own so that the route leads to a known region, which
    // leaves the name address as the one failure. The check data is empty, so no figure of it can
    // add another.
    c = run_self_check(m + "unit 1\nregion 1 name gb_q\nentry 0x4100\nend\n", "");
    ASSERT_EQ(c.failures.size(), 1u) << c.failures.front();
    EXPECT_NE(c.failures[0].find("gb_entry_01_400f: its name address 0x400F is not routed to it"), std::string::npos)
        << c.failures[0];
}

// ---- the verification ----

// Bank 1: LD A,0x3C (0x4001 a seed: INC A); JR NZ,0x4000 (back to its own
// stub's entry); JR 0x4008 (forward to another entry); NOP; RET.
image_builder verify_image() {
    // A relative jump counts from the address after its own two bytes: the one at 0x4002 goes to
    // 0x4004 - 4 = 0x4000, the one at 0x4004 to 0x4006 + 2 = 0x4008. Nothing leads to 0x4006 or
    // 0x4007, so they get no case. 0x4001 is both the operand of the instruction at 0x4000 and,
    // through the seed, an instruction itself.
    image_builder b(2, 0x00);
    b.banked(1, 0x4000, {0x3E, 0x3C, 0x20, 0xFC, 0x18, 0x02});
    b.banked(1, 0x4008, {0x00, 0xC9});
    return b;
}

// The seed makes 0x4001 a case without making it an entry: the region has two stubs, and 0x4001 is
// routed to gb_entry_01_4000.
const char* const verify_manifest =
    "unit 0\nregion 1 name gb_v kind mega own-entry call\n  entry 0x4000\n  entry 0x4008\n  seed 0x4001\nend\n";

// The six cases are 0x4000, 0x4001, 0x4002, 0x4004, 0x4008 and 0x4009; the first four belong to
// gb_entry_01_4000, the other two to gb_entry_01_4008. The one overlapping case is 0x4001.
// "call:2" sums jr.call and jr-cc.call. "routes" lists each address, so 0x4003 is left out, while
// "runs 0x4000-0x4004" steps by instruction and passes over it; 0x4001 lies inside an instruction
// and is listed apart. The stretch 0x4002-0x4008 holds 3 cases: 0x4002, 0x4004 and 0x4008.
const char* const verify_expect =
    "unit 0 regions 1 stubs 2 cases 6 seeds 1\n"
    "unit 0 transfers jr.call:1 jr-cc.call:1 call:2 goto:0 return:0\n"
    "unit 0 opcodes 0x18+0x20:2 0xC9:1 0xCB00-0xCBFF:0\n"
    "unit 0 classes jr:1 jr-cc:1 nop:1 ret:1 other:2\n"
    "region gb_v bank 1 span 0x4000-0x4009 cases 6 stubs 2 seeds 1 overlapping 1 routed 6\n"
    "region gb_v classes jr:1 jr-cc:1 nop:1 ret:1 other:2\n"
    "region gb_v opcodes 0x3E:1 0x3C:1 0x20:1 0x18:1 0x00:1 0xC9:1\n"
    "region gb_v cases-at 0x4000-0x4002 0x4004\n"
    "region gb_v no-cases-at 0x4003 0x4005-0x4007\n"
    "stub gb_entry_01_4000 region gb_v entry 0x4000 routed 4 first 0x4000 last 0x4004\n"
    "stub gb_entry_01_4000 routes 0x4000-0x4002 0x4004\n"
    "stub gb_entry_01_4000 runs 0x4000-0x4004 0x4001\n"
    "stub gb_entry_01_4008 runs 0x4008-0x4009\n"
    "absent 1 0x4003 0x4005-0x4007\n"
    "known backward 1 0x4002\n"
    "page 0x40 pairs 6 stubs 2\n"
    "page 0x40 bank 1 pairs 6 stubs 2 regions 1\n"
    "page 0x40 stub gb_entry_01_4008 routed 2\n"
    "page 0x40 variants 1:6\n"
    "page 0x40 stub gb_entry_01_4000 routes 0x4000-0x4002 0x4004\n"
    "page 0x40 stub gb_entry_01_4008 runs 0x4008-0x4009\n"
    "page 0x40 region gb_v routed 6 stubs 2 first 0x4000 last 0x4009\n"
    "page 0x40 variants-at 1 0x4000-0x4002 0x4004 0x4008-0x4009\n"
    "page 0x40 variants-at 0 0x4003\n"
    "page 0x40 banks-at 0x4009 1\n"
    "region gb_v opcodes 0x18+0x20-0x38:2 0xCB00-0xCBFF:0 0x3C-0x3E:2\n"
    "region gb_v within 0x4002-0x4008 cases 3 span 0x4002-0x4008 classes jr-cc:1 jr:1 nop:1\n"
    "manifest complete\n";

// Builds the program from the test image and the manifest, then returns the differences from the
// check data in the order in which `verify` reports them; an empty list means that all agrees. The
// self-check is not run here, so check data that contradicts itself reaches `verify` as it is.
std::vector<std::string> run_verify(const std::string& manifest_text, const std::string& expect_text) {
    rc::manifest m;
    std::string error;
    EXPECT_TRUE(rc::parse_manifest(manifest_text, "m.manifest", m, error)) << error;
    rc::program p;
    EXPECT_TRUE(rc::build_program(verify_image().img, m, p, error)) << error;
    return rc::verify(p, m, parse_expect_ok(expect_text));
}

// Works on its own copy of the text and replaces the line from `start` up to its newline, which
// stays. An empty `line` therefore leaves a blank line, which the parser accepts.
std::string replace_line(std::string text, const std::string& start, const std::string& line) {
    // The first place where `start` occurs is taken, also in the middle of a line, so it has to be
    // long enough to pick the right one: "region gb_v opcodes" finds the first such line, "region
    // gb_v opcodes 0x18+" the later one. It has to occur at all: with npos, `replace` throws
    // std::out_of_range.
    size_t at = text.find(start);
    size_t end = text.find('\n', at);
    return text.replace(at, end - at, line);
}

// The rows of the next test rest on this: as the unchanged data gives no difference, one that
// appears there comes from the planted line.
TEST(Verify, TheRightFiguresGiveNoDifference) {
    std::vector<std::string> d = run_verify(verify_manifest, verify_expect);
    EXPECT_TRUE(d.empty()) << d.front();
}

// Each planted difference is reported once, naming the figure, the
// expected value and the built one, never an image byte.
TEST(Verify, EachPlantedDifferenceIsReportedOnce) {
    struct row {
        const char* replaced;   // start of the line replaced, or "" to add
        std::string line, message;
    };
    // Lists are exact both ways: an address listed but not routed is a difference, and so is one
    // routed but not listed. Known differences work both ways too: without its line the backward
    // jump at 0x4002 is reported, and a known added case at 0x4006 that was not built is reported
    // as well. In a stretch only its own cases count: 0x4000-0x4003 has one call, from 0x4002, as
    // the jump at 0x4004 lies outside. Keys are quoted as the check data writes them, so "0xc9"
    // stays in lower case.
    const row rows[] = {
        {"unit 0 regions", "unit 0 cases 7", "unit 0 cases: expected 7, built 6"},
        {"unit 0 transfers", "unit 0 transfers jr.call:0", "unit 0 transfers jr.call: expected 0, built 1"},
        {"", "unit 0 opcodes 0x18+0x20:1", "unit 0 opcodes 0x18+0x20: expected 1, built 2"},
        {"", "unit 0 classes jr-cc:0", "unit 0 classes jr-cc: expected 0, built 1"},
        {"region gb_v bank", "region gb_v span 0x4000-0x4008", "region gb_v span: expected 0x4000-0x4008, built 0x4000-0x4009"},
        {"region gb_v bank", "region gb_v overlapping 2", "region gb_v overlapping: expected 2, built 1"},
        {"region gb_v bank", "region gb_v routed 5", "region gb_v routed: expected 5, built 6"},
        {"region gb_v classes", "region gb_v classes nop:2", "region gb_v classes nop: expected 2, built 1"},
        {"region gb_v opcodes", "region gb_v opcodes 0xc9:2", "region gb_v opcodes 0xc9: expected 2, built 1"},
        {"region gb_v cases-at", "region gb_v cases-at 0x4003", "region gb_v case at 0x4003: expected yes, built no"},
        {"stub gb_entry_01_4000 region", "stub gb_entry_01_4000 routed 5", "stub gb_entry_01_4000 routed: expected 5, built 4"},
        {"stub gb_entry_01_4000 routes", "stub gb_entry_01_4000 routes 0x4000-0x4004",
         "stub gb_entry_01_4000 1:0x4003: expected routed to it, built routed nowhere"},
        {"stub gb_entry_01_4008 runs", "stub gb_entry_01_4008 runs 0x4008",
         "stub gb_entry_01_4008 1:0x4009: expected not routed to it, built routed to it"},
        {"absent", "absent 1 0x4004", "1:0x4004: expected routed nowhere, built routed to gb_entry_01_4000"},
        {"known backward", "", "1:0x4002 backward: expected no difference, built one"},
        {"", "known added-case 1 0x4006", "1:0x4006 added-case: expected a known difference, built none"},
        {"page 0x40 pairs", "page 0x40 pairs 7", "page 0x40 pairs: expected 7, built 6"},
        {"page 0x40 variants", "page 0x40 variants 1:5", "page 0x40 variants 1: expected 5, built 6"},
        {"", "unit 0\nregion gb_gone cases 1", "region gb_gone: expected, not in the manifest"},
        {"page 0x40 stub gb_entry_01_4000 routes", "page 0x40 stub gb_entry_01_4000 routes 0x4000-0x4002",
         "page 0x40 stub gb_entry_01_4000 1:0x4004: expected not routed to it, built routed to it"},
        {"page 0x40 stub gb_entry_01_4000 routes", "page 0x40 stub gb_entry_01_4000 routes 0x4000-0x4002 0x4004 0x4008",
         "page 0x40 stub gb_entry_01_4000 1:0x4008: expected routed to it, built routed to gb_entry_01_4008"},
        {"page 0x40 stub gb_entry_01_4008 runs", "page 0x40 stub gb_entry_01_4008 runs 0x4008",
         "page 0x40 stub gb_entry_01_4008 1:0x4009: expected not routed to it, built routed to it"},
        {"", "page 0x40 stub gb_gone runs 0x4008", "page 0x40 stub gb_gone: expected, not in the manifest"},
        {"page 0x40 region", "page 0x40 region gb_v routed 5", "page 0x40 region gb_v routed: expected 5, built 6"},
        {"page 0x40 region", "page 0x40 region gb_v stubs 1", "page 0x40 region gb_v stubs: expected 1, built 2"},
        {"page 0x40 region", "page 0x40 region gb_v first 0x4001", "page 0x40 region gb_v first: expected 0x4001, built 0x4000"},
        {"page 0x40 region", "page 0x40 region gb_v last 0x400A", "page 0x40 region gb_v last: expected 0x400A, built 0x4009"},
        {"", "page 0x40 region gb_gone routed 1", "page 0x40 region gb_gone: expected, not in the manifest"},
        {"page 0x40 variants-at 0", "page 0x40 variants-at 1 0x4003", "page 0x40 variants at 0x4003: expected 1, built 0"},
        {"page 0x40 variants-at 1", "page 0x40 variants-at 1 0x4000-0x4004",
         "page 0x40 variants at 0x4003: expected 1, built 0"},
        {"page 0x40 banks-at", "page 0x40 banks-at 0x4004 1 2", "page 0x40 banks at 0x4004: expected 1 2, built 1"},
        {"page 0x40 banks-at", "page 0x40 banks-at 0x4003 1", "page 0x40 banks at 0x4003: expected 1, built none"},
        // sums of opcodes and the cases of a stretch
        {"region gb_v opcodes 0x18+", "region gb_v opcodes 0x18+0x20-0x38:3",
         "region gb_v opcodes 0x18+0x20-0x38: expected 3, built 2"},
        {"region gb_v opcodes 0x18+", "region gb_v opcodes 0xCB00-0xCBFF:1", "region gb_v opcodes 0xCB00-0xCBFF: expected 1, built 0"},
        {"region gb_v within", "region gb_v within 0x4002-0x4008 cases 4",
         "region gb_v within 0x4002-0x4008 cases: expected 4, built 3"},
        {"region gb_v within", "region gb_v within 0x4001-0x4004 span 0x4002-0x4004",
         "region gb_v within 0x4001-0x4004 span: expected 0x4002-0x4004, built 0x4001-0x4004"},
        {"region gb_v within", "region gb_v within 0x4000-0x4003 overlapping 0",
         "region gb_v within 0x4000-0x4003 overlapping: expected 0, built 1"},
        {"region gb_v within", "region gb_v within 0x4004-0x4009 classes jr:1 nop:1 ret:1 jr-cc:1",
         "region gb_v within 0x4004-0x4009 classes jr-cc: expected 1, built 0"},
        {"region gb_v within", "region gb_v within 0x4000-0x4003 transfers call:2",
         "region gb_v within 0x4000-0x4003 transfers call: expected 2, built 1"},
        {"region gb_v within", "region gb_v within 0x4000-0x4003 opcodes 0x3E+0x3C:2 0x18:1",
         "region gb_v within 0x4000-0x4003 opcodes 0x18: expected 1, built 0"},
    };
    for (const auto& r : rows) {
        // An empty `replaced` adds the line after the right figures, which also stay in force; the
        // added line is then the one that is wrong.
        std::string expect = *r.replaced ? replace_line(verify_expect, r.replaced, r.line) : verify_expect + r.line + "\n";
        std::vector<std::string> d = run_verify(verify_manifest, expect);
        // A row that gives no difference or several ends the test here, before `d[0]` is read; the
        // message shows the first difference if there is one.
        ASSERT_EQ(d.size(), 1u) << r.message << (d.empty() ? "" : "\nfirst: " + d[0]);
        EXPECT_EQ(d[0], r.message);
    }
}

// A partial list of a stub's routes, and the backward sites of a whole
// region as known differences.
TEST(Verify, PartialRouteListsAndWholeRegionKnownDifferences) {
    // The region form covers the backward site at 0x4002 without naming it, so the known
    // difference still counts as expected.
    std::string expect = replace_line(verify_expect, "known backward", "known backward 1 region gb_v");
    // The stub has four routed addresses and the line names two. 0x4000 and 0x4002 are not
    // reported, as they would be with "routes": "routes-include" only asks that the listed
    // addresses are there.
    EXPECT_TRUE(run_verify(verify_manifest, expect + "stub gb_entry_01_4000 routes-include 0x4001 0x4004\n").empty());
    std::vector<std::string> d = run_verify(verify_manifest, expect + "stub gb_entry_01_4000 routes-include 0x4008\n");
    EXPECT_EQ(d, (std::vector<std::string>{
                     "stub gb_entry_01_4000 1:0x4008: expected routed to it, built routed to gb_entry_01_4008"}));
}

TEST(Verify, NamesThatBreakTheNamingRuleAndRouteChanges) {
    std::string manifest = verify_manifest;
    // The entry stays at 0x4008 and only its stub's name changes, to one that gives 0x4007, where
    // the program has no case.
    manifest.replace(manifest.find("entry 0x4008"), 12, "entry 0x4008 stub gb_entry_01_4007");
    // The added route sends 0x4006, an address without a case, to a stub. The check data holds no
    // figures, so both differences are found without being asked for; its one line accounts for
    // the backward jump at 0x4002, which would otherwise be a third.
    std::vector<std::string> d = run_verify(manifest + "route 1 0x4006 gb_entry_01_4000\n", "known backward 1 0x4002\n");
    EXPECT_EQ(d, (std::vector<std::string>{
                     "1:0x4006 added-case: expected no difference, built one",
                     "stub gb_entry_01_4007 lowest routed address: expected 0x4007, built 0x4008",
                 }));
}

}  // namespace
