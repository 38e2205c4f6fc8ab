// Helpers shared by the diagnostics' own files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "core/context.h"
#include "diag/diag.h"

// The blanks that script fields are trimmed of: space, tab, line feed,
// vertical tab, form feed and carriage return.
inline bool diag_is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The script text of --input: the text itself, or, for a text that begins
// with "@", the contents of the file it names. False (after a message on
// standard error) when the file cannot be read.
bool load_script_text(const char* text, std::string* script);
// The lines of the text that load_script_text loaded last that name a start
// (see installed_script_start_lines), as they stand; none when the load
// failed.
const std::vector<std::string>& loaded_script_start_lines();
// Where the words of a start line begin ("Recorded from ..."), past its "#"
// and the blanks around it; npos for a line that is no start line.
size_t start_line_body(const std::string& line);
// Whether `script`, loaded from `text`, is a script file of white space and
// comments alone (a recording in which nothing was held): it presses
// nothing.
inline bool blank_script_file(const char* text, const std::string& script) {
    return text[0] == '@' && script.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

// True when a line pressed in `next` but not in `previous` (two active-low
// bytes, d-pad first; bits 0-3 only) lies in a group that P1 selects.
bool new_press_selected(const machine_context* ctx, const uint8_t* previous, const uint8_t* next);

// Text for a JSON string: at most `capacity` bytes up to the first NUL, with
// quotes, backslashes, control characters and bytes beyond ASCII escaped.
std::string json_escape(const char* text, size_t capacity);

// The three fields of a script token WHEN:BUTTONS:DURATION, cut and trimmed
// in place. False for a blank token, a missing ":" or an empty WHEN or
// DURATION.
struct token_fields {
    char* when;
    char* buttons;
    char* duration;
};
bool split_token_fields(char* token, token_fields* fields);
// Cuts `text` at the first `separator` and gives the rest, or null when
// there is none.
char* split_at(char* text, char separator);

// Where a token of a script text stands, as the error messages name it: the
// line of its first character that is not a blank (1 for the first line),
// and the token as shown, trimmed. A token that runs over a line end is
// shown up to that line end (tokens are separated by commas alone, so a
// script written one token a line is one token); a long one is cut short.
struct token_place {
    size_t line;
    std::string shown;
    bool runs_on;  // the token holds a line end
};
token_place place_of_token(const std::string& text, size_t start, size_t end);
// The line of `text` that the byte at `offset` is on (1 for the first).
size_t line_at(const std::string& text, size_t offset);
// Appended to the message on a token that runs on over a line end.
constexpr const char* runs_on_note = "; tokens are separated by commas, not by line ends";
// The part of a token that the --input grammar refuses, in reading order:
// "blank token", "no buttons and duration fields", "no duration field",
// "when field", "buttons field", "duration field", or "when and duration
// fields" when each reads alone but not together (the end overflows, or a
// pulse is not shorter than its period). For a token that does not parse.
const char* input_token_fault(const std::string& piece);

// A button timeline's entries put in order: `by_start` by their start,
// `by_end` by `end_key` (the entry's end, in the terms `ended` takes below).
// The entries to walk have been appended to both first.
template <class Entry, class EndKey>
void timeline_sort(button_timeline* timeline, const std::vector<Entry>& entries, EndKey end_key) {
    std::stable_sort(timeline->by_start.begin(), timeline->by_start.end(),
                     [&](uint32_t a, uint32_t b) { return entries[a].start < entries[b].start; });
    std::stable_sort(timeline->by_end.begin(), timeline->by_end.end(),
                     [&](uint32_t a, uint32_t b) { return end_key(entries[a]) < end_key(entries[b]); });
}

template <class Entry>
void timeline_count_held(button_timeline* timeline, const Entry& entry, int change) {
    for (int bit = 0; bit < 8; ++bit) {
        if (!(entry.dpad_mask & (1u << bit))) timeline->held[bit] += uint32_t(change);
        if (!(entry.button_mask & (1u << bit))) timeline->held[8 + bit] += uint32_t(change);
    }
}

// Brings the timeline to `now`: the entries that started by then are
// counted in, those that `ended` (entry, now) says hold nothing any more are
// counted out again.
template <class Entry, class Ended>
void timeline_walk_to(button_timeline* timeline, const std::vector<Entry>& entries, uint64_t now, Ended ended) {
    if (now < timeline->now) {
        timeline->started = 0;
        timeline->ended = 0;
        std::fill(std::begin(timeline->held), std::end(timeline->held), 0u);
    }
    timeline->now = now;
    const size_t count = timeline->by_start.size();
    while (timeline->started < count && entries[timeline->by_start[timeline->started]].start <= now) {
        timeline_count_held(timeline, entries[timeline->by_start[timeline->started++]], 1);
    }
    while (timeline->ended < count && ended(entries[timeline->by_end[timeline->ended]], now)) {
        timeline_count_held(timeline, entries[timeline->by_end[timeline->ended++]], -1);
    }
}

// Clears in the two active-low masks the bits that an active entry of the
// timeline holds.
inline void timeline_hold_bits(const button_timeline& timeline, uint8_t* dpad, uint8_t* buttons) {
    for (int bit = 0; bit < 8; ++bit) {
        if (timeline.held[bit] != 0) *dpad &= uint8_t(~(1u << bit));
        if (timeline.held[8 + bit] != 0) *buttons &= uint8_t(~(1u << bit));
    }
}
