// Battery RAM saved while the game runs: the schedule watches the cartridge
// RAM and hands a change to the exit save's path once it is due.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/notice.h"
#include "persist/persist.h"

namespace {

// A save could be written: battery RAM on a battery cartridge, a save slot,
// a save folder that is written (or away, which each save looks for again),
// and somewhere to write in it (the stored files, or after a rejected load
// their recovery copies).
bool can_save(const machine_context* ctx) {
    return ctx != nullptr && ctx->eram != nullptr && ctx->eram_size != 0 && ctx->rom != nullptr &&
           ctx->rom_size > header_cart_type && cart_has_battery(ctx->rom[header_cart_type]) &&
           ctx->host_callbacks.battery_save != nullptr && (!save_folder_closed() || save_folder_away()) &&
           !(ctx->persistence_rejected != 0 && ctx->persistence_recovery_rejected != 0);
}

// Tells the player with `tell`; when that runs out of memory, standard
// error gets the log line alone from `log`. The schedule goes on either way.
template <typename Tell, typename Log>
void tell_without_failing(Tell tell, Log log) {
    try {
        tell();
    } catch (const std::bad_alloc&) {
        log();
    }
}

// The folder the battery RAM of `ctx` is saved in.
std::string save_folder_of_context(const machine_context* ctx) {
    char save_id[save_id_capacity];
    make_save_id(ctx, save_id);
    return save_folder_of(save_id);
}

}  // namespace

void battery_schedule_start(const machine_context* ctx, battery_save_schedule* schedule) {
    *schedule = battery_save_schedule{};
    if (can_save(ctx)) {
        schedule->seen.assign(ctx->eram, ctx->eram + ctx->eram_size);
    }
}

bool battery_schedule_poll(machine_context* ctx, battery_save_schedule* schedule, double now_ms) {
    if (!can_save(ctx) || schedule->seen.size() != ctx->eram_size) {
        return false;
    }
    if (std::memcmp(schedule->seen.data(), ctx->eram, ctx->eram_size) != 0) {
        std::memcpy(schedule->seen.data(), ctx->eram, ctx->eram_size);
        if (!schedule->pending) {
            schedule->pending = true;
            schedule->pending_since_ms = now_ms;
        }
    }
    const bool due = schedule->failing ? now_ms >= schedule->retry_at_ms
                                       : now_ms - schedule->pending_since_ms >= battery_save_delay_ms;
    if (!schedule->pending || !due) {
        return false;
    }
    std::string why;
    if (persistence_save(ctx, &why)) {
        if (schedule->failing) {
            tell_without_failing(
                [&] {
                    notify_player(format_text("The game is saved again in '%s'", save_folder_of_context(ctx).c_str()),
                                  "[KELP] Battery RAM is saved again");
                },
                [] { std::fprintf(stderr, "[KELP] Battery RAM is saved again\n"); });
        }
        schedule->pending = false;
        schedule->failing = false;
        return true;
    }
    if (save_folder_closed() && !save_folder_away()) {
        // Nothing is saved in the folder for the rest of the run (said when
        // it was closed), and nothing is retried.
        schedule->pending = false;
        return true;
    }
    // The save stays pending: the RAM that was not saved is saved at a later
    // try, with whatever the game wrote meanwhile. A folder found away was
    // said by the check; it is looked for again at each try.
    if (!schedule->failing && save_folder_away()) {
        schedule->failing = true;
        schedule->retry_delay_ms = battery_retry_first_ms;
    } else if (!schedule->failing) {
        const char* colon = why.empty() ? "" : ": ";
        tell_without_failing(
            [&] {
                notify_player(format_text("The game could not be saved in '%s'%s%s; the last save is kept and saving "
                                          "is tried again every few seconds",
                                          save_folder_of_context(ctx).c_str(), colon, why.c_str()),
                              "[KELP] Battery RAM could not be saved%s%s; the last save is kept and saving is tried "
                              "again every few seconds",
                              colon, why.c_str());
            },
            [&] {
                std::fprintf(stderr,
                             "[KELP] Battery RAM could not be saved%s%s; the last save is kept and saving is tried "
                             "again every few seconds\n",
                             colon, why.c_str());
            });
        schedule->failing = true;
        schedule->retry_delay_ms = battery_retry_first_ms;
    } else {
        schedule->retry_delay_ms = std::min(2 * schedule->retry_delay_ms, battery_retry_longest_ms);
    }
    schedule->retry_at_ms = now_ms + schedule->retry_delay_ms;
    return true;
}
