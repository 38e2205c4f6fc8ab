// Frame hashes and PPM frame dumps.
#include <cctype>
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

// Unsigned 32-bit decimal as strtoul reads it: blanks, a sign, digits up to
// the first other character; a magnitude beyond 32 bits saturates; "-"
// negates modulo 2^32.
uint32_t read_frame_number(const char* piece) {
    while (std::isspace(static_cast<unsigned char>(*piece))) ++piece;
    bool negative = *piece == '-';
    if (*piece == '+' || *piece == '-') ++piece;
    uint64_t magnitude = 0;
    for (; *piece >= '0' && *piece <= '9'; ++piece) {
        magnitude = magnitude * 10 + uint64_t(*piece - '0');
        if (magnitude > UINT32_MAX) return UINT32_MAX;
    }
    uint32_t value = uint32_t(magnitude);
    return negative ? uint32_t(0u - value) : value;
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
    if (!pixels || path.empty()) return;
    FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fprintf(file, "P6\n%d %d\n255\n", int(width), int(height)) > 0 &&
                   write_ppm_rows(file, pixels, width, height);
    if (file && std::fclose(file) != 0) written = false;
    if (written) {
        std::printf("[AUTO] Saved screenshot: %s\n", path.c_str());
    } else {
        std::fprintf(stderr, "[AUTO] Failed to save screenshot: %s\n", path.c_str());
    }
}

void parse_frame_list(const char* text, frame_dump_list* list) {
    list->count = 0;
    std::string copy(text);
    size_t start = 0;
    while (start <= copy.size() && list->count < frame_dump_list_capacity) {
        size_t comma = copy.find(',', start);
        size_t end = comma == std::string::npos ? copy.size() : comma;
        if (end > start) {
            std::string piece = copy.substr(start, end - start);
            list->frames[list->count++] = int32_t(read_frame_number(piece.c_str()));
        }
        start = end + 1;
    }
}

void set_dump_frames(const char* text) {
    if (text) parse_frame_list(text, &dump_frame_list);
}

void set_dump_present_frames(const char* text) {
    if (text) parse_frame_list(text, &dump_present_frame_list);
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
