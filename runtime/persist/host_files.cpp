// File-backed host callbacks for battery RAM (".sav") and the clock record
// (".rtc"). A stored file is taken only when its size is exactly right;
// writes go through the crash-safe transaction.

#include <cerrno>
#include <cstring>
#include <filesystem>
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

// The name a stored file is saved under: the save id of this run, its
// recovery copy, or neither (an older name the load falls back to, which
// is read only).
enum class saved_name { save_id, recovery, read_only };

saved_name saved_name_of(const machine_context* ctx, const char* id) {
    char save_id[save_id_capacity];
    char recovery_id[recovery_id_capacity];
    make_save_id(ctx, save_id);
    make_recovery_id(ctx, recovery_id);
    if (std::strcmp(id, save_id) == 0) return saved_name::save_id;
    return std::strcmp(id, recovery_id) == 0 ? saved_name::recovery : saved_name::read_only;
}

// A stored file that saves could not replace where it stands (a link into a
// folder that is missing or cannot be written, say) is found when it is
// loaded, before the run makes any progress: it is left as it is, and the
// run saves to its recovery copy beside it, as after a rejected load; the
// player is told at once. When the recovery copy itself cannot be written,
// that copy is rejected: nothing of the run is saved, which is said too. A
// run that saves nothing in its folder anyway has nothing to divert.
void check_saved_name(machine_context* ctx, const char* what, const char* id, const std::string& path,
                      std::string (*path_of)(const char*)) {
    const saved_name name = saved_name_of(ctx, id);
    if (name == saved_name::read_only || save_folder_closed()) return;
    const std::string problem = write_target_problem(path.c_str());
    if (problem.empty()) return;
    if (name == saved_name::recovery) {
        reject_stored(ctx, what, path, problem);
        return;
    }
    char recovery_id[recovery_id_capacity];
    make_recovery_id(ctx, recovery_id);
    const std::string recovery = path_of(recovery_id);
    ctx->persistence_rejected = 1;
    ctx->persistence_recovery_told = 1;
    fprintf(stderr, "[KELP] %s '%s' cannot be saved: %s; it is left as it is and this run saves to '%s' instead\n",
            what, path.c_str(), problem.c_str(), recovery.c_str());
    const std::filesystem::path file(path);
    player_notice("%s cannot be saved in %s: %s. This game is saved to %s in that folder instead",
                  file.filename().c_str(), file.parent_path().c_str(), problem.c_str(),
                  std::filesystem::path(recovery).filename().c_str());
}

enum class load_outcome { loaded, absent, rejected };

// Reads `path` into `dst` when it is a regular file of exactly `size` bytes.
// Absent without a message when there is no such file (the normal first
// start); anything else at the name (a file of another size, a folder, a
// pipe, a file that cannot be read) is rejected with a message naming
// `what`, and marks the context.
load_outcome load_exact_file(machine_context* ctx, const std::string& path, uint8_t* dst, uint64_t size,
                             const char* what) {
    if (path.empty() || dst == nullptr) {
        return load_outcome::absent;
    }
    std::string why;
    FILE* file = open_regular_file(path.c_str(), &why);
    if (file == nullptr) {
        if (errno != ENOENT) {
            reject_stored(ctx, what, path, why);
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
    reject_stored(ctx, what, path, "expected exactly " + std::to_string(size) + " bytes");
    return load_outcome::rejected;
}

// Loads the file of `id` that `path_of` names, and checks that this run's
// saves can replace it.
bool load_stored_file(machine_context* ctx, const char* what, const char* id, std::string (*path_of)(const char*),
                      uint8_t* dst, uint64_t size) {
    const std::string path = path_of(id);
    const load_outcome outcome = load_exact_file(ctx, path, dst, size, what);
    if (outcome != load_outcome::rejected && ctx != nullptr && id != nullptr) {
        check_saved_name(ctx, what, id, path, path_of);
    }
    return outcome == load_outcome::loaded;
}

}  // namespace

bool load_battery_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size) {
    return load_stored_file(ctx, "battery RAM", save_id, battery_file_path, dst, size);
}

bool load_rtc_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size) {
    return load_stored_file(ctx, "RTC data", save_id, rtc_file_path, dst, size);
}

bool save_battery_file(machine_context*, const char* save_id, const uint8_t* data, uint64_t size) {
    return save_folder_writable() &&
           write_file_transaction(battery_file_path(save_id).c_str(), data, size, persistence_battery_ram);
}

bool save_rtc_file(machine_context*, const char* save_id, const uint8_t* data, uint64_t size) {
    return save_folder_writable() &&
           write_file_transaction(rtc_file_path(save_id).c_str(), data, size, persistence_rtc_data);
}
