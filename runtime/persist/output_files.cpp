// Output files of a run (the JSON snapshot, frame dumps, the input
// recording): written as the saves are, through a stage beside the file that
// replaces it only once it is complete, so a failed or killed run leaves the
// previous file as it was. A link is followed to the file it names; a device
// or a pipe (/dev/stdout, a test harness's FIFO) is written in place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "persist/persist.h"
#include "persist/staging_internal.h"

namespace {

// Opens a device or a pipe for writing without waiting for a reader (a pipe
// that has none refuses at once). Null with errno set on failure.
FILE* open_in_place(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return file;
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

std::string with_error(const std::string& text, int error) {
    return text + " (" + error_text(error) + ")";
}

}  // namespace

std::string output_target_problem(const char* path, bool regular_only) {
    write_target target;
    std::string why;
    if (!output_target(path, &target, &why)) {
        return why;
    }
    if (in_place(target)) {
        if (access(target.path.c_str(), W_OK) != 0) {
            return with_error("'" + target.path + "'", errno);
        }
        return regular_only ? "'" + target.path + "' is not a regular file" : std::string();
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
        stream->file = open_in_place(target.path);
    } else {
        stream->stage = target.path + staging_suffix;
        stream->file = create_stage(stream->stage.c_str(), &stream->identity);
    }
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
    uint64_t on_disk = 0;
    if (!ok || length < 0) {
        int error = errno;
        fclose(file);
        remove_own_stage(stage.c_str(), stream->identity);
        *why = error_text(error);
        return false;
    }
    if (!commit_stage(file, static_cast<uint64_t>(length), &on_disk) ||
        !rename_own_stage(stage.c_str(), stream->identity, stream->path.c_str())) {
        *why = stage_failure_reason(static_cast<uint64_t>(length), {on_disk, errno});
        remove_own_stage(stage.c_str(), stream->identity);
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
