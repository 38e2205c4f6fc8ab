// The interpreter report and its registration.
#include "app/interp_report.h"

#include <cstdio>
#include <cstdlib>

#include "core/clock.h"
#include "exec/exec.h"

namespace {

// Borrowed, not owned: the context has to stay alive until the report is printed or the
// registration is withdrawn, because the exit hook reads through this pointer.
machine_context* report_context = nullptr;
uint32_t report_hotspot_limit = 8;
uint32_t report_registered = 0;
// Stays 1 once set, even after the registration is withdrawn, since an atexit entry cannot be
// taken back; later registrations reuse the installed one.
uint32_t report_exit_hook_installed = 0;

using ull = unsigned long long;

void print_fallback_sites(const machine_context* ctx) {
    std::fprintf(stderr, "[INTERP] Fallback inventory: sites=%u dropped=%llu complete=%s\n",
                 static_cast<unsigned>(ctx->fallback_site_count), static_cast<ull>(ctx->fallback_sites_dropped),
                 ctx->fallback_sites_dropped == 0 ? "yes" : "no");
    // The headline shows the count as stored; the loop's copy is capped so that the index stays
    // inside the site array.
    uint32_t count = ctx->fallback_site_count;
    if (count > fallback_site_capacity) {
        count = fallback_site_capacity;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const fallback_site& site = ctx->fallback_sites[i];
        // Numbers follow the array position, so a skipped entry leaves a gap: with index 1 unused,
        // the lines read #1, #3.
        if (!site.used) {
            continue;
        }
        std::fprintf(stderr,
                     "[INTERP] Fallback site #%u %03X:%04X reason=%s entries=%llu instructions=%llu cycles=%llu "
                     "first_frame=%llu last_frame=%llu compiled_bank_variants=%u\n",
                     i + 1, static_cast<unsigned>(site.bank), static_cast<unsigned>(site.address),
                     fallback_reason_name(site.reason), static_cast<ull>(site.entries),
                     static_cast<ull>(site.instructions), static_cast<ull>(site.cycles),
                     static_cast<ull>(site.first_frame), static_cast<ull>(site.last_frame),
                     static_cast<unsigned>(site.compiled_bank_variants));
    }
}

// Takes hotspots in array order, without sorting, until `limit` lines are out; a limit of 0 prints
// none. Numbers count printed lines, so skipped entries leave no gap here.
void print_hotspots(const machine_context* ctx, uint32_t limit) {
    uint32_t printed = 0;
    for (const interpreter_hotspot& spot : ctx->hotspots) {
        if (printed >= limit) {
            return;
        }
        if (!spot.used || spot.entries == 0) {
            continue;
        }
        ++printed;
        std::fprintf(stderr,
                     "[INTERP] Hotspot #%u %03X:%04X entries=%llu instructions=%llu cycles=%llu last_frame=%llu\n",
                     printed, static_cast<unsigned>(spot.bank), static_cast<unsigned>(spot.address),
                     static_cast<ull>(spot.entries), static_cast<ull>(spot.instructions),
                     static_cast<ull>(spot.cycles), static_cast<ull>(spot.last_frame));
    }
}

void release_exit_callback() {
    // Cleared only while it is still this report's function, so a callback installed by other code
    // since then is kept.
    if (exit_callback == interpreter_report_at_exit) {
        exit_callback = nullptr;
    }
}

}  // namespace

void print_interpreter_report(const machine_context* ctx, uint32_t hotspot_limit) {
    if (ctx == nullptr) {
        return;
    }
    print_fallback_sites(ctx);
    // A coverage gap alone is enough to go on to the summary, even with both counters at zero.
    if (ctx->dispatch_fallbacks == 0 && ctx->interpreter_entries == 0 && !ctx->coverage_gap_seen) {
        std::fprintf(stderr, "[INTERP] No interpreter fallback recorded.\n");
        return;
    }
    std::fprintf(stderr,
                 "[INTERP] Summary: fallbacks=%llu interpreter_entries=%llu interpreter_instructions=%llu "
                 "interpreter_cycles=%llu\n",
                 static_cast<ull>(ctx->dispatch_fallbacks), static_cast<ull>(ctx->interpreter_entries),
                 static_cast<ull>(ctx->interpreter_instructions), static_cast<ull>(ctx->interpreter_cycles));
    print_hotspots(ctx, hotspot_limit);
    if (ctx->coverage_gap_seen) {
        std::fprintf(stderr, "[INTERP] Coverage gap: opcode=%02X at %03X:%04X\n",
                     static_cast<unsigned>(ctx->coverage_gap_opcode), static_cast<unsigned>(ctx->coverage_gap_bank),
                     static_cast<unsigned>(ctx->coverage_gap_address));
    }
}

// A second call before the report is printed replaces the context and limit, so only the latest
// context is reported.
void register_interpreter_report(machine_context* ctx, uint32_t hotspot_limit) {
    report_context = ctx;
    report_hotspot_limit = hotspot_limit;
    report_registered = 1;
    exit_callback = interpreter_report_at_exit;
    if (!report_exit_hook_installed) {
        std::atexit(interpreter_report_at_exit);
        report_exit_hook_installed = 1;
    }
}

// Can be reached twice in one run, through `exit_callback` and through the atexit entry. Clearing
// the registration after printing makes the second call return at the first check.
void interpreter_report_at_exit() {
    if (!report_registered || report_context == nullptr) {
        return;
    }
    print_interpreter_report(report_context, report_hotspot_limit);
    report_context = nullptr;
    report_registered = 0;
    release_exit_callback();
}

// Needed before a still registered context is destroyed: the atexit entry remains and would
// otherwise read the dead context.
void unregister_interpreter_report() {
    report_context = nullptr;
    report_registered = 0;
    release_exit_callback();
}
