// Shared helpers of the persistence tests: temporary folders, captured
// output, whole-file reads and writes, and a bare machine context with an
// image and cartridge RAM that the test owns.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/notice.h"
#include "persist/persist.h"
#include "support/test_support.h"

namespace persist_test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class temp_dir {
public:
    temp_dir() {
        std::string pattern = (fs::temp_directory_path() / "pq-persist-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        path_ = mkdtemp(buffer.data());
    }
    ~temp_dir() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// EXPECT_TRUE(contains(log, "...")) shows both texts when it fails.
inline testing::AssertionResult contains(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "\"" << text << "\" does not contain \"" << part << "\"";
}

// The player messages queued for the window, one line each as standard
// error has them; the queue is left empty.
inline std::string take_notices() {
    std::string lines;
    std::string text;
    while (player_notice_take(&text)) lines += text + "\n";
    return lines;
}

// What `body` printed to standard output and standard error; with
// `capture_with_notices`, also the player messages it queued for the window
// (the queue is emptied before and after).
struct captured {
    std::string out;
    std::string err;
    std::string notices;
};

template <typename F>
captured capture_output(F&& body) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    captured result;
    result.out = testing::internal::GetCapturedStdout();
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

template <typename F>
captured capture_with_notices(F&& body) {
    player_notice_clear();
    captured result = capture_output(body);
    result.notices = take_notices();
    return result;
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using test_support::read_bytes;

inline std::vector<uint8_t> pattern_bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

// A zero-filled context with an image of `rom_size` bytes whose header says
// cartridge type `type` and title `title`, and `eram_size` bytes of
// cartridge RAM. The test owns every block.
struct bare_context {
    std::unique_ptr<machine_context> ctx{new machine_context()};
    std::vector<uint8_t> rom;
    std::vector<uint8_t> eram;

    bare_context(uint8_t type, size_t eram_size, const char* title = "PEBBLEQUESTGAME",
                 size_t rom_size = 0x8000) {
        rom.assign(rom_size, 0);
        if (rom_size > 0x147) {
            rom[0x147] = type;
        }
        for (size_t i = 0; title != nullptr && title[i] != '\0' && i < 16; ++i) {
            if (0x134 + i < rom_size) {
                rom[0x134 + i] = static_cast<uint8_t>(title[i]);
            }
        }
        if (rom_size > 0x143) {
            rom[0x143] = 0xC0;
        }
        eram.assign(eram_size, 0);
        ctx->rom = rom.data();
        ctx->rom_size = rom.size();
        ctx->eram = eram_size > 0 ? eram.data() : nullptr;
        ctx->eram_size = eram_size;
        ctx->rtc.active = 1;
    }

    void set_title(const char* title) {
        memset(ctx->title, 0, sizeof(ctx->title));
        strncpy(ctx->title, title, sizeof(ctx->title) - 1);
    }

    void install_file_callbacks() {
        ctx->host_callbacks.battery_load = load_battery_file;
        ctx->host_callbacks.battery_save = save_battery_file;
        ctx->host_callbacks.rtc_load = load_rtc_file;
        ctx->host_callbacks.rtc_save = save_rtc_file;
    }
};

// A test whose saves go to a folder of its own, removed at its end.
class save_folder_test : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(set_save_directory(dir.path().c_str())); }
    void TearDown() override { set_save_directory(nullptr); }

    // A context of the embedded game's kind (an MBC5 + RAM + battery
    // cartridge with 32 KiB of RAM unless asked otherwise) with the file
    // callbacks installed.
    static bare_context game(uint8_t type = 0x1B, size_t eram_size = 32768) {
        bare_context cart(type, eram_size);
        cart.set_title("Pebblequest");
        cart.install_file_callbacks();
        return cart;
    }

    temp_dir dir;
};

}  // namespace persist_test
