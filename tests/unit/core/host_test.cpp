// The host callback table: installed as one block, and saved data is loaded
// the first time a battery loader appears.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/host.h"
#include "core_test_support.h"

namespace {

using namespace core_test;

// Checks when the host callback table triggers loading of battery RAM and clock data, and in which
// order. The fake loaders append a line with the requested size to this shared log, and load_kinds
// reduces it to the sequence of distinct loads. A test must clear the log before the step it
// measures, because it outlives the single test. Both orders are covered: table installed after
// the cartridge, and before it.
std::vector<std::string> calls;

bool battery_load(machine_context*, const char*, uint8_t* buffer, uint64_t size) {
    calls.push_back("battery " + std::to_string(size));
    for (uint64_t i = 0; i < size; ++i) buffer[i] = 0x5A;
    return true;
}

// Reports failure, so a load may be retried and logged more than once; load_kinds folds such
// repeats together.
bool rtc_load(machine_context*, const char*, uint8_t*, uint64_t size) {
    calls.push_back("rtc " + std::to_string(size));
    return false;
}

// The loads in order, a retry under another save name counted once.
std::vector<std::string> load_kinds() {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
        // Compares with the last kept entry alone, so a load that comes back after a different one
        // is still listed.
        if (out.empty() || out.back() != c) out.push_back(c);
    }
    return out;
}

context_ptr clock_cartridge() {
    context_ptr ctx = make_context(model::cgb);
    context_set_title(ctx.get(), "HostTest");
    // RAM code 0x02 means 8 KiB, which is where the 8192 in the expected log comes from.
    const std::vector<uint8_t> rom = make_rom(4, 0x10, 0x02);  // MBC3 + timer + RAM + battery
    // EXPECT rather than ASSERT, because the fatal form can't be used in a function that returns a
    // value.
    EXPECT_TRUE(context_load_rom(ctx.get(), rom.data(), rom.size()));
    return ctx;
}

host_callbacks loader_table() {
    // Value initialization leaves the slots not set here null.
    host_callbacks table{};
    table.battery_load = battery_load;
    table.rtc_load = rtc_load;
    return table;
}

TEST(HostCallbacks, LoadsOnceWhenABatteryLoaderAppears) {
    context_ptr ctx = clock_cartridge();
    calls.clear();
    // Keeps output printed during the loads out of the test log. It must be paired with
    // GetCapturedStdout before another capture starts.
    testing::internal::CaptureStdout();
    host_callbacks without{};
    without.rtc_load = rtc_load;
    set_host_callbacks(ctx.get(), &without);
    EXPECT_TRUE(calls.empty()) << "no battery loader, no load";

    const host_callbacks with = loader_table();
    set_host_callbacks(ctx.get(), &with);
    EXPECT_EQ(load_kinds(), (std::vector<std::string>{"battery 8192", "rtc 40"})) << "battery RAM first, then the clock";
    EXPECT_EQ(ctx->eram[0], 0x5A);

    const size_t after_first = calls.size();
    set_host_callbacks(ctx.get(), &with);
    EXPECT_EQ(calls.size(), after_first) << "the same table again loads nothing";

    // Going back to a table without a battery loader makes the next install count as a first
    // appearance. The log is cleared afterwards so that it holds just the reload.
    set_host_callbacks(ctx.get(), &without);
    calls.clear();
    set_host_callbacks(ctx.get(), &with);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(load_kinds(), (std::vector<std::string>{"battery 8192", "rtc 40"}))
        << "a loader that appears again loads again";
}

TEST(HostCallbacks, InstallReplacesEverySlot) {
    context_ptr ctx = make_context(model::cgb);
    host_callbacks first{};
    int user = 0;
    first.user_data = &user;
    first.serial_byte = [](machine_context*, uint8_t) { return 0; };
    set_host_callbacks(ctx.get(), &first);
    EXPECT_EQ(ctx->host_callbacks.user_data, &user);
    EXPECT_NE(ctx->host_callbacks.serial_byte, nullptr);
    host_callbacks empty{};
    set_host_callbacks(ctx.get(), &empty);
    EXPECT_EQ(ctx->host_callbacks.user_data, nullptr);
    EXPECT_EQ(ctx->host_callbacks.serial_byte, nullptr);
    // Neither a null table nor a null context may crash, and the slots stay empty after both
    // calls.
    set_host_callbacks(ctx.get(), nullptr);
    set_host_callbacks(nullptr, &first);
    EXPECT_EQ(ctx->host_callbacks.user_data, nullptr);
}

// The reverse order: with the loaders already installed, the load is triggered by context_load_rom
// instead of set_host_callbacks.
TEST(HostCallbacks, AttachAfterInstallLoadsAtAttach) {
    context_ptr ctx = make_context(model::cgb);
    context_set_title(ctx.get(), "HostTest");
    calls.clear();
    const host_callbacks with = loader_table();
    set_host_callbacks(ctx.get(), &with);
    EXPECT_TRUE(calls.empty()) << "nothing attached yet";
    const std::vector<uint8_t> rom = make_rom(4, 0x10, 0x02);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context_load_rom(ctx.get(), rom.data(), rom.size()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(load_kinds(), (std::vector<std::string>{"battery 8192", "rtc 40"}));
}

}  // namespace
