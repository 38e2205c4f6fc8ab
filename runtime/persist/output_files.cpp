// Output files of a run (the JSON snapshot, frame dumps, the input
// recording): written as the saves are, through a stage beside the file that
// replaces it only once it is complete, so a failed or killed run leaves the
// previous file as it was. A link is followed to the file it names; a device
// or a pipe (/dev/stdout, a test harness's FIFO) is written in place, under
// the name given. No output is ever opened in a way that waits: a pipe that
// nothing reads from is refused at once; a write that waits for a reader
// ends on a stop signal (guarded_output.cpp).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "persist/persist.h"
#include "persist/staging_internal.h"

namespace {

// The writing end of a pipe that the start-up check found a reader for,
// held open until the run opens that output, so that the reader does not see
// the end of its input in between.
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

// A pipe given as an output must have a reader before the run starts; its
// end is held for the run. The reason when it has none.
std::string claim_pipe(const std::string& path) {
    int fd = open_without_waiting(path.c_str());
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        const int error = errno;
        if (fd >= 0) close(fd);
        return error == ENXIO ? "'" + path + "' is " + no_reader_text : with_error("'" + path + "'", error);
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

// The file an output path writes, or false with the reason.
bool output_target(const char* path, write_target* target, std::string* why) {
    if (path == nullptr || path[0] == '\0') {
        *why = "no file named";
        return false;
    }
    // A device or a pipe is written under the name given: a link such as
    // /dev/stdout may name a pipe ("pipe:[N]") that has no path of its own.
    if (output_is_device_or_pipe(path)) {
        *target = write_target{};
        target->path = path;
        target->exists = true;
        return true;
    }
    if (!resolve_write_target(path, target, why)) {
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

bool output_is_device_or_pipe(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

int open_output_descriptor(const char* path, std::string* why) {
    struct stat info {};
    int fd = stat(path, &info) == 0 && S_ISFIFO(info.st_mode) ? take_held_pipe(info) : -1;
    if (fd < 0) {
        fd = open_without_waiting(path);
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
    FILE* file = open_guarded_stream(fd, path);
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        *why = error_text(error);
        errno = error;
    }
    return file;
}

std::string output_target_problem(const char* path) {
    write_target target;
    std::string why;
    if (!output_target(path, &target, &why)) {
        return why;
    }
    if (in_place(target)) {
        if (access(target.path.c_str(), W_OK) != 0) {
            return with_error("'" + target.path + "'", errno);
        }
        struct stat info {};
        return stat(target.path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode) ? claim_pipe(target.path)
                                                                                : std::string();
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
    return {};
}

bool output_stream_open(output_stream* stream, const char* path, std::string* why) {
    *stream = output_stream{};
    write_target target;
    if (!output_target(path, &target, why)) {
        return false;
    }
    stream->path = target.path;
    if (in_place(target)) {
        stream->file = open_output_in_place(target.path.c_str(), why);
        return stream->file != nullptr;
    }
    stream->stage = target.path + staging_suffix;
    stream->file = create_stage(stream->stage.c_str(), &stream->identity);
    if (stream->file == nullptr) {
        *why = error_text(errno);
        stream->stage.clear();
        return false;
    }
    return true;
}

namespace {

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
    const std::string stage = stream->stage;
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
    if (!rename_own_stage(stage.c_str(), stream->identity, stream->path.c_str())) {
        *why = error_text(errno);
        return false;
    }
    return true;
}

}  // namespace

bool output_stream_finish(output_stream* stream, std::string* why) {
    return finish_stream(stream, 0, why);
}

bool write_output_file(const char* path, const void* data, size_t size, std::string* why) {
    output_stream stream;
    if (!output_stream_open(&stream, path, why)) {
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
