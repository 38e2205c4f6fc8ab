// Semantic transactions: range merging, staged writes and reads, validation,
// the battery-first commit and the outcome the context keeps. Every failing
// step leaves live memory as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "core/host.h"
#include "mods_fixture.h"

namespace {

using namespace mods_test;

// What the battery-RAM save callback saw, and whether it accepts.
struct battery_recorder {
    // Counts calls, so a test can tell that no save happened from a save that was refused.
    int saves = 0;
    // Returned by the callback as its result; false plays a host that could not store the data.
    bool accept = true;
    std::vector<uint8_t> saved;
    // Copied during the callback, because after the commit returns nothing shows what live memory
    // held at the moment of the save.
    std::vector<uint8_t> live_eram_at_save;
    std::vector<uint8_t> live_wram_at_save;
};
// Global because the callback receives no user pointer. SetUp resets it, otherwise counts and a
// refusal would leak into the next test.
battery_recorder battery;

// Runs inside transaction_commit. It copies the offered data and both live memories before
// answering, which lets a test prove the order of saving and copying.
bool record_battery_save(machine_context* ctx, const char*, const uint8_t* data, uint64_t size) {
    battery.saves += 1;
    battery.saved.assign(data, data + size);
    battery.live_eram_at_save.assign(ctx->eram, ctx->eram + ctx->eram_size);
    battery.live_wram_at_save.assign(ctx->wram, ctx->wram + wram_size);
    return battery.accept;
}

// Passed as both identities at begin, which must match exactly, including case.
constexpr const char* identity = "cafe";

// Each test starts with an open transaction over cartridge and work RAM filled with known
// patterns. Member order matters: the context is built from the image, so the image must be
// declared first.
class Transaction : public testing::Test {
protected:
    std::vector<uint8_t> image = make_image(4, type_mbc5_ram_battery, ram_code_32k);
    context_ptr ctx = make_context(image);
    semantic_transaction txn{};

    void SetUp() override {
        ASSERT_TRUE(ctx);
        battery = {};
        host_callbacks table{};
        table.battery_save = record_battery_save;
        set_host_callbacks(ctx.get(), &table);
        // Multiplying by an odd number gives 256 different values in a row, so a copy from the
        // wrong offset is unlikely to go unnoticed. The fill must come before begin, which takes
        // the staged copies.
        for (size_t i = 0; i < ctx->eram_size; ++i) ctx->eram[i] = static_cast<uint8_t>(i * 7);
        for (size_t i = 0; i < wram_size; ++i) ctx->wram[i] = static_cast<uint8_t>(i * 11);
        ASSERT_EQ(transaction_begin(&txn, ctx.get(), identity, identity), 0u);
    }

    // Also runs after a test that committed or aborted, and when SetUp stops early, where the
    // record is still all zero.
    void TearDown() override { transaction_release(&txn); }

    // The vector dies when the call returns, so a staged write has to keep the bytes themselves
    // and not the pointer.
    uint32_t stage(uint32_t space, uint16_t bank, uint16_t address, std::vector<uint8_t> bytes) {
        return transaction_stage_write(&txn, space, bank, address, bytes.data(), bytes.size());
    }

    std::vector<uint8_t> live_eram() const { return {ctx->eram, ctx->eram + ctx->eram_size}; }
    std::vector<uint8_t> live_wram() const { return {ctx->wram, ctx->wram + wram_size}; }
};

uint32_t accept_view(const memory_reader*, void*) {
    return 0;
}

// Any nonzero result is a refusal; 5 is there to be recognised when transaction_run hands it back.
uint32_t refuse_with_5(const memory_reader*, void*) {
    return 5;
}

bool same_range(const dirty_range& r, uint32_t space, uint16_t bank, uint16_t address, uint64_t width) {
    return r.space == space && r.bank == bank && r.address == address && r.width == width;
}

TEST_F(Transaction, BeginCopiesBothMemories) {
    EXPECT_EQ(txn.abi, 1u);
    EXPECT_EQ(txn.open, 1);
    // The number is given at begin, but the context takes it over only when the transaction ends.
    EXPECT_EQ(txn.sequence, 1u);
    EXPECT_STREQ(txn.identity, identity);
    ASSERT_EQ(txn.staged_eram_size, ctx->eram_size);
    ASSERT_EQ(txn.staged_wram_size, wram_size);
    EXPECT_EQ(std::memcmp(txn.staged_eram, ctx->eram, ctx->eram_size), 0);
    EXPECT_EQ(std::memcmp(txn.staged_wram, ctx->wram, wram_size), 0);
}

TEST_F(Transaction, BeginRefusals) {
    semantic_transaction other{};
    // An open record is not begun again, which would lose its staged copies.
    EXPECT_EQ(transaction_begin(&txn, ctx.get(), identity, identity), 1u) << "already open";
    EXPECT_EQ(transaction_begin(&other, ctx.get(), "CAFE", identity), 3u);
    // 64 characters is the longest identity accepted, so 65 is refused even though both sides
    // match.
    const std::string long_identity(65, 'a');
    EXPECT_EQ(transaction_begin(&other, ctx.get(), long_identity.c_str(), long_identity.c_str()), 1u);
    const std::string longest(64, 'a');
    EXPECT_EQ(transaction_begin(&other, ctx.get(), longest.c_str(), longest.c_str()), 0u);
    transaction_release(&other);
    other = {};
    // Two empty identities are equal, yet they are refused as an invalid argument (1) and not as a
    // mismatch (3).
    EXPECT_EQ(transaction_begin(&other, ctx.get(), "", ""), 1u);
    EXPECT_EQ(transaction_begin(&other, nullptr, identity, identity), 1u);
    context_ptr bare = make_bare_context();
    EXPECT_EQ(transaction_begin(&other, bare.get(), identity, identity), 1u) << "no image";
    EXPECT_EQ(other.open, 0);
}

TEST_F(Transaction, RangesMerge) {
    ASSERT_EQ(stage(2, 0, 0xC000, {1, 2, 3, 4}), 0u);
    // 0xC000 with width 4 ends at 0xC003, so a write at 0xC004 is adjacent and extends the range
    // to width 8 instead of taking a second entry.
    ASSERT_EQ(stage(2, 0, 0xC004, {5, 6, 7, 8}), 0u);
    ASSERT_EQ(txn.dirty_range_count, 1u);
    EXPECT_TRUE(same_range(txn.dirty_ranges[0], 2, 0, 0xC000, 8));

    ASSERT_EQ(stage(3, 1, 0xD000, {1}), 0u);
    ASSERT_EQ(stage(1, 0, 0xA000, {1}), 0u);
    ASSERT_EQ(stage(1, 1, 0xA000, {1}), 0u);
    EXPECT_EQ(txn.dirty_range_count, 4u) << "other space or bank never merges";
}

TEST_F(Transaction, AWriteBridgingTwoRangesJoinsThem) {
    ASSERT_EQ(stage(1, 0, 0xA000, std::vector<uint8_t>(10, 1)), 0u);
    ASSERT_EQ(stage(1, 0, 0xA014, std::vector<uint8_t>(10, 2)), 0u);
    ASSERT_EQ(stage(2, 0, 0xC100, {3}), 0u);
    // The ranges cover 0xA000 to 0xA009 and 0xA014 to 0xA01D. Twelve bytes from 0xA009 reach
    // 0xA014, touching both, so the union is 0xA000 to 0xA01D, 30 bytes. The absorbed entry is
    // removed and the work RAM range moves from index 2 to 1.
    ASSERT_EQ(stage(1, 0, 0xA009, std::vector<uint8_t>(12, 4)), 0u);
    ASSERT_EQ(txn.dirty_range_count, 2u);
    EXPECT_TRUE(same_range(txn.dirty_ranges[0], 1, 0, 0xA000, 30));
    EXPECT_TRUE(same_range(txn.dirty_ranges[1], 2, 0, 0xC100, 1)) << "later ranges move forward";
}

TEST_F(Transaction, RangeTableFull) {
    // One-byte ranges four addresses apart leave gaps of three, so none merge and all 16 entries
    // are used.
    for (uint16_t i = 0; i < 16; ++i) ASSERT_EQ(stage(2, 0, static_cast<uint16_t>(0xC000 + i * 4), {9}), 0u);
    const std::vector<uint8_t> before(txn.staged_wram, txn.staged_wram + wram_size);
    // The full table is noticed before any byte is copied. A staged byte without a range would be
    // seen by the validator but never committed.
    EXPECT_EQ(stage(2, 0, 0xC800, {7}), 10u);
    EXPECT_EQ(std::vector<uint8_t>(txn.staged_wram, txn.staged_wram + wram_size), before);
    // This grows the range at 0xC000 to width 2 and needs no new entry, so a full table still
    // takes it.
    EXPECT_EQ(stage(2, 0, 0xC001, {7}), 0u) << "adjacent to a stored range";
    EXPECT_EQ(txn.dirty_range_count, 16u);
}

TEST_F(Transaction, WritesOutsideTheirBlockStageNothing) {
    // Spaces 0 and 4, ROM and clock, can be read but not staged. Cartridge RAM has 32 KiB, so bank
    // 4 starts at 4 * 0x2000 = 0x8000, just past its end. In the last row the first byte is the
    // final one of bank 7 and the second falls outside.
    const struct {
        uint32_t space;
        uint16_t bank;
        uint16_t address;
        uint64_t length;
    } refused[] = {
        {1, 0, 0xA000, 0x6001}, {1, 4, 0xA000, 1}, {3, 0, 0xD000, 1}, {3, 8, 0xD000, 1},
        {0, 0, 0x0100, 1},      {4, 8, 0, 1},      {2, 0, 0xD000, 1}, {3, 7, 0xDFFF, 2},
    };
    for (const auto& r : refused) {
        const std::vector<uint8_t> bytes(r.length, 0x42);
        EXPECT_EQ(transaction_stage_write(&txn, r.space, r.bank, r.address, bytes.data(), r.length), 5u)
            << r.space << " " << r.bank << " " << r.address;
    }
    EXPECT_EQ(txn.dirty_range_count, 0u);
    // Offsets 0x1FFF and 0x2000: the limit is the whole memory block, not the bank the write
    // starts in.
    EXPECT_EQ(stage(1, 0, 0xBFFF, {1, 2}), 0u) << "runs into the next bank, inside the block";
    // A null source or a zero length is a bad argument (1), told apart from a bad place (5).
    EXPECT_EQ(transaction_stage_write(&txn, 2, 0, 0xC000, nullptr, 1), 1u);
    uint8_t b = 0;
    EXPECT_EQ(transaction_stage_write(&txn, 2, 0, 0xC000, &b, 0), 1u);
}

struct view_check {
    uint8_t cart_ram = 0, wram = 0, rom = 0, clock = 0;
    // Set only if all four reads succeed, so a zero left by a failed read is not taken for data.
    bool all_read = false;
};

uint32_t read_view(const memory_reader* reader, void* user) {
    auto* v = static_cast<view_check*>(user);
    // The chain stops at the first failing read and leaves the later fields at zero. The validator
    // still accepts; the test judges the values afterwards.
    v->all_read = reader->read(reader->source, 1, 0, 0xA010, &v->cart_ram, 1) &&
                  reader->read(reader->source, 3, 2, 0xD000, &v->wram, 1) &&
                  reader->read(reader->source, 0, 1, 0x4000, &v->rom, 1) &&
                  reader->read(reader->source, 4, 8, 0, &v->clock, 1);
    return 0;
}

TEST_F(Transaction, ValidatorSeesStagedRamAndLiveRomAndClock) {
    // Set after begin, so reading 33 shows that the clock comes from the live context and not from
    // a copy.
    ctx->rtc.s = 33;
    ASSERT_EQ(stage(1, 0, 0xA010, {0x99}), 0u);
    ASSERT_EQ(stage(3, 2, 0xD000, {0x88}), 0u);
    view_check view;
    ASSERT_EQ(transaction_run(&txn, read_view, &view), 0u);
    EXPECT_TRUE(view.all_read);
    EXPECT_EQ(view.cart_ram, 0x99);
    EXPECT_EQ(view.wram, 0x88);
    EXPECT_EQ(view.rom, image[0x4000]);
    EXPECT_EQ(view.clock, 33);
    EXPECT_EQ(txn.validated, 1);
    // A successful validation leaves the transaction open, so a reader can still be obtained from
    // it.
    memory_reader reader{};
    ASSERT_EQ(transaction_reader(&txn, &reader), 0u);
    EXPECT_STREQ(reader.identity, identity);
    EXPECT_EQ(reader.kind, 0u);
}

TEST_F(Transaction, RefusedValidationEndsTheTransaction) {
    ASSERT_EQ(stage(2, 0, 0xC010, {1, 2}), 0u);
    const std::vector<uint8_t> wram_before = live_wram();
    // The validator's own code comes back unchanged, and the refusal ends the transaction at once,
    // with no abort needed.
    EXPECT_EQ(transaction_run(&txn, refuse_with_5, nullptr), 5u);
    EXPECT_EQ(txn.open, 0);
    EXPECT_EQ(txn.staged_wram, nullptr);
    EXPECT_EQ(ctx->transaction_outcome, outcome_validation_failed);
    EXPECT_EQ(ctx->transaction_sequence, 1u);
    // The context keeps its own list of ranges, still readable after the staged copies are gone.
    ASSERT_EQ(ctx->transaction_range_count, 1);
    EXPECT_EQ(ctx->transaction_ranges[0].address, 0xC010);
    EXPECT_EQ(ctx->transaction_ranges[0].width, 2u);
    EXPECT_EQ(transaction_commit(&txn), 8u);
    EXPECT_EQ(transaction_abort(&txn), 8u);
    EXPECT_EQ(live_wram(), wram_before);
}

TEST_F(Transaction, CommitNeedsAFreshValidation) {
    ASSERT_EQ(stage(2, 0, 0xC000, {1}), 0u);
    EXPECT_EQ(transaction_commit(&txn), 9u);
    ASSERT_EQ(transaction_run(&txn, accept_view, nullptr), 0u);
    // Staging after a validation cancels it, since the validator has not seen the new byte.
    ASSERT_EQ(stage(2, 0, 0xC001, {2}), 0u);
    EXPECT_EQ(transaction_commit(&txn), 9u);
    EXPECT_EQ(txn.open, 1) << "still open with its copies";
    EXPECT_NE(txn.staged_wram, nullptr);
    // A commit refused for lack of validation does not end the transaction, so no outcome is
    // recorded and the caller may validate and try again.
    EXPECT_EQ(ctx->transaction_outcome, outcome_none);
}

TEST_F(Transaction, WorkRamCommitCopiesOnlyTheRangesAndSavesNothing) {
    ASSERT_EQ(stage(3, 5, 0xD100, {0xA1, 0xA2}), 0u);
    // A live change after begin, outside the staged range, survives the commit.
    ctx->wram[0x10] = 0x5C;
    std::vector<uint8_t> expected = live_wram();
    // Bank 5 starts at 5 * 0x1000 in work RAM and 0xD100 lies 0x100 into it.
    expected[5 * 0x1000 + 0x100] = 0xA1;
    expected[5 * 0x1000 + 0x101] = 0xA2;
    ASSERT_EQ(transaction_run(&txn, accept_view, nullptr), 0u);
    ASSERT_EQ(transaction_commit(&txn), 0u);
    // The battery save is only for cartridge RAM, and no range here touches it.
    EXPECT_EQ(battery.saves, 0);
    EXPECT_EQ(live_wram(), expected);
    EXPECT_EQ(ctx->transaction_outcome, outcome_committed);
    EXPECT_EQ(txn.open, 0);
}

TEST_F(Transaction, CartridgeRamIsSavedBeforeLiveMemoryChanges) {
    const std::vector<uint8_t> eram_before = live_eram();
    const std::vector<uint8_t> wram_before = live_wram();
    ASSERT_EQ(stage(1, 2, 0xA000, {0xB1}), 0u);
    ASSERT_EQ(stage(2, 0, 0xC000, {0xB2}), 0u);
    ASSERT_EQ(transaction_run(&txn, accept_view, nullptr), 0u);
    ASSERT_EQ(transaction_commit(&txn), 0u);
    ASSERT_EQ(battery.saves, 1);
    std::vector<uint8_t> staged_eram = eram_before;
    // Bank 2 of cartridge RAM starts at 2 * 0x2000 = 0x4000, where address 0xA000 points.
    staged_eram[2 * 0x2000] = 0xB1;
    // The host is given the whole cartridge RAM as it will be after the commit, not just the
    // changed range.
    EXPECT_EQ(battery.saved, staged_eram);
    // Both live memories still hold their old contents during the save, so a refusal needs no
    // rollback.
    EXPECT_EQ(battery.live_eram_at_save, eram_before);
    EXPECT_EQ(battery.live_wram_at_save, wram_before);
    EXPECT_EQ(live_eram(), staged_eram);
    EXPECT_EQ(ctx->wram[0], 0xB2);
}

TEST_F(Transaction, RefusedSaveLeavesLiveMemoryUntouched) {
    battery.accept = false;
    const std::vector<uint8_t> eram_before = live_eram();
    const std::vector<uint8_t> wram_before = live_wram();
    ASSERT_EQ(stage(1, 0, 0xA000, {1}), 0u);
    ASSERT_EQ(stage(2, 0, 0xC000, {2}), 0u);
    ASSERT_EQ(transaction_run(&txn, accept_view, nullptr), 0u);
    // The work RAM write is dropped too, although it needs no save: a commit applies all ranges or
    // none.
    EXPECT_EQ(transaction_commit(&txn), 11u);
    EXPECT_EQ(battery.saves, 1);
    EXPECT_EQ(live_eram(), eram_before);
    EXPECT_EQ(live_wram(), wram_before);
    EXPECT_EQ(ctx->transaction_outcome, outcome_commit_failed);
    EXPECT_EQ(ctx->transaction_range_count, 2);
    // Unlike a missing validation, a refused save ends the transaction; another try has to begin
    // again.
    EXPECT_EQ(txn.open, 0);
}

TEST_F(Transaction, SequencesCountEndedTransactions) {
    ASSERT_EQ(transaction_run(&txn, accept_view, nullptr), 0u);
    ASSERT_EQ(transaction_commit(&txn), 0u);
    EXPECT_EQ(ctx->transaction_sequence, 1u);
    // An ended record can be begun again without being released or cleared first.
    ASSERT_EQ(transaction_begin(&txn, ctx.get(), identity, identity), 0u);
    ASSERT_EQ(stage(2, 0, 0xC000, {1}), 0u);
    ASSERT_EQ(transaction_abort(&txn), 0u);
    EXPECT_EQ(ctx->transaction_sequence, 2u);
    EXPECT_EQ(ctx->transaction_outcome, outcome_aborted);
    EXPECT_EQ(ctx->transaction_range_count, 1);
    semantic_transaction refused{};
    EXPECT_EQ(transaction_begin(&refused, ctx.get(), identity, "other"), 3u) << "uses no number";
    ASSERT_EQ(transaction_begin(&txn, ctx.get(), identity, identity), 0u);
    // A transaction with nothing staged still has to be validated, and then commits with zero
    // ranges.
    ASSERT_EQ(transaction_run(&txn, accept_view, nullptr), 0u);
    ASSERT_EQ(transaction_commit(&txn), 0u);
    EXPECT_EQ(ctx->transaction_sequence, 3u);
    EXPECT_EQ(ctx->transaction_range_count, 0);
    EXPECT_EQ(ctx->transaction_ranges[0].width, 0u) << "entries past the count are zero";
}

TEST_F(Transaction, OperationsOnAClosedRecord) {
    semantic_transaction closed{};
    memory_reader reader{};
    uint8_t b = 0;
    EXPECT_EQ(transaction_stage_write(&closed, 2, 0, 0xC000, &b, 1), 8u);
    EXPECT_EQ(transaction_reader(&closed, &reader), 8u);
    EXPECT_EQ(transaction_run(&closed, accept_view, nullptr), 8u);
    EXPECT_EQ(transaction_commit(&closed), 8u);
    EXPECT_EQ(transaction_abort(&closed), 8u);
    EXPECT_EQ(transaction_commit(nullptr), 1u);
    EXPECT_EQ(transaction_abort(nullptr), 1u);
    EXPECT_EQ(transaction_run(&txn, nullptr, nullptr), 1u);
    EXPECT_FALSE(transaction_memory_read(&closed, 2, 0, 0xC000, &b, 1));
    // A record with another abi value is treated as closed even though it is open. The value is
    // put back so that TearDown gets the record as begin made it.
    txn.abi = 2;
    EXPECT_EQ(transaction_stage_write(&txn, 2, 0, 0xC000, &b, 1), 8u);
    txn.abi = 1;
}

TEST(DirtyRange, TouchTest) {
    // The fields are space, bank, address and width. The first range ends just before 0xC004, so
    // the two touch without sharing a byte; a start at 0xC005 would leave a gap of one.
    EXPECT_TRUE(dirty_range_touches({2, 0, 0xC000, 4}, {2, 0, 0xC004, 1})) << "adjacent";
    EXPECT_TRUE(dirty_range_touches({2, 0, 0xC004, 1}, {2, 0, 0xC000, 4}));
    EXPECT_FALSE(dirty_range_touches({2, 0, 0xC000, 4}, {2, 0, 0xC005, 1}));
    EXPECT_FALSE(dirty_range_touches({1, 0, 0xA000, 4}, {1, 1, 0xA000, 4}));
    EXPECT_FALSE(dirty_range_touches({2, 0, 0xC000, 4}, {3, 0, 0xC000, 4}));
}

TEST(TransactionOutcome, Names) {
    // Indexed by outcome value. 5 is one past the last outcome and stands for values that have no
    // name.
    const char* names[] = {"none", "committed", "aborted", "validation_failed", "commit_failed", "unknown"};
    for (uint32_t i = 0; i <= 5; ++i) EXPECT_STREQ(transaction_outcome_name(i), names[i]);
}

}  // namespace
