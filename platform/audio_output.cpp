// Audio output: the single-producer, single-consumer sample ring between the
// sound unit (main thread) and SDL's audio thread, the output device with its
// start threshold, pause rule and hot-plug reopening, and the feed of the
// audio statistics.
//
// The producer publishes written frames with a release store of
// `write_index`, which the consumer loads with acquire; the consumer hands
// frames back with a release store of `read_index`, which the producer loads
// with acquire. Clearing the ring writes both indices and therefore runs
// under SDL's device lock (or with no device open).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "apu/apu.h"
#include "platform_state.h"

namespace {

// Masking replaces a modulo, which is correct just for a power of two; the assert below stops the
// build for other capacities.
constexpr uint32_t ring_mask = audio_ring_capacity - 1;
static_assert((audio_ring_capacity & ring_mask) == 0, "ring indices wrap by masking");

constexpr int32_t output_rate_hz = 44100;
constexpr uint16_t output_buffer_frames = 2048;
constexpr uint32_t fallback_buffer_frames = 512;
constexpr uint32_t max_start_threshold = 8192;
constexpr int32_t bytes_per_frame = 4;  // two signed 16-bit samples

// Counts the frames between the two indices. The unsigned subtraction may wrap, and the mask
// corrects it: with a capacity of 8, write 1 and read 6 give (1 - 6) & 7 = 3. Equal indices mean
// empty, so a full ring holds one frame less than its capacity.
uint32_t ring_fill(uint32_t write, uint32_t read) { return (write - read) & ring_mask; }

uint32_t saturate_u32(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value); }

// The product is formed in 32 bits and clamped before narrowing, since a volume above 100 can
// leave the 16-bit range: 30000 at 150 percent gives 45000, stored as 32767.
int16_t scale_sample(int16_t sample, int32_t volume_percent) {
    int32_t scaled = sample * volume_percent / 100;
    return static_cast<int16_t>(std::clamp(scaled, -32768, 32767));
}

// Copies one run of frames out of the ring, applying mute and volume.
void copy_run(sample_frame* out, const sample_frame* in, uint32_t frames, bool silent, int32_t volume) {
    if (silent) {
        std::memset(out, 0, frames * sizeof(sample_frame));
    } else if (volume == 100) {
        std::memcpy(out, in, frames * sizeof(sample_frame));
    } else {
        for (uint32_t i = 0; i < frames; ++i) {
            out[i].left = scale_sample(in[i].left, volume);
            out[i].right = scale_sample(in[i].right, volume);
        }
    }
}

}  // namespace

bool audio_output_active() {
    return audio_device_id != 0 && audio_output_enabled && !headless && !backgrounded &&
           effective_speed_percent() == 100;
}

// Samples made while output is inactive, for instance at another speed than 100 percent, are
// discarded here and never reach the ring. The pace flag is set even if the push then finds the
// ring full.
void audio_sample_sink(machine_context*, int16_t left, int16_t right) {
    if (!audio_output_active()) return;
    audio_fed_since_pace = true;
    push_audio_sample(left, right);
}

// Writes into slots the consumer can't see yet: `pending_write` runs ahead of `write_index` until
// a batch is published.
bool push_audio_sample(int16_t left, int16_t right) {
    uint32_t next = (audio_ring.pending_write + 1) & ring_mask;
    // The ring is full when the next index would meet `read_index`; storing there would make it
    // look empty. The new frame is dropped rather than the oldest, because moving `read_index`
    // belongs to the consumer. Pending frames are published first so that they can be drained even
    // though the batch isn't complete.
    if (next == audio_ring.read_index.load(std::memory_order_acquire)) {
        publish_audio_samples();
        audio_stats_add_dropped(1);
        return false;
    }
    audio_ring.frames[audio_ring.pending_write] = {left, right};
    audio_ring.pending_write = next;
    if (++audio_ring.pending_count >= audio_publish_batch) publish_audio_samples();
    return true;
}

void publish_audio_samples() {
    if (audio_ring.pending_count == 0) return;
    audio_ring.write_index.store(audio_ring.pending_write, std::memory_order_release);
    audio_ring.publish_count += 1;
    audio_ring.published_frames += audio_ring.pending_count;
    audio_stats_add_queued(audio_ring.pending_count);
    audio_ring.pending_count = 0;
    // Measured after the store above, so the batch just published counts towards the threshold. An
    // underrun does not clear `audio_started`; clearing the ring or closing the device does, and
    // playback then waits for the threshold again.
    if (!audio_started && get_audio_ring_fill() >= audio_start_threshold) {
        audio_started = true;
        update_audio_pause();
    }
}

// Runs on SDL's audio thread and must fill the whole stream on each call, with silence where
// frames are missing.
void audio_stream_callback(void*, uint8_t* stream, int32_t length) {
    int32_t frames = length / bytes_per_frame;
    if (frames <= 0) return;
    bool muted = audio_muted.load(std::memory_order_relaxed);
    int32_t volume = audio_volume_percent.load(std::memory_order_relaxed);
    uint32_t write = audio_ring.write_index.load(std::memory_order_acquire);
    // Relaxed is enough here, as this thread is the one that advances `read_index` during
    // playback.
    uint32_t read = audio_ring.read_index.load(std::memory_order_relaxed);
    uint32_t available = ring_fill(write, read);
    uint32_t wanted = static_cast<uint32_t>(frames);
    uint32_t n = std::min(available, wanted);

    sample_frame* out = reinterpret_cast<sample_frame*>(stream);
    bool silent = muted || volume == 0;
    // The frames may wrap past the end of the array, so they are copied in up to two runs. With a
    // capacity of 8, read 6 and n 5, the first run takes 2 frames, the second 3 from slot 0, and
    // read ends at 3. Muted frames are consumed too, so unmuting resumes with current sound.
    uint32_t first_run = std::min(n, audio_ring_capacity - read);
    copy_run(out, &audio_ring.frames[read], first_run, silent, volume);
    read = (read + first_run) & ring_mask;
    if (n > first_run) {
        copy_run(out + first_run, &audio_ring.frames[read], n - first_run, silent, volume);
        read = (read + n - first_run) & ring_mask;
    }
    if (n < wanted) {
        std::memset(out + n, 0, (wanted - n) * sizeof(sample_frame));
        audio_ring.underrun_frames.fetch_add(wanted - n, std::memory_order_relaxed);
    }
    // Stored after the copies: an earlier store would let the producer overwrite slots still being
    // read.
    audio_ring.read_index.store(read, std::memory_order_release);
}

void clear_audio_ring() {
    audio_ring.write_index.store(0, std::memory_order_relaxed);
    audio_ring.read_index.store(0, std::memory_order_relaxed);
    audio_ring.pending_write = 0;
    audio_ring.pending_count = 0;
    std::memset(audio_ring.frames, 0, sizeof audio_ring.frames);
    audio_started = false;
    // Passes outstanding underruns on before `reset_audio_buffer` may zero their counter.
    report_audio_buffer_stats();
}

void reset_audio_buffer(bool keep_statistics) {
    if (audio_device_id != 0) {
        SDL_LockAudioDevice(audio_device_id);
        clear_audio_ring();
        update_audio_pause();
        SDL_UnlockAudioDevice(audio_device_id);
    } else {
        clear_audio_ring();
    }
    if (!keep_statistics) {
        audio_ring.underrun_frames.store(0, std::memory_order_relaxed);
        // Must be zeroed together with `underrun_frames`; a stale higher mark would hide new
        // underruns until the total passed it.
        audio_ring.reported_underruns = 0;
        audio_ring.published_frames = 0;
        audio_ring.publish_count = 0;
    }
}

void update_audio_pause() {
    if (audio_device_id == 0) return;
    SDL_PauseAudioDevice(audio_device_id, (audio_output_active() && audio_started) ? 0 : 1);
}

void update_audio_thresholds() {
    uint64_t rate = audio_device_rate ? audio_device_rate : output_rate_hz;
    uint64_t minimum = audio_device_buffer ? audio_device_buffer : fallback_buffer_frames;
    // Rounds up to whole frames: 25 ms at 44100 Hz is 1102.5, giving 1103. A device buffer of 2048
    // then raises the start to 2048 and the low water mark becomes 1024. The upper cap is applied
    // last and wins over the device buffer.
    uint64_t start = (rate * audio_latency_ms + 999) / 1000;
    start = std::max(start, minimum);
    if (start == 0) start = 1;
    start = std::min<uint64_t>(start, max_start_threshold);
    audio_start_threshold = static_cast<uint32_t>(start);
    audio_low_water = std::max<uint32_t>(audio_start_threshold / 2, 1);
}

// Replaces `audio_device_id` without closing an earlier device, so callers close first. On failure
// the audio state is left as it was.
bool open_audio_device(const char* name, bool keep_statistics) {
    SDL_AudioSpec wanted{};
    wanted.freq = output_rate_hz;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = output_buffer_frames;
    wanted.callback = audio_stream_callback;
    SDL_AudioSpec obtained{};
    const char* device = (name && *name) ? name : nullptr;
    // Allowing no changes makes SDL convert to the hardware's format, so the callback can rely on
    // 16-bit stereo. The device opens paused, which leaves time to set the thresholds and clear
    // the ring.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(device, 0, &wanted, &obtained, 0);
    if (id == 0) return false;
    audio_device_id = id;
    audio_device_rate = static_cast<uint32_t>(obtained.freq);
    audio_device_buffer = obtained.samples;
    active_audio_device = device ? device : "System Default";
    update_audio_thresholds();
    reset_audio_buffer(keep_statistics);
    std::fprintf(stderr,
                 "[SDL] Audio initialized: %d Hz, %d channels, device '%s', buffer %d samples, "
                 "target latency %u ms\n",
                 obtained.freq, obtained.channels, active_audio_device.c_str(), obtained.samples, audio_latency_ms);
    return true;
}

void close_audio_device() {
    if (audio_device_id != 0) SDL_CloseAudioDevice(audio_device_id);
    audio_device_id = 0;
    audio_started = false;
    audio_start_threshold = 0;
    audio_low_water = 0;
    audio_device_rate = output_rate_hz;
    audio_device_buffer = 0;
    active_audio_device.clear();
}

// Returns false with no device open if both attempts fail. The request itself survives a fallback,
// so a later reopen tries the named device again.
bool reopen_audio_device(bool keep_statistics) {
    if (!audio_subsystem_ready()) return false;
    std::string request = requested_audio_device;
    close_audio_device();
    if (!request.empty()) {
        if (open_audio_device(request.c_str(), keep_statistics)) return true;
        std::fprintf(stderr, "[SDL] Failed to open requested audio device '%s': %s. Falling back to default output.\n",
                     request.c_str(), SDL_GetError());
    }
    if (open_audio_device(nullptr, keep_statistics)) return true;
    std::fprintf(stderr, "[SDL] Failed to open audio: %s\n", SDL_GetError());
    return false;
}

void refresh_audio_devices() {
    audio_device_names.clear();
    if (!audio_subsystem_ready()) return;
    // A negative count, SDL's answer when it can't tell, leaves the list empty.
    int32_t count = SDL_GetNumAudioDevices(0);
    for (int32_t index = 0; index < count; ++index) {
        const char* name = SDL_GetAudioDeviceName(index, 0);
        if (name && *name) audio_device_names.emplace_back(name);
    }
}

// Position 0 stands for the system default and listed devices start at 1. A requested device
// missing from the list also gives 0; `requested_audio_device_available` tells the two apart.
int32_t requested_audio_device_index() {
    if (requested_audio_device.empty()) return 0;
    for (size_t index = 0; index < audio_device_names.size(); ++index) {
        if (audio_device_names[index] == requested_audio_device) return static_cast<int32_t>(index + 1);
    }
    return 0;
}

std::string requested_audio_device_label() {
    return requested_audio_device.empty() ? "System Default" : requested_audio_device;
}

bool requested_audio_device_available() {
    return requested_audio_device.empty() || requested_audio_device_index() != 0;
}

bool audio_subsystem_ready() { return SDL_WasInit(SDL_INIT_AUDIO) != 0; }

// Counts published frames; those still pending are not included.
uint32_t get_audio_ring_fill() {
    return ring_fill(audio_ring.write_index.load(std::memory_order_acquire),
                     audio_ring.read_index.load(std::memory_order_acquire));
}

uint32_t get_audio_ring_capacity() { return audio_ring_capacity; }

uint32_t audio_underrun_count() {
    return saturate_u32(audio_ring.underrun_frames.load(std::memory_order_relaxed));
}

// The callback just raises a running total, and this adds the part not yet reported: a total of
// 500 with 300 reported adds 200.
void report_audio_buffer_stats() {
    uint64_t underruns = audio_ring.underrun_frames.load(std::memory_order_relaxed);
    if (underruns > audio_ring.reported_underruns) {
        audio_stats_add_underruns(saturate_u32(underruns - audio_ring.reported_underruns));
        audio_ring.reported_underruns = underruns;
    }
    audio_stats_set_buffer(get_audio_ring_fill(), audio_ring_capacity, audio_device_rate);
}

// The preferences are reset before the reopen, which reads the requested device, and are saved
// whether or not a device opens.
void reset_audio_settings() {
    reset_audio_prefs();
    refresh_audio_devices();
    reopen_audio_device(true);
    save_runtime_prefs();
}
