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

// What a stored file is called in the log and to a player.
struct stored_kind {
    const char* logged;  // "battery RAM"
    const char* shown;   // "Save file"
};
constexpr stored_kind battery_kind = {"battery RAM", "Save file"};
constexpr stored_kind rtc_kind = {"RTC data", "Clock file"};

// A stored file that this build does not take: the context is marked, so
// that nothing replaces the file automatically, and the player is told.
void reject_stored(machine_context* ctx, const stored_kind& kind, const std::string& path, const std::string& reason,
                   const std::string& shown_reason) {
    if (ctx != nullptr) {
        ctx->persistence_rejected = 1;
    }
    notify_player(format_text("%s '%s' not loaded: %s; it is left as it is", kind.shown, path.c_str(),
                              shown_reason.c_str()),
                  "[KELP] Rejected %s '%s': %s; automatic persistence overwrite suppressed", kind.logged,
                  path.c_str(), reason.c_str());
}

// Reads `path` into `dst` when it is a regular file of exactly `size` bytes.
// Answers false without a message when there is no such file (the normal
// first start); anything else at the name (a file of another size, a
// folder, a pipe, a file that cannot be read) is rejected with a message
// naming the kind of file, and marks the context.
bool load_exact_file(machine_context* ctx, const std::string& path, uint8_t* dst, uint64_t size,
                     const stored_kind& kind) {
    if (path.empty() || dst == nullptr) {
        return false;
    }
    std::string why;
    uint64_t file_size = 0;
    FILE* file = open_regular_file(path.c_str(), &why, &file_size);
    if (file == nullptr) {
        if (errno != ENOENT) {
            reject_stored(ctx, kind, path, why, why);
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
    reject_stored(ctx, kind, path, "expected exactly " + std::to_string(size) + " bytes",
                  format_text("it is %llu bytes long instead of %llu",
                              static_cast<unsigned long long>(file_size), static_cast<unsigned long long>(size)));
    return false;
}

}  // namespace

bool load_battery_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size) {
    return load_exact_file(ctx, battery_file_path(save_id), dst, size, battery_kind);
}

bool load_rtc_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size) {
    return load_exact_file(ctx, rtc_file_path(save_id), dst, size, rtc_kind);
}

bool save_battery_file(machine_context*, const char* save_id, const uint8_t* data, uint64_t size) {
    return write_file_transaction(battery_file_path(save_id).c_str(), data, size, persistence_battery_ram);
}

bool save_rtc_file(machine_context*, const char* save_id, const uint8_t* data, uint64_t size) {
    return write_file_transaction(rtc_file_path(save_id).c_str(), data, size, persistence_rtc_data);
}
