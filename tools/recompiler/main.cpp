// recompiler: translates a cartridge image into C++ units and page dispatchers.
//
//   recompiler --image FILE --out DIR [--manifest PATH] [--units N | --expect-units LIST]
//
// Without a manifest the code is found by walking it from the restart and
// interrupt vectors and the entry point, and its regions are spread over N
// units (default 1). With a manifest its units are those it names; the build
// passes the list it expects as --expect-units "0,1,5".
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "emit.h"

namespace fs = std::filesystem;

namespace {

struct options {
    std::string image_path;
    std::string out_dir;
    std::string manifest_path;
    int unit_count = 1;
    std::string expect_units;
};

int usage(const char* message) {
    std::fprintf(stderr, "[RECOMP] %s\n", message);
    std::fprintf(stderr,
                 "usage: recompiler --image FILE --out DIR [--manifest PATH] [--units N | --expect-units LIST]\n");
    return 2;
}

bool parse_args(int argc, char** argv, options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) {
            error = "option " + arg + " needs a value";
            return false;
        }
        std::string value = argv[++i];
        if (arg == "--image") {
            o.image_path = value;
        } else if (arg == "--out") {
            o.out_dir = value;
        } else if (arg == "--manifest") {
            o.manifest_path = value;
        } else if (arg == "--expect-units") {
            o.expect_units = value;
        } else if (arg == "--units") {
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || n < 1 || n > 999) {
                error = "--units needs a number 1-999, not \"" + value + "\"";
                return false;
            }
            o.unit_count = static_cast<int>(n);
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    if (o.image_path.empty() || o.out_dir.empty()) {
        error = "--image and --out are required";
        return false;
    }
    return true;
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

std::string unit_list(const std::set<int>& units) {
    std::string s;
    for (int u : units) {
        if (!s.empty()) s += ',';
        s += std::to_string(u);
    }
    return s;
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

}  // namespace

int main(int argc, char** argv) {
    options o;
    std::string error;
    if (!parse_args(argc, argv, o, error)) return usage(error.c_str());
    rc::image img;
    rc::manifest m;
    if (!read_image(o.image_path, img, error) ||
        (!o.manifest_path.empty() && !rc::load_manifest(o.manifest_path, m, error))) {
        std::fprintf(stderr, "[RECOMP] %s\n", error.c_str());
        return 1;
    }
    if (o.manifest_path.empty()) m = rc::discover_manifest(img, o.unit_count);
    if (!o.expect_units.empty() && o.expect_units != unit_list(m.units)) {
        std::fprintf(stderr, "[RECOMP] the manifest names units %s, the build expects %s: run cmake again\n",
                     unit_list(m.units).c_str(), o.expect_units.c_str());
        return 1;
    }
    rc::program p;
    if (!rc::build_program(img, m, p, error)) {
        std::fprintf(stderr, "[RECOMP] %s\n", error.c_str());
        return 1;
    }
    std::error_code ec;
    fs::create_directories(o.out_dir, ec);
    for (const auto& f : rc::emit_program(p)) {
        if (!write_if_changed(fs::path(o.out_dir) / f.name, f.text, error)) {
            std::fprintf(stderr, "[RECOMP] %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("[RECOMP] %s\n", summary(p).c_str());
    return 0;
}
