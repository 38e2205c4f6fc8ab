// The start of a run, named by content: the machine a recording began with,
// written as the recording's first line, and the check that a replay begins
// with the same machine.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/notice.h"
#include "diag/diag.h"
#include "mods/mods.h"
#include "persist/persist.h"

namespace {

constexpr const char* power_on_prefix = "# Recorded from power-on (start ";
constexpr const char* savestate_prefix = "# Recorded from a savestate (start ";
constexpr size_t hash_digits = 16;

std::string hex16(uint64_t value) {
    char text[hash_digits + 1];
    std::snprintf(text, sizeof text, "%016" PRIX64, value);
    return text;
}

// FNV-1a over `size` bytes, continuing from `hash`.
uint64_t fnv_continue(uint64_t hash, const uint8_t* bytes, size_t size) {
    constexpr uint64_t fnv_prime = 0x100000001B3ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * fnv_prime;
    return hash;
}

uint64_t fnv_u64(uint64_t hash, uint64_t value) {
    uint8_t bytes[8];
    put_le_u64(bytes, value);
    return fnv_continue(hash, bytes, sizeof bytes);
}

// The data mod's replacements: where each entry stands and what it puts there.
uint64_t data_mod_content_hash(const data_mod& mod) {
    uint64_t hash = fnv1a_64(nullptr, 0);
    hash = fnv_u64(hash, mod.entry_count);
    for (uint64_t i = 0; i < mod.entry_count; ++i) {
        const data_mod_entry& entry = mod.entries[i];
        hash = fnv_u64(hash, entry.rom_offset);
        hash = fnv_u64(hash, entry.length);
        hash = fnv_continue(hash, entry.replacement, entry.length);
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

bool read_hash(const std::string& text, size_t* at, uint64_t* value) {
    if (text.size() < *at + hash_digits) return false;
    uint64_t read = 0;
    for (size_t i = 0; i < hash_digits; ++i) {
        const char c = text[*at + i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        read = read << 4 | uint64_t(digit);
    }
    *at += hash_digits;
    *value = read;
    return true;
}

// Takes `word` at `at` when it stands there.
bool take(const std::string& text, size_t* at, const char* word) {
    const size_t length = std::strlen(word);
    if (text.compare(*at, length, word) != 0) return false;
    *at += length;
    return true;
}

// One field after the machine's hash: ", battery RAM H", ", sound", ...
bool read_field(const std::string& text, size_t* at, run_start* start) {
    if (take(text, at, ", battery RAM ")) return start->has_battery = true, read_hash(text, at, &start->battery);
    if (take(text, at, ", blank battery RAM")) return start->has_battery = start->battery_blank = true;
    if (take(text, at, ", no battery RAM")) return start->has_battery = false, true;
    if (take(text, at, ", data mod ")) return start->data_mod = true, read_hash(text, at, &start->data_mod_hash);
    if (take(text, at, ", no data mod")) return start->data_mod = false, true;
    if (take(text, at, ", no sound")) return start->sound = false, true;
    if (take(text, at, ", sound")) return start->sound = true, true;
    if (!take(text, at, ", cycle ")) return false;
    const size_t digits = text.find_first_not_of("0123456789", *at);
    if (digits == *at || digits == std::string::npos || digits - *at > 20) return false;
    return parse_u64_decimal(text.substr(*at, digits - *at).c_str(), &start->cycle) && (*at = digits, true);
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

std::string shell_word(const std::string& text) {
    bool control = false;
    for (unsigned char c : text) control = control || c < 0x20 || c == 0x7F;
    std::string word;
    if (!control) {
        word = "'";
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
    taken.has_battery = ctx->eram != nullptr && ctx->eram_size != 0 && ctx->rom != nullptr &&
                        ctx->rom_size > header_cart_type && cart_has_battery(ctx->rom[header_cart_type]);
    if (taken.has_battery) {
        taken.battery = fnv1a_64(ctx->eram, ctx->eram_size);
        taken.battery_blank = all_zero(ctx->eram, ctx->eram_size);
    }
    if (ctx->data_mod != nullptr) {
        taken.data_mod = true;
        taken.data_mod_hash = data_mod_content_hash(*ctx->data_mod);
        taken.machine = fnv_u64(taken.machine, taken.data_mod_hash);
    }
    taken.sound = ctx->apu != nullptr;
    *start = taken;
    return true;
}

std::string run_start_copy_folder(const std::string& recording) {
    return recording + ".start";
}

std::string run_start_copy_name(const std::string& recording, const run_start& start) {
    return file_in_folder(run_start_copy_folder(recording), "start-" + hex16(start.machine) + ".state");
}

std::string run_start_line(const run_start& start, const run_start_names& names) {
    std::string line = start.from_savestate ? savestate_prefix : power_on_prefix;
    line += start_fields(start) + "): ";
    line += start.from_savestate ? "the savestate " + shell_word(names.origin)
                                 : "the save folder " + shell_word(names.origin);
    if (names.copy.empty()) {
        // Without a copy, the start itself: the savestate as it is now, or
        // a save folder that holds the same battery RAM.
        line += "; no copy of it is kept";
        if (!start.from_savestate) return line + ": replay from that start with --input @" + shell_word(names.recording);
        run_start_names original = names;
        original.copy = names.origin;
        return line + ": replay with " + run_start_replay_options(start, original);
    }
    line += ", kept as " + shell_word(names.copy) + ": replay with " + run_start_replay_options(start, names);
    return line;
}

std::string run_start_replay_options(const run_start& start, const run_start_names& names) {
    std::string options;
    if (names.differential) {
        options = "--differential-state " + shell_word(names.copy);
    } else if (names.copy != names.origin) {
        options = "--save-dir " + shell_word(run_start_copy_folder(names.recording)) + " --load-state-file " +
                  shell_word(names.copy);
    } else {
        options = "--load-state-file " + shell_word(names.copy);
    }
    if (!start.sound && !names.differential) options += " --no-audio";
    if (start.data_mod) {
        options += " --data-mod " + (names.data_mod.empty() ? std::string("MOD") : shell_word(names.data_mod));
    }
    return options + " --input @" + shell_word(names.recording);
}

bool parse_run_start_line(const std::string& line, run_start* start) {
    run_start read;
    size_t at = 0;
    if (take(line, &at, power_on_prefix)) {
        read.from_savestate = false;
    } else if (take(line, &at, savestate_prefix)) {
        read.from_savestate = true;
    } else {
        return false;
    }
    if (!read_hash(line, &at, &read.machine)) return false;
    bool cycle_read = false;
    while (!take(line, &at, "): ")) {
        const bool cycle = line.compare(at, 8, ", cycle ") == 0;
        if (!read_field(line, &at, &read)) return false;
        cycle_read = cycle_read || cycle;
    }
    if (!cycle_read) return false;
    *start = read;
    return true;
}

std::string run_start_difference(const run_start& recorded, const run_start& now, const run_start_names& names) {
    if (recorded.data_mod != now.data_mod || recorded.data_mod_hash != now.data_mod_hash) {
        return "it was recorded with " + data_mod_words(recorded) + ", and this run applies " +
               (now.data_mod ? "the data mod " + shell_word(names.data_mod) + " (" + hex16(now.data_mod_hash) + ")"
                             : std::string("none"));
    }
    if (recorded.sound != now.sound) {
        return recorded.sound ? std::string("it was recorded with the sound unit, and this run has none (--no-audio)")
                              : std::string("it was recorded without the sound unit (--no-audio), and this run has it");
    }
    const std::string origin = shell_word(names.origin);
    if (!recorded.from_savestate && !now.from_savestate) {
        if (recorded.has_battery == now.has_battery && recorded.battery_blank == now.battery_blank &&
            recorded.battery == now.battery) {
            return "it began at power-on with the same battery RAM, but another machine (" + hex16(recorded.machine) +
                   ", this run " + hex16(now.machine) + ")";
        }
        return "it began at power-on with " + battery_words(recorded) + ", and this run begins with " +
               battery_words(now) + (names.differential ? " (a differential run reads no save folder)"
                                                         : " from the save folder " + origin);
    }
    if (recorded.from_savestate && !now.from_savestate) {
        return "it began from a savestate (" + cycle_words(recorded) + "), and this run starts at power-on";
    }
    if (!recorded.from_savestate) {
        return "it began at power-on with " + battery_words(recorded) + ", and this run starts from the savestate " +
               origin + " (" + cycle_words(now) + ")";
    }
    return "it began from a savestate holding the machine " + hex16(recorded.machine) + " (" +
           cycle_words(recorded) + "), and the savestate " + origin + " holds another one (" + hex16(now.machine) +
           ", " + cycle_words(now) + "): it is another savestate, or it was saved over since";
}
