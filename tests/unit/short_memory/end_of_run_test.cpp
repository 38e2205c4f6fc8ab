// The end of a run when memory runs short, in the program's own process
// and as the program itself under an address-space limit: battery RAM is
// saved first, each requested output is written whole or left as it was,
// what ran out is said, and the run fails with status 1 where anything was
// not written; it never aborts.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/embedded_rom.h"
#include "app/program_runner.h"
#include "app/run_loops.h"
#include "diag/diag.h"
#include "platform/platform.h"
#include "short_memory/short_memory_fixture.h"

namespace {

using namespace short_memory;

// A benchmark run of one frame of the embedded game that saves its battery
// RAM in `dir` and asks for a snapshot and a savestate there.
struct ended_run {
    temp_folder dir;
    const fs::path sav = dir.path / "Pebblequest.sav";
    const fs::path state = dir.path / "end.state";
    const fs::path snapshot = dir.path / "end.json";
    std::string state_name = state.string();
    std::string snapshot_name = snapshot.string();
    app_options options;
    machine_context* ctx = nullptr;

    explicit ended_run(bool benchmark) {
        options.benchmark = benchmark;
        options.frame_limit = 1;
        options.save_state_path = state_name.c_str();
        options.dump_state_path = snapshot_name.c_str();
    }
    ~ended_run() {
        context_discard(ctx);
        release_save_folder();
        set_save_directory(nullptr);
    }

    // The files as a run finds them: no save yet, earlier outputs.
    void prepare() {
        fs::remove(sav);
        write_bytes(state, bytes_of("an earlier savestate"));
        write_bytes(snapshot, bytes_of("an earlier snapshot"));
        clear_output_failures();
        set_headless_mode(true);
        ASSERT_TRUE(platform_init(default_window_scale));
        ASSERT_TRUE(set_save_directory(dir.path.c_str()));
        ctx = context_create(default_runtime_config());
        ASSERT_NE(ctx, nullptr);
        testing::internal::CaptureStdout();
        const bool installed = install_embedded_rom(ctx);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(installed);
        context_set_title(ctx, "Pebblequest");
        std::string detail;
        ASSERT_EQ(claim_save_folder("Pebblequest", &detail), save_folder_claim::ours);
        install_host_callbacks(ctx);
    }
    // The run to its end; the context goes with it.
    int run() {
        machine_context* running = ctx;
        ctx = nullptr;
        return options.benchmark ? run_benchmark(running, options) : run_normal(running, options);
    }
};

// One way of failing and one run loop per case: a run of one frame and
// its end make some 1,400 allocations, each tried in turn. In the normal
// loop (headless) an allocation of the frames that fails ends the run, in
// order.
struct end_case {
    failing how;
    bool benchmark;
};

class ShortMemoryEnd : public testing::TestWithParam<end_case> {};

TEST_P(ShortMemoryEnd, TheEndOfARunSavesFirstAndFailsForWhatItCouldNotWrite) {
    const failing how = GetParam().how;
    ended_run run(GetParam().benchmark);
    run.prepare();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(run.run(), 0);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<uint8_t> saved = read_bytes(run.sav);
    const std::vector<uint8_t> state = read_bytes(run.state);
    const std::vector<uint8_t> snapshot = read_bytes(run.snapshot);
    ASSERT_EQ(saved.size(), 32768u) << err;
    {
        for_each_allocation(
            how, [&] { run.prepare(); }, [&] { return run.run() == 0; },
            [&](const outcome& r) {
                // Each file is the run's, or (when the run failed) as it was;
                // a run that ended early wrote whole files of where it was.
                const std::vector<uint8_t> sav_now = read_bytes(run.sav);
                EXPECT_TRUE(r.ok ? sav_now == saved : sav_now.size() == saved.size() || !fs::exists(run.sav));
                const std::vector<uint8_t> state_now = read_bytes(run.state);
                const bool whole_state =
                    state_now.size() == state.size() && std::equal(state.begin(), state.begin() + 4, state_now.begin());
                EXPECT_TRUE(r.ok ? state_now == state : whole_state || state_now == bytes_of("an earlier savestate"));
                const std::string snapshot_now = test_support::read_text(run.snapshot);
                const bool whole_snapshot = snapshot_now.starts_with("{\n") && snapshot_now.ends_with("}\n");
                EXPECT_TRUE(r.ok ? std::vector<uint8_t>(snapshot_now.begin(), snapshot_now.end()) == snapshot
                                 : whole_snapshot || snapshot_now == "an earlier snapshot");
                EXPECT_TRUE(stages_in(run.dir.path).empty());
            });
    }
}

constexpr end_case end_cases[] = {
    {failing::one, true}, {failing::every, true}, {failing::one, false}, {failing::every, false}};

INSTANTIATE_TEST_SUITE_P(Ways, ShortMemoryEnd, testing::ValuesIn(end_cases),
                         [](const testing::TestParamInfo<end_case>& info) {
                             return std::string(info.param.benchmark ? "Benchmark" : "Normal") +
                                    (info.param.how == failing::one ? "OneAllocationFails"
                                                                    : "EveryAllocationFromOneOnFails");
                         });

using namespace program_runner;

// The program itself, with its address space limited to a little above
// what it uses once it runs (as `prlimit --pid` does), then stopped: the
// savestate asked for at the end cannot be made in memory, and the run says
// so and fails, after its battery RAM was saved; the earlier savestate
// stays. Without the limit's failure handled the program aborted.
TEST(ShortMemory, TheProgramUnderAnAddressSpaceLimitEndsInOrder) {
    if (PQ_SANITIZED_ALLOCATOR) {
        GTEST_SKIP() << "a sanitizer's allocator ends a program that an address-space limit keeps from growing";
    }
    const fs::path dir = work_dir("short_memory_limit");
    std::ofstream(dir / "end.state") << "an earlier savestate";
    process p = start(dir, {"--headless", "--save-dir", ".", "--limit-frames", "0", "--save-state-file", "end.state",
                            "--dump-state", "end.json", "--log-slow-frames", "0.000001"});
    end_with_scope ends{p};
    ASSERT_TRUE(wait_until([&] { return contains(read_text(p.err), "[FRAME] #2 "); }, 60.0)) << read_text(p.err);
    // What the process uses now, and a little more: the savestate's 240 KiB
    // do not fit.
    const std::string status = read_text("/proc/" + std::to_string(p.pid) + "/status");
    const size_t at = status.find("VmSize:");
    ASSERT_NE(at, std::string::npos);
    const rlim_t used = std::stoull(status.substr(at + 7)) * 1024;
    const struct rlimit limit = {used + 64 * 1024, used + 64 * 1024};
    ASSERT_EQ(prlimit(p.pid, RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);
    kill(p.pid, SIGTERM);
    const int status_code = wait_for(p);
    const std::string err = read_text(p.err);
    EXPECT_EQ(status_code, 1) << err;
    EXPECT_TRUE(contains(err, "Cannot allocate memory") || contains(err, "out of memory")) << err;
    EXPECT_EQ(read_text(dir / "end.state"), "an earlier savestate");
    EXPECT_FALSE(fs::exists(dir / "end.state.tmp-v1"));
    EXPECT_FALSE(fs::exists(dir / "Pebblequest.sav.tmp-v1"));
}

}  // namespace
