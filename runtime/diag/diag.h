// Interface of the diagnostics and test harness.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/context.h"
#include "ppu/ppu.h"

// A frame that has run this many cycles without reaching VBlank comes from a
// damaged state (an LCD held off behind an LCDC that reads on), from a game
// that switches the LCD off and on again before each VBlank can come, or, in
// the differential run, which ends no frame while the LCD is off, from an
// LCD kept off. Any other frame ends in under two frames' worth: the longest
// is an LCD switched on just before its LCD-off frame would have ended.
// Every run loop ends such a frame and counts it all the same, so that frame
// limits, the differential run's frames and the window's events come
// whatever the machine's state.
constexpr uint32_t overlong_frame_cycles = 4 * dots_per_frame;
inline bool frame_overlong(const machine_context* ctx) { return ctx->frame_cycles >= overlong_frame_cycles; }

// Process-wide trace settings read by context creation.
extern char* entry_trace_path;          // --trace-entries path, or null
extern char* ppu_trace_path;            // KELP_PPU_TRACE, or null
extern uint64_t ppu_trace_first_frame;  // 0 with the last frame 0: every frame
extern uint64_t ppu_trace_last_frame;

// Reads the PPU-trace environment variables once per process.
void ppu_trace_init();
// KELP_PPU_TRACE_FRAMES: "N" is frame N alone, "A-B" frames A to B; each
// number read as strtoull reads it. 0-0 means every frame.
void parse_ppu_trace_frames(const char* text, uint64_t* first, uint64_t* last);
// What a KELP_PPU_TRACE_FRAMES that is neither N nor A-B in digits ("abc",
// "1e3", "10,20") was read as, and why, for the start's lines; empty when it
// is N or A-B, or not set.
const std::string& ppu_trace_frames_note();
// A PPU trace was opened: its window counts as reached only by frames from
// now on.
void ppu_trace_window_restart();
// A frame of `ctx` begins (begin_frame): with a PPU trace open, a window
// that holds it is reached, whatever the frame then traces (nothing while
// the LCD is off).
void ppu_trace_frame_begun(const machine_context* ctx);
// "[IRQ-SVC]" line of an interrupt dispatch (also a cancelled one).
void trace_irq_service(machine_context* ctx, const char* name, uint16_t vector, uint8_t if_before,
                       uint8_t ie_before, uint8_t bit, uint16_t pc_before, uint16_t sp_before);
// CPU writes to VRAM and OAM; reason "cpu" or "mode-blocked".
void trace_vram_write(machine_context* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason);
void trace_oam_write(machine_context* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason);
// "[DMA-START]" line of an FF46 write.
void trace_dma_start(machine_context* ctx, uint8_t source_high);
void perf_counters_reset(machine_context* ctx);
// Always false: nothing in this system counts into the performance counters.
bool perf_counters_available();

// Opens the entry trace and the PPU trace of a new context (after its
// power-on reset) and closes them when it is destroyed. A context created
// while another one holds the traces open writes to its own files: the
// second context's names carry ".2" before the extension, the third ".3".
void open_context_traces(machine_context* ctx);
void close_context_traces(machine_context* ctx);
// The trace file name for the context in `slot` (0 for the first context):
// the configured path itself for slot 0.
std::string trace_path_for_slot(const std::string& path, uint32_t slot);

// ---------------------------------------------------------------------------
// Used by the program entry.

// --log-lcd-transitions: the "[LCD]" lines of the LCD on/off accounting.
extern uint8_t lcd_transition_log_enabled;

// Requested outputs (entry and PPU traces, input recordings, frame dumps)
// that could not be opened or written. Each failure prints its message where
// it happens and is noted here; the run ends with exit status 1.
void note_output_failure();
bool output_failure_noted();
void clear_output_failures();

// Options that act while the command line is read.
void set_entry_trace_path(const char* path);
// False (after its own message) when the script does not parse.
bool install_input_script(const char* text);
// The same test without installing anything.
bool check_input_script(const char* text);
void start_input_recording(const char* path);
// Frame lists: false, changing nothing, when `list` is malformed (see
// parse_frame_list).
bool set_dump_frames(const char* list);
bool set_dump_present_frames(const char* list);
void set_screenshot_prefix(const char* prefix);

// End of a run.
void perf_counters_report(machine_context* ctx);
// Writes the JSON snapshot as one output file (see write_output_file); false,
// with the reason in `why` (may be null), when it could not be written: empty
// when memory ran out.
bool state_dump_json(machine_context* ctx, const char* path, std::string* why = nullptr);

// The differential run: generated code against the interpreter.
struct diff_options {
    uint64_t max_steps;          // 0: no step limit (10,000 when max_frames is 0 too)
    uint64_t max_frames;         // 0: none
    uint64_t log_interval;       // steps between progress lines
    uint8_t compare_memory;
    uint8_t log_fallbacks;
    uint8_t fail_on_fallback;
    uint64_t inject_mismatch_step;  // the step after which A is flipped; 0: never
    const char* input_script_text;  // the --input text, or null
};

struct diff_result {
    uint8_t matched;
    uint64_t steps;
    uint64_t frames;
    uint64_t failing_step;
    uint16_t pc;
    uint16_t bank;
    char message[256];
};

// True when the two matched up to the step or frame limit, or up to a stop
// signal (stop_signal_received), which ends the run at the next frame. A run
// that ends so before its `inject_mismatch_step` never made the mismatch it
// was asked to: false, with "[DIFF] no mismatch was injected: ..." and that
// text as the result's message (`failing_step` 0).
bool run_differential(machine_context* generated, machine_context* interpreted, const diff_options* options,
                      diff_result* result);

// ---------------------------------------------------------------------------
// PPU trace. Every record tests `ppu_trace_enabled` itself, so callers need
// no test of their own.

bool ppu_trace_enabled(const machine_context* ctx, uint64_t frame);
// Why the PPU trace of `ctx` holds no frame although it was asked for some:
// its KELP_PPU_TRACE_FRAMES window was never reached by the run (or names
// no frame). Empty when it was reached, or every frame was asked for.
std::string ppu_trace_window_missed(const machine_context* ctx);
void trace_ppu_line(machine_context* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat,
                    uint8_t scx, uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0,
                    uint8_t obp1, uint8_t window_line, bool window_triggered);
void trace_ppu_write(machine_context* ctx, uint16_t address, uint8_t old_value, uint8_t new_value,
                     uint8_t ly, uint8_t mode);
void trace_oam_snapshot(machine_context* ctx, const char* reason);
void trace_stat_check(machine_context* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                      uint8_t state, uint8_t enable, uint8_t active, bool prev, bool line);
void trace_stat_request(machine_context* ctx, const char* reason, uint8_t ly, uint8_t mode,
                        uint8_t stat, uint8_t active, uint8_t if_before, uint8_t if_after);

// LCD on/off accounting and its "[LCD]" log lines.
void note_lcd_transition(machine_context* ctx, bool switched_on, uint8_t old_lcdc, uint8_t new_lcdc,
                         uint8_t ly, uint8_t mode);

// ---------------------------------------------------------------------------
// Used by the desktop front end.

// Input scripts: the script's joypad masks (active low, 0xFF when nothing is
// held), recomputed by `evaluate_input_script` at every poll of the event
// pump, which also takes the number of presented frames that frame entries
// count; a line newly pressed in a group P1 selects raises the joypad
// interrupt.
extern uint8_t script_dpad_mask;
extern uint8_t script_button_mask;
void evaluate_input_script(machine_context* ctx);
// The same between polls, at the context's cycle count, with frame entries
// as the last poll (or the start of the run) saw them.
void apply_input_script(machine_context* ctx);
// The first evaluation of a run, before its first cycle, so that what the
// script holds at that cycle is held from it. `resumed`: the machine was
// loaded from a savestate of a run that held what the script held an
// instant before, so only a press that begins at this very cycle raises the
// joypad interrupt (frame entries count this run's frames from 0). Nothing
// without a script.
void begin_input_script_run(machine_context* ctx, bool resumed);
// The first cycle count after `now_cycles` at which a cycle entry or a pulse
// of the script presses or releases a line; UINT64_MAX when none will.
uint64_t input_script_next_change(uint64_t now_cycles);
// The input alarm of the run loop (core/clock.h) at the script's next
// change after the context's cycle count; none without one. The run loop
// arms it for each slice, and `input_script_alarm` applies the script when
// the alarm goes off and arms it again.
void arm_input_script_alarm(machine_context* ctx);
void input_script_alarm(machine_context* ctx);
// Live-input recording, fed once per poll with the context's total cycles.
void update_input_recording(uint64_t total_cycles);
void stop_input_recording();

// Frame dumps: the frame numbers of --dump-frames and --dump-present-frames,
// the file-name prefix, and the writer.
constexpr int32_t frame_dump_list_capacity = 100;
struct frame_dump_list {
    int32_t frames[frame_dump_list_capacity];
    int32_t count;
};
extern frame_dump_list dump_frame_list;
extern frame_dump_list dump_present_frame_list;
extern std::string screenshot_prefix;
bool frame_list_contains(const int32_t* numbers, int32_t count, int32_t frame);
// The file names of the dumps: "<prefix>_%05d.ppm" for a newly completed
// frame, "<prefix>_guest_%05d_present_%06llu.ppm" for a presentation of it.
std::string frame_dump_name(const std::string& prefix, int32_t frame);
std::string present_dump_name(const std::string& prefix, int32_t frame, uint64_t present);
// The files the dumps of these lists may write, as write_frame_ppm names
// them: each frame's dump; for each present frame, the shortest name its
// dumps can have and every file there is already of its dumps (their number
// of presentations is known only as the run goes).
std::vector<std::string> frame_dump_outputs(const std::string& prefix, const frame_dump_list& frames,
                                            const frame_dump_list& present_frames);
// The dumps of any frame with `prefix` whose stage is in their folder (left
// there by a killed run, or being written), by the names the dumps write.
std::vector<std::string> frame_dump_stages_there(const std::string& prefix);
// Prints "[AUTO] Frame %d hash: %08X" for the pixels, then writes them as a
// binary PPM to the artefact path of `file_name` and prints the saved line.
void write_frame_ppm(const char* file_name, const uint32_t* pixels, uint32_t width, uint32_t height,
                     int32_t frame);
// The dump of a presentation of `frame` under its name with
// `screenshot_prefix`: that of frame_dump_name for a newly completed frame
// (`present` null), that of present_dump_name for its presentation numbered
// *present. A dump that runs out of memory fails as a failed write does
// (said, and the run fails), the file there as it was.
void write_frame_dump(const uint32_t* pixels, uint32_t width, uint32_t height, int32_t frame,
                      const uint64_t* present);
// The frames of `list` that no dump was made of in this process (no call of
// write_frame_ppm with that frame number, written or failed), each once, in
// the list's order: the frames a run never reached.
std::vector<int32_t> frames_not_dumped(const frame_dump_list& list);

// Entry trace: one line "%d:%04x" (bank, address) per dispatch pass and per
// interpreted block or taken transfer, when the context's entry trace is on.
void trace_entry(machine_context* ctx, uint16_t bank, uint16_t address);

// Frame-number lists: comma-separated frame numbers, each an unsigned decimal
// from 0 to 2,147,483,647 with nothing else in it, at most 100 of them; an
// empty text is the empty list. A malformed list answers false, leaving
// `list` as it was, with `problem` naming the offending token ("'abc' is not
// a frame number (0 to 2147483647)") or saying that there are too many.
bool parse_frame_list(const char* text, frame_dump_list* list, std::string* problem);

// ---------------------------------------------------------------------------
// The start of a run (run_start.cpp): the machine a run begins with, named by
// content. A recording names its start in its first line and keeps a
// savestate of it beside itself, in "<recording>.start"; a replay whose
// machine at start is another is refused before it runs.

struct run_start {
    uint64_t machine = 0;         // FNV-1a of the machine's savestate, the data mod's hash mixed in
    uint64_t cycle = 0;           // the machine's total_cycles
    bool from_savestate = false;  // loaded from a savestate, else at power-on
    bool has_battery = false;     // the cartridge keeps battery RAM
    bool battery_blank = false;   // all of it 0x00 (nothing loaded, or a blank file)
    uint64_t battery = 0;         // FNV-1a of the battery RAM
    bool data_mod = false;
    uint64_t data_mod_hash = 0;   // FNV-1a of the mod's entries: offsets, lengths and bytes
    bool sound = false;           // the machine has its sound unit
};

// The names a start line gives: where the start came from, the data mod, and
// the savestate kept of it.
struct run_start_names {
    std::string origin;     // the savestate loaded, or the save folder (empty in a differential run)
    std::string data_mod;   // the data mod's path; empty without one
    std::string copy;       // the savestate kept of the start; empty when none is kept
    std::string played;     // the input script the recorded run also played; empty without one
};

// The start of the machine as it stands; `state` (may be null) gets its
// savestate bytes. False when its sound state cannot be taken; memory that
// runs out throws.
bool take_run_start(const machine_context* ctx, bool from_savestate, run_start* start,
                    std::vector<uint8_t>* state = nullptr);
// "<recording>.start", and the savestate of `start` in it.
std::string run_start_copy_folder(const std::string& recording);
std::string run_start_copy_name(const std::string& recording, const run_start& start);
// The machine that the savestate file at `path` holds, as a start names it
// (its bytes' hash, with `start`'s data mod mixed in); false when it cannot
// be read.
bool run_start_file_machine(const std::string& path, const run_start& start, uint64_t* machine);
// The first line of a recording, one line: "# Recorded from power-on (start
// H, blank battery RAM, no data mod, sound, cycle 0): the save folder 'F',
// kept as 'C': replay with OPTIONS".
std::string run_start_line(const run_start& start, const run_start_names& names, const std::string& recording);
// The options that start a run from the savestate `names.copy`: with a save
// folder of its own, or in a differential run with that savestate; with the
// sound unit left out and the data mod as the start had them.
std::string run_start_options(const run_start& start, const run_start_names& names, bool differential);
// Those options, and the --input that replays `script`.
std::string run_start_replay_options(const run_start& start, const run_start_names& names, const std::string& script,
                                     bool differential);

// A script's start line, read: the start it names (`start`), one that names
// its savestate by its cycle alone (`cycle_only`: a recording of an earlier
// version, "# Recorded from the savestate 'S' (the machine at cycle N): ..."),
// a line that begins as a start line and cannot be read (`unreadable`), or
// none.
enum class start_line_kind { none, start, cycle_only, unreadable };
struct recorded_start {
    start_line_kind kind = start_line_kind::none;
    run_start start;
    run_start_names names;
};
recorded_start read_start_line(const std::string& line);
// What differs between the recorded start and this run's, in words; `origin`
// names where this run's start comes from.
std::string run_start_difference(const run_start& recorded, const run_start& now, const std::string& origin,
                                 const std::string& data_mod, bool differential);
// `text` as one shell word: in single quotes, or in bash's $'...' where it
// holds a control character, so that the line stays one line.
std::string shell_word(const std::string& text);
// Reads the shell word at `*at` as shell_word writes it; false for anything
// else.
bool read_shell_word(const std::string& text, size_t* at, std::string* word);
// The script this run replays from the start it names (set when the run's
// start was found to be that one), or empty: while it replays, no savestate
// is loaded, as while live input is recorded.
void note_replayed_start(const std::string& script);
const std::string& replayed_start_script();
// The lines of the installed script that name a start: each comment line,
// anywhere in it, that begins "Recorded from", each text once.
const std::vector<std::string>& installed_script_start_lines();

// ---------------------------------------------------------------------------
// Input scripts (--input). Tokens WHEN:BUTTONS:DURATION separated by ",":
// WHEN is N or fN (frames), cN (cycles) or pS-E/P (a pulse of DURATION
// cycles every P cycles from S to E). A text that begins with "@" names a
// file that holds the script (for recordings too long for a command line).
// "#" begins a comment that runs to the end of its line.

// The largest script (or recording) taken, in bytes: a script file beyond
// it is refused, and a recording stops growing at it.
constexpr size_t input_script_max_bytes = 16u << 20;

struct input_script_entry {
    uint32_t kind;       // 0 frame entry, 1 cycle entry
    uint64_t start;
    uint64_t end;        // periodic: last pulse start; otherwise `start`
    uint64_t period;     // periodic: distance of pulse starts; otherwise 0
    uint64_t duration;   // at least 1
    uint8_t dpad_mask;   // active low
    uint8_t button_mask; // active low
};

// The installed script, evaluated at every poll of the event pump and, in
// the frame loop, at each cycle where one of its cycle entries changes.
extern std::vector<input_script_entry> input_script_entries;
extern int32_t input_script_count;

bool parse_input_token(char* token, input_script_entry* entry, char* buttons, size_t capacity);
bool parse_button_letters(const char* text, uint8_t* dpad_mask, uint8_t* button_mask);
bool parse_u64_decimal(const char* text, uint64_t* value);
// Removes leading and trailing white space in place; gives the new start.
char* diag_trim(char* text);

// ---------------------------------------------------------------------------
// Live-input recording.

bool input_masks_pressed(uint8_t dpad_mask, uint8_t button_mask);
void flush_recording_segment();
// The resolved path of the recording under way; empty when none is.
std::string input_recording_path();
// Writes "# `text`" as a line of its own into the recording under way,
// before its first token (nothing once a token is written, or when none is
// under way); a line end in `text` is written as the two characters \n.
void write_recording_comment(const std::string& text);

// Front-end state that input scripts and the recorder read; the desktop
// front end owns it (placeholders without it: nothing pressed, no frames).
extern uint8_t live_buttons;         // bound inputs alone, active low
extern uint8_t live_dpad;
extern int32_t presented_frames;     // new frames presented since start-up
void update_joypad_state();          // joypad_state := live AND script, per byte

// ---------------------------------------------------------------------------
// Differential run: input script, state comparison, report lines.

struct diff_script_entry {
    uint32_t kind;        // 1 cycle entry, 0 frame entry
    uint64_t start;
    uint64_t duration;    // at least 1
    uint8_t dpad_mask;    // active low
    uint8_t button_mask;  // active low
};

// The entries of one kind of a script (frame entries, or cycle entries) in
// the order they start and in the order they end, and how far the last
// evaluation walked them: the entries active then, counted for each button
// bit. Time moves forward in a run, so an evaluation costs the entries that
// started or ended since the one before, not the length of the script (16
// MiB of script text holds two million entries); an earlier time than the
// last (a savestate loaded) walks again from the first entry. Used by the
// input script and by the differential run's script.
struct button_timeline {
    std::vector<uint32_t> by_start;  // indexes into the script's entries
    std::vector<uint32_t> by_end;
    size_t started = 0;              // entries of by_start counted in
    size_t ended = 0;                // entries of by_end counted out
    uint64_t now = 0;                // the time walked to
    uint32_t held[16] = {};          // active entries holding d-pad bits 0-7, then button bits 0-7
};

struct diff_script {
    std::vector<diff_script_entry> entries;
    uint64_t count;
    uint64_t frame_counter;  // frames the run has completed
    // Made from `entries` by the first application after a parse (or after
    // `entries` changed length); an earlier time than the last starts the
    // walk again from the first entry.
    mutable size_t timelines_made_for = SIZE_MAX;  // entries.size() then
    mutable button_timeline frame_timeline;
    mutable button_timeline cycle_timeline;
};

bool diff_script_parse(const char* text, diff_script* script, char* message, size_t capacity);
bool diff_script_parse_token(char* token, diff_script_entry* entry, char* buttons, size_t capacity);
void diff_script_buttons(const char* text, uint8_t* dpad_mask, uint8_t* button_mask);
// `joypad` is the context's two bytes, d-pad first.
void diff_script_apply(const diff_script* script, machine_context* ctx, uint8_t* joypad);
void diff_joypad_interrupt(machine_context* ctx, const uint8_t* previous, const uint8_t* next);

bool diff_compare_state(const machine_context* generated, const machine_context* interpreted,
                        bool compare_memory, char* message, size_t capacity);
bool diff_compare_ppu(const machine_context* generated, const machine_context* interpreted,
                      bool compare_memory, char* message, size_t capacity);
bool diff_compare_block(const char* name, const uint8_t* generated, const uint8_t* interpreted, size_t length,
                        char* message, size_t capacity);

uint8_t diff_pack_flags(const machine_context* ctx);
uint16_t diff_pc_bank(const machine_context* ctx);
// The bytes at pc, pc+1, pc+2, read without side effects (no unit is
// brought up to date, no trigger armed).
void diff_read_opcode_bytes(machine_context* ctx, uint8_t* bytes);
// A byte as the CPU would read it, without side effects.
uint8_t diff_peek(machine_context* ctx, uint16_t address);
void diff_print_registers(FILE* stream, const char* label, const machine_context* ctx);
void diff_print_bytes(FILE* stream, const char* label, machine_context* ctx, uint16_t address, uint64_t count);

// ---------------------------------------------------------------------------
// JSON snapshot, LCD log.

// "committed", "aborted", "validation_failed", "commit_failed"; "none" else.
const char* semantic_transaction_outcome_name(uint32_t outcome);
// "HBLANK", "VBLANK", "OAM", "DRAW"; "UNKNOWN" else.
const char* ppu_mode_name(uint32_t mode);
