// Fuzz target for the battery RAM and clock file readers. The input is
// stored as both the ".sav" and the ".rtc" file of a clock cartridge and
// loaded the way a start-up loads them, including the offline catch-up; the
// last eight bytes of the input, when there are that many, are the wall
// clock.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "persist/persist.h"

namespace {

std::string save_dir;

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file != nullptr) {
        fwrite(data, 1, size, file);
        fclose(file);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    save_dir = "/tmp/pq-fuzz-files-" + std::to_string(getpid());
    std::filesystem::create_directories(save_dir);
    set_save_directory(save_dir.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The record decoder on its own, then the whole load path.
    if (size >= rtc_record_size) {
        rtc_persisted_state state;
        decode_rtc_record(data, &state, nullptr);
    }
    write_file(save_dir + "/Fuzz.sav", data, size);
    write_file(save_dir + "/Fuzz.rtc", data, size);

    runtime_config config;
    runtime_config_defaults(&config);
    config.audio_enabled = 0;
    if (size >= 8) {
        config.rtc_time_override = 1;
        config.rtc_unix_time = get_le_u64(data + size - 8);
    }
    machine_context* ctx = context_create(&config);
    if (ctx == nullptr) {
        return 0;
    }
    context_set_title(ctx, "Fuzz");
    ctx->host_callbacks.battery_load = load_battery_file;
    ctx->host_callbacks.rtc_load = load_rtc_file;
    std::vector<uint8_t> image(0x8000, 0);
    image[0x147] = 0x10;  // MBC3 + timer + RAM + battery
    image[0x149] = 0x02;  // 8 KiB of cartridge RAM
    context_load_rom(ctx, image.data(), image.size());
    rtc_advance_cycles(ctx, 0xFFFFFFFFu);
    context_destroy(ctx);
    return 0;
}
