// The self-check of the manifest and the verification of a translation
// against the check data.
#include "check.h"

#include <algorithm>
#include <functional>
#include <set>

#include "emit.h"

namespace rc {
namespace {

std::string pair_text(uint16_t bank, uint16_t address) {
    return std::to_string(bank) + ":" + hex4(address);
}

std::string num(uint64_t v) {
    return std::to_string(v);
}

std::string yes_no(bool v) {
    return v ? "yes" : "no";
}

std::string page_text(uint32_t page) {
    return formatted("page 0x%02X", page);
}

// Calls fn for every address of every range.
void each_address(const std::vector<address_range>& list, const std::function<void(uint16_t)>& fn) {
    for (const auto& r : list) {
        for (uint32_t a = r.first; a <= r.last; ++a) fn(static_cast<uint16_t>(a));
    }
}

bool tabled(const manifest& m, uint16_t bank, uint16_t address) {
    return std::any_of(m.tables.begin(), m.tables.end(), [&](const table_spec& t) { return t.covers(bank, address); });
}

// A page whose every bank is tabled (bank 0 suffices for pages below 0x40,
// which only bank 0 routes).
bool page_tabled(const manifest& m, uint32_t page) {
    return std::any_of(m.tables.begin(), m.tables.end(), [&](const table_spec& t) {
        return page >= t.first_page && page <= t.last_page && (t.banks.empty() || (page < 0x40 && t.banks.count(0)));
    });
}

// The manifest's regions, stubs and route lines, indexed by name and pair.
struct manifest_index {
    struct stub_info {
        int region;
        uint16_t entry;
        std::string where;
    };
    const manifest& m;
    std::vector<std::string> region_names;
    std::map<std::string, int> regions;
    std::map<std::string, stub_info> stubs;
    std::map<route_key, const route_spec*> routes;   // listed pairs (none included)
    std::map<uint32_t, std::vector<std::pair<route_key, const route_spec*>>> pages;   // the same by page
    std::map<std::string, std::set<route_key>> stub_routes;

    explicit manifest_index(const manifest& man) : m(man) {}
};

struct self_checker {
    const manifest& m;
    const expect_data& e;
    manifest_index ix;
    check_result out;
    std::set<std::string> unknown_names;   // route targets no manifest declares
    std::string first_unknown_at;

    void fail(const std::string& where, const std::string& message) { out.failures.push_back(where + ": " + message); }

    static std::string at(const std::string& file, int line) { return file + ":" + std::to_string(line); }

    void names() {
        std::map<std::string, std::string> taken;
        auto claim = [&](const std::string& name, const std::string& where) {
            auto [it, fresh] = taken.emplace(name, where);
            if (!fresh) fail(where, "the name " + name + " is given at " + it->second + " too");
        };
        for (size_t ri = 0; ri < m.regions.size(); ++ri) {
            const region_decl& d = m.regions[ri];
            std::string name = region_name_of(d);
            ix.region_names.push_back(name);
            ix.regions[name] = static_cast<int>(ri);
            claim(name, at(d.file, d.line));
            uint16_t bank = 0, address = 0;
            if (parse_rule_name(name, "gb_region", bank, address)) {
                if (bank != d.bank) {
                    fail(at(d.file, d.line),
                         name + " names bank " + num(bank) + ", the region is of bank " + num(d.bank));
                }
                std::vector<uint16_t> starts(d.seeds);
                for (const auto& en : d.entries) starts.push_back(en.address);
                if (!starts.empty() && *std::min_element(starts.begin(), starts.end()) < address) {
                    uint16_t lowest = *std::min_element(starts.begin(), starts.end());
                    fail(at(d.file, d.line), name + " is named above its entry or seed " + hex4(lowest));
                }
            }
            for (const auto& en : d.entries) {
                std::string stub = stub_name_of(d, en);
                claim(stub, at(d.file, en.line));
                ix.stubs[stub] = {static_cast<int>(ri), en.address, at(d.file, en.line)};
                if (parse_rule_name(stub, "gb_entry", bank, address) && bank != d.bank) {
                    fail(at(d.file, en.line),
                         stub + " names bank " + num(bank) + ", its region is of bank " + num(d.bank));
                }
            }
        }
    }

    void windows() {
        for (const auto& d : m.regions) {
            code_space space = make_space(image{}, d);
            std::string w = at(d.file, d.line);
            auto inside = [&](uint16_t a, const char* what, bool decodable) {
                bool ok = decodable ? space.may_start(a) : space.window.contains(a);
                if (!ok) {
                    fail(w, std::string(what) + " " + hex4(a) + " lies outside the region's window" +
                                (decodable ? " or is excluded" : ""));
                }
            };
            for (const auto& en : d.entries) inside(en.address, "entry", d.kind != region_kind::placeholder);
            for (uint16_t s : d.seeds) inside(s, "seed", true);
            for (const auto& c : d.chains) inside(c.first, "chain", true);
            for (const auto& [site, form] : d.transfers) inside(site, "transfer site", false);
            for (const auto& name : d.stop_at) {
                if (!ix.regions.count(name)) fail(w, "\"stop-at\" names no region \"" + name + "\"");
            }
        }
    }

    void unknown(const std::string& name, const std::string& where) {
        if (unknown_names.insert(name).second && first_unknown_at.empty()) first_unknown_at = where;
        if (e.complete) fail(where, "no manifest declares \"" + name + "\"");
    }

    void routes() {
        for (const auto& rs : m.routes) {
            std::string w = at(rs.file, rs.line);
            int region = -1;
            if (rs.target == route_target::stub) {
                auto it = ix.stubs.find(rs.name);
                if (it == ix.stubs.end()) unknown(rs.name, w);
                else region = it->second.region;
            } else if (rs.target == route_target::region) {
                auto it = ix.regions.find(rs.name);
                if (it == ix.regions.end()) unknown(rs.name, w);
                else region = it->second;
            }
            bool other_bank = region >= 0 && m.regions[region].bank != rs.bank;
            if (other_bank) {
                fail(w, "route of bank " + num(rs.bank) + " to " + rs.name + " of bank " + num(m.regions[region].bank));
            }
            each_address(rs.ranges, [&](uint16_t a) {
                route_key key{rs.bank, a};
                auto [prior, fresh] = ix.routes.emplace(key, &rs);
                if (!fresh) {
                    fail(w, pair_text(rs.bank, a) + " is routed by " + at(prior->second->file, prior->second->line) +
                                " too");
                    return;
                }
                ix.pages[a >> 8].emplace_back(key, &rs);
                if (rs.target == route_target::stub && !other_bank) ix.stub_routes[rs.name].insert(key);
            });
        }
    }

    // Where the routes of a stub are known: its name is the lowest of them,
    // and its entry is one of them.
    void stub_routes() {
        for (const auto& [name, info] : ix.stubs) {
            const region_decl& d = m.regions[info.region];
            auto known = ix.stub_routes.find(name);
            uint16_t bank = 0, address = 0;
            bool rule = parse_rule_name(name, "gb_entry", bank, address);
            if (rule && known != ix.stub_routes.end() && known->second.begin()->second < address) {
                fail(info.where, name + ": " + hex4(known->second.begin()->second) +
                                     " is routed to it, below its name");
            }
            auto routed_here = [&](uint16_t a) {
                auto it = ix.routes.find({d.bank, a});
                return it != ix.routes.end() && it->second->target == route_target::stub && it->second->name == name;
            };
            if (rule && tabled(m, d.bank, address) && !routed_here(address)) {
                fail(info.where, name + ": its name address " + hex4(address) + " is not routed to it");
            }
            bool region_routed = false;   // a route to the region may serve the entry
            bool named_after_entry = rule && address == info.entry;
            if (!named_after_entry && tabled(m, d.bank, info.entry) && !routed_here(info.entry)) {
                auto it = ix.routes.find({d.bank, info.entry});
                region_routed = it != ix.routes.end() && it->second->target == route_target::region &&
                                it->second->name == ix.region_names[info.region];
                if (!region_routed) fail(info.where, name + ": its entry " + hex4(info.entry) + " is not routed to it");
            }
        }
    }

    // Routed pairs and stubs of a page as the route lines give them.
    struct page_count {
        uint64_t pairs = 0;
        std::set<std::string> stubs;
        bool by_region = false;
        std::map<uint16_t, std::set<uint16_t>> banks_at;   // address -> banks
    };

    page_count count_page(uint32_t page, std::optional<uint16_t> bank) {
        page_count c;
        for (const auto& [key, spec] : ix.pages[page]) {
            if ((bank && key.first != *bank) || spec->target == route_target::none) continue;
            ++c.pairs;
            c.banks_at[key.second].insert(key.first);
            if (spec->target == route_target::region) c.by_region = true;
            else c.stubs.insert(spec->name);
        }
        return c;
    }

    void compare(const expect_line& l, const std::string& what, uint64_t listed) {
        auto v = l.value(what);
        if (v && *v != listed) {
            fail(l.where(),
                 page_text(l.number) + ": " + what + " " + num(*v) + ", the route lines give " + num(listed));
        }
    }

    void page_line(const expect_line& l) {
        bool all = page_tabled(m, l.number);
        if (l.page_bank) {
            if (!tabled(m, *l.page_bank, static_cast<uint16_t>(l.number << 8))) return;
            page_count c = count_page(l.number, l.page_bank);
            compare(l, "pairs", c.pairs);
            if (!c.by_region) compare(l, "stubs", c.stubs.size());
            return;
        }
        if (!all) return;
        page_count c = count_page(l.number, std::nullopt);
        if (!l.page_stub.empty()) {
            uint64_t n = 0;
            for (const auto& key : ix.stub_routes[l.page_stub]) n += (key.second >> 8) == l.number;
            if (!c.by_region) compare(l, "routed", n);
            return;
        }
        compare(l, "pairs", c.pairs);
        if (!c.by_region) compare(l, "stubs", c.stubs.size());
        if (l.list_key == "variants") {
            std::map<uint64_t, uint64_t> hist;
            for (const auto& [a, banks] : c.banks_at) ++hist[banks.size()];
            for (const auto& [key, count] : l.histogram) {
                uint64_t banks = 0;
                parse_number(key, 0xFFFF, banks);
                if (hist[banks] != count) {
                    fail(l.where(), page_text(l.number) + ": " + key + " banks at " + num(count) +
                                        " addresses, the route lines give " + num(hist[banks]));
                }
            }
        }
    }

    void pages_without_lines() {
        std::set<uint32_t> lined;
        for (const auto& l : e.lines) {
            if (l.subject == expect_subject::page) lined.insert(l.number);
        }
        if (lined.empty()) return;
        for (const auto& [page, routes] : ix.pages) {
            auto listed = std::find_if(routes.begin(), routes.end(),
                                       [](const auto& r) { return r.second->target != route_target::none; });
            if (listed != routes.end() && !lined.count(page)) {
                fail(at(listed->second->file, listed->second->line), page_text(page) + " has routes but no page line");
            }
        }
    }

    // Unit, region and stub lines against the manifest.
    void unit_line(const expect_line& l, std::set<int>& missing_units) {
        int unit = static_cast<int>(l.number);
        if (!m.units.count(unit)) {
            missing_units.insert(unit);
            return;
        }
        uint64_t regions = 0, stubs = 0, seeds = 0;
        for (const auto& d : m.regions) {
            if (d.unit != unit) continue;
            ++regions;
            stubs += d.entries.size();
            seeds += d.seeds.size();
        }
        auto cmp = [&](const char* key, uint64_t built) {
            auto v = l.value(key);
            if (v && *v != built) {
                fail(l.where(), "unit " + num(unit) + ": " + key + " " + num(*v) + ", the manifest has " + num(built));
            }
        };
        cmp("regions", regions);
        cmp("stubs", stubs);
        cmp("seeds", seeds);
    }

    // Whether a region or stub line is to be checked: its unit is written,
    // or it stands in no unit's scope and names something that exists.
    bool in_written_scope(const expect_line& l, bool exists) {
        if (l.scope_unit >= 0 && !m.units.count(l.scope_unit)) return false;
        if (!exists) {
            if (l.scope_unit >= 0 || e.complete) fail(l.where(), "\"" + l.name + "\" is in no manifest");
            else unknown(l.name, l.where());
        }
        return exists;
    }

    void region_line(const expect_line& l) {
        auto it = ix.regions.find(l.name);
        if (!in_written_scope(l, it != ix.regions.end())) return;
        const region_decl& d = m.regions[it->second];
        auto cmp = [&](const char* key, uint64_t built) {
            auto v = l.value(key);
            if (v && *v != built) {
                fail(l.where(), l.name + ": " + key + " " + num(*v) + ", the manifest has " + num(built));
            }
        };
        cmp("stubs", d.entries.size());
        cmp("seeds", d.seeds.size());
        cmp("bank", d.bank);
        if (l.scope_unit >= 0 && d.unit != l.scope_unit) {
            fail(l.where(), l.name + " stands under unit " + num(l.scope_unit) + ", the manifest has it in unit " +
                                num(d.unit));
        }
    }

    void stub_line(const expect_line& l) {
        auto it = ix.stubs.find(l.name);
        if (!in_written_scope(l, it != ix.stubs.end())) return;
        const auto& info = it->second;
        const region_decl& d = m.regions[info.region];
        if (!l.region_ref.empty() && l.region_ref != ix.region_names[info.region]) {
            fail(l.where(), l.name + ": region " + l.region_ref + ", the manifest has " + ix.region_names[info.region]);
        }
        if (auto entry = l.value("entry"); entry && *entry != info.entry) {
            fail(l.where(),
                 l.name + ": entry " + hex4(static_cast<uint16_t>(*entry)) + ", the manifest has " + hex4(info.entry));
        }
        uint16_t bank = 0, address = 0;
        bool rule = parse_rule_name(l.name, "gb_entry", bank, address);
        bool include = l.list_key == "routes-include";
        bool complete_list = l.list_key == "routes" || l.list_key == "runs";
        std::optional<uint16_t> lowest;
        if (auto first = l.value("first")) lowest = static_cast<uint16_t>(*first);
        if (!l.list.empty() && (complete_list || include)) {
            uint16_t low = std::min_element(l.list.begin(), l.list.end(), [](const auto& x, const auto& y) {
                               return x.first < y.first;
                           })->first;
            if (complete_list) lowest = low;
            if (rule && include && low < address) {
                fail(l.where(), l.name + ": " + hex4(low) + " is routed to it, below its name");
            }
        }
        if (rule && lowest && *lowest != address) {
            fail(l.where(), l.name + ": the lowest address routed to it is " + hex4(*lowest) + ", not its name's");
        }
        if (l.list_key != "routes" && !include) return;
        std::set<uint16_t> listed;
        each_address(l.list, [&](uint16_t a) { listed.insert(a); });
        if (!include && !listed.count(info.entry)) {
            fail(l.where(), l.name + ": its entry " + hex4(info.entry) + " is not among its routes");
        }
        // On tabled pages the route lines must say the same.
        for (uint16_t a : listed) {
            if (!tabled(m, d.bank, a)) continue;
            auto r = ix.routes.find({d.bank, a});
            const route_spec* rs = r == ix.routes.end() ? nullptr : r->second;
            bool same = rs && ((rs->target == route_target::stub && rs->name == l.name) ||
                               (rs->target == route_target::region && rs->name == ix.region_names[info.region]));
            if (!same) fail(l.where(), l.name + ": " + hex4(a) + " is listed, the route lines route it elsewhere");
        }
        for (const auto& key : ix.stub_routes[l.name]) {
            if (!include && !listed.count(key.second)) {
                fail(l.where(), l.name + ": " + hex4(key.second) + " is routed to it by route lines but not listed");
            }
        }
    }

    void known_line(const expect_line& l) {
        if (l.region_ref.empty() || (l.scope_unit >= 0 && !m.units.count(l.scope_unit))) return;
        auto it = ix.regions.find(l.region_ref);
        if (it == ix.regions.end()) {
            fail(l.where(), "\"" + l.region_ref + "\" is in no manifest");
        } else if (m.regions[it->second].bank != l.number) {
            fail(l.where(), l.region_ref + " is of bank " + num(m.regions[it->second].bank) + ", not " + num(l.number));
        }
    }

    void absent_line(const expect_line& l) {
        each_address(l.list, [&](uint16_t a) {
            auto r = ix.routes.find({static_cast<uint16_t>(l.number), a});
            if (r != ix.routes.end() && r->second->target != route_target::none) {
                fail(l.where(), pair_text(static_cast<uint16_t>(l.number), a) + " is listed absent but routed at " +
                                    at(r->second->file, r->second->line));
            }
        });
    }

    check_result run() {
        names();
        windows();
        routes();
        stub_routes();
        pages_without_lines();
        std::set<int> missing_units;
        for (const auto& l : e.lines) {
            switch (l.subject) {
            case expect_subject::page: page_line(l); break;
            case expect_subject::unit: unit_line(l, missing_units); break;
            case expect_subject::region: region_line(l); break;
            case expect_subject::stub: stub_line(l); break;
            case expect_subject::absent: absent_line(l); break;
            case expect_subject::known: known_line(l); break;
            default: break;
            }
        }
        for (int unit : missing_units) {
            if (e.complete) out.failures.push_back("unit " + std::to_string(unit) + " has check data but no manifest");
            else out.notes.push_back("note: unit " + std::to_string(unit) + ": not yet listed");
        }
        if (!unknown_names.empty() && !e.complete) {
            out.notes.push_back("note: " + num(unknown_names.size()) +
                                " names of routes and check data are in no manifest yet (first: " +
                                *unknown_names.begin() + ", " + first_unknown_at + ")");
        }
        return out;
    }
};

// ---- verification ----

struct verifier {
    const program& p;
    const manifest& m;
    const expect_data& e;
    std::vector<std::string> out;
    std::map<route_key, int> downgraded;   // site -> its region

    template <typename T>
    void diff(const std::string& what, const T& expected, const T& built) {
        if (expected != built) out.push_back(what + ": expected " + text(expected) + ", built " + text(built));
    }
    static std::string text(uint64_t v) { return std::to_string(v); }
    static std::string text(const std::string& v) { return v; }

    void figure(const expect_line& l, const std::string& subject, const char* key, uint64_t built) {
        if (auto v = l.value(key)) diff(subject + " " + key, *v, built);
    }

    void histogram(const expect_line& l, const std::string& subject, const std::map<std::string, uint64_t>& built) {
        for (const auto& [key, count] : l.histogram) {
            auto it = built.find(key);
            diff(subject + " " + l.list_key + " " + key, count, it == built.end() ? uint64_t(0) : it->second);
        }
    }

    // Transfer-form counts of regions' JR, JP, CALL and RST cases, as the
    // rules give them before the backward rule.
    void count_transfers(const region& r, std::map<std::string, uint64_t>& counts) {
        for (const auto& [a, ins] : r.cases) {
            if (!ins.transfers()) continue;
            transfer_decision d = decide_transfer(p, r, ins);
            const char* form = d.intended == transfer_form::go_to ? "goto"
                               : d.intended == transfer_form::ret ? "return"
                                                                  : "call";
            ++counts[form];
            ++counts[std::string(instruction_class(ins)) + "." + form];
            if (d.intended == transfer_form::call_unchecked) ++counts["unchecked"];
        }
    }

    static std::string opcode_key(const instruction& ins) {
        return ins.prefixed ? formatted("0xCB%02X", ins.bytes[1]) : formatted("0x%02X", ins.opcode());
    }

    // Keys as the check data writes them, in one case.
    static std::string normal_opcode(const std::string& key) {
        uint64_t v = 0;
        if (!parse_number(key, 0xFFFF, v)) return key;
        unsigned byte = static_cast<unsigned>(v & 0xFF);
        return v > 0xFF ? formatted("0xCB%02X", byte) : formatted("0x%02X", byte);
    }

    void region_line(const expect_line& l) {
        auto it = p.region_names.find(l.name);
        if (it == p.region_names.end()) {
            out.push_back("region " + l.name + ": expected, not in the manifest");
            return;
        }
        const region& r = p.regions[it->second];
        std::string s = "region " + l.name;
        figure(l, s, "bank", r.space.bank);
        figure(l, s, "cases", r.cases.size());
        figure(l, s, "stubs", r.stubs.size());
        figure(l, s, "seeds", r.decl.seeds.size());
        uint64_t routed = 0;
        for (int st : r.stubs) routed += p.stubs[st].routed.size();
        figure(l, s, "routed", routed);
        uint64_t overlapping = 0;
        uint32_t end = 0;
        for (const auto& [a, ins] : r.cases) {
            if (a < end) ++overlapping;
            end = std::max(end, uint32_t(a) + ins.length);
        }
        figure(l, s, "overlapping", overlapping);
        if (l.span && !r.cases.empty()) {
            diff(s + " span", hex4(l.span->first) + "-" + hex4(l.span->last),
                 hex4(r.cases.begin()->first) + "-" + hex4(r.cases.rbegin()->first));
        }
        std::map<std::string, uint64_t> counts;
        if (l.list_key == "classes") {
            for (const auto& [a, ins] : r.cases) ++counts[instruction_class(ins)];
        } else if (l.list_key == "opcodes") {
            for (const auto& [a, ins] : r.cases) ++counts[opcode_key(ins)];
            std::map<std::string, uint64_t> by_key;
            for (const auto& [key, count] : l.histogram) by_key[key] = counts[normal_opcode(key)];
            counts = by_key;
        } else if (l.list_key == "transfers") {
            count_transfers(r, counts);
        }
        if (!counts.empty() || !l.histogram.empty()) histogram(l, s, counts);
        bool want = l.list_key == "cases-at";
        if (want || l.list_key == "no-cases-at") {
            each_address(l.list, [&](uint16_t a) {
                if (r.cases.count(a) != want) diff(s + " case at " + hex4(a), yes_no(want), yes_no(!want));
            });
        }
    }

    // The addresses of decode runs in the region's bytes.
    std::set<uint16_t> expand_runs(const region& r, const expect_line& l) {
        std::set<uint16_t> set;
        for (const auto& run : l.list) {
            uint32_t a = run.first;
            while (a < run.last) {
                set.insert(static_cast<uint16_t>(a));
                auto ins = decode(r.space, static_cast<uint16_t>(a));
                if (!ins) break;
                a += ins->length;
            }
            if (a != run.last) {
                out.push_back("stub " + l.name + " run " + hex4(run.first) + "-" + hex4(run.last) +
                              ": does not step onto " + hex4(run.last));
            }
            set.insert(run.last);
        }
        return set;
    }

    void stub_line(const expect_line& l) {
        auto it = p.stub_names.find(l.name);
        if (it == p.stub_names.end()) {
            out.push_back("stub " + l.name + ": expected, not in the manifest");
            return;
        }
        const stub& st = p.stubs[it->second];
        const region& r = p.regions[st.region];
        std::string s = "stub " + l.name;
        if (!l.region_ref.empty()) diff(s + " region", l.region_ref, r.name);
        figure(l, s, "entry", st.entry);
        figure(l, s, "routed", st.routed.size());
        if (!st.routed.empty()) {
            figure(l, s, "first", st.routed.front());
            figure(l, s, "last", st.routed.back());
        }
        bool include = l.list_key == "routes-include";
        if (l.list_key != "routes" && l.list_key != "runs" && !include) return;
        std::set<uint16_t> listed;
        if (l.list_key == "runs") listed = expand_runs(r, l);
        else each_address(l.list, [&](uint16_t a) { listed.insert(a); });
        std::set<uint16_t> built(st.routed.begin(), st.routed.end());
        for (uint16_t a : listed) {
            if (!built.count(a)) {
                out.push_back(s + " " + pair_text(r.space.bank, a) + ": expected routed to it, built " +
                              routed_name(r.space.bank, a));
            }
        }
        for (uint16_t a : built) {
            if (!include && !listed.count(a)) {
                out.push_back(s + " " + pair_text(r.space.bank, a) + ": expected not routed to it, built routed to it");
            }
        }
    }

    std::string routed_name(uint16_t bank, uint16_t a) const {
        int s = p.routed_stub(bank, a);
        return s < 0 ? "routed nowhere" : "routed to " + p.stubs[s].name;
    }

    void page_line(const expect_line& l) {
        std::string s = page_text(l.number) + (l.page_bank ? " bank " + std::to_string(*l.page_bank) : "") +
                        (l.page_stub.empty() ? "" : " stub " + l.page_stub);
        uint64_t pairs = 0;
        std::set<int> stubs, regions;
        std::map<uint16_t, std::set<uint16_t>> banks_at;
        for (const auto& [key, st] : p.routes) {
            if ((key.second >> 8) != l.number || (l.page_bank && key.first != *l.page_bank)) continue;
            if (!l.page_stub.empty() && p.stubs[st].name != l.page_stub) continue;
            ++pairs;
            stubs.insert(st);
            regions.insert(p.stubs[st].region);
            banks_at[key.second].insert(key.first);
        }
        figure(l, s, "pairs", pairs);
        figure(l, s, "routed", pairs);
        figure(l, s, "stubs", stubs.size());
        figure(l, s, "regions", regions.size());
        if (l.list_key == "variants") {
            std::map<std::string, uint64_t> hist;
            for (const auto& [a, banks] : banks_at) ++hist[std::to_string(banks.size())];
            histogram(l, s, hist);
        }
    }

    void unit_line(const expect_line& l) {
        int unit = static_cast<int>(l.number);
        if (!p.units.count(unit)) return;
        std::string s = "unit " + std::to_string(unit);
        uint64_t regions = 0, stubs = 0, cases = 0, seeds = 0;
        std::map<std::string, uint64_t> counts;
        for (const auto& r : p.regions) {
            if (r.decl.unit != unit) continue;
            ++regions;
            stubs += r.stubs.size();
            cases += r.cases.size();
            seeds += r.decl.seeds.size();
            if (l.list_key == "transfers") count_transfers(r, counts);
        }
        figure(l, s, "regions", regions);
        figure(l, s, "stubs", stubs);
        figure(l, s, "cases", cases);
        figure(l, s, "seeds", seeds);
        if (l.list_key == "transfers") histogram(l, s, counts);
    }

    void absent_line(const expect_line& l) {
        each_address(l.list, [&](uint16_t a) {
            uint16_t bank = static_cast<uint16_t>(l.number);
            if (p.routed_stub(bank, a) >= 0) {
                diff(pair_text(bank, a), std::string("routed nowhere"), routed_name(bank, a));
            }
        });
    }

    // Known differences: listed and built must be the same sets; a region
    // named whole covers every built one of its own.
    void known(const std::string& kind, const std::map<route_key, int>& built) {
        std::set<route_key> listed;
        std::set<int> whole_regions;
        for (const auto& l : e.lines) {
            bool unit_written = l.scope_unit < 0 || p.units.count(l.scope_unit);
            if (l.subject != expect_subject::known || l.name != kind || !unit_written) continue;
            each_address(l.list, [&](uint16_t a) { listed.insert({static_cast<uint16_t>(l.number), a}); });
            if (l.region_ref.empty()) continue;
            auto r = p.region_names.find(l.region_ref);
            if (r != p.region_names.end()) whole_regions.insert(r->second);
            else out.push_back("known " + kind + " region " + l.region_ref + ": expected, not in the manifest");
        }
        for (const auto& [key, region] : built) {
            if (!listed.count(key) && !whole_regions.count(region)) {
                out.push_back(pair_text(key.first, key.second) + " " + kind + ": expected no difference, built one");
            }
        }
        for (const auto& key : listed) {
            if (!built.count(key)) {
                out.push_back(pair_text(key.first, key.second) + " " + kind +
                              ": expected a known difference, built none");
            }
        }
    }

    static std::map<route_key, int> with_regions(const std::set<route_key>& keys) {
        std::map<route_key, int> out;
        for (const auto& key : keys) out[key] = -1;
        return out;
    }

    // The game's naming rule: a stub after its lowest routed address, a
    // region after its lowest case.
    void naming_rule() {
        for (const auto& st : p.stubs) {
            uint16_t bank = 0, address = 0;
            if (!st.routed.empty() && parse_rule_name(st.name, "gb_entry", bank, address)) {
                diff("stub " + st.name + " lowest routed address", hex4(address), hex4(st.routed.front()));
            }
        }
        for (const auto& r : p.regions) {
            uint16_t bank = 0, address = 0;
            if (!r.cases.empty() && parse_rule_name(r.name, "gb_region", bank, address)) {
                diff("region " + r.name + " lowest case", hex4(address), hex4(r.cases.begin()->first));
            }
        }
    }

    std::vector<std::string> run() {
        for (size_t ri = 0; ri < p.regions.size(); ++ri) {
            const region& r = p.regions[ri];
            for (const auto& [a, ins] : r.cases) {
                if (!ins.jumps() || !decide_transfer(p, r, ins).downgraded) continue;
                downgraded[{r.space.bank, a}] = static_cast<int>(ri);
            }
        }
        for (const auto& l : e.lines) {
            bool unit_written = l.scope_unit < 0 || p.units.count(l.scope_unit);
            switch (l.subject) {
            case expect_subject::page:
                if (e.complete || page_tabled(m, l.number)) page_line(l);
                break;
            case expect_subject::unit: unit_line(l); break;
            case expect_subject::region:
                if (unit_written) region_line(l);
                break;
            case expect_subject::stub:
                if (unit_written) stub_line(l);
                break;
            case expect_subject::absent: absent_line(l); break;
            default: break;
            }
        }
        known("backward", downgraded);
        known("added-case", with_regions(p.added_cases));
        known("no-route", with_regions(p.dropped_routes));
        naming_rule();
        return out;
    }
};

}  // namespace

check_result self_check(const manifest& m, const expect_data& e) {
    self_checker c{m, e, manifest_index(m), {}, {}, {}};
    return c.run();
}

std::vector<std::string> verify(const program& p, const manifest& m, const expect_data& e) {
    verifier v{p, m, e, {}, {}};
    return v.run();
}

}  // namespace rc
