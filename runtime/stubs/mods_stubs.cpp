// Placeholders of the data mods and extension host.
#include "mods/mods.h"
#include "stubs/weak.h"

PQ_WEAK uint32_t data_mod_load(machine_context*, const char*) {
    return 1;
}
PQ_WEAK const char* data_mod_status_name(uint32_t) {
    return "unknown";
}
PQ_WEAK uint64_t data_mod_entry_count(const machine_context*) {
    return 0;
}
