// Live-input recording: the buttons the player holds, written as a
// cycle-anchored input script that --input replays.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diag/diag.h"
#include "persist/persist.h"

namespace {

struct input_recorder {
    FILE* record_file;
    std::string resolved_path;
    bool segment_open;
    uint64_t segment_start;
    uint64_t segment_end;
    uint8_t segment_dpad_mask;
    uint8_t segment_button_mask;
    bool any_segment_written;
    bool write_failed;  // a write or flush of the open file failed
    bool record_exit_hook_registered;
};

input_recorder recorder = {nullptr, {}, false, 0, 0, 0xFF, 0xFF, false, false, false};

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

void write_button_letters(FILE* stream, uint8_t dpad_mask, uint8_t button_mask) {
    for (const button_letter& l : file_letters) {
        uint8_t mask = l.dpad ? dpad_mask : button_mask;
        if (!(mask & (1u << l.bit))) std::fputc(l.letter, stream);
    }
}

void flush_recording_segment() {
    if (!recorder.record_file || !recorder.segment_open) return;
    uint64_t length = recorder.segment_end > recorder.segment_start ? recorder.segment_end - recorder.segment_start : 0;
    if (length > 0 && input_masks_pressed(recorder.segment_dpad_mask, recorder.segment_button_mask)) {
        FILE* file = recorder.record_file;
        if (recorder.any_segment_written) std::fputc(',', file);
        std::fprintf(file, "c%llu:", static_cast<unsigned long long>(recorder.segment_start));
        write_button_letters(file, recorder.segment_dpad_mask, recorder.segment_button_mask);
        std::fprintf(file, ":%llu", static_cast<unsigned long long>(length));
        if (std::fflush(file) != 0 || std::ferror(file)) recorder.write_failed = true;
        recorder.any_segment_written = true;
    }
    close_segment();
}

void update_input_recording(uint64_t total_cycles) {
    if (!recorder.record_file) return;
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
    if (!recorder.record_file) return;
    flush_recording_segment();
    std::fputc('\n', recorder.record_file);
    bool failed = recorder.write_failed || std::ferror(recorder.record_file);
    if (std::fclose(recorder.record_file) != 0) failed = true;
    if (failed) {
        std::fprintf(stderr, "[AUTO] Failed to write input record file '%s'\n", recorder.resolved_path.c_str());
        note_output_failure();
    }
    recorder.record_file = nullptr;
    recorder.any_segment_written = false;
    recorder.write_failed = false;
}

void start_input_recording(const char* path) {
    if (!recorder.record_exit_hook_registered) {
        std::atexit(stop_at_exit);
        recorder.record_exit_hook_registered = true;
    }
    stop_input_recording();
    close_segment();
    if (!path || *path == '\0') return;
    recorder.resolved_path = resolve_artifact_path(path, "artifacts");
    recorder.record_file = std::fopen(recorder.resolved_path.c_str(), "w");
    if (recorder.record_file) {
        std::fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", recorder.resolved_path.c_str());
    } else {
        std::fprintf(stderr, "[AUTO] Failed to open input record file '%s'\n", recorder.resolved_path.c_str());
        note_output_failure();
    }
}
