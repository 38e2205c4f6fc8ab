// The manifest parser: every directive, and a clear message for bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "manifest.h"

namespace {

// One text goes through the parser and the results are then checked in the order of the text.
// Parsing works on the text alone, with no image, so the addresses need not point at real code.
TEST(Manifest, ParsesEveryDirective) {
    // Adjacent literals join into one string, so a directive ends only at its own \n. Options are
    // written both on the region line and on lines of their own, to cover both places, and the
    // trailing # text must not end up in the stub name checked below.
    const char* text =
        "# bank 0\n"
        "image-size 524288\n"
        "bank1-from-bank0 no\n"
        "return-target 0x0008 0xFF80\n"
        "unit 8\n"
        "region 0 name gb_bank0_mega_region kind mega walk owner window 0x001C-0x3C52 unused stop\n"
        "  entry 0x0030\n"
        "  entry 0x0008 stub gb_far_call_trampoline   # a named stub\n"
        "  exclude 0x0104-0x014F\n"
        "  transfer 0x0034 return\n"
        "  transfer 0x0EBB call\n"
        "end\n"
        "unit 10 return-target 0x0010 0x0018\n"
        "region 0 name gb_hram_oam_dma\n"
        "  hram 0xFF80 E0 46 3E 28 3D 20 FD C9\n"
        "  entry 0xFF80\n"
        "end\n"
        "region 1 walk chains\n  entry 0x4000\n  chain 0x4000-0x4010 0x4012\nend\n"
        "region 26 link no nest call,rst target entry own-entry call jump-check single-step\n"
        "  unused call,rst\n"
        "  unused-block lockup\n"
        "  default-case return\n"
        "  route-walk calls-rst\n"
        "  discover yes\n"
        "  entry 0x66E3\n"
        "  seed 0x6701 0x6733\n"
        "  stop-at gb_hram_oam_dma bank\n"
        "  return-target 0x0000\n"
        "end\n"
        "route 0 0x2290 none\n"
        "route 0 0x17AD 0x17B0-0x17B2 gb_entry_00_17a9\n"
        "route 1 0x4000-0x4007 region gb_region_01_4000\n"
        "table 0x00-0x3C banks 0\n"
        "table 0x40-0x44\n";
    rc::manifest m;
    std::string error;
    // A failed parse has to end the test here, because the checks below index into what it filled
    // in.
    ASSERT_TRUE(rc::parse_manifest(text, "a.manifest", m, error)) << error;
    EXPECT_EQ(m.image_size, std::optional<uint64_t>(524288));
    EXPECT_FALSE(m.bank1_from_bank0);
    // Return targets are kept apart by scope: these come from the file-wide line, while those on
    // "unit 10" and inside region 26 are checked in the unit's and the region's own sets.
    EXPECT_EQ(m.return_targets, (std::set<uint16_t>{0x0008, 0xFF80}));
    EXPECT_EQ(m.units, (std::set<int>{8, 10}));
    EXPECT_EQ(m.unit_return_targets.at(10), (std::set<uint16_t>{0x0010, 0x0018}));
    // Regions of both units share one list in the order of the text, so the indices 0 to 3 below
    // depend on that order. Adding a region to the text shifts them.
    ASSERT_EQ(m.regions.size(), 4u);
    const rc::region_decl& mega = m.regions[0];
    // A region belongs to the unit line most recently read: 8 here, and 10 for the high-RAM region
    // after the second unit line.
    EXPECT_EQ(mega.unit, 8);
    EXPECT_EQ(mega.name, "gb_bank0_mega_region");
    EXPECT_EQ(mega.kind, rc::region_kind::mega);
    EXPECT_EQ(mega.walk, rc::walk_kind::owner);
    // "unused stop" leaves no context in which an unused opcode is decoded, hence the empty mask.
    EXPECT_EQ(mega.unused.contexts, 0);
    EXPECT_EQ(mega.window->first, 0x001C);
    EXPECT_EQ(mega.window->last, 0x3C52);
    ASSERT_EQ(mega.entries.size(), 2u);
    EXPECT_EQ(mega.entries[1].stub_name, "gb_far_call_trampoline");
    EXPECT_EQ(mega.transfers.at(0x0034), rc::transfer_form::ret);
    EXPECT_EQ(mega.transfers.at(0x0EBB), rc::transfer_form::call);
    EXPECT_EQ(mega.excludes.at(0).last, 0x014F);
    // This region sets no link or target option, so the three values below come from the preset of
    // kind mega.
    rc::transfer_policy mp = mega.policy();
    EXPECT_FALSE(mp.link);
    EXPECT_TRUE(mp.jump_target_entry);
    EXPECT_FALSE(mp.call_target_entry);
    const rc::region_decl& hram = m.regions[1];
    EXPECT_EQ(hram.unit, 10);
    EXPECT_EQ(hram.hram_base, std::optional<uint16_t>(0xFF80));
    // The bytes are read as hexadecimal without a 0x prefix: "28" becomes 0x28, not decimal 28.
    EXPECT_EQ(hram.hram_bytes, (std::vector<uint8_t>{0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9}));
    EXPECT_EQ(m.regions[2].chains.size(), 2u);
    // A single address is stored as a range of one, so 0x4012 has equal first and last and code
    // that reads chains needs no special case.
    EXPECT_EQ(m.regions[2].chains[1].first, m.regions[2].chains[1].last);
    const rc::region_decl& data = m.regions[3];
    // Region 26 names no kind and spells out its policy through link, nest, target, own-entry and
    // jump-check.
    rc::transfer_policy dp = data.policy();
    EXPECT_FALSE(dp.link);
    // A comma list becomes an OR of flags. "jump" is not listed, so its bit must stay clear, which
    // the exact comparison checks.
    EXPECT_EQ(dp.nest, rc::nest_call | rc::nest_rst);
    EXPECT_TRUE(dp.jump_target_entry && dp.call_target_entry && dp.own_entry_calls && dp.jump_single_step);
    EXPECT_EQ(data.unused.contexts, rc::reach_call | rc::reach_rst);
    EXPECT_FALSE(data.unused.goes_on);
    EXPECT_EQ(data.unused_kind, rc::unused_block::lockup);
    EXPECT_EQ(data.default_kind, rc::default_case::ret);
    // The mega region has no default-case line, so this pins the value that holds when the
    // directive is left out.
    EXPECT_EQ(mega.default_kind, rc::default_case::first);
    EXPECT_EQ(data.routing, rc::route_walk::calls_rst);
    EXPECT_TRUE(data.discover);
    EXPECT_EQ(data.seeds, (std::vector<uint16_t>{0x6701, 0x6733}));
    EXPECT_EQ(data.stop_at, (std::vector<std::string>{"gb_hram_oam_dma"}));
    // In a stop-at line "bank" is a keyword: it sets this flag and must not appear among the names
    // compared above.
    EXPECT_TRUE(data.stop_at_bank);
    EXPECT_EQ(data.return_targets, (std::set<uint16_t>{0x0000}));
    ASSERT_EQ(m.routes.size(), 3u);
    EXPECT_EQ(m.routes[0].target, rc::route_target::none);
    EXPECT_EQ(m.routes[1].name, "gb_entry_00_17a9");
    // The words between the bank and the target are all ranges: 0x17AD alone, then 0x17B0-0x17B2,
    // whose last address is included.
    ASSERT_EQ(m.routes[1].ranges.size(), 2u);
    EXPECT_EQ(m.routes[1].ranges[1].last, 0x17B2);
    EXPECT_EQ(m.routes[2].target, rc::route_target::region);
    EXPECT_EQ(m.routes[2].name, "gb_region_01_4000");
    ASSERT_EQ(m.tables.size(), 2u);
    // Tables are matched by page, the high byte of the address: 0x3CFF is on page 0x3C, the last
    // one listed, while 0x3D00 is on the next. Bank 1 fails below although page 0x01 is listed,
    // because the line names bank 0 only.
    EXPECT_TRUE(m.tables[0].covers(0, 0x3CFF));
    EXPECT_FALSE(m.tables[0].covers(0, 0x3D00));
    EXPECT_FALSE(m.tables[0].covers(1, 0x0100));
    // This table line has no "banks", so a bank named nowhere in it is covered too.
    EXPECT_TRUE(m.tables[1].covers(25, 0x44FF));
}

// A kind's preset and explicit options, in any order.
TEST(Manifest, OptionsOverrideTheKindPresetInAnyOrder) {
    rc::manifest m;
    std::string error;
    // The first region gives link before kind, and the second gives kind on a line after its
    // entry. If the preset were simply written over the options as it was read, the first region
    // would lose its "link yes".
    ASSERT_TRUE(rc::parse_manifest("unit 0\nregion 1 link yes kind mega\nentry 0x4000\nend\n"
                                   "unit 0\nregion 1\nentry 0x4000\nkind mega\nend\n",
                                   "x.manifest", m, error))
        << error;
    EXPECT_TRUE(m.regions[0].policy().link);
    EXPECT_FALSE(m.regions[1].policy().link);
    EXPECT_TRUE(m.regions[1].policy().jump_target_entry);
}

TEST(Manifest, BadInputNamesTheLineAndTheProblem) {
    struct row {
        const char* text;
        const char* message;
    };
    const row rows[] = {
        {"region 0\n", "x.manifest:1: \"region\" before any \"unit\""},
        {"unit 1\nregion 0\nentry 0x10\n", "x.manifest:2: region without \"end\""},
        {"unit 1\nregion 0\nregion 1\n", "x.manifest:3: \"region\" inside a region (missing \"end\")"},
        {"unit 1\nentry 0x100\n", "x.manifest:2: \"entry\" outside a region"},
        {"unit 1\nregion 0x200\n", "x.manifest:2: bad bank \"0x200\""},
        {"unit 1\nregion 0 kind huge\n", "x.manifest:2: \"kind\" is one of \"ordinary\", \"mega\", \"placeholder\", not \"huge\""},
        {"unit 1\nregion 0 walk sideways\n",
         "x.manifest:2: \"walk\" is one of \"closure\", \"owner\", \"two-phase\", \"chains\", not \"sideways\""},
        {"unit 1\nregion 0 colour red\n", "x.manifest:2: unknown region option \"colour\""},
        {"unit 1\nregion 0 default-case last\n",
         "x.manifest:2: \"default-case\" is one of \"first\", \"return\", not \"last\""},
        {"unit 1\nregion 0 name\n", "x.manifest:2: \"name\" needs a value"},
        {"unit 1\nregion 0\nlink\n", "x.manifest:3: \"link\" needs one value"},
        {"unit 1\nregion 0\nentry 0x10000\n", "x.manifest:3: bad address \"0x10000\""},
        {"unit 1\nregion 0\nentry -1\n", "x.manifest:3: bad address \"-1\""},
        {"unit 1\nregion 0\nentry 0x10 stab x\n", "x.manifest:3: usage: entry <address> [stub <name>]"},
        {"unit 1\nregion 0\nchain 0x20-0x10\n", "x.manifest:3: bad range \"0x20-0x10\""},
        {"unit 1\nregion 0\ntransfer 0x10 jump\n",
         "x.manifest:3: \"transfer\" is one of \"goto\", \"call\", \"call-unchecked\", \"return\", not \"jump\""},
        {"unit 1\nregion 0\nhram 0xC000 00\n", "x.manifest:3: high-RAM code must start in 0xFF80-0xFFFE"},
        {"unit 1\nregion 0\nhram 0xFFFE 00 00\n", "x.manifest:3: high-RAM code runs past 0xFFFE"},
        {"unit 1\nregion 0\nhram 0xFF80 0G\n", "x.manifest:3: bad byte \"0G\""},
        {"unit 1\nregion 0\nroute 0 0x10 x\n", "x.manifest:3: \"route\" inside a region"},
        {"unit 1\nregion 0\nfrobnicate\n", "x.manifest:3: unknown directive \"frobnicate\" in a region"},
        {"unit 1\nregion 0\nseed\n", "x.manifest:3: \"seed\" needs addresses"},
        {"unit 1\nregion 0\nstop-at\n", "x.manifest:3: \"stop-at\" needs region names or \"bank\""},
        {"unit 1\nregion 0 nest jump,walk\n", "x.manifest:2: \"nest\" is one of \"jump\", \"call\", \"rst\", not \"walk\""},
        {"unit 1\nregion 0 unused start,later\n",
         "x.manifest:2: \"unused\" is one of \"start\", \"jump\", \"call\", \"rst\", \"fall\", not \"later\""},
        {"unit -1\n", "x.manifest:1: usage: unit <0-999> [return-target <address>...]"},
        {"unit 1 return-targets 0x10\n", "x.manifest:1: usage: unit <0-999> [return-target <address>...]"},
        {"bank1-from-bank0 maybe\n", "x.manifest:1: \"bank1-from-bank0\" is one of \"yes\", \"no\", not \"maybe\""},
        {"route 0 gb_x\n", "x.manifest:1: usage: route <bank> <range>... <stub>|region <name>|none"},
        {"route 0 0x10-0x08 gb_x\n", "x.manifest:1: bad range \"0x10-0x08\""},
        {"table\n", "x.manifest:1: usage: table <page-range> [banks <bank>...]"},
        {"table 0x00-0x100\n", "x.manifest:1: pages are 0x00-0xFF, not \"0x00-0x100\""},
        {"table 0x40 0\n", "x.manifest:1: usage: table <page-range> [banks <bank>...]"},
        {"frobnicate\n", "x.manifest:1: unknown directive \"frobnicate\""},
    };
    // Each row gets a fresh manifest and error, so nothing carries over from the row before. The
    // checks are EXPECT, so one bad row does not hide the rest, and the streamed text tells which
    // row failed.
    for (const auto& r : rows) {
        rc::manifest m;
        std::string error;
        EXPECT_FALSE(rc::parse_manifest(r.text, "x.manifest", m, error)) << r.text;
        // The whole message is compared, so a change of wording in the parser, or a new value in a
        // "is one of" list, needs the same change in the table.
        EXPECT_EQ(error, r.message) << r.text;
    }
}

TEST(Manifest, DirectoryIsReadInNameOrderAndAMissingFileIsAnError) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(PQ_BINARY_DIR) / "tests" / "manifest_dir_test";
    // Files left by an earlier run would be loaded too and upset the region count.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // b is written before a, so reading in order of creation would put bank 2 first and fail
    // below. Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before they are loaded.
    std::ofstream(dir / "b.manifest") << "unit 2\nregion 2\nentry 0x4000\nend\n";
    std::ofstream(dir / "a.manifest") << "unit 1\nregion 1\nentry 0x4000\nend\n";
    // This text is no valid directive, so the load can succeed only if files without the .manifest
    // extension are passed over.
    std::ofstream(dir / "notes.txt") << "not a manifest\n";
    rc::manifest m;
    std::string error;
    ASSERT_TRUE(rc::load_manifest(dir.string(), m, error)) << error;
    ASSERT_EQ(m.regions.size(), 2u);
    EXPECT_EQ(m.regions[0].bank, 1);
    EXPECT_EQ(m.regions[1].bank, 2);
    // Regions of several files are merged into one manifest, but each keeps the path of the file
    // it came from.
    EXPECT_EQ(m.regions[1].file, (dir / "b.manifest").string());
    rc::manifest missing;
    // The same function takes a path to a single file as well as a directory. A path that cannot
    // be read must fail with a message rather than give an empty manifest.
    EXPECT_FALSE(rc::load_manifest("/nonexistent/pq.manifest", missing, error));
    EXPECT_EQ(error, "cannot read \"/nonexistent/pq.manifest\"");
}

}  // namespace
