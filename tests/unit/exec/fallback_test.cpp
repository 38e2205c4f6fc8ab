// Interpreter fallback bookkeeping: per-fallback counters behind the switch,
// the site inventory and its capacity, the interpreter totals, and the
// hotspot table's order and eviction.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>

#include "exec_test_support.h"

namespace {

using namespace exec_test;

constexpr uint8_t BREAK = 0x40;  // LD B,B with the test breakpoint on

TEST(Fallback, ReasonNames) {
    const std::pair<uint32_t, const char*> names[] = {
        {0, "unknown"}, {1, "address_not_compiled"}, {2, "bank_not_compiled"},
        {3, "page_not_compiled"}, {4, "writable_hram"}, {5, "unknown"}, {0xFFFFFFFF, "unknown"},
    };
    for (auto [reason, name] : names) EXPECT_STREQ(fallback_reason_name(reason), name) << reason;
}

// INC A, INC A, LD B,B at 0x0100: three instructions, 12 cycles.
context_ptr machine_for_fallbacks() {
    stop_on_test_breakpoint = 1;
    return machine_with({0x3C, 0x3C, BREAK});
}

TEST(Fallback, SwitchOffStillRunsAndCountsTheInterpreter) {
    switches_guard guard;
    context_ptr ctx = machine_for_fallbacks();
    interpreter_fallback(ctx.get(), 0, 0x0100, fallback_page_not_compiled, 0);
    EXPECT_EQ(ctx->a, 0x13);
    EXPECT_EQ(ctx->interpreter_entries, 1u);
    EXPECT_EQ(ctx->interpreter_instructions, 3u);
    EXPECT_EQ(ctx->interpreter_cycles, 12u);
    EXPECT_EQ(ctx->hotspots[0].entries, 1u);
    EXPECT_EQ(ctx->fallback_seen, 0) << "the place is noted only with the statistics on";
    EXPECT_EQ(ctx->fallback_site_count, 0);
    EXPECT_EQ(ctx->dispatch_fallbacks, 1u) << "the counts are kept in every run";
    EXPECT_EQ(ctx->frame_fallbacks, 1u);
    EXPECT_EQ(ctx->frame_first_fallback_address, 0x0100);
}

// Page 0x02 has a dispatcher that finds no code at the address and falls
// back, as a generated dispatcher does; the other pages have none.
void falls_back_in_page_2(machine_context* ctx, uint16_t address, uint16_t bank) {
    interpreter_fallback(ctx, bank, address, fallback_address_not_compiled, 0);
}

struct fallback_figures {
    uint64_t run, entries, total_cycles;
    uint32_t frame;
    uint16_t first_bank, first_address, last_bank, last_address, pc;
    uint8_t a;
    bool operator==(const fallback_figures&) const = default;
};

// A loop of interpreted blocks: the dispatch loop takes its plain path for
// pages without a dispatcher (every block one pass) and the dispatcher of
// page 0x02 for 0x0200.
fallback_figures run_fallback_loop(bool statistics) {
    switches_guard guard;
    fallback_stats_enabled = statistics ? 1 : 0;
    page_dispatchers[0x02] = falls_back_in_page_2;
    //   0x0100 INC A; JR 0x0103   0x0103 JP 0x0200   0x0200 INC A; JP 0x0100
    std::vector<uint8_t> program(0x104, 0x00);
    const uint8_t at_0100[] = {0x3C, 0x18, 0x00, 0xC3, 0x00, 0x02};
    const uint8_t at_0200[] = {0x3C, 0xC3, 0x00, 0x01};
    std::copy(std::begin(at_0100), std::end(at_0100), program.begin());
    std::copy(std::begin(at_0200), std::end(at_0200), program.begin() + 0x100);
    context_ptr ctx = machine_with(program);
    run_cycles(ctx.get(), 10000);
    return {ctx->dispatch_fallbacks, ctx->interpreter_entries, ctx->total_cycles, ctx->frame_fallbacks,
            ctx->frame_first_fallback_bank, ctx->frame_first_fallback_address, ctx->frame_last_fallback_bank,
            ctx->frame_last_fallback_address, ctx->pc, ctx->a};
}

// A run without the statistics counts every fallback that a run with them
// counts: its count of 0 is never a figure that was not kept.
TEST(Fallback, CountsAreTheSameWithTheStatisticsOffAndOn) {
    const fallback_figures off = run_fallback_loop(false);
    const fallback_figures on = run_fallback_loop(true);
    EXPECT_GT(off.run, 100u);
    EXPECT_EQ(off.run, off.entries) << "every interpreted block here is a fallback";
    EXPECT_EQ(off.frame, off.run) << "no frame began";
    EXPECT_EQ(off.first_address, 0x0100);
    EXPECT_TRUE(off == on) << "off: " << off.run << " fallbacks, last at " << off.last_address << "; on: " << on.run
                           << ", last at " << on.last_address;
}

TEST(Fallback, SiteCountsEntriesInstructionsCyclesAndFrames) {
    switches_guard guard;
    fallback_stats_enabled = 1;
    context_ptr ctx = machine_for_fallbacks();
    interpreter_fallback(ctx.get(), 0, 0x0100, fallback_address_not_compiled, 0);
    EXPECT_EQ(ctx->fallback_seen, 1);
    EXPECT_EQ(ctx->dispatch_fallbacks, 1u);
    EXPECT_EQ(ctx->last_fallback_address, 0x0100);
    const fallback_site& site = ctx->fallback_sites[0];
    EXPECT_EQ(site.used, 1);
    EXPECT_EQ(site.entries, 1u);
    EXPECT_EQ(site.instructions, 3u);
    EXPECT_EQ(site.cycles, 12u);
    EXPECT_EQ(site.first_frame, 1u) << "frame numbers count from 1";
    EXPECT_EQ(site.last_frame, 1u);

    ctx->completed_frames = 4;
    ctx->stopped = 0;
    interpreter_fallback(ctx.get(), 0, 0x0100, fallback_address_not_compiled, 0);
    EXPECT_EQ(ctx->fallback_site_count, 1);
    EXPECT_EQ(site.entries, 2u);
    EXPECT_EQ(site.instructions, 6u);
    EXPECT_EQ(site.cycles, 24u);
    EXPECT_EQ(site.first_frame, 1u);
    EXPECT_EQ(site.last_frame, 5u);
}

TEST(Fallback, SameAddressWithAnotherReasonIsAnotherSite) {
    switches_guard guard;
    fallback_stats_enabled = 1;
    context_ptr ctx = make_context(model::cgb);
    fallback_site* a = fallback_site_lookup(ctx.get(), 3, 0x4000, fallback_bank_not_compiled, 2);
    fallback_site* b = fallback_site_lookup(ctx.get(), 3, 0x4000, fallback_writable_hram, 0);
    fallback_site* c = fallback_site_lookup(ctx.get(), 3, 0x4000, fallback_bank_not_compiled, 7);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c) << "variants are not part of the key";
    EXPECT_EQ(a->compiled_bank_variants, 2) << "kept from the first fallback";
    EXPECT_EQ(ctx->fallback_site_count, 2);
}

TEST(Fallback, FullSiteTableCountsDroppedFallbacks) {
    switches_guard guard;
    fallback_stats_enabled = 1;
    context_ptr ctx = make_context(model::cgb);
    for (int i = 0; i < 256; ++i) {
        EXPECT_NE(fallback_site_lookup(ctx.get(), 0, static_cast<uint16_t>(0xC000 + i), 3, 0), nullptr);
    }
    EXPECT_EQ(ctx->fallback_site_count, 256);
    EXPECT_EQ(fallback_site_lookup(ctx.get(), 0, 0xD000, 3, 0), nullptr);
    EXPECT_EQ(ctx->fallback_sites_dropped, 1u);
    EXPECT_NE(fallback_site_lookup(ctx.get(), 0, 0xC0FF, 3, 0), nullptr) << "known sites are still found";
    EXPECT_EQ(ctx->fallback_sites_dropped, 1u);

    // A fallback at a 257th site still runs and counts everywhere else.
    stop_on_test_breakpoint = 1;
    poke(ctx.get(), 0xD000, {BREAK});
    interpreter_fallback(ctx.get(), 0, 0xD000, fallback_page_not_compiled, 0);
    EXPECT_EQ(ctx->fallback_site_count, 256);
    EXPECT_EQ(ctx->fallback_sites_dropped, 2u);
    EXPECT_EQ(ctx->dispatch_fallbacks, 1u);
    EXPECT_EQ(ctx->interpreter_entries, 1u);
}

TEST(Fallback, FrameFieldsTrackFirstAndLastUntilBeginFrame) {
    switches_guard guard;
    fallback_stats_enabled = 1;
    context_ptr ctx = make_context(model::cgb);
    note_fallback(ctx.get(), 1, 0x4100);
    note_fallback(ctx.get(), 2, 0x4200);
    EXPECT_EQ(ctx->frame_fallbacks, 2u);
    EXPECT_EQ(ctx->frame_first_fallback_bank, 1);
    EXPECT_EQ(ctx->frame_first_fallback_address, 0x4100);
    EXPECT_EQ(ctx->frame_last_fallback_bank, 2);
    EXPECT_EQ(ctx->frame_last_fallback_address, 0x4200);
    EXPECT_EQ(ctx->last_fallback_bank, 2);

    ctx->frame_cycles = 100;
    begin_frame(ctx.get());
    EXPECT_EQ(ctx->frame_fallbacks, 0u);
    note_fallback(ctx.get(), 5, 0x5000);
    EXPECT_EQ(ctx->frame_first_fallback_bank, 5);
    EXPECT_EQ(ctx->frame_first_fallback_address, 0x5000);
    EXPECT_EQ(ctx->frame_last_fallback_address, 0x5000);
    EXPECT_EQ(ctx->dispatch_fallbacks, 3u);
    EXPECT_EQ(ctx->fallback_seen, 1);
}

TEST(Fallback, NullContextIsIgnored) {
    switches_guard guard;
    fallback_stats_enabled = 1;
    interpreter_fallback(nullptr, 0, 0, 1, 0);
    note_fallback(nullptr, 0, 0);
    note_interpreter_block(nullptr, 0, 0, 1, 1);
    hotspot_sort(nullptr);
    record_coverage_gap(nullptr, 0, 0, 0);
    EXPECT_EQ(fallback_site_lookup(nullptr, 0, 0, 1, 0), nullptr);
}

TEST(Fallback, BlockTotalsAndFrameTotals) {
    switches_guard guard;
    context_ptr ctx = make_context(model::cgb);
    note_interpreter_block(ctx.get(), 0, 0x0100, 3, 20);
    note_interpreter_block(ctx.get(), 0, 0x0200, 1, 4);
    EXPECT_EQ(ctx->interpreter_entries, 2u);
    EXPECT_EQ(ctx->interpreter_instructions, 4u);
    EXPECT_EQ(ctx->interpreter_cycles, 24u);
    EXPECT_EQ(ctx->frame_interpreter_instructions, 4u);
    EXPECT_EQ(ctx->frame_interpreter_cycles, 24u);
    ctx->frame_cycles = 1;
    begin_frame(ctx.get());
    EXPECT_EQ(ctx->frame_interpreter_cycles, 0u);
    EXPECT_EQ(ctx->interpreter_cycles, 24u);
}

// Hotspots are kept best first: more cycles, then more entries, then more
// instructions, then the lower bank and address.
TEST(Hotspots, OrderByCyclesEntriesInstructionsThenBankAndAddress) {
    switches_guard guard;
    context_ptr ctx = make_context(model::cgb);
    note_interpreter_block(ctx.get(), 2, 0x4000, 1, 10);
    note_interpreter_block(ctx.get(), 1, 0x5000, 1, 10);
    note_interpreter_block(ctx.get(), 1, 0x4000, 1, 10);
    note_interpreter_block(ctx.get(), 0, 0x0300, 1, 50);
    note_interpreter_block(ctx.get(), 0, 0x0400, 5, 10);
    note_interpreter_block(ctx.get(), 0, 0x0500, 1, 5);
    note_interpreter_block(ctx.get(), 0, 0x0500, 1, 5);  // 10 cycles over 2 entries
    const std::pair<uint16_t, uint16_t> order[] = {
        {0, 0x0300}, {0, 0x0500}, {0, 0x0400}, {1, 0x4000}, {1, 0x5000}, {2, 0x4000},
    };
    for (size_t i = 0; i < std::size(order); ++i) {
        EXPECT_EQ(ctx->hotspots[i].bank, order[i].first) << i;
        EXPECT_EQ(ctx->hotspots[i].address, order[i].second) << i;
    }
    EXPECT_EQ(ctx->hotspots[6].used, 0);
    EXPECT_EQ(ctx->hotspots[1].entries, 2u);
    EXPECT_EQ(ctx->hotspots[1].last_frame, 1u);
}

// A 17th pair evicts the record that sorts last and starts from zero.
TEST(Hotspots, SeventeenthPairEvictsTheLeast) {
    switches_guard guard;
    context_ptr ctx = make_context(model::cgb);
    for (uint16_t i = 0; i < 16; ++i) {
        note_interpreter_block(ctx.get(), 0, static_cast<uint16_t>(0x1000 + i), 1, 100u + i);
    }
    // Ties on cycles with the weakest (0x1000, 100 cycles): fewer entries lose.
    note_interpreter_block(ctx.get(), 0, 0x2000, 1, 3);
    bool found_new = false, found_weakest = false;
    for (const interpreter_hotspot& h : ctx->hotspots) {
        found_new |= h.address == 0x2000;
        found_weakest |= h.address == 0x1000;
    }
    EXPECT_TRUE(found_new);
    EXPECT_FALSE(found_weakest) << "the record with the fewest cycles went";
    const interpreter_hotspot& last = ctx->hotspots[15];
    EXPECT_EQ(last.address, 0x2000);
    EXPECT_EQ(last.cycles, 3u) << "the new pair starts from zero";
    EXPECT_EQ(last.entries, 1u);
}

TEST(Hotspots, EvictionTieBreaks) {
    struct tie_case {
        const char* name;
        interpreter_hotspot a, b;  // a must be the one evicted
    };
    const tie_case cases[] = {
        {"fewer entries", {1, 0, 0, 0x10, {}, 1, 5, 50, 0}, {1, 0, 0, 0x20, {}, 2, 5, 50, 0}},
        {"fewer instructions", {1, 0, 0, 0x10, {}, 2, 4, 50, 0}, {1, 0, 0, 0x20, {}, 2, 5, 50, 0}},
        {"higher bank", {1, 0, 3, 0x10, {}, 2, 5, 50, 0}, {1, 0, 2, 0x20, {}, 2, 5, 50, 0}},
        {"higher address", {1, 0, 2, 0x30, {}, 2, 5, 50, 0}, {1, 0, 2, 0x20, {}, 2, 5, 50, 0}},
    };
    switches_guard guard;
    for (const tie_case& c : cases) {
        context_ptr ctx = make_context(model::cgb);
        for (int i = 0; i < 16; ++i) {
            ctx->hotspots[i] = {1, 0, 9, static_cast<uint16_t>(0x100 + i), {}, 9, 9, 1000, 0};
        }
        ctx->hotspots[7] = c.a;
        ctx->hotspots[3] = c.b;
        const int slot = hotspot_slot(ctx.get(), 0, 0x7777);
        EXPECT_EQ(slot, 7) << c.name;
        EXPECT_EQ(ctx->hotspots[7].address, 0x7777) << c.name;
        EXPECT_EQ(ctx->hotspots[7].cycles, 0u) << c.name;
        EXPECT_EQ(ctx->hotspots[3].address, c.b.address) << c.name;
    }
}

TEST(Hotspots, CompareRanksUnusedLastAndKeepsEqualsInPlace) {
    const interpreter_hotspot unused{};
    const interpreter_hotspot used{1, 0, 0, 0x10, {}, 1, 1, 1, 0};
    EXPECT_LT(hotspot_compare(&used, &unused), 0);
    EXPECT_GT(hotspot_compare(&unused, &used), 0);
    EXPECT_EQ(hotspot_compare(&unused, &unused), 0);
    EXPECT_EQ(hotspot_compare(&used, &used), 0);

    switches_guard guard;
    context_ptr ctx = make_context(model::cgb);
    // Two records equal by every key but their padding stay in their order.
    ctx->hotspots[0] = {1, 0, 0, 0x10, {}, 1, 1, 1, 7};
    ctx->hotspots[1] = {1, 0, 0, 0x10, {}, 1, 1, 1, 9};
    hotspot_sort(ctx.get());
    EXPECT_EQ(ctx->hotspots[0].last_frame, 7u);
    EXPECT_EQ(ctx->hotspots[1].last_frame, 9u);
}

// A block moves only its own record forward when the table is known to be
// sorted; the result must be what sorting the whole table gives. Random
// blocks over more pairs than the table holds (evictions, ties of zero
// cycles), against a machine that sorts the whole table every time.
TEST(Hotspots, MovingOneRecordMatchesTheFullSort) {
    switches_guard guard;
    context_ptr moved = make_context(model::cgb);
    context_ptr sorted = make_context(model::cgb);
    std::mt19937 rng(5);
    for (int i = 0; i < 20000; ++i) {
        const uint16_t address = static_cast<uint16_t>(0x4000 + rng() % 24);
        const uint32_t instructions = rng() % 4;
        const uint32_t cycles = instructions * (rng() % 3) * 4;
        note_interpreter_block(moved.get(), 1, address, instructions, cycles);
        sorted->hotspots_sorted = 0;
        note_interpreter_block(sorted.get(), 1, address, instructions, cycles);
        ASSERT_EQ(std::memcmp(moved->hotspots, sorted->hotspots, sizeof moved->hotspots), 0) << "block " << i;
    }
    // A table written wholesale (as a savestate does) is sorted in full again.
    std::swap(moved->hotspots[2], moved->hotspots[9]);
    std::memcpy(sorted->hotspots, moved->hotspots, sizeof moved->hotspots);
    moved->hotspots_sorted = 0;
    sorted->hotspots_sorted = 0;
    note_interpreter_block(moved.get(), 1, 0x4000, 1, 4);
    hotspot_sort(sorted.get());
    note_interpreter_block(sorted.get(), 1, 0x4000, 1, 4);
    EXPECT_EQ(std::memcmp(moved->hotspots, sorted->hotspots, sizeof moved->hotspots), 0);
}

TEST(Fallback, CoverageGapKeepsTheLatest) {
    switches_guard guard;
    context_ptr ctx = make_context(model::cgb);
    record_coverage_gap(ctx.get(), 1, 0x4000, 0xD3);
    record_coverage_gap(ctx.get(), 2, 0x5000, 0xDB);
    EXPECT_EQ(ctx->coverage_gap_seen, 1);
    EXPECT_EQ(ctx->coverage_gap_opcode, 0xDB);
    EXPECT_EQ(ctx->coverage_gap_bank, 2);
    EXPECT_EQ(ctx->coverage_gap_address, 0x5000);
}

}  // namespace
