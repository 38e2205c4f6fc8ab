// The check data (generated/expect/*.expect): figures and lists that a
// translation of the real image must reproduce, read with the manifest's
// lexer. generated/README.md documents the format.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manifest.h"
#include "sm83.h"

namespace rc {

enum class expect_subject : uint8_t { page, unit, region, stub, absent, known, manifest };

// One line of check data.
struct expect_line {
    expect_subject subject = expect_subject::page;
    std::string file;
    int line = 0;
    int scope_unit = -1;                       // the unit whose scope the line stands in, or -1
    uint32_t number = 0;                       // page, unit, or the bank of absent and known lines
    std::string name;                          // region or stub name; the kind of a known line
    std::optional<uint16_t> page_bank;         // page <p> bank <b>
    std::string page_stub;                     // page <p> stub <name>
    std::string page_region;                   // page <p> region <name>
    std::map<std::string, uint64_t> values;    // pairs, stubs, cases, entry, first, ...; banks of variants-at
    std::string region_ref;                    // stub <name> region <region>
    std::optional<address_range> span;
    std::optional<address_range> within;       // region <name> within <range>: figures of these cases only
    std::string list_key;                      // the list-valued key, if any
    std::vector<address_range> list;           // address lists
    std::vector<std::pair<std::string, uint64_t>> histogram;

    std::string where() const { return file + ":" + std::to_string(line); }
    std::optional<uint64_t> value(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    }
};

struct expect_data {
    std::vector<expect_line> lines;
    bool complete = false;   // "manifest complete"
};

// Parses one check-data text; on error returns false with "file:line: message".
bool parse_expect(const std::string& text, const std::string& file, expect_data& out, std::string& error);

// Reads every "*.expect" file of a directory in name order; a missing
// directory is no data.
bool load_expect(const std::string& dir, expect_data& out, std::string& error);

// Instruction classes of the check data's histograms.
const char* instruction_class(const instruction& ins);

// An opcode as the histograms count it: 0x00-0xFF, or 0xCB00-0xCBFF for the
// opcodes after the 0xCB prefix.
uint16_t opcode_number(const instruction& ins);

// The opcodes an opcode-histogram key sums: terms joined by "+", each an
// opcode or a range of them ("0x20+0x28", "0xCB00-0xCBFF"); false when the
// key is no such sum.
bool opcode_terms(const std::string& key, std::vector<address_range>& terms);

}  // namespace rc
