// The manifest parser: every directive, and a clear message for bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "manifest.h"

namespace {

TEST(Manifest, ParsesEveryDirective) {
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
        "unit 10\n"
        "region 0 name gb_hram_oam_dma\n"
        "  hram 0xFF80 E0 46 3E 28 3D 20 FD C9\n"
        "  entry 0xFF80\n"
        "end\n"
        "region 1 walk chains\n  entry 0x4000\n  chain 0x4000-0x4010 0x4012\nend\n"
        "route 0 0x2290 none\n"
        "route 0 0x17ad gb_entry_00_17a9\n";
    rc::manifest m;
    std::string error;
    ASSERT_TRUE(rc::parse_manifest(text, "a.manifest", m, error)) << error;
    EXPECT_EQ(m.image_size, std::optional<uint64_t>(524288));
    EXPECT_FALSE(m.bank1_from_bank0);
    EXPECT_EQ(m.return_targets, (std::set<uint16_t>{0x0008, 0xFF80}));
    EXPECT_EQ(m.units, (std::set<int>{8, 10}));
    ASSERT_EQ(m.regions.size(), 3u);
    const rc::region_decl& mega = m.regions[0];
    EXPECT_EQ(mega.unit, 8);
    EXPECT_EQ(mega.name, "gb_bank0_mega_region");
    EXPECT_EQ(mega.kind, rc::region_kind::mega);
    EXPECT_EQ(mega.walk, rc::walk_kind::owner);
    EXPECT_EQ(mega.unused, rc::unused_rule::skip);
    EXPECT_EQ(mega.window->first, 0x001C);
    EXPECT_EQ(mega.window->last, 0x3C52);
    ASSERT_EQ(mega.entries.size(), 2u);
    EXPECT_EQ(mega.entries[1].stub_name, "gb_far_call_trampoline");
    EXPECT_EQ(mega.transfers.at(0x0034), rc::transfer_form::ret);
    EXPECT_EQ(mega.transfers.at(0x0EBB), rc::transfer_form::call);
    EXPECT_EQ(mega.excludes.at(0).last, 0x014F);
    const rc::region_decl& hram = m.regions[1];
    EXPECT_EQ(hram.unit, 10);
    EXPECT_EQ(hram.hram_base, std::optional<uint16_t>(0xFF80));
    EXPECT_EQ(hram.hram_bytes, (std::vector<uint8_t>{0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9}));
    EXPECT_EQ(m.regions[2].chains.size(), 2u);
    EXPECT_EQ(m.regions[2].chains[1].first, m.regions[2].chains[1].last);
    ASSERT_EQ(m.routes.size(), 2u);
    EXPECT_TRUE(m.routes[0].stub.empty());
    EXPECT_EQ(m.routes[1].stub, "gb_entry_00_17a9");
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
        {"unit 1\nregion 0 kind huge\n", "x.manifest:2: unknown region kind \"huge\""},
        {"unit 1\nregion 0 walk sideways\n", "x.manifest:2: unknown walk \"sideways\""},
        {"unit 1\nregion 0 colour red\n", "x.manifest:2: unknown region option \"colour\""},
        {"unit 1\nregion 0 name\n", "x.manifest:2: \"name\" needs a value"},
        {"unit 1\nregion 0\nentry 0x10000\n", "x.manifest:3: bad address \"0x10000\""},
        {"unit 1\nregion 0\nentry -1\n", "x.manifest:3: bad address \"-1\""},
        {"unit 1\nregion 0\nentry 0x10 stab x\n", "x.manifest:3: usage: entry <address> [stub <name>]"},
        {"unit 1\nregion 0\nchain 0x20-0x10\n", "x.manifest:3: range \"0x20-0x10\" ends before it starts"},
        {"unit 1\nregion 0\ntransfer 0x10 jump\n", "x.manifest:3: unknown transfer form \"jump\""},
        {"unit 1\nregion 0\nhram 0xC000 00\n", "x.manifest:3: high-RAM code must start in 0xFF80-0xFFFE"},
        {"unit 1\nregion 0\nhram 0xFFFE 00 00\n", "x.manifest:3: high-RAM code runs past 0xFFFE"},
        {"unit 1\nregion 0\nhram 0xFF80 0G\n", "x.manifest:3: bad byte \"0G\""},
        {"unit 1\nregion 0\nroute 0 0x10 x\n", "x.manifest:3: \"route\" inside a region"},
        {"unit -1\n", "x.manifest:1: \"unit\" needs a number 0-999"},
        {"bank1-from-bank0 maybe\n", "x.manifest:1: usage: bank1-from-bank0 yes|no"},
        {"unit 1\nregion 0 unused maybe\n", "x.manifest:2: \"unused\" is \"case\", \"end\" or \"stop\""},
        {"frobnicate\n", "x.manifest:1: unknown directive \"frobnicate\""},
    };
    for (const auto& r : rows) {
        rc::manifest m;
        std::string error;
        EXPECT_FALSE(rc::parse_manifest(r.text, "x.manifest", m, error)) << r.text;
        EXPECT_EQ(error, r.message) << r.text;
    }
}

TEST(Manifest, DirectoryIsReadInNameOrderAndAMissingFileIsAnError) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(PQ_BINARY_DIR) / "tests" / "manifest_dir_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "b.manifest") << "unit 2\nregion 2\nentry 0x4000\nend\n";
    std::ofstream(dir / "a.manifest") << "unit 1\nregion 1\nentry 0x4000\nend\n";
    std::ofstream(dir / "notes.txt") << "not a manifest\n";
    rc::manifest m;
    std::string error;
    ASSERT_TRUE(rc::load_manifest(dir.string(), m, error)) << error;
    ASSERT_EQ(m.regions.size(), 2u);
    EXPECT_EQ(m.regions[0].bank, 1);
    EXPECT_EQ(m.regions[1].bank, 2);
    EXPECT_EQ(m.regions[1].file, (dir / "b.manifest").string());
    rc::manifest missing;
    EXPECT_FALSE(rc::load_manifest("/nonexistent/pq.manifest", missing, error));
    EXPECT_EQ(error, "cannot read manifest \"/nonexistent/pq.manifest\"");
}

}  // namespace
