// Whose fault a failed open, read or write is: the file's own (what stands
// at its name) or the system's, and what a player can do about the second.

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "persist/persist.h"

bool error_is_the_files(int error) {
    switch (error) {
        case EISDIR:        // a folder at the name
        case EINVAL:        // something that is not a regular file (open_regular_file)
        case ENXIO:         // a socket, or a device without its driver
        case ENODEV:
        case ELOOP:         // a chain of links that does not end
        case ENOTDIR:       // a link that leads through a file
        case ENAMETOOLONG:  // a link that leads to a name longer than the system takes
        case EOVERFLOW:     // a file too large to be opened at all
            return true;
        default:
            return false;
    }
}

bool open_found_nothing(const char* path, int error) {
    if (error == ENOENT) return true;
    if (error_is_the_files(error)) return false;
    struct stat info {};
    return lstat(path, &info) != 0 && errno == ENOENT;
}

std::string system_cause_advice(int error) {
    switch (error) {
        case EMFILE:
            return "raise this program's limit of open files (ulimit -n)";
        case ENFILE:
            return "close other programs (the system has too many files open)";
        case ENOMEM:
            return "close other programs to free memory";
        case EACCES:
        case EPERM:
            return "give the user this program runs as access to the file and its folder";
        case EROFS:
            return "make the file system it is on writable";
        case ENOSPC:
            return "free some space on its disk";
        case EDQUOT:
            return "free some space within your disk quota";
        case EFBIG:
            return "raise this program's limit of file sizes (ulimit -f)";
        case EIO:
            return "check the disk it is on (and copy what is on it somewhere safe)";
        default:
            return "mend its cause";
    }
}
