// Small images and manifests for the translator's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "emit.h"
#include "program.h"

namespace fixture {

// A 32 KiB image filled with RET (so that a stray decode ends at once), with
// code placed at given addresses (bank 1 at 0x4000-0x7FFF).
struct image_builder {
    rc::image img;
    explicit image_builder(size_t banks = 2, uint8_t fill = 0xC9) {
        img.bytes.assign(banks * 0x4000, fill);
        img.name = "fixture.gb";
    }
    image_builder& at(uint32_t offset, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) img.bytes.at(offset++) = b;
        return *this;
    }
    // Bank b, address in 0x4000-0x7FFF.
    image_builder& banked(uint16_t bank, uint16_t address, std::initializer_list<uint8_t> bytes) {
        return at(bank * 0x4000u + (address - 0x4000u), bytes);
    }
};

inline rc::program build(const rc::image& img, const std::string& manifest_text) {
    rc::manifest m;
    std::string error;
    EXPECT_TRUE(rc::parse_manifest(manifest_text, "test.manifest", m, error)) << error;
    rc::program p;
    EXPECT_TRUE(rc::build_program(img, m, p, error)) << error;
    return p;
}

// The error of a manifest that must not build.
inline std::string build_error(const rc::image& img, const std::string& manifest_text) {
    rc::manifest m;
    std::string error;
    if (!rc::parse_manifest(manifest_text, "test.manifest", m, error)) return error;
    rc::program p;
    EXPECT_FALSE(rc::build_program(img, m, p, error));
    return error;
}

inline std::vector<uint16_t> case_addresses(const rc::region& r) {
    std::vector<uint16_t> out;
    for (const auto& [a, ins] : r.cases) out.push_back(a);
    return out;
}

inline std::string routed_name(const rc::program& p, uint16_t bank, uint16_t address) {
    int s = p.routed_stub(bank, address);
    return s < 0 ? "" : p.stubs[s].name;
}

inline const rc::instruction& case_at(const rc::program& p, int region, uint16_t address) {
    return p.regions.at(region).cases.at(address);
}

}  // namespace fixture
