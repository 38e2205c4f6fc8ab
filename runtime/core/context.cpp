// The machine context: creation, power-on reset, destruction, configuration
// and the model predicates.
#include "core/context.h"

#include <cstdlib>
#include <cstring>

#include "apu/apu.h"
#include "core/clock.h"
#include "core/io_regs.h"
#include "core/timer.h"
#include "diag/diag.h"
#include "mods/mods.h"
#include "persist/persist.h"
#include "ppu/ppu.h"

namespace {

// Zero-filled, so a new block starts at a known state. Returns null on failure; context_create
// tests all five blocks together afterwards.
uint8_t* alloc_block(size_t size) { return static_cast<uint8_t*>(std::calloc(1, size)); }

// Power-on registers of one model.
struct power_on_registers {
    // This order is what the brace initializers below rely on. It differs from machine_context,
    // where the low byte of each pair comes first.
    uint8_t a, f, b, c, d, e, h, l;
    uint16_t div_counter;
};

// Reads as AF=01B0, BC=0013, DE=00D8, HL=014D. The divider 0xABCC makes DIV start at 0xAB, its
// high byte.
constexpr power_on_registers dmg_power_on = {0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC};
constexpr power_on_registers cgb_power_on = {0x11, 0x80, 0x00, 0x00, 0xFF, 0x56, 0x00, 0x0D, 0x0000};

// Compatibility mode: the title checksum goes into C, and two checksums
// select a different HL.
power_on_registers compat_power_on(const machine_context* ctx) {
    // Zero for a cartridge that is_first_party_licensee turns down, which gives C=0 and HL=007C. A
    // checksum of 0x43 gives C=0x43 and HL=991A.
    const uint8_t s = header_title_checksum(ctx);
    const bool alt_hl = s == 0x43 || s == 0x58;
    return {0x11, 0x80, 0x00, s, 0x00, 0x08, static_cast<uint8_t>(alt_hl ? 0x99 : 0x00),
            static_cast<uint8_t>(alt_hl ? 0x1A : 0x7C), 0x0000};
}

// Starts from the DMG set and replaces it at most once, because the two CGB predicates exclude
// each other.
void apply_power_on_registers(machine_context* ctx) {
    power_on_registers r = dmg_power_on;
    if (is_cgb_mode(ctx)) r = cgb_power_on;
    if (is_cgb_compat_mode(ctx)) r = compat_power_on(ctx);
    ctx->pc = 0x0100;
    ctx->sp = 0xFFFE;
    ctx->a = r.a;
    ctx->f = r.f;
    ctx->b = r.b;
    ctx->c = r.c;
    ctx->d = r.d;
    ctx->e = r.e;
    ctx->h = r.h;
    ctx->l = r.l;
    ctx->div_counter = r.div_counter;
    // Has to follow the store to f: the live flags are separate fields and would otherwise keep
    // their values from before the reset.
    flags_from_f(ctx);
}

// The I/O start table; every index not written here is 0.
void apply_io_start_values(machine_context* ctx) {
    uint8_t* io = ctx->io;
    const bool cgb_model = is_cgb_model(ctx);
    io[reg_p1] = 0xCF;
    io[reg_sc] = cgb_model ? 0x7F : 0x7E;
    store_div(ctx);
    io[reg_tac] = 0xF8;
    io[reg_if] = 0xE1;
    static constexpr uint8_t sound[] = {
        0x80, 0xBF, 0xF3, 0xFF, 0xBF,        // NR10-NR14
        0x00, 0x3F, 0x00, 0xFF, 0xBF,        // FF15, NR21-NR24
        0x7F, 0xFF, 0x9F, 0xFF, 0xBF,        // NR30-NR34
        0x00, 0xFF, 0x00, 0x00, 0xBF,        // FF1F, NR41-NR44
        0x77, 0xF3, 0xF1,                    // NR50-NR52
    };
    // One copy covers the 23 consecutive registers FF10-FF26, so the table must also hold entries
    // for FF15 and FF1F to keep later values at their index.
    std::memcpy(io + reg_nr10, sound, sizeof sound);
    io[reg_dma] = cgb_model ? 0x00 : 0xFF;
    // The test is on the model, not the mode, so a CGB in compatibility mode gets the registers
    // below as well.
    if (!cgb_model) return;
    io[reg_key1] = 0x7E;
    io[reg_vbk] = 0xFE;
    std::memset(io + reg_hdma1, 0xFF, 5);
    io[reg_rp] = 0x3E;
    io[reg_bcps] = 0xC0;
    io[reg_bcps + 2] = 0xC0;  // OCPS
    io[reg_svbk] = 0xF8;
}

void clear_execution_statistics(machine_context* ctx) {
    ctx->fallback_seen = 0;
    ctx->last_fallback_bank = 0;
    ctx->last_fallback_address = 0;
    ctx->completed_frames = 0;
    ctx->frame_fallbacks = 0;
    ctx->dispatch_fallbacks = 0;
    ctx->frame_first_fallback_bank = 0;
    ctx->frame_first_fallback_address = 0;
    ctx->frame_last_fallback_bank = 0;
    ctx->frame_last_fallback_address = 0;
    ctx->interpreter_entries = 0;
    ctx->interpreter_instructions = 0;
    ctx->interpreter_cycles = 0;
    ctx->frame_interpreter_instructions = 0;
    ctx->frame_interpreter_cycles = 0;
    ctx->coverage_gap_seen = 0;
    ctx->coverage_gap_opcode = 0;
    ctx->coverage_gap_bank = 0;
    ctx->coverage_gap_address = 0;
    // The table and its sorted mark are cleared together, as are the fallback sites and their
    // count, so no count or mark describes old records.
    std::memset(ctx->hotspots, 0, sizeof ctx->hotspots);
    ctx->hotspots_sorted = 0;
    std::memset(ctx->fallback_sites, 0, sizeof ctx->fallback_sites);
    ctx->fallback_site_count = 0;
    ctx->fallback_sites_dropped = 0;
}

void clear_lcd_accounting(machine_context* ctx) {
    ctx->lcd_off = 0;
    ctx->lcd_off_start_cycles = 0;
    ctx->lcd_off_start_frame_cycles = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->frame_lcd_transitions = 0;
    ctx->frame_lcd_spans = 0;
    ctx->last_lcd_off_span = 0;
    ctx->total_lcd_off_cycles = 0;
    ctx->lcd_transition_index = 0;
    ctx->lcd_span_index = 0;
}

void clear_cpu_control(machine_context* ctx) {
    ctx->halt_bug = 0;
    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->halted = 0;
    ctx->stopped = 0;
    ctx->stop_mode_active = 0;
    ctx->single_step = 0;
    ctx->cgb_double_speed = 0;
    ctx->cgb_system_cycle_remainder = 0;
}

// Drops cycles not yet given to the APU along with the divider, phase and speed noted when the
// batch began; those describe the time before the reset.
void clear_audio_batch(machine_context* ctx) {
    ctx->audio_batch_cycles = 0;
    ctx->audio_batch_until_sample = 0;
    ctx->audio_batch_div = 0;
    ctx->audio_batch_phase = 0;
    ctx->audio_batch_double_speed = 0;
}

void reset_banking(machine_context* ctx) {
    ctx->rtc_mode = 0;
    ctx->rtc_reg = 0;
    ctx->ram_enabled = 0;
    ctx->mbc_mode = 0;
    // The low and upper parts must agree with rom_bank: low 1 and upper 0 select bank 1. The WRAM
    // bank also starts at 1, the bottom of its 1-7 range.
    ctx->rom_bank_low = 1;
    ctx->rom_bank_upper = 0;
    ctx->rom_bank = 1;
    ctx->ram_bank = 0;
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;
}

// Keeps the stored byte consistent with the model. The predicates check the model themselves, but
// the configuration is also saved as raw bytes.
void enforce_model_invariant(machine_context* ctx) {
    if (!is_cgb_model(ctx)) ctx->config.cgb_compatibility_mode = 0;
}

}  // namespace

runtime_config* runtime_config_defaults(runtime_config* config) {
    if (!config) return nullptr;
    // Clears the padding too, so that a configuration written byte for byte into a savestate has
    // no indeterminate bytes.
    std::memset(config, 0, sizeof *config);
    config->model = model_dmg;
    config->audio_enabled = 1;
    config->serial_enabled = 1;
    config->reserved_word = 100;
    return config;
}

// For a cartridge without CGB support, automatic picks the DMG, while an explicit CGB choice sets
// compatibility mode to 1. The configuration must not be null.
bool runtime_config_choose_model(runtime_config* config, model_choice choice) {
    switch (choice) {
    case model_choice::automatic:
        config->model = config->cart_supports_cgb ? model_cgb : model_dmg;
        config->cgb_compatibility_mode = 0;
        return true;
    case model_choice::dmg:
        // Tested before any write, so a refusal leaves the earlier choice in place.
        if (config->cart_cgb_only) return false;
        config->model = model_dmg;
        config->cgb_compatibility_mode = 0;
        return true;
    case model_choice::cgb:
        config->model = model_cgb;
        config->cgb_compatibility_mode = config->cart_supports_cgb ? 0 : 1;
        return true;
    }
    return false;
}

machine_context* context_create(const runtime_config* config) {
    ppu_trace_init();
    // Zeroed memory leaves every pointer null, which lets context_destroy run on a half-built
    // context.
    auto* ctx = static_cast<machine_context*>(std::calloc(1, sizeof(machine_context)));
    if (!ctx) return nullptr;
    if (config) {
        std::memcpy(&ctx->config, config, sizeof ctx->config);
    } else {
        runtime_config_defaults(&ctx->config);
    }
    enforce_model_invariant(ctx);

    ctx->wram = alloc_block(wram_size);
    ctx->vram = alloc_block(vram_size);
    ctx->oam = alloc_block(oam_size);
    ctx->hram = alloc_block(hram_size);
    ctx->io = alloc_block(io_size);
    if (!ctx->wram || !ctx->vram || !ctx->oam || !ctx->hram || !ctx->io) {
        // Blocks that were not allocated are null, which free ignores. No cartridge RAM or
        // callbacks are attached yet, so nothing is saved.
        context_destroy(ctx);
        return nullptr;
    }

    ctx->ppu = static_cast<ppu_state*>(std::calloc(1, sizeof(ppu_state)));
    // A missing PPU is not fatal: the context is still returned, and get_framebuffer then answers
    // null.
    if (ctx->ppu) ppu_init(ctx->ppu);
    if (ctx->config.audio_enabled) {
        ctx->apu = apu_create();
        audio_stats_reset();
    }
    // Called here and not by context_reset, so resetting an existing context does not go through
    // it.
    rtc_reset(ctx);
    context_reset(ctx, true);
    open_context_traces(ctx);
    return ctx;
}

// With power_on false, the CPU registers and div_counter are not loaded and the I/O start table is
// not applied, although the I/O block is still zeroed.
void context_reset(machine_context* ctx, bool power_on) {
    if (!ctx) return;
    // Runs while the old counters are still intact; the steps below overwrite the audio batch,
    // serial and DMA state.
    clock_release(ctx);
    if (ctx->apu) apu_reset(ctx->apu);
    enforce_model_invariant(ctx);
    std::memset(&ctx->dma, 0, sizeof ctx->dma);
    std::memset(&ctx->hdma, 0, sizeof ctx->hdma);
    clear_cpu_control(ctx);
    clear_audio_batch(ctx);
    std::memset(&ctx->serial, 0, sizeof ctx->serial);
    // Joypad lines are active low, so all ones means nothing is pressed.
    ctx->last_joypad = 0xFF;
    clear_execution_statistics(ctx);
    clear_lcd_accounting(ctx);
    perf_counters_reset(ctx);
    reset_banking(ctx);
    // Covers IE at index 128 too, and must come before the start table, which it would otherwise
    // wipe.
    std::memset(ctx->io, 0, io_size);
    if (power_on) {
        // Goes first because the I/O table derives DIV from the div_counter loaded here.
        apply_power_on_registers(ctx);
        apply_io_start_values(ctx);
    }
    // Comes last, so that the context passed in already holds the new I/O and banking values.
    if (ctx->ppu) ppu_reset(ctx->ppu, ctx);
}

namespace {

// Frees the context and everything it holds; the trace files are closed.
void release_context(machine_context* ctx) {
    // Needs the context alive, since the trace file handles are stored in it. Both callers have
    // already deactivated the port and unloaded the data mod.
    close_context_traces(ctx);
    std::free(ctx->wram);
    std::free(ctx->vram);
    std::free(ctx->oam);
    std::free(ctx->hram);
    std::free(ctx->io);
    std::free(ctx->eram);
    std::free(ctx->ppu);
    if (ctx->apu) apu_destroy(ctx->apu);
    std::free(ctx->rom);
    std::free(ctx);
}

}  // namespace

bool context_exit_save(machine_context* ctx) {
    if (!ctx) return true;
    // After a rejected load persistence_save leaves the stored files alone and
    // writes the session to its recovery copies.
    if (ctx->eram && ctx->host_callbacks.battery_save) {
        return persistence_save(ctx);
    }
    // Data that was not refused (unread for a cause of the system, older
    // than its recovery copy) is sound: it is not called rejected.
    if (ctx->persistence_rejected && ctx->persistence_refused_files != 0) {
        std::fprintf(stderr,
                     "[KELP] Automatic persistence save suppressed because persisted data was rejected during load\n");
    } else if (ctx->persistence_rejected) {
        std::fprintf(stderr,
                     "[KELP] Automatic persistence save suppressed because persisted data found at load is left as "
                     "it is\n");
    }
    return true;
}

// Anything unsaved is lost unless context_exit_save ran before. The port and data mod go first,
// while the memory blocks still exist.
void context_discard(machine_context* ctx) {
    if (!ctx) return;
    port_deactivate(ctx);
    data_mod_unload(ctx);
    release_context(ctx);
}

bool context_destroy(machine_context* ctx) {
    if (!ctx) return true;
    port_deactivate(ctx);
    data_mod_unload(ctx);
    // Must precede release_context, which frees the cartridge RAM; the answer is kept in a local
    // because the context is gone by the return.
    const bool saved = context_exit_save(ctx);
    release_context(ctx);
    return saved;
}

bool is_first_party_licensee(const machine_context* ctx) {
    // The old licensee byte at 0x14B is the highest one read, so an image of at least 0x14C bytes
    // also covers the new code at 0x144-0x145.
    if (!ctx || !ctx->rom || ctx->rom_size <= header_old_licensee) return false;
    const uint8_t* rom = ctx->rom;
    if (rom[header_old_licensee] == 0x01) return true;
    // An old code of 0x33 defers to the two-character new code, which must be the ASCII text "01".
    return rom[header_old_licensee] == 0x33 && rom[header_new_licensee] == '0' && rom[header_new_licensee + 1] == '1';
}

uint8_t header_title_sum(const machine_context* ctx) {
    // The last title byte is at 0x134 + 16 - 1 = 0x143, so a shorter image than 0x144 bytes gives
    // 0.
    if (!ctx || !ctx->rom || ctx->rom_size <= header_title + header_title_bytes - 1) return 0;
    uint8_t sum = 0;
    // The sum wraps modulo 256: 0xF0 + 0x41 = 0x131 is kept as 0x31.
    for (size_t i = 0; i < header_title_bytes; ++i) sum = static_cast<uint8_t>(sum + ctx->rom[header_title + i]);
    return sum;
}

uint8_t header_title_checksum(const machine_context* ctx) {
    // A result of 0 is ambiguous: another licensee, an image too short, or a title whose sum wraps
    // to 0.
    return is_first_party_licensee(ctx) ? header_title_sum(ctx) : 0;
}

uint32_t* get_framebuffer(machine_context* ctx) {
    if (!ctx || !ctx->ppu) return nullptr;
    // The buffer belongs to the PPU, so the pointer must not be used after the context is freed.
    return ctx->ppu->rgb_framebuffer;
}
