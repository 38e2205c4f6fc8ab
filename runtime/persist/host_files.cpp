// File-backed host callbacks for battery RAM (".sav") and the clock record
// (".rtc"). A stored file is taken only when its size is exactly right;
// writes go through the crash-safe transaction.

#include <cstring>
#include <string>
#include <vector>

#include "core/notice.h"
#include "persist/persist.h"

namespace {

// Reads `path` into `dst` when it holds exactly `size` bytes. Answers false
// without a message when the file cannot be opened; a file of any other size
// is rejected with a message naming `what`, and marks the context.
bool load_exact_file(machine_context* ctx, const std::string& path, uint8_t* dst, uint64_t size,
                     const char* what) {
    if (path.empty() || dst == nullptr) {
        return false;
    }
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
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
    if (ctx != nullptr) {
        ctx->persistence_rejected = 1;
    }
    player_notice(
        "[KELP] Rejected %s '%s': expected exactly %zu bytes; automatic persistence overwrite "
        "suppressed",
        what, path.c_str(), static_cast<size_t>(size));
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
