// Messages the player must see (a save that failed, a save file that was
// refused, a save folder in use): a log line for standard error, with its
// tag and in the log's words, and the player's own words, which the front
// end shows over the picture for a few seconds. Headless runs only see
// standard error.
#pragma once

#include <string>

// Writes the log line (a printf format; a newline is added) to standard
// error and queues `shown`, the same news told to a player (no log tags or
// internal terms; files named as they are on disk, with their folder; the
// cause of a failure), for the window. The queue holds every message a
// window could take (hundreds); only a run without a window, which never
// takes them, drops its oldest. Safe from any thread.
void notify_player(const std::string& shown, const char* log_format, ...) __attribute__((format(printf, 2, 3)));

// printf into a string, for the player's words of a message.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Takes the oldest queued message, in the player's words (without a
// newline); false when none.
bool player_notice_take(std::string* text);

// Drops every queued message (tests, and a front end that starts anew).
void player_notice_clear();

// The system's words for memory that ran out ("Cannot allocate memory"),
// made when the program starts, so that a failure for want of memory is
// said without asking for more. notify_player never fails for want of
// memory: its log line is then printed from its format, and the player's
// words are kept in a fixed place until the window takes them (a later one
// in their place).
const char* memory_short_text();

// The same words as a string, made when the program starts.
const std::string& memory_short_string();

// Queues `shown` for the window as notify_player does, without its log
// line (the caller prints that): for words made without asking for memory,
// as a failure for want of it is told.
void notify_player_text(const char* shown);
