// build/pebblequest run as a process by the program tests: a folder of its
// own per test, standard output and error in files there, an exit status
// (or 128 + the signal that ended it), and the stand-in's start counter as
// its battery RAM holds it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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
    bool as_nobody = false;                    // as the user nobody, when started by root
    fs::path executable;                       // a copy of the program to run instead of build/pebblequest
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
    const fs::path& executable = how.executable.empty() ? program : how.executable;
    std::vector<std::string> words = {executable.string()};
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
        if (how.as_nobody && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(125);
        }
        if (how.file_size_limit != RLIM_INFINITY) {
            struct rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = how.file_size_limit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(executable.c_str(), argv.data(), envp.data());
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
