// recompiler: translates a cartridge image into C++ units and page dispatchers.
//
//   recompiler --image FILE --out DIR [--manifest PATH] [--expect DIR] [--verify]
//              [--units N | --expect-units LIST]
//   recompiler --synthetic --manifest PATH --out DIR [--expect-units LIST]
//   recompiler --self-check --manifest PATH [--expect DIR]
//   recompiler --shaped-image FILE --manifest PATH [--expect DIR] [--seed N]
//
// Without a manifest the code is found by walking it from the restart and
// interrupt vectors and the entry point, and its regions are spread over N
// units (default 1). With a manifest its units are those it names; the build
// passes the list it expects as --expect-units "0,1,5". A manifest directory's
// check data (PATH/expect) is compared with the translation; --synthetic
// translates against the synthetic image of the game's size and header;
// --self-check checks the manifest and its check data without an image;
// --shaped-image writes an image of the game's size, header and manifest
// shape (shaped.h) to translate in its place. A translation with
// --case-table prints its cases per unit against the check data's,
// --compile-units LIST writes the other units as entry stubs that run
// nothing (their code runs in the interpreter), --stub-list NAME lists
// the entry stubs of the compiled units (bank, entry address, name) and
// --case-list NAME their cases (bank, address) in the output directory.
// Every translation also writes code_spans.cpp, the table of the image bytes
// that its compiled units run as instructions (for the data-mod loader).
// --inject-jump-fault UNIT writes one deliberate fault into the unit (a
// taken conditional jump that goes on at the next instruction's label, see
// emit.h), to prove that the checks which run translated code find it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "check.h"
#include "emit.h"
#include "shaped.h"

namespace fs = std::filesystem;

namespace {

struct options {
    std::string image_path;
    std::string out_dir;
    std::string manifest_path;
    std::string expect_dir;
    int unit_count = 1;
    std::string expect_units;
    std::string shaped_path;
    std::string stub_list;
    std::string compile_units;
    std::string case_list;
    int fault_unit = -1;
    uint64_t seed = 1;
    bool synthetic = false;
    bool self_check = false;
    bool verify = false;
    bool case_table = false;
};

const char* const usage_text =
    "usage: recompiler --image FILE --out DIR [--manifest PATH] [--expect DIR] [--verify]\n"
    "                  [--units N | --expect-units LIST]\n"
    "       recompiler --synthetic --manifest PATH --out DIR [--expect-units LIST]\n"
    "       recompiler --self-check --manifest PATH [--expect DIR]\n"
    "       recompiler --shaped-image FILE --manifest PATH [--expect DIR] [--seed N]\n"
    "options of a translation: --case-table, --stub-list NAME, --case-list NAME, --compile-units LIST,\n"
    "                          --inject-jump-fault UNIT\n";

int usage(const char* message) {
    std::fprintf(stderr, "[RECOMP] %s\n%s", message, usage_text);
    return 2;
}

bool check_combination(const options& o, std::string& error) {
    if (o.self_check) {
        if (o.manifest_path.empty() || !o.image_path.empty() || o.synthetic) {
            error = "--self-check takes --manifest and no image";
            return false;
        }
        return true;
    }
    if (!o.shaped_path.empty()) {
        if (o.manifest_path.empty() || !o.image_path.empty() || o.synthetic || !o.out_dir.empty()) {
            error = "--shaped-image takes --manifest and neither an image nor --out";
            return false;
        }
        return true;
    }
    if (o.synthetic && (!o.image_path.empty() || o.manifest_path.empty() || o.verify)) {
        error = "--synthetic takes --manifest and neither --image nor --verify";
        return false;
    }
    if ((o.image_path.empty() && !o.synthetic) || o.out_dir.empty()) {
        error = "--image and --out are required";
        return false;
    }
    return true;
}

// The number an option gives, at most `max`; else false, with the error
// saying what the option needs (`what`).
bool number_value(const std::string& option, const std::string& value, uint64_t max, const char* what,
                  uint64_t& n, std::string& error) {
    if (rc::parse_number(value, max, n)) return true;
    error = option + " needs " + what + ", not \"" + value + "\"";
    return false;
}

bool parse_args(int argc, char** argv, options& o, std::string& error) {
    const std::map<std::string, bool*> flags = {
        {"--synthetic", &o.synthetic}, {"--self-check", &o.self_check}, {"--verify", &o.verify},
        {"--case-table", &o.case_table}};
    const std::map<std::string, std::string*> values = {{"--image", &o.image_path},
                                                        {"--out", &o.out_dir},
                                                        {"--manifest", &o.manifest_path},
                                                        {"--expect", &o.expect_dir},
                                                        {"--expect-units", &o.expect_units},
                                                        {"--shaped-image", &o.shaped_path},
                                                        {"--stub-list", &o.stub_list},
                                                        {"--case-list", &o.case_list},
                                                        {"--compile-units", &o.compile_units}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (auto f = flags.find(arg); f != flags.end()) {
            *f->second = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = "option " + arg + " needs a value";
            return false;
        }
        std::string value = argv[++i];
        if (auto v = values.find(arg); v != values.end()) {
            *v->second = value;
        } else if (arg == "--units") {
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || n < 1 || n > 999) {
                error = "--units needs a number 1-999, not \"" + value + "\"";
                return false;
            }
            o.unit_count = static_cast<int>(n);
        } else if (arg == "--seed") {
            if (!number_value(arg, value, UINT64_MAX, "a number", o.seed, error)) return false;
        } else if (arg == "--inject-jump-fault") {
            uint64_t n = 0;
            if (!number_value(arg, value, 999, "a unit number", n, error)) return false;
            o.fault_unit = static_cast<int>(n);
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    return check_combination(o, error);
}

// The largest cartridge image: 512 banks of an MBC5.
constexpr uintmax_t max_image_bytes = 8u << 20;

bool read_image(const std::string& path, rc::image& img, std::string& error) {
    std::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        error = "cannot read image \"" + path + "\"";
        return false;
    }
    if (size > max_image_bytes) {
        error = "image \"" + path + "\" is " + std::to_string(size) + " bytes; a cartridge holds at most " +
                std::to_string(max_image_bytes);
        return false;
    }
    img.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    img.name = fs::path(path).filename().string();
    if (img.bytes.size() < 0x150) {
        error = "image \"" + path + "\" is too small for a cartridge (" + std::to_string(img.bytes.size()) + " bytes)";
        return false;
    }
    return true;
}

// "0,2,15": unit numbers.
bool unit_numbers(const std::string& text, std::set<int>& units, std::string& error) {
    std::stringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        uint64_t n = 0;
        if (!rc::parse_number(item, 999, n)) {
            error = "--compile-units takes unit numbers, not \"" + item + "\"";
            return false;
        }
        units.insert(static_cast<int>(n));
    }
    return true;
}

// Writes a file only when its text changed, so that unchanged units are not
// compiled again.
bool write_if_changed(const fs::path& path, const std::string& text, std::string& error) {
    std::ifstream old(path, std::ios::binary);
    if (old) {
        std::ostringstream current;
        current << old.rdbuf();
        if (current.str() == text) return true;
    }
    fs::path staging = path;
    staging += ".tmp";
    // A stale stage (or a link in its place) goes first: the stream below
    // then creates a file of its own and writes nothing through a link.
    std::error_code stale;
    fs::remove(staging, stale);
    {
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            error = "cannot write \"" + staging.string() + "\"";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(staging, path, ec);
    if (ec) {
        error = "cannot replace \"" + path.string() + "\": " + ec.message();
        return false;
    }
    return true;
}

std::string summary(const rc::program& p) {
    size_t cases = 0;
    for (const auto& r : p.regions) cases += r.cases.size();
    std::ostringstream s;
    s << p.image_name << ": " << p.regions.size() << " regions, " << cases << " cases, " << p.stubs.size()
      << " entry stubs, " << p.routes.size() << " routes, " << p.units.size() << " units";
    return s.str();
}

// The check data of a manifest: --expect, else the manifest directory's
// "expect" directory.
bool load_check_data(const options& o, rc::expect_data& e, std::string& error) {
    std::string dir = o.expect_dir;
    std::error_code ec;
    if (dir.empty() && fs::is_directory(o.manifest_path, ec)) dir = (fs::path(o.manifest_path) / "expect").string();
    return dir.empty() || rc::load_expect(dir, e, error);
}

int run_self_check(const rc::manifest& m, const rc::expect_data& e) {
    rc::check_result r = rc::self_check(m, e);
    for (const auto& f : r.failures) std::printf("%s\n", f.c_str());
    for (const auto& n : r.notes) std::printf("%s\n", n.c_str());
    std::printf("self-check: %zu failures, %zu notes\n", r.failures.size(), r.notes.size());
    return r.failures.empty() ? 0 : 1;
}

int fail(const std::string& error) {
    std::fprintf(stderr, "[RECOMP] %s\n", error.c_str());
    return 1;
}

int write_shaped_image(const options& o, const rc::manifest& m, const rc::expect_data& e) {
    rc::image img;
    rc::shaped_figures f;
    std::string error;
    if (!rc::shaped_image(m, e, o.seed, img, f, error)) return fail(error);
    if (!write_if_changed(o.shaped_path, std::string(img.bytes.begin(), img.bytes.end()), error)) return fail(error);
    std::printf("[RECOMP] %s: manifest-shaped image, seed %llu: %zu fixed starts, %zu conflicts, %zu blocks, "
                "%zu reaching jumps, %zu unreached, %zu overlapping jumps, %zu unused-opcode sites\n",
                o.shaped_path.c_str(), static_cast<unsigned long long>(o.seed), f.required_starts, f.conflicts,
                f.blocks, f.reach_jumps, f.unreached, f.overlapping, f.unused_sites);
    return 0;
}

// One line per entry stub of the compiled units: bank, entry address, name.
std::string stub_list_text(const rc::program& p, const std::optional<std::set<int>>& compiled) {
    std::string text;
    for (const auto& st : p.stubs) {
        if (compiled && !compiled->count(p.regions[st.region].decl.unit)) continue;
        text += std::to_string(p.regions[st.region].space.bank) + " " + rc::hex4(st.entry) + " " + st.name + "\n";
    }
    return text;
}

// One line per case of the compiled units' regions: bank (0 for high RAM)
// and address.
std::string case_list_text(const rc::program& p, const std::optional<std::set<int>>& compiled) {
    std::string text;
    for (const auto& r : p.regions) {
        if (compiled && !compiled->count(r.decl.unit)) continue;
        std::string bank = std::to_string(r.space.hram ? 0 : r.space.bank) + " ";
        for (const auto& entry : r.cases) text += bank + rc::hex4(entry.first) + "\n";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    std::string error;
    if (!parse_args(argc, argv, o, error)) return usage(error.c_str());
    std::optional<std::set<int>> compiled;
    if (!o.compile_units.empty()) {
        compiled.emplace();
        if (!unit_numbers(o.compile_units, *compiled, error)) return fail(error);
    }
    rc::image img;
    rc::manifest m;
    rc::expect_data expect;
    bool with_manifest = !o.manifest_path.empty();
    if (with_manifest && (!rc::load_manifest(o.manifest_path, m, error) || !load_check_data(o, expect, error))) {
        return fail(error);
    }
    if (o.self_check) return run_self_check(m, expect);
    if (!o.shaped_path.empty()) return write_shaped_image(o, m, expect);
    if (o.synthetic) img = rc::synthetic_image();
    else if (!read_image(o.image_path, img, error)) return fail(error);
    if (o.manifest_path.empty()) m = rc::discover_manifest(img, o.unit_count);
    std::string units = rc::number_list(m.units, ',');
    if (!o.expect_units.empty() && o.expect_units != units) {
        return fail("the manifest names units " + units + ", the build expects " + o.expect_units +
                    ": run cmake again");
    }
    rc::program p;
    if (!rc::build_program(img, m, p, error, o.synthetic)) return fail(error);
    std::string verified;
    if (!o.manifest_path.empty() && !o.synthetic) {
        std::vector<std::string> differences = rc::verify(p, m, expect);
        for (const auto& d : differences) std::fprintf(stderr, "[VERIFY] %s\n", d.c_str());
        if (o.verify && !differences.empty()) {
            return fail(std::to_string(differences.size()) + " differences from the check data");
        }
        if (!expect.lines.empty()) {
            verified = ", " + std::to_string(differences.size()) + " differences from the check data";
        }
    }
    if (o.case_table) {
        for (const auto& line : rc::case_table(p, expect)) std::printf("%s\n", line.c_str());
    }
    rc::jump_fault fault{o.fault_unit, {}};
    std::vector<rc::output_file> files = rc::emit_program(p, compiled, o.fault_unit >= 0 ? &fault : nullptr);
    if (o.fault_unit >= 0 && fault.site.empty()) {
        return fail("--inject-jump-fault: unit " + std::to_string(o.fault_unit) +
                    " has no compiled conditional jump to a label of its function");
    }
    std::error_code ec;
    fs::create_directories(o.out_dir, ec);
    files.push_back(rc::emit_code_spans(p, compiled));
    if (o.synthetic) files.push_back({"synthetic.gb", std::string(img.bytes.begin(), img.bytes.end())});
    if (!o.stub_list.empty()) files.push_back({o.stub_list, stub_list_text(p, compiled)});
    if (!o.case_list.empty()) files.push_back({o.case_list, case_list_text(p, compiled)});
    for (const auto& f : files) {
        if (!write_if_changed(fs::path(o.out_dir) / f.name, f.text, error)) return fail(error);
    }
    std::printf("[RECOMP] %s%s\n", summary(p).c_str(), verified.c_str());
    if (!fault.site.empty()) {
        std::printf("[RECOMP] Deliberate fault in unit %d: the taken jump of %s goes on at the next instruction\n",
                    o.fault_unit, fault.site.c_str());
    }
    return 0;
}
