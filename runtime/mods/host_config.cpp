// Host configuration: the canonical one-line JSON text of a policy record,
// its strict reader, the file reader and the crash-safe file writer.
//
// The canonical text is exactly
//   {"schema":"S","version":V,"policy_id":"P","applied":B,"enabled":B,
//    "offset":O,"minimum":N,"maximum":X}
// on one line with a single line feed at the end: no white space, plain
// decimal numbers, tokens without escapes. The reader scans the shape with a
// bounded scanner (the same acceptance as the C library's scan of the
// format, without its buffers), then prints the scanned record again: a text
// that scans but prints differently (white space before a number, a sign,
// leading zeros, an overflowing number, a missing or doubled line feed) is
// "non-canonical".
#include <cerrno>
#include <cstring>
#include <string>

#include "mods/mods.h"
#include "mods/mods_internal.h"

namespace {


bool is_token_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// White space as the C library's scan knows it.
bool is_scan_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* flag_text(uint8_t flag) {
    return flag ? "true" : "false";
}

// ---------------------------------------------------------------------------
// Bounded scanner over [at, end). Each step consumes what it matched and
// answers false on a mismatch; the caller stops at the first false.

struct scanner {
    const char* at;
    const char* end;
};

bool scan_literal(scanner& s, const char* literal) {
    const size_t n = std::strlen(literal);
    if (static_cast<size_t>(s.end - s.at) < n || std::memcmp(s.at, literal, n) != 0) return false;
    s.at += n;
    return true;
}

void scan_spaces(scanner& s) {
    while (s.at < s.end && is_scan_space(*s.at)) ++s.at;
}

// 1 to `width` bytes that are not a double quote, into `out` (width + 1 bytes).
bool scan_until_quote(scanner& s, char* out, size_t width) {
    size_t n = 0;
    while (s.at < s.end && n < width && *s.at != '"') out[n++] = *s.at++;
    out[n] = '\0';
    return n > 0;
}

// 1 to `width` lower-case letters into `out` (width + 1 bytes).
bool scan_lower_word(scanner& s, char* out, size_t width) {
    size_t n = 0;
    while (s.at < s.end && n < width && *s.at >= 'a' && *s.at <= 'z') out[n++] = *s.at++;
    out[n] = '\0';
    return n > 0;
}

// Leading white space, an optional sign and at least one decimal digit. The
// magnitude saturates: an out-of-range number never prints back as itself.
bool scan_decimal(scanner& s, bool* negative, uint64_t* magnitude) {
    scan_spaces(s);
    *negative = false;
    if (s.at < s.end && (*s.at == '+' || *s.at == '-')) *negative = *s.at++ == '-';
    const char* digits = s.at;
    uint64_t value = 0;
    constexpr uint64_t saturated = uint64_t{1} << 40;
    while (s.at < s.end && *s.at >= '0' && *s.at <= '9') {
        value = value >= saturated ? saturated : value * 10 + static_cast<uint64_t>(*s.at - '0');
        ++s.at;
    }
    *magnitude = value;
    return s.at > digits;
}

bool scan_unsigned(scanner& s, uint32_t* out) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (!scan_decimal(s, &negative, &magnitude)) return false;
    const uint32_t value = magnitude > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(magnitude);
    *out = negative ? 0u - value : value;
    return true;
}

bool scan_signed(scanner& s, int32_t* out) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (!scan_decimal(s, &negative, &magnitude)) return false;
    const int64_t signed_value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    *out = static_cast<int32_t>(signed_value < INT32_MIN ? INT32_MIN : signed_value > INT32_MAX ? INT32_MAX
                                                                                                 : signed_value);
    return true;
}

bool scan_flag(scanner& s, uint8_t* out) {
    char word[6];
    if (!scan_lower_word(s, word, 5)) return false;
    if (std::strcmp(word, "true") == 0) {
        *out = 1;
        return true;
    }
    if (std::strcmp(word, "false") == 0) {
        *out = 0;
        return true;
    }
    return false;
}

// The shape of the canonical text; the trailing line feed matches any run of
// white space, including none. True only when the whole text was consumed.
bool scan_policy_text(const char* text, size_t length, host_configuration* r) {
    scanner s{text, text + length};
    const bool shaped = scan_literal(s, "{\"schema\":\"") && scan_until_quote(s, r->schema, policy_token_max) &&
                        scan_literal(s, "\",\"version\":") && scan_unsigned(s, &r->version) &&
                        scan_literal(s, ",\"policy_id\":\"") &&
                        scan_until_quote(s, r->policy_id, policy_token_max) &&
                        scan_literal(s, "\",\"applied\":") && scan_flag(s, &r->applied) &&
                        scan_literal(s, ",\"enabled\":") && scan_flag(s, &r->enabled) &&
                        scan_literal(s, ",\"offset\":") && scan_signed(s, &r->offset) &&
                        scan_literal(s, ",\"minimum\":") && scan_unsigned(s, &r->minimum) &&
                        scan_literal(s, ",\"maximum\":") && scan_unsigned(s, &r->maximum) && scan_literal(s, "}");
    if (!shaped) return false;
    scan_spaces(s);
    return s.at == s.end;
}

// ---------------------------------------------------------------------------
// Checks against the expectation, after the text is known to be canonical.

policy_status check_expectation(const host_configuration& r, const policy_expectation& e) {
    if (std::strcmp(r.schema, e.schema) != 0 || r.version != e.version) return policy_schema_mismatch;
    if (std::strcmp(r.policy_id, e.policy_id) != 0) return policy_policy_mismatch;
    const bool in_range = e.offset_min <= r.offset && r.offset <= e.offset_max && r.minimum >= e.minimum_floor &&
                          r.maximum <= e.maximum_ceiling && r.minimum <= r.maximum;
    return in_range ? policy_ok : policy_out_of_range;
}

bool printed_equals(const host_configuration& r, const char* text, size_t length) {
    char printed[policy_text_capacity];
    uint64_t printed_length = 0;
    if (policy_serialize(&r, printed, sizeof printed, &printed_length) != policy_ok) return false;
    return printed_length == length && std::memcmp(printed, text, length) == 0;
}

}  // namespace

bool policy_is_valid_token(const char* text) {
    if (text == nullptr) return false;
    const size_t length = strnlen(text, policy_token_max + 1);
    if (length == 0 || length > policy_token_max) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!is_token_byte(text[i])) return false;
    }
    return true;
}

const char* policy_status_name(policy_status status) {
    switch (status) {
    case policy_ok: return "ok";
    case policy_missing: return "missing";
    case policy_io_error: return "io-error";
    case policy_too_large: return "too-large";
    case policy_malformed: return "malformed";
    case policy_non_canonical: return "non-canonical";
    case policy_abi_mismatch: return "abi-mismatch";
    case policy_schema_mismatch: return "schema-mismatch";
    case policy_policy_mismatch: return "policy-mismatch";
    case policy_out_of_range: return "out-of-range";
    case policy_write_error: return "write-error";
    default: return "unknown";
    }
}

void set_policy_expectation(machine_context* ctx, const policy_expectation* expectation, const char* path) {
    if (ctx == nullptr) return;
    ctx->policy_expectation = expectation != nullptr ? *expectation : policy_expectation{};
    ctx->policy_path = path != nullptr && path[0] != '\0' ? path : nullptr;
}

policy_status policy_serialize(const host_configuration* record, char* buffer, uint64_t capacity,
                               uint64_t* length) {
    if (record == nullptr || buffer == nullptr || length == nullptr) return policy_abi_mismatch;
    if (record->abi != host_configuration_abi) return policy_abi_mismatch;
    // The token test reads at most 64 bytes, so a text without its NUL inside
    // its field is refused before it is printed.
    if (!policy_is_valid_token(record->schema) || !policy_is_valid_token(record->policy_id)) {
        return policy_abi_mismatch;
    }
    if (record->applied > 1 || record->enabled > 1) return policy_abi_mismatch;
    if (capacity == 0) return policy_too_large;
    const int n = std::snprintf(buffer, capacity,
                                "{\"schema\":\"%s\",\"version\":%u,\"policy_id\":\"%s\",\"applied\":%s,"
                                "\"enabled\":%s,\"offset\":%d,\"minimum\":%u,\"maximum\":%u}\n",
                                record->schema, record->version, record->policy_id, flag_text(record->applied),
                                flag_text(record->enabled), record->offset, record->minimum, record->maximum);
    if (n < 0 || static_cast<uint64_t>(n) >= capacity) return policy_too_large;
    *length = static_cast<uint64_t>(n);
    return policy_ok;
}

policy_status policy_parse(const char* text, uint64_t length, const policy_expectation* expectation,
                           host_configuration* out) {
    if (out == nullptr) return policy_malformed;
    std::memset(out, 0, sizeof *out);
    if (text == nullptr || expectation == nullptr || expectation->schema == nullptr ||
        expectation->policy_id == nullptr) {
        return policy_malformed;
    }
    if (expectation->abi != host_configuration_abi) return policy_abi_mismatch;
    if (length == 0) return policy_malformed;
    if (length >= policy_text_capacity) return policy_too_large;

    host_configuration r{};
    r.abi = host_configuration_abi;
    // The scan stops at a NUL inside the text, which then cannot be consumed whole.
    const size_t scan_length = strnlen(text, static_cast<size_t>(length));
    if (scan_length != length || !scan_policy_text(text, scan_length, &r)) return policy_malformed;
    if (!policy_is_valid_token(r.schema) || !policy_is_valid_token(r.policy_id)) return policy_malformed;
    if (!printed_equals(r, text, static_cast<size_t>(length))) return policy_non_canonical;
    const policy_status status = check_expectation(r, *expectation);
    if (status != policy_ok) return status;
    r.present = 1;
    sha256_hex(reinterpret_cast<const uint8_t*>(text), length, r.sha256);
    *out = r;
    return policy_ok;
}

policy_status policy_load(const char* path, const policy_expectation* expectation, host_configuration* out) {
    if (out == nullptr) return policy_malformed;
    std::memset(out, 0, sizeof *out);
    if (path == nullptr || path[0] == '\0') return policy_missing;
    errno = 0;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return errno == ENOENT ? policy_missing : policy_io_error;
    char text[policy_text_capacity];
    const size_t count = std::fread(text, 1, sizeof text, file);
    char extra = 0;
    const bool more = std::fread(&extra, 1, 1, file) != 0;
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return policy_io_error;
    if (count == sizeof text || more) return policy_too_large;
    return policy_parse(text, count, expectation, out);
}

policy_status policy_save(const char* path, const host_configuration* record) {
    char text[policy_text_capacity];
    uint64_t length = 0;
    if (policy_serialize(record, text, sizeof text, &length) != policy_ok) return policy_write_error;
    if (path == nullptr || path[0] == '\0') return policy_write_error;
    return replace_file_with(path, text, static_cast<size_t>(length)) ? policy_ok : policy_write_error;
}
