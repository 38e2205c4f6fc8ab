// A process killed while it saves battery RAM: the file it was replacing is
// left whole, as one of the versions written, and the next save succeeds.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "persist_fixture.h"

using namespace persist_test;

namespace {

constexpr size_t save_size = 4 << 20;  // large enough that a kill lands inside a write

// Version `n` of the battery RAM: every byte n.
std::vector<uint8_t> version(uint8_t n) {
    return std::vector<uint8_t>(save_size, n);
}

// The version a file holds when it is complete and unmixed; -1 otherwise.
int whole_version(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != save_size) {
        return -1;
    }
    for (uint8_t byte : bytes) {
        if (byte != bytes[0]) {
            return -1;
        }
    }
    return bytes[0];
}

// Saves versions 1, 2, 3, ... one after another until it is killed.
pid_t start_saving(const std::string& id) {
    pid_t child = fork();
    if (child != 0) {
        return child;
    }
    for (uint8_t n = 1;; n = static_cast<uint8_t>(n % 250 + 1)) {
        std::vector<uint8_t> data = version(n);
        save_battery_file(nullptr, id.c_str(), data.data(), data.size());
    }
}

}  // namespace

TEST(killed_save, leaves_the_previous_complete_file_and_the_next_save_succeeds) {
    temp_dir dir;
    ASSERT_TRUE(set_save_directory(dir.path().c_str()));
    const std::string target = dir.file("Game.sav");
    const std::string stage = target + staging_suffix;
    std::vector<uint8_t> first = version(0);
    ASSERT_TRUE(save_battery_file(nullptr, "Game", first.data(), first.size()));

    std::mt19937 random(12345);
    int kills_inside_a_write = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        pid_t child = start_saving("Game");
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        kills_inside_a_write += fs::exists(stage) ? 1 : 0;
        EXPECT_GE(whole_version(read_bytes(target)), 0) << "the kill left a partial or mixed file";
    }
    EXPECT_GT(kills_inside_a_write, 0) << "no kill landed inside a write: the test did not exercise it";

    // A stage left behind by a kill does not stand in the way of the next save.
    std::vector<uint8_t> last = version(251);
    ASSERT_TRUE(save_battery_file(nullptr, "Game", last.data(), last.size()));
    EXPECT_EQ(whole_version(read_bytes(target)), 251);
    EXPECT_FALSE(fs::exists(stage));
    set_save_directory(nullptr);
}
