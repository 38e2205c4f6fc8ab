// Seed discovery for images without a manifest: the code is walked from the
// restart and interrupt vectors and the entry point; the targets of calls,
// restarts and jumps into another bank become entries of their bank's region.
#include <algorithm>
#include <deque>

#include "program.h"

namespace rc {
namespace {

// The standard OAM-DMA wait routine, copied to 0xFF80 by many programs:
// LDH (0x46),A; LD A,0x28; DEC A; JR NZ,-3; RET.
const std::vector<uint8_t> standard_dma_routine = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

// The cartridge header in bank 0: data, never decoded as code.
constexpr address_range cartridge_header{0x0104, 0x014F};

constexpr uint16_t seed_vectors[] = {0x0000, 0x0008, 0x0010, 0x0018, 0x0020, 0x0028, 0x0030, 0x0038,
                                     0x0040, 0x0048, 0x0050, 0x0058, 0x0060, 0x0100};

// A cartridge without a bank controller keeps bank 1 mapped at 0x4000-0x7FFF.
bool fixed_bank1(const image& img) {
    uint8_t type = img.cartridge_type();
    return img.bytes.size() <= 0x8000 && (type == 0x00 || type == 0x08 || type == 0x09);
}

region_decl rom_region_spec(uint16_t bank) {
    region_decl decl;
    decl.bank = bank;
    if (bank == 0) decl.excludes.push_back(cartridge_header);
    return decl;
}

// The bank a target of code in `bank` lies in, for seeding: 0 below 0x4000;
// from 0x4000 the bank of the code itself, or bank 1 for bank-0 code.
std::optional<uint16_t> seed_bank(uint16_t bank, uint16_t target, uint16_t bank_count) {
    if (target < 0x4000) return 0;
    if (target < 0x8000) {
        uint16_t b = bank == 0 ? 1 : bank;
        if (b < bank_count) return b;
    }
    return std::nullopt;
}

struct discovery {
    const image& img;
    std::map<uint16_t, std::set<uint16_t>> seeds;   // bank -> entry addresses
    std::map<uint16_t, region> spaces;              // bank -> its walked region
    std::deque<std::pair<uint16_t, uint16_t>> work;

    void add_seed(uint16_t bank, uint16_t address) {
        if (seeds[bank].insert(address).second) work.emplace_back(bank, address);
    }

    region& space_of(uint16_t bank) {
        auto it = spaces.find(bank);
        if (it != spaces.end()) return it->second;
        region r;
        r.decl = rom_region_spec(bank);
        r.space = make_space(img, r.decl);
        return spaces.emplace(bank, std::move(r)).first->second;
    }

    // Walks from one seed, adding the cases of its bank and the seeds it finds.
    void walk(uint16_t bank, uint16_t start) {
        region& r = space_of(bank);
        std::vector<uint16_t> stack{start};
        while (!stack.empty()) {
            uint16_t a = stack.back();
            stack.pop_back();
            if (r.cases.count(a) || !r.space.may_start(a)) continue;
            auto ins = decode(r.space, a);
            if (!ins) continue;
            r.cases[a] = *ins;
            for (uint16_t s : walk_successors(*ins)) {
                if (r.space.window.contains(s)) {
                    stack.push_back(s);
                } else if (auto b = seed_bank(bank, s, img.bank_count())) {
                    add_seed(*b, s);
                }
            }
            if (ins->calls()) {
                if (auto b = seed_bank(bank, ins->target, img.bank_count())) add_seed(*b, ins->target);
            }
        }
    }
};

}  // namespace

image synthetic_image() {
    // The game's size and header: MBC5 + RAM + battery, CGB only, 32 KiB of
    // cartridge RAM; the entry point jumps over the header.
    constexpr size_t game_bytes = 524288;
    constexpr uint8_t entry_point[] = {0x00, 0xC3, 0x50, 0x01};
    constexpr char title[] = "PEBBLEQUESTGAME";
    constexpr size_t title_at = 0x134, cgb_flag_at = 0x143, type_at = 0x147, rom_size_at = 0x148,
                     ram_size_at = 0x149, checksum_at = 0x14D;
    image img;
    img.name = "synthetic.gb";
    img.bytes.assign(game_bytes, 0xC9);
    std::fill(img.bytes.begin() + 0x100, img.bytes.begin() + 0x150, 0x00);
    std::copy(std::begin(entry_point), std::end(entry_point), img.bytes.begin() + 0x100);
    std::copy(title, title + sizeof title - 1, img.bytes.begin() + title_at);
    img.bytes[cgb_flag_at] = 0xC0;
    img.bytes[type_at] = 0x1B;
    img.bytes[rom_size_at] = 0x04;
    img.bytes[ram_size_at] = 0x03;
    uint8_t sum = 0;
    for (size_t i = title_at; i < checksum_at; ++i) sum = static_cast<uint8_t>(sum - img.bytes[i] - 1);
    img.bytes[checksum_at] = sum;
    return img;
}

manifest discover_manifest(const image& img, int unit_count) {
    discovery d{img, {}, {}, {}};
    for (uint16_t v : seed_vectors) d.add_seed(0, v);
    while (!d.work.empty()) {
        auto [bank, address] = d.work.front();
        d.work.pop_front();
        d.walk(bank, address);
    }
    manifest m;
    m.bank1_from_bank0 = fixed_bank1(img);
    unit_count = std::max(unit_count, 1);
    for (int u = 0; u < unit_count; ++u) m.units.insert(u);
    int next_unit = 0;
    for (auto& [bank, r] : d.spaces) {
        region_decl decl = rom_region_spec(bank);
        for (uint16_t a : d.seeds[bank]) {
            if (r.cases.count(a)) decl.entries.push_back({a, ""});
        }
        if (decl.entries.empty()) continue;
        decl.unit = next_unit;
        next_unit = (next_unit + 1) % unit_count;
        m.regions.push_back(decl);
    }
    region_decl dma;
    dma.name = "gb_hram_oam_dma";
    dma.hram_base = 0xFF80;
    dma.hram_bytes = standard_dma_routine;
    dma.entries.push_back({0xFF80, "gb_entry_00_ff80"});
    dma.unit = 0;
    m.regions.push_back(dma);
    return m;
}

}  // namespace rc
