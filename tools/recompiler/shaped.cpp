// The manifest-shaped image.
//
// Every bank is laid out as one primary decode: a sequence of instructions
// whose starts include every address the manifest and the check data name as
// a case (entries, seeds, chain ends, transfer sites, route lines, listed
// routes and cases) and exclude the addresses they name as no case (absent
// addresses, a region's no-cases-at where no other region has code). Where a
// region's walk must stop (its span ends, another region's code begins, data
// the check data leaves out follows) the instruction before is a path end,
// and the stretch after it is reached by an entry, by the jump that ends the
// stretch before, or by a conditional jump added for it. Instructions are
// drawn from the region's histograms; jumps stay inside the code their
// region may walk, calls go to entries, and a few jumps land inside another
// instruction so that overlapping decodes occur as in the game.
#include "shaped.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace rc {
namespace {

constexpr uint32_t bank_bytes = 0x4000;
constexpr uint16_t far_call_trampoline = 0x0008;

// splitmix64: the image must not depend on the standard library's
// distributions, which differ between implementations.
struct random_source {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(next() % n) : 0; }
    bool chance(uint32_t percent) { return below(100) < percent; }
    uint8_t byte() { return static_cast<uint8_t>(next()); }
};

// An instruction kind: a plain opcode, or 0xCB00 | the opcode after 0xCB.
using code_t = uint16_t;
constexpr code_t cb_code(uint8_t op) { return static_cast<code_t>(0xCB00 | op); }
bool prefixed(code_t c) { return c > 0xFF; }
const opcode_info& info_of(code_t c) { return prefixed(c) ? cb_table(c & 0xFF) : opcode_table(static_cast<uint8_t>(c)); }
flow kind_of(code_t c) { return info_of(c).kind; }

// The instruction of a kind, as the decoder describes it (without operands).
instruction instruction_of(code_t c) {
    instruction ins;
    ins.prefixed = prefixed(c);
    ins.bytes[0] = ins.prefixed ? 0xCB : static_cast<uint8_t>(c);
    if (ins.prefixed) ins.bytes[1] = static_cast<uint8_t>(c);
    ins.info = &info_of(c);
    ins.length = ins.info->length;
    return ins;
}

// The opcodes the processor does not define, in ascending order.
std::vector<uint8_t> unused_opcodes() {
    std::vector<uint8_t> out;
    for (int op = 0; op < 0x100; ++op) {
        if (opcode_table(static_cast<uint8_t>(op)).kind == flow::unused) out.push_back(static_cast<uint8_t>(op));
    }
    return out;
}

struct weighted {
    code_t code;
    double weight;
};

// A plausible mix of game code where the check data gives none: loads, ALU,
// 16-bit operations, CB operations, conditional and unconditional jumps,
// calls and returns, the occasional bank write (through LD (nn),A), HALT,
// STOP and EI/DI.
std::vector<weighted> default_mix() {
    std::vector<weighted> w;
    auto add = [&](std::initializer_list<int> ops, double each) {
        for (int op : ops) w.push_back({static_cast<code_t>(op), each});
    };
    add({0x00}, 3);
    for (int op = 0x41; op < 0x80; ++op) {
        if (op != 0x76) w.push_back({static_cast<code_t>(op), 0.4});
    }
    add({0x40}, 0.02);
    add({0x06, 0x0E, 0x16, 0x1E, 0x26, 0x2E, 0x3E}, 1.4);
    add({0x36}, 0.8);
    add({0x01, 0x11}, 1.5);
    add({0x21}, 4);
    add({0x31}, 0.2);
    for (int op = 0x80; op < 0xC0; ++op) w.push_back({static_cast<code_t>(op), 0.15});
    add({0xC6, 0xCE, 0xD6, 0xDE, 0xE6, 0xEE, 0xF6, 0xFE}, 0.8);
    add({0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x3C, 0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0x3D}, 0.6);
    add({0x34, 0x35}, 0.3);
    add({0x03, 0x13, 0x23, 0x33, 0x0B, 0x1B, 0x2B, 0x3B, 0x09, 0x19, 0x29, 0x39}, 0.5);
    add({0x02, 0x12, 0x0A, 0x1A}, 0.7);
    add({0x22, 0x32, 0x2A, 0x3A}, 1);
    add({0xE0, 0xF0}, 3);
    add({0xE2, 0xF2}, 0.5);
    add({0xEA, 0xFA}, 2.5);
    add({0xC5, 0xD5, 0xE5, 0xF5, 0xC1, 0xD1, 0xE1, 0xF1}, 0.5);
    for (int op = 0; op < 0x100; ++op) w.push_back({cb_code(static_cast<uint8_t>(op)), 0.025});
    add({0x07, 0x0F, 0x17, 0x1F, 0x2F, 0x37, 0x3F, 0x27}, 0.25);
    add({0xF3, 0xFB}, 0.5);
    add({0x08}, 0.1);
    add({0xE8, 0xF8}, 0.15);
    add({0xF9}, 0.2);
    add({0x18}, 1.5);
    add({0x20, 0x28, 0x30, 0x38}, 1.25);
    add({0xC3}, 1.5);
    add({0xC2, 0xCA, 0xD2, 0xDA}, 0.25);
    add({0xCD}, 4);
    add({0xC4, 0xCC, 0xD4, 0xDC}, 0.12);
    add({0xC9}, 3);
    add({0xC0, 0xC8, 0xD0, 0xD8}, 0.4);
    add({0xC7, 0xCF, 0xD7, 0xDF, 0xE7, 0xEF, 0xF7, 0xFF}, 0.12);
    add({0xD9}, 0.1);
    add({0xE9}, 0.3);
    add({0x76}, 0.1);
    add({0x10}, 0.05);
    return w;
}

const std::vector<weighted>& default_codes() {
    static const std::vector<weighted> mix = default_mix();
    return mix;
}

// The mix of one region: the opcodes its check data counts, the rest of its
// classes spread over the default opcodes of each class, and the cases no
// histogram covers spread over the default mix of the classes not counted.
std::vector<weighted> region_mix(const std::vector<std::pair<std::string, uint64_t>>& classes,
                                 const std::vector<std::pair<std::string, uint64_t>>& opcodes,
                                 std::optional<uint64_t> cases) {
    std::map<code_t, double> w;
    std::set<code_t> listed;
    std::map<std::string, double> listed_in_class;
    double known = 0;
    // A key may sum several opcodes ("0xC4+0xCC+0xD4+0xDC"): each of them
    // is listed, and the count is shared evenly among those that can be drawn.
    for (const auto& [key, count] : opcodes) {
        std::vector<address_range> terms;
        if (!opcode_terms(key, terms)) continue;
        std::vector<code_t> drawable;
        for (const auto& t : terms) {
            for (uint32_t v = t.first; v <= t.last; ++v) {
                code_t c = static_cast<code_t>(v);
                if (!prefixed(c) && c == 0xCB) continue;
                listed.insert(c);
                if (kind_of(c) != flow::unused) drawable.push_back(c);
            }
        }
        if (drawable.empty()) continue;
        double share = static_cast<double>(count) / static_cast<double>(drawable.size());
        for (code_t c : drawable) {
            w[c] += share;
            listed_in_class[instruction_class(instruction_of(c))] += share;
        }
        known += static_cast<double>(count);
    }
    std::set<std::string> listed_classes;
    auto spread = [&](double amount, const std::set<std::string>& only, const std::set<std::string>& except) {
        double total = 0;
        for (const auto& d : default_codes()) {
            std::string cls = instruction_class(instruction_of(d.code));
            if (listed.count(d.code) || (!only.empty() && !only.count(cls)) || except.count(cls)) continue;
            total += d.weight;
        }
        if (total <= 0) return;
        for (const auto& d : default_codes()) {
            std::string cls = instruction_class(instruction_of(d.code));
            if (listed.count(d.code) || (!only.empty() && !only.count(cls)) || except.count(cls)) continue;
            w[d.code] += amount * d.weight / total;
        }
    };
    if (!classes.empty()) {
        known = 0;
        for (const auto& [cls, count] : classes) {
            listed_classes.insert(cls);
            known += static_cast<double>(count);
            double rest = static_cast<double>(count) - listed_in_class[cls];
            if (rest > 0 && cls != "unused") spread(rest, {cls}, {});
        }
    }
    double rest = cases ? static_cast<double>(*cases) - known : (known > 0 ? 0 : 1000);
    if (rest > 0) spread(rest, {}, listed_classes);
    std::vector<weighted> out;
    for (const auto& [c, weight] : w) {
        if (weight > 0) out.push_back({c, weight});
    }
    if (out.empty()) return default_codes();
    return out;
}

code_t draw(random_source& rng, const std::vector<weighted>& mix) {
    double total = 0;
    for (const auto& m : mix) total += m.weight;
    double x = static_cast<double>(rng.next() >> 11) / 9007199254740992.0 * total;
    for (const auto& m : mix) {
        if (x < m.weight) return m.code;
        x -= m.weight;
    }
    return mix.back().code;
}

// What the manifest and check data say about one region.
struct region_info {
    const region_decl* decl = nullptr;
    std::string name;
    uint16_t bank = 0;
    address_range window;
    address_range span;
    std::optional<uint64_t> cases;
    bool walked = false;   // its cases come from a walk (not chains)
    bool laid_out = false; // it has code in the image (not a placeholder or high-RAM code)
    std::vector<address_range> no_cases;
    std::set<uint16_t> starts;   // entries and seeds
    std::set<uint16_t> stops;    // where its walks stop in front (stop-at)
    std::vector<weighted> mix;
    uint64_t returns = 0, reti = 0, jp_hl = 0;
    uint64_t unused = 0;         // unused-opcode cases its histogram counts
    bool wants_unused = false;   // it has a lock-up block for an unused opcode
    // Its case count steers the lengths of the instructions drawn for it:
    // the mean length its code bytes and cases ask for, and what is laid.
    double target_length = 0;
    uint64_t laid_bytes = 0, laid_cases = 0;

    // +1 when the region has more cases than its share of bytes asks for
    // (longer instructions next), -1 when fewer, 0 when on course.
    int lean() const {
        if (target_length <= 0) return 0;
        double excess = static_cast<double>(laid_cases) - static_cast<double>(laid_bytes) / target_length;
        return excess > 1 ? 1 : excess < -1 ? -1 : 0;
    }
};

enum byte_flag : uint8_t {
    must_start = 1,   // an instruction starts here
    no_start = 2,     // no instruction starts here (an operand byte)
    pinned = 4,       // the byte is fixed (the cartridge header)
    walk_start = 8,   // an entry or seed of a walked region
    reached = 16,     // reached by fixed code (the header's jump)
    live = 32,        // code of some region
    covered = 64,     // inside the span of a region that may have a case there
};

enum class slot_role : uint8_t { normal, final, site, skip, reach, unused_case, unused_context, startup };

// The code the header's jump reaches first sets the stack pointer into work
// RAM and enables every interrupt, as a game's start-up does: a run from
// reset then returns into the cartridge rather than popping the cartridge's
// own bytes, and a HALT it reaches ends at an interrupt. The instructions
// follow the lengths the layout gives from 0x0150 on (LD SP,nn in the first,
// then 0xFF into IE by whichever loads and stores fit: LD A,n or XOR A and
// DEC A, then LDH (n),A, LD (nn),A, or LD HL,nn or LD H,A and LD L,A, then
// LD (HL),A); the sequence ends where the layout puts anything else.
constexpr uint16_t startup_address = 0x0150;
constexpr uint16_t startup_stack = 0xDFFE;

struct startup_state {
    bool stack = false, a_zero = false, a_ready = false, h_ready = false, hl_ready = false, done = false;

    // The next instruction of `length` bytes (opcode, operand), or opcode -1
    // when the sequence has none of that length.
    std::pair<int, uint16_t> next(uint8_t length) {
        using instruction = std::pair<int, uint16_t>;
        if (done) return {-1, 0};
        if (!stack) {
            if (length != 3) return {-1, 0};
            stack = true;
            return {0x31, startup_stack};   // LD SP,nn
        }
        if (length == 1) {
            if (!a_ready && !a_zero) return a_zero = true, instruction{0xAF, 0};    // XOR A
            if (!a_ready) return a_ready = true, instruction{0x3D, 0};              // DEC A
            if (!hl_ready && !h_ready) return h_ready = true, instruction{0x67, 0};  // LD H,A
            if (!hl_ready) return hl_ready = true, instruction{0x6F, 0};            // LD L,A
            return done = true, instruction{0x77, 0};                               // LD (HL),A
        }
        if (length == 2) {
            if (!a_ready) return a_ready = true, instruction{0x3E, 0xFF};   // LD A,0xFF
            return done = true, instruction{0xE0, 0xFF};                   // LDH (0xFF),A
        }
        if (!a_ready && !hl_ready && !h_ready) return hl_ready = true, instruction{0x21, 0xFFFF};   // LD HL,nn
        if (!a_ready) return {-1, 0};
        return done = true, instruction{0xEA, 0xFFFF};   // LD (nn),A
    }
};

struct slot {
    uint16_t address = 0;
    uint8_t length = 1;
    code_t code = 0;
    slot_role role = slot_role::normal;
    int zone = -1;
    int mix_region = -1;
    int block = 0;
    uint16_t target = 0;      // final and reach jumps
    bool has_target = false;
};

struct block_info {
    uint16_t first = 0, last = 0;   // addresses of the block's bytes
    size_t first_slot = 0, end_slot = 0;
    std::optional<uint16_t> next;   // the block the final instruction jumps to
};

struct site_info {
    int region;
    transfer_form form;
};

// The instruction lengths a block's layout may place at an address: (length,
// whether it ends the block).
using layout_option = std::pair<uint8_t, bool>;

// The longest option that goes on in the block and whose length `fits`
// takes (the first of that length), if any.
template <typename Fits>
std::optional<layout_option> longest_going(const std::vector<layout_option>& opts, Fits fits) {
    for (uint8_t want : {3, 2, 1}) {
        for (const auto& o : opts) {
            if (o.first == want && !o.second && fits(want)) return o;
        }
    }
    return std::nullopt;
}

struct shaper {
    const manifest& m;
    const expect_data& e;
    random_source rng;
    image& img;
    shaped_figures& fig;
    std::vector<region_info> regions;
    std::map<std::string, int> region_by_name;
    std::map<std::string, int> stub_region;              // stub name -> region
    std::map<uint16_t, std::vector<uint16_t>> entries;   // bank -> entry addresses (calls go there)
    std::map<std::vector<int>, int> zone_ids;
    std::vector<std::vector<int>> zones;
    std::map<std::pair<int, int>, bool> subset_cache;

    shaper(const manifest& m_, const expect_data& e_, uint64_t seed, image& img_, shaped_figures& fig_)
        : m(m_), e(e_), rng{seed}, img(img_), fig(fig_) {}

    // The plan of the bank being laid out.
    uint16_t bank = 0;
    uint16_t base = 0;
    std::vector<uint8_t> flags;
    std::vector<int> zone;        // walked regions that may have cases at the byte (interned)
    std::vector<int> mix_region;  // whose mix fills the byte
    std::map<uint16_t, site_info> sites;
    std::vector<slot> slots;
    std::vector<block_info> blocks;
    std::map<uint16_t, size_t> slot_at;

    size_t index(uint16_t a) const { return static_cast<size_t>(a - base); }
    bool in_bank(uint32_t a) const { return a >= base && a < base + bank_bytes; }
    uint8_t& flag(uint16_t a) { return flags[index(a)]; }

    int intern(const std::vector<int>& members) {
        auto [it, fresh] = zone_ids.emplace(members, static_cast<int>(zones.size()));
        if (fresh) zones.push_back(members);
        return it->second;
    }
    bool subset(int a, int b) {
        if (a == b) return true;
        auto key = std::make_pair(a, b);
        auto it = subset_cache.find(key);
        if (it != subset_cache.end()) return it->second;
        const auto& x = zones[a];
        const auto& y = zones[b];
        bool s = std::includes(y.begin(), y.end(), x.begin(), x.end());
        subset_cache[key] = s;
        return s;
    }

    // ------------------------------------------------------------------
    // What the manifest and the check data say.

    void collect_regions() {
        for (const auto& d : m.regions) {
            region_info r;
            r.decl = &d;
            r.name = region_name_of(d);
            r.bank = d.bank;
            r.laid_out = d.kind != region_kind::placeholder && !d.hram_base;
            r.walked = r.laid_out && d.walk != walk_kind::chains;
            code_space s = make_space(img, d);
            r.window = s.window;
            for (const auto& en : d.entries) r.starts.insert(en.address);
            r.starts.insert(d.seeds.begin(), d.seeds.end());
            r.wants_unused = d.unused_kind == unused_block::lockup;
            int index = static_cast<int>(regions.size());
            region_by_name[r.name] = index;
            for (const auto& en : d.entries) {
                stub_region[stub_name_of(d, en)] = index;
                if (r.laid_out) entries[r.bank].push_back(en.address);
            }
            regions.push_back(std::move(r));
        }
        for (auto& [b, list] : entries) {
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
        for (auto& r : regions) resolve_stops(r);
    }

    void resolve_stops(region_info& r) {
        std::set<int> targets;
        for (const auto& name : r.decl->stop_at) {
            auto it = region_by_name.find(name);
            if (it != region_by_name.end()) targets.insert(it->second);
        }
        for (size_t i = 0; r.decl->stop_at_bank && i < regions.size(); ++i) {
            if (regions[i].bank == r.bank && regions[i].laid_out) targets.insert(static_cast<int>(i));
        }
        for (int t : targets) {
            for (uint16_t a : regions[t].starts) {
                if (!r.starts.count(a)) r.stops.insert(a);
            }
        }
    }

    // Spans, case counts, histograms and no-case lists of the check data;
    // regions without a span get one from their starts.
    void collect_check_data() {
        std::map<int, std::vector<std::pair<std::string, uint64_t>>> classes, opcodes;
        std::map<int, bool> has_span;
        for (const auto& l : e.lines) {
            // A line about a stretch of the region (within) counts only that stretch.
            if (l.subject != expect_subject::region || l.within) continue;
            auto it = region_by_name.find(l.name);
            if (it == region_by_name.end()) continue;
            region_info& r = regions[it->second];
            if (l.span) {
                r.span = *l.span;
                has_span[it->second] = true;
            }
            if (auto c = l.value("cases")) r.cases = c;
            if (l.list_key == "classes") classes[it->second] = l.histogram;
            if (l.list_key == "opcodes") opcodes[it->second] = l.histogram;
            if (l.list_key == "no-cases-at") r.no_cases.insert(r.no_cases.end(), l.list.begin(), l.list.end());
        }
        for (size_t i = 0; i < regions.size(); ++i) {
            region_info& r = regions[i];
            int ri = static_cast<int>(i);
            for (const auto& [cls, count] : classes[ri]) {
                if (cls == "ret") r.returns = count;
                if (cls == "reti") r.reti = count;
                if (cls == "jp-hl") r.jp_hl = count;
                if (cls == "unused") {
                    r.unused = count;
                    if (count == 0) r.wants_unused = false;
                }
            }
            r.mix = region_mix(classes[ri], opcodes[ri], r.cases);
            if (!has_span[ri] && r.laid_out) derive_span(r);
        }
    }

    void derive_span(region_info& r) {
        std::vector<uint16_t> known(r.starts.begin(), r.starts.end());
        for (const auto& c : r.decl->chains) {
            known.push_back(c.first);
            known.push_back(c.last);
        }
        for (const auto& [site, form] : r.decl->transfers) known.push_back(site);
        if (known.empty()) {
            r.span = {r.window.first, r.window.first};
            return;
        }
        uint16_t first = *std::min_element(known.begin(), known.end());
        uint16_t last = *std::max_element(known.begin(), known.end());
        // About two bytes per case, up to the next region's first start.
        uint32_t wanted = r.cases ? first + 2 * *r.cases : last + 16u;
        uint32_t limit = r.window.last;
        for (const auto& o : regions) {
            if (&o == &r || o.bank != r.bank || !o.laid_out || o.starts.empty()) continue;
            uint16_t o_first = *o.starts.begin();
            if (o_first > last && o_first - 1u < limit) limit = o_first - 1u;
        }
        r.span = {first, static_cast<uint16_t>(std::max<uint32_t>(last, std::min(wanted, limit)))};
    }

    // ------------------------------------------------------------------
    // The plan of one bank.

    void require_start(uint16_t b, uint16_t a) {
        if (b != bank || !in_bank(a)) return;
        if (!(flag(a) & must_start)) ++fig.required_starts;
        flag(a) |= must_start;
    }

    void require_list(uint16_t b, const std::vector<address_range>& list) {
        for (const auto& r : list) {
            for (uint32_t a = r.first; a <= r.last; ++a) require_start(b, static_cast<uint16_t>(a));
        }
    }

    // Decode runs: each starts and ends on an instruction.
    void require_runs(uint16_t b, const std::vector<address_range>& runs) {
        for (const auto& r : runs) {
            require_start(b, r.first);
            require_start(b, r.last);
        }
    }

    // The bank a stub's routes are in, or -1.
    int stub_bank(const std::string& name) const {
        auto it = stub_region.find(name);
        return it == stub_region.end() ? -1 : regions[it->second].bank;
    }

    void mark_requirements() {
        for (const auto& r : regions) {
            if (r.bank != bank || !r.laid_out) continue;
            for (uint16_t a : r.starts) {
                require_start(bank, a);
                if (r.walked && in_bank(a)) flag(a) |= walk_start;
            }
            for (const auto& c : r.decl->chains) {
                require_start(bank, c.first);
                require_start(bank, c.last);
            }
            for (const auto& [site, form] : r.decl->transfers) {
                require_start(bank, site);
                sites[site] = {static_cast<int>(&r - regions.data()), form};
            }
            require_start(bank, r.span.first);
            require_start(bank, r.span.last);
        }
        for (const auto& rs : m.routes) {
            if (rs.target != route_target::none) require_list(rs.bank, rs.ranges);
        }
        std::set<uint16_t> no_route;
        for (const auto& l : e.lines) {
            if (l.subject == expect_subject::region && l.list_key == "cases-at") {
                auto it = region_by_name.find(l.name);
                if (it != region_by_name.end()) require_list(regions[it->second].bank, l.list);
            } else if (l.subject == expect_subject::stub) {
                int b = stub_bank(l.name);
                if (b < 0) continue;
                if (l.list_key == "routes" || l.list_key == "routes-include") require_list(static_cast<uint16_t>(b), l.list);
                if (l.list_key == "runs") require_runs(static_cast<uint16_t>(b), l.list);
                for (const char* key : {"entry", "first", "last"}) {
                    if (auto v = l.value(key)) require_start(static_cast<uint16_t>(b), static_cast<uint16_t>(*v));
                }
            } else if (l.subject == expect_subject::page && !l.page_stub.empty()) {
                int b = stub_bank(l.page_stub);
                if (b < 0) continue;
                if (l.list_key == "routes") require_list(static_cast<uint16_t>(b), l.list);
                if (l.list_key == "runs") require_runs(static_cast<uint16_t>(b), l.list);
            } else if (l.subject == expect_subject::absent && l.number == bank) {
                for (const auto& r : l.list) {
                    for (uint32_t a = r.first; a <= r.last; ++a) {
                        if (in_bank(a)) flag(static_cast<uint16_t>(a)) |= no_start;
                    }
                }
            } else if (l.subject == expect_subject::known && l.name == "no-route" && l.number == bank) {
                for (const auto& r : l.list) {
                    for (uint32_t a = r.first; a <= r.last; ++a) no_route.insert(static_cast<uint16_t>(a));
                }
            }
        }
        // Routed addresses the game's regions cannot decode are no starts.
        for (uint16_t a : no_route) {
            if (in_bank(a)) flag(a) &= static_cast<uint8_t>(~must_start);
        }
        if (bank == 0) {
            // The cartridge header: the entry point's NOP and JP 0x0150, then data.
            for (uint32_t a = 0x0100; a < 0x0150; ++a) flag(static_cast<uint16_t>(a)) |= pinned;
            flag(0x0150) |= reached | must_start;
        }
    }

    // Which regions' spans cover each byte; the zone of walked regions that
    // may have cases there; whose mix fills it; which bytes are no starts.
    void mark_coverage() {
        std::vector<uint16_t> covering(bank_bytes, 0), excluded(bank_bytes, 0);
        std::vector<std::vector<int>> members(bank_bytes);
        std::vector<uint32_t> mix_span(bank_bytes, UINT32_MAX);
        for (size_t ri = 0; ri < regions.size(); ++ri) {
            const region_info& r = regions[ri];
            if (r.bank != bank || !r.laid_out) continue;
            uint32_t first = std::max<uint32_t>(r.span.first, base);
            uint32_t last = std::min<uint32_t>(r.span.last, base + bank_bytes - 1);
            if (first > last) continue;
            std::vector<uint8_t> hole(last - first + 1, 0);
            for (const auto& nc : r.no_cases) {
                for (uint32_t a = std::max<uint32_t>(nc.first, first); a <= std::min<uint32_t>(nc.last, last); ++a) {
                    hole[a - first] = 1;
                }
            }
            // A hole of one or two bytes is an operand of the region's code;
            // a longer one is data its walk never enters.
            std::vector<uint8_t> outside(hole.size(), 0);
            for (size_t i = 0; i < hole.size();) {
                if (!hole[i]) {
                    ++i;
                    continue;
                }
                size_t j = i;
                while (j < hole.size() && hole[j]) ++j;
                if (j - i >= 3) std::fill(outside.begin() + i, outside.begin() + j, 1);
                i = j;
            }
            uint32_t span_size = last - first + 1;
            for (uint32_t a = first; a <= last; ++a) {
                size_t i = a - base;
                covering[i] += 1;
                excluded[i] += hole[a - first];
                if (!outside[a - first]) members[i].push_back(static_cast<int>(ri));
                if (!outside[a - first] && span_size < mix_span[i]) {
                    mix_span[i] = span_size;
                    mix_region[i] = static_cast<int>(ri);
                }
            }
        }
        std::map<int, uint64_t> live_bytes;
        for (size_t i = 0; i < bank_bytes; ++i) {
            std::vector<int> walked = innermost_walked(members[i]);
            zone[i] = walked.empty() ? -1 : intern(walked);
            bool allowed = covering[i] > excluded[i];
            if (covering[i] && covering[i] == excluded[i]) flags[i] |= no_start;
            if (allowed) flags[i] |= covered;
            bool wanted = (flags[i] & must_start) || (allowed && !(flags[i] & no_start));
            if (wanted && !(flags[i] & pinned)) flags[i] |= live;
            if ((flags[i] & must_start) && (flags[i] & no_start)) {
                ++fig.conflicts;
                flags[i] &= static_cast<uint8_t>(~no_start);
            }
            if ((flags[i] & live) && mix_region[i] >= 0) live_bytes[mix_region[i]] += 1;
        }
        for (const auto& [ri, bytes] : live_bytes) {
            region_info& r = regions[ri];
            if (r.cases && *r.cases) {
                r.target_length = std::clamp(static_cast<double>(bytes) / static_cast<double>(*r.cases), 1.0, 3.0);
            }
        }
    }

    // The walked regions of those whose code may cover a byte, without the
    // regions whose span holds the span of another of them: a region nested
    // in another's span has its code there to itself, unless the outer
    // region's check data lists where it has no cases.
    std::vector<int> innermost_walked(const std::vector<int>& present) const {
        std::vector<int> out;
        for (int r : present) {
            if (!regions[r].walked) continue;
            if (!regions[r].no_cases.empty()) {
                out.push_back(r);
                continue;
            }
            const address_range& outer = regions[r].span;
            bool holds_another = false;
            for (int q : present) {
                const address_range& inner = regions[q].span;
                bool smaller = inner.first >= outer.first && inner.last <= outer.last &&
                               (inner.first != outer.first || inner.last != outer.last);
                holds_another |= q != r && smaller;
            }
            if (!holds_another) out.push_back(r);
        }
        return out;
    }

    // The zone of a byte inside some region's span, else the zone of the
    // nearest such byte before it in the segment (a byte required only by a
    // route line has no region of its own).
    std::vector<int> effective_zones(uint32_t first, uint32_t last) const {
        std::vector<int> z(last - first + 1, -1);
        std::vector<uint8_t> known(z.size(), 0);
        int prev = -1;
        bool have = false;
        for (uint32_t a = first; a <= last; ++a) {
            if (flags[a - base] & covered) {
                prev = zone[a - base];
                have = true;
            }
            z[a - first] = prev;
            known[a - first] = have;
        }
        int next = -1;
        for (uint32_t a = last + 1; a-- > first;) {
            if (flags[a - base] & covered) next = z[a - first];
            else if (!known[a - first]) z[a - first] = next;
        }
        return z;
    }

    // ------------------------------------------------------------------
    // Layout: instruction lengths per block.

    bool can_start(uint32_t a) const { return (flags[a - base] & must_start) || !(flags[a - base] & no_start); }

    // Lengths of the instructions from the block's first byte: every must
    // start is a start, no no-start is, the last instruction is a path end
    // whose length is one of `finals` and ends at one of `ends`.
    bool layout_block(block_info& b, const std::vector<uint32_t>& ends, uint8_t finals, int block_id,
                      bool relax) {
        uint32_t first = b.first;
        uint32_t top = ends.back();
        std::vector<uint8_t> ok(top - first + 1, 0);   // ok[i]: from first+i the block can be finished
        auto is_end = [&](uint32_t a) { return std::find(ends.begin(), ends.end(), a) != ends.end(); };
        auto fits = [&](uint32_t a, uint32_t len) {
            for (uint32_t k = 1; k < len; ++k) {
                uint32_t p = a + k;
                if (p >= top || (p <= b.last && (flags[p - base] & must_start))) return false;
            }
            return true;
        };
        auto options = [&](uint32_t a, std::vector<layout_option>& out) {
            out.clear();
            if (a > b.last || (!relax && !can_start(a))) return;
            for (uint8_t len = 1; len <= 3; ++len) {
                uint32_t next = a + len;
                if (!fits(a, len)) continue;
                if (is_end(next) && (finals & (1u << len))) out.push_back({len, true});
                else if (next <= b.last && ok[next - first]) out.push_back({len, false});
            }
        };
        std::vector<layout_option> opts;
        for (uint32_t a = b.last + 1; a-- > first;) {
            options(a, opts);
            ok[a - first] = !opts.empty();
        }
        if (!ok[0]) return false;
        startup_state boot;
        uint32_t startup_next = bank == 0 ? startup_address : 0x10000;
        for (uint32_t a = first; !is_end(a);) {
            options(a, opts);
            auto site = sites.find(static_cast<uint16_t>(a));
            std::optional<layout_option> pick;
            std::pair<int, uint16_t> startup{-1, 0};
            if (a == startup_next && site == sites.end()) {
                // The longest instruction the sequence can place here, if any.
                pick = longest_going(opts, [&](uint8_t length) {
                    startup_state trial = boot;
                    return trial.next(length).first >= 0;
                });
                if (pick) startup = boot.next(pick->first);
            }
            if (site != sites.end()) pick = longest_going(opts, [](uint8_t) { return true; });
            int mr = mix_region[a - base];
            const std::vector<weighted>& mix = mr >= 0 ? regions[mr].mix : default_codes();
            code_t code = 0;
            int lean = !pick && mr >= 0 ? regions[mr].lean() : 0;
            for (const auto& o : opts) {
                if (lean && !o.second && (!pick || (lean > 0 ? o.first > pick->first : o.first < pick->first))) pick = o;
            }
            if (lean && pick) code = draw_of_length(mix, pick->first);
            for (int tries = 0; tries < 8 && !pick; ++tries) {
                code_t c = draw(rng, mix);
                for (const auto& o : opts) {
                    if (o.first == instruction_of(c).length && !o.second) {
                        pick = o;
                        code = c;
                    }
                }
            }
            if (!pick) {
                // Prefer going on over ending the block early.
                std::vector<layout_option> going;
                for (const auto& o : opts) {
                    if (!o.second) going.push_back(o);
                }
                const auto& from = going.empty() ? opts : going;
                pick = from[rng.below(static_cast<uint32_t>(from.size()))];
            }
            if (!code || instruction_of(code).length != pick->first) code = default_of_length(pick->first, mix);
            if (mr >= 0) {
                regions[mr].laid_cases += 1;
                regions[mr].laid_bytes += pick->first;
            }
            slot s;
            s.address = static_cast<uint16_t>(a);
            s.length = pick->first;
            s.code = code;
            s.zone = zone[a - base];
            s.mix_region = mr;
            s.block = block_id;
            if (pick->second) s.role = slot_role::final;
            if (site != sites.end()) s.role = slot_role::site;
            else if (startup.first >= 0) {
                s.role = slot_role::startup;
                s.code = static_cast<code_t>(startup.first);
                s.target = startup.second;
                startup_next = a + pick->first;
            }
            slot_at[s.address] = slots.size();
            slots.push_back(s);
            a += pick->first;
        }
        return true;
    }

    code_t draw_of_length(const std::vector<weighted>& mix, uint8_t len) {
        for (int tries = 0; tries < 16; ++tries) {
            code_t c = draw(rng, mix);
            if (instruction_of(c).length == len) return c;
        }
        return default_of_length(len, mix);
    }

    code_t default_of_length(uint8_t len, const std::vector<weighted>& mix) {
        std::vector<weighted> of_len;
        for (const auto& w : mix) {
            instruction ins = instruction_of(w.code);
            if (ins.length == len && !ins.jumps() && ins.info->kind != flow::call && ins.info->kind != flow::call_cc) {
                of_len.push_back(w);
            }
        }
        if (of_len.empty()) {
            static const code_t fallback[4] = {0, 0x00, 0x3E, 0xFA};
            return fallback[len];
        }
        return draw(rng, of_len);
    }

    // Segments: runs of live bytes with gaps of at most two bytes (operands).
    // Blocks: a segment split where a walked region must stop.
    void lay_out_bank() {
        slots.clear();
        blocks.clear();
        slot_at.clear();
        uint32_t end = base + bank_bytes;
        uint32_t a = base;
        while (a < end) {
            if (!(flags[a - base] & live)) {
                ++a;
                continue;
            }
            uint32_t first = a, last = a;
            for (uint32_t p = a + 1; p < end; ++p) {
                if (flags[p - base] & live) {
                    if (p - last > 3) break;
                    bool gap_pinned = false;
                    for (uint32_t g = last + 1; g < p; ++g) gap_pinned |= (flags[g - base] & pinned) != 0;
                    if (gap_pinned) break;
                    last = p;
                }
                if (p - last > 3) break;
            }
            for (uint32_t g = first; g <= last; ++g) {
                if (!(flags[g - base] & live)) flags[g - base] |= no_start;
            }
            lay_out_segment(first, last);
            a = last + 1;
        }
    }

    void lay_out_segment(uint32_t first, uint32_t last) {
        std::vector<int> z = effective_zones(first, last);
        std::vector<uint32_t> breaks;
        uint32_t prev_live = first;
        for (uint32_t a = first + 1; a <= last; ++a) {
            if (!(flags[a - base] & live)) continue;
            int before = z[prev_live - first], now = z[a - first];
            prev_live = a;
            if (before == now || before < 0) continue;
            for (int r : zones[before]) {
                bool stays = now >= 0 && std::binary_search(zones[now].begin(), zones[now].end(), r);
                if (!stays && !regions[r].stops.count(static_cast<uint16_t>(a))) {
                    breaks.push_back(a);
                    break;
                }
            }
        }
        uint32_t block_first = first;
        for (size_t i = 0; i <= breaks.size(); ++i) {
            block_info b;
            b.first = static_cast<uint16_t>(block_first);
            uint32_t block_last = i < breaks.size() ? breaks[i] - 1 : last;
            b.last = static_cast<uint16_t>(block_last);
            std::vector<uint32_t> ends{block_last + 1};
            if (i == breaks.size()) {
                // The last instruction may reach into the data after the segment.
                for (uint32_t x = block_last + 1; x <= block_last + 2; ++x) {
                    if (x + 1 > base + bank_bytes || (x < base + bank_bytes && (flags[x - base] & (pinned | live)))) break;
                    ends.push_back(x + 1);
                }
            }
            int id = static_cast<int>(blocks.size());
            b.first_slot = slots.size();
            // A block that is followed by code of the same zone jumps there.
            std::optional<uint16_t> next = next_code(block_last + 1);
            int zone_here = z[block_last - first];
            if (next && zone_here >= 0 && zone[*next - base] == zone_here) b.next = next;
            uint8_t finals = 1u << 1;
            if (b.next) {
                finals = 1u << 3;
                if (*next - (block_last + 1) <= 127) finals |= 1u << 2;
            }
            bool laid = layout_block(b, ends, finals, id, false) ||
                        layout_block(b, ends, 0x0E, id, false);
            if (!laid) {
                ++fig.conflicts;
                layout_block(b, ends, 0x0E, id, true);
            }
            b.end_slot = slots.size();
            ++fig.blocks;
            blocks.push_back(b);
            if (i < breaks.size()) block_first = breaks[i];
        }
    }

    // The first live byte at or after `a` in the bank.
    std::optional<uint16_t> next_code(uint32_t a) const {
        for (; a < base + bank_bytes; ++a) {
            if (flags[a - base] & live) return static_cast<uint16_t>(a);
        }
        return std::nullopt;
    }

    // ------------------------------------------------------------------
    // Roles: path ends that need their next address reached, unused-opcode
    // sites, and conditional jumps that reach stretches no walk starts.

    void assign_roles() {
        for (auto& b : blocks) {
            if (b.end_slot == b.first_slot) continue;
            slot& f = slots[b.end_slot - 1];
            if (f.role == slot_role::final && b.next && f.length >= 2) {
                f.target = *b.next;
                f.has_target = true;
                flag(*b.next) |= reached;
            }
        }
        place_unused();
        for (size_t i = 0; i < slots.size(); ++i) {
            slot& s = slots[i];
            if (s.role != slot_role::normal || !instruction_of(s.code).ends_path()) continue;
            uint32_t next = s.address + s.length;
            bool next_starts = in_bank(next) && (flags[next - base] & (walk_start | reached));
            if (next_starts) continue;
            if (i > 0 && slots[i - 1].block == s.block && slots[i - 1].role == slot_role::normal &&
                slots[i - 1].length == 2 && !instruction_of(slots[i - 1].code).ends_path()) {
                slots[i - 1].role = slot_role::skip;
                continue;
            }
            s.code = conditional_form(s.code);
        }
        add_reach_jumps();
    }

    code_t conditional_form(code_t c) {
        uint8_t cc = static_cast<uint8_t>(rng.below(4) << 3);
        switch (kind_of(c)) {
        case flow::jr: return static_cast<code_t>(0x20 | cc);
        case flow::jp: return static_cast<code_t>(0xC2 | cc);
        default: return static_cast<code_t>(0xC0 | cc);   // RET cc for RET, RETI and JP (HL)
        }
    }

    // An unused opcode where the region's rule takes it as a case: after an
    // RST (context rst) or at the end of a stretch reached by falling in.
    void place_unused() {
        std::map<int, uint64_t> wanted;
        for (size_t ri = 0; ri < regions.size(); ++ri) {
            const region_info& r = regions[ri];
            if (r.bank != bank || !r.laid_out) continue;
            uint64_t n = std::max<uint64_t>(r.unused, r.wants_unused ? 1 : 0);
            if (n && r.decl->unused.contexts & (reach_rst | reach_fall)) wanted[static_cast<int>(ri)] = n;
        }
        if (wanted.empty()) return;
        for (auto& b : blocks) {
            if (b.end_slot - b.first_slot < 3 || b.next) continue;
            slot& f = slots[b.end_slot - 1];
            slot& before = slots[b.end_slot - 2];
            if (f.role != slot_role::final || f.length != 1 || f.mix_region < 0 || (flag(f.address) & walk_start)) {
                continue;
            }
            auto w = wanted.find(f.mix_region);
            if (w == wanted.end() || w->second == 0) continue;
            const region_info& r = regions[f.mix_region];
            if (r.decl->unused.contexts & reach_rst) {
                if (before.role != slot_role::normal || before.length != 1) continue;
                before.role = slot_role::unused_context;
            } else if (!(r.decl->unused.contexts & reach_fall) || r.decl->unused.goes_on) {
                continue;
            }
            f.role = slot_role::unused_case;
            --w->second;
            ++fig.unused_sites;
        }
    }

    // Where a region's code begins without a walk start of that region in
    // front of it, a conditional jump of code that the same regions walk
    // leads there.
    void add_reach_jumps() {
        std::vector<std::pair<uint16_t, std::vector<int>>> needs;
        for (const auto& b : blocks) {
            uint16_t a = b.first;
            if (flags[a - base] & reached) continue;
            int z = zone[a - base];
            if (z < 0) continue;
            std::vector<int> need;
            for (int r : zones[z]) {
                if (!regions[r].starts.count(a)) need.push_back(r);
            }
            if (!need.empty()) needs.emplace_back(a, need);
        }
        for (const auto& [a, need] : needs) {
            int target_zone = zone[a - base];
            std::set<int> open(need.begin(), need.end());
            while (!open.empty()) {
                std::optional<size_t> src = reach_source(a, *open.begin(), target_zone);
                if (!src) {
                    fig.unreached += 1;
                    break;
                }
                slot& s = slots[*src];
                s.role = slot_role::reach;
                s.target = a;
                s.has_target = true;
                ++fig.reach_jumps;
                for (int r : zones[s.zone]) open.erase(r);
            }
        }
    }

    std::optional<size_t> reach_source(uint16_t a, int region, int target_zone) {
        auto it = slot_at.lower_bound(a);
        size_t here = it == slot_at.end() ? slots.size() : it->second;
        auto usable = [&](size_t i) {
            const slot& s = slots[i];
            if (s.role != slot_role::normal || s.length < 2 || s.zone < 0 || s.address == a) return false;
            if (!std::binary_search(zones[s.zone].begin(), zones[s.zone].end(), region)) return false;
            if (!subset(s.zone, target_zone)) return false;
            if (s.length == 2) {
                int offset = int(a) - int(s.address + 2);
                return offset >= -128 && offset <= 127;
            }
            return true;
        };
        constexpr size_t search = 6000;
        for (size_t d = 1; d <= search; ++d) {
            if (here >= d && usable(here - d)) return here - d;
            if (here + d - 1 < slots.size() && usable(here + d - 1)) return here + d - 1;
        }
        return std::nullopt;
    }

    // ------------------------------------------------------------------
    // Bytes.

    void put(uint16_t a, uint8_t v) {
        size_t offset = static_cast<size_t>(bank) * bank_bytes + index(a);
        img.bytes[offset] = v;
    }

    uint16_t data_address() {
        uint32_t r = rng.below(100);
        if (r < 50) return static_cast<uint16_t>(0xC000 + rng.below(0x2000));
        if (r < 58) return static_cast<uint16_t>(0xFF80 + rng.below(0x7F));
        if (r < 66) return static_cast<uint16_t>(0x8000 + rng.below(0x2000));
        if (r < 74) return static_cast<uint16_t>(0xA000 + rng.below(0x2000));
        if (r < 84) return static_cast<uint16_t>(rng.below(0x8000));   // cartridge controller: banks, RAM enable
        if (r < 92) return static_cast<uint16_t>(0xFF00 + rng.below(0x80));
        return static_cast<uint16_t>(0xFE00 + rng.below(0xA0));
    }

    uint16_t stack_address() {
        uint32_t r = rng.below(100);
        if (r < 80) return static_cast<uint16_t>(0xD000 + rng.below(0x1000));
        if (r < 95) return static_cast<uint16_t>(0xFFF0 + rng.below(0x0F));
        return static_cast<uint16_t>(rng.below(0x10000));
    }

    uint8_t high_page_operand() {
        uint32_t r = rng.below(100);
        if (r < 55) return static_cast<uint8_t>(0x80 + rng.below(0x7F));
        if (r < 95) return static_cast<uint8_t>(rng.below(0x80));
        return 0xFF;
    }

    void emit_code(const slot& s, code_t c, uint16_t operand) {
        if (prefixed(c)) {
            put(s.address, 0xCB);
            put(static_cast<uint16_t>(s.address + 1), static_cast<uint8_t>(c));
            return;
        }
        put(s.address, static_cast<uint8_t>(c));
        if (s.length >= 2) put(static_cast<uint16_t>(s.address + 1), static_cast<uint8_t>(operand));
        if (s.length == 3) put(static_cast<uint16_t>(s.address + 2), static_cast<uint8_t>(operand >> 8));
    }

    void emit_plain(const slot& s, code_t c) {
        uint16_t operand = 0;
        uint8_t op = static_cast<uint8_t>(c);
        if (prefixed(c)) {
        } else if (op == 0xE0 || op == 0xF0) {
            operand = high_page_operand();
        } else if (op == 0x10) {
            operand = 0x00;
        } else if (op == 0x31) {
            operand = stack_address();
        } else if (op == 0xE8) {
            operand = 0x00;   // ADD SP,0: the flags, and the stack stays in step with the calls
        } else if (op == 0x21 && rng.chance(25)) {
            operand = call_target(s);   // code: JP (HL) goes there
        } else if (s.length == 3) {
            operand = data_address();
        } else if (s.length == 2) {
            operand = rng.byte();
        }
        emit_code(s, c, operand);
    }

    // Starts of the block's instructions a jump from `s` may land on: the
    // regions that walk `s` may have cases there.
    std::optional<uint16_t> jump_target(const slot& s, bool relative, bool forward_only) {
        const block_info& b = blocks[s.block];
        size_t count = b.end_slot - b.first_slot;
        for (int tries = 0; tries < 24; ++tries) {
            const slot& t = slots[b.first_slot + rng.below(static_cast<uint32_t>(count))];
            if (t.address == s.address || t.zone < 0 || s.zone < 0 || !subset(s.zone, t.zone)) continue;
            if (forward_only && t.address <= s.address) continue;
            if (relative) {
                int offset = int(t.address) - int(s.address + 2);
                if (offset < -128 || offset > 127) continue;
                if (offset < 0 && rng.chance(60)) continue;   // most jumps go ahead
            }
            return t.address;
        }
        return std::nullopt;
    }

    // A call target: an entry of bank 0, or of the bank the code runs in
    // (bank 1 from bank 0), now and then the far-call trampoline.
    uint16_t call_target(const slot& s) {
        if (rng.chance(5)) return far_call_trampoline;
        bool two_phase = s.mix_region >= 0 && regions[s.mix_region].decl->walk == walk_kind::two_phase;
        uint16_t other = bank == 0 ? 1 : bank;
        const auto& here = entries[rng.chance(50) || two_phase ? 0 : other];
        if (here.empty()) return far_call_trampoline;
        return here[rng.below(static_cast<uint32_t>(here.size()))];
    }

    uint16_t relative_operand(const slot& s, uint16_t target) {
        return static_cast<uint8_t>(static_cast<int>(target) - static_cast<int>(s.address + 2));
    }

    // A jump of the slot's length to `target`: JR or JP, conditional or not.
    void emit_jump(const slot& s, uint16_t target, bool conditional) {
        uint8_t cc = static_cast<uint8_t>(rng.below(4) << 3);
        if (s.length == 2) {
            emit_code(s, conditional ? static_cast<code_t>(0x20 | cc) : 0x18, relative_operand(s, target));
        } else {
            emit_code(s, conditional ? static_cast<code_t>(0xC2 | cc) : 0xC3, target);
        }
    }

    void emit_final(const slot& s) {
        if (s.has_target && (s.length == 3 || int(s.target) - int(s.address + 2) <= 127)) {
            emit_jump(s, s.target, false);
            return;
        }
        if (s.length == 1) {
            const region_info* r = s.mix_region >= 0 ? &regions[s.mix_region] : nullptr;
            uint64_t ret = r ? r->returns + 1 : 1, reti = r ? r->reti : 0, jp_hl = r ? r->jp_hl : 0;
            uint32_t x = rng.below(static_cast<uint32_t>(ret + reti + jp_hl));
            emit_code(s, x < ret ? 0xC9 : x < ret + reti ? 0xD9 : 0xE9, 0);
            return;
        }
        // A two- or three-byte path end: a jump back into the block.
        auto t = jump_target(s, s.length == 2, false);
        emit_jump(s, t ? *t : blocks[s.block].first, false);
    }

    void emit_site(const slot& s) {
        const site_info& site = sites.at(s.address);
        if (s.length == 1) {
            if (site.form == transfer_form::go_to) ++fig.conflicts;
            emit_code(s, static_cast<code_t>(0xC7 | rng.below(8) << 3), 0);
            return;
        }
        bool call_form = site.form == transfer_form::call || site.form == transfer_form::call_unchecked;
        if (s.length == 3 && (call_form || site.form == transfer_form::ret)) {
            uint16_t target = site.form == transfer_form::ret && rng.chance(50) ? far_call_trampoline : call_target(s);
            emit_code(s, 0xCD, target);
            return;
        }
        auto t = jump_target(s, s.length == 2, site.form != transfer_form::go_to);
        if (!t) t = jump_target(s, s.length == 2, false);
        if (!t) {
            ++fig.conflicts;
            t = blocks[s.block].first;
        }
        emit_jump(s, *t, true);
    }

    void emit_normal(const slot& s) {
        code_t c = s.code;
        flow k = kind_of(c);
        if (instruction_of(c).jumps()) {
            bool relative = k == flow::jr || k == flow::jr_cc;
            auto t = jump_target(s, relative, false);
            if (!t) {
                emit_plain(s, default_of_length(s.length, default_codes()));
                return;
            }
            emit_code(s, c, relative ? relative_operand(s, *t) : *t);
            return;
        }
        if (k == flow::call || k == flow::call_cc) {
            emit_code(s, c, call_target(s));
            return;
        }
        emit_plain(s, c);
    }

    // Pushes and pops come in pairs within straight-line code, as in a
    // routine: a PUSH gets the POP of its pair a few instructions later in
    // its block, and a POP without a PUSH before it becomes another one-byte
    // instruction, so that returns mostly find return addresses on the stack.
    void balance_stack() {
        auto is_push = [](code_t c) { return !prefixed(c) && (c & 0xCF) == 0xC5; };
        auto is_pop = [](code_t c) { return !prefixed(c) && (c & 0xCF) == 0xC1; };
        std::set<size_t> paired;
        for (const auto& b : blocks) {
            for (size_t i = b.first_slot; i < b.end_slot; ++i) {
                slot& s = slots[i];
                if (s.role != slot_role::normal || paired.count(i)) continue;
                if (is_pop(s.code)) s.code = plain_one_byte();
                if (!is_push(s.code)) continue;
                std::optional<size_t> pop;
                for (size_t j = i + 1; j < std::min(i + 8, b.end_slot) && !pop; ++j) {
                    const slot& t = slots[j];
                    bool free = t.role == slot_role::normal && t.length == 1 && !instruction_of(t.code).ends_path() &&
                                !is_push(t.code) && !is_pop(t.code);
                    if (free) pop = j;
                }
                if (!pop) {
                    s.code = plain_one_byte();
                    continue;
                }
                slots[*pop].code = static_cast<code_t>(0xC1 | (s.code & 0x30));
                paired.insert(*pop);
            }
        }
    }

    // LD r,r' of two registers (no memory, no HALT, not LD B,B).
    code_t plain_one_byte() {
        for (;;) {
            code_t c = static_cast<code_t>(0x41 + rng.below(0x3F));
            if (c != 0x76 && (c & 7) != 6 && ((c >> 3) & 7) != 6) return c;
        }
    }

    void emit_bank() {
        balance_stack();
        for (size_t i = 0; i < slots.size(); ++i) {
            const slot& s = slots[i];
            switch (s.role) {
            case slot_role::final: emit_final(s); break;
            case slot_role::site: emit_site(s); break;
            case slot_role::skip: {
                const slot& next = slots[i + 1];
                emit_jump(s, static_cast<uint16_t>(next.address + next.length), true);
                break;
            }
            case slot_role::reach: emit_jump(s, s.target, true); break;
            case slot_role::unused_context: emit_code(s, static_cast<code_t>(0xC7 | rng.below(8) << 3), 0); break;
            case slot_role::unused_case: {
                static const std::vector<uint8_t> unused = unused_opcodes();
                emit_code(s, unused[rng.below(static_cast<uint32_t>(unused.size()))], 0);
                break;
            }
            case slot_role::startup: emit_code(s, s.code, s.target); break;
            case slot_role::normal: emit_normal(s); break;
            }
        }
    }

    // ------------------------------------------------------------------
    // Overlapping decodes: some jumps land on an operand byte, from which
    // the decode falls back in step with the primary one within the block
    // without another jump and without a start where the check data has none.

    bool decodes_back_in_step(uint16_t from, const block_info& b) {
        uint32_t a = from;
        for (int n = 0; n < 6; ++n) {
            if (a > b.last) return false;
            if (slot_at.count(static_cast<uint16_t>(a))) return true;
            if (flags[a - base] & no_start) return false;
            uint8_t op = img.bytes[static_cast<size_t>(bank) * bank_bytes + (a - base)];
            const opcode_info& info = opcode_table(op);
            if (info.kind != flow::next && info.kind != flow::halt && info.kind != flow::ret_cc &&
                info.kind != flow::call && info.kind != flow::call_cc && info.kind != flow::rst) {
                return false;
            }
            a += info.length;
        }
        return false;
    }

    void add_overlaps() {
        for (auto& s : slots) {
            if (s.role != slot_role::normal || !instruction_of(s.code).jumps() || !rng.chance(4)) continue;
            const block_info& b = blocks[s.block];
            bool relative = s.length == 2;
            for (int tries = 0; tries < 8; ++tries) {
                const slot& t = slots[b.first_slot + rng.below(static_cast<uint32_t>(b.end_slot - b.first_slot))];
                if (t.length < 2 || t.zone < 0 || s.zone < 0 || !subset(s.zone, t.zone)) continue;
                uint16_t q = static_cast<uint16_t>(t.address + 1 + rng.below(t.length - 1u));
                if (q == s.address + 1 || q == s.address + 2) continue;
                int offset = int(q) - int(s.address + 2);
                if (relative && (offset < -128 || offset > 127)) continue;
                if (!decodes_back_in_step(q, b)) continue;
                if (relative) put(static_cast<uint16_t>(s.address + 1), static_cast<uint8_t>(offset));
                else {
                    put(static_cast<uint16_t>(s.address + 1), static_cast<uint8_t>(q));
                    put(static_cast<uint16_t>(s.address + 2), static_cast<uint8_t>(q >> 8));
                }
                ++fig.overlapping;
                break;
            }
        }
    }

    void shape_bank(uint16_t b) {
        bank = b;
        base = b == 0 ? 0x0000 : 0x4000;
        flags.assign(bank_bytes, 0);
        zone.assign(bank_bytes, -1);
        mix_region.assign(bank_bytes, -1);
        sites.clear();
        mark_requirements();
        mark_coverage();
        lay_out_bank();
        assign_roles();
        emit_bank();
        add_overlaps();
    }
};

}  // namespace

bool shaped_image(const manifest& m, const expect_data& e, uint64_t seed, image& out, shaped_figures& figures,
                  std::string& error) {
    out = synthetic_image();
    out.name = "shaped.gb";
    if (m.image_size && *m.image_size != out.bytes.size()) {
        error = "the manifest is for an image of " + std::to_string(*m.image_size) + " bytes";
        return false;
    }
    // Outside the code: the fill of unused cartridge space.
    for (size_t i = 0; i < out.bytes.size(); ++i) {
        if (i < 0x100 || i >= 0x150) out.bytes[i] = 0xFF;
    }
    figures = shaped_figures{};
    shaper s(m, e, seed, out, figures);
    s.collect_regions();
    s.collect_check_data();
    for (uint16_t b = 0; b < out.bank_count(); ++b) s.shape_bank(b);
    return true;
}

}  // namespace rc
