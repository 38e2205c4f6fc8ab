// Cartridge attach: controller type, external RAM size, the loads at attach
// time, the title, and the refusal of images the machine cannot run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_test_support.h"
#include "core/host.h"

namespace {

using core_test::context_ptr;

context_ptr make_cgb() { return core_test::make_context(core_test::model::cgb); }

std::vector<uint8_t> image(uint64_t size, uint8_t type, uint8_t ram_code) {
    std::vector<uint8_t> rom(size, 0x00);
    if (size > 0x149) {
        rom[0x147] = type;
        rom[0x149] = ram_code;
    }
    return rom;
}

std::vector<std::string> loads;

bool count_battery_load(machine_context*, const char*, uint8_t*, uint64_t) {
    loads.push_back("battery");
    return true;
}

bool count_rtc_load(machine_context*, const char*, uint8_t*, uint64_t) {
    loads.push_back("rtc");
    return false;
}

struct attach_row {
    uint8_t type, ram_code;
    uint64_t want_eram;
    std::vector<std::string> want_loads;
};

TEST(CartAttach, ExternalRamAndLoadsByType) {
    const attach_row rows[] = {
        {0x1B, 0x03, 32768, {"battery"}},  // the embedded cartridge: no clock, so one attempt only
        {0x06, 0x00, 512, {"battery"}},    // MBC2: built-in RAM whatever the code says
        {0x06, 0x03, 512, {"battery"}},
        {0x05, 0x03, 512, {}},             // MBC2 without battery
        {0x1A, 0x05, 65536, {}},
        {0x1A, 0x04, 131072, {}},
        {0x1A, 0x01, 2048, {}},
        {0x10, 0x02, 8192, {"battery", "rtc"}},
        {0x0F, 0x00, 0, {}},               // clock cartridge without RAM: nothing loaded
        {0x19, 0x00, 0, {}},
        {0x19, 0x03, 32768, {}},           // RAM code on a type without RAM: allocated anyway
    };
    for (const attach_row& r : rows) {
        context_ptr ctx = make_cgb();
        context_set_title(ctx.get(), "CartTest");
        host_callbacks table{};
        table.battery_load = count_battery_load;
        table.rtc_load = count_rtc_load;
        set_host_callbacks(ctx.get(), &table);
        loads.clear();
        const std::vector<uint8_t> rom = image(0x8000, r.type, r.ram_code);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(context_load_rom(ctx.get(), rom.data(), rom.size()));
        const std::string out = testing::internal::GetCapturedStdout();
        SCOPED_TRACE("type " + std::to_string(r.type) + " code " + std::to_string(r.ram_code));
        EXPECT_EQ(ctx->mbc_type, r.type);
        EXPECT_EQ(ctx->eram_size, r.want_eram);
        EXPECT_EQ(ctx->eram != nullptr, r.want_eram != 0);
        std::vector<std::string> kinds;  // a retry under another save name counts once
        for (const std::string& l : loads) {
            if (kinds.empty() || kinds.back() != l) kinds.push_back(l);
        }
        EXPECT_EQ(kinds, r.want_loads);
        if (r.want_eram) {
            const std::string line = "[KELP] Allocated " + std::to_string(r.want_eram) + " bytes for External RAM\n";
            EXPECT_EQ(out.rfind(line, 0), 0u) << out;
        }
    }
}

TEST(CartAttach, ImageIsCopiedAndRamStartsZeroed) {
    context_ptr ctx = make_cgb();
    std::vector<uint8_t> rom = image(0x10000, 0x1B, 0x03);
    rom[0x4000] = 0xAB;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context_load_rom(ctx.get(), rom.data(), rom.size()));
    testing::internal::GetCapturedStdout();
    rom[0x4000] = 0x00;
    EXPECT_EQ(read8(ctx.get(), 0x4000), 0xAB) << "the context holds its own copy";
    EXPECT_EQ(ctx->rom_size, 0x10000u);
    for (uint64_t i = 0; i < ctx->eram_size; ++i) ASSERT_EQ(ctx->eram[i], 0);
    EXPECT_EQ(ctx->rtc.active, 1) << "clock reset and running";
}

TEST(CartAttach, ReattachReplacesImageAndRam) {
    context_ptr ctx = make_cgb();
    const std::vector<uint8_t> first = image(0x8000, 0x1B, 0x03);
    std::vector<uint8_t> second = image(0x8000, 0x06, 0x00);
    second[0x100] = 0x77;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context_load_rom(ctx.get(), first.data(), first.size()));
    ctx->eram[0] = 0x12;
    ctx->rtc.s = 30;
    ASSERT_TRUE(context_load_rom(ctx.get(), second.data(), second.size()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx->mbc_type, 0x06);
    EXPECT_EQ(ctx->eram_size, 512u);
    EXPECT_EQ(ctx->eram[0], 0);
    EXPECT_EQ(ctx->rtc.s, 0);
    EXPECT_EQ(read8(ctx.get(), 0x0100), 0x77);
}

struct bad_row {
    const char* what;
    uint64_t size;
    uint8_t type, ram_code;
    const char* message;
};

TEST(CartAttach, RefusesImagesItCannotRun) {
    const bad_row rows[] = {
        {"empty", 0, 0x00, 0x00, "size 0 is not a whole number of 16 KiB banks"},
        {"header only", 0x150, 0x00, 0x00, "size 336 is not a whole number"},
        {"partial bank", 0x8001, 0x00, 0x00, "size 32769 is not a whole number"},
        {"MMM01", 0x8000, 0x0B, 0x00, "cartridge type 0x0B is not supported"},
        {"MBC6", 0x8000, 0x20, 0x00, "cartridge type 0x20 is not supported"},
        {"HuC1", 0x8000, 0xFF, 0x03, "cartridge type 0xFF is not supported"},
        {"MBC5 RAM without size", 0x8000, 0x1B, 0x00, "cartridge type 0x1B has RAM but RAM size code 0x00"},
        {"MBC1 RAM unknown code", 0x8000, 0x03, 0x07, "RAM size code 0x07 gives none"},
        {"ROM+RAM without size", 0x8000, 0x08, 0x00, "cartridge type 0x08 has RAM"},
    };
    const std::vector<uint8_t> good = image(0x8000, 0x19, 0x00);
    for (const bad_row& r : rows) {
        SCOPED_TRACE(r.what);
        context_ptr ctx = make_cgb();
        ASSERT_TRUE(context_load_rom(ctx.get(), good.data(), good.size()));
        const std::vector<uint8_t> rom = image(r.size, r.type, r.ram_code);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(context_load_rom(ctx.get(), rom.empty() ? nullptr : rom.data(), rom.size()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[KELP] Refusing cartridge image: "), std::string::npos) << err;
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
        EXPECT_EQ(ctx->rom_size, 0x8000u) << "the previous image stays";
        EXPECT_EQ(ctx->mbc_type, 0x19);
    }
    EXPECT_FALSE(context_load_rom(nullptr, good.data(), good.size()));
}

TEST(CartAttach, Title) {
    context_ptr ctx = make_cgb();
    context_set_title(ctx.get(), "Pebblequest");
    EXPECT_STREQ(ctx->title, "Pebblequest");
    const std::string longer(70, 'x');
    context_set_title(ctx.get(), longer.c_str());
    EXPECT_EQ(std::string(ctx->title), std::string(63, 'x'));
    context_set_title(ctx.get(), "");
    EXPECT_STREQ(ctx->title, "");
    context_set_title(ctx.get(), "A");
    context_set_title(ctx.get(), nullptr);
    EXPECT_STREQ(ctx->title, "");
    context_set_title(nullptr, "B");
}

TEST(CartAttach, BatteryAndClockTypes) {
    const uint8_t battery[] = {0x03, 0x06, 0x09, 0x0D, 0x0F, 0x10, 0x13, 0x1B, 0x1E, 0x22, 0xFF};
    for (int t = 0; t < 256; ++t) {
        bool want = false;
        for (uint8_t b : battery) want = want || b == t;
        EXPECT_EQ(cart_has_battery(static_cast<uint8_t>(t)), want) << t;
        EXPECT_EQ(cart_has_rtc(static_cast<uint8_t>(t)), t == 0x0F || t == 0x10) << t;
    }
}

}  // namespace
