// Crash-safe file replacement ("transaction v1").
//
// New contents go to a staging file beside the destination, are flushed to
// the disk and checked for completeness, and only then renamed over the
// destination; the directory is flushed after the rename. The destination is
// never opened for writing, so whatever fails, it keeps its previous contents.
// A destination that is a symbolic link stands for the file the link names:
// that file is replaced, in its own folder, and the link stays.

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string>

#include "core/notice.h"
#include "persist/persist.h"
#include "persist/staging_internal.h"

namespace {

// One-shot fault injector for tests: a kind and a fault code (0 = none).
persistence_kind armed_fault_kind = 0;
int32_t armed_fault_code = fault_none;

// Why the last transaction failed, and the file whose step failed (the
// destination, or its stage), for the callers' own messages. A transaction
// that ran out of memory has the system's words for that, made at start.
std::string last_failure_reason;
std::string last_failed_file;
bool last_failure_for_memory = false;

// Links through which a save was already reported (once per link).
std::set<std::string> announced_links;

// Forces the directory entry changes of `directory` to the disk. File systems
// that cannot sync a directory answer EINVAL; that is no failure.
bool sync_directory(const std::string& directory) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return ok;
}

uint64_t length_under_fault(uint64_t size, int32_t fault) {
    if (fault == fault_short_write && size > 0) {
        return size - 1;
    }
    if (fault == fault_half_write) {
        return size / 2;
    }
    return size;
}

}  // namespace

bool write_stage(FILE* stage, const uint8_t* data, uint64_t size, int32_t fault, staging_report* report) {
    uint64_t length = length_under_fault(size, fault);
    errno = 0;
    report->written = length > 0 ? fwrite(data, 1, length, stage) : 0;
    if (report->written != length || length != size) {
        report->error = report->written != length ? errno : 0;
        report->failed = staging_step::write;
        fclose(stage);
        return false;
    }
    return commit_stage(stage, size, report);
}

namespace {

// Whether the file a destination stands for can be replaced: never a device,
// a pipe or a socket (a rename would put a file in its place), nor one of the
// program's own descriptors; through a link, only a regular file or none, in
// a folder that exists and can be written. False, with the reason, when it
// cannot.
bool target_usable(const write_target& target, std::string* why) {
    if (target.descriptor >= 0) {
        *why = "it names descriptor " + std::to_string(target.descriptor) + " of this program, not a file";
        return false;
    }
    if (target.regular && is_mount_point(target.path.c_str())) {
        *why = target.through_link ? "it links to '" + target.path + "', which " + mounted_file_text
                                   : std::string("it ") + mounted_file_text;
        return false;
    }
    if (!target.through_link) {
        if (target.exists && !target.regular && !target.directory) {
            *why = "it is not a regular file";
            return false;
        }
        return true;
    }
    if (target.exists && !target.regular) {
        *why = "it links to '" + target.path + "', which is not a regular file";
        return false;
    }
    const folder_check folder = check_folder(folder_of(target.path));
    if (folder.problem == folder_problem::not_writable) {
        *why = "it links to '" + target.path + "', whose folder cannot be written (" + error_text(folder.error) + ")";
        return false;
    }
    if (folder.problem != folder_problem::none) {
        *why = "it links to '" + target.path + "', whose folder does not exist";
        return false;
    }
    return true;
}

// A kind of saved file as the log names it, and what a save of it keeps in
// a player's words.
struct kind_words {
    const char* logged;
    const char* saved;
};

kind_words words_of(persistence_kind kind) {
    switch (kind) {
        case persistence_rtc_data:
            return {"RTC data", "the game's clock is"};
        case persistence_savestate:
            return {"savestate", "the savestate is"};
        case persistence_preferences:
            return {"runtime preferences", "the preferences are"};
        default:
            return {"battery RAM", "the game is"};
    }
}

void announce_link_once(persistence_kind kind, const char* destination, const std::string& target) {
    if (announced_links.insert(destination).second) {
        notify_player(format_text("'%s' is a link: %s saved to '%s', the file it names", destination,
                                  words_of(kind).saved, target.c_str()),
                      "[KELP] %s '%s' is a link: saving to '%s', the file it names", persistence_kind_name(kind),
                      destination, target.c_str());
    }
}

}  // namespace

std::string stage_failure_reason(uint64_t size, const staging_report& report) {
    if (report.error != 0) {
        return error_text(report.error);
    }
    return "only " + std::to_string(report.written) + " of " + std::to_string(size) + " bytes written";
}

std::string stage_failure_detail(uint64_t size, const staging_report& report) {
    const std::string expected = std::to_string(size);
    const std::string cause = report.error != 0 ? ": " + error_text(report.error) : std::string();
    switch (report.failed) {
        case staging_step::flush:
            return expected + " bytes buffered, but flushing them to the disk failed" + cause;
        case staging_step::size:
            return "expected " + expected + " bytes, found " + std::to_string(report.written) + " on disk";
        case staging_step::close:
            return expected + " bytes flushed to the disk, but closing the file failed" + cause;
        default:
            return "expected " + expected + " bytes, wrote " + std::to_string(report.written) + cause;
    }
}

std::string folder_of(const std::string& path) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

folder_check check_folder(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
        return {errno == ENOENT ? folder_problem::missing : folder_problem::unreachable, errno};
    }
    if (!S_ISDIR(info.st_mode)) {
        return {folder_problem::not_folder, 0};
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return {folder_problem::not_writable, errno};
    }
    return {};
}

bool is_mount_point(const char* path) {
    struct statx info {};
    if (statx(AT_FDCWD, path, AT_NO_AUTOMOUNT, STATX_INO, &info) == 0 &&
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    // A system that does not say: a file of another file system than its
    // folder's is mounted there (a file of the same one goes unseen).
    struct stat file {};
    struct stat folder {};
    char parent[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    const size_t length = slash == nullptr ? 0 : static_cast<size_t>(slash - path);
    if (length >= sizeof parent) return false;
    std::memcpy(parent, path, length);
    parent[length] = '\0';
    return stat(path, &file) == 0 && stat(slash == nullptr ? "." : length == 0 ? "/" : parent, &folder) == 0 &&
           file.st_dev != folder.st_dev;
}

std::string error_text(int error) {
    return error != 0 ? std::string(strerror(error)) : std::string("unknown error");
}

namespace {

// What a stage's writer says while it writes: it holds a lock on the
// stage from its creation until it is closed, so that a stage another
// running program writes is never taken for one a killed run left.
constexpr const char* stage_being_written = "the stage of another running program writing the same file";

// Whether the stage at `staged` is being written: its writer holds its lock.
// A stage that cannot be opened, or a file system without locks, tells
// nothing, and it counts as left behind, as before locks were taken.
bool stage_in_use(const char* staged) {
    const int fd = open(staged, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// What holds the stage name `staged`, from its lstat; empty for a stage of
// ours that a killed run left (a regular file of one name that nobody
// writes: this program makes nothing else there).
std::string stage_holder(const char* staged, const struct stat& info) {
    if (S_ISREG(info.st_mode)) {
        if (info.st_nlink > 1) return "a file with other names (hard links)";
        if (is_mount_point(staged)) return "a file mounted at that name";
        return stage_in_use(staged) ? stage_being_written : std::string();
    }
    if (S_ISDIR(info.st_mode)) {
        return "a folder";
    }
    if (S_ISLNK(info.st_mode)) {
        return "a symbolic link";
    }
    return S_ISFIFO(info.st_mode) ? "a pipe" : "something that is not a regular file";
}

}  // namespace

std::string stage_name_taken(const char* staged) {
    struct stat info {};
    return lstat(staged, &info) == 0 ? stage_holder(staged, info) : std::string();
}

std::string stage_holder_text(const char* staged) {
    const std::string holder = stage_name_taken(staged);
    return holder.empty() ? "the stage of another program writing the same file at the same time" : holder;
}

namespace {

// The file a stage is to replace, named by the stage's own name without
// staging_suffix; empty for a name that is no stage's.
std::string destination_of_stage(const char* staged) {
    const size_t suffix = std::strlen(staging_suffix);
    const size_t length = std::strlen(staged);
    if (length <= suffix || std::strcmp(staged + length - suffix, staging_suffix) != 0) return {};
    return std::string(staged, length - suffix);
}

// The regular file a stage is to replace, named by the stage's own name
// without staging_suffix, in `target`; false for a file not there yet (or a
// name that is no stage's).
bool stage_replaces_file(const char* staged, struct stat* target) {
    const std::string destination = destination_of_stage(staged);
    return !destination.empty() && stat(destination.c_str(), target) == 0 && S_ISREG(target->st_mode);
}

// A stage that replaces a file is made open to its owner alone, then takes
// the permissions of that file (`target`) and, where this process may give
// them, its owner (root only) and its group (the owner's groups): a save of a
// file kept private stays private, also while it is written, and whoever
// opened the stage meanwhile keeps nothing of it. A stage of a file not there
// yet keeps the mode it was made with (the umask's). Only the permission bits
// are taken, never set-user-id, set-group-id or sticky.
void take_mode_of_destination(int fd, const char* staged, const struct stat& target) {
    struct stat own {};
    if (fstat(fd, &own) != 0) return;
    if (own.st_uid != target.st_uid || own.st_gid != target.st_gid) {
        const bool given = geteuid() == 0 && fchown(fd, target.st_uid, target.st_gid) == 0;
        if (!given && fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0) {
            // Neither the owner nor the group could be given: the stage keeps ours.
        }
    }
    const mode_t permissions = target.st_mode & 0777;
    // Said without asking for memory: the stage is open, and nothing may
    // leave it behind.
    if (fchmod(fd, permissions) != 0) {
        const int length = static_cast<int>(std::strlen(staged) - std::strlen(staging_suffix));
        fprintf(stderr, "[KELP] Could not give '%s' the permissions %04o of '%.*s': %s\n", staged,
                static_cast<unsigned>(permissions), length, staged, strerror(errno));
    }
}

}  // namespace

FILE* create_stage(const char* staged, stage_identity* ours) {
    // Only a stage of ours left behind is removed; whatever else holds the
    // name stays, and nothing is staged.
    struct stat held {};
    if (lstat(staged, &held) == 0) {
        if (!stage_holder(staged, held).empty()) {
            errno = S_ISDIR(held.st_mode) ? EISDIR : EEXIST;
            return nullptr;
        }
        if (unlink(staged) != 0 && errno != ENOENT) {
            return nullptr;
        }
    }
    struct stat target {};
    const bool replaces = stage_replaces_file(staged, &target);
    int fd = open(staged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replaces ? 0600 : 0666);
    if (fd < 0) {
        return nullptr;
    }
    // Held until the stage is closed (stage_in_use); without locks on the
    // file system the stage is written all the same.
    flock(fd, LOCK_EX | LOCK_NB);
    if (replaces) take_mode_of_destination(fd, staged, target);
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        ours->device = info.st_dev;
        ours->inode = info.st_ino;
    }
    FILE* stage = fdopen(fd, "wb");
    if (stage == nullptr) {
        int error = errno;
        close(fd);
        unlink(staged);
        errno = error;
    }
    return stage;
}

bool stage_is_ours(const char* staged, const stage_identity& ours) {
    struct stat info {};
    return lstat(staged, &info) == 0 && info.st_dev == ours.device && info.st_ino == ours.inode;
}

void remove_own_stage(const char* staged, const stage_identity& ours) {
    if (stage_is_ours(staged, ours)) {
        unlink(staged);
    }
}

bool commit_stage(FILE* stage, uint64_t size, staging_report* report) {
    errno = 0;
    if (!flush_and_commit(stage)) {
        report->failed = staging_step::flush;
        report->error = errno;
        fclose(stage);
        return false;
    }
    // The file on disk must hold exactly what was asked for.
    struct stat info {};
    const uint64_t on_disk = fstat(fileno(stage), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    if (on_disk != size) {
        report->failed = staging_step::size;
        report->written = on_disk;
        report->error = 0;
        fclose(stage);
        return false;
    }
    if (fclose(stage) != 0) {
        report->failed = staging_step::close;
        report->error = errno;
        return false;
    }
    return true;
}

bool rename_own_stage(const char* staged, const stage_identity& ours, const char* destination) {
    // Another writer of the same destination may have taken the name over
    // meanwhile: its stage is neither renamed nor removed here.
    if (!stage_is_ours(staged, ours)) {
        errno = EBUSY;
        return false;
    }
    if (!replace_file_atomically(staged, destination)) {
        int error = errno;
        remove_own_stage(staged, ours);
        errno = error;
        return false;
    }
    return true;
}

const char* persistence_kind_name(persistence_kind kind) {
    return words_of(kind).logged;
}

int32_t take_injected_fault(persistence_kind kind) {
    if (armed_fault_code == fault_none || armed_fault_kind != kind) {
        return fault_none;
    }
    int32_t code = armed_fault_code;
    armed_fault_code = fault_none;
    return code;
}

void arm_persistence_fault(persistence_kind kind, int32_t code) {
    armed_fault_kind = kind;
    armed_fault_code = code;
}

bool flush_and_commit(FILE* file) {
    if (file == nullptr || fflush(file) != 0) {
        return false;
    }
    return fsync(fileno(file)) == 0;
}

bool replace_file_atomically(const char* staged, const char* destination) {
    if (staged == nullptr || destination == nullptr) {
        errno = EINVAL;
        return false;
    }
    // The folder is named before the rename: once it is done, nothing may
    // fail for want of memory and be taken for a failed replacement.
    std::string directory;
    try {
        directory = folder_of(destination);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    if (rename(staged, destination) != 0) {
        return false;
    }
    // The rename is done and atomic; only its durability is at stake here.
    if (!sync_directory(directory)) {
        fprintf(stderr, "[KELP] Could not flush directory '%s' after replacing '%s': %s\n",
                directory.c_str(), destination, strerror(errno));
    }
    return true;
}

bool resolve_write_target(const char* destination, write_target* target, std::string* why) {
    *target = write_target{};
    resolved_name resolved;
    if (!resolve_name(destination, &resolved, why)) {
        return false;
    }
    // A name that is no link is used as given: the system resolves it as
    // it resolved it here. The end of a link is named as the walk found it.
    target->path = resolved.through_link ? resolved.path : std::string(destination);
    target->through_link = resolved.through_link;
    target->descriptor = resolved.descriptor;
    target->exists = resolved.exists;
    target->regular = resolved.exists && resolved.descriptor < 0 && S_ISREG(resolved.info.st_mode);
    target->directory = resolved.exists && resolved.descriptor < 0 && S_ISDIR(resolved.info.st_mode);
    return true;
}

staging_outcome stage_and_replace(const char* staged, const char* destination, const uint8_t* data,
                                  uint64_t size, int32_t fault, staging_report* report) {
    *report = staging_report{};
    stage_identity ours;
    FILE* stage = create_stage(staged, &ours);
    if (stage == nullptr) {
        report->error = errno;
        return staging_outcome::not_opened;
    }
    if (!write_stage(stage, data, size, fault, report)) {
        remove_own_stage(staged, ours);
        return staging_outcome::not_written;
    }
    if (fault == fault_interrupt_after_staging) {
        return staging_outcome::interrupted;
    }
    if (!rename_own_stage(staged, ours, destination)) {
        report->error = errno;
        return staging_outcome::not_replaced;
    }
    return staging_outcome::replaced;
}

std::string write_target_problem(const char* destination) {
    write_target target;
    std::string why;
    if (resolve_write_target(destination, &target, &why)) {
        target_usable(target, &why);
    }
    return why;
}

std::string save_target_problem(const char* destination, int* cause) {
    if (cause != nullptr) *cause = 0;
    write_target target;
    std::string why;
    if (!resolve_write_target(destination, &target, &why) || !target_usable(target, &why)) {
        // A link into a folder the system keeps from being written (its
        // permissions, a read-only file system) is not the link's fault.
        if (cause != nullptr && target.through_link && target.descriptor < 0) {
            const folder_check folder = check_folder(folder_of(target.path));
            if (folder.problem == folder_problem::not_writable && !error_is_the_files(folder.error)) {
                *cause = folder.error;
            }
        }
        return why;
    }
    if (std::string held = another_program_holds(target.path); !held.empty()) {
        return held;
    }
    const std::string staged = target.path + staging_suffix;
    const std::string taken = stage_name_taken(staged.c_str());
    if (!taken.empty()) {
        return "the name it is staged under, '" + staged + "', is taken by " + taken +
               ", which this program does not remove";
    }
    // The folder may pass every check and still refuse new files (a file
    // system that creates none, as /sys refuses root): only a stage made
    // there proves that a save can be.
    stage_identity ours;
    FILE* stage = create_stage(staged.c_str(), &ours);
    if (stage == nullptr) {
        const int error = errno;
        if (cause != nullptr && error != EEXIST && !error_is_the_files(error)) *cause = error;
        const std::string text = error_text(error);
        // Descriptors or memory used up say nothing of the folder.
        if (error == EMFILE || error == ENFILE || error == ENOMEM) {
            return "the stage it is written to first, '" + staged + "', could not be made (" + text + ")";
        }
        return target.through_link
                   ? "it links to '" + target.path + "', whose folder cannot be written (" + text + ")"
                   : "its folder '" + folder_of(target.path) + "' cannot be written (" + text + ")";
    }
    fclose(stage);
    remove_own_stage(staged.c_str(), ours);
    return {};
}

const std::string& transaction_failure_reason() {
    return last_failure_for_memory ? memory_short_string() : last_failure_reason;
}

const std::string& transaction_failed_file() {
    return last_failed_file;
}

void transaction_failure_reason_clear() {
    last_failure_reason.clear();
    last_failed_file.clear();
    last_failure_for_memory = false;
}

void transaction_failed_for_memory() {
    last_failure_for_memory = true;
}

namespace {

bool transact(const char* destination, const uint8_t* data, uint64_t size, persistence_kind kind) {
    last_failure_reason.clear();
    last_failure_for_memory = false;
    last_failed_file = destination != nullptr ? destination : "";
    if (destination == nullptr || destination[0] == '\0' || (data == nullptr && size > 0)) {
        last_failure_reason = "no file named";
        return false;
    }
    const char* name = persistence_kind_name(kind);
    write_target target;
    std::string why;
    if (!resolve_write_target(destination, &target, &why) || !target_usable(target, &why)) {
        fprintf(stderr, "[KELP] %s transaction v1 could not replace '%s': %s; previous file retained\n", name,
                destination, why.c_str());
        last_failure_reason = why;
        return false;
    }
    // A link made at the name while the run went on never turns a save into
    // another file of the run (the battery RAM saved over a savestate slot,
    // the preferences over the battery RAM).
    why = own_file_clash_now(destination, target.path, kind == persistence_savestate);
    if (why.empty()) why = another_program_holds(target.path);
    if (!why.empty()) {
        fprintf(stderr, "[KELP] %s transaction v1 could not replace '%s': %s; previous file retained\n", name,
                destination, why.c_str());
        last_failure_reason = why;
        return false;
    }
    if (target.through_link) {
        announce_link_once(kind, destination, target.path);
    }
    const std::string& file = target.path;
    const std::string staged = file + staging_suffix;
    const int32_t fault = take_injected_fault(kind);

    last_failed_file = file;
    if (fault == fault_full_disk) {
        fprintf(stderr,
                "[KELP] %s transaction v1 failed before staging '%s': injected full-disk "
                "condition; previous file retained\n",
                name, file.c_str());
        last_failure_reason = "injected full-disk condition";
        return false;
    }
    staging_report report;
    const staging_outcome outcome = stage_and_replace(staged.c_str(), file.c_str(), data, size, fault, &report);
    // The stage is what failed, unless it was made and written whole and
    // only its rename over the file failed.
    last_failed_file = outcome == staging_outcome::not_replaced ? file : staged;
    switch (outcome) {
        case staging_outcome::replaced:
            last_failed_file.clear();
            return true;
        case staging_outcome::not_opened:
            last_failure_reason = report.error == EEXIST
                                      ? "its staging name is taken by " + stage_holder_text(staged.c_str()) +
                                            ", which this program does not remove"
                                      : error_text(report.error);
            fprintf(stderr, "[KELP] %s transaction v1 could not stage '%s': %s; previous file retained\n",
                    name, staged.c_str(), last_failure_reason.c_str());
            return false;
        case staging_outcome::not_written:
            last_failure_reason = stage_failure_reason(size, report);
            fprintf(stderr, "[KELP] %s transaction v1 rejected staged write '%s' (%s); previous file retained\n",
                    name, staged.c_str(), stage_failure_detail(size, report).c_str());
            return false;
        case staging_outcome::interrupted:
            last_failure_reason = "interrupted after staging";
            fprintf(stderr,
                    "[KELP] %s transaction v1 interrupted after staging '%s'; previous file retained "
                    "and stage left for recovery\n",
                    name, staged.c_str());
            return false;
        case staging_outcome::not_replaced:
            last_failure_reason = error_text(report.error);
            fprintf(stderr,
                    "[KELP] %s transaction v1 could not atomically replace '%s': %s; previous file "
                    "retained\n",
                    name, file.c_str(), last_failure_reason.c_str());
            return false;
    }
    return false;
}

}  // namespace

bool write_file_transaction(const char* destination, const uint8_t* data, uint64_t size,
                            persistence_kind kind) {
    try {
        return transact(destination, data, size, kind);
    } catch (const std::bad_alloc&) {
        // Memory runs out only before the stage is made or after it is gone
        // (renamed or removed): the file is as it was, and no stage is left.
        last_failure_for_memory = true;
        fprintf(stderr, "[KELP] %s transaction v1 could not replace '%s': %s; previous file retained\n",
                persistence_kind_name(kind), destination != nullptr ? destination : "", memory_short_text());
        return false;
    }
}

bool ensure_parent_directories(const char* path) {
    if (path == nullptr) {
        return true;
    }
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) {
        return true;
    }
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    return !error;
}
