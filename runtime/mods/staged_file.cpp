// Whole-file replacement through a staging file, for the policy file and the
// port-state file: the steps of the persistence transaction, reported by the
// answer alone.
#include <string>

#include "mods/mods_internal.h"
#include "persist/persist.h"

namespace {

// The staging name must fit a buffer of this many bytes with room to spare.
constexpr size_t staging_name_capacity = 4096;

}  // namespace

bool replace_file_with(const char* path, const void* bytes, size_t length) {
    if (path == nullptr || path[0] == '\0' || (bytes == nullptr && length > 0)) return false;
    const std::string staged = std::string(path) + staging_suffix;
    if (staged.size() >= staging_name_capacity - 1) return false;
    staging_report report;
    return stage_and_replace(staged.c_str(), path, static_cast<const uint8_t*>(bytes), length, fault_none,
                             &report) == staging_outcome::replaced;
}
