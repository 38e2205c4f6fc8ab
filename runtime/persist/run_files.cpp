// The files of a run, compared before it starts. Two names are one file
// when the system finds one file at both (the same device and inode), or,
// for a file not there yet, when both resolve to the same name in the same
// folder. Only a regular file holds what a write could destroy: a device, a
// pipe or a terminal is written as it stands, and a folder is refused by the
// checks of each output.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "persist/persist.h"

namespace {

// What a name stands for on disk: a file that is there, by its device and
// inode; one not there yet, by the device and inode of its folder and its
// name; one in a folder that is not there either, by its resolved path.
struct file_identity {
    enum class by { nothing, file, entry, path };
    by kind = by::nothing;  // nothing: nothing whose contents a write could lose
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
};

file_identity identity_of(const struct stat& info) {
    file_identity identity;
    if (S_ISREG(info.st_mode)) {
        identity.kind = file_identity::by::file;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
    return identity;
}

// A file not there yet at the resolved `path`.
file_identity identity_of(const std::string& path) {
    file_identity identity;
    struct stat folder {};
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &folder) == 0 &&
        S_ISDIR(folder.st_mode)) {
        identity.kind = file_identity::by::entry;
        identity.device = folder.st_dev;
        identity.inode = folder.st_ino;
        identity.name = path.substr(slash + 1);
    } else {
        identity.kind = file_identity::by::path;
        identity.name = path;
    }
    return identity;
}

bool known(const file_identity& identity) {
    return identity.kind != file_identity::by::nothing;
}

bool same(const file_identity& a, const file_identity& b) {
    return known(a) && a.kind == b.kind && a.device == b.device && a.inode == b.inode && a.name == b.name;
}

// A file of the run as the system finds it, and the stage it is written
// under when it is replaced.
struct placed_file {
    const run_file* file = nullptr;
    file_use use = file_use::read;
    file_identity itself;
    file_identity stage;
    std::string stage_name;
};

bool destroys(file_use use) {
    return use == file_use::emptied || use == file_use::replaced;
}

// A file read by the run and written into where it stands (through a
// descriptor, standard output or error): every line added changes what
// is read, a savestate or a script that then no longer loads.
bool writes_into_input(file_use a, file_use b) {
    return (a == file_use::read && b == file_use::appended) || (a == file_use::appended && b == file_use::read);
}

// The file a descriptor holds; a name of one is written through it, where
// it stands.
void place_descriptor(int descriptor, placed_file* placed) {
    struct stat info {};
    if (fstat(descriptor, &info) == 0) placed->itself = identity_of(info);
    placed->use = placed->file->use == file_use::read ? file_use::read : file_use::appended;
}

placed_file place(const run_file& file, bool streams_are_log) {
    placed_file placed;
    placed.file = &file;
    placed.use = file.use;
    if (file.descriptor >= 0) {
        place_descriptor(file.descriptor, &placed);
        return placed;
    }
    struct stat info {};
    if (!file.follows_link && lstat(file.name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        return placed;  // never written through: the link is all it touches
    }
    resolved_name resolved;
    std::string why;
    if (!resolve_name(file.name.c_str(), &resolved, &why)) {
        return placed;  // the checks of each file say why
    }
    if (resolved.descriptor >= 0) {
        // Once the log takes the place of standard output and error, an
        // output named by them goes into the log; the log itself goes where
        // they pointed when the program started.
        const bool into_log = streams_are_log && !file.log && (resolved.descriptor == 1 || resolved.descriptor == 2);
        if (!into_log) {
            place_descriptor(resolved.descriptor, &placed);
        }
        return placed;
    }
    if (resolved.exists) {
        placed.itself = identity_of(resolved.info);
    } else if (stat(file.name.c_str(), &info) == 0) {
        // The system finds something the walk does not (a link of /proc's
        // that names a pipe): what it finds is what is written.
        placed.itself = identity_of(info);
        return placed;
    } else {
        placed.itself = identity_of(resolved.path);
    }
    if (file.use == file_use::replaced && known(placed.itself)) {
        placed.stage_name = resolved.path + staging_suffix;
        placed.stage = lstat(placed.stage_name.c_str(), &info) == 0 ? identity_of(info)
                                                                     : identity_of(placed.stage_name);
    }
    return placed;
}

// How a message names a file of the run: an option and its value, a
// standard stream, or one of the run's own files with its path.
std::string named(const run_file& file) {
    if (file.descriptor >= 0) return file.what;
    return file.what + " '" + (file.shown.empty() ? file.name : file.shown) + "'";
}

// The same, as the file the other one is.
std::string file_of(const run_file& file) {
    if (file.descriptor >= 0) return "the file " + file.what + " writes into";
    return file.requested ? "the file of " + named(file) : named(file);
}

std::string refusal_of(const run_file& file) {
    const char* verb = !file.requested ? "Cannot use " : file.use == file_use::read ? "Cannot read " : "Cannot write ";
    return verb + named(file) + ": ";
}

// Why `later` cannot be what the run makes of it beside `earlier`, or
// empty. Two savestate files may be one (a savestate loaded and saved
// again, or written to a slot), as long as neither is written where it
// stands: a savestate added to another through a descriptor damages it.
std::string clash_of(const placed_file& earlier, const placed_file& later) {
    const run_file& a = *earlier.file;
    const run_file& b = *later.file;
    const bool one_savestate = a.savestate && b.savestate && same(earlier.itself, later.itself) &&
                               earlier.use != file_use::appended && later.use != file_use::appended;
    if (one_savestate) return {};
    if (same(earlier.itself, later.itself) && (destroys(earlier.use) || destroys(later.use) ||
                                               writes_into_input(earlier.use, later.use))) {
        return "it is " + file_of(a);
    }
    if (same(later.stage, earlier.itself)) {
        return "it is written under '" + later.stage_name + "' until it is complete, which is " + file_of(a);
    }
    if (same(earlier.stage, later.itself)) {
        return "it is the name " + named(a) + " is written under until it is complete ('" + earlier.stage_name +
               "')";
    }
    if (same(earlier.stage, later.stage)) {
        return "it is written under '" + later.stage_name + "' until it is complete, as " + named(a) + " is";
    }
    return {};
}

}  // namespace

run_file_clash find_run_file_clash(const std::vector<run_file>& files, bool streams_are_log) {
    std::vector<placed_file> placed;
    placed.reserve(files.size());
    for (const run_file& file : files) placed.push_back(place(file, streams_are_log));
    for (size_t later = 1; later < placed.size(); ++later) {
        for (size_t earlier = 0; earlier < later; ++earlier) {
            // Of an input and what writes into it, the writer is refused.
            const bool writer_first =
                placed[earlier].use == file_use::appended && placed[later].use == file_use::read;
            const size_t refused = writer_first ? earlier : later;
            const size_t other = writer_first ? later : earlier;
            const std::string why = clash_of(placed[other], placed[refused]);
            if (!why.empty()) {
                return {refusal_of(files[refused]) + why, &files[refused], &files[other]};
            }
        }
    }
    return {};
}

bool descriptor_writes_into(int fd, const std::vector<run_file>& files) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    const file_identity stream = identity_of(info);
    for (const run_file& file : files) {
        if (file.descriptor >= 0) continue;
        const placed_file placed = place(file, false);
        const bool changed_by_lines = destroys(placed.use) || placed.use == file_use::read;
        if (changed_by_lines && (same(stream, placed.itself) || same(stream, placed.stage))) return true;
    }
    return false;
}

namespace {

// The run's own files (its saves, their recovery copies, the slots, the lock
// file, the preferences) and its inputs, kept from the start for the checks
// of outputs written later and of stages removed.
std::vector<run_file> kept_files;
// The file each of the run's own files named at the start, as the system
// resolved its name then (empty when it could not be resolved).
std::vector<std::string> kept_start_paths;
// The title the run's save files are named after.
std::string kept_title;

std::string resolved_path_of(const std::string& name) {
    resolved_name resolved;
    std::string why;
    return resolve_name(name.c_str(), &resolved, &why) && resolved.descriptor < 0 ? resolved.path : std::string();
}

}  // namespace

void keep_run_files(const std::vector<run_file>& files, const char* title) {
    kept_title = title != nullptr ? title : "";
    kept_files.clear();
    kept_start_paths.clear();
    for (const run_file& file : files) {
        if (file.descriptor < 0 && (!file.requested || file.use == file_use::read)) {
            kept_files.push_back(file);
            kept_start_paths.push_back(resolved_path_of(file.name));
        }
    }
}

std::string run_file_clash_now(const char* path, file_use use, bool savestate) {
    run_file output;
    output.name = path != nullptr ? path : "";
    output.use = use;
    output.requested = true;
    output.savestate = savestate;
    const placed_file now = place(output, false);
    for (const run_file& file : kept_files) {
        const std::string why = clash_of(place(file, false), now);
        if (!why.empty()) return why;
    }
    return {};
}

std::string held_folder_clash_now(const char* path) {
    return path != nullptr && !kept_title.empty() ? output_in_held_save_folder(path, kept_title) : std::string();
}

std::string own_file_clash_now(const char* name, bool savestate) {
    return name != nullptr ? own_file_clash_now(name, name, savestate) : std::string();
}

std::string own_file_clash_now(const char* name, const std::string& written, bool savestate) {
    if (name == nullptr || kept_files.empty()) return {};
    const std::string now = resolved_path_of(written);
    if (now.empty()) return {};  // the write says why it cannot follow the name
    size_t self = kept_files.size();
    for (size_t i = 0; i < kept_files.size(); ++i) {
        if (kept_files[i].name == name) self = i;
    }
    // Its name leads where it led at the start: the file is its own, which
    // the start found none of the others to be (a link made since at
    // another file's name, to this one, changes nothing of that).
    if (self < kept_files.size() && kept_start_paths[self] == now) return {};
    run_file output;
    output.name = now;
    output.use = file_use::replaced;
    output.requested = true;
    output.savestate = savestate;
    const placed_file placed = place(output, false);
    for (size_t i = 0; i < kept_files.size(); ++i) {
        if (i == self) continue;
        const std::string why = clash_of(place(kept_files[i], false), placed);
        if (!why.empty()) return why;
    }
    return {};
}

std::string descriptor_clash_now(int fd, file_use use) {
    struct stat info {};
    if (kept_files.empty() || fstat(fd, &info) != 0) return {};
    run_file output;
    output.use = use;
    output.requested = true;
    placed_file opened;
    opened.file = &output;
    opened.use = use;
    opened.itself = identity_of(info);
    for (const run_file& file : kept_files) {
        const std::string why = clash_of(place(file, false), opened);
        if (!why.empty()) return why;
    }
    return {};
}

namespace {

// Whether `path`, as the system finds it, is one of `files`.
bool names_one_of(const char* path, const std::vector<run_file>& files) {
    run_file named_file;
    named_file.name = path != nullptr ? path : "";
    const file_identity wanted = place(named_file, false).itself;
    for (const run_file& file : files) {
        if (same(place(file, false).itself, wanted)) return true;
    }
    return false;
}

}  // namespace

bool is_kept_run_file(const char* path) {
    return names_one_of(path, kept_files);
}

bool names_save_folder_file(const char* path, const char* title) {
    return names_one_of(path, save_folder_files(title));
}
