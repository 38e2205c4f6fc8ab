// Manifest parser: one directive per line, "#" starts a comment.
#include "manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rc {
namespace {

// The forward declaration lets option_fn name the parser before its body, because the option
// handlers take the parser to report errors through it while parser::option calls those handlers
// through the table below.
struct parser;
using option_fn = bool (*)(parser&, region_decl&, const std::string&);

// State of one text while its lines are read one after another. Directives depend on what came
// before: "unit" sets the unit for the regions after it, "region" opens a region that later lines
// fill, and "end" closes it. The three references are borrowed from parse_manifest's caller and
// must outlive the parser. Results go straight into the manifest, so a failed parse leaves it
// partly filled.
struct parser {
    const std::string& file;
    manifest& out;
    std::string& error;
    // Set by parse_manifest before each parse_line, so that fail() and the stored declarations
    // carry the right line.
    int line = 0;
    region_decl* region = nullptr;   // the open region, between "region" and "end"
    // Stays at -1 until the first "unit" line, and parse_region refuses to open a region before
    // then. Each text gets a new parser, so a unit does not carry over from one manifest file to
    // the next.
    int unit = -1;

    // Returns false in every case, so that a caller can report and give up in one statement:
    // return fail(...).
    bool fail(const std::string& message) {
        error = file + ":" + std::to_string(line) + ": " + message;
        return false;
    }

    // The limit given to parse_number is what makes the narrowing cast lossless; the value is left
    // alone on failure.
    bool address(const std::string& word, uint16_t& value) {
        uint64_t v = 0;
        if (!parse_number(word, 0xFFFF, v)) return fail("bad address \"" + word + "\"");
        value = static_cast<uint16_t>(v);
        return true;
    }

    // Bank numbers go up to 0x1FF, the 512 banks of an MBC5, so they need nine bits and do not fit
    // a uint8_t.
    bool bank(const std::string& word, uint16_t& value) {
        uint64_t v = 0;
        if (!parse_number(word, 0x1FF, v)) return fail("bad bank \"" + word + "\"");
        value = static_cast<uint16_t>(v);
        return true;
    }

    bool range(const std::string& word, address_range& r) {
        if (parse_range(word, r)) return true;
        return fail("bad range \"" + word + "\"");
    }

    // Reads the words from index `from` to the end. With nothing there it succeeds and inserts
    // nothing, so directives that need at least one address check the word count first. Addresses
    // before a bad word stay inserted.
    bool addresses(const std::vector<std::string>& w, size_t from, std::set<uint16_t>& into) {
        for (size_t i = from; i < w.size(); ++i) {
            uint16_t a = 0;
            if (!address(w[i], a)) return false;
            into.insert(a);
        }
        return true;
    }

    // Serves "end" and also the directives that are legal only between "region" and "end", giving
    // them a clearer message than "unknown directive".
    bool need_region(const std::string& directive) {
        if (!region) return fail("\"" + directive + "\" outside a region");
        return true;
    }

    bool option(const std::string& key, const std::string& value);
    bool parse_region(const std::vector<std::string>& w);
    bool parse_region_line(const std::vector<std::string>& w);
    bool parse_route(const std::vector<std::string>& w);
    bool parse_table(const std::vector<std::string>& w);
    bool parse_unit(const std::vector<std::string>& w);
    bool parse_line(const std::vector<std::string>& w);
};

// One word from a fixed set of choices.
template <typename T>
bool choose(parser& p, const std::string& key, const std::string& value,
            std::initializer_list<std::pair<const char*, T>> choices, T& out) {
    // Collects the choices already passed over, so when the loop runs out it holds the full list
    // for the error message. On failure `out` keeps its value.
    std::string names;
    for (const auto& [name, v] : choices) {
        if (value == name) {
            out = v;
            return true;
        }
        names += names.empty() ? std::string("\"") + name + "\"" : std::string(", \"") + name + "\"";
    }
    return p.fail("\"" + key + "\" is one of " + names + ", not \"" + value + "\"");
}

// An option of two words, the first meaning true.
bool two_words(parser& p, const std::string& key, const std::string& value, const char* yes, const char* no,
               std::optional<bool>& out) {
    // The word goes through a local first, so the optional stays unset unless the word was valid;
    // an unset optional means "use the default" in region_decl::policy.
    bool v = false;
    if (!choose<bool>(p, key, value, {{yes, true}, {no, false}}, v)) return false;
    out = v;
    return true;
}

bool yes_no(parser& p, const std::string& key, const std::string& value, std::optional<bool>& out) {
    return two_words(p, key, value, "yes", "no", out);
}

// A comma list of named bits.
bool bit_list(parser& p, const std::string& key, const std::string& value,
              std::initializer_list<std::pair<const char*, uint8_t>> bits, uint8_t& out) {
    // Starts from zero, so giving the option again replaces the earlier bits instead of adding to
    // them.
    out = 0;
    std::stringstream items(value);
    for (std::string item; std::getline(items, item, ',');) {
        uint8_t bit = 0;
        // Each item must match a name exactly; an empty item between two commas matches none and
        // fails. For example "jump,call" ORs the two bits together.
        if (!choose<uint8_t>(p, key, item, bits, bit)) return false;
        out |= bit;
    }
    return true;
}

bool opt_name(parser&, region_decl& r, const std::string& v) {
    r.name = v;
    return true;
}
bool opt_kind(parser& p, region_decl& r, const std::string& v) {
    return choose<region_kind>(p, "kind", v,
                               {{"ordinary", region_kind::ordinary},
                                {"mega", region_kind::mega},
                                {"placeholder", region_kind::placeholder}},
                               r.kind);
}
bool opt_walk(parser& p, region_decl& r, const std::string& v) {
    return choose<walk_kind>(p, "walk", v,
                             {{"closure", walk_kind::closure},
                              {"owner", walk_kind::owner},
                              {"two-phase", walk_kind::two_phase},
                              {"chains", walk_kind::chains}},
                             r.walk);
}
bool opt_window(parser& p, region_decl& r, const std::string& v) {
    address_range w;
    if (!p.range(v, w)) return false;
    r.window = w;
    return true;
}
// Three single words set both the contexts and whether the code goes on: "case" is all contexts
// and goes on, "end" is all contexts without going on, "stop" is no context at all. Any other
// value is read as a comma list of contexts, such as "start,jump", which does not go on.
bool opt_unused(parser& p, region_decl& r, const std::string& v) {
    if (v == "case") r.unused = {reach_all, true};
    else if (v == "end") r.unused = {reach_all, false};
    else if (v == "stop") r.unused = {0, false};
    else {
        r.unused.goes_on = false;
        return bit_list(p, "unused", v,
                        {{"start", reach_start}, {"jump", reach_jump}, {"call", reach_call},
                         {"rst", reach_rst}, {"fall", reach_fall}},
                        r.unused.contexts);
    }
    return true;
}
bool opt_unused_block(parser& p, region_decl& r, const std::string& v) {
    return choose<unused_block>(p, "unused-block", v,
                                {{"message", unused_block::message}, {"lockup", unused_block::lockup}},
                                r.unused_kind);
}
bool opt_default_case(parser& p, region_decl& r, const std::string& v) {
    return choose<default_case>(p, "default-case", v, {{"first", default_case::first}, {"return", default_case::ret}},
                                r.default_kind);
}
// Unlike the policy options this field is a plain bool, so the optional is only a carrier for
// yes_no and is unwrapped once it is known to be set.
bool opt_discover(parser& p, region_decl& r, const std::string& v) {
    std::optional<bool> d;
    if (!yes_no(p, "discover", v, d)) return false;
    r.discover = *d;
    return true;
}
bool opt_link(parser& p, region_decl& r, const std::string& v) {
    return yes_no(p, "link", v, r.options.link);
}
// "none" stores a zero, which differs from leaving the option out: policy() applies a stored zero,
// but keeps its default when nothing was stored.
bool opt_nest(parser& p, region_decl& r, const std::string& v) {
    uint8_t bits = 0;
    if (v != "none" && !bit_list(p, "nest", v, {{"jump", nest_jump}, {"call", nest_call}, {"rst", nest_rst}}, bits)) {
        return false;
    }
    r.options.nest = bits;
    return true;
}
// One setting for two policy fields: policy() copies it to both the jump and the call target.
bool opt_target(parser& p, region_decl& r, const std::string& v) {
    return two_words(p, "target", v, "entry", "routed", r.options.target_entry);
}
bool opt_own_entry(parser& p, region_decl& r, const std::string& v) {
    return two_words(p, "own-entry", v, "call", "return", r.options.own_entry_calls);
}
bool opt_jump_check(parser& p, region_decl& r, const std::string& v) {
    return two_words(p, "jump-check", v, "single-step", "safepoint", r.options.jump_single_step);
}
bool opt_route_walk(parser& p, region_decl& r, const std::string& v) {
    return choose<route_walk>(p, "route-walk", v,
                              {{"jumps", route_walk::jumps},
                               {"calls", route_walk::calls},
                               {"calls-rst", route_walk::calls_rst},
                               {"queue", route_walk::queue},
                               {"nearest", route_walk::nearest}},
                              r.routing);
}

// Looked up from two places: the key and value pairs on a "region" line, and lines of their own
// inside the region. An entry added here works in both forms. parse_region_line tests its own
// directives first, so an option that shared a name with one of them could not be reached as a
// line.
const std::map<std::string, option_fn> region_options = {
    {"name", opt_name},         {"kind", opt_kind},
    {"walk", opt_walk},         {"window", opt_window},
    {"unused", opt_unused},     {"unused-block", opt_unused_block},
    {"discover", opt_discover}, {"link", opt_link},
    {"nest", opt_nest},         {"target", opt_target},
    {"own-entry", opt_own_entry}, {"jump-check", opt_jump_check},
    {"route-walk", opt_route_walk}, {"default-case", opt_default_case},
};

// Needs an open region, since it dereferences the pointer without a test; parse_region and
// parse_region_line both call it only while one is open.
bool parser::option(const std::string& key, const std::string& value) {
    auto it = region_options.find(key);
    if (it == region_options.end()) return fail("unknown region option \"" + key + "\"");
    return it->second(*this, *region, value);
}

// Opens a region and leaves it open for the lines that follow, until "end" clears the pointer. The
// checks come before emplace_back, so a misplaced "region" or a bad bank adds nothing.
bool parser::parse_region(const std::vector<std::string>& w) {
    if (unit < 0) return fail("\"region\" before any \"unit\"");
    if (region) return fail("\"region\" inside a region (missing \"end\")");
    if (w.size() < 2) return fail("\"region\" needs a bank");
    uint16_t b = 0;
    if (!bank(w[1], b)) return false;
    out.regions.emplace_back();
    region = &out.regions.back();
    region->unit = unit;
    region->bank = b;
    // Besides serving later messages, this is the line parse_manifest names when the text ends
    // with the region still open.
    region->line = line;
    region->file = file;
    // Options follow the bank in pairs: in "region 3 name a kind mega" the keys are at words 2 and
    // 4. A key without a partner is an error.
    for (size_t i = 2; i < w.size(); i += 2) {
        if (i + 1 >= w.size()) return fail("\"" + w[i] + "\" needs a value");
        if (!option(w[i], w[i + 1])) return false;
    }
    return true;
}

// Handles the lines between "region" and "end"; parse_line sends them here only while a region is
// open, so the pointer is used without a check.
bool parser::parse_region_line(const std::vector<std::string>& w) {
    const std::string& d = w[0];
    if (d == "entry") {
        if (w.size() != 2 && !(w.size() == 4 && w[2] == "stub")) return fail("usage: entry <address> [stub <name>]");
        entry_spec e;
        if (!address(w[1], e.address)) return false;
        if (w.size() == 4) e.stub_name = w[3];
        e.line = line;
        region->entries.push_back(e);
        return true;
    }
    if (d == "seed" || d == "return-target") {
        // The set sorts the addresses of one line and drops repeats within it before they are
        // added to the region.
        std::set<uint16_t> list;
        if (w.size() < 2) return fail("\"" + d + "\" needs addresses");
        if (!addresses(w, 1, list)) return false;
        if (d == "seed") {
            region->seeds.insert(region->seeds.end(), list.begin(), list.end());
            for (uint16_t a : list) region->seed_lines.emplace(a, line);
        } else {
            region->return_targets.insert(list.begin(), list.end());
        }
        return true;
    }
    if (d == "chain" || d == "exclude") {
        if (w.size() < 2) return fail("\"" + d + "\" needs ranges");
        for (size_t i = 1; i < w.size(); ++i) {
            address_range r;
            if (!range(w[i], r)) return false;
            (d == "chain" ? region->chains : region->excludes).push_back(r);
        }
        return true;
    }
    if (d == "stop-at") {
        if (w.size() < 2) return fail("\"stop-at\" needs region names or \"bank\"");
        for (size_t i = 1; i < w.size(); ++i) {
            // "bank" is a reserved word here and sets a flag, so a region of that name cannot be
            // listed.
            if (w[i] == "bank") region->stop_at_bank = true;
            else region->stop_at.push_back(w[i]);
        }
        return true;
    }
    if (d == "transfer") {
        if (w.size() != 3) return fail("usage: transfer <site> goto|call|call-unchecked|return");
        uint16_t site = 0;
        // The automatic form has no word in the manifest; it only initialises the variable, which
        // choose overwrites or the line fails.
        transfer_form form = transfer_form::automatic;
        if (!address(w[1], site) ||
            !choose<transfer_form>(*this, "transfer", w[2],
                                   {{"goto", transfer_form::go_to},
                                    {"call", transfer_form::call},
                                    {"call-unchecked", transfer_form::call_unchecked},
                                    {"return", transfer_form::ret}},
                                   form)) {
            return false;
        }
        // Assignment through the index means a second "transfer" for the same site replaces the
        // first, and its line number with it.
        region->transfers[site] = form;
        region->transfer_lines[site] = line;
        return true;
    }
    if (d == "hram") {
        if (w.size() < 3) return fail("usage: hram <address> <byte>...");
        uint16_t base = 0;
        if (!address(w[1], base)) return false;
        // 0xFFFF is left out because it is the interrupt enable register, not high RAM.
        if (base < 0xFF80 || base > 0xFFFE) return fail("high-RAM code must start in 0xFF80-0xFFFE");
        // The first two words are the directive and the address, so w.size() - 2 is the byte count
        // and the sum is one past the last byte. From 0xFF80, 127 bytes give 0xFFFF and end at
        // 0xFFFE, which is accepted; 128 bytes give 0x10000 and are refused.
        if (base + (w.size() - 2) > 0xFFFF) return fail("high-RAM code runs past 0xFFFE");
        region->hram_base = base;
        // A later "hram" line in the same region replaces the earlier bytes instead of appending
        // to them.
        region->hram_bytes.clear();
        for (size_t i = 2; i < w.size(); ++i) {
            uint64_t b = 0;
            // Bytes are written as exactly two hex digits without a prefix, so "0x" is put in
            // front before parsing: "3E" becomes 0x3E. The length test refuses "3" and "03E",
            // which would otherwise parse.
            if (!parse_number("0x" + w[i], 0xFF, b) || w[i].size() != 2) return fail("bad byte \"" + w[i] + "\"");
            region->hram_bytes.push_back(static_cast<uint8_t>(b));
        }
        return true;
    }
    if (region_options.count(d)) {
        if (w.size() != 2) return fail("\"" + d + "\" needs one value");
        return option(d, w[1]);
    }
    return fail("unknown directive \"" + d + "\" in a region");
}

// route <bank> <range>... <stub> | region <name> | none
bool parser::parse_route(const std::vector<std::string>& w) {
    if (region) return fail("\"route\" inside a region");
    route_spec r;
    // The target is read from the end of the line, because the number of ranges varies. "route 1
    // 0x4000-0x4FFF region a" has five words and gives last = 3, so only word 2 is a range. Lines
    // too short to hold a bank, a range and a target leave last below 3 and get the usage message.
    size_t last = w.size();   // one past the last range
    if (w.size() >= 4 && w[w.size() - 2] == "region") {
        r.target = route_target::region;
        r.name = w.back();
        last = w.size() - 2;
    } else if (w.size() >= 3) {
        // "none" is reserved and cannot be the name of a stub here; the route is then stored
        // without a name.
        r.target = w.back() == "none" ? route_target::none : route_target::stub;
        if (r.target == route_target::stub) r.name = w.back();
        last = w.size() - 1;
    }
    if (last < 3) return fail("usage: route <bank> <range>... <stub>|region <name>|none");
    if (!bank(w[1], r.bank)) return false;
    for (size_t i = 2; i < last; ++i) {
        address_range a;
        if (!range(w[i], a)) return false;
        r.ranges.push_back(a);
    }
    r.line = line;
    r.file = file;
    out.routes.push_back(std::move(r));
    return true;
}

// table <page-range> [banks <bank>...]
bool parser::parse_table(const std::vector<std::string>& w) {
    if (region) return fail("\"table\" inside a region");
    // Either the page range stands alone or "banks" follows with at least one bank. Without banks
    // the loop below does not run and the set stays empty.
    if (w.size() < 2 || (w.size() > 2 && (w[2] != "banks" || w.size() < 4))) {
        return fail("usage: table <page-range> [banks <bank>...]");
    }
    address_range pages;
    if (!range(w[1], pages)) return false;
    // parse_range allows values up to 0xFFFF, so this check is what lets both ends fit in uint8_t.
    // Testing the last page is enough, since the first is never greater.
    if (pages.last > 0xFF) return fail("pages are 0x00-0xFF, not \"" + w[1] + "\"");
    table_spec t;
    t.first_page = static_cast<uint8_t>(pages.first);
    t.last_page = static_cast<uint8_t>(pages.last);
    for (size_t i = 3; i < w.size(); ++i) {
        uint16_t b = 0;
        if (!bank(w[i], b)) return false;
        t.banks.insert(b);
    }
    t.line = line;
    t.file = file;
    out.tables.push_back(t);
    return true;
}

// unit <n> [return-target <address>...]
bool parser::parse_unit(const std::vector<std::string>& w) {
    uint64_t n = 0;
    if (region) return fail("\"unit\" inside a region (missing \"end\")");
    if (w.size() < 2 || !parse_number(w[1], 999, n) || (w.size() > 2 && w[2] != "return-target")) {
        return fail("usage: unit <0-999> [return-target <address>...]");
    }
    // A unit may be named more than once: the set keeps one entry, and return targets from the
    // later line join the earlier ones.
    unit = static_cast<int>(n);
    out.units.insert(unit);
    // Word 2 is the keyword, so the addresses start at word 3. For a bare "unit 5" nothing is
    // read, but the unit still gets an empty set of targets.
    return addresses(w, 3, out.unit_return_targets[unit]);
}

// Sorts each line by whether a region is open. "end" comes first because it is the only line that
// closes one; the order of the tests after it decides which error a misplaced directive gets.
bool parser::parse_line(const std::vector<std::string>& w) {
    const std::string& d = w[0];
    if (d == "end") {
        if (!need_region(d)) return false;
        region = nullptr;
        return true;
    }
    static const std::set<std::string> top_level = {"route", "table", "image-size", "bank1-from-bank0"};
    static const std::set<std::string> in_region = {"entry", "seed", "chain", "exclude", "stop-at", "transfer", "hram"};
    if (region && top_level.count(d)) return fail("\"" + d + "\" inside a region");
    // "unit" and "region" are kept out of this branch so that their own parsers can say that an
    // "end" is missing, rather than calling them unknown directives.
    if (region && d != "unit" && d != "region") return parse_region_line(w);
    // No region can be open at this point, so need_region fails and names the directive.
    if (in_region.count(d)) return need_region(d);
    if (d == "unit") return parse_unit(w);
    if (d == "region") return parse_region(w);
    if (d == "route") return parse_route(w);
    if (d == "table") return parse_table(w);
    // The same word has three scopes: here it applies to the whole manifest, on a "unit" line to
    // that unit, and inside a region to that region. That is why it is absent from in_region
    // above.
    if (d == "return-target") {
        if (w.size() < 2) return fail("\"return-target\" needs addresses");
        return addresses(w, 1, out.return_targets);
    }
    if (d == "bank1-from-bank0") {
        std::optional<bool> v;
        if (w.size() != 2) return fail("usage: bank1-from-bank0 yes|no");
        if (!yes_no(*this, d, w[1], v)) return false;
        out.bank1_from_bank0 = *v;
        return true;
    }
    if (d == "image-size") {
        uint64_t n = 0;
        if (w.size() != 2 || !parse_number(w[1], 1u << 24, n)) return fail("usage: image-size <bytes>");
        out.image_size = n;
        return true;
    }
    return fail("unknown directive \"" + d + "\"");
}

}  // namespace

// Works out the policy in layers: the defaults of transfer_policy, then those of a mega region,
// then each option the manifest gave. A mega region with "link yes" therefore links but still
// keeps jump_target_entry. Since this happens when asked and not while parsing, "kind" may stand
// before or after the other options.
transfer_policy region_decl::policy() const {
    transfer_policy p;
    if (kind == region_kind::mega) {
        p.link = false;
        p.jump_target_entry = true;
    }
    if (options.link) p.link = *options.link;
    if (options.nest) p.nest = *options.nest;
    if (options.target_entry) p.jump_target_entry = p.call_target_entry = *options.target_entry;
    if (options.own_entry_calls) p.own_entry_calls = *options.own_entry_calls;
    if (options.jump_single_step) p.jump_single_step = *options.jump_single_step;
    return p;
}

// A "#" starts a comment even inside a word, so "0x40#note" yields "0x40". The carriage return
// counts as a blank, so files with CRLF line ends read the same. A blank or comment-only line
// gives no words.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    size_t end = line.find('#');
    if (end == std::string::npos) end = line.size();
    size_t i = 0;
    while (i < end) {
        while (i < end && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t start = i;
        while (i < end && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.emplace_back(line, start, i - start);
    }
    return words;
}

// Accepts the whole word or nothing, and writes the value only on success. Base 0 lets the prefix
// choose the base: "0x10" is 16, "10" is ten and "010" is octal 8.
bool parse_number(const std::string& word, uint64_t max, uint64_t& value) {
    // strtoull itself accepts a sign and would turn "-1" into the largest value, so signs are
    // refused beforehand.
    if (word.empty() || word[0] == '-' || word[0] == '+') return false;
    const char* begin = word.c_str();
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for a new one.
    errno = 0;
    unsigned long long v = std::strtoull(begin, &end, 0);
    if (errno != 0 || *end != '\0' || v > max) return false;
    value = v;
    return true;
}

// Both ends are inclusive, and a single address is a range of one: "0x4000" gives first = last =
// 0x4000. A missing end, as in "0x4000-", leaves an empty word that parse_number refuses, and a
// reversed range fails too.
bool parse_range(const std::string& word, address_range& r) {
    size_t dash = word.find('-');
    uint64_t first = 0, last = 0;
    if (dash == std::string::npos) {
        if (!parse_number(word, 0xFFFF, first)) return false;
        last = first;
    } else if (!parse_number(word.substr(0, dash), 0xFFFF, first) ||
               !parse_number(word.substr(dash + 1), 0xFFFF, last) || last < first) {
        return false;
    }
    r.first = static_cast<uint16_t>(first);
    r.last = static_cast<uint16_t>(last);
    return true;
}

// Passes the words of each line with its number, counting from 1. Blank lines are counted but not
// passed on, so the numbers match the file. The first false from the callback stops the walk and
// is returned.
bool for_each_line(const std::string& text,
                   const std::function<bool(const std::vector<std::string>&, int)>& line_fn) {
    int number = 0;
    size_t pos = 0;
    // The test includes text.size(), so after a final newline one more empty line is seen, which
    // has no words. A last line without a newline ends at text.size(); pos then becomes one more
    // than that and the loop stops.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        ++number;
        std::vector<std::string> words = words_of(text.substr(pos, nl - pos));
        if (!words.empty() && !line_fn(words, number)) return false;
        pos = nl + 1;
    }
    return true;
}

// Adds to `out` without clearing it, which is how load_manifest joins several files into one
// manifest.
bool parse_manifest(const std::string& text, const std::string& file, manifest& out, std::string& error) {
    parser p{file, out, error};
    // A region is appended only while none is open, so the open region's
    // pointer stays valid.
    bool ok = for_each_line(text, [&](const std::vector<std::string>& words, int line) {
        p.line = line;
        return p.parse_line(words);
    });
    if (!ok) return false;
    if (p.region) {
        error = file + ":" + std::to_string(p.region->line) + ": region without \"end\"";
        return false;
    }
    return true;
}

// Reads one file or the matching files of a directory, as pairs of path and content. `extension`
// includes its dot. A directory with no match succeeds and adds nothing.
bool read_files(const std::string& dir, const std::string& extension,
                std::vector<std::pair<std::string, std::string>>& out, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    if (fs::is_directory(dir, ec)) {
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            if (e.is_regular_file() && e.path().extension() == extension) files.push_back(e.path());
        }
        // Directory order is unspecified; sorting makes the order of the regions and routes the
        // same on every machine.
        std::sort(files.begin(), files.end());
    } else {
        // A path that is not a directory is taken as a file whatever its extension, so a missing
        // path is reported by the open below.
        files.push_back(dir);
    }
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            error = "cannot read \"" + f.string() + "\"";
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        out.emplace_back(f.string(), text.str());
    }
    return true;
}

// All files are read before the first is parsed, so an unreadable one fails before anything
// reaches the manifest. Each is parsed on its own, so a region cannot run on into the next file.
bool load_manifest(const std::string& path, manifest& out, std::string& error) {
    std::vector<std::pair<std::string, std::string>> files;
    if (!read_files(path, ".manifest", files, error)) return false;
    for (const auto& [name, text] : files) {
        if (!parse_manifest(text, name, out, error)) return false;
    }
    return true;
}

// Bank and address are in lower-case hex, padded with zeros: prefix "a", bank 3 and address 0x4A10
// give "a_03_4a10".
std::string rule_name(const char* prefix, uint16_t bank, uint16_t address) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s_%02x_%04x", prefix, bank, address);
    return buf;
}

// Takes only the exact shape: prefix, underscore, two digits, underscore, four digits, which is
// the 7 characters after the first underscore. The size is tested first, so the index and the
// substrings after it stay in range.
bool parse_rule_name(const std::string& name, const char* prefix, uint16_t& bank, uint16_t& address) {
    std::string p = std::string(prefix) + "_";
    if (name.size() != p.size() + 7 || name.compare(0, p.size(), p) != 0 || name[p.size() + 2] != '_') return false;
    // Lower-case digits only. With at most four digits the value cannot exceed 0xFFFF, so the
    // casts below lose nothing.
    auto hex = [](const std::string& s, unsigned& v) {
        v = 0;
        for (char c : s) {
            if (c >= '0' && c <= '9') v = v * 16 + unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v = v * 16 + unsigned(c - 'a' + 10);
            else return false;
        }
        return true;
    };
    unsigned b = 0, a = 0;
    // Both parts are parsed before either output is written, so a failed call leaves bank and
    // address as they were.
    if (!hex(name.substr(p.size(), 2), b) || !hex(name.substr(p.size() + 3), a)) return false;
    bank = static_cast<uint16_t>(b);
    address = static_cast<uint16_t>(a);
    return true;
}

}  // namespace rc
