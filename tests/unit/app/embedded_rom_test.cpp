// The embedded image, its configuration record, its attach, and the
// configure-time check of a game image given to the build.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/embedded_rom.h"

namespace {

namespace fs = std::filesystem;

TEST(EmbeddedRom, ImageIsAWholeMbc5CartridgeForTheCgb) {
    // An ASSERT, because the reads below index as far as 0x14D and only make sense in an image of
    // the full size.
    ASSERT_EQ(embedded_rom_size(), embedded_rom_expected_size);
    const uint8_t* rom = embedded_rom_data();
    EXPECT_EQ(rom[0x143], 0xC0);  // CGB only
    EXPECT_EQ(rom[0x147], 0x1B);  // MBC5 + RAM + battery
    EXPECT_EQ(rom[0x148], 0x04);  // 512 KiB
    EXPECT_EQ(rom[0x149], 0x03);  // 32 KiB of RAM
    uint8_t sum = 0;
    // Each header byte and a further 1 are subtracted modulo 256. The first title byte, 'P'
    // (0x50), takes the sum from 0 to 0xAF. The cast keeps it at eight bits, and the checksum byte
    // at 0x14D lies just outside the range.
    for (int i = 0x134; i <= 0x14C; ++i) {
        sum = static_cast<uint8_t>(sum - rom[i] - 1);
    }
    EXPECT_EQ(rom[0x14D], sum);
    if (PQ_EMBEDS_STANDIN) {
        EXPECT_TRUE(embedded_rom_is_standin());
        // The length is given because the title field need not end in a zero byte. Only these nine
        // bytes are compared, not what follows them.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rom + 0x134), 9), "PQSTANDIN");
    } else {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rom + 0x134), 15), "PEBBLEQUESTGAME");
    }
}

TEST(EmbeddedRom, DefaultConfigurationDescribesTheCartridge) {
    const runtime_config* config = default_runtime_config();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->model, model_cgb);
    EXPECT_EQ(config->cgb_compatibility_mode, 0);
    EXPECT_EQ(config->cart_supports_cgb, 1);
    EXPECT_EQ(config->cart_cgb_only, 1);
    EXPECT_EQ(config->audio_enabled, 1);
    EXPECT_EQ(config->serial_enabled, 1);
    EXPECT_EQ(config->reserved_word, 100u);
    EXPECT_EQ(config->rtc_time_override, 0);
    EXPECT_EQ(config->rtc_unix_time, 0u);
    EXPECT_EQ(config->ignore_rtc_persistence, 0);
    EXPECT_EQ(config->native_presentation, 0);
    // Read as raw bytes, so a member added to host_config later is covered without being named
    // here. A failure prints the offset of the nonzero byte.
    const uint8_t* host = reinterpret_cast<const uint8_t*>(&config->host_config);
    for (size_t i = 0; i < sizeof config->host_config; ++i) {
        EXPECT_EQ(host[i], 0) << i;
    }
}

TEST(EmbeddedRom, InstallAttachesTheImageAndResets) {
    machine_context* ctx = context_create(default_runtime_config());
    ASSERT_NE(ctx, nullptr);
    // Both values differ from those expected after the install, so the checks of pc and rom_bank
    // below cannot pass on leftovers.
    ctx->pc = 0x1234;
    ctx->rom_bank = 7;
    ASSERT_TRUE(install_embedded_rom(ctx));
    ASSERT_NE(ctx->rom, nullptr);
    EXPECT_EQ(ctx->rom_size, embedded_rom_expected_size);
    EXPECT_NE(ctx->rom, embedded_rom_data());  // the context's own copy
    EXPECT_EQ(std::memcmp(ctx->rom, embedded_rom_data(), embedded_rom_expected_size), 0);
    EXPECT_EQ(ctx->mbc_type, 0x1B);
    EXPECT_EQ(ctx->eram_size, 32768u);
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->sp, 0xFFFE);
    EXPECT_EQ(ctx->a, 0x11);  // CGB power-on value
    EXPECT_EQ(ctx->rom_bank, 1);
    context_destroy(ctx);
    EXPECT_FALSE(install_embedded_rom(nullptr));
}

// --- The configure-time check of PEBBLEQUEST_ROM -------------------------

std::vector<uint8_t> good_game_image() {
    std::vector<uint8_t> image(524288, 0xFF);
    const char title[] = "PEBBLEQUESTGAME";
    // Fifteen characters without the terminator fill 0x134 to 0x142, ending right before the CGB
    // flag at 0x143.
    std::memcpy(image.data() + 0x134, title, 15);
    image[0x143] = 0xC0;
    image[0x147] = 0x1B;
    image[0x148] = 0x04;
    image[0x149] = 0x03;
    // Summed last, since the range covers the title and all four fields set above, as well as the
    // 0xFF filler up to 0x14C.
    uint8_t sum = 0;
    for (int i = 0x134; i <= 0x14C; ++i) {
        sum = static_cast<uint8_t>(sum - image[i] - 1);
    }
    image[0x14D] = sum;
    return image;
}

struct check_result {
    int status;
    std::string output;
};

// Writes the image to path, runs the check script on it and returns the exit status with the
// script's output. With a null image nothing is written, so the script meets whatever is at path.
check_result run_check(const std::vector<uint8_t>* image, const fs::path& path) {
    if (image != nullptr) {
        // The stream's scope ends before the command starts, which flushes and closes the file for
        // the script to read.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
    }
    fs::path log = path.string() + ".log";
    // CMake needs -D before -P for the script to see the variable. The 2>&1 follows the
    // redirection to the log, so error messages land there too.
    std::string command = std::string("'") + PQ_CMAKE_COMMAND + "' '-DPQ_IMAGE=" + path.string() + "' -P '" +
                          PQ_SOURCE_DIR + "/app/check_game_image.cmake' > '" + log.string() + "' 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(log);
    // CMake wraps its messages: read the text as one line of single spaces.
    std::string output;
    std::string word;
    // A message wrapped as "the file has", newline, "524287 bytes" is joined with one space. The
    // trailing space does no harm, as callers search for substrings.
    while (in >> word) {
        output += word + " ";
    }
    return {status, output};
}

TEST(GameImageCheck, AcceptsTheGameAndRefusesEverythingElse) {
    fs::path dir = fs::path(PQ_BINARY_DIR) / "tests" / "game_image_check";
    fs::create_directories(dir);
    struct image_case {
        const char* name;
        void (*damage)(std::vector<uint8_t>& image);
        const char* message;  // null: accepted
    };
    // The title and type cases also upset the checksum, yet the text looked for is that of the
    // damaged field. The title case turns the Q at offset 6 into an X.
    const image_case cases[] = {
        {"good", [](std::vector<uint8_t>&) {}, nullptr},
        {"short", [](std::vector<uint8_t>& i) { i.resize(524287); }, "the file has 524287 bytes"},
        {"long", [](std::vector<uint8_t>& i) { i.resize(1048576, 0xFF); }, "the file has 1048576 bytes"},
        {"title", [](std::vector<uint8_t>& i) { i[0x13A] = 'X'; }, "the header title is not PEBBLEQUESTGAME"},
        {"type", [](std::vector<uint8_t>& i) { i[0x147] = 0x19; }, "cartridge type 0x19"},
        {"checksum", [](std::vector<uint8_t>& i) { i[0x14D] ^= 0x01; }, "header checksum"},
        // A header byte that the checksum covers changed: the stored checksum no longer fits.
        {"header-byte", [](std::vector<uint8_t>& i) { i[0x14C] = 0x01; }, "header checksum"},
    };
    for (const image_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each case, so that one case's damage does not carry into the next.
        std::vector<uint8_t> image = good_game_image();
        c.damage(image);
        check_result result = run_check(&image, dir / (std::string(c.name) + ".gbc"));
        if (c.message == nullptr) {
            EXPECT_EQ(result.status, 0) << result.output;
        } else {
            EXPECT_NE(result.status, 0);
            EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
            EXPECT_NE(result.output.find("PEBBLEQUEST_ROM"), std::string::npos) << result.output;
        }
    }
    check_result missing = run_check(nullptr, dir / "no-such-file.gbc");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.output.find("no such file"), std::string::npos) << missing.output;
}

}  // namespace
