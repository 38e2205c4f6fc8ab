// The translation manifest: what the translator needs to know about an image
// beyond its bytes (units, regions, entries, seeds, stub names, transfer
// policies and exceptions, routes and tables, high-RAM code), and the lexer
// it shares with the check data. generated/README.md documents the format.
#pragma once

#include <cstdint>
#include <functional>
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

// How a region's case set is found from its entries and seeds.
enum class walk_kind : uint8_t {
    closure,    // every address reachable from any entry or seed
    owner,      // entries from the highest down, each walk stops at owned addresses and other entries
    two_phase,  // a linear run per entry first, then the queued jump and call targets
    chains,     // the decode chains listed in the manifest
};

// How a walk reached an address; an unused opcode is a case only in the
// contexts its region lists.
enum reach_context : uint8_t {
    reach_start = 1,   // an entry or a seed
    reach_jump = 2,    // the target of a JR or JP
    reach_call = 4,    // the return address of a CALL
    reach_rst = 8,     // the return address of an RST
    reach_fall = 16,   // the next address of any other instruction
};
constexpr uint8_t reach_all = 31;

// Where unused opcodes are cases, and whether the walk goes on after one.
struct unused_rule {
    uint8_t contexts = reach_all;
    bool goes_on = true;
};

// What an unused-opcode case does.
enum class unused_block : uint8_t {
    message,  // as the interpreter: its message, pc + 1, 4 cycles
    lockup,   // nothing: returns with pc at the opcode, the interpreter runs it
};

// What a region does for a pc that is none of its cases (a stub called with
// a pc it was not made for).
enum class default_case : uint8_t {
    first,    // runs the block of its lowest case
    ret,      // returns at once: no block runs, pc and the clock stay as they were
};

// What a taken transfer does after its helper has moved pc.
enum class transfer_form : uint8_t {
    automatic,       // the region's rules
    go_to,           // continue at the target's block of this region
    call,            // nested call of the target's stub
    call_unchecked,  // nested call after testing only single_step
    ret,             // return to the dispatch loop
};

// Transfer kinds a region may make nested calls for.
enum nest_kind : uint8_t { nest_jump = 1, nest_call = 2, nest_rst = 4 };

// How a region's stubs claim its cases for the page dispatchers.
enum class route_walk : uint8_t {
    jumps,      // successors and JR/JP targets, highest entry first
    calls,      // also CALL targets that are cases of the region
    calls_rst,  // also RST targets
    queue,      // highest address first, linear runs queueing jump targets
    nearest,    // the nearest entry at or below each case
};

// The transfer rules of a region, resolved from its kind and options.
struct transfer_policy {
    bool link = true;                  // jumps to own cases branch natively
    uint8_t nest = nest_jump | nest_call | nest_rst;
    bool jump_target_entry = false;    // jumps call only the stub whose entry the target is
    bool call_target_entry = false;    // the same for CALL and RST
    bool own_entry_calls = false;      // with link off: a jump to its own stub's entry calls it
    bool jump_single_step = false;     // unconditional jumps test only single_step before a call
};

struct address_range {
    uint16_t first = 0;
    uint16_t last = 0;   // inclusive
    bool contains(uint16_t a) const { return a >= first && a <= last; }
    uint32_t size() const { return uint32_t(last) - first + 1; }
};

struct entry_spec {
    uint16_t address = 0;
    std::string stub_name;   // empty: gb_entry_<bank>_<address>
    int line = 0;
};

// Region options as written; unset ones take the kind's preset.
struct policy_options {
    std::optional<bool> link;
    std::optional<uint8_t> nest;
    std::optional<bool> target_entry;
    std::optional<bool> own_entry_calls;
    std::optional<bool> jump_single_step;
};

struct region_decl {
    int unit = 0;
    uint16_t bank = 0;
    std::string name;        // empty: gb_region_<bank>_<lowest start>
    region_kind kind = region_kind::ordinary;
    walk_kind walk = walk_kind::closure;
    unused_rule unused;
    unused_block unused_kind = unused_block::message;
    default_case default_kind = default_case::first;
    route_walk routing = route_walk::jumps;
    policy_options options;
    bool discover = false;                 // every CALL and RST target in the window is an entry too
    std::optional<address_range> window;   // default: the bank's window (or the high-RAM bytes)
    std::vector<entry_spec> entries;
    std::vector<uint16_t> seeds;           // walk starts without a stub
    std::map<uint16_t, int> seed_lines;    // the manifest line of each seed
    std::vector<address_range> chains;     // walk chains: first instruction to last instruction
    std::vector<address_range> excludes;   // never decoded from
    std::vector<std::string> stop_at;      // regions whose entries and seeds end this region's walks
    bool stop_at_bank = false;             // every other region of the bank
    std::set<uint16_t> return_targets;     // this region's own return targets
    std::map<uint16_t, transfer_form> transfers;  // by site address
    std::map<uint16_t, int> transfer_lines;
    std::optional<uint16_t> hram_base;     // high-RAM code: translated from hram_bytes at hram_base
    std::vector<uint8_t> hram_bytes;
    int line = 0;                          // where the region starts in its manifest file
    std::string file;

    transfer_policy policy() const;
};

enum class route_target : uint8_t { stub, region, none };

// Route lines: the page dispatchers send (bank, address) for every address
// of the ranges to the stub, to a stub of the region, or to the interpreter.
struct route_spec {
    uint16_t bank = 0;
    std::vector<address_range> ranges;
    route_target target = route_target::stub;
    std::string name;
    int line = 0;
    std::string file;
};

// Pages whose routes are exactly the route lines, for the given banks (all
// banks when empty).
struct table_spec {
    uint8_t first_page = 0;
    uint8_t last_page = 0;
    std::set<uint16_t> banks;
    int line = 0;
    std::string file;
    bool covers(uint16_t bank, uint16_t address) const {
        uint8_t page = static_cast<uint8_t>(address >> 8);
        return page >= first_page && page <= last_page && (banks.empty() || banks.count(bank));
    }
};

struct manifest {
    std::vector<region_decl> regions;
    std::vector<route_spec> routes;
    std::vector<table_spec> tables;
    std::set<int> units;
    std::set<uint16_t> return_targets;             // transfers there always return to the dispatch loop
    std::map<int, std::set<uint16_t>> unit_return_targets;
    bool bank1_from_bank0 = true;                  // bank-0 code takes 0x4000-0x7FFF to be ROM bank 1
    std::optional<uint64_t> image_size;
};

// The lexer of manifests and check data: words of a line without its
// comment, numbers, ranges and lists.
std::vector<std::string> words_of(const std::string& line);
bool parse_number(const std::string& word, uint64_t max, uint64_t& value);
bool parse_range(const std::string& word, address_range& r);

// Numbers in ascending order joined by `separator` ("1 3 25", "0,2,15"), or
// "none" for no numbers.
template <typename T>
std::string number_list(const std::set<T>& numbers, char separator) {
    std::string s;
    for (T n : numbers) {
        if (!s.empty()) s += separator;
        s += std::to_string(n);
    }
    return s.empty() ? "none" : s;
}

// Calls `line_fn(words, line_number)` for every line with words; stops at
// the first line for which it returns false.
bool for_each_line(const std::string& text,
                   const std::function<bool(const std::vector<std::string>&, int)>& line_fn);

// Parses one manifest text; on error returns false with "file:line: message".
bool parse_manifest(const std::string& text, const std::string& file, manifest& out, std::string& error);

// Reads a manifest file, or every "*.manifest" file of a directory in name order.
bool load_manifest(const std::string& path, manifest& out, std::string& error);

// Reads every file of `dir` with the extension, in name order: (path, text).
bool read_files(const std::string& dir, const std::string& extension,
                std::vector<std::pair<std::string, std::string>>& out, std::string& error);

// Region names of rule form: gb_region_<bb>_<aaaa>, gb_entry_<bb>_<aaaa>.
std::string rule_name(const char* prefix, uint16_t bank, uint16_t address);
// Bank and address of a rule-form name with this prefix, or false.
bool parse_rule_name(const std::string& name, const char* prefix, uint16_t& bank, uint16_t& address);

}  // namespace rc
