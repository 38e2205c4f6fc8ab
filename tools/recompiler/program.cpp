// Case sets, entry stubs and routing.
#include "program.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>

namespace rc {
namespace {

constexpr address_range bank0_window{0x0000, 0x3FFF};
constexpr address_range banked_window{0x4000, 0x7FFF};

std::string name_of(const char* prefix, uint16_t bank, uint16_t address) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s_%02x_%04x", prefix, bank, address);
    return buf;
}

std::string where(const region_decl& s) {
    return s.file.empty() ? std::string("region of bank ") + std::to_string(s.bank)
                          : s.file + ":" + std::to_string(s.line);
}

// Decodes a case of the region at `address`, or nothing when the address may
// not start an instruction there (outside the window, excluded, past the end,
// or an unused opcode that the region does not take as a case).
std::optional<instruction> decode_case(const region& r, uint16_t address) {
    if (!r.space.may_start(address)) return std::nullopt;
    auto ins = decode(r.space, address);
    if (!ins) return std::nullopt;
    if (ins->info->kind == flow::unused && r.decl.unused == unused_rule::skip) return std::nullopt;
    return ins;
}

void walk_closure(region& r) {
    std::vector<uint16_t> work;
    for (const auto& e : r.decl.entries) work.push_back(e.address);
    std::set<uint16_t> seen;
    while (!work.empty()) {
        uint16_t a = work.back();
        work.pop_back();
        if (!seen.insert(a).second) continue;
        auto ins = decode_case(r, a);
        if (!ins) continue;
        r.cases[a] = *ins;
        for (uint16_t s : walk_successors(*ins, r.decl.unused)) work.push_back(s);
    }
}

// Entries from the highest down; each walk stops at an owned address or at
// another entry. Stub indexes are those of the region's entries, in order.
void walk_owner(region& r, const std::vector<int>& entry_stub) {
    std::vector<size_t> order(r.decl.entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return r.decl.entries[x].address > r.decl.entries[y].address; });
    std::set<uint16_t> entries;
    for (const auto& e : r.decl.entries) entries.insert(e.address);
    for (size_t i : order) {
        uint16_t start = r.decl.entries[i].address;
        std::vector<uint16_t> work{start};
        while (!work.empty()) {
            uint16_t a = work.back();
            work.pop_back();
            if (r.owner.count(a) || (a != start && entries.count(a))) continue;
            auto ins = decode_case(r, a);
            if (!ins) continue;
            r.cases[a] = *ins;
            r.owner[a] = entry_stub[i];
            for (uint16_t s : walk_successors(*ins, r.decl.unused)) work.push_back(s);
        }
    }
}

// Phase 1: one linear run per entry in ascending order; phase 2: the queued
// JR, JP and CALL targets, oldest first.
void walk_two_phase(region& r, const std::vector<int>& entry_stub) {
    std::set<uint16_t> entries;
    for (const auto& e : r.decl.entries) entries.insert(e.address);
    std::deque<std::pair<uint16_t, int>> queue;
    auto run = [&](uint16_t a, int stub, uint16_t own_entry) {
        for (;;) {
            if (r.owner.count(a) || (entries.count(a) && a != own_entry)) return;
            auto ins = decode_case(r, a);
            if (!ins) return;
            r.cases[a] = *ins;
            r.owner[a] = stub;
            bool queued = ins->jumps() || (ins->calls() && ins->info->kind != flow::rst);
            if (queued && r.space.window.contains(ins->target)) queue.emplace_back(ins->target, stub);
            bool unused_ends = ins->info->kind == flow::unused && r.decl.unused == unused_rule::end;
            if (ins->ends_path() || unused_ends || static_cast<uint32_t>(a) + ins->length > 0xFFFF) return;
            a = ins->next();
            own_entry = 0xFFFF;   // only the run's first address may be its own entry
        }
    };
    std::vector<size_t> order(r.decl.entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return r.decl.entries[x].address < r.decl.entries[y].address; });
    for (size_t i : order) run(r.decl.entries[i].address, entry_stub[i], r.decl.entries[i].address);
    while (!queue.empty()) {
        auto [a, stub] = queue.front();
        queue.pop_front();
        run(a, stub, 0xFFFF);
    }
}

// Adds the targets of the calls and restarts that the closure of the
// region's entries reaches inside its window as entries, until none is new.
void discover_entries(region& r) {
    std::set<uint16_t> known;
    for (const auto& e : r.decl.entries) known.insert(e.address);
    for (bool grew = true; grew;) {
        grew = false;
        r.cases.clear();
        walk_closure(r);
        for (const auto& [a, ins] : r.cases) {
            if (ins.calls() && r.space.window.contains(ins.target) && known.insert(ins.target).second) {
                r.decl.entries.push_back({ins.target, ""});
                grew = true;
            }
        }
    }
    r.cases.clear();
    std::sort(r.decl.entries.begin(), r.decl.entries.end(),
              [](const entry_spec& x, const entry_spec& y) { return x.address < y.address; });
}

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

// Routing of one space: every entry belongs to its stub; then the stubs from
// the highest entry down claim what they reach (the owner walks what they
// own); cases nobody reached go to the nearest entry at or below them.
struct router {
    program& p;
    std::map<route_key, int> claimed;

    void walk_from(int s) {
        const stub& st = p.stubs[s];
        const region& r = p.regions[st.region];
        std::vector<uint16_t> work;
        auto it = r.cases.find(st.entry);
        if (it != r.cases.end()) {
            for (uint16_t n : walk_successors(it->second, r.decl.unused)) work.push_back(n);
        }
        while (!work.empty()) {
            uint16_t a = work.back();
            work.pop_back();
            auto c = r.cases.find(a);
            route_key key{r.space.bank, a};
            if (c == r.cases.end() || claimed.count(key) || p.stub_at_entry(r.space.bank, a) >= 0) continue;
            claimed[key] = s;
            for (uint16_t n : walk_successors(c->second, r.decl.unused)) work.push_back(n);
        }
    }

    void run() {
        std::vector<int> order(p.stubs.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return p.stubs[x].entry > p.stubs[y].entry; });
        for (int s : order) {
            const region& r = p.regions[p.stubs[s].region];
            uint16_t entry = p.stubs[s].entry;
            if (r.cases.count(entry) || r.decl.kind == region_kind::placeholder) {
                claimed.emplace(route_key{r.space.bank, entry}, s);
            }
        }
        for (int s : order) {
            const region& r = p.regions[p.stubs[s].region];
            if (r.owner.empty()) {
                walk_from(s);
                continue;
            }
            for (const auto& [a, owner] : r.owner) {
                if (owner == s) claimed.emplace(route_key{r.space.bank, a}, s);
            }
        }
        for (size_t ri = 0; ri < p.regions.size(); ++ri) claim_leftovers(static_cast<int>(ri));
    }

    // A case no walk reached goes to the stub of the nearest entry at or
    // below it in its region, else to the region's lowest entry.
    void claim_leftovers(int ri) {
        const region& r = p.regions[ri];
        for (const auto& [a, ins] : r.cases) {
            route_key key{r.space.bank, a};
            if (claimed.count(key) || r.stubs.empty()) continue;
            int below = -1, lowest = r.stubs.front();
            for (int s : r.stubs) {
                uint16_t e = p.stubs[s].entry;
                if (e <= a && (below < 0 || e > p.stubs[below].entry)) below = s;
                if (e < p.stubs[lowest].entry) lowest = s;
            }
            claimed[key] = below >= 0 ? below : lowest;
        }
    }
};

bool check_route_target(const program& p, const route_spec& rs, int s, std::string& error) {
    const region& r = p.regions[p.stubs[s].region];
    bool ok = r.space.bank == rs.bank && (r.cases.count(rs.address) ||
                                          (r.decl.kind == region_kind::placeholder && p.stubs[s].entry == rs.address));
    if (!ok) {
        error = rs.file + ":" + std::to_string(rs.line) + ": route of " + std::to_string(rs.bank) + ":" +
                hex4(rs.address) + " to " + rs.stub + ", whose region has no case there";
    }
    return ok;
}

bool apply_route_exceptions(program& p, const manifest& m, std::string& error) {
    std::map<std::string, int> by_name;
    for (size_t i = 0; i < p.stubs.size(); ++i) by_name.emplace(p.stubs[i].name, static_cast<int>(i));
    for (const auto& rs : m.routes) {
        route_key key{rs.bank, rs.address};
        if (rs.stub.empty()) {
            p.routes.erase(key);
            continue;
        }
        auto it = by_name.find(rs.stub);
        if (it == by_name.end()) {
            error = rs.file + ":" + std::to_string(rs.line) + ": route to unknown stub \"" + rs.stub + "\"";
            return false;
        }
        if (!check_route_target(p, rs, it->second, error)) return false;
        p.routes[key] = it->second;
    }
    return true;
}

// Names every region and stub; with `check` set, two things of one name are
// an error. Stub names follow the routing, so they are given again after the
// manifest's routing exceptions.
bool assign_names(program& p, bool check, std::string& error) {
    for (auto& st : p.stubs) st.routed.clear();
    for (const auto& [key, s] : p.routes) p.stubs[s].routed.push_back(key.second);
    std::map<std::string, std::string> taken;   // name -> what carries it
    auto claim = [&](const std::string& name, const std::string& what) {
        auto [it, fresh] = taken.emplace(name, what);
        if (!fresh && check) {
            error = "the name " + name + " is given to both " + it->second + " and " + what;
            return false;
        }
        return true;
    };
    for (size_t i = 0; i < p.regions.size(); ++i) {
        region& r = p.regions[i];
        uint16_t first = r.cases.empty() ? (r.decl.entries.empty() ? 0 : r.decl.entries[0].address)
                                         : r.cases.begin()->first;
        r.name = r.decl.name.empty() ? name_of("gb_region", r.space.bank, first) : r.decl.name;
        if (!claim(r.name, "the region at " + where(r.decl))) return false;
    }
    for (auto& st : p.stubs) {
        std::sort(st.routed.begin(), st.routed.end());
        if (!st.named) {
            uint16_t lowest = st.routed.empty() ? st.entry : std::min(st.routed.front(), st.entry);
            st.name = name_of("gb_entry", p.regions[st.region].space.bank, lowest);
        }
        if (!claim(st.name, "the stub of " + hex4(st.entry) + " in " + p.regions[st.region].name)) return false;
    }
    return true;
}

bool make_regions(const image& img, const manifest& m, program& p, std::string& error) {
    for (const auto& decl : m.regions) {
        if (!decl.hram_base && decl.bank >= img.bank_count()) {
            error = where(decl) + ": bank " + std::to_string(decl.bank) + " is beyond the image (" +
                    std::to_string(img.bank_count()) + " banks)";
            return false;
        }
        if (decl.entries.empty() && decl.chains.empty()) {
            error = where(decl) + ": region without entries";
            return false;
        }
        region r;
        r.decl = decl;
        r.space = make_space(img, decl);
        p.regions.push_back(std::move(r));
    }
    return true;
}

bool make_stubs_and_cases(program& p, std::string& error) {
    for (size_t ri = 0; ri < p.regions.size(); ++ri) {
        region& r = p.regions[ri];
        if (r.decl.discover) discover_entries(r);
        std::vector<int> entry_stub;
        for (const auto& e : r.decl.entries) {
            stub st;
            st.entry = e.address;
            st.region = static_cast<int>(ri);
            st.name = e.stub_name;
            st.named = !e.stub_name.empty();
            int index = static_cast<int>(p.stubs.size());
            entry_stub.push_back(index);
            r.stubs.push_back(index);
            p.stubs.push_back(st);
            p.entries.emplace(route_key{r.space.bank, e.address}, index);
        }
        switch (r.decl.kind == region_kind::placeholder ? walk_kind::closure : r.decl.walk) {
        case walk_kind::closure:
            if (r.decl.kind != region_kind::placeholder) walk_closure(r);
            break;
        case walk_kind::owner: walk_owner(r, entry_stub); break;
        case walk_kind::two_phase: walk_two_phase(r, entry_stub); break;
        case walk_kind::chains:
            if (!walk_chains(r, error)) return false;
            break;
        }
        if (r.decl.kind == region_kind::placeholder) continue;
        for (const auto& e : r.decl.entries) {
            if (!r.cases.count(e.address)) {
                error = where(r.decl) + ": entry " + hex4(e.address) + " decodes no instruction";
                return false;
            }
        }
    }
    return true;
}

bool check_transfers(const program& p, std::string& error) {
    for (const auto& r : p.regions) {
        for (const auto& [site, form] : r.decl.transfers) {
            auto c = r.cases.find(site);
            if (c == r.cases.end() || !c->second.transfers()) {
                error = where(r.decl) + ": transfer override at " + hex4(site) + ", which is no jump, call or restart";
                return false;
            }
            if (form == transfer_form::go_to && !r.cases.count(c->second.target)) {
                error = where(r.decl) + ": \"goto\" at " + hex4(site) + " to " + hex4(c->second.target) +
                        ", which is no case of the region";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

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

std::vector<uint16_t> walk_successors(const instruction& ins, unused_rule unused) {
    std::vector<uint16_t> out;
    bool ends = ins.ends_path() || (ins.info->kind == flow::unused && unused == unused_rule::end);
    if (!ends && static_cast<uint32_t>(ins.address) + ins.length <= 0xFFFF) out.push_back(ins.next());
    if (ins.jumps()) out.push_back(ins.target);
    return out;
}

code_space make_space(const image& img, const region_decl& decl) {
    code_space s;
    s.bank = decl.bank;
    if (decl.hram_base) {
        s.hram = true;
        s.base = *decl.hram_base;
        s.bytes = decl.hram_bytes;
        s.window = {s.base, static_cast<uint16_t>(s.base + (s.bytes.empty() ? 0 : s.bytes.size() - 1))};
    } else {
        s.window = decl.bank == 0 ? bank0_window : banked_window;
        s.base = s.window.first;
        size_t offset = static_cast<size_t>(decl.bank) * 0x4000;
        size_t end = std::min(img.bytes.size(), offset + 0x4000);
        if (offset < end) s.bytes.assign(img.bytes.begin() + offset, img.bytes.begin() + end);
    }
    if (decl.window) {
        s.window.first = std::max(s.window.first, decl.window->first);
        s.window.last = std::min(s.window.last, decl.window->last);
    }
    s.excludes = decl.excludes;
    return s;
}

int program::stub_at_entry(uint16_t bank, uint16_t address) const {
    auto it = entries.find(route_key{bank, address});
    return it == entries.end() ? -1 : it->second;
}

int program::routed_stub(uint16_t bank, uint16_t address) const {
    auto it = routes.find(route_key{bank, address});
    return it == routes.end() ? -1 : it->second;
}

bool build_program(const image& img, const manifest& m, program& out, std::string& error) {
    out = program{};
    out.return_targets = m.return_targets;
    out.bank1_from_bank0 = m.bank1_from_bank0;
    out.units = m.units;
    out.image_name = img.name;
    if (m.image_size && *m.image_size != img.bytes.size()) {
        error = "the manifest is for an image of " + std::to_string(*m.image_size) + " bytes, this one has " +
                std::to_string(img.bytes.size());
        return false;
    }
    if (!make_regions(img, m, out, error) || !make_stubs_and_cases(out, error)) return false;
    router rt{out, {}};
    rt.run();
    out.routes = rt.claimed;
    assign_names(out, false, error);
    if (!apply_route_exceptions(out, m, error) || !check_transfers(out, error)) return false;
    return assign_names(out, true, error);
}

}  // namespace rc
