// JSON snapshot: the text written, escaping of stored texts, and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "core/core_test_support.h"
#include "diag/diag.h"
#include "diag/diag_test_support.h"
#include "ppu/ppu_state.h"

namespace {

using diag_test::read_text;
using diag_test::scratch_dir;

// The snapshot tests fill a machine context by hand, have state_dump_json write it to a scratch
// file and compare the text read back. Lines are looked up by key, which relies on top-level keys
// being indented by two spaces and their values staying on one line; an absent key gives an empty
// string, so the comparison fails. Python then parses the whole file, which catches broken
// structure between the compared lines. The other tests cover failed writes and the names of
// outcome codes.
std::string line_with(const std::string& text, const std::string& key) {
    size_t at = text.find("  \"" + key + "\": ");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

// The path goes into the shell command unquoted, so it must hold no blanks or shell characters. A
// missing python3 also gives a non-zero status and fails the test.
bool python_accepts(const std::string& path) {
    std::string command = "python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))' " + path;
    return std::system(command.c_str()) == 0;
}

TEST(StateDump, HeadAndArrays) {
    scratch_dir dir("state_dump");
    auto ctx = core_test::make_context(core_test::model::cgb);
    machine_context* c = ctx.get();
    c->a = 1, c->b = 2, c->c = 3, c->d = 4, c->e = 5, c->h = 6, c->l = 7, c->sp = 0xFFFE, c->pc = 0x0150;
    // The stored f stays 0 while the separate flags are set, so the expected 144 has to be packed
    // from them: Z is bit 7 (128) and C is bit 4 (16).
    c->f = 0x00, c->f_z = 1, c->f_n = 0, c->f_h = 0, c->f_c = 1;
    // 5000000000 does not fit in 32 bits; a truncated counter would print 705032704.
    c->cycles = 99, c->total_cycles = 5000000000ull, c->completed_frames = 12;
    c->ppu->ly = 144, c->ppu->mode = 1;
    c->rtc.s = 1, c->rtc.m = 2, c->rtc.h = 3, c->rtc.dl = 4, c->rtc.dh = 5, c->rtc.last_time = 77, c->rtc.active = 1;
    c->hram[0] = 0xAB;
    // Index 4096 is the first byte of the second 4 KiB bank, which the dump shows as bank 1 from
    // D000.
    c->wram[4096] = 9;
    c->dispatch_fallbacks = 3;
    std::string path = dir.file("state.json");
    ASSERT_TRUE(state_dump_json(c, path.c_str()));
    std::string text = read_text(path);
    EXPECT_EQ(text.substr(0, 2), "{\n");
    EXPECT_EQ(line_with(text, "a"), "  \"a\": 1,");
    EXPECT_EQ(line_with(text, "f"), "  \"f\": 144,");
    EXPECT_EQ(line_with(text, "total_cycles"), "  \"total_cycles\": 5000000000,");
    EXPECT_EQ(line_with(text, "ly"), "  \"ly\": 144,");
    EXPECT_EQ(line_with(text, "ppu_mode"), "  \"ppu_mode\": 1,");
    EXPECT_EQ(line_with(text, "rtc"),
              "  \"rtc\": {\"seconds\": 1, \"minutes\": 2, \"hours\": 3, \"day_low\": 4, \"day_high\": 5, "
              "\"cycle_remainder\": 77, \"active\": true},");
    // Both ends of the range count: FF80 to FF90 is 17 values, the first being 0xAB = 171.
    EXPECT_EQ(line_with(text, "hram_ff80_ff90"), "  \"hram_ff80_ff90\": [171, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],");
    EXPECT_EQ(line_with(text, "wram_bank_1_d000_dfff").substr(0, 33), "  \"wram_bank_1_d000_dfff\": [9, 0,");
    // No ROM was loaded, so there is no cartridge RAM and the array is empty but still present.
    EXPECT_EQ(line_with(text, "eram_a000_a0ff"), "  \"eram_a000_a0ff\": [],");
    EXPECT_EQ(line_with(text, "host_configuration"),
              "  \"host_configuration\": {\"present\": false, \"applied\": false, \"enabled\": false, "
              "\"policy_id\": \"\", \"sha256\": \"\"},");
    EXPECT_EQ(line_with(text, "semantic_transaction"),
              "  \"semantic_transaction\": {\"sequence\": 0, \"outcome\": \"none\", \"dirty_ranges\": []},");
    // The last key must have no comma after it, and the file ends with a newline.
    const std::string tail = "]},\n  \"dispatch_fallbacks\": 3\n}\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_TRUE(python_accepts(path));
}

TEST(StateDump, CartridgeRamTransactionAndHostTexts) {
    scratch_dir dir("state_dump_texts");
    auto ctx = core_test::make_context(core_test::model::cgb);
    machine_context* c = ctx.get();
    std::vector<uint8_t> rom = core_test::make_rom(4, 0x1B, 0x03);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(context_load_rom(c, rom.data(), rom.size()));
    testing::internal::GetCapturedStderr();
    c->eram[0] = 200;
    c->eram[256] = 1;  // beyond the 256 bytes shown
    host_configuration& host = c->config.host_config;
    host.present = 1, host.enabled = 1;
    // A policy identifier from a file: quotes, a backslash, control and
    // non-ASCII bytes, and no terminating NUL in its 64 bytes.
    std::memset(host.policy_id, 'x', sizeof host.policy_id);
    std::memcpy(host.policy_id, "a\"b\\c\n\x01\xC3", 8);
    std::strcpy(host.sha256, "00ff");
    host.version = 0x41414141;  // the bytes after policy_id are not text
    c->transaction_sequence = 42;
    c->transaction_outcome = 3;
    c->transaction_range_count = 2;
    c->transaction_ranges[0] = {1, 0xFFFF, 0xC000, 4};
    // The width is above 65535, so a 16-bit field or format would show as 4464.
    c->transaction_ranges[1] = {2, 3, 0xA010, 70000};
    std::string path = dir.file("state.json");
    ASSERT_TRUE(state_dump_json(c, path.c_str()));
    std::string text = read_text(path);
    std::string eram = line_with(text, "eram_a000_a0ff");
    EXPECT_EQ(eram.substr(0, 30), "  \"eram_a000_a0ff\": [200, 0, 0");
    EXPECT_EQ(std::count(eram.begin(), eram.end(), ','), 256);  // 255 separators and the line's own
    EXPECT_EQ(line_with(text, "host_configuration"),
              "  \"host_configuration\": {\"present\": true, \"applied\": false, \"enabled\": true, "
              "\"policy_id\": \"a\\\"b\\\\c\\u000a\\u0001\\u00c3" +
                  std::string(56, 'x') + "\", \"sha256\": \"00ff\"},");
    EXPECT_EQ(line_with(text, "semantic_transaction"),
              "  \"semantic_transaction\": {\"sequence\": 42, \"outcome\": \"validation_failed\", \"dirty_ranges\": "
              "[{\"space\": 1, \"bank\": 65535, \"address\": 49152, \"width\": 4}, {\"space\": 2, \"bank\": 3, "
              "\"address\": 40976, \"width\": 70000}]},");
    EXPECT_TRUE(python_accepts(path));
}

TEST(StateDump, Failures) {
    scratch_dir dir("state_dump_failures");
    auto ctx = core_test::make_context(core_test::model::cgb);
    EXPECT_FALSE(state_dump_json(nullptr, dir.file("x.json").c_str()));
    EXPECT_FALSE(state_dump_json(ctx.get(), nullptr));
    EXPECT_FALSE(state_dump_json(ctx.get(), ""));
    // The parent directory does not exist; the dump must fail and not create it.
    std::string missing = dir.file("missing/state.json");
    EXPECT_FALSE(state_dump_json(ctx.get(), missing.c_str()));
    EXPECT_FALSE(std::filesystem::exists(missing));
    // On Linux /dev/full opens normally and refuses the data with ENOSPC, so this result depends
    // on the writes or the close being checked, not just the open.
    EXPECT_FALSE(state_dump_json(ctx.get(), "/dev/full"));
}

TEST(StateDump, OutcomeNames) {
    // The index is the outcome code. Code 5 is the first one past the named range and falls back
    // to "none", as does the largest 32-bit value.
    const char* want[] = {"none", "committed", "aborted", "validation_failed", "commit_failed", "none"};
    for (uint32_t code = 0; code < 6; ++code) EXPECT_STREQ(semantic_transaction_outcome_name(code), want[code]);
    EXPECT_STREQ(semantic_transaction_outcome_name(0xFFFFFFFFu), "none");
}

}  // namespace
