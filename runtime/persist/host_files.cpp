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

// A stored file that saves could not replace where it stands (a link into a
// folder that is missing or cannot be written, say) is found when it is
// loaded, before the run makes any progress: it is left as it is, and the
// run saves to its recovery copy beside it, as after a rejected load; the
// player is told at once. When the recovery copy itself cannot be written,
// that copy is rejected: nothing of the run is saved, which is said too. A
// run that saves nothing in its folder anyway has nothing to divert, and a
// file under an older name the load falls back to is only read.
void check_saved_name(machine_context* ctx, const stored_kind& kind, const char* id, const std::string& path,
                      std::string (*path_of)(const char*)) {
    char save_id[save_id_capacity];
    char recovery_id[recovery_id_capacity];
    make_save_id(ctx, save_id);
    make_recovery_id(ctx, recovery_id);
    const bool recovery_copy = std::strcmp(id, recovery_id) == 0;
    if ((!recovery_copy && std::strcmp(id, save_id) != 0) || save_folder_closed()) return;
    const std::string problem = write_target_problem(path.c_str());
    if (problem.empty()) return;
    if (recovery_copy) {
        reject_stored(ctx, kind, path, problem, problem);
        return;
    }
    const std::string recovery = path_of(recovery_id);
    ctx->persistence_rejected = 1;
    ctx->persistence_recovery_told = 1;
    notify_player(format_text("%s '%s' cannot be saved there: %s. It is left as it is, and this game is saved to "
                              "'%s' instead",
                              kind.shown, path.c_str(), problem.c_str(), recovery.c_str()),
                  "[KELP] %s '%s' cannot be saved: %s; it is left as it is and this run saves to '%s' instead",
                  kind.logged, path.c_str(), problem.c_str(), recovery.c_str());
}

enum class load_outcome { loaded, absent, rejected };

// Reads `path` into `dst` when it is a regular file of exactly `size` bytes.
// Absent without a message when there is no such file (the normal first
// start); anything else at the name (a file of another size, a folder, a
// pipe, a file that cannot be read) is rejected with a message naming the
// kind of file, and marks the context.
load_outcome load_exact_file(machine_context* ctx, const std::string& path, uint8_t* dst, uint64_t size,
                             const stored_kind& kind) {
    if (path.empty() || dst == nullptr) {
        return load_outcome::absent;
    }
    std::string why;
    uint64_t file_size = 0;
    FILE* file = open_regular_file(path.c_str(), &why, &file_size);
    if (file == nullptr) {
        if (errno != ENOENT) {
            reject_stored(ctx, kind, path, why, why);
            return load_outcome::rejected;
        }
        return load_outcome::absent;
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
        return load_outcome::loaded;
    }
    reject_stored(ctx, kind, path, "expected exactly " + std::to_string(size) + " bytes",
                  format_text("it is %llu bytes long instead of %llu",
                              static_cast<unsigned long long>(file_size), static_cast<unsigned long long>(size)));
    return load_outcome::rejected;
}

// Loads the file of `id` that `path_of` names, and checks that this run's
// saves can replace it.
bool load_stored_file(machine_context* ctx, const stored_kind& kind, const char* id,
                      std::string (*path_of)(const char*), uint8_t* dst, uint64_t size) {
    const std::string path = path_of(id);
    const load_outcome outcome = load_exact_file(ctx, path, dst, size, kind);
    if (outcome != load_outcome::rejected && ctx != nullptr && id != nullptr) {
        check_saved_name(ctx, kind, id, path, path_of);
    }
    return outcome == load_outcome::loaded;
}

}  // namespace

bool load_battery_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size) {
    return load_stored_file(ctx, battery_kind, save_id, battery_file_path, dst, size);
}

bool load_rtc_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size) {
    return load_stored_file(ctx, rtc_kind, save_id, rtc_file_path, dst, size);
}

bool save_battery_file(machine_context*, const char* save_id, const uint8_t* data, uint64_t size) {
    return save_folder_writable() &&
           write_file_transaction(battery_file_path(save_id).c_str(), data, size, persistence_battery_ram);
}

bool save_rtc_file(machine_context*, const char* save_id, const uint8_t* data, uint64_t size) {
    return save_folder_writable() &&
           write_file_transaction(rtc_file_path(save_id).c_str(), data, size, persistence_rtc_data);
}
