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

// The banks of a page's banks-at line.
std::set<uint16_t> listed_banks(const expect_line& l) {
    // A set, so a bank given twice or by overlapping ranges counts once. This matters where the
    // size of the result is taken as the number of banks, as variants_at_pages() does.
    std::set<uint16_t> banks;
    for (const auto& r : l.list) {
        for (uint32_t b = r.first; b <= r.last; ++b) banks.insert(static_cast<uint16_t>(b));
    }
    return banks;
}

// Calls fn for every address of every range.
void each_address(const std::vector<address_range>& list, const std::function<void(uint16_t)>& fn) {
    // The counter is wider than the 16-bit addresses on purpose: for a range that ends at 0xFFFF
    // it goes on to 0x10000 and the loop ends, where a uint16_t would wrap to 0 and run for ever.
    // Both ends of a range are included, so 0x4000-0x4002 gives three calls.
    for (const auto& r : list) {
        for (uint32_t a = r.first; a <= r.last; ++a) fn(static_cast<uint16_t>(a));
    }
}

// At a tabled pair the route lines are taken to tell the whole story, so a pair they lack counts
// as not routed. Elsewhere a missing route line proves nothing, which is why the checks that
// report an absent route ask this first.
bool tabled(const manifest& m, uint16_t bank, uint16_t address) {
    return std::any_of(m.tables.begin(), m.tables.end(), [&](const table_spec& t) { return t.covers(bank, address); });
}

// A page whose every bank is tabled (bank 0 suffices for pages below 0x40,
// which only bank 0 routes).
bool page_tabled(const manifest& m, uint32_t page) {
    // One table has to cover the page alone; two tables that each list some of the banks do not
    // add up. An empty bank list stands for every bank. So with a table of bank 0 only, page 0x3F
    // is tabled and page 0x40 is not.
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
    // The index holds a reference here and pointers into the manifest's routes below, so the
    // manifest must outlive it and its list of routes must not change meanwhile.
    const manifest& m;
    // Stands in the order of the manifest's regions, so a region's number is an index into both
    // lists.
    std::vector<std::string> region_names;
    std::map<std::string, int> regions;
    std::map<std::string, stub_info> stubs;
    // The first route line of a pair stays; a second one is reported by routes() and not entered.
    std::map<route_key, const route_spec*> routes;   // listed pairs (none included)
    // The key is the high byte of the address: 0x4123 stands under page 0x41. Pairs routed to
    // nothing are here too, so whoever counts has to skip them.
    std::map<uint32_t, std::vector<std::pair<route_key, const route_spec*>>> pages;   // the same by page
    // Holds the pairs whose route line names the stub itself. Pairs routed to its region are
    // missing, since only the region's walk can tell which stub serves them. Lookups with [] leave
    // empty sets behind, while stub_routes() reads the first element of a set it finds, so that
    // pass has to come before the checks of the single lines.
    std::map<std::string, std::set<route_key>> stub_routes;

    explicit manifest_index(const manifest& man) : m(man) {}
};

// Checks the manifest against itself and the check data without any image bytes. The passes fill
// `ix` first and then read it; a failure is noted and the work goes on, so one run reports as much
// as it can. What depends on decoded code is left to the verifier below.
struct self_checker {
    const manifest& m;
    const expect_data& e;
    manifest_index ix;
    check_result out;
    std::set<std::string> unknown_names;   // route targets no manifest declares
    std::string first_unknown_at;

    void fail(const std::string& where, const std::string& message) { out.failures.push_back(where + ": " + message); }

    static std::string at(const std::string& file, int line) { return file + ":" + std::to_string(line); }

    // Fills the regions and stubs of `ix`, so it has to run before the other passes, which look
    // names up there. Regions and stubs share one set of names: a stub called like a region is
    // reported as a second use. A name that does not follow the naming rule is still checked for
    // being unique, but not against a bank or an address.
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
                // A region is named after its lowest case, and its walk may reach code below the
                // entries and seeds. A name below them all may therefore be right, and only one
                // above the lowest is surely wrong: with a seed at 0x40F0, a name that gives
                // 0x4100 fails and one that gives 0x40E0 passes here. The exact test needs the
                // decoded cases and is in naming_rule().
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
            // An empty image is enough, since only the window and the excluded addresses of the
            // space are asked for here and no byte is decoded.
            code_space space = make_space(image{}, d);
            std::string w = at(d.file, d.line);
            // With `decodable` the address must be one where an instruction may start, so excluded
            // addresses fail too; without it, lying inside the window is enough.
            auto inside = [&](uint16_t a, const char* what, bool decodable) {
                bool ok = decodable ? space.may_start(a) : space.window.contains(a);
                if (!ok) {
                    fail(w, std::string(what) + " " + hex4(a) + " lies outside the region's window" +
                                (decodable ? " or is excluded" : ""));
                }
            };
            // A placeholder's entries need only lie in the window, while the entries of other
            // kinds of region have to be addresses where decoding may start.
            for (const auto& en : d.entries) inside(en.address, "entry", d.kind != region_kind::placeholder);
            for (uint16_t s : d.seeds) inside(s, "seed", true);
            for (const auto& c : d.chains) inside(c.first, "chain", true);
            for (const auto& [site, form] : d.transfers) inside(site, "transfer site", false);
            for (const auto& name : d.stop_at) {
                if (!ix.regions.count(name)) fail(w, "\"stop-at\" names no region \"" + name + "\"");
            }
        }
    }

    // A region's walk starts at its own entries and seeds only: an entry or
    // seed that is another region's entry of the same bank would translate
    // that region's code as this one's.
    void foreign_starts() {
        // emplace keeps the first region that declares a pair. If regions 0 and 1 both enter at
        // 1:4000, the map names region 0, so region 0 passes the check below and region 1 is
        // reported.
        std::map<route_key, std::pair<int, int>> entries;   // (region, line) of the first entry at each pair
        for (size_t ri = 0; ri < m.regions.size(); ++ri) {
            for (const auto& en : m.regions[ri].entries) {
                entries.emplace(route_key{m.regions[ri].bank, en.address}, std::pair{static_cast<int>(ri), en.line});
            }
        }
        for (size_t ri = 0; ri < m.regions.size(); ++ri) {
            const region_decl& d = m.regions[ri];
            // Of two regions with the same entry, the later one is at fault.
            auto check = [&](uint16_t a, const char* what, int line) {
                auto it = entries.find({d.bank, a});
                // A region that repeats its own entry as a seed is no conflict. A seed on another
                // region's entry is reported whichever of the two regions comes first, as seeds
                // are never put into the map.
                if (it == entries.end() || it->second.first == static_cast<int>(ri)) return;
                const region_decl& other = m.regions[it->second.first];
                fail(at(d.file, line), std::string(what) + " " + hex4(a) + " of " + ix.region_names[ri] +
                                           " is an entry of " + ix.region_names[it->second.first] + " (" +
                                           at(other.file, it->second.second) + ")");
            };
            for (const auto& en : d.entries) check(en.address, "entry", en.line);
            // A seed with no line of its own on record is reported at the line of its region.
            for (uint16_t s : d.seeds) check(s, "seed", d.seed_lines.count(s) ? d.seed_lines.at(s) : d.line);
        }
    }

    // Takes a name that nothing declares. While the check data is not marked complete, the names
    // are only gathered and run() turns them into a single note; once it is complete, each mention
    // is a failure at its own place.
    void unknown(const std::string& name, const std::string& where) {
        if (unknown_names.insert(name).second && first_unknown_at.empty()) first_unknown_at = where;
        if (e.complete) fail(where, "no manifest declares \"" + name + "\"");
    }

    void routes() {
        for (const auto& rs : m.routes) {
            std::string w = at(rs.file, rs.line);
            // Stays -1 for a route to nothing and for a name that is not declared. Such a line has
            // no bank to compare with, but its pairs are still indexed below, so duplicates and
            // page counts take them in.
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
                // The first line to route a pair owns it. A later one is reported and left out of
                // the page and stub indexes, so a pair is never counted twice.
                auto [prior, fresh] = ix.routes.emplace(key, &rs);
                if (!fresh) {
                    fail(w, pair_text(rs.bank, a) + " is routed by " + at(prior->second->file, prior->second->line) +
                                " too");
                    return;
                }
                ix.pages[a >> 8].emplace_back(key, &rs);
                // A route from a bank other than the stub's is left out of the stub's pairs, so
                // the pairs of one stub all share its region's bank and differ by address alone.
                // stub_routes() counts on this when it takes the first pair for the lowest
                // address.
                if (rs.target == route_target::stub && !other_bank) ix.stub_routes[rs.name].insert(key);
            });
        }
    }

    // Whether the route line of a pair names the stub or the stub's region
    // (whose routing walk may give the pair to the stub).
    bool routes_to(uint16_t bank, uint16_t a, const std::string& stub, int region) const {
        auto r = ix.routes.find({bank, a});
        if (r == ix.routes.end()) return false;
        const route_spec* rs = r->second;
        return (rs->target == route_target::stub && rs->name == stub) ||
               (rs->target == route_target::region && rs->name == ix.region_names[region]);
    }

    // Where the routes of a stub are known: its name is the lowest of them,
    // and its entry is one of them.
    void stub_routes() {
        for (const auto& [name, info] : ix.stubs) {
            const region_decl& d = m.regions[info.region];
            auto known = ix.stub_routes.find(name);
            uint16_t bank = 0, address = 0;
            bool rule = parse_rule_name(name, "gb_entry", bank, address);
            // This test needs no table: a pair known to be routed below the name breaks the rule
            // however many other routes are still unlisted. For a stub whose name gives 0x4200, a
            // route at 0x41F8 is enough.
            if (rule && known != ix.stub_routes.end() && known->second.begin()->second < address) {
                fail(info.where, name + ": " + hex4(known->second.begin()->second) +
                                     " is routed to it, below its name");
            }
            if (rule && tabled(m, d.bank, address) && !routes_to(d.bank, address, name, info.region)) {
                fail(info.where, name + ": its name address " + hex4(address) + " is not routed to it");
            }
            // When the name gives the entry's own address, the check just above has already judged
            // that address, and a second message would report the same gap twice.
            bool named_after_entry = rule && address == info.entry;
            bool entry_served = routes_to(d.bank, info.entry, name, info.region);
            if (!named_after_entry && tabled(m, d.bank, info.entry) && !entry_served) {
                fail(info.where, name + ": its entry " + hex4(info.entry) + " is not routed to it");
            }
        }
    }

    // Routed pairs and stubs of a page as the route lines give them.
    struct page_count {
        uint64_t pairs = 0;
        std::set<std::string> stubs;
        // Set when at least one pair of the page is routed to a region as a whole. The number of
        // stubs that serve the page is then unknown, so callers skip their stub figures and
        // compare only the pairs.
        bool by_region = false;
        // The size of an address's set is its number of variants, that is, how many banks route
        // that address.
        std::map<uint16_t, std::set<uint16_t>> banks_at;   // address -> banks
    };

    // Without a bank the pairs of all banks count, so one address routed in three banks gives
    // three pairs but one key in banks_at. Pairs routed to nothing are left out.
    page_count count_page(uint32_t page, std::optional<uint16_t> bank) {
        page_count c;
        for (const auto& [key, route] : ix.pages[page]) {
            if ((bank && key.first != *bank) || route->target == route_target::none) continue;
            ++c.pairs;
            c.banks_at[key.second].insert(key.first);
            if (route->target == route_target::region) c.by_region = true;
            else c.stubs.insert(route->name);
        }
        return c;
    }

    // A figure that the line does not give is not checked.
    void compare(const expect_line& l, const std::string& what, uint64_t listed) {
        auto v = l.value(what);
        if (v && *v != listed) {
            fail(l.where(),
                 page_text(l.number) + ": " + what + " " + num(*v) + ", the route lines give " + num(listed));
        }
    }

    void page_line(const expect_line& l) {
        if (!l.page_region.empty()) return page_region_line(l);
        if (l.list_key == "variants-at") return variants_at_line(l);
        if (l.list_key == "banks-at") return banks_at_line(l);
        // No return here, unlike the kinds of line above: a line with a list of routes may carry
        // figures as well, and these are compared further down.
        if (l.list_key == "routes" || l.list_key == "runs") page_stub_list(l);
        bool all = page_tabled(m, l.number);
        if (l.page_bank) {
            // For a line of one bank it is enough that this bank is tabled. Tables are given in
            // whole pages, so the page's first address can stand for the rest of it: 0x4100 for
            // page 0x41.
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
            // Adds 1 for each of the stub's pairs on this page. A region route on the page could
            // add pairs that are not in this set, hence the test of by_region before the
            // comparison.
            for (const auto& key : ix.stub_routes[l.page_stub]) n += (key.second >> 8) == l.number;
            if (!c.by_region) compare(l, "routed", n);
            return;
        }
        compare(l, "pairs", c.pairs);
        if (!c.by_region) compare(l, "stubs", c.stubs.size());
        if (l.list_key == "variants") {
            // Turns the banks of each address into a count of addresses per number of banks. With
            // 0x4000 routed in banks 1 and 2 and 0x4001 in bank 1 only, it holds 1 for two banks
            // and 1 for one bank. A number that does not occur reads as 0.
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

    // Whether every listed address lies on the line's page.
    bool on_page(const expect_line& l, const std::string& subject) {
        for (const auto& r : l.list) {
            if ((r.first >> 8) != l.number || (r.last >> 8) != l.number) {
                // Names the end of the range that is off the page, the first one if both are. The
                // check stops at the first bad range, so a line gives one such message at most.
                uint16_t off = (r.first >> 8) != l.number ? r.first : r.last;
                fail(l.where(), subject + ": " + hex4(off) + " is not on the page");
                return false;
            }
        }
        return true;
    }

    // page <p> stub <s> routes|runs: exactly the stub's addresses of the
    // page. Runs need the image to expand; without it their ends must be
    // routed to the stub and its other addresses lie inside a run.
    void page_stub_list(const expect_line& l) {
        auto it = ix.stubs.find(l.page_stub);
        if (!declared(l, l.page_stub, it != ix.stubs.end())) return;
        const auto& info = it->second;
        const region_decl& d = m.regions[info.region];
        std::string s = page_text(l.number) + " stub " + l.page_stub;
        if (l.list.empty() || !on_page(l, s)) return;
        bool runs = l.list_key == "runs";
        std::set<uint16_t> listed;   // the addresses, or for runs their ends
        uint16_t low = 0xFFFF;
        for (const auto& r : l.list) {
            low = std::min(low, r.first);
            // Of a run only the two ends are known to be instruction starts; which addresses
            // between them are depends on instruction lengths, and so on the image. A plain list
            // is expanded in full.
            if (runs) listed.insert({r.first, r.last});
            else each_address({r}, [&](uint16_t a) { listed.insert(a); });
        }
        auto covered = [&](uint16_t a) {
            return std::any_of(l.list.begin(), l.list.end(),
                               [&](const auto& r) { return r.first <= a && a <= r.last; });
        };
        uint16_t bank = 0, address = 0;
        if (parse_rule_name(l.page_stub, "gb_entry", bank, address)) {
            if (low < address) {
                // An address below the name breaks the naming rule. Otherwise, if the name's
                // address is on this page, it must be the lowest listed: for a name that gives
                // 0x4120, a list that starts at 0x4128 has left 0x4120 out. A name on an earlier
                // page says nothing about where this page's list starts.
                fail(l.where(), s + ": " + hex4(low) + " is routed to it, below its name");
            } else if ((address >> 8) == l.number && low != address) {
                fail(l.where(), s + ": its name address " + hex4(address) + " is not listed");
            }
        }
        if ((info.entry >> 8) == l.number && !covered(info.entry)) {
            fail(l.where(), s + ": its entry " + hex4(info.entry) + " is not listed");
        }
        auto routed = l.value("routed");
        // For runs, `listed` holds just the ends, so its size is not the number of routed
        // addresses and the figure has to wait for the verifier.
        if (routed && !runs && *routed != listed.size()) {
            fail(l.where(), s + ": routed " + num(*routed) + ", the list gives " + num(listed.size()));
        }
        if (!tabled(m, d.bank, static_cast<uint16_t>(l.number << 8))) return;
        for (uint16_t a : listed) {
            if (!routes_to(d.bank, a, l.page_stub, info.region)) {
                fail(l.where(), s + ": " + hex4(a) + " is listed, the route lines route it elsewhere");
            }
        }
        for (const auto& key : ix.stub_routes[l.page_stub]) {
            // The other direction: a pair that route lines give to the stub must be in the list.
            // For runs, lying between two ends is accepted, although the address may turn out to
            // be inside an instruction; expanding the run in the verifier settles that.
            if ((key.second >> 8) == l.number && !(runs ? covered(key.second) : listed.count(key.second))) {
                fail(l.where(), s + ": " + hex4(key.second) + " is routed to it by route lines but not listed");
            }
        }
    }

    // page <p> region <r>: the pairs of the page routed to the region's
    // stubs, as far as they follow without the image.
    void page_region_line(const expect_line& l) {
        auto it = ix.regions.find(l.page_region);
        if (!declared(l, l.page_region, it != ix.regions.end())) return;
        int region = it->second;
        const region_decl& d = m.regions[region];
        std::string s = page_text(l.number) + " region " + l.page_region;
        auto routed = l.value("routed"), stubs = l.value("stubs"), first = l.value("first"), last = l.value("last");
        for (auto a : {first, last}) {
            if (a && (*a >> 8) != l.number) {
                fail(l.where(), s + ": " + hex4(static_cast<uint16_t>(*a)) + " is not on the page");
                return;
            }
        }
        // This has to come before the next check, whose subtraction is unsigned and would wrap to
        // a huge number if first lay above last.
        if (first && last && *first > *last) {
            fail(l.where(), s + ": first " + hex4(static_cast<uint16_t>(*first)) + " lies above last " +
                                hex4(static_cast<uint16_t>(*last)));
            return;
        }
        // The region is of one bank, so an address gives one pair at most. From 0x4110 to 0x411F
        // there is room for 16 pairs, and a figure of 17 cannot be right whatever the image holds.
        if (first && last && routed && *routed > *last - *first + 1) {
            fail(l.where(), s + ": routed " + num(*routed) + ", more than the addresses from first to last");
        }
        // A stub is counted on the page only through a pair routed to it, so there cannot be more
        // stubs than pairs.
        if (stubs && routed && *stubs > *routed) {
            fail(l.where(), s + ": stubs " + num(*stubs) + ", more than its routed pairs");
        }
        if (!tabled(m, d.bank, static_cast<uint16_t>(l.number << 8))) return;
        uint64_t pairs = 0;
        std::set<std::string> used;
        bool by_region = false;
        // Empty until the first pair of the region is found. value_or then supplies that pair's
        // own address, so both bounds start from it and need no special start value.
        std::optional<uint16_t> low, high;
        for (const auto& [key, route] : ix.pages[l.number]) {
            if (key.first != d.bank || route->target == route_target::none) continue;
            if (route->target == route_target::region) {
                if (route->name != l.page_region) continue;
                by_region = true;
            } else {
                auto st = ix.stubs.find(route->name);
                if (st == ix.stubs.end() || st->second.region != region) continue;
                used.insert(route->name);
            }
            ++pairs;
            low = std::min(low.value_or(key.second), key.second);
            high = std::max(high.value_or(key.second), key.second);
        }
        auto cmp = [&](const char* key, std::optional<uint64_t> want, std::optional<uint64_t> built, bool address) {
            // An empty `built` differs from any given figure, so a page on which the region has no
            // pair is reported as "none" when the line names a first or last address.
            if (!want || want == built) return;
            auto text = [&](uint64_t v) { return address ? hex4(static_cast<uint16_t>(v)) : num(v); };
            fail(l.where(), s + ": " + key + " " + text(*want) + ", the route lines give " +
                                (built ? text(*built) : std::string("none")));
        };
        cmp("routed", routed, pairs, false);
        if (!by_region) cmp("stubs", stubs, used.size(), false);
        cmp("first", first, low, true);
        cmp("last", last, high, true);
    }

    // page <p> variants-at <n> <list>: on tabled pages, the route lines give
    // n banks at each listed address.
    void variants_at_line(const expect_line& l) {
        std::string s = page_text(l.number) + " variants-at";
        // If the page is not fully tabled, a bank may still lack its route lines and the number of
        // banks at an address would come out too low, so nothing is compared.
        if (!on_page(l, s) || !page_tabled(m, l.number)) return;
        page_count c = count_page(l.number, std::nullopt);
        uint64_t want = *l.value("banks");
        each_address(l.list, [&](uint16_t a) {
            uint64_t built = c.banks_at.count(a) ? c.banks_at[a].size() : 0;
            if (built != want) {
                fail(l.where(), page_text(l.number) + ": " + hex4(a) + " has " + num(want) +
                                    " routed banks, the route lines give " + num(built));
            }
        });
    }

    // page <p> banks-at <address> <bank>...: the address lies on the page, no
    // absent line takes one of the banks away, and on tabled pages the route
    // lines give exactly these banks.
    void banks_at_line(const expect_line& l) {
        uint16_t address = static_cast<uint16_t>(*l.value("address"));
        std::string s = page_text(l.number) + " banks-at " + hex4(address);
        if ((address >> 8) != l.number) {
            fail(l.where(), s + ": the address is not on the page");
            return;
        }
        std::set<uint16_t> banks = listed_banks(l);
        // This part runs on untabled pages as well, because it sets two statements of the check
        // data against each other and needs no route lines.
        for (const auto& a : e.lines) {
            if (a.subject != expect_subject::absent || !banks.count(static_cast<uint16_t>(a.number))) continue;
            each_address(a.list, [&](uint16_t x) {
                if (x == address) fail(l.where(), s + ": bank " + num(a.number) + " is listed absent at " + a.where());
            });
        }
        if (!page_tabled(m, l.number)) return;
        page_count c = count_page(l.number, std::nullopt);
        if (c.banks_at[address] != banks) {
            fail(l.where(), s + ": banks " + number_list(banks, ' ') + ", the route lines give " +
                                number_list(c.banks_at[address], ' '));
        }
    }

    // The variants-at and banks-at lines of a page together: one number of
    // banks per address, and no more addresses of a number than the page's
    // variants line gives.
    void variants_at_pages() {
        std::map<uint32_t, std::map<uint16_t, std::pair<uint64_t, const expect_line*>>> listed;
        std::map<uint32_t, const expect_line*> histograms;
        for (const auto& l : e.lines) {
            // Lines narrowed to a stub, a bank or a region count only part of the banks at an
            // address and cannot be compared with the figures for the whole page.
            if (l.subject != expect_subject::page || !l.page_stub.empty() || l.page_bank || !l.page_region.empty()) {
                continue;
            }
            if (l.list_key == "variants") histograms[l.number] = &l;
            if (l.list_key == "banks-at") {
                uint16_t a = static_cast<uint16_t>(*l.value("address"));
                // A banks-at line counts as a statement of how many banks there are: one that
                // lists banks 1, 2 and 5 says 3, and has to agree with a variants-at line that
                // gives 3 for the same address.
                listed_number(l, a, listed_banks(l).size(), listed[l.number]);
                continue;
            }
            if (l.list_key != "variants-at") continue;
            uint64_t banks = *l.value("banks");
            each_address(l.list, [&](uint16_t a) { listed_number(l, a, banks, listed[l.number]); });
        }
        for (const auto& [page, addresses] : listed) {
            auto h = histograms.find(page);
            if (h == histograms.end()) continue;
            std::map<uint64_t, uint64_t> counts;
            for (const auto& [a, n] : addresses) ++counts[n.first];
            for (const auto& [key, count] : h->second->histogram) {
                uint64_t banks = 0;
                // Only an excess is wrong, since the lines need not list all addresses. If the
                // histogram gives 10 addresses with 2 banks, 9 listed ones pass and 11 fail.
                if (!parse_number(key, 0xFFFF, banks) || counts[banks] <= count) continue;
                fail(h->second->where(), page_text(page) + ": " + key + " banks at " + num(count) +
                                             " addresses, the variants-at lines list " + num(counts[banks]));
            }
        }
    }

    // One address's number of routed banks, as a line gives it, against what
    // the page's other lines gave.
    void listed_number(const expect_line& l, uint16_t a, uint64_t banks,
                       std::map<uint16_t, std::pair<uint64_t, const expect_line*>>& page) {
        // The first line to name an address sets the number that later ones are held against.
        // Naming it again with the same number is accepted silently.
        auto [prior, fresh] = page.emplace(a, std::make_pair(banks, &l));
        if (!fresh && prior->second.first != banks) {
            fail(l.where(), page_text(l.number) + ": " + hex4(a) + " is listed with " + num(banks) +
                                " routed banks, and with " + num(prior->second.first) + " at " +
                                prior->second.second->where());
        }
    }

    void pages_without_lines() {
        std::set<uint32_t> lined;
        for (const auto& l : e.lines) {
            if (l.subject == expect_subject::page) lined.insert(l.number);
        }
        // Check data without a single page line does not describe pages at all, so no page is
        // asked for one.
        if (lined.empty()) return;
        for (const auto& [page, routes] : ix.pages) {
            // Looks for a pair that really goes somewhere, which also gives the message its place.
            // A page whose route lines all say "none" needs no page line.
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
            // A set, so a unit with several lines is reported once, by run(), as a note or a
            // failure depending on whether the check data is complete.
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
        // Lines of a unit that has no manifest yet are passed over without a word here; the unit's
        // own line is what makes it show up in the notes.
        if (l.scope_unit >= 0 && !m.units.count(l.scope_unit)) return false;
        return declared(l, l.name, exists);
    }

    // A name the line gives that no manifest declares: a note until the
    // check data says the manifest is complete (or the line stands in a
    // written unit's scope).
    bool declared(const expect_line& l, const std::string& name, bool exists) {
        if (!exists) {
            if (l.scope_unit >= 0 || e.complete) fail(l.where(), "\"" + name + "\" is in no manifest");
            else unknown(name, l.where());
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
        if (l.within) {
            address_range window = make_space(image{}, d).window;
            // Testing both ends is enough, as the window is one unbroken range.
            if (!window.contains(l.within->first) || !window.contains(l.within->last)) {
                fail(l.where(), l.name + ": within " + hex4(l.within->first) + "-" + hex4(l.within->last) +
                                    " reaches outside the region's window " + hex4(window.first) + "-" +
                                    hex4(window.last));
            }
        }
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
        // The lowest address the stub is known to serve. It comes from the line's `first` figure,
        // but a complete list overrides it with its own lowest address. It stays empty when the
        // line tells neither, and the name is then not compared.
        std::optional<uint16_t> lowest;
        if (auto first = l.value("first")) lowest = static_cast<uint16_t>(*first);
        if (!l.list.empty() && (complete_list || include)) {
            uint16_t low = std::min_element(l.list.begin(), l.list.end(), [](const auto& x, const auto& y) {
                               return x.first < y.first;
                           })->first;
            if (complete_list) lowest = low;
            // A routes-include list may leave addresses out, so its lowest need not be the name's.
            // For a name that gives 0x4200, an include list from 0x4210 passes and one from 0x41F0
            // fails, while a complete list from 0x4210 fails in the next check.
            if (rule && include && low < address) {
                fail(l.where(), l.name + ": " + hex4(low) + " is routed to it, below its name");
            }
        }
        if (rule && lowest && *lowest != address) {
            fail(l.where(), l.name + ": the lowest address routed to it is " + hex4(*lowest) + ", not its name's");
        }
        // Runs stop here because their addresses cannot be listed without decoding; the verifier
        // expands them.
        if (l.list_key != "routes" && !include) return;
        std::set<uint16_t> listed;
        each_address(l.list, [&](uint16_t a) { listed.insert(a); });
        if (!include && !listed.count(info.entry)) {
            fail(l.where(), l.name + ": its entry " + hex4(info.entry) + " is not among its routes");
        }
        // On tabled pages the route lines must say the same.
        for (uint16_t a : listed) {
            if (tabled(m, d.bank, a) && !routes_to(d.bank, a, l.name, info.region)) {
                fail(l.where(), l.name + ": " + hex4(a) + " is listed, the route lines route it elsewhere");
            }
        }
        for (const auto& key : ix.stub_routes[l.name]) {
            // With routes-include the stub may have other routes, so a pair missing from the list
            // is no contradiction.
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
            // A route line that sends the pair to nothing agrees with an absent line; only a real
            // target contradicts it.
            if (r != ix.routes.end() && r->second->target != route_target::none) {
                fail(l.where(), pair_text(static_cast<uint16_t>(l.number), a) + " is listed absent but routed at " +
                                    at(r->second->file, r->second->line));
            }
        });
    }

    // The order matters: names() fills the regions and stubs that the later passes look up, and
    // routes() fills the pair indexes that stub_routes(), the page passes and the single lines
    // read. The notes come last, when the unknown names of routes and check data have both been
    // gathered.
    check_result run() {
        names();
        windows();
        foreign_starts();
        routes();
        stub_routes();
        pages_without_lines();
        variants_at_pages();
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
    // Filled by page_routes() on first use, not by run().
    std::map<uint32_t, std::vector<std::pair<route_key, int>>> routes_by_page;   // built routes, by page

    // Both values share one type T, so callers bring them to the same type first, for example by
    // wrapping a literal in std::string or a zero in uint64_t. Equal values leave no trace; a
    // difference becomes one line of text.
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
        // Goes by the keys of the line, so a built key that the line does not mention is not
        // reported, and a key that was never built counts as 0.
        for (const auto& [key, count] : l.histogram) {
            auto it = built.find(key);
            diff(subject + " " + l.list_key + " " + key, count, it == built.end() ? uint64_t(0) : it->second);
        }
    }

    // Transfer-form counts of regions' JR, JP, CALL and RST cases, as the
    // rules give them before the backward rule.
    void count_transfers(const region& r, const std::map<uint16_t, instruction>& cases,
                         std::map<std::string, uint64_t>& counts) {
        for (const auto& [a, ins] : cases) {
            if (!ins.transfers()) continue;
            // Uses the intended form, not the final one, so a jump that the backward rule
            // downgrades is still counted as what it was meant to be. Those sites are compared one
            // by one under "backward".
            transfer_decision d = decide_transfer(p, r, ins);
            const char* form = d.intended == transfer_form::go_to ? "goto"
                               : d.intended == transfer_form::ret ? "return"
                                                                  : "call";
            // Each transfer is counted twice on purpose, under its form and under its class and
            // form, so a line may ask for either. An unchecked call counts as "call" and once more
            // as "unchecked".
            ++counts[form];
            ++counts[std::string(instruction_class(ins)) + "." + form];
            if (d.intended == transfer_form::call_unchecked) ++counts["unchecked"];
        }
    }

    // Adds to each key of an opcode histogram (once, however often the line
    // gives it) the cases whose opcode is one of its terms.
    static void count_opcodes(const std::map<uint16_t, instruction>& cases, const expect_line& l,
                              std::map<std::string, uint64_t>& counts) {
        // Counting the cases by opcode once keeps the loop over keys short, as each key then walks
        // the distinct opcodes and not all the cases.
        std::map<uint16_t, uint64_t> by_opcode;
        for (const auto& [a, ins] : cases) ++by_opcode[opcode_number(ins)];
        // The counts are added up over regions, so a key that the line gives twice would be added
        // twice without this set.
        std::set<std::string> keys;
        for (const auto& [key, count] : l.histogram) keys.insert(key);
        for (const auto& key : keys) {
            std::vector<address_range> terms;
            opcode_terms(key, terms);
            uint64_t n = 0;
            for (const auto& [op, c] : by_opcode) {
                // any_of adds an opcode once even when two terms of the key overlap on it.
                bool in = std::any_of(terms.begin(), terms.end(), [&](const auto& t) { return t.contains(op); });
                if (in) n += c;
            }
            counts[key] += n;
        }
    }

    // Adds the cases (of region `r`) to the counts of the line's histogram:
    // by class, opcode or transfer form.
    void count_histogram(const expect_line& l, const region& r, const std::map<uint16_t, instruction>& cases,
                         std::map<std::string, uint64_t>& counts) {
        if (l.list_key == "classes") {
            for (const auto& [a, ins] : cases) ++counts[instruction_class(ins)];
        } else if (l.list_key == "opcodes") {
            count_opcodes(cases, l, counts);
        } else if (l.list_key == "transfers") {
            count_transfers(r, cases, counts);
        }
    }

    void region_line(const expect_line& l) {
        auto it = p.region_names.find(l.name);
        if (it == p.region_names.end()) {
            out.push_back("region " + l.name + ": expected, not in the manifest");
            return;
        }
        const region& r = p.regions[it->second];
        std::string s = "region " + l.name;
        // The figures that count cases count those of the line's range only.
        std::map<uint16_t, instruction> scoped;
        if (l.within) {
            s += " within " + hex4(l.within->first) + "-" + hex4(l.within->last);
            // lower_bound and upper_bound together take in both ends of the range: a case that
            // starts exactly at the last address is still counted.
            scoped.insert(r.cases.lower_bound(l.within->first), r.cases.upper_bound(l.within->last));
        }
        // Refers to one of the two maps without a copy. The figures for stubs, seeds and routed
        // pairs below do not use it and count the whole region even when the line has a range.
        const std::map<uint16_t, instruction>& cases = l.within ? scoped : r.cases;
        figure(l, s, "bank", r.space.bank);
        figure(l, s, "cases", cases.size());
        figure(l, s, "stubs", r.stubs.size());
        figure(l, s, "seeds", r.decl.seeds.size());
        uint64_t routed = 0;
        for (int st : r.stubs) routed += p.stubs[st].routed.size();
        figure(l, s, "routed", routed);
        uint64_t overlapping = 0;
        uint32_t end = 0;
        for (const auto& [a, ins] : r.cases) {
            // A case overlaps when it starts before the end of an earlier one. A 3-byte
            // instruction at 0x4000 sets the end to 0x4003, so a case at 0x4001 counts and one at
            // 0x4003 does not. The loop walks the whole region, so that an instruction which
            // begins before the line's range and reaches into it is noticed too.
            if (a < end && cases.count(a)) ++overlapping;
            end = std::max(end, uint32_t(a) + ins.length);
        }
        figure(l, s, "overlapping", overlapping);
        if (l.span && !cases.empty()) {
            // The span goes from the start of the first case to the start of the last one, not to
            // the last case's final byte.
            diff(s + " span", hex4(l.span->first) + "-" + hex4(l.span->last),
                 hex4(cases.begin()->first) + "-" + hex4(cases.rbegin()->first));
        }
        std::map<std::string, uint64_t> counts;
        count_histogram(l, r, cases, counts);
        if (!counts.empty() || !l.histogram.empty()) histogram(l, s, counts);
        bool want = l.list_key == "cases-at";
        if (want || l.list_key == "no-cases-at") {
            // One loop serves both kinds of list: for cases-at a missing case is the difference,
            // for no-cases-at a present one.
            each_address(l.list, [&](uint16_t a) {
                if (r.cases.count(a) != want) diff(s + " case at " + hex4(a), yes_no(want), yes_no(!want));
            });
        }
    }

    // The addresses of decode runs in the region's bytes; subject names the
    // line in the difference of a run that misses its end.
    std::set<uint16_t> expand_runs(const region& r, const expect_line& l, const std::string& subject) {
        std::set<uint16_t> set;
        for (const auto& run : l.list) {
            uint32_t a = run.first;
            // Steps from instruction to instruction: for a run 0x4000-0x4003 with lengths 1 and 2
            // the set gets 0x4000, 0x4001 and 0x4003. Bytes that do not decode end the walk early.
            while (a < run.last) {
                set.insert(static_cast<uint16_t>(a));
                auto ins = decode(r.space, static_cast<uint16_t>(a));
                if (!ins) break;
                a += ins->length;
            }
            // Holds both when decoding stopped short and when an instruction stepped over the end,
            // as a 3-byte one at 0x4002 does for a run that ends at 0x4003. The end is added to
            // the set even so, and compare_routes() still checks it.
            if (a != run.last) {
                out.push_back(subject + " run " + hex4(run.first) + "-" + hex4(run.last) +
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
        // front() and back() need at least one route. They serve as the lowest and highest
        // address, which relies on `routed` being in ascending order.
        if (!st.routed.empty()) {
            figure(l, s, "first", st.routed.front());
            figure(l, s, "last", st.routed.back());
        }
        bool include = l.list_key == "routes-include";
        if (l.list_key != "routes" && l.list_key != "runs" && !include) return;
        compare_routes(l, s, st, std::set<uint16_t>(st.routed.begin(), st.routed.end()), include);
    }

    // A stub's listed routes (addresses, or decode runs) against the built
    // ones; include: the stub may have others.
    void compare_routes(const expect_line& l, const std::string& s, const stub& st, const std::set<uint16_t>& built,
                        bool include) {
        const region& r = p.regions[st.region];
        std::set<uint16_t> listed;
        if (l.list_key == "runs") listed = expand_runs(r, l, s);
        else each_address(l.list, [&](uint16_t a) { listed.insert(a); });
        for (uint16_t a : listed) {
            if (!built.count(a)) {
                // The message tells where the pair went instead, which is quicker to act on than
                // the bare absence.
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
        // A negative number means that no stub has the pair.
        int s = p.routed_stub(bank, a);
        return s < 0 ? "routed nowhere" : "routed to " + p.stubs[s].name;
    }

    // page <p> stub <s> routes|runs: the stub's built routes on the page.
    bool page_stub_list(const expect_line& l, const std::string& s) {
        auto it = p.stub_names.find(l.page_stub);
        if (it == p.stub_names.end()) {
            out.push_back(s + ": expected, not in the manifest");
            return false;
        }
        const stub& st = p.stubs[it->second];
        std::set<uint16_t> built;
        for (uint16_t a : st.routed) {
            if ((a >> 8) == l.number) built.insert(a);
        }
        compare_routes(l, s, st, built, false);
        return true;
    }

    // page <p> region <r>: the pairs of the page routed to the region's stubs.
    void page_region_line(const expect_line& l) {
        std::string s = page_text(l.number) + " region " + l.page_region;
        auto it = p.region_names.find(l.page_region);
        if (it == p.region_names.end()) {
            out.push_back(s + ": expected, not in the manifest");
            return;
        }
        uint64_t pairs = 0;
        std::set<int> stubs;
        std::vector<uint16_t> addresses;
        for (const auto& [key, st] : page_routes(l.number)) {
            if (p.stubs[st].region != it->second) continue;
            ++pairs;
            stubs.insert(st);
            addresses.push_back(key.second);
        }
        figure(l, s, "routed", pairs);
        figure(l, s, "stubs", stubs.size());
        auto bound = [&](const char* key, bool lowest) {
            auto v = l.value(key);
            if (!v) return;
            // The bounds are compared as texts, so that "none" can stand on the built side when
            // the region has no pair on the page.
            std::string built = "none";
            if (!addresses.empty()) {
                built = hex4(lowest ? *std::min_element(addresses.begin(), addresses.end())
                                    : *std::max_element(addresses.begin(), addresses.end()));
            }
            diff(s + " " + key, hex4(static_cast<uint16_t>(*v)), built);
        };
        bound("first", true);
        bound("last", false);
    }

    // The built routes of a page.
    const std::vector<std::pair<route_key, int>>& page_routes(uint32_t page) {
        // Sorts the built routes by page once, at the first request, and reuses the result. The
        // returned reference stays good while other pages are asked for, because inserting into a
        // std::map does not move its elements.
        if (routes_by_page.empty()) {
            for (const auto& [key, st] : p.routes) routes_by_page[key.second >> 8].emplace_back(key, st);
        }
        return routes_by_page[page];
    }

    void page_line(const expect_line& l) {
        if (!l.page_region.empty()) return page_region_line(l);
        if (l.list_key == "banks-at") {
            uint16_t address = static_cast<uint16_t>(*l.value("address"));
            std::set<uint16_t> built;
            for (const auto& [key, st] : page_routes(l.number)) {
                if (key.second == address) built.insert(key.first);
            }
            diff(page_text(l.number) + " banks at " + hex4(address), number_list(listed_banks(l), ' '),
                 number_list(built, ' '));
            return;
        }
        if (l.list_key == "variants-at") {
            std::map<uint16_t, uint64_t> banks;
            // A pair has one built route, so each one found at an address adds exactly one bank.
            // An address with no route reads as 0 below.
            for (const auto& [key, st] : page_routes(l.number)) ++banks[key.second];
            each_address(l.list, [&](uint16_t a) {
                diff(page_text(l.number) + " variants at " + hex4(a), *l.value("banks"), banks[a]);
            });
            return;
        }
        std::string s = page_text(l.number) + (l.page_bank ? " bank " + std::to_string(*l.page_bank) : "") +
                        (l.page_stub.empty() ? "" : " stub " + l.page_stub);
        bool list = l.list_key == "routes" || l.list_key == "runs";
        if (list && !page_stub_list(l, s)) return;
        uint64_t pairs = 0;
        std::set<int> stubs, regions;
        std::map<uint16_t, std::set<uint16_t>> banks_here;
        for (const auto& [key, st] : page_routes(l.number)) {
            if (l.page_bank && key.first != *l.page_bank) continue;
            if (!l.page_stub.empty() && p.stubs[st].name != l.page_stub) continue;
            ++pairs;
            stubs.insert(st);
            regions.insert(p.stubs[st].region);
            banks_here[key.second].insert(key.first);
        }
        // The same count goes by two keys; a line is checked under whichever it gives.
        figure(l, s, "pairs", pairs);
        figure(l, s, "routed", pairs);
        figure(l, s, "stubs", stubs.size());
        figure(l, s, "regions", regions.size());
        if (l.list_key == "variants") {
            std::map<std::string, uint64_t> hist;
            for (const auto& [a, banks] : banks_here) ++hist[std::to_string(banks.size())];
            histogram(l, s, hist);
        }
    }

    void unit_line(const expect_line& l) {
        int unit = static_cast<int>(l.number);
        // A unit with no translation is skipped silently, as self_check() has already given the
        // note or the failure for it.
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
            count_histogram(l, r, r.cases, counts);
        }
        figure(l, s, "regions", regions);
        figure(l, s, "stubs", stubs);
        figure(l, s, "cases", cases);
        figure(l, s, "seeds", seeds);
        if (!l.list_key.empty()) histogram(l, s, counts);
    }

    void absent_line(const expect_line& l) {
        each_address(l.list, [&](uint16_t a) {
            uint16_t bank = static_cast<uint16_t>(l.number);
            // Asks the built routes, so it also catches a pair that a region's walk gave to a stub
            // without a route line that names the stub.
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
            // Known differences under a unit that is not written yet would all come out as "built
            // none", so they are left out along with their unit.
            bool unit_written = l.scope_unit < 0 || p.units.count(l.scope_unit);
            if (l.subject != expect_subject::known || l.name != kind || !unit_written) continue;
            each_address(l.list, [&](uint16_t a) { listed.insert({static_cast<uint16_t>(l.number), a}); });
            if (l.region_ref.empty()) continue;
            auto r = p.region_names.find(l.region_ref);
            if (r != p.region_names.end()) whole_regions.insert(r->second);
            else out.push_back("known " + kind + " region " + l.region_ref + ": expected, not in the manifest");
        }
        for (const auto& [key, region] : built) {
            // A built difference is excused by its own pair or by its region being named whole.
            // For kinds whose region is -1 the second way never applies, and each pair has to be
            // listed.
            if (!listed.count(key) && !whole_regions.count(region)) {
                out.push_back(pair_text(key.first, key.second) + " " + kind + ": expected no difference, built one");
            }
        }
        for (const auto& key : listed) {
            // A listed difference that no longer occurs is reported too, so the list cannot keep
            // stale entries. A region named whole is not held to this and may have none.
            if (!built.count(key)) {
                out.push_back(pair_text(key.first, key.second) + " " + kind +
                              ": expected a known difference, built none");
            }
        }
    }

    static std::map<route_key, int> with_regions(const std::set<route_key>& keys) {
        std::map<route_key, int> out;
        // These sets do not record the region, and -1 matches no region number.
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
                // Gathers the downgraded jumps before the lines are read, since known("backward")
                // compares this whole map with the check data at the end.
                if (!ins.jumps() || !decide_transfer(p, r, ins).downgraded) continue;
                downgraded[{r.space.bank, a}] = static_cast<int>(ri);
            }
        }
        for (const auto& l : e.lines) {
            bool unit_written = l.scope_unit < 0 || p.units.count(l.scope_unit);
            switch (l.subject) {
            case expect_subject::page:
                // Until the check data is complete, an untabled page may lack routes of regions
                // still to be written, and its figures would differ for that reason alone.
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
        // The known lines are handled here and not in the switch, because each kind is compared as
        // one set over all its lines.
        known("backward", downgraded);
        known("added-case", with_regions(p.added_cases));
        known("no-route", with_regions(p.dropped_routes));
        naming_rule();
        return out;
    }
};

}  // namespace

check_result self_check(const manifest& m, const expect_data& e) {
    // The values go by the order of the members: the index is built on the same manifest, and the
    // results and unknown names start empty.
    self_checker c{m, e, manifest_index(m), {}, {}, {}};
    return c.run();
}

std::vector<std::string> verify(const program& p, const manifest& m, const expect_data& e) {
    verifier v{p, m, e, {}, {}, {}};
    return v.run();
}

// Gives one text row per unit with built cases or an expected figure, in ascending order, and a
// row with the totals.
std::vector<std::string> case_table(const program& p, const expect_data& e) {
    std::map<int, uint64_t> built, expected;
    for (const auto& r : p.regions) built[r.decl.unit] += r.cases.size();
    for (const auto& l : e.lines) {
        if (l.subject == expect_subject::unit && l.value("cases")) expected[static_cast<int>(l.number)] = *l.value("cases");
    }
    std::set<int> units;
    for (const auto& [u, n] : built) units.insert(u);
    for (const auto& [u, n] : expected) units.insert(u);
    auto row = [](const std::string& unit, uint64_t b, std::optional<uint64_t> x) {
        char text[96];
        // The percentage needs an expected figure other than 0, or it would divide by zero. So 50
        // built of 200 expected shows 25.0%, an expected 0 shows "0" without a percentage, and a
        // unit with no figure shows "-".
        if (x && *x) {
            std::snprintf(text, sizeof text, "%6s %8llu %8llu %6.1f%%", unit.c_str(), static_cast<unsigned long long>(b),
                          static_cast<unsigned long long>(*x), 100.0 * static_cast<double>(b) / static_cast<double>(*x));
        } else {
            std::snprintf(text, sizeof text, "%6s %8llu %8s", unit.c_str(), static_cast<unsigned long long>(b),
                          x ? "0" : "-");
        }
        return std::string(text);
    };
    std::vector<std::string> out{"  unit    built expected"};
    uint64_t total_built = 0, total_expected = 0;
    for (int u : units) {
        auto x = expected.find(u);
        std::optional<uint64_t> want;
        if (x != expected.end()) want = x->second;
        // built[u] adds a 0 for a unit that is only expected, so it still gets its row.
        out.push_back(row(std::to_string(u), built[u], want));
        total_built += built[u];
        // A unit without an expected figure adds its cases to the built total and nothing to the
        // expected one.
        total_expected += want.value_or(0);
    }
    out.push_back(row("total", total_built, total_expected));
    return out;
}

}  // namespace rc
