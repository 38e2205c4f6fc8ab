// The start of a run, named by content: the machine a recording began with,
// written as the recording's first line, and the check that a replay begins
// with the same machine.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/notice.h"
#include "diag/diag_internal.h"
#include "diag/diag.h"
#include "mods/mods.h"
#include "persist/persist.h"

namespace {

// Names the machine a run starts with, as a hash of its savestate bytes, and turns that name into
// one line of text and back. take_run_start fills a run_start, and run_start_line writes it with
// shell-quoted names and a replay command. read_start_line takes such a line apart again, trying
// the full form first and then a shorter one that gives the cycle alone. The wording is shared by
// writer and reader, so a phrase changed on one side must change on the other. When two starts
// differ, run_start_difference puts the likeliest cause into words.
constexpr const char* line_lead = "# ";
constexpr const char* power_on_prefix = "Recorded from power-on (start ";
constexpr const char* savestate_prefix = "Recorded from a savestate (start ";
constexpr const char* earlier_prefix = "Recorded from the savestate '";
constexpr const char* earlier_cycle = "' (the machine at cycle ";
constexpr size_t hash_digits = 16;

// Pads with zeros to 16 capital digits, so 171 becomes "00000000000000AB". read_hash depends on
// that fixed width; the buffer has one more byte for the terminator.
std::string hex16(uint64_t value) {
    char text[hash_digits + 1];
    std::snprintf(text, sizeof text, "%016" PRIX64, value);
    return text;
}

// The value goes in as eight little-endian bytes, so the hash does not depend on the host's byte
// order.
uint64_t fnv_u64(uint64_t hash, uint64_t value) {
    uint8_t bytes[8];
    put_le_u64(bytes, value);
    return fnv1a_64_continue(hash, bytes, sizeof bytes);
}

// The data mod's replacements: where each entry stands and what it puts there.
uint64_t data_mod_content_hash(const data_mod& mod) {
    uint64_t hash = fnv1a_64(nullptr, 0);
    // The count, and each entry's offset and length, go in ahead of the replacement bytes. Without
    // them, entries of 1 and 2 bytes would feed the same bytes as entries of 2 and 1.
    hash = fnv_u64(hash, mod.entry_count);
    for (uint64_t i = 0; i < mod.entry_count; ++i) {
        const data_mod_entry& entry = mod.entries[i];
        hash = fnv_u64(hash, entry.rom_offset);
        hash = fnv_u64(hash, entry.length);
        hash = fnv1a_64_continue(hash, entry.replacement, entry.length);
    }
    return hash;
}

bool all_zero(const uint8_t* bytes, uint64_t size) {
    for (uint64_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The fields of a start, in the order its line gives them.
std::string start_fields(const run_start& start) {
    std::string fields = hex16(start.machine);
    // A start from a savestate gets no battery field. At power-on the line reads, for example,
    // "00000000000000AB, no battery RAM, no data mod, sound, cycle 0".
    if (!start.from_savestate) {
        if (!start.has_battery) {
            fields += ", no battery RAM";
        } else if (start.battery_blank) {
            fields += ", blank battery RAM";
        } else {
            fields += ", battery RAM " + hex16(start.battery);
        }
    }
    fields += start.data_mod ? ", data mod " + hex16(start.data_mod_hash) : ", no data mod";
    fields += start.sound ? ", sound" : ", no sound";
    fields += ", cycle " + std::to_string(start.cycle);
    return fields;
}

// Wants 16 hex digits at `*at`. On failure neither `*at` nor `*value` changes.
bool read_hash(const std::string& text, size_t* at, uint64_t* value) {
    if (text.size() < *at + hash_digits) return false;
    uint64_t read = 0;
    for (size_t i = 0; i < hash_digits; ++i) {
        const int digit = hex_digit_value(text[*at + i]);
        if (digit < 0) return false;
        // Each digit moves the earlier ones up four bits, so "1F" at the end adds 1 * 16 + 15.
        // Sixteen digits fill the 64 bits exactly, and nothing is shifted out.
        read = read << 4 | uint64_t(digit);
    }
    *at += hash_digits;
    *value = read;
    return true;
}

// The digits at `*at`, as a count that fits 64 bits.
bool read_decimal(const std::string& text, size_t* at, uint64_t* value) {
    const size_t digits = text.find_first_not_of("0123456789", *at);
    // Fails on no digits, and also on digits that run to the end of the text, because a count in
    // these lines is followed by more words. The largest 64-bit value has 20 digits; a 20-digit
    // number beyond it is left to parse_u64_decimal.
    if (digits == *at || digits == std::string::npos || digits - *at > 20) return false;
    if (!parse_u64_decimal(text.substr(*at, digits - *at).c_str(), value)) return false;
    *at = digits;
    return true;
}

// Takes `word` at `at` when it stands there.
bool take(const std::string& text, size_t* at, const char* word) {
    const size_t length = std::strlen(word);
    // compare cuts the range at the end of the text, so a tail shorter than the word does not
    // match. `*at` must not lie past the end: std::string throws then.
    if (text.compare(*at, length, word) != 0) return false;
    *at += length;
    return true;
}

// One field after the machine's hash: ", battery RAM H", ", sound", ...
bool read_field(const std::string& text, size_t* at, run_start* start) {
    // The comma operator sets the flag first and then returns whether the hash could be read. A
    // bad hash thus leaves the flag set in a failed start, which read_start_line throws away. No
    // phrase below is the beginning of another, so the order of the tests is free.
    if (take(text, at, ", battery RAM ")) return start->has_battery = true, read_hash(text, at, &start->battery);
    if (take(text, at, ", blank battery RAM")) return start->has_battery = start->battery_blank = true;
    if (take(text, at, ", no battery RAM")) return start->has_battery = false, true;
    if (take(text, at, ", data mod ")) return start->data_mod = true, read_hash(text, at, &start->data_mod_hash);
    if (take(text, at, ", no data mod")) return start->data_mod = false, true;
    if (take(text, at, ", no sound")) return start->sound = false, true;
    if (take(text, at, ", sound")) return start->sound = true, true;
    return take(text, at, ", cycle ") && read_decimal(text, at, &start->cycle);
}

// The battery RAM a start holds, in words: "battery RAM H", "blank battery
// RAM" or "no battery RAM".
std::string battery_words(const run_start& start) {
    if (!start.has_battery) return "no battery RAM";
    return start.battery_blank ? "blank battery RAM" : "battery RAM " + hex16(start.battery);
}

std::string data_mod_words(const run_start& start) {
    return start.data_mod ? "the data mod " + hex16(start.data_mod_hash) : "no data mod";
}

std::string cycle_words(const run_start& start) {
    return "the machine at cycle " + std::to_string(start.cycle);
}

}  // namespace

// Quotes a text as one shell word that also stays on one line, since the start must fit in the
// recording's first line. Plain text gets single quotes, and an empty text becomes ''.
// read_shell_word undoes both forms, so a new escape here needs a case there.
std::string shell_word(const std::string& text) {
    bool control = false;
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and count
    // as control characters, and UTF-8 names would be escaped.
    for (unsigned char c : text) control = control || c < 0x20 || c == 0x7F;
    std::string word;
    if (!control) {
        word = "'";
        // Nothing can be escaped inside single quotes, so a quote closes the word, stands escaped
        // outside it and opens it again: it's becomes 'it'\''s'.
        for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return word + "'";
    }
    // Bash's quoting with escapes keeps a control character on the line.
    word = "$'";
    for (unsigned char c : text) {
        if (c == '\n') {
            word += "\\n";
        } else if (c == '\t') {
            word += "\\t";
        } else if (c == '\r') {
            word += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            // Two digits are written each time, as Bash reads at most two after \x. The byte 0x01
            // followed by the letter A gives \x01A, and the A stays a letter.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            word += escaped;
        } else if (c == '\'' || c == '\\') {
            word += '\\';
            word += char(c);
        } else {
            word += char(c);
        }
    }
    return word + "'";
}

// `state` may be null; otherwise it receives the very bytes that were hashed, so a copy written
// from it matches the name. On failure `*start` is left as it was, while `*state` has lost its old
// content.
bool take_run_start(const machine_context* ctx, bool from_savestate, run_start* start,
                    std::vector<uint8_t>* state) {
    std::vector<uint8_t> own;
    std::vector<uint8_t>& bytes = state != nullptr ? *state : own;
    bytes.clear();
    if (!savestate_bytes(ctx, &bytes)) return false;
    run_start taken;
    taken.from_savestate = from_savestate;
    taken.cycle = ctx->total_cycles;
    taken.machine = fnv1a_64(bytes.data(), bytes.size());
    // The order of the tests guards the last one: the cartridge type is read from the ROM once the
    // ROM is known to exist and to be long enough to hold that byte.
    taken.has_battery = ctx->eram != nullptr && ctx->eram_size != 0 && ctx->rom != nullptr &&
                        ctx->rom_size > header_cart_type && cart_has_battery(ctx->rom[header_cart_type]);
    if (taken.has_battery) {
        taken.battery = fnv1a_64(ctx->eram, ctx->eram_size);
        taken.battery_blank = all_zero(ctx->eram, ctx->eram_size);
    }
    if (ctx->data_mod != nullptr) {
        taken.data_mod = true;
        taken.data_mod_hash = data_mod_content_hash(*ctx->data_mod);
        // The mod's hash is folded into the machine's, so the same savestate bytes under another
        // mod get another name. run_start_file_machine repeats this step last, and both must keep
        // the same order.
        taken.machine = fnv_u64(taken.machine, taken.data_mod_hash);
    }
    taken.sound = ctx->apu != nullptr;
    *start = taken;
    return true;
}

namespace {

// One value for the whole process, empty until note_replayed_start sets it, with no lock around
// it.
std::string replayed_script;

}  // namespace

void note_replayed_start(const std::string& script) {
    replayed_script = script;
}

// The reference is to the stored string itself, so a later note_replayed_start changes what an
// earlier caller sees through it.
const std::string& replayed_start_script() {
    return replayed_script;
}

std::string run_start_copy_folder(const std::string& recording) {
    return recording + ".start";
}

// The machine's hash is part of the file name, so different starts of one recording do not
// overwrite each other's copy, while the same start gets the same name again.
std::string run_start_copy_name(const std::string& recording, const run_start& start) {
    return file_in_folder(run_start_copy_folder(recording), "start-" + hex16(start.machine) + ".state");
}

// Hashes a savestate file in pieces, which gives the same value as take_run_start's single pass
// over the same bytes. `start` supplies the mod's hash, which the file's bytes alone do not give.
// After a read error `*machine` is still written, so use it only when the result is true.
bool run_start_file_machine(const std::string& path, const run_start& start, uint64_t* machine) {
    std::string why;
    FILE* file = open_regular_file(path.c_str(), &why);
    if (file == nullptr) return false;
    uint64_t hash = fnv1a_64(nullptr, 0);
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) hash = fnv1a_64_continue(hash, chunk, got);
    // fread returns 0 at the end of the file and on an error alike, so the stream is asked which
    // it was, before fclose ends it.
    const bool read = !std::ferror(file);
    std::fclose(file);
    if (start.data_mod) hash = fnv_u64(hash, start.data_mod_hash);
    *machine = hash;
    return read;
}

// Expects names.copy to be filled, and names.data_mod too when the start has a mod. The quotes
// around $(mktemp -d) keep a folder name with blanks in one argument.
std::string run_start_options(const run_start& start, const run_start_names& names, bool differential) {
    // A save folder of the replay's own: the player's saves are never
    // written, and replays of one recording may run side by side.
    std::string options = differential ? "--differential-state " + shell_word(names.copy)
                                       : "--save-dir \"$(mktemp -d)\" --load-state-file " + shell_word(names.copy);
    if (!start.sound) options += " --no-audio";
    if (start.data_mod) options += " --data-mod " + shell_word(names.data_mod);
    return options;
}

std::string run_start_replay_options(const run_start& start, const run_start_names& names, const std::string& script,
                                     bool differential) {
    // The shell joins the @ to the quoted word that touches it: @'my run.txt' arrives as the
    // single argument @my run.txt.
    return run_start_options(start, names, differential) + " --input @" + shell_word(script);
}

// The parts come in the order in which read_new_line and read_names take them: kind, fields,
// origin, mod, played script, copy. The names are shell words, so a comma or bracket in a path
// cannot be mistaken for the line's own wording.
std::string run_start_line(const run_start& start, const run_start_names& names, const std::string& recording) {
    std::string line = std::string(line_lead) + (start.from_savestate ? savestate_prefix : power_on_prefix);
    line += start_fields(start) + "): ";
    line += start.from_savestate ? "the savestate " + shell_word(names.origin)
                                 : "the save folder " + shell_word(names.origin);
    if (start.data_mod) line += ", the data mod " + shell_word(names.data_mod);
    // The recording holds the live input alone: a script the run played too
    // is named, for its tokens to be joined to the recording's.
    if (!names.played.empty()) line += ", the input script " + shell_word(names.played) + " played too";
    if (names.copy.empty()) return line + "; no copy of it is kept";
    return line + ", kept as " + shell_word(names.copy) + ": replay with " +
           run_start_replay_options(start, names, recording, false);
}

namespace {

// The names after the fields: "the save folder W" or "the savestate W",
// ", the data mod W" with a mod, then ", kept as W" or "; no copy".
bool read_names(const std::string& line, size_t* at, const run_start& start, run_start_names* names) {
    // The fields must have been read before this: `start` decides which origin phrase is expected
    // and whether a mod's name has to follow.
    if (!take(line, at, start.from_savestate ? "the savestate " : "the save folder ") ||
        !read_shell_word(line, at, &names->origin)) {
        return false;
    }
    if (start.data_mod && !(take(line, at, ", the data mod ") && read_shell_word(line, at, &names->data_mod))) {
        return false;
    }
    // This part may be missing, but once its opening words are there, the name and the closing
    // words must follow.
    if (take(line, at, ", the input script ") &&
        !(read_shell_word(line, at, &names->played) && take(line, at, " played too"))) {
        return false;
    }
    if (take(line, at, "; no copy of it is kept")) return true;
    // Reading stops at the replay command, whose options can be made again from the start and the
    // names.
    return take(line, at, ", kept as ") && read_shell_word(line, at, &names->copy) && take(line, at, ": replay with ");
}

bool read_new_line(const std::string& body, recorded_start* read) {
    size_t at = 0;
    run_start& start = read->start;
    if (take(body, &at, power_on_prefix)) {
        start.from_savestate = false;
    } else if (take(body, &at, savestate_prefix)) {
        start.from_savestate = true;
    } else {
        return false;
    }
    if (!read_hash(body, &at, &start.machine)) return false;
    bool cycle_read = false;
    // Each pass takes one whole field or fails, so the loop ends. Fields may come in another order
    // than start_fields writes.
    while (!take(body, &at, "): ")) {
        // Looked at before read_field moves `at` past the field; 8 is the length of ", cycle ".
        const bool cycle = body.compare(at, 8, ", cycle ") == 0;
        if (!read_field(body, &at, &start)) return false;
        cycle_read = cycle_read || cycle;
    }
    // A line without a cycle is refused. Other fields that are missing keep what a new run_start
    // holds.
    return cycle_read && read_names(body, &at, start, &read->names);
}

// "Recorded from the savestate 'S' (the machine at cycle N): replay with
// ...", where S was written between quotes as it stands: the first place
// where a quote, the cycle and "): " follow each other ends it.
bool read_earlier_line(const std::string& body, recorded_start* read) {
    if (body.compare(0, std::strlen(earlier_prefix), earlier_prefix) != 0) return false;
    for (size_t at = body.find(earlier_cycle); at != std::string::npos; at = body.find(earlier_cycle, at + 1)) {
        // A cursor of its own, so a failed try leaves `at` in place for the next search. In a name
        // like "a' (the machine at cycle x", the first match has no digits after it and the search
        // goes on.
        size_t digits = at + std::strlen(earlier_cycle);
        uint64_t cycle = 0;
        if (read_decimal(body, &digits, &cycle) && take(body, &digits, "): ")) {
            read->start.from_savestate = true;
            read->start.cycle = cycle;
            read->names.origin = body.substr(std::strlen(earlier_prefix), at - std::strlen(earlier_prefix));
            return true;
        }
    }
    return false;
}

}  // namespace

// Gives the index of "Recorded", or npos when the line is not such a comment: "  # Recorded from
// ..." gives 4.
size_t start_line_body(const std::string& line) {
    // A comment may have blanks before and after its "#", as the script
    // reader takes them.
    size_t at = line.find_first_not_of(" \t\v\f\r");
    if (at == std::string::npos || line[at] != '#') return std::string::npos;
    at = line.find_first_not_of(" \t", at + 1);
    // 14 is the length of "Recorded from ". What follows is not checked here, so read_start_line
    // can tell an unreadable start from an ordinary comment.
    if (at == std::string::npos || line.compare(at, 14, "Recorded from ") != 0) return std::string::npos;
    return at;
}

recorded_start read_start_line(const std::string& line) {
    recorded_start read;
    const size_t at = start_line_body(line);
    if (at == std::string::npos) return read;
    const std::string body = line.substr(at);
    if (read_new_line(body, &read)) {
        // A failed try may leave fields half filled, so `read` is made new before the second form
        // is tried, and again before the line is called unreadable.
        read.kind = start_line_kind::start;
    } else if (read = recorded_start{}, read_earlier_line(body, &read)) {
        read.kind = start_line_kind::cycle_only;
    } else {
        read = recorded_start{};
        read.kind = start_line_kind::unreadable;
    }
    return read;
}

// Takes the two forms shell_word writes and no unquoted word. On success `*at` stands just after
// the closing quote; on failure `*at` and `*word` are unchanged.
bool read_shell_word(const std::string& text, size_t* at, std::string* word) {
    size_t i = *at;
    std::string read;
    if (text.compare(i, 2, "$'") == 0) {
        for (i += 2; i < text.size() && text[i] != '\''; ++i) {
            if (text[i] != '\\') {
                read += text[i];
                continue;
            }
            if (++i >= text.size()) return false;
            switch (text[i]) {
            case 'n': read += '\n'; break;
            case 't': read += '\t'; break;
            case 'r': read += '\r'; break;
            case '\'': case '\\': read += text[i]; break;
            case 'x': {
                // Both digits must be there. \x1B gives 1 * 16 + 11 = 27; `i` then rests on the
                // second digit, and the loop's own step passes it.
                if (i + 2 >= text.size()) return false;
                const int high = hex_digit_value(text[i + 1]);
                const int low = hex_digit_value(text[i + 2]);
                if (high < 0 || low < 0) return false;
                read += char(high * 16 + low);
                i += 2;
                break;
            }
            default: return false;
            }
        }
        // The loop ran off the end without meeting the closing quote.
        if (i >= text.size()) return false;
        *at = i + 1;
        *word = read;
        return true;
    }
    if (i >= text.size() || text[i] != '\'') return false;
    // At the start of each pass `i` stands on an opening quote, and the pass takes the text up to
    // the next quote.
    for (;;) {
        const size_t close = text.find('\'', i + 1);
        if (close == std::string::npos) return false;
        read += text.substr(i + 1, close - i - 1);
        i = close + 1;
        // 'it'\''s': a quote outside the quotes joins two quoted pieces.
        if (text.compare(i, 3, "\\''") != 0) break;
        read += '\'';
        // Moves from the backslash over the escaped quote to the quote that opens the next piece.
        i += 2;
    }
    *at = i;
    *word = read;
    return true;
}

// Meant for starts already known to differ, as it returns a sentence in every case. The mod comes
// first because its hash is part of the machine's: with different mods, differing machine hashes
// say nothing about the savestate or the battery.
std::string run_start_difference(const run_start& recorded, const run_start& now, const std::string& origin,
                                 const std::string& data_mod, bool differential) {
    if (recorded.data_mod != now.data_mod || recorded.data_mod_hash != now.data_mod_hash) {
        return "it was recorded with " + data_mod_words(recorded) + ", and this run applies " +
               (now.data_mod ? "the data mod " + shell_word(data_mod) + " (" + hex16(now.data_mod_hash) + ")"
                             : std::string("none"));
    }
    if (recorded.sound != now.sound) {
        return recorded.sound ? std::string("it was recorded with the sound unit, and this run has none (--no-audio)")
                              : std::string("it was recorded without the sound unit (--no-audio), and this run has it");
    }
    const std::string from = shell_word(origin);
    if (!recorded.from_savestate && !now.from_savestate) {
        // The hash of the battery RAM counts only where it is present and not blank, since a start
        // line gives no hash for the other two cases.
        const bool same_battery = recorded.has_battery == now.has_battery &&
                                  recorded.battery_blank == now.battery_blank &&
                                  (recorded.battery_blank || !recorded.has_battery || recorded.battery == now.battery);
        if (same_battery) {
            return "it began at power-on with " + battery_words(recorded) + ", as this run does, but in another "
                   "machine (" + hex16(recorded.machine) + ", this run " + hex16(now.machine) + ")";
        }
        return "it began at power-on with " + battery_words(recorded) + ", and this run begins with " +
               battery_words(now) +
               (differential ? " (a differential run reads no save folder)" : " from the save folder " + from);
    }
    if (recorded.from_savestate && !now.from_savestate) {
        return "it began from a savestate (" + cycle_words(recorded) + "), and this run starts at power-on";
    }
    if (!recorded.from_savestate) {
        return "it began at power-on with " + battery_words(recorded) + ", and this run starts from the savestate " +
               from + " (" + cycle_words(now) + ")";
    }
    // Both runs began from savestates here, so the hashes and cycles are what is left to tell them
    // apart.
    return "it began from a savestate holding the machine " + hex16(recorded.machine) + " (" +
           cycle_words(recorded) + "), and the savestate " + from + " holds another one (" + hex16(now.machine) +
           ", " + cycle_words(now) + "): it is another savestate, or it was saved over since";
}
