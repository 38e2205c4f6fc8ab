// Messages the player must see (a save that failed, a save file that was
// refused, a save folder in use): written to standard error as they stand
// and kept for the front end, which shows each one over the picture for a
// few seconds. Headless runs only see standard error.
#pragma once

#include <string>

// Writes one line to standard error (a newline is added) and queues the same
// words for the window. The queue keeps the newest few messages; older ones
// that were never taken are dropped. Safe from any thread.
void player_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Takes the oldest queued message (without its newline); false when none.
bool player_notice_take(std::string* text);

// Drops every queued message (tests, and a front end that starts anew).
void player_notice_clear();
