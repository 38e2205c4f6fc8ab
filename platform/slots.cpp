// The ten savestate slots of the running game. Each operation leaves a
// one-line result in `status_message`, which the settings menu shows; a save,
// load or delete that is refused or fails also tells the player over the
// picture and on standard error why.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "core/notice.h"
#include "diag/diag.h"
#include "persist/persist.h"
#include "platform_state.h"

namespace {

constexpr size_t status_capacity = 512;  // longer messages are cut

// Without a context: the failure message, and no path.
bool have_context(machine_context* ctx, const char* operation, int32_t slot) {
    if (ctx) return true;
    set_status_message(operation, slot, false, "No active game context");
    return false;
}

// A slot file may be written (saved or deleted) only while the save folder
// is this run's: another running copy may hold it, or have locked a folder
// that replaced it. `done` is what the operation would have done ("saved",
// "deleted").
bool may_write_slots(machine_context* ctx, const char* operation, const char* done, int32_t slot) {
    if (slot_files_writable()) return true;
    const std::string reason = save_folder_closed_reason();
    set_status_message(operation, slot, false, reason.c_str());
    const std::string folder = std::filesystem::path(savestate_slot_path(ctx, slot)).parent_path().string();
    notify_player(format_text("Slot %d was not %s in '%s': %s, so this run writes nothing there", slot + 1, done,
                              folder.c_str(), reason.c_str()),
                  "[KELP] %s slot %d refused in '%s': %s", operation, slot + 1, folder.c_str(), reason.c_str());
    return false;
}

// Whether the slot file at `path` is, as its name leads now, none of the
// run's own files or inputs but a savestate's: a link made at a slot's name
// while the run goes on (to the battery RAM file, say) must not turn the
// slot into it. `use` is what the operation does with the file. Otherwise
// the operation is refused, said to the player and in the log, and nothing
// is written.
bool slot_is_a_savestate_file(const std::string& path, file_use use, const char* operation, const char* done,
                              int32_t slot) {
    // A save replaces the slot's own file, wherever another file's name now
    // leads; one through a link made at the slot's name is compared with
    // every file of the run.
    const std::string why = use == file_use::replaced ? own_file_clash_now(path.c_str(), true)
                                                      : run_file_clash_now(path.c_str(), use, true);
    if (why.empty()) return true;
    set_status_message(operation, slot, false, why.c_str());
    notify_player(format_text("Slot %d was not %s '%s': %s", slot + 1, done, path.c_str(), why.c_str()),
                  "[KELP] %s slot %d refused '%s': %s", operation, slot + 1, path.c_str(), why.c_str());
    return false;
}

// What stands at a slot's name when it is neither nothing nor a savestate
// file (a regular file, also at the end of a link), in words ("a folder");
// empty for those two. A link that ends nowhere holds no savestate: the slot
// is empty, as a load finds it.
std::string not_a_savestate_file(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status link = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(link)) return {};
    const bool through_link = std::filesystem::is_symlink(link);
    const std::filesystem::file_status target = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(target) || std::filesystem::is_regular_file(target)) return {};
    std::string kind;
    switch (target.type()) {
    case std::filesystem::file_type::directory: kind = "a folder"; break;
    case std::filesystem::file_type::fifo: kind = "a pipe"; break;
    case std::filesystem::file_type::socket: kind = "a socket"; break;
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character: kind = "a device"; break;
    default: kind = "something that is not a file"; break;
    }
    return through_link ? "a link to " + kind : kind;
}

// A recording replays from the machine its run began with: after a load the
// rest of it would replay to another machine, so no slot is loaded while
// live input is recorded. False, after saying so, while it is.
bool may_load_while_recording(const char* path, int32_t slot) {
    const std::string recording = input_recording_path();
    if (recording.empty()) return true;
    set_status_message("Load", slot, false, "live input is being recorded");
    notify_player(format_text("Slot %d was not loaded: this run records live input to '%s', which replays only "
                              "from the machine the run began with. To record play from a savestate, start the "
                              "program with --load-state-file and --record-input",
                              slot + 1, recording.c_str()),
                  "[KELP] Load slot %d refused: this run records live input to '%s', which replays only from the "
                  "machine the run began with (after a load it would replay to another machine); to record play "
                  "from this savestate, start the program with --load-state-file '%s' --record-input FILE",
                  slot + 1, recording.c_str(), path);
    return false;
}

}  // namespace

void set_status_message(const char* operation, int32_t slot, bool ok, const char* detail) {
    char text[status_capacity];
    bool has_detail = detail && *detail;
    std::snprintf(text, sizeof text, "%s slot %d %s%s%s", operation ? operation : "Savestate", slot + 1,
                  ok ? "succeeded" : "failed", has_detail ? ": " : "", has_detail ? detail : "");
    // Without memory for the whole line, as much of it as the line holds
    // already.
    try {
        status_message = text;
    } catch (const std::bad_alloc&) {
        status_message.assign(text, std::min(std::strlen(text), status_message.capacity()));
    }
}

namespace {

// A slot operation that runs out of memory has failed, as one that meets a
// full disk has: the slot's file is as it was (a save replaces it only when
// complete, a load changes the machine only once the whole file is read), and
// the line and standard error say why without asking for more.
template <typename Operation>
bool slot_operation(const char* operation, int32_t slot, Operation run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[KELP] %s slot %d failed: %s\n", operation, slot + 1, memory_short_text());
        set_status_message(operation, slot, false, memory_short_text());
        return false;
    }
}

bool save_slot_now(machine_context* ctx, int32_t slot) {
    if (!have_context(ctx, "Save", slot) || !may_write_slots(ctx, "Save", "saved", slot)) return false;
    std::string path = savestate_slot_path(ctx, slot);
    if (!path.empty() && !slot_is_a_savestate_file(path, file_use::replaced, "Save", "saved to", slot)) return false;
    bool ok = !path.empty() && savestate_save(ctx, path.c_str());
    set_status_message("Save", slot, ok, path.c_str());
    return ok;
}

bool load_slot_now(machine_context* ctx, int32_t slot) {
    if (!have_context(ctx, "Load", slot)) return false;
    std::string path = savestate_slot_path(ctx, slot);
    if (!may_load_while_recording(path.c_str(), slot)) return false;
    std::error_code error;
    if (!path.empty() && !std::filesystem::exists(path, error) && !error) {
        set_status_message("Load", slot, false, "the slot is empty");
        notify_player(format_text("Slot %d is empty: there is no savestate in '%s' to load", slot + 1, path.c_str()),
                      "[KELP] Load slot %d: no savestate at '%s'", slot + 1, path.c_str());
        return false;
    }
    if (!path.empty() && !slot_is_a_savestate_file(path, file_use::read, "Load", "loaded from", slot)) return false;
    if (path.empty() || !savestate_load(ctx, path.c_str())) {
        const std::string why = path.empty() ? "it has no file name" : savestate_refusal();
        set_status_message("Load", slot, false, why.c_str());
        notify_player(format_text("Slot %d was not loaded from '%s': %s", slot + 1, path.c_str(), why.c_str()),
                      "[KELP] Load slot %d refused '%s': %s", slot + 1, path.c_str(), why.c_str());
        return false;
    }
    reset_audio_buffer(true);
    have_last_complete_frame = false;
    present_count = ctx->completed_frames;
    set_status_message("Load", slot, true, path.c_str());
    return true;
}

bool delete_slot_now(machine_context* ctx, int32_t slot) {
    if (!have_context(ctx, "Delete", slot) || !may_write_slots(ctx, "Delete", "deleted", slot)) return false;
    std::string path = savestate_slot_path(ctx, slot);
    // Only a savestate file is removed: anything else at the slot's name is
    // not this program's to remove, and it is left as it is.
    if (const std::string kind = not_a_savestate_file(path); !kind.empty()) {
        const std::string why = "'" + path + "' is " + kind + ", not a savestate file; it is left as it is";
        set_status_message("Delete", slot, false, why.c_str());
        notify_player(format_text("Slot %d was not deleted: %s", slot + 1, why.c_str()),
                      "[KELP] Delete slot %d refused: %s", slot + 1, why.c_str());
        return false;
    }
    std::error_code error;
    bool removed = !path.empty() && std::filesystem::remove(path, error);
    if (error) {
        set_status_message("Delete", slot, false, path.c_str());
        notify_player(format_text("Slot %d was not deleted: '%s' could not be removed: %s", slot + 1, path.c_str(),
                                  error.message().c_str()),
                      "[KELP] Could not delete savestate '%s': %s", path.c_str(), error.message().c_str());
        return false;
    }
    if (!removed) {
        set_status_message("Delete", slot, false, "Slot file does not exist");
        return false;
    }
    set_status_message("Delete", slot, true, path.c_str());
    return true;
}

}  // namespace

bool save_state_slot(machine_context* ctx, int32_t slot) {
    return slot_operation("Save", slot, [&] { return save_slot_now(ctx, slot); });
}

bool load_state_slot(machine_context* ctx, int32_t slot) {
    return slot_operation("Load", slot, [&] { return load_slot_now(ctx, slot); });
}

bool delete_state_slot(machine_context* ctx, int32_t slot) {
    return slot_operation("Delete", slot, [&] { return delete_slot_now(ctx, slot); });
}

bool probe_state_slot(machine_context* ctx, int32_t slot, std::string* path_out) {
    std::string path = savestate_slot_path(ctx, slot);
    if (path_out) *path_out = path;
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::exists(path, error) && !error;
}

std::string slot_status_text(machine_context* ctx, int32_t slot) {
    std::string path;
    const bool present = probe_state_slot(ctx, slot, &path);
    if (!present) return "Empty";
    const std::string kind = not_a_savestate_file(path);
    if (kind.empty()) return "Present";
    return "Not a savestate file (" + kind + "); it is left as it is";
}

bool slot_holds_savestate_file(machine_context* ctx, int32_t slot) {
    std::string path;
    return probe_state_slot(ctx, slot, &path) && not_a_savestate_file(path).empty();
}
