// The translation manifest: what the translator needs to know about an image
// beyond its bytes (units, regions, entries, stub names, transfer and routing
// exceptions, high-RAM code). generated/README.md documents the format.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rc {

enum class region_kind : uint8_t {
    ordinary,     // taken jumps to its own cases branch natively
    mega,         // taken jumps never branch natively: a stub call or a return
    placeholder,  // stubs only, no instruction translated
};

// How a region's case set is found from its entries.
enum class walk_kind : uint8_t {
    closure,    // every address reachable from any entry
    owner,      // entries from the highest down, each walk stops at owned addresses and other entries
    two_phase,  // a linear run per entry first, then the queued jump and call targets
    chains,     // the decode chains listed in the manifest
};

// What a walk does at an unused opcode.
enum class unused_rule : uint8_t {
    go_on,   // a case, and the walk goes on after it (as the interpreter does)
    end,     // a case that ends its path
    skip,    // not decoded: no case
};

// What a taken transfer does after its helper has moved pc.
enum class transfer_form : uint8_t {
    automatic,       // the region kind's rule
    go_to,           // continue at the target's block of this region
    call,            // nested call of the target's stub
    call_unchecked,  // nested call after testing only single_step
    ret,             // return to the dispatch loop
};

struct address_range {
    uint16_t first = 0;
    uint16_t last = 0;   // inclusive
    bool contains(uint16_t a) const { return a >= first && a <= last; }
};

struct entry_spec {
    uint16_t address = 0;
    std::string stub_name;   // empty: named after the lowest address routed to it
};

struct region_decl {
    int unit = 0;
    uint16_t bank = 0;
    std::string name;        // empty: gb_region_<bank>_<lowest case>
    region_kind kind = region_kind::ordinary;
    walk_kind walk = walk_kind::closure;
    unused_rule unused = unused_rule::go_on;
    bool discover = false;                 // every CALL and RST target in the window is an entry too
    std::optional<address_range> window;   // default: the bank's window (or the high-RAM bytes)
    std::vector<entry_spec> entries;
    std::vector<address_range> chains;     // walk chains: first instruction to last instruction
    std::vector<address_range> excludes;   // never decoded from
    std::map<uint16_t, transfer_form> transfers;  // by site address
    std::optional<uint16_t> hram_base;     // high-RAM code: translated from hram_bytes at hram_base
    std::vector<uint8_t> hram_bytes;
    int line = 0;                          // where the region starts in its manifest file
    std::string file;
};

// A routing exception: the page dispatchers send (bank, address) to this stub,
// or to the interpreter when the stub name is empty.
struct route_spec {
    uint16_t bank = 0;
    uint16_t address = 0;
    std::string stub;
    int line = 0;
    std::string file;
};

struct manifest {
    std::vector<region_decl> regions;
    std::vector<route_spec> routes;
    std::set<int> units;
    std::set<uint16_t> return_targets;   // transfers there always return to the dispatch loop
    bool bank1_from_bank0 = true;        // bank-0 code takes 0x4000-0x7FFF to be ROM bank 1
    std::optional<uint64_t> image_size;
};

// Parses one manifest text; on error returns false with "file:line: message".
bool parse_manifest(const std::string& text, const std::string& file, manifest& out, std::string& error);

// Reads a manifest file, or every "*.manifest" file of a directory in name order.
bool load_manifest(const std::string& path, manifest& out, std::string& error);

}  // namespace rc
