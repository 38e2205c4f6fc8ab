// Streams of the outputs that may wait for a reader (a pipe, a device, the
// log, standard output and standard error), written through a loop that a
// stop signal ends: a write that waits when a stop signal arrives gives up,
// and so does every later write to that output, so that a reader that holds
// its end and takes nothing can never keep the program from ending.

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/stop_request.h"
#include "persist/persist.h"
#include "persist/staging_internal.h"

namespace {

struct guarded_output {
    int fd;
    std::string name;       // the output, as its messages name it
    bool standard;          // standard output or error: its loss is told at the end of the run
    bool given_up = false;  // nothing more is written (see stopped_by and first_error)
    int stopped_by = 0;     // the stop signal that ended a write, or 0
    int first_error = 0;    // the error of the first write that failed
};

// Every guarded output open; the lock keeps the list whole when a thread
// other than the main one writes to standard error. The list is never
// destroyed: the standard streams are flushed at exit, after the program's
// static objects are gone.
std::mutex guarded_lock;
std::vector<guarded_output*>& guarded_outputs = *new std::vector<guarded_output*>;

bool same_file(int a, int b) {
    struct stat first {};
    struct stat second {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// A write to `out` waited for its reader and a stop signal ended it: `out`
// is given up, and with it every output that writes into the same file or
// pipe (standard output and error sent into one pipe, say), whose next write
// would wait the same way. Each of the program's own outputs says so on
// standard error; standard output and error are told at the end of the run.
void give_up(guarded_output* out, int signal_number) {
    const int error = errno;
    std::vector<std::string> told;
    bool standard_error_lost = false;
    // Called from the stream's own write: memory that runs out costs the
    // lines that say so, never the giving up.
    {
        std::lock_guard<std::mutex> hold(guarded_lock);
        for (guarded_output* other : guarded_outputs) {
            if (!other->given_up && (other == out || same_file(other->fd, out->fd))) {
                other->given_up = true;
                other->stopped_by = signal_number;
                other->first_error = EINTR;
                try {
                    if (!other->standard) told.push_back(other->name);
                } catch (const std::bad_alloc&) {
                }
            }
            standard_error_lost |= other->standard && other->fd == STDERR_FILENO && other->given_up;
        }
    }
    std::string named_signal;
    try {
        if (!told.empty()) named_signal = signal_name(signal_number);
    } catch (const std::bad_alloc&) {
    }
    for (const std::string& name : told) {
        if (standard_error_lost) break;
        std::fprintf(stderr, "[KELP] Gave up writing '%s' on %s: the write was waiting for its reader\n",
                     name.c_str(), named_signal.empty() ? stop_signal_name(signal_number) : named_signal.c_str());
    }
    errno = error;
}

// Once a stop was asked, a write waits this long at most for its reader to
// take something, and writes at most PIPE_BUF bytes at a time, which a pipe
// with room takes without waiting.
constexpr int stopped_patience_ms = 1000;

// Whether `fd` has room for a write, waiting at most stopped_patience_ms.
// False when it has none, or when a stop signal came while it waited;
// true also when the wait failed, so that the write says why.
bool room_after_stop(int fd, uint32_t signals_before) {
    for (;;) {
        pollfd ready{fd, POLLOUT, 0};
        const int answer = poll(&ready, 1, stopped_patience_ms);
        if (answer > 0) return true;
        if (answer == 0 || stop_signal_count() != signals_before) return false;
        if (errno != EINTR) return true;
    }
}

// Writes all of `data` unless a stop signal ends a write that waits, or a
// write fails; the count written (less than `size` sets the stream's error).
// A write that waits for its reader ends when a stop signal arrives; after
// a stop it waits at most stopped_patience_ms for the reader to take
// something, so that the end of a run never waits for a reader that takes
// nothing.
ssize_t write_guarded(void* cookie, const char* data, size_t size) {
    guarded_output* out = static_cast<guarded_output*>(cookie);
    if (out->given_up) {
        errno = out->first_error;
        return 0;
    }
    const uint32_t signals_before = stop_signal_count();
    size_t done = 0;
    while (done < size) {
        size_t length = size - done;
        if (stop_signal_received() != 0) {
            if (!room_after_stop(out->fd, signals_before)) {
                give_up(out, last_stop_signal());
                errno = EINTR;
                break;
            }
            length = std::min<size_t>(length, PIPE_BUF);
        }
        const ssize_t written = write(out->fd, data + done, length);
        if (written > 0) done += static_cast<size_t>(written);
        if (done == size) break;
        // The signal handlers do not restart a write: a stop signal that came
        // while it waited ends it here (with EINTR, or with a short count
        // that the next turn would wait after).
        if (stop_signal_count() != signals_before) {
            give_up(out, last_stop_signal());
            errno = EINTR;
            break;
        }
        if (written > 0 || (written < 0 && errno == EINTR)) continue;
        if (written == 0) errno = EIO;
        if (out->first_error == 0) out->first_error = errno;
        break;
    }
    return static_cast<ssize_t>(done);
}

void forget(guarded_output* out) {
    std::lock_guard<std::mutex> hold(guarded_lock);
    for (size_t i = 0; i < guarded_outputs.size(); ++i) {
        if (guarded_outputs[i] == out) {
            guarded_outputs.erase(guarded_outputs.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    delete out;
}

int close_guarded(void* cookie) {
    guarded_output* out = static_cast<guarded_output*>(cookie);
    const int result = out->standard ? 0 : close(out->fd);
    forget(out);
    return result;
}

// `lost`: the error of an output that is lost from the start (0: none).
FILE* open_stream(int fd, const std::string& name, bool standard, int lost = 0) {
    // Room in the list first: once the stream is made, nothing may fail.
    {
        std::lock_guard<std::mutex> hold(guarded_lock);
        guarded_outputs.reserve(guarded_outputs.size() + 1);
    }
    guarded_output* out = new guarded_output{fd, name, standard, lost != 0, 0, lost};
    cookie_io_functions_t functions{};
    functions.write = write_guarded;
    functions.close = close_guarded;
    FILE* file = fopencookie(out, "w", functions);
    if (file == nullptr) {
        delete out;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(guarded_lock);
    guarded_outputs.push_back(out);
    return file;
}

}  // namespace

FILE* open_guarded_stream(int fd, const std::string& name) {
    return open_stream(fd, name, false);
}

namespace {

// The standard streams the program was started without, until they are
// reopened onto the log.
bool started_without[3] = {};

}  // namespace

bool standard_stream_missing(int fd) {
    return fd >= STDIN_FILENO && fd <= STDERR_FILENO && started_without[fd];
}

void guard_standard_streams() {
    static bool guarded = false;
    if (guarded) return;
    guarded = true;
    std::fflush(stdout);
    std::fflush(stderr);
    // A standard stream the program was started without gets /dev/null at
    // its number, so that no file opened later (a trace, a save's stage)
    // takes that number and with it the lines meant for the stream; the
    // stream's lines count as lost.
    bool* closed = started_without;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        closed[fd] = true;
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    const struct {
        int fd;
        const char* name;
        FILE** stream;
    } standard[] = {{STDOUT_FILENO, "standard output", &stdout}, {STDERR_FILENO, "standard error", &stderr}};
    for (const auto& s : standard) {
        FILE* file = open_stream(s.fd, s.name, true, closed[s.fd] ? EBADF : 0);
        if (file == nullptr) continue;
        if (s.fd == STDERR_FILENO) {
            std::setvbuf(file, nullptr, _IONBF, 0);
        } else {
            std::setvbuf(file, nullptr, isatty(s.fd) ? _IOLBF : _IOFBF, BUFSIZ);
        }
        *s.stream = file;
    }
}

void standard_streams_reopened() {
    started_without[STDOUT_FILENO] = false;
    started_without[STDERR_FILENO] = false;
    std::lock_guard<std::mutex> hold(guarded_lock);
    for (guarded_output* out : guarded_outputs) {
        if (!out->standard) continue;
        out->given_up = false;
        out->stopped_by = 0;
        out->first_error = 0;
    }
}

std::string standard_stream_loss(int fd) {
    std::lock_guard<std::mutex> hold(guarded_lock);
    for (const guarded_output* out : guarded_outputs) {
        if (!out->standard || out->fd != fd || out->first_error == 0) continue;
        if (out->stopped_by != 0) {
            return std::string("its write was waiting for the reader and was ended by ") +
                   signal_name(out->stopped_by);
        }
        return error_text(out->first_error);
    }
    return {};
}

std::string signal_name(int signal_number) {
    const std::string known = stop_signal_name(signal_number);
    if (known != stop_signal_name(0)) return known;
    const char* abbreviation = sigabbrev_np(signal_number);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation : known;
}
