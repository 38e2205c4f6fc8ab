// Entry trace, the trace files of each context, and the performance
// counters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/notice.h"
#include "diag/diag.h"
#include "persist/persist.h"

char* entry_trace_path = nullptr;

namespace {

// Contexts holding trace files, by slot: slot 0 writes to the configured
// paths, every further slot to its own names.
std::vector<const machine_context*> trace_slot_owners;

uint32_t claim_trace_slot(const machine_context* ctx) {
    for (size_t i = 0; i < trace_slot_owners.size(); ++i) {
        if (!trace_slot_owners[i]) {
            trace_slot_owners[i] = ctx;
            return uint32_t(i);
        }
    }
    trace_slot_owners.push_back(ctx);
    return uint32_t(trace_slot_owners.size() - 1);
}

uint32_t trace_slot_of(const machine_context* ctx) {
    for (size_t i = 0; i < trace_slot_owners.size(); ++i) {
        if (trace_slot_owners[i] == ctx) return uint32_t(i);
    }
    return 0;
}

void release_trace_slot(const machine_context* ctx) {
    for (const machine_context*& owner : trace_slot_owners) {
        if (owner == ctx) owner = nullptr;
    }
}

// A trace file opened for writing, without waiting on a pipe; null after a
// message and a noted failure.
FILE* open_trace_file(const std::string& path, const char* what) {
    std::string why;
    FILE* file = open_output_in_place(path.c_str(), &why);
    if (!file) {
        std::fprintf(stderr, "[KELP] Failed to open %s file '%s': %s\n", what, path.c_str(), why.c_str());
        note_output_failure();
    }
    return file;
}

// Closes a trace file; a write that failed on the way, or the close itself,
// is reported and noted.
void close_trace_file(FILE* file, const char* what) {
    if (!file) return;
    bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0) failed = true;
    if (failed) {
        std::fprintf(stderr, "[KELP] Failed to write %s file\n", what);
        note_output_failure();
    }
}

void open_entry_trace(machine_context* ctx, uint32_t slot) {
    std::string path = trace_path_for_slot(entry_trace_path, slot);
    ctx->entry_trace_file = open_trace_file(path, "entry trace");
    if (!ctx->entry_trace_file) return;
    ctx->entry_trace_enabled = 1;
    std::fprintf(stderr, "[KELP] Tracing entry points to %s\n", path.c_str());
}

void open_ppu_trace(machine_context* ctx, uint32_t slot) {
    std::string path = trace_path_for_slot(ppu_trace_path, slot);
    ctx->ppu_trace_file = open_trace_file(path, "PPU trace");
    if (!ctx->ppu_trace_file) return;
    ppu_trace_window_restart();
    std::fprintf(stderr, "[KELP] Tracing PPU state to %s (frames %llu-%llu)\n", path.c_str(),
                 static_cast<unsigned long long>(ppu_trace_first_frame),
                 static_cast<unsigned long long>(ppu_trace_last_frame));
    // Said with the first trace opened: the window is the same for all.
    static bool reading_said = false;
    if (!reading_said && !ppu_trace_frames_note().empty()) {
        std::fprintf(stderr, "[KELP] %s\n", ppu_trace_frames_note().c_str());
        reading_said = true;
    }
}

}  // namespace

std::string trace_path_for_slot(const std::string& path, uint32_t slot) {
    if (slot == 0) return path;
    std::filesystem::path p(path);
    std::string name = p.filename().stem().string();
    name += '.';
    name += std::to_string(slot + 1);
    name += p.filename().extension().string();
    return (p.parent_path() / name).string();
}

void open_context_traces(machine_context* ctx) {
    if (!ctx || (!entry_trace_path && !ppu_trace_path)) return;
    uint32_t slot = claim_trace_slot(ctx);
    if (entry_trace_path) open_entry_trace(ctx, slot);
    if (ppu_trace_path) open_ppu_trace(ctx, slot);
}

void close_context_traces(machine_context* ctx) {
    if (!ctx) return;
    // A trace of frames the run never reached is a request it did not meet;
    // so is one that could not be checked for want of memory.
    try {
        const std::string missed = ppu_trace_window_missed(ctx);
        if (!missed.empty()) {
            std::fprintf(stderr, "[KELP] PPU trace '%s': %s\n",
                         trace_path_for_slot(ppu_trace_path, trace_slot_of(ctx)).c_str(), missed.c_str());
            note_output_failure();
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[KELP] PPU trace: whether it reached its frames could not be checked: %s\n",
                     memory_short_text());
        note_output_failure();
    }
    close_trace_file(ctx->entry_trace_file, "entry trace");
    close_trace_file(ctx->ppu_trace_file, "PPU trace");
    ctx->entry_trace_file = nullptr;
    ctx->entry_trace_enabled = 0;
    ctx->ppu_trace_file = nullptr;
    release_trace_slot(ctx);
}

void set_entry_trace_path(const char* path) {
    std::free(entry_trace_path);
    entry_trace_path = path ? strdup(path) : nullptr;
}

void trace_entry(machine_context* ctx, uint16_t bank, uint16_t address) {
    if (!ctx || !ctx->entry_trace_enabled || !ctx->entry_trace_file) return;
    std::fprintf(ctx->entry_trace_file, "%d:%04x\n", int(bank), unsigned(address));
}

bool perf_counters_available() {
    return false;
}

void perf_counters_reset(machine_context* ctx) {
    if (!ctx) return;
    std::memset(ctx->perf_counters, 0, sizeof ctx->perf_counters);
}

void perf_counters_report(machine_context* ctx) {
    if (!ctx) return;
    audio_flush(ctx);
    static constexpr const char* names[perf_counter_count] = {
        "tick_commits", "tick_cycles", "generated_safepoints", "direct_transitions", "indirect_dispatches",
        "generic_reads", "specialized_reads", "generic_writes", "specialized_writes", "interpreter_fallbacks",
        "ppu_tick_calls", "ppu_dots", "ppu_draw_dots", "ppu_rendered_pixels", "ppu_stable_spans",
        "ppu_stable_span_dots", "audio_samples"};
    std::string line = "[PERF-COUNTERS] available=0";
    for (int i = 0; i < perf_counter_count; ++i) {
        line += ' ';
        line += names[i];
        line += '=';
        line += std::to_string(ctx->perf_counters[i]);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}
