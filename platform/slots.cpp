// The ten savestate slots of the running game. Each operation leaves a
// one-line result in `status_message`, which the settings menu shows; a save,
// load or delete that is refused or fails also tells the player over the
// picture and on standard error why.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// What stands at a slot's name, as the system follows its links.
enum class slot_content {
    nothing,         // the slot is empty
    savestate_file,  // a regular file, also at the end of a link
    dangling_link,   // a link that ends where nothing is: no savestate, and no file to delete
    other,           // a folder, a pipe, a socket, a device, a link to one, a link that cannot be followed
    unseen,          // the system keeps it from being looked at (a folder without permission)
};

struct slot_file {
    slot_content content = slot_content::nothing;
    std::string kind;  // in words, for all but nothing and a savestate file: "a folder", "a link to a pipe"
    std::string file = {};  // a savestate file: the file at the end of any links,
    struct stat info {};    // as the system found it
};

// Whether the system's error `error` from looking at a name means that
// nothing is there.
bool nothing_there(int error) { return error == ENOENT || error == ENOTDIR; }

// What stands at `path`: "a folder", "a link to a pipe", "a link to nothing
// ('/sync/Pebblequest.state3' does not exist)". A link that ends where
// nothing is holds no savestate (a save through it makes one there), and it
// is no file to delete.
slot_file what_is_at(const std::string& path) {
    slot_file at;
    resolved_name resolved;
    std::string why;
    if (!resolve_name(path.c_str(), &resolved, &why)) {
        // Its links go round in a loop (or on past what the system follows),
        // or one of them cannot be read.
        const bool endless = why.rfind("its links do not end", 0) == 0;
        return {slot_content::other, endless ? "a chain of links that does not end" : "a link that cannot be read"};
    }
    if (resolved.descriptor >= 0) {
        return {slot_content::other,
                "a link to descriptor " + std::to_string(resolved.descriptor) + " of this program"};
    }
    if (!resolved.exists) {
        struct stat info {};
        const int error = lstat(resolved.path.c_str(), &info) == 0 ? 0 : errno;
        if (!nothing_there(error)) {
            const std::string where = resolved.through_link ? "the end of its link, '" + resolved.path + "'," : "it";
            return {slot_content::unseen, where + " cannot be looked at (" + std::strerror(error) + ")"};
        }
        if (!resolved.through_link) return at;
        return {slot_content::dangling_link, "a link to nothing ('" + resolved.path + "' does not exist)"};
    }
    const mode_t mode = resolved.info.st_mode;
    if (S_ISREG(mode)) return {slot_content::savestate_file, "", resolved.path, resolved.info};
    const std::string link = resolved.through_link ? "a link to " : "";
    at.content = slot_content::other;
    if (S_ISDIR(mode)) {
        at.kind = link + "a folder";
    } else if (S_ISFIFO(mode)) {
        at.kind = link + "a pipe";
    } else if (S_ISSOCK(mode)) {
        at.kind = link + "a socket";
    } else if (S_ISBLK(mode) || S_ISCHR(mode)) {
        at.kind = link + "a device";
    } else {
        at.kind = link + "something that is not a file";
    }
    return at;
}

// Why `path`, which holds `kind`, is not read, written or removed.
std::string no_savestate_file_reason(const std::string& path, const std::string& kind) {
    return "'" + path + "' is " + kind + ", not a savestate file; it is left as it is";
}

// Refuses an operation on what is no savestate file at the slot's name (a
// folder, a pipe, a socket): said in its status line, to the player and on
// standard error, all in the same words whatever the operation. `done` is
// what the operation would have done ("saved", "loaded", "deleted").
bool refuse_what_is_there(const std::string& path, const std::string& kind, const char* operation, const char* done,
                          int32_t slot) {
    const std::string why = no_savestate_file_reason(path, kind);
    set_status_message(operation, slot, false, why.c_str());
    notify_player(format_text("Slot %d was not %s: %s", slot + 1, done, why.c_str()), "[KELP] %s slot %d refused: %s",
                  operation, slot + 1, why.c_str());
    return false;
}

// A recording replays from the machine its run began with: after a load the
// rest of it would replay to another machine, so no slot is loaded while
// live input is recorded. False, after saying so (in the same words in the
// window and on standard error), while it is.
bool may_load_while_recording(int32_t slot) {
    const std::string recording = input_recording_path();
    const std::string& replayed = replayed_start_script();
    if (recording.empty() && !replayed.empty()) {
        // A replay of a script that names its start goes on from that machine
        // alone: after a load the rest of it would press keys on another.
        set_status_message("Load", slot, false, "a recording is being replayed");
        const std::string why = format_text("Slot %d was not loaded: this run replays the input script '%s' from the "
                                            "machine it was recorded from, and the rest of it would press its keys "
                                            "on another. To replay from a savestate, start the program with "
                                            "--load-state-file and --input, and a --save-dir of its own",
                                            slot + 1, replayed.c_str());
        notify_player(why, "[KELP] %s", why.c_str());
        return false;
    }
    if (recording.empty()) return true;
    set_status_message("Load", slot, false, "live input is being recorded");
    const std::string why = format_text("Slot %d was not loaded: this run records live input to '%s', which replays "
                                        "only from the machine the run began with. To record play from a savestate, "
                                        "start the program with --load-state-file and --record-input",
                                        slot + 1, recording.c_str());
    notify_player(why, "[KELP] %s", why.c_str());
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
    if (!path.empty()) {
        // Nothing but a savestate file is saved over; a link to nothing is
        // saved through, into the file it names.
        if (const slot_file at = what_is_at(path); at.content == slot_content::other) {
            return refuse_what_is_there(path, at.kind, "Save", "saved", slot);
        }
        if (!slot_is_a_savestate_file(path, file_use::replaced, "Save", "saved to", slot)) return false;
    }
    bool ok = !path.empty() && savestate_save(ctx, path.c_str());
    set_status_message("Save", slot, ok, path.c_str());
    return ok;
}

bool load_slot_now(machine_context* ctx, int32_t slot) {
    if (!have_context(ctx, "Load", slot)) return false;
    std::string path = savestate_slot_path(ctx, slot);
    if (!may_load_while_recording(slot)) return false;
    if (!path.empty()) {
        const slot_file at = what_is_at(path);
        if (at.content == slot_content::nothing || at.content == slot_content::dangling_link) {
            set_status_message("Load", slot, false, "the slot is empty");
            notify_player(
                format_text("Slot %d is empty: there is no savestate in '%s' to load", slot + 1, path.c_str()),
                "[KELP] Load slot %d: no savestate at '%s'", slot + 1, path.c_str());
            return false;
        }
        if (at.content == slot_content::other) return refuse_what_is_there(path, at.kind, "Load", "loaded", slot);
        if (!slot_is_a_savestate_file(path, file_use::read, "Load", "loaded from", slot)) return false;
    }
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

// Delete Slot on a slot with nothing at its name: said as F8 says it.
bool say_nothing_to_delete(const std::string& path, int32_t slot) {
    set_status_message("Delete", slot, false, "the slot is empty");
    notify_player(format_text("Slot %d is empty: there is no savestate in '%s' to delete", slot + 1, path.c_str()),
                  "[KELP] Delete slot %d: no savestate at '%s'", slot + 1, path.c_str());
    return false;
}

bool delete_slot_now(machine_context* ctx, int32_t slot) {
    if (!have_context(ctx, "Delete", slot) || !may_write_slots(ctx, "Delete", "deleted", slot)) return false;
    std::string path = savestate_slot_path(ctx, slot);
    if (path.empty()) {
        set_status_message("Delete", slot, false, "it has no file name");
        return false;
    }
    // Only a savestate file is removed (a link to one loses the link, and
    // the file it names stays): anything else at the slot's name, a link to
    // nothing too, is not this program's to remove, and it is left as it is.
    const slot_file at = what_is_at(path);
    if (at.content == slot_content::nothing) return say_nothing_to_delete(path, slot);
    if (at.content == slot_content::other || at.content == slot_content::dangling_link) {
        return refuse_what_is_there(path, at.kind, "Delete", "deleted", slot);
    }
    // unlink never removes a folder, also one put at the name since it was
    // looked at.
    if (unlink(path.c_str()) != 0) {
        const int error = errno;
        if (nothing_there(error)) return say_nothing_to_delete(path, slot);
        set_status_message("Delete", slot, false, path.c_str());
        notify_player(format_text("Slot %d was not deleted: '%s' could not be removed: %s", slot + 1, path.c_str(),
                                  std::strerror(error)),
                      "[KELP] Could not delete savestate '%s': %s", path.c_str(), std::strerror(error));
        return false;
    }
    set_status_message("Delete", slot, true, path.c_str());
    return true;
}

// Whether two looks at a file found the same file, unchanged: its identity,
// size and times of change.
bool same_file_unchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The last savestate file whose loading Slot Status looked at, and what a
// load would have said of it.
struct slot_load_check {
    const machine_context* ctx = nullptr;
    std::string path;  // the slot's name
    slot_file at;      // the file it led to
    std::string refusal;
    bool done = false;
};
slot_load_check last_load_check;

// Why a load of the savestate file `at` at the slot's name `path` would be
// refused, in the load's words ("it is 1000 bytes long instead of 245360"),
// or empty where it would load. The file is read and checked only when the
// slot, the file at its name or that file's size or times changed since the
// last look: the menu asks in every frame.
std::string load_refusal(machine_context* ctx, const std::string& path, const slot_file& at) {
    slot_load_check& last = last_load_check;
    if (last.done && last.ctx == ctx && last.path == path && last.at.file == at.file &&
        same_file_unchanged(last.at.info, at.info)) {
        return last.refusal;
    }
    std::string why = run_file_clash_now(path.c_str(), file_use::read, true);
    if (why.empty() && !savestate_check(ctx, path.c_str())) why = savestate_refusal();
    last = {ctx, path, at, why, true};
    return why;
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
    probe_state_slot(ctx, slot, &path);
    if (path.empty()) return "Empty";
    const slot_file at = what_is_at(path);
    switch (at.content) {
    case slot_content::savestate_file: {
        const std::string refusal = load_refusal(ctx, path, at);
        return refusal.empty() ? "Present" : "Cannot be loaded: " + refusal;
    }
    case slot_content::nothing: return "Empty";
    case slot_content::dangling_link: return "Empty: " + at.kind + "; it is left as it is";
    case slot_content::unseen: return "Unknown: " + at.kind;
    case slot_content::other: break;
    }
    return "Not a savestate file (" + at.kind + "); it is left as it is";
}

bool slot_holds_savestate_file(machine_context* ctx, int32_t slot) {
    std::string path;
    probe_state_slot(ctx, slot, &path);
    return !path.empty() && what_is_at(path).content == slot_content::savestate_file;
}
