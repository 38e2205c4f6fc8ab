// Helpers shared by the diagnostics' own files.
#pragma once

#include <cstdint>
#include <string>

#include "core/context.h"

// The script text of --input: the text itself, or, for a text that begins
// with "@", the contents of the file it names. False (after a message on
// standard error) when the file cannot be read.
bool load_script_text(const char* text, std::string* script);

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
