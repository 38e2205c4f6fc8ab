// Save-file naming and the save directory: every file kept for a game is
// named after it and lives in one folder, the one given with --save-dir, else
// the program's own folder, else (when that is not writable) the per-user
// preference folder.

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <string>

#include "core/notice.h"
#include "persist/paths_internal.h"
#include "persist/persist.h"
#include "persist/staging_internal.h"

namespace fs = std::filesystem;

namespace {

// Empty means no --save-dir is in force. Only set_save_directory changes it, and save_file_path
// looks here before any other folder.
std::string chosen_save_directory;
// The folder of the claim, without --save-dir (keep_claimed_save_folder).
std::string claimed_save_folder;

// Handed to SDL_GetPrefPath as the organisation part of the preference folder. Changing it moves
// that folder, and saves already kept there would no longer be found.
constexpr const char* pref_organisation = "velvetrun";
constexpr const char* default_application = "runtime";
constexpr const char* default_leaf = "game";

// SDL allocates the path, so it is copied and released with SDL_free. An empty result makes
// save_folder_for give no folder.
std::string sdl_base_path() {
    char* base = SDL_GetBasePath();
    if (base == nullptr) {
        return {};
    }
    std::string result(base);
    SDL_free(base);
    return result;
}

// Making a file in a folder takes write and search permission together, hence both flags.
bool directory_writable(const std::string& directory) {
    return access(directory.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string header_title_text(const machine_context* ctx) {
    std::string text;
    // The last title byte must lie inside the image: with the field at 0x134-0x143, an image of
    // 0x143 bytes gives no title and one of 0x144 is enough.
    if (ctx == nullptr || ctx->rom == nullptr || ctx->rom_size <= header_title + header_title_bytes - 1) {
        return text;
    }
    for (size_t i = 0; i < header_title_bytes; ++i) {
        uint8_t byte = ctx->rom[header_title + i];
        if (byte < 0x20 || byte > 0x7E) {
            break;
        }
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// An empty result comes only from an empty `base_path`, which save_file_path takes as its cue to
// fall back on resolve_artifact_path.
std::string save_folder_for(const std::string& base_path, bool base_writable, const char* application) {
    static bool fallback_reported = false;
    if (base_path.empty()) {
        return {};
    }
    if (base_writable) {
        return base_path;
    }
    std::string pref = get_pref_dir(application);
    if (pref.empty()) {
        // With no preference folder either, the unwritable folder is still returned, so the caller
        // gets a full path and the failure surfaces at the write.
        return base_path;
    }
    // Runs again for each path built while no folder is chosen or claimed, so the static flag
    // keeps the player from being told every time.
    if (!fallback_reported) {
        fallback_reported = true;
        notify_player(format_text("The program's folder '%s' cannot be written: the game is saved in '%s' instead",
                                  base_path.c_str(), pref.c_str()),
                      "[KELP] Program folder '%s' is not writable; saves go to '%s'", base_path.c_str(), pref.c_str());
    }
    return pref;
}

// A null or empty `text` drops the chosen folder and counts as success. A refused name leaves the
// folder chosen earlier in force.
bool set_save_directory(const char* text, std::string* why) {
    std::string ignored;
    if (why == nullptr) {
        why = &ignored;
    }
    why->clear();
    if (text == nullptr || text[0] == '\0') {
        chosen_save_directory.clear();
        return true;
    }
    // The folder as the system finds it: ".." after a link goes up from
    // where the link leads.
    const std::string folder = resolved_folder_name(text);
    // errno is still the one resolved_folder_name left, so no other call may come between the two.
    if (folder.empty()) {
        *why = errno == ENOENT || errno == ENOTDIR ? std::string("it does not exist")
                                                   : "it cannot be reached: " + error_text(errno);
        return false;
    }
    const folder_check check = check_folder(folder);
    switch (check.problem) {
        case folder_problem::none:
            break;
        case folder_problem::missing:
        case folder_problem::unreachable:
            *why = "it does not exist";
            return false;
        case folder_problem::not_folder:
            *why = "it is not a folder";
            return false;
        case folder_problem::not_writable:
            *why = std::string("it cannot be written: ") + strerror(check.error);
            return false;
    }
    chosen_save_directory = folder;
    return true;
}

const std::string& save_directory() {
    return chosen_save_directory;
}

void keep_claimed_save_folder(const std::string& folder) {
    claimed_save_folder = folder;
}

// Reduces a name to one path component: "../../x" gives "x", "a/b/" gives "b", and ".." gives
// "game".
std::string leaf_name(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return default_leaf;
    }
    // Only the last component names the file, so no name reaches outside the
    // save folder: trailing separators are dropped, and "." or ".." name no file.
    std::string text(name);
    // The filename of "a/b/" would be empty, hence the trimming. One character always stays, so
    // "/" reaches the check below and becomes the default.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    std::string leaf = fs::path(text).filename().string();
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf == "/") {
        return default_leaf;
    }
    return leaf;
}

// Tries the folders in a fixed order: the chosen one, the claimed one, then the program's or
// preference folder. Every save name is built here, so battery, clock and slot files of one title
// land together.
std::string save_file_path(const char* name, const char* extension) {
    const std::string leaf = leaf_name(name);
    // The extension is appended, never substituted: "v1.2" becomes "v1.2.sav". A null or empty
    // extension means battery RAM.
    const std::string file = leaf + ((extension == nullptr || extension[0] == '\0') ? battery_extension : extension);
    if (!chosen_save_directory.empty()) {
        return tidy_name(file_in_folder(chosen_save_directory, file));
    }
    // The folder claimed at start stays the run's, whatever the program's
    // folder has become since (read-only, say) or what the system cannot
    // say for want of memory.
    if (!claimed_save_folder.empty()) {
        return tidy_name(file_in_folder(claimed_save_folder, file));
    }
    const std::string base = sdl_base_path();
    // The leaf doubles as the application name, so each game gets a preference folder of its own.
    const std::string folder = save_folder_for(base, !base.empty() && directory_writable(base), leaf.c_str());
    if (!folder.empty()) {
        return tidy_name(file_in_folder(folder, file));
    }
    // Reached only when SDL gives no base path. `file` is relative here, so the front-end hook
    // decides whether it goes under the preference folder.
    return resolve_artifact_path(file.c_str(), leaf.c_str());
}

std::string battery_file_path(const char* save_id) {
    return save_file_path(save_id, battery_extension);
}

std::string rtc_file_path(const char* save_id) {
    return save_file_path(save_id, rtc_extension);
}

std::string savestate_extension(int slot) {
    return ".state" + std::to_string(slot + 1);
}

std::string slot_title(const machine_context* ctx) {
    if (ctx != nullptr && ctx->title[0] != '\0') {
        // strnlen bounds the copy by the array, so a title that fills it without a NUL is not read
        // past its end.
        return std::string(ctx->title, strnlen(ctx->title, sizeof(ctx->title)));
    }
    std::string header = header_title_text(ctx);
    return header.empty() ? std::string(default_leaf) : header;
}

std::string savestate_slot_path(const machine_context* ctx, int slot) {
    // Clamped before the extension is made, as savestate_extension does no check: slot -1 gives
    // ".state1" and slot 12 gives ".state10".
    slot = std::clamp(slot, 0, savestate_slots - 1);
    return save_file_path(slot_title(ctx).c_str(), savestate_extension(slot).c_str());
}

// SDL_GetPrefPath also creates the folder when it is missing, so asking for the path can touch the
// disk. Null from SDL becomes an empty string, which both callers treat as no preference folder.
std::string get_pref_dir(const char* application) {
    const char* app = (application == nullptr || application[0] == '\0') ? default_application : application;
    char* pref = SDL_GetPrefPath(pref_organisation, app);
    if (pref == nullptr) {
        return {};
    }
    std::string result(pref);
    SDL_free(pref);
    return result;
}

std::string resolve_artifact_path(const char* requested, const char* application) {
    if (requested == nullptr || requested[0] == '\0') {
        return {};
    }
    fs::path path(requested);
    // An absolute name is used where it points, even when the hook redirects relative ones.
    if (!redirect_artifacts_to_pref_dir() || path.is_absolute()) {
        return artifact_name(path.string());
    }
    std::string pref = get_pref_dir(application);
    if (pref.empty()) {
        return artifact_name(path.string());
    }
    const std::string joined = file_in_folder(pref, path.string());
    // `requested` may hold folders of its own, such as "dumps/a.bin", which must exist under the
    // preference folder before the file can be opened.
    ensure_parent_directories(joined.c_str());
    return artifact_name(joined);
}
