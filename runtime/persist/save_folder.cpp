// One running program per save folder. A program that saves holds an
// exclusive lock (flock) on "<title>.lock" in the folder for as long as it
// runs; the kernel lets go of it when the process ends, however it ends. A
// second program that finds the lock taken runs without writing anything
// there, so neither overwrites the other's progress; so does a program that
// cannot take the lock safely. The lock is on a file of one folder: when that
// folder is moved away and another put at its name, or the lock file is
// removed, a second program can lock the name anew, so a program checks
// before each write that its lock still holds the folder written, and writes
// nothing there while it does not. A folder moved away and back (as a sync or
// backup tool may do) is the same folder, its lock file still locked by this
// program: saving goes on there. Under the lock, staging files that an
// earlier run left behind when it was killed are removed. A run whose save
// files and recovery copies were all refused at start has no file left to
// save in, and closes the folder for itself the same way.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "core/notice.h"
#include "persist/paths_internal.h"
#include "persist/persist.h"
#include "persist/staging_internal.h"

namespace {

// The claim of this process, made once at start-up, and its detail (the
// holder's process id, or why no lock could be taken).
save_folder_lock process_lock;
save_folder_claim process_claim = save_folder_claim::none;
std::string process_detail;
int process_error = 0;  // the system's error behind an unlocked claim, or 0
std::string process_title;  // the title the claim was made for
// The folder at the save folder's name is not the one the lock holds, or its
// lock file is not the one locked: nothing is written there until they are
// again (the claim stays as it was).
bool folder_away = false;

// Writes our process id into the lock file, for the message of a second
// program. The file's contents are informative only; the lock is the flock.
void record_holder(int fd) {
    const std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
    if (ftruncate(fd, 0) == 0) {
        ssize_t written = pwrite(fd, text.data(), text.size(), 0);
        (void)written;
    }
}

std::string read_holder(int fd) {
    char text[32] = {};
    ssize_t length = pread(fd, text, sizeof text - 1, 0);
    std::string holder = length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) {
        holder.pop_back();
    }
    return holder.find_first_not_of("0123456789") == std::string::npos ? holder : std::string();
}

// Opens the lock file without following a link or waiting on a pipe; a
// folder that cannot be written still lets an existing lock file be read
// and locked.
int open_lock_file(const std::string& path) {
    const int flags = O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = open(path.c_str(), O_RDWR | flags, 0666);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }
    return fd;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How messages name the file of an extension, or its recovery copy:
// "battery RAM file", "clock recovery copy", "savestate slot 3".
std::string kept_file_kind(const std::string& extension, bool recovery_copy) {
    const char* ending = recovery_copy ? " recovery copy" : " file";
    if (extension == battery_extension) return std::string("battery RAM") + ending;
    if (extension == rtc_extension) return std::string("clock") + ending;
    const std::string slot = "savestate slot " + extension.substr(std::strlen(".state"));
    return recovery_copy ? "recovery name of " + slot : slot;
}

// Takes the lock (see lock_save_folder); `error` gets the system's error
// behind an unlocked claim that has one (descriptors used up, an I/O error),
// or 0.
save_folder_claim take_lock(const std::string& lock_path, save_folder_lock* lock, std::string* detail, int* error) {
    int fd = open_lock_file(lock_path);
    if (fd < 0) {
        // O_NOFOLLOW answers a link with ELOOP, which would read as a loop.
        const int refusal = errno;
        *detail = refusal == ELOOP ? "the lock file is a symbolic link" : error_text(refusal);
        if (!error_is_the_files(refusal)) *error = refusal;
        return save_folder_claim::unlocked;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *detail = "the lock file is not a regular file";
        return save_folder_claim::unlocked;
    }
    // A lock file of more than one name is another file as well: writing the
    // holder's process id would change that file.
    if (info.st_nlink > 1) {
        close(fd);
        *detail = "the lock file is a hard link to another file";
        return save_folder_claim::unlocked;
    }
    // So is a file mounted at its name (mount --bind other Pebblequest.lock).
    if (is_mount_point(lock_path.c_str())) {
        close(fd);
        *detail = "a file is mounted at the lock file's name, which taking the lock would write into";
        return save_folder_claim::unlocked;
    }
    struct stat folder {};
    if (stat(folder_of(lock_path).c_str(), &folder) != 0) {
        *error = errno;
        *detail = error_text(*error);
        close(fd);
        return save_folder_claim::unlocked;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int refusal = errno;
        if (refusal == EWOULDBLOCK) {
            *detail = read_holder(fd);
            close(fd);
            return save_folder_claim::in_use;
        }
        close(fd);
        *detail = error_text(refusal);
        *error = refusal;
        return save_folder_claim::unlocked;
    }
    record_holder(fd);
    lock->fd = fd;
    lock->path = lock_path;
    lock->folder_device = folder.st_dev;
    lock->folder_inode = folder.st_ino;
    return save_folder_claim::ours;
}

// The lock files this process made at the lock file's name before the one
// it holds now, each still locked while it has a name somewhere (moved
// away, it may be moved back); one that has none is let go.
std::vector<int> earlier_lock_fds;

bool has_a_name(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_nlink > 0;
}

void let_go_of_unnamed_locks() {
    std::vector<int> kept;
    for (int fd : earlier_lock_fds) {
        if (has_a_name(fd)) {
            kept.push_back(fd);
        } else {
            close(fd);
        }
    }
    earlier_lock_fds.swap(kept);
}

void let_go_of_earlier_locks() {
    for (int fd : earlier_lock_fds) close(fd);
    earlier_lock_fds.clear();
}

}  // namespace

save_folder_claim lock_save_folder(const std::string& lock_path, save_folder_lock* lock, std::string* detail,
                                   int* error) {
    *lock = save_folder_lock{};
    detail->clear();
    int cause = 0;
    const save_folder_claim claim = take_lock(lock_path, lock, detail, &cause);
    if (error != nullptr) *error = cause;
    return claim;
}

bool save_folder_lock_holds(const save_folder_lock& lock) {
    struct stat held {};
    struct stat named {};
    struct stat folder {};
    return lock.fd >= 0 && fstat(lock.fd, &held) == 0 && lstat(lock.path.c_str(), &named) == 0 &&
           same_file(held, named) && stat(folder_of(lock.path).c_str(), &folder) == 0 &&
           folder.st_dev == lock.folder_device && folder.st_ino == lock.folder_inode;
}

void unlock_save_folder(save_folder_lock* lock) {
    if (lock->fd >= 0) {
        close(lock->fd);
    }
    *lock = save_folder_lock{};
}

std::string folder_lock_problem(const std::string& folder) {
    std::string probe = (folder == "/" ? std::string() : folder) + "/.pebblequest-probe-XXXXXX";
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        return "no file can be created there (" + error_text(errno) + ")";
    }
    std::string problem;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        problem = "no file there can be locked (" + error_text(errno) + ")";
    }
    close(fd);
    unlink(probe.c_str());
    return problem;
}

std::vector<run_file> save_folder_files(const char* title) {
    std::vector<std::string> extensions = {battery_extension, rtc_extension};
    for (int slot = 0; slot < savestate_slots; ++slot) {
        extensions.push_back(savestate_extension(slot));
    }
    std::vector<run_file> files;
    const std::string recovered = std::string(title) + recovery_suffix;
    for (const char* name : {title, recovered.c_str()}) {
        const bool copy = name != title;
        for (const std::string& extension : extensions) {
            run_file file;
            file.what = "this run's " + kept_file_kind(extension, copy);
            file.name = save_file_path(name, extension.c_str());
            file.use = file_use::replaced;
            file.savestate = extension != battery_extension && extension != rtc_extension;
            files.push_back(file);
        }
    }
    run_file lock;
    lock.what = "this run's lock file";
    lock.name = save_file_path(title, ".lock");
    lock.use = file_use::emptied;
    lock.follows_link = false;
    files.push_back(lock);
    return files;
}

std::vector<std::string> remove_stale_stages(const char* title) {
    std::vector<std::string> removed;
    for (const run_file& file : save_folder_files(title)) {
        // A save through a link is staged beside the file the link names.
        write_target target;
        std::string why;
        if (file.use != file_use::replaced || !resolve_write_target(file.name.c_str(), &target, &why) ||
            target.descriptor >= 0) {
            continue;
        }
        const std::string stage = target.path + staging_suffix;
        struct stat info {};
        if (lstat(stage.c_str(), &info) != 0 || !stage_name_taken(stage.c_str()).empty()) {
            continue;
        }
        if (unlink(stage.c_str()) == 0) {
            removed.push_back(stage);
        }
    }
    return removed;
}

save_folder_claim claim_save_folder(const char* title, std::string* detail) {
    unlock_save_folder(&process_lock);
    let_go_of_earlier_locks();
    folder_away = false;
    process_title = title;
    keep_claimed_save_folder({});
    const std::string lock_path = save_file_path(title, ".lock");
    keep_claimed_save_folder(folder_of(lock_path));
    process_claim = lock_save_folder(lock_path, &process_lock, detail, &process_error);
    process_detail = *detail;
    if (process_claim == save_folder_claim::unlocked) {
        // A cause of the system (descriptors used up, say) is none of the
        // folder's: what to do about it is said.
        const std::string advice =
            process_error != 0 ? "; to have it saved, " + system_cause_advice(process_error) + " and start again"
                               : std::string();
        notify_player(format_text("This run will not be saved: its save folder '%s' cannot be locked against other "
                                  "running copies ('%s': %s)%s",
                                  folder_of(lock_path).c_str(), lock_path.c_str(), detail->c_str(), advice.c_str()),
                      "[KELP] Could not lock the save folder with '%s' (%s): nothing of this run is saved there, as "
                      "when another running Pebblequest holds it",
                      lock_path.c_str(), detail->c_str());
    }
    if (process_claim == save_folder_claim::ours) {
        for (const std::string& stage : remove_stale_stages(title)) {
            fprintf(stderr, "[KELP] Removed staging file '%s' left by an earlier run\n", stage.c_str());
        }
    }
    return process_claim;
}

void close_save_folder(const std::string& reason) {
    if (process_claim != save_folder_claim::ours) return;
    process_claim = save_folder_claim::refused;
    process_detail = reason;
}

namespace {

// Whether a lock file of this process, the one it holds now or an earlier
// one moved back, is at the lock file's name in the very folder it locked;
// the one found there becomes the one held.
bool own_lock_holds() {
    if (save_folder_lock_holds(process_lock)) return true;
    for (int& fd : earlier_lock_fds) {
        save_folder_lock earlier = process_lock;
        earlier.fd = fd;
        if (save_folder_lock_holds(earlier)) {
            std::swap(fd, process_lock.fd);
            let_go_of_unnamed_locks();
            return true;
        }
    }
    return false;
}

// The lock file removed from the very folder this run locked (or moved
// away), with nothing put at its name since: no other program has locked the
// folder since (one would have made a lock file there), so the lock is taken
// again on a new lock file, made here and only here; the earlier one stays
// locked while it has a name. True when it was; anything at the name,
// another folder at the folder's name, or a lock another program took first
// leaves it as it is.
bool retake_removed_lock() {
    struct stat folder {};
    struct stat named {};
    const std::string folder_path = folder_of(process_lock.path);
    if (process_lock.fd < 0 || stat(folder_path.c_str(), &folder) != 0 ||
        folder.st_dev != process_lock.folder_device || folder.st_ino != process_lock.folder_inode ||
        lstat(process_lock.path.c_str(), &named) == 0 || errno != ENOENT) {
        return false;
    }
    const int fd = open(process_lock.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                        0666);
    if (fd < 0) return false;
    struct stat made {};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &made) != 0 || stat(folder_path.c_str(), &folder) != 0 ||
        folder.st_dev != process_lock.folder_device || folder.st_ino != process_lock.folder_inode) {
        close(fd);  // another program holds it now, or the folder went: it stays theirs
        return false;
    }
    record_holder(fd);
    earlier_lock_fds.push_back(process_lock.fd);
    process_lock.fd = fd;
    let_go_of_unnamed_locks();
    return true;
}

// Whether the lock still holds the folder at the save folder's name, checked
// before a write there. A folder found away is said once, and so is the
// same folder found back, whereupon saving goes on.
bool lock_holds_now() {
    bool holds = own_lock_holds();
    const bool retaken = !holds && retake_removed_lock();
    holds = holds || retaken;
    if (holds != folder_away && !retaken) return holds;
    if (retaken) {
        folder_away = false;
        notify_player(format_text("The lock file '%s' of the save folder was removed while the game ran; this run "
                                  "has made it again and goes on saving there",
                                  process_lock.path.c_str()),
                      "[KELP] Lock file '%s' was removed from the save folder while this run went on: this run "
                      "took the lock again, and saving goes on",
                      process_lock.path.c_str());
        return true;
    }
    folder_away = !holds;
    const std::string folder = folder_of(process_lock.path);
    if (folder_away) {
        notify_player(format_text("Saving paused: the save folder '%s' is not the folder this run locked: it was "
                                  "moved, removed or replaced while the game ran (or its lock file '%s' was), so "
                                  "another running copy may be saving there. Nothing is saved there until the "
                                  "folder this run locked is back at its name",
                                  folder.c_str(), process_lock.path.c_str()),
                      "[KELP] Save folder '%s' or its lock file '%s' was moved, removed or replaced since this run "
                      "locked it: nothing is saved there until the folder this run locked is back",
                      folder.c_str(), process_lock.path.c_str());
    } else {
        notify_player(format_text("Saving goes on: the save folder '%s' is again the folder this run locked",
                                  folder.c_str()),
                      "[KELP] Save folder '%s' is again the folder this run locked, with its lock file: saving goes "
                      "on",
                      folder.c_str());
    }
    return holds;
}

}  // namespace

bool slot_files_writable() {
    // A folder closed because the battery saves were refused at start is
    // still this run's: its slots are written while the lock holds it.
    if (process_claim == save_folder_claim::refused) {
        return lock_holds_now();
    }
    return save_folder_writable();
}

bool save_folder_closed() {
    return process_claim != save_folder_claim::none && (process_claim != save_folder_claim::ours || folder_away);
}

bool save_folder_away() {
    return (process_claim == save_folder_claim::ours || process_claim == save_folder_claim::refused) && folder_away;
}

bool save_folder_writable() {
    if (process_claim != save_folder_claim::ours) {
        return process_claim == save_folder_claim::none;
    }
    return lock_holds_now();
}

std::string save_folder_closed_reason() {
    if (save_folder_away()) {
        return "the save folder was moved or replaced (or its lock file removed) while this run went on, and is not "
               "back";
    }
    switch (process_claim) {
        case save_folder_claim::in_use:
            return "the save folder is in use by another running Pebblequest";
        case save_folder_claim::unlocked:
            return "the save folder could not be locked (" + process_detail + ")";
        case save_folder_claim::refused:
            return process_detail;
        default:
            return {};
    }
}

int save_folder_claim_cause() {
    return process_claim == save_folder_claim::unlocked ? process_error : 0;
}

save_folder_claim save_folder_state() {
    return process_claim == save_folder_claim::ours && folder_away ? save_folder_claim::replaced : process_claim;
}

namespace {

// Whether some process holds an exclusive lock (flock) on the file of
// `info`, as the system lists the locks it holds (/proc/locks): asked
// without taking a lock, which could keep a program starting on that folder
// from locking it. False when the list cannot be read.
bool held_exclusively(const struct stat& info) {
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return false;
    char line[256];
    bool held = false;
    while (!held && std::fgets(line, sizeof line, locks) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:11075593 0 EOF"; a waiter's
        // line has "->" after the number.
        char kind[16] = {};
        char mode[16] = {};
        char access[16] = {};
        unsigned major_number = 0;
        unsigned minor_number = 0;
        unsigned long long inode = 0;
        long pid = 0;
        if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &major_number,
                        &minor_number, &inode) != 7) {
            continue;
        }
        held = std::strcmp(kind, "FLOCK") == 0 && std::strcmp(access, "WRITE") == 0 &&
               major_number == major(info.st_dev) && minor_number == minor(info.st_dev) &&
               inode == static_cast<unsigned long long>(info.st_ino);
    }
    std::fclose(locks);
    return held;
}

// Whether `leaf` is the name of one of the files a program keeps under
// `title` in its save folder (save_folder_files).
bool is_save_folder_file_name(const std::string& leaf, const std::string& title) {
    for (const run_file& file : save_folder_files(title.c_str())) {
        const std::string name = std::filesystem::path(file.name).filename().string();
        if (name == leaf) return true;
    }
    return false;
}

}  // namespace

std::string another_program_holds(const std::string& file) {
    if (process_claim == save_folder_claim::none || process_title.empty()) return {};
    return another_program_holds(file, process_title);
}

std::string another_program_holds(const std::string& file, const std::string& title) {
    if (title.empty()) return {};
    const std::string folder = folder_of(file);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return {};
    if (process_lock.fd >= 0 && info.st_dev == process_lock.folder_device && info.st_ino == process_lock.folder_inode) {
        return {};  // this run's own save folder
    }
    const std::string leaf = std::filesystem::path(file).filename().string();
    if (!is_save_folder_file_name(leaf, title)) return {};
    const std::string lock = file_in_folder(folder, title + ".lock");
    const int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat lock_info {};
    const bool held = fstat(fd, &lock_info) == 0 && S_ISREG(lock_info.st_mode) && held_exclusively(lock_info);
    std::string holder;
    try {
        if (held) holder = read_holder(fd);
    } catch (const std::bad_alloc&) {
        close(fd);
        throw;
    }
    close(fd);
    if (!held) return {};
    return "it is in the save folder '" + folder + "' of another running Pebblequest" +
           (holder.empty() ? std::string() : " (process " + holder + ")") + ", which saves there";
}

std::string save_folder_of(const char* title) {
    return folder_of(save_file_path(title, ".sav"));
}

void release_save_folder() {
    keep_claimed_save_folder({});
    unlock_save_folder(&process_lock);
    let_go_of_earlier_locks();
    process_claim = save_folder_claim::none;
    process_detail.clear();
    process_error = 0;
    folder_away = false;
}
