// The host callback table.
#include "core/host.h"

#include "persist/persist.h"

// Replaces the whole table at once, noting the old battery loader before the copy so that swapping
// loaders reloads nothing.
void set_host_callbacks(machine_context* ctx, const host_callbacks* table) {
    if (!ctx || !table) return;
    const bool had_battery_loader = ctx->host_callbacks.battery_load != nullptr;
    ctx->host_callbacks = *table;
    if (!had_battery_loader && ctx->host_callbacks.battery_load) {
        load_battery_ram(ctx);
        load_rtc_state(ctx);
    }
}
