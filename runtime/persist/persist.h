// Interface of the persistence, cartridge attach and savestates.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/context.h"

// ---------------------------------------------------------------------------
// Cartridge attach and external RAM.

// Attaches a copy of `size` bytes at `image`: controller type, multicart
// wiring, zero-filled external RAM as the RAM size code gives it, then
// battery RAM and clock data through the host callbacks. Any image the
// console could run is taken: a short last bank reads 0xFF past the image,
// a RAM size code of 0 means no RAM whatever the type says, and a type the
// bus does not model runs without a controller (a message says so). An
// image of 0x149 bytes or fewer has no complete header: the controller type
// and the RAM stay as they were. False only for a null context or image, or
// when the copy cannot be allocated (the context then has no image).
bool context_load_rom(machine_context* ctx, const uint8_t* image, uint64_t size);
// Sets the title (at most 63 characters); null or empty leaves it empty.
void context_set_title(machine_context* ctx, const char* name);
bool cart_has_battery(uint8_t type);
bool cart_has_rtc(uint8_t type);

// ---------------------------------------------------------------------------
// Real-time clock of MBC3 timer cartridges (rtc.cpp).

// One clock second is this many system cycles.
constexpr uint64_t rtc_cycles_per_second = 4194304;

void rtc_reset(machine_context* ctx);
void rtc_latch_registers(machine_context* ctx);
// Unix seconds: the configured override, else the system time (0 when unknown).
uint64_t rtc_wall_clock_now(const machine_context* ctx);
void rtc_advance_seconds(machine_context* ctx, uint64_t seconds);
void rtc_advance_cycles(machine_context* ctx, uint32_t cycles);

// ---------------------------------------------------------------------------
// Battery RAM and clock persistence (battery.cpp, host_files.cpp).

constexpr size_t save_id_capacity = 64;      // 63 characters and the NUL
constexpr size_t legacy_title_capacity = 17; // 16 characters and the NUL
// Save id of the recovery copies written after a rejected load: the save id
// followed by ".recovered".
constexpr size_t recovery_id_capacity = save_id_capacity + 10;
constexpr size_t rtc_record_size = 40;
constexpr uint32_t rtc_record_magic = 0x47525443;  // bytes 43 54 52 47
constexpr uint32_t rtc_record_version = 2;

// Decoded clock record: wall-clock time of the save, cycles toward the next
// clock second, and the 11 register bytes rtc.s ... rtc.latch_state.
struct rtc_persisted_state {
    uint64_t time;
    uint64_t cycles;
    uint8_t registers[11];
};

void make_save_id(const machine_context* ctx, char out[save_id_capacity]);
void make_legacy_title(const machine_context* ctx, char out[legacy_title_capacity]);
bool differs_from_legacy_title(const machine_context* ctx, const char* name);
void make_recovery_id(const machine_context* ctx, char out[recovery_id_capacity]);

// Loads run at attach (or when the host table arrives), battery RAM first,
// then the clock; the clock load also finishes the load as a whole: when a
// stored file was rejected, the recovery copies of the last session come back.
bool load_battery_ram(machine_context* ctx);
bool load_rtc_state(machine_context* ctx);
// Saves battery RAM and clock. After a rejected load the stored files stay as
// they are and the data goes to the recovery copies instead. On failure
// `why` (when given) receives the reason of the first save that failed, or
// is left empty when none was written.
bool persistence_save(machine_context* ctx, std::string* why = nullptr);
bool battery_ram_save(machine_context* ctx, const uint8_t* data, uint64_t size);
bool save_rtc_state(machine_context* ctx);

// Saves while the game runs (autosave.cpp), so that a crash or a kill loses
// at most the last second: once the game changes its battery RAM, the RAM
// and, on a clock cartridge, the clock are saved as at exit
// (`persistence_save`), one second after the first change not yet saved.
// Changes made during that second join the same save, so a game that keeps
// writing is saved once a second. A save that fails (a full disk, say) stays
// pending and is tried again after 1, 2 and then every 4 seconds, whether or
// not the game writes again; the player is told once that it failed and once
// that it succeeded again. So is a save that finds the save folder away (moved
// or replaced): it is saved once the very folder is back. The exit save
// happens as before.
constexpr double battery_save_delay_ms = 1000.0;
constexpr double battery_retry_first_ms = 1000.0;
constexpr double battery_retry_longest_ms = 4000.0;

struct battery_save_schedule {
    std::vector<uint8_t> seen;      // battery RAM as it was at the last look
    bool pending = false;           // it changed since the last save
    double pending_since_ms = 0.0;  // when that change was first seen
    bool failing = false;           // the last save failed
    double retry_delay_ms = 0.0;    // the wait before the next try, while failing
    double retry_at_ms = 0.0;
};

// Starts watching the battery RAM as it is now, after the load.
void battery_schedule_start(const machine_context* ctx, battery_save_schedule* schedule);
// Looks at the battery RAM at `now_ms` (a monotonic clock in milliseconds)
// and saves when a change is due. True when it tried to save, whatever the
// outcome. Nothing is watched on a cartridge without battery, on a context
// without a save slot, or when neither the stored files nor their recovery
// copies may be written.
bool battery_schedule_poll(machine_context* ctx, battery_save_schedule* schedule, double now_ms);

// `version` may be null.
bool decode_rtc_record(const uint8_t record[rtc_record_size], rtc_persisted_state* state,
                       uint32_t* version);
void encode_rtc_record(uint8_t record[rtc_record_size], const rtc_persisted_state* state);

uint32_t get_le_u32(const uint8_t* bytes);
uint64_t get_le_u64(const uint8_t* bytes);
void put_le_u32(uint8_t* bytes, uint32_t value);
void put_le_u64(uint8_t* bytes, uint64_t value);

// File-backed host callbacks for the battery_load/battery_save/rtc_load/
// rtc_save slots of the host table.
bool load_battery_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size);
bool save_battery_file(machine_context* ctx, const char* save_id, const uint8_t* data, uint64_t size);
bool load_rtc_file(machine_context* ctx, const char* save_id, uint8_t* dst, uint64_t size);
bool save_rtc_file(machine_context* ctx, const char* save_id, const uint8_t* data, uint64_t size);
// Once the game is saved to its save files, the recovery copies the load went
// on from in their place (the save file was missing) are removed, each only
// while it is still the file that was loaded; one that changed since is left
// as it is. Either is said to the player and in the log.
void remove_loaded_recovery_copies();

// ---------------------------------------------------------------------------
// Whose fault a failed file operation is (system_causes.cpp). Only a file at
// fault itself (what stands at its name) is ever called refused, or worth
// moving or deleting; a cause of the system leaves it unread, as sound as it
// was, and is said with what to do about it.

// Whether the system's error `error`, met when a file was opened, read or
// staged, is the file's own doing: a folder, a pipe, a device or a socket at
// its name, a chain of links that does not end or leads through a file or to
// a name too long, a file too large to open. Anything else (descriptors or
// memory used up, permissions, a read-only or full file system, an I/O
// error) is a cause of the system.
bool error_is_the_files(int error);
// Whether an open of `path` that failed with `error` found nothing at the
// name: ENOENT, or a cause of the system (the descriptors used up, say)
// where the name holds nothing either, so that no file was left unread.
bool open_found_nothing(const char* path, int error);
// What a player can do about the cause of the system `error`, as a clause
// that goes on "To ...": "raise this program's limit of open files (ulimit -n)".
std::string system_cause_advice(int error);

// ---------------------------------------------------------------------------
// Names as the system resolves them (names.cpp): a link's text is read from
// the folder the link really is in, and ".." after a link goes up from where
// the link leads. Whatever follows a link, or asks whether two names are one
// file, goes through here.

struct resolved_name {
    std::string path;           // absolute, with every link, "." and ".." taken as the system takes them
    bool exists = false;        // something is there (the end of any links)
    bool through_link = false;  // the name itself is a link
    int descriptor = -1;        // the program's descriptor it names (/dev/stdout, /proc/self/fd/N), or -1
    struct stat info {};        // what is there, when it exists and is no descriptor
};
// False, with `why`, for no name, a chain of links that does not end, or a
// link that cannot be read. A name that leads into something missing, or
// through something that is no folder, resolves as far as the system gets,
// the rest kept as written (`exists` false).
bool resolve_name(const char* name, resolved_name* resolved, std::string* why);
// The name without "." parts and doubled separators; ".." is kept, since
// only the system knows where it leads after a link.
std::string tidy_name(const std::string& name);
// The name of an output of the test tooling in its shortest spelling: "."
// parts dropped, and ".." with the part before it, as the lexical normal
// form has them, where that leads to the same file; where it does not (a
// ".." after a link, which goes up from where the link leads), the name as
// the system resolves it, absolute. A folder that is not there counts as
// one that would be made, empty.
std::string artifact_name(const std::string& name);
// The lexical normal form of a name, as std::filesystem::path's
// lexically_normal gives it ("a/./b/../c" is "a/c", "a/b/.." is "a/", an
// empty name stays empty, one that comes to nothing is "."), made without
// it: it crashes when its memory runs out on a name that goes up a folder.
std::string lexical_normal(const std::string& name);
// The folder as the system resolves it, absolute; empty when it cannot be.
std::string resolved_folder_name(const std::string& folder);
// The file `name` in `folder` ("a/" and "a" both give "a/name"), joined as
// text: std::filesystem's join of a folder that ends in a separator leaves
// the path broken when its memory runs out, and then crashes.
std::string file_in_folder(const std::string& folder, const std::string& name);

// ---------------------------------------------------------------------------
// The files of a run (run_files.cpp). Before a run starts it knows every file
// it reads and writes: its save files and their stages, the lock file, the
// preferences, every input and output asked for and the stage of each. None
// may be a file, or the stage of a file, that another of them empties or
// replaces, and no input may be written into where it stands (through a
// descriptor, standard output or standard error): the files are compared as the system finds them (the same file
// on disk, or for one not there yet the same folder and name), whatever
// their names say.

enum class file_use {
    read,      // read, never written (an input)
    appended,  // written where it stands, never emptied (through a descriptor the program was given)
    emptied,   // opened for writing and emptied (a trace, the log, the lock file)
    replaced,  // replaced whole through its stage (the saves, the snapshot, the savestate)
};

struct run_file {
    std::string what;          // how messages name it: "--dump-state", "this run's battery RAM file"
    std::string name;          // the name the run uses
    file_use use = file_use::read;
    bool requested = false;    // asked for (an option or the environment), not one of the run's own files
    bool savestate = false;    // holds a savestate: may be the file of another savestate file
    bool follows_link = true;  // false: a link at the name is never written through (the lock file)
    int descriptor = -1;       // a standard stream (no name): its descriptor
    std::string shown;         // the name in messages, when it is not `name` ("@FILE" of --input)
    bool log = false;          // the log file: opened before it takes the place of standard output and error
};

// The first two files of `files` that cannot both be what the run makes of
// them, and why, naming both; the message is empty when none collide.
// `streams_are_log`: standard output and error are the run's log file, so
// an output named by their descriptors is written into the log (which is
// in `files` itself); the log named by them is what they held at start.
struct run_file_clash {
    std::string message;
    const run_file* refused = nullptr;  // the one the message refuses
    const run_file* other = nullptr;
};
run_file_clash find_run_file_clash(const std::vector<run_file>& files, bool streams_are_log);
// Whether descriptor `fd` writes into one of `files` that the run reads,
// empties or replaces, or into the stage of one (a line written there would
// change it).
bool descriptor_writes_into(int fd, const std::vector<run_file>& files);
// The run's own files of `files` (those not asked for: the saves, the lock
// file, the preferences) and its inputs are kept for the checks below, with
// `title`, whose save files another running program's save folder holds.
void keep_run_files(const std::vector<run_file>& files, const char* title = nullptr);
// Why an output at `path` would now write into the save folder of another
// running program, which holds its lock (its battery RAM file, its lock
// file, one of its slots, as the output's links lead now); empty when it
// would not, or when no title was kept.
std::string held_folder_clash_now(const char* path);
// Why an output at `path`, used as `use`, would now empty or replace one of
// the files kept at start (or the stage of one), or empty when it would
// not: a name is followed as the system follows it when the output is
// written, so a link made or changed there while the run went on cannot
// turn an output into the player's save or an input.
std::string run_file_clash_now(const char* path, file_use use, bool savestate = false);
// Why replacing the file that `name` (one of the run's own files, or any
// other name) leads to now would replace one of the files kept at start
// other than the one of that name, or the stage of one; empty when it would
// not. A file of the run whose name leads where it led at the start is its
// own file; one whose name was made a link during the run (the battery RAM
// file to a savestate slot, the preferences to the battery RAM file) leads
// to another, which is compared with every file kept, as an output is.
// `savestate`: what is written is a savestate, which may go into another
// savestate file (a slot, the savestate loaded).
std::string own_file_clash_now(const char* name, bool savestate = false);
// The same where the write goes to `written`, the file `name` was found to
// lead to when the write began (the end of its links then): what is checked
// is what is written, whatever the name leads to by now.
std::string own_file_clash_now(const char* name, const std::string& written, bool savestate);
// The same for the file open at `fd`, used as `use`: what was opened is
// what is written, whatever its name leads to by now.
std::string descriptor_clash_now(int fd, file_use use);
// Whether the file at `path` is one of the files kept at start: no stage
// left by a killed run, whatever its name, which is never removed as one.
bool is_kept_run_file(const char* path);
// Whether `path` is, as the system finds it, one of the files this program
// keeps under `title` in its save folder (save_folder_files): a file that
// only the program holding the folder may write.
bool names_save_folder_file(const char* path, const char* title);

// ---------------------------------------------------------------------------
// Save-file naming and the save directory (paths.cpp). Paths are returned
// whole; an empty result means no usable path could be formed (a message
// says why).

// Sets the save folder from --save-dir: an existing folder this process can
// write, made absolute. False, with the reason in `why` (may be null), for a
// name that does not exist, is no folder or cannot be written.
bool set_save_directory(const char* text, std::string* why = nullptr);
const std::string& save_directory();
// Without --save-dir, the folder the run's saves were claimed in (beside
// the program, or the per-user folder when that could not be written at
// the claim): every file of the run is named in it until the claim is
// dropped, so that no save goes to a folder the run did not lock. Empty
// lets the folder be chosen again.
void keep_claimed_save_folder(const std::string& folder);
std::string save_file_path(const char* name, const char* extension);
std::string battery_file_path(const char* save_id);
std::string rtc_file_path(const char* save_id);
std::string slot_title(const machine_context* ctx);
// Savestate slots: files "<title>.state1" to "<title>.state10".
constexpr int savestate_slots = 10;
// `slot` is the 0-based slot index; it is clamped to 0-9.
std::string savestate_slot_path(const machine_context* ctx, int slot);
std::string leaf_name(const char* name);
std::string get_pref_dir(const char* application);
std::string resolve_artifact_path(const char* requested, const char* application);

// Front-end hook: true when relative artefact paths go under the preference
// folder. The desktop answers false.
bool redirect_artifacts_to_pref_dir();

// ---------------------------------------------------------------------------
// One running program per save folder (save_folder.cpp). A program that
// saves holds an exclusive lock on "<title>.lock" in its save folder while it
// runs; the kernel releases it when the process ends, however it ends. A
// second program that finds the folder taken writes nothing there, and
// neither does one that cannot take the lock safely, nor one whose folder is
// not at its name (moved away, replaced) while it is not: the very folder
// moved back, its lock file still locked, is written again.

enum class save_folder_claim {
    none,      // not claimed (yet)
    ours,      // this process holds the lock
    in_use,    // another process holds it
    unlocked,  // no lock could be taken safely (the lock file is a link, say)
    replaced,  // ours, but the folder or its lock file was moved, removed or replaced, and is not back
    refused,   // ours, but no file is left in it to save this run in (refused at start)
};

struct save_folder_lock {
    int fd = -1;
    std::string path;
    dev_t folder_device = 0;  // the folder the lock file was taken in
    ino_t folder_inode = 0;
};

// Takes the lock file at `lock_path` without waiting. `detail` is the process
// id of the holder (in_use, when it wrote one) or the reason (unlocked).
// `error` (may be null) gets the system's error behind an unlocked claim
// when a cause of the system is behind it (see error_is_the_files), else 0.
save_folder_claim lock_save_folder(const std::string& lock_path, save_folder_lock* lock, std::string* detail,
                                   int* error = nullptr);
void unlock_save_folder(save_folder_lock* lock);
// Whether a lock taken still holds the folder that is written: the folder at
// its path is the one it was taken in, and the lock file there is the one
// locked. A folder moved away and another made in its place fails this: a
// second program may lock the new one. The folder moved back passes again.
bool save_folder_lock_holds(const save_folder_lock& lock);

// Why no lock on a save folder could be taken in `folder`, found by making a
// file there, locking it and removing it again; empty when one can. A folder
// may pass every permission check and still refuse new files (/proc, /sys
// for root), or have files that cannot be locked.
std::string folder_lock_problem(const std::string& folder);

// The files this program keeps under `title` in its save folder, each with
// how a run uses it: battery RAM, clock and the savestate slots, with the
// recovery copies of each (all replaced through stages, which the start-up
// removes when a killed run left them), and the lock file.
std::vector<run_file> save_folder_files(const char* title);

// Removes the staging files of this program's saves under `title` (battery
// RAM, clock, the ten slots and their recovery copies) that a killed run left
// where the saves stage them (beside the file a save's link names); answers
// what was removed. Only a stage of this program (a regular file of one
// name) is removed: a link, a folder, a pipe or a file with other names at a
// stage name stays.
std::vector<std::string> remove_stale_stages(const char* title);

// The claim of this process, made once at start-up for the folder that
// `save_file_path` gives for `title`; when the lock is ours, stale stages
// are removed under it. A lock that cannot be taken safely is said on
// standard error and to the player. `detail` as for lock_save_folder.
save_folder_claim claim_save_folder(const char* title, std::string* detail);
// No file is left in the save folder to save this run in (the save files
// and their recovery copies were refused at start): a folder this process
// holds is closed for the rest of the run, as when another running copy
// holds it, and `reason` says why in messages. The lock stays held.
void close_save_folder(const std::string& reason);
// True when this process writes nothing in its save folder (now): another
// process holds it, no lock could be taken safely, no file is left in it to
// save this run in, or the last check found it away.
bool save_folder_closed();
// True when the last check found that the folder at the save folder's name
// is not the one this process locked (moved, removed or replaced, or its
// lock file): nothing is written there, and each later check looks again.
bool save_folder_away();
// Checked before each write in the save folder: true before any claim
// (tests, tools) and while the lock is ours and still holds the folder. The
// check that finds the folder away says so, on standard error and to the
// player, and nothing is written there; the check that finds the very folder
// back (the same folder, its lock file the one locked) says so too, and
// saving goes on; so does one that finds the lock file removed from the
// very folder, with nothing at its name, and takes the lock again on a new
// one. A different folder at the name is never written.
bool save_folder_writable();
// Checked before a savestate slot is written or deleted: as
// save_folder_writable, but a folder closed only because the battery saves
// were refused at start is still this run's, and its slot files (files of
// their own, which the refused ones are not) are written while the lock holds
// the folder.
bool slot_files_writable();
// Why the save folder is closed, for messages; empty while it is not.
std::string save_folder_closed_reason();
// The system's error that kept this process from locking its save folder
// (an unlocked claim for a cause of the system: an immutable lock file, the
// descriptors used up), or 0.
int save_folder_claim_cause();
// The claim as it stands now: `replaced` while a claim of ours finds the
// folder away.
save_folder_claim save_folder_state();
// Drops the claim (tests).
void release_save_folder();
// The folder the save files of `title` go to.
std::string save_folder_of(const char* title);
// Why `file` (a path without links at its end) must not be written by this
// program: it is one of the save files, slots or recovery copies of another
// save folder that another running program holds (reached through a link,
// say), which that program saves; empty when it is not. Before any claim
// (tests, tools) nothing is looked at.
std::string another_program_holds(const std::string& file);
// The same for a file of `title`'s save files, whether or not this run has
// claimed a folder (the start's check of the outputs, a differential run).
std::string another_program_holds(const std::string& file, const std::string& title);

// ---------------------------------------------------------------------------
// Crash-safe file transaction (transaction.cpp).

using persistence_kind = int32_t;
constexpr persistence_kind persistence_battery_ram = 0;
constexpr persistence_kind persistence_rtc_data = 1;
constexpr persistence_kind persistence_savestate = 2;
constexpr persistence_kind persistence_preferences = 3;  // the front end's runtime_prefs.ini

// Fault codes of the injector.
constexpr int32_t fault_none = 0;
constexpr int32_t fault_short_write = 1;
constexpr int32_t fault_full_disk = 2;
constexpr int32_t fault_interrupt_after_staging = 3;
constexpr int32_t fault_half_write = 4;

// The stage of a destination is its name extended by this suffix, beside it.
constexpr const char* staging_suffix = ".tmp-v1";

// Replaces `destination` with `size` bytes of `data` in one step, or leaves
// it exactly as it was and says why on standard error. The file replaced
// keeps its permissions and, where this process may give them, its owner
// and group (see create_stage); a file made anew has the umask's mode. A destination that is
// a symbolic link stands for the file it names (also one not there yet): that
// file is replaced in its own folder, the link stays, and the first save
// through each link says so to the player. A link that ends nowhere usable
// (a loop, something that is not a regular file, a folder that is missing or
// cannot be written) is refused, and so is a file that is a mount point (a
// file bound over the name), which no rename can replace. A transaction that
// runs out of memory fails as one that meets a full disk does, the file as
// it was and no stage left; it never throws.
bool write_file_transaction(const char* destination, const uint8_t* data, uint64_t size,
                            persistence_kind kind);
// Why the last transaction failed ("No space left on device"); empty after
// one that succeeded, and after `transaction_failure_reason_clear`.
const std::string& transaction_failure_reason();
// The file whose step failed in the last transaction: the destination (or
// the file its links name), or its stage beside it, which is written first;
// empty after one that succeeded, and after `transaction_failure_reason_clear`.
const std::string& transaction_failed_file();
void transaction_failure_reason_clear();
// A save that ran out of memory outside the transaction (building its
// name, say): the reason becomes the system's words for that.
void transaction_failed_for_memory();

// The file a write of a path replaces: the path itself, or the file at the
// end of its chain of links. A chain that reaches one of this program's own
// descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) ends there: the name
// stands for the descriptor, not for the file it holds.
struct write_target {
    std::string path;
    bool through_link = false;
    bool exists = false;     // something is there (not a link)
    bool regular = false;    // a regular file is there
    bool directory = false;  // a folder is there
    int descriptor = -1;     // the program's descriptor the name stands for, or -1
};
// False, with `why` set, when a chain of links cannot be followed.
bool resolve_write_target(const char* destination, write_target* target, std::string* why);
// Why write_file_transaction would refuse `destination` before writing
// anything (its links cannot be followed or end nowhere usable, or it is no
// regular file), or empty when it would try.
std::string write_target_problem(const char* destination);
// Why a save to `destination` cannot be written, found before it is tried:
// write_target_problem, else a stage beside the file it names cannot be
// made there (tried: a stage is created and removed again), or its name is
// held by something that is not a stage of this program (left as it is).
// Empty when a save can be written. `cause` (may be null) gets the system's
// error when a cause of the system is behind the problem (descriptors used
// up, permissions, a read-only file system), else 0: the name's own doing.
std::string save_target_problem(const char* destination, int* cause = nullptr);

// Where a staged replacement stopped.
enum class staging_outcome { replaced, not_opened, not_written, interrupted, not_replaced };

// The step of a staged write that failed: the write itself, flushing it to
// the disk (a full disk often shows only here, as the written bytes were
// buffered), the check of its size on disk, or closing it.
enum class staging_step { none, write, flush, size, close };

// What a staged replacement wrote (for a failed size check: the size found on
// disk), the step that failed, and the system's error of that step (0 when
// none was reported, as for a short write of an injected fault).
struct staging_report {
    uint64_t written = 0;
    int error = 0;
    staging_step failed = staging_step::none;
};

// The steps of the transaction after the full-disk fault, without messages:
// writes `size` bytes of `data` to `staged` under `fault`, commits them to the
// disk, checks the size on disk and renames the stage over `destination`.
// Every failure after the open removes the stage, except the injected
// interruption, which leaves it.
staging_outcome stage_and_replace(const char* staged, const char* destination, const uint8_t* data,
                                  uint64_t size, int32_t fault, staging_report* report);

// The file a stage was created as, so that a name taken over by another
// writer of the same destination is never renamed or removed as ours.
struct stage_identity {
    dev_t device = 0;
    ino_t inode = 0;
};

bool flush_and_commit(FILE* file);
bool replace_file_atomically(const char* staged, const char* destination);
const char* persistence_kind_name(persistence_kind kind);
int32_t take_injected_fault(persistence_kind kind);
void arm_persistence_fault(persistence_kind kind, int32_t code);
bool ensure_parent_directories(const char* path);
// The folder of a path ("." for a bare file name).
std::string folder_of(const std::string& path);

// Opens a file of outside input for reading without ever waiting on it: a
// pipe, a device or a folder at the name is refused. Null, with errno set
// (ENOENT for a missing file, EISDIR for a folder, EINVAL for anything else
// that is not a regular file) and the reason in `why`, on failure. `size`
// (may be null) gets the file's size.
FILE* open_regular_file(const char* path, std::string* why, uint64_t* size = nullptr);

// ---------------------------------------------------------------------------
// Output files of a run (output_files.cpp): the JSON snapshot, frame dumps,
// the input recording. Each is written through a stage beside the file, which
// replaces it only once complete, so a failed or killed run leaves the
// previous file as it was; the file keeps its permissions, owner and group
// as the saves' do. A link is followed to the file it names; a device
// or a pipe is written in place under the name given. A name of one of the
// program's own descriptors (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, or a link to one) is written through that descriptor: into
// what it holds, at its position and in its mode, so a file it holds is never
// replaced or truncated. Nothing is opened in a way that waits: a pipe with
// no reader is refused at once.

// How a run writes an output: replaced whole through a stage, or opened and
// written where it stands (the traces, the audio debug files, the log).
enum class output_write { staged, in_place };

// Why a run could not write an output at `path`, or empty when it can: the
// path names a folder, its folder is missing, is no folder or cannot be
// written, or its links cannot be followed, or it is a pipe that nothing
// reads from, a descriptor of the program that is not open for writing, a
// name longer than its file system takes, or (staged) its stage's name is
// taken by something that is not a file. Checked before a run starts; the
// writing end of a pipe that has a reader is held open until the run opens
// that output, so the reader stays connected.
std::string output_target_problem(const char* path, output_write how = output_write::staged);
// Why the output at `path`, as its links and descriptors lead now, is a
// file of `title`'s save folder that another running program holds; empty
// when it is not (a device or a pipe never is), or when that folder is
// `own_folder`, the run's own save folder, whose files the run writes only
// while it holds it.
std::string output_in_held_save_folder(const char* path, const std::string& title,
                                       const std::string& own_folder = {});

// Removes the stage a killed run left of the staged output at `path`: only a
// regular file at the output's own stage name, saying so on standard error.
void remove_stale_output_stage(const char* path);

// Opens `path` for writing in place, without waiting: a regular file is
// created or emptied, a device or a pipe is opened as it stands (taking the
// end that output_target_problem held), a descriptor of the program is
// written through, and a pipe that nothing reads from is refused at once.
// Once open, writes wait as usual, until a stop signal (see
// open_guarded_stream). Null with errno set and the reason in `why`. For
// outputs that are not staged: traces, the audio debug files.
FILE* open_output_in_place(const char* path, std::string* why);
// The same, as a descriptor written as it stands (the log); -1 on failure.
int open_output_descriptor(const char* path, std::string* why);

// The stream of an output written in place, on `fd` (which it owns): a
// write that waits for its reader when a stop signal arrives gives up, and
// the output with it; later writes fail at once, the stream reports the
// error (EINTR) as any failed write, and standard error gets a line that
// names the output (`name`) and the signal. Null with errno set.
FILE* open_guarded_stream(int fd, const std::string& name);

// Puts standard output and standard error on such streams (once per
// process): a stop signal ends a write that waits there too.
void guard_standard_streams();

// Standard output and error now write into another file (the log): what
// was lost before is forgotten.
void standard_streams_reopened();

// Whether the program was started without standard output (1) or standard
// error (2): its number then holds /dev/null as a stand-in. False once the
// streams were reopened onto the log.
bool standard_stream_missing(int fd);

// Why lines written to standard output (fd 1) or standard error (fd 2) were
// lost: the error of the first write that failed, or the stop signal that
// ended a write waiting there. Empty when none was lost.
std::string standard_stream_loss(int fd);

// A signal as messages name it: "SIGTERM", "SIGXCPU"; "a signal" for a
// number that is none.
std::string signal_name(int signal_number);

// Whether `path` is written as it stands rather than replaced: it names a
// device or a pipe (through any links), or a descriptor of the program.
bool output_written_in_place(const char* path);

// Writes the whole output at once; false with the reason in `why`.
bool write_output_file(const char* path, const void* data, size_t size, std::string* why);

// An output written piece by piece through `file`; `output_stream_finish`
// puts it in place. A stage left by a killed run holds what was flushed.
struct output_stream {
    FILE* file = nullptr;
    std::string path;   // the file written (the end of a chain of links)
    std::string stage;  // empty when the file is written in place
    stage_identity identity;
};
// False with the reason, empty when memory ran out (the stream is then
// empty).
bool output_stream_open(output_stream* stream, const char* path, std::string* why);
// Flushes, commits and renames the stage over the file (or closes the device
// written in place). False with the reason, empty when memory ran out; the
// previous file then stays.
bool output_stream_finish(output_stream* stream, std::string* why);
// Closes the stream and removes its stage, leaving the file as it was (a
// device written in place is closed).
void output_stream_discard(output_stream* stream);

// ---------------------------------------------------------------------------
// Savestates (savestate.cpp, core_state.cpp).

constexpr uint32_t savestate_magic = 0x56534247;  // "GBSV"
constexpr uint32_t savestate_version = 9;
constexpr size_t savestate_header_size = 56;
constexpr size_t core_state_size = 1256;

struct core_state;

// Writes a savestate through the save transaction: only ever a regular file
// (a slot, say) is replaced.
bool savestate_save(machine_context* ctx, const char* path);
// The savestate a run writes at its end (--save-state-file): a device or a
// pipe at the path (/dev/null, a FIFO) and a descriptor of the program
// (/dev/stdout) are written as they stand, as every output of a run is;
// anything else as savestate_save.
bool savestate_save_output(machine_context* ctx, const char* path);
bool savestate_load(machine_context* ctx, const char* path);
// The savestate of the machine as it stands, in memory: the bytes a save
// writes. False when the sound unit's state cannot be taken; memory that
// runs out throws.
bool savestate_bytes(const machine_context* ctx, std::vector<uint8_t>* bytes);
// Reads and checks the savestate at `path` as savestate_load does, refusals
// said as there, without changing the machine.
bool savestate_check(const machine_context* ctx, const char* path);
// Why the last savestate_load or savestate_check refused its file, in words
// for the player ("it is 1000 bytes long instead of 245360"); empty after one
// that took it.
const std::string& savestate_refusal();
void capture_core_state(const machine_context* ctx, core_state* core);
void restore_core_state(machine_context* ctx, const core_state* core);
// The 64-bit FNV-1a hash of `size` bytes (offset basis 0xCBF29CE484222325,
// prime 0x100000001B3).
uint64_t fnv1a_64(const uint8_t* bytes, size_t size);
// The same hash carried on over `size` more bytes from `hash` (the hash of
// what came before; fnv1a_64(nullptr, 0) before anything).
uint64_t fnv1a_64_continue(uint64_t hash, const uint8_t* bytes, size_t size);
// The FNV-1a hash of the machine's cartridge image; 0 without one.
uint64_t rom_hash(const machine_context* ctx);
bool write_all(FILE* file, const void* data, size_t n);
bool read_all(FILE* file, void* buffer, size_t n);
