// Whole-file replacement through a staging file, for the policy file and the
// port-state file.
#include <cstdio>

#include "mods/mods_internal.h"
#include "persist/persist.h"

namespace {

constexpr const char* staging_suffix = ".tmp-v1";
constexpr size_t staging_name_capacity = 4096;

}  // namespace

bool replace_file_with(const char* path, const void* bytes, size_t length) {
    if (path == nullptr || path[0] == '\0' || (bytes == nullptr && length > 0)) return false;
    char staged[staging_name_capacity];
    const int n = std::snprintf(staged, sizeof staged, "%s%s", path, staging_suffix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof staged - 1) return false;
    FILE* file = std::fopen(staged, "wb");
    if (file == nullptr) return false;
    const bool written = length == 0 || std::fwrite(bytes, 1, length, file) == length;
    const bool committed = written && flush_and_commit(file);
    const bool closed = std::fclose(file) == 0;
    if (!committed || !closed || !replace_file_atomically(staged, path)) {
        std::remove(staged);
        return false;
    }
    return true;
}
