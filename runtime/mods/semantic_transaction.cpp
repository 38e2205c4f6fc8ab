// Semantic transactions: cartridge-RAM and work-RAM writes staged on private
// copies taken at begin, validated through a reader over the staged view, and
// committed all or nothing. The commit saves the staged cartridge RAM as
// battery RAM first and copies the changed ranges into live memory only after
// that save succeeded. Every transaction that ends leaves its sequence
// number, outcome and ranges in the context.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mods/mods.h"
#include "mods/mods_internal.h"
#include "persist/persist.h"

namespace {

constexpr uint64_t guest_address_space = 0x10000;

bool is_open(const semantic_transaction* txn) {
    return txn->open && txn->abi == semantic_transaction_abi;
}

// The staged block of a range and the offset in it; false when the range
// does not resolve or does not lie inside the block.
bool staged_span(semantic_transaction* txn, uint32_t space, uint16_t bank, uint16_t address, uint64_t length,
                 uint8_t** block, uint64_t* offset) {
    uint64_t size = 0;
    if (!transaction_resolve(txn, space, bank, address, block, &size, offset)) return false;
    // Subtracting from the size, after the offset is known to be within it, avoids an overflowing
    // sum for a huge length. With size 0x2000 and offset 0x1FF0, a length of 0x10 fits and 0x11
    // does not.
    return *block != nullptr && *offset <= size && length <= size - *offset;
}

// The live block that a staged block mirrors.
uint8_t* live_block_for(const semantic_transaction* txn, const uint8_t* staged) {
    // Relies on the block coming from staged_span, which returns one of the two staged copies and
    // never null.
    return staged == txn->staged_eram ? txn->context->eram : txn->context->wram;
}

// Decides whether a commit has to save battery RAM; a transaction that touched only work RAM skips
// the save.
bool has_cart_ram_range(const semantic_transaction* txn) {
    for (uint64_t i = 0; i < txn->dirty_range_count; ++i) {
        if (txn->dirty_ranges[i].space == space_cart_ram) return true;
    }
    return false;
}

// Widens `into` to the hull of itself and `other`.
void merge_into(dirty_range& into, const dirty_range& other) {
    const uint64_t start = std::min(into.address, other.address);
    // Ends are exclusive. Merging 0xC000 width 0x10 with 0xC00C width 8 takes the larger of 0xC010
    // and 0xC014, giving 0xC000 width 0x14.
    const uint64_t end = std::max(into.address + into.width, other.address + other.width);
    into.address = static_cast<uint16_t>(start);
    into.width = end - start;
}

// A size of 0 leaves its pointer null, which later makes staged_span refuse that space. On failure
// the first copy may already exist; transaction_begin frees it.
bool allocate_copies(semantic_transaction* txn) {
    if (txn->staged_eram_size > 0) {
        txn->staged_eram = static_cast<uint8_t*>(std::malloc(txn->staged_eram_size));
        if (txn->staged_eram == nullptr) return false;
    }
    if (txn->staged_wram_size > 0) {
        txn->staged_wram = static_cast<uint8_t*>(std::malloc(txn->staged_wram_size));
        if (txn->staged_wram == nullptr) return false;
    }
    return true;
}

}  // namespace

// Takes full copies of both RAM blocks, so later staging never touches live memory. The record
// must be zeroed or already ended, because its open flag is read before anything is cleared.
access_status transaction_begin(semantic_transaction* txn, machine_context* ctx, const char* identity,
                                const char* expected_identity) {
    if (txn == nullptr || ctx == nullptr || identity == nullptr || expected_identity == nullptr) {
        return access_invalid_argument;
    }
    if (ctx->rom == nullptr || ctx->rom_size == 0 || txn->open) return access_invalid_argument;
    if (ctx->eram_size > 0 && ctx->eram == nullptr) return access_invalid_argument;
    if (std::strcmp(identity, expected_identity) != 0) return access_identity_mismatch;
    // Looking one character past the limit tells a text of exactly the maximum length from a
    // longer one without scanning further.
    const size_t identity_length = strnlen(identity, transaction_identity_max + 1);
    if (identity_length == 0 || identity_length > transaction_identity_max) return access_invalid_argument;

    // Sets both copy pointers to null, so the failure path below can free them whichever
    // allocation failed.
    std::memset(txn, 0, sizeof *txn);
    txn->abi = semantic_transaction_abi;
    txn->context = ctx;
    std::memcpy(txn->identity, identity, identity_length + 1);
    txn->staged_eram_size = ctx->eram_size;
    txn->staged_wram_size = ctx->wram != nullptr ? wram_size : 0;
    if (!allocate_copies(txn)) {
        std::free(txn->staged_eram);
        std::free(txn->staged_wram);
        std::memset(txn, 0, sizeof *txn);
        return access_failed;
    }
    if (txn->staged_eram != nullptr) std::memcpy(txn->staged_eram, ctx->eram, txn->staged_eram_size);
    if (txn->staged_wram != nullptr) std::memcpy(txn->staged_wram, ctx->wram, txn->staged_wram_size);
    // The number is only worked out here; the context takes it when the transaction ends, in
    // transaction_record_outcome.
    txn->sequence = ctx->transaction_sequence + 1;
    txn->open = 1;
    return access_ok;
}

// Maps a guest address to a staged block, its size and an offset. It does not compare the offset
// with the size and may give a null block; staged_span adds those checks.
bool transaction_resolve(semantic_transaction* txn, uint32_t space, uint16_t bank, uint16_t address,
                         uint8_t** block, uint64_t* block_size, uint64_t* offset) {
    if (txn == nullptr || block == nullptr || block_size == nullptr || offset == nullptr) return false;
    if (!ram_space_offset(space, bank, address, offset)) return false;
    *block = space == space_cart_ram ? txn->staged_eram : txn->staged_wram;
    *block_size = space == space_cart_ram ? txn->staged_eram_size : txn->staged_wram_size;
    return true;
}

// Ranges that merely adjoin count as touching, so writes in sequence grow one entry: 0xC000 width
// 0x10 touches 0xC010. Different banks stay apart even when their addresses overlap.
bool dirty_range_touches(const dirty_range& a, const dirty_range& b) {
    return a.space == b.space && a.bank == b.bank && uint64_t{a.address} <= b.address + b.width &&
           uint64_t{b.address} <= a.address + a.width;
}

// Keeps the table free of ranges that touch one another. A new range is merged into the first
// entry it touches, and any later entries the result reaches are folded in as well.
access_status transaction_add_range(semantic_transaction* txn, dirty_range range) {
    uint64_t& count = txn->dirty_range_count;
    for (uint64_t i = 0; i < count; ++i) {
        dirty_range& r = txn->dirty_ranges[i];
        if (!dirty_range_touches(r, range)) continue;
        merge_into(r, range);
        // The widened range may now reach ranges stored after it.
        uint64_t j = i + 1;
        while (j < count) {
            if (!dirty_range_touches(r, txn->dirty_ranges[j])) {
                ++j;
                continue;
            }
            merge_into(r, txn->dirty_ranges[j]);
            // Closes the gap and leaves j in place, so the entry that moved into this slot is
            // tested next. Entries already skipped need no second look: they touched neither the
            // widened range nor, by the table's rule, the entry just merged.
            std::copy(txn->dirty_ranges + j + 1, txn->dirty_ranges + count, txn->dirty_ranges + j);
            --count;
            txn->dirty_ranges[count] = {};
        }
        return access_ok;
    }
    // Reached only when the range touches nothing stored, so a full table still accepts writes
    // that extend an existing entry.
    if (count >= transaction_range_capacity) return access_range_table_full;
    txn->dirty_ranges[count++] = range;
    return access_ok;
}

// Records the range and copies the bytes into the staged block, where a reader from
// transaction_reader sees them at once. Live memory is left alone until the commit.
access_status transaction_stage_write(semantic_transaction* txn, uint32_t space, uint16_t bank, uint16_t address,
                                      const uint8_t* source, uint64_t length) {
    if (txn == nullptr || source == nullptr || length == 0) return access_invalid_argument;
    if (!is_open(txn)) return access_not_open;
    uint8_t* block = nullptr;
    uint64_t offset = 0;
    // Besides fitting its block, a write may not run past the end of the 16-bit address space:
    // from 0xDFF0 at most 0x2010 bytes are left.
    if (!staged_span(txn, space, bank, address, length, &block, &offset) || length > guest_address_space - address) {
        return access_out_of_range;
    }
    // Comes before the copy, so a full table refuses the write with the staged bytes unchanged.
    // Otherwise there could be staged bytes that no range covers and the commit would miss.
    const access_status status = transaction_add_range(txn, {space, bank, address, length});
    if (status != access_ok) return status;
    std::memcpy(block + offset, source, length);
    // Any new write cancels an earlier validation, so a commit cannot carry bytes the validator
    // has not seen.
    txn->validated = 0;
    return access_ok;
}

// The reader points at this transaction and its identity text rather than copying them, so the
// record must outlive it. Once the transaction has ended, reads through it answer false.
access_status transaction_reader(semantic_transaction* txn, memory_reader* out) {
    if (txn == nullptr || out == nullptr) return access_invalid_argument;
    if (!is_open(txn)) return access_not_open;
    *out = {memory_reader_abi, txn->identity, reader_kind_live, txn, transaction_memory_read};
    return access_ok;
}

bool transaction_memory_read(void* source, uint32_t space, uint16_t bank, uint16_t address, uint8_t* destination,
                             uint64_t length) {
    semantic_transaction* txn = static_cast<semantic_transaction*>(source);
    if (txn == nullptr || !txn->open || destination == nullptr || length == 0 || txn->context == nullptr) {
        return false;
    }
    // ROM and the clock have no staged copy, so they are read from the live machine; the RAM
    // spaces show the writes staged so far.
    if (space == space_rom || space == space_rtc) {
        return live_memory_read(txn->context, space, bank, address, destination, length);
    }
    uint8_t* block = nullptr;
    uint64_t offset = 0;
    if (!staged_span(txn, space, bank, address, length, &block, &offset)) return false;
    std::memcpy(destination, block + offset, length);
    return true;
}

// Hands the validator a reader over the staged view. A verdict of 0 allows the commit; any other
// ends the transaction at once, and the caller gets that verdict back and has nothing left to
// abort.
uint32_t transaction_run(semantic_transaction* txn, transaction_validator validator, void* user) {
    if (txn == nullptr || validator == nullptr) return access_invalid_argument;
    if (!is_open(txn)) return access_not_open;
    memory_reader reader{};
    const access_status status = transaction_reader(txn, &reader);
    if (status != access_ok) return status;
    const uint32_t verdict = validator(&reader, user);
    if (verdict != 0) {
        transaction_record_outcome(txn, outcome_validation_failed);
        transaction_release(txn);
        return verdict;
    }
    txn->validated = 1;
    return access_ok;
}

// Requires a successful transaction_run after the last write. Without it the transaction stays
// open and can still be validated or aborted; a failed save ends it.
access_status transaction_commit(semantic_transaction* txn) {
    if (txn == nullptr) return access_invalid_argument;
    if (!is_open(txn)) return access_not_open;
    if (!txn->validated) return access_not_validated;
    machine_context* ctx = txn->context;
    // Saves the whole staged cartridge RAM, not just the changed ranges. On failure the function
    // returns before the loop below, so live memory keeps its old contents.
    if (has_cart_ram_range(txn) && !battery_ram_save(ctx, txn->staged_eram, txn->staged_eram_size)) {
        transaction_record_outcome(txn, outcome_commit_failed);
        transaction_release(txn);
        return access_persist_failed;
    }
    for (uint64_t i = 0; i < txn->dirty_range_count; ++i) {
        const dirty_range& r = txn->dirty_ranges[i];
        uint8_t* block = nullptr;
        uint64_t offset = 0;
        if (!staged_span(txn, r.space, r.bank, r.address, r.width, &block, &offset)) continue;
        uint8_t* live = live_block_for(txn, block);
        // Copies the recorded ranges alone, so bytes the machine changed elsewhere in live RAM
        // since the begin are kept.
        if (live != nullptr) std::memcpy(live + offset, block + offset, r.width);
    }
    transaction_record_outcome(txn, outcome_committed);
    transaction_release(txn);
    return access_ok;
}

// Drops the staged copies without touching live memory. On a transaction that has already ended it
// changes nothing and answers access_not_open.
access_status transaction_abort(semantic_transaction* txn) {
    if (txn == nullptr) return access_invalid_argument;
    if (!is_open(txn)) return access_not_open;
    transaction_record_outcome(txn, outcome_aborted);
    transaction_release(txn);
    return access_ok;
}

// Leaves a summary in the context that remains after the transaction record is gone. It holds the
// last transaction only; each new outcome replaces the one before.
void transaction_record_outcome(semantic_transaction* txn, transaction_outcome outcome) {
    if (txn == nullptr || txn->context == nullptr) return;
    machine_context* ctx = txn->context;
    ctx->transaction_sequence = txn->sequence;
    ctx->transaction_outcome = outcome;
    ctx->transaction_range_count = static_cast<uint8_t>(txn->dirty_range_count);
    // Clears the old entries first, so a shorter list leaves no ranges from the previous
    // transaction behind it.
    std::memset(ctx->transaction_ranges, 0, sizeof ctx->transaction_ranges);
    const uint64_t count = std::min<uint64_t>(txn->dirty_range_count, transaction_range_capacity);
    for (uint64_t i = 0; i < count; ++i) {
        const dirty_range& r = txn->dirty_ranges[i];
        ctx->transaction_ranges[i] = {static_cast<uint8_t>(r.space), r.bank, r.address,
                                      static_cast<uint32_t>(r.width)};
    }
}

// Frees the copies and closes the record. The pointers are set to null, so a second call is
// harmless, and with the open flag at 0 the record can be used for another transaction_begin.
void transaction_release(semantic_transaction* txn) {
    if (txn == nullptr) return;
    std::free(txn->staged_eram);
    std::free(txn->staged_wram);
    txn->staged_eram = nullptr;
    txn->staged_wram = nullptr;
    txn->open = 0;
    txn->validated = 0;
}

// The returned texts are string literals, so the caller must not free them. A value outside the
// known outcomes gives "unknown" rather than null.
const char* transaction_outcome_name(transaction_outcome outcome) {
    switch (outcome) {
    case outcome_none: return "none";
    case outcome_committed: return "committed";
    case outcome_aborted: return "aborted";
    case outcome_validation_failed: return "validation_failed";
    case outcome_commit_failed: return "commit_failed";
    default: return "unknown";
    }
}
