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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/mods.h"
#include "mods/mods_internal.h"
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

// The loader's view of the open file: bytes not yet consumed (the file is a
// regular file, so its size is known), and why the load failed.
struct mod_file {
    FILE* file = nullptr;
    uint64_t bytes_left = 0;
    std::string why;
};

// Opens the file without waiting on it; a folder, a pipe or a device is
// refused with the open failure's status.
mod_file open_mod_file(const char* path) {
    mod_file f;
    f.file = open_regular_file(path, &f.why, &f.bytes_left);
    return f;
}

// Fails with `status`, keeping the reason.
data_mod_status fail(mod_file& f, data_mod_status status, const std::string& why) {
    f.why = why;
    return status;
}

bool read_counted(mod_file& f, void* buffer, uint64_t count) {
    if (count > f.bytes_left) return false;
    if (!read_exact(f.file, buffer, static_cast<size_t>(count))) return false;
    f.bytes_left -= count;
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
data_mod_status check_header(const machine_context* ctx, const uint8_t* header, mod_file& f) {
    if (std::memcmp(header, data_mod_magic, sizeof data_mod_magic) != 0) {
        return fail(f, data_mod_invalid_artifact,
                    std::string("the file does not begin with \"") + data_mod_magic + "\"");
    }
    const header_fields h = decode_header(header);
    if (h.version != data_mod_version) {
        return fail(f, data_mod_abi_mismatch,
                    "format version " + std::to_string(h.version) + ", this build reads " +
                        std::to_string(data_mod_version));
    }
    if (h.header_size != data_mod_header_size) {
        return fail(f, data_mod_invalid_artifact,
                    "header size " + std::to_string(h.header_size) + ", expected " +
                        std::to_string(data_mod_header_size));
    }
    if (h.rom_size != ctx->rom_size) {
        return fail(f, data_mod_rom_mismatch,
                    "made for an image of " + mod_byte_count(h.rom_size) + ", the game image has " +
                        std::to_string(ctx->rom_size));
    }
    uint8_t actual_rom_sha256[sha256_digest_size];
    sha256(ctx->rom, ctx->rom_size, actual_rom_sha256);
    if (std::memcmp(actual_rom_sha256, h.rom_sha256, sha256_digest_size) != 0) {
        return fail(f, data_mod_rom_mismatch, "made for another image: its SHA-256 differs from the game image's");
    }
    if (h.entry_count < 1 || h.entry_count > data_mod_max_entries) {
        return fail(f, data_mod_invalid_artifact,
                    "entry count " + std::to_string(h.entry_count) + ", expected 1 to " +
                        std::to_string(data_mod_max_entries));
    }
    return data_mod_ok;
}

// Running state of the entry checks.
struct entry_walk {
    uint64_t index = 0;
    uint64_t count = 0;
    uint64_t previous_end = 0;
    uint64_t total_length = 0;

    std::string name() const { return "entry " + std::to_string(index + 1) + " of " + std::to_string(count); }
};

// Why an entry's range is refused, or empty when it is taken.
std::string range_problem(const machine_context* ctx, const entry_walk& walk, uint64_t offset, uint64_t length) {
    if (length == 0) return "length 0";
    if (offset > ctx->rom_size || length > ctx->rom_size - offset) {
        return "offset " + mod_hex(offset) + " and length " + std::to_string(length) + " reach past the image (" +
               mod_byte_count(ctx->rom_size) + ")";
    }
    if (walk.index > 0 && offset < walk.previous_end) {
        return "offset " + mod_hex(offset) + " is below the end of the entry before it (" +
               mod_hex(walk.previous_end) + "): entries must be in ascending order and must not overlap";
    }
    if (length > data_mod_max_total_length - walk.total_length) {
        return "the lengths add up to more than " + std::to_string(data_mod_max_total_length) + " bytes";
    }
    return {};
}

// The first image offset at which `source` differs from the image.
uint64_t first_difference(const machine_context* ctx, const uint8_t* source, uint64_t offset, uint64_t length) {
    uint64_t i = 0;
    while (i < length && source[i] == ctx->rom[offset + i]) ++i;
    return offset + i;
}

// Reads, checks and stores entry `walk.index` into `mod`.
data_mod_status load_entry(const machine_context* ctx, mod_file& f, data_mod* mod, entry_walk& walk) {
    uint8_t head[data_mod_entry_header_size];
    if (!read_counted(f, head, sizeof head)) {
        return fail(f, data_mod_invalid_artifact, walk.name() + ": the file ends inside its head");
    }
    const uint64_t offset = get_le_u32(head + entry_rom_offset);
    const uint64_t length = get_le_u32(head + entry_length);
    const std::string problem = range_problem(ctx, walk, offset, length);
    if (!problem.empty()) return fail(f, data_mod_invalid_artifact, walk.name() + ": " + problem);
    // Source and replacement bytes must both still be in the file.
    if (2 * length > f.bytes_left) {
        return fail(f, data_mod_invalid_artifact,
                    walk.name() + ": the file ends inside its " + mod_byte_count(2 * length));
    }
    uint8_t* source = static_cast<uint8_t*>(std::malloc(length));
    uint8_t* replacement = static_cast<uint8_t*>(std::malloc(length));
    data_mod_status status = data_mod_ok;
    if (source == nullptr || replacement == nullptr) {
        status = fail(f, data_mod_out_of_memory, walk.name() + ": no memory for " + mod_byte_count(length));
    } else if (!read_counted(f, source, length) || !read_counted(f, replacement, length)) {
        status = fail(f, data_mod_invalid_artifact, walk.name() + ": read error");
    } else if (std::memcmp(source, ctx->rom + offset, length) != 0) {
        status = fail(f, data_mod_source_mismatch,
                      walk.name() + ": its source bytes differ from the image at " +
                          mod_hex(first_difference(ctx, source, offset, length)));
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

// The file must end right after the last entry, with no read error.
data_mod_status check_clean_end(mod_file& f) {
    uint8_t extra = 0;
    if (std::fread(&extra, 1, 1, f.file) == 0 && std::feof(f.file) && !std::ferror(f.file)) return data_mod_ok;
    if (std::ferror(f.file)) return fail(f, data_mod_invalid_artifact, "read error after the last entry");
    return fail(f, data_mod_invalid_artifact,
                "the file goes on after the last entry (" + mod_byte_count(f.bytes_left) + " more)");
}

// Reads and checks the open file and installs the mod; every failure leaves
// the context without one, with the reason in `f.why`.
data_mod_status data_mod_load_file(machine_context* ctx, mod_file& f) {
    uint8_t header[data_mod_header_size];
    if (!read_counted(f, header, sizeof header)) {
        fail(f, data_mod_invalid_artifact,
             "the file has " + mod_byte_count(f.bytes_left) + ", fewer than the " +
                 std::to_string(data_mod_header_size) + "-byte header");
        return data_mod_fail(ctx, f.file, nullptr, data_mod_invalid_artifact);
    }
    data_mod_status status = check_header(ctx, header, f);
    if (status != data_mod_ok) return data_mod_fail(ctx, f.file, nullptr, status);
    data_mod* mod = allocate_mod(header);
    if (mod == nullptr || mod->entries == nullptr) {
        fail(f, data_mod_out_of_memory, "no memory for the entry table");
        return data_mod_fail(ctx, f.file, mod, data_mod_out_of_memory);
    }
    entry_walk walk;
    walk.count = get_le_u32(header + header_entry_count);
    while (walk.index < walk.count) {
        status = load_entry(ctx, f, mod, walk);
        if (status != data_mod_ok) return data_mod_fail(ctx, f.file, mod, status);
    }
    status = check_clean_end(f);
    if (status != data_mod_ok) return data_mod_fail(ctx, f.file, mod, status);
    std::fclose(f.file);
    ctx->data_mod = mod;
    return data_mod_ok;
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

std::string mod_hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string mod_byte_count(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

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

data_mod_status data_mod_load(machine_context* ctx, const char* path, std::string* why) {
    std::string ignored;
    if (why == nullptr) why = &ignored;
    why->clear();
    if (ctx == nullptr) return data_mod_invalid_argument;
    if (path == nullptr || path[0] == '\0' || ctx->rom == nullptr || ctx->rom_size == 0) {
        data_mod_unload(ctx);
        *why = path == nullptr || path[0] == '\0' ? "no file named" : "no game image attached";
        return data_mod_invalid_argument;
    }
    data_mod_unload(ctx);
    mod_file f = open_mod_file(path);
    if (f.file == nullptr) {
        *why = f.why;
        return data_mod_io_error;
    }
    data_mod_status status = data_mod_load_file(ctx, f);
    *why = f.why;
    return status;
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
