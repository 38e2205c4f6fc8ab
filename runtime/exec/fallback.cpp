// Interpreter fallback: runs the interpreter where no native code exists and
// keeps the inventory of where and why, the interpreter totals and the
// hotspot table. Pure bookkeeping: nothing here changes how the guest runs.
#include <cstring>

#include "exec/exec.h"
#include "exec/exec_internal.h"

uint8_t fallback_stats_enabled = 0;

namespace {

void claim_hotspot(interpreter_hotspot* record, uint16_t bank, uint16_t address) {
    std::memset(record, 0, sizeof(*record));
    record->used = 1;
    record->bank = bank;
    record->address = address;
}

// Three-way comparison of two unsigned counters, larger first.
int larger_first(uint64_t a, uint64_t b) {
    return a > b ? -1 : (a < b ? 1 : 0);
}

int smaller_first(uint64_t a, uint64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compare_hotspots(const interpreter_hotspot* a, const interpreter_hotspot* b);

// Moves the record at `slot` towards the front past every record it sorts
// strictly before.
void move_hotspot_forward(machine_context* ctx, int slot) {
    if (slot == 0 || compare_hotspots(&ctx->hotspots[slot], &ctx->hotspots[slot - 1]) >= 0) {
        return;
    }
    interpreter_hotspot moving = ctx->hotspots[slot];
    int j = slot;
    while (j > 0 && compare_hotspots(&moving, &ctx->hotspots[j - 1]) < 0) {
        ctx->hotspots[j] = ctx->hotspots[j - 1];
        --j;
    }
    ctx->hotspots[j] = moving;
}

}  // namespace

const char* fallback_reason_name(uint32_t reason) {
    switch (reason) {
    case fallback_address_not_compiled: return "address_not_compiled";
    case fallback_bank_not_compiled: return "bank_not_compiled";
    case fallback_page_not_compiled: return "page_not_compiled";
    case fallback_writable_hram: return "writable_hram";
    default: return "unknown";
    }
}

void interpreter_fallback(machine_context* ctx, uint16_t bank, uint16_t address, uint32_t reason,
                          uint16_t compiled_bank_variants) {
    if (!ctx) {
        return;
    }
    uint64_t instructions_before = ctx->interpreter_instructions;
    uint32_t cycles_before = ctx->cycles;
    fallback_site* site = nullptr;
    note_fallback(ctx, bank, address);
    if (fallback_stats_enabled) {
        site = fallback_site_lookup(ctx, bank, address, reason, compiled_bank_variants);
    }
    interpreter_run(ctx, address);
    if (site) {
        site->entries += 1;
        site->instructions += ctx->interpreter_instructions - instructions_before;
        site->cycles += static_cast<uint32_t>(ctx->cycles - cycles_before);
        site->last_frame = current_frame_number(ctx);
    }
}

void note_fallback(machine_context* ctx, uint16_t bank, uint16_t address) {
    if (!ctx) {
        return;
    }
    count_fallbacks(ctx, 1, {bank, address}, {bank, address});
    if (!fallback_stats_enabled) {
        return;
    }
    ctx->fallback_seen = 1;
    ctx->last_fallback_bank = bank;
    ctx->last_fallback_address = address;
}

fallback_site* fallback_site_lookup(machine_context* ctx, uint16_t bank, uint16_t address, uint32_t reason,
                                    uint16_t compiled_bank_variants) {
    if (!ctx) {
        return nullptr;
    }
    int count = ctx->fallback_site_count;
    if (count > fallback_site_capacity) {
        count = fallback_site_capacity;
    }
    for (int i = 0; i < count; ++i) {
        fallback_site* site = &ctx->fallback_sites[i];
        if (site->bank == bank && site->address == address && site->reason == reason) {
            return site;
        }
    }
    if (ctx->fallback_site_count >= fallback_site_capacity) {
        ctx->fallback_sites_dropped += 1;
        return nullptr;
    }
    fallback_site* site = &ctx->fallback_sites[ctx->fallback_site_count];
    std::memset(site, 0, sizeof(*site));
    site->used = 1;
    site->reason = reason;
    site->bank = bank;
    site->address = address;
    site->compiled_bank_variants = compiled_bank_variants;
    site->first_frame = current_frame_number(ctx);
    site->last_frame = site->first_frame;
    ctx->fallback_site_count += 1;
    return site;
}

namespace {

int replace_last_hotspot(machine_context* ctx, uint16_t bank, uint16_t address) {
    // The first record of those that sort last: in a sorted table the last
    // one, unless it ties with the one before it.
    constexpr int final_slot = hotspot_count - 1;
    int last = 0;
    if (ctx->hotspots_sorted &&
        hotspot_compare(&ctx->hotspots[final_slot], &ctx->hotspots[final_slot - 1]) > 0) {
        last = final_slot;
    } else {
        for (int i = 1; i < hotspot_count; ++i) {
            if (hotspot_compare(&ctx->hotspots[i], &ctx->hotspots[last]) > 0) {
                last = i;
            }
        }
    }
    // All records in use and none matched: the pair replaces the one that
    // sorts last and starts from zero.
    claim_hotspot(&ctx->hotspots[last], bank, address);
    return last;
}

// The record of (bank, address): its own, else the first free one, else
// the one that sorts last, claimed for it.
[[gnu::always_inline]] inline int find_hotspot(machine_context* ctx, uint16_t bank, uint16_t address) {
    for (int i = 0; i < hotspot_count; ++i) {
        interpreter_hotspot* record = &ctx->hotspots[i];
        if (!record->used) {
            claim_hotspot(record, bank, address);
            return i;
        }
        if (record->bank == bank && record->address == address) {
            return i;
        }
    }
    return replace_last_hotspot(ctx, bank, address);
}

}  // namespace

int hotspot_slot(machine_context* ctx, uint16_t bank, uint16_t address) { return find_hotspot(ctx, bank, address); }

void note_interpreter_block(machine_context* ctx, uint16_t bank, uint16_t address, uint32_t instructions,
                            uint32_t cycles) {
    if (!ctx) {
        return;
    }
    const int slot = find_hotspot(ctx, bank, address);
    count_interpreter_block(ctx, &ctx->hotspots[slot], instructions, cycles);
    if (!ctx->hotspots_sorted) {
        hotspot_sort(ctx);
        return;
    }
    // In a sorted table whose one record has grown, the insertion sort only
    // moves that record forward past the records it now sorts before.
    move_hotspot_forward(ctx, slot);
}

int hotspot_compare(const interpreter_hotspot* a, const interpreter_hotspot* b) {
    return compare_hotspots(a, b);
}

namespace {

[[gnu::always_inline]] inline int compare_hotspots(const interpreter_hotspot* a, const interpreter_hotspot* b) {
    if (!a->used || !b->used) {
        return a->used ? -1 : (b->used ? 1 : 0);
    }
    if (int order = larger_first(a->cycles, b->cycles)) {
        return order;
    }
    if (int order = larger_first(a->entries, b->entries)) {
        return order;
    }
    if (int order = larger_first(a->instructions, b->instructions)) {
        return order;
    }
    if (int order = smaller_first(a->bank, b->bank)) {
        return order;
    }
    return smaller_first(a->address, b->address);
}

}  // namespace

// Insertion sort: each record moves towards the front past every record it
// sorts strictly before, so equal records keep their order.
void hotspot_sort(machine_context* ctx) {
    if (!ctx) {
        return;
    }
    for (int i = 1; i < hotspot_count; ++i) {
        move_hotspot_forward(ctx, i);
    }
    ctx->hotspots_sorted = 1;
}

void record_coverage_gap(machine_context* ctx, uint16_t bank, uint16_t address, uint8_t opcode) {
    if (!ctx) {
        return;
    }
    ctx->coverage_gap_seen = 1;
    ctx->coverage_gap_opcode = opcode;
    ctx->coverage_gap_bank = bank;
    ctx->coverage_gap_address = address;
}
