// build/pebblequest run as a process by the program tests: a folder of its
// own per test, standard output and error in files there, an exit status
// (or 128 + the signal that ended it), runs as another user where the build
// tree is out of that user's reach, and the stand-in's start counter as its
// battery RAM holds it.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace program_runner {

namespace fs = std::filesystem;

inline const fs::path program = fs::path(PQ_BINARY_DIR) / "pebblequest";

using test_support::read_text;

// A fresh directory for one test.
inline fs::path work_dir(const std::string& name) {
    fs::path dir = fs::path(PQ_BINARY_DIR) / "tests" / "program" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Where the program runs as the other user. The build tree may lie in a
// folder only its owner may enter (a clone under /root, mode 700), where
// that user reaches neither the program nor a test's folder: a private
// temporary folder made for that user (its own, mode 700) holds a copy of
// the program, the libraries it loads from folders that user cannot reach
// (a run path into the build tree), and the tests' folders of such runs. It
// goes when the test program ends. The program needs no other file of the
// build tree at run time: the cartridge image is built in. A process that
// is not root runs the program where it is, as itself.
struct other_user_place {
    fs::path folder;       // empty when the program runs where it is
    fs::path program;      // the program to start
    fs::path libraries;    // LD_LIBRARY_PATH for it; empty when it needs none
    std::string unusable;  // why no test can run as the other user here, if so

    ~other_user_place() {
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
};

// The files `file` loads at start that the dynamic loader finds (ldd's
// "name => path" lines).
inline std::vector<fs::path> loaded_libraries(const fs::path& file) {
    std::vector<fs::path> found;
    int output[2];
    if (pipe(output) != 0) return found;
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (dup2(output[1], 1) < 0 || dup2(null, 2) < 0) _exit(126);
        close(output[0]);
        execlp("ldd", "ldd", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t arrow = line.find(" => /");
        const size_t address = line.rfind(" (0x");
        if (arrow != std::string::npos && address != std::string::npos && address > arrow) {
            found.emplace_back(line.substr(arrow + 4, address - arrow - 4));
        }
    }
    return found;
}

inline other_user_place make_other_user_place() {
    other_user_place place;
    place.program = program;
    if (geteuid() != 0) return place;
    if (test_support::in_child(true, [] { return std::string("ok"); }) != "ok") {
        place.unusable = "this process may not become the user " + std::to_string(test_support::other_user_id);
        return place;
    }
    std::string pattern = (fs::temp_directory_path() / "pq-other-user-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        place.unusable = "no folder could be made in " + fs::temp_directory_path().string() + ": " +
                         std::strerror(errno);
        return place;
    }
    place.folder = pattern;
    std::error_code error;
    if (chown(place.folder.c_str(), test_support::other_user_id, test_support::other_group_id) != 0 ||
        chmod(place.folder.c_str(), 0700) != 0) {
        place.unusable = "the folder " + place.folder.string() + " could not be given to the other user: " +
                         std::strerror(errno);
        return place;
    }
    place.program = place.folder / "pebblequest";
    if (!fs::copy_file(program, place.program, error)) {
        place.unusable = "the program could not be copied to " + place.folder.string() + ": " + error.message();
        return place;
    }
    // A library the other user cannot open is copied beside the program.
    for (const fs::path& library : loaded_libraries(program)) {
        const bool reached = test_support::in_child(true, [&library] {
            return std::string(access(library.c_str(), R_OK) == 0 ? "yes" : "no");
        }) == "yes";
        if (reached) continue;
        place.libraries = place.folder / "lib";
        fs::create_directories(place.libraries, error);
        if (!fs::copy_file(library, place.libraries / library.filename(), error)) {
            place.unusable = "the library " + library.string() + " could not be copied: " + error.message();
            return place;
        }
    }
    const std::string can_enter = test_support::in_child(true, [&place] {
        return std::string(access(place.program.c_str(), X_OK) == 0 ? "" : std::strerror(errno));
    });
    if (!can_enter.empty()) {
        place.unusable = "the other user cannot start " + place.program.string() + ": " + can_enter;
    }
    return place;
}

inline const other_user_place& other_user() {
    static const other_user_place place = make_other_user_place();
    return place;
}

// A fresh directory for one test whose program runs as the other user, in
// the folder that user reaches. Check other_user().unusable first.
inline fs::path other_user_dir(const std::string& name) {
    if (other_user().folder.empty()) return work_dir(name);
    fs::path dir = other_user().folder / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

struct process {
    pid_t pid = -1;
    fs::path out;
    fs::path err;
};

// How a process is started beyond its arguments.
struct launch {
    std::vector<std::string> env;              // NAME=value, added to (or replacing in) this process's environment
    rlim_t file_size_limit = RLIM_INFINITY;    // soft RLIMIT_FSIZE (the hard limit stays)
    int stdout_fd = -1;                        // standard output goes here instead of stdout.txt
    int stderr_fd = -1;                        // standard error goes here instead of stderr.txt
    bool stdout_closed = false;                // started without standard output
    bool stderr_closed = false;                // started without standard error
    std::vector<int> ignored_signals;          // ignored from the start, as a script's background job has SIGINT
    bool new_session = false;                  // in a session of its own, without a terminal (/dev/tty)
    std::vector<std::pair<int, int>> descriptors;  // {a descriptor of this process, the number it has there}
    rlim_t open_files_limit = RLIM_INFINITY;   // soft RLIMIT_NOFILE; only standard input, output and error open
    bool as_other_user = false;                // as test_support's other user, when started by root; its
                                               // folder is one of other_user_dir's
    fs::path executable;                       // a copy of the program to run instead of the other user's or
                                               // build/pebblequest
};

// A run with a window on SDL's dummy video and audio drivers, which needs no
// display: for what only a run with a window does (taking live input, so
// recording it). Its preferences file is in `dir`/data; its frames are
// paced to real time (60 frames a second).
inline launch dummy_window(const fs::path& dir, launch how = {}) {
    how.env.push_back("SDL_VIDEODRIVER=dummy");
    how.env.push_back("SDL_AUDIODRIVER=dummy");
    how.env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
    return how;
}

// Starts the program in `dir` with `args`, standard output and error into
// files of `dir`.
inline process start(const fs::path& dir, const std::vector<std::string>& args, const launch& how = {}) {
    process p;
    p.out = dir / "stdout.txt";
    p.err = dir / "stderr.txt";
    const fs::path& started =
        !how.executable.empty() ? how.executable : how.as_other_user ? other_user().program : program;
    std::vector<std::string> words = {started.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // A variable given in `how.env` takes the place of one of the same name.
    const auto given = [&how](const std::string& entry) {
        for (const std::string& e : how.env) {
            if (entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!given(*e)) env_text.emplace_back(*e);
    }
    env_text.insert(env_text.end(), how.env.begin(), how.env.end());
    if (how.as_other_user && !other_user().libraries.empty()) {
        std::erase_if(env_text, [](const std::string& e) { return e.starts_with("LD_LIBRARY_PATH="); });
        env_text.push_back("LD_LIBRARY_PATH=" + other_user().libraries.string());
    }
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    p.pid = fork();
    if (p.pid == 0) {
        int out = how.stdout_fd >= 0 ? how.stdout_fd : open(p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = how.stderr_fd >= 0 ? how.stderr_fd : open(p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
        for (const auto& [from, number] : how.descriptors) {
            if (from == number ? fcntl(number, F_SETFD, 0) != 0 : dup2(from, number) < 0) _exit(126);
        }
        if (how.new_session) setsid();
        if (how.stdout_closed) close(1);
        if (how.stderr_closed) close(2);
        for (int signal_number : how.ignored_signals) std::signal(signal_number, SIG_IGN);
        if (how.open_files_limit != RLIM_INFINITY) {
            // The program counts its descriptors from 3 on, as a shell starts it.
            if (fcntl(0, F_GETFD) < 0 && open("/dev/null", O_RDONLY) != 0) _exit(126);
            close_range(3, ~0U, 0);
            struct rlimit limit {};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = how.open_files_limit;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // The other user enters its folder itself: one out of its reach
        // fails here, not as a fault of the program.
        if (how.as_other_user && (!test_support::become_other_user() || chdir(dir.c_str()) != 0)) {
            dprintf(2, "the other user cannot run in %s: %s\n", dir.c_str(), std::strerror(errno));
            _exit(125);
        }
        if (how.file_size_limit != RLIM_INFINITY) {
            struct rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = how.file_size_limit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(started.c_str(), argv.data(), envp.data());
        dprintf(2, "%s could not be started: %s\n", started.c_str(), std::strerror(errno));
        _exit(127);
    }
    return p;
}

// Exit status, or 128 + the signal that ended the process. A process still
// running after `seconds` is killed: -2.
inline int wait_for(const process& p, double seconds = 120.0) {
    if (p.pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(p.pid, &status, WNOHANG);
        if (done == p.pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends the program `p` when the scope ends before it was waited for (an
// assertion of the test failed first), so that no program outlives its test.
// Only a child not yet reaped is killed: its process id cannot have been
// given to another process.
struct end_with_scope {
    const process& p;
    ~end_with_scope() {
        if (p.pid > 0 && waitpid(p.pid, nullptr, WNOHANG) == 0) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, nullptr, 0);
        }
    }
};

struct result {
    int status;
    std::string out;
    std::string err;
};

inline result run(const fs::path& dir, const std::vector<std::string>& args, const launch& how = {},
                  double seconds = 120.0) {
    process p = start(dir, args, how);
    int status = wait_for(p, seconds);
    return {status, read_text(p.out), read_text(p.err)};
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Polls `done` every 10 ms for at most `seconds`; whether it came true.
inline bool wait_until(const std::function<bool()>& done, double seconds = 20.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The stand-in's start counter in the battery RAM file `sav`: it counts its
// starts in the first bytes after its mark "PQSI". -1 when the file is not a
// whole battery RAM of the stand-in's.
inline int start_count(const fs::path& sav) {
    std::string save = read_text(sav);
    if (save.size() != 32768u || save.substr(0, 4) != "PQSI") return -1;
    return uint8_t(save[4]) | uint8_t(save[5]) << 8;
}

}  // namespace program_runner
