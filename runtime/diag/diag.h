// Interface of the diagnostics and test harness.
#pragma once

#include <cstdint>

#include "core/context.h"

// Process-wide trace settings read by context creation.
extern char* entry_trace_path;          // --trace-entries path, or null
extern char* ppu_trace_path;            // KELP_PPU_TRACE, or null
extern uint64_t ppu_trace_first_frame;  // 0 with the last frame 0: every frame
extern uint64_t ppu_trace_last_frame;

// Reads the PPU-trace environment variables once per process.
void ppu_trace_init();
// "[IRQ-SVC]" line of an interrupt dispatch (also a cancelled one).
void trace_irq_service(machine_context* ctx, const char* name, uint16_t vector, uint8_t if_before,
                       uint8_t ie_before, uint8_t bit, uint16_t pc_before, uint16_t sp_before);
// CPU writes to VRAM and OAM; reason "cpu" or "mode-blocked".
void trace_vram_write(machine_context* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason);
void trace_oam_write(machine_context* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason);
// "[DMA-START]" line of an FF46 write.
void trace_dma_start(machine_context* ctx, uint8_t source_high);
void perf_counters_reset(machine_context* ctx);

// ---------------------------------------------------------------------------
// Used by the program entry.

// --log-lcd-transitions: the "[LCD]" lines of the LCD on/off accounting.
extern uint8_t lcd_transition_log_enabled;

// Options that act while the command line is read.
void set_entry_trace_path(const char* path);
// False (after its own message) when the script does not parse.
bool install_input_script(const char* text);
void start_input_recording(const char* path);
void set_dump_frames(const char* list);
void set_dump_present_frames(const char* list);
void set_screenshot_prefix(const char* prefix);

// End of a run.
void perf_counters_report(machine_context* ctx);
bool state_dump_json(machine_context* ctx, const char* path);

// The differential run: generated code against the interpreter.
struct diff_options {
    uint64_t max_steps;          // 0: no step limit (10,000 when max_frames is 0 too)
    uint64_t max_frames;         // 0: none
    uint64_t log_interval;       // steps between progress lines
    uint8_t compare_memory;
    uint8_t log_fallbacks;
    uint8_t fail_on_fallback;
    uint64_t inject_mismatch_step;  // 0: never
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

bool run_differential(machine_context* generated, machine_context* interpreted, const diff_options* options,
                      diff_result* result);

// ---------------------------------------------------------------------------
// PPU trace. Every record tests `ppu_trace_enabled` itself, so callers need
// no test of their own.

bool ppu_trace_enabled(const machine_context* ctx, uint64_t frame);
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

#include <string>

// Input scripts: the script's joypad masks for the current poll (active low,
// 0xFF when nothing is held), recomputed by `evaluate_input_script` at every
// poll of the event pump.
extern uint8_t script_dpad_mask;
extern uint8_t script_button_mask;
void evaluate_input_script(machine_context* ctx);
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
// Prints "[AUTO] Frame %d hash: %08X" for the pixels, then writes them as a
// binary PPM to the artefact path of `file_name` and prints the saved line.
void write_frame_ppm(const char* file_name, const uint32_t* pixels, uint32_t width, uint32_t height,
                     int32_t frame);

// Entry trace: one line "%d:%04x" (bank, address) per dispatch pass and per
// interpreted block or taken transfer, when the context's entry trace is on.
void trace_entry(machine_context* ctx, uint16_t bank, uint16_t address);
