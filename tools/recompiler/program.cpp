// Case sets, entry stubs, names and routing.
#include "program.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <queue>

namespace rc {
namespace {

// Builds a program from an image and its manifest: regions with their decoded cases, stubs for
// their entries, and a map from (bank, address) to stub. build_program runs the steps in a fixed
// order. make_regions creates names and indexes, resolve_stops needs all regions present,
// make_cases decodes, the router shares out the cases, and apply_routes lays the route lines over
// the result. Regions and stubs refer to each other by index into the program's vectors, so
// elements may be appended but not moved. Failing steps fill the error string and return false.
constexpr address_range bank0_window{0x0000, 0x3FFF};
constexpr address_range banked_window{0x4000, 0x7FFF};

std::string where(const region_decl& s) {
    return s.file.empty() ? std::string("region of bank ") + std::to_string(s.bank)
                          : s.file + ":" + std::to_string(s.line);
}

std::string at_line(const std::string& file, int line) {
    return file + ":" + std::to_string(line);
}

bool is_unused(const instruction& ins) {
    return ins.info->kind == flow::unused;
}

// Decodes a case of the region at `address` reached in `context`, or
// nothing when the address may not start an instruction there (outside the
// window, excluded, a stop-at address, past the end, or an unused opcode
// that the region does not take as a case in that context).
std::optional<instruction> decode_case(const region& r, uint16_t address, uint8_t context) {
    // A walk's start is let through even when it is a stop-at address. walk_two_phase also passes
    // reach_start for queued CALL targets, so the stops do not hold those back either.
    if (!r.space.may_start(address) || (context != reach_start && r.stops.count(address))) return std::nullopt;
    auto ins = decode(r.space, address);
    if (!ins) return std::nullopt;
    // Contexts are bits: a region that lists 3 (start and jump) refuses an unused opcode reached
    // by falling through, since 3 & 16 is 0.
    if (is_unused(*ins) && !(r.decl.unused.contexts & context)) return std::nullopt;
    return ins;
}

// The addresses a region's walks start from: entries, then seeds.
std::vector<uint16_t> starts_of(const region_decl& d) {
    std::vector<uint16_t> out;
    for (const auto& e : d.entries) out.push_back(e.address);
    // make_cases tells entries from seeds by their position in this list, so the entries have to
    // stay in front.
    out.insert(out.end(), d.seeds.begin(), d.seeds.end());
    return out;
}

// Floods from all starts with a work stack. Call targets are not followed, and no owner is
// recorded, so the router later applies the region's routing rule to these cases.
void walk_closure(region& r) {
    std::vector<successor> work;
    for (uint16_t a : starts_of(r.decl)) work.push_back({a, reach_start});
    // Keyed by context as well as address: an unused opcode refused when fallen into may still be
    // accepted when a jump reaches it later.
    std::set<std::pair<uint16_t, uint8_t>> seen;
    while (!work.empty()) {
        successor at = work.back();
        work.pop_back();
        if (r.cases.count(at.address) || !seen.insert({at.address, at.context}).second) continue;
        auto ins = decode_case(r, at.address, at.context);
        if (!ins) continue;
        r.cases[at.address] = *ins;
        for (const successor& s : successors(*ins, r.decl.unused)) work.push_back(s);
    }
}

// Yields indexes rather than addresses, so the caller can use the same index for the parallel list
// of stubs. Entries with equal addresses keep their manifest order.
std::vector<size_t> entry_order(const region_decl& d, bool descending) {
    std::vector<size_t> order(d.entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        return descending ? d.entries[x].address > d.entries[y].address : d.entries[x].address < d.entries[y].address;
    });
    return order;
}

// Entries from the highest down, then seeds; each walk stops at an owned
// address or at another entry. Stub indexes are those of the region's
// entries, in order.
void walk_owner(region& r, const std::vector<int>& entry_stub) {
    std::set<uint16_t> entries;
    for (const auto& e : r.decl.entries) entries.insert(e.address);
    auto walk = [&](uint16_t start, int owner) {
        std::vector<successor> work{{start, reach_start}};
        while (!work.empty()) {
            successor at = work.back();
            work.pop_back();
            // The start is exempt from the entry test but not from the owner test, so a second
            // walk from an address already owned adds nothing.
            if (r.owner.count(at.address) || (at.address != start && entries.count(at.address))) continue;
            auto ins = decode_case(r, at.address, at.context);
            if (!ins) continue;
            r.cases[at.address] = *ins;
            // Seeds record owner -1. Such cases match no stub in router::run and are left to its
            // final claim_nearest pass.
            r.owner[at.address] = owner;
            for (const successor& s : successors(*ins, r.decl.unused)) work.push_back(s);
        }
    };
    // With entries at 0x4000 and 0x4100 that both jump to 0x4200, the walk from 0x4100 runs first
    // and owns 0x4200; the walk from 0x4000 then stops there.
    for (size_t i : entry_order(r.decl, true)) walk(r.decl.entries[i].address, entry_stub[i]);
    for (uint16_t s : r.decl.seeds) walk(s, -1);
}

// Phase 1: one linear run per entry and seed in ascending order; phase 2:
// the queued JR, JP and CALL targets, oldest first.
void walk_two_phase(region& r, const std::vector<int>& entry_stub) {
    std::set<uint16_t> entries;
    for (const auto& e : r.decl.entries) entries.insert(e.address);
    std::deque<std::tuple<uint16_t, int, uint8_t>> queue;
    // Follows fall-through only and queues jump and call targets instead of entering them. Each
    // address goes to the first run that gets there, so the order of the runs decides ownership.
    auto run = [&](uint16_t a, int stub, bool own_start, uint8_t context) {
        for (bool first = true;; first = false) {
            // Only the run's first address may be its own entry.
            if (r.owner.count(a) || (entries.count(a) && !(first && own_start))) return;
            auto ins = decode_case(r, a, context);
            if (!ins) return;
            r.cases[a] = *ins;
            r.owner[a] = stub;
            // RST targets are left out of the queue although calls() covers restarts too.
            bool queued = ins->jumps() || (ins->calls() && ins->info->kind != flow::rst);
            if (queued && r.space.window.contains(ins->target)) {
                queue.emplace_back(ins->target, stub, ins->jumps() ? reach_jump : reach_start);
            }
            std::vector<successor> next = successors(*ins, r.decl.unused);
            // successors puts the fall-through address first, so a different front means there is
            // none. ends_path needs its own test because an unconditional jump may target the very
            // next address, which would otherwise look like a fall-through.
            if (ins->ends_path() || next.empty() || next.front().address != ins->next()) return;
            a = next.front().address;
            context = next.front().context;
        }
    };
    std::vector<std::pair<uint16_t, int>> starts;
    for (size_t i = 0; i < r.decl.entries.size(); ++i) starts.emplace_back(r.decl.entries[i].address, entry_stub[i]);
    for (uint16_t s : r.decl.seeds) starts.emplace_back(s, -1);
    // Entries were appended before seeds and the sort is stable, so at equal addresses the entry
    // runs first and the address gets its stub instead of -1.
    std::stable_sort(starts.begin(), starts.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    // All linear runs finish before the first queued target is taken, so code that directly
    // follows an entry belongs to that entry even if an earlier run jumps into it.
    for (const auto& [a, stub] : starts) run(a, stub, true, reach_start);
    while (!queue.empty()) {
        auto [a, stub, context] = queue.front();
        queue.pop_front();
        // Without own_start a target that is itself an entry ends the run at once, so a jump
        // cannot take over another stub's entry.
        run(a, stub, false, context);
    }
}

// Adds the targets of the calls and restarts that the closure of the
// region's entries reaches inside its window as entries, until none is new.
void discover_entries(region& r) {
    std::set<uint16_t> known;
    for (const auto& e : r.decl.entries) known.insert(e.address);
    // Each round repeats the walk with the entries found so far, since code behind a new entry may
    // hold further calls. The known set only grows and addresses are finite, so the loop ends.
    for (bool grew = true; grew;) {
        grew = false;
        r.cases.clear();
        walk_closure(r);
        for (const auto& [a, ins] : r.cases) {
            // The insertion into known comes last, so only call targets inside the window are
            // recorded, and a target called from several places becomes one entry.
            if (ins.calls() && r.space.window.contains(ins.target) && known.insert(ins.target).second) {
                r.decl.entries.push_back({ins.target, "", 0});
                grew = true;
            }
        }
    }
    // The closure served only to find entries; make_cases now fills the case set again with the
    // region's own walk kind, which may assign owners.
    r.cases.clear();
    std::sort(r.decl.entries.begin(), r.decl.entries.end(),
              [](const entry_spec& x, const entry_spec& y) { return x.address < y.address; });
}

// The synthetic image holds no real chain: a chain's ends stand for it, and
// the entries and seeds on it are cases of their own.
void walk_synthetic_chains(region& r) {
    std::vector<uint16_t> cases = starts_of(r.decl);
    for (const auto& c : r.decl.chains) {
        cases.push_back(c.first);
        cases.push_back(c.last);
    }
    for (uint16_t a : cases) {
        // An address outside the window or without a decodable instruction is skipped silently.
        // For an entry or seed make_cases reports it afterwards; for a chain end nothing does.
        auto ins = r.space.window.contains(a) ? decode(r.space, a) : std::nullopt;
        if (ins) r.cases[a] = *ins;
    }
}

// Decodes straight through from the first to the last instruction of each chain, past jumps and
// returns alike. It does not go through decode_case, so stop-at addresses and the unused-opcode
// contexts have no effect here.
bool walk_chains(region& r, std::string& error) {
    for (const auto& c : r.decl.chains) {
        uint16_t a = c.first;
        for (;;) {
            auto ins = decode(r.space, a);
            if (!ins || !r.space.window.contains(a)) {
                error = where(r.decl) + ": chain " + hex4(c.first) + "-" + hex4(c.last) + " cannot be decoded at " +
                        hex4(a);
                return false;
            }
            r.cases[a] = *ins;
            if (a == c.last) break;
            // The chain has to hit its last address exactly. With last at 0x4005 and 3-byte
            // instructions at 0x4000 and 0x4003, the walk gets to 0x4006 and fails. The second
            // test keeps the 16-bit address from wrapping to 0.
            if (a > c.last || static_cast<uint32_t>(a) + ins->length > 0xFFFF) {
                error = where(r.decl) + ": chain " + hex4(c.first) + "-" + hex4(c.last) +
                        " does not end on an instruction start";
                return false;
            }
            a = ins->next();
        }
    }
    return true;
}

// Routing of every bank: every entry belongs to its stub; then the stubs
// from the highest entry down claim what their region's routing rule gives
// them; cases nobody claimed go to the nearest entry at or below them.
struct router {
    // A reference to the program being built, so the router must not outlive it. Claims stay in
    // the router until build_program copies them into the routes.
    program& p;
    // Route lines do not change this map, so route_stub can still look up the router's choice
    // after apply_routes has erased or replaced the route.
    std::map<route_key, int> claimed;
    std::set<int> regions_done;   // regions routed as a whole (queue, nearest)

    // Claims are keyed by bank, not by region: where two regions of a bank share a case, the one
    // that claims it first keeps it.
    bool free_case(const region& r, uint16_t a) const {
        return r.cases.count(a) && !claimed.count({r.space.bank, a});
    }

    // The routing walk's successors: those of the case walk, and the
    // targets of calls (and restarts) that are cases of the region.
    std::vector<uint16_t> route_successors(const region& r, const instruction& ins) const {
        std::vector<uint16_t> out = walk_successors(ins, r.decl.unused);
        bool calls = r.decl.routing == route_walk::calls || r.decl.routing == route_walk::calls_rst;
        bool rst = r.decl.routing == route_walk::calls_rst;
        // Jump targets are added unfiltered by walk_successors, and free_case later drops those
        // that are no cases. Call targets are checked here, and restarts count only under
        // calls_rst.
        if (ins.calls() && (ins.info->kind == flow::rst ? rst : calls) && r.cases.count(ins.target)) {
            out.push_back(ins.target);
        }
        return out;
    }

    // Begins at the successors of the entry, because run() has already claimed the entry itself
    // and free_case would reject it.
    void walk_from(int s) {
        const stub& st = p.stubs[s];
        const region& r = p.regions[st.region];
        std::vector<uint16_t> work;
        auto it = r.cases.find(st.entry);
        if (it != r.cases.end()) work = route_successors(r, it->second);
        while (!work.empty()) {
            uint16_t a = work.back();
            work.pop_back();
            // The walk neither claims nor passes another entry, so code reachable only through
            // that entry is left to its stub. free_case has to hold before the cases.at() below,
            // which throws for an address that is no case.
            if (!free_case(r, a) || p.stub_at_entry(r.space.bank, a) >= 0) continue;
            claimed[{r.space.bank, a}] = s;
            for (uint16_t n : route_successors(r, r.cases.at(a))) work.push_back(n);
        }
    }

    // A queue of (address, stub) pairs that yields the highest address
    // first; each pair's walk runs linearly and queues jump targets.
    void route_queue(int ri) {
        const region& r = p.regions[ri];
        // Pairs compare by address first, then by stub index. With entries at 0x4000 and 0x4100,
        // the run from 0x4100 goes first, and a target 0x4180 it queues is also handled before
        // 0x4000.
        std::priority_queue<std::pair<uint16_t, int>> queue;
        for (int s : r.stubs) queue.emplace(p.stubs[s].entry, s);
        while (!queue.empty()) {
            auto [a, s] = queue.top();
            queue.pop();
            auto own = claimed.find({r.space.bank, a});
            // An entry is normally claimed by the first pass of run(), so it must get through when
            // popped for its own stub. Other claimed addresses end here.
            if (own != claimed.end() && !(own->second == s && a == p.stubs[s].entry)) continue;
            for (;;) {
                claimed[{r.space.bank, a}] = s;
                const instruction& ins = r.cases.at(a);
                if (ins.jumps() && r.cases.count(ins.target)) queue.emplace(ins.target, s);
                std::vector<uint16_t> next = walk_successors(ins, r.decl.unused);
                if (next.empty() || next.front() != ins.next() || ins.ends_path()) break;
                // Entries of other stubs are claimed beforehand, so the run stops in front of them
                // without an entry test of its own.
                if (!free_case(r, next.front())) break;
                a = next.front();
            }
        }
    }

    void claim_nearest(int ri) {
        const region& r = p.regions[ri];
        for (const auto& [a, ins] : r.cases) {
            if (free_case(r, a)) claimed[{r.space.bank, a}] = nearest_stub(r, a);
        }
    }

    // The stub of the nearest entry at or below `a` in the region, else the
    // region's lowest.
    int nearest_stub(const region& r, uint16_t a) const {
        // Needs a region with at least one stub, as front() on an empty list is undefined; callers
        // check this or come from a stub. With entries at 0x4000 and 0x4100, 0x4080 goes to the
        // first, and 0x3F00 finds none below and also goes to the first, the lowest.
        int below = -1, lowest = r.stubs.front();
        for (int s : r.stubs) {
            uint16_t e = p.stubs[s].entry;
            if (e <= a && (below < 0 || e > p.stubs[below].entry)) below = s;
            if (e < p.stubs[lowest].entry) lowest = s;
        }
        return below >= 0 ? below : lowest;
    }

    void run() {
        std::vector<int> order(p.stubs.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        // Highest entry first; for equal addresses the stub created first comes first and keeps
        // the claim, since emplace does not overwrite.
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return p.stubs[x].entry > p.stubs[y].entry; });
        for (int s : order) {
            const region& r = p.regions[p.stubs[s].region];
            uint16_t entry = p.stubs[s].entry;
            // Placeholder regions have no decoded cases, so their entries are claimed without one.
            if (r.cases.count(entry) || r.decl.kind == region_kind::placeholder) {
                claimed.emplace(route_key{r.space.bank, entry}, s);
            }
        }
        // Starts only after the loop above has claimed the entries, so no walk can take an address
        // that is another stub's entry.
        for (int s : order) {
            int ri = p.stubs[s].region;
            const region& r = p.regions[ri];
            // Owners exist only after the owner and two_phase walks. They then decide the routing,
            // and the region's routing rule is not used.
            if (!r.owner.empty()) {
                for (const auto& [a, owner] : r.owner) {
                    if (owner == s) claimed.emplace(route_key{r.space.bank, a}, s);
                }
            } else if (r.decl.routing == route_walk::queue || r.decl.routing == route_walk::nearest) {
                // These two rules route the whole region at once, so only the first of its stubs
                // to come up triggers the work.
                if (!regions_done.insert(ri).second) continue;
                if (r.decl.routing == route_walk::queue) route_queue(ri);
                else claim_nearest(ri);
            } else {
                walk_from(s);
            }
        }
        for (size_t ri = 0; ri < p.regions.size(); ++ri) {
            const region& r = p.regions[ri];
            // Picks up cases no walk reached, such as those owned by seeds. A region with seeds or
            // chains but no entries has no stub, so its cases stay unrouted.
            if (!r.stubs.empty()) claim_nearest(static_cast<int>(ri));
        }
    }
};

// A routed address that is no case of the stub's region gets a case of its
// own, decoded alone; where the region cannot decode there, the route goes.
bool ensure_case(program& p, int s, route_key key) {
    region& r = p.regions[p.stubs[s].region];
    if (r.cases.count(key.second) || r.decl.kind == region_kind::placeholder || p.synthetic) return true;
    std::optional<instruction> ins;
    // Stop-at addresses are not consulted, because a route line names the address outright. Window
    // and excludes still apply.
    if (r.space.may_start(key.second)) ins = decode(r.space, key.second);
    if (!ins) {
        // A dropped route is no error: apply_routes erases it and goes on, and the key is kept in
        // the program as a record.
        p.dropped_routes.insert(key);
        return false;
    }
    // Only this one instruction is added; the walk does not continue from it.
    r.cases[key.second] = *ins;
    p.added_cases.insert(key);
    return true;
}

// The result is false in all cases, so a caller can set the error and return in one statement.
bool fail_at(const route_spec& rs, const std::string& message, std::string& error) {
    error = at_line(rs.file, rs.line) + ": " + message;
    return false;
}

// The stub a route line's target gives for one address, or -1 with an error.
int route_stub(const program& p, const router& rt, const route_spec& rs, uint16_t address, std::string& error) {
    const auto& names = rs.target == route_target::stub ? p.stub_names : p.region_names;
    auto it = names.find(rs.name);
    if (it == names.end()) {
        fail_at(rs, std::string("route to unknown ") + (rs.target == route_target::stub ? "stub" : "region") + " \"" +
                        rs.name + "\"",
                error);
        return -1;
    }
    int ri = rs.target == route_target::stub ? p.stubs[it->second].region : it->second;
    const region& r = p.regions[ri];
    if (r.space.bank != rs.bank) {
        fail_at(rs, "route of bank " + std::to_string(rs.bank) + " to " + rs.name + " of bank " +
                        std::to_string(r.space.bank),
                error);
        return -1;
    }
    // A route to a stub is taken as written, even if the router gave the address to another stub.
    if (rs.target == route_target::stub) return it->second;
    if (r.stubs.empty()) {
        fail_at(rs, "route to region " + rs.name + ", which has no entries", error);
        return -1;
    }
    // A route to a region keeps the router's choice when that is one of the region's stubs, and
    // otherwise takes the nearest entry.
    auto claim = rt.claimed.find({rs.bank, address});
    if (claim != rt.claimed.end() && p.stubs[claim->second].region == ri) return claim->second;
    return rt.nearest_stub(r, address);
}

bool apply_routes(program& p, const manifest& m, const router& rt, std::string& error) {
    // Tabled pages lose their computed routes before any route line is applied, so afterwards they
    // hold just what the lines put there.
    for (auto it = p.routes.begin(); it != p.routes.end();) {
        bool tabled = std::any_of(m.tables.begin(), m.tables.end(),
                                  [&](const table_spec& t) { return t.covers(it->first.first, it->first.second); });
        it = tabled ? p.routes.erase(it) : std::next(it);
    }
    std::map<route_key, const route_spec*> listed;
    for (const auto& rs : m.routes) {
        for (const auto& range : rs.ranges) {
            // The counter is 32 bits wide so that a range ending at 0xFFFF terminates: it reaches
            // 0x10000, where a 16-bit counter would wrap to 0 and never stop.
            for (uint32_t a = range.first; a <= range.last; ++a) {
                route_key key{rs.bank, static_cast<uint16_t>(a)};
                // Lines of target none are recorded here as well, so an address listed twice is
                // refused whatever the two targets are, even within a single line.
                auto [prior, fresh] = listed.emplace(key, &rs);
                if (!fresh) {
                    return fail_at(rs, std::to_string(rs.bank) + ":" + hex4(key.second) + " is routed by " +
                                           at_line(prior->second->file, prior->second->line) + " too",
                                   error);
                }
                if (rs.target == route_target::none) {
                    p.routes.erase(key);
                    continue;
                }
                int s = route_stub(p, rt, rs, key.second, error);
                if (s < 0) return false;
                if (ensure_case(p, s, key)) p.routes[key] = s;
                else p.routes.erase(key);
            }
        }
    }
    return true;
}

// Has to run after apply_routes, because ensure_case may add the very case that a transfer site or
// a goto target refers to.
bool check_transfers(const program& p, std::string& error) {
    for (const auto& r : p.regions) {
        for (const auto& [site, form] : r.decl.transfers) {
            auto line = r.decl.transfer_lines.find(site);
            std::string at = at_line(r.decl.file, line == r.decl.transfer_lines.end() ? r.decl.line : line->second);
            if (!r.space.window.contains(site)) {
                error = at + ": transfer site " + hex4(site) + " lies outside the region's window";
                return false;
            }
            // The window test above holds for a synthetic image too, but the instruction tests
            // need the real bytes.
            if (p.synthetic) continue;
            auto c = r.cases.find(site);
            if (c == r.cases.end() || !c->second.transfers()) {
                error = at + ": transfer override at " + hex4(site) + ", which is no jump, call or restart";
                return false;
            }
            if (form == transfer_form::go_to && !r.cases.count(c->second.target)) {
                error = at + ": \"goto\" at " + hex4(site) + " to " + hex4(c->second.target) +
                        ", which is no case of the region";
                return false;
            }
        }
    }
    return true;
}

// The lowest address a region's walks start from: its default name.
uint16_t lowest_start(const region_decl& d) {
    std::vector<uint16_t> starts = starts_of(d);
    for (const auto& c : d.chains) starts.push_back(c.first);
    // The high-RAM base gives the name only if there is no entry, seed or chain at all. Otherwise
    // the lowest of them does: an entry at 0x4200 and a seed at 0x4100 give 0x4100.
    if (d.hram_base && starts.empty()) starts.push_back(*d.hram_base);
    return starts.empty() ? 0 : *std::min_element(starts.begin(), starts.end());
}

// Regions and stubs created by make_regions share one set of names, so a stub may not carry a
// region's name either.
bool claim_name(std::map<std::string, std::string>& taken, const std::string& name,
                const std::string& what, std::string& error) {
    auto [it, fresh] = taken.emplace(name, what);
    if (!fresh) error = "the name " + name + " is given to both " + it->second + " and " + what;
    return fresh;
}

bool make_regions(const image& img, const manifest& m, program& p, std::string& error) {
    std::map<std::string, std::string> taken;   // name -> what carries it
    for (const auto& decl : m.regions) {
        // High-RAM code brings its bytes in the manifest, so its bank number need not exist in the
        // image.
        if (!decl.hram_base && decl.bank >= img.bank_count()) {
            error = where(decl) + ": bank " + std::to_string(decl.bank) + " is beyond the image (" +
                    std::to_string(img.bank_count()) + " banks)";
            return false;
        }
        if (decl.entries.empty() && decl.chains.empty() && decl.seeds.empty()) {
            error = where(decl) + ": region without entries";
            return false;
        }
        region r;
        r.decl = decl;
        r.space = make_space(img, decl);
        r.policy = decl.policy();
        r.name = region_name_of(decl);
        r.return_targets = decl.return_targets;
        auto unit_targets = m.unit_return_targets.find(decl.unit);
        if (unit_targets != m.unit_return_targets.end()) {
            // The region's own copy joins its targets with those of its unit; the manifest-wide
            // ones stay in the program.
            r.return_targets.insert(unit_targets->second.begin(), unit_targets->second.end());
        }
        // The index is handed to the stubs before the region is appended below, so nothing in
        // between may add a region.
        int ri = static_cast<int>(p.regions.size());
        if (!claim_name(taken, r.name, "the region at " + where(decl), error)) return false;
        p.region_names[r.name] = ri;
        for (const auto& e : decl.entries) {
            stub st;
            st.entry = e.address;
            st.region = ri;
            st.name = stub_name_of(decl, e);
            if (!claim_name(taken, st.name, "the stub of " + hex4(e.address) + " in " + r.name, error)) return false;
            int index = static_cast<int>(p.stubs.size());
            r.stubs.push_back(index);
            p.stub_names[st.name] = index;
            // If two regions of a bank have an entry at the same address, the map keeps the first
            // stub; both stubs still exist under their own names.
            p.entries.emplace(route_key{r.space.bank, e.address}, index);
            p.stubs.push_back(st);
        }
        p.regions.push_back(std::move(r));
    }
    return true;
}

// The entries and seeds of the regions each region's walks stop at.
bool resolve_stops(program& p, std::string& error) {
    // Runs once all regions exist, as a stop-at may name a later one, and before the walks that
    // read the stops. Entries that discover_entries finds later are not among them.
    for (auto& r : p.regions) {
        std::set<int> targets;
        for (const auto& name : r.decl.stop_at) {
            auto it = p.region_names.find(name);
            if (it == p.region_names.end()) {
                error = where(r.decl) + ": \"stop-at\" names no region \"" + name + "\"";
                return false;
            }
            targets.insert(it->second);
        }
        for (size_t i = 0; r.decl.stop_at_bank && i < p.regions.size(); ++i) {
            const region& o = p.regions[i];
            // The region itself matches here too, which is harmless because its own starts are
            // filtered out below. High-RAM and ROM regions do not stop each other through this
            // option.
            if (o.space.bank == r.space.bank && o.space.hram == r.space.hram) targets.insert(static_cast<int>(i));
        }
        std::vector<uint16_t> own = starts_of(r.decl);
        for (int t : targets) {
            for (uint16_t a : starts_of(p.regions[t].decl)) {
                // An address both regions start from is not a stop, or this region's walks could
                // not reach their own start from elsewhere.
                if (std::find(own.begin(), own.end(), a) == own.end()) r.stops.insert(a);
            }
        }
    }
    return true;
}

bool make_cases(program& p, std::string& error) {
    for (auto& r : p.regions) {
        if (r.decl.kind == region_kind::placeholder) continue;
        if (r.decl.discover) {
            discover_entries(r);
            // Entries found by the walk get stubs of their own.
            int ri = static_cast<int>(&r - p.regions.data());
            for (const auto& e : r.decl.entries) {
                if (p.stub_at_entry(r.space.bank, e.address) >= 0 &&
                    p.stubs[p.stub_at_entry(r.space.bank, e.address)].region == ri) {
                    continue;
                }
                stub st{rule_name("gb_entry", r.space.bank, e.address), e.address, ri, {}};
                int index = static_cast<int>(p.stubs.size());
                // Stubs of found entries come after those of all manifest entries, so a region's
                // stub indexes need be neither consecutive nor in address order.
                r.stubs.push_back(index);
                if (p.stub_names.count(st.name)) {
                    error = where(r.decl) + ": the found entry " + hex4(e.address) + " gives the name " + st.name +
                            " twice";
                    return false;
                }
                p.stub_names[st.name] = index;
                p.entries.emplace(route_key{r.space.bank, e.address}, index);
                p.stubs.push_back(st);
            }
        }
        // Parallel to the region's entries. The stubs are looked up by address because
        // discover_entries may have added and sorted entries since make_regions numbered them.
        std::vector<int> entry_stub;
        for (const auto& e : r.decl.entries) entry_stub.push_back(p.stub_at_entry(r.space.bank, e.address));
        switch (r.decl.walk) {
        case walk_kind::closure: walk_closure(r); break;
        case walk_kind::owner: walk_owner(r, entry_stub); break;
        case walk_kind::two_phase: walk_two_phase(r, entry_stub); break;
        case walk_kind::chains:
            if (p.synthetic) walk_synthetic_chains(r);
            else if (!walk_chains(r, error)) return false;
            break;
        }
        std::vector<uint16_t> starts = starts_of(r.decl);
        for (size_t i = 0; i < starts.size(); ++i) {
            uint16_t a = starts[i];
            // An entry fails here if, for instance, it is excluded, outside the window, or an
            // unused opcode whose contexts lack the start bit. The router relies on entries being
            // cases.
            if (!r.cases.count(a)) {
                error = where(r.decl) + ": " + (i < r.decl.entries.size() ? "entry " : "seed ") + hex4(a) +
                        " decodes no instruction";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// make_regions calls this before discover_entries runs, so a lower entry found later does not
// change the region's default name.
std::string region_name_of(const region_decl& decl) {
    return decl.name.empty() ? rule_name("gb_region", decl.bank, lowest_start(decl)) : decl.name;
}

std::string stub_name_of(const region_decl& decl, const entry_spec& entry) {
    return entry.stub_name.empty() ? rule_name("gb_entry", decl.bank, entry.address) : entry.stub_name;
}

// Empty outside the stored bytes, as in a bank the image ends in the middle of. The window is not
// checked here; that is the job of may_start and the walks.
std::optional<uint8_t> code_space::byte_at(uint16_t address) const {
    if (address < base || static_cast<size_t>(address - base) >= bytes.size()) return std::nullopt;
    return bytes[address - base];
}

bool code_space::may_start(uint16_t address) const {
    if (!window.contains(address)) return false;
    for (const auto& x : excludes) {
        if (x.contains(address)) return false;
    }
    return true;
}

// The fall-through address comes before the jump target, an order walk_two_phase and route_queue
// depend on. A call yields its return address but not its target.
std::vector<successor> successors(const instruction& ins, const unused_rule& unused) {
    std::vector<successor> out;
    bool ends = ins.ends_path() || (is_unused(ins) && !unused.goes_on);
    // An instruction that runs up to the top of memory has no next address: 0xFFFE + 2 is 0x10000,
    // beyond the limit, while 0xFFFD + 2 still fits.
    if (!ends && static_cast<uint32_t>(ins.address) + ins.length <= 0xFFFF) {
        uint8_t context = reach_fall;
        // RST is tested first because calls() is true for restarts as well, which would give them
        // the CALL context.
        if (ins.info->kind == flow::rst) context = reach_rst;
        else if (ins.calls()) context = reach_call;
        out.push_back({ins.next(), context});
    }
    if (ins.jumps()) out.push_back({ins.target, reach_jump});
    return out;
}

std::vector<uint16_t> walk_successors(const instruction& ins, const unused_rule& unused) {
    std::vector<uint16_t> out;
    for (const successor& s : successors(ins, unused)) out.push_back(s.address);
    return out;
}

code_space make_space(const image& img, const region_decl& decl) {
    code_space s;
    s.bank = decl.bank;
    if (decl.hram_base) {
        s.hram = true;
        s.base = *decl.hram_base;
        s.bytes = decl.hram_bytes;
        // Ten bytes at 0xFF80 give the window 0xFF80-0xFF89. Without bytes the window is a single
        // address with nothing behind it.
        s.window = {s.base, static_cast<uint16_t>(s.base + (s.bytes.empty() ? 0 : s.bytes.size() - 1))};
    } else {
        s.window = decl.bank == 0 ? bank0_window : banked_window;
        s.base = s.window.first;
        // Bank 3 begins at offset 0xC000. If the image ends inside the bank the bytes are cut
        // short, and if it ends before it they stay empty.
        size_t offset = static_cast<size_t>(decl.bank) * 0x4000;
        size_t end = std::min(img.bytes.size(), offset + 0x4000);
        if (offset < end) s.bytes.assign(img.bytes.begin() + offset, img.bytes.begin() + end);
    }
    if (decl.window) {
        // A window in the manifest can only narrow the default one. If the two do not overlap,
        // first ends up above last and contains() is false for every address. The base and bytes
        // stay as they were.
        s.window.first = std::max(s.window.first, decl.window->first);
        s.window.last = std::min(s.window.last, decl.window->last);
    }
    s.excludes = decl.excludes;
    return s;
}

// Looks at entries only, whatever the route lines say; routed_stub gives the final route. Both use
// -1 for no stub.
int program::stub_at_entry(uint16_t bank, uint16_t address) const {
    auto it = entries.find(route_key{bank, address});
    return it == entries.end() ? -1 : it->second;
}

int program::routed_stub(uint16_t bank, uint16_t address) const {
    auto it = routes.find(route_key{bank, address});
    return it == routes.end() ? -1 : it->second;
}

image_identity identity_of(const image& img) {
    image_identity id;
    id.size = img.bytes.size();
    // All three header bytes are present from a size of 0x150 up; a shorter image leaves the
    // checksums at their defaults.
    if (img.bytes.size() > 0x14F) {
        id.header_checksum = img.bytes[0x14D];
        // The high byte is stored first: 0x12 followed by 0x34 reads as 0x1234.
        id.global_checksum = static_cast<uint16_t>(img.bytes[0x14E] << 8 | img.bytes[0x14F]);
    }
    id.fnv1a = 0xCBF29CE484222325ull;
    // 64-bit FNV-1a over the whole image: XOR first, then multiply, with unsigned overflow
    // wrapping as the hash expects. Swapping the two steps would give a different hash.
    for (uint8_t byte : img.bytes) id.fnv1a = (id.fnv1a ^ byte) * 0x100000001B3ull;
    return id;
}

bool build_program(const image& img, const manifest& m, program& out, std::string& error, bool synthetic) {
    // Whatever the caller had in the program is discarded first. After a failure it holds the
    // partial result of the steps that ran and must not be used.
    out = program{};
    out.identity = identity_of(img);
    out.return_targets = m.return_targets;
    out.bank1_from_bank0 = m.bank1_from_bank0;
    out.units = m.units;
    out.image_name = img.name;
    out.synthetic = synthetic;
    if (m.image_size && *m.image_size != img.bytes.size()) {
        error = "the manifest is for an image of " + std::to_string(*m.image_size) + " bytes, this one has " +
                std::to_string(img.bytes.size());
        return false;
    }
    if (!make_regions(img, m, out, error) || !resolve_stops(out, error) || !make_cases(out, error)) return false;
    router rt{out, {}, {}};
    rt.run();
    // A copy, not a move: apply_routes edits the routes while still reading the router's claims.
    out.routes = rt.claimed;
    if (!apply_routes(out, m, rt, error) || !check_transfers(out, error)) return false;
    // Filled last, so the lists reflect the route lines and dropped routes. The map is ordered by
    // bank and address, so each stub receives its addresses in ascending order.
    for (const auto& [key, s] : out.routes) out.stubs[s].routed.push_back(key.second);
    return true;
}

}  // namespace rc
