// Fuzz target for the data-mod loader. The input is the data-mod file. When
// its first byte is odd and it holds a whole header, the image size and
// digest fields are set to the attached image's, so the entry checks are
// reached. After a load the installed mod must keep its invariants and the
// overlay must give the bytes that walking the entries gives; after a
// refusal no mod may be installed.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/context.h"
#include "mods/mods.h"
#include "persist/persist.h"

namespace {

constexpr size_t image_size = 2 * 0x4000;
constexpr size_t rom_size_field = 16;
constexpr size_t rom_sha256_field = 24;

machine_context* ctx = nullptr;
std::string mod_path;
uint8_t image_digest[sha256_digest_size];

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file != nullptr) {
        if (size > 0) fwrite(data, 1, size, file);
        fclose(file);
    }
}

// The byte at `offset` by walking the entries from the first, stopping at the
// first entry that starts beyond it.
uint8_t walked_byte(const data_mod* mod, uint64_t offset) {
    for (uint64_t i = 0; i < mod->entry_count; ++i) {
        const data_mod_entry& e = mod->entries[i];
        if (e.rom_offset > offset) break;
        if (offset - e.rom_offset < e.length) return e.replacement[offset - e.rom_offset];
    }
    return ctx->rom[offset];
}

void check_overlay_at(uint64_t offset) {
    const uint8_t expected = offset < ctx->rom_size ? walked_byte(ctx->data_mod, offset) : 0xFF;
    if (data_mod_read_rom_byte(ctx, offset, false) != expected) abort();
}

void check_installed_mod() {
    const data_mod* mod = ctx->data_mod;
    uint64_t previous_end = 0, total = 0;
    for (uint64_t i = 0; i < mod->entry_count; ++i) {
        const data_mod_entry& e = mod->entries[i];
        if (e.length == 0 || e.rom_offset < previous_end || e.rom_offset + e.length > ctx->rom_size) abort();
        previous_end = e.rom_offset + e.length;
        total += e.length;
        for (uint64_t at : {e.rom_offset - 1, e.rom_offset, previous_end - 1, previous_end}) check_overlay_at(at);
    }
    if (total > data_mod_max_total_length || mod->entry_count == 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mod_path = "/tmp/pq-fuzz-data-mod-" + std::to_string(getpid()) + ".gbdmod";
    runtime_config config;
    runtime_config_defaults(&config);
    config.audio_enabled = 0;
    ctx = context_create(&config);
    std::vector<uint8_t> image(image_size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    image[0x147] = 0x19;  // MBC5
    image[0x149] = 0;
    if (ctx == nullptr || !context_load_rom(ctx, image.data(), image.size())) abort();
    sha256(image.data(), image.size(), image_digest);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    if (size >= data_mod_header_size && (data[0] & 1) != 0) {
        put_le_u64(file.data() + rom_size_field, image_size);
        std::copy(image_digest, image_digest + sha256_digest_size, file.begin() + rom_sha256_field);
    }
    write_file(mod_path, file.data(), file.size());
    const uint32_t status = data_mod_load(ctx, mod_path.c_str());
    if ((status == data_mod_ok) != data_mod_is_loaded(ctx)) abort();
    if (status == data_mod_ok) {
        check_installed_mod();
        check_overlay_at(image_size);
    }
    data_mod_unload(ctx);
    return 0;
}
