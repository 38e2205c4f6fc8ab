#include "translator_native/lockstep.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "apu/apu.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/io_regs.h"
#include "exec/exec.h"
#include "persist/persist.h"
#include "ppu/ppu_state.h"

namespace lockstep {
namespace {

struct field {
    const char* name;
    size_t offset;
    size_t size;
};

#define PQ_FIELD(x) field{#x, offsetof(machine_context, x), sizeof(machine_context::x)}
#define PQ_MEMBER(group, x) field{#group "." #x, offsetof(machine_context, group.x), sizeof(machine_context::group.x)}

// Names for the fields a difference is most likely found in; any other
// byte is reported by its offset.
const field named_fields[] = {
    PQ_FIELD(a), PQ_FIELD(f), PQ_FIELD(b), PQ_FIELD(c), PQ_FIELD(d), PQ_FIELD(e), PQ_FIELD(h), PQ_FIELD(l),
    PQ_FIELD(sp), PQ_FIELD(pc), PQ_FIELD(f_z), PQ_FIELD(f_n), PQ_FIELD(f_h), PQ_FIELD(f_c), PQ_FIELD(ime),
    PQ_FIELD(ime_pending), PQ_FIELD(halted), PQ_FIELD(stopped), PQ_FIELD(stop_mode_active), PQ_FIELD(halt_bug),
    PQ_FIELD(cgb_double_speed), PQ_FIELD(cgb_system_cycle_remainder), PQ_MEMBER(dma, active),
    PQ_MEMBER(dma, pending), PQ_MEMBER(dma, progress), PQ_MEMBER(dma, cycles_remaining),
    PQ_MEMBER(dma, start_delay), PQ_MEMBER(hdma, source), PQ_MEMBER(hdma, dest), PQ_MEMBER(hdma, blocks_remaining),
    PQ_MEMBER(hdma, active), PQ_MEMBER(hdma, stall_cycles), PQ_FIELD(rom_bank), PQ_FIELD(ram_bank),
    PQ_FIELD(wram_bank), PQ_FIELD(vram_bank), PQ_FIELD(ram_enabled), PQ_FIELD(rom_bank_low),
    PQ_FIELD(rom_bank_upper), PQ_FIELD(cycles), PQ_FIELD(total_cycles), PQ_FIELD(frame_cycles),
    PQ_FIELD(last_sync_cycles), PQ_FIELD(frame_done), PQ_FIELD(div_counter), PQ_FIELD(tima_reload_state),
    PQ_FIELD(audio_batch_cycles), PQ_FIELD(audio_batch_until_sample), PQ_MEMBER(serial, active),
    PQ_MEMBER(serial, cycles_remaining), PQ_FIELD(completed_frames),
};

// What legitimately differs between the two machines: where their blocks
// live, the counts of interpreted code (the interpreter machine runs
// everything interpreted), and the start of an audio batch already flushed.
void scrub(machine_context& m) {
    auto clear = [&](size_t from, size_t to) { std::memset(reinterpret_cast<char*>(&m) + from, 0, to - from); };
    m.rom = nullptr;
    m.data_mod = nullptr;
    m.eram = m.wram = m.vram = m.oam = m.hram = m.io = nullptr;
    m.ppu = nullptr;
    m.apu = nullptr;
    m.joypad = nullptr;
    m.port_instance = nullptr;
    m.policy_path = nullptr;
    m.entry_trace_file = nullptr;
    m.ppu_trace_file = nullptr;
    m.host_callbacks = {};
    // Where a batch began: stale once the batch was handed to the APU.
    m.audio_batch_div = 0;
    m.audio_batch_phase = 0;
    m.audio_batch_double_speed = 0;
    clear(offsetof(machine_context, fallback_seen),
          offsetof(machine_context, fallback_sites_dropped) + sizeof(m.fallback_sites_dropped));
    clear(offsetof(machine_context, perf_counters), offsetof(machine_context, perf_counters) + sizeof(m.perf_counters));
}

std::string describe_byte(size_t offset) {
    for (const field& f : named_fields) {
        if (offset >= f.offset && offset < f.offset + f.size) return f.name;
    }
    return "machine_context byte " + std::to_string(offset);
}

uint64_t value_of(const machine_context& m, const field& f) {
    uint64_t v = 0;
    std::memcpy(&v, reinterpret_cast<const char*>(&m) + f.offset, f.size);
    return v;
}

// The byte ranges of the record that the comparison reads: every byte that
// scrub() leaves alone.
std::vector<std::pair<size_t, size_t>> compared_ranges() {
    static std::vector<std::pair<size_t, size_t>> ranges;
    if (!ranges.empty()) return ranges;
    std::vector<unsigned char> probe(sizeof(machine_context), 0xFF);
    auto* m = reinterpret_cast<machine_context*>(probe.data());
    scrub(*m);
    for (size_t i = 0; i < probe.size();) {
        if (probe[i] == 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < probe.size() && probe[j] != 0) ++j;
        ranges.emplace_back(i, j - i);
        i = j;
    }
    return ranges;
}

std::string compare_records(const machine_context* native, const machine_context* interpreted) {
    const auto* pa = reinterpret_cast<const unsigned char*>(native);
    const auto* pb = reinterpret_cast<const unsigned char*>(interpreted);
    for (const auto& [from, length] : compared_ranges()) {
        if (std::memcmp(pa + from, pb + from, length) == 0) continue;
        size_t i = from;
        while (pa[i] == pb[i]) ++i;
        for (const field& f : named_fields) {
            if (i >= f.offset && i < f.offset + f.size) {
                return std::string(f.name) + ": " + std::to_string(value_of(*native, f)) + " != " +
                       std::to_string(value_of(*interpreted, f));
            }
        }
        return describe_byte(i) + ": " + std::to_string(pa[i]) + " != " + std::to_string(pb[i]);
    }
    return {};
}

std::string compare_block(const char* name, const uint8_t* a, const uint8_t* b, size_t size) {
    if (!a || !b) return (a == b) ? std::string() : std::string(name) + ": present in one machine only";
    if (std::memcmp(a, b, size) == 0) return {};
    for (size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return std::string(name) + "[" + std::to_string(i) + "]: " + std::to_string(a[i]) + " != " +
                   std::to_string(b[i]);
        }
    }
    return {};
}

bool interrupt_will_be_taken(const machine_context* m) {
    return m->ime && interrupt_pending(m);
}

bool is_conditional(uint8_t op) {
    switch (op) {
    case 0x20: case 0x28: case 0x30: case 0x38:
    case 0xC0: case 0xC8: case 0xD0: case 0xD8:
    case 0xC2: case 0xCA: case 0xD2: case 0xDA:
    case 0xC4: case 0xCC: case 0xD4: case 0xDC:
        return true;
    default:
        return false;
    }
}

uint16_t length_of(uint8_t op) {
    if (op >= 0xC0 && (op & 7) == 0) return 1;   // RET cc
    return (op & 0xC0) == 0 ? 2 : 3;             // JR cc, or JP cc / CALL cc
}

// Notes what the native machine is about to run and, after the step, how.
struct observer {
    coverage& seen;
    machine_context* m;
    uint16_t pc = 0;
    uint8_t op = 0, cb = 0;
    bool attributable = false;
    bool dma = false;
    uint64_t interpreted_before = 0;

    void before() {
        pc = m->pc;
        op = bus_peek(m, pc);
        cb = bus_peek(m, static_cast<uint16_t>(pc + 1));
        attributable = !interrupt_will_be_taken(m) && !m->halted && !m->halt_bug && !m->stop_mode_active;
        if (!attributable) seen.interrupts += interrupt_will_be_taken(m) ? 1 : 0;
        dma = m->dma.active || m->dma.pending;
        if (pc >= 0x8000) seen.ram_steps += 1;
        if (m->dma.active) seen.dma_steps += 1;
        if (m->cgb_double_speed) seen.double_speed_steps += 1;
        interpreted_before = m->interpreter_entries;
    }

    // A step after the HALT bug runs the interpreter by the run loop's
    // rule; only fallbacks of the dispatch loop count as untranslated code.
    void after() {
        bool interpreted = m->fallback_seen || m->interpreter_entries != interpreted_before;
        if (m->fallback_seen && dma) seen.dma_fallbacks += 1;
        else if (m->fallback_seen) seen.fallbacks.emplace_back(rom_bank_for_address(m, pc), pc);
        if (!attributable || interpreted) return;
        if (pc < 0x8000) seen.translated_steps += 1;
        seen.native_opcode[op] = true;
        if (op == 0xCB) seen.native_cb[cb] = true;
        if (is_conditional(op)) (m->pc == pc + length_of(op) ? seen.not_taken : seen.taken)[op] = true;
    }
};

}  // namespace

machine_context* make_machine(const std::vector<uint8_t>& image, bool force_cgb, bool audio) {
    constexpr size_t cgb_flag = 0x143;
    if (image.size() <= cgb_flag) return nullptr;
    runtime_config config;
    runtime_config_defaults(&config);
    config.cart_supports_cgb = (image[cgb_flag] & 0x80) ? 1 : 0;
    config.cart_cgb_only = image[cgb_flag] == 0xC0 ? 1 : 0;
    runtime_config_choose_model(&config, force_cgb ? model_choice::cgb : model_choice::automatic);
    config.serial_enabled = 1;
    config.audio_enabled = audio ? 1 : 0;
    machine_context* m = context_create(&config);
    if (m && !context_load_rom(m, image.data(), image.size())) {
        context_destroy(m);
        return nullptr;
    }
    if (m) context_reset(m, true);
    return m;
}

std::string first_difference(const machine_context* native, const machine_context* interpreted, depth how) {
    std::string d = compare_records(native, interpreted);
    size_t ppu_bytes = how == depth::everything ? sizeof(ppu_state) : offsetof(ppu_state, framebuffer);
    if (d.empty()) {
        d = compare_block("ppu", reinterpret_cast<const uint8_t*>(native->ppu),
                          reinterpret_cast<const uint8_t*>(interpreted->ppu), ppu_bytes);
    }
    if (d.empty()) {
        d = compare_block("apu", reinterpret_cast<const uint8_t*>(native->apu),
                          reinterpret_cast<const uint8_t*>(interpreted->apu), sizeof(apu_state));
    }
    if (!d.empty() || how == depth::registers) return d;
    if (d.empty()) d = compare_block("wram", native->wram, interpreted->wram, wram_size);
    if (d.empty()) d = compare_block("vram", native->vram, interpreted->vram, vram_size);
    if (d.empty()) d = compare_block("oam", native->oam, interpreted->oam, oam_size);
    if (d.empty()) d = compare_block("hram", native->hram, interpreted->hram, hram_size);
    if (d.empty()) d = compare_block("io", native->io, interpreted->io, io_size);
    if (d.empty() && native->eram_size == interpreted->eram_size) {
        d = compare_block("eram", native->eram, interpreted->eram, native->eram_size);
    }
    return d;
}

namespace {

// A player's patience: the power is cycled after this many steps that
// reached no address of the cartridge for the first time, or of which fewer
// than 10% were at an address of the cartridge.
constexpr uint64_t player_patience = 20000;

}  // namespace

// Power off and on, so that each start from reset can go its own way.
void power_cycle(machine_context* m, uint64_t seed) {
    context_reset(m, true);
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < wram_size; ++i) m->wram[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < hram_size; ++i) m->hram[i] = static_cast<uint8_t>(rng());
}

void press_keys_in_stop(machine_context* m) {
    static const uint8_t every_key[2] = {0x00, 0x00};
    static const uint8_t no_key[2] = {0xFF, 0xFF};
    m->joypad = m->stop_mode_active ? every_key : no_key;
}

bool waits_for_ever(const machine_context* m) {
    const bool enabled = (m->io[reg_ie] & irq_mask) != 0;
    const bool keys_selected = (m->io[reg_p1] & 0x30) != 0x30;
    return (m->halted && !enabled) || (m->stop_mode_active && !enabled && !keys_selected);
}

namespace {

// Whether the CPU reads the byte at `address` as it stands now at every
// later fetch: not while an OAM DMA runs or is about to (a fetch it blocks
// reads 0xFF, RST 38), not in video RAM while the LCD is on (mode 3 blocks
// it) or an HDMA may write there, and not in cartridge RAM mapped to the
// clock's registers.
bool fetched_as_it_stands(const machine_context* m, uint16_t address) {
    if (m->dma.active || m->dma.pending) return false;
    if (address >= 0x8000 && address < 0xA000) {
        const uint8_t lcdc = m->ppu ? m->ppu->lcdc : m->io[reg_lcdc];
        return !lcdc_enabled(lcdc) && !m->hdma.active;
    }
    if (address >= 0xA000 && address < 0xC000) return !m->rtc_mode;
    return true;
}

}  // namespace

const char* rest_of(machine_context* m) {
    const bool enabled = (m->io[reg_ie] & irq_mask) != 0;
    if (m->stop_mode_active) {
        const bool keys_selected = (m->io[reg_p1] & 0x30) != 0x30;
        return enabled || keys_selected ? nullptr : "in STOP with no interrupt enabled and no key group selected";
    }
    if (m->halted) return enabled ? nullptr : "in HALT with no interrupt enabled";
    const uint16_t operand = static_cast<uint16_t>(m->pc + 1);
    if (m->halt_bug || bus_peek(m, m->pc) != 0x18 || bus_peek(m, operand) != 0xFE ||
        !fetched_as_it_stands(m, m->pc) || !fetched_as_it_stands(m, operand)) {
        return nullptr;
    }
    if (!m->ime && !m->ime_pending) return "in a JR -2 loop with interrupts off";
    return enabled ? nullptr : "in a JR -2 loop with no interrupt enabled";
}

std::string run_pair(machine_context* native, machine_context* interpreted, int stop_pc, uint64_t max_steps,
                     coverage& seen, bool player) {
    observer obs{seen, native};
    // The last steps before a difference: bank, address and opcode.
    constexpr size_t history_length = 8;
    uint32_t history[history_length] = {};
    // Since the player last looked: steps, those at an address of the
    // cartridge, and whether one of them reached an address for the first time.
    uint64_t watched = 0, in_cartridge = 0;
    bool news = false;
    std::vector<bool> reached(player ? size_t{1} << 24 : 0);   // by bank * 0x10000 + address
    for (uint64_t n = 0; n < max_steps && native->pc != stop_pc; ++n) {
        if (player) {
            watched += 1;
            if (native->pc < 0x8000) {
                in_cartridge += 1;
                size_t at = size_t{rom_bank_for_address(native, native->pc)} << 16 | native->pc;
                if (at < reached.size() && !reached[at]) reached[at] = news = true;
            }
            bool give_up = waits_for_ever(native);
            if (watched == player_patience) {
                give_up = give_up || !news || in_cartridge < player_patience / 10;
                watched = in_cartridge = 0;
                news = false;
            }
            if (give_up) {
                seen.resets += 1;
                power_cycle(native, seen.resets);
                power_cycle(interpreted, seen.resets);
                watched = in_cartridge = 0;
                news = false;
            }
            press_keys_in_stop(native);
            interpreted->joypad = native->joypad;
        }
        obs.before();
        history[n % history_length] = uint32_t{rom_bank_for_address(native, obs.pc)} << 24 | uint32_t{obs.pc} << 8 | obs.op;
        step(native, 0);
        step(interpreted, 1);
        // Audio runs in batches whose size follows the split of the ticks
        // (JR ticks 11 + 1 translated, 12 interpreted); both machines hand
        // their batch to the APU so that its state can be compared.
        audio_flush(native);
        audio_flush(interpreted);
        obs.after();
        seen.steps += 1;
        depth how = n % 4096 == 0 ? depth::everything : n % 16 == 0 ? depth::memory : depth::registers;
        std::string d = first_difference(native, interpreted, how);
        if (!d.empty()) {
            char where[96];
            std::snprintf(where, sizeof where, "step %llu at 0x%04X (opcode 0x%02X): ",
                          static_cast<unsigned long long>(n), obs.pc, obs.op);
            std::string before = "; the steps before:";
            for (uint64_t k = n >= history_length ? n - history_length + 1 : 0; k <= n; ++k) {
                uint32_t h = history[k % history_length];
                char item[32];
                std::snprintf(item, sizeof item, " %u:%04X %02X", h >> 24, h >> 8 & 0xFFFF, h & 0xFF);
                before += item;
            }
            return where + d + before;
        }
    }
    return first_difference(native, interpreted, depth::everything);
}

result run(const std::vector<uint8_t>& image, uint16_t stop_pc, uint64_t max_steps, bool force_cgb) {
    result r;
    fallback_stats_enabled = 1;
    machine_context* native = make_machine(image, force_cgb);
    machine_context* interpreted = make_machine(image, force_cgb);
    if (!native || !interpreted) {
        r.mismatch = "cannot make the machines";
        return r;
    }
    r.mismatch = run_pair(native, interpreted, stop_pc, max_steps, r.seen);
    context_destroy(native);
    context_destroy(interpreted);
    fallback_stats_enabled = 0;
    return r;
}

}  // namespace lockstep
