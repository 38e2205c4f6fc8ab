// Savestate files: header, core state, the memory blocks, the PPU record and
// the APU record. Saving goes through the crash-safe transaction, so a failed
// save keeps the previous file; loading reads and checks the whole file
// before anything of the machine changes.

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "core/clock.h"
#include "core/notice.h"
#include "persist/core_state.h"
#include "persist/persist.h"
#include "persist/staging_internal.h"
#include "ppu/ppu.h"
#include "ppu/ppu_state.h"

namespace {

constexpr uint64_t fnv_offset_basis = 0xCBF29CE484222325ull;
constexpr uint64_t fnv_prime = 0x100000001B3ull;

// Why the last load or check refused its file, in the player's words.
std::string refusal;

// Keeps the player's words of a refusal; false, for the caller to answer.
bool refuse(std::string shown) {
    refusal = std::move(shown);
    return false;
}

// A file that could not be read for a cause of the system (the descriptors
// used up, its permissions, an I/O error) is not at fault: it is said as
// unread, with what to do about the cause.
bool refuse_unread(int error) {
    return refuse("it could not be read (" + error_text(error) + "); it is left as it is, and to load it, " +
                  system_cause_advice(error) + " and try again");
}

bool context_ready(const machine_context* ctx, const char* path) {
    return ctx != nullptr && path != nullptr && path[0] != '\0' && ctx->rom != nullptr && ctx->rom_size != 0 &&
           ctx->wram != nullptr && ctx->vram != nullptr && ctx->oam != nullptr && ctx->hram != nullptr &&
           ctx->io != nullptr;
}

uint32_t ppu_record_size(const machine_context* ctx) {
    return ctx->ppu != nullptr ? sizeof(ppu_state) : 0;
}

uint32_t apu_record_size(const machine_context* ctx) {
    return ctx->apu != nullptr ? static_cast<uint32_t>(apu_state_size()) : 0;
}

savestate_header header_for(const machine_context* ctx) {
    savestate_header header {};
    header.magic = savestate_magic;
    header.version = savestate_version;
    header.rom_hash = rom_hash(ctx);
    header.rom_size = static_cast<uint32_t>(ctx->rom_size);
    header.eram_size = static_cast<uint32_t>(ctx->eram_size);
    header.wram_size = wram_size;
    header.vram_size = vram_size;
    header.oam_size = oam_size;
    header.hram_size = hram_size;
    header.io_size = io_size;
    header.ppu_size = ppu_record_size(ctx);
    header.apu_size = apu_record_size(ctx);
    return header;
}

// The size of the whole file a header describes.
uint64_t record_size(const savestate_header& header) {
    return uint64_t{sizeof(savestate_header)} + sizeof(core_state) + header.eram_size + header.wram_size +
           header.vram_size + header.oam_size + header.hram_size + header.io_size + header.ppu_size +
           header.apu_size;
}

void append(std::vector<uint8_t>& out, const void* data, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + n);
}

// The whole file in memory. False when the APU record cannot be taken.
bool serialize(const machine_context* ctx, std::vector<uint8_t>& out) {
    const savestate_header header = header_for(ctx);
    std::vector<uint8_t> apu(header.apu_size);
    if (header.apu_size != 0 && !apu_save_state(ctx->apu, apu.data(), apu.size())) {
        return false;
    }
    core_state core;
    capture_core_state(ctx, &core);
    // One allocation of the file's size: growing by appends would ask for
    // three times as much at the last step.
    out.reserve(record_size(header));
    append(out, &header, sizeof(header));
    append(out, &core, sizeof(core));
    append(out, ctx->eram, ctx->eram != nullptr ? ctx->eram_size : 0);
    append(out, ctx->wram, wram_size);
    append(out, ctx->vram, vram_size);
    append(out, ctx->oam, oam_size);
    append(out, ctx->hram, hram_size);
    append(out, ctx->io, io_size);
    append(out, ctx->ppu, header.ppu_size);
    append(out, apu.data(), apu.size());
    return true;
}

// A savestate read from its file, not yet applied.
struct loaded_state {
    savestate_header header {};
    core_state core {};
    std::vector<uint8_t> eram, wram, vram, oam, hram, io, apu;
    std::unique_ptr<ppu_state> ppu;  // null when the file has no PPU record
};

// The header checks, in order; the first that fails is reported.
bool header_matches(const machine_context* ctx, const char* path, const savestate_header& header) {
    const savestate_header expected = header_for(ctx);
    if (header.magic != savestate_magic) {
        fprintf(stderr, "[KELP] Savestate has invalid magic: %s\n", path);
        return refuse("it is not a savestate");
    }
    if (header.version != savestate_version) {
        fprintf(stderr, "[KELP] Savestate version mismatch for %s (got %u, expected %u)\n", path, header.version,
                savestate_version);
        return refuse(format_text("it is a savestate of format version %u, and this program reads version %u",
                                  header.version, savestate_version));
    }
    if (header.rom_size != ctx->rom_size || header.rom_hash != expected.rom_hash) {
        fprintf(stderr, "[KELP] Savestate ROM mismatch for %s\n", path);
        return refuse("it was saved from another image of the game");
    }
    if (header.eram_size != ctx->eram_size || header.wram_size != wram_size || header.vram_size != vram_size ||
        header.oam_size != oam_size || header.hram_size != hram_size || header.io_size != io_size) {
        fprintf(stderr, "[KELP] Savestate memory layout mismatch for %s\n", path);
        return refuse("its memory sizes are not this game's");
    }
    if (header.ppu_size != expected.ppu_size) {
        fprintf(stderr, "[KELP] Savestate PPU layout mismatch for %s\n", path);
        return refuse("its picture state is not of this program's size");
    }
    // A run without a sound unit (--benchmark, --no-audio) takes a state
    // saved with sound and leaves its sound record aside (it is checked all
    // the same); one saved without sound has nothing to give a sound unit.
    const bool sound_left_aside = expected.apu_size == 0 && header.apu_size == apu_state_size();
    if (header.apu_size == 0 && expected.apu_size != 0) {
        fprintf(stderr,
                "[KELP] Savestate %s has no sound state: it was saved by a run without sound (--benchmark or "
                "--no-audio), and this run has sound\n",
                path);
        return refuse("it was saved by a run without sound (--benchmark or --no-audio), and this run has sound");
    }
    if (header.apu_size != expected.apu_size && !sound_left_aside) {
        fprintf(stderr, "[KELP] Savestate APU layout mismatch for %s\n", path);
        return refuse("its sound state is not of this program's size");
    }
    return true;
}

bool read_block(FILE* file, std::vector<uint8_t>& block, size_t size) {
    block.resize(size);
    return read_all(file, block.data(), size);
}

bool read_ppu_record(FILE* file, loaded_state& state) {
    if (state.header.ppu_size == 0) {
        return true;
    }
    state.ppu = std::make_unique<ppu_state>();
    return read_all(file, state.ppu.get(), sizeof(ppu_state));
}

bool read_blocks(FILE* file, loaded_state& state) {
    return read_block(file, state.eram, state.header.eram_size) && read_block(file, state.wram, wram_size) &&
           read_block(file, state.vram, vram_size) && read_block(file, state.oam, oam_size) &&
           read_block(file, state.hram, hram_size) && read_block(file, state.io, io_size) &&
           read_ppu_record(file, state) && read_block(file, state.apu, state.header.apu_size);
}

// A file whose size is not that of its record is refused before its blocks
// are read, naming both sizes.
bool size_matches(const char* path, const savestate_header& header, uint64_t file_size) {
    const uint64_t expected = record_size(header);
    if (file_size == expected) {
        return true;
    }
    fprintf(stderr, "[KELP] Savestate is %s: %s (expected %llu bytes, found %llu)\n",
            file_size < expected ? "too short" : "longer than its record", path,
            static_cast<unsigned long long>(expected), static_cast<unsigned long long>(file_size));
    return refuse(format_text("it is %llu bytes long instead of %llu", static_cast<unsigned long long>(file_size),
                              static_cast<unsigned long long>(expected)));
}

// Reads the file at `path` into `state`, checking its header and its size
// against the running context. Reports every refusal.
bool read_savestate(const machine_context* ctx, const char* path, loaded_state& state) {
    std::string why;
    uint64_t file_size = 0;
    // Closed however the read ends, also for want of memory.
    const std::unique_ptr<FILE, int (*)(FILE*)> open_file(open_regular_file(path, &why, &file_size), fclose);
    FILE* const file = open_file.get();
    if (file == nullptr) {
        const int error = errno;
        fprintf(stderr, "[KELP] Failed to open savestate for reading: %s (%s)\n", path, why.c_str());
        return error_is_the_files(error) ? refuse("it could not be opened: " + why) : refuse_unread(error);
    }
    bool ok = file_size >= sizeof(state.header);
    if (!ok) {
        fprintf(stderr,
                "[KELP] Savestate is too short to hold its header: %s (expected at least %zu bytes, found %llu)\n",
                path, sizeof(state.header), static_cast<unsigned long long>(file_size));
        refuse(format_text("it is %llu bytes long, too short for a savestate",
                           static_cast<unsigned long long>(file_size)));
    }
    if (ok && !read_all(file, &state.header, sizeof(state.header))) {
        const int error = ferror(file) ? errno : 0;
        fprintf(stderr, "[KELP] Failed to read savestate header: %s\n", path);
        ok = error != 0 ? refuse_unread(error) : refuse("its header could not be read");
    }
    ok = ok && header_matches(ctx, path, state.header) && size_matches(path, state.header, file_size);
    if (ok && (!read_all(file, &state.core, sizeof(state.core)) || !read_blocks(file, state) || fgetc(file) != EOF)) {
        const int error = ferror(file) ? errno : 0;
        const std::string reason = error != 0 ? error_text(error) : "its size changed while it was read";
        fprintf(stderr, "[KELP] Failed to read savestate data: %s (%s)\n", path, reason.c_str());
        ok = error != 0 ? refuse_unread(error) : refuse("it could not be read: " + reason);
    }
    return ok;
}

// Every stored field that indexes memory or a table must be in range, and
// every value the machine keeps twice must agree with its copy.
bool fields_in_range(const machine_context* ctx, const char* path, const loaded_state& state) {
    std::string reason;
    bool ok = check_core_state(ctx, state.core, &reason);
    if (ok && state.ppu != nullptr) {
        ok = check_ppu_record(*state.ppu, &reason);
    }
    if (!ok) {
        fprintf(stderr, "[KELP] Savestate %s rejected: %s\n", path, reason.c_str());
        return refuse("a value in it is out of range (" + reason + ")");
    }
    if (!check_copies_agree(state.core, state.io.data(), state.ppu.get(), &reason)) {
        fprintf(stderr, "[KELP] Savestate %s rejected as damaged: %s\n", path, reason.c_str());
        return refuse("it is damaged: two copies of one value in it disagree (" + reason + ")");
    }
    if (!state.apu.empty() && !apu_validate_state(state.apu.data(), state.apu.size())) {
        fprintf(stderr, "[KELP] Savestate %s rejected: APU record out of range\n", path);
        return refuse("a value of its sound state is out of range");
    }
    return true;
}

void restart_audio_batch(machine_context* ctx) {
    ctx->audio_batch_cycles = 0;
    ctx->audio_batch_until_sample = 0;
    ctx->audio_batch_div = ctx->div_counter;
    ctx->audio_batch_phase = ctx->cgb_system_cycle_remainder & 1;
    ctx->audio_batch_double_speed = ctx->cgb_double_speed != 0 ? 1 : 0;
}

void copy_block(uint8_t* destination, const std::vector<uint8_t>& block) {
    if (destination != nullptr && !block.empty()) {
        memcpy(destination, block.data(), block.size());
    }
}

void apply_blocks(machine_context* ctx, const loaded_state& state) {
    copy_block(ctx->eram, state.eram);
    copy_block(ctx->wram, state.wram);
    copy_block(ctx->vram, state.vram);
    copy_block(ctx->oam, state.oam);
    copy_block(ctx->hram, state.hram);
    copy_block(ctx->io, state.io);
    if (ctx->ppu != nullptr && state.ppu != nullptr) {
        memcpy(ctx->ppu, state.ppu.get(), sizeof(ppu_state));
    }
}

}  // namespace

uint64_t fnv1a_64_continue(uint64_t hash, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * fnv_prime;
    }
    return hash;
}

uint64_t fnv1a_64(const uint8_t* bytes, size_t size) {
    return fnv1a_64_continue(fnv_offset_basis, bytes, size);
}

uint64_t rom_hash(const machine_context* ctx) {
    if (ctx == nullptr || ctx->rom == nullptr || ctx->rom_size == 0) {
        return 0;
    }
    return fnv1a_64(ctx->rom, ctx->rom_size);
}

bool write_all(FILE* file, const void* data, size_t n) {
    if (n == 0) {
        return true;
    }
    return file != nullptr && data != nullptr && fwrite(data, 1, n, file) == n;
}

bool read_all(FILE* file, void* buffer, size_t n) {
    if (n == 0) {
        return true;
    }
    return file != nullptr && buffer != nullptr && fread(buffer, 1, n, file) == n;
}

namespace {

// A savestate that could not be written: the log line, and the player told
// where and why.
void tell_unwritten(const char* path, const std::string& why) {
    notify_player(format_text("The savestate could not be saved to '%s': %s", path, why.c_str()),
                  "[KELP] Failed to write savestate: %s", path);
}

// Writes the savestate bytes straight into the device or pipe at `path`.
bool write_state_in_place(const char* path, const std::vector<uint8_t>& file, std::string* why) {
    if (!write_output_file(path, file.data(), file.size(), why)) {
        fprintf(stderr, "[KELP] Failed to write savestate to '%s': %s\n", path, why->c_str());
        return false;
    }
    return true;
}

// Saves the context's state to `path`: through the save transaction, or,
// `in_place`, into the device or pipe there.
bool save_state_now(machine_context* ctx, const char* path, bool in_place) {
    ppu_sync(ctx);
    audio_flush(ctx);
    std::vector<uint8_t> file;
    if (!serialize(ctx, file)) {
        fprintf(stderr, "[KELP] Failed to serialize APU state for savestate: %s\n", path);
        tell_unwritten(path, "the state of the sound unit could not be recorded");
        return false;
    }
    std::string why;
    const bool written = in_place ? write_state_in_place(path, file, &why)
                                  : write_file_transaction(path, file.data(), file.size(), persistence_savestate);
    if (!written) {
        tell_unwritten(path, in_place ? why : transaction_failure_reason());
        return false;
    }
    printf("[KELP] Saved state to %s\n", path);
    return true;
}

// A savestate that runs out of memory (the file is made whole in memory
// first) fails as one that meets a full disk does: the file there stays as
// it was, and the player is told why.
bool save_state(machine_context* ctx, const char* path, bool in_place) {
    if (!context_ready(ctx, path)) {
        return false;
    }
    try {
        return save_state_now(ctx, path, in_place);
    } catch (const std::bad_alloc&) {
    }
    fprintf(stderr, "[KELP] Failed to write savestate: %s (%s)\n", path, memory_short_text());
    char shown[512];
    snprintf(shown, sizeof shown, "The savestate could not be saved to '%s': %s", path, memory_short_text());
    notify_player_text(shown);
    return false;
}

// A savestate that could not be read for want of memory is left as it is,
// and the machine as it was.
bool refuse_for_memory(const char* path) {
    fprintf(stderr, "[KELP] Failed to read savestate %s: %s\n", path, memory_short_text());
    try {
        refusal = std::string("it could not be read (") + memory_short_text() + "); it is left as it is";
    } catch (const std::bad_alloc&) {
        refusal.clear();
    }
    return false;
}

}  // namespace

bool savestate_bytes(const machine_context* ctx, std::vector<uint8_t>* bytes) {
    bytes->clear();
    return context_ready(ctx, "machine") && serialize(ctx, *bytes);
}

bool savestate_save(machine_context* ctx, const char* path) {
    return save_state(ctx, path, false);
}

bool savestate_save_output(machine_context* ctx, const char* path) {
    return save_state(ctx, path, path != nullptr && output_written_in_place(path));
}

namespace {

// Reads `path` into `state` and checks it against the context. A file that
// cannot be read for want of memory is refused as such.
bool read_and_check(const machine_context* ctx, const char* path, loaded_state& state) {
    refusal.clear();
    try {
        if (!context_ready(ctx, path)) {
            return refuse("no game is running to load it into");
        }
        return read_savestate(ctx, path, state) && fields_in_range(ctx, path, state);
    } catch (const std::bad_alloc&) {
        return refuse_for_memory(path);
    }
}

bool apply_state(machine_context* ctx, const char* path, const loaded_state& state) {
    // The APU record was checked above, so this copy cannot fail; it comes
    // first all the same, so that a refusal would leave the machine as it was.
    if (ctx->apu != nullptr && !state.apu.empty() && !apu_load_state(ctx->apu, state.apu.data(), state.apu.size())) {
        fprintf(stderr, "[KELP] Failed to restore APU state from savestate: %s\n", path);
        return refuse("its sound state could not be restored");
    }
    clock_release(ctx);
    apply_blocks(ctx, state);
    restore_core_state(ctx, &state.core);
    restart_audio_batch(ctx);
    printf("[KELP] Loaded state from %s\n", path);
    return true;
}

}  // namespace

const std::string& savestate_refusal() {
    return refusal;
}

bool savestate_check(const machine_context* ctx, const char* path) {
    loaded_state state;
    return read_and_check(ctx, path, state);
}

bool savestate_load(machine_context* ctx, const char* path) {
    // Nothing of the machine changes before the whole file is read and
    // checked, and nothing after that asks for memory.
    loaded_state state;
    if (!read_and_check(ctx, path, state)) {
        return false;
    }
    return apply_state(ctx, path, state);
}
