// cartrun: runs a cartridge image headless under the interpreter and reports
// the verdict of a test cartridge.
//
//   cartrun IMAGE [--model dmg|cgb] [--max-frames N] [--frames N] [--ppm FILE]
//
// The serial output is echoed to standard output. The run ends with the
// first verdict: the serial text ending in "Passed" or "Failed", or the
// LD B,B breakpoint signature in B, C, D, E, H, L (3,5,8,13,21,34 passes,
// all 0x42 fails). Exit status: 0 pass, 1 fail, 2 no verdict within the
// frame budget (or a provable hang), 3 bad arguments or an unusable image
// (with a translation linked, one it was not made from).
//
// With --frames N the run lasts exactly N frames whatever the cartridge
// reports, and ends with status 0 unless it failed (for picture tests).
// --ppm FILE writes the last finished frame as a binary PPM after the run,
// with its "[AUTO] Frame %d hash" line on standard output.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "diag/diag.h"
#include "mods/code_spans.h"
#include "persist/persist.h"
#include "ppu/ppu.h"

namespace {

constexpr int exit_pass = 0;
constexpr int exit_fail = 1;
constexpr int exit_no_verdict = 2;
constexpr int exit_usage = 3;

constexpr uint64_t default_max_frames = 3600;
constexpr uint64_t max_image_bytes = 8u << 20;  // the largest MBC5 cartridge
constexpr uint64_t header_end = 0x150;
constexpr uint16_t header_cgb_flag = 0x143;

struct options {
    std::string image_path;
    model_choice model = model_choice::automatic;
    uint64_t max_frames = default_max_frames;
    uint64_t exact_frames = 0;  // --frames: run this many frames, 0 = until a verdict
    std::string ppm_path;       // --ppm: write the last frame here
};

enum class verdict { none, pass, fail, hang };

struct run_state {
    std::string serial_text;
    verdict result = verdict::none;
    std::string reason;
};

void print_usage() {
    std::fprintf(stderr,
                 "usage: cartrun IMAGE [--model dmg|cgb] [--max-frames N] [--frames N] [--ppm FILE]\n"
                 "  --frames N  run exactly N frames; status 0 unless the cartridge failed\n"
                 "  --ppm FILE  write the last frame as a binary PPM after the run\n"
                 "  exit status: 0 pass, 1 fail, 2 no verdict, 3 bad arguments, image or output\n");
}

bool parse_count(const char* text, uint64_t* value) {
    if (!text || !*text || *text == '-') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed == 0) {
        return false;
    }
    *value = parsed;
    return true;
}

bool parse_model(const char* text, model_choice* model) {
    if (std::strcmp(text, "dmg") == 0) {
        *model = model_choice::dmg;
    } else if (std::strcmp(text, "cgb") == 0) {
        *model = model_choice::cgb;
    } else {
        return false;
    }
    return true;
}

// One option that takes a value. New options go into this table.
struct value_option {
    const char* name;
    bool (*apply)(options* opts, const char* value);
    const char* expects;
};

const value_option value_options[] = {
    {"--model", [](options* o, const char* v) { return parse_model(v, &o->model); }, "dmg or cgb"},
    {"--max-frames", [](options* o, const char* v) { return parse_count(v, &o->max_frames); },
     "a frame count above 0"},
    {"--frames", [](options* o, const char* v) { return parse_count(v, &o->exact_frames); },
     "a frame count above 0"},
    {"--ppm", [](options* o, const char* v) { return *v ? (o->ppm_path = v, true) : false; }, "a file name"},
};

const value_option* find_option(const char* name) {
    for (const value_option& option : value_options) {
        if (std::strcmp(option.name, name) == 0) {
            return &option;
        }
    }
    return nullptr;
}

bool parse_arguments(int argc, char** argv, options* opts) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') {
            if (!opts->image_path.empty()) {
                std::fprintf(stderr, "cartrun: more than one image given ('%s')\n", arg);
                return false;
            }
            opts->image_path = arg;
            continue;
        }
        const value_option* option = find_option(arg);
        if (!option) {
            std::fprintf(stderr, "cartrun: unknown option '%s'\n", arg);
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "cartrun: %s needs %s\n", arg, option->expects);
            return false;
        }
        const char* value = argv[++i];
        if (!option->apply(opts, value)) {
            std::fprintf(stderr, "cartrun: %s '%s': expected %s\n", arg, value, option->expects);
            return false;
        }
    }
    if (opts->image_path.empty()) {
        std::fprintf(stderr, "cartrun: no image given\n");
        return false;
    }
    return true;
}

// A folder, a pipe or a device at the name is refused before anything
// opens it (a pipe would wait for a writer).
bool read_image(const std::string& path, std::vector<uint8_t>* image) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        std::fprintf(stderr, "cartrun: '%s' is not a file\n", path.c_str());
        return false;
    }
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        std::fprintf(stderr, "cartrun: cannot open '%s': %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::streamoff size = file.tellg();
    if (size < static_cast<std::streamoff>(header_end) || size > static_cast<std::streamoff>(max_image_bytes)) {
        std::fprintf(stderr, "cartrun: '%s' is %lld bytes; an image holds %llu to %llu bytes\n", path.c_str(),
                     static_cast<long long>(size), static_cast<unsigned long long>(header_end),
                     static_cast<unsigned long long>(max_image_bytes));
        return false;
    }
    image->resize(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(image->data()), size)) {
        std::fprintf(stderr, "cartrun: cannot read '%s'\n", path.c_str());
        return false;
    }
    return true;
}

// Linked with a translation (build/carts/native/cartrun_<name>), the image
// must be the one the translation was made from: translated code runs that
// image's instructions whatever the machine holds, so another image's
// verdict would be of neither.
bool is_translated_image(const std::vector<uint8_t>& image, const std::string& path) {
    const translated_image_identity* made = translated_image();
    if (made == nullptr || same_image(*made, image_identity(image.data(), image.size(), path.c_str()))) return true;
    std::fprintf(stderr, "cartrun: '%s' is not the image the linked translation was made from (%s)\n", path.c_str(),
                 made->name);
    return false;
}

// The model choice of the program: "auto" follows the header's CGB flag.
bool configure_model(model_choice choice, const std::vector<uint8_t>& image, runtime_config* config) {
    uint8_t cgb_flag = image[header_cgb_flag];
    config->cart_supports_cgb = (cgb_flag & 0x80) ? 1 : 0;
    config->cart_cgb_only = cgb_flag == 0xC0 ? 1 : 0;
    if (!runtime_config_choose_model(config, choice)) {
        std::fprintf(stderr, "cartrun: CGB-only ROMs cannot run with --model dmg\n");
        return false;
    }
    return true;
}

int echo_serial_byte(machine_context* ctx, uint8_t byte) {
    auto* state = static_cast<run_state*>(ctx->host_callbacks.user_data);
    state->serial_text.push_back(static_cast<char>(byte));
    std::fputc(byte, stdout);
    std::fflush(stdout);
    return 0;
}

bool ends_with(const std::string& text, const char* suffix) {
    size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

verdict serial_verdict(const std::string& text) {
    size_t end = text.find_last_not_of(" \t\r\n");
    std::string trimmed = end == std::string::npos ? std::string() : text.substr(0, end + 1);
    if (ends_with(trimmed, "Passed")) {
        return verdict::pass;
    }
    if (ends_with(trimmed, "Failed")) {
        return verdict::fail;
    }
    return verdict::none;
}

verdict register_verdict(const machine_context* ctx) {
    const uint8_t regs[] = {ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l};
    const uint8_t pass[] = {3, 5, 8, 13, 21, 34};
    if (std::memcmp(regs, pass, sizeof(regs)) == 0) {
        return verdict::pass;
    }
    for (uint8_t value : regs) {
        if (value != 0x42) {
            return verdict::none;
        }
    }
    return verdict::fail;
}

// A state the program can never leave.
const char* provable_hang(machine_context* ctx) {
    if (ctx->halted && (ctx->io[io_ie_index] & 0x1F) == 0) {
        return "HALT with no interrupt enabled";
    }
    if (ctx->pc == 0x0038 && bus_peek(ctx, 0x0038) == 0xFF) {
        return "RST 38 loop over 0xFF bytes";
    }
    return nullptr;
}

void judge(machine_context* ctx, run_state* state) {
    verdict by_serial = serial_verdict(state->serial_text);
    if (by_serial != verdict::none) {
        state->result = by_serial;
        state->reason = "serial output";
        return;
    }
    // The signature counts only once LD B,B ran; one without it is a plain
    // breakpoint and the run goes on.
    if (ctx->test_breakpoint_hit) {
        verdict by_registers = register_verdict(ctx);
        if (by_registers != verdict::none) {
            state->result = by_registers;
            state->reason = "LD B,B signature";
            return;
        }
        ctx->test_breakpoint_hit = 0;
    }
    if (const char* hang = provable_hang(ctx)) {
        state->result = verdict::hang;
        state->reason = hang;
    }
}

// One frame of at most 70,224 cycles, so a program that keeps the LCD off
// still returns control once per frame's worth of time.
void run_one_frame(machine_context* ctx) {
    begin_frame(ctx);
    ctx->stopped = 0;
    run_cycles(ctx, dots_per_frame);
}

uint64_t run_until_verdict(machine_context* ctx, run_state* state, uint64_t max_frames) {
    uint64_t frames = 0;
    while (frames < max_frames && state->result == verdict::none) {
        run_one_frame(ctx);
        frames += 1;
        judge(ctx, state);
    }
    return frames;
}

// Exactly `count` frames; the first verdict the cartridge gives is kept, a
// hang is not one (a picture may well end in HALT).
void run_exact_frames(machine_context* ctx, run_state* state, uint64_t count) {
    for (uint64_t frames = 0; frames < count; ++frames) {
        run_one_frame(ctx);
        if (state->result == verdict::none) judge(ctx, state);
        if (state->result == verdict::hang) state->result = verdict::none;
    }
}

int report(const run_state& state, uint64_t frames) {
    if (!state.serial_text.empty() && state.serial_text.back() != '\n') {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    unsigned long long count = frames;
    switch (state.result) {
    case verdict::pass:
        std::fprintf(stderr, "[CARTRUN] Passed (%s) after %llu frames\n", state.reason.c_str(), count);
        return exit_pass;
    case verdict::fail:
        std::fprintf(stderr, "[CARTRUN] Failed (%s) after %llu frames\n", state.reason.c_str(), count);
        return exit_fail;
    case verdict::hang:
        std::fprintf(stderr, "[CARTRUN] No verdict: %s after %llu frames\n", state.reason.c_str(), count);
        return exit_no_verdict;
    case verdict::none:
        break;
    }
    std::fprintf(stderr, "[CARTRUN] No verdict within %llu frames\n", count);
    return exit_no_verdict;
}

int report_exact(const run_state& state, uint64_t frames) {
    if (state.result == verdict::fail) return report(state, frames);
    std::fprintf(stderr, "[CARTRUN] Ran %llu frames%s\n", static_cast<unsigned long long>(frames),
                 state.result == verdict::pass ? " (passed)" : "");
    return exit_pass;
}

bool write_last_frame(machine_context* ctx, const std::string& path, uint64_t frames) {
    const uint32_t* pixels = get_framebuffer(ctx);
    if (!pixels) {
        std::fprintf(stderr, "cartrun: no frame to write (the machine has no picture unit)\n");
        return false;
    }
    std::string target = resolve_artifact_path(path.c_str(), "artifacts");
    std::error_code ec;
    std::filesystem::remove(target, ec);
    write_frame_ppm(path.c_str(), pixels, screen_width, screen_height, static_cast<int32_t>(frames));
    std::fflush(stdout);
    if (!std::filesystem::exists(target, ec)) {
        std::fprintf(stderr, "cartrun: cannot write '%s'\n", target.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    options opts;
    if (!parse_arguments(argc, argv, &opts)) {
        print_usage();
        return exit_usage;
    }
    stop_on_test_breakpoint = 1;  // LD B,B marks the context, read after each frame
    std::vector<uint8_t> image;
    runtime_config config;
    runtime_config_defaults(&config);
    config.serial_enabled = 1;
    if (!read_image(opts.image_path, &image) || !is_translated_image(image, opts.image_path) ||
        !configure_model(opts.model, image, &config)) {
        return exit_usage;
    }
    machine_context* ctx = context_create(&config);
    if (!ctx) {
        std::fprintf(stderr, "cartrun: cannot create the machine\n");
        return exit_usage;
    }
    run_state state;
    ctx->host_callbacks.user_data = &state;
    ctx->host_callbacks.serial_byte = echo_serial_byte;
    if (!context_load_rom(ctx, image.data(), image.size())) {
        std::fprintf(stderr, "cartrun: cannot attach '%s'\n", opts.image_path.c_str());
        context_destroy(ctx);
        return exit_usage;
    }
    context_reset(ctx, true);
    int status;
    uint64_t frames;
    if (opts.exact_frames) {
        frames = opts.exact_frames;
        run_exact_frames(ctx, &state, frames);
        status = report_exact(state, frames);
    } else {
        frames = run_until_verdict(ctx, &state, opts.max_frames);
        status = report(state, frames);
    }
    if (!opts.ppm_path.empty() && !write_last_frame(ctx, opts.ppm_path, frames)) status = exit_usage;
    context_destroy(ctx);
    return status;
}
