// Helpers that test suites and test tools share: whole files read into
// memory, a command run with its output captured, work done in a child
// process as another user, and machine contexts of each model that destroy
// themselves.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"

namespace test_support {

// A folder that nobody may write in, root included (root passes over
// permission bits, not over the process filesystem's refusal), and the
// reason the system gives this user for it.
inline constexpr const char* folder_nobody_writes = "/proc/1";
inline std::string why_nobody_writes() {
    const int error = access(folder_nobody_writes, W_OK | X_OK) == 0 ? 0 : errno;
    return std::strerror(error);
}

// A folder whose permissions let root write in it, but where no file can be
// created by anyone (the kernel's sysfs), and the reason creating one gives
// this user; empty when a file could be created there after all.
inline constexpr const char* folder_nothing_is_created_in = "/sys";
inline std::string why_nothing_is_created() {
    const std::string probe = std::string(folder_nothing_is_created_in) + "/.pq-probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        close(fd);
        unlink(probe.c_str());
        return {};
    }
    return std::strerror(errno);
}

// Where a link at a save's name may point that no save can be written
// through: into `missing_folder`, which does not exist, into the folder
// nobody writes in, and into the folder that passes the permission check as
// root but where nothing is created; each with the end of the reason a
// refusal gives.
struct unusable_link {
    std::string target;
    std::string why;
};
inline std::vector<unusable_link> unusable_link_targets(const std::filesystem::path& missing_folder) {
    std::vector<unusable_link> targets = {
        {(missing_folder / "Pebblequest.sav").string(), "whose folder does not exist"},
        {std::string(folder_nobody_writes) + "/Pebblequest.sav",
         "whose folder cannot be written (" + why_nobody_writes() + ")"}};
    const std::string why = why_nothing_is_created();
    if (!why.empty()) {
        targets.push_back({std::string(folder_nothing_is_created_in) + "/Pebblequest.sav",
                           "whose folder cannot be written (" + why + ")"});
    }
    return targets;
}

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes a FIFO at `path` and fills it as a reader who takes nothing holds
// it: the next write into it waits. The reading end, held open by the
// caller (who closes it), or -1.
inline int full_fifo(const std::filesystem::path& path) {
    if (mkfifo(path.c_str(), 0600) != 0) return -1;
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) return -1;
    const int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (filler < 0) {
        close(reader);
        return -1;
    }
    const std::string page(4096, ' ');
    while (write(filler, page.data(), page.size()) > 0) {
    }
    close(filler);
    return reader;
}

// Whether a thread of process `pid` waits in a write into the file at
// `path` (what the kernel says of the thread's system call).
inline bool write_waits_on(pid_t pid, const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "syscall");
        long number = -1;
        std::string descriptor;
        if (!(in >> number >> descriptor) || number != SYS_write) continue;
        const long fd = std::strtol(descriptor.c_str(), nullptr, 16);
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        if (std::filesystem::read_symlink(link, error) == target) return true;
    }
    return false;
}

// Everything in a folder as it stands, sorted, but an entry named `left_out`:
// each name, what it is, and a file's size and a digest of its bytes, or a
// link's target. Two listings are equal when nothing there was touched.
inline std::vector<std::string> folder_contents(const std::filesystem::path& folder,
                                                const std::string& left_out = {}) {
    std::vector<std::string> contents;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
        std::string what = entry.path().filename().string();
        if (what == left_out) continue;
        if (entry.is_symlink()) {
            what.append(" -> ").append(std::filesystem::read_symlink(entry.path()).string());
        } else if (entry.is_directory()) {
            what.push_back('/');
        } else {
            const std::string text = read_text(entry.path());
            what.append(" ").append(std::to_string(text.size())).append(" bytes, digest ");
            what.append(std::to_string(std::hash<std::string>{}(text)));
        }
        contents.push_back(what);
    }
    std::sort(contents.begin(), contents.end());
    return contents;
}

struct command_result {
    int status;          // the exit status; -1 when the command did not exit normally or did not start
    std::string output;  // what it wrote to standard output
};

// Runs `command` through the shell (append " 2>&1" to capture standard
// error as well).
inline command_result run_command(const std::string& command) {
    command_result result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// The user that tests started by root run as where permissions must hold
// (root passes over them): nobody, and its group nogroup.
inline constexpr uid_t other_user_id = 65534;
inline constexpr gid_t other_group_id = 65534;

// Makes this process the other user for good (no supplementary groups
// left), when it is root; a process that is not root already meets
// permissions and stays as it is. False when the change was refused (a
// container without the capability to change users).
inline bool become_other_user() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(other_group_id) == 0 && setuid(other_user_id) == 0;
}

// Runs `body` in a child process, as the other user when `as_other_user`
// and this process is root, and answers what it returned; the child's own
// standard output and error go nowhere. A child that could not become the
// other user, or that ended otherwise, answers "the child failed: " and its
// status.
inline std::string in_child(bool as_other_user, const std::function<std::string()>& body) {
    int result[2];
    if (pipe(result) != 0) return "no pipe";
    const pid_t child = fork();
    if (child < 0) {
        close(result[0]);
        close(result[1]);
        return "no child";
    }
    if (child == 0) {
        close(result[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (as_other_user && !become_other_user()) _exit(125);
        const std::string text = body();
        const bool written = write(result[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(written ? 0 : 1);
    }
    close(result[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the child failed: " + std::to_string(status);
}

struct context_deleter {
    void operator()(machine_context* ctx) const { context_destroy(ctx); }
};
using context_ptr = std::unique_ptr<machine_context, context_deleter>;

// The DMG, the CGB in CGB mode, and the CGB running a DMG cartridge.
enum class model { dmg, cgb, compat };

// A context of the model with the default configuration, no cartridge, and
// sound only when asked for.
inline context_ptr make_model_context(model m, bool audio = false) {
    runtime_config config;
    runtime_config_defaults(&config);
    config.audio_enabled = audio ? 1 : 0;
    config.model = m == model::dmg ? model_dmg : model_cgb;
    config.cgb_compatibility_mode = m == model::compat ? 1 : 0;
    return context_ptr(context_create(&config));
}

// Ends the test program with a message when the scope it guards is still
// running after `seconds`: a test of a loop that could run forever fails
// instead, and the suite never hangs. The message goes to the standard error
// the guard was made with, also while a test captures it.
class hang_guard {
public:
    hang_guard(double seconds, std::string what) : error_fd_(dup(2)) {
        watcher_ = std::thread([this, seconds, what = std::move(what)] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; })) {
                const std::string line = "still running after " + std::to_string(static_cast<int>(seconds)) +
                                         " s: " + what + "\n";
                if (write(error_fd_, line.data(), line.size()) < 0) {
                    // Nothing else can be told; the exit status says it.
                }
                std::_Exit(124);
            }
        });
    }
    ~hang_guard() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        watcher_.join();
        if (error_fd_ >= 0) close(error_fd_);
    }
    hang_guard(const hang_guard&) = delete;
    hang_guard& operator=(const hang_guard&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    int error_fd_;
    std::thread watcher_;
};

// While it lives, this process opens no more files (EMFILE), as a program
// that has used up the open files `ulimit -n` lets it have: the soft limit
// of open files is set to the lowest free descriptor. The limit is restored
// at its end. Files open before it stay usable.
class descriptors_used_up {
public:
    descriptors_used_up() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0) return;
        close(lowest);
        struct rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~descriptors_used_up() { setrlimit(RLIMIT_NOFILE, &saved_); }
    descriptors_used_up(const descriptors_used_up&) = delete;
    descriptors_used_up& operator=(const descriptors_used_up&) = delete;

private:
    struct rlimit saved_ {};
};

}  // namespace test_support
