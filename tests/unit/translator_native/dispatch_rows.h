// One call of a generated page dispatcher on a fresh machine, single
// stepping, and what it led to: the fallback site it made (reason and the
// number of compiled bank variants), or the stub's run.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.h"
#include "exec/exec.h"
#include "translator_native/lockstep.h"

namespace dispatch_rows {

struct row {
    page_dispatcher_fn dispatcher;
    uint16_t address;
    uint16_t bank;
    uint32_t reason;     // 0: a stub runs, no fallback
    uint16_t variants;
};

struct outcome {
    bool made = false;          // the machine could be made from the image
    bool fell_back = false;
    uint32_t reason = 0;
    uint16_t variants = 0;
    uint64_t cycles = 0;        // cycles of the one step that ran
    uint8_t a = 0;              // register A afterwards
};

inline const fallback_site* site_for(const machine_context* m, uint16_t bank, uint16_t address) {
    for (int i = 0; i < m->fallback_site_count && i < fallback_site_capacity; ++i) {
        const fallback_site& s = m->fallback_sites[i];
        if (s.bank == bank && s.address == address) return &s;
    }
    return nullptr;
}

// `pc` holds the address, as the dispatch loop leaves it; fallback
// statistics are on for the call, so that a fallback leaves its site.
inline outcome run(const std::vector<uint8_t>& image, const row& r) {
    outcome o;
    machine_context* m = lockstep::make_machine(image);
    if (!m) return o;
    o.made = true;
    fallback_stats_enabled = 1;
    m->single_step = 1;
    m->pc = r.address;
    uint64_t cycles = m->total_cycles;
    r.dispatcher(m, r.address, r.bank);
    fallback_stats_enabled = 0;
    if (const fallback_site* site = site_for(m, r.bank, r.address)) {
        o.fell_back = true;
        o.reason = site->reason;
        o.variants = site->compiled_bank_variants;
    }
    o.cycles = m->total_cycles - cycles;
    o.a = m->a;
    context_destroy(m);
    return o;
}

// What differs from the row's expectation, or an empty text: the stub path
// makes no fallback site and runs an instruction; a fallback leaves the site
// of the row's reason and count.
inline std::string mismatch(const std::vector<uint8_t>& image, const row& r) {
    outcome o = run(image, r);
    std::ostringstream out;
    out << std::hex << "0x" << r.address << " bank 0x" << r.bank << ": ";
    if (!o.made) {
        out << "no machine";
    } else if (o.fell_back != (r.reason != 0) || o.reason != r.reason || o.variants != r.variants) {
        out << std::dec << "reason " << o.reason << " count " << o.variants << ", expected reason " << r.reason
            << " count " << r.variants;
    } else if (r.reason == 0 && o.cycles == 0) {
        out << "the stub ran no instruction";
    } else {
        return "";
    }
    return out.str();
}

}  // namespace dispatch_rows
