// The emitted source: region frame, blocks and continuations, stubs, page
// dispatchers and the page table.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"

namespace {

using fixture::build;
using fixture::image_builder;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const rc::output_file& file_named(const std::vector<rc::output_file>& files, const std::string& name) {
    auto it = std::find_if(files.begin(), files.end(), [&](const rc::output_file& f) { return f.name == name; });
    EXPECT_NE(it, files.end()) << name;
    return *it;
}

TEST(Emit, RegionFrameSwitchesOnPcWithTheFirstBlockAsDefault) {
    image_builder b;
    b.banked(1, 0x4010, {0x00, 0x18, 0x02, 0x3E, 0x00, 0x40, 0xC9});   // NOP; JR 0x4015; ...; LD B,B; RET
    rc::program p = build(b.img, "unit 0\nregion 1\nentry 0x4010\nentry 0x4013\nentry 0x4014\nend\n");
    std::string code = rc::emit_region(p, 0);
    EXPECT_TRUE(contains(code, "static uint8_t gb_region_01_4010(machine_context* ctx) {\n"
                               "    gen_hook_region_entry(ctx);\n    if (!oam_dma_idle(ctx)) return 0;\n"
                               "    switch (ctx->pc) {\n"
                               "    case 0x4010: goto L_4010;\n"));
    EXPECT_TRUE(contains(code, "    default: goto L_4010;\n    }\n"));
    // The JR's target 0x4015 is laid out after the blocks of 0x4013 and of
    // 0x4014, a decode inside LD A,0x00: the jump goes there by name.
    EXPECT_TRUE(contains(code, "L_4011:  // 0x4011 JR 0x4015\n    jump_timed(ctx, 0x4015, 12);\n"
                               "    if (gen_is_stopped(ctx) || ctx->single_step) return 1;\n    goto L_4015;\n"));
    // LD A,0x00 at 0x4013 goes on at 0x4015, not into the block after it.
    EXPECT_TRUE(contains(code, "L_4013:  // 0x4013 LD A,0x00\n    ctx->a = 0x00; ctx->pc = 0x4015; tick(ctx, 8);\n"
                               "    if (gen_is_stopped(ctx) || ctx->single_step) return 1;\n    goto L_4015;\n"));
    EXPECT_TRUE(contains(code, "L_4014:  // 0x4014 NOP\n    ctx->pc = 0x4015; tick(ctx, 4);\n"
                               "    if (gen_is_stopped(ctx) || ctx->single_step) return 1;\nL_4015:"));
    EXPECT_TRUE(contains(code, "L_4015:  // 0x4015 LD B,B\n"
                               "    if (stop_on_test_breakpoint) { ctx->pc = 0x4016; raise_test_breakpoint(ctx); return 0; }\n"
                               "    ctx->pc = 0x4016; tick(ctx, 4);\n"));
    EXPECT_TRUE(contains(code, "L_4016:  // 0x4016 RET\n    op_ret(ctx);\n    return 0;\n}\n"));
}

TEST(Emit, ConditionalTransfersHaveASafepointOnEachPath) {
    image_builder b;
    b.banked(1, 0x4000, {0x00, 0xD2, 0x00, 0x40, 0xC0, 0xDC, 0x00, 0x41});   // JP NC; RET NZ; CALL C,0x4100
    b.banked(1, 0x4100, {0xC9});
    rc::program p = build(b.img, "unit 0\nregion 1\nentry 0x4000\nend\nregion 1\nentry 0x4100\nend\n");
    std::string code = rc::emit_region(p, 0);
    EXPECT_TRUE(contains(code, "    if (!ctx->f_c) {\n        jump_timed(ctx, 0x4000, 16);\n"
                               "        if (gen_is_stopped(ctx) || ctx->single_step) return 1;\n"
                               "        goto L_4000;\n    }\n    jump_timed(ctx, 0x4004, 12);\n"
                               "    if (gen_is_stopped(ctx) || ctx->single_step) return 1;\n"));
    EXPECT_TRUE(contains(code, "    if (!ctx->f_z) {\n        op_ret_cc_taken(ctx);\n        return 0;\n    }\n"
                               "    jump_timed(ctx, 0x4005, 8);\n"));
    // The call's push may reach the cartridge controller or the OAM DMA
    // register: the code the CPU fetches is checked before the call.
    EXPECT_TRUE(contains(code, "    if (ctx->f_c) {\n        call_timed(ctx, 0x4100, 0x4008);\n"
                               "        if (gen_is_stopped(ctx) || ctx->single_step) return 1;\n"
                               "        if (gen_code_moved(ctx, 0x0001)) return 1;\n"
                               "        return gb_entry_01_4100(ctx);\n    }\n    jump_timed(ctx, 0x4008, 12);\n"));
    // 0x4008 (the fill's RET) ends the stretch.
    EXPECT_TRUE(contains(code, "L_4008:  // 0x4008 RET\n"));
}

// The deliberate fault of --inject-jump-fault: the first taken conditional
// jump of the unit to a label of its function goes on at the next
// instruction's label, its stored pc unchanged; nothing else changes, and a
// unit without such a jump (or another unit) gets none.
TEST(Emit, DeliberateJumpFaultChangesOnlyTheFirstConditionalJumpOfItsUnit) {
    image_builder b;
    // DEC B; JR NZ,0x4000; DEC C; JR NZ,0x4000; RET
    b.banked(1, 0x4000, {0x05, 0x20, 0xFD, 0x0D, 0x20, 0xFA, 0xC9});
    rc::program p = build(b.img, "unit 0\nregion 1\nentry 0x4000\nend\n");
    const std::string sound = rc::emit_region(p, 0);
    rc::jump_fault fault{0, {}};
    const std::string faulty = rc::emit_region(p, 0, &fault);
    EXPECT_EQ(fault.site, "gb_region_01_4000 at 0x4001");
    EXPECT_TRUE(contains(faulty, "L_4001:  // 0x4001 JR NZ,0x4000\n    if (!ctx->f_z) {\n"
                                 "        jump_timed(ctx, 0x4000, 12);\n"
                                 "        if (gen_is_stopped(ctx) || ctx->single_step) return 1;\n"
                                 "        goto L_4003;  // deliberate fault: the target is L_4000\n    }\n"));
    std::string repaired = faulty;
    const std::string wrong = "goto L_4003;  // deliberate fault: the target is L_4000";
    repaired.replace(repaired.find(wrong), wrong.size(), "goto L_4000;");
    EXPECT_EQ(repaired, sound);

    rc::jump_fault elsewhere{3, {}};
    for (const auto& f : rc::emit_program(p, std::nullopt, &elsewhere)) {
        EXPECT_FALSE(contains(f.text, "deliberate fault")) << f.name;
    }
    EXPECT_EQ(elsewhere.site, "");

    image_builder straight;
    straight.banked(1, 0x4000, {0x05, 0xC9});   // DEC B; RET
    rc::program q = build(straight.img, "unit 0\nregion 1\nentry 0x4000\nend\n");
    rc::jump_fault none{0, {}};
    rc::emit_region(q, 0, &none);
    EXPECT_EQ(none.site, "");
}

// Writes through a register pair or the stack pointer, and to constant
// addresses of the cartridge controller or the OAM DMA register, are
// followed by the check of the code the CPU fetches; other writes and reads
// are not. Cartridge code runs nothing while an OAM DMA is requested or runs,
// and bank-0 code calls a bank-1 stub only under bank 1.
TEST(Emit, WritesThatMayMoveTheCodeAreFollowedByItsCheck) {
    struct row {
        std::vector<uint8_t> bytes;
        bool checked;
    } rows[] = {
        {{0xEA, 0x00, 0x20}, true},    // LD (0x2000),A: the ROM bank
        {{0xEA, 0x46, 0xFF}, true},    // LD (0xFF46),A: OAM DMA
        {{0xEA, 0x00, 0xC0}, false},   // LD (0xC000),A
        {{0xE0, 0x46}, true},          // LDH (0x46),A
        {{0xE0, 0x47}, false},         // LDH (0x47),A
        {{0x77}, true},                // LD (HL),A
        {{0x7E}, false},               // LD A,(HL)
        {{0x34}, true},                // INC (HL)
        {{0xCB, 0xC6}, true},          // SET 0,(HL)
        {{0xCB, 0x46}, false},         // BIT 0,(HL)
        {{0xC5}, true},                // PUSH BC
        {{0xE2}, true},                // LD (0xFF00+C),A
        {{0x08, 0x45, 0xFF}, true},    // LD (0xFF45),SP: writes 0xFF46 too
    };
    for (const auto& r : rows) {
        image_builder b;
        std::vector<uint8_t> bytes = r.bytes;
        bytes.push_back(0xC9);
        for (size_t i = 0; i < bytes.size(); ++i) b.banked(1, static_cast<uint16_t>(0x4000 + i), {bytes[i]});
        rc::program p = build(b.img, "unit 0\nregion 1\nentry 0x4000\nend\n");
        std::string code = rc::emit_region(p, 0);
        EXPECT_EQ(contains(code, "    if (gen_is_stopped(ctx) || ctx->single_step) return 1;\n"
                                 "    if (gen_code_moved(ctx, 0x0001)) return 1;\n"),
                  r.checked)
            << code;
        EXPECT_TRUE(contains(code, "    gen_hook_region_entry(ctx);\n    if (!oam_dma_idle(ctx)) return 0;\n"));
    }
    image_builder b;
    b.at(0x0000, {0x77, 0xCD, 0x00, 0x40, 0xC9});   // LD (HL),A; CALL 0x4000; RET
    rc::program p = build(b.img, "unit 0\nregion 0\nentry 0x0000\nend\nregion 1\nentry 0x4000\nend\n");
    std::string code = rc::emit_region(p, 0);
    // Bank-0 code checks only for an OAM DMA; its call into 0x4000-0x7FFF
    // needs bank 1 mapped.
    EXPECT_TRUE(contains(code, "    if (gen_code_moved(ctx, 0x0000)) return 1;\n"));
    EXPECT_TRUE(contains(code, "    if (ctx->rom_bank != 0x0001) return 1;\n    return gb_entry_01_4000(ctx);\n"));
}

TEST(Emit, FallingOffTheRegionReturns) {
    image_builder b;
    b.banked(1, 0x4000, {0x00, 0x00});
    rc::program p = build(b.img, "unit 0\nregion 1 window 0x4000-0x4000\nentry 0x4000\nend\n");
    EXPECT_TRUE(contains(rc::emit_region(p, 0), "    ctx->pc = 0x4001; tick(ctx, 4);\n"
                                                 "    if (gen_is_stopped(ctx) || ctx->single_step) return 1;\n"
                                                 "    return 0;\n}\n"));
}

// A large region is a function that runs the part holding pc, and parts of
// 64 cases that hand over to one another through the region function.
TEST(Emit, LargeRegionIsSplitIntoParts) {
    image_builder b(2, 0x00);
    b.banked(1, 0x4300, {0xC9});   // 768 NOPs, then RET
    rc::program p = build(b.img, "unit 0\nregion 1\nentry 0x4000\nend\n");
    std::string code = rc::emit_region(p, 0);
    // The part of each address of the region, by a table from its first case.
    EXPECT_TRUE(contains(code, "static uint8_t gb_region_01_4000(machine_context* ctx) {\n"
                               "    static const uint16_t part_of[769] = {\n"
                               "        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,\n"));
    EXPECT_TRUE(contains(code, "        10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,\n"
                               "        11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,\n"));
    EXPECT_TRUE(contains(code, "        11,\n    };\n    static uint8_t (*const part[12])(machine_context*) = {\n"
                               "        gb_region_01_4000_part0, gb_region_01_4000_part1,"));
    EXPECT_TRUE(contains(code, "    gen_hook_region_entry(ctx);\n"
                               "    if (!oam_dma_idle(ctx)) return 0;\n"
                               "    uint8_t result;\n    do {\n"
                               "        uint16_t offset = uint16_t(ctx->pc - 0x4000);\n"
                               "        result = part[offset < 769 ? part_of[offset] : 0](ctx);\n"
                               "        if (result == 3) result = gb_region_01_4000_part0(ctx);\n"
                               "    } while (result == 2);\n    return result;\n}\n"));
    // The first part's default is the region's first block; the others say
    // that pc is none of theirs.
    EXPECT_TRUE(contains(code, "    case 0x403F: goto L_403f;\n    default: goto L_4000;\n    }\n"));
    EXPECT_TRUE(contains(code, "    case 0x407F: goto L_407f;\n    default: return 3;\n    }\n"));
    // The last block of a part goes on in the next one through the region.
    EXPECT_TRUE(contains(code, "L_403f:  // 0x403F NOP\n    ctx->pc = 0x4040; tick(ctx, 4);\n"
                               "    if (gen_is_stopped(ctx) || ctx->single_step) return 1;\n    return 2;\n}\n"));
    // No part begins inside a loop: a native branch from 0x4258 back to
    // 0x4200 keeps 0x4200-0x425B in one part (no part from 0x4240); one back
    // to 0x4000 lets parts begin only every 256 cases.
    struct row {
        uint8_t target_high;
        const char* parts;
    } rows[] = {{0x42, "static uint8_t (*const part[9])(machine_context*)"},
                {0x40, "static uint8_t (*const part[3])(machine_context*)"}};
    for (const auto& r : rows) {
        image_builder c(2, 0x00);
        c.banked(1, 0x4258, {0xC2, 0x00, r.target_high, 0xC9});   // 600 NOPs, JP NZ,back, RET
        p = build(c.img, "unit 0\nregion 1\nentry 0x4000\nend\n");
        EXPECT_TRUE(contains(rc::emit_region(p, 0), r.parts)) << r.parts;
    }
}

// With "default-case return" a pc that is none of the region's cases runs
// nothing, in a single function and in a region split into parts.
TEST(Emit, DefaultCaseReturnRunsNothingForAPcThatIsNoCase) {
    image_builder b(2, 0x00);
    b.banked(1, 0x4010, {0x00, 0xC9});
    std::string code = rc::emit_region(build(b.img, "unit 0\nregion 1 default-case return\nentry 0x4010\nend\n"), 0);
    EXPECT_TRUE(contains(code, "    switch (ctx->pc) {\n    case 0x4010: goto L_4010;\n    case 0x4011: goto L_4011;\n"
                               "    default: return 0;\n    }\n"))
        << code;
    image_builder large(2, 0x00);
    large.banked(1, 0x4300, {0xC9});   // 768 NOPs from 0x4000, then RET
    std::string split =
        rc::emit_region(build(large.img, "unit 0\nregion 1 default-case return\nentry 0x4000\nend\n"), 0);
    EXPECT_TRUE(contains(split, "        if (result == 3) result = gb_region_01_4000_part0(ctx);\n"));
    EXPECT_TRUE(contains(split, "    case 0x403F: goto L_403f;\n    default: return 0;\n    }\n"));
    EXPECT_TRUE(contains(split, "    case 0x407F: goto L_407f;\n    default: return 3;\n    }\n"));
    EXPECT_FALSE(contains(split, "goto L_4000;\n    }"));
}

TEST(Emit, PlaceholderRegionOnlyRunsItsHook) {
    image_builder b;
    rc::program p = build(b.img, "unit 0\nregion 1 kind placeholder\nentry 0x7FFE\nend\n");
    EXPECT_TRUE(contains(rc::emit_region(p, 0), "static uint8_t gb_region_01_7ffe(machine_context* ctx) {\n"
                                                 "    gen_hook_region_entry(ctx);\n    return 0;\n}\n"));
}

TEST(Emit, UnitsHoldTheirStubsAndDeclareOtherUnitsStubs) {
    image_builder b;
    b.at(0x0150, {0xCD, 0x00, 0x40, 0xC9});   // CALL 0x4000
    rc::program p = build(b.img, "unit 0\nregion 0\nentry 0x0150\nend\nunit 3\nregion 1\nentry 0x4000\nend\n");
    std::vector<rc::output_file> files = rc::emit_program(p);
    const std::string& u0 = file_named(files, "unit_00.cpp").text;
    const std::string& u3 = file_named(files, "unit_03.cpp").text;
    EXPECT_TRUE(contains(u0, "#include \"exec/gen_helpers.h\""));
    EXPECT_TRUE(contains(u0, "// Entry stubs of other units.\nuint8_t gb_entry_01_4000(machine_context* ctx);\n"));
    EXPECT_TRUE(contains(u0, "uint8_t gb_entry_00_0150(machine_context* ctx) { return gb_region_00_0150(ctx); }\n"));
    EXPECT_TRUE(contains(u3, "uint8_t gb_entry_01_4000(machine_context* ctx) { return gb_region_01_4000(ctx); }\n"));
    EXPECT_FALSE(contains(u3, "gb_region_00_0150"));
}

TEST(Emit, PageDispatchersSwitchOnTheOffsetThenOnTheBank) {
    image_builder b(4);
    b.banked(1, 0x4000, {0x00, 0xC9});
    b.banked(2, 0x4000, {0x00, 0x00, 0xC9});
    rc::program p = build(b.img, "unit 0\nregion 1\nentry 0x4000\nend\nregion 2\nentry 0x4000\nend\n");
    std::vector<rc::output_file> files = rc::emit_program(p);
    const std::string& d40 = file_named(files, "dispatch_40.cpp").text;
    // 0x4000 and 0x4001 are routed alike in banks 1 and 2 and share a case;
    // 0x4002 only in bank 2. Each stub is called in one place, and a bank
    // miss falls back with the number of banks routed at the address.
    EXPECT_TRUE(contains(d40, "uint8_t gb_entry_01_4000(machine_context* ctx);\n"
                              "uint8_t gb_entry_02_4000(machine_context* ctx);\n"));
    EXPECT_TRUE(contains(d40, "void dispatch_page_40(machine_context* ctx, uint16_t address, uint16_t bank) {\n"
                              "    switch (uint32_t(address) - 0x4000u) {\n"
                              "    case 0x00: case 0x01:\n"
                              "        switch (bank) {\n"
                              "        case 1: goto to_gb_entry_01_4000;\n"
                              "        case 2: goto to_gb_entry_02_4000;\n"
                              "        default: goto miss_2;\n"
                              "        }\n"
                              "    case 0x02:\n"
                              "        switch (bank) {\n"
                              "        case 2: goto to_gb_entry_02_4000;\n"
                              "        default: goto miss_1;\n"
                              "        }\n"
                              "    default:\n"
                              "        interpreter_fallback(ctx, bank, address, fallback_address_not_compiled, 0);\n"
                              "        return;\n"
                              "    }\n"
                              "to_gb_entry_01_4000: gb_entry_01_4000(ctx); return;\n"
                              "to_gb_entry_02_4000: gb_entry_02_4000(ctx); return;\n"
                              "miss_1: interpreter_fallback(ctx, bank, address, fallback_bank_not_compiled, 1); return;\n"
                              "miss_2: interpreter_fallback(ctx, bank, address, fallback_bank_not_compiled, 2); return;\n"
                              "}\n"));
    EXPECT_FALSE(contains(d40, "for ("));
    const std::string& dff = file_named(files, "dispatch_ff.cpp").text;
    EXPECT_TRUE(contains(dff, "page_dispatcher_fn page_dispatchers[256] = {"));
    EXPECT_TRUE(contains(dff, "    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, dispatch_page_ff,\n};"));
    EXPECT_TRUE(contains(dff, "    dispatch_page_40, nullptr,"));
    // Page 0xFF without routes: every address falls back.
    EXPECT_TRUE(contains(dff, "    switch (uint32_t(address) - 0xff00u) {\n    default:\n"
                              "        interpreter_fallback(ctx, bank, address, fallback_address_not_compiled, 0);\n"));
    EXPECT_FALSE(contains(file_named(files, "dispatch_60.cpp").text, "dispatch_page_"));
}

TEST(Emit, DispatcherFilesHoldEightPagesEach) {
    image_builder b(4);
    b.at(0x0150, {0xC9});
    b.banked(1, 0x7F00, {0xC9});
    rc::program p = build(b.img, "unit 0\nregion 0\nentry 0x0150\nend\nregion 1\nentry 0x7F00\nend\n");
    std::vector<rc::output_file> files = rc::emit_program(p);
    std::vector<std::string> names;
    for (const rc::output_file& f : files) names.push_back(f.name);
    const std::vector<std::string> expected = {
        "unit_00.cpp",     "dispatch_00.cpp", "dispatch_08.cpp", "dispatch_10.cpp", "dispatch_18.cpp",
        "dispatch_20.cpp", "dispatch_28.cpp", "dispatch_30.cpp", "dispatch_38.cpp", "dispatch_40.cpp",
        "dispatch_48.cpp", "dispatch_50.cpp", "dispatch_58.cpp", "dispatch_60.cpp", "dispatch_68.cpp",
        "dispatch_70.cpp", "dispatch_78.cpp", "dispatch_ff.cpp"};
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(contains(file_named(files, "dispatch_00.cpp").text, "void dispatch_page_01("));
    EXPECT_TRUE(contains(file_named(files, "dispatch_78.cpp").text, "void dispatch_page_7f("));
}

// The table of the image bytes the translation runs as instructions: every
// case's bytes at its image offset (bank * 0x4000 plus the address in the
// bank's window), merged where cases overlap or regions touch, without
// high-RAM code, and only of the compiled units.
TEST(Emit, CodeSpansHoldTheCompiledCasesAtTheirImageOffsets) {
    image_builder b(4, 0xFF);
    b.at(0x0150, {0x00, 0xC9, 0xC9});                             // NOP; RET | RET (another region)
    b.banked(2, 0x4010, {0x00, 0x18, 0x02, 0x3E, 0x00, 0x40, 0xC9});   // 0x4014 also decodes inside LD A,0x00
    rc::program p = build(b.img, "unit 0\nregion 0\nentry 0x0150\nend\n"
                                 "region 2\nentry 0x4010\nentry 0x4013\nentry 0x4014\nend\n"
                                 "region 0\nhram 0xFF80 E0 46 3E 28 3D 20 FD C9\nentry 0xFF80\nend\n"
                                 "unit 1\nregion 0\nentry 0x0152\nend\n");
    const std::string head = "#include \"mods/code_spans.h\"\n\nnamespace {\n\nconst translated_code_span spans[] = {\n";
    const std::string tail = "};\n\n}  // namespace\n\n"
                             "const translated_code_span* translated_code_spans(size_t* count) {\n"
                             "    *count = sizeof spans / sizeof spans[0];\n    return spans;\n}\n";
    const rc::output_file all = rc::emit_code_spans(p);
    EXPECT_EQ(all.name, "code_spans.cpp");
    EXPECT_TRUE(contains(all.text, head + "    // bank 0\n    {0x00150, 3},\n    // bank 2\n    {0x08010, 7},\n" + tail))
        << all.text;
    const std::string unit0 = rc::emit_code_spans(p, std::set<int>{0}).text;
    EXPECT_TRUE(contains(unit0, "    // bank 0\n    {0x00150, 2},\n    // bank 2\n")) << unit0;
    const std::string none = rc::emit_code_spans(p, std::set<int>{}).text;
    EXPECT_TRUE(contains(none, "const translated_code_span* translated_code_spans(size_t* count) {\n"
                               "    *count = 0;\n    return nullptr;\n}\n"))
        << none;
    EXPECT_FALSE(contains(none, "spans[]"));
}

// Beside the spans, the image the translation was made from: its name as a
// string literal whatever bytes the name holds, its size, its two header
// checksums as they stand, and the FNV-1a hash of all its bytes.
TEST(Emit, CodeSpansNameTheImageTheTranslationWasMadeFrom) {
    image_builder b;
    b.at(0x14D, {0x5A, 0x12, 0x34});
    b.img.name = "a\"b\\c?\n.gb";
    rc::program p = build(b.img, "unit 0\nregion 0\nentry 0x0150\nend\n");
    for (const std::set<int>& units : {std::set<int>{0}, std::set<int>{}}) {
        const std::string text = rc::emit_code_spans(p, units).text;
        EXPECT_TRUE(contains(text, "const translated_image_identity* translated_image() {\n"
                                   "    static const translated_image_identity identity = "
                                   "{\"a\\042b\\134c\\077\\012.gb\", 32768, 0x5A, 0x1234, 0xCD2321AA8C61AF28ull};\n"
                                   "    return &identity;\n}\n"))
            << text;
    }
}

TEST(Emit, HighRamAddressesOfOneVariantRunWhateverTheBank) {
    image_builder b;
    rc::program p = build(b.img, "unit 0\nregion 0\nhram 0xFF80 E0 46 3E 28 3D 20 FD C9\nentry 0xFF80\nend\n"
                                 "region 1\nhram 0xFF84 3D 20 FD C9\nentry 0xFF84\nend\n");
    const std::string dff = file_named(rc::emit_program(p), "dispatch_ff.cpp").text;
    EXPECT_TRUE(contains(dff, "    case 0x80: case 0x82:\n        goto to_gb_entry_00_ff80;\n"
                              "    case 0x84: case 0x85: case 0x87:\n        switch (bank) {\n"
                              "        case 0: goto to_gb_entry_00_ff80;\n        case 1: goto to_gb_entry_01_ff84;\n"
                              "        default: goto miss_2;\n        }\n"));
    // A single variant needs no fallback of its own.
    EXPECT_FALSE(contains(dff, "miss_1"));
}

}  // namespace
