// Interface of the data mods and extension host: SHA-256, data mods (a
// verified overlay over the cartridge image), the host-configuration record,
// memory readers, staged all-or-nothing RAM transactions, and the host of one
// game-panel port module with its extensions, canvas and port-state file.
//
// Records that cross the module boundary are plain records with natural
// alignment and begin with a 32-bit `abi` number: 3 for the module-level
// records, 1 for extension descriptors, memory readers, transactions, the
// policy expectation and the host-configuration record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/context.h"
#include "mods/code_spans.h"

// ---------------------------------------------------------------------------
// SHA-256 (FIPS 180-4), one shot over a buffer in memory.

constexpr size_t sha256_digest_size = 32;
constexpr size_t sha256_hex_capacity = 65;  // 64 digits and the NUL

// `message` may be null when `length` is 0. A null message with a non-zero
// length leaves the digest untouched; a null digest does nothing.
void sha256(const uint8_t* message, uint64_t length, uint8_t digest[sha256_digest_size]);
// 64 lowercase hex digits and a NUL into `text` (at least 65 characters).
void sha256_hex(const uint8_t* message, uint64_t length, char* text);
// True when the message's digest equals the 64 hex digits of `expected`
// (either letter case). Any other length or a non-digit is false, decided
// before hashing.
bool sha256_matches_hex(const uint8_t* message, uint64_t length, const char* expected);
uint32_t rotr32(uint32_t value, unsigned count);
// 0-15 for a hex digit of either case, -1 for any other character.
int hex_digit_value(char c);

// ---------------------------------------------------------------------------
// Data mods: replacement bytes for ranges of the cartridge image, from a
// "GBDMOD1" file verified against the attached image. The image copy itself
// is never written; the bus reads every ROM byte through the overlay.

constexpr size_t data_mod_header_size = 92;
constexpr size_t data_mod_entry_header_size = 8;
constexpr uint32_t data_mod_version = 1;
constexpr uint32_t data_mod_max_entries = 4096;
constexpr uint64_t data_mod_max_total_length = 0x100000;  // bytes replaced by one mod

using data_mod_status = uint32_t;
constexpr data_mod_status data_mod_ok = 0;
constexpr data_mod_status data_mod_invalid_argument = 1;
constexpr data_mod_status data_mod_io_error = 2;
constexpr data_mod_status data_mod_invalid_artifact = 3;
constexpr data_mod_status data_mod_abi_mismatch = 4;
constexpr data_mod_status data_mod_rom_mismatch = 5;
constexpr data_mod_status data_mod_source_mismatch = 6;
constexpr data_mod_status data_mod_out_of_memory = 7;

struct data_mod_entry {
    uint64_t rom_offset;   // image offset of the first replaced byte
    uint64_t length;       // at least 1
    uint8_t* replacement;  // `length` bytes, owned by the mod
};

// Entries are sorted by `rom_offset`, do not overlap, lie inside the image
// and add up to at most `data_mod_max_total_length` bytes.
struct data_mod {
    uint8_t identifier[32];  // copied from the file; not interpreted
    uint64_t entry_count;    // entries filled in so far
    data_mod_entry* entries;
};

// Drops the context's mod, then reads, verifies and installs the file at
// `path`. Every failure leaves the context without a mod. `why` (may be
// null) tells what failed: the file's problem ("No such file or directory",
// "it is a folder, not a file") or the check that refused it, naming the
// entry ("entry 2 of 3: offset 0x7FFF and length 2 reach past the image
// (32768 bytes)"). Empty on success.
data_mod_status data_mod_load(machine_context* ctx, const char* path, std::string* why = nullptr);
void data_mod_unload(machine_context* ctx);
bool data_mod_is_loaded(const machine_context* ctx);
// Entries of the context's loaded data mod; 0 when none.
uint64_t data_mod_entry_count(const machine_context* ctx);
// Fixed text of a data-mod status code; "unknown" outside the table.
const char* data_mod_status_name(uint32_t status);
// A byte of the cartridge image at `offset`, through the loaded data mod
// unless `bypass_overlay`; 0xFF outside the image.
uint8_t data_mod_read_rom_byte(const machine_context* ctx, uint64_t offset, bool bypass_overlay);
// Copies `length` image bytes from `offset` (through the overlay unless
// `bypass_overlay`). False, copying nothing, unless the whole range lies
// inside the image.
bool data_mod_copy_rom(const machine_context* ctx, uint64_t offset, uint8_t* destination, uint64_t length,
                       bool bypass_overlay);
// Loader helpers. `read_exact` is the savestates' `read_all` under the
// loader's name: true for a count of 0, else only when exactly `count` bytes
// were read.
bool read_exact(FILE* file, void* buffer, size_t count);
void data_mod_free(data_mod* mod);
data_mod_status data_mod_fail(machine_context* ctx, FILE* file, data_mod* partial, data_mod_status status);

// An entry of a data mod that replaces bytes which translated code runs as
// instructions: translated code holds the image's bytes there as constants
// and does not see the replacement; only the interpreter runs it.
struct data_mod_code_patch {
    uint64_t entry;         // index of the entry in the mod, from 0
    uint64_t first_offset;  // the first of its bytes that translated code runs
    uint64_t code_bytes;    // how many of its bytes translated code runs
};
// The entries of `mod` that meet `spans` (ascending and apart, as the
// translation's table holds them), in the mod's order.
std::vector<data_mod_code_patch> data_mod_code_patches(const data_mod* mod, const translated_code_span* spans,
                                                       size_t span_count);
// The same for the context's loaded mod and the linked translation; none
// without a mod or a translation.
std::vector<data_mod_code_patch> data_mod_code_patches(const machine_context* ctx);
// The lines that say a mod loaded from `path` is active: "[DATA-MOD] Active
// entries=N from 'PATH'", then one line for each entry that translated code
// does not see.
std::string data_mod_activation_report(const machine_context* ctx, const char* path);

// ---------------------------------------------------------------------------
// Host configuration: a policy record in one canonical line of JSON,
// installed only after it passes the context's expectation. The record
// (`host_configuration`) and the expectation (`policy_expectation`) are
// declared in core/context.h: the record lives in `runtime_config`.

using policy_status = uint32_t;
constexpr policy_status policy_ok = 0;
constexpr policy_status policy_missing = 1;
constexpr policy_status policy_io_error = 2;
constexpr policy_status policy_too_large = 3;
constexpr policy_status policy_malformed = 4;
constexpr policy_status policy_non_canonical = 5;
constexpr policy_status policy_abi_mismatch = 6;
constexpr policy_status policy_schema_mismatch = 7;
constexpr policy_status policy_policy_mismatch = 8;
constexpr policy_status policy_out_of_range = 9;
constexpr policy_status policy_write_error = 10;

constexpr uint32_t host_configuration_abi = 1;
constexpr size_t policy_text_capacity = 512;  // accepted texts are at most 511 bytes
constexpr size_t policy_token_max = 63;

// Copies the expectation (all zero for null) and keeps the path pointer
// (null for a null or empty text). Neither text is copied.
void set_policy_expectation(machine_context* ctx, const policy_expectation* expectation, const char* path);
policy_status policy_serialize(const host_configuration* record, char* buffer, uint64_t capacity,
                               uint64_t* length);
policy_status policy_parse(const char* text, uint64_t length, const policy_expectation* expectation,
                           host_configuration* out);
policy_status policy_load(const char* path, const policy_expectation* expectation, host_configuration* out);
policy_status policy_save(const char* path, const host_configuration* record);
const char* policy_status_name(policy_status status);
bool policy_is_valid_token(const char* text);

// ---------------------------------------------------------------------------
// Memory readers: plain copies out of the machine's memory blocks by space,
// bank and guest address, without clock, banking or side effects.

using access_status = uint32_t;
constexpr access_status access_ok = 0;
constexpr access_status access_invalid_argument = 1;
constexpr access_status access_abi_mismatch = 2;
constexpr access_status access_identity_mismatch = 3;
constexpr access_status access_kind_mismatch = 4;
constexpr access_status access_out_of_range = 5;
constexpr access_status access_failed = 6;
constexpr access_status access_no_open_transaction = 7;  // port host: the body closed it
constexpr access_status access_not_open = 8;
constexpr access_status access_not_validated = 9;
constexpr access_status access_range_table_full = 10;
constexpr access_status access_persist_failed = 11;

// Memory spaces.
constexpr uint32_t space_rom = 0;         // bank 0: 0000-3FFF; bank 1+: 4000-7FFF
constexpr uint32_t space_cart_ram = 1;    // A000-BFFF, any bank
constexpr uint32_t space_wram0 = 2;       // C000-CFFF, bank 0
constexpr uint32_t space_wram_banked = 3; // D000-DFFF, banks 1-7
constexpr uint32_t space_rtc = 4;         // banks 8-12: the live clock registers

// Reader kinds.
constexpr uint32_t reader_kind_live = 0;
constexpr uint32_t reader_kind_image = 1;
constexpr uint32_t reader_kind_raw_rom = 2;

constexpr uint32_t memory_reader_abi = 1;

using memory_read_fn = bool (*)(void* source, uint32_t space, uint16_t bank, uint16_t address,
                                uint8_t* destination, uint64_t length);

struct memory_reader {
    uint32_t abi;          // 1
    const char* identity;  // not copied; outlives the reader
    uint32_t kind;
    void* source;          // context, memory_image or semantic_transaction
    memory_read_fn read;
};

// A static image held by the host.
struct memory_image {
    const uint8_t* cart_ram;
    uint64_t cart_ram_size;
    const uint8_t* rom;
    uint64_t rom_size;
};

access_status port_reader_live(memory_reader* out, machine_context* ctx, const char* identity);
access_status port_reader_raw_rom(memory_reader* out, machine_context* ctx, const char* identity);
access_status port_reader_image(memory_reader* out, memory_image* image, const char* identity);
bool live_memory_read(void* ctx, uint32_t space, uint16_t bank, uint16_t address, uint8_t* destination,
                      uint64_t length);
bool live_memory_read_raw_rom(void* ctx, uint32_t space, uint16_t bank, uint16_t address, uint8_t* destination,
                              uint64_t length);
bool image_memory_read(void* image, uint32_t space, uint16_t bank, uint16_t address, uint8_t* destination,
                       uint64_t length);
access_status memory_reader_read(const memory_reader* reader, const char* identity, uint32_t kind, uint32_t space,
                                 uint16_t bank, uint16_t address, uint8_t* destination, uint64_t length);

// ---------------------------------------------------------------------------
// Semantic transactions: cartridge-RAM and work-RAM writes staged on private
// copies, validated through a reader and committed all or nothing (battery
// RAM saved first). The context keeps the summary of the last one that ended
// (`transaction_sequence`, `transaction_outcome`, `transaction_ranges`).

constexpr uint32_t semantic_transaction_abi = 1;
constexpr size_t transaction_identity_max = 64;

using transaction_outcome = uint32_t;
constexpr transaction_outcome outcome_none = 0;
constexpr transaction_outcome outcome_committed = 1;
constexpr transaction_outcome outcome_aborted = 2;
constexpr transaction_outcome outcome_validation_failed = 3;
constexpr transaction_outcome outcome_commit_failed = 4;

struct dirty_range {
    uint32_t space;    // 1-3
    uint16_t bank;
    uint16_t address;  // guest address of the first byte
    uint64_t width;    // bytes; address + width never exceeds 0x10000
};

struct semantic_transaction {
    uint32_t abi;  // 1 once begun
    machine_context* context;
    char identity[transaction_identity_max + 1];
    uint8_t* staged_eram;
    uint64_t staged_eram_size;
    uint8_t* staged_wram;
    uint64_t staged_wram_size;
    dirty_range dirty_ranges[transaction_range_capacity];
    uint64_t dirty_range_count;
    uint64_t sequence;
    uint8_t open;
    uint8_t validated;
};

// 0 when the staged view is acceptable; the reader lives only for the call.
using transaction_validator = uint32_t (*)(const memory_reader* reader, void* user);

access_status transaction_begin(semantic_transaction* txn, machine_context* ctx, const char* identity,
                                const char* expected_identity);
access_status transaction_stage_write(semantic_transaction* txn, uint32_t space, uint16_t bank, uint16_t address,
                                      const uint8_t* source, uint64_t length);
access_status transaction_reader(semantic_transaction* txn, memory_reader* out);
uint32_t transaction_run(semantic_transaction* txn, transaction_validator validator, void* user);
access_status transaction_commit(semantic_transaction* txn);
access_status transaction_abort(semantic_transaction* txn);
bool transaction_memory_read(void* txn, uint32_t space, uint16_t bank, uint16_t address, uint8_t* destination,
                             uint64_t length);
bool transaction_resolve(semantic_transaction* txn, uint32_t space, uint16_t bank, uint16_t address,
                         uint8_t** block, uint64_t* block_size, uint64_t* offset);
access_status transaction_add_range(semantic_transaction* txn, dirty_range range);
bool dirty_range_touches(const dirty_range& a, const dirty_range& b);
void transaction_record_outcome(semantic_transaction* txn, transaction_outcome outcome);
void transaction_release(semantic_transaction* txn);
// Fixed text of an outcome, as the state snapshot prints it.
const char* transaction_outcome_name(transaction_outcome outcome);

// ---------------------------------------------------------------------------
// Port module host.

using port_result = int32_t;
constexpr port_result port_ok = 0;
constexpr port_result port_invalid_argument = 1;
constexpr port_result port_abi_mismatch = 2;
constexpr port_result port_rom_mismatch = 3;
constexpr port_result port_already_active = 4;
constexpr port_result port_activation_failed = 5;
constexpr port_result port_not_active = 6;

constexpr uint32_t port_module_abi = 3;
constexpr uint32_t port_extension_abi = 1;
constexpr size_t port_max_extensions = 16;
constexpr int32_t port_event_kind_max = 10;

// Log levels of the sink.
constexpr uint32_t port_log_info = 0;
constexpr uint32_t port_log_warning = 1;
constexpr uint32_t port_log_error = 2;

// One input event for the active port module: kind 0-10, pressed 1 for a press.
struct port_input_event {
    int32_t kind;
    uint8_t pressed;
};

// Status of the active port module; all zero when none is active.
struct port_status {
    uint8_t active;
    uint8_t headless;
    uint64_t input_events;
    uint64_t updates;
    uint64_t renders;
    uint64_t last_command_count;
    uint64_t extension_count;
    uint8_t input_captured;  // the module captures the pad
};
static_assert(sizeof(port_status) == 56);
static_assert(offsetof(port_status, input_captured) == 48);

constexpr size_t port_frame_capacity = 128;
constexpr size_t port_text_capacity = 128;  // 127 bytes and the NUL
constexpr uint32_t port_command_panel = 0;
constexpr uint32_t port_command_text = 1;

struct port_frame_command {
    uint32_t type;  // 0 panel, 1 text
    int32_t x;
    int32_t y;
    int32_t width;   // above 0 for a panel, 0 for text
    int32_t height;
    uint32_t color_rgba;
    char text[port_text_capacity];
};

// The canvas one render builds.
struct port_frame {
    uint32_t abi;  // 3
    uint32_t canvas_width;
    uint32_t canvas_height;
    uint64_t command_count;  // 0-128
    port_frame_command commands[port_frame_capacity];
};

struct port_manifest {
    uint32_t abi;  // 3
    // Two references the module needs; both must be set, the host reads
    // nothing through them.
    const void* primary_reference;
    const void* secondary_reference;
    const char* rom_sha256;  // 64 hex digits
    uint64_t rom_size;
};

struct port_host_api;

using port_transaction_body = uint32_t (*)(semantic_transaction* txn, void* user);
using port_run_transaction_fn = uint32_t (*)(void* user, const char* identity, port_transaction_body body,
                                             void* body_user);
using port_apply_policy_fn = uint32_t (*)(void* user, const host_configuration* proposed);
using port_set_input_captured_fn = void (*)(void* user, uint8_t captured);
using port_log_fn = void (*)(void* user, uint32_t level, const char* source, const char* message);
using port_frame_fn = void (*)(void* user, const port_frame* frame);

struct port_options {
    uint32_t abi;  // 3
    uint8_t headless;
    void* user_data;       // first argument of `log` and `on_frame`
    port_log_fn log;       // null: port_default_log
    port_frame_fn on_frame;
};

// The service table a module (or, reduced, an extension) receives.
struct port_host_api {
    uint32_t abi;  // 3
    uint8_t headless;
    const port_manifest* manifest;
    const memory_reader* reader;
    void* run_transaction_user;
    port_run_transaction_fn run_transaction;
    struct host_configuration* host_configuration;
    struct policy_expectation* policy_expectation;
    void* apply_policy_user;
    port_apply_policy_fn apply_policy;
    void* set_input_captured_user;
    port_set_input_captured_fn set_input_captured;
    void* log_user;
    port_log_fn log;
};

struct port_module_descriptor {
    uint32_t abi;  // 3 for a module, 1 for an extension
    const char* id;
    uint32_t version;
    uint32_t priority;       // order among extensions
    const char* rom_sha256;  // 64 hex digits of the image it was made for
    uint64_t rom_size;
    void* user_data;
    bool (*activate)(void* user_data, const port_host_api* api);
    void (*deactivate)(void* user_data, const port_host_api* api);
    void (*on_input)(void* user_data, const port_host_api* api, const port_input_event* event);
    void (*on_update)(void* user_data, const port_host_api* api, uint64_t value, int32_t detail);
    void (*on_render)(void* user_data, const port_host_api* api, port_frame* frame);
};

struct port_extension_entry {
    const port_module_descriptor* (*get_descriptor)();
    const char* id;
    uint32_t version;
    uint32_t priority;
};

struct port_extension_table {
    uint32_t abi;  // 1
    uint64_t count;  // 1-16
    const port_extension_entry* entries;
};

// The instance of an active module, owned by the context.
struct port_module {
    machine_context* context;
    const port_module_descriptor* descriptor;
    port_manifest manifest;
    port_options options;
    memory_reader reader;
    port_host_api module_api;
    port_host_api extension_api;
    port_status status;
    port_frame frame;  // last finished canvas
    const port_extension_table* extension_table;
    const port_module_descriptor* extensions[port_max_extensions];
    uint64_t activated_extensions;
    // Callbacks run inside host operations; a deactivation asked for from
    // inside one waits until the outermost operation has returned.
    uint32_t callback_depth;
    uint8_t deactivation_pending;
};

port_result port_activate(machine_context* ctx, const port_module_descriptor* descriptor,
                          const port_manifest* manifest, const port_options* options);
// Activation with an extension table supplied by the embedding host (null
// for none); `port_activate` is this with no table.
port_result port_activate_with_extensions(machine_context* ctx, const port_module_descriptor* descriptor,
                                          const port_manifest* manifest, const port_options* options,
                                          const port_extension_table* extensions);
void port_deactivate(machine_context* ctx);
// 0 success, 1 invalid event, 6 no module active.
port_result port_dispatch_input(machine_context* ctx, const port_input_event* event);
port_result port_update(machine_context* ctx, uint64_t value, int32_t detail);
port_status port_get_status(machine_context* ctx);
port_module* port_active_module(machine_context* ctx);
port_module* port_active_instance(machine_context* ctx);
bool port_register_extensions(port_module* instance, const port_extension_table* table);
bool port_is_valid_extension_id(const char* id);
void port_deactivate_extensions(port_module* instance);
void port_default_log(void* user_data, uint32_t level, const char* source, const char* message);
// Host services; `instance` is the `port_module` the table was built for.
uint32_t port_host_run_transaction(void* instance, const char* identity, port_transaction_body body,
                                   void* body_user);
uint32_t port_host_apply_policy(void* instance, const host_configuration* proposed);
void port_host_set_input_captured(void* instance, uint8_t captured);

// ---------------------------------------------------------------------------
// Port canvas and port-state file.

bool port_frame_add_panel(port_frame* frame, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint32_t color_rgba);
bool port_frame_add_text(port_frame* frame, int32_t x, int32_t y, uint32_t color_rgba, const char* text);
port_result port_render(machine_context* ctx, uint32_t canvas_width, uint32_t canvas_height);
// Writes the module's state as JSON; the file at `path` is replaced whole or
// not at all.
bool port_write_state_json(machine_context* ctx, const char* path);
