// Names as the system resolves them. A link's text is read from the folder
// the link really is in, and ".." after a link goes up from where the link
// leads, not from the folder of the name as it was written. Everything that
// follows a link, or asks whether two names are one file, goes through here,
// so that a file is never taken for another because of how its name is
// spelt.

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "persist/persist.h"
#include "persist/staging_internal.h"

namespace {

// The system's own limit on the links of one name (ELOOP past it).
constexpr int max_link_hops = 40;

// The parts of a name between its separators, empty ones dropped.
std::vector<std::string> parts_of(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        if (slash > start) parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The folder above `folder`, which has no links in it.
std::string folder_above(const std::string& folder) {
    const size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : folder.substr(0, slash);
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether `folder` (without links) is this process's descriptor folder:
// /proc/<pid>/fd, or /proc/<pid>/task/<tid>/fd of one of its threads.
bool is_descriptor_folder(const std::string& folder) {
    const std::string own = "/proc/" + std::to_string(getpid());
    if (folder == own + "/fd") return true;
    const std::string tasks = own + "/task/";
    if (folder.compare(0, tasks.size(), tasks) != 0) return false;
    const std::string rest = folder.substr(tasks.size());
    const size_t slash = rest.find('/');
    return slash != std::string::npos && all_digits(rest.substr(0, slash)) && rest.substr(slash) == "/fd";
}

// The descriptor number an entry of the descriptor folder names, or -1.
int descriptor_number(const std::string& name) {
    if (!all_digits(name) || name.size() > 9 || (name[0] == '0' && name.size() > 1)) return -1;
    return std::stoi(name);
}

// Walks `name` as the system does. With `missing_as_empty`, a folder that is
// not there is taken as an empty one (".." after it comes back out of it),
// as the names of test artefacts have always been read; without, the walk
// ends where the system's would.
bool walk_name(const char* name, bool missing_as_empty, resolved_name* resolved, std::string* why) {
    *resolved = resolved_name{};
    if (name == nullptr || name[0] == '\0') {
        *why = "no file named";
        return false;
    }
    std::string folder = "/";
    if (name[0] != '/') {
        char* here = getcwd(nullptr, 0);
        if (here == nullptr) {
            *why = "the current folder cannot be found (" + error_text(errno) + ")";
            return false;
        }
        folder = here;
        std::free(here);
    }
    // A name that ends in a separator names a folder: the system goes no
    // further when anything else is there.
    const std::string text(name);
    const bool names_folder = text.back() == '/';
    // The parts still to walk, the next one last.
    std::vector<std::string> pending = parts_of(text);
    std::reverse(pending.begin(), pending.end());
    int hops = 0;
    size_t missing_depth = 0;  // parts of `folder` that are not there (missing_as_empty)
    while (!pending.empty()) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            folder = folder_above(folder);
            if (missing_depth > 0) --missing_depth;
            continue;
        }
        const std::string candidate = file_in_folder(folder, part);
        if (missing_depth > 0) {
            folder = candidate;
            ++missing_depth;
            continue;
        }
        const int descriptor = is_descriptor_folder(folder) ? descriptor_number(part) : -1;
        if (pending.empty() && descriptor >= 0) {
            // The entry leads to the file the descriptor holds, which a write
            // under this name must neither replace nor truncate.
            resolved->path = candidate;
            resolved->descriptor = descriptor;
            resolved->exists = true;
            return true;
        }
        struct stat info {};
        const bool found = lstat(candidate.c_str(), &info) == 0;
        const int error = found ? 0 : errno;
        const bool goes_on = !pending.empty() || names_folder;
        if (!found && error == ENOENT && missing_as_empty) {
            folder = candidate;
            missing_depth = 1;
            continue;
        }
        if (!found || (goes_on && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode))) {
            // Nothing is there, it cannot be looked at, or it is no folder
            // and the name goes on: the system goes no further, and the rest
            // is kept as it stands, for the messages that say so.
            resolved->path = candidate;
            for (auto rest = pending.rbegin(); rest != pending.rend(); ++rest) resolved->path += "/" + *rest;
            if (names_folder) resolved->path += "/";
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            if (++hops > max_link_hops) {
                *why = "its links do not end (a loop?)";
                return false;
            }
            char target[PATH_MAX];
            const ssize_t length = readlink(candidate.c_str(), target, sizeof target);
            if (length <= 0 || static_cast<size_t>(length) == sizeof target) {
                *why = "its link '" + candidate + "' cannot be read (" +
                       error_text(length < 0 ? errno : length == 0 ? ENOENT : ENAMETOOLONG) + ")";
                return false;
            }
            const std::string leads_to(target, static_cast<size_t>(length));
            if (pending.empty()) resolved->through_link = true;
            std::vector<std::string> more = parts_of(leads_to);
            pending.insert(pending.end(), more.rbegin(), more.rend());
            if (leads_to[0] == '/') folder = "/";
            continue;
        }
        if (pending.empty()) {
            resolved->path = candidate;
            resolved->exists = true;
            resolved->info = info;
            return true;
        }
        folder = candidate;
    }
    // The name ends in a folder ("." or "..", or "/"), or in one not there.
    resolved->path = folder;
    resolved->exists = missing_depth == 0 && lstat(folder.c_str(), &resolved->info) == 0;
    return true;
}

}  // namespace

bool resolve_name(const char* name, resolved_name* resolved, std::string* why) {
    return walk_name(name, false, resolved, why);
}

std::string lexical_normal(const std::string& name) {
    if (name.empty()) return name;
    const bool absolute = name[0] == '/';
    std::vector<std::string> kept;
    // Whether the name ends in a separator: as written, or once a last "."
    // or a last part with its ".." is dropped ("a/." and "a/b/.." are "a/").
    bool ends_in_separator = name.back() == '/';
    const std::vector<std::string> parts = parts_of(name);
    if (parts.empty()) return name;  // separators alone ("/", "//") stay as written
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const bool last = i + 1 == parts.size();
        if (part == ".") {
            if (last) ends_in_separator = true;
        } else if (part != "..") {
            kept.push_back(part);
        } else if (!kept.empty() && kept.back() != "..") {
            kept.pop_back();
            if (last) ends_in_separator = true;
        } else if (!absolute) {
            kept.push_back(part);  // above the root there is nothing to go up to
        }
    }
    std::string normal = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) normal += '/';
        normal += kept[i];
    }
    if (!kept.empty() && ends_in_separator && kept.back() != "..") normal += '/';
    return normal.empty() ? std::string(".") : normal;
}

std::string artifact_name(const std::string& name) {
    if (name.empty()) return name;
    // The name as written, shortened where that leads to the same file: "."
    // parts dropped, and ".." with the part before it unless that part is a
    // link (whose ".." goes up from where it leads).
    const std::string normal = lexical_normal(name);
    resolved_name as_written;
    resolved_name shortened;
    std::string why;
    if (!walk_name(name.c_str(), true, &as_written, &why) || !walk_name(normal.c_str(), true, &shortened, &why) ||
        as_written.path == shortened.path) {
        return normal;
    }
    return as_written.path;
}

std::string tidy_name(const std::string& name) {
    if (name.empty()) return name;
    std::string tidy = name[0] == '/' ? "/" : "";
    for (const std::string& part : parts_of(name)) {
        if (part == ".") continue;
        if (!tidy.empty() && tidy.back() != '/') tidy += '/';
        tidy += part;
    }
    if (tidy.empty()) return ".";
    return tidy;
}

std::string file_in_folder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

std::string resolved_folder_name(const std::string& folder) {
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string result(real);
    std::free(real);
    return result;
}
