// Data mods: the "GBDMOD1" loader and the ROM overlay.
//
// File layout, little-endian, nothing aligned: a 92-byte header (magic
// "GBDMOD1\0", version 1, header size 92, image size, SHA-256 of the image,
// 32-byte identifier, entry count 1-4096), then the entries back to back,
// each an 8-byte head (image offset, length) followed by `length` source
// bytes and `length` replacement bytes. The file ends right after the last
// entry.
//
// A data-mod file is outside input: every count, offset and length is
// checked against the image and against the bytes left in the file before
// anything is allocated or read, and a mod is installed only when the whole
// file passed.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mods/mods.h"
#include "persist/persist.h"

namespace {

constexpr char data_mod_magic[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', '\0'};

// Header field offsets.
constexpr size_t header_version = 8;
constexpr size_t header_header_size = 12;
constexpr size_t header_rom_size = 16;
constexpr size_t header_rom_sha256 = 24;
constexpr size_t header_identifier = 56;
constexpr size_t header_entry_count = 88;

// Entry-head field offsets.
constexpr size_t entry_rom_offset = 0;
constexpr size_t entry_length = 4;

// The loader's view of the open file: bytes not yet consumed, when the file
// is a regular file whose size is known.
struct mod_file {
    FILE* file = nullptr;
    bool size_known = false;
    uint64_t bytes_left = 0;
};

mod_file open_mod_file(const char* path) {
    mod_file f;
    f.file = std::fopen(path, "rb");
    if (f.file == nullptr) return f;
    struct stat info {};
    if (fstat(fileno(f.file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
        f.size_known = true;
        f.bytes_left = static_cast<uint64_t>(info.st_size);
    }
    return f;
}

// True when `count` more bytes may still be in the file.
bool file_may_hold(const mod_file& f, uint64_t count) {
    return !f.size_known || count <= f.bytes_left;
}

bool read_counted(mod_file& f, void* buffer, uint64_t count) {
    if (!file_may_hold(f, count)) return false;
    if (!read_exact(f.file, buffer, static_cast<size_t>(count))) return false;
    if (f.size_known) f.bytes_left -= count;
    return true;
}

struct header_fields {
    uint32_t version;
    uint32_t header_size;
    uint64_t rom_size;
    const uint8_t* rom_sha256;
    const uint8_t* identifier;
    uint32_t entry_count;
};

header_fields decode_header(const uint8_t* header) {
    return {get_le_u32(header + header_version),   get_le_u32(header + header_header_size),
            get_le_u64(header + header_rom_size),  header + header_rom_sha256,
            header + header_identifier,            get_le_u32(header + header_entry_count)};
}

// Header checks in their fixed order: magic, version, header size, image
// size, image digest, entry count.
data_mod_status check_header(const machine_context* ctx, const uint8_t* header) {
    if (std::memcmp(header, data_mod_magic, sizeof data_mod_magic) != 0) return data_mod_invalid_artifact;
    const header_fields h = decode_header(header);
    if (h.version != data_mod_version) return data_mod_abi_mismatch;
    if (h.header_size != data_mod_header_size) return data_mod_invalid_artifact;
    if (h.rom_size != ctx->rom_size) return data_mod_rom_mismatch;
    uint8_t actual_rom_sha256[sha256_digest_size];
    sha256(ctx->rom, ctx->rom_size, actual_rom_sha256);
    if (std::memcmp(actual_rom_sha256, h.rom_sha256, sha256_digest_size) != 0) return data_mod_rom_mismatch;
    if (h.entry_count < 1 || h.entry_count > data_mod_max_entries) return data_mod_invalid_artifact;
    return data_mod_ok;
}

// Running state of the entry checks.
struct entry_walk {
    uint64_t index = 0;
    uint64_t previous_end = 0;
    uint64_t total_length = 0;
};

bool entry_in_bounds(const machine_context* ctx, const entry_walk& walk, uint64_t offset, uint64_t length) {
    if (length == 0) return false;
    if (offset > ctx->rom_size || length > ctx->rom_size - offset) return false;
    if (walk.index > 0 && offset < walk.previous_end) return false;
    return length <= data_mod_max_total_length - walk.total_length;
}

// Reads, checks and stores entry `walk.index` into `mod`.
data_mod_status load_entry(const machine_context* ctx, mod_file& f, data_mod* mod, entry_walk& walk) {
    uint8_t head[data_mod_entry_header_size];
    if (!read_counted(f, head, sizeof head)) return data_mod_invalid_artifact;
    const uint64_t offset = get_le_u32(head + entry_rom_offset);
    const uint64_t length = get_le_u32(head + entry_length);
    if (!entry_in_bounds(ctx, walk, offset, length)) return data_mod_invalid_artifact;
    // Source and replacement bytes must both still be in the file.
    if (!file_may_hold(f, 2 * length)) return data_mod_invalid_artifact;
    uint8_t* source = static_cast<uint8_t*>(std::malloc(length));
    uint8_t* replacement = static_cast<uint8_t*>(std::malloc(length));
    data_mod_status status = data_mod_ok;
    if (source == nullptr || replacement == nullptr) {
        status = data_mod_out_of_memory;
    } else if (!read_counted(f, source, length) || !read_counted(f, replacement, length)) {
        status = data_mod_invalid_artifact;
    } else if (std::memcmp(source, ctx->rom + offset, length) != 0) {
        status = data_mod_source_mismatch;
    }
    std::free(source);
    if (status != data_mod_ok) {
        std::free(replacement);
        return status;
    }
    mod->entries[walk.index] = {offset, length, replacement};
    mod->entry_count += 1;
    walk.previous_end = offset + length;
    walk.total_length += length;
    walk.index += 1;
    return data_mod_ok;
}

data_mod* allocate_mod(const uint8_t* header) {
    const header_fields h = decode_header(header);
    data_mod* mod = static_cast<data_mod*>(std::calloc(1, sizeof(data_mod)));
    if (mod == nullptr) return nullptr;
    std::memcpy(mod->identifier, h.identifier, sizeof mod->identifier);
    mod->entries = static_cast<data_mod_entry*>(std::calloc(h.entry_count, sizeof(data_mod_entry)));
    return mod;
}

// True when the stream is at its end with no read error.
bool at_clean_end(FILE* file) {
    uint8_t extra = 0;
    return std::fread(&extra, 1, 1, file) == 0 && std::feof(file) && !std::ferror(file);
}

// The entry that covers `offset`, or null: the last entry starting at or
// before it, when its range holds it.
const data_mod_entry* covering_entry(const data_mod* mod, uint64_t offset) {
    const data_mod_entry* begin = mod->entries;
    const data_mod_entry* end = mod->entries + mod->entry_count;
    const data_mod_entry* after = std::upper_bound(
        begin, end, offset, [](uint64_t value, const data_mod_entry& e) { return value < e.rom_offset; });
    if (after == begin) return nullptr;
    const data_mod_entry* e = after - 1;
    return offset - e->rom_offset < e->length ? e : nullptr;
}

}  // namespace

bool read_exact(FILE* file, void* buffer, size_t count) {
    return read_all(file, buffer, count);
}

void data_mod_free(data_mod* mod) {
    if (mod == nullptr) return;
    if (mod->entries != nullptr) {
        for (uint64_t i = 0; i < mod->entry_count; ++i) std::free(mod->entries[i].replacement);
    }
    std::free(mod->entries);
    std::free(mod);
}

data_mod_status data_mod_fail(machine_context* ctx, FILE* file, data_mod* partial, data_mod_status status) {
    if (file != nullptr) std::fclose(file);
    data_mod_free(partial);
    if (ctx != nullptr) ctx->data_mod = nullptr;
    return status;
}

data_mod_status data_mod_load(machine_context* ctx, const char* path) {
    if (ctx == nullptr) return data_mod_invalid_argument;
    if (path == nullptr || path[0] == '\0' || ctx->rom == nullptr || ctx->rom_size == 0) {
        data_mod_unload(ctx);
        return data_mod_invalid_argument;
    }
    data_mod_unload(ctx);
    mod_file f = open_mod_file(path);
    if (f.file == nullptr) return data_mod_io_error;

    uint8_t header[data_mod_header_size];
    if (!read_counted(f, header, sizeof header)) return data_mod_fail(ctx, f.file, nullptr, data_mod_invalid_artifact);
    data_mod_status status = check_header(ctx, header);
    if (status != data_mod_ok) return data_mod_fail(ctx, f.file, nullptr, status);
    const uint32_t entry_count = get_le_u32(header + header_entry_count);
    data_mod* mod = allocate_mod(header);
    if (mod == nullptr || mod->entries == nullptr) return data_mod_fail(ctx, f.file, mod, data_mod_out_of_memory);

    entry_walk walk;
    while (walk.index < entry_count) {
        status = load_entry(ctx, f, mod, walk);
        if (status != data_mod_ok) return data_mod_fail(ctx, f.file, mod, status);
    }
    if (!at_clean_end(f.file)) return data_mod_fail(ctx, f.file, mod, data_mod_invalid_artifact);
    std::fclose(f.file);
    ctx->data_mod = mod;
    return data_mod_ok;
}

void data_mod_unload(machine_context* ctx) {
    if (ctx == nullptr) return;
    data_mod_free(ctx->data_mod);
    ctx->data_mod = nullptr;
}

bool data_mod_is_loaded(const machine_context* ctx) {
    return ctx != nullptr && ctx->data_mod != nullptr;
}

uint64_t data_mod_entry_count(const machine_context* ctx) {
    return data_mod_is_loaded(ctx) ? ctx->data_mod->entry_count : 0;
}

const char* data_mod_status_name(uint32_t status) {
    switch (status) {
    case data_mod_ok: return "ok";
    case data_mod_invalid_argument: return "invalid argument";
    case data_mod_io_error: return "I/O error";
    case data_mod_invalid_artifact: return "invalid artifact";
    case data_mod_abi_mismatch: return "ABI mismatch";
    case data_mod_rom_mismatch: return "ROM mismatch";
    case data_mod_source_mismatch: return "source byte mismatch";
    case data_mod_out_of_memory: return "out of memory";
    default: return "unknown";
    }
}

uint8_t data_mod_read_rom_byte(const machine_context* ctx, uint64_t offset, bool bypass_overlay) {
    if (ctx == nullptr || ctx->rom == nullptr || offset >= ctx->rom_size) return 0xFF;
    if (!bypass_overlay && ctx->data_mod != nullptr) {
        const data_mod_entry* e = covering_entry(ctx->data_mod, offset);
        if (e != nullptr) return e->replacement[offset - e->rom_offset];
    }
    return ctx->rom[offset];
}

bool data_mod_copy_rom(const machine_context* ctx, uint64_t offset, uint8_t* destination, uint64_t length,
                       bool bypass_overlay) {
    if (ctx == nullptr || destination == nullptr || length == 0 || ctx->rom == nullptr) return false;
    if (offset > ctx->rom_size || length > ctx->rom_size - offset) return false;
    std::memcpy(destination, ctx->rom + offset, length);
    if (bypass_overlay || ctx->data_mod == nullptr) return true;
    // Lay every entry that meets [offset, offset + length) over the image bytes.
    const data_mod* mod = ctx->data_mod;
    const uint64_t end = offset + length;
    const data_mod_entry* first = std::partition_point(
        mod->entries, mod->entries + mod->entry_count,
        [offset](const data_mod_entry& e) { return e.rom_offset + e.length <= offset; });
    for (const data_mod_entry* p = first; p != mod->entries + mod->entry_count; ++p) {
        const data_mod_entry& e = *p;
        if (e.rom_offset >= end) break;
        const uint64_t from = std::max(offset, e.rom_offset);
        const uint64_t to = std::min(end, e.rom_offset + e.length);
        if (from < to) std::memcpy(destination + (from - offset), e.replacement + (from - e.rom_offset), to - from);
    }
    return true;
}
