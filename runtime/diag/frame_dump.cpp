// Frame hashes and PPM frame dumps.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/notice.h"
#include "diag/diag.h"
#include "persist/persist.h"

// Turns pixel buffers into frame hashes on stdout and PPM files, and works out which dump files a
// run may write or has left behind. Frame lists are parsed from comma-separated text into two
// shared lists, and the names of the dumps are built from a shared prefix. Writing a dump notes
// its frame number, and the check for unreached frames later compares a list with those notes, so
// it gives its answer only after the dumps are made. Searches of the folder take names apart by
// the same patterns that build them, so the two sides must change together.
frame_dump_list dump_frame_list = {};
frame_dump_list dump_present_frame_list = {};
std::string screenshot_prefix = "screenshot";

namespace {

// Presented frames are counted in a signed 32-bit number.
constexpr uint64_t largest_frame_number = INT32_MAX;

// The frame numbers a dump was made of, for the frames a run never reached:
// only frames of the two lists are dumped, so both fit, and noting one asks
// for no memory.
int32_t dumped_frames[2 * frame_dump_list_capacity];
size_t dumped_frame_count = 0;

// Notes each number once, since a frame may be dumped several times, for example once for each
// present. When the array is full, further numbers are dropped rather than written past its end.
void note_dumped(int32_t frame) {
    int32_t* end = dumped_frames + dumped_frame_count;
    if (std::find(dumped_frames, end, frame) == end && dumped_frame_count < std::size(dumped_frames)) {
        dumped_frames[dumped_frame_count++] = frame;
    }
}

bool was_dumped(int32_t frame) {
    int32_t* end = dumped_frames + dumped_frame_count;
    return std::find(dumped_frames, end, frame) != end;
}

// One frame number: decimal digits alone, at most `largest_frame_number`.
bool read_frame_number(const std::string& token, int32_t* frame) {
    uint64_t value = 0;
    // The range is checked on the 64-bit value before it is narrowed: 2147483647 is accepted,
    // while 2147483648 is refused instead of turning negative.
    if (!parse_u64_decimal(token.c_str(), &value) || value > largest_frame_number) return false;
    *frame = int32_t(value);
    return true;
}

// The PPM file: header, then the rows as RGB triples.
std::string ppm_bytes(const uint32_t* pixels, uint32_t width, uint32_t height) {
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.reserve(out.size() + size_t(width) * height * 3);
    // The product is taken in 64 bits so it cannot wrap. Bits 16 to 23 go out first and the top
    // byte is left out: 0xFF102030 becomes the bytes 10 20 30.
    for (uint64_t i = 0; i < uint64_t(width) * height; ++i) {
        out.push_back(char(uint8_t(pixels[i] >> 16)));
        out.push_back(char(uint8_t(pixels[i] >> 8)));
        out.push_back(char(uint8_t(pixels[i])));
    }
    return out;
}

// h = h * 33 ^ pixel over all pixels in storage order, alpha included.
uint32_t frame_hash(const uint32_t* pixels, uint64_t count) {
    uint32_t h = 0;
    // The result depends on pixel order and wraps at 32 bits. For the pixels 1 and 2, h becomes 0
    // * 33 ^ 1 = 1, then 1 * 33 ^ 2 = 35.
    for (uint64_t i = 0; i < count; ++i) h = (h * 33u) ^ pixels[i];
    return h;
}

}  // namespace

namespace {

// A dump that ran out of memory fails as a failed write does; the file
// there stays as it was.
void dump_failed_for_memory(const char* file_name) {
    std::fprintf(stderr, "[AUTO] Failed to save screenshot: %s (%s)\n", file_name, memory_short_text());
    note_output_failure();
}

}  // namespace

void write_frame_ppm(const char* file_name, const uint32_t* pixels, uint32_t width, uint32_t height,
                     int32_t frame) {
    // Noted before anything can fail: a frame whose write fails was still reached, and its failure
    // is reported separately.
    note_dumped(frame);
    uint64_t count = uint64_t(width) * height;
    // The hash is printed even when no file can be saved; without pixels it is shown as 00000000
    // and no file is written.
    std::printf("[AUTO] Frame %d hash: %08X\n", frame, pixels ? frame_hash(pixels, count) : 0u);
    if (!pixels) return;
    try {
        std::string path = resolve_artifact_path(file_name, "artifacts");
        if (path.empty()) {  // resolve_artifact_path has said why
            note_output_failure();
            return;
        }
        const std::string ppm = ppm_bytes(pixels, width, height);
        std::string why;
        if (write_output_file(path.c_str(), ppm.data(), ppm.size(), &why)) {
            std::printf("[AUTO] Saved screenshot: %s\n", path.c_str());
        } else {
            std::fprintf(stderr, "[AUTO] Failed to save screenshot: %s (%s)\n", path.c_str(), why.c_str());
            note_output_failure();
        }
    } catch (const std::bad_alloc&) {
        dump_failed_for_memory(file_name);
    }
}

void write_frame_dump(const uint32_t* pixels, uint32_t width, uint32_t height, int32_t frame,
                      const uint64_t* present) {
    std::string name;
    try {
        name = present == nullptr ? frame_dump_name(screenshot_prefix, frame)
                                  : present_dump_name(screenshot_prefix, frame, *present);
    } catch (const std::bad_alloc&) {
        // The name could not be built, so write_frame_ppm is not reached and the frame has to be
        // noted here. Otherwise it would also count as one the run never reached.
        note_dumped(frame);
        std::fprintf(stderr, "[AUTO] Failed to save the dump of frame %d: %s\n", frame, memory_short_text());
        note_output_failure();
        return;
    }
    write_frame_ppm(name.c_str(), pixels, width, height, frame);
}

// Parses into a local list and copies it out only on success, so a bad text leaves *list
// untouched. A null or empty text gives an empty list.
bool parse_frame_list(const char* text, frame_dump_list* list, std::string* problem) {
    frame_dump_list parsed{};
    const std::string all(text ? text : "");
    size_t start = 0;
    // After the last token, start is one past the size and the loop ends. With "7," start equals
    // the size after the comma, so the empty token behind it is still read instead of being
    // ignored.
    while (!all.empty() && start <= all.size()) {
        size_t comma = all.find(',', start);
        size_t end = comma == std::string::npos ? all.size() : comma;
        std::string token = all.substr(start, end - start);
        // Checked before the token is parsed, because the number is written straight into
        // frames[count].
        if (parsed.count == frame_dump_list_capacity) {
            *problem = "more than " + std::to_string(frame_dump_list_capacity) + " frames";
            return false;
        }
        if (!read_frame_number(token, &parsed.frames[parsed.count])) {
            *problem = "'" + token + "' is not a frame number (0 to " + std::to_string(largest_frame_number) + ")";
            return false;
        }
        parsed.count += 1;
        start = end + 1;
    }
    *list = parsed;
    return true;
}

// Null means no request: the list stays as it is and the call succeeds. The parser's explanation
// is dropped here, so a caller that wants it must call parse_frame_list itself.
bool set_dump_frames(const char* text) {
    std::string bad;
    return !text || parse_frame_list(text, &dump_frame_list, &bad);
}

bool set_dump_present_frames(const char* text) {
    std::string bad;
    return !text || parse_frame_list(text, &dump_present_frame_list, &bad);
}

void set_screenshot_prefix(const char* prefix) {
    if (prefix) screenshot_prefix = prefix;
}

// Five digits is a minimum width: with the prefix "screenshot", frame 42 gives
// "screenshot_00042.ppm" and frame 123456 keeps all six digits.
std::string frame_dump_name(const std::string& prefix, int32_t frame) {
    char name[32];
    std::snprintf(name, sizeof name, "_%05d.ppm", frame);
    return prefix + name;
}

// Frame 42 at present 43 gives "_guest_00042_present_000043.ppm" after the prefix. The present
// number keeps dumps of the same frame apart.
std::string present_dump_name(const std::string& prefix, int32_t frame, uint64_t present) {
    char name[64];
    std::snprintf(name, sizeof name, "_guest_%05d_present_%06llu.ppm", frame, static_cast<unsigned long long>(present));
    return prefix + name;
}

namespace {

bool all_digits(const std::string& text, size_t at_least) {
    return text.size() >= at_least && text.find_first_not_of("0123456789") == std::string::npos;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The files in the folder of the dumps of `prefix` whose names (or whose
// names without the stage suffix, when `stages`) `is_dump` takes, by the
// names the dumps write. `is_dump` gets the part of the name after the
// prefix's own part and "_", before ".ppm".
template <typename Matcher>
std::vector<std::string> dumps_there(const std::string& prefix, bool stages, Matcher is_dump) {
    std::vector<std::string> found;
    const std::string sample = resolve_artifact_path(frame_dump_name(prefix, 0).c_str(), "artifacts");
    const std::filesystem::path folder = std::filesystem::path(sample).parent_path();
    const std::string name = std::filesystem::path(sample).filename().string();
    // Cutting the digits and extension off the name for frame 0 leaves the prefix's file name part
    // and "_", such as "screenshot_". This relies on frame_dump_name padding 0 to exactly five
    // digits.
    const std::string stem = name.substr(0, name.size() - std::strlen("00000.ppm"));
    std::error_code error;
    // A folder that cannot be opened gives an end iterator, so nothing is found.
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, error)) {
        std::string there = entry.path().filename().string();
        if (ends_with(there, staging_suffix)) {
            // The suffix is cut off, so a stage is returned under the name of its finished file.
            // Without `stages`, a dump that has both appears twice.
            there.resize(there.size() - std::strlen(staging_suffix));
        } else if (stages) {
            continue;
        }
        // The length test keeps the subtraction below from wrapping. For "screenshot_00042.ppm"
        // the stem takes 11 characters and the extension 4, which leaves the 5 of "00042".
        if (there.size() < stem.size() + 4 || there.compare(0, stem.size(), stem) != 0 || !ends_with(there, ".ppm")) {
            continue;
        }
        if (is_dump(there.substr(stem.size(), there.size() - stem.size() - 4))) {
            found.push_back((folder / there).string());
        }
    }
    return found;
}

// The part of a present dump's name after the prefix: "guest_%05d_present_%06llu".
bool present_dump_part(const std::string& part, std::string* frame) {
    const std::string guest = "guest_";
    const std::string present = "_present_";
    const size_t middle = part.find(present);
    if (part.compare(0, guest.size(), guest) != 0 || middle == std::string::npos) return false;
    *frame = part.substr(guest.size(), middle - guest.size());
    // The digit counts are lower bounds, matching the padding in present_dump_name, which longer
    // numbers exceed.
    return all_digits(*frame, 5) && all_digits(part.substr(middle + present.size()), 6);
}

// The present dumps of `frame` that are in their folder already (or whose
// stage is).
void add_present_dumps_there(const std::string& prefix, int32_t frame, std::vector<std::string>* outputs) {
    // Compared as text with the same padding the names use, so frame 42 matches "00042" only.
    char number[16];
    std::snprintf(number, sizeof number, "%05d", frame);
    for (std::string& dump : dumps_there(prefix, false, [&](const std::string& part) {
             std::string found;
             return present_dump_part(part, &found) && found == number;
         })) {
        outputs->push_back(std::move(dump));
    }
}

}  // namespace

std::vector<std::string> frame_dump_outputs(const std::string& prefix, const frame_dump_list& frames,
                                            const frame_dump_list& present_frames) {
    std::vector<std::string> outputs;
    for (int32_t i = 0; i < frames.count; ++i) {
        outputs.push_back(resolve_artifact_path(frame_dump_name(prefix, frames.frames[i]).c_str(), "artifacts"));
    }
    for (int32_t i = 0; i < present_frames.count; ++i) {
        const int32_t frame = present_frames.frames[i];
        // The number of a present is known only when its dump is written, so one name is listed
        // with the frame's own number, and with 1 for frame 0. Dumps already in the folder under
        // other present numbers are added after it.
        const uint64_t first_present = frame > 0 ? uint64_t(frame) : 1;
        outputs.push_back(
            resolve_artifact_path(present_dump_name(prefix, frame, first_present).c_str(), "artifacts"));
        add_present_dumps_there(prefix, frame, &outputs);
    }
    // Each file once, in the order found.
    std::vector<std::string> once;
    std::set<std::string> seen;
    for (std::string& output : outputs) {
        // The set keeps its own copy, so moving the string out afterwards does not disturb later
        // comparisons.
        if (seen.insert(output).second) once.push_back(std::move(output));
    }
    return once;
}

// Keeps the order of the list and names a repeated frame once: for 5, 9, 5 with only 9 dumped, the
// result is just 5.
std::vector<int32_t> frames_not_dumped(const frame_dump_list& list) {
    std::vector<int32_t> missing;
    for (int32_t i = 0; i < list.count; ++i) {
        const int32_t frame = list.frames[i];
        if (!was_dumped(frame) && std::find(missing.begin(), missing.end(), frame) == missing.end()) {
            missing.push_back(frame);
        }
    }
    return missing;
}

bool frame_list_contains(const int32_t* numbers, int32_t count, int32_t frame) {
    for (int32_t i = 0; i < count; ++i) {
        if (numbers[i] == frame) return true;
    }
    return false;
}

// Takes both kinds of dump name, for any frame, and returns the finished files' names rather than
// those of the stages.
std::vector<std::string> frame_dump_stages_there(const std::string& prefix) {
    return dumps_there(prefix, true, [](const std::string& part) {
        std::string frame;
        return all_digits(part, 5) || present_dump_part(part, &frame);
    });
}
