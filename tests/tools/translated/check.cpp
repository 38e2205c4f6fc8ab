// transcheck: checks a translated cartridge against the interpreter.
//
//   transcheck_<cart> IMAGE [--steps N] [--frames N]
//
// Linked with the cartridge's translation. First N steps (default 200,000)
// in lock step, the complete state compared after every step; then both
// machines run frame by frame as the run loop runs them, one with the
// translation's page table and one with an empty table (everything
// interpreted), compared after every frame with their frame buffers, until
// both sit in a JR -2 loop or N frames (default 600) have passed. Prints the
// fallbacks of the translated machine, each with its reason. Exit status 0
// when the two agreed throughout, 1 on a difference, 3 on bad arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bus.h"
#include "core/clock.h"
#include "exec/exec.h"
#include "ppu/ppu.h"
#include "support/test_support.h"
#include "translator_native/lockstep.h"

namespace {

struct options {
    std::string image_path;
    uint64_t steps = 200000;
    uint64_t frames = 600;
};

bool parse_count(const char* text, uint64_t* value) {
    if (!text || !*text || *text == '-') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

bool parse_arguments(int argc, char** argv, options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--steps" || arg == "--frames") {
            if (i + 1 >= argc || !parse_count(argv[i + 1], arg == "--steps" ? &o->steps : &o->frames)) {
                std::fprintf(stderr, "transcheck: %s needs a count\n", arg.c_str());
                return false;
            }
            ++i;
        } else if (!arg.empty() && arg[0] != '-' && o->image_path.empty()) {
            o->image_path = arg;
        } else {
            std::fprintf(stderr, "transcheck: unexpected argument '%s'\n", arg.c_str());
            return false;
        }
    }
    if (o->image_path.empty()) std::fprintf(stderr, "transcheck: no image given\n");
    return !o->image_path.empty();
}

// The program has come to rest in JR -2.
bool at_rest(machine_context* m) {
    return bus_peek(m, m->pc) == 0x18 && bus_peek(m, static_cast<uint16_t>(m->pc + 1)) == 0xFE;
}

void run_one_frame(machine_context* m) {
    begin_frame(m);
    m->stopped = 0;
    run_cycles(m, dots_per_frame);
}

// One frame with the translation, one interpreted (an empty page table).
std::string run_frames(const std::vector<uint8_t>& image, uint64_t frames, machine_context** native_out) {
    machine_context* native = lockstep::make_machine(image);
    machine_context* interpreted = lockstep::make_machine(image);
    page_dispatcher_fn translation[256];
    std::memcpy(translation, page_dispatchers, sizeof translation);
    std::string difference;
    for (uint64_t f = 0; f < frames && difference.empty(); ++f) {
        run_one_frame(native);
        std::memset(page_dispatchers, 0, sizeof translation);
        run_one_frame(interpreted);
        std::memcpy(page_dispatchers, translation, sizeof translation);
        audio_flush(native);
        audio_flush(interpreted);
        difference = lockstep::first_difference(native, interpreted, lockstep::depth::everything);
        if (!difference.empty()) difference = "frame " + std::to_string(f) + ": " + difference;
        if (at_rest(native) && at_rest(interpreted)) break;
    }
    context_destroy(interpreted);
    *native_out = native;
    return difference;
}

void report_fallbacks(const machine_context* m) {
    int count = m->fallback_site_count < fallback_site_capacity ? m->fallback_site_count : fallback_site_capacity;
    for (int i = 0; i < count; ++i) {
        const fallback_site& s = m->fallback_sites[i];
        std::printf("[TRANSCHECK] Fallback %03X:%04X reason=%s entries=%llu instructions=%llu\n", s.bank, s.address,
                    fallback_reason_name(s.reason), static_cast<unsigned long long>(s.entries),
                    static_cast<unsigned long long>(s.instructions));
    }
    if (count == 0) std::printf("[TRANSCHECK] No fallback\n");
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (!parse_arguments(argc, argv, &o)) return 3;
    std::vector<uint8_t> image = test_support::read_bytes(o.image_path);
    if (image.empty()) {
        std::fprintf(stderr, "transcheck: cannot read '%s'\n", o.image_path.c_str());
        return 3;
    }
    lockstep::result steps = lockstep::run(image, 0xFFFF, o.steps);
    if (!steps.mismatch.empty()) {
        std::printf("[TRANSCHECK] Lock step: %s\n", steps.mismatch.c_str());
        return 1;
    }
    std::printf("[TRANSCHECK] Lock step: %llu steps agree\n", static_cast<unsigned long long>(steps.seen.steps));
    fallback_stats_enabled = 1;
    machine_context* native = nullptr;
    std::string difference = run_frames(image, o.frames, &native);
    report_fallbacks(native);
    std::printf("[TRANSCHECK] Frames: %s\n", difference.empty() ? "agree" : difference.c_str());
    context_destroy(native);
    return difference.empty() ? 0 : 1;
}
