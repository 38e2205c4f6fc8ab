// The crash-safe file replacement: whatever fails, the previous file stays
// exactly as it was and one message says so.

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/notice.h"
#include "mods/mods_internal.h"
#include "persist/staging_internal.h"
#include "persist_fixture.h"

using namespace persist_test;

namespace {

struct transaction_result {
    bool ok;
    std::string log;
};

transaction_result run_transaction(const std::string& destination, const std::vector<uint8_t>& data,
                                   persistence_kind kind) {
    testing::internal::CaptureStderr();
    bool ok = write_file_transaction(destination.c_str(), data.data(), data.size(), kind);
    return {ok, testing::internal::GetCapturedStderr()};
}

class transaction : public testing::Test {
protected:
    void SetUp() override { arm_persistence_fault(0, fault_none); }
    void TearDown() override { arm_persistence_fault(0, fault_none); }

    temp_dir dir;
    std::string target = dir.file("Game.sav");
    std::string stage = target + ".tmp-v1";
    std::vector<uint8_t> old_contents = pattern_bytes(64, 1);
    std::vector<uint8_t> new_contents = pattern_bytes(64, 99);
};

}  // namespace

TEST_F(transaction, replaces_the_destination_and_leaves_no_stage) {
    write_bytes(target, old_contents);
    auto result = run_transaction(target, new_contents, persistence_battery_ram);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.log, "");
    EXPECT_EQ(read_bytes(target), new_contents);
    EXPECT_FALSE(fs::exists(stage));
}

TEST_F(transaction, creates_a_missing_destination) {
    EXPECT_TRUE(run_transaction(target, new_contents, persistence_rtc_data).ok);
    EXPECT_EQ(read_bytes(target), new_contents);
}

TEST_F(transaction, empty_contents_replace_with_an_empty_file_even_under_short_write_faults) {
    for (int32_t fault : {fault_none, fault_short_write, fault_half_write}) {
        write_bytes(target, old_contents);
        arm_persistence_fault(persistence_battery_ram, fault);
        EXPECT_TRUE(run_transaction(target, {}, persistence_battery_ram).ok) << "fault " << fault;
        EXPECT_TRUE(fs::exists(target));
        EXPECT_EQ(fs::file_size(target), 0u) << "fault " << fault;
    }
}

TEST_F(transaction, old_stage_is_truncated_not_appended_to) {
    write_bytes(stage, pattern_bytes(500, 5));
    EXPECT_TRUE(run_transaction(target, new_contents, persistence_battery_ram).ok);
    EXPECT_EQ(read_bytes(target), new_contents);
}

// Every fault of the injector: the previous file is intact, the message names
// the kind and says the previous file was retained; only the interruption
// leaves its complete stage behind.
TEST_F(transaction, injected_faults_keep_the_previous_file) {
    struct fault_case {
        int32_t code;
        persistence_kind kind;
        const char* message;  // '@' stands for the path named
        bool names_destination;
        bool stage_left;
    };
    const fault_case cases[] = {
        {fault_short_write, persistence_battery_ram,
         "[KELP] battery RAM transaction v1 rejected staged write '@' (expected 64 bytes, wrote 63); "
         "previous file retained\n", false, false},
        {fault_full_disk, persistence_rtc_data,
         "[KELP] RTC data transaction v1 failed before staging '@': injected full-disk condition; "
         "previous file retained\n", true, false},
        {fault_interrupt_after_staging, persistence_battery_ram,
         "[KELP] battery RAM transaction v1 interrupted after staging '@'; previous file retained and "
         "stage left for recovery\n", false, true},
        {fault_half_write, persistence_savestate,
         "[KELP] savestate transaction v1 rejected staged write '@' (expected 64 bytes, wrote 32); "
         "previous file retained\n", false, false},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.code);
        fs::remove(stage);
        write_bytes(target, old_contents);
        arm_persistence_fault(c.kind, c.code);
        auto result = run_transaction(target, new_contents, c.kind);
        std::string expected = c.message;
        expected.replace(expected.find('@'), 1, c.names_destination ? target : stage);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.log, expected);
        EXPECT_EQ(read_bytes(target), old_contents);
        EXPECT_EQ(fs::exists(stage), c.stage_left);
        if (c.stage_left) {
            EXPECT_EQ(read_bytes(stage), new_contents);
        }
        // The fault was one-shot: the next transaction goes through.
        EXPECT_TRUE(run_transaction(target, new_contents, c.kind).ok);
        EXPECT_EQ(read_bytes(target), new_contents);
        EXPECT_FALSE(fs::exists(stage));
    }
}

TEST_F(transaction, half_write_of_one_byte_writes_nothing) {
    write_bytes(target, old_contents);
    arm_persistence_fault(persistence_battery_ram, fault_half_write);
    auto result = run_transaction(target, {0x42}, persistence_battery_ram);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(contains(result.log, "(expected 1 bytes, wrote 0)"));
    EXPECT_EQ(read_bytes(target), old_contents);
}

TEST_F(transaction, fault_armed_for_one_kind_waits_for_that_kind) {
    arm_persistence_fault(persistence_rtc_data, fault_full_disk);
    EXPECT_TRUE(run_transaction(target, new_contents, persistence_battery_ram).ok);
    EXPECT_EQ(take_injected_fault(persistence_battery_ram), fault_none);
    EXPECT_EQ(take_injected_fault(persistence_rtc_data), fault_full_disk);
    EXPECT_EQ(take_injected_fault(persistence_rtc_data), fault_none);
}

TEST_F(transaction, a_directory_where_the_stage_goes_cannot_be_staged) {
    write_bytes(target, old_contents);
    fs::create_directory(stage);
    auto result = run_transaction(target, new_contents, persistence_battery_ram);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.log, "[KELP] battery RAM transaction v1 could not stage '" + stage +
                              "': Is a directory; previous file retained\n");
    EXPECT_EQ(read_bytes(target), old_contents);
    EXPECT_TRUE(fs::is_directory(stage));
}

// Whatever holds the stage's name that is not a stage of ours (a link,
// dangling or not, a pipe, a file with another name) is neither written
// through nor removed: the save is refused with the reason, the destination
// keeps its contents and the holder stays as it was. Every kind of staged
// write goes this way.
TEST_F(transaction, a_stage_name_held_by_something_else_is_left_and_the_save_refused) {
    const std::string victim = dir.file("victim.txt");
    const std::vector<uint8_t> victim_contents = pattern_bytes(16, 7);
    struct holder_case {
        const char* holder;
        std::function<void()> plant;
        fs::file_type type;
    };
    const holder_case holders[] = {
        {"a symbolic link", [&] { fs::create_symlink("victim.txt", stage); }, fs::file_type::symlink},
        {"a symbolic link", [&] { fs::create_symlink("nowhere.txt", stage); }, fs::file_type::symlink},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(stage.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"a file with other names (hard links)", [&] { fs::create_hard_link(victim, stage); },
         fs::file_type::regular},
    };
    write_bytes(target, old_contents);
    for (persistence_kind kind : {persistence_battery_ram, persistence_rtc_data, persistence_savestate,
                                  persistence_preferences}) {
        for (const holder_case& c : holders) {
            SCOPED_TRACE(std::string(persistence_kind_name(kind)) + ", " + c.holder);
            write_bytes(victim, victim_contents);
            fs::remove(stage);
            c.plant();
            auto result = run_transaction(target, new_contents, kind);
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.log, std::string("[KELP] ") + persistence_kind_name(kind) + " transaction v1 could not stage '" +
                                      stage + "': its staging name is taken by " + c.holder +
                                      ", which this program does not remove; previous file retained\n");
            EXPECT_EQ(read_bytes(target), old_contents);
            EXPECT_EQ(fs::symlink_status(stage).type(), c.type);
            EXPECT_EQ(read_bytes(victim), victim_contents);
            EXPECT_FALSE(fs::exists(dir.file("nowhere.txt")));
        }
    }
}

// The data-mod policy and port-state files take the same steps.
TEST_F(transaction, whole_file_replacement_does_not_follow_a_link_either) {
    const std::string victim = dir.file("victim.txt");
    write_bytes(victim, old_contents);
    fs::create_symlink(victim, stage);
    EXPECT_FALSE(replace_file_with(target.c_str(), new_contents.data(), new_contents.size()));
    EXPECT_EQ(read_bytes(victim), old_contents);
    EXPECT_TRUE(fs::is_symlink(stage));
    EXPECT_FALSE(fs::exists(target));
}

// Writers of the same destination at the same time (two running programs):
// each takes the stage name over from the other, and none ever renames or
// removes a stage that is not its own, so the destination always holds one
// writer's complete contents. Each failure names what took its stage name.
TEST_F(transaction, concurrent_writers_never_leave_a_mixed_or_partial_file) {
    constexpr int writers = 6;
    constexpr int rounds = 40;
    std::vector<std::vector<uint8_t>> contents;
    for (int w = 0; w < writers; ++w) contents.push_back(pattern_bytes(64 * 1024, static_cast<uint8_t>(w + 1)));
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (freopen(dir.file("writer" + std::to_string(w) + ".log").c_str(), "w", stderr) == nullptr) _exit(2);
            for (int r = 0; r < rounds; ++r) {
                write_file_transaction(target.c_str(), contents[w].data(), contents[w].size(), persistence_battery_ram);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<uint8_t> final_contents = read_bytes(target);
    bool whole = false;
    for (const auto& c : contents) whole = whole || final_contents == c;
    EXPECT_TRUE(whole) << final_contents.size() << " bytes that are no writer's whole contents";
    EXPECT_FALSE(fs::exists(stage));
    for (int w = 0; w < writers; ++w) {
        const std::string log = test_support::read_text(dir.file("writer" + std::to_string(w) + ".log"));
        EXPECT_FALSE(contains(log, "taken by ,")) << log;
    }
}

TEST_F(transaction, a_missing_folder_is_not_created) {
    std::string nested = dir.file("missing/Game.sav");
    auto result = run_transaction(nested, new_contents, persistence_rtc_data);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(contains(result.log, "[KELP] RTC data transaction v1 could not stage '" + nested +
                                      ".tmp-v1': No such file or directory; previous file retained"));
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST_F(transaction, a_failed_rename_removes_the_stage_and_keeps_the_destination) {
    // A non-empty directory cannot be replaced by a file.
    fs::create_directory(target);
    write_bytes(target + "/inside", old_contents);
    auto result = run_transaction(target, new_contents, persistence_battery_ram);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.log, "[KELP] battery RAM transaction v1 could not atomically replace '" + target +
                              "': Is a directory; previous file retained\n");
    EXPECT_EQ(read_bytes(target + "/inside"), old_contents);
    EXPECT_FALSE(fs::exists(stage));
}

// A real short write: the child may write no more than 1,000 bytes per file.
TEST_F(transaction, a_file_size_limit_keeps_the_previous_file) {
    write_bytes(target, old_contents);
    const std::vector<uint8_t> large = pattern_bytes(64 * 1024, 3);
    const std::string log_path = dir.file("child.log");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FILE* log = freopen(log_path.c_str(), "w", stderr);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool ok = log != nullptr &&
                  write_file_transaction(target.c_str(), large.data(), large.size(), persistence_battery_ram);
        fflush(stderr);
        _exit(ok ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    std::vector<uint8_t> log = read_bytes(log_path);
    std::string text(log.begin(), log.end());
    EXPECT_TRUE(contains(text, "[KELP] battery RAM transaction v1 rejected staged write '" + stage +
                                "' (expected 65536 bytes, wrote "));
    EXPECT_TRUE(contains(text, ": File too large); previous file retained"));  // the reason is named
    EXPECT_EQ(read_bytes(target), old_contents);
    EXPECT_FALSE(fs::exists(stage));
}

// A destination that is a link (to a synced folder, say) stands for the file
// it names: that file is replaced in its own folder, the link stays, and the
// player hears of it once per link.
TEST_F(transaction, a_link_at_the_destination_saves_to_the_file_it_names) {
    temp_dir synced;
    const std::string file = synced.file("Game.sav");
    write_bytes(file, old_contents);
    fs::create_symlink(file, target);
    player_notice_clear();
    auto first = run_transaction(target, new_contents, persistence_battery_ram);
    EXPECT_TRUE(first.ok) << first.log;
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(read_bytes(file), new_contents);
    EXPECT_FALSE(fs::exists(synced.file("Game.sav.tmp-v1")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(stage)));
    const std::string said = "[KELP] battery RAM '" + target + "' is a link: saving to '" + file + "', the file it names";
    EXPECT_EQ(first.log, said + "\n");
    std::string notice;
    ASSERT_TRUE(player_notice_take(&notice));
    EXPECT_EQ(notice, "'" + target + "' is a link: the game is saved to '" + file + "', the file it names");
    EXPECT_TRUE(run_transaction(target, old_contents, persistence_battery_ram).ok);
    EXPECT_EQ(read_bytes(file), old_contents);
    EXPECT_FALSE(player_notice_take(&notice));  // once per link

    // A relative link that names a file not there yet: the file is made.
    fs::remove(file);
    fs::remove(target);
    fs::create_symlink(fs::relative(file, dir.path()), target);
    EXPECT_TRUE(run_transaction(target, new_contents, persistence_rtc_data).ok);
    EXPECT_EQ(read_bytes(file), new_contents);
    EXPECT_TRUE(fs::is_symlink(target));
}

// A file replaced through a stage keeps its permissions and, where this
// process may give them (root), its owner and group: a save kept private
// stays private, also while its stage is written. That holds for every
// writer that replaces a file so (the saves and the preferences, the outputs
// of a run, the data mods' own files), and for a file a link names; a file
// made anew has the mode the umask gives.
TEST_F(transaction, a_replaced_file_keeps_its_mode_owner_and_group) {
    const mode_t umask_now = umask(0);
    umask(umask_now);
    const bool root = geteuid() == 0;
    struct replacer {
        const char* name;
        std::function<bool(const std::string&)> replace;
        bool through_links;  // a link stands for the file it names (else the link is replaced)
    };
    const std::vector<uint8_t>& data = new_contents;
    const replacer replacers[] = {
        {"the save transaction",
         [&](const std::string& path) { return run_transaction(path, data, persistence_battery_ram).ok; }, true},
        {"a run's output",
         [&](const std::string& path) {
             std::string why;
             return write_output_file(path.c_str(), data.data(), data.size(), &why);
         },
         true},
        {"a data mod's own file",
         [&](const std::string& path) { return replace_file_with(path.c_str(), data.data(), data.size()); }, false},
    };
    const std::string linked = dir.file("Linked.sav");
    const std::string link = dir.file("Link.sav");
    for (const replacer& r : replacers) {
        SCOPED_TRACE(r.name);
        for (const mode_t mode : {0600, 0640, 0604, 0755}) {
            SCOPED_TRACE(mode);
            for (const std::string& path : {target, link}) {
                if (path == link && !r.through_links) continue;
                fs::remove(target);
                fs::remove(link);
                fs::remove(linked);
                const std::string file = path == link ? linked : target;
                if (path == link) fs::create_symlink(linked, link);
                write_bytes(file, old_contents);
                ASSERT_EQ(chmod(file.c_str(), mode), 0);
                if (root) {
                    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
                }
                ASSERT_TRUE(r.replace(path));
                struct stat info {};
                ASSERT_EQ(stat(file.c_str(), &info), 0);
                EXPECT_EQ(read_bytes(file), new_contents);
                EXPECT_EQ(info.st_mode & 07777, mode);
                if (root) {
                    EXPECT_EQ(info.st_uid, 65534u);
                    EXPECT_EQ(info.st_gid, 65534u);
                }
            }
        }
        fs::remove(target);
        ASSERT_TRUE(r.replace(target));
        struct stat made {};
        ASSERT_EQ(stat(target.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0666 & ~umask_now);
        EXPECT_EQ(made.st_uid, geteuid());
    }

    // The stage has the file's permissions from the start: one left by an
    // interrupted save is as private as the file.
    write_bytes(target, old_contents);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    arm_persistence_fault(persistence_battery_ram, fault_interrupt_after_staging);
    EXPECT_FALSE(run_transaction(target, new_contents, persistence_battery_ram).ok);
    struct stat staged {};
    ASSERT_EQ(stat(stage.c_str(), &staged), 0);
    EXPECT_EQ(staged.st_mode & 07777, 0600u);
    EXPECT_EQ(read_bytes(stage), new_contents);
}

// The stage of a file kept private is never more open than the file, at any
// moment of the save: someone who opened it while it was (before it took
// the file's permissions) would keep it open and read what is then written.
// The save runs in a child traced here, which stops it at each of its calls
// to the system and looks at the stage's permissions there.
TEST_F(transaction, the_stage_of_a_private_file_is_never_more_open_than_the_file) {
    write_bytes(target, old_contents);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    const mode_t umask_before = umask(022);
    const pid_t child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        const bool ok = write_file_transaction(target.c_str(), new_contents.data(), new_contents.size(),
                                               persistence_battery_ram);
        _exit(ok ? 0 : 1);
    }
    umask(umask_before);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    mode_t widest = 0;
    int stops = 0;
    int deliver = 0;
    for (; stops < 200000; ++stops) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver))) != 0) {
            break;
        }
        if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
        deliver = WIFSTOPPED(status) && WSTOPSIG(status) != (SIGTRAP | 0x80) ? WSTOPSIG(status) : 0;
        struct stat staged {};
        if (lstat(stage.c_str(), &staged) == 0) widest |= staged.st_mode & 0777;
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " after " << stops;
    EXPECT_NE(widest, 0u) << "the stage was never seen";
    EXPECT_EQ(widest & 077, 0u) << "the stage was open to others: " << std::oct << widest;
    EXPECT_EQ(read_bytes(target), new_contents);
    struct stat saved {};
    ASSERT_EQ(stat(target.c_str(), &saved), 0);
    EXPECT_EQ(saved.st_mode & 07777, 0600u);
}

// A link that cannot be saved through is refused with the reason, and
// nothing anywhere changes.
TEST_F(transaction, a_link_that_leads_nowhere_usable_is_refused) {
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct link_case {
        std::string points_to;
        std::string reason;
    };
    const link_case cases[] = {
        {dir.file("missing/Game.sav"), "it links to '" + dir.file("missing/Game.sav") + "', whose folder does not exist"},
        {fifo, "it links to '" + fifo + "', which is not a regular file"},
        {"/dev/null", "it links to '/dev/null', which is not a regular file"},
        {dir.file("loop"), "its links do not end (a loop?)"},
    };
    fs::create_symlink(dir.file("loop"), dir.file("loop"));
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.points_to);
        fs::remove(target);
        fs::create_symlink(c.points_to, target);
        auto result = run_transaction(target, new_contents, persistence_savestate);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.log, "[KELP] savestate transaction v1 could not replace '" + target + "': " + c.reason +
                                  "; previous file retained\n");
        EXPECT_EQ(transaction_failure_reason(), c.reason);
        EXPECT_TRUE(fs::is_symlink(target));
        EXPECT_FALSE(fs::exists(dir.file("missing")));
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

// A pipe or a device at the destination itself is never renamed over.
TEST_F(transaction, a_pipe_at_the_destination_is_left_alone) {
    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    auto result = run_transaction(target, new_contents, persistence_preferences);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.log, "[KELP] runtime preferences transaction v1 could not replace '" + target +
                              "': it is not a regular file; previous file retained\n");
    EXPECT_EQ(fs::status(target).type(), fs::file_type::fifo);
}

// On a full disk a small write is taken into the buffer whole and the disk's
// refusal shows at the flush: the message says that the flush failed, never
// that every byte was written and yet the disk was full.
TEST(staged_write, a_full_disk_at_the_flush_is_named_as_such) {
    FILE* full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    const std::vector<uint8_t> data = pattern_bytes(2181, 4);  // a preferences file's size
    staging_report report;
    EXPECT_FALSE(write_stage(full, data.data(), data.size(), fault_none, &report));
    EXPECT_EQ(report.failed, staging_step::flush);
    EXPECT_EQ(stage_failure_detail(data.size(), report),
              "2181 bytes buffered, but flushing them to the disk failed: No space left on device");
    EXPECT_EQ(stage_failure_reason(data.size(), report), "No space left on device");
}

// What keeps files out of a folder, told apart the way the callers word it:
// a path through a file cannot be reached, which is not the same as a file
// standing where the folder should be.
TEST(check_folder, tells_each_problem_apart) {
    temp_dir dir;
    write_bytes(dir.file("plain"), {1});
    struct folder_case {
        std::string folder;
        folder_problem problem;
        int error;
        std::string output_problem;  // output_target_problem for a file in it
    };
    const std::string missing = dir.file("missing");
    const std::string plain = dir.file("plain");
    const std::string under_file = dir.file("plain/sub");
    const folder_case cases[] = {
        {dir.path().string(), folder_problem::none, 0, ""},
        {missing, folder_problem::missing, ENOENT, "folder '" + missing + "' does not exist"},
        {plain, folder_problem::not_folder, 0, "'" + plain + "' is not a folder"},
        {under_file, folder_problem::unreachable, ENOTDIR,
         "folder '" + under_file + "' cannot be reached (Not a directory)"},
    };
    for (const folder_case& c : cases) {
        SCOPED_TRACE(c.folder);
        const folder_check check = check_folder(c.folder);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_EQ(check.error, c.error);
        EXPECT_EQ(output_target_problem((c.folder + "/out.json").c_str()), c.output_problem);
    }
    if (geteuid() != 0) {
        const std::string locked = dir.file("locked");
        fs::create_directory(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        const folder_check check = check_folder(locked);
        EXPECT_EQ(check.problem, folder_problem::not_writable);
        EXPECT_EQ(check.error, EACCES);
        fs::permissions(locked, fs::perms::owner_all);
    }
}

TEST(persistence_kind_name, names_each_kind) {
    EXPECT_STREQ(persistence_kind_name(0), "battery RAM");
    EXPECT_STREQ(persistence_kind_name(1), "RTC data");
    EXPECT_STREQ(persistence_kind_name(2), "savestate");
    EXPECT_STREQ(persistence_kind_name(-5), "battery RAM");
}

TEST(ensure_parent_directories, creates_missing_ancestors) {
    temp_dir dir;
    std::string file = dir.file("a/b/c/prefs.ini");
    EXPECT_TRUE(ensure_parent_directories(file.c_str()));
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
    EXPECT_TRUE(ensure_parent_directories(file.c_str()));
    EXPECT_TRUE(ensure_parent_directories("no_parent.ini"));
    write_bytes(dir.file("plain"), {1});
    std::string under_file = dir.file("plain/x/y.ini");
    EXPECT_FALSE(ensure_parent_directories(under_file.c_str()));
}
