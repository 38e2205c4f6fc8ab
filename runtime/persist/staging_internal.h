// The steps of a staged replacement that the crash-safe transaction and the
// output files share.
#pragma once

#include <cstdio>
#include <string>

#include "persist/persist.h"

// What holds the name `staged` that is not a stage of this program left
// behind ("a folder", "a symbolic link", "a file with other names (hard
// links)", the stage of another running program, which holds a lock on it
// while it writes, ...); empty when nothing is there or a regular file of
// one name that nobody writes is (a stage a killed run left).
std::string stage_name_taken(const char* staged);
// What took a stage name from under a stage being made (the exclusive
// create found something there): what stage_name_taken says, or, where that
// is a file like a stage of ours or nothing at all, the stage of another
// writer of the same file, made between the removal of an old stage and the
// making of this one.
std::string stage_holder_text(const char* staged);

// Creates `staged` as a new file of its own, locked until it is closed. A
// stale stage of ours is removed first; anything else at the name (a link,
// a folder, a pipe, a file with other names, a stage being written) is left
// as it is and refused: errno EISDIR for a folder, EEXIST for the rest. The
// exclusive create then refuses whatever appears at the name in between, a
// link included, so the data can only ever go into a file made here. A
// stage of a file that is there (its name without staging_suffix) takes
// that file's permissions and, where this process may give them, its owner
// and group, before anything is written to it. Null with errno set on
// failure.
FILE* create_stage(const char* staged, stage_identity* ours);
bool stage_is_ours(const char* staged, const stage_identity& ours);
void remove_own_stage(const char* staged, const stage_identity& ours);

// Flushes the open stage to the disk, checks that it holds exactly `size`
// bytes and closes it. False with the step that failed and its error in
// `report` (for the size check: the size found on disk, error 0).
bool commit_stage(FILE* stage, uint64_t size, staging_report* report);

// Writes `size` bytes of `data` (fewer under an injected short write) to the
// open stage and commits it as commit_stage does; the stage is closed
// either way. False with the step that failed in `report`.
bool write_stage(FILE* stage, const uint8_t* data, uint64_t size, int32_t fault, staging_report* report);

// Renames our stage over `destination` (see replace_file_atomically); false
// with errno set, the stage then removed (EBUSY: the name was taken over by
// another writer, whose stage stays).
bool rename_own_stage(const char* staged, const stage_identity& ours, const char* destination);

// What keeps files from being written in a folder: nothing is there, it
// cannot be looked at, it is no folder, or it cannot be written (`error`
// holds the system's error for the two that have one).
enum class folder_problem { none, missing, unreachable, not_folder, not_writable };
struct folder_check {
    folder_problem problem = folder_problem::none;
    int error = 0;
};
folder_check check_folder(const std::string& folder);

// The reason of a failed staged write: the system's error, or the size that
// fell short.
std::string stage_failure_reason(uint64_t size, const staging_report& report);
// What failed in a staged write of `size` bytes, for the log: which step, the
// bytes it had, and the system's error.
std::string stage_failure_detail(uint64_t size, const staging_report& report);

// Whether something is mounted at `path` (a file bound over the name, or
// a file system): a rename cannot replace it (EBUSY), so nothing saved
// through a stage ever can. How a message says so, after "it":
bool is_mount_point(const char* path);
constexpr const char* mounted_file_text =
    "is a mount point (a file or file system is mounted at its name), which cannot be replaced in one step";

// The system's text for an error number; "unknown error" for 0.
std::string error_text(int error);
