// File-backed host callbacks for battery RAM (".sav") and the clock record
// (".rtc"). A stored file is taken only when its size is exactly right;
// writes go through the crash-safe transaction.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/notice.h"
#include "persist/paths_internal.h"
#include "persist/persist.h"
#include "persist/staging_internal.h"

namespace {

// What a stored file is called in the log and to a player.
struct stored_kind {
    const char* logged;  // "battery RAM"
    const char* shown;   // "Save file"
};
constexpr stored_kind battery_kind = {"battery RAM", "Save file"};
constexpr stored_kind rtc_kind = {"RTC data", "Clock file"};

// The file a load read, as it was then: a recovery copy that the run went on
// from is removed only while it is still that file.
struct file_stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
};

bool same_stamp(const file_stamp& a, const file_stamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

file_stamp stamp_of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// The recovery copies this run went on from while it saves to the save files
// (path and stamp), and the save file each stands for.
struct loaded_copy {
    std::string path;
    std::string save_file;
    file_stamp stamp;
};
std::vector<loaded_copy> loaded_copies;

// The stored files of one context that this run leaves alone for a cause of
// the system (see outside_causes).
const machine_context* causes_owner = nullptr;
std::vector<outside_cause> causes_noted;
// The context whose sound save file is left as it is because its recovery
// copy is newer (see save_file_older_than_copy).
const machine_context* older_save_owner = nullptr;

void note_outside_cause(const machine_context* ctx, bool recovery_copy, bool reading, int error) {
    if (ctx == nullptr) return;
    if (causes_owner != ctx) {
        causes_owner = ctx;
        causes_noted.clear();
    }
    causes_noted.push_back({recovery_copy, reading, error});
}

bool is_id(const char* id, const char* name) {
    return id != nullptr && std::strcmp(id, name) == 0;
}

bool is_save_id(const machine_context* ctx, const char* id) {
    char save_id[save_id_capacity];
    make_save_id(ctx, save_id);
    return is_id(id, save_id);
}

bool is_recovery_id(const machine_context* ctx, const char* id) {
    char recovery_id[recovery_id_capacity];
    make_recovery_id(ctx, recovery_id);
    return is_id(id, recovery_id);
}

std::string recovery_path(const machine_context* ctx, std::string (*path_of)(const char*)) {
    char recovery_id[recovery_id_capacity];
    make_recovery_id(ctx, recovery_id);
    return path_of(recovery_id);
}

// A stored file that this build does not take: the context is marked, so
// that nothing replaces the file automatically (a recovery copy marks its
// own flag), and the player is told.
void reject_stored(machine_context* ctx, const stored_kind& kind, bool recovery_copy, const std::string& path,
                   const std::string& reason, const std::string& shown_reason) {
    if (ctx != nullptr && recovery_copy) {
        ctx->persistence_recovery_rejected = 1;
    } else if (ctx != nullptr) {
        ctx->persistence_rejected = 1;
        if (ctx->persistence_refused_files < UINT8_MAX) ++ctx->persistence_refused_files;
    }
    notify_player(format_text("%s '%s' not loaded: %s; it is left as it is", kind.shown, path.c_str(),
                              shown_reason.c_str()),
                  "[KELP] Rejected %s '%s': %s; automatic persistence overwrite suppressed", kind.logged,
                  path.c_str(), reason.c_str());
}

// A stored file that could not be read for a cause of the system (the
// descriptors used up, its permissions, an I/O error): nothing is known to be
// wrong with it, so it is called unread, never refused, and what to do about
// the cause is said. Like a refused file it is never saved over by this run:
// the context is marked as for a refusal (a recovery copy marks its own
// flag), without counting it among the refused files.
void unread_stored(machine_context* ctx, const stored_kind& kind, bool recovery_copy, const std::string& path,
                   int error) {
    if (ctx != nullptr && recovery_copy) {
        ctx->persistence_recovery_rejected = 1;
    } else if (ctx != nullptr) {
        ctx->persistence_rejected = 1;
    }
    note_outside_cause(ctx, recovery_copy, true, error);
    const std::string cause = error_text(error);
    notify_player(format_text("%s '%s' could not be read: %s. It is left as it is, unread; to go on from it, %s and "
                              "start again",
                              kind.shown, path.c_str(), cause.c_str(), system_cause_advice(error).c_str()),
                  "[KELP] Could not read %s '%s': %s; it is left as it is, unread (automatic persistence overwrite "
                  "suppressed)",
                  kind.logged, path.c_str(), cause.c_str());
}

// A stored file that saves could not replace where it stands (a link into a
// folder that is missing or cannot be written, a folder where nothing can be
// created, a stage name held by something else) is found when it is loaded,
// before the run makes any progress: it is left as it is, and the run saves
// to its recovery copy beside it, as after a rejected load; the player is
// told at once. When the recovery copy itself cannot be written, no file is
// left to save the run in, which the end of the load says. A run that saves nothing in its folder
// anyway has nothing to divert, and a file under an older name the load
// falls back to is only read.
void check_saved_name(machine_context* ctx, const stored_kind& kind, const char* id, const std::string& path,
                      std::string (*path_of)(const char*)) {
    const bool recovery_copy = is_recovery_id(ctx, id);
    if ((!recovery_copy && !is_save_id(ctx, id)) || save_folder_closed()) return;
    int cause = 0;
    const std::string problem = save_target_problem(path.c_str(), &cause);
    if (problem.empty()) return;
    // A cause of the system is said with what to do about it.
    if (cause != 0) note_outside_cause(ctx, recovery_copy, false, cause);
    const std::string advice = cause != 0 ? system_cause_advice(cause) : std::string();
    if (recovery_copy) {
        ctx->persistence_recovery_rejected = 1;
        ctx->persistence_recovery_told = 1;
        // That nothing of the run is saved is said once the load is done.
        notify_player(format_text("The recovery copy '%s' cannot be saved there either: %s", path.c_str(),
                                  problem.c_str()),
                      "[KELP] Recovery copy '%s' cannot be saved: %s", path.c_str(), problem.c_str());
        return;
    }
    const std::string recovery = recovery_path(ctx, path_of);
    ctx->persistence_rejected = 1;
    ctx->persistence_recovery_told = 1;
    const std::string there_again =
        cause != 0 ? "; to have it saved there again, " + advice + " and start again" : std::string();
    notify_player(format_text("%s '%s' cannot be saved there: %s. It is left as it is, and this game is saved to "
                              "'%s' instead%s",
                              kind.shown, path.c_str(), problem.c_str(), recovery.c_str(), there_again.c_str()),
                  "[KELP] %s '%s' cannot be saved: %s; it is left as it is and this run saves to '%s' instead",
                  kind.logged, path.c_str(), problem.c_str(), recovery.c_str());
}

// What a load found: the file taken, nothing there, a file refused for what
// it is, or one left unread for a cause of the system.
enum class load_outcome { loaded, absent, rejected, unread };

// Reads `path` into `dst` when it is a regular file of exactly `size` bytes,
// and gives its stamp (when asked). Absent without a message when there is
// no such file (the normal first start); anything else at the name (a file
// of another size, a folder, a pipe) is rejected with a message naming the
// kind of file, and marks the context. A file that could not be read for a
// cause of the system is left unread, which marks the context the same way.
load_outcome load_exact_file(machine_context* ctx, const std::string& path, uint8_t* dst, uint64_t size,
                             const stored_kind& kind, bool recovery_copy, file_stamp* stamp = nullptr) {
    if (path.empty() || dst == nullptr) {
        return load_outcome::absent;
    }
    // Made before the file is opened, so that memory that runs out leaves
    // nothing open.
    std::vector<uint8_t> buffer(size, 0);
    std::string why;
    uint64_t file_size = 0;
    FILE* file = open_regular_file(path.c_str(), &why, &file_size);
    if (file == nullptr) {
        const int error = errno;
        // With the descriptors used up a name that holds nothing cannot be
        // opened either: only what is there can be unread.
        if (open_found_nothing(path.c_str(), error)) {
            return load_outcome::absent;
        }
        if (error_is_the_files(error)) {
            reject_stored(ctx, kind, recovery_copy, path, why, why);
        } else {
            unread_stored(ctx, kind, recovery_copy, path, error);
            return load_outcome::unread;
        }
        return load_outcome::rejected;
    }
    struct stat info {};
    if (stamp != nullptr && fstat(fileno(file), &info) == 0) {
        *stamp = stamp_of(info);
    }
    errno = 0;
    size_t read = size > 0 ? fread(buffer.data(), 1, size, file) : 0;
    uint8_t extra = 0;
    bool at_end = read == size && fread(&extra, 1, 1, file) == 0 && feof(file) != 0;
    const int read_error = ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    fclose(file);
    if (read_error != 0) {
        unread_stored(ctx, kind, recovery_copy, path, read_error);
        return load_outcome::unread;
    }
    if (read == size && at_end) {
        if (size > 0) {
            memcpy(dst, buffer.data(), size);
        }
        return load_outcome::loaded;
    }
    reject_stored(ctx, kind, recovery_copy, path, "expected exactly " + std::to_string(size) + " bytes",
                  format_text("it is %llu bytes long instead of %llu",
                              static_cast<unsigned long long>(file_size), static_cast<unsigned long long>(size)));
    return load_outcome::rejected;
}

// What is at `path`, which is no regular file, in words.
std::string not_a_file(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        const std::string error = error_text(errno);
        const bool link = lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
        return (link ? "a link that leads nowhere (" : "something that cannot be looked at (") + error + ")";
    }
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISFIFO(info.st_mode)) return "a pipe";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    return "a device";
}

bool modified_before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Reads the recovery copy at `recovery` over what the save file gave, and
// keeps its stamp. Anything but loaded when it is not there, was refused or
// could not be read (said).
load_outcome read_recovery_copy(machine_context* ctx, const stored_kind& kind, const std::string& recovery,
                                const std::string& save_file, uint8_t* dst, uint64_t size) {
    loaded_copy copy{recovery, save_file, {}};
    const load_outcome outcome = load_exact_file(ctx, recovery, dst, size, kind, true, &copy.stamp);
    if (outcome == load_outcome::loaded) {
        loaded_copies.push_back(copy);
    }
    return outcome;
}

// Says how the save file at `path` was weighed against its recovery copy:
// `shown` and `logged` go on from "<kind> '<path>' " in the player's and the
// log's words.
void tell_weighed(const stored_kind& kind, const std::string& path, const std::string& shown,
                  const std::string& logged) {
    notify_player(format_text("%s '%s' %s", kind.shown, path.c_str(), shown.c_str()), "[KELP] %s '%s' %s",
                  kind.logged, path.c_str(), logged.c_str());
}

// A recovery copy of the battery RAM beside a save file this run can save to
// is never passed over, and neither file is lost:
// - the save file is missing: the run goes on from the copy and saves to the
//   save file; the copy stays until a save there has succeeded;
// - the save file is older: both hold progress the player may want (the copy
//   may have started afresh while the save file was out of reach), so the
//   save file is left as it is, as a refused one would be, and the run goes
//   on from the copy and saves there; deleting either file settles it;
// - otherwise the save file is loaded and the copy left as it is.
// Each case is said, naming both files. The clock follows the battery RAM's
// choice. Answers whether a file was loaded into `dst`.
bool weigh_recovery_copy(machine_context* ctx, const stored_kind& kind, const std::string& path,
                         std::string (*path_of)(const char*), load_outcome outcome, uint8_t* dst, uint64_t size) {
    const std::string recovery = recovery_path(ctx, path_of);
    if (&kind == &rtc_kind) {
        if (ctx->persistence_from_recovery != 0 &&
            read_recovery_copy(ctx, kind, recovery, path, dst, size) == load_outcome::loaded) {
            fprintf(stderr, "[KELP] RTC data comes from its recovery copy '%s', as the battery RAM does\n",
                    recovery.c_str());
            return true;
        }
        return outcome == load_outcome::loaded;
    }
    loaded_copies.clear();
    struct stat copy_info {};
    if (lstat(recovery.c_str(), &copy_info) != 0) {
        return outcome == load_outcome::loaded;
    }
    if (outcome == load_outcome::absent) {
        const load_outcome copy = read_recovery_copy(ctx, kind, recovery, path, dst, size);
        if (copy == load_outcome::unread) {
            // The game may be in the copy: a run that started afresh in the
            // save file would be taken over it at the next start.
            ctx->persistence_rejected = 1;
        }
        if (copy != load_outcome::loaded) {
            return false;
        }
        ctx->persistence_from_recovery = 1;
        tell_weighed(kind, path,
                     "is missing: this game continues from its recovery copy '" + recovery +
                         "', which is kept until the game is saved to '" + path + "'",
                     "is missing: continuing from its recovery copy '" + recovery +
                         "', which is kept until a save to '" + path + "' succeeds");
        return true;
    }
    // Only a file can be a recovery copy: whatever else is at its name (a
    // folder, a pipe, a link to nothing) is said and left as it is.
    if (stat(recovery.c_str(), &copy_info) != 0 || !S_ISREG(copy_info.st_mode)) {
        const std::string what = "'" + recovery + "', at the name of its recovery copy, is " +
                                 not_a_file(recovery) + ", not a recovery copy: it is left as it is";
        tell_weighed(kind, path, "is loaded; " + what, "is loaded; " + what);
        return true;
    }
    struct stat save_info {};
    if (stat(path.c_str(), &save_info) != 0 || !modified_before(save_info.st_mtim, copy_info.st_mtim)) {
        tell_weighed(kind, path,
                     "is not older than its recovery copy '" + recovery +
                         "': this game continues from the save file, and the recovery copy is left as it is",
                     "is not older than its recovery copy '" + recovery +
                         "': the save file is loaded, the recovery copy is left as it is");
        return true;
    }
    // A copy this build refuses (said) leaves the save file in charge; one
    // that could not be read may hold the later game, so neither is saved
    // over.
    const load_outcome copy = load_exact_file(ctx, recovery, dst, size, kind, true);
    if (copy == load_outcome::unread) {
        ctx->persistence_rejected = 1;
    }
    if (copy != load_outcome::loaded) {
        return true;
    }
    ctx->persistence_rejected = 1;
    older_save_owner = ctx;
    tell_weighed(kind, path,
                 "is older than its recovery copy '" + recovery +
                     "', so both are kept as they are; delete the one you do not want, and the next start goes on "
                     "from the other",
                 "is older than its recovery copy '" + recovery +
                     "': both are kept; this run goes on from the recovery copy and saves there");
    return true;
}

// Loads the file of `id` that `path_of` names, and checks that this run's
// saves can replace it; under the save id, a recovery copy beside it is
// weighed against it.
bool load_stored_file(machine_context* ctx, const stored_kind& kind, const char* id,
                      std::string (*path_of)(const char*), uint8_t* dst, uint64_t size) {
    const std::string path = path_of(id);
    const bool recovery_copy = ctx != nullptr && is_recovery_id(ctx, id);
    const load_outcome outcome = load_exact_file(ctx, path, dst, size, kind, recovery_copy);
    if (outcome == load_outcome::rejected || outcome == load_outcome::unread || ctx == nullptr || id == nullptr) {
        return outcome == load_outcome::loaded;
    }
    check_saved_name(ctx, kind, id, path, path_of);
    if (ctx->persistence_rejected == 0 && is_save_id(ctx, id)) {
        return weigh_recovery_copy(ctx, kind, path, path_of, outcome, dst, size);
    }
    return outcome == load_outcome::loaded;
}

}  // namespace

std::vector<outside_cause> outside_causes(const machine_context* ctx) {
    return ctx != nullptr && ctx == causes_owner ? causes_noted : std::vector<outside_cause>();
}

void forget_outside_causes(const machine_context* ctx) {
    if (ctx == older_save_owner) older_save_owner = nullptr;
    if (ctx != causes_owner) return;
    causes_owner = nullptr;
    causes_noted.clear();
}

bool save_file_older_than_copy(const machine_context* ctx) {
    return ctx != nullptr && ctx == older_save_owner;
}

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

void remove_loaded_recovery_copies() {
    for (const loaded_copy& copy : loaded_copies) {
        struct stat info {};
        if (stat(copy.path.c_str(), &info) != 0 || !same_stamp(stamp_of(info), copy.stamp)) {
            notify_player(format_text("The recovery copy '%s' changed while this game ran, so it is left as it is",
                                      copy.path.c_str()),
                          "[KELP] Recovery copy '%s' changed since it was loaded; it is left as it is",
                          copy.path.c_str());
        } else if (!save_folder_writable()) {
            break;  // said by the check; nothing more is changed in the folder
        } else if (unlink(copy.path.c_str()) != 0) {
            fprintf(stderr, "[KELP] Recovery copy '%s' could not be removed: %s\n", copy.path.c_str(),
                    std::strerror(errno));
        } else {
            notify_player(format_text("The game is saved to '%s'; its recovery copy '%s' is no longer needed and "
                                      "was removed",
                                      copy.save_file.c_str(), copy.path.c_str()),
                          "[KELP] Removed recovery copy '%s': what it held is saved in '%s'", copy.path.c_str(),
                          copy.save_file.c_str());
        }
    }
    loaded_copies.clear();
}
