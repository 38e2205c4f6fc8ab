// Fuzz target for the battery RAM and clock files: the record decoder, the
// load at attach time (save id, legacy title fallback, rejection, recovery
// copies, the offline catch-up of the clock) and the save at the end, each
// with the files the input describes.
//
// Input: a flag byte, eight bytes of wall-clock time (0: none), a 40-byte
// clock record, then the battery RAM. Flags: 0x01 a ".sav" file, 0x02 a
// ".rtc" file, 0x04 both under the legacy title instead of the save id,
// 0x08 recovery copies too (the second half of the battery RAM), 0x10
// ignore the stored clock, 0x20 sizes as given (otherwise the battery RAM is
// cut or padded to the cartridge's 32 KiB), 0x40 save at the end and load
// again, 0x80 a cartridge without a clock (MBC5) instead of MBC3 + timer.
//
// Seeds: PQ_FUZZ_WRITE_SEED=<dir> fuzz_persist_files writes inputs built
// from files the runtime's own save wrote, and exits.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "persist/persist.h"

namespace {

constexpr size_t header_bytes = 1 + 8 + rtc_record_size;
constexpr uint64_t eram_bytes = 32768;
constexpr uint64_t seed_ram_bytes = 512;  // what the seeds' session wrote; the rest stays zero
constexpr const char* save_id = "Fuzz";
constexpr const char* legacy_title = "FUZZGAME";  // the image's header title

enum input_flag : uint8_t {
    has_sav = 0x01,
    has_rtc = 0x02,
    under_legacy = 0x04,
    has_recovery = 0x08,
    ignore_clock = 0x10,
    sizes_as_given = 0x20,
    save_and_reload = 0x40,
    no_clock_cartridge = 0x80,
};

std::string save_dir;

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file != nullptr) {
        if (size > 0) fwrite(data, 1, size, file);
        fclose(file);
    }
}

std::string file_for(const char* name, const char* extension) {
    return save_dir + "/" + name + extension;
}

std::vector<uint8_t> image_for(uint8_t flags) {
    std::vector<uint8_t> image(0x8000, 0);
    std::memcpy(image.data() + 0x134, legacy_title, std::strlen(legacy_title));
    image[0x147] = (flags & no_clock_cartridge) ? 0x1B : 0x10;  // MBC5 + RAM + battery, MBC3 + timer + RAM + battery
    image[0x149] = 0x03;                                         // 32 KiB of cartridge RAM
    return image;
}

// A context as the program makes one: title, file-backed host slots, image.
machine_context* attach(uint8_t flags, uint64_t wall_clock) {
    runtime_config config;
    runtime_config_defaults(&config);
    config.audio_enabled = 0;
    config.ignore_rtc_persistence = (flags & ignore_clock) ? 1 : 0;
    if (wall_clock != 0) {
        config.rtc_time_override = 1;
        config.rtc_unix_time = wall_clock;
    }
    machine_context* ctx = context_create(&config);
    if (ctx == nullptr) return nullptr;
    context_set_title(ctx, save_id);
    ctx->host_callbacks.battery_load = load_battery_file;
    ctx->host_callbacks.battery_save = save_battery_file;
    ctx->host_callbacks.rtc_load = load_rtc_file;
    ctx->host_callbacks.rtc_save = save_rtc_file;
    const std::vector<uint8_t> image = image_for(flags);
    context_load_rom(ctx, image.data(), image.size());
    return ctx;
}

void remove_files() {
    for (const char* name : {save_id, legacy_title, "Fuzz.recovered"}) {
        std::remove(file_for(name, ".sav").c_str());
        std::remove(file_for(name, ".rtc").c_str());
    }
}

// Packs the files of the save folder into an input with `flags`.
std::vector<uint8_t> pack(uint8_t flags, uint64_t wall_clock, const std::vector<uint8_t>& record,
                          const std::vector<uint8_t>& ram) {
    std::vector<uint8_t> input(header_bytes, 0);
    input[0] = flags;
    put_le_u64(input.data() + 1, wall_clock);
    std::memcpy(input.data() + 9, record.data(), std::min(record.size(), rtc_record_size));
    input.insert(input.end(), ram.begin(), ram.end());
    return input;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    int c = 0;
    while ((c = fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(file);
    return bytes;
}

// Seeds from the runtime's own save: a session with a running clock, saved,
// packed with several flag sets; then the known bad cases.
void write_seeds(const char* directory) {
    std::filesystem::create_directories(directory);
    remove_files();
    machine_context* ctx = attach(0, 1700000000);
    if (ctx == nullptr) exit(1);
    for (uint64_t i = 0; i < seed_ram_bytes; ++i) ctx->eram[i] = static_cast<uint8_t>(i * 13 + 1);
    rtc_advance_seconds(ctx, 90061);  // a day, an hour, a minute and a second
    context_destroy(ctx);
    std::vector<uint8_t> ram = read_file(file_for(save_id, ".sav"));
    const std::vector<uint8_t> record = read_file(file_for(save_id, ".rtc"));
    if (ram.size() != eram_bytes || record.size() != rtc_record_size) exit(1);
    ram.resize(seed_ram_bytes);  // the rest is zero, as the target pads it
    struct seed {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> bad_magic = record;
    bad_magic[0] ^= 0xFF;
    std::vector<uint8_t> version_3 = record;
    put_le_u32(version_3.data() + 4, 3);
    std::vector<uint8_t> halted = record;
    rtc_persisted_state stopped{};
    decode_rtc_record(record.data(), &stopped, nullptr);
    stopped.registers[4] |= 0x40;  // DH: the clock stopped
    encode_rtc_record(halted.data(), &stopped);
    const seed seeds[] = {
        {"saved", pack(has_sav | has_rtc, 1700003600, record, ram)},
        {"saved-then-saved-again", pack(has_sav | has_rtc | save_and_reload, 1700090000, record, ram)},
        {"legacy-title", pack(has_sav | has_rtc | under_legacy, 1700003600, record, ram)},
        {"ignored-clock", pack(has_sav | has_rtc | ignore_clock, 1700003600, record, ram)},
        {"no-clock-cartridge", pack(has_sav | no_clock_cartridge | save_and_reload, 0, record, ram)},
        {"clock-stopped", pack(has_sav | has_rtc, 1800000000, halted, ram)},
        {"bad-magic-with-recovery", pack(has_sav | has_rtc | has_recovery | save_and_reload, 1700003600,
                                         bad_magic, ram)},
        {"version-3", pack(has_sav | has_rtc, 1700003600, version_3, ram)},
        {"short-ram", pack(has_sav | has_rtc | sizes_as_given | has_recovery, 0, record,
                           std::vector<uint8_t>(ram.begin(), ram.begin() + 300))},
        {"no-files", pack(0, 0, record, {})},
    };
    for (const seed& s : seeds) {
        write_file(std::string(directory) + "/" + s.name, s.bytes.data(), s.bytes.size());
    }
    remove_files();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    save_dir = "/tmp/pq-fuzz-files-" + std::to_string(getpid());
    std::filesystem::create_directories(save_dir);
    set_save_directory(save_dir.c_str());
    if (const char* directory = getenv("PQ_FUZZ_WRITE_SEED")) {
        write_seeds(directory);
        exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < header_bytes) {
        if (size >= rtc_record_size) {
            rtc_persisted_state state;
            decode_rtc_record(data, &state, nullptr);
        }
        return 0;
    }
    const uint8_t flags = data[0];
    const uint64_t wall_clock = get_le_u64(data + 1);
    const uint8_t* record = data + 9;
    std::vector<uint8_t> ram(data + header_bytes, data + size);
    if (!(flags & sizes_as_given)) ram.resize(eram_bytes, 0);

    remove_files();
    const char* name = (flags & under_legacy) ? legacy_title : save_id;
    if (flags & has_sav) write_file(file_for(name, ".sav"), ram.data(), ram.size());
    if (flags & has_rtc) write_file(file_for(name, ".rtc"), record, rtc_record_size);
    if (flags & has_recovery) {
        const size_t half = ram.size() / 2;
        write_file(file_for("Fuzz.recovered", ".sav"), ram.data() + half, ram.size() - half);
        write_file(file_for("Fuzz.recovered", ".rtc"), record, rtc_record_size);
    }

    machine_context* ctx = attach(flags, wall_clock);
    if (ctx == nullptr) return 0;
    rtc_advance_cycles(ctx, 0xFFFFFFFFu);
    if (!(flags & save_and_reload)) {
        ctx->host_callbacks.battery_save = nullptr;  // the load alone
        context_destroy(ctx);
        return 0;
    }
    context_destroy(ctx);  // saves, to the recovery copies after a rejection
    ctx = attach(flags, wall_clock == 0 ? 0 : wall_clock + 86400);
    if (ctx != nullptr) {
        ctx->host_callbacks.battery_save = nullptr;
        context_destroy(ctx);
    }
    return 0;
}
