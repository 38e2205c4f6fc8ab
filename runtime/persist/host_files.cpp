// File-backed host callbacks for battery RAM (".sav") and the clock record
// (".rtc"). A stored file is taken only when its size is exactly right;
// writes go through the crash-safe transaction.

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/notice.h"
#include "persist/persist.h"

namespace {

// A stored file that this build does not take: the context is marked, so
// that nothing replaces the file automatically, and the player is told.
void reject_stored(machine_context* ctx, const char* what, const std::string& path, const std::string& reason) {
    if (ctx != nullptr) {
        ctx->persistence_rejected = 1;
    }
    player_notice("[KELP] Rejected %s '%s': %s; automatic persistence overwrite suppressed", what, path.c_str(),
                  reason.c_str());
}

// Reads `path` into `dst` when it is a regular file of exactly `size` bytes.
// Answers false without a message when there is no such file (the normal
// first start); anything else at the name (a file of another size, a
// folder, a pipe, a file that cannot be read) is rejected with a message
// naming `what`, and marks the context.
bool load_exact_file(machine_context* ctx, const std::string& path, uint8_t* dst, uint64_t size,
                     const char* what) {
    if (path.empty() || dst == nullptr) {
        return false;
    }
    std::string why;
    FILE* file = open_regular_file(path.c_str(), &why);
    if (file == nullptr) {
        if (errno != ENOENT) {
            reject_stored(ctx, what, path, why);
        }
        return false;
    }
    std::vector<uint8_t> buffer(size, 0);
    size_t read = size > 0 ? fread(buffer.data(), 1, size, file) : 0;
    uint8_t extra = 0;
    bool at_end = fread(&extra, 1, 1, file) == 0 && feof(file) != 0;
    fclose(file);
    if (read == size && at_end) {
        if (size > 0) {
            memcpy(dst, buffer.data(), size);
        }
        return true;
    }
    reject_stored(ctx, what, path, "expected exactly " + std::to_string(size) + " bytes");
    return false;
}

}  // namespace

bool load_battery_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size) {
    return load_exact_file(ctx, battery_file_path(save_id), dst, size, "battery RAM");
}

bool load_rtc_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size) {
    return load_exact_file(ctx, rtc_file_path(save_id), dst, size, "RTC data");
}

bool save_battery_file(machine_context*, const char* save_id, const uint8_t* data, uint64_t size) {
    return write_file_transaction(battery_file_path(save_id).c_str(), data, size, persistence_battery_ram);
}

bool save_rtc_file(machine_context*, const char* save_id, const uint8_t* data, uint64_t size) {
    return write_file_transaction(rtc_file_path(save_id).c_str(), data, size, persistence_rtc_data);
}
