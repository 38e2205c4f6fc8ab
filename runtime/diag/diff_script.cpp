// The joypad input of a differential run: the --input script, parsed once
// and applied to both contexts before every step.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "diag/diag.h"
#include "diag/diag_internal.h"

namespace {

// Leaves room for 31 characters and the closing NUL; diff_script_parse_token cuts longer button
// text there, so only letters within the first 31 count.
constexpr size_t token_buttons_capacity = 32;

// An entry holds its buttons from `start` to its last time, inclusive: the
// times `now` with start <= now and now - start < duration.
uint64_t last_time(const diff_script_entry& entry) {
    // The duration must not be 0, or this wraps. Taking 1 off before adding keeps the sum in
    // range: start 10 and duration 5 give 14, and a sum past UINT64_MAX is held at that value.
    const uint64_t rest = entry.duration - 1;
    return entry.start > UINT64_MAX - rest ? UINT64_MAX : entry.start + rest;
}

// The timelines of the entries that hold anything: cycle entries (kind 1)
// and frame entries (any other kind).
void make_timelines(const diff_script& script) {
    // The timelines are a cache that can be rebuilt through a const script. The order here, frame
    // then cycle, must match the index chosen from the kind below.
    button_timeline* timelines[2] = {&script.frame_timeline, &script.cycle_timeline};
    for (button_timeline* timeline : timelines) *timeline = button_timeline{};
    const std::vector<diff_script_entry>& entries = script.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].duration == 0) continue;
        button_timeline* timeline = timelines[entries[i].kind == 1 ? 1 : 0];
        timeline->by_start.push_back(uint32_t(i));
        timeline->by_end.push_back(uint32_t(i));
    }
    // walk_to tests the same last_time that orders by_end; the walk stops at the first entry that
    // has not ended, so a different key would leave ended entries held.
    for (button_timeline* timeline : timelines) timeline_sort(timeline, entries, last_time);
    script.timelines_made_for = entries.size();
}

// Brings the timeline to `now`: an entry is counted out once its last time
// is past.
void walk_to(button_timeline* timeline, const std::vector<diff_script_entry>& entries, uint64_t now) {
    // The comparison is strict because the last time is still held: an entry with last time 14 is
    // down at 14 and up at 15.
    timeline_walk_to(timeline, entries, now,
                     [](const diff_script_entry& entry, uint64_t at) { return last_time(entry) < at; });
}

bool parse_piece(const std::string& piece, diff_script_entry* entry) {
    // split_token_fields cuts its text in place, so it gets a writable, NUL-terminated copy and
    // the piece stays whole for the error message.
    std::vector<char> token(piece.begin(), piece.end());
    token.push_back('\0');
    char buttons[token_buttons_capacity] = {};
    *entry = {};
    if (!diff_script_parse_token(token.data(), entry, buttons, sizeof buttons)) return false;
    diff_script_buttons(buttons, &entry->dpad_mask, &entry->button_mask);
    return true;
}

// The part of a token this parser refuses: the --input grammar's reading,
// or the when field of a pulse train, which this run does not take.
std::string token_fault(const std::string& piece) {
    // Pulse trains belong to the --input grammar, so input_token_fault could not name them as the
    // fault; they are caught before it is asked.
    const size_t first = piece.find_first_not_of(" \t\n\v\f\r");
    if (first != std::string::npos && (piece[first] == 'p' || piece[first] == 'P')) {
        return "when field: the differential run takes no pulse trains";
    }
    return input_token_fault(piece);
}

bool parse_pieces(const std::string& text, diff_script* script, char* message, size_t capacity) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        size_t end = comma == std::string::npos ? text.size() : comma;
        // Nothing at all between two commas, or after a last one, is skipped, while a piece of
        // blanks goes on to the parser and is refused. In "f0:A:5,,f9:B:2" the middle piece is
        // skipped and two entries result.
        if (end > start) {
            std::string piece = text.substr(start, end - start);
            diff_script_entry entry;
            if (!parse_piece(piece, &entry)) {
                const token_place place = place_of_token(text, start, end);
                std::snprintf(message, capacity, "invalid input script token: %s (line %zu, %s%s)",
                              place.shown.c_str(), place.line, token_fault(piece).c_str(),
                              place.runs_on ? runs_on_note : "");
                return false;
            }
            script->entries.push_back(entry);
            script->count = script->entries.size();
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

bool diff_script_parse(const char* text, diff_script* script, char* message, size_t capacity) {
    script->entries.clear();
    script->count = 0;
    script->frame_counter = 0;
    // No entry count equals SIZE_MAX, so the next diff_script_apply with entries rebuilds the
    // timelines even when the new script has as many entries as the old one.
    script->timelines_made_for = SIZE_MAX;
    if (!text || *text == '\0') return true;
    std::string copy;
    if (!load_script_text(text, &copy)) {
        std::snprintf(message, capacity, "failed to read input script file %s", text + 1);
        return false;
    }
    // Must come before parse_pieces, which would refuse the white space as a blank token.
    if (blank_script_file(text, copy)) return true;
    return parse_pieces(copy, script, message, capacity);
}

bool diff_script_parse_token(char* token, diff_script_entry* entry, char* buttons, size_t capacity) {
    token_fields fields;
    if (!split_token_fields(token, &fields)) return false;
    char* start_text = fields.when;
    entry->kind = 0;
    // A leading c counts the start and duration in cycles; f or no letter counts them in frames.
    // "c100:A:20" holds A while total_cycles is 100 to 119.
    if (*start_text == 'c' || *start_text == 'C') {
        entry->kind = 1;
        ++start_text;
    } else if (*start_text == 'f' || *start_text == 'F') {
        ++start_text;
    }
    start_text = diag_trim(start_text);
    if (*start_text == '\0') return false;
    // The sum is unsigned, so one smaller than the start has wrapped; such an entry is refused, as
    // is a duration of 0.
    if (!parse_u64_decimal(start_text, &entry->start) || !parse_u64_decimal(fields.duration, &entry->duration) ||
        entry->duration == 0 || entry->start + entry->duration < entry->start) {
        return false;
    }
    if (capacity > 0) {
        std::strncpy(buttons, fields.buttons, capacity - 1);
        buttons[capacity - 1] = '\0';
    }
    return true;
}

// The masks are active-low, and a letter's place in its string is its bit: "UB" gives 0xFB for the
// d-pad and 0xFD for the buttons. Only capitals count, other characters are ignored, and null text
// presses nothing.
void diff_script_buttons(const char* text, uint8_t* dpad_mask, uint8_t* button_mask) {
    *dpad_mask = 0xFF;
    *button_mask = 0xFF;
    if (!text) return;
    static constexpr char dpad_letters[] = "RLUD";
    static constexpr char button_letters[] = "ABTS";
    for (int bit = 0; bit < 4; ++bit) {
        if (std::strchr(text, dpad_letters[bit])) *dpad_mask &= uint8_t(~(1u << bit));
        if (std::strchr(text, button_letters[bit])) *button_mask &= uint8_t(~(1u << bit));
    }
}

void diff_joypad_interrupt(machine_context* ctx, const uint8_t* previous, const uint8_t* next) {
    if (!ctx || !previous || !next) return;
    if (new_press_selected(ctx, previous, next)) request_joypad_interrupt(ctx);
}

// Runs once per context on one shared script. The frame counter is advanced by the caller; the
// cycle time comes from the context, and a time earlier than the last walk makes the timeline
// start over.
void diff_script_apply(const diff_script* script, machine_context* ctx, uint8_t* joypad) {
    uint8_t next[2] = {0xFF, 0xFF};
    const uint64_t now_cycles = ctx ? ctx->total_cycles : 0;
    if (script && !script->entries.empty()) {
        if (script->timelines_made_for != script->entries.size()) make_timelines(*script);
        walk_to(&script->frame_timeline, script->entries, script->frame_counter);
        walk_to(&script->cycle_timeline, script->entries, now_cycles);
        timeline_hold_bits(script->frame_timeline, &next[0], &next[1]);
        timeline_hold_bits(script->cycle_timeline, &next[0], &next[1]);
    }
    // Has to run before the new bytes are stored, since a new press shows only against the old
    // ones.
    diff_joypad_interrupt(ctx, joypad, next);
    joypad[0] = next[0];
    joypad[1] = next[1];
    // A bit is clear here when it is pressed in either group: 0xFE and 0xFD give 0xFC.
    if (ctx) ctx->last_joypad = uint8_t(joypad[0] & joypad[1]);
}
