// Check-data parser: one subject per line, its figures as key-value pairs
// or one list-valued key that takes the rest of the line.
#include "expect.h"

#include <filesystem>
#include <set>

#include "sm83.h"

namespace rc {
namespace {

// The kind decides how many words a key takes and which field of the line receives them: the last
// two swallow the rest of the line, the others take exactly one word.
enum class value_kind : uint8_t { number, address, name, span, within, ranges, histogram };

// The key text does three jobs: it is matched against the word in the file, it indexes the line's
// values, and it names the figure in error messages.
struct key_info {
    const char* key;
    value_kind kind;
};

// The keys each subject takes; list-valued kinds take the rest of the line.
const std::map<expect_subject, std::vector<key_info>>& subject_keys() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::map<expect_subject, std::vector<key_info>> keys = {
        {expect_subject::unit,
         {{"regions", value_kind::number}, {"stubs", value_kind::number}, {"cases", value_kind::number},
          {"seeds", value_kind::number}, {"transfers", value_kind::histogram}, {"classes", value_kind::histogram},
          {"opcodes", value_kind::histogram}}},
        {expect_subject::region,
         {{"bank", value_kind::number}, {"span", value_kind::span}, {"cases", value_kind::number},
          {"stubs", value_kind::number}, {"seeds", value_kind::number}, {"overlapping", value_kind::number},
          {"routed", value_kind::number}, {"within", value_kind::within}, {"classes", value_kind::histogram},
          {"opcodes", value_kind::histogram},
          {"transfers", value_kind::histogram}, {"cases-at", value_kind::ranges},
          {"no-cases-at", value_kind::ranges}}},
        {expect_subject::stub,
         {{"region", value_kind::name}, {"entry", value_kind::address}, {"routed", value_kind::number},
          {"first", value_kind::address}, {"last", value_kind::address}, {"routes", value_kind::ranges},
          {"routes-include", value_kind::ranges}, {"runs", value_kind::ranges}}},
    };
    return keys;
}

// The keys of the page line forms: the page, one bank, one stub or one
// region of the page.
const std::vector<key_info> page_keys = {{"pairs", value_kind::number}, {"stubs", value_kind::number},
                                         {"regions", value_kind::number}, {"variants", value_kind::histogram}};
const std::vector<key_info> page_bank_keys = {
    {"pairs", value_kind::number}, {"stubs", value_kind::number}, {"regions", value_kind::number}};
const std::vector<key_info> page_stub_keys = {
    {"routed", value_kind::number}, {"routes", value_kind::ranges}, {"runs", value_kind::ranges}};
// With no list kind in this table, a line of this form can hold only key-value pairs.
const std::vector<key_info> page_region_keys = {{"routed", value_kind::number}, {"stubs", value_kind::number},
                                                {"first", value_kind::address}, {"last", value_kind::address}};

const char* const known_kinds[] = {"backward", "added-case", "no-route"};

// State for one file's text. The members are references, so the parser must not outlive the
// arguments it was built from. Methods return false to stop, and fail() lets them set the message
// and return in one statement.
struct expect_parser {
    const std::string& file;
    expect_data& out;
    std::string& error;
    int line = 0;
    // Unit that the following lines belong to, or -1 for none. A unit line sets it, a page line
    // clears it, and the other subjects leave it as it is.
    int scope = -1;

    bool fail(const std::string& message) {
        error = file + ":" + std::to_string(line) + ": " + message;
        return false;
    }

    bool number(const std::string& word, uint64_t max, uint64_t& v, const char* what) {
        if (parse_number(word, max, v)) return true;
        return fail(std::string("bad ") + what + " \"" + word + "\"");
    }

    // Appends as it goes, so items before a bad one are already in the list when this returns
    // false. No words from `from` on is accepted and adds nothing.
    bool ranges(const std::vector<std::string>& w, size_t from, std::vector<address_range>& list) {
        for (size_t i = from; i < w.size(); ++i) {
            address_range r;
            if (!parse_range(w[i], r)) return fail("bad address or range \"" + w[i] + "\"");
            list.push_back(r);
        }
        return true;
    }

    // Reads items such as "jr:12", which becomes key "jr" with count 12. The caller must set
    // e.list_key first, because only the "opcodes" list has its keys checked; keys of the other
    // lists are stored as written.
    bool histogram(const std::vector<std::string>& w, size_t from, expect_line& e) {
        for (size_t i = from; i < w.size(); ++i) {
            // The last colon splits the item, so a key may contain colons itself, but it may not
            // be empty.
            size_t colon = w[i].rfind(':');
            uint64_t count = 0;
            if (colon == std::string::npos || colon == 0 || !parse_number(w[i].substr(colon + 1), UINT32_MAX, count)) {
                return fail("bad histogram item \"" + w[i] + "\" (key:count)");
            }
            std::string key = w[i].substr(0, colon);
            // Parsed only to validate the key; the histogram keeps the key as text, and the terms
            // are dropped.
            std::vector<address_range> terms;
            if (e.list_key == "opcodes" && !opcode_terms(key, terms)) {
                return fail("bad opcode \"" + key + "\" (0x00-0xFF, 0xCB00-0xCBFF, ranges of them joined by +)");
            }
            e.histogram.emplace_back(key, count);
        }
        return true;
    }

    // The figures from w[from] on, by the subject's keys.
    bool figures(const std::vector<std::string>& w, size_t from, expect_line& e) {
        // at() throws for a subject without a table entry, so e.subject must be set before this
        // call, and to unit, region or stub.
        return figures(w, from, e, subject_keys().at(e.subject));
    }

    // Walks the words as key-value pairs until a list key ends the line. Pairs must therefore come
    // before the list: in "cases 12 cases-at 0x4000", the pair is stored first and everything
    // after "cases-at" is the list.
    bool figures(const std::vector<std::string>& w, size_t from, expect_line& e, const std::vector<key_info>& keys) {
        for (size_t i = from; i < w.size();) {
            const key_info* known = nullptr;
            for (const auto& k : keys) {
                if (w[i] == k.key) known = &k;
            }
            if (!known) return fail("unknown key \"" + w[i] + "\"");
            bool list = known->kind == value_kind::ranges || known->kind == value_kind::histogram;
            if (list) {
                if (!e.list_key.empty()) return fail("two lists on one line");
                // Set before the items are read, since histogram() looks at it to decide whether
                // keys are opcodes.
                e.list_key = known->key;
                return known->kind == value_kind::ranges ? ranges(w, i + 1, e.list) : histogram(w, i + 1, e);
            }
            if (i + 1 >= w.size()) return fail("\"" + w[i] + "\" needs a value");
            const std::string& v = w[i + 1];
            uint64_t n = 0;
            switch (known->kind) {
            case value_kind::name: e.region_ref = v; break;
            case value_kind::span:
            case value_kind::within: {
                address_range r;
                if (!parse_range(v, r)) return fail("bad " + std::string(known->key) + " \"" + v + "\"");
                (known->kind == value_kind::span ? e.span : e.within) = r;
                break;
            }
            default:
                // Numbers and addresses share the values map and differ only in their upper bound.
                // A key given twice on a line keeps its last value.
                if (!number(v, known->kind == value_kind::address ? 0xFFFF : UINT32_MAX, n, known->key)) return false;
                e.values[known->key] = n;
                break;
            }
            i += 2;
        }
        return true;
    }

    // The third word picks the form; without a known form word, the figures of the whole page
    // start right there. "page 0x12 banks-at 0x4000 1 3" gives number 0x12, value "address" 0x4000
    // and the list 1, 3.
    bool page(const std::vector<std::string>& w, expect_line& e) {
        uint64_t n = 0;
        if (w.size() < 2 || !number(w[1], 0xFF, n, "page")) return false;
        e.number = static_cast<uint32_t>(n);
        // A page line is not part of a unit, so it ends the scope of the unit line above it, for
        // itself and for the lines that follow.
        scope = -1;
        std::string form = w.size() > 2 ? w[2] : "";
        if (form == "banks-at") {
            if (w.size() < 5) return fail("usage: page <page> banks-at <address> <bank>...");
            if (!number(w[3], 0xFFFF, n, "address")) return false;
            e.values["address"] = n;
            e.list_key = form;
            for (size_t i = 4; i < w.size(); ++i) {
                // Banks reuse the address range type, so one word can name a single bank or a run
                // of them; the bound is the one used for other bank arguments.
                address_range r;
                if (!parse_range(w[i], r) || r.last > 0x1FF) return fail("bad bank or range of banks \"" + w[i] + "\"");
                e.list.push_back(r);
            }
            return true;
        }
        if (form == "variants-at") {
            if (w.size() < 5) return fail("usage: page <page> variants-at <banks> <address>...");
            if (!number(w[3], 0xFFFF, n, "number of banks")) return false;
            e.values["banks"] = n;
            e.list_key = form;
            return ranges(w, 4, e.list);
        }
        // The singular words take an argument, the plural ones are ordinary figures: "page 5 stub
        // name" selects one stub, while "page 5 stubs 3" goes to the page keys. A bare "page 5
        // stub" also lands there and is refused as an unknown key.
        bool named = w.size() > 3 && (form == "bank" || form == "stub" || form == "region");
        if (!named) return figures(w, 2, e, page_keys);
        if (form == "bank") {
            if (!number(w[3], 0x1FF, n, "bank")) return false;
            e.page_bank = static_cast<uint16_t>(n);
            return figures(w, 4, e, page_bank_keys);
        }
        if (form == "stub") {
            e.page_stub = w[3];
            return figures(w, 4, e, page_stub_keys);
        }
        e.page_region = w[3];
        return figures(w, 4, e, page_region_keys);
    }

    // known <kind> <bank> <address>... | known backward <bank> region <name>
    bool known(const std::vector<std::string>& w, expect_line& e) {
        uint64_t b = 0;
        const char* usage =
            "usage: known backward|added-case|no-route <bank> <address>... | known backward <bank> region <name>";
        // Four words are the minimum of both forms, which makes w[1] to w[3] valid to read below.
        if (w.size() < 4) return fail(usage);
        bool kind_ok = false;
        for (const char* k : known_kinds) kind_ok = kind_ok || w[1] == k;
        if (!kind_ok) return fail("unknown difference \"" + w[1] + "\"");
        e.name = w[1];
        if (!number(w[2], 0x1FF, b, "bank")) return false;
        e.number = static_cast<uint32_t>(b);
        // The region form fills region_ref and leaves list_key and the list empty, which tells it
        // apart from the address form.
        if (w[3] == "region") {
            if (w.size() != 5 || e.name != "backward") return fail(usage);
            e.region_ref = w[4];
            return true;
        }
        e.list_key = "addresses";
        return ranges(w, 3, e.list);
    }

    // Needs at least one word. The line is built locally and appended only once it has parsed
    // completely, so a rejected line leaves nothing in out.lines.
    bool parse(const std::vector<std::string>& w) {
        expect_line e;
        e.file = file;
        e.line = line;
        const std::string& s = w[0];
        uint64_t n = 0;
        if (s == "page") {
            e.subject = expect_subject::page;
            if (!page(w, e)) return false;
        } else if (s == "unit") {
            e.subject = expect_subject::unit;
            if (w.size() < 2 || !number(w[1], 999, n, "unit")) return false;
            e.number = static_cast<uint32_t>(n);
            // Set before the line is stored, so the unit line itself carries its own number as
            // scope_unit.
            scope = e.number;
            if (!figures(w, 2, e)) return false;
        } else if (s == "region" || s == "stub") {
            e.subject = s == "region" ? expect_subject::region : expect_subject::stub;
            if (w.size() < 2) return fail("\"" + s + "\" needs a name");
            e.name = w[1];
            if (!figures(w, 2, e)) return false;
            // Checked after all figures are read, so the order of the keys does not matter. Only
            // region lines have a "within" key; stub lines pass through.
            if (e.within) {
                for (const char* key : {"bank", "stubs", "seeds", "routed"}) {
                    if (e.value(key)) return fail(std::string("\"within\" counts cases only, not \"") + key + "\"");
                }
            }
        } else if (s == "absent") {
            e.subject = expect_subject::absent;
            if (w.size() < 3 || !number(w[1], 0x1FF, n, "bank")) return fail("usage: absent <bank> <address>...");
            e.number = static_cast<uint32_t>(n);
            e.list_key = "addresses";
            if (!ranges(w, 2, e.list)) return false;
        } else if (s == "known") {
            e.subject = expect_subject::known;
            if (!known(w, e)) return false;
        } else if (s == "manifest") {
            if (w.size() != 2 || w[1] != "complete") return fail("usage: manifest complete");
            // A flag for the whole data set: it adds no line, and one such line in one file is
            // enough.
            out.complete = true;
            return true;
        } else {
            return fail("unknown subject \"" + s + "\"");
        }
        e.scope_unit = scope;
        out.lines.push_back(std::move(e));
        return true;
    }
};

}  // namespace

// Appends to out, so several files can be gathered in one object. Each call makes a new parser, so
// a unit scope does not carry over from one file to the next.
bool parse_expect(const std::string& text, const std::string& file, expect_data& out, std::string& error) {
    expect_parser p{file, out, error};
    return for_each_line(text, [&](const std::vector<std::string>& words, int line) {
        p.line = line;
        return p.parse(words);
    });
}

bool load_expect(const std::string& dir, expect_data& out, std::string& error) {
    std::error_code ec;
    // Check data is optional: a missing directory succeeds and adds nothing. The error_code
    // overload reports false instead of throwing when the path can't be examined.
    if (!std::filesystem::is_directory(dir, ec)) return true;
    std::vector<std::pair<std::string, std::string>> files;
    if (!read_files(dir, ".expect", files, error)) return false;
    for (const auto& [name, text] : files) {
        // The first bad file ends the load; lines from the files before it stay in out.
        if (!parse_expect(text, name, out, error)) return false;
    }
    return true;
}

// Puts both opcode tables in one number space: a plain instruction keeps its byte, and a prefixed
// one with second byte 0x37 becomes 0xCB37.
uint16_t opcode_number(const instruction& ins) {
    return ins.prefixed ? static_cast<uint16_t>(0xCB00 | ins.bytes[1]) : ins.opcode();
}

// Splits the key at each plus sign and appends one range per piece: "0x40-0x47+0x76" gives two
// terms. On false, terms may already hold the pieces before the bad one.
bool opcode_terms(const std::string& key, std::vector<address_range>& terms) {
    auto opcode = [](uint16_t v) { return v <= 0xFF || (v >= 0xCB00 && v <= 0xCBFF); };
    size_t from = 0;
    while (true) {
        size_t plus = key.find('+', from);
        address_range r;
        // Both ends must be opcodes of the same table. Otherwise a range such as 0xF0-0xCB10 would
        // pass with valid ends while covering numbers that are no opcode. For the last piece, the
        // count computed from npos is huge, and substr cuts it at the end of the key.
        if (!parse_range(key.substr(from, plus - from), r) || !opcode(r.first) || !opcode(r.last) ||
            (r.first <= 0xFF) != (r.last <= 0xFF)) {
            return false;
        }
        terms.push_back(r);
        if (plus == std::string::npos) return true;
        from = plus + 1;
    }
}

const char* instruction_class(const instruction& ins) {
    switch (ins.info->kind) {
    case flow::jr: return "jr";
    case flow::jr_cc: return "jr-cc";
    case flow::jp: return "jp";
    case flow::jp_cc: return "jp-cc";
    case flow::call: return "call";
    case flow::call_cc: return "call-cc";
    case flow::rst: return "rst";
    case flow::ret: return "ret";
    case flow::ret_cc: return "ret-cc";
    case flow::reti: return "reti";
    case flow::jp_hl: return "jp-hl";
    case flow::halt: return "halt";
    case flow::stop: return "stop";
    // On the CPU, ld b,b changes nothing; emulators commonly treat it as a breakpoint, so it has a
    // class of its own.
    case flow::breakpoint: return "ld-b-b";
    case flow::unused: return "unused";
    // The flow kind does not single out nop, so the opcode decides. The prefix test keeps prefixed
    // instructions under "other", whatever opcode() returns for them.
    default: return ins.opcode() == 0x00 && !ins.prefixed ? "nop" : "other";
    }
}

}  // namespace rc
