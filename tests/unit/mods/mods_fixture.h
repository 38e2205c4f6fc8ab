// Shared helpers of the data-mod and extension-host tests: machine contexts
// with a synthetic cartridge image, and a builder of data-mod files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "mods/mods.h"
#include "persist/persist.h"
#include "persist/persist_fixture.h"
#include "support/test_support.h"

namespace mods_test {

using persist_test::read_bytes;
using persist_test::temp_dir;
using persist_test::write_bytes;

constexpr uint32_t bank_bytes = 0x4000;
constexpr uint8_t type_mbc5 = 0x19;
constexpr uint8_t type_mbc5_ram_battery = 0x1B;
constexpr uint8_t ram_code_32k = 0x03;

using test_support::context_ptr;

inline context_ptr make_bare_context() {
    runtime_config config;
    runtime_config_defaults(&config);
    config.audio_enabled = 0;
    return context_ptr(context_create(&config));
}

// An image of `banks` 16 KiB banks: byte i is a mix of i and its bank, so
// every offset of a small image holds a distinct-looking value.
inline std::vector<uint8_t> make_image(uint32_t banks, uint8_t type = type_mbc5, uint8_t ram_code = 0) {
    std::vector<uint8_t> rom(size_t{banks} * bank_bytes);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 13 + (i >> 14) * 101 + 5);
    rom[0x147] = type;
    rom[0x149] = ram_code;
    return rom;
}

// A context with `image` attached (a copy).
inline context_ptr make_context(const std::vector<uint8_t>& image) {
    context_ptr ctx = make_bare_context();
    if (ctx && !context_load_rom(ctx.get(), image.data(), image.size())) ctx.reset();
    return ctx;
}

inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void put_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One entry of a data-mod file: its source bytes are taken from the image
// unless `source` is given.
struct mod_entry {
    uint32_t rom_offset;
    std::vector<uint8_t> replacement;
    std::vector<uint8_t> source = {};
    uint32_t length_field = 0;  // when not 0, written in place of the real length
};

// A data-mod file for `image`, valid unless a field is changed.
struct mod_file {
    char magic[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', '\0'};
    uint32_t version = 1;
    uint32_t header_size = 92;
    uint64_t rom_size = 0;
    uint8_t rom_sha256[32] = {};
    uint8_t identifier[32] = {'t', 'e', 's', 't'};
    uint32_t entry_count = 0;  // 0: the number of entries
    std::vector<mod_entry> entries;

    explicit mod_file(const std::vector<uint8_t>& image) : image_(&image) {
        rom_size = image.size();
        sha256(image.data(), image.size(), rom_sha256);
    }

    mod_file& add(uint32_t offset, std::vector<uint8_t> replacement) {
        entries.push_back({offset, std::move(replacement)});
        return *this;
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(magic, magic + 8);
        put_u32(out, version);
        put_u32(out, header_size);
        put_u64(out, rom_size);
        out.insert(out.end(), rom_sha256, rom_sha256 + 32);
        out.insert(out.end(), identifier, identifier + 32);
        put_u32(out, entry_count != 0 ? entry_count : static_cast<uint32_t>(entries.size()));
        for (const mod_entry& e : entries) append_entry(out, e);
        return out;
    }

private:
    void append_entry(std::vector<uint8_t>& out, const mod_entry& e) const {
        const uint32_t length = static_cast<uint32_t>(e.replacement.size());
        put_u32(out, e.rom_offset);
        put_u32(out, e.length_field != 0 ? e.length_field : length);
        if (!e.source.empty()) {
            out.insert(out.end(), e.source.begin(), e.source.end());
        } else {
            for (uint32_t i = 0; i < length; ++i) {
                const uint64_t at = uint64_t{e.rom_offset} + i;
                out.push_back(at < image_->size() ? (*image_)[at] : 0);
            }
        }
        out.insert(out.end(), e.replacement.begin(), e.replacement.end());
    }

    const std::vector<uint8_t>* image_;
};

// The host-configuration record of schema "s" version 2, policy "p",
// applied, not enabled, offset -5, range 1 to 9; and an expectation that
// accepts it on the edges of all its bounds.
inline host_configuration example_policy() {
    host_configuration r{};
    r.abi = 1;
    std::strcpy(r.schema, "s");
    r.version = 2;
    std::strcpy(r.policy_id, "p");
    r.applied = 1;
    r.enabled = 0;
    r.offset = -5;
    r.minimum = 1;
    r.maximum = 9;
    return r;
}

inline policy_expectation example_expectation() {
    return {1, "s", 2, "p", -5, 0, 1, 9};
}

// The image as a loaded mod should present it.
inline std::vector<uint8_t> patched(std::vector<uint8_t> image, const mod_file& mod) {
    for (const mod_entry& e : mod.entries) {
        for (size_t i = 0; i < e.replacement.size(); ++i) image[e.rom_offset + i] = e.replacement[i];
    }
    return image;
}

}  // namespace mods_test
