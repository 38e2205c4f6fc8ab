// The machine context: one emulated console in one record.
//
// Generated code, the interpreter and every runtime operation receive the
// context first. Fields are listed in memory order. Four groups (OAM DMA,
// HDMA, serial, real-time clock) and `runtime_config` are copied byte for
// byte into savestates, so their layouts are fixed by static_asserts below;
// the rest of the record's layout is ours to choose.
//
// Naming: the flat names of a few group members read as group members here
// (`dma_pending` is `dma.pending`, `dma_start_delay` is `dma.start_delay`,
// `hdma_stall_cycles` is `hdma.stall_cycles`, `hdma_stall_guard` is
// `hdma.stall_guard`, `serial_active` is `serial.active`, `serial_fast` is
// `serial.fast`, `serial_cycles_remaining` is `serial.cycles_remaining`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct machine_context;
struct ppu_state;
struct apu_state;
struct data_mod;
struct port_module;

// ---------------------------------------------------------------------------
// Configuration: 256 bytes, saved as one block.

// Host-configuration record, bytes 36-255 of runtime_config.
struct host_configuration {
    uint32_t abi;            // config offset 36
    uint8_t present;         // 40
    uint8_t applied;         // 41
    uint8_t enabled;         // 42
    char schema[65];         // 43
    uint32_t version;        // 108
    char policy_id[64];      // 112
    int32_t offset;          // 176
    uint32_t minimum;        // 180
    uint32_t maximum;        // 184
    char sha256[65];         // 188
    uint8_t padding[3];      // 253-255
};
static_assert(sizeof(host_configuration) == 220);
static_assert(offsetof(host_configuration, schema) == 7);
static_assert(offsetof(host_configuration, version) == 72);
static_assert(offsetof(host_configuration, policy_id) == 76);
static_assert(offsetof(host_configuration, offset) == 140);
static_assert(offsetof(host_configuration, present) == 4);
static_assert(offsetof(host_configuration, sha256) == 152);
static_assert(offsetof(host_configuration, padding) == 217);

// The rule a host-configuration record must satisfy; the context keeps one
// copy. The texts are not copied: the host keeps them valid.
struct policy_expectation {
    uint32_t abi;             // 1
    const char* schema;       // required schema name
    uint32_t version;         // required schema version
    const char* policy_id;    // required policy identifier
    int32_t offset_min;       // offset bounds, inclusive
    int32_t offset_max;
    uint32_t minimum_floor;   // lowest accepted minimum
    uint32_t maximum_ceiling; // highest accepted maximum
};
static_assert(sizeof(policy_expectation) == 48);

struct runtime_config {
    uint32_t model;                  // 0 = DMG model, 1 = CGB model
    uint8_t cgb_compatibility_mode;  // CGB model running a cartridge without CGB support
    uint8_t cart_supports_cgb;       // header flag, input to the model choice
    uint8_t cart_cgb_only;           // header flag, input to the model choice
    uint8_t padding7;
    uint8_t audio_enabled;           // create the APU
    uint8_t serial_enabled;          // a write to SC may start a transfer
    uint8_t padding10[2];
    uint32_t reserved_word;          // carried and saved; nothing reads it
    uint8_t rtc_time_override;       // RTC wall clock is rtc_unix_time
    uint8_t padding17[7];
    uint64_t rtc_unix_time;
    uint8_t ignore_rtc_persistence;  // do not restore the RTC from its file
    uint8_t native_presentation;     // presentation choice; the machine never reads it
    uint8_t padding34[2];
    host_configuration host_config;  // offset 36
};
static_assert(sizeof(runtime_config) == 256);
static_assert(offsetof(runtime_config, cgb_compatibility_mode) == 4);
static_assert(offsetof(runtime_config, audio_enabled) == 8);
static_assert(offsetof(runtime_config, reserved_word) == 12);
static_assert(offsetof(runtime_config, rtc_time_override) == 16);
static_assert(offsetof(runtime_config, rtc_unix_time) == 24);
static_assert(offsetof(runtime_config, ignore_rtc_persistence) == 32);
static_assert(offsetof(runtime_config, native_presentation) == 33);
static_assert(offsetof(runtime_config, host_config) == 36);

constexpr uint32_t model_dmg = 0;
constexpr uint32_t model_cgb = 1;

// ---------------------------------------------------------------------------
// Host callback table: eight pointer-sized slots, installed as one block.

using host_audio_sample_fn = void (*)(machine_context* ctx, int16_t left, int16_t right);
using host_serial_byte_fn = int (*)(machine_context* ctx, uint8_t byte);
using host_battery_load_fn = bool (*)(machine_context* ctx, const char* save_id, uint8_t* buffer, uint64_t size);
using host_battery_save_fn = bool (*)(machine_context* ctx, const char* save_id, const uint8_t* buffer, uint64_t size);
using host_rtc_load_fn = bool (*)(machine_context* ctx, const char* save_id, uint8_t* buffer, uint64_t size);
using host_rtc_save_fn = bool (*)(machine_context* ctx, const char* save_id, const uint8_t* buffer, uint64_t size);

struct host_callbacks {
    void* user_data;                    // slot 0: for the host; the machine never reads it
    host_audio_sample_fn audio_sample;  // slot 1
    void* spare_slot;                   // slot 2: always null
    host_serial_byte_fn serial_byte;    // slot 3
    host_battery_load_fn battery_load;  // slot 4
    host_battery_save_fn battery_save;  // slot 5
    host_rtc_load_fn rtc_load;          // slot 6
    host_rtc_save_fn rtc_save;          // slot 7
};
static_assert(sizeof(host_callbacks) == 64);
static_assert(offsetof(host_callbacks, audio_sample) == 8);
static_assert(offsetof(host_callbacks, serial_byte) == 24);
static_assert(offsetof(host_callbacks, battery_load) == 32);
static_assert(offsetof(host_callbacks, rtc_save) == 56);

// ---------------------------------------------------------------------------
// Groups saved as one block.

// OAM DMA, 10 bytes.
struct oam_dma_state {
    uint8_t active;              // a transfer runs
    uint8_t pending;             // a start is waiting out its delay
    uint8_t source_high;         // last value written to FF46
    uint8_t active_source_high;  // source page of the running transfer
    uint8_t progress;            // bytes copied, 0-160
    uint8_t padding5;
    uint16_t cycles_remaining;   // 640 at start (CPU cycles)
    uint8_t start_delay;         // CPU cycles left before a requested start (8 when requested)
    uint8_t padding9;
};
static_assert(sizeof(oam_dma_state) == 10);
static_assert(offsetof(oam_dma_state, pending) == offsetof(oam_dma_state, active) + 1);
static_assert(offsetof(oam_dma_state, cycles_remaining) == 6);
static_assert(offsetof(oam_dma_state, start_delay) == 8);

// HDMA, 12 bytes.
struct hdma_state {
    uint16_t source;
    uint16_t dest;              // 0x8000-0x9FF0 while valid
    uint8_t blocks_remaining;
    uint8_t active;
    uint8_t hblank_mode;
    uint8_t padding7;
    uint16_t stall_cycles;      // CPU cycles owed for HBlank blocks, paid by ppu_sync
    uint8_t stall_guard;        // set while ppu_sync pays the stall
    uint8_t padding11;
};
static_assert(sizeof(hdma_state) == 12);
static_assert(offsetof(hdma_state, blocks_remaining) == 4);
static_assert(offsetof(hdma_state, stall_cycles) == 8);
static_assert(offsetof(hdma_state, stall_guard) == 10);

// Serial port, 8 bytes.
struct serial_state {
    uint8_t active;
    uint8_t fast;
    uint8_t padding2[2];
    uint32_t cycles_remaining;  // CPU cycles
};
static_assert(sizeof(serial_state) == 8);
static_assert(offsetof(serial_state, cycles_remaining) == 4);

// Real-time clock (MBC3), 32 bytes.
struct rtc_state {
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;   // 0 idle, 1 armed
    uint8_t padding11[5];
    uint64_t last_time;    // system cycles accumulated toward the next RTC second
    uint8_t active;        // 1 while the clock runs
    uint8_t padding25[7];
};
static_assert(sizeof(rtc_state) == 32);
static_assert(offsetof(rtc_state, latched_s) == 5);
static_assert(offsetof(rtc_state, latch_state) == 10);
static_assert(offsetof(rtc_state, last_time) == 16);
static_assert(offsetof(rtc_state, active) == 24);

// ---------------------------------------------------------------------------
// Execution statistics records.

// One interpreted entry point. Written byte for byte into savestates.
struct interpreter_hotspot {
    uint8_t used;
    uint8_t padding1;
    uint16_t bank;
    uint16_t address;
    uint8_t padding6[2];
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t last_frame;
};
static_assert(sizeof(interpreter_hotspot) == 40);
static_assert(offsetof(interpreter_hotspot, entries) == 8);
static_assert(offsetof(interpreter_hotspot, last_frame) == 32);

// One place where interpreter fallbacks happen.
struct fallback_site {
    uint8_t used;
    uint32_t reason;
    uint16_t bank;
    uint16_t address;
    uint16_t compiled_bank_variants;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t first_frame;
    uint64_t last_frame;
};

// Range of a staged RAM transaction, as the state dump reads it.
struct transaction_range {
    uint8_t space;
    uint16_t bank;
    uint16_t address;
    uint32_t width;
};

constexpr int hotspot_count = 16;
constexpr int fallback_site_capacity = 256;
constexpr int perf_counter_count = 17;
constexpr int transaction_range_capacity = 16;

// Sizes of the memory blocks.
constexpr size_t wram_size = 32768;  // eight 4 KiB banks
constexpr size_t vram_size = 16384;  // two 8 KiB banks
constexpr size_t oam_size = 160;
constexpr int oam_entries = 40;      // sprites of four bytes: Y, X, tile, attributes
constexpr size_t hram_size = 127;    // FF80-FFFE
constexpr size_t io_size = 129;      // FF00-FF7F at 0-127, IE at 128
constexpr size_t io_ie_index = 128;

// ---------------------------------------------------------------------------

struct machine_context {
    // CPU registers and control bytes. Pairs are little-endian: low byte first.
    uint8_t f, a;
    uint8_t c, b;
    uint8_t e, d;
    uint8_t l, h;
    uint16_t sp;
    uint16_t pc;
    uint8_t f_z, f_n, f_h, f_c;        // live flags, 0 or 1 each
    uint8_t ime;                       // interrupt master enable
    uint8_t ime_pending;               // EI seen; ime = 1 at the end of the next tick
    uint8_t halted;                    // CPU in HALT
    uint8_t stopped;                   // running code returns to the run loop at its next safepoint
                                       // (2, `stopped_for_input`, while only the input alarm asks; never outside a run)
    uint8_t stop_mode_active;          // CPU in STOP mode
    uint8_t halt_bug;                  // next instruction is fetched without advancing PC
    uint8_t single_step;               // dispatch loop and interpreter return after one instruction
    // The next four bytes sit together: the clock's common path tests them
    // with one load (all four are 0 on it).
    uint8_t cgb_double_speed;
    uint8_t cgb_system_cycle_remainder;  // bit 0: odd CPU cycle carried between ticks in double speed
    uint8_t tima_reload_state;           // timer: 0 idle, 1-4 reload pending, 0x81-0x84 reload window
    uint8_t cart_has_clock;              // the attached image's header announces a clock (MBC3 + timer); set at attach

    oam_dma_state dma;
    hdma_state hdma;

    // Banking.
    uint16_t rom_bank;   // bank mapped at 4000-7FFF
    uint8_t ram_bank;    // cartridge-RAM bank
    uint8_t wram_bank;   // 1-7, bank at D000-DFFF
    uint8_t vram_bank;   // 0 or 1

    runtime_config config;

    // Host and persistence.
    char title[64];                 // NUL-terminated game title; the save id
    uint8_t persistence_rejected;   // persisted data was found but rejected at load
    uint8_t persistence_recovery_rejected;  // the recovery copy of rejected data was rejected too
    uint8_t persistence_recovery_told;      // the player was shown that saves go to the recovery copy
    uint8_t persistence_refused_files;      // stored files refused at load, for the player's words
    uint8_t persistence_from_recovery;      // the run goes on from the recovery copy and saves to the save file
    uint8_t persistence_nothing_told;       // the player was told that no file is left to save the run in

    // Data mods and extension host (state dump reads the transaction summary).
    uint64_t transaction_sequence;
    uint32_t transaction_outcome;
    uint8_t transaction_range_count;  // 0-16
    transaction_range transaction_ranges[transaction_range_capacity];
    port_module* port_instance;
    struct policy_expectation policy_expectation;
    const char* policy_path;  // not owned; null when none

    // Cartridge controller.
    uint8_t mbc_type;        // cartridge-type header byte
    uint8_t ram_enabled;
    uint8_t mbc_mode;
    uint8_t rom_bank_low;
    uint8_t rom_bank_upper;
    uint8_t mbc1_multicart;
    uint8_t rtc_mode;
    uint8_t rtc_reg;

    // Clock counters (system cycles).
    uint32_t cycles;              // wraps at 2^32; differences are taken modulo 2^32
    uint64_t total_cycles;        // never wraps
    uint32_t frame_cycles;        // since the last begin_frame
    uint32_t last_sync_cycles;    // value of cycles up to which the PPU has run
    uint32_t cycle_budget;        // budget of the running run_cycles slice, 0 when none
    uint32_t cycle_budget_start;  // cycles when that slice began
    // The input alarm (clock.h): the next cycle at which the input script
    // presses or releases a line, `input_alarm_cycles` after
    // `input_alarm_start` (0: none). Not machine state: armed only while the
    // frame loop runs a slice with a script, and 0 outside.
    uint32_t input_alarm_cycles;
    uint32_t input_alarm_start;
    uint8_t input_alarm_hit;      // the alarm went off; the script changes at the next instruction boundary
    // The event countdown and the lazy counters (clock.h). Not machine
    // state: all of them are 0 whenever no run holds the clock lazy, so the
    // savestate and the lock-step comparisons see them only as 0. The
    // countdown is kept apart from `cycles`: stored side by side, the two
    // would be moved by one vector access that forwards slowly to the next
    // tick.
    uint32_t clock_quiet_cycles;  // CPU cycles that may still pass before the next event
    uint32_t clock_anchor_cycles; // `cycles` when the lazy counters were last brought up to date
    uint32_t clock_countdown_start;  // `cycles` when the countdown was last set
    uint32_t clock_other_cycles;  // from then to the next event other than an audio sample; 0 unknown
    uint8_t clock_lazy;           // 0 exact, else how the counters catch up (`clock_mode`)
    uint8_t frame_done;           // the PPU reached VBlank in this frame

    // LCD on/off accounting.
    uint8_t lcd_off;
    uint32_t lcd_off_start_cycles;
    uint32_t lcd_off_start_frame_cycles;
    uint32_t frame_lcd_off_cycles;
    uint32_t frame_lcd_transitions;
    uint32_t frame_lcd_spans;
    uint32_t last_lcd_off_span;
    uint64_t total_lcd_off_cycles;
    uint64_t lcd_transition_index;
    uint64_t lcd_span_index;

    // Timer.
    uint16_t div_counter;       // internal divider; DIV = div_counter >> 8 (`tima_reload_state` is above)

    // Audio batch.
    uint32_t audio_batch_cycles;       // CPU cycles not yet given to the APU
    uint32_t audio_batch_until_sample;
    uint16_t audio_batch_div;          // div_counter when the batch began
    uint8_t audio_batch_phase;         // cgb_system_cycle_remainder bit when the batch began
    uint8_t audio_batch_double_speed;  // double speed when the batch began

    serial_state serial;

    // Memory blocks, owned by the context.
    uint8_t* rom;        // the context's own copy of the cartridge image
    uint64_t rom_size;
    struct data_mod* data_mod;  // loaded data mod, null when none
    uint8_t* eram;       // cartridge RAM, null when none
    uint64_t eram_size;
    uint8_t* wram;
    uint8_t* vram;
    uint8_t* oam;
    uint8_t* hram;
    uint8_t* io;

    rtc_state rtc;

    // Units and input.
    ppu_state* ppu;            // null when its allocation failed
    apu_state* apu;            // null when audio is off
    const uint8_t* joypad;     // two active-low bytes, d-pad first, or null (front end's state)
    uint8_t last_joypad;       // AND of the two bytes last set by the differential input script

    // Execution statistics.
    uint8_t fallback_seen;
    uint16_t last_fallback_bank;
    uint16_t last_fallback_address;
    uint32_t frame_fallbacks;
    uint64_t dispatch_fallbacks;
    uint16_t frame_first_fallback_bank;
    uint16_t frame_first_fallback_address;
    uint16_t frame_last_fallback_bank;
    uint16_t frame_last_fallback_address;
    uint64_t interpreter_entries;
    uint64_t interpreter_instructions;
    uint64_t interpreter_cycles;
    uint64_t frame_interpreter_instructions;
    uint64_t frame_interpreter_cycles;
    uint8_t coverage_gap_seen;
    uint8_t coverage_gap_opcode;
    uint16_t coverage_gap_bank;
    uint16_t coverage_gap_address;
    interpreter_hotspot hotspots[hotspot_count];
    fallback_site fallback_sites[fallback_site_capacity];
    uint16_t fallback_site_count;
    // Not machine state: set while `hotspots` is known to be in the order
    // `hotspot_sort` leaves it, so that one updated record only has to move
    // forward. Cleared where the table is written wholesale (reset, savestate).
    uint8_t hotspots_sorted;
    // Not machine state: set by the interpreter at the start of each block,
    // the end of the ROM bank 0 bytes it may read its instructions from
    // directly (0 when it may not: an MBC1, a data mod, no image).
    uint16_t interpreter_rom0_end;
    uint64_t fallback_sites_dropped;

    // Tail.
    uint64_t completed_frames;  // frames counted by begin_frame
    // LD B,B ran while `stop_on_test_breakpoint` is on. Set with `stopped` by
    // every path that runs LD B,B (interpreter, RAM fast path, generated
    // code); never cleared. The program's run loops end the run on it.
    uint8_t test_breakpoint_hit;
    uint64_t perf_counters[perf_counter_count];
    struct host_callbacks host_callbacks;
    FILE* entry_trace_file;
    uint8_t entry_trace_enabled;
    FILE* ppu_trace_file;
};
static_assert(offsetof(machine_context, cgb_system_cycle_remainder) == offsetof(machine_context, cgb_double_speed) + 1 &&
              offsetof(machine_context, tima_reload_state) == offsetof(machine_context, cgb_double_speed) + 2 &&
              offsetof(machine_context, cart_has_clock) == offsetof(machine_context, cgb_double_speed) + 3);

// ---------------------------------------------------------------------------
// Lifecycle and configuration.

machine_context* context_create(const runtime_config* config);
// Saves battery RAM and clock data through the host callbacks, then frees
// the context. False when that save was due and did not succeed (its
// messages say why); true otherwise, also for a null context.
bool context_destroy(machine_context* ctx);
// The two halves of context_destroy, for an end of a run that saves first
// and writes its other files after: the save of battery RAM and clock data
// (the same answer), and the freeing of the context without any save.
bool context_exit_save(machine_context* ctx);
void context_discard(machine_context* ctx);
void context_reset(machine_context* ctx, bool power_on);

runtime_config* runtime_config_defaults(runtime_config* config);

// The console model for the cartridge that `cart_supports_cgb` and
// `cart_cgb_only` describe: automatic follows its CGB support, and the CGB
// runs a cartridge without CGB support in compatibility mode. False, with
// the configuration unchanged, for the DMG and a CGB-only cartridge.
enum class model_choice : uint8_t { automatic, dmg, cgb };
bool runtime_config_choose_model(runtime_config* config, model_choice choice);
// Constant record describing the embedded cartridge; part of the generated data.
const runtime_config* default_runtime_config();

// Model predicates; each is false for a null context. Inline: the bus, the
// PPU's pixel loop and the DMA units ask them on every access.
inline bool is_cgb_model(const machine_context* ctx) { return ctx && ctx->config.model == model_cgb; }
inline bool is_cgb_mode(const machine_context* ctx) {
    return is_cgb_model(ctx) && ctx->config.cgb_compatibility_mode == 0;
}
inline bool is_cgb_compat_mode(const machine_context* ctx) {
    return is_cgb_model(ctx) && ctx->config.cgb_compatibility_mode != 0;
}

// Offsets of the cartridge header in the image (bank 0 starts at offset 0).
constexpr size_t header_title = 0x134;         // 16 title bytes, 0x134-0x143
constexpr size_t header_title_bytes = 16;
constexpr size_t header_new_licensee = 0x144;  // two ASCII characters
constexpr size_t header_cart_type = 0x147;     // the controller and what it carries
constexpr size_t header_ram_size = 0x149;      // external RAM size code
constexpr size_t header_old_licensee = 0x14B;

// Cartridge-header helpers.
bool is_first_party_licensee(const machine_context* ctx);
uint8_t header_title_sum(const machine_context* ctx);
uint8_t header_title_checksum(const machine_context* ctx);

// The PPU's 160 x 144 ARGB8888 frame buffer, or null without a PPU.
uint32_t* get_framebuffer(machine_context* ctx);
