// Fuzz target for the input-script parsers: the --input grammar, the
// differential run's own parser of the same text, and the frame-number
// lists. Beyond crashes it checks that the two script parsers agree: every
// text --input accepts without periodic tokens parses in the differential
// run to the same entries, and every entry --input installs keeps its
// invariants (no bound overflows 64 bits).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diag/diag.h"

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_input_script: %s\n", what);
    std::abort();
}

void check_entry(const input_script_entry& e) {
    check(e.duration >= 1, "duration 0 installed");
    check(e.dpad_mask >= 0xF0 && e.button_mask >= 0xF0, "mask bits above bit 3 cleared");
    if (e.period == 0) {
        check(e.end == e.start && e.start + e.duration > e.start, "frame or cycle entry bounds");
    } else {
        check(e.kind == 1 && e.end >= e.start && e.period > e.duration && e.end + e.duration > e.end,
              "periodic entry bounds");
    }
}

void compare_parsers(const std::string& text) {
    diff_script script;
    char message[256];
    bool parsed = diff_script_parse(text.c_str(), &script, message, sizeof message);
    bool periodic = false;
    for (const input_script_entry& e : input_script_entries) periodic = periodic || e.period > 0;
    if (periodic) return;
    check(parsed, "a text --input accepts fails in the differential run");
    check(script.count == input_script_entries.size(), "entry counts differ");
    for (size_t i = 0; i < script.count; ++i) {
        const input_script_entry& a = input_script_entries[i];
        const diff_script_entry& b = script.entries[i];
        check(a.kind == b.kind && a.start == b.start && a.duration == b.duration && a.dpad_mask == b.dpad_mask &&
                  a.button_mask == b.button_mask,
              "the parsers read an entry differently");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parsers report on both streams; the fuzzer's own output goes to
    // standard error, which stays.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    if (!text.empty() && text[0] == '@') return 0;  // names a file: not this target's input
    FILE* saved_stderr = stderr;
    stderr = std::fopen("/dev/null", "w");
    bool installed = install_input_script(text.c_str());
    std::fclose(stderr);
    stderr = saved_stderr;
    if (installed) {
        check(input_script_count == int32_t(input_script_entries.size()), "count and table differ");
        for (const input_script_entry& e : input_script_entries) check_entry(e);
        compare_parsers(text);
    } else {
        check(input_script_count == 0 && input_script_entries.empty(), "a refused script left entries");
        check(script_dpad_mask == 0xFF && script_button_mask == 0xFF, "a refused script left masks");
    }
    frame_dump_list list{};
    std::string problem;
    bool listed = parse_frame_list(text.c_str(), &list, &problem);
    check(list.count >= 0 && list.count <= frame_dump_list_capacity, "frame list count out of range");
    check(listed ? problem.empty() : list.count == 0 && !problem.empty(), "frame list verdict and result differ");
    for (int32_t i = 0; i < list.count; ++i) check(list.frames[i] >= 0, "negative frame number");
    return 0;
}
