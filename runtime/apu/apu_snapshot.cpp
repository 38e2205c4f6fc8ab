// Snapshot of the APU record for savestates: saved byte for byte, and on
// load checked field by field before anything is copied.
#include <cstring>

#include "apu/apu.h"

namespace {

// The width selects the type read_field loads, and with it whether the value is signed.
enum class field_width : uint8_t { u8, u16, i32, u32 };

// One checked field of a stored record and its allowed range.
struct field_rule {
    const char* name;
    size_t offset;
    field_width width;
    // 64-bit bounds hold both the full u32 range and negative i32 values, so the comparison never
    // wraps.
    int64_t minimum;
    int64_t maximum;
};

// Longest timer periods: a pulse step every (2048 - 0) x 4 APU cycles, a wave
// step every 2048 x 2, an LFSR step every 112 << 15. A stored timer is below
// its longest period; a larger one would spin the catch-up loops.
constexpr int64_t pulse_timer_limit = 2048 * 4 - 1;
constexpr int64_t wave_timer_limit = 2048 * 2 - 1;
// 112 << 15 is 3,670,016, so the largest timer accepted is 3,670,015.
constexpr int64_t noise_timer_limit = (112LL << 15) - 1;

// The name and offset come from the field itself, but the width is written by hand. It must match
// the field's type in apu_state, or read_field would load the wrong number of bytes.
#define APU_FIELD(field, width, minimum, maximum) \
    field_rule { #field, offsetof(apu_state, field), field_width::width, minimum, maximum }

// Bounds are inclusive. Positions and steps are limited to the length of their cycle, such as 0 to
// 7 for a duty position and 0 to 31 for the wave. A new field that serves as an index or drives a
// loop needs a row here, since loading copies the bytes as they are.
const field_rule stored_field_rules[] = {
    APU_FIELD(ch1_length, i32, 0, apu_pulse_length_max),
    APU_FIELD(ch1_length_enable, u8, 0, 1),
    APU_FIELD(ch1_volume, i32, 0, apu_volume_max),
    APU_FIELD(ch1_envelope_timer, i32, 0, apu_clock_timer_max),
    APU_FIELD(ch1_enabled, u8, 0, 1),
    APU_FIELD(ch1_sweep_timer, i32, 0, apu_clock_timer_max),
    APU_FIELD(ch1_shadow_frequency, u16, 0, apu_max_frequency),
    APU_FIELD(ch1_sweep_enabled, u8, 0, 1),
    APU_FIELD(ch1_timer, u32, 0, pulse_timer_limit),
    APU_FIELD(ch1_duty_position, i32, 0, 7),
    APU_FIELD(ch2_length, i32, 0, apu_pulse_length_max),
    APU_FIELD(ch2_length_enable, u8, 0, 1),
    APU_FIELD(ch2_volume, i32, 0, apu_volume_max),
    APU_FIELD(ch2_envelope_timer, i32, 0, apu_clock_timer_max),
    APU_FIELD(ch2_enabled, u8, 0, 1),
    APU_FIELD(ch2_timer, u32, 0, pulse_timer_limit),
    APU_FIELD(ch2_duty_position, i32, 0, 7),
    APU_FIELD(ch3_length, i32, 0, apu_wave_length_max),
    APU_FIELD(ch3_length_enable, u8, 0, 1),
    APU_FIELD(ch3_enabled, u8, 0, 1),
    APU_FIELD(ch3_position, i32, 0, 31),
    APU_FIELD(ch3_timer, u32, 0, wave_timer_limit),
    APU_FIELD(ch4_length, i32, 0, apu_pulse_length_max),
    APU_FIELD(ch4_length_enable, u8, 0, 1),
    APU_FIELD(ch4_volume, i32, 0, apu_volume_max),
    APU_FIELD(ch4_envelope_timer, i32, 0, apu_clock_timer_max),
    APU_FIELD(ch4_lfsr, u16, 0, apu_lfsr_mask),
    APU_FIELD(ch4_enabled, u8, 0, 1),
    APU_FIELD(ch4_timer, u32, 0, noise_timer_limit),
    APU_FIELD(sequencer_step, i32, 0, 7),
    APU_FIELD(sample_phase, u32, 0, apu_clock_hz - 1),
};

#undef APU_FIELD

template <typename T>
int64_t load(const uint8_t* at) {
    T value;
    // Copied instead of read through a cast pointer, because the stored record may not be aligned
    // for T.
    std::memcpy(&value, at, sizeof(value));
    return value;
}

int64_t read_field(const uint8_t* record, const field_rule& rule) {
    const uint8_t* at = record + rule.offset;
    switch (rule.width) {
    case field_width::u8: return load<uint8_t>(at);
    case field_width::u16: return load<uint16_t>(at);
    // The sign survives the widening, so a stored -1 fails a minimum of 0.
    case field_width::i32: return load<int32_t>(at);
    case field_width::u32: return load<uint32_t>(at);
    }
    return 0;
}

}  // namespace

// Saving and loading accept exactly this size, so callers should size their buffer with it.
size_t apu_state_size() { return sizeof(apu_state); }

bool apu_save_state(const apu_state* apu, void* destination, size_t size) {
    if (!apu || !destination || size != sizeof(apu_state)) return false;
    // The copy has the memory layout and byte order of this build, so a change to apu_state
    // changes the stored format.
    std::memcpy(destination, apu, sizeof(apu_state));
    return true;
}

bool apu_validate_state(const void* source, size_t size) {
    if (!source) {
        std::fprintf(stderr, "[KELP] Savestate APU record missing\n");
        return false;
    }
    // The size is checked before any field is read, which keeps every rule's offset inside the
    // record.
    if (size != sizeof(apu_state)) {
        std::fprintf(stderr, "[KELP] Savestate APU record has %zu bytes, expected %zu\n", size, sizeof(apu_state));
        return false;
    }
    const auto* record = static_cast<const uint8_t*>(source);
    for (const field_rule& rule : stored_field_rules) {
        int64_t value = read_field(record, rule);
        // The first field out of range ends the check, so one message is printed per rejected
        // record. A duty position of 7 passes and 8 fails.
        if (value < rule.minimum || value > rule.maximum) {
            std::fprintf(stderr, "[KELP] Savestate APU record: %s %lld out of range %lld-%lld\n", rule.name,
                         static_cast<long long>(value), static_cast<long long>(rule.minimum),
                         static_cast<long long>(rule.maximum));
            return false;
        }
    }
    return true;
}

bool apu_load_state(apu_state* apu, const void* source, size_t size) {
    // A null apu returns before validation and prints nothing. A rejected record leaves the live
    // state untouched, so the machine can carry on with it.
    if (!apu || !apu_validate_state(source, size)) return false;
    std::memcpy(apu, source, sizeof(apu_state));
    return true;
}
