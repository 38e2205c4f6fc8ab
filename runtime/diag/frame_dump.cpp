// Frame hashes and PPM frame dumps.
#include <cstdio>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "persist/persist.h"

namespace {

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
    if (!file) return;
    std::fprintf(file, "P6\n%d %d\n255\n", int(width), int(height));
    std::vector<uint8_t> row(size_t(width) * 3);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* line = pixels + uint64_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            row[x * 3] = uint8_t(line[x] >> 16);
            row[x * 3 + 1] = uint8_t(line[x] >> 8);
            row[x * 3 + 2] = uint8_t(line[x]);
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    std::fclose(file);
    std::printf("[AUTO] Saved screenshot: %s\n", path.c_str());
}
