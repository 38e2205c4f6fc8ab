// Cartridge attach: controller type, external RAM size, the loads at attach
// time, the title, and the odd images the console runs all the same.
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

// Images the console runs are all taken: a RAM-claiming type with RAM size
// code 0 gets no RAM, an unknown controller type runs without one (and says
// so), and an image that is not a whole number of banks reads 0xFF past its
// end.
TEST(CartAttach, TakesEveryImageTheConsoleRuns) {
    struct row {
        const char* what;
        uint64_t size;
        uint8_t type, ram_code;
        uint64_t want_eram;
        const char* message;  // on standard error; "" for none
    };
    const row rows[] = {
        {"MBC1+RAM, no RAM size", 0x8000, 0x02, 0x00, 0, ""},
        {"MBC5+RAM+battery, no RAM size", 0x8000, 0x1B, 0x00, 0, ""},
        {"ROM+RAM, no RAM size", 0x8000, 0x08, 0x00, 0, ""},
        {"MBC1+RAM+battery, unknown code", 0x8000, 0x03, 0x07, 0, ""},
        {"MMM01", 0x8000, 0x0B, 0x00, 0,
         "[KELP] Cartridge type 0x0B has no controller model here: it runs as plain ROM\n"},
        {"MBC6", 0x8000, 0x20, 0x00, 0,
         "[KELP] Cartridge type 0x20 has no controller model here: it runs as plain ROM\n"},
        {"HuC1 with RAM", 0x8000, 0xFF, 0x03, 32768,
         "[KELP] Cartridge type 0xFF has no controller model here: it runs as plain ROM\n"},
        {"partial bank", 0x6001, 0x00, 0x00, 0, ""},
        {"header and a little", 0x150, 0x00, 0x00, 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        context_ptr ctx = make_cgb();
        std::vector<uint8_t> rom = image(r.size, r.type, r.ram_code);
        rom[0x100] = 0x3C;
        rom.back() = 0x5A;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(context_load_rom(ctx.get(), rom.data(), rom.size()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ctx->mbc_type, r.type);
        EXPECT_EQ(ctx->rom_size, r.size);
        EXPECT_EQ(ctx->eram_size, r.want_eram);
        EXPECT_EQ(ctx->eram != nullptr, r.want_eram != 0);
        context_reset(ctx.get(), true);
        EXPECT_EQ(read8(ctx.get(), 0x0100), 0x3C);
        if (r.size <= 0x8000) {
            // The last byte where the bank maps it, and 0xFF past the image.
            EXPECT_EQ(read8(ctx.get(), static_cast<uint16_t>(r.size - 1)), 0x5A);
            if (r.size < 0x8000) {
                EXPECT_EQ(read8(ctx.get(), static_cast<uint16_t>(r.size)), 0xFF);
            }
            EXPECT_EQ(read8(ctx.get(), 0x7FFF), r.size == 0x8000 ? 0x5A : 0xFF);
        }
        EXPECT_EQ(read8(ctx.get(), 0xA000), 0xFF) << "no RAM, or RAM not enabled";
    }
}

// A short last bank is a bank of its own: selecting it shows its bytes, and
// 0xFF past the end of the image.
TEST(CartAttach, AShortLastBankIsSelectable) {
    context_ptr ctx = make_cgb();
    std::vector<uint8_t> rom = image(0x8000 + 0x100, 0x19, 0x00);  // MBC5, two banks and 256 bytes
    rom[0x8000] = 0x11;
    rom[0x80FF] = 0x22;
    ASSERT_TRUE(context_load_rom(ctx.get(), rom.data(), rom.size()));
    context_reset(ctx.get(), true);
    write8(ctx.get(), 0x2000, 0x02);
    EXPECT_EQ(read8(ctx.get(), 0x4000), 0x11);
    EXPECT_EQ(read8(ctx.get(), 0x40FF), 0x22);
    EXPECT_EQ(read8(ctx.get(), 0x4100), 0xFF);
    EXPECT_EQ(read8(ctx.get(), 0x7FFF), 0xFF);
    write8(ctx.get(), 0x2000, 0x03);  // three banks: 3 wraps to 0
    EXPECT_EQ(read8(ctx.get(), 0x4147), 0x19);
}

// An image without a complete header is copied and the clock reset; the
// controller and the RAM stay as they were. Only a missing image is refused.
TEST(CartAttach, AnImageWithoutAHeaderKeepsTheController) {
    context_ptr ctx = make_cgb();
    const std::vector<uint8_t> good = image(0x8000, 0x1B, 0x03);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context_load_rom(ctx.get(), good.data(), good.size()));
    testing::internal::GetCapturedStdout();
    ctx->rtc.s = 12;
    for (uint64_t size : {uint64_t{0}, uint64_t{0x149}}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> tiny(size, 0xC3);
        ASSERT_TRUE(context_load_rom(ctx.get(), size ? tiny.data() : nullptr, size));
        EXPECT_EQ(ctx->rom_size, size);
        EXPECT_EQ(ctx->mbc_type, 0x1B);
        EXPECT_EQ(ctx->eram_size, 32768u);
        EXPECT_EQ(ctx->rtc.s, 0);
        EXPECT_EQ(read8(ctx.get(), 0x0149), 0xFF);
    }
    EXPECT_FALSE(context_load_rom(ctx.get(), nullptr, 0x8000));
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
