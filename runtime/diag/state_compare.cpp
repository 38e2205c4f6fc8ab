// Machine-state comparison of a differential run: the first difference
// between the generated-code context and the interpreter context, in one
// line of text.
#include <cstdio>
#include <cstring>

#include "apu/apu.h"
#include "diag/diag.h"
#include "ppu/ppu_state.h"

namespace {

// Compares two machine contexts part by part and describes the first difference as text.
// diff_compare_state runs the checks in a fixed order: context fields, clock, PPU, audio, then the
// memory blocks if asked for. Small fields go through tables of field_pair, each row holding a
// name and both values as 32-bit numbers, while arrays go through diff_compare_block. Each check
// returns true when its part is equal and leaves the message alone; the first false ends the
// chain, so the message belongs to the earliest difference.
struct field_pair {
    const char* name;
    uint32_t generated;
    uint32_t interpreted;
};

// A field of both records under its own name ("dma.active", "config.model").
#define PQ_FIELD(member) field_pair{#member, uint32_t(g->member), uint32_t(i->member)}

// `format` must take a string and two unsigned values, in that order. Rows after the first
// difference are not looked at, so a table's order decides what is reported: "a mismatch: 1 != 2".
bool compare_fields(const field_pair* fields, size_t count, const char* format, char* message, size_t capacity) {
    for (size_t n = 0; n < count; ++n) {
        if (fields[n].generated == fields[n].interpreted) continue;
        std::snprintf(message, capacity, format, fields[n].name, fields[n].generated, fields[n].interpreted);
        return false;
    }
    return true;
}

// CPU, banks, configuration, controller, timing, input, DMA, HDMA and the
// latched clock, in comparison order, up to rtc.latch_state.
bool compare_context_fields(const machine_context* g, const machine_context* i, char* message, size_t capacity) {
    // PQ_FIELD reads variables called `g` and `i`, so the parameters must keep these names. It
    // also casts to 32 bits, so a wider field needs a comparison of its own, as rtc.last_time has.
    const field_pair fields[] = {
        PQ_FIELD(a), PQ_FIELD(b), PQ_FIELD(c), PQ_FIELD(d), PQ_FIELD(e), PQ_FIELD(h), PQ_FIELD(l), PQ_FIELD(sp),
        PQ_FIELD(pc), PQ_FIELD(f_z), PQ_FIELD(f_n), PQ_FIELD(f_h), PQ_FIELD(f_c), PQ_FIELD(ime), PQ_FIELD(ime_pending),
        PQ_FIELD(halted), PQ_FIELD(stopped), PQ_FIELD(stop_mode_active), PQ_FIELD(halt_bug),
        PQ_FIELD(cgb_double_speed), PQ_FIELD(cgb_system_cycle_remainder), PQ_FIELD(rom_bank), PQ_FIELD(ram_bank),
        PQ_FIELD(wram_bank), PQ_FIELD(vram_bank), PQ_FIELD(config.model), PQ_FIELD(config.cgb_compatibility_mode),
        PQ_FIELD(mbc_type), PQ_FIELD(ram_enabled), PQ_FIELD(mbc_mode), PQ_FIELD(rom_bank_upper), PQ_FIELD(rtc_mode),
        PQ_FIELD(rtc_reg), PQ_FIELD(cycles), PQ_FIELD(frame_cycles), PQ_FIELD(last_sync_cycles), PQ_FIELD(frame_done),
        PQ_FIELD(div_counter), PQ_FIELD(last_joypad), PQ_FIELD(dma.active), PQ_FIELD(dma.source_high),
        PQ_FIELD(dma.active_source_high), PQ_FIELD(dma.progress), PQ_FIELD(dma.cycles_remaining),
        PQ_FIELD(hdma.source), PQ_FIELD(hdma.dest), PQ_FIELD(hdma.blocks_remaining), PQ_FIELD(hdma.active),
        PQ_FIELD(hdma.hblank_mode), PQ_FIELD(rtc.s), PQ_FIELD(rtc.m), PQ_FIELD(rtc.h), PQ_FIELD(rtc.dl),
        PQ_FIELD(rtc.dh), PQ_FIELD(rtc.latched_s), PQ_FIELD(rtc.latched_m), PQ_FIELD(rtc.latched_h),
        PQ_FIELD(rtc.latched_dl), PQ_FIELD(rtc.latched_dh), PQ_FIELD(rtc.latch_state),
    };
    return compare_fields(fields, std::size(fields), "%s mismatch: %u != %u", message, capacity);
}

bool compare_clock_tail(const machine_context* g, const machine_context* i, char* message, size_t capacity) {
    // Compared outside the tables, whose 32-bit columns would hide a difference in higher bits.
    if (g->rtc.last_time != i->rtc.last_time) {
        std::snprintf(message, capacity, "%s mismatch: %llu != %llu", "rtc.last_time",
                      static_cast<unsigned long long>(g->rtc.last_time),
                      static_cast<unsigned long long>(i->rtc.last_time));
        return false;
    }
    const field_pair active[] = {PQ_FIELD(rtc.active)};
    return compare_fields(active, 1, "%s mismatch: %u != %u", message, capacity);
}

// The format says "PPU field", which tells names such as dma here from the context's own fields.
bool compare_ppu_fields(const ppu_state* g, const ppu_state* i, char* message, size_t capacity) {
    const field_pair fields[] = {
        PQ_FIELD(lcdc), PQ_FIELD(stat), PQ_FIELD(scy), PQ_FIELD(scx), PQ_FIELD(ly), PQ_FIELD(lyc), PQ_FIELD(dma),
        PQ_FIELD(bgp), PQ_FIELD(obp0), PQ_FIELD(obp1), PQ_FIELD(wy), PQ_FIELD(wx), PQ_FIELD(bgpi), PQ_FIELD(obpi),
        PQ_FIELD(opri), PQ_FIELD(stat_irq_state), PQ_FIELD(mode), PQ_FIELD(mode_cycles), PQ_FIELD(window_line),
        PQ_FIELD(window_triggered), PQ_FIELD(frame_ready),
    };
    return compare_fields(fields, std::size(fields), "PPU field %s mismatch: %u != %u", message, capacity);
}

#undef PQ_FIELD

bool compare_audio(const machine_context* g, const machine_context* i, char* message, size_t capacity) {
    // Two runs without sound are equal; one with and one without are a difference in itself.
    if (!g->apu && !i->apu) return true;
    if (!g->apu || !i->apu) {
        std::snprintf(message, capacity, "APU presence mismatch");
        return false;
    }
    // The last left and right samples stand for the whole sound unit here; its registers and
    // earlier samples are not compared.
    int16_t gl = 0, gr = 0, il = 0, ir = 0;
    apu_last_sample(g->apu, &gl, &gr);
    apu_last_sample(i->apu, &il, &ir);
    if (gl == il && gr == ir) return true;
    std::snprintf(message, capacity, "audio sample mismatch: (%d,%d) != (%d,%d)", gl, gr, il, ir);
    return false;
}

bool compare_memory_blocks(const machine_context* g, const machine_context* i, char* message, size_t capacity) {
    // Must come before the ERAM block, which is compared over the generated side's size: with a
    // smaller interpreter buffer, memcmp would read past its end.
    if (g->eram_size != i->eram_size) {
        std::snprintf(message, capacity, "eram_size mismatch: %zu != %zu", size_t(g->eram_size), size_t(i->eram_size));
        return false;
    }
    // && stops at the first block that differs, so a later one cannot overwrite the message. With
    // an ERAM size of 0 the ERAM pointers are not looked at, even if just one is null.
    return diff_compare_block("WRAM", g->wram, i->wram, wram_size, message, capacity) &&
           diff_compare_block("VRAM", g->vram, i->vram, vram_size, message, capacity) &&
           diff_compare_block("OAM", g->oam, i->oam, oam_size, message, capacity) &&
           diff_compare_block("HRAM", g->hram, i->hram, hram_size, message, capacity) &&
           diff_compare_block("IO", g->io, i->io, io_size, message, capacity) &&
           (g->eram_size == 0 ||
            diff_compare_block("ERAM", g->eram, i->eram, size_t(g->eram_size), message, capacity));
}

}  // namespace

// Both pointers must cover `length` bytes unless null. Two null blocks are equal, and a single
// null one is reported as a presence mismatch.
bool diff_compare_block(const char* name, const uint8_t* generated, const uint8_t* interpreted, size_t length,
                        char* message, size_t capacity) {
    if (!generated || !interpreted) {
        if (generated == interpreted) return true;
        std::snprintf(message, capacity, "%s presence mismatch", name);
        return false;
    }
    if (std::memcmp(generated, interpreted, length) == 0) return true;
    // The search below has no bound because memcmp has just shown that a difference exists. For 00
    // 01 02 against 00 01 03 it stops at 2, and the message ends "at offset 0x2: 02 != 03".
    size_t offset = 0;
    while (generated[offset] == interpreted[offset]) ++offset;
    std::snprintf(message, capacity, "%s mismatch at offset 0x%zX: %02X != %02X", name, offset,
                  unsigned(generated[offset]), unsigned(interpreted[offset]));
    return false;
}

bool diff_compare_ppu(const machine_context* generated, const machine_context* interpreted, bool compare_memory,
                      char* message, size_t capacity) {
    const ppu_state* g = generated->ppu;
    const ppu_state* i = interpreted->ppu;
    // Equal pointers at this point mean that both are null, which counts as no difference.
    if (!g || !i) {
        if (g == i) return true;
        std::snprintf(message, capacity, "PPU presence mismatch");
        return false;
    }
    if (!compare_ppu_fields(g, i, message, capacity)) return false;
    // The registers have been compared by now; the framebuffers and palettes follow on request.
    if (!compare_memory) return true;
    // Lets buffers of other element types go through the byte comparison, so their reported
    // offsets count bytes and not elements.
    auto bytes = [](const auto* block) { return reinterpret_cast<const uint8_t*>(block); };
    // The lengths come from sizeof on the members, which holds while they are arrays; for a
    // pointer member it would give the pointer's size.
    return diff_compare_block("PPU framebuffer", g->framebuffer, i->framebuffer, sizeof g->framebuffer, message,
                              capacity) &&
           diff_compare_block("PPU color framebuffer", bytes(g->color_framebuffer), bytes(i->color_framebuffer),
                              sizeof g->color_framebuffer, message, capacity) &&
           diff_compare_block("PPU BG palette RAM", g->bg_palette_ram, i->bg_palette_ram, sizeof g->bg_palette_ram,
                              message, capacity) &&
           diff_compare_block("PPU OBJ palette RAM", g->obj_palette_ram, i->obj_palette_ram,
                              sizeof g->obj_palette_ram, message, capacity) &&
           diff_compare_block("PPU RGB framebuffer", bytes(g->rgb_framebuffer), bytes(i->rgb_framebuffer),
                              sizeof g->rgb_framebuffer, message, capacity);
}

// Both contexts must be non-null. `message` is written when the result is false, so a caller
// should not read it after true.
bool diff_compare_state(const machine_context* generated, const machine_context* interpreted, bool compare_memory,
                        char* message, size_t capacity) {
    if (!compare_context_fields(generated, interpreted, message, capacity) ||
        !compare_clock_tail(generated, interpreted, message, capacity) ||
        !diff_compare_ppu(generated, interpreted, compare_memory, message, capacity) ||
        !compare_audio(generated, interpreted, message, capacity)) {
        return false;
    }
    // The large blocks come last, so a differing register is reported ahead of the memory it may
    // have changed.
    return !compare_memory || compare_memory_blocks(generated, interpreted, message, capacity);
}
