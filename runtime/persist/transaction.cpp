// Crash-safe file replacement ("transaction v1").
//
// New contents go to a staging file beside the destination, are flushed to
// the disk and checked for completeness, and only then renamed over the
// destination; the directory is flushed after the rename. The destination is
// never opened for writing, so whatever fails, it keeps its previous contents.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/notice.h"
#include "persist/persist.h"

namespace {

// One-shot fault injector for tests: a kind and a fault code (0 = none).
persistence_kind armed_fault_kind = 0;
int32_t armed_fault_code = fault_none;

std::string parent_directory_of(const char* path) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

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

// The file a stage was created as, so that a name taken over by another
// writer of the same destination is never renamed or removed as ours.
struct stage_identity {
    dev_t device = 0;
    ino_t inode = 0;
};

bool stage_is_ours(const char* staged, const stage_identity& ours) {
    struct stat info {};
    return lstat(staged, &info) == 0 && info.st_dev == ours.device && info.st_ino == ours.inode;
}

void remove_own_stage(const char* staged, const stage_identity& ours) {
    if (stage_is_ours(staged, ours)) {
        unlink(staged);
    }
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

// Creates the stage as a new file of its own. A stale stage is removed first
// (a link is removed, not followed); the exclusive create then refuses
// whatever appears at the name in between, a link included, so the data can
// only ever go into a file made here. Null with errno set on failure.
FILE* create_stage(const char* staged, stage_identity* ours) {
    if (unlink(staged) != 0 && errno != ENOENT) {
        return nullptr;
    }
    int fd = open(staged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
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

// Writes the stage completely, flushes it to the disk and closes it. Answers
// whether every step succeeded; `written` is the byte count the stage holds.
bool write_stage(FILE* stage, const uint8_t* data, uint64_t size, int32_t fault, uint64_t* written) {
    uint64_t length = length_under_fault(size, fault);
    *written = length > 0 ? fwrite(data, 1, length, stage) : 0;
    bool ok = *written == length && length == size;
    if (ok) {
        ok = flush_and_commit(stage);
    }
    if (ok) {
        // The file on disk must hold exactly what was asked for.
        struct stat info {};
        uint64_t on_disk = fstat(fileno(stage), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
        if (on_disk != size) {
            *written = on_disk;
            ok = false;
        }
    }
    if (fclose(stage) != 0) {
        ok = false;
    }
    return ok;
}

}  // namespace

const char* persistence_kind_name(persistence_kind kind) {
    switch (kind) {
        case persistence_rtc_data:
            return "RTC data";
        case persistence_savestate:
            return "savestate";
        case persistence_preferences:
            return "runtime preferences";
        default:
            return "battery RAM";
    }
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
    if (rename(staged, destination) != 0) {
        return false;
    }
    // The rename is done and atomic; only its durability is at stake here.
    std::string directory = parent_directory_of(destination);
    if (!sync_directory(directory)) {
        fprintf(stderr, "[KELP] Could not flush directory '%s' after replacing '%s': %s\n",
                directory.c_str(), destination, strerror(errno));
    }
    return true;
}

staging_outcome stage_and_replace(const char* staged, const char* destination, const uint8_t* data,
                                  uint64_t size, int32_t fault, uint64_t* written) {
    *written = 0;
    stage_identity ours;
    FILE* stage = create_stage(staged, &ours);
    if (stage == nullptr) {
        return staging_outcome::not_opened;
    }
    if (!write_stage(stage, data, size, fault, written)) {
        remove_own_stage(staged, ours);
        return staging_outcome::not_written;
    }
    if (fault == fault_interrupt_after_staging) {
        return staging_outcome::interrupted;
    }
    // Another writer of the same destination may have taken the name over
    // meanwhile: its stage is neither renamed nor removed here.
    if (!stage_is_ours(staged, ours)) {
        errno = EBUSY;
        return staging_outcome::not_replaced;
    }
    if (!replace_file_atomically(staged, destination)) {
        int error = errno;
        remove_own_stage(staged, ours);
        errno = error;
        return staging_outcome::not_replaced;
    }
    return staging_outcome::replaced;
}

bool write_file_transaction(const char* destination, const uint8_t* data, uint64_t size,
                            persistence_kind kind) {
    if (destination == nullptr || destination[0] == '\0' || (data == nullptr && size > 0)) {
        return false;
    }
    const std::string staged = std::string(destination) + staging_suffix;
    const int32_t fault = take_injected_fault(kind);
    const char* name = persistence_kind_name(kind);

    if (fault == fault_full_disk) {
        player_notice(
            "[KELP] %s transaction v1 failed before staging '%s': injected full-disk "
            "condition; previous file retained",
            name, destination);
        return false;
    }
    uint64_t written = 0;
    switch (stage_and_replace(staged.c_str(), destination, data, size, fault, &written)) {
        case staging_outcome::replaced:
            return true;
        case staging_outcome::not_opened:
            player_notice("[KELP] %s transaction v1 could not stage '%s': %s; previous file retained", name,
                          staged.c_str(), strerror(errno));
            return false;
        case staging_outcome::not_written:
            player_notice(
                "[KELP] %s transaction v1 rejected staged write '%s' (expected %zu bytes, wrote "
                "%zu); previous file retained",
                name, staged.c_str(), static_cast<size_t>(size), static_cast<size_t>(written));
            return false;
        case staging_outcome::interrupted:
            player_notice(
                "[KELP] %s transaction v1 interrupted after staging '%s'; previous file retained "
                "and stage left for recovery",
                name, staged.c_str());
            return false;
        case staging_outcome::not_replaced:
            player_notice(
                "[KELP] %s transaction v1 could not atomically replace '%s': %s; previous file "
                "retained",
                name, destination, strerror(errno));
            return false;
    }
    return false;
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
