// Host configuration: the canonical text, the strict reader with its status
// for each kind of bad text, the file reader and the crash-safe writer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "mods_fixture.h"

namespace {

using namespace mods_test;

// The text holds no blanks and ends in one line feed. With that line feed it is 110 bytes, the
// length that the first test expects.
const std::string example =
    "{\"schema\":\"s\",\"version\":2,\"policy_id\":\"p\",\"applied\":true,\"enabled\":false,\"offset\":-5,"
    "\"minimum\":1,\"maximum\":9}\n";

// Compares the object byte by byte, padding included, so a refusal passes only if the whole record
// was cleared and not just its named fields.
bool all_zero(const host_configuration& r) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    for (size_t i = 0; i < sizeof r; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Passes the size explicitly, so a NUL inside the text reaches the reader as data. The expectation
// is a reference here; tests of a null expectation call policy_parse directly.
policy_status parse(const std::string& text, const policy_expectation& e, host_configuration* out) {
    return policy_parse(text.data(), text.size(), &e, out);
}

// Changes the first match only and works on a copy, so the shared example stays intact. When
// nothing matches, the text comes back unchanged; a mistyped case in the status table then parses
// with 0 and fails its check.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(HostConfiguration, PrintsTheWorkedExample) {
    const host_configuration r = example_policy();
    char buffer[512];
    uint64_t length = 0;
    ASSERT_EQ(policy_serialize(&r, buffer, sizeof buffer, &length), 0u);
    EXPECT_EQ(length, 110u);
    EXPECT_EQ(std::string(buffer, length), example);
    // The reported length leaves out the terminating NUL, which sits just behind the 110 bytes of
    // text.
    EXPECT_EQ(buffer[length], '\0');
}

TEST(HostConfiguration, LongestCanonicalText) {
    // Zeroed flags print as false, one letter longer than true. Against the 110-byte example the
    // text grows by 62 for each of the two tokens, 9 for each of the four numbers and 1 for the
    // first flag: 110 + 124 + 36 + 1 = 271.
    host_configuration r{};
    r.abi = 1;
    std::memset(r.schema, 'a', 63);
    std::memset(r.policy_id, 'Z', 63);
    r.version = UINT32_MAX;
    r.offset = INT32_MIN;
    r.minimum = UINT32_MAX;
    r.maximum = UINT32_MAX;
    char buffer[512];
    uint64_t length = 0;
    ASSERT_EQ(policy_serialize(&r, buffer, sizeof buffer, &length), 0u);
    EXPECT_EQ(length, 271u);
    EXPECT_EQ(policy_serialize(&r, buffer, 271, &length), 3u) << "the NUL must fit too";
    // The text needs 271 bytes plus the NUL, so 272 is the smallest capacity that works. This
    // successful call comes last because the parse below uses its buffer and length.
    EXPECT_EQ(policy_serialize(&r, buffer, 272, &length), 0u);

    // The windows span the full range of their types, so the extreme values pass. The expectation
    // points into r for its schema and policy id, so r has to outlive it.
    const policy_expectation wide{1, r.schema, UINT32_MAX, r.policy_id, INT32_MIN, INT32_MAX, 0, UINT32_MAX};
    host_configuration out{};
    EXPECT_EQ(policy_parse(buffer, length, &wide, &out), 0u);
}

TEST(HostConfiguration, SerializeRefusesUnprintableRecords) {
    char buffer[512];
    uint64_t length = 0;
    const host_configuration good = example_policy();
    EXPECT_EQ(policy_serialize(nullptr, buffer, sizeof buffer, &length), 6u);
    EXPECT_EQ(policy_serialize(&good, nullptr, sizeof buffer, &length), 6u);
    EXPECT_EQ(policy_serialize(&good, buffer, sizeof buffer, nullptr), 6u);
    // Each case starts again from the good record, so that a single fault explains the status: 6
    // for a null argument or a record that cannot be printed, 3 for a buffer that is too small.
    host_configuration r = good;
    r.abi = 2;
    EXPECT_EQ(policy_serialize(&r, buffer, sizeof buffer, &length), 6u);
    r = good;
    // A flag has only two spellings, true and false, so a value other than 0 or 1 has no text and
    // is refused.
    r.applied = 2;
    EXPECT_EQ(policy_serialize(&r, buffer, sizeof buffer, &length), 6u);
    r = good;
    std::strcpy(r.schema, "a b");
    EXPECT_EQ(policy_serialize(&r, buffer, sizeof buffer, &length), 6u);
    r = good;
    std::memset(r.policy_id, 'x', sizeof r.policy_id);  // no NUL inside the field
    EXPECT_EQ(policy_serialize(&r, buffer, sizeof buffer, &length), 6u);
    // The record itself is fine here; 10 bytes cannot hold the 110-byte text and its NUL.
    EXPECT_EQ(policy_serialize(&good, buffer, 10, &length), 3u);
}

TEST(HostConfiguration, ParsesTheWorkedExampleWithInclusiveBounds) {
    host_configuration out{};
    // The values -5, 1 and 9 lie exactly on limits: the status table below shows that -6, 0 and 10
    // are refused for the same fields.
    ASSERT_EQ(parse(example, example_expectation(), &out), 0u);
    EXPECT_EQ(out.abi, 1u);
    // The text has no key for present. The reader sets it on success, which tells a loaded record
    // from a cleared one.
    EXPECT_EQ(out.present, 1);
    EXPECT_EQ(out.applied, 1);
    EXPECT_EQ(out.enabled, 0);
    EXPECT_STREQ(out.schema, "s");
    EXPECT_EQ(out.version, 2u);
    EXPECT_STREQ(out.policy_id, "p");
    EXPECT_EQ(out.offset, -5);
    EXPECT_EQ(out.minimum, 1u);
    EXPECT_EQ(out.maximum, 9u);
    char digest[sha256_hex_capacity];
    // The digest covers all 110 bytes, the final line feed included, and is stored as
    // NUL-terminated hex text.
    sha256_hex(reinterpret_cast<const uint8_t*>(example.data()), example.size(), digest);
    EXPECT_STREQ(out.sha256, digest);
}

TEST(HostConfiguration, RoundTripThroughTheCanonicalText) {
    host_configuration r = example_policy();
    r.enabled = 1;
    // Zero is the upper end of the offset window, since the table below refuses 1. A minimum of 9
    // equals the maximum, which is allowed because only a minimum above the maximum is refused.
    r.offset = 0;
    r.minimum = 9;
    char buffer[512];
    uint64_t length = 0;
    ASSERT_EQ(policy_serialize(&r, buffer, sizeof buffer, &length), 0u);
    host_configuration out{};
    // Even good text is refused without an expectation, as there is nothing to check its values
    // against.
    ASSERT_EQ(policy_parse(buffer, length, nullptr, &out), 4u);
    const policy_expectation e = example_expectation();
    ASSERT_EQ(policy_parse(buffer, length, &e, &out), 0u);
    host_configuration expected = r;
    // The writer does not print present or the digest; the reader fills both. They have to be set
    // in the expected record before the two can be equal.
    expected.present = 1;
    sha256_hex(reinterpret_cast<const uint8_t*>(buffer), length, expected.sha256);
    // A byte comparison also covers padding and the bytes behind each token's NUL, so the reader
    // must leave those in the same state as the example record does.
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
}

TEST(HostConfiguration, StatusOfEachKindOfText) {
    struct text_case {
        const char* what;
        std::string text;
        policy_status status;
    };
    const std::string body = example.substr(0, example.size() - 1);
    // Odd line endings and numbers in a non-canonical spelling or out of their type's range give
    // 5. Wrong words, keys or tokens, a missing number and trailing text give 4. Well-formed text
    // with unexpected values gives 7, 8 or 9. The version 4294967298 is 2^32 + 2 and would wrap to
    // the expected 2, so the overflow has to be noticed while reading. The NUL case gives its
    // length of 4 because a string built from the bare literal would stop at the NUL. In the last
    // case both numbers lie within 1 to 9, so only their order is wrong.
    const text_case cases[] = {
        {"without the final line feed", body, 5},
        {"carriage return before the line feed", body + "\r\n", 5},
        {"two line feeds", body + "\n\n", 5},
        {"blank before the version number", replaced(example, "\"version\":2", "\"version\": 2"), 5},
        {"blank before the schema's quotation mark", replaced(example, "\"schema\":\"", "\"schema\": \""), 4},
        {"true in capitals", replaced(example, "true", "TRUE"), 4},
        {"version with a leading zero", replaced(example, "\"version\":2", "\"version\":02"), 5},
        {"version with a plus sign", replaced(example, "\"version\":2", "\"version\":+2"), 5},
        {"negative zero offset", replaced(example, "-5", "-0"), 5},
        {"version overflowing its field", replaced(example, "\"version\":2", "\"version\":4294967298"), 5},
        {"offset overflowing its field", replaced(example, "-5", "-2147483649"), 5},
        {"negative unsigned minimum", replaced(example, "\"minimum\":1", "\"minimum\":-1"), 5},
        {"a word that is not a flag", replaced(example, "false", "fals"), 4},
        {"a flag with a letter more", replaced(example, "false", "falsey"), 4},
        {"key in another order", replaced(example, "\"applied\":true,\"enabled\":false",
                                          "\"enabled\":false,\"applied\":true"), 4},
        {"text after the line feed", example + "x", 4},
        {"NUL inside the text", replaced(example, "\"p\"", std::string("\"p\0\"", 4)), 4},
        {"empty schema", replaced(example, "\"schema\":\"s\"", "\"schema\":\"\""), 4},
        {"schema of 64 characters", replaced(example, "\"schema\":\"s\"", "\"schema\":\"" + std::string(64, 's') + "\""), 4},
        {"policy id with a blank", replaced(example, "\"p\"", "\"p q\""), 4},
        {"policy id with a backslash", replaced(example, "\"p\"", "\"p\\\\\""), 4},
        {"number missing", replaced(example, "\"version\":2", "\"version\":"), 4},
        {"another schema", replaced(example, "\"schema\":\"s\"", "\"schema\":\"t\""), 7},
        {"another version", replaced(example, "\"version\":2", "\"version\":3"), 7},
        {"another policy", replaced(example, "\"p\"", "\"q\""), 8},
        {"offset above its window", replaced(example, "-5", "1"), 9},
        {"offset below its window", replaced(example, "-5", "-6"), 9},
        {"minimum below the floor", replaced(example, "\"minimum\":1", "\"minimum\":0"), 9},
        {"maximum above the ceiling", replaced(example, "\"maximum\":9", "\"maximum\":10"), 9},
        {"minimum above maximum", replaced(replaced(example, "\"minimum\":1", "\"minimum\":9"), "\"maximum\":9",
                                           "\"maximum\":1"), 9},
    };
    for (const text_case& c : cases) {
        host_configuration out{};
        // A nonzero start value makes the check below meaningful: the record is zero afterwards
        // only if the refused parse cleared it.
        out.abi = 77;
        EXPECT_EQ(parse(c.text, example_expectation(), &out), c.status) << c.what << ": " << c.text;
        EXPECT_TRUE(all_zero(out)) << c.what;
    }
}

TEST(HostConfiguration, TokensOfUpTo63Characters) {
    const std::string id63(63, 'p');
    policy_expectation e = example_expectation();
    // The expectation holds a bare pointer into id63, so that string must stay alive and unchanged
    // until the parse is done.
    e.policy_id = id63.c_str();
    host_configuration out{};
    EXPECT_EQ(parse(replaced(example, "\"p\"", "\"" + id63 + "\""), e, &out), 0u);
    EXPECT_TRUE(policy_is_valid_token("Az09._-"));
    EXPECT_TRUE(policy_is_valid_token(id63.c_str()));
    // One character more makes 64, which leaves no room for a NUL in a 64-byte field.
    EXPECT_FALSE(policy_is_valid_token((id63 + "p").c_str()));
    EXPECT_FALSE(policy_is_valid_token(""));
    EXPECT_FALSE(policy_is_valid_token(nullptr));
    EXPECT_FALSE(policy_is_valid_token("a b"));
    // The last two bytes are the UTF-8 form of one accented letter. Bytes outside ASCII are
    // refused, even where they encode a letter.
    EXPECT_FALSE(policy_is_valid_token("caf\xC3\xA9"));
}

TEST(HostConfiguration, ArgumentsAndLengthsCheckedInOrder) {
    host_configuration out{};
    policy_expectation e = example_expectation();
    EXPECT_EQ(policy_parse(example.data(), example.size(), &e, nullptr), 4u);
    EXPECT_EQ(policy_parse(nullptr, example.size(), &e, &out), 4u);
    // Each call from here on combines faults, and the status shows which check comes first. A
    // wrong abi with length 0 gives 6, so the abi is checked before the length.
    policy_expectation wrong_abi = e;
    wrong_abi.abi = 2;
    EXPECT_EQ(policy_parse(example.data(), 0, &wrong_abi, &out), 6u);
    wrong_abi.schema = nullptr;
    EXPECT_EQ(policy_parse(example.data(), 0, &wrong_abi, &out), 4u) << "missing schema text before the abi";
    EXPECT_EQ(policy_parse(example.data(), 0, &e, &out), 4u);
    // The letters are malformed text as well, yet 512 bytes give 3: the size limit comes before
    // the contents. At 511 bytes the text is read and gives 4.
    const std::string long_text(512, 'x');
    EXPECT_EQ(policy_parse(long_text.data(), long_text.size(), &e, &out), 3u);
    EXPECT_EQ(policy_parse(long_text.data(), 511, &e, &out), 4u);
}

TEST(HostConfiguration, StatusNames) {
    const char* names[] = {"ok",        "missing",       "io-error",       "too-large",
                           "malformed", "non-canonical", "abi-mismatch",   "schema-mismatch",
                           "policy-mismatch", "out-of-range", "write-error", "unknown"};
    // The position in the list is the status code. Codes 0 to 10 have names of their own, and 11
    // stands for a code without one.
    for (uint32_t code = 0; code <= 11; ++code) EXPECT_STREQ(policy_status_name(code), names[code]);
}

TEST(HostConfiguration, LoadsFiles) {
    temp_dir dir;
    const policy_expectation e = example_expectation();
    host_configuration out{};
    EXPECT_EQ(policy_load(dir.file("none.json").c_str(), &e, &out), 1u);
    EXPECT_EQ(policy_load("", &e, &out), 1u);
    EXPECT_EQ(policy_load(nullptr, &e, &out), 1u);
    // The file x does not exist, yet the status is 4 and not 1, so the missing record is noticed
    // before the file is looked for.
    EXPECT_EQ(policy_load(dir.file("x").c_str(), &e, nullptr), 4u);
    EXPECT_EQ(policy_load(dir.path().c_str(), &e, &out), 2u) << "a directory cannot be read";

    const std::string path = dir.file("policy.json");
    write_bytes(path, {example.begin(), example.end()});
    ASSERT_EQ(policy_load(path.c_str(), &e, &out), 0u);
    EXPECT_EQ(out.present, 1);

    write_bytes(path, {});
    // An empty file counts as malformed text, not as a missing file.
    EXPECT_EQ(policy_load(path.c_str(), &e, &out), 4u);
    write_bytes(path, std::vector<uint8_t>(511, 'x'));
    EXPECT_EQ(policy_load(path.c_str(), &e, &out), 4u);
    // The file reader has the same limit as the parser: 511 bytes are still parsed, 512 are too
    // large.
    write_bytes(path, std::vector<uint8_t>(512, 'x'));
    EXPECT_EQ(policy_load(path.c_str(), &e, &out), 3u);
    // The record held a loaded policy earlier in this test, so this also shows that a failed load
    // does not leave old values behind.
    EXPECT_TRUE(all_zero(out));
}

TEST(HostConfiguration, SavesWholeFilesOnly) {
    temp_dir dir;
    const std::string path = dir.file("policy.json");
    const host_configuration r = example_policy();
    EXPECT_EQ(policy_save("", &r), 10u);
    EXPECT_EQ(policy_save(nullptr, &r), 10u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    ASSERT_EQ(policy_save(path.c_str(), &r), 0u);
    EXPECT_EQ(read_bytes(path), std::vector<uint8_t>(example.begin(), example.end()));
    // The new text is first written to a stage file beside the target, under this suffix. After a
    // successful save only the target remains.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp-v1"));

    host_configuration bad = r;
    bad.enabled = 2;
    // The serializer's own status for such a record is 6, but a save reports its failures here as
    // 10. The file saved before must survive, which the last line of the test checks.
    EXPECT_EQ(policy_save(path.c_str(), &bad), 10u);
    // The parent directory is not created on demand, so saving into a missing one fails.
    EXPECT_EQ(policy_save(dir.file("missing/policy.json").c_str(), &r), 10u);
    // A single name of 4090 characters is far above the 255 that common file systems allow.
    const std::string long_path = dir.file(std::string(4090, 'x'));
    EXPECT_EQ(policy_save(long_path.c_str(), &r), 10u);
    // A target that cannot be replaced keeps its contents and leaves no stage.
    const std::string blocked = dir.file("blocked");
    // A directory with something in it cannot be replaced by renaming a file over it, so the save
    // fails at its target.
    std::filesystem::create_directories(blocked + "/inner");
    EXPECT_EQ(policy_save(blocked.c_str(), &r), 10u);
    EXPECT_FALSE(std::filesystem::exists(blocked + ".tmp-v1"));
    EXPECT_EQ(read_bytes(path), std::vector<uint8_t>(example.begin(), example.end()));
}

TEST(HostConfiguration, ExpectationOfTheContext) {
    context_ptr ctx = make_bare_context();
    const policy_expectation e = example_expectation();
    set_policy_expectation(ctx.get(), &e, "");
    EXPECT_EQ(ctx->policy_path, nullptr);
    // This compares addresses, not characters: the context keeps the caller's pointers, so the
    // strings must live as long as the context uses them. An empty path is stored as null.
    EXPECT_EQ(ctx->policy_expectation.schema, e.schema);
    const char* path = "policy.json";
    set_policy_expectation(ctx.get(), nullptr, path);
    EXPECT_EQ(ctx->policy_path, path);
    host_configuration out{};
    // With the earlier expectation still in place the example would parse with 0. Status 4 shows
    // that passing null replaced it with one that accepts nothing.
    EXPECT_EQ(parse(example, ctx->policy_expectation, &out), 4u);
    set_policy_expectation(nullptr, &e, path);  // nothing to set; no crash
}

TEST(HostConfiguration, RecordSitsAtTheEndOfTheConfiguration) {
    // These numbers pin the memory layout. The record starts at byte 36 and is 220 bytes long, so
    // it ends at 256; moving or resizing a field breaks code that relies on these offsets.
    EXPECT_EQ(offsetof(runtime_config, host_config), 36u);
    EXPECT_EQ(sizeof(host_configuration), 220u);
    EXPECT_EQ(offsetof(host_configuration, applied), 5u);
    EXPECT_EQ(offsetof(host_configuration, enabled), 6u);
    EXPECT_EQ(offsetof(host_configuration, minimum), 144u);
    EXPECT_EQ(offsetof(host_configuration, maximum), 148u);
    runtime_config defaults;
    runtime_config_defaults(&defaults);
    // The default record equals the one a refused parse leaves: zero throughout, with present at
    // 0.
    EXPECT_TRUE(all_zero(defaults.host_config));
}

}  // namespace
