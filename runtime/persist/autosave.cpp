// Battery RAM saved while the game runs: the schedule watches the cartridge
// RAM and hands a change to the exit save's path once it is due.

#include <cstring>

#include "persist/persist.h"

namespace {

// A save could be written: battery RAM on a battery cartridge, a save slot,
// and somewhere to write (the stored files, or after a rejected load their
// recovery copies).
bool can_save(const machine_context* ctx) {
    return ctx != nullptr && ctx->eram != nullptr && ctx->eram_size != 0 && ctx->rom != nullptr &&
           ctx->rom_size > header_cart_type && cart_has_battery(ctx->rom[header_cart_type]) &&
           ctx->host_callbacks.battery_save != nullptr &&
           !(ctx->persistence_rejected != 0 && ctx->persistence_recovery_rejected != 0);
}

}  // namespace

void battery_schedule_start(const machine_context* ctx, battery_save_schedule* schedule) {
    schedule->pending = false;
    schedule->pending_since_ms = 0.0;
    if (can_save(ctx)) {
        schedule->seen.assign(ctx->eram, ctx->eram + ctx->eram_size);
    } else {
        schedule->seen.clear();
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
    if (!schedule->pending || now_ms - schedule->pending_since_ms < battery_save_delay_ms) {
        return false;
    }
    schedule->pending = false;
    persistence_save(ctx);
    return true;
}
