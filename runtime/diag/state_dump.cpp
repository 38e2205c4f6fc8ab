// JSON snapshot of the machine state at the end of a run (--dump-state).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "diag/diag.h"
#include "diag/diag_internal.h"
#include "mods/mods.h"
#include "persist/persist.h"
#include "ppu/ppu_state.h"

namespace {

constexpr size_t hram_head_bytes = 17;     // FF80-FF90
constexpr size_t wram_bank_bytes = 4096;
constexpr size_t eram_head_bytes = 256;    // A000-A0FF

// Prints the pieces of the snapshot in order; after the first piece that
// fails nothing more is printed.
struct json_writer {
    FILE* file;
    bool ok;
};

__attribute__((format(printf, 2, 3))) void piece(json_writer* w, const char* format, ...) {
    if (!w->ok) return;
    va_list args;
    va_start(args, format);
    w->ok = std::vfprintf(w->file, format, args) > 0;
    va_end(args);
}

void byte_array(json_writer* w, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) piece(w, "%s%u", i == 0 ? "" : ", ", unsigned(bytes[i]));
}

const char* json_bool(uint8_t flag) {
    return flag ? "true" : "false";
}

void write_head(json_writer* w, const machine_context* ctx) {
    const ppu_state* ppu = ctx->ppu;
    const rtc_state& rtc = ctx->rtc;
    piece(w,
          "{\n  \"a\": %u,\n  \"f\": %u,\n  \"b\": %u,\n  \"c\": %u,\n  \"d\": %u,\n  \"e\": %u,\n  \"h\": %u,\n"
          "  \"l\": %u,\n  \"sp\": %u,\n  \"pc\": %u,\n  \"cycles\": %u,\n  \"total_cycles\": %llu,\n"
          "  \"completed_frames\": %llu,\n  \"ly\": %u,\n  \"ppu_mode\": %u,\n  \"rtc\": {\"seconds\": %u, "
          "\"minutes\": %u, \"hours\": %u, \"day_low\": %u, \"day_high\": %u, \"cycle_remainder\": %llu, "
          "\"active\": %s},\n  \"hram_ff80_ff90\": [",
          ctx->a, diff_pack_flags(ctx), ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, ctx->pc, ctx->cycles,
          static_cast<unsigned long long>(ctx->total_cycles), static_cast<unsigned long long>(ctx->completed_frames),
          ppu ? unsigned(ppu->ly) : 0u, ppu ? ppu->mode : 0u, rtc.s, rtc.m, rtc.h, rtc.dl, rtc.dh,
          static_cast<unsigned long long>(rtc.last_time), json_bool(rtc.active));
}

void write_memory(json_writer* w, const machine_context* ctx) {
    byte_array(w, ctx->hram, hram_head_bytes);
    piece(w, "],\n  \"hram_ff80_fffe\": [");
    byte_array(w, ctx->hram, hram_size);
    piece(w, "],\n  \"wram_bank_0_c000_cfff\": [");
    byte_array(w, ctx->wram, wram_bank_bytes);
    piece(w, "],\n  \"wram_bank_1_d000_dfff\": [");
    byte_array(w, ctx->wram + wram_bank_bytes, wram_bank_bytes);
    piece(w, "],\n  \"eram_a000_a0ff\": [");
    if (ctx->eram) byte_array(w, ctx->eram, size_t(std::min<uint64_t>(eram_head_bytes, ctx->eram_size)));
}

void write_host_and_transaction(json_writer* w, const machine_context* ctx) {
    const host_configuration& host = ctx->config.host_config;
    std::string policy_id = host.present ? json_escape(host.policy_id, sizeof host.policy_id) : "";
    std::string sha256 = host.present ? json_escape(host.sha256, sizeof host.sha256) : "";
    piece(w,
          "],\n  \"host_configuration\": {\"present\": %s, \"applied\": %s, \"enabled\": %s, \"policy_id\": \"%s\", "
          "\"sha256\": \"%s\"},\n  \"semantic_transaction\": {\"sequence\": %llu, \"outcome\": \"%s\", "
          "\"dirty_ranges\": [",
          json_bool(host.present), json_bool(host.applied), json_bool(host.enabled), policy_id.c_str(), sha256.c_str(),
          static_cast<unsigned long long>(ctx->transaction_sequence),
          semantic_transaction_outcome_name(ctx->transaction_outcome));
    size_t ranges = std::min<size_t>(ctx->transaction_range_count, transaction_range_capacity);
    for (size_t i = 0; i < ranges; ++i) {
        const transaction_range& r = ctx->transaction_ranges[i];
        piece(w, "%s{\"space\": %u, \"bank\": %u, \"address\": %u, \"width\": %u}", i == 0 ? "" : ", ",
              unsigned(r.space), unsigned(r.bank), unsigned(r.address), unsigned(r.width));
    }
    piece(w, "]},\n  \"dispatch_fallbacks\": %llu\n}\n", static_cast<unsigned long long>(ctx->dispatch_fallbacks));
}

}  // namespace

std::string json_escape(const char* text, size_t capacity) {
    std::string out;
    size_t length = strnlen(text, capacity);
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out;
}

// The data mods name the outcomes; a code they do not define reads "none".
const char* semantic_transaction_outcome_name(uint32_t outcome) {
    return outcome <= outcome_commit_failed ? transaction_outcome_name(outcome) : "none";
}

bool state_dump_json(machine_context* ctx, const char* path, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    why->clear();
    if (!ctx || !path || *path == '\0') return false;
    // The text is made in memory and then written as one output file, so a
    // failed write leaves an earlier snapshot at the path as it was.
    char* text = nullptr;
    size_t length = 0;
    FILE* memory = open_memstream(&text, &length);
    if (!memory) {
        return false;
    }
    json_writer w = {memory, true};
    bool ok = false;
    bool memory_short = false;
    try {
        write_head(&w, ctx);
        write_memory(&w, ctx);
        write_host_and_transaction(&w, ctx);
        // The C library's memory stream closes without an error when its
        // last step runs out of memory, with no text at all: the length
        // written so far tells a whole text from that.
        const off_t made = ftello(memory);
        const bool closed = std::fclose(memory) == 0 && text != nullptr && made >= 0 &&
                            length == static_cast<size_t>(made);
        memory = nullptr;
        ok = closed && w.ok && write_output_file(path, text, length, why);
    } catch (const std::bad_alloc&) {
        // The output leaves the file as it was; the text goes.
        memory_short = true;
    }
    if (memory != nullptr) std::fclose(memory);
    // Memory that ran out leaves no reason: the caller says the system's
    // words for it, made at start, without asking for memory.
    if (memory_short) why->clear();
    std::free(text);
    return ok;
}
