// Output files and the names they are given: a name of one of the
// program's own descriptors is written through that descriptor, whatever
// spelling or link leads to it, and the file the descriptor holds is never
// replaced or truncated; the save transaction refuses such a name; and a
// stage name taken by something that is not a file is never removed.

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "persist_fixture.h"

using namespace persist_test;

namespace {

// A file holding "KEEP\n", open on a descriptor of this process for
// appending, as `>>` opens it.
class descriptor_output : public testing::Test {
protected:
    void SetUp() override {
        write_bytes(log, {'K', 'E', 'E', 'P', '\n'});
        fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(stat(log.c_str(), &before), 0);
    }
    void TearDown() override { close(fd); }

    // The names that lead to the descriptor: each spelling, and a link.
    std::vector<std::string> names() const {
        const std::string n = std::to_string(fd);
        const std::string link = dir.file("link.out");
        std::error_code error;
        fs::remove(link, error);
        fs::create_symlink("/dev/fd/" + n, link);
        return {"/dev/fd/" + n, "/proc/self/fd/" + n, "/proc/thread-self/fd/" + n, "/proc/self/../self/fd/" + n,
                link};
    }

    // The file is still the one the descriptor holds, and holds `text`.
    void expect_file(const std::string& text) {
        struct stat after {};
        ASSERT_EQ(stat(log.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(test_support::read_text(log), text);
    }

    temp_dir dir;
    std::string log = dir.file("r.log");
    int fd = -1;
    struct stat before {};
};

}  // namespace

// A whole output (the snapshot, a savestate, a frame dump) is appended
// through the descriptor: nothing is staged beside the file or renamed.
TEST_F(descriptor_output, a_whole_output_is_appended_through_it) {
    std::string expected = "KEEP\n";
    for (const std::string& name : names()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(output_target_problem(name.c_str()), "");
        const std::string data = "output through " + name + "\n";
        std::string why;
        EXPECT_TRUE(write_output_file(name.c_str(), data.data(), data.size(), &why)) << why;
        expected += data;
        expect_file(expected);
        EXPECT_FALSE(fs::exists(log + ".tmp-v1"));
    }
}

// An output written as it goes (a trace, the log) is opened on the
// descriptor without emptying the file.
TEST_F(descriptor_output, an_output_opened_in_place_does_not_truncate) {
    for (const std::string& name : names()) {
        SCOPED_TRACE(name);
        std::string why;
        FILE* file = open_output_in_place(name.c_str(), &why);
        ASSERT_NE(file, nullptr) << why;
        fputs("0:0100\n", file);
        EXPECT_EQ(fclose(file), 0);
    }
    std::string expected = "KEEP\n";
    for (size_t i = 0; i < names().size(); ++i) expected += "0:0100\n";
    expect_file(expected);
}

// The saves replace files; a descriptor is no file, and the file it holds
// is not replaced through it.
TEST_F(descriptor_output, the_save_transaction_refuses_a_descriptor_name) {
    const std::string link = dir.file("Game.sav");
    fs::create_symlink("/dev/fd/" + std::to_string(fd), link);
    const std::vector<uint8_t> data = pattern_bytes(64, 7);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_file_transaction(link.c_str(), data.data(), data.size(), persistence_battery_ram));
    const std::string log_text = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log_text, "it names descriptor " + std::to_string(fd) + " of this program, not a file"));
    expect_file("KEEP\n");
    EXPECT_TRUE(fs::is_symlink(link));
}

// A descriptor that is not open, or open only for reading, is refused with
// the reason; nothing is written anywhere.
TEST(descriptor_names, a_descriptor_that_cannot_be_written_is_refused) {
    temp_dir dir;
    write_bytes(dir.file("input"), {'x'});
    const int reading = open(dir.file("input").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    const int closed = dup(reading);
    ASSERT_GE(closed, 0);
    close(closed);
    struct descriptor_case {
        int fd;
        std::string problem;
    };
    const descriptor_case cases[] = {
        {reading, "it names descriptor " + std::to_string(reading) + " of this program, which is not open for writing"},
        {closed, "it names descriptor " + std::to_string(closed) + " of this program, which is not open"},
    };
    for (const descriptor_case& c : cases) {
        const std::string name = "/dev/fd/" + std::to_string(c.fd);
        SCOPED_TRACE(name);
        EXPECT_EQ(output_target_problem(name.c_str()), c.problem);
        std::string why;
        EXPECT_FALSE(write_output_file(name.c_str(), "data", 4, &why));
        EXPECT_EQ(why, c.problem);
    }
    close(reading);
    EXPECT_EQ(test_support::read_text(dir.file("input")), "x");
}

// A pipe, a link or a folder at an output's stage name (made while the run
// went on) is not removed to make room for the stage: the output fails with
// the reason, and whatever stands there stays.
TEST(output_stage, something_else_at_the_stage_name_is_left_alone) {
    temp_dir dir;
    const std::string out = dir.file("out.json");
    const std::string stage = out + ".tmp-v1";
    write_bytes(dir.file("kept"), {'k'});
    struct stage_case {
        const char* kind;
        fs::file_type type;
    };
    const stage_case cases[] = {
        {"a pipe", fs::file_type::fifo}, {"a link", fs::file_type::symlink}, {"a folder", fs::file_type::directory}};
    for (const stage_case& c : cases) {
        SCOPED_TRACE(c.kind);
        if (c.type == fs::file_type::fifo) {
            ASSERT_EQ(mkfifo(stage.c_str(), 0600), 0);
        } else if (c.type == fs::file_type::symlink) {
            fs::create_symlink(dir.file("kept"), stage);
        } else {
            fs::create_directory(stage);
        }
        std::string why;
        EXPECT_FALSE(write_output_file(out.c_str(), "{}\n", 3, &why));
        EXPECT_EQ(why, "'" + stage + "', the name it is written under until it is complete, is taken by " + c.kind +
                           " (left as it is)");
        EXPECT_EQ(fs::symlink_status(stage).type(), c.type);
        EXPECT_FALSE(fs::exists(out));
        fs::remove(stage);
    }
    EXPECT_EQ(test_support::read_text(dir.file("kept")), "k");
    // A regular file there is a stage a killed run left: the write replaces it.
    write_bytes(stage, {'o', 'l', 'd'});
    std::string why;
    EXPECT_TRUE(write_output_file(out.c_str(), "{}\n", 3, &why)) << why;
    EXPECT_EQ(test_support::read_text(out), "{}\n");
    EXPECT_FALSE(fs::exists(stage));
}

// A stage that its writer still holds open (another running program's
// recording, say) is no stage a killed run left: no other write of the
// same file removes it, the start of a run leaves it, and its writer puts
// it in place when done.
TEST(output_stage, a_stage_its_writer_holds_is_left_alone) {
    temp_dir dir;
    const std::string out = dir.file("rec.txt");
    const std::string stage = out + ".tmp-v1";
    output_stream recording;
    std::string why;
    ASSERT_TRUE(output_stream_open(&recording, out.c_str(), &why)) << why;
    fputs("c1:A:1\n", recording.file);
    fflush(recording.file);
    const std::string held = "the stage of another running program writing the same file";
    EXPECT_FALSE(write_output_file(out.c_str(), "{}\n", 3, &why));
    EXPECT_EQ(why, "'" + stage + "', the name it is written under until it is complete, is taken by " + held +
                       " (left as it is)");
    EXPECT_EQ(output_target_problem(out.c_str()), why);
    captured said = capture_output([&] {
        remove_stale_output_stage(out.c_str());
        const std::vector<uint8_t> data = {1, 2};
        EXPECT_FALSE(write_file_transaction(out.c_str(), data.data(), data.size(), persistence_savestate));
    });
    EXPECT_TRUE(contains(said.err, "its staging name is taken by " + held + ", which this program does not remove"))
        << said.err;
    EXPECT_TRUE(fs::exists(stage));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(output_stream_finish(&recording, &why)) << why;
    EXPECT_EQ(test_support::read_text(out), "c1:A:1\n");
    EXPECT_FALSE(fs::exists(stage));
}

// A link at an output written in place (a trace, the log) that is retargeted
// between the check of its name and the open, to the battery RAM file, never
// empties that file: what was opened is compared with the run's files before
// anything is emptied or written. The open is made to find the retargeted
// link every time: the writer runs in a child traced here, and the link is
// retargeted when the child enters the call that opens the output's name.
TEST(output_in_place, a_link_retargeted_before_the_open_never_empties_a_file_of_the_run) {
    temp_dir dir;
    const std::string battery = dir.file("Game.sav");
    const std::string other = dir.file("other.log");
    const std::string output = dir.file("out.log");
    const std::vector<uint8_t> saved = pattern_bytes(64, 3);
    write_bytes(battery, saved);
    fs::create_symlink(other, output);
    const pid_t child = fork();
    if (child == 0) {
        run_file kept;
        kept.what = "this run's battery RAM file";
        kept.name = battery;
        kept.use = file_use::replaced;
        keep_run_files({kept});
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        std::string why;
        FILE* file = open_output_in_place(output.c_str(), &why);
        if (file != nullptr) {
            fputs("trace line\n", file);
            fclose(file);
        }
        _exit(file == nullptr && why == "it is this run's battery RAM file '" + battery + "'" ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    bool retargeted = false;
    int deliver = 0;
    for (int stops = 0; stops < 200000; ++stops) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver))) != 0) {
            break;
        }
        if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
        deliver = WSTOPSIG(status) != (SIGTRAP | 0x80) ? WSTOPSIG(status) : 0;
        if (retargeted || deliver != 0) continue;
        __ptrace_syscall_info info {};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != SYS_openat) {
            continue;
        }
        char name[4096] = {};
        iovec local{name, sizeof name - 1};
        iovec remote{reinterpret_cast<void*>(info.entry.args[1]), sizeof name - 1};
        if (process_vm_readv(child, &local, 1, &remote, 1, 0) <= 0 || output != name) continue;
        fs::remove(output);
        fs::create_symlink(battery, output);
        retargeted = true;
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(retargeted) << "the output was never opened";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(read_bytes(battery), saved);
}
