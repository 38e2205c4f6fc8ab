// Data-mod entries that replace bytes of translated instructions. Translated
// code was compiled from the image's bytes, so such an entry changes what
// the interpreter runs there but not what translated code runs; the program
// says so for each such entry when it loads the mod. And the identity of
// the image a translation was made from.
#include <algorithm>

#include "mods/mods.h"
#include "mods/mods_internal.h"
#include "persist/persist.h"
#include "stubs/weak.h"

// No translation linked: no image byte runs as translated code.
PQ_WEAK const translated_code_span* translated_code_spans(size_t* count) {
    *count = 0;
    return nullptr;
}

// No translation linked: no image it was made from.
PQ_WEAK const translated_image_identity* translated_image() {
    return nullptr;
}

translated_image_identity image_identity(const uint8_t* bytes, size_t size, const char* name) {
    translated_image_identity id{name, size, 0, 0, fnv1a_64(nullptr, 0)};
    if (bytes == nullptr) return id;
    if (size > 0x14F) {
        id.header_checksum = bytes[0x14D];
        id.global_checksum = static_cast<uint16_t>(bytes[0x14E] << 8 | bytes[0x14F]);
    }
    id.fnv1a = fnv1a_64(bytes, size);
    return id;
}

bool same_image(const translated_image_identity& a, const translated_image_identity& b) {
    return a.size == b.size && a.header_checksum == b.header_checksum && a.global_checksum == b.global_checksum &&
           a.fnv1a == b.fnv1a;
}

namespace {

uint64_t span_end(const translated_code_span& s) {
    return uint64_t{s.rom_offset} + s.length;
}

// The line for one entry that replaces bytes of translated instructions.
std::string code_patch_line(const data_mod_entry& e, const data_mod_code_patch& patch, uint64_t entry_count) {
    std::string line = "[DATA-MOD] Entry " + std::to_string(patch.entry + 1) + " of " +
                       std::to_string(entry_count) + " at " + mod_hex(e.rom_offset) + " (" +
                       mod_byte_count(e.length) + ") patches translated code: ";
    const bool one = patch.code_bytes == 1;
    if (patch.code_bytes == e.length) {
        line += one ? "its byte is part of an instruction" : "its bytes are parts of instructions";
    } else {
        line += std::to_string(patch.code_bytes) + " of its bytes, from " + mod_hex(patch.first_offset) +
                (one ? ", is part of an instruction" : ", are parts of instructions");
    }
    const char* it = one ? "it" : "them";
    return line + " that the translation holds as the image has " + it + ", so translated code that runs " + it +
           " does not see this change (the interpreter and reads of " + it + " as data do)\n";
}

}  // namespace

std::vector<data_mod_code_patch> data_mod_code_patches(const data_mod* mod, const translated_code_span* spans,
                                                       size_t span_count) {
    std::vector<data_mod_code_patch> patches;
    if (mod == nullptr || spans == nullptr) return patches;
    const translated_code_span* spans_end = spans + span_count;
    for (uint64_t i = 0; i < mod->entry_count; ++i) {
        const data_mod_entry& e = mod->entries[i];
        const uint64_t entry_end = e.rom_offset + e.length;
        // The first span that ends after the entry's start.
        const translated_code_span* s = std::partition_point(
            spans, spans_end, [&e](const translated_code_span& span) { return span_end(span) <= e.rom_offset; });
        data_mod_code_patch patch{i, 0, 0};
        for (; s != spans_end && s->rom_offset < entry_end; ++s) {
            const uint64_t from = std::max<uint64_t>(e.rom_offset, s->rom_offset);
            const uint64_t to = std::min(entry_end, span_end(*s));
            if (patch.code_bytes == 0) patch.first_offset = from;
            patch.code_bytes += to - from;
        }
        if (patch.code_bytes > 0) patches.push_back(patch);
    }
    return patches;
}

std::vector<data_mod_code_patch> data_mod_code_patches(const machine_context* ctx) {
    if (!data_mod_is_loaded(ctx)) return {};
    size_t count = 0;
    const translated_code_span* spans = translated_code_spans(&count);
    return data_mod_code_patches(ctx->data_mod, spans, count);
}

std::string data_mod_activation_report(const machine_context* ctx, const char* path) {
    const uint64_t entries = data_mod_entry_count(ctx);
    std::string text = "[DATA-MOD] Active entries=" + std::to_string(entries) + " from '" +
                       (path != nullptr ? path : "") + "'\n";
    for (const data_mod_code_patch& patch : data_mod_code_patches(ctx)) {
        text += code_patch_line(ctx->data_mod->entries[patch.entry], patch, entries);
    }
    return text;
}
