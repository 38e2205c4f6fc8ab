// The translated program: regions with their case sets, entry stubs and the
// routing of every (bank, address) pair to one stub. Built from an image and
// a manifest, or from the image alone by the seed walk.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "manifest.h"
#include "sm83.h"

namespace rc {

// The bytes a region is translated from: one ROM bank in its window of the
// address space, or a copy of high-RAM code.
struct code_space : byte_source {
    uint16_t bank = 0;
    bool hram = false;
    address_range window;             // addresses that may be decoded
    uint16_t base = 0;                // address of bytes[0]
    std::vector<uint8_t> bytes;
    std::vector<address_range> excludes;
    std::optional<uint8_t> byte_at(uint16_t address) const override;
    bool may_start(uint16_t address) const;   // inside the window and not excluded
};

struct stub {
    std::string name;
    uint16_t entry = 0;     // the address the stub was made for
    int region = -1;
    std::vector<uint16_t> routed;   // addresses the page dispatchers send to it, ascending
};

struct region {
    region_decl decl;
    code_space space;
    std::string name;
    transfer_policy policy;
    std::set<uint16_t> return_targets;   // the region's and its unit's
    std::set<uint16_t> stops;            // entries and seeds of stop-at regions: walks do not enter them
    std::map<uint16_t, instruction> cases;
    std::map<uint16_t, int> owner;       // claims of the owner and two-phase walks (-1: a seed's)
    std::vector<int> stubs;
};

// A routed pair: bank and address (high-RAM addresses 0xFF80-0xFFFE carry
// the bank variant their translation was made for).
using route_key = std::pair<uint16_t, uint16_t>;

// What names an image: its size, the header's checksum (0x14D) and global
// checksum (0x14E-0x14F, high byte first) as they stand, and the 64-bit
// FNV-1a hash of all its bytes, as the runtime's image_identity gives them
// for an image a tool is given (runtime/mods/code_spans.h).
struct image_identity {
    uint64_t size = 0;
    uint8_t header_checksum = 0;
    uint16_t global_checksum = 0;
    uint64_t fnv1a = 0;
};

struct program {
    std::vector<region> regions;
    std::vector<stub> stubs;
    std::map<route_key, int> routes;
    std::map<route_key, int> entries;   // (bank, entry address) -> stub; the first stub made for it
    std::map<std::string, int> stub_names;
    std::map<std::string, int> region_names;
    std::set<uint16_t> return_targets;
    bool bank1_from_bank0 = true;
    bool synthetic = false;             // the synthetic image: real-image checks relaxed
    std::set<int> units;
    std::string image_name;
    image_identity identity;            // of the image translated, written beside the code spans
    std::set<route_key> added_cases;    // routed non-case addresses given a case
    std::set<route_key> dropped_routes; // routed addresses the region cannot decode: interpreter

    // The stub with this entry address in the space of (bank, address), or -1.
    int stub_at_entry(uint16_t bank, uint16_t address) const;
    int routed_stub(uint16_t bank, uint16_t address) const;
};

struct image {
    std::vector<uint8_t> bytes;
    std::string name;
    uint16_t bank_count() const { return static_cast<uint16_t>((bytes.size() + 0x3FFF) / 0x4000); }
    uint8_t cartridge_type() const { return bytes.size() > 0x147 ? bytes[0x147] : 0; }
};

image_identity identity_of(const image& img);

// The synthetic image of the game's size and header: RET everywhere else.
image synthetic_image();

// The names a manifest gives: the region's `name` or gb_region_<bank>_<lowest
// start>; the entry's `stub` or gb_entry_<bank>_<entry address>.
std::string region_name_of(const region_decl& decl);
std::string stub_name_of(const region_decl& decl, const entry_spec& entry);

// The space a region of `decl` decodes from.
code_space make_space(const image& img, const region_decl& decl);

// Builds the program for a manifest; false with a message on an error.
// `synthetic` relaxes the checks that only the real image can satisfy.
bool build_program(const image& img, const manifest& m, program& out, std::string& error, bool synthetic = false);

// Finds regions and entries by walking the image from its restart and
// interrupt vectors and its entry point; distributes the regions over
// `unit_count` units.
manifest discover_manifest(const image& img, int unit_count);

// A successor of an instruction on a walk, with how it is reached.
struct successor {
    uint16_t address;
    uint8_t context;   // reach_context
};

// The successors that a decode walk follows from one instruction: the next
// address unless the instruction ends its path (an unused-opcode case does
// unless its rule goes on), and the target of a JR or JP.
std::vector<successor> successors(const instruction& ins, const unused_rule& unused);
std::vector<uint16_t> walk_successors(const instruction& ins, const unused_rule& unused = unused_rule{});

}  // namespace rc
