// The interpreter report: its lines, their order and limits, and that a
// registered report is printed at most once.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/interp_report.h"
#include "core/clock.h"

namespace {

// The tests set just the fields they care about and rely on the other counts and flags starting at
// zero, as the sites=0 dropped=0 line of the first test shows.
std::unique_ptr<machine_context> blank_context() {
    return std::make_unique<machine_context>();
}

// Runs one report between the start and end of a stderr capture, so the result is exactly what
// that call printed. Googletest allows one stderr capture at a time, so a caller must not have its
// own capture open here.
std::string report_text(const machine_context* ctx, uint32_t limit) {
    testing::internal::CaptureStderr();
    print_interpreter_report(ctx, limit);
    return testing::internal::GetCapturedStderr();
}

// Fills one site with numbers derived from its index, so a line printed from the wrong record is
// noticed: index 1 gives entries=11, instructions=101, cycles=1001 and last_frame=51. Add sites
// from index 0 upwards, because the count is set to index + 1 and a lower index added later would
// shrink it.
void add_site(machine_context* ctx, uint32_t index, uint32_t reason, uint16_t bank, uint16_t address) {
    fallback_site& site = ctx->fallback_sites[index];
    site.used = 1;
    site.reason = reason;
    site.bank = bank;
    site.address = address;
    site.compiled_bank_variants = static_cast<uint16_t>(index);
    site.entries = 10 + index;
    site.instructions = 100 + index;
    site.cycles = 1000 + index;
    site.first_frame = 1;
    site.last_frame = 50 + index;
    ctx->fallback_site_count = static_cast<uint16_t>(index + 1);
}

// Instructions and cycles are multiples of the entries: 7 entries give 21 and 84. No count is
// updated here, unlike for the sites; the used flag and the entries mark a record as live.
void add_hotspot(machine_context* ctx, int slot, uint16_t address, uint64_t entries) {
    interpreter_hotspot& spot = ctx->hotspots[slot];
    spot.used = 1;
    spot.bank = 1;
    spot.address = address;
    spot.entries = entries;
    spot.instructions = entries * 3;
    spot.cycles = entries * 12;
    spot.last_frame = 9;
}

TEST(InterpreterReport, NothingRecorded) {
    auto ctx = blank_context();
    EXPECT_EQ(report_text(ctx.get(), 8),
              "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
              "[INTERP] No interpreter fallback recorded.\n");
    // A null context prints nothing at all, not even the inventory line.
    EXPECT_EQ(report_text(nullptr, 8), "");
}

TEST(InterpreterReport, FullReportFormat) {
    auto ctx = blank_context();
    // Reason 1 is printed as address_not_compiled and reason 4 as writable_hram. Printed site
    // numbers start at 1, so index 0 becomes site #1.
    add_site(ctx.get(), 0, 1, 0x001, 0x4123);
    add_site(ctx.get(), 1, 4, 0x000, 0xFF90);
    ctx->dispatch_fallbacks = 21;
    // These totals differ from the sums over the sites (400 instructions against 100 + 101), so
    // the summary line must come from the context's own counters.
    ctx->interpreter_entries = 30;
    ctx->interpreter_instructions = 400;
    ctx->interpreter_cycles = 5000;
    add_hotspot(ctx.get(), 0, 0xC000, 7);
    ctx->coverage_gap_seen = 1;
    ctx->coverage_gap_opcode = 0xD3;
    ctx->coverage_gap_bank = 0x01F;
    ctx->coverage_gap_address = 0x7FFE;
    // Comparing the whole text also fixes the order: inventory, sites, summary, hotspots, coverage
    // gap.
    EXPECT_EQ(report_text(ctx.get(), 8),
              "[INTERP] Fallback inventory: sites=2 dropped=0 complete=yes\n"
              "[INTERP] Fallback site #1 001:4123 reason=address_not_compiled entries=10 instructions=100 "
              "cycles=1000 first_frame=1 last_frame=50 compiled_bank_variants=0\n"
              "[INTERP] Fallback site #2 000:FF90 reason=writable_hram entries=11 instructions=101 cycles=1001 "
              "first_frame=1 last_frame=51 compiled_bank_variants=1\n"
              "[INTERP] Summary: fallbacks=21 interpreter_entries=30 interpreter_instructions=400 "
              "interpreter_cycles=5000\n"
              "[INTERP] Hotspot #1 001:C000 entries=7 instructions=21 cycles=84 last_frame=9\n"
              "[INTERP] Coverage gap: opcode=D3 at 01F:7FFE\n");
}

TEST(InterpreterReport, DroppedSitesMakeTheInventoryIncomplete) {
    auto ctx = blank_context();
    // Fills the table to its end. The last index, 255, gets address 0xC000 + 255 = C0FF and is
    // printed as site #256, although the limit passed below is 8: that limit does not cut the site
    // list.
    for (uint32_t i = 0; i < fallback_site_capacity; ++i) {
        add_site(ctx.get(), i, 3, 0, static_cast<uint16_t>(0xC000 + i));
    }
    ctx->fallback_sites_dropped = 44;
    ctx->dispatch_fallbacks = 300;
    std::string text = report_text(ctx.get(), 8);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // inventory line comes first.
    EXPECT_EQ(text.rfind("[INTERP] Fallback inventory: sites=256 dropped=44 complete=no\n", 0), 0u);
    EXPECT_NE(text.find("[INTERP] Fallback site #256 000:C0FF reason=page_not_compiled"), std::string::npos);
    EXPECT_EQ(text.find("#257"), std::string::npos);
}

TEST(InterpreterReport, UnusedSitesAreSkippedButKeepTheirNumber) {
    auto ctx = blank_context();
    add_site(ctx.get(), 0, 2, 3, 0x5000);
    add_site(ctx.get(), 1, 2, 4, 0x5000);
    // Clearing the flag afterwards leaves the site count at 2, which makes a hole in front of a
    // live site.
    ctx->fallback_sites[0].used = 0;
    ctx->dispatch_fallbacks = 1;
    std::string text = report_text(ctx.get(), 8);
    EXPECT_EQ(text.find("Fallback site #1 "), std::string::npos);
    EXPECT_NE(text.find("Fallback site #2 004:5000 reason=bank_not_compiled"), std::string::npos);
}

TEST(InterpreterReport, HotspotLimit) {
    auto ctx = blank_context();
    ctx->interpreter_entries = 100;
    for (int i = 0; i < 10; ++i) {
        add_hotspot(ctx.get(), i, static_cast<uint16_t>(0xC000 + i), static_cast<uint64_t>(20 - i));
    }
    ctx->hotspots[1].entries = 0;  // a used record without entries is not printed
    struct limit_case {
        uint32_t limit;
        int lines;
        const char* last;
    };
    // Slot i has 20 - i entries and slot 1 is skipped, so limit 3 prints slots 0, 2 and 3, and the
    // third line shows C003 with 17 entries. Hotspots are numbered by printed line, whereas sites
    // keep their slot number. Limit 100 prints the nine live records.
    const limit_case cases[] = {
        {0, 0, nullptr},
        {3, 3, "[INTERP] Hotspot #3 001:C003 entries=17"},
        {8, 8, "[INTERP] Hotspot #8 001:C008 entries=12"},
        {100, 9, "[INTERP] Hotspot #9 001:C009 entries=11"},
    };
    for (const limit_case& c : cases) {
        std::string text = report_text(ctx.get(), c.limit);
        int lines = 0;
        for (size_t at = text.find("Hotspot #"); at != std::string::npos; at = text.find("Hotspot #", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, c.lines) << c.limit;
        if (c.last != nullptr) {
            EXPECT_NE(text.find(c.last), std::string::npos) << text;
        }
    }
}

TEST(InterpreterReport, RegisteredReportPrintsOnceAndOwnsTheExitCallback) {
    auto ctx = blank_context();
    register_interpreter_report(ctx.get(), 8);
    EXPECT_EQ(exit_callback, &interpreter_report_at_exit);

    testing::internal::CaptureStderr();
    exit_callback();  // the instruction limit's path
    interpreter_report_at_exit();  // the end of the run: nothing more
    std::string text = testing::internal::GetCapturedStderr();
    // Both calls ran inside one capture, so a second report would show up here as repeated text.
    EXPECT_EQ(text,
              "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
              "[INTERP] No interpreter fallback recorded.\n");
    EXPECT_EQ(exit_callback, nullptr);
}

TEST(InterpreterReport, UnregisterPrintsNothingAndLeavesOtherCallbacks) {
    auto ctx = blank_context();
    register_interpreter_report(ctx.get(), 8);
    testing::internal::CaptureStderr();
    unregister_interpreter_report();
    interpreter_report_at_exit();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(exit_callback, nullptr);

    void (*other)() = [] {};
    register_interpreter_report(ctx.get(), 8);
    // Puts another function in the callback after registration; unregistering must then leave it
    // in place instead of clearing it.
    exit_callback = other;
    unregister_interpreter_report();
    EXPECT_EQ(exit_callback, other);
    // The callback is global, so it is cleared before the next test.
    exit_callback = nullptr;
}

}  // namespace
