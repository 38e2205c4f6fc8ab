// Placeholders for the persistence subsystem. See weak.h.
#include <filesystem>

#include "persist/persist.h"
#include "stubs/weak.h"

PQ_WEAK std::string resolve_artifact_path(const char* requested, const char*) {
    if (!requested || !*requested) return {};
    return std::filesystem::path(requested).lexically_normal().string();
}
