// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The daemon's standard streams: a debug trace into a pipe (read, abandoned
// by its reader, or never read), and descriptors 0-2 closed at exec.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "files.h"
#include "modem_sim_peer.h"
#include "oracles.h"
#include "run_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::count_of;
using test_support::eventually;
using test_support::modem_sim_process;
using test_support::NORMAL_MODEM;
using test_support::read_file;
using test_support::report_count;
using test_support::temp_dir;
using test_support::worked_report;
using test_support::WORKED_TRACE;

// A cycle without the device: the failed open, then the empty values.
const std::string NO_DEVICE_BLOCK =
    std::string(test_support::OPEN_FAILED) + test_support::EMPTY_TRACE;

// Whether `text` is `block` repeated, nothing else.
bool whole_blocks(const std::string& text, const std::string& block) {
    return text.size() % block.size() == 0 && count_of(text, block) == text.size() / block.size();
}

// Whatever the pipe holds now, without waiting.
std::string drain(int fd) {
    std::string out;
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) {
            return out;
        }
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
}

class DaemonStreams : public testing::Test {
  protected:
    temp_dir dir;
    std::string report = dir / "var/add_param.xml";
    std::string lock = dir / "run/cell_poller.lock";
    std::string err = dir / "stderr.txt";
    // The pipe given to the daemon as stdout; the test keeps the read end.
    std::array<int, 2> pipe_fds{-1, -1};

    void SetUp() override { test_support::make_run_dir(dir); }
    void TearDown() override {
        for (const int fd : pipe_fds) {
            if (fd != -1) {
                ::close(fd);
            }
        }
    }

    // The daemon in debug mode, its stdout the write end of a new pipe
    // (O_NONBLOCK on the test's read end only).
    std::unique_ptr<child_process> start_into_pipe() {
        if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2";
            return nullptr;
        }
        ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
        const int write_end = pipe_fds[1];
        auto daemon = std::make_unique<child_process>(
            std::vector<std::string>{CELL_POLLER_SHORT, "-d"}, dir.path(), err,
            [write_end] { ::dup2(write_end, STDOUT_FILENO); });
        ::close(pipe_fds[1]);
        pipe_fds[1] = -1;
        return daemon;
    }
};

TEST_F(DaemonStreams, PipeRead_EachCycleTraceArrivesBeforeItsReport) {
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    auto daemon = start_into_pipe();
    ASSERT_TRUE(daemon);
    // The trace goes out before the report of the same cycle: once a report
    // with counter c is on disk, the pipe holds the blocks of cycles 0..c.
    std::string out;
    long last = -1;
    for (int checks = 0; checks < 5; ++checks) {
        ASSERT_TRUE(eventually([&] { return report_count(report) > last; }, 5s));
        last = report_count(report);
        out += drain(pipe_fds[0]);
        EXPECT_GE(count_of(out, WORKED_TRACE), static_cast<std::size_t>(last) + 1)
            << "report " << last << " on disk, trace so far:\n"
            << out;
    }
    daemon->stop();
    out += drain(pipe_fds[0]);
    EXPECT_TRUE(whole_blocks(out, WORKED_TRACE)) << out;
    EXPECT_EQ(read_file(err), "");
}

TEST_F(DaemonStreams, PipeReaderGone_NoSigpipe_KeepsPollingAndReporting) {
    auto daemon = start_into_pipe();
    ASSERT_TRUE(daemon);
    ::close(pipe_fds[0]);
    pipe_fds[0] = -1;
    // Without a modem first: failed opens, far more trace than one buffer.
    const bool spun =
        eventually([&] { return !daemon->alive() || report_count(report) >= 200; }, 10s);
    ASSERT_TRUE(daemon->alive()) << "ended with wait status " << daemon->exit_status();
    ASSERT_TRUE(spun);
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    ASSERT_TRUE(eventually([&] { return sim.events("close") >= 3; }, 10s)) << sim.log();
    ASSERT_TRUE(
        eventually([&] { return read_file(report) == worked_report(report_count(report)); }, 5s));
    ASSERT_TRUE(daemon->alive()) << "ended with wait status " << daemon->exit_status();
    daemon->stop(SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(daemon->exit_status()));
    EXPECT_EQ(WTERMSIG(daemon->exit_status()), SIGTERM);
    EXPECT_EQ(read_file(err), "");
}

TEST_F(DaemonStreams, PipeNobodyReads_ReportsGoOn_TraceDroppedInWholeCycles) {
    // No modem: every cycle is a failed open and its trace, hundreds a second.
    auto daemon = start_into_pipe();
    ASSERT_TRUE(daemon);
    const int room = ::fcntl(pipe_fds[0], F_GETPIPE_SZ);
    ASSERT_GT(room, 0);
    // Full as far as a writer that waits for a free page of the pipe can tell.
    ASSERT_TRUE(eventually(
        [&] {
            int queued = 0;
            ::ioctl(pipe_fds[0], FIONREAD, &queued);
            return queued + 4096 >= room;
        },
        5s))
        << "the pipe never filled";
    const long full_at = report_count(report);
    EXPECT_TRUE(eventually([&] { return report_count(report) >= full_at + 100; }, 5s))
        << "the daemon stopped at report " << report_count(report) << ", the pipe full at "
        << full_at;
    ASSERT_TRUE(daemon->alive());
    // Read again, the trace comes back; what was dropped is whole cycles.
    std::string out = drain(pipe_fds[0]);
    ASSERT_TRUE(eventually(
        [&] {
            out += drain(pipe_fds[0]);
            return out.size() > 2 * static_cast<std::size_t>(room);
        },
        5s));
    daemon->stop();
    out += drain(pipe_fds[0]);
    EXPECT_TRUE(whole_blocks(out, NO_DEVICE_BLOCK)) << out.substr(0, 2000);
    EXPECT_LT(count_of(out, NO_DEVICE_BLOCK), static_cast<std::size_t>(report_count(report)))
        << "nothing was dropped";
    EXPECT_EQ(read_file(err), "");
}

// Standard streams a supervisor or a shell closed before exec.
struct closed_case {
    const char* name;
    std::vector<int> closed;
};

void PrintTo(const closed_case& c, std::ostream* os) {
    *os << c.name;
}

class DaemonClosedStreams : public DaemonStreams,
                            public testing::WithParamInterface<closed_case> {};

std::string link_of(const std::string& path) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(path, ec);
    return ec ? "" : target.string();
}

TEST_P(DaemonClosedStreams, OpenedOnDevNull_NoFileTakesTheirNumbers) {
    if (!std::string(CELL_POLLER_TEST_EMULATOR).empty()) {
        GTEST_SKIP() << "under an emulator, its own files may take descriptors 0-2 before "
                        "the daemon starts";
    }
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const std::vector<int> closed = GetParam().closed;
    child_process daemon({CELL_POLLER_SHORT, "-d"}, dir.path(), err, [closed] {
        for (const int fd : closed) {
            ::close(fd);
        }
    });
    const std::string device = std::filesystem::canonical(sim.link());
    const std::string proc = "/proc/" + std::to_string(daemon.pid()) + "/fd/";
    // What descriptors 0-2 lead to, sampled while the daemon polls.
    std::set<std::pair<int, std::string>> seen;
    ASSERT_TRUE(eventually(
        [&] {
            for (int fd = 0; fd < 3; ++fd) {
                seen.emplace(fd, link_of(proc + std::to_string(fd)));
            }
            return report_count(report) >= 3;
        },
        10s));
    ASSERT_TRUE(daemon.alive());
    for (const int fd : closed) {
        EXPECT_TRUE(seen.contains({fd, "/dev/null"})) << fd;
    }
    for (const auto& [fd, target] : seen) {
        // Whole names: /dev/pts/16 must not match the test's own /dev/pts/161.
        EXPECT_NE(target, device) << fd;
        EXPECT_NE(target, std::filesystem::weakly_canonical(lock).string()) << fd;
        // The report, its temporary file or a unique one beside it.
        EXPECT_FALSE(target.starts_with(std::filesystem::weakly_canonical(report).string()))
            << fd << " " << target;
    }
    EXPECT_EQ(std::filesystem::file_size(lock), 0U) << read_file(lock);
    EXPECT_EQ(read_file(report), worked_report(report_count(report)));
    for (const std::string& command : sim.command_texts()) {
        EXPECT_TRUE(command.starts_with("AT")) << command;
    }
    daemon.stop();
}

INSTANTIATE_TEST_SUITE_P(Exec, DaemonClosedStreams,
                         testing::Values(closed_case{"Stdin", {0}}, closed_case{"Stdout", {1}},
                                         closed_case{"Stderr", {2}},
                                         closed_case{"StdinAndStdout", {0, 1}},
                                         closed_case{"All", {0, 1, 2}}),
                         test_support::by_case_name{});

}  // namespace
