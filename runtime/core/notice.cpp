#include "core/notice.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

constexpr size_t notice_queue_capacity = 8;

std::mutex notice_mutex;
std::deque<std::string> notice_queue;

}  // namespace

void player_notice(const char* format, ...) {
    va_list args;
    va_start(args, format);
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
    va_end(args);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::fprintf(stderr, "%s\n", text.c_str());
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
