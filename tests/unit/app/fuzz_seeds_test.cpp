// The savestate fuzz target's seeds (tests/fuzz/corpus/savestate) load into
// the program's machine as the target builds it: the valid ones load, and
// each bad one is refused for the fault it was made with, not for being a
// state of another image. When the stand-in cartridge changes, this fails
// until tests/fuzz/make_corpora.sh has made the seeds again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/embedded_rom.h"
#include "persist/persist.h"

namespace {

namespace fs = std::filesystem;

const fs::path seed_folder = fs::path(PQ_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "savestate";

struct load_result {
    bool loaded;
    std::string err;
};

load_result load_seed(const fs::path& seed) {
    machine_context* ctx = context_create(default_runtime_config());
    EXPECT_NE(ctx, nullptr);
    EXPECT_TRUE(install_embedded_rom(ctx));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool loaded = savestate_load(ctx, seed.c_str());
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    context_destroy(ctx);
    return {loaded, err};
}

TEST(FuzzSeeds, SavestateSeedsFitTheEmbeddedImage) {
    if (!PQ_EMBEDS_STANDIN) {
        GTEST_SKIP() << "the seeds were made with the stand-in cartridge; the game image is embedded";
    }
    // What each bad seed must be refused for.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"bad-empty", "too short to hold its header"},
        {"bad-header-only", "Savestate is too short"},
        {"bad-cut-in-the-core-state", "Savestate is too short"},
        {"bad-one-byte-more", "is longer than its record"},
        {"bad-dmg-model", "rejected: config.model 0 out of range"},
    };
    size_t valid = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(seed_folder)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const load_result r = load_seed(entry.path());
        if (name.rfind("bad-", 0) == 0) {
            EXPECT_FALSE(r.loaded);
            continue;
        }
        EXPECT_TRUE(r.loaded) << r.err;
        valid += r.loaded ? 1 : 0;
    }
    EXPECT_GT(valid, 0u) << "no valid seed in " << seed_folder;
    for (const auto& [name, reason] : bad) {
        SCOPED_TRACE(name);
        const load_result r = load_seed(seed_folder / name);
        EXPECT_FALSE(r.loaded);
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ROM mismatch"), std::string::npos) << r.err;
    }
}

}  // namespace
