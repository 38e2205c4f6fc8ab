// What input scripts share: the script file form, the joypad interrupt, and
// where a bad token stands for the error messages.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/bus.h"
#include "core/io_regs.h"
#include "diag/diag.h"
#include "diag/diag_internal.h"
#include "persist/persist.h"

namespace {

constexpr uint8_t joypad_lines = 0x0F;  // the four lines of a group; the bits above never count
constexpr size_t longest_shown_token = 64;  // characters of a token an error message shows

// A comment, from "#" to the end of its line, becomes blanks: the tokens
// keep their lines and places for the error messages.
void blank_comments(std::string* script) {
    size_t at = script->find('#');
    while (at != std::string::npos) {
        const size_t end = std::min(script->find('\n', at), script->size());
        script->replace(at, end - at, end - at, ' ');
        at = script->find('#', end);
    }
}

// The lines of the script text last loaded that name a start, before its
// comments are blanked: each comment line, anywhere in the text, that begins
// "Recorded from" (each text once, in their order).
std::vector<std::string> loaded_start_lines;

void keep_start_lines(const std::string& script) {
    for (size_t begin = 0; begin < script.size();) {
        const size_t end = std::min(script.find('\n', begin), script.size());
        std::string line = script.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        begin = end + 1;
        if (start_line_body(line) != std::string::npos &&
            std::find(loaded_start_lines.begin(), loaded_start_lines.end(), line) == loaded_start_lines.end()) {
            loaded_start_lines.push_back(line);
        }
    }
}

}  // namespace

const std::vector<std::string>& loaded_script_start_lines() {
    return loaded_start_lines;
}

bool load_script_text(const char* text, std::string* script) {
    script->clear();
    loaded_start_lines.clear();
    if (text[0] != '@') {
        *script = text;
        keep_start_lines(*script);
        blank_comments(script);
        return true;
    }
    const char* path = text + 1;
    std::string why;
    FILE* file = open_regular_file(path, &why);
    bool ok = file != nullptr;
    char chunk[4096];
    while (ok && script->size() <= input_script_max_bytes) {
        size_t got = std::fread(chunk, 1, sizeof chunk, file);
        script->append(chunk, got);
        if (got < sizeof chunk) {
            ok = !std::ferror(file);
            if (!ok) why = "read error";
            break;
        }
    }
    if (file) std::fclose(file);
    if (ok && script->size() > input_script_max_bytes) {
        ok = false;
        why = "larger than " + std::to_string(input_script_max_bytes) + " bytes";
    }
    if (ok) {
        keep_start_lines(*script);
        blank_comments(script);
    }
    if (!ok) {
        std::fprintf(stderr, "[AUTO] Invalid input script: cannot read file '%s' (%s)\n", path, why.c_str());
        script->clear();
    }
    return ok;
}

bool new_press_selected(const machine_context* ctx, const uint8_t* previous, const uint8_t* next) {
    const uint8_t p1 = ctx->io ? ctx->io[reg_p1] : 0xFF;
    return new_press_in_selected_group(previous[0] & joypad_lines, previous[1] & joypad_lines, next[0] & joypad_lines,
                                       next[1] & joypad_lines, p1_selects_dpad(p1), p1_selects_buttons(p1));
}

char* split_at(char* text, char separator) {
    char* at = std::strchr(text, separator);
    if (!at) return nullptr;
    *at = '\0';
    return at + 1;
}

bool split_token_fields(char* token, token_fields* fields) {
    token = diag_trim(token);
    if (!token || *token == '\0') return false;
    char* rest = split_at(token, ':');
    if (!rest) return false;
    char* duration = split_at(rest, ':');
    if (!duration) return false;
    fields->when = diag_trim(token);
    fields->buttons = diag_trim(rest);
    fields->duration = diag_trim(duration);
    return *fields->when != '\0' && *fields->duration != '\0';
}

size_t line_at(const std::string& text, size_t offset) {
    const size_t end = offset < text.size() ? offset : text.size();
    return 1 + size_t(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

token_place place_of_token(const std::string& text, size_t start, size_t end) {
    end = end < text.size() ? end : text.size();
    const size_t piece_start = start < end ? start : end;
    start = piece_start;
    while (start < end && diag_is_blank(text[start])) ++start;
    while (end > start && diag_is_blank(text[end - 1])) --end;
    // A blank token stands where its piece begins.
    token_place place = {line_at(text, start < end ? start : piece_start), text.substr(start, end - start), false};
    const size_t line_end = place.shown.find('\n');
    if (line_end != std::string::npos) {
        place.runs_on = true;
        size_t cut = line_end;
        while (cut > 0 && diag_is_blank(place.shown[cut - 1])) --cut;
        place.shown.resize(cut);
    }
    if (place.shown.size() > longest_shown_token) {
        place.shown.resize(longest_shown_token);
        place.shown += "...";
    }
    return place;
}
