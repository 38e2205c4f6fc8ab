#include "core/notice.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

namespace {

// Messages told between two frames of the window, or in a run without one:
// a start-up with every save file refused tells several before the first
// frame, and none of them may be lost. A run without a window never takes
// them, and keeps the newest.
constexpr size_t notice_queue_capacity = 256;

std::mutex notice_mutex;
std::deque<std::string> notice_queue;

// A message that could not be queued for want of memory, cut to fit, until
// the window takes it; empty when none.
char unqueued_notice[512] = {};

const std::string memory_short_words = std::strerror(ENOMEM);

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
    va_list unformatted;
    va_copy(unformatted, args);
    try {
        std::string line = format_list(log_format, args);
        drop_newlines(&line);
        std::fprintf(stderr, "%s\n", line.c_str());
    } catch (const std::bad_alloc&) {
        // The format's own newline, if any, is printed with it.
        std::vfprintf(stderr, log_format, unformatted);
        const size_t length = std::strlen(log_format);
        if (length == 0 || log_format[length - 1] != '\n') std::fputc('\n', stderr);
    }
    va_end(unformatted);
    va_end(args);
    notify_player_text(shown.c_str());
}

void notify_player_text(const char* shown) {
    std::lock_guard<std::mutex> lock(notice_mutex);
    try {
        std::string text = shown;
        drop_newlines(&text);
        notice_queue.push_back(std::move(text));
        if (notice_queue.size() > notice_queue_capacity) notice_queue.pop_front();
    } catch (const std::bad_alloc&) {
        std::snprintf(unqueued_notice, sizeof unqueued_notice, "%s", shown);
        for (size_t end = std::strlen(unqueued_notice); end > 0 && unqueued_notice[end - 1] == '\n'; --end) {
            unqueued_notice[end - 1] = '\0';
        }
    }
}

bool player_notice_take(std::string* text) {
    std::lock_guard<std::mutex> lock(notice_mutex);
    if (notice_queue.empty()) {
        if (unqueued_notice[0] == '\0') return false;
        try {
            if (text != nullptr) *text = unqueued_notice;
        } catch (const std::bad_alloc&) {
            return false;  // it waits for the next try
        }
        unqueued_notice[0] = '\0';
        return true;
    }
    if (text != nullptr) *text = std::move(notice_queue.front());
    notice_queue.pop_front();
    return true;
}

void player_notice_clear() {
    std::lock_guard<std::mutex> lock(notice_mutex);
    notice_queue.clear();
    unqueued_notice[0] = '\0';
}

const char* memory_short_text() {
    return memory_short_words.c_str();
}

const std::string& memory_short_string() {
    return memory_short_words;
}
