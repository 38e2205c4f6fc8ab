// Input scripts: joypad presses at given frames or cycle counts, evaluated
// at every poll of the event pump.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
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

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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

bool entry_active(const input_script_entry& entry, uint64_t now_cycles, uint64_t frames) {
    if (entry.kind == 0) return entry.start <= frames && frames < entry.start + entry.duration;
    if (entry.period == 0) return entry.start <= now_cycles && now_cycles < entry.start + entry.duration;
    return entry.start <= now_cycles && now_cycles < entry.end + entry.duration &&
           (now_cycles - entry.start) % entry.period < entry.duration;
}

void clear_installed_script() {
    input_script_entries.clear();
    input_script_count = 0;
    script_dpad_mask = 0xFF;
    script_button_mask = 0xFF;
    update_joypad_state();
}

// Position of a piece in the script: 1-based token number, byte offset.
void print_bad_token(const std::string& piece, size_t number, size_t offset) {
    std::fprintf(stderr, "[AUTO] Invalid input token '%s' (token %zu at offset %zu)\n", piece.c_str(), number,
                 offset);
}

// The first empty piece of a comma-separated text, or false when none.
bool find_empty_piece(const std::string& text, size_t* number, size_t* offset) {
    size_t start = 0;
    for (size_t n = 1;; ++n) {
        size_t comma = text.find(',', start);
        size_t end = comma == std::string::npos ? text.size() : comma;
        if (end == start) {
            *number = n;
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
    size_t number = 0;
    size_t offset = 0;
    if (find_empty_piece(text, &number, &offset)) {
        std::fprintf(stderr, "[AUTO] Invalid input script: empty token (token %zu at offset %zu)\n", number, offset);
        return false;
    }
    size_t start = 0;
    for (number = 1; start <= text.size(); ++number) {
        size_t comma = text.find(',', start);
        size_t end = comma == std::string::npos ? text.size() : comma;
        std::string piece = text.substr(start, end - start);
        input_script_entry entry;
        if (!parse_piece(piece, &entry)) {
            print_bad_token(piece, number, start);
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
    while (is_blank(*text)) ++text;
    size_t length = std::strlen(text);
    while (length > 0 && is_blank(text[length - 1])) --length;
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

namespace {

// The entries of a script text (or of the file that "@FILE" names); false
// after a message when it cannot be read or does not parse.
bool read_script(const char* text, std::vector<input_script_entry>* staged) {
    std::string script;
    if (!load_script_text(text, &script)) return false;
    // A script file of white space alone (a recording in which nothing was
    // held) presses nothing.
    bool blank_file = text[0] == '@' && script.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
    return blank_file || parse_script(script, staged);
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
    input_script_entries = std::move(staged);
    input_script_count = int32_t(input_script_entries.size());
    std::printf("[AUTO] Installed %d input entries\n", input_script_count);
    return true;
}

void evaluate_input_script(machine_context* ctx) {
    const uint8_t previous_dpad = script_dpad_mask;
    const uint8_t previous_buttons = script_button_mask;
    script_dpad_mask = 0xFF;
    script_button_mask = 0xFF;
    const uint64_t now_cycles = ctx ? ctx->total_cycles : 0;
    const uint64_t frames = uint64_t(int64_t(presented_frames));
    for (const input_script_entry& entry : input_script_entries) {
        if (!entry_active(entry, now_cycles, frames)) continue;
        script_dpad_mask &= entry.dpad_mask;
        script_button_mask &= entry.button_mask;
    }
    const uint8_t previous[2] = {previous_dpad, previous_buttons};
    const uint8_t next[2] = {script_dpad_mask, script_button_mask};
    if (ctx && new_press_selected(ctx, previous, next)) request_joypad_interrupt(ctx);
    update_joypad_state();
}
