// Input scripts: joypad presses at given frames or cycle counts. The script
// is evaluated at every poll of the event pump, at the first cycle of a run,
// and, between polls, at each cycle where a cycle entry or a pulse presses or
// releases a line (the run loop's input alarm, core/clock.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "diag/diag.h"
#include "diag/diag_internal.h"

std::vector<input_script_entry> input_script_entries;
int32_t input_script_count = 0;
uint8_t script_dpad_mask = 0xFF;
uint8_t script_button_mask = 0xFF;

namespace {

// Button letters in bit order of their mask.
constexpr char dpad_letters[] = "RLUD";
constexpr char button_letters[] = "ABTS";
constexpr size_t token_buttons_capacity = 16;

bool add_overflows(uint64_t a, uint64_t b) {
    return a + b < a;
}

// pS-E/P: pulses of `duration` cycles every P cycles from S up to E.
bool parse_periodic(char* rest, input_script_entry* entry) {
    char* end_text = split_at(rest, '-');
    if (!end_text) return false;
    char* period_text = split_at(end_text, '/');
    if (!period_text || std::strchr(end_text, '-') || std::strchr(period_text, '/')) return false;
    if (!parse_u64_decimal(diag_trim(rest), &entry->start) || !parse_u64_decimal(diag_trim(end_text), &entry->end) ||
        !parse_u64_decimal(diag_trim(period_text), &entry->period)) {
        return false;
    }
    return entry->end >= entry->start && entry->period > entry->duration &&
           !add_overflows(entry->end, entry->duration);
}

bool parse_when(char* when, input_script_entry* entry) {
    bool periodic = false;
    entry->kind = 0;
    switch (when[0]) {
        case 'p': case 'P': periodic = true; entry->kind = 1; ++when; break;
        case 'c': case 'C': entry->kind = 1; ++when; break;
        case 'f': case 'F': ++when; break;
        default: break;
    }
    when = diag_trim(when);
    if (*when == '\0') return false;
    if (periodic) return parse_periodic(when, entry);
    if (!parse_u64_decimal(when, &entry->start) || add_overflows(entry->start, entry->duration)) return false;
    entry->end = entry->start;
    entry->period = 0;
    return true;
}

// An entry without a period holds its buttons over [start, start + duration)
// of its own time (frames or cycles); the bound fits 64 bits in an installed
// entry.
uint64_t span_end(const input_script_entry& entry) {
    return add_overflows(entry.start, entry.duration) ? UINT64_MAX : entry.start + entry.duration;
}

struct script_timelines {
    button_timeline frames;        // frame entries
    button_timeline cycles;        // cycle entries without a period
    std::vector<uint32_t> pulses;  // periodic entries, each evaluated on its own
    size_t made_for = SIZE_MAX;    // input_script_entries.size() when they were made
};

script_timelines timelines;

// The lines of the installed script that name a start.
std::vector<std::string> installed_start_lines;

// Frame entries count presented frames as of the last poll: between polls
// (at the cycles where the script changes) they stay as that poll saw them.
uint64_t poll_frames = 0;

void make_timelines() {
    timelines = script_timelines{};
    const std::vector<input_script_entry>& entries = input_script_entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind == 1 && entries[i].period != 0) {
            timelines.pulses.push_back(uint32_t(i));
            continue;
        }
        button_timeline& timeline = entries[i].kind == 0 ? timelines.frames : timelines.cycles;
        timeline.by_start.push_back(uint32_t(i));
        timeline.by_end.push_back(uint32_t(i));
    }
    for (button_timeline* timeline : {&timelines.frames, &timelines.cycles}) {
        timeline_sort(timeline, entries, span_end);
    }
    timelines.made_for = entries.size();
}

void ensure_timelines() {
    if (timelines.made_for != input_script_entries.size()) make_timelines();
}

// Brings the timeline to `now`: an entry is counted out from its end on.
void walk_to(button_timeline* timeline, uint64_t now) {
    timeline_walk_to(timeline, input_script_entries, now,
                     [](const input_script_entry& entry, uint64_t at) { return span_end(entry) <= at; });
}

// The first time after the walked-to one at which an entry starts or ends;
// UINT64_MAX when none does.
uint64_t next_span_change(const button_timeline& timeline) {
    const std::vector<input_script_entry>& entries = input_script_entries;
    uint64_t next = UINT64_MAX;
    if (timeline.started < timeline.by_start.size()) next = entries[timeline.by_start[timeline.started]].start;
    if (timeline.ended < timeline.by_end.size()) {
        next = std::min(next, span_end(entries[timeline.by_end[timeline.ended]]));
    }
    return next;
}

// A pulse train pS-E/P holds its buttons for `duration` cycles from every
// S + kP, the last pulses cut off at E + duration.
bool pulse_active(const input_script_entry& entry, uint64_t now) {
    return entry.start <= now && now < entry.end + entry.duration &&
           (now - entry.start) % entry.period < entry.duration;
}

// The first cycle after `now` at which the pulse train presses or releases;
// UINT64_MAX when it never does again.
uint64_t next_pulse_change(const input_script_entry& entry, uint64_t now) {
    if (now < entry.start) return entry.start;
    const uint64_t stop = entry.end + entry.duration;
    if (now >= stop) return UINT64_MAX;
    const uint64_t pulse_start = now - (now - entry.start) % entry.period;
    if (now - pulse_start < entry.duration) {
        return stop - pulse_start <= entry.duration ? stop : pulse_start + entry.duration;
    }
    return stop - pulse_start <= entry.period ? UINT64_MAX : pulse_start + entry.period;
}

struct script_masks {
    uint8_t dpad;
    uint8_t buttons;
};

// What the script holds at cycle `now` with `frames` presented: the union of
// the lines of every active entry.
script_masks masks_at(uint64_t now, uint64_t frames) {
    script_masks masks = {0xFF, 0xFF};
    if (input_script_entries.empty()) return masks;
    ensure_timelines();
    walk_to(&timelines.frames, frames);
    walk_to(&timelines.cycles, now);
    timeline_hold_bits(timelines.frames, &masks.dpad, &masks.buttons);
    timeline_hold_bits(timelines.cycles, &masks.dpad, &masks.buttons);
    for (uint32_t index : timelines.pulses) {
        const input_script_entry& entry = input_script_entries[index];
        if (!pulse_active(entry, now)) continue;
        masks.dpad &= entry.dpad_mask;
        masks.buttons &= entry.button_mask;
    }
    return masks;
}

// The script's masks become `next`: a line it newly presses in a group that
// P1 selects raises the joypad interrupt, and the joypad follows.
void hold_script_masks(machine_context* ctx, script_masks next) {
    const uint8_t previous[2] = {script_dpad_mask, script_button_mask};
    const uint8_t held[2] = {next.dpad, next.buttons};
    script_dpad_mask = next.dpad;
    script_button_mask = next.buttons;
    if (ctx && new_press_selected(ctx, previous, held)) request_joypad_interrupt(ctx);
    update_joypad_state();
}

void clear_installed_script() {
    installed_start_lines.clear();
    input_script_entries.clear();
    input_script_count = 0;
    timelines = script_timelines{};
    script_dpad_mask = 0xFF;
    script_button_mask = 0xFF;
    update_joypad_state();
}

// "[AUTO] Invalid input token 'TOKEN' (line L, FIELD)" for the piece of the
// text from `start` to `end`.
void print_bad_token(const std::string& text, size_t start, size_t end) {
    const token_place place = place_of_token(text, start, end);
    std::fprintf(stderr, "[AUTO] Invalid input token '%s' (line %zu, %s%s)\n", place.shown.c_str(), place.line,
                 input_token_fault(text.substr(start, end - start)), place.runs_on ? runs_on_note : "");
}

// The start of the first empty piece of a comma-separated text, or false
// when none.
bool find_empty_piece(const std::string& text, size_t* offset) {
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        size_t end = comma == std::string::npos ? text.size() : comma;
        if (end == start) {
            *offset = start;
            return true;
        }
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

bool parse_piece(const std::string& piece, input_script_entry* entry) {
    std::vector<char> token(piece.begin(), piece.end());
    token.push_back('\0');
    char buttons[token_buttons_capacity] = {};
    *entry = {};
    return parse_input_token(token.data(), entry, buttons, sizeof buttons) &&
           parse_button_letters(buttons, &entry->dpad_mask, &entry->button_mask);
}

bool parse_script(const std::string& text, std::vector<input_script_entry>* staged) {
    size_t offset = 0;
    if (find_empty_piece(text, &offset)) {
        std::fprintf(stderr, "[AUTO] Invalid input script: empty token (line %zu)\n", line_at(text, offset));
        return false;
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        size_t end = comma == std::string::npos ? text.size() : comma;
        input_script_entry entry;
        if (!parse_piece(text.substr(start, end - start), &entry)) {
            print_bad_token(text, start, end);
            return false;
        }
        staged->push_back(entry);
        start = end + 1;
    }
    return true;
}

}  // namespace

char* diag_trim(char* text) {
    if (!text) return nullptr;
    while (diag_is_blank(*text)) ++text;
    size_t length = std::strlen(text);
    while (length > 0 && diag_is_blank(text[length - 1])) --length;
    text[length] = '\0';
    return text;
}

bool parse_u64_decimal(const char* text, uint64_t* value) {
    if (!text || !value || *text == '\0') return false;
    uint64_t result = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        uint64_t digit = uint64_t(*c - '0');
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

bool parse_button_letters(const char* text, uint8_t* dpad_mask, uint8_t* button_mask) {
    *dpad_mask = 0xFF;
    *button_mask = 0xFF;
    if (!text || *text == '\0') return false;
    for (const char* c = text; *c; ++c) {
        const char* d = std::strchr(dpad_letters, *c);
        const char* b = std::strchr(button_letters, *c);
        if (d) {
            *dpad_mask &= uint8_t(~(1u << (d - dpad_letters)));
        } else if (b) {
            *button_mask &= uint8_t(~(1u << (b - button_letters)));
        } else {
            return false;
        }
    }
    return true;
}

bool parse_input_token(char* token, input_script_entry* entry, char* buttons, size_t capacity) {
    token_fields fields;
    if (!split_token_fields(token, &fields)) return false;
    if (!parse_u64_decimal(fields.duration, &entry->duration) || entry->duration == 0) return false;
    if (!parse_when(fields.when, entry)) return false;
    size_t length = std::strlen(fields.buttons);
    if (length == 0 || length >= capacity) return false;
    std::memcpy(buttons, fields.buttons, length + 1);
    return true;
}

const char* input_token_fault(const std::string& piece) {
    std::vector<char> copy(piece.begin(), piece.end());
    copy.push_back('\0');
    char* when = diag_trim(copy.data());
    if (*when == '\0') return "blank token";
    char* buttons = split_at(when, ':');
    if (!buttons) return "no buttons and duration fields";
    char* duration = split_at(buttons, ':');
    if (!duration) return "no duration field";
    when = diag_trim(when);
    buttons = diag_trim(buttons);
    duration = diag_trim(duration);
    // The when field alone, against the shortest duration.
    input_script_entry entry = {};
    entry.duration = 1;
    if (!parse_when(when, &entry)) return "when field";
    uint8_t dpad_mask = 0xFF;
    uint8_t button_mask = 0xFF;
    if (std::strlen(buttons) >= token_buttons_capacity || !parse_button_letters(buttons, &dpad_mask, &button_mask)) {
        return "buttons field";
    }
    uint64_t length = 0;
    if (!parse_u64_decimal(duration, &length) || length == 0) return "duration field";
    // Each reads alone: the duration overflows the start or end, or is not
    // below the period.
    return "when and duration fields";
}

namespace {

// The entries of a script text (or of the file that "@FILE" names); false
// after a message when it cannot be read or does not parse.
bool read_script(const char* text, std::vector<input_script_entry>* staged) {
    std::string script;
    if (!load_script_text(text, &script)) return false;
    return blank_script_file(text, script) || parse_script(script, staged);
}

}  // namespace

bool check_input_script(const char* text) {
    std::vector<input_script_entry> staged;
    return !text || read_script(text, &staged);
}

bool install_input_script(const char* text) {
    clear_installed_script();
    if (!text) return true;
    std::vector<input_script_entry> staged;
    if (!read_script(text, &staged)) return false;
    installed_start_lines = loaded_script_start_lines();
    input_script_entries = std::move(staged);
    input_script_count = int32_t(input_script_entries.size());
    std::printf("[AUTO] Installed %d input entries\n", input_script_count);
    return true;
}

const std::vector<std::string>& installed_script_start_lines() {
    return installed_start_lines;
}

void evaluate_input_script(machine_context* ctx) {
    poll_frames = uint64_t(int64_t(presented_frames));
    apply_input_script(ctx);
}

void apply_input_script(machine_context* ctx) {
    hold_script_masks(ctx, masks_at(ctx ? ctx->total_cycles : 0, poll_frames));
}

void begin_input_script_run(machine_context* ctx, bool resumed) {
    if (input_script_entries.empty()) return;
    poll_frames = uint64_t(int64_t(presented_frames));
    const uint64_t now = ctx ? ctx->total_cycles : 0;
    if (resumed && now > 0) {
        // The machine comes from a run that held what the script held an
        // instant before; only what changes at this very cycle is new.
        const script_masks before = masks_at(now - 1, poll_frames);
        script_dpad_mask = before.dpad;
        script_button_mask = before.buttons;
    }
    apply_input_script(ctx);
}

void arm_input_script_alarm(machine_context* ctx) {
    if (!ctx) return;
    const uint64_t next = input_script_next_change(ctx->total_cycles);
    if (next != UINT64_MAX) arm_input_alarm(ctx, next);
}

void input_script_alarm(machine_context* ctx) {
    apply_input_script(ctx);
    arm_input_script_alarm(ctx);
}

uint64_t input_script_next_change(uint64_t now_cycles) {
    if (input_script_entries.empty()) return UINT64_MAX;
    ensure_timelines();
    if (timelines.cycles.by_start.empty() && timelines.pulses.empty()) return UINT64_MAX;
    walk_to(&timelines.cycles, now_cycles);
    uint64_t next = next_span_change(timelines.cycles);
    for (uint32_t index : timelines.pulses) {
        next = std::min(next, next_pulse_change(input_script_entries[index], now_cycles));
    }
    return next;
}
