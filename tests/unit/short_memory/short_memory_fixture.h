// What the short-memory tests share: a sweep that fails each allocation of
// an attempt in turn, and what it checks after every attempt (no descriptor
// left open, the cause said when it failed), with the files it looks at.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/notice.h"
#include "persist/persist.h"
#include "short_memory/failing_allocator.h"
#include "support/test_support.h"

namespace short_memory {

namespace fs = std::filesystem;
using test_support::read_bytes;

inline constexpr failing both_ways[] = {failing::one, failing::every};

inline const char* way_name(failing how) {
    return how == failing::one ? "one allocation fails" : "every allocation from one on fails";
}

// A fresh folder, removed with everything in it at the end of the test.
// It is made in memory (/dev/shm) where the system has such a folder: a
// sweep writes its files thousands of times over, and what it tests is the
// program's memory, not how fast the disk takes each flush.
struct temp_folder {
    fs::path path;
    temp_folder() {
        std::error_code error;
        const fs::path in_memory = "/dev/shm";
        const bool usable = fs::is_directory(in_memory, error) && access(in_memory.c_str(), W_OK | X_OK) == 0;
        const fs::path base = usable ? in_memory : fs::temp_directory_path();
        std::string pattern = (base / "pq-short-memory-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~temp_folder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

inline std::vector<uint8_t> pattern_bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// The descriptors open, each with what it holds ("7 -> /tmp/x.sav.tmp-v1").
inline std::vector<std::string> open_descriptors() {
    std::vector<std::string> open;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return open;
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        char target[4096] = {};
        const std::string name = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(name.c_str(), target, sizeof target - 1);
        open.push_back(std::string(entry->d_name) + " -> " + (length > 0 ? target : "?"));
    }
    closedir(folder);
    std::sort(open.begin(), open.end());
    return open;
}

// The stages left in `folder`.
inline std::vector<std::string> stages_in(const fs::path& folder) {
    std::vector<std::string> stages;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(staging_suffix)) stages.push_back(name);
    }
    return stages;
}

inline testing::AssertionResult says_memory_ran_out(const std::string& said) {
    if (said.find(memory_short_text()) != std::string::npos || said.find("out of memory") != std::string::npos) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "nothing says that memory ran out in:\n" << said;
}

struct outcome {
    bool ok = false;
    uint64_t failed = 0;  // allocations that failed
    std::string said;     // standard output and standard error
    std::string notices;  // the player's messages
};

// Runs `attempt` with its first allocation failing, then its second, and so
// on (`how`: that one alone, or it and every later one), until a run in
// which none failed; `prepare` puts the files back before each, and `check`
// judges each run.
template <typename Prepare, typename Attempt, typename Check>
void for_each_allocation(failing how, Prepare prepare, Attempt attempt, Check check) {
    for (uint64_t allowed = 0;; ++allowed) {
        SCOPED_TRACE(std::string(way_name(how)) + " after " + std::to_string(allowed) + " allowed");
        prepare();
        player_notice_clear();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::vector<std::string> descriptors = open_descriptors();
        outcome result;
        short_memory::fail_allocations(allowed, how);
        result.ok = attempt();
        result.failed = short_memory::allow_allocations();
        const std::vector<std::string> descriptors_after = open_descriptors();
        std::fflush(stdout);
        result.said = testing::internal::GetCapturedStdout();
        result.said += testing::internal::GetCapturedStderr();
        std::string notice;
        while (player_notice_take(&notice)) result.notices += notice + "\n";
        EXPECT_EQ(descriptors_after, descriptors) << "a descriptor was left open";
        if (result.failed > 0 && !result.ok) {
            EXPECT_TRUE(says_memory_ran_out(result.said));
        }
        check(result);
        if (result.failed == 0) {
            EXPECT_TRUE(result.ok) << result.said;
            return;
        }
        if (testing::Test::HasFailure()) return;
        ASSERT_LT(allowed, 100000u) << "the attempt never ran without a failed allocation";
    }
}

}  // namespace short_memory
