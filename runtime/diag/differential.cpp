// The differential run: generated code and the interpreter in lock step,
// their whole state compared after every step.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/bus.h"
#include "core/clock.h"
#include "core/stop_request.h"
#include "diag/diag.h"
#include "exec/exec.h"
#include "persist/persist.h"
#include "ppu/ppu.h"

namespace {

constexpr uint64_t default_max_steps = 10000;
constexpr uint64_t default_log_interval = 1000;
constexpr size_t message_capacity = 256;
constexpr uint64_t dump_bytes = 8;
constexpr uint16_t first_non_rom_address = 0x8000;
// A stop signal ends the run when the next frame is complete, or after at
// most a frame of cycles in steps of four while no frame ends (the LCD
// kept off).
constexpr uint64_t stop_check_steps = dots_per_frame / 4;

enum step_mode : int { mode_generated = 0, mode_interpreted = 1 };

diff_options default_options() {
    diff_options o{};
    o.max_steps = default_max_steps;
    o.max_frames = 0;
    o.log_interval = default_log_interval;
    o.compare_memory = 1;
    o.input_script_text = nullptr;
    return o;
}

// Process state a run changes for its length and puts back at its end.
struct saved_process_state {
    uint64_t instruction_counter;
    uint64_t instruction_limit;
    const uint8_t* generated_joypad;
    const uint8_t* interpreted_joypad;
    bool fallback_stats_saved;
    uint8_t fallback_stats_enabled;
};

saved_process_state take_over_process_state(machine_context* g, machine_context* i, const diff_options& o) {
    saved_process_state s{instruction_counter, instruction_limit, g->joypad, i->joypad, false, fallback_stats_enabled};
    instruction_counter = 0;
    instruction_limit = 0;
    if (o.log_fallbacks || o.fail_on_fallback) {
        s.fallback_stats_saved = true;
        fallback_stats_enabled = 1;
    }
    return s;
}

void put_back_process_state(machine_context* g, machine_context* i, const saved_process_state& s) {
    g->joypad = s.generated_joypad;
    i->joypad = s.interpreted_joypad;
    instruction_counter = s.instruction_counter;
    instruction_limit = s.instruction_limit;
    if (s.fallback_stats_saved) fallback_stats_enabled = s.fallback_stats_enabled;
}

// Everything one run works with besides the two contexts.
struct diff_run {
    machine_context* generated;
    machine_context* interpreted;
    diff_options options;
    diff_result* result;
    diff_script script;
    bool script_present;
    uint8_t generated_joypad[2];
    uint8_t interpreted_joypad[2];
    uint64_t frames;
    uint16_t step_pc;       // generated PC before the step
    uint16_t step_bank;
    uint8_t opcode_bytes[3];
    uint16_t logged_fallback_bank;
    uint16_t logged_fallback_address;
    bool overlong_frame_logged;  // the first overlong frame is said once
    uint64_t fallbacks_before;   // the generated context's dispatch_fallbacks at the start
    char message[message_capacity];
    saved_process_state saved;
};

void apply_script(diff_run* run) {
    if (!run->script_present) return;
    diff_script_apply(&run->script, run->generated, run->generated_joypad);
    diff_script_apply(&run->script, run->interpreted, run->interpreted_joypad);
}

void set_result(diff_run* run, bool matched, uint64_t steps, uint64_t failing_step, uint16_t pc, uint16_t bank,
                const char* message) {
    if (!run->result) return;
    diff_result* r = run->result;
    r->matched = matched ? 1 : 0;
    r->steps = steps;
    r->frames = run->frames;
    r->failing_step = failing_step;
    r->pc = pc;
    r->bank = bank;
    std::snprintf(r->message, sizeof r->message, "%s", message);
}

// The end of a run in which every step matched. A mismatch asked to be
// injected at a step the run never reached was never injected: the check of
// the tester itself did not run, so the run is no match.
bool finish_without_difference(diff_run* run, uint64_t steps) {
    const uint64_t injected_at = run->options.inject_mismatch_step;
    if (injected_at > steps) {
        char text[message_capacity];
        std::snprintf(text, sizeof text, "no mismatch was injected: the run ended after step %llu, before step %llu",
                      static_cast<unsigned long long>(steps), static_cast<unsigned long long>(injected_at));
        std::fprintf(stderr, "[DIFF] %s\n", text);
        set_result(run, false, steps, 0, run->generated->pc, diff_pc_bank(run->generated), text);
    } else {
        set_result(run, true, steps, 0, run->generated->pc, diff_pc_bank(run->generated), "matched");
    }
    put_back_process_state(run->generated, run->interpreted, run->saved);
    return injected_at <= steps;
}

// What the steps that matched compared, beyond the machines' registers and
// state after each: "" when memory was compared too and generated code ran
// every step; otherwise what was left out. A step that the generated
// context ran through an interpreter fallback compared the interpreter with
// itself.
std::string compared_note(const diff_run* run) {
    std::string note;
    if (!run->options.compare_memory) {
        note += "; registers and state alone: no memory, frame buffers or palettes compared "
                "(--differential-no-memory)";
    }
    const uint64_t fallbacks = run->generated->dispatch_fallbacks - run->fallbacks_before;
    if (fallbacks != 0) {
        note += "; " + std::to_string(fallbacks) + (fallbacks == 1 ? " step" : " steps") +
                " of the generated machine fell back to the interpreter, which ran there in both "
                "(--differential-log-fallbacks says where)";
    }
    return note;
}

bool finish_matched(diff_run* run, uint64_t steps) {
    std::fprintf(stderr, "[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames%s\n",
                 static_cast<unsigned long long>(steps), static_cast<unsigned long long>(run->frames),
                 compared_note(run).c_str());
    return finish_without_difference(run, steps);
}

// A stop signal ended the run before its limit: what ran matched.
bool finish_stopped(diff_run* run, uint64_t steps) {
    std::fprintf(stderr, "[DIFF] Stopping on %s: matched generated and interpreter execution for %llu steps / %llu "
                         "frames%s\n",
                 signal_name(stop_signal_received()).c_str(), static_cast<unsigned long long>(steps),
                 static_cast<unsigned long long>(run->frames), compared_note(run).c_str());
    return finish_without_difference(run, steps);
}

bool finish_failed(diff_run* run, uint64_t n, uint16_t pc, uint16_t bank, const char* message) {
    set_result(run, false, n - 1, n, pc, bank, message);
    put_back_process_state(run->generated, run->interpreted, run->saved);
    return false;
}

// False when the step fell back to the interpreter and fallbacks fail the run.
bool check_fallback(diff_run* run, uint64_t n) {
    machine_context* g = run->generated;
    if (!g->fallback_seen) return true;
    const uint16_t bank = g->last_fallback_bank;
    const uint16_t address = g->last_fallback_address;
    if (run->options.log_fallbacks &&
        (bank != run->logged_fallback_bank || address != run->logged_fallback_address)) {
        std::fprintf(stderr, "[DIFF] Generated fallback to interpreter at %03X:%04X\n", unsigned(bank),
                     unsigned(address));
        if (address >= first_non_rom_address) diff_print_bytes(stderr, "Generated fallback", g, address, dump_bytes);
        run->logged_fallback_bank = bank;
        run->logged_fallback_address = address;
    }
    if (!run->options.fail_on_fallback) return true;
    char text[message_capacity];
    std::snprintf(text, sizeof text, "generated fallback to interpreter at %03X:%04X", unsigned(bank),
                  unsigned(address));
    std::fprintf(stderr, "[DIFF] %s\n", text);
    finish_failed(run, n, address, bank, text);
    return false;
}

void report_mismatch(diff_run* run, uint64_t n) {
    std::fprintf(stderr, "[DIFF] Mismatch at step %llu before %03X:%04X opcode=%02X %02X %02X\n",
                 static_cast<unsigned long long>(n), unsigned(run->step_bank), unsigned(run->step_pc),
                 unsigned(run->opcode_bytes[0]), unsigned(run->opcode_bytes[1]), unsigned(run->opcode_bytes[2]));
    std::fprintf(stderr, "[DIFF] %s\n", run->message);
    diff_print_registers(stderr, "Generated", run->generated);
    diff_print_registers(stderr, "Interpreter", run->interpreted);
    if (run->step_pc >= first_non_rom_address) {
        diff_print_bytes(stderr, "Generated", run->generated, run->step_pc, dump_bytes);
        diff_print_bytes(stderr, "Interpreter", run->interpreted, run->step_pc, dump_bytes);
    }
}

// Both contexts completed a frame (reached VBlank), or ran an overlong one.
bool frame_ended(const diff_run* run) {
    const machine_context* g = run->generated;
    const machine_context* i = run->interpreted;
    return (g->frame_done && i->frame_done) || (!g->frame_done && frame_overlong(g) && frame_overlong(i));
}

void begin_next_frame(diff_run* run) {
    begin_frame(run->generated);
    begin_frame(run->interpreted);
}

// A frame ended in both contexts: it is counted, and the next one begins in
// both, unless it was the last of the run. The run then ends at the end of
// that frame, as a normal run ends at its frame limit, so that the machines
// are the normal run's (the frame is counted by the next begin_frame).
bool end_frame_if_done(diff_run* run) {
    if (!frame_ended(run)) return false;
    const machine_context* g = run->generated;
    if (!g->frame_done && !run->overlong_frame_logged) {
        run->overlong_frame_logged = true;
        std::fprintf(stderr, "[DIFF] Frame %llu ran %u cycles without reaching VBlank; it ends as a frame\n",
                     static_cast<unsigned long long>(run->frames + 1), g->frame_cycles);
    }
    run->frames += 1;
    if (run->options.max_frames > 0 && run->frames >= run->options.max_frames) return true;
    begin_next_frame(run);
    if (run->script_present) {
        run->script.frame_counter += 1;
        apply_script(run);
    }
    return false;
}

void log_progress(const diff_run* run, uint64_t n, bool step_limit) {
    const uint64_t interval = run->options.log_interval;
    if (interval == 0 || n % interval != 0) return;
    const machine_context* g = run->generated;
    if (step_limit) {
        std::fprintf(stderr, "[DIFF] Matched %llu/%llu steps at %03X:%04X (frames=%llu)\n",
                     static_cast<unsigned long long>(n), static_cast<unsigned long long>(run->options.max_steps),
                     unsigned(diff_pc_bank(g)), unsigned(g->pc), static_cast<unsigned long long>(run->frames));
    } else {
        std::fprintf(stderr, "[DIFF] Matched %llu steps at %03X:%04X (frames=%llu)\n",
                     static_cast<unsigned long long>(n), unsigned(diff_pc_bank(g)), unsigned(g->pc),
                     static_cast<unsigned long long>(run->frames));
    }
}

void start_run(diff_run* run) {
    run->saved = take_over_process_state(run->generated, run->interpreted, run->options);
    // Machines restored at a frame end (a savestate saved there, as every
    // slot and --save-state-file is) begin the next frame, as a normal run
    // does, so that the run's first frame is a whole frame; machines in the
    // middle of a frame go on with it.
    if (frame_ended(run)) begin_next_frame(run);
    std::memset(run->generated_joypad, 0xFF, 2);
    std::memset(run->interpreted_joypad, 0xFF, 2);
    const char* text = run->options.input_script_text;
    run->script_present = text && *text;
    if (run->script_present) {
        run->generated->joypad = run->generated_joypad;
        run->interpreted->joypad = run->interpreted_joypad;
        apply_script(run);
    }
    run->frames = 0;
    run->fallbacks_before = run->generated->dispatch_fallbacks;
    run->logged_fallback_bank = 0xFFFF;
    run->logged_fallback_address = 0xFFFF;
}

// One lock step. -1: go on; 0: the run failed; 1: the run matched.
int run_step(diff_run* run, uint64_t n) {
    machine_context* g = run->generated;
    machine_context* i = run->interpreted;
    apply_script(run);
    run->step_pc = g->pc;
    run->step_bank = diff_pc_bank(g);
    diff_read_opcode_bytes(g, run->opcode_bytes);
    step(g, mode_generated);
    step(i, mode_interpreted);
    if (n == run->options.inject_mismatch_step) {
        i->a ^= 0x01;
        std::fprintf(stderr, "[DIFF] Injected mismatch at step %llu\n", static_cast<unsigned long long>(n));
    }
    if (!check_fallback(run, n)) return 0;
    if (!diff_compare_state(g, i, run->options.compare_memory, run->message, sizeof run->message)) {
        report_mismatch(run, n);
        finish_failed(run, n, run->step_pc, run->step_bank, run->message);
        return 0;
    }
    if (end_frame_if_done(run)) return finish_matched(run, n) ? 1 : 0;
    return -1;
}

}  // namespace

uint8_t diff_pack_flags(const machine_context* ctx) {
    return uint8_t((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) | (ctx->f_c ? 0x10 : 0));
}

uint16_t diff_pc_bank(const machine_context* ctx) {
    return rom_bank_for_address(ctx, ctx->pc);
}

uint8_t diff_peek(machine_context* ctx, uint16_t address) {
    if (address < 0xFE00) return bus_peek(ctx, address);
    if (address < 0xFEA0) return ctx->oam[address - 0xFE00];
    if (address < 0xFF00) return 0xFF;
    if (address == 0xFFFF) return ctx->io[io_ie_index];
    if (address >= 0xFF80) return ctx->hram[address - 0xFF80];
    return ctx->io[address - 0xFF00];
}

void diff_read_opcode_bytes(machine_context* ctx, uint8_t* bytes) {
    for (uint16_t k = 0; k < 3; ++k) bytes[k] = diff_peek(ctx, uint16_t(ctx->pc + k));
}

void diff_print_registers(FILE* stream, const char* label, const machine_context* ctx) {
    std::fprintf(stream,
                 "[DIFF] %s PC=%03X:%04X SP=%04X A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X F=%02X IME=%u "
                 "IME_PENDING=%u HALT=%u STOP=%u STOP_MODE=%u HALT_BUG=%u DS=%u DS_REM=%u ROM=%03X RAM=%02X WRAM=%u "
                 "VRAM=%u DMA=%u/%u HDMA=%04X->%04X/%u CYC=%u FRAME=%u DIV=%04X\n",
                 label, unsigned(diff_pc_bank(ctx)), unsigned(ctx->pc), unsigned(ctx->sp), unsigned(ctx->a),
                 unsigned(ctx->b), unsigned(ctx->c), unsigned(ctx->d), unsigned(ctx->e), unsigned(ctx->h),
                 unsigned(ctx->l), unsigned(diff_pack_flags(ctx)), unsigned(ctx->ime), unsigned(ctx->ime_pending),
                 unsigned(ctx->halted), unsigned(ctx->stopped), unsigned(ctx->stop_mode_active),
                 unsigned(ctx->halt_bug), unsigned(ctx->cgb_double_speed), unsigned(ctx->cgb_system_cycle_remainder),
                 unsigned(ctx->rom_bank), unsigned(ctx->ram_bank), unsigned(ctx->wram_bank), unsigned(ctx->vram_bank),
                 unsigned(ctx->dma.progress), unsigned(ctx->dma.cycles_remaining), unsigned(ctx->hdma.source),
                 unsigned(ctx->hdma.dest), unsigned(ctx->hdma.blocks_remaining), ctx->cycles, ctx->frame_cycles,
                 unsigned(ctx->div_counter));
}

void diff_print_bytes(FILE* stream, const char* label, machine_context* ctx, uint16_t address, uint64_t count) {
    std::fprintf(stream, "[DIFF] %s bytes at %03X:%04X:", label, unsigned(diff_pc_bank(ctx)), unsigned(address));
    for (uint64_t k = 0; k < count; ++k) std::fprintf(stream, " %02X", unsigned(diff_peek(ctx, uint16_t(address + k))));
    std::fputc('\n', stream);
}

bool run_differential(machine_context* generated, machine_context* interpreted, const diff_options* options,
                      diff_result* result) {
    diff_run run{};
    run.generated = generated;
    run.interpreted = interpreted;
    run.options = options ? *options : default_options();
    if (run.options.max_steps == 0 && run.options.max_frames == 0) run.options.max_steps = default_max_steps;
    run.result = result;
    if (result) *result = diff_result{};
    char setup_message[message_capacity] = "";
    if (!diff_script_parse(run.options.input_script_text, &run.script, setup_message, sizeof setup_message)) {
        if (result) std::snprintf(result->message, sizeof result->message, "%s", setup_message);
        std::fprintf(stderr, "[DIFF] %s\n", setup_message);
        return false;
    }
    start_run(&run);
    const bool step_limit = run.options.max_steps > 0;
    for (uint64_t n = 1;; ++n) {
        if (step_limit && n > run.options.max_steps) return finish_matched(&run, n - 1);
        const uint64_t frames_before = run.frames;
        int outcome = run_step(&run, n);
        if (outcome >= 0) return outcome == 1;
        log_progress(&run, n, step_limit);
        if (stop_signal_received() != 0 && (run.frames != frames_before || n % stop_check_steps == 0)) {
            return finish_stopped(&run, n);
        }
    }
}
