#include "core/notice.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

// Messages told between two frames of the window, or in a run without one:
// a start-up with every save file refused tells several before the first
// frame, and none of them may be lost. A run without a window never takes
// them, and keeps the newest.
constexpr size_t notice_queue_capacity = 256;

std::mutex notice_mutex;
std::deque<std::string> notice_queue;

std::string format_list(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    return text;
}

void drop_newlines(std::string* text) {
    while (!text->empty() && text->back() == '\n') text->pop_back();
}

}  // namespace

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_list(format, args);
    va_end(args);
    return text;
}

void notify_player(const std::string& shown, const char* log_format, ...) {
    va_list args;
    va_start(args, log_format);
    std::string line = format_list(log_format, args);
    va_end(args);
    drop_newlines(&line);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::string text = shown;
    drop_newlines(&text);
    std::lock_guard<std::mutex> lock(notice_mutex);
    if (notice_queue.size() == notice_queue_capacity) notice_queue.pop_front();
    notice_queue.push_back(std::move(text));
}

bool player_notice_take(std::string* text) {
    std::lock_guard<std::mutex> lock(notice_mutex);
    if (notice_queue.empty()) return false;
    if (text != nullptr) *text = std::move(notice_queue.front());
    notice_queue.pop_front();
    return true;
}

void player_notice_clear() {
    std::lock_guard<std::mutex> lock(notice_mutex);
    notice_queue.clear();
}
