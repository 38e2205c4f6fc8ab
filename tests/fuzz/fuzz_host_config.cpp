// Fuzz target for the host-configuration reader. The input is the text. Its
// verdict is checked against the C library's scan of the canonical format:
// a text the scan rejects is "malformed", one it accepts is either the
// canonical text of what it holds or "non-canonical". The first 220 bytes,
// taken as a record, also go through the printer.
//
// Seeds: PQ_FUZZ_WRITE_SEED=<dir> fuzz_host_config writes texts the runtime's
// printer made, and known bad cases, and exits.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mods.h"

namespace {

// The values the C library's scan assigns, and whether it accepts the text.
struct reference_scan {
    bool accepted = false;
    host_configuration record{};
};

bool is_flag_word(const char* word, uint8_t* flag) {
    if (strcmp(word, "true") == 0) return (*flag = 1), true;
    if (strcmp(word, "false") == 0) return (*flag = 0), true;
    return false;
}

reference_scan scan_with_c_library(const uint8_t* data, size_t size) {
    reference_scan ref;
    char text[512] = {};
    memcpy(text, data, size);
    char applied[6] = {}, enabled[6] = {};
    int consumed = -1;
    host_configuration& r = ref.record;
    const int assigned = sscanf(text,
                                "{\"schema\":\"%63[^\"]\",\"version\":%u,\"policy_id\":\"%63[^\"]\",\"applied\":%5[a-z],"
                                "\"enabled\":%5[a-z],\"offset\":%d,\"minimum\":%u,\"maximum\":%u}\n%n",
                                r.schema, &r.version, r.policy_id, applied, enabled, &r.offset, &r.minimum,
                                &r.maximum, &consumed);
    ref.accepted = assigned == 8 && consumed >= 0 && static_cast<size_t>(consumed) == size &&
                   is_flag_word(applied, &r.applied) && is_flag_word(enabled, &r.enabled) &&
                   policy_is_valid_token(r.schema) && policy_is_valid_token(r.policy_id);
    r.abi = 1;
    return ref;
}

bool prints_as(const host_configuration& r, const uint8_t* data, size_t size) {
    char printed[512];
    uint64_t length = 0;
    if (policy_serialize(&r, printed, sizeof printed, &length) != policy_ok) return false;
    return length == size && memcmp(printed, data, size) == 0;
}

// Seeds: policy texts printed by the runtime's own writer, and the known bad
// cases beside them.
void write_seeds(const char* directory) {
    struct seed {
        const char* name;
        std::string text;
    };
    std::vector<seed> seeds;
    struct record_values {
        const char* name;
        const char* schema;
        const char* policy_id;
        uint8_t applied, enabled;
        int32_t offset;
        uint32_t minimum, maximum;
    };
    const record_values values[] = {
        {"written-display", "pebblequest.display", "palette-offset", 1, 1, -3, 0, 7},
        {"written-audio", "pebblequest.audio", "volume", 0, 0, 2147483647, 0, 4294967295u},
    };
    for (const record_values& v : values) {
        host_configuration r{};
        r.abi = 1;
        r.applied = v.applied;
        r.enabled = v.enabled;
        snprintf(r.schema, sizeof r.schema, "%s", v.schema);
        r.version = 1;
        snprintf(r.policy_id, sizeof r.policy_id, "%s", v.policy_id);
        r.offset = v.offset;
        r.minimum = v.minimum;
        r.maximum = v.maximum;
        char printed[512];
        uint64_t length = 0;
        if (policy_serialize(&r, printed, sizeof printed, &length) != policy_ok) exit(1);
        seeds.push_back({v.name, std::string(printed, length)});
    }
    const std::string good = seeds[0].text;
    seeds.push_back({"bad-spacing", "{ " + good.substr(1)});
    seeds.push_back({"bad-flag-word", "{\"schema\":\"a\",\"version\":1,\"policy_id\":\"b\",\"applied\":yes,"
                                      "\"enabled\":true,\"offset\":0,\"minimum\":0,\"maximum\":1}\n"});
    seeds.push_back({"cut", good.substr(0, good.size() / 2)});
    seeds.push_back({"minimum-above-maximum",
                     "{\"schema\":\"a\",\"version\":1,\"policy_id\":\"b\",\"applied\":true,"
                     "\"enabled\":true,\"offset\":0,\"minimum\":9,\"maximum\":1}\n"});
    std::filesystem::create_directories(directory);
    for (const seed& s : seeds) {
        FILE* file = fopen((std::string(directory) + "/" + s.name).c_str(), "wb");
        if (file == nullptr) exit(1);
        fwrite(s.text.data(), 1, s.text.size(), file);
        fclose(file);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* directory = getenv("PQ_FUZZ_WRITE_SEED")) {
        write_seeds(directory);
        exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= sizeof(host_configuration)) {
        host_configuration raw;
        memcpy(&raw, data, sizeof raw);
        char printed[512];
        uint64_t length = 0;
        policy_serialize(&raw, printed, sizeof printed, &length);
    }
    // Every value is accepted by this expectation, so the verdict is the text's own.
    policy_expectation any{1, "", 0, "", INT32_MIN, INT32_MAX, 0, UINT32_MAX};
    host_configuration out;
    const policy_status status = policy_parse(reinterpret_cast<const char*>(data), size, &any, &out);
    if (size == 0 || size >= 512) return 0;

    const reference_scan ref = scan_with_c_library(data, size);
    const bool canonical = ref.accepted && prints_as(ref.record, data, size);
    if (!ref.accepted && status != policy_malformed) abort();
    if (ref.accepted && !canonical && status != policy_non_canonical) abort();
    if (canonical) {
        // Only the expectation's texts can object now.
        if (status != policy_schema_mismatch) abort();
        any.schema = ref.record.schema;
        any.version = ref.record.version;
        any.policy_id = ref.record.policy_id;
        const policy_status again = policy_parse(reinterpret_cast<const char*>(data), size, &any, &out);
        if (ref.record.minimum > ref.record.maximum) {
            if (again != policy_out_of_range) abort();
            return 0;
        }
        if (again != policy_ok || !prints_as(out, data, size) || out.present != 1) abort();
    }
    return 0;
}
