// Placeholders of the data mods and extension host: no mod is ever loaded.
#include "mods/mods.h"
#include "stubs/weak.h"

// Serves ROM bytes straight from the loaded image and otherwise answers as a host with no mods and
// no entries.
PQ_WEAK uint8_t data_mod_read_rom_byte(const machine_context* ctx, uint64_t offset, bool) {
    // The last valid offset is `rom_size - 1`; anything beyond it, or a missing ROM, reads as
    // 0xFF.
    if (!ctx || !ctx->rom || offset >= ctx->rom_size) return 0xFF;
    return ctx->rom[offset];
}
PQ_WEAK void data_mod_unload(machine_context*) {}
PQ_WEAK void port_deactivate(machine_context*) {}

PQ_WEAK uint32_t data_mod_load(machine_context*, const char*) {
    return 1;
}
PQ_WEAK const char* data_mod_status_name(uint32_t) {
    return "unknown";
}
PQ_WEAK uint64_t data_mod_entry_count(const machine_context*) {
    return 0;
}

PQ_WEAK int32_t port_dispatch_input(machine_context*, const port_input_event*) { return 6; }
PQ_WEAK port_status port_get_status(machine_context*) { return {}; }
