// Frame hashes and PPM frame dumps.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "persist/persist.h"

frame_dump_list dump_frame_list = {};
frame_dump_list dump_present_frame_list = {};
std::string screenshot_prefix = "screenshot";

namespace {

// Presented frames are counted in a signed 32-bit number.
constexpr uint64_t largest_frame_number = INT32_MAX;

// One frame number: decimal digits alone, at most `largest_frame_number`.
bool read_frame_number(const std::string& token, int32_t* frame) {
    uint64_t value = 0;
    if (!parse_u64_decimal(token.c_str(), &value) || value > largest_frame_number) return false;
    *frame = int32_t(value);
    return true;
}

// Writes the rows as RGB triples; false when a write fails.
bool write_ppm_rows(FILE* file, const uint32_t* pixels, uint32_t width, uint32_t height) {
    std::vector<uint8_t> row(size_t(width) * 3);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* line = pixels + uint64_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            row[x * 3] = uint8_t(line[x] >> 16);
            row[x * 3 + 1] = uint8_t(line[x] >> 8);
            row[x * 3 + 2] = uint8_t(line[x]);
        }
        if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) return false;
    }
    return true;
}

// h = h * 33 ^ pixel over all pixels in storage order, alpha included.
uint32_t frame_hash(const uint32_t* pixels, uint64_t count) {
    uint32_t h = 0;
    for (uint64_t i = 0; i < count; ++i) h = (h * 33u) ^ pixels[i];
    return h;
}

}  // namespace

void write_frame_ppm(const char* file_name, const uint32_t* pixels, uint32_t width, uint32_t height,
                     int32_t frame) {
    std::string path = resolve_artifact_path(file_name, "artifacts");
    uint64_t count = uint64_t(width) * height;
    std::printf("[AUTO] Frame %d hash: %08X\n", frame, pixels ? frame_hash(pixels, count) : 0u);
    if (!pixels) return;
    if (path.empty()) {  // resolve_artifact_path has said why
        note_output_failure();
        return;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fprintf(file, "P6\n%d %d\n255\n", int(width), int(height)) > 0 &&
                   write_ppm_rows(file, pixels, width, height);
    if (file && std::fclose(file) != 0) written = false;
    if (written) {
        std::printf("[AUTO] Saved screenshot: %s\n", path.c_str());
    } else {
        std::fprintf(stderr, "[AUTO] Failed to save screenshot: %s\n", path.c_str());
        note_output_failure();
    }
}

bool parse_frame_list(const char* text, frame_dump_list* list, std::string* problem) {
    frame_dump_list parsed{};
    const std::string all(text ? text : "");
    size_t start = 0;
    while (!all.empty() && start <= all.size()) {
        size_t comma = all.find(',', start);
        size_t end = comma == std::string::npos ? all.size() : comma;
        std::string token = all.substr(start, end - start);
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

bool frame_list_contains(const int32_t* numbers, int32_t count, int32_t frame) {
    for (int32_t i = 0; i < count; ++i) {
        if (numbers[i] == frame) return true;
    }
    return false;
}
