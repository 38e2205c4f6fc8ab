// Output files of a run (the JSON snapshot, frame dumps, the input
// recording): written as the saves are, through a stage beside the file that
// replaces it only once it is complete, so a failed or killed run leaves the
// previous file as it was. A link is followed to the file it names; a device
// or a pipe (a test harness's FIFO) is written in place, under the name
// given. A name of one of the program's own descriptors (/dev/stdout,
// /dev/fd/N) is written through that descriptor, whatever it holds. No output
// is ever opened in a way that waits: a pipe that nothing reads from is
// refused at once; a write that waits for a reader ends on a stop signal
// (guarded_output.cpp).

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "persist/persist.h"
#include "persist/staging_internal.h"

namespace {

// The writing end of a pipe that the start-up check found a reader for,
// held open until the run opens that output, so that the reader does not see
// the end of its input in between; or a device the check opened, held the
// same way, so that the run opens it once.
struct held_pipe {
    dev_t device;
    ino_t inode;
    int fd;
};
std::vector<held_pipe> held_pipes;

constexpr const char* no_reader_text = "a pipe that nothing reads from";

// Opens `path` for writing without waiting for a reader; the descriptor
// waits as usual once open. -1 with errno set.
int open_without_waiting(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) {
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }
    }
    return fd;
}

// Whether what is at a name is opened by the start-up check and held: a
// pipe or a device.
bool held_in_place(mode_t mode) {
    return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

// The held end of the pipe at `info`, taken out of the list; -1 when none.
int take_held_pipe(const struct stat& info) {
    for (size_t i = 0; i < held_pipes.size(); ++i) {
        if (held_pipes[i].device == info.st_dev && held_pipes[i].inode == info.st_ino) {
            int fd = held_pipes[i].fd;
            held_pipes.erase(held_pipes.begin() + static_cast<std::ptrdiff_t>(i));
            return fd;
        }
    }
    return -1;
}

std::string with_error(const std::string& text, int error) {
    return text + " (" + error_text(error) + ")";
}

bool held_for_a_pipe(int fd) {
    for (const held_pipe& held : held_pipes) {
        if (held.fd == fd) return true;
    }
    return false;
}

// Why descriptor `fd`, named by an output, cannot be written through, or
// empty when it can. The ends of pipes held by the start check are the
// program's own business, not descriptors it was given.
std::string descriptor_problem(int fd) {
    const std::string named = "it names descriptor " + std::to_string(fd) + " of this program, which is ";
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || held_for_a_pipe(fd) || standard_stream_missing(fd)) {
        return named + "not open";
    }
    if ((flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) {
        return named + "not open for writing";
    }
    return {};
}

// A copy of descriptor `fd`, which writes into what it holds, at its
// position, in its mode (a file opened for appending is appended to), never
// truncating or replacing it. What the program has written to standard
// output and standard error so far goes first. -1 with errno set and the
// reason in `why`.
int copy_descriptor(int fd, std::string* why) {
    *why = descriptor_problem(fd);
    if (!why->empty()) {
        errno = EBADF;
        return -1;
    }
    fflush(stdout);
    fflush(stderr);
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        const int error = errno;
        *why = error_text(error);
        errno = error;
    }
    return copy;
}

// The descriptor of this program that `path` names through its links, or -1.
int named_descriptor(const char* path) {
    write_target target;
    std::string why;
    return resolve_write_target(path, &target, &why) ? target.descriptor : -1;
}

// What stands at a name, in words, for something that is not a regular file.
std::string kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something that is not a file";
}

// Whether the file system refuses `path` as a name: its last part is longer
// than the file system allows, or the whole longer than the system takes.
bool name_too_long(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 && errno == ENAMETOOLONG) {
        return true;
    }
    const long longest = pathconf(folder_of(path).c_str(), _PC_NAME_MAX);
    const std::string name = std::filesystem::path(path).filename().string();
    return longest > 0 && name.size() > static_cast<size_t>(longest);
}

// Why no file can be made in `folder`, or empty when one can. A folder may
// pass every permission check and still refuse new files (/proc and /sys
// for root): only a file made there, and removed again, proves that an
// output can be.
std::string creation_problem(const std::string& folder) {
    std::string probe = (folder == "/" ? std::string() : folder) + "/.pebblequest-probe-XXXXXX";
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        return with_error("no file can be made in folder '" + folder + "'", errno);
    }
    close(fd);
    unlink(probe.c_str());
    return {};
}

// Why the stage of an output cannot be made at `stage`, or empty when it
// can. A stage a killed run left (stage_name_taken) is replaced by the
// write; anything else is not the program's to remove.
std::string stage_problem(const std::string& stage) {
    struct stat info {};
    if (lstat(stage.c_str(), &info) != 0) {
        return errno == ENOENT ? std::string() : with_error("its stage '" + stage + "' cannot be looked at", errno);
    }
    const std::string taken = stage_name_taken(stage.c_str());
    if (taken.empty()) {
        return {};
    }
    return "'" + stage + "', the name it is written under until it is complete, is taken by " +
           (S_ISREG(info.st_mode) ? taken : kind_of(info.st_mode)) + " (left as it is)";
}

// A pipe given as an output must have a reader before the run starts, and
// a device must open (/dev/tty opens only where there is a terminal); its
// end is held for the run. The reason when it cannot be had.
std::string claim_in_place_end(const std::string& path, bool pipe) {
    int fd = open_without_waiting(path.c_str());
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        const int error = errno;
        if (fd >= 0) close(fd);
        if (error == ENXIO && pipe) return "'" + path + "' is " + no_reader_text;
        return with_error("'" + path + "' cannot be opened", error);
    }
    held_pipes.push_back({info.st_dev, info.st_ino, fd});
    return {};
}

// Flushes and closes a device or a pipe written in place; false with the
// reason when a write (whose error is `write_error`), the flush or the close
// failed.
bool close_in_place(FILE* file, int write_error, std::string* why) {
    errno = 0;
    bool ok = fflush(file) == 0 && !ferror(file);
    int error = errno != 0 ? errno : write_error;
    if (fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        *why = error_text(error);
    }
    return ok;
}

bool device_or_pipe(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// The file an output path writes, or false with the reason.
bool output_target(const char* path, write_target* target, std::string* why) {
    if (path == nullptr || path[0] == '\0') {
        *why = "no file named";
        return false;
    }
    const bool followed = resolve_write_target(path, target, why);
    if (followed && target->descriptor >= 0) {
        target->path = path;
        return true;
    }
    // A device or a pipe is written under the name given: a link may name a
    // pipe ("pipe:[N]") that has no path of its own.
    if (device_or_pipe(path)) {
        *target = write_target{};
        target->path = path;
        target->exists = true;
        return true;
    }
    if (!followed) {
        return false;
    }
    if (target->directory) {
        *why = "'" + target->path + "' is a folder";
        return false;
    }
    return true;
}

bool in_place(const write_target& target) {
    return target.exists && !target.regular;
}

}  // namespace

bool output_written_in_place(const char* path) {
    write_target target;
    std::string why;
    return output_target(path, &target, &why) && in_place(target);
}

namespace {

// Opens the file at `path` to be written in place, without waiting for a
// reader, and empties it only once the file opened is known to be none of
// the run's own files or inputs: a link retargeted between the check of the
// name and the open would otherwise empty whatever it leads to then (the
// battery RAM file). A file made by this open for a name that turned out to
// be one of them is removed again. -1 with errno set and the reason in
// `why` (empty for the system's error alone).
int open_to_empty(const char* path, std::string* why) {
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(path, flags);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, flags | O_CREAT | O_EXCL, 0666);
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = open(path, flags | O_CREAT, 0666);
    }
    if (fd < 0) return -1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    try {
        *why = descriptor_clash_now(fd, file_use::emptied);
    } catch (const std::bad_alloc&) {
        close(fd);
        throw;
    }
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!why->empty()) {
        struct stat named {};
        if (made && lstat(path, &named) == 0 && named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
            unlink(path);
        }
        close(fd);
        errno = EEXIST;
        return -1;
    }
    if (regular && !made && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Why `path`, written as `use` says, is one of the run's own files or a file
// of the save folder another running program holds, as its name leads now;
// empty when it is neither.
std::string output_clash_now(const char* path, file_use use) {
    std::string why = run_file_clash_now(path, use);
    if (why.empty()) why = held_folder_clash_now(path);
    return why;
}

}  // namespace

int open_output_descriptor(const char* path, std::string* why) {
    // What the name leads to now, which a link made since the start may
    // have changed, is never one of the run's own files, nor a file of the
    // save folder another running program holds.
    *why = output_clash_now(path, file_use::emptied);
    if (!why->empty()) {
        errno = EEXIST;
        return -1;
    }
    const int descriptor = named_descriptor(path);
    if (descriptor >= 0) {
        return copy_descriptor(descriptor, why);
    }
    struct stat info {};
    int fd = stat(path, &info) == 0 && held_in_place(info.st_mode) ? take_held_pipe(info) : -1;
    if (fd < 0) {
        fd = open_to_empty(path, why);
        if (fd < 0 && !why->empty()) return -1;  // it is one of the run's own files or inputs
    }
    if (fd < 0) {
        const int error = errno;
        *why = error == ENXIO && S_ISFIFO(info.st_mode) ? std::string("it is ") + no_reader_text : error_text(error);
        errno = error;
    }
    return fd;
}

FILE* open_output_in_place(const char* path, std::string* why) {
    const int fd = open_output_descriptor(path, why);
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = nullptr;
    try {
        file = open_guarded_stream(fd, path);
    } catch (const std::bad_alloc&) {
        close(fd);
        throw;
    }
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        *why = error_text(error);
        errno = error;
    }
    return file;
}

std::string output_target_problem(const char* path, output_write how) {
    write_target target;
    std::string why;
    if (!output_target(path, &target, &why)) {
        return why;
    }
    if (target.descriptor >= 0) {
        return descriptor_problem(target.descriptor);
    }
    if (in_place(target)) {
        struct stat info {};
        if (stat(target.path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            return "'" + target.path + "' is a socket, which is not opened as a file";
        }
        if (access(target.path.c_str(), W_OK) != 0) {
            return with_error("'" + target.path + "'", errno);
        }
        return held_in_place(info.st_mode) ? claim_in_place_end(target.path, S_ISFIFO(info.st_mode)) : std::string();
    }
    const std::string folder = folder_of(target.path);
    const folder_check check = check_folder(folder);
    switch (check.problem) {
        case folder_problem::none:
            break;
        case folder_problem::missing:
            return "folder '" + folder + "' does not exist";
        case folder_problem::unreachable:
            return with_error("folder '" + folder + "' cannot be reached", check.error);
        case folder_problem::not_folder:
            return "'" + folder + "' is not a folder";
        case folder_problem::not_writable:
            return with_error("folder '" + folder + "' cannot be written", check.error);
    }
    if (name_too_long(target.path)) {
        return with_error("the name is too long for its file system", ENAMETOOLONG);
    }
    // A file is made there when the output is staged or not there yet.
    if (how == output_write::staged || !target.exists) {
        const std::string problem = creation_problem(folder);
        if (!problem.empty()) return problem;
    }
    if (how == output_write::in_place) {
        return {};
    }
    if (target.regular && is_mount_point(target.path.c_str())) {
        return "'" + target.path + "' " + mounted_file_text;
    }
    const std::string stage = target.path + staging_suffix;
    if (name_too_long(stage)) {
        return with_error("it is written as '" + stage + "' first, a name too long for its file system",
                          ENAMETOOLONG);
    }
    return stage_problem(stage);
}

std::string output_in_held_save_folder(const char* path, const std::string& title, const std::string& own_folder) {
    write_target target;
    std::string why;
    if (!output_target(path, &target, &why)) return {};
    std::string file = target.path;
    if (target.descriptor >= 0) {
        // A descriptor writes into the file it holds, wherever that is.
        struct stat info {};
        if (fstat(target.descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return {};
        char held[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(target.descriptor);
        const ssize_t length = readlink(link.c_str(), held, sizeof held - 1);
        if (length <= 0 || held[0] != '/') return {};
        file.assign(held, static_cast<size_t>(length));
    } else if (in_place(target)) {
        return {};
    }
    struct stat folder {};
    struct stat own {};
    if (!own_folder.empty() && stat(folder_of(file).c_str(), &folder) == 0 && stat(own_folder.c_str(), &own) == 0 &&
        folder.st_dev == own.st_dev && folder.st_ino == own.st_ino) {
        return {};
    }
    return another_program_holds(file, title);
}

void remove_stale_output_stage(const char* path) {
    write_target target;
    std::string why;
    if (!output_target(path, &target, &why) || in_place(target)) {
        return;
    }
    const std::string stage = target.path + staging_suffix;
    struct stat info {};
    // A file the run reads (an input named like a stage) is no stage.
    if (lstat(stage.c_str(), &info) == 0 && stage_name_taken(stage.c_str()).empty() &&
        !is_kept_run_file(stage.c_str()) && unlink(stage.c_str()) == 0) {
        fprintf(stderr, "[KELP] Removed staging file '%s' left by an earlier run\n", stage.c_str());
    }
}

namespace {

// Opens the stream as output_stream_open does; throws when memory runs out.
bool open_stream(output_stream* stream, const char* path, std::string* why) {
    *stream = output_stream{};
    write_target target;
    if (!output_target(path, &target, why)) {
        return false;
    }
    *why = run_file_clash_now(path, in_place(target) ? file_use::emptied : file_use::replaced);
    if (!why->empty()) {
        return false;
    }
    if (in_place(target)) {
        // Its opening also refuses a file of the save folder another
        // running program holds.
        stream->path = target.path;
        stream->file = open_output_in_place(target.path.c_str(), why);
        return stream->file != nullptr;
    }
    *why = held_folder_clash_now(path);
    if (!why->empty()) {
        return false;
    }
    stream->path = target.path;
    stream->stage = target.path + staging_suffix;
    *why = stage_problem(stream->stage);
    if (!why->empty()) {
        stream->stage.clear();
        return false;
    }
    stream->file = create_stage(stream->stage.c_str(), &stream->identity);
    if (stream->file == nullptr) {
        *why = error_text(errno);
        stream->stage.clear();
        return false;
    }
    return true;
}

// Flushes and puts the stream in place; `write_error` is the error of the
// writer's own last write, told for a device written in place when its flush
// gives none.
bool finish_stream(output_stream* stream, int write_error, std::string* why) {
    if (stream->file == nullptr) {
        return false;
    }
    FILE* file = stream->file;
    stream->file = nullptr;
    if (stream->stage.empty()) {
        return close_in_place(file, write_error, why);
    }
    // Nothing here asks for memory while the stage is open; a failure for
    // want of it later removes the stage before it is told.
    const std::string stage = std::move(stream->stage);
    stream->stage.clear();
    bool ok = fflush(file) == 0 && !ferror(file);
    const off_t length = ok ? ftello(file) : -1;
    if (!ok || length < 0) {
        int error = errno;
        fclose(file);
        remove_own_stage(stage.c_str(), stream->identity);
        *why = error_text(error);
        return false;
    }
    staging_report report;
    if (!commit_stage(file, static_cast<uint64_t>(length), &report)) {
        *why = stage_failure_reason(static_cast<uint64_t>(length), report);
        remove_own_stage(stage.c_str(), stream->identity);
        return false;
    }
    // The file put in place is never one of the run's own, whatever its name
    // leads to by now.
    try {
        *why = output_clash_now(stream->path.c_str(), file_use::replaced);
    } catch (const std::bad_alloc&) {
        remove_own_stage(stage.c_str(), stream->identity);
        throw;
    }
    if (!why->empty()) {
        remove_own_stage(stage.c_str(), stream->identity);
        return false;
    }
    if (!rename_own_stage(stage.c_str(), stream->identity, stream->path.c_str())) {
        *why = error_text(errno);
        return false;
    }
    return true;
}

}  // namespace

bool output_stream_open(output_stream* stream, const char* path, std::string* why) {
    try {
        return open_stream(stream, path, why);
    } catch (const std::bad_alloc&) {
        *stream = output_stream{};
        why->clear();
        return false;
    }
}

bool output_stream_finish(output_stream* stream, std::string* why) {
    try {
        return finish_stream(stream, 0, why);
    } catch (const std::bad_alloc&) {
        // The stage is gone, and the earlier file stays.
        *stream = output_stream{};
        why->clear();
        return false;
    }
}

void output_stream_discard(output_stream* stream) {
    if (stream->file != nullptr) {
        std::fclose(stream->file);
        if (!stream->stage.empty()) remove_own_stage(stream->stage.c_str(), stream->identity);
    }
    *stream = output_stream{};
}

// A failure for want of memory is thrown to the caller, which says so in
// its own words.
bool write_output_file(const char* path, const void* data, size_t size, std::string* why) {
    output_stream stream;
    if (!open_stream(&stream, path, why)) {
        return false;
    }
    const bool staged = !stream.stage.empty();
    errno = 0;
    const size_t written = size > 0 ? fwrite(data, 1, size, stream.file) : 0;
    const int write_error = errno;
    // A write that falls short leaves the stream's error flag set, so the
    // finish fails and the previous file stays.
    if (finish_stream(&stream, write_error, why)) {
        return true;
    }
    if (staged && written != size) {
        *why = stage_failure_reason(size, {written, write_error});
    }
    return false;
}
