// Live-input recording: the buttons the player holds, written as a
// cycle-anchored input script that --input replays.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "core/notice.h"
#include "diag/diag.h"
#include "persist/persist.h"

namespace {

struct input_recorder {
    output_stream record;      // the open recording; its file is null when not recording
    bool segment_open;
    uint64_t segment_start;
    uint64_t segment_end;
    uint8_t segment_dpad_mask;
    uint8_t segment_button_mask;
    bool any_segment_written;
    uint64_t bytes_written;  // by this recording so far
    bool full;               // it reached input_script_max_bytes
    bool record_exit_hook_registered;
};

input_recorder recorder = {{}, false, 0, 0, 0xFF, 0xFF, false, 0, false, false};

// Letters in file order, with the mask bit each stands for.
struct button_letter {
    char letter;
    bool dpad;
    uint8_t bit;
};
constexpr button_letter file_letters[] = {
    {'U', true, 2}, {'D', true, 3}, {'L', true, 1}, {'R', true, 0},
    {'A', false, 0}, {'B', false, 1}, {'S', false, 3}, {'T', false, 2},
};

void close_segment() {
    recorder.segment_open = false;
    recorder.segment_start = 0;
    recorder.segment_end = 0;
    recorder.segment_dpad_mask = 0xFF;
    recorder.segment_button_mask = 0xFF;
}

void open_segment(uint64_t now_cycles) {
    recorder.segment_open = true;
    recorder.segment_start = now_cycles;
    recorder.segment_end = now_cycles;
    recorder.segment_dpad_mask = live_dpad;
    recorder.segment_button_mask = live_buttons;
}

void stop_at_exit() {
    stop_input_recording();
}

}  // namespace

bool input_masks_pressed(uint8_t dpad_mask, uint8_t button_mask) {
    return dpad_mask != 0xFF || button_mask != 0xFF;
}

namespace {

// The token of the open segment, with the comma that joins it to the one
// before: at most ",c" and 20 digits, ":", eight letters, ":" and 20 digits.
// Made without asking for memory, as it is at every change of the buttons.
constexpr size_t token_capacity = 64;

void segment_token(uint64_t length, char (&token)[token_capacity]) {
    char letters[std::size(file_letters) + 1] = {};
    size_t count = 0;
    for (const button_letter& l : file_letters) {
        uint8_t mask = l.dpad ? recorder.segment_dpad_mask : recorder.segment_button_mask;
        if (!(mask & (1u << l.bit))) letters[count++] = l.letter;
    }
    std::snprintf(token, token_capacity, "%sc%llu:%s:%llu", recorder.any_segment_written ? "," : "",
                  static_cast<unsigned long long>(recorder.segment_start), letters,
                  static_cast<unsigned long long>(length));
}

// Appends a token unless the recording would outgrow what a script may be
// (it could not be replayed); then the recording stops growing, once said.
void append_token(const char* token) {
    FILE* file = recorder.record.file;
    const size_t size = std::strlen(token);
    // One byte stays for the line end that closes the recording.
    if (recorder.full || recorder.bytes_written + size + 1 > input_script_max_bytes) {
        if (!recorder.full) {
            std::fprintf(stderr, "[AUTO] Input recording '%s' reached %zu bytes; later input is not recorded\n",
                         recorder.record.path.c_str(), input_script_max_bytes);
            note_output_failure();
        }
        recorder.full = true;
        return;
    }
    // A failed write or flush leaves the stream's error flag set, which
    // finishing the recording reports.
    std::fputs(token, file);
    std::fflush(file);
    recorder.bytes_written += size;
    recorder.any_segment_written = true;
}

}  // namespace

void flush_recording_segment() {
    if (!recorder.record.file || !recorder.segment_open) return;
    uint64_t length = recorder.segment_end > recorder.segment_start ? recorder.segment_end - recorder.segment_start : 0;
    if (length > 0 && input_masks_pressed(recorder.segment_dpad_mask, recorder.segment_button_mask)) {
        char token[token_capacity];
        segment_token(length, token);
        append_token(token);
    }
    close_segment();
}

void update_input_recording(uint64_t total_cycles) {
    if (!recorder.record.file) return;
    if (!recorder.segment_open) {
        open_segment(total_cycles);
        return;
    }
    recorder.segment_end = total_cycles;
    if (recorder.segment_dpad_mask == live_dpad && recorder.segment_button_mask == live_buttons) return;
    flush_recording_segment();
    open_segment(total_cycles);
}

void stop_input_recording() {
    if (!recorder.record.file) return;
    flush_recording_segment();
    std::fputc('\n', recorder.record.file);
    std::string why;
    // The recording replaces the file only now, whole; a run that is killed
    // leaves the file as it was (and the stage beside it), and so does one
    // that runs out of memory here (also at exit, where nothing may throw).
    if (!output_stream_finish(&recorder.record, &why)) {
        std::fprintf(stderr, "[AUTO] Failed to write input record file '%s' (%s)\n", recorder.record.path.c_str(),
                     why.empty() ? memory_short_text() : why.c_str());
        note_output_failure();
    }
    recorder.record = output_stream{};
    recorder.any_segment_written = false;
    recorder.bytes_written = 0;
    recorder.full = false;
}

std::string input_recording_path() {
    return recorder.record.file ? recorder.record.path : std::string();
}

void write_recording_comment(const std::string& text) {
    if (!recorder.record.file || recorder.any_segment_written) return;
    // A line end in the text (a file name may hold one) is shown as \n: the
    // comment stays one line, and what follows it is never read as tokens.
    std::string line = "# ";
    for (char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    line += '\n';
    std::fputs(line.c_str(), recorder.record.file);
    std::fflush(recorder.record.file);
    recorder.bytes_written += line.size();
}

void start_input_recording(const char* path) {
    if (!recorder.record_exit_hook_registered) {
        std::atexit(stop_at_exit);
        recorder.record_exit_hook_registered = true;
    }
    stop_input_recording();
    close_segment();
    if (!path || *path == '\0') return;
    try {
        const std::string resolved = resolve_artifact_path(path, "artifacts");
        std::string why;
        if (output_stream_open(&recorder.record, resolved.c_str(), &why)) {
            std::fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", resolved.c_str());
            return;
        }
        if (!why.empty()) {
            std::fprintf(stderr, "[AUTO] Failed to open input record file '%s' (%s)\n", resolved.c_str(),
                         why.c_str());
            note_output_failure();
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    // Memory ran out: the name is told as it was given.
    std::fprintf(stderr, "[AUTO] Failed to open input record file '%s' (%s)\n", path, memory_short_text());
    note_output_failure();
}
