// Manifest parser: one directive per line, "#" starts a comment.
#include "manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rc {
namespace {

struct parser {
    const std::string& file;
    manifest& out;
    std::string& error;
    int line = 0;
    region_decl* region = nullptr;   // the open region, between "region" and "end"
    int unit = -1;

    bool fail(const std::string& message) {
        error = file + ":" + std::to_string(line) + ": " + message;
        return false;
    }

    bool number(const std::string& word, uint64_t max, uint64_t& value) {
        if (word.empty()) return false;
        const char* begin = word.c_str();
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(begin, &end, 0);
        if (errno != 0 || *end != '\0' || word[0] == '-' || v > max) return false;
        value = v;
        return true;
    }

    bool address(const std::string& word, uint16_t& value) {
        uint64_t v = 0;
        if (!number(word, 0xFFFF, v)) return fail("bad address \"" + word + "\"");
        value = static_cast<uint16_t>(v);
        return true;
    }

    bool range(const std::string& word, address_range& r) {
        size_t dash = word.find('-');
        if (dash == std::string::npos) {
            if (!address(word, r.first)) return false;
            r.last = r.first;
            return true;
        }
        if (!address(word.substr(0, dash), r.first) || !address(word.substr(dash + 1), r.last)) return false;
        if (r.last < r.first) return fail("range \"" + word + "\" ends before it starts");
        return true;
    }

    bool need_region(const std::string& directive) {
        if (!region) return fail("\"" + directive + "\" outside a region");
        return true;
    }

    bool parse_region(const std::vector<std::string>& w);
    bool parse_line(const std::vector<std::string>& w);
};

bool parser::parse_region(const std::vector<std::string>& w) {
    if (unit < 0) return fail("\"region\" before any \"unit\"");
    if (region) return fail("\"region\" inside a region (missing \"end\")");
    if (w.size() < 2) return fail("\"region\" needs a bank");
    uint64_t bank = 0;
    if (!number(w[1], 0x1FF, bank)) return fail("bad bank \"" + w[1] + "\"");
    out.regions.emplace_back();
    region = &out.regions.back();
    region->unit = unit;
    region->bank = static_cast<uint16_t>(bank);
    region->line = line;
    region->file = file;
    static const std::map<std::string, region_kind> kinds = {
        {"ordinary", region_kind::ordinary}, {"mega", region_kind::mega}, {"placeholder", region_kind::placeholder}};
    static const std::map<std::string, walk_kind> walks = {{"closure", walk_kind::closure},
                                                            {"owner", walk_kind::owner},
                                                            {"two-phase", walk_kind::two_phase},
                                                            {"chains", walk_kind::chains}};
    for (size_t i = 2; i < w.size(); i += 2) {
        if (i + 1 >= w.size()) return fail("\"" + w[i] + "\" needs a value");
        const std::string& key = w[i];
        const std::string& value = w[i + 1];
        if (key == "name") {
            region->name = value;
        } else if (key == "kind") {
            auto it = kinds.find(value);
            if (it == kinds.end()) return fail("unknown region kind \"" + value + "\"");
            region->kind = it->second;
        } else if (key == "walk") {
            auto it = walks.find(value);
            if (it == walks.end()) return fail("unknown walk \"" + value + "\"");
            region->walk = it->second;
        } else if (key == "window") {
            address_range r;
            if (!range(value, r)) return false;
            region->window = r;
        } else if (key == "discover") {
            if (value != "yes" && value != "no") return fail("\"discover\" is \"yes\" or \"no\"");
            region->discover = value == "yes";
        } else if (key == "unused") {
            static const std::map<std::string, unused_rule> rules = {
                {"case", unused_rule::go_on}, {"end", unused_rule::end}, {"stop", unused_rule::skip}};
            auto it = rules.find(value);
            if (it == rules.end()) return fail("\"unused\" is \"case\", \"end\" or \"stop\"");
            region->unused = it->second;
        } else {
            return fail("unknown region option \"" + key + "\"");
        }
    }
    return true;
}

bool parser::parse_line(const std::vector<std::string>& w) {
    const std::string& d = w[0];
    if (d == "unit") {
        uint64_t n = 0;
        if (region) return fail("\"unit\" inside a region (missing \"end\")");
        if (w.size() != 2 || !number(w[1], 999, n)) return fail("\"unit\" needs a number 0-999");
        unit = static_cast<int>(n);
        out.units.insert(unit);
        return true;
    }
    if (d == "region") return parse_region(w);
    if (d == "end") {
        if (!need_region(d)) return false;
        region = nullptr;
        return true;
    }
    if (d == "entry") {
        if (!need_region(d)) return false;
        if (w.size() != 2 && !(w.size() == 4 && w[2] == "stub")) return fail("usage: entry <address> [stub <name>]");
        entry_spec e;
        if (!address(w[1], e.address)) return false;
        if (w.size() == 4) e.stub_name = w[3];
        region->entries.push_back(e);
        return true;
    }
    if (d == "chain" || d == "exclude") {
        if (!need_region(d)) return false;
        if (w.size() < 2) return fail("\"" + d + "\" needs ranges");
        for (size_t i = 1; i < w.size(); ++i) {
            address_range r;
            if (!range(w[i], r)) return false;
            (d == "chain" ? region->chains : region->excludes).push_back(r);
        }
        return true;
    }
    if (d == "transfer") {
        if (!need_region(d)) return false;
        static const std::map<std::string, transfer_form> forms = {{"goto", transfer_form::go_to},
                                                                    {"call", transfer_form::call},
                                                                    {"call-unchecked", transfer_form::call_unchecked},
                                                                    {"return", transfer_form::ret}};
        if (w.size() != 3) return fail("usage: transfer <site> goto|call|call-unchecked|return");
        uint16_t site = 0;
        if (!address(w[1], site)) return false;
        auto it = forms.find(w[2]);
        if (it == forms.end()) return fail("unknown transfer form \"" + w[2] + "\"");
        region->transfers[site] = it->second;
        return true;
    }
    if (d == "hram") {
        if (!need_region(d)) return false;
        if (w.size() < 3) return fail("usage: hram <address> <byte>...");
        uint16_t base = 0;
        if (!address(w[1], base)) return false;
        if (base < 0xFF80 || base > 0xFFFE) return fail("high-RAM code must start in 0xFF80-0xFFFE");
        if (base + (w.size() - 2) > 0xFFFF) return fail("high-RAM code runs past 0xFFFE");
        region->hram_base = base;
        region->hram_bytes.clear();
        for (size_t i = 2; i < w.size(); ++i) {
            uint64_t b = 0;
            if (!number("0x" + w[i], 0xFF, b) || w[i].size() != 2) return fail("bad byte \"" + w[i] + "\"");
            region->hram_bytes.push_back(static_cast<uint8_t>(b));
        }
        return true;
    }
    if (d == "route") {
        if (region) return fail("\"route\" inside a region");
        if (w.size() != 4) return fail("usage: route <bank> <address> <stub>|none");
        uint64_t bank = 0;
        if (!number(w[1], 0x1FF, bank)) return fail("bad bank \"" + w[1] + "\"");
        route_spec r;
        r.bank = static_cast<uint16_t>(bank);
        if (!address(w[2], r.address)) return false;
        r.stub = w[3] == "none" ? "" : w[3];
        r.line = line;
        r.file = file;
        out.routes.push_back(r);
        return true;
    }
    if (d == "return-target") {
        if (w.size() < 2) return fail("\"return-target\" needs addresses");
        for (size_t i = 1; i < w.size(); ++i) {
            uint16_t a = 0;
            if (!address(w[i], a)) return false;
            out.return_targets.insert(a);
        }
        return true;
    }
    if (d == "bank1-from-bank0") {
        if (w.size() != 2 || (w[1] != "yes" && w[1] != "no")) return fail("usage: bank1-from-bank0 yes|no");
        out.bank1_from_bank0 = w[1] == "yes";
        return true;
    }
    if (d == "image-size") {
        uint64_t n = 0;
        if (w.size() != 2 || !number(w[1], 1u << 24, n)) return fail("usage: image-size <bytes>");
        out.image_size = n;
        return true;
    }
    return fail("unknown directive \"" + d + "\"");
}

std::vector<std::string> words_of(const std::string& line) {
    std::string text = line.substr(0, line.find('#'));
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

bool parse_manifest(const std::string& text, const std::string& file, manifest& out, std::string& error) {
    parser p{file, out, error};
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        ++p.line;
        std::vector<std::string> words = words_of(line);
        if (!words.empty() && !p.parse_line(words)) return false;
    }
    if (p.region) {
        error = file + ":" + std::to_string(p.region->line) + ": region without \"end\"";
        return false;
    }
    return true;
}

bool load_manifest(const std::string& path, manifest& out, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    if (fs::is_directory(path, ec)) {
        for (const auto& e : fs::directory_iterator(path, ec)) {
            if (e.is_regular_file() && e.path().extension() == ".manifest") files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(path);
    }
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            error = "cannot read manifest \"" + f.string() + "\"";
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        if (!parse_manifest(text.str(), f.string(), out, error)) return false;
    }
    return true;
}

}  // namespace rc
