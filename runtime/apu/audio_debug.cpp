// Audio debug capture ("debug_audio.raw": the filtered output as raw
// little-endian stereo 16-bit frames at 44,100 Hz, no header) and trace
// ("debug_audio_trace.log": register writes, channel state changes and
// per-second output summaries, each line flushed as written). Both are
// written as the other outputs of a run are, through a stage beside the file
// ("debug_audio.raw.tmp-v1") that replaces it once complete: the capture at
// its length, the trace when it is closed. The stage is locked while it is
// written, so that another program started in the same folder is refused at
// its start instead of writing over this one's files.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apu/apu.h"
#include "core/notice.h"
#include "diag/diag.h"
#include "persist/persist.h"

audio_debug_state audio_debug = [] {
    audio_debug_state state{};
    state.capture_limit = audio_capture_default_frames;
    return state;
}();

namespace {

// The open outputs: the capture's file is open while capturing, the
// trace's once its first line was written.
output_stream capture_stream;
output_stream trace_stream;

// Until the run starts (audio_debug_release_outputs), trace lines are kept
// here, so that a run that stops before it starts opens no file: neither
// replaces an earlier trace nor takes the stage a killed run left.
bool outputs_held = false;
std::string held_trace;

// Opens `name` through its stage; the stream's file, or null with the reason.
FILE* open_debug_output(output_stream* stream, const char* name, std::string* why) {
    static bool closed_at_exit = false;
    if (!closed_at_exit) {
        // A process that ends without destroying its context still puts
        // what it wrote in place.
        std::atexit(audio_debug_close);
        closed_at_exit = true;
    }
    // Opened while the machine runs (at the first sample or trace line):
    // memory that runs out fails the output, never the machine.
    return output_stream_open(stream, name, why) ? stream->file : nullptr;
}

// The reason of a failure, or the system's words for memory that ran out.
const char* reason_or_memory(const std::string& why) {
    return why.empty() ? memory_short_text() : why.c_str();
}

// Gives up an output after a failed write: its stream's error is set, so
// its stage is removed and the earlier file stays.
void abandon_debug_output(output_stream* stream) {
    std::string why;
    if (stream->file) output_stream_finish(stream, &why);
    *stream = output_stream{};
}

// A capture that failed says so once and stops; it never reports completion.
void fail_capture(const char* what, const char* reason) {
    std::fprintf(stderr, "[AUDIO] Debug capture failed: could not %s %s: %s\n", what, audio_capture_file_name,
                 reason);
    abandon_debug_output(&capture_stream);
    audio_debug.capture_buffered = 0;
    audio_debug.capture_failed = 1;
    note_output_failure();
}

void fail_trace(const char* what, const char* reason) {
    std::fprintf(stderr, "[AUDIO] Debug audio trace failed: could not %s %s: %s\n", what, audio_trace_file_name,
                 reason);
    abandon_debug_output(&trace_stream);
    audio_debug.trace_failed = 1;
    note_output_failure();
}

// Puts the capture in place; false (after saying so) when its data did not
// reach the file.
bool close_capture_file() {
    if (!capture_stream.file) return true;
    std::string why;
    if (!output_stream_finish(&capture_stream, &why)) {
        fail_capture("write", reason_or_memory(why));
        return false;
    }
    return true;
}

// Puts the trace in place; says so when its lines did not reach the file.
void close_trace_file() {
    if (!trace_stream.file) return;
    std::string why;
    if (!output_stream_finish(&trace_stream, &why)) fail_trace("write", reason_or_memory(why));
}

// The counts of the trace's per-second summary.
void clear_second_counters() {
    audio_debug.second_samples = 0;
    audio_debug.second_nonzero = 0;
    std::memset(audio_debug.channel_active_counts, 0, sizeof(audio_debug.channel_active_counts));
    audio_debug.second_peak = 0;
}

void clear_trace_counters() {
    audio_debug.traced_samples = 0;
    clear_second_counters();
    audio_debug.first_nonzero_seen = 0;
}

void finish_capture() {
    audio_capture_flush();
    if (audio_debug.capture_failed || !close_capture_file()) return;
    std::fprintf(stdout, "[AUDIO] Debug capture complete. Wrote %d samples to %s\n", audio_debug.captured_frames,
                 audio_capture_file_name);
    std::fflush(stdout);
}

void write_second_summary(const machine_context* ctx, const apu_state* apu) {
    const audio_debug_state& d = audio_debug;
    audio_trace_printf("[SECOND %llu] cyc=%u nonzero=%u/%u peak=%d ch1=%u ch2=%u ch3=%u ch4=%u\n",
                       static_cast<unsigned long long>(d.traced_samples / apu_sample_rate_hz),
                       ctx ? ctx->cycles : 0u, d.second_nonzero, d.second_samples, d.second_peak,
                       d.channel_active_counts[0], d.channel_active_counts[1], d.channel_active_counts[2],
                       d.channel_active_counts[3]);
    apu_trace_state(ctx, apu, "second-summary");
    clear_second_counters();
}

void write_first_nonzero(const machine_context* ctx, const apu_state* apu, int16_t left, int16_t right,
                         const int32_t contributions[4]) {
    unsigned long long sample = audio_debug.traced_samples;
    audio_trace_printf("[FIRST-NONZERO] sample=%llu time_ms=%.2f cyc=%u left=%d right=%d ch=[%d,%d,%d,%d]\n",
                       sample, static_cast<double>(sample) * 1000.0 / apu_sample_rate_hz, ctx ? ctx->cycles : 0u, left, right,
                       contributions[0], contributions[1], contributions[2], contributions[3]);
    apu_trace_state(ctx, apu, "first-nonzero");
}

// Switching an output closes both files first; switching it again also
// allows another try after a failure.
void switch_output(uint8_t* enabled, uint8_t* failed, bool on, const char* enabled_message) {
    if (on != (*enabled != 0)) {
        audio_debug_close();
        *failed = 0;
    }
    *enabled = on;
    if (on) {
        std::fputs(enabled_message, stdout);
        std::fflush(stdout);
    }
}

}  // namespace

void audio_debug_set_capture(bool on) {
    switch_output(&audio_debug.capture_enabled, &audio_debug.capture_failed, on,
                  "[AUDIO] Debug audio capture enabled\n");
}

void audio_debug_set_trace(bool on) {
    switch_output(&audio_debug.trace_audio_enabled, &audio_debug.trace_failed, on,
                  "[AUDIO] Debug audio trace enabled\n");
}

void audio_debug_set_capture_seconds(uint32_t seconds) {
    if (seconds == 0) {
        audio_debug.capture_limit = audio_capture_default_frames;
        return;
    }
    uint64_t frames = static_cast<uint64_t>(seconds) * apu_sample_rate_hz;
    audio_debug.capture_limit = frames > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(frames);
}

// Flushes and closes both files and restarts the counts; the switches, the
// limit and a failure already reported stay.
void audio_debug_close() {
    // A trace closed before the run starts would be replaced by the next
    // one, which begins at the next reset.
    held_trace.clear();
    audio_capture_flush();
    close_capture_file();
    audio_debug.captured_frames = 0;
    audio_debug.capture_buffered = 0;
    clear_trace_counters();
    close_trace_file();
}

void audio_debug_hold_outputs() {
    outputs_held = true;
    held_trace.clear();
}

void audio_debug_release_outputs() {
    if (!outputs_held) return;
    outputs_held = false;
    std::string lines;
    lines.swap(held_trace);
    if (!lines.empty()) audio_trace_printf("%s", lines.c_str());
}

void audio_debug_discard() {
    outputs_held = false;
    held_trace.clear();
    audio_debug.capture_enabled = 0;
    audio_debug.trace_audio_enabled = 0;
    output_stream_discard(&capture_stream);
    output_stream_discard(&trace_stream);
    audio_debug.captured_frames = 0;
    audio_debug.capture_buffered = 0;
    clear_trace_counters();
}

void audio_trace_printf(const char* format, ...) {
    if (!audio_debug.trace_audio_enabled || audio_debug.trace_failed) return;
    if (outputs_held) {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        if (length > 0) {
            const size_t at = held_trace.size();
            held_trace.resize(at + size_t(length) + 1);
            std::vsnprintf(&held_trace[at], size_t(length) + 1, format, again);
            held_trace.resize(at + size_t(length));
        }
        va_end(again);
        return;
    }
    if (!trace_stream.file) {
        std::string why;
        if (!open_debug_output(&trace_stream, audio_trace_file_name, &why)) {
            fail_trace("open", reason_or_memory(why));
            return;
        }
    }
    va_list args;
    va_start(args, format);
    errno = 0;
    int written = std::vfprintf(trace_stream.file, format, args);
    va_end(args);
    if (written < 0 || std::fflush(trace_stream.file) != 0) fail_trace("write", std::strerror(errno));
}

void audio_capture_flush() {
    if (!capture_stream.file || audio_debug.capture_buffered <= 0) return;
    size_t values = static_cast<size_t>(audio_debug.capture_buffered) * 2;
    errno = 0;
    size_t written = std::fwrite(audio_debug.capture_buffer, sizeof(int16_t), values, capture_stream.file);
    audio_debug.capture_buffered = 0;
    if (written != values) fail_capture("write", std::strerror(errno));
}

void audio_capture_sample(int16_t left, int16_t right) {
    audio_debug_state& d = audio_debug;
    if (!d.capture_enabled || d.capture_failed || d.captured_frames >= d.capture_limit) return;
    if (!capture_stream.file) {
        std::string why;
        if (!open_debug_output(&capture_stream, audio_capture_file_name, &why)) {
            fail_capture("open", reason_or_memory(why));
            return;
        }
    }
    d.capture_buffer[d.capture_buffered][0] = left;
    d.capture_buffer[d.capture_buffered][1] = right;
    d.capture_buffered += 1;
    d.captured_frames += 1;
    if (d.capture_buffered >= audio_capture_block_frames) audio_capture_flush();
    if (d.captured_frames >= d.capture_limit) finish_capture();
}

const char* apu_register_name(uint16_t address) {
    static const char* const names[0x17] = {
        "NR10", "NR11", "NR12", "NR13", "NR14", nullptr, "NR21", "NR22", "NR23", "NR24", "NR30", "NR31",
        "NR32", "NR33", "NR34", nullptr, "NR41", "NR42", "NR43", "NR44", "NR50", "NR51", "NR52",
    };
    if (address < 0xFF10 || address > 0xFF26) return "WAVE";
    const char* name = names[address - 0xFF10];
    return name ? name : "WAVE";
}

void apu_trace_state(const machine_context* ctx, const apu_state* apu, const char* reason) {
    if (!audio_debug.trace_audio_enabled || !apu) return;
    const apu_state& a = *apu;
    audio_trace_printf(
        "[STATE] cyc=%u reason=%s nr50=%02X nr51=%02X nr52=%02X"
        " | ch1 en=%d len=%d vol=%d duty=%d freq=%u pos=%d"
        " | ch2 en=%d len=%d vol=%d duty=%d freq=%u pos=%d"
        " | ch3 en=%d len=%d level=%u freq=%u pos=%d"
        " | ch4 en=%d len=%d vol=%d poly=%02X lfsr=%04X\n",
        ctx ? ctx->cycles : 0u, reason ? reason : "-", a.nr50, a.nr51, a.nr52, a.ch1_enabled, a.ch1_length,
        a.ch1_volume, nrx1_duty(a.nr11), apu_frequency(a.nr13, a.nr14), a.ch1_duty_position, a.ch2_enabled,
        a.ch2_length, a.ch2_volume, nrx1_duty(a.nr21), apu_frequency(a.nr23, a.nr24), a.ch2_duty_position,
        a.ch3_enabled, a.ch3_length, nr32_level_code(a.nr32), apu_frequency(a.nr33, a.nr34), a.ch3_position,
        a.ch4_enabled, a.ch4_length, a.ch4_volume, a.nr43, a.ch4_lfsr);
}

void audio_trace_write(const machine_context* ctx, uint16_t address, uint8_t value) {
    audio_trace_printf("[WRITE] cyc=%u addr=%04X %s <= %02X\n", ctx ? ctx->cycles : 0u, address,
                       apu_register_name(address), value);
}

void audio_trace_sample(const machine_context* ctx, const apu_state* apu, int16_t left, int16_t right,
                        const int32_t contributions[4]) {
    audio_debug_state& d = audio_debug;
    if (!d.trace_audio_enabled) return;
    bool nonzero = left != 0 || right != 0;
    int32_t peak = std::abs(static_cast<int32_t>(left));
    if (std::abs(static_cast<int32_t>(right)) > peak) peak = std::abs(static_cast<int32_t>(right));
    d.traced_samples += 1;
    d.second_samples += 1;
    if (nonzero) d.second_nonzero += 1;
    for (int channel = 0; channel < 4; ++channel)
        if (contributions[channel] != 0) d.channel_active_counts[channel] += 1;
    if (peak > d.second_peak) d.second_peak = peak;
    if (nonzero && !d.first_nonzero_seen) {
        d.first_nonzero_seen = 1;
        write_first_nonzero(ctx, apu, left, right, contributions);
    }
    if (d.second_samples >= apu_sample_rate_hz) write_second_summary(ctx, apu);
}
