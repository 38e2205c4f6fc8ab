// Battery RAM and clock persistence, machine side: when to load and save,
// under which name, and the 40-byte clock record. Files are reached only
// through the host callbacks.

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/notice.h"
#include "persist/paths_internal.h"
#include "persist/persist.h"
#include "persist/staging_internal.h"

namespace {

constexpr uint64_t header_end = header_ram_size;  // images up to this size have no full header
constexpr const char* unknown_game_title = "UNKNOWN_GAME";

constexpr size_t rtc_record_time_offset = 8;
constexpr size_t rtc_record_cycles_offset = 16;
constexpr size_t rtc_record_registers_offset = 24;
constexpr size_t rtc_register_count = sizeof(rtc_persisted_state::registers);

// Why a clock record is refused, in a player's words.
constexpr const char* unreadable_clock_record = "it is not a clock record of a format or version this program reads";

bool has_full_header(const machine_context* ctx) {
    return ctx->rom != nullptr && ctx->rom_size > header_end;
}

bool has_eram(const machine_context* ctx) {
    return ctx->eram != nullptr && ctx->eram_size != 0;
}

bool is_clock_cartridge(const machine_context* ctx) {
    return has_full_header(ctx) && cart_has_rtc(ctx->rom[header_cart_type]);
}

// The clock registers in record order: s, m, h, dl, dh, the five latched
// copies, latch_state.
void rtc_registers_out(const rtc_state& rtc, uint8_t out[rtc_register_count]) {
    const uint8_t registers[rtc_register_count] = {
        rtc.s, rtc.m, rtc.h, rtc.dl, rtc.dh,
        rtc.latched_s, rtc.latched_m, rtc.latched_h, rtc.latched_dl, rtc.latched_dh,
        rtc.latch_state};
    memcpy(out, registers, rtc_register_count);
}

void rtc_registers_in(rtc_state& rtc, const uint8_t in[rtc_register_count]) {
    rtc.s = in[0];
    rtc.m = in[1];
    rtc.h = in[2];
    rtc.dl = in[3];
    rtc.dh = in[4];
    rtc.latched_s = in[5];
    rtc.latched_m = in[6];
    rtc.latched_h = in[7];
    rtc.latched_dl = in[8];
    rtc.latched_dh = in[9];
    rtc.latch_state = in[10];
}

// Applies a decoded record and catches the clock up with the wall-clock time
// that passed since it was saved.
void apply_rtc_record(machine_context* ctx, const rtc_persisted_state& stored) {
    rtc_registers_in(ctx->rtc, stored.registers);
    ctx->rtc.last_time = stored.cycles % rtc_cycles_per_second;
    ctx->rtc.active = (ctx->rtc.dh & 0x40) == 0 ? 1 : 0;
    uint64_t now = rtc_wall_clock_now(ctx);
    if (ctx->rtc.active != 0 && stored.time != 0 && now != 0 && now > stored.time) {
        rtc_advance_seconds(ctx, now - stored.time);
    }
}

// Loads through a load slot under the save id, then, when a title is set and
// differs from it, under the legacy title. Answers which name delivered the
// data, or null.
const char* fetch_stored(machine_context* ctx, host_battery_load_fn load, const char* save_id,
                         const char* legacy, uint8_t* buffer, uint64_t size) {
    if (load(ctx, save_id, buffer, size)) {
        return save_id;
    }
    if (ctx->title[0] != '\0' && differs_from_legacy_title(ctx, save_id) &&
        load(ctx, legacy, buffer, size)) {
        return legacy;
    }
    return nullptr;
}

}  // namespace

uint32_t get_le_u32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t get_le_u64(const uint8_t* bytes) {
    return static_cast<uint64_t>(get_le_u32(bytes)) |
           static_cast<uint64_t>(get_le_u32(bytes + 4)) << 32;
}

void put_le_u32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void put_le_u64(uint8_t* bytes, uint64_t value) {
    put_le_u32(bytes, static_cast<uint32_t>(value));
    put_le_u32(bytes + 4, static_cast<uint32_t>(value >> 32));
}

void make_legacy_title(const machine_context* ctx, char out[legacy_title_capacity]) {
    memset(out, 0, legacy_title_capacity);
    std::string title = header_title_text(ctx);
    const std::string& text = title.empty() ? std::string(unknown_game_title) : title;
    memcpy(out, text.data(), std::min(text.size(), legacy_title_capacity - 1));
}

void make_save_id(const machine_context* ctx, char out[save_id_capacity]) {
    memset(out, 0, save_id_capacity);
    if (ctx != nullptr && ctx->title[0] != '\0') {
        memcpy(out, ctx->title, strnlen(ctx->title, save_id_capacity - 1));
        return;
    }
    make_legacy_title(ctx, out);
}

bool differs_from_legacy_title(const machine_context* ctx, const char* name) {
    char legacy[legacy_title_capacity];
    make_legacy_title(ctx, legacy);
    return name == nullptr || strcmp(name, legacy) != 0;
}

bool decode_rtc_record(const uint8_t record[rtc_record_size], rtc_persisted_state* state,
                       uint32_t* version) {
    if (record == nullptr || state == nullptr || get_le_u32(record) != rtc_record_magic) {
        return false;
    }
    uint32_t read_version = get_le_u32(record + 4);
    if (read_version != 1 && read_version != 2) {
        return false;
    }
    memset(state, 0, sizeof(*state));
    state->time = get_le_u64(record + rtc_record_time_offset);
    state->cycles = get_le_u64(record + rtc_record_cycles_offset);
    memcpy(state->registers, record + rtc_record_registers_offset, rtc_register_count);
    if (version != nullptr) {
        *version = read_version;
    }
    return true;
}

void encode_rtc_record(uint8_t record[rtc_record_size], const rtc_persisted_state* state) {
    memset(record, 0, rtc_record_size);
    put_le_u32(record, rtc_record_magic);
    put_le_u32(record + 4, rtc_record_version);
    put_le_u64(record + rtc_record_time_offset, state->time);
    put_le_u64(record + rtc_record_cycles_offset, state->cycles);
    memcpy(record + rtc_record_registers_offset, state->registers, rtc_register_count);
}

bool load_battery_ram(machine_context* ctx) {
    if (ctx != nullptr && ctx->persistence_rejected == 0 && ctx->persistence_recovery_rejected == 0) {
        forget_outside_causes(ctx);
    }
    if (ctx == nullptr || !has_full_header(ctx) || !has_eram(ctx) ||
        ctx->host_callbacks.battery_load == nullptr || !cart_has_battery(ctx->rom[header_cart_type])) {
        return false;
    }
    char save_id[save_id_capacity];
    char legacy[legacy_title_capacity];
    make_save_id(ctx, save_id);
    make_legacy_title(ctx, legacy);
    const char* used =
        fetch_stored(ctx, ctx->host_callbacks.battery_load, save_id, legacy, ctx->eram, ctx->eram_size);
    if (used == save_id) {
        printf("[KELP] Loaded battery RAM for '%s'\n", save_id);
    } else if (used == legacy) {
        printf("[KELP] Loaded battery RAM for '%s' via legacy title fallback\n", legacy);
    }
    return used != nullptr;
}

static bool load_stored_rtc(machine_context* ctx) {
    if (!is_clock_cartridge(ctx) || ctx->host_callbacks.rtc_load == nullptr) {
        return false;
    }
    if (ctx->config.ignore_rtc_persistence != 0) {
        printf("[KELP] RTC persistence load explicitly ignored\n");
        return false;
    }
    uint8_t record[rtc_record_size] = {};
    char save_id[save_id_capacity];
    char legacy[legacy_title_capacity];
    make_save_id(ctx, save_id);
    make_legacy_title(ctx, legacy);
    const char* used = fetch_stored(ctx, ctx->host_callbacks.rtc_load, save_id, legacy, record, rtc_record_size);
    if (used == nullptr) {
        return false;
    }
    rtc_persisted_state stored;
    uint32_t version = 0;
    if (!decode_rtc_record(record, &stored, &version)) {
        ctx->persistence_rejected = 1;
        if (ctx->persistence_refused_files < UINT8_MAX) ++ctx->persistence_refused_files;
        notify_player(format_text("Clock file '%s' not loaded: %s; it is left as it is", rtc_file_path(used).c_str(),
                                  unreadable_clock_record),
                      "[KELP] Rejected RTC data for '%s': unsupported magic or version; automatic "
                      "persistence overwrite suppressed",
                      used);
        return false;
    }
    apply_rtc_record(ctx, stored);
    if (used == save_id) {
        printf("[KELP] Loaded RTC data for '%s' (serialization v%u)\n", save_id, version);
    } else {
        printf("[KELP] Loaded RTC data for '%s' via legacy title fallback\n", legacy);
    }
    return true;
}

// How the save lines name what was saved: the save id ("for 'Pebblequest'"),
// or a recovery copy by its file ("to recovery copy '.../Pebblequest.recovered.sav'").
static std::string saved_as(const char* id, bool recovery_copy, std::string (*path_of)(const char*)) {
    return recovery_copy ? "to recovery copy '" + path_of(id) + "'" : std::string("for '") + id + "'";
}

// Hands `data` to the battery_save slot under `id` and reports the outcome.
// The line's words are made first: a save that succeeded is never told as
// one that ran out of memory.
static bool save_battery_as(machine_context* ctx, const char* id, bool recovery_copy, const uint8_t* data,
                            uint64_t size) {
    const std::string named = saved_as(id, recovery_copy, battery_file_path);
    bool ok = ctx->host_callbacks.battery_save(ctx, id, data, size);
    if (ok) {
        printf("[KELP] Saved battery RAM %s\n", named.c_str());
    } else {
        printf("[KELP] Failed to save battery RAM %s\n", named.c_str());
    }
    return ok;
}

// Encodes the clock and hands it to the rtc_save slot under `id`.
static bool save_rtc_as(machine_context* ctx, const char* id, bool recovery_copy) {
    rtc_persisted_state state {};
    state.time = rtc_wall_clock_now(ctx);
    state.cycles = ctx->rtc.last_time;
    rtc_registers_out(ctx->rtc, state.registers);
    uint8_t record[rtc_record_size];
    encode_rtc_record(record, &state);
    const std::string named = saved_as(id, recovery_copy, rtc_file_path);
    bool ok = ctx->host_callbacks.rtc_save(ctx, id, record, rtc_record_size);
    if (ok) {
        printf("[KELP] Saved RTC data %s (serialization v%u)\n", named.c_str(), rtc_record_version);
    } else {
        printf("[KELP] Failed to save RTC data %s\n", named.c_str());
    }
    return ok;
}

void make_recovery_id(const machine_context* ctx, char out[recovery_id_capacity]) {
    char save_id[save_id_capacity];
    make_save_id(ctx, save_id);
    memset(out, 0, recovery_id_capacity);
    snprintf(out, recovery_id_capacity, "%s%s", save_id, recovery_suffix);
}

// After a rejected load the session goes on from the recovery copy of the
// battery RAM, if there is one, and the player hears which file that is; a
// recovery copy the load slot refuses is marked by the slot, so that the
// saves leave it alone too.
static void load_recovery_battery(machine_context* ctx) {
    // A recovery copy left alone already (weighed against the save file and
    // not read) is not tried again.
    if (!has_eram(ctx) || ctx->host_callbacks.battery_load == nullptr ||
        !cart_has_battery(ctx->rom[header_cart_type]) || ctx->persistence_recovery_rejected != 0) {
        return;
    }
    char save_id[save_id_capacity];
    char recovery_id[recovery_id_capacity];
    make_save_id(ctx, save_id);
    make_recovery_id(ctx, recovery_id);
    if (!ctx->host_callbacks.battery_load(ctx, recovery_id, ctx->eram, ctx->eram_size)) {
        return;
    }
    const std::string copy = battery_file_path(recovery_id);
    const std::string stored = battery_file_path(save_id);
    printf("[KELP] Loaded battery RAM from recovery copy '%s'\n", copy.c_str());
    if (ctx->persistence_recovery_rejected == 0) {
        ctx->persistence_recovery_told = 1;
        notify_player(format_text("This game continues from its recovery copy '%s' and is saved there, not to '%s'",
                                  copy.c_str(), stored.c_str()),
                      "[KELP] Continuing from recovery copy '%s' and saving there, not to '%s'", copy.c_str(),
                      stored.c_str());
    }
}

static bool load_recovery_rtc(machine_context* ctx) {
    if (!is_clock_cartridge(ctx) || ctx->host_callbacks.rtc_load == nullptr ||
        ctx->config.ignore_rtc_persistence != 0) {
        return false;
    }
    uint8_t record[rtc_record_size] = {};
    char recovery_id[recovery_id_capacity];
    make_recovery_id(ctx, recovery_id);
    if (!ctx->host_callbacks.rtc_load(ctx, recovery_id, record, rtc_record_size)) {
        return false;
    }
    const std::string copy = rtc_file_path(recovery_id);
    rtc_persisted_state stored;
    uint32_t version = 0;
    if (!decode_rtc_record(record, &stored, &version)) {
        ctx->persistence_recovery_rejected = 1;
        notify_player(format_text("Clock file '%s' not loaded: %s; it is left as it is", copy.c_str(),
                                  unreadable_clock_record),
                      "[KELP] Rejected RTC data in recovery copy '%s': unsupported magic or version", copy.c_str());
        return false;
    }
    apply_rtc_record(ctx, stored);
    printf("[KELP] Loaded RTC data from recovery copy '%s' (serialization v%u)\n", copy.c_str(), version);
    return true;
}

// "<kind>save file" or "2 <kind>save files", for the player's words.
static std::string save_files_text(unsigned count, const char* kind) {
    return count <= 1 ? format_text("%ssave file", kind) : format_text("%u %ssave files", count, kind);
}

// The stored files refused at load (at least one when any was).
static std::string refused_files(const machine_context* ctx, const char* kind) {
    return save_files_text(ctx->persistence_refused_files, kind);
}

// What the load left alone and why: the save files refused for what they
// are, those left for a cause of the system (unread, or with no save
// possible beside them), and the recovery copy, refused or left for a cause
// of the system.
struct left_alone {
    unsigned refused = 0;
    unsigned for_system = 0;
    bool save_caused = false;  // a save file was left for a cause of the system: the first is save_cause
    outside_cause save_cause;
    bool copy_caused = false;  // so was the recovery copy, for copy_cause
    outside_cause copy_cause;
    std::vector<outside_cause> causes;
};

static bool any_cause_of_the_system(const left_alone& left) {
    return left.save_caused || left.copy_caused;
}

static left_alone what_was_left(const machine_context* ctx) {
    left_alone left;
    left.causes = outside_causes(ctx);
    for (const outside_cause& cause : left.causes) {
        if (cause.recovery_copy && !left.copy_caused) {
            left.copy_caused = true;
            left.copy_cause = cause;
        } else if (!cause.recovery_copy) {
            ++left.for_system;
            if (!left.save_caused) left.save_cause = cause;
            left.save_caused = true;
        }
    }
    const unsigned refused = ctx->persistence_refused_files;
    left.refused = any_cause_of_the_system(left) ? refused : std::max(1u, refused);
    return left;
}

// "could not be read (Too many open files)", "could not be saved there (...)".
static std::string cause_words(const outside_cause& cause) {
    return format_text("could not be %s (%s)", cause.reading ? "read" : "saved there", error_text(cause.error).c_str());
}

static std::string count_of(unsigned count, const char* what) {
    return count == 1 ? format_text("the %s", what) : format_text("the %u %ss", count, what);
}

// The save files of `left` `where` ("in '<folder>'", "in the save folder")
// and what became of them; empty when none was left alone but for the copy.
static std::string save_files_words(const left_alone& left, const std::string& where) {
    if (!left.save_caused) {
        if (left.refused == 0) return {};
        return format_text("%s %s %s refused", count_of(left.refused, "save file").c_str(), where.c_str(),
                           left.refused == 1 ? "was" : "were");
    }
    const std::string cause = cause_words(left.save_cause);
    if (left.refused == 0) {
        return format_text("%s %s %s", count_of(left.for_system, "save file").c_str(), where.c_str(), cause.c_str());
    }
    return format_text("of the save files %s, %u %s refused and %u %s", where.c_str(), left.refused,
                       left.refused == 1 ? "was" : "were", left.for_system, cause.c_str());
}

// What is left alone at start `where`, the save files and then the recovery
// copy: "the save file in '<folder>' could not be read (...) and the recovery
// copy was refused".
static std::string left_alone_words(const left_alone& left, const std::string& where) {
    const std::string saves = save_files_words(left, where);
    const std::string copy = left.copy_caused ? cause_words(left.copy_cause) : "was refused";
    if (saves.empty()) {
        return format_text("the recovery copy %s %s, and it may hold the latest game, so it and the save file are left "
                           "alone",
                           where.c_str(), copy.c_str());
    }
    return saves + " and the recovery copy " + copy;
}

// What the player can do to have the game saved again: move or delete what
// was refused, and mend each cause of the system.
static std::string what_to_do(const left_alone& left) {
    std::vector<std::string> steps;
    if (left.refused > 0 || !left.copy_caused) steps.push_back("move or delete the refused files");
    for (const outside_cause& cause : left.causes) {
        const std::string step = system_cause_advice(cause.error);
        if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
    }
    std::string text;
    for (const std::string& step : steps) {
        text += (text.empty() ? "" : ", ") + step;
    }
    return text;
}

// What the player is told when the stored files and their recovery copies
// were all left alone: the game is not saved in this run (savestates slots
// are files of their own and still are), and what to do about it. A file
// refused for what it is may be moved or deleted; one left for a cause of the
// system is as sound as it was, and the cause is what to mend.
static std::string nothing_saved_text(const machine_context* ctx) {
    char save_id[save_id_capacity];
    make_save_id(ctx, save_id);
    const std::string folder = save_folder_of(save_id);
    const left_alone left = what_was_left(ctx);
    if (!any_cause_of_the_system(left)) {
        return format_text("The game is not saved in this run (savestates still are): the %s in '%s' and the "
                           "recovery copy were refused at start and are left as they are. To have the game saved, "
                           "move or delete the refused files and start again",
                           refused_files(ctx, "").c_str(), folder.c_str());
    }
    return format_text("The game is not saved in this run (savestates still are): at start, %s; this run writes "
                       "none of them. To have the game saved, %s, then start again",
                       left_alone_words(left, "in '" + folder + "'").c_str(), what_to_do(left).c_str());
}

// Why the save folder is closed to the battery and clock saves, for the
// messages of the end of the run.
static std::string nothing_saved_reason(const machine_context* ctx) {
    const left_alone left = what_was_left(ctx);
    if (!any_cause_of_the_system(left)) {
        return format_text("the %s and the recovery copy in the save folder were refused at start",
                           refused_files(ctx, "").c_str());
    }
    return "at start, " + left_alone_words(left, "in the save folder");
}

// When the stored files and their recovery copies were all refused, no file
// is left to save this run in: the player is told at once, in the window and
// on standard error, with what to do, and the save folder is closed to the
// battery and clock saves for the run as when another running copy holds it
// (a lasting mark says so), so neither refused file is touched; savestate
// slots are still written while the lock holds. A run
// whose folder is closed already was told so when it was closed.
static void tell_nothing_left_to_save(machine_context* ctx) {
    if (ctx->persistence_rejected == 0 || ctx->persistence_recovery_rejected == 0 || !has_eram(ctx) ||
        ctx->host_callbacks.battery_save == nullptr || !cart_has_battery(ctx->rom[header_cart_type]) ||
        ctx->persistence_nothing_told != 0 || save_folder_closed()) {
        return;
    }
    ctx->persistence_nothing_told = 1;
    ctx->persistence_recovery_told = 1;
    const std::string shown = nothing_saved_text(ctx);
    notify_player(shown, "[KELP] %s", shown.c_str());
    close_save_folder(nothing_saved_reason(ctx));
}

bool load_rtc_state(machine_context* ctx) {
    if (ctx == nullptr || !has_full_header(ctx)) {
        return false;
    }
    bool loaded = load_stored_rtc(ctx);
    // Every caller loads the battery RAM right before the clock, so by now
    // every stored file has been looked at: after a rejection the session
    // continues from the recovery copies of the last session, if any.
    if (ctx->persistence_rejected != 0) {
        load_recovery_battery(ctx);
        loaded = load_recovery_rtc(ctx) || loaded;
        tell_nothing_left_to_save(ctx);
    }
    return loaded;
}

bool battery_ram_save(machine_context* ctx, const uint8_t* data, uint64_t size) {
    if (ctx == nullptr || !has_eram(ctx) || ctx->host_callbacks.battery_save == nullptr ||
        data == nullptr || size != ctx->eram_size) {
        return false;
    }
    if (ctx->persistence_rejected != 0) {
        fprintf(stderr, "[KELP] Refusing to overwrite persistence after a rejected load\n");
        return false;
    }
    char save_id[save_id_capacity];
    make_save_id(ctx, save_id);
    return save_battery_as(ctx, save_id, false, data, size);
}

bool save_rtc_state(machine_context* ctx) {
    if (ctx == nullptr || !is_clock_cartridge(ctx) || ctx->host_callbacks.rtc_save == nullptr) {
        return false;
    }
    char save_id[save_id_capacity];
    make_save_id(ctx, save_id);
    return save_rtc_as(ctx, save_id, false);
}

// Where saves go after a rejected load: the player is shown it (`shown`) at
// the first save of the session; every later save (the autosave tries once a
// second while the game writes) says it on standard error only (`logged`).
static void tell_recovery(machine_context* ctx, const std::string& logged, const std::string& shown) {
    if (ctx->persistence_recovery_told != 0) {
        fprintf(stderr, "%s\n", logged.c_str());
        return;
    }
    ctx->persistence_recovery_told = 1;
    notify_player(shown, "%s", logged.c_str());
}

// After a rejected load the stored files are left as they were and the
// session is saved under the recovery name instead (written to
// `recovery_id`), which the next start loads. When the recovery copy itself
// was rejected nothing is saved: false.
static bool recovery_copy_id(machine_context* ctx, char* recovery_id) {
    char save_id[save_id_capacity];
    make_save_id(ctx, save_id);
    const left_alone left = what_was_left(ctx);
    if (ctx->persistence_recovery_rejected != 0 || ctx->host_callbacks.battery_save == nullptr) {
        const std::string folder = save_folder_of(save_id);
        const bool one = ctx->persistence_refused_files <= 1;
        const std::string not_written =
            any_cause_of_the_system(left)
                ? format_text("Nothing of this run is saved: at start, %s, and this run does not write there",
                              save_files_words(left, "in '" + folder + "'").c_str())
                : format_text("Nothing of this run is saved: the %s in '%s' %s refused at start, and this run does "
                              "not write there",
                              refused_files(ctx, "").c_str(), folder.c_str(), one ? "was" : "were");
        // Files the system kept from being read were not rejected: they are
        // as sound as they were.
        const char* suppressed =
            left.refused == 0 && any_cause_of_the_system(left)
                ? "[KELP] Automatic persistence save suppressed because persisted data could not be read during load"
                : "[KELP] Automatic persistence save suppressed because persisted data was rejected during load";
        tell_recovery(ctx, suppressed, ctx->persistence_recovery_rejected != 0 ? nothing_saved_text(ctx) : not_written);
        return false;
    }
    make_recovery_id(ctx, recovery_id);
    std::string copies = format_text("'%s'", battery_file_path(recovery_id).c_str());
    if (is_clock_cartridge(ctx) && ctx->host_callbacks.rtc_save != nullptr) {
        copies += format_text(" and '%s'", rtc_file_path(recovery_id).c_str());
    }
    // The save files left alone: refused for what they are, or unread for a
    // cause of the system (said at the load, with what to do about it).
    std::string left_files = refused_files(ctx, "refused ");
    unsigned count = ctx->persistence_refused_files;
    if (left.save_caused) {
        count = left.refused + left.for_system;
        const char* kind = left.refused == 0 ? "unread " : "refused and unread ";
        left_files = save_files_text(count, kind);
    }
    // A save file none of whose files was refused is sound: left because its
    // recovery copy is newer, or because it cannot be saved where it stands
    // (a link into a folder that is missing, or that another running program
    // holds).
    const bool none_refused = !left.save_caused && ctx->persistence_refused_files == 0;
    const bool older = none_refused && save_file_older_than_copy(ctx);
    if (none_refused) left_files = "save file";
    const bool one = count <= 1;
    const char* not_taken = older                                ? "is older than its recovery copy"
                            : none_refused                       ? "cannot be saved where it is"
                            : !left.save_caused || left.refused > 0 ? "was rejected at load"
                            : left.save_cause.reading            ? "could not be read at load"
                                                                 : "cannot be saved where it is";
    tell_recovery(ctx,
                  std::string("[KELP] Stored data for '") + save_id + "' " + not_taken +
                      " and is left as it was; saving to " + copies + " instead",
                  format_text("The %s %s left as %s; this run is saved to %s instead", left_files.c_str(),
                              one ? "is" : "are", one ? "it is" : "they are", copies.c_str()));
    return true;
}

// One save of `what` (battery RAM, RTC data); one that runs out of memory
// fails as one that meets a full disk does (the transaction leaves the file
// as it was), said without asking for more.
template <typename Save>
static bool save_part(const char* what, Save save) {
    try {
        return save();
    } catch (const std::bad_alloc&) {
        transaction_failed_for_memory();
        fprintf(stderr, "[KELP] Failed to save %s: %s; previous file retained\n", what, memory_short_text());
        return false;
    }
}

bool persistence_save(machine_context* ctx, std::string* why) {
    if (ctx == nullptr || !has_eram(ctx)) {
        return false;
    }
    // The reason of the first save that fails: the clock save would replace
    // the battery save's, and a save refused before any file was written
    // has none.
    transaction_failure_reason_clear();
    bool ok = true;
    auto saved = [&](bool done) {
        if (!done && ok && why != nullptr) {
            try {
                *why = transaction_failure_reason();
            } catch (const std::bad_alloc&) {
                why->clear();
            }
        }
        ok = ok && done;
    };
    if (ctx->persistence_rejected != 0) {
        char recovery_id[recovery_id_capacity];
        if (!save_part("battery RAM", [&] { return recovery_copy_id(ctx, recovery_id); })) return false;
        saved(save_part("battery RAM",
                        [&] { return save_battery_as(ctx, recovery_id, true, ctx->eram, ctx->eram_size); }));
        if (is_clock_cartridge(ctx) && ctx->host_callbacks.rtc_save != nullptr) {
            saved(save_part("RTC data", [&] { return save_rtc_as(ctx, recovery_id, true); }));
        }
        return ok;
    }
    saved(save_part("battery RAM", [&] { return battery_ram_save(ctx, ctx->eram, ctx->eram_size); }));
    if (ctx->rom != nullptr && ctx->rom_size > header_cart_type && cart_has_rtc(ctx->rom[header_cart_type])) {
        saved(save_part("RTC data", [&] { return save_rtc_state(ctx); }));
    }
    // The run went on from the recovery copies; now that the save files hold
    // all of that and more, the copies are no longer needed. Memory that
    // runs out meanwhile leaves them where they are, for the next start.
    if (ok && ctx->persistence_from_recovery != 0) {
        ctx->persistence_from_recovery = 0;
        try {
            remove_loaded_recovery_copies();
        } catch (const std::bad_alloc&) {
            fprintf(stderr, "[KELP] The recovery copies this run went on from are left as they are: %s\n",
                    memory_short_text());
        }
    }
    return ok;
}
