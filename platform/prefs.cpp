// The preferences file "runtime_prefs.ini": audio settings, the active
// savestate slot and the 72 binding slots, as key=value lines. Read once at
// start-up over the defaults; rewritten whole, through the crash-safe file
// transaction, whenever one of these settings changes.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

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

// Loader state for one read.
struct prefs_reader {
    const std::string* path;
    int32_t line_number;
    bool port_ui_seen;  // an accepted controller line for toggle_port_ui
};

void skip_line(const prefs_reader& reader, const char* key, const char* reason) {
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
        device == capture_keyboard ? keyboard_bindings : controller_bindings;
    table[action][slot] = binding;
    if (device == capture_controller && action == action_toggle_port_ui) reader.port_ui_seen = true;
}

void apply_audio_line(prefs_reader& reader, const char* key, const char* value) {
    long number = 0;
    if (std::strcmp(key, "audio.enabled") == 0) {
        audio_output_enabled = std::strcmp(value, "0") != 0;
    } else if (std::strcmp(key, "audio.muted") == 0) {
        audio_muted.store(std::strcmp(value, "0") != 0, std::memory_order_relaxed);
    } else if (std::strcmp(key, "audio.latency_ms") == 0) {
        if (!decimal_prefix(value, &number) || number <= 0 || number > UINT32_MAX) {
            return skip_line(reader, key, "latency must be 1 to 4294967295 ms");
        }
        audio_latency_ms = static_cast<uint32_t>(number);
    } else if (std::strcmp(key, "audio.volume_percent") == 0) {
        if (!decimal_prefix(value, &number) || number < 0) {
            return skip_line(reader, key, "volume must be 0 to 200 (a larger number counts as 200)");
        }
        audio_volume_percent.store(static_cast<int32_t>(number > max_volume_percent ? max_volume_percent : number),
                                   std::memory_order_relaxed);
    } else if (std::strcmp(key, "audio.device_name") == 0) {
        requested_audio_device = value;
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
        savestate_slot = static_cast<int32_t>(number);
    } else if (starts_with(key, "keyboard.")) {
        apply_binding_line(reader, capture_keyboard, key, key + std::strlen("keyboard."), value);
    } else if (starts_with(key, "controller.")) {
        apply_binding_line(reader, capture_controller, key, key + std::strlen("controller."), value);
    } else {
        skip_line(reader, key, "unknown key");
    }
}

void append_binding_lines(std::string& out, const char* device_name,
                          const input_binding (&table)[action_count][binding_slot_count]) {
    char binding_text[64];
    char line[160];
    for (int32_t action = 0; action < action_count; ++action) {
        for (int32_t slot = 0; slot < binding_slot_count; ++slot) {
            format_binding(table[action][slot], binding_text, sizeof binding_text);
            std::snprintf(line, sizeof line, "%s.%s.%d=%s\n", device_name, action_name(action), slot, binding_text);
            out += line;
        }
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
    std::filesystem::path path = std::filesystem::path(folder) / prefs_file_name;
    ensure_parent_directories(path.string().c_str());
    return tidy_name(path.string());
}

void reset_audio_prefs() {
    audio_output_enabled = true;
    audio_muted.store(false, std::memory_order_relaxed);
    audio_latency_ms = default_latency_ms;
    audio_volume_percent.store(default_volume_percent, std::memory_order_relaxed);
    requested_audio_device.clear();
}

bool read_runtime_prefs_file(const std::string& path) {
    std::string why;
    uint64_t size = 0;
    FILE* file = open_regular_file(path.c_str(), &why, &size);
    if (!file) {
        // A missing file is the first start; anything else is said, also to
        // the player, whose settings are not those of this run. A file that
        // could not be read for a cause of the system is as sound as it was:
        // the settings of this run are not saved over it.
        const int error = errno;
        struct stat info {};
        if (error != ENOENT && !error_is_the_files(error) && lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
            return false;  // nothing there: no file was left unread
        }
        if (error != ENOENT && !error_is_the_files(error)) {
            refused_prefs_file = path;
            refused_prefs_why = "could not be read (" + why + ")";
            notify_player(format_text("Settings file '%s' could not be read: %s. The default settings are used; the "
                                      "file is left as it is, unread, and settings changed now are not saved over "
                                      "it. To have it read, %s and start again",
                                      path.c_str(), why.c_str(), system_cause_advice(error).c_str()),
                          "[SDL] Could not read preferences file %s: %s; the defaults are used, and the file is left "
                          "as it is (settings changed in this run are not saved over it)",
                          path.c_str(), why.c_str());
        } else if (error != ENOENT) {
            notify_player(format_text("Settings file '%s' not read: %s; the default settings are used", path.c_str(),
                                      why.c_str()),
                          "[SDL] Ignoring preferences file %s: %s", path.c_str(), why.c_str());
        }
        return false;
    }
    if (size > max_prefs_file_bytes) {
        std::fclose(file);
        refused_prefs_file = path;
        refused_prefs_why = "was too large to read";
        notify_player(format_text("Settings file '%s' not read: at %llu bytes it is far larger than a settings file "
                                  "can be. The default settings are used; the file is left as it is, and settings "
                                  "changed now are not saved over it",
                                  path.c_str(), static_cast<unsigned long long>(size)),
                      "[SDL] Ignoring preferences file %s: %llu bytes, more than the %llu a preferences file may "
                      "have; the defaults are used, and the file is left as it is (settings changed in this run "
                      "are not saved over it)",
                      path.c_str(), static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(max_prefs_file_bytes));
        return false;
    }
    prefs_reader reader = {&path, 0, false};
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, file) >= 0) {
        ++reader.line_number;
        apply_line(reader, line);
    }
    std::free(line);
    std::fclose(file);
    // Files from before the game-panel action bound the right stick click to
    // the menu as a second slot; that binding now belongs to the panel.
    input_binding& menu_slot = controller_bindings[action_toggle_menu][1];
    if (!reader.port_ui_seen && menu_slot.kind == binding_button &&
        menu_slot.code == SDL_CONTROLLER_BUTTON_RIGHTSTICK) {
        menu_slot = make_binding(binding_none, 0);
    }
    return true;
}

void load_runtime_prefs() {
    reset_audio_prefs();
    reset_default_bindings();
    savestate_slot = 0;
    status_message.clear();
    max_speed = false;
    refused_prefs_file.clear();
    refused_prefs_why.clear();
    read_runtime_prefs_file(runtime_prefs_path());
    update_joypad_state();
}

std::string format_runtime_prefs() {
    std::string out;
    char line[64];
    std::snprintf(line, sizeof line, "audio.enabled=%d\n", audio_output_enabled ? 1 : 0);
    out += line;
    std::snprintf(line, sizeof line, "audio.muted=%d\n", audio_muted.load(std::memory_order_relaxed) ? 1 : 0);
    out += line;
    std::snprintf(line, sizeof line, "audio.latency_ms=%u\n", audio_latency_ms);
    out += line;
    std::snprintf(line, sizeof line, "audio.volume_percent=%u\n",
                  static_cast<uint32_t>(audio_volume_percent.load(std::memory_order_relaxed)));
    out += line;
    out += "audio.device_name=" + requested_audio_device + "\n";
    std::snprintf(line, sizeof line, "savestate.slot=%d\n", savestate_slot);
    out += line;
    append_binding_lines(out, "keyboard", keyboard_bindings);
    append_binding_lines(out, "controller", controller_bindings);
    return out;
}

void save_runtime_prefs() {
    std::string path = runtime_prefs_path();
    if (path == refused_prefs_file) {
        std::fprintf(stderr, "[SDL] Not saving runtime prefs: %s %s and is left as it is\n", path.c_str(),
                     refused_prefs_why.c_str());
        return;
    }
    std::string text = format_runtime_prefs();
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    if (!write_file_transaction(path.c_str(), data, text.size(), persistence_preferences)) {
        // The player is told too: a changed binding or volume would
        // otherwise pass for saved until the next start.
        const std::string why = transaction_failure_reason();
        const char* colon = why.empty() ? "" : ": ";
        notify_player(format_text("The settings could not be saved to '%s'%s%s; the settings changed now last until "
                                  "the program ends",
                                  path.c_str(), colon, why.c_str()),
                      "[SDL] Failed to save runtime prefs to %s%s%s", path.c_str(), colon, why.c_str());
    }
}

void reset_control_bindings() {
    reset_default_bindings();
    update_joypad_state();
    save_runtime_prefs();
}
