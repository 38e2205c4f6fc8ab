// A private X server (Xvfb) for window tests, window screenshots through
// xwd, the XWD image format, and waits for what a test looks for.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace x11_harness {

// How long a window test waits for what it looks for (a window, a picture,
// a file, the end of a program) before it fails: generous, since a loaded
// machine gets there late; a test that sees it goes on at once.
inline constexpr double wait_limit_seconds = 60;

// Calls `done` every `poll_ms` until it holds, for at most `seconds`;
// whether it held.
template <typename Done>
bool wait_until(Done done, double seconds = wait_limit_seconds, int poll_ms = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return true;
}

// A window test that hangs ends its own process after five minutes (far
// beyond its waits) instead of holding up the whole test run, by SIGALRM;
// the X server and the programs it started end with it. It says which test
// it ended, after what that test printed until then.
inline constexpr int hang_limit_seconds = 300;
struct watchdog {
    watchdog() {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(hang_limit_seconds));
            const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
            std::fflush(stdout);
            std::fprintf(stderr, "%s.%s still running after %d s: ended\n", test ? test->test_suite_name() : "",
                         test ? test->name() : "", hang_limit_seconds);
            std::signal(SIGALRM, SIG_DFL);
            kill(getpid(), SIGALRM);
        }).detach();
    }
};
inline watchdog hang_limit;

// Starts a program (no shell) with its output going nowhere, or its standard
// error into the file `error_file` when one is named; it is killed when this
// process ends. Its process id, or -1.
inline pid_t start_program(const std::vector<std::string>& args, const std::string& error_file = {}) {
    pid_t parent = getpid();
    pid_t child = fork();
    if (child != 0) return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 1);
    dup2(error_file.empty() ? null_fd : open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Runs a program and waits for it; its exit status, or -1.
inline int run_program(const std::vector<std::string>& args) {
    pid_t pid = start_program(args);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An Xvfb server on a display number it picks itself; stopped (by its own
// process id) when the object goes away. It never resets: a server resets
// when its last client leaves, as a test's own connection leaves while it
// looks for a program's window, and a reset that a loaded machine makes
// slow dropped the program's first connection (the program ran on without
// a window).
class xvfb_server {
public:
    // `screen`: width x height x depth of the server's one screen.
    explicit xvfb_server(const char* screen = "1600x1200x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_t parent = getpid();
        pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
            if (getppid() != parent) _exit(126);
            close(fds[0]);
            dup2(fds[1], 3);
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (child < 0) {
            close(fds[0]);
            return;
        }
        pid_ = child;
        char text[32] = {};
        ssize_t got = 0;
        while (got < static_cast<ssize_t>(sizeof text) - 1) {
            ssize_t n = read(fds[0], text + got, sizeof text - 1 - got);
            if (n <= 0) break;
            got += n;
            if (text[got - 1] == '\n') break;
        }
        close(fds[0]);
        if (got > 0 && text[0] >= '0' && text[0] <= '9') {
            char name[40];
            std::snprintf(name, sizeof name, ":%.*s", static_cast<int>(got - 1), text);
            display_ = std::string(name);
        }
    }
    ~xvfb_server() { stop(); }
    // Ends the server now, as a display that goes away.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    xvfb_server(const xvfb_server&) = delete;
    xvfb_server& operator=(const xvfb_server&) = delete;

    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// An image in 0x00RRGGBB words, row after row.
struct image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline uint32_t big_endian_u32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline int mask_shift(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Decodes an XWD file of a TrueColor visual with 24 or 32 bits per pixel;
// false for anything else.
inline bool parse_xwd(const std::vector<uint8_t>& bytes, image* out) {
    if (bytes.size() < 100) return false;
    auto field = [&](int index) { return big_endian_u32(bytes.data() + index * 4); };
    uint32_t header_size = field(0), pixmap_format = field(2), width = field(4), height = field(5);
    uint32_t byte_order = field(7), bits_per_pixel = field(11), bytes_per_line = field(12);
    uint32_t red_mask = field(14), green_mask = field(15), blue_mask = field(16), ncolors = field(19);
    if (pixmap_format != 2 || (bits_per_pixel != 24 && bits_per_pixel != 32)) return false;
    size_t offset = header_size + size_t(ncolors) * 12;
    if (bytes.size() < offset + size_t(bytes_per_line) * height) return false;
    const uint32_t pixel_bytes = bits_per_pixel / 8;
    const int red_shift = mask_shift(red_mask), green_shift = mask_shift(green_mask);
    const int blue_shift = mask_shift(blue_mask);
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    out->pixels.assign(size_t(width) * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = bytes.data() + offset + size_t(y) * bytes_per_line;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * pixel_bytes;
            uint32_t word = 0;
            for (uint32_t i = 0; i < pixel_bytes; ++i) {
                uint32_t shift = byte_order == 0 ? 8 * i : 8 * (pixel_bytes - 1 - i);
                word |= uint32_t(p[i]) << shift;
            }
            uint32_t r = (word & red_mask) >> red_shift;
            uint32_t g = (word & green_mask) >> green_shift;
            uint32_t b = (word & blue_mask) >> blue_shift;
            out->pixels[size_t(y) * width + x] = (r << 16) | (g << 8) | b;
        }
    }
    return true;
}

inline bool read_xwd_file(const std::filesystem::path& file, image* out) {
    return parse_xwd(test_support::read_bytes(file), out);
}

// Screenshot of one X window, taken by xwd from the server (the part of the
// window that lies on the screen).
inline bool window_screenshot(unsigned long window, const std::string& display, const std::filesystem::path& file,
                              image* out) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    if (run_program({"xwd", "-silent", "-display", display, "-id", id, "-out", file.string()}) != 0) return false;
    return read_xwd_file(file, out);
}

// Screenshot of one SDL window.
inline bool screenshot(SDL_Window* window, const std::string& display, const std::filesystem::path& file,
                       image* out) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    return window_screenshot(static_cast<unsigned long>(info.info.x11.window), display, file, out);
}

}  // namespace x11_harness
