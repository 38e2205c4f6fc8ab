// The cartridge runner: its verdicts and exit codes, the hangs it detects,
// and its refusal of bad arguments and images.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/test_support.h"

namespace {

using run_result = test_support::command_result;

// Standard output and standard error together.
run_result run_cartrun(const std::string& args) {
    return test_support::run_command(std::string(PQ_BINARY_DIR) + "/cartrun " + args + " 2>&1");
}

std::string cart(const char* name) {
    return std::string(PQ_CART_DIR) + "/" + name + ".gb";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Cartrun, VerdictsAndExitCodes) {
    struct verdict_case {
        const char* cartridge;
        const char* args;
        int status;
        const char* says;
    };
    const verdict_case cases[] = {
        {"hello", "", 0, "[CARTRUN] Passed (LD B,B signature)"},
        {"cpu_flow", "", 0, "[CARTRUN] Passed (serial output)"},
        {"cartrun_fails", "", 1, "[CARTRUN] Failed (serial output)"},
        {"cartrun_regs_fail", "", 1, "[CARTRUN] Failed (LD B,B signature)"},
        {"cartrun_silent", "--max-frames 5", 2, "[CARTRUN] No verdict within 5 frames"},
        {"cartrun_no_breakpoint", "--max-frames 3", 2, "[CARTRUN] No verdict within 3 frames"},
        {"cartrun_halt", "", 2, "[CARTRUN] No verdict: HALT with no interrupt enabled after 1 frames"},
        {"cartrun_rst38", "", 2, "[CARTRUN] No verdict: RST 38 loop over 0xFF bytes after 1 frames"},
    };
    for (const verdict_case& c : cases) {
        const run_result r = run_cartrun(cart(c.cartridge) + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.cartridge << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.says)) << c.cartridge << "\n" << r.output;
    }
}

TEST(Cartrun, EchoesSerialOutputWithTheFailingValues) {
    const run_result r = run_cartrun(cart("cartrun_fails"));
    EXPECT_TRUE(contains(r.output, "test#00: got 01 want 02\nFailed\n")) << r.output;
}

TEST(Cartrun, ModelOption) {
    EXPECT_EQ(run_cartrun(cart("hello") + " --model cgb").status, 0);
    EXPECT_EQ(run_cartrun(cart("hello") + " --model dmg").status, 0);

    // The same image marked CGB-only runs on the CGB model only.
    std::string image = test_support::read_text(cart("hello"));
    ASSERT_GT(image.size(), 0x150u);
    image[0x143] = static_cast<char>(0xC0);
    const std::string cgb_only = std::string(PQ_BINARY_DIR) + "/cartrun-cgb-only.gb";
    std::ofstream(cgb_only, std::ios::binary) << image;
    EXPECT_EQ(run_cartrun(cgb_only).status, 0);
    const run_result refused = run_cartrun(cgb_only + " --model dmg");
    EXPECT_EQ(refused.status, 3);
    EXPECT_TRUE(contains(refused.output, "CGB-only ROMs cannot run with --model dmg")) << refused.output;
    std::remove(cgb_only.c_str());
}

TEST(Cartrun, RefusesBadArgumentsAndImages) {
    const std::string missing = std::string(PQ_BINARY_DIR) + "/no-such-image.gb";
    const std::string tiny = std::string(PQ_BINARY_DIR) + "/cartrun-tiny.gb";
    std::ofstream(tiny, std::ios::binary) << "short";
    struct refusal {
        std::string args;
        const char* says;
    };
    const refusal refusals[] = {
        {"", "cartrun: no image given"},
        {cart("hello") + " --speed 2", "cartrun: unknown option '--speed'"},
        {cart("hello") + " --max-frames", "cartrun: --max-frames needs a frame count above 0"},
        {cart("hello") + " --max-frames 0", "expected a frame count above 0"},
        {cart("hello") + " --max-frames 12x", "expected a frame count above 0"},
        {cart("hello") + " --max-frames -3", "expected a frame count above 0"},
        {cart("hello") + " --model gba", "cartrun: --model 'gba': expected dmg or cgb"},
        {cart("hello") + " " + cart("hello"), "more than one image"},
        {missing, "cartrun: cannot open"},
        {tiny, "is 5 bytes"},
    };
    for (const refusal& r : refusals) {
        const run_result result = run_cartrun(r.args);
        EXPECT_EQ(result.status, 3) << r.args << "\n" << result.output;
        EXPECT_TRUE(contains(result.output, r.says)) << r.args << "\n" << result.output;
    }
    std::remove(tiny.c_str());
}

}  // namespace
