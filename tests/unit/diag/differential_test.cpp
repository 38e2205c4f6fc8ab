// The differential run on two contexts holding the same small program.
// Without generated code the first context runs through the dispatch loop,
// which falls back to the interpreter for every instruction.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/core_test_support.h"
#include "core/stop_request.h"
#include "diag/diag.h"
#include "diag/diag_test_support.h"
#include "exec/exec.h"
#include "support/test_support.h"

namespace {

using core_test::context_ptr;
using diag_test::lines_of;

// INC A; JR -3: one instruction per step, forever.
const std::vector<uint8_t> counting_loop = {0x3C, 0x18, 0xFD};
// JR -2: the same address at every step.
const std::vector<uint8_t> tight_loop = {0x18, 0xFE};

struct pair_fixture {
    context_ptr generated = core_test::make_context(core_test::model::cgb);
    context_ptr interpreted = core_test::make_context(core_test::model::cgb);
    diff_result result{};
    std::string err;

    explicit pair_fixture(const std::vector<uint8_t>& program) {
        EXPECT_TRUE(core_test::attach_program(generated.get(), program));
        EXPECT_TRUE(core_test::attach_program(interpreted.get(), program));
    }

    bool run(const diff_options* options, diff_result* out = nullptr) {
        testing::internal::CaptureStderr();
        bool matched = run_differential(generated.get(), interpreted.get(), options, out ? out : &result);
        err = testing::internal::GetCapturedStderr();
        return matched;
    }
};

// What the matched line adds when the generated context fell back to the
// interpreter in `steps` steps (here, without generated code, in every one).
std::string fell_back(uint64_t steps) {
    return "; " + std::to_string(steps) +
           " steps of the generated machine fell back to the interpreter, which ran there in both "
           "(--differential-log-fallbacks says where)";
}

diff_options options_with(uint64_t steps, uint64_t frames = 0, uint64_t log_interval = 0) {
    diff_options o{};
    o.max_steps = steps;
    o.max_frames = frames;
    o.log_interval = log_interval;
    o.compare_memory = 1;
    return o;
}

TEST(Differential, DefaultsRunTenThousandStepsWithProgress) {
    pair_fixture p(counting_loop);
    ASSERT_TRUE(p.run(nullptr));
    std::vector<std::string> lines = lines_of(p.err);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0].rfind("[DIFF] Matched 1000/10000 steps at 000:01", 0), 0u) << lines[0];
    EXPECT_EQ(lines[9].rfind("[DIFF] Matched 10000/10000 steps at ", 0), 0u);
    // Every step fell back (no generated code here), and the line says so.
    EXPECT_EQ(lines[10], "[DIFF] Matched generated and interpreter execution for 10000 steps / 1 frames" +
                             fell_back(10000));
    EXPECT_TRUE(p.result.matched);
    EXPECT_EQ(p.result.steps, 10000u);
    EXPECT_EQ(p.result.failing_step, 0u);
    EXPECT_STREQ(p.result.message, "matched");
    EXPECT_EQ(p.result.pc, p.generated->pc);
    // 10,000 instructions: INC A ran 5,000 times.
    EXPECT_EQ(p.generated->a, uint8_t(0x11 + 5000));
}

TEST(Differential, BothLimitsZeroMeansTenThousandSteps) {
    pair_fixture p(counting_loop);
    diff_options o = options_with(0, 0, 0);
    ASSERT_TRUE(p.run(&o));
    EXPECT_EQ(p.result.steps, 10000u);
    EXPECT_EQ(p.err, "[DIFF] Matched generated and interpreter execution for 10000 steps / 1 frames" +
                         fell_back(10000) + "\n");
}

TEST(Differential, FrameLimitWithoutStepLimit) {
    pair_fixture p(counting_loop);
    diff_options o = options_with(0, 2, 5000);
    ASSERT_TRUE(p.run(&o));
    EXPECT_EQ(p.result.frames, 2u);
    EXPECT_EQ(p.generated->completed_frames, p.interpreted->completed_frames);
    std::vector<std::string> lines = lines_of(p.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[DIFF] Matched 5000 steps at 000:01", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 10), "(frames=0)");
    EXPECT_EQ(lines.back(), "[DIFF] Matched generated and interpreter execution for " +
                                std::to_string(p.result.steps) + " steps / 2 frames" + fell_back(p.result.steps));
    // Both limits: the first reached ends the run.
    pair_fixture q(counting_loop);
    o = options_with(100, 2, 0);
    ASSERT_TRUE(q.run(&o));
    EXPECT_EQ(q.result.steps, 100u);
    EXPECT_EQ(q.result.frames, 0u);
}

// A machine whose picture unit holds the LCD off behind an LCDC that reads
// on reaches no VBlank; its frames end all the same once overlong, and the
// frame limit comes. The same run with the LCD kept off in both records
// ends its frames so too.
TEST(Differential, FramesEndWhenNoVBlankComes) {
    test_support::hang_guard guard(120, "a differential run whose frames reach no VBlank");
    for (bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "LCD off behind LCDC on" : "LCD off");
        pair_fixture p(counting_loop);
        for (machine_context* ctx : {p.generated.get(), p.interpreted.get()}) {
            if (damaged) {
                ctx->ppu->lcdc &= 0x7F;
            } else {
                write8(ctx, 0xFF40, 0x00);
            }
        }
        diff_options o = options_with(0, 3, 0);
        ASSERT_TRUE(p.run(&o));
        EXPECT_EQ(p.result.frames, 3u);
        EXPECT_EQ(p.generated->completed_frames, p.interpreted->completed_frames);
        // Three overlong frames of 4 x 70,224 cycles; a step is 4 to 12.
        EXPECT_GE(p.generated->total_cycles, 3u * overlong_frame_cycles);
        EXPECT_LT(p.generated->total_cycles, 3u * overlong_frame_cycles + 3u * 12u + 70224u);
        EXPECT_EQ(lines_of(p.err).front(), "[DIFF] Frame 1 ran " + std::to_string(overlong_frame_cycles) +
                                               " cycles without reaching VBlank; it ends as a frame");
    }
}

TEST(Differential, InjectedMismatchAtTheFirstStep) {
    pair_fixture p(counting_loop);
    diff_options o = options_with(100);
    o.inject_mismatch_step = 1;
    uint8_t a_before = p.generated->a;
    EXPECT_FALSE(p.run(&o));
    std::vector<std::string> lines = lines_of(p.err);
    ASSERT_EQ(lines.size(), 5u) << p.err;
    EXPECT_EQ(lines[0], "[DIFF] Injected mismatch at step 1");
    EXPECT_EQ(lines[1], "[DIFF] Mismatch at step 1 before 000:0100 opcode=3C 18 FD");
    uint8_t a = uint8_t(a_before + 1);
    EXPECT_EQ(lines[2], "[DIFF] a mismatch: " + std::to_string(a) + " != " + std::to_string(a ^ 1));
    EXPECT_EQ(lines[3].rfind("[DIFF] Generated PC=000:0101 SP=", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("[DIFF] Interpreter PC=000:0101 SP=", 0), 0u) << lines[4];
    EXPECT_FALSE(p.result.matched);
    EXPECT_EQ(p.result.failing_step, 1u);
    EXPECT_EQ(p.result.steps, 0u);
    EXPECT_EQ(p.result.pc, 0x0100);
    EXPECT_STREQ(p.result.message, lines[2].c_str() + 7);

}

// A mismatch asked for at a step after the run's last one is never
// injected: the tester's check of itself did not run, and the run is no
// match, however its steps compared: at the step limit, at the frame limit
// and at a stop signal alike.
TEST(Differential, AMismatchNeverInjectedIsNoMatch) {
    struct end_case {
        const char* name;
        diff_options options;
        bool stop_signal;
        const char* matched_line;  // the line before the one on the injection
    };
    const end_case cases[] = {
        {"step limit", options_with(100), false,
         "[DIFF] Matched generated and interpreter execution for 100 steps / 0 frames"},
        {"frame limit", options_with(0, 1), false, "[DIFF] Matched generated and interpreter execution for "},
        {"stop signal", options_with(0, 5), true, "[DIFF] Stopping on SIGTERM: matched generated and interpreter "},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        pair_fixture p(counting_loop);
        diff_options o = c.options;
        o.inject_mismatch_step = 1000000000;
        if (c.stop_signal) note_stop_signal(SIGTERM);
        EXPECT_FALSE(p.run(&o));
        clear_stop_signal();
        std::vector<std::string> lines = lines_of(p.err);
        ASSERT_GE(lines.size(), 2u) << p.err;
        EXPECT_EQ(lines[lines.size() - 2].rfind(c.matched_line, 0), 0u) << p.err;
        const std::string injection = "[DIFF] no mismatch was injected: the run ended after step " +
                                      std::to_string(p.result.steps) + ", before step 1000000000";
        EXPECT_EQ(lines.back(), injection);
        EXPECT_FALSE(p.result.matched);
        EXPECT_GT(p.result.steps, 0u);
        EXPECT_EQ(p.result.failing_step, 0u);
        EXPECT_STREQ(p.result.message, injection.c_str() + 7);
    }

    // At the last step it is injected, and found.
    pair_fixture at_the_last_step(counting_loop);
    diff_options o = options_with(100);
    o.inject_mismatch_step = 100;
    EXPECT_FALSE(at_the_last_step.run(&o));
    EXPECT_EQ(at_the_last_step.result.failing_step, 100u);
}

TEST(Differential, MismatchInWorkRamDumpsTheBytes) {
    pair_fixture p(counting_loop);
    for (machine_context* ctx : {p.generated.get(), p.interpreted.get()}) {
        for (size_t k = 0; k < counting_loop.size(); ++k) ctx->wram[0x123 + k] = counting_loop[k];
        ctx->pc = 0xC123;
    }
    diff_options o = options_with(10);
    o.inject_mismatch_step = 3;
    EXPECT_FALSE(p.run(&o));
    std::vector<std::string> lines = lines_of(p.err);
    ASSERT_EQ(lines.size(), 7u) << p.err;
    EXPECT_EQ(lines[1], "[DIFF] Mismatch at step 3 before 000:C123 opcode=3C 18 FD");
    EXPECT_EQ(lines[5], "[DIFF] Generated bytes at 000:C123: 3C 18 FD 00 00 00 00 00");
    EXPECT_EQ(lines[6], "[DIFF] Interpreter bytes at 000:C123: 3C 18 FD 00 00 00 00 00");
    EXPECT_EQ(p.result.steps, 2u);
    EXPECT_EQ(p.result.pc, 0xC123);
}

TEST(Differential, RegisterLine) {
    pair_fixture p(counting_loop);
    machine_context* ctx = p.generated.get();
    ctx->pc = 0x4123;
    ctx->sp = 0xDFF0;
    ctx->a = 0x12, ctx->b = 0x34, ctx->c = 0x56, ctx->d = 0x78, ctx->e = 0x9A, ctx->h = 0xBC, ctx->l = 0xDE;
    ctx->f_z = 1, ctx->f_n = 0, ctx->f_h = 1, ctx->f_c = 0;
    ctx->ime = 1, ctx->ime_pending = 0, ctx->halted = 1, ctx->stopped = 0, ctx->stop_mode_active = 0;
    ctx->halt_bug = 1, ctx->cgb_double_speed = 1, ctx->cgb_system_cycle_remainder = 1;
    ctx->ram_bank = 2, ctx->wram_bank = 3, ctx->vram_bank = 1;
    ctx->dma.progress = 5, ctx->dma.cycles_remaining = 600;
    ctx->hdma.source = 0xC000, ctx->hdma.dest = 0x8800, ctx->hdma.blocks_remaining = 7;
    ctx->cycles = 123456, ctx->frame_cycles = 789, ctx->div_counter = 0xABCD;
    char buffer[512] = {};
    FILE* stream = fmemopen(buffer, sizeof buffer - 1, "w");
    diff_print_registers(stream, "Generated", ctx);
    std::fclose(stream);
    EXPECT_STREQ(buffer,
                 "[DIFF] Generated PC=001:4123 SP=DFF0 A=12 B=34 C=56 D=78 E=9A H=BC L=DE F=A0 IME=1 IME_PENDING=0 "
                 "HALT=1 STOP=0 STOP_MODE=0 HALT_BUG=1 DS=1 DS_REM=1 ROM=001 RAM=02 WRAM=3 VRAM=1 DMA=5/600 "
                 "HDMA=C000->8800/7 CYC=123456 FRAME=789 DIV=ABCD\n");
    EXPECT_EQ(diff_pack_flags(ctx), 0xA0);
}

TEST(Differential, ReadingInstructionBytesChangesNothing) {
    pair_fixture p(counting_loop);
    for (machine_context* ctx : {p.generated.get(), p.interpreted.get()}) {
        ctx->cycles += 400;  // the picture unit is behind the clock
        ctx->pc = 0x9FFF;
    }
    uint8_t bytes[3];
    diff_read_opcode_bytes(p.generated.get(), bytes);
    testing::internal::CaptureStderr();
    diff_print_bytes(stderr, "Generated", p.generated.get(), 0xFE9E, 4);  // OAM, then the unusable range
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[DIFF] Generated bytes at 000:FE9E: 00 00 FF FF\n");
    char message[256] = "";
    EXPECT_TRUE(diff_compare_state(p.generated.get(), p.interpreted.get(), true, message, sizeof message)) << message;
    EXPECT_EQ(bytes[1], 0xFF);  // A000: no cartridge RAM
    p.generated->hram[0x7E] = 0x76;
    p.generated->pc = 0xFFFE;
    diff_read_opcode_bytes(p.generated.get(), bytes);
    EXPECT_EQ(bytes[0], 0x76);
    EXPECT_EQ(bytes[1], p.generated->io[io_ie_index]);
    EXPECT_EQ(bytes[2], 0x00);  // the address wraps to 0x0000
}

// Generated code for the program's page that runs each instruction as the
// interpreter does, without a fallback: a translation that is right.
void run_as_translated(machine_context* ctx, uint16_t address, uint16_t) {
    interpreter_run(ctx, address);
}

// The matched line says what the run left uncompared: memory, the frame
// buffers and the palettes under --differential-no-memory, and the steps
// that the generated context ran in the interpreter (a fallback), which
// compared the interpreter with itself.
TEST(Differential, AMatchSaysWhatItDidNotCompare) {
    struct note_case {
        const char* what;
        bool translated, memory;
        std::string note;
    };
    const std::string no_memory =
        "; registers and state alone: no memory, frame buffers or palettes compared (--differential-no-memory)";
    const note_case cases[] = {
        {"translated, memory compared", true, true, ""},
        {"translated, no memory", true, false, no_memory},
        {"every step a fallback", false, true, fell_back(100)},
        {"every step a fallback, no memory", false, false, no_memory + fell_back(100)},
    };
    for (const note_case& c : cases) {
        SCOPED_TRACE(c.what);
        page_dispatcher_fn saved = page_dispatchers[0x01];
        if (c.translated) page_dispatchers[0x01] = run_as_translated;
        pair_fixture p(counting_loop);
        diff_options o = options_with(100);
        o.compare_memory = c.memory ? 1 : 0;
        const bool matched = p.run(&o);
        page_dispatchers[0x01] = saved;
        EXPECT_TRUE(matched) << p.err;
        EXPECT_EQ(p.err, "[DIFF] Matched generated and interpreter execution for 100 steps / 0 frames" + c.note + "\n");
    }
}

TEST(Differential, FallbackLoggingAndFailure) {
    pair_fixture p(tight_loop);
    diff_options o = options_with(50);
    o.log_fallbacks = 1;
    fallback_stats_enabled = 0;
    ASSERT_TRUE(p.run(&o));
    EXPECT_EQ(fallback_stats_enabled, 0);
    std::vector<std::string> lines = lines_of(p.err);
    ASSERT_EQ(lines.size(), 2u) << p.err;
    EXPECT_EQ(lines[0], "[DIFF] Generated fallback to interpreter at 000:0100");

    pair_fixture q(counting_loop);
    o.fail_on_fallback = 1;
    EXPECT_FALSE(q.run(&o));
    lines = lines_of(q.err);
    ASSERT_EQ(lines.size(), 2u) << q.err;
    EXPECT_EQ(lines[0], "[DIFF] Generated fallback to interpreter at 000:0100");
    EXPECT_EQ(lines[1], "[DIFF] generated fallback to interpreter at 000:0100");
    EXPECT_EQ(q.result.failing_step, 1u);
    EXPECT_EQ(q.result.steps, 0u);
    EXPECT_EQ(q.result.pc, 0x0100);
    EXPECT_STREQ(q.result.message, "generated fallback to interpreter at 000:0100");
    EXPECT_EQ(fallback_stats_enabled, 0);
}

TEST(Differential, ScriptDrivesBothJoypadsAndIsPutBack) {
    pair_fixture p(counting_loop);
    const uint8_t outside[2] = {0xFF, 0xFF};
    for (machine_context* ctx : {p.generated.get(), p.interpreted.get()}) {
        ctx->joypad = outside;
        ctx->io[reg_p1] = 0x10;  // action buttons selected
        ctx->io[reg_if] = 0;
    }
    instruction_limit = 7;
    instruction_counter = 3;
    diff_options o = options_with(20);
    o.input_script_text = "c0:A:1000000";
    ASSERT_TRUE(p.run(&o)) << p.err;
    EXPECT_EQ(instruction_limit, 7u);
    EXPECT_EQ(instruction_counter, 3u);
    instruction_limit = 0;
    instruction_counter = 0;
    for (machine_context* ctx : {p.generated.get(), p.interpreted.get()}) {
        EXPECT_EQ(ctx->joypad, outside);
        EXPECT_EQ(ctx->last_joypad, 0xFE);
        EXPECT_EQ(ctx->io[reg_if] & irq_joypad, irq_joypad);
    }
    // An empty text is no script: the pointers stay as they are.
    pair_fixture q(counting_loop);
    o.input_script_text = "";
    ASSERT_TRUE(q.run(&o));
    EXPECT_EQ(q.generated->joypad, nullptr);
    EXPECT_EQ(q.generated->last_joypad, 0xFF);
}

TEST(Differential, InvalidScriptEndsBeforeTheFirstStep) {
    pair_fixture p(counting_loop);
    uint16_t pc = p.generated->pc;
    diff_options o = options_with(20);
    o.input_script_text = "c0:A:5,p0-10/5:A:1";
    EXPECT_FALSE(p.run(&o));
    const char* message =
        "invalid input script token: p0-10/5:A:1 (line 1, when field: the differential run takes no pulse trains)";
    EXPECT_EQ(p.err, std::string("[DIFF] ") + message + "\n");
    EXPECT_STREQ(p.result.message, message);
    EXPECT_EQ(p.result.failing_step, 0u);
    EXPECT_EQ(p.generated->pc, pc);
    EXPECT_EQ(p.generated->joypad, nullptr);
}

TEST(DiffScript, ParseAndApply) {
    diff_script script;
    char message[256] = "";
    ASSERT_TRUE(diff_script_parse(",f2:A:1,,c10:UB:5,", &script, message, sizeof message));
    ASSERT_EQ(script.count, 2u);
    EXPECT_EQ(script.entries[0].kind, 0u);
    EXPECT_EQ(script.entries[1].kind, 1u);
    EXPECT_EQ(script.entries[1].dpad_mask, 0xFB);
    EXPECT_EQ(script.entries[1].button_mask, 0xFD);
    ASSERT_TRUE(diff_script_parse(nullptr, &script, message, sizeof message));
    EXPECT_EQ(script.count, 0u);
    // Script files take comments; one of white space and comments alone (a
    // recording in which nothing was held) presses nothing, as in a normal
    // run.
    {
        diag_test::scratch_dir dir("diff_script_files");
        diag_test::write_text(dir.file("commented.txt"), "# from 's.state'\nf2:A:1, # A\nc10:UB:5\n");
        ASSERT_TRUE(diff_script_parse(("@" + dir.file("commented.txt")).c_str(), &script, message, sizeof message))
            << message;
        EXPECT_EQ(script.count, 2u);
        for (const char* blank : {"\n", "# nothing held\n\n"}) {
            diag_test::write_text(dir.file("blank.txt"), blank);
            EXPECT_TRUE(diff_script_parse(("@" + dir.file("blank.txt")).c_str(), &script, message, sizeof message))
                << message;
            EXPECT_EQ(script.count, 0u);
        }
    }

    ASSERT_TRUE(diff_script_parse("f2:A:1,c10:UB:5", &script, message, sizeof message));
    auto ctx = core_test::make_context(core_test::model::cgb);
    uint8_t joypad[2] = {0xFF, 0xFF};
    struct row {
        uint64_t frame, cycles;
        uint8_t dpad, buttons;
    };
    const row rows[] = {{1, 0, 0xFF, 0xFF}, {2, 0, 0xFF, 0xFE}, {3, 9, 0xFF, 0xFF}, {3, 10, 0xFB, 0xFD},
                        {3, 14, 0xFB, 0xFD}, {3, 15, 0xFF, 0xFF}};
    for (const row& r : rows) {
        script.frame_counter = r.frame;
        ctx->total_cycles = r.cycles;
        diff_script_apply(&script, ctx.get(), joypad);
        EXPECT_EQ(joypad[0], r.dpad);
        EXPECT_EQ(joypad[1], r.buttons);
        EXPECT_EQ(ctx->last_joypad, uint8_t(r.dpad & r.buttons));
    }
}

// The buttons a script holds at a time, by the definition of an entry: from
// its start for `duration` frames or cycles.
std::pair<uint8_t, uint8_t> held_by_definition(const diff_script& script, uint64_t frame, uint64_t cycles) {
    uint8_t dpad = 0xFF;
    uint8_t buttons = 0xFF;
    for (const diff_script_entry& entry : script.entries) {
        const uint64_t now = entry.kind == 1 ? cycles : frame;
        if (entry.start <= now && now - entry.start < entry.duration) {
            dpad &= entry.dpad_mask;
            buttons &= entry.button_mask;
        }
    }
    return {dpad, buttons};
}

// Scripts of overlapping frame and cycle entries, some starting together or
// ending at the last time there is, applied at times that mostly go forward
// and now and then go back (a fresh run on the same script): each
// application holds what the entries' definition says.
TEST(DiffScript, ApplicationHoldsWhatTheEntriesSay) {
    auto ctx = core_test::make_context(core_test::model::cgb);
    uint32_t seed = 2024;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        diff_script script;
        char message[256] = "";
        ASSERT_TRUE(diff_script_parse("f3:A:2,c100:U:1,c100:B:50,f0:T:1,c18446744073709551610:S:5,f7:R:9",
                                      &script, message, sizeof message));
        for (int i = 0, count = int(next(60)); i < count; ++i) {
            diff_script_entry entry{};
            entry.kind = next(3) == 0 ? 0 : 1;
            entry.start = entry.kind == 1 ? next(400) : next(30);
            entry.duration = next(8) == 0 ? 0 : 1 + next(entry.kind == 1 ? 120 : 6);
            entry.dpad_mask = uint8_t(~(1u << next(8)));
            entry.button_mask = uint8_t(~(1u << next(8)));
            script.entries.push_back(entry);
        }
        uint8_t joypad[2] = {0xFF, 0xFF};
        uint64_t frame = 0;
        uint64_t cycles = 0;
        for (int step = 0; step < 300; ++step) {
            if (next(40) == 0) {
                frame = next(30);
                cycles = next(500);
            } else {
                frame += next(5) == 0 ? 1 : 0;
                cycles += next(12);
            }
            if (step == 299) cycles = UINT64_MAX;
            script.frame_counter = frame;
            ctx->total_cycles = cycles;
            diff_script_apply(&script, ctx.get(), joypad);
            const auto want = held_by_definition(script, frame, cycles);
            ASSERT_EQ(joypad[0], want.first) << "frame " << frame << " cycle " << cycles;
            ASSERT_EQ(joypad[1], want.second) << "frame " << frame << " cycle " << cycles;
        }
    }
}

// A script as long as a script file may be (16 MiB: here 1.5 million
// entries) is applied before every step of both machines. It cost a pass
// over every entry each time: ten frames took about five minutes, and a stop
// signal waited over a minute for its check. Now each step pays only for
// the entries that start or end at it.
TEST(Differential, AScriptAsLongAsAScriptFileMayBeKeepsTheStepsCheap) {
    test_support::hang_guard guard(120, "a differential run with a long input script");
    std::string text = "c0:U:1000000";
    text.reserve(16u << 20);
    for (int i = 0; i < 1500000; ++i) text += ",99999:A:1";
    ASSERT_LE(text.size(), size_t{16u << 20});
    pair_fixture p(counting_loop);
    diff_options o = options_with(0, 10, 0);
    o.input_script_text = text.c_str();
    ASSERT_TRUE(p.run(&o)) << p.err;
    EXPECT_EQ(p.result.frames, 10u);
    EXPECT_EQ(p.generated->last_joypad, 0xFB) << "Up held all along";
}

}  // namespace
