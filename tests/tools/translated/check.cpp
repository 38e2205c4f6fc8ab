// transcheck: checks a translated cartridge against the interpreter.
//
//   transcheck_<cart> IMAGE [--steps N] [--play] [--frames N]
//                     [--stubs FILE --starts N [--start-steps N] [--start-frames N] [--cases FILE]
//                      [--seed N] [--start K]]
//                     [--speed-frames N] [--trace-steps N]
//
// Linked with the cartridge's translation. First N steps (default 200,000)
// from reset in lock step: the registers and the record compared after every
// step, memory after every 16th, the frame buffers after every 4,096th, and
// the complete state after the last;
// then both machines run frame by frame as the run loop runs them, one with
// the translation's page table and one with an empty table (everything
// interpreted), compared after every frame with their frame buffers, until
// both wait where nothing can wake them (no key is pressed: a JR -2 loop
// whose bytes the CPU fetches as they stand, with interrupts off or none
// enabled; HALT with none enabled; STOP with none enabled and no key group
// selected) or N frames (default 600; 0 for none) have passed. Prints the fallbacks of the translated machine, each
// with its reason, and one line with the frames compared and why the
// comparison stopped. A difference found frame by frame names the frame
// (from 0), the first field or byte that differs (translated value first)
// and where translated code ran last: the last pass of the dispatch loop
// that ran it, from the bank and address it entered at to where it handed
// back.
//
// --play: the lock step from reset gets what a person would do to go on
// with code that may hang anywhere (random code): a key pressed while the
// machines wait in STOP, and the power cycled, with new random contents of
// work RAM and high RAM, when they wait where nothing can wake them or
// 20,000 steps reached no new address of the cartridge (or were at one in
// fewer than 10% of them).
//
// With a list of the translation's entry stubs (one "bank address name"
// line each, as the translator writes it with --stub-list), N starts more:
// each at a stub drawn at random, its bank mapped, with random registers,
// stack pointer, interrupt enable, work RAM and high RAM, run in lock step
// for --start-steps steps (default 2,000). --seed changes the draw; --start K
// runs only the K-th start, to reproduce a difference.
//
// The lock step returns from translated code after every instruction, so the
// code after each instruction's safepoint never runs there: jumps within a
// region, the fall from block to block, direct calls of other regions' stubs,
// the bank check and the moved-code check. So each start also runs in normal
// mode: from the same state both machines run --start-frames frames (default
// 3; 0 for none) as the run loop runs them, with the --play rules at the
// start of each frame (every key pressed while the machines wait in STOP, the
// power cycled where nothing can wake them), the complete state compared
// after every frame with the frame buffers (where translated code ended a
// frame late, after the interpreted machine has run the same instructions:
// see catch_up). With the translation's list of
// cases (--cases, "bank address" lines, as the translator writes it with
// --case-list) it prints how many of them the translated machine ran in that
// mode (measured in a run of its own from the same state, with every clock
// tick observed; see reach_watch: the count may miss a case that ran, never
// takes in one that did not).
//
// --speed-frames N runs up to N frames from the same starts (or from reset
// without stubs) while the CPU runs the cartridge's code, once translated
// and once interpreted (each after a first, untimed run), and prints the
// emulated cycles per second of each. --trace-steps N prints the first N
// steps from reset (interpreted): where a run goes.
//
// The image given must be the one the translation was made from (its size,
// header and global checksums and hash, which the translation carries):
// another is refused before anything runs.
//
// Exit status 0 when the two agreed throughout, 1 on a difference, 2 when
// the image is not the translation's, 3 on bad arguments (also a run that
// would compare nothing, and an image, stub list or case list that is not
// a file).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "core/bus.h"
#include "core/clock.h"
#include "core/io_regs.h"
#include "exec/exec.h"
#include "mods/code_spans.h"
#include "ppu/ppu.h"
#include "support/test_support.h"
#include "translator_native/lockstep.h"

namespace {

struct options {
    std::string image_path;
    uint64_t steps = 200000;
    uint64_t frames = 600;
    std::string stubs_path;
    uint64_t starts = 0;
    uint64_t start_steps = 2000;
    uint64_t start_frames = 3;
    std::string cases_path;
    uint64_t seed = 1;
    int64_t only_start = -1;
    uint64_t speed_frames = 0;
    uint64_t trace_steps = 0;
    bool play = false;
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
    uint64_t start = 0;
    const std::pair<const char*, uint64_t*> counts[] = {
        {"--steps", &o->steps},        {"--frames", &o->frames}, {"--starts", &o->starts},
        {"--start-steps", &o->start_steps}, {"--start-frames", &o->start_frames},
        {"--seed", &o->seed},  {"--start", &start},
        {"--speed-frames", &o->speed_frames}, {"--trace-steps", &o->trace_steps}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        uint64_t* count = nullptr;
        for (const auto& [name, value] : counts) {
            if (arg == name) count = value;
        }
        if (count) {
            if (i + 1 >= argc || !parse_count(argv[i + 1], count)) {
                std::fprintf(stderr, "transcheck: %s needs a count\n", arg.c_str());
                return false;
            }
            if (arg == "--start") o->only_start = static_cast<int64_t>(start);
            ++i;
        } else if (arg == "--play") {
            o->play = true;
        } else if (arg == "--stubs" && i + 1 < argc) {
            o->stubs_path = argv[++i];
        } else if (arg == "--cases" && i + 1 < argc) {
            o->cases_path = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && o->image_path.empty()) {
            o->image_path = arg;
        } else {
            std::fprintf(stderr, "transcheck: unexpected argument '%s'\n", arg.c_str());
            return false;
        }
    }
    if (o->image_path.empty()) std::fprintf(stderr, "transcheck: no image given\n");
    if ((o->starts || o->only_start >= 0) && o->stubs_path.empty()) {
        std::fprintf(stderr, "transcheck: --starts needs --stubs\n");
        return false;
    }
    // --start K runs that start alone: nothing from reset.
    const bool starts_compare = (o->starts || o->only_start >= 0) && (o->start_steps || o->start_frames);
    const bool reset_compares = o->only_start < 0 && (o->steps || o->frames);
    if (!o->image_path.empty() && !reset_compares && !starts_compare && !o->speed_frames && !o->trace_steps) {
        if (o->only_start >= 0) {
            std::fprintf(stderr, "transcheck: --start runs its start alone, and with --start-steps 0 and "
                                 "--start-frames 0 nothing is compared\n");
        } else {
            std::fprintf(stderr, "transcheck: with --steps 0, --frames 0 and no starts nothing is compared\n");
        }
        return false;
    }
    return !o->image_path.empty();
}

void run_one_frame(machine_context* m) {
    begin_frame(m);
    m->stopped = 0;
    run_cycles(m, dots_per_frame);
}

// The cases that the translated machine of a normal-mode run ran: (bank,
// address) keys. Translated code stores the pc of the case it goes on at
// before the last clock tick of an instruction (before the first, for an
// instruction without a memory access), and in a region the next code to
// run is always the block of the case at pc. So a case counts when the pc
// stood at its address at a tick of translated code and a later tick of the
// same pass of the dispatch loop found another pc; the first case of a pass
// counts when its pass ran translated code. The pc of the last ticks of a
// pass is not counted (the dispatch loop may run it in the interpreter; RET
// ticks after it stores the pc), nor is an instruction without a memory
// access that follows one with (no tick sees its address): the count may
// miss a case that ran, never takes in one that did not.
constexpr size_t address_key_count = size_t{1} << 25;   // 512 banks of 64 KiB
size_t address_key(uint16_t bank, uint16_t address) {
    return size_t{bank & 0x1FFu} << 16 | address;
}

struct reach_watch {
    machine_context* machine = nullptr;
    int dispatch_depth = 0;   // inside a page dispatcher: translated code, or a fallback
    std::vector<bool>* reached = nullptr;
    bool ticked = false;      // the pass ran translated code
    bool pending = false;     // the pc at the last tick, counted when another tick follows
    size_t pending_key = 0;
};
reach_watch watch;

// Fallbacks note themselves (fallback_seen) before the interpreter runs;
// each pass through a dispatcher starts with the mark cleared.
void note_tick(machine_context* ctx, uint32_t) {
    if (ctx != watch.machine || watch.dispatch_depth == 0 || ctx->fallback_seen) return;
    size_t key = address_key(rom_bank_for_address(ctx, ctx->pc), ctx->pc);
    if (watch.pending && key != watch.pending_key) (*watch.reached)[watch.pending_key] = true;
    watch.pending_key = key;
    watch.pending = watch.ticked = true;
}

page_dispatcher_fn watched_pages[256];

// In place of every dispatcher of the translation; the dispatch loop looks
// a dispatcher up by the page of the address it hands over.
void watched_dispatch(machine_context* ctx, uint16_t address, uint16_t bank) {
    ctx->fallback_seen = 0;
    watch.ticked = watch.pending = false;
    watch.dispatch_depth += 1;
    watched_pages[address >> 8](ctx, address, bank);
    watch.dispatch_depth -= 1;
    if (ctx == watch.machine && watch.ticked) (*watch.reached)[address_key(bank, address)] = true;
    watch.ticked = watch.pending = false;
}

// Where the translated machine of a comparison last ran translated code:
// the last pass of the dispatch loop through a dispatcher of the translation
// that ran code (its clock moved) and fell back to no interpreter, with the
// bank and address it entered at, where it handed back, and in which frame.
struct translated_pass {
    bool seen = false;
    uint16_t bank = 0, address = 0;
    uint16_t left_bank = 0, left_address = 0;
    uint64_t frame = 0;
};

struct pass_note {
    machine_context* machine = nullptr;
    uint64_t frame = 0;
    translated_pass last;
};
pass_note noted;

page_dispatcher_fn noted_pages[256];

void noting_dispatch(machine_context* ctx, uint16_t address, uint16_t bank) {
    const uint64_t fallbacks = ctx->dispatch_fallbacks;
    const uint64_t cycles = clock_total_cycles(ctx);
    noted_pages[address >> 8](ctx, address, bank);
    if (ctx != noted.machine || ctx->dispatch_fallbacks != fallbacks || clock_total_cycles(ctx) == cycles) return;
    noted.last = {true, bank, address, static_cast<uint16_t>(rom_bank_for_address(ctx, ctx->pc)), ctx->pc,
                  noted.frame};
}

// "translated code ran last in frame 3, from 001:4A20 to 001:4A31": where to
// look first for the translation's fault.
std::string last_translated_pass() {
    if (!noted.last.seen) return "no translated code ran";
    char text[128];
    std::snprintf(text, sizeof text, "translated code ran last in frame %llu, from %03X:%04X to %03X:%04X",
                  static_cast<unsigned long long>(noted.last.frame), noted.last.bank, noted.last.address,
                  noted.last.left_bank, noted.last.left_address);
    return text;
}

// The translation's page table, an empty one (everything interpreted), and
// the translation's behind dispatchers that note when translated code runs:
// every case it reaches (watched) or the last pass that ran it (noted).
struct page_tables {
    page_dispatcher_fn translation[256];
    page_tables() { std::memcpy(translation, page_dispatchers, sizeof translation); }
    void translated() const { std::memcpy(page_dispatchers, translation, sizeof translation); }
    static void interpreted() { std::memset(page_dispatchers, 0, sizeof(page_dispatcher_fn) * 256); }
    void behind(page_dispatcher_fn* pages, page_dispatcher_fn noting) const {
        std::memcpy(pages, translation, sizeof translation);
        for (size_t page = 0; page < 256; ++page) page_dispatchers[page] = translation[page] ? noting : nullptr;
    }
    void watched() const { behind(watched_pages, watched_dispatch); }
    void noted() const { behind(noted_pages, noting_dispatch); }
};

// The frames of a comparison from reset: how many were compared, and why it
// stopped (the difference, or where both machines then wait for ever, or
// the frame limit).
struct frames_result {
    uint64_t compared = 0;
    std::string difference;
    const char* rest = nullptr;
};

// One frame with the translation, one interpreted, until a difference, until
// both wait where nothing can wake them, or `frames` frames. A difference
// names the frame, the first state that differs and where translated code
// ran last.
frames_result run_frames(const std::vector<uint8_t>& image, uint64_t frames, machine_context** native_out) {
    machine_context* native = lockstep::make_machine(image);
    machine_context* interpreted = lockstep::make_machine(image);
    page_tables tables;
    noted = {native, 0, {}};
    frames_result r;
    std::string& difference = r.difference;
    for (uint64_t f = 0; f < frames && difference.empty() && !r.rest; ++f) {
        r.compared = f + 1;
        noted.frame = f;
        tables.noted();
        run_one_frame(native);
        page_tables::interpreted();
        run_one_frame(interpreted);
        audio_flush(native);
        audio_flush(interpreted);
        difference = lockstep::first_difference(native, interpreted, lockstep::depth::everything);
        if (!difference.empty()) {
            difference = "frame " + std::to_string(f) + ": " + difference + " (" + last_translated_pass() + ")";
        }
        if (difference.empty() && lockstep::rest_of(interpreted)) r.rest = lockstep::rest_of(native);
    }
    tables.translated();
    noted = {};
    context_destroy(interpreted);
    *native_out = native;
    return r;
}

// "Frames: 12 compared, ..." with why the comparison stopped.
std::string frames_line(const frames_result& r, uint64_t limit) {
    std::string line = "Frames: " + std::to_string(r.compared) + " compared, ";
    if (!r.difference.empty()) return line + "stopped at the first difference: " + r.difference;
    if (r.rest) return line + "agree, then both wait " + std::string(r.rest) + ", where nothing can wake them";
    return line + "agree, to the frame limit (--frames " + std::to_string(limit) + ")";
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

struct stub_entry {
    uint16_t bank;
    uint16_t address;
    std::string name;
};

// "bank address name" lines; high-RAM stubs (their code is not in the
// cartridge) are left out.
std::vector<stub_entry> read_stubs(const std::string& path) {
    std::vector<stub_entry> stubs;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        unsigned bank = 0;
        std::string address, name;
        if (!(words >> bank >> address >> name)) continue;
        unsigned long a = std::strtoul(address.c_str(), nullptr, 16);
        if (a < 0x8000) stubs.push_back({static_cast<uint16_t>(bank), static_cast<uint16_t>(a), name});
    }
    return stubs;
}

// The seed of start k: the same draw for the same --seed, whatever else runs.
uint64_t start_seed(uint64_t seed, uint64_t k) {
    return std::mt19937_64(seed * 0x9E3779B97F4A7C15ull + k)();
}

struct start_point {
    stub_entry stub;
    uint64_t seed;
};

start_point draw_start(const std::vector<stub_entry>& stubs, uint64_t seed, uint64_t k) {
    std::mt19937_64 rng(start_seed(seed, k));
    const stub_entry& s = stubs[rng() % stubs.size()];
    return {s, rng()};
}

// A random machine state at the stub: registers, flags, stack pointer,
// interrupt enable and master enable, work RAM (all banks) and its bank,
// high RAM, and the stub's ROM bank mapped (a random one for bank-0 stubs).
void enter_at(machine_context* m, const start_point& p) {
    std::mt19937_64 rng(p.seed);
    auto byte = [&] { return static_cast<uint8_t>(rng()); };
    m->a = byte(), m->b = byte(), m->c = byte(), m->d = byte(), m->e = byte(), m->h = byte(), m->l = byte();
    uint8_t flags = byte();
    m->f_z = flags >> 7 & 1, m->f_n = flags >> 6 & 1, m->f_h = flags >> 5 & 1, m->f_c = flags >> 4 & 1;
    m->f = static_cast<uint8_t>(flags & 0xF0);
    uint32_t where = rng() % 100;
    m->sp = static_cast<uint16_t>(where < 80 ? 0xC000 + rng() % 0x2000 : where < 90 ? 0xFF80 + rng() % 0x7F : rng());
    m->ime = byte() & 1;
    for (size_t i = 0; i < wram_size; ++i) m->wram[i] = byte();
    for (size_t i = 0; i < hram_size; ++i) m->hram[i] = byte();
    write8(m, 0xFFFF, byte() & 0x1F);
    write8(m, 0xFF70, byte() & 7);
    uint16_t bank = p.stub.bank != 0 ? p.stub.bank : static_cast<uint16_t>(rng() % 32);
    write8(m, 0x2000, static_cast<uint8_t>(bank));
    write8(m, 0x3000, static_cast<uint8_t>(bank >> 8));
    m->pc = p.stub.address;
}

// Where a machine stands: bank and address, and whether it waits.
std::string state_of(machine_context* m) {
    char text[128];
    std::snprintf(text, sizeof text, "%u:%04X%s%s, IME %u, IE %02X, IF %02X", rom_bank_for_address(m, m->pc), m->pc,
                  m->halted ? " halted" : "", m->stop_mode_active ? " in STOP" : "", m->ime, m->io[reg_ie],
                  m->io[reg_if]);
    return text;
}

// Two machines in the start's state: the first for the translation, the
// second for the interpreter.
std::pair<machine_context*, machine_context*> machines_at(const std::vector<uint8_t>& image, const start_point& p) {
    machine_context* native = lockstep::make_machine(image);
    machine_context* interpreted = lockstep::make_machine(image);
    enter_at(native, p);
    enter_at(interpreted, p);
    return {native, interpreted};
}

// Counts a start's difference and prints the first ten: `what` names the
// run ("Start", "Normal mode, start").
void note_difference(const char* what, uint64_t k, const start_point& p, const std::string& d, uint64_t* differences) {
    *differences += 1;
    if (*differences > 10) return;
    std::printf("[TRANSCHECK] %s %llu (%s, bank %u, 0x%04X): %s\n", what, static_cast<unsigned long long>(k),
                p.stub.name.c_str(), p.stub.bank, p.stub.address, d.c_str());
}

struct start_totals {
    uint64_t runs = 0, steps = 0, translated_steps = 0, ram_steps = 0, fallback_steps = 0, halted = 0, stopped = 0,
             differences = 0;
};

bool run_starts(const std::vector<uint8_t>& image, const std::vector<stub_entry>& stubs, const options& o) {
    start_totals t;
    uint64_t first = o.only_start >= 0 ? static_cast<uint64_t>(o.only_start) : 0;
    uint64_t last = o.only_start >= 0 ? first + 1 : o.starts;
    for (uint64_t k = first; k < last; ++k) {
        start_point p = draw_start(stubs, o.seed, k);
        auto [native, interpreted] = machines_at(image, p);
        lockstep::coverage seen;
        fallback_stats_enabled = 1;
        std::string d = lockstep::run_pair(native, interpreted, -1, o.start_steps, seen);
        fallback_stats_enabled = 0;
        t.runs += 1;
        t.steps += seen.steps;
        t.translated_steps += seen.translated_steps;
        t.ram_steps += seen.ram_steps;
        t.fallback_steps += seen.fallbacks.size();
        t.halted += native->halted ? 1 : 0;
        t.stopped += native->stop_mode_active ? 1 : 0;
        if (o.only_start >= 0) {
            for (machine_context* m : {native, interpreted}) {
                std::printf("[TRANSCHECK] %s: %s, SP %04X, A %02X, HL %02X%02X, ROM bank %u\n",
                            m == native ? "Translated" : "Interpreted", state_of(m).c_str(), m->sp, m->a, m->h, m->l,
                            m->rom_bank);
            }
        }
        if (!d.empty()) note_difference("Start", k, p, d, &t.differences);
        context_destroy(native);
        context_destroy(interpreted);
    }
    std::printf("[TRANSCHECK] Starts: %llu from %zu stubs, %llu steps (%llu of cartridge code translated, %llu outside "
                "the cartridge, %llu interpreted by the dispatch loop), %llu ended halted, %llu in STOP, %llu differences\n",
                static_cast<unsigned long long>(t.runs), stubs.size(), static_cast<unsigned long long>(t.steps),
                static_cast<unsigned long long>(t.translated_steps), static_cast<unsigned long long>(t.ram_steps),
                static_cast<unsigned long long>(t.fallback_steps), static_cast<unsigned long long>(t.halted),
                static_cast<unsigned long long>(t.stopped), static_cast<unsigned long long>(t.differences));
    return t.differences == 0;
}

// The cases of the translation's list: (bank, address) keys, and how many.
struct case_list {
    std::vector<bool> listed;
    uint64_t count = 0;
};

bool read_cases(const std::string& path, case_list* cases) {
    std::ifstream in(path);
    if (!in) return false;
    cases->listed.assign(address_key_count, false);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        unsigned bank = 0;
        std::string address;
        if (!(words >> bank >> address)) continue;
        size_t key = address_key(static_cast<uint16_t>(bank),
                                 static_cast<uint16_t>(std::strtoul(address.c_str(), nullptr, 16)));
        if (!cases->listed[key]) cases->count += 1;
        cases->listed[key] = true;
    }
    return cases->count != 0;
}

// The seed of the power cycle before frame f of a normal-mode start.
uint64_t power_seed(const start_point& p, uint64_t frame) {
    return p.seed ^ (frame + 1) * 0x9E3779B97F4A7C15ull;
}

// One frame of a normal-mode start: the power cycled first where the machine
// waits for ever, keys pressed while it waits in STOP. True when the power
// was cycled.
bool play_frame(machine_context* m, const start_point& p, uint64_t frame) {
    bool cycled = lockstep::waits_for_ever(m);
    if (cycled) lockstep::power_cycle(m, power_seed(p, frame));
    lockstep::press_keys_in_stop(m);
    run_one_frame(m);
    audio_flush(m);
    return cycled;
}

struct normal_totals {
    uint64_t runs = 0, frames = 0, power_cycles = 0, late_ends = 0, differences = 0;
};

// Translated code may end a frame late: an unconditional jump whose region
// tests only single_step before its nested call (a region policy) runs on
// into the callee's first instruction after the end of the frame was raised,
// with no interrupt taken before it (the end of a frame is VBlank's request).
// The interpreted machine then runs those instructions too, one at a time and
// with no interrupt taken before them, so that the two are compared at the
// same cycle. True when it had to.
bool catch_up(machine_context* behind, const machine_context* ahead) {
    constexpr int most_instructions = 16;
    bool late = false;
    for (int n = 0; n < most_instructions && clock_total_cycles(behind) < clock_total_cycles(ahead); ++n) {
        const bool held = clock_hold(behind);
        behind->stopped = 0;
        behind->single_step = 1;
        interpreter_run(behind, behind->pc);
        behind->single_step = 0;
        if (held) clock_release(behind);
        late = true;
    }
    audio_flush(behind);
    return late;
}

// Both machines from the start's state, frame by frame, compared after each.
// The frames that ran, and the first difference ("" when none).
std::pair<uint64_t, std::string> compare_normal_mode(const std::vector<uint8_t>& image, const start_point& p,
                                                     const page_tables& tables, uint64_t frames, normal_totals* t) {
    auto [native, interpreted] = machines_at(image, p);
    noted = {native, 0, {}};
    std::string d;
    uint64_t f = 0;
    while (f < frames && d.empty()) {
        noted.frame = f;
        tables.noted();
        t->power_cycles += play_frame(native, p, f) ? 1 : 0;
        page_tables::interpreted();
        play_frame(interpreted, p, f);
        t->late_ends += catch_up(interpreted, native) ? 1 : 0;
        d = lockstep::first_difference(native, interpreted, lockstep::depth::everything);
        if (!d.empty()) {
            d = "frame " + std::to_string(f) + ": " + d + " (translated at " + state_of(native) + "; " +
                last_translated_pass() + ")";
        }
        f += 1;
    }
    tables.translated();
    noted = {};
    context_destroy(native);
    context_destroy(interpreted);
    return {f, d};
}

// The translated machine alone from the start's state, for the same frames,
// with every clock tick observed: where it ran translated code.
void reach_normal_mode(const std::vector<uint8_t>& image, const start_point& p, const page_tables& tables,
                       uint64_t frames, std::vector<bool>* reached) {
    machine_context* m = lockstep::make_machine(image);
    enter_at(m, p);
    watch = {m, 0, reached};
    tables.watched();
    tick_observer = note_tick;
    fallback_stats_enabled = 1;
    for (uint64_t f = 0; f < frames; ++f) play_frame(m, p, f);
    fallback_stats_enabled = 0;
    tick_observer = nullptr;
    tables.translated();
    watch = {};
    context_destroy(m);
}

bool run_normal_starts(const std::vector<uint8_t>& image, const std::vector<stub_entry>& stubs, const case_list& cases,
                       const options& o) {
    page_tables tables;
    normal_totals t;
    std::vector<bool> reached(cases.count ? address_key_count : 0);
    uint64_t first = o.only_start >= 0 ? static_cast<uint64_t>(o.only_start) : 0;
    uint64_t last = o.only_start >= 0 ? first + 1 : o.starts;
    for (uint64_t k = first; k < last; ++k) {
        start_point p = draw_start(stubs, o.seed, k);
        auto [frames, d] = compare_normal_mode(image, p, tables, o.start_frames, &t);
        t.runs += 1;
        t.frames += frames;
        if (!d.empty()) note_difference("Normal mode, start", k, p, d, &t.differences);
        if (cases.count) reach_normal_mode(image, p, tables, frames, &reached);
    }
    std::string reach;
    if (cases.count) {
        uint64_t n = 0;
        for (size_t key = 0; key < reached.size(); ++key) n += reached[key] && cases.listed[key] ? 1 : 0;
        char text[128];
        std::snprintf(text, sizeof text, ", %llu of %llu cases reached by the translated machine (%.1f%%)",
                      static_cast<unsigned long long>(n), static_cast<unsigned long long>(cases.count),
                      100.0 * static_cast<double>(n) / static_cast<double>(cases.count));
        reach = text;
    }
    std::printf("[TRANSCHECK] Normal mode: %llu starts of up to %llu frames from the same states, %llu frames compared "
                "(%llu ended late in translated code), %llu power cycles%s, %llu differences\n",
                static_cast<unsigned long long>(t.runs), static_cast<unsigned long long>(o.start_frames),
                static_cast<unsigned long long>(t.frames), static_cast<unsigned long long>(t.late_ends),
                static_cast<unsigned long long>(t.power_cycles), reach.c_str(),
                static_cast<unsigned long long>(t.differences));
    return t.differences == 0;
}

// Emulated cycles per second of runs from each start, translated or
// interpreted: up to `frames` frames each, in slices of 1,024 cycles, and a
// run ends at the first slice that leaves the CPU halted, in STOP or outside
// the cartridge, so that the figure is that of the cartridge's code. Both
// ways run the same slices.
double cycles_per_second(const std::vector<uint8_t>& image, const std::vector<start_point>& starts, uint64_t frames,
                         uint64_t* cycles_out) {
    constexpr uint32_t slice_cycles = 1024;
    uint64_t cycles = 0;
    double seconds = 0;
    for (const auto& p : starts) {
        machine_context* m = lockstep::make_machine(image);
        if (!p.stub.name.empty()) enter_at(m, p);
        uint64_t before = clock_total_cycles(m);
        auto t0 = std::chrono::steady_clock::now();
        begin_frame(m);
        for (uint64_t run = 0; run < frames * dots_per_frame;) {
            if (is_frame_done(m)) begin_frame(m);
            m->stopped = 0;
            run += run_cycles(m, slice_cycles);
            if (m->halted || m->stop_mode_active || m->pc >= 0x8000) break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cycles += clock_total_cycles(m) - before;
        context_destroy(m);
    }
    *cycles_out = cycles;
    return seconds > 0 ? static_cast<double>(cycles) / seconds : 0;
}

void report_speed(const std::vector<uint8_t>& image, const std::vector<stub_entry>& stubs, const options& o) {
    std::vector<start_point> starts;
    if (stubs.empty()) {
        starts.push_back({{0, 0, ""}, 0});
    } else {
        for (uint64_t k = 0; k < std::max<uint64_t>(o.starts, 1); ++k) starts.push_back(draw_start(stubs, o.seed, k));
    }
    page_tables tables;
    uint64_t native_cycles = 0, interpreted_cycles = 0;
    // Each way runs the starts once before it is timed, so that neither pays
    // for the first touch of its code and data.
    cycles_per_second(image, starts, o.speed_frames, &native_cycles);
    double native = cycles_per_second(image, starts, o.speed_frames, &native_cycles);
    page_tables::interpreted();
    cycles_per_second(image, starts, o.speed_frames, &interpreted_cycles);
    double interpreted = cycles_per_second(image, starts, o.speed_frames, &interpreted_cycles);
    tables.translated();
    std::printf("[TRANSCHECK] Speed: %zu runs of up to %llu frames in the cartridge's code, %llu cycles: translated "
                "%.1f M cycles/s, interpreted %.1f M cycles/s (%.2fx)%s\n",
                starts.size(), static_cast<unsigned long long>(o.speed_frames),
                static_cast<unsigned long long>(native_cycles), native / 1e6, interpreted / 1e6,
                interpreted > 0 ? native / interpreted : 0.0,
                native_cycles == interpreted_cycles ? "" : " (the two ran different cycles)");
}

// The first steps from reset under the interpreter: bank:address, opcode,
// stack pointer.
void trace_from_reset(const std::vector<uint8_t>& image, uint64_t steps) {
    machine_context* m = lockstep::make_machine(image);
    for (uint64_t n = 0; n < steps; ++n) {
        std::printf("[TRANSCHECK] %llu %u:%04X %02X SP %04X\n", static_cast<unsigned long long>(n),
                    rom_bank_for_address(m, m->pc), m->pc, bus_peek(m, m->pc), m->sp);
        step(m, 1);
    }
    context_destroy(m);
}

std::string identity_text(const translated_image_identity& id) {
    char text[160];
    std::snprintf(text, sizeof text, "%llu bytes, header checksum %02X, global checksum %04X, FNV-1a %016llX",
                  static_cast<unsigned long long>(id.size), id.header_checksum, id.global_checksum,
                  static_cast<unsigned long long>(id.fnv1a));
    return text;
}

// A translation runs the instructions of the image it was made from,
// whatever image the machine holds: against another image every comparison
// would find the two images' differences, not the translation's.
bool is_translated_image(const std::vector<uint8_t>& image, const std::string& path) {
    if (translated_image() == nullptr) {
        std::fprintf(stderr, "transcheck: no translation is linked, so nothing can be compared\n");
        return false;
    }
    const translated_image_identity& made = *translated_image();
    const translated_image_identity given = image_identity(image.data(), image.size(), path.c_str());
    if (same_image(given, made)) return true;
    std::fprintf(stderr,
                 "transcheck: '%s' is not the image this translation was made from, so nothing is compared\n"
                 "transcheck: the translation's image, %s: %s\n"
                 "transcheck: the given image: %s\n",
                 path.c_str(), made.name, identity_text(made).c_str(), identity_text(given).c_str());
    return false;
}

bool lock_step_from_reset(const std::vector<uint8_t>& image, uint64_t steps, bool play) {
    machine_context* native = lockstep::make_machine(image);
    machine_context* interpreted = lockstep::make_machine(image);
    lockstep::coverage seen;
    fallback_stats_enabled = 1;
    std::string d = lockstep::run_pair(native, interpreted, -1, steps, seen, play);
    fallback_stats_enabled = 0;
    if (d.empty()) {
        int opcodes = 0;
        for (bool op : seen.native_opcode) opcodes += op ? 1 : 0;
        std::printf("[TRANSCHECK] Lock step: %llu steps agree (registers after every step, memory after every 16th, "
                    "frame buffers after every 4,096th, everything after the last; %llu of cartridge code translated, "
                    "%llu outside the "
                    "cartridge, %d opcodes, %zu steps interpreted by the dispatch loop, %llu interrupts, %llu power cycles; "
                    "ends at %s)\n",
                    static_cast<unsigned long long>(seen.steps), static_cast<unsigned long long>(seen.translated_steps),
                    static_cast<unsigned long long>(seen.ram_steps),
                    opcodes, seen.fallbacks.size(),
                    static_cast<unsigned long long>(seen.interrupts), static_cast<unsigned long long>(seen.resets),
                    state_of(native).c_str());
    } else {
        std::printf("[TRANSCHECK] Lock step: %s\n", d.c_str());
    }
    context_destroy(native);
    context_destroy(interpreted);
    return d.empty();
}

// The image, the stubs and the cases are read whole from files: a folder,
// a pipe or a device at the name is refused before anything opens it (a
// pipe would wait for a writer).
bool is_file(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::is_regular_file(status)) return true;
    if (std::filesystem::exists(status)) {
        std::fprintf(stderr, "transcheck: '%s' is not a file\n", path.c_str());
    } else {
        std::fprintf(stderr, "transcheck: cannot read '%s'\n", path.c_str());
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (!parse_arguments(argc, argv, &o)) return 3;
    for (const std::string* path : {&o.image_path, &o.stubs_path, &o.cases_path}) {
        if (!path->empty() && !is_file(*path)) return 3;
    }
    std::vector<uint8_t> image = test_support::read_bytes(o.image_path);
    if (image.empty()) {
        std::fprintf(stderr, "transcheck: cannot read '%s'\n", o.image_path.c_str());
        return 3;
    }
    if (!is_translated_image(image, o.image_path)) return 2;
    case_list cases;
    if (!o.cases_path.empty() && !read_cases(o.cases_path, &cases)) {
        std::fprintf(stderr, "transcheck: no cases in '%s'\n", o.cases_path.c_str());
        return 3;
    }
    std::vector<stub_entry> stubs;
    if (!o.stubs_path.empty()) {
        stubs = read_stubs(o.stubs_path);
        if (stubs.empty()) {
            std::fprintf(stderr, "transcheck: no stubs in '%s'\n", o.stubs_path.c_str());
            return 3;
        }
    }
    bool agree = true;
    if (o.trace_steps) trace_from_reset(image, o.trace_steps);
    if (o.only_start < 0 && o.steps && !lock_step_from_reset(image, o.steps, o.play)) return 1;
    if (!stubs.empty() && (o.starts || o.only_start >= 0)) {
        agree = run_starts(image, stubs, o) && agree;
        if (o.start_frames) agree = run_normal_starts(image, stubs, cases, o) && agree;
    }
    if (o.only_start < 0 && o.frames) {
        fallback_stats_enabled = 1;
        machine_context* native = nullptr;
        frames_result r = run_frames(image, o.frames, &native);
        report_fallbacks(native);
        std::printf("[TRANSCHECK] %s\n", frames_line(r, o.frames).c_str());
        context_destroy(native);
        fallback_stats_enabled = 0;
        agree = r.difference.empty() && agree;
    }
    if (o.speed_frames) report_speed(image, stubs, o);
    return agree ? 0 : 1;
}
