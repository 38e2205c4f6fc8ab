// The preferences file "runtime_prefs.ini": audio settings, the active
// savestate slot and the 72 binding slots, as key=value lines. Read once at
// start-up over the defaults; rewritten whole, through the crash-safe file
// transaction, whenever one of these settings changes. Several running
// programs may share the file: a save reads it again and writes back only
// the settings this program changed since it last read or wrote them, over
// what the file holds now, so that a setting another program saved meanwhile
// stays. The read and the write of a save hold the folder's lock, which the
// window's thread never waits for: a change that finds it held waits, and
// is saved from the event pump once it is free, or at the end. A file that
// cannot be read, at start or at a save, is never saved over.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/notice.h"
#include "persist/persist.h"
#include "platform_state.h"

namespace {

constexpr const char* prefs_file_name = "runtime_prefs.ini";
// The largest preferences file that is read. The program writes about 2 KiB;
// anything past this is not a file of ours, and reading it whole would take
// as much memory as it is long.
constexpr uint64_t max_prefs_file_bytes = 1024 * 1024;
constexpr int32_t default_latency_ms = 80;
constexpr int32_t default_volume_percent = 100;
constexpr long max_volume_percent = 200;

// The preferences file that was too large to read at start-up, or could not
// be read for a cause of the system (the descriptors used up, its
// permissions): it is left as it is, so the settings of this run are not
// saved over it. Empty otherwise; `refused_prefs_why` says why.
std::string refused_prefs_file;
std::string refused_prefs_why;

// Every setting the file holds.
struct prefs_values {
    bool audio_enabled = true;
    bool audio_muted = false;
    uint32_t latency_ms = default_latency_ms;
    int32_t volume_percent = default_volume_percent;
    std::string device_name;
    int32_t slot = 0;
    input_binding keyboard[action_count][binding_slot_count];
    input_binding controller[action_count][binding_slot_count];
};

// The settings as this program has them now.
prefs_values live_values() {
    prefs_values values;
    values.audio_enabled = audio_output_enabled;
    values.audio_muted = audio_muted.load(std::memory_order_relaxed);
    values.latency_ms = audio_latency_ms;
    values.volume_percent = audio_volume_percent.load(std::memory_order_relaxed);
    values.device_name = requested_audio_device;
    values.slot = savestate_slot;
    std::memcpy(values.keyboard, keyboard_bindings, sizeof values.keyboard);
    std::memcpy(values.controller, controller_bindings, sizeof values.controller);
    return values;
}

// The defaults a file is read over.
prefs_values default_values() {
    prefs_values values;
    for (int32_t action = 0; action < action_count; ++action) {
        for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
            values.keyboard[action][slot] = default_binding(capture_keyboard, action, slot);
            values.controller[action][slot] = default_binding(capture_controller, action, slot);
        }
    }
    return values;
}

void apply_values(const prefs_values& values) {
    audio_output_enabled = values.audio_enabled;
    audio_muted.store(values.audio_muted, std::memory_order_relaxed);
    audio_latency_ms = values.latency_ms;
    audio_volume_percent.store(values.volume_percent, std::memory_order_relaxed);
    requested_audio_device = values.device_name;
    savestate_slot = values.slot;
    std::memcpy(keyboard_bindings, values.keyboard, sizeof values.keyboard);
    std::memcpy(controller_bindings, values.controller, sizeof values.controller);
}

// One line of the file: its key and its value as the writer gives them.
using prefs_line = std::pair<std::string, std::string>;

// The settings as this program last read them from the file or wrote them
// to it: a setting whose value differs from these is one this program
// changed since. Unknown before the first read.
prefs_values last_known_values;
bool values_known = false;
// A save has written the settings since they were read at start: a setting
// that differs from the last known value was changed since that save.
bool saved_since_read = false;

// Whether two bindings are written alike in the file.
bool same_binding_text(input_binding a, input_binding b) {
    char a_text[64], b_text[64];
    format_binding(a, a_text, sizeof a_text);
    format_binding(b, b_text, sizeof b_text);
    return std::strcmp(a_text, b_text) == 0;
}

// Appends `name` to the list in `out` (of `size` bytes), after ", " where it
// holds one already; a list that does not fit ends with "...".
void append_name(char* out, size_t size, const char* name) {
    const size_t used = std::strlen(out);
    if (used + 4 >= size) return;
    const int wrote = std::snprintf(out + used, size - used, "%s%s", used > 0 ? ", " : "", name);
    if (wrote < 0 || used + static_cast<size_t>(wrote) >= size) std::snprintf(out + size - 4, 4, "...");
}

// Appends the bindings rows of `device` whose slots differ from `known`:
// "Up in Keyboard Gameplay".
void append_changed_bindings(char* out, size_t size, int32_t device,
                             const input_binding (&live)[action_count][binding_slot_count],
                             const input_binding (&known)[action_count][binding_slot_count]) {
    for (int32_t action = 0; action < action_count; ++action) {
        bool changed = false;
        for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
            changed = changed || !same_binding_text(live[action][slot], known[action][slot]);
        }
        if (!changed) continue;
        char name[96];
        std::snprintf(name, sizeof name, "%s in %s", action_label(action), binding_table_title(device, action));
        append_name(out, size, name);
    }
}

// The settings this program changed since it last read or wrote the file,
// by the names the menu gives them ("Mute, Master Volume (%), Up in
// Keyboard Gameplay"), into `out`; empty when none differs. Asks for no
// memory, so that a save that ran out of it names them too.
void name_unsaved_settings(char* out, size_t size) {
    out[0] = '\0';
    const prefs_values& known = last_known_values;
    if (audio_output_enabled != known.audio_enabled) append_name(out, size, audio_output_setting);
    if (audio_muted.load(std::memory_order_relaxed) != known.audio_muted) append_name(out, size, mute_setting);
    if (audio_latency_ms != known.latency_ms) append_name(out, size, latency_setting);
    if (audio_volume_percent.load(std::memory_order_relaxed) != known.volume_percent) {
        append_name(out, size, volume_setting);
    }
    if (requested_audio_device != known.device_name) append_name(out, size, output_device_setting);
    if (savestate_slot != known.slot) append_name(out, size, active_slot_setting);
    append_changed_bindings(out, size, capture_keyboard, keyboard_bindings, known.keyboard);
    append_changed_bindings(out, size, capture_controller, controller_bindings, known.controller);
}

// Loader state for one read: the file, the values it is read into, and
// whether it says what it skips.
struct prefs_reader {
    const std::string* path;
    prefs_values* values;
    int32_t line_number;
    bool port_ui_seen;  // an accepted controller line for toggle_port_ui
    bool quiet;
};

void skip_line(const prefs_reader& reader, const char* key, const char* reason) {
    if (reader.quiet) return;
    std::fprintf(stderr, "[SDL] Skipping line %d of %s (%s): %s\n", reader.line_number, reader.path->c_str(),
                 key, reason);
}

// Decimal prefix of a text as strtol reads it; false when no digit was read
// or the number does not fit (it is then refused, not cut to the largest).
bool decimal_prefix(const char* text, long* value) {
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    *value = parsed;
    return true;
}

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A binding code must fit the record's 16 bits before it is checked.
bool binding_from_number(uint32_t kind, const char* text, input_binding* out) {
    long code = 0;
    if (!decimal_prefix(text, &code) || code < INT16_MIN || code > INT16_MAX) return false;
    *out = make_binding(kind, static_cast<int32_t>(code));
    return true;
}

// "axis:N:+" or "axis:N:-" (any second token other than "+" is negative);
// a missing token gives a none binding.
bool parse_axis_binding(const char* rest, input_binding* out) {
    std::string tokens[2];
    int32_t count = 0;
    const char* cursor = rest;
    while (*cursor && count < 2) {
        while (*cursor == ':') ++cursor;
        const char* start = cursor;
        while (*cursor && *cursor != ':') ++cursor;
        if (cursor > start) tokens[count++] = std::string(start, cursor);
    }
    if (count < 2) {
        *out = make_binding(binding_none, 0);
        return true;
    }
    uint32_t kind = tokens[1] == "+" ? binding_axis_positive : binding_axis_negative;
    return binding_from_number(kind, tokens[0].c_str(), out);
}

bool parse_binding_value(int32_t device, const char* value, input_binding* out) {
    if (std::strcmp(value, "none") == 0) {
        *out = make_binding(binding_none, 0);
        return true;
    }
    if (device == capture_keyboard) {
        return starts_with(value, "key:") && binding_from_number(binding_key, value + 4, out);
    }
    if (starts_with(value, "button:")) return binding_from_number(binding_button, value + 7, out);
    if (starts_with(value, "axis:")) return parse_axis_binding(value + 5, out);
    return false;
}

// keyboard.<action>.<slot>=<binding> and controller.<action>.<slot>=<binding>
void apply_binding_line(prefs_reader& reader, int32_t device, const char* key, const char* rest,
                        const char* value) {
    const char* last_dot = std::strrchr(rest, '.');
    long slot = -1;
    if (!last_dot || !decimal_prefix(last_dot + 1, &slot) || slot < 0 || slot >= binding_slot_count) {
        skip_line(reader, key, "no binding slot 0 or 1");
        return;
    }
    std::string name(rest, last_dot);
    int32_t action = 0;
    if (!find_action_by_name(name.c_str(), &action)) {
        skip_line(reader, key, "unknown action");
        return;
    }
    input_binding binding{};
    if (!parse_binding_value(device, value, &binding) ||
        (binding.kind != binding_none && !binding_is_valid(binding))) {
        skip_line(reader, key, "invalid binding");
        return;
    }
    input_binding(&table)[action_count][binding_slot_count] =
        device == capture_keyboard ? reader.values->keyboard : reader.values->controller;
    table[action][slot] = binding;
    if (device == capture_controller && action == action_toggle_port_ui) reader.port_ui_seen = true;
}

void apply_audio_line(prefs_reader& reader, const char* key, const char* value) {
    long number = 0;
    prefs_values& values = *reader.values;
    if (std::strcmp(key, "audio.enabled") == 0) {
        values.audio_enabled = std::strcmp(value, "0") != 0;
    } else if (std::strcmp(key, "audio.muted") == 0) {
        values.audio_muted = std::strcmp(value, "0") != 0;
    } else if (std::strcmp(key, "audio.latency_ms") == 0) {
        if (!decimal_prefix(value, &number) || number <= 0 || number > UINT32_MAX) {
            return skip_line(reader, key, "latency must be 1 to 4294967295 ms");
        }
        values.latency_ms = static_cast<uint32_t>(number);
    } else if (std::strcmp(key, "audio.volume_percent") == 0) {
        if (!decimal_prefix(value, &number) || number < 0) {
            return skip_line(reader, key, "volume must be 0 to 200 (a larger number counts as 200)");
        }
        values.volume_percent = static_cast<int32_t>(number > max_volume_percent ? max_volume_percent : number);
    } else if (std::strcmp(key, "audio.device_name") == 0) {
        values.device_name = value;
    } else {
        skip_line(reader, key, "unknown key");
    }
}

void apply_line(prefs_reader& reader, char* line) {
    char* text = trim_whitespace(line);
    if (!*text || *text == '#') return;
    char* equals = std::strchr(text, '=');
    if (!equals) return skip_line(reader, text, "no '='");
    *equals = '\0';
    char* key = trim_whitespace(text);
    char* value = trim_whitespace(equals + 1);
    if (!*key) return skip_line(reader, "", "empty key");

    long number = 0;
    if (starts_with(key, "audio.")) {
        apply_audio_line(reader, key, value);
    } else if (std::strcmp(key, "savestate.slot") == 0) {
        if (!decimal_prefix(value, &number) || number < 0 || number >= savestate_slot_count) {
            return skip_line(reader, key, "slot must be 0 to 9");
        }
        reader.values->slot = static_cast<int32_t>(number);
    } else if (starts_with(key, "keyboard.")) {
        apply_binding_line(reader, capture_keyboard, key, key + std::strlen("keyboard."), value);
    } else if (starts_with(key, "controller.")) {
        apply_binding_line(reader, capture_controller, key, key + std::strlen("controller."), value);
    } else {
        skip_line(reader, key, "unknown key");
    }
}

void append_binding_lines(std::vector<prefs_line>& out, const char* device_name,
                          const input_binding (&table)[action_count][binding_slot_count]) {
    char binding_text[64];
    for (int32_t action = 0; action < action_count; ++action) {
        for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
            format_binding(table[action][slot], binding_text, sizeof binding_text);
            out.emplace_back(std::string(device_name) + "." + action_name(action) + "." + std::to_string(slot),
                             binding_text);
        }
    }
}

// The file's lines for `values`, in the writer's order.
std::vector<prefs_line> prefs_lines(const prefs_values& values) {
    std::vector<prefs_line> lines;
    lines.emplace_back("audio.enabled", values.audio_enabled ? "1" : "0");
    lines.emplace_back("audio.muted", values.audio_muted ? "1" : "0");
    lines.emplace_back("audio.latency_ms", std::to_string(values.latency_ms));
    lines.emplace_back("audio.volume_percent", std::to_string(static_cast<uint32_t>(values.volume_percent)));
    lines.emplace_back("audio.device_name", values.device_name);
    lines.emplace_back("savestate.slot", std::to_string(values.slot));
    append_binding_lines(lines, "keyboard", values.keyboard);
    append_binding_lines(lines, "controller", values.controller);
    return lines;
}

std::string prefs_text(const std::vector<prefs_line>& lines) {
    std::string out;
    for (const prefs_line& line : lines) out += line.first + "=" + line.second + "\n";
    return out;
}

enum class prefs_read { read, not_opened, unread, too_large };

// Reads the file at `path` into `values` (over what they hold). `quiet`: a
// read again at a save, which says nothing of what it skips or refuses (the
// start-up said it). `unread`, when given, takes why a file the system kept
// from being read (`prefs_read::unread`) is left as it is, and the system's
// error.
struct prefs_unread {
    std::string why;
    int error = 0;
};

// A file the system kept from being read, for `error` (`why` in words):
// said at start, and left as it is.
prefs_read left_unread(const std::string& path, const std::string& why, int error, bool quiet, prefs_unread* unread) {
    if (unread) *unread = {"could not be read (" + why + ")", error};
    if (!quiet) {
        notify_player(format_text("Settings file '%s' could not be read: %s. The default settings are used; "
                                  "the file is left as it is, unread, and settings changed now are not saved "
                                  "over it. To have it read, %s and start again",
                                  path.c_str(), why.c_str(), system_cause_advice(error).c_str()),
                      "[SDL] Could not read preferences file %s: %s; the defaults are used, and the file is "
                      "left as it is (settings changed in this run are not saved over it)",
                      path.c_str(), why.c_str());
    }
    return prefs_read::unread;
}

prefs_read read_prefs_into(const std::string& path, prefs_values* values, bool quiet, uint64_t* size_out = nullptr,
                           prefs_unread* unread = nullptr) {
    std::string why;
    uint64_t size = 0;
    FILE* file = open_regular_file(path.c_str(), &why, &size);
    if (!file) {
        // A missing file is the first start; anything else is said, also to
        // the player, whose settings are not those of this run. A file that
        // could not be read for a cause of the system is as sound as it was:
        // the settings of this run are not saved over it.
        const int error = errno;
        if (open_found_nothing(path.c_str(), error)) {
            return prefs_read::not_opened;  // nothing there: no file was left unread
        }
        if (!error_is_the_files(error)) return left_unread(path, why, error, quiet, unread);
        if (!quiet) {
            notify_player(format_text("Settings file '%s' not read: %s; the default settings are used", path.c_str(),
                                      why.c_str()),
                          "[SDL] Ignoring preferences file %s: %s", path.c_str(), why.c_str());
        }
        return prefs_read::not_opened;
    }
    if (size > max_prefs_file_bytes) {
        std::fclose(file);
        if (size_out) *size_out = size;
        return prefs_read::too_large;
    }
    prefs_reader reader = {&path, values, 0, false, quiet};
    char* line = nullptr;
    size_t capacity = 0;
    errno = 0;
    while (getline(&line, &capacity, file) >= 0) {
        ++reader.line_number;
        apply_line(reader, line);
        errno = 0;
    }
    // A read that stopped before the end of the file (an I/O error, no
    // memory for a line) has not read the settings after it.
    const int read_error = std::feof(file) ? 0 : (errno != 0 ? errno : EIO);
    std::free(line);
    std::fclose(file);
    if (read_error != 0) return left_unread(path, std::strerror(read_error), read_error, quiet, unread);
    // Files from before the game-panel action bound the right stick click to
    // the menu as a second slot; that binding now belongs to the panel.
    input_binding& menu_slot = values->controller[action_toggle_menu][1];
    if (!reader.port_ui_seen && menu_slot.kind == binding_button &&
        menu_slot.code == SDL_CONTROLLER_BUTTON_RIGHTSTICK) {
        menu_slot = make_binding(binding_none, 0);
    }
    return prefs_read::read;
}

// The preference folder's lock, which a save holds from its read of the file
// to its write, so that two programs saving at once each read the other's
// settings: an advisory lock on the folder, taken without waiting. A save
// that does not get it writes nothing: its change waits (see save_state).
enum class prefs_lock { taken, held_by_another, failed };

class prefs_folder_hold {
public:
    explicit prefs_folder_hold(const std::string& path) {
        fd_ = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        int result = 0;
        do {
            result = flock(fd_, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            state_ = prefs_lock::taken;
            return;
        }
        error_ = errno;
        state_ = error_ == EWOULDBLOCK ? prefs_lock::held_by_another : prefs_lock::failed;
        close(fd_);
        fd_ = -1;
    }
    ~prefs_folder_hold() {
        if (fd_ >= 0) close(fd_);  // closing gives the lock up
    }
    prefs_folder_hold(const prefs_folder_hold&) = delete;
    prefs_folder_hold& operator=(const prefs_folder_hold&) = delete;

    prefs_lock state() const { return state_; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
    prefs_lock state_ = prefs_lock::failed;
};

// What a save writes, in `out`: the file as it is now, with the settings
// this program changed since it last read or wrote the file put in. Where
// the file is missing or something else stands at its name (which the
// transaction then refuses), or it was never read, every setting of this
// program. A file there that cannot be read now, for a cause of the system
// or its size, is never saved over: the read's result says so, and
// `unread` (or `size`) why.
prefs_read lines_to_save(const std::string& path, const std::vector<prefs_line>& mine, std::vector<prefs_line>* out,
                         prefs_unread* unread, uint64_t* size) {
    prefs_values on_disk = default_values();
    const prefs_read result = read_prefs_into(path, &on_disk, true, size, unread);
    if (result == prefs_read::unread || result == prefs_read::too_large) return result;
    if (result != prefs_read::read || !values_known) {
        *out = mine;
        return result;
    }
    *out = prefs_lines(on_disk);
    const std::vector<prefs_line> known = prefs_lines(last_known_values);
    for (size_t i = 0; i < out->size(); ++i) {
        if (mine[i].second != known[i].second) (*out)[i] = mine[i];
    }
    return result;
}

// A change of the settings not yet in the file. It waits for the folder's
// lock, which another program holds while it saves, and is tried again from
// the event pump in every slice until it gets it; or it waits, after a save
// that failed, for the next save: the next change, or the end of the run.
enum class prefs_pending { none, waits_for_lock, after_failure };
struct prefs_save_state {
    prefs_pending pending = prefs_pending::none;
    double lock_wait_since_ms = 0;  // the first try that found the lock held
    bool wait_told = false;         // the player heard that it waits
    bool failure_told = false;      // the player heard that a save failed
};
prefs_save_state save_state;

// A save that failed: its change waits for the next save, and the player has
// heard why. Asks for no memory (a save that ran out of it comes here too).
void keep_for_next_save() {
    save_state.pending = prefs_pending::after_failure;
    save_state.wait_told = false;
    save_state.failure_told = true;
}

// How long a change waits for the lock before the player hears that it is
// not saved yet: another program's save holds it for a few milliseconds.
constexpr double lock_wait_told_after_ms = 1000;
// How long the end of the run waits for the lock to save a change.
constexpr int32_t end_lock_wait_ms = 3000;
constexpr useconds_t end_lock_try_us = 10000;

enum class prefs_try { saved, waits, failed, left };

// What one try of a save came to, and the cause of a failure.
struct prefs_try_result {
    prefs_try outcome;
    std::string cause;
};

// Leaves the file at `path`, which a read found too large or could not read
// (`result`, and `unread` why), as it is for the rest of the run.
void refuse_prefs_file(const std::string& path, prefs_read result, const prefs_unread& unread) {
    refused_prefs_file = path;
    if (result == prefs_read::too_large) {
        refused_prefs_why = "was too large to read";
    } else {
        refused_prefs_why = unread.why;
    }
}

// A file that could not be read at a save is left as it is for the rest of
// the run, as one that could not be read at start: said once, with why.
void leave_unread_file(const std::string& path, prefs_read result, const prefs_unread& unread, uint64_t size) {
    refuse_prefs_file(path, result, unread);
    if (result == prefs_read::too_large) {
        notify_player(format_text("Settings file '%s' is now %llu bytes, far larger than a settings file can be: it "
                                  "is left as it is, and the settings changed in this run are not saved over it; "
                                  "they last until the program ends",
                                  path.c_str(), static_cast<unsigned long long>(size)),
                      "[SDL] Not saving runtime prefs over %s: it is now %llu bytes, more than the %llu a "
                      "preferences file may have; it is left as it is (settings changed in this run are not saved "
                      "over it)",
                      path.c_str(), static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(max_prefs_file_bytes));
        return;
    }
    const std::string why = std::strerror(unread.error);
    notify_player(format_text("Settings file '%s' could not be read: %s. It is left as it is, unread, and the "
                              "settings changed in this run are not saved over it; they last until the program "
                              "ends. To have settings saved there again, %s and start again",
                              path.c_str(), why.c_str(), system_cause_advice(unread.error).c_str()),
                  "[SDL] Could not read preferences file %s again to save: %s; it is left as it is (settings "
                  "changed in this run are not saved over it)",
                  path.c_str(), why.c_str());
}

// Why the last transaction failed, with the file that failed named: the
// preferences file, or its stage beside it, which is written first.
std::string transaction_cause(const std::string& path) {
    const std::string why = transaction_failure_reason();
    const std::string& failed = transaction_failed_file();
    if (!failed.empty() && failed != path && failed.ends_with(staging_suffix)) {
        return "writing '" + failed + "' failed" + (why.empty() ? "" : ": " + why);
    }
    return why;
}

// One try of a save, which never waits: the file is written only under the
// folder's lock, from a read of it under the same lock.
prefs_try_result try_save(const std::string& path) {
    if (path == refused_prefs_file) {
        std::fprintf(stderr, "[SDL] Not saving runtime prefs: %s %s and is left as it is\n", path.c_str(),
                     refused_prefs_why.c_str());
        return {prefs_try::left, {}};
    }
    prefs_folder_hold hold(path);
    if (hold.state() == prefs_lock::held_by_another) return {prefs_try::waits, {}};
    if (hold.state() == prefs_lock::failed) {
        return {prefs_try::failed, std::string("the lock of its folder could not be taken (") +
                                       std::strerror(hold.error()) + ")"};
    }
    prefs_values live = live_values();
    const std::vector<prefs_line> mine = prefs_lines(live);
    std::vector<prefs_line> lines;
    prefs_unread unread;
    uint64_t size = 0;
    const prefs_read read = lines_to_save(path, mine, &lines, &unread, &size);
    // A read that ran out of memory says nothing of the file: the save fails
    // as on a full disk, and the next one reads it again.
    if (read == prefs_read::unread && unread.error == ENOMEM) throw std::bad_alloc();
    if (read == prefs_read::unread || read == prefs_read::too_large) {
        leave_unread_file(path, read, unread, size);
        return {prefs_try::left, {}};
    }
    const std::string text = prefs_text(lines);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    if (!write_file_transaction(path.c_str(), data, text.size(), persistence_preferences)) {
        return {prefs_try::failed, transaction_cause(path)};
    }
    // The settings this program changed are in the file now; the others it
    // still has as it last read or wrote them (another program's value in
    // the file is not one this program changed).
    last_known_values = std::move(live);
    saved_since_read = true;
    return {prefs_try::saved, {}};
}

// A save that worked after the player heard that one waited or failed is
// said too: the settings they heard of are in the file now.
void end_waiting_save(const std::string& path, bool saved) {
    const bool tell = saved && (save_state.wait_told || save_state.failure_told);
    save_state = {};
    if (!tell) return;
    try {
        notify_player(format_text("The settings are saved to '%s' now", path.c_str()),
                      "[SDL] Saved runtime prefs to %s", path.c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[SDL] Saved runtime prefs to %s\n", path.c_str());
        notify_player_text("The settings are saved now");
    }
}

// The end's save failed (for `cause`, or none said): the window and
// standard error say which settings the next start does not have, those
// changed since the last save that worked (or in this run, where none did),
// by the menu's names. Asks for no memory: a save that ran out of it says
// so too.
void tell_end_not_saved(const std::string& path, const char* cause) {
    char names[2048];
    name_unsaved_settings(names, sizeof names);
    const char* colon = *cause ? ": " : "";
    const char* since = saved_since_read ? "since the last save" : "in this run";
    char shown[8192];
    if (*names) {
        std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s%s%s; the settings changed %s are not saved: "
                             "%s\n",
                     path.c_str(), colon, cause, since, names);
        std::snprintf(shown, sizeof shown, "The settings changed %s could not be saved to '%s'%s%s; the next start "
                                           "does not have them: %s",
                      since, path.c_str(), colon, cause, names);
    } else {
        std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s%s%s; no setting changed %s, so none is lost\n",
                     path.c_str(), colon, cause, since);
        std::snprintf(shown, sizeof shown, "The settings could not be saved to '%s'%s%s; none changed %s, so none "
                                           "is lost",
                      path.c_str(), colon, cause, since);
    }
    notify_player_text(shown);
}

// A save that ran out of memory, said in words made without asking for
// more. `at_end`: the last save of the run, after which the settings are
// lost.
void tell_memory_ran_out(const std::string& path, bool at_end) {
    if (at_end) return tell_end_not_saved(path, memory_short_text());
    std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s: %s; the settings are kept for the next save\n",
                 path.c_str(), memory_short_text());
    char shown[1024];
    std::snprintf(shown, sizeof shown, "The settings could not be saved to '%s': %s. They are kept, and saved with "
                                       "the next change of a setting or when the program ends, if the file can be "
                                       "written then",
                  path.c_str(), memory_short_text());
    notify_player_text(shown);
}

void tell_save_failed(const std::string& path, const std::string& cause) {
    const char* colon = cause.empty() ? "" : ": ";
    notify_player(format_text("The settings could not be saved to '%s'%s%s. They are kept, and saved with the next "
                              "change of a setting or when the program ends, if the file can be written then",
                              path.c_str(), colon, cause.c_str()),
                  "[SDL] Failed to save runtime prefs to %s%s%s; the settings are kept for the next save",
                  path.c_str(), colon, cause.c_str());
}

// One try during the run, at a change or from the event pump.
void try_save_or_wait(const std::string& path, double now_ms) {
    const prefs_try_result result = try_save(path);
    switch (result.outcome) {
    case prefs_try::saved: end_waiting_save(path, true); return;
    case prefs_try::left: end_waiting_save(path, false); return;
    case prefs_try::failed:
        keep_for_next_save();
        tell_save_failed(path, result.cause);
        return;
    case prefs_try::waits: break;
    }
    if (save_state.pending != prefs_pending::waits_for_lock) save_state.lock_wait_since_ms = now_ms;
    save_state.pending = prefs_pending::waits_for_lock;
    if (!save_state.wait_told && now_ms - save_state.lock_wait_since_ms >= lock_wait_told_after_ms) {
        const std::string folder = folder_of(path);
        notify_player(format_text("The settings are not saved yet: another running program holds the settings "
                                  "folder '%s' while it saves there. They are kept, and saved as soon as it lets go "
                                  "or when this program ends",
                                  folder.c_str()),
                      "[SDL] Runtime prefs not saved yet: another program holds the lock of %s; saving when it "
                      "lets go",
                      folder.c_str());
        save_state.wait_told = true;
    }
}

// The preferences file of this run: the one read at start, which every
// save of the run writes (the system may not find the folder again, for
// want of memory, and the name without it is another file). Empty before
// the first read.
std::string prefs_path_of_run;

const std::string& prefs_path() {
    // Its folder, removed while the run goes on, is made again as at start.
    const std::string now = runtime_prefs_path();
    if (prefs_path_of_run.empty()) prefs_path_of_run = now;
    return prefs_path_of_run;
}

// A try of a save that runs out of memory fails as on a full disk: the
// change waits for the next save, the file is as it was, and the player
// hears why.
void save_now_or_later(double now_ms) {
    try {
        try_save_or_wait(prefs_path(), now_ms);
    } catch (const std::bad_alloc&) {
        keep_for_next_save();
        tell_memory_ran_out(prefs_path_of_run, false);
    }
}

// The end's save, with its bounded wait for the lock.
void finish_save(const std::string& path) {
    const double deadline_ms = platform_now_ms() + end_lock_wait_ms;
    bool wait_said = false;
    for (;;) {
        const prefs_try_result result = try_save(path);
        if (result.outcome == prefs_try::saved || result.outcome == prefs_try::left) {
            end_waiting_save(path, result.outcome == prefs_try::saved);
            return;
        }
        std::string cause = result.cause;
        if (result.outcome == prefs_try::waits) {
            if (platform_now_ms() < deadline_ms) {
                if (!wait_said) {
                    std::fprintf(stderr,
                                 "[SDL] Waiting up to %d s for another program that holds the lock of %s, to save "
                                 "the settings changed in this run\n",
                                 end_lock_wait_ms / 1000, folder_of(path).c_str());
                    wait_said = true;
                }
                usleep(end_lock_try_us);
                continue;
            }
            cause = format_text("another running program held its folder '%s' for all of the %d seconds this "
                                "program waited",
                                folder_of(path).c_str(), end_lock_wait_ms / 1000);
        }
        save_state = {};
        tell_end_not_saved(path, cause.c_str());
        return;
    }
}

}  // namespace

char* trim_whitespace(char* text) {
    if (!text || !*text) return text;
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    char* end = text + std::strlen(text);
    while (end > text && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    *end = '\0';
    return text;
}

void format_binding(input_binding binding, char* out, size_t size) {
    if (!out || size == 0) return;
    switch (binding.kind) {
    case binding_key: std::snprintf(out, size, "key:%d", binding.code); break;
    case binding_button: std::snprintf(out, size, "button:%d", binding.code); break;
    case binding_axis_positive: std::snprintf(out, size, "axis:%d:+", binding.code); break;
    case binding_axis_negative: std::snprintf(out, size, "axis:%d:-", binding.code); break;
    default: std::snprintf(out, size, "none"); break;
    }
}

std::string runtime_prefs_path() {
    std::string folder = get_pref_dir("runtime");
    if (folder.empty()) return prefs_file_name;
    const std::string path = file_in_folder(folder, prefs_file_name);
    ensure_parent_directories(path.c_str());
    return tidy_name(path);
}

void reset_audio_prefs() {
    audio_output_enabled = true;
    audio_muted.store(false, std::memory_order_relaxed);
    audio_latency_ms = default_latency_ms;
    audio_volume_percent.store(default_volume_percent, std::memory_order_relaxed);
    requested_audio_device.clear();
}

bool read_runtime_prefs_file(const std::string& path) {
    prefs_values values = live_values();
    uint64_t size = 0;
    prefs_unread unread;
    const prefs_read result = read_prefs_into(path, &values, false, &size, &unread);
    if (result == prefs_read::unread || result == prefs_read::too_large) refuse_prefs_file(path, result, unread);
    if (result == prefs_read::too_large) {
        notify_player(format_text("Settings file '%s' not read: at %llu bytes it is far larger than a settings file "
                                  "can be. The default settings are used; the file is left as it is, and settings "
                                  "changed now are not saved over it",
                                  path.c_str(), static_cast<unsigned long long>(size)),
                      "[SDL] Ignoring preferences file %s: %llu bytes, more than the %llu a preferences file may "
                      "have; the defaults are used, and the file is left as it is (settings changed in this run "
                      "are not saved over it)",
                      path.c_str(), static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(max_prefs_file_bytes));
    }
    if (result == prefs_read::read) apply_values(values);
    last_known_values = live_values();
    values_known = true;
    saved_since_read = false;
    return result == prefs_read::read;
}

void load_runtime_prefs() {
    reset_audio_prefs();
    reset_default_bindings();
    savestate_slot = 0;
    status_message.clear();
    max_speed = false;
    refused_prefs_file.clear();
    refused_prefs_why.clear();
    save_state = {};
    prefs_path_of_run = runtime_prefs_path();
    read_runtime_prefs_file(prefs_path_of_run);
    update_joypad_state();
}

std::string format_runtime_prefs() { return prefs_text(prefs_lines(live_values())); }

void save_runtime_prefs() { save_now_or_later(platform_now_ms()); }

void retry_runtime_prefs_save() {
    if (save_state.pending == prefs_pending::waits_for_lock) save_now_or_later(platform_now_ms());
}

bool runtime_prefs_save_pending() { return save_state.pending != prefs_pending::none; }

void finish_runtime_prefs_save() {
    if (save_state.pending == prefs_pending::none) return;
    try {
        finish_save(prefs_path());
    } catch (const std::bad_alloc&) {
        save_state = {};
        tell_memory_ran_out(prefs_path_of_run, true);
    }
}

bool audio_prefs_at_defaults() {
    return audio_output_enabled && !audio_muted.load(std::memory_order_relaxed) &&
           audio_latency_ms == default_latency_ms &&
           audio_volume_percent.load(std::memory_order_relaxed) == default_volume_percent &&
           requested_audio_device.empty();
}

void reset_control_bindings() {
    reset_default_bindings();
    update_joypad_state();
    save_runtime_prefs();
}
