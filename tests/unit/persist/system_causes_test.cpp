// Whose fault a failed open, read or write is: what stands at a file's name
// (which may be moved or deleted) against a cause of the system (which is
// mended, the file left as it is), and what a player can do about the second.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "persist/persist.h"

TEST(system_causes, the_files_own_errors_are_told_apart_from_the_systems) {
    struct cause_case {
        int error;
        bool the_files;
        const char* advice;  // the start of what to do, for a cause of the system
    };
    const cause_case cases[] = {
        {EISDIR, true, ""},
        {EINVAL, true, ""},   // a pipe, a device (open_regular_file)
        {ENXIO, true, ""},    // a socket
        {ELOOP, true, ""},
        {ENOTDIR, true, ""},
        {ENAMETOOLONG, true, ""},
        {EMFILE, false, "raise this program's limit of open files (ulimit -n)"},
        {ENFILE, false, "close other programs"},
        {ENOMEM, false, "close other programs to free memory"},
        {EACCES, false, "give the user this program runs as access"},
        {EPERM, false, "give the user this program runs as access"},
        {EIO, false, "check the disk"},
        {EROFS, false, "make the file system it is on writable"},
        {ENOSPC, false, "free some space on its disk"},
        {EDQUOT, false, "free some space within your disk quota"},
        {EFBIG, false, "raise this program's limit of file sizes (ulimit -f)"},
        {EAGAIN, false, "mend its cause"},
    };
    for (const cause_case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        EXPECT_EQ(error_is_the_files(c.error), c.the_files);
        if (!c.the_files) {
            EXPECT_EQ(system_cause_advice(c.error).rfind(c.advice, 0), 0u) << system_cause_advice(c.error);
        }
    }
}
