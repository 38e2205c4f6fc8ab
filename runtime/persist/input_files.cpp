// Files read from outside (saves, savestates, scripts, data mods, the
// preferences): opened without waiting, so that a pipe or a device at the
// name can never block the program, and taken only when they are regular
// files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "persist/persist.h"
#include "persist/staging_internal.h"

FILE* open_regular_file(const char* path, std::string* why, uint64_t* size) {
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        *why = error_text(ENOENT);
        return nullptr;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = error_text(errno);
        return nullptr;
    }
    struct stat info {};
    int error = 0;
    const char* not_a_file = nullptr;  // what is there instead of a regular file
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
        not_a_file = "it is a folder, not a file";
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
        not_a_file = "it is not a regular file";
    }
    FILE* file = nullptr;
    if (error == 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        file = fdopen(fd, "rb");
        if (file == nullptr) {
            error = errno;
        } else if (size != nullptr) {
            *size = static_cast<uint64_t>(info.st_size);
        }
    }
    if (file != nullptr) {
        return file;
    }
    // Closed before the reason is put in words, which may run out of memory.
    close(fd);
    if (not_a_file != nullptr) {
        *why = not_a_file;
    } else {
        *why = error_text(error);
    }
    errno = error;
    return nullptr;
}
