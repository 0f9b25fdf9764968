// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The daemon's standard streams: a debug trace into a pipe (read, abandoned
// by its reader, or never read), into a FIFO or a terminal that nobody reads
// or whose output is stopped, and descriptors 0-2 closed at exec.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <regex>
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

// A stdout other than a pipe that nobody reads for a while. Without a modem
// the daemon spins through failed opens, hundreds of cycles a second, far
// more trace than any of these holds; the cycle never stops, and once read
// again the trace comes back in whole cycles.
enum class unread_kind {
    fifo,              // a FIFO whose reader does not read
    terminal,          // a pseudo-terminal whose other end nobody reads
    stopped_terminal,  // a pseudo-terminal whose output is stopped (^S, tcflow TCOOFF)
};

struct unread_case {
    const char* name;
    unread_kind kind;
};

void PrintTo(const unread_case& c, std::ostream* os) {
    *os << c.name;
}

class DaemonUnreadStdout : public DaemonStreams, public testing::WithParamInterface<unread_case> {};

TEST_P(DaemonUnreadStdout, ReportsGoOn_TraceComesBackInWholeCycles) {
    const unread_kind kind = GetParam().kind;
    const std::string fifo = dir / "trace.fifo";
    std::function<void()> before_exec;
    if (kind == unread_kind::fifo) {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The read end first, so that the daemon's open does not wait.
        pipe_fds[0] = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_NE(pipe_fds[0], -1);
        before_exec = [fifo] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            ::dup2(fd, STDOUT_FILENO);
            ::close(fd);
        };
    } else if (kind == unread_kind::stopped_terminal) {
        before_exec = [] { ::tcflow(STDOUT_FILENO, TCOOFF); };
    } else {
        // Output as a terminal has it by default: each LF sent as CR LF.
        before_exec = [] {
            termios settings{};
            ::tcgetattr(STDOUT_FILENO, &settings);
            settings.c_oflag |= OPOST | ONLCR;
            ::tcsetattr(STDOUT_FILENO, TCSANOW, &settings);
        };
    }
    child_process daemon({CELL_POLLER_SHORT, "-d"}, dir.path(), err, before_exec);

    // A FIFO holds 64 KiB, a pseudo-terminal about as much; 1500 cycles of
    // trace are some 250 KB.
    ASSERT_TRUE(eventually([&] { return report_count(report) >= 1500; }, 20s))
        << "the daemon stopped at report " << report_count(report);
    const long unread_at = report_count(report);
    EXPECT_TRUE(eventually([&] { return report_count(report) >= unread_at + 100; }, 5s))
        << "the daemon stopped at report " << report_count(report);
    ASSERT_TRUE(daemon.alive()) << "ended with wait status " << daemon.exit_status();

    // Read again (output started again), the trace comes back.
    if (kind == unread_kind::stopped_terminal) {
        const std::string terminal = "/proc/" + std::to_string(daemon.pid()) + "/fd/1";
        const int fd = ::open(terminal.c_str(), O_WRONLY | O_NOCTTY);
        ASSERT_NE(fd, -1) << terminal;
        EXPECT_EQ(::tcflow(fd, TCOON), 0);
        ::close(fd);
    }
    std::string out;
    const auto read_some = [&] {
        if (kind == unread_kind::fifo) {
            out += drain(pipe_fds[0]);
        } else {
            out = daemon.drain(20ms);
        }
    };
    EXPECT_TRUE(eventually(
        [&] {
            read_some();
            return out.size() > 150'000;
        },
        10s))
        << out.size() << " bytes of trace";
    daemon.stop();
    read_some();
    std::string block = NO_DEVICE_BLOCK;
    if (kind == unread_kind::terminal) {
        block = std::regex_replace(block, std::regex("\n"), "\r\n");
    }
    EXPECT_TRUE(whole_blocks(out, block)) << out.substr(0, 2000);
    EXPECT_LT(count_of(out, block), static_cast<std::size_t>(report_count(report)))
        << "nothing was dropped";
    EXPECT_EQ(read_file(err), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DaemonUnreadStdout,
                         testing::Values(unread_case{"Fifo", unread_kind::fifo},
                                         unread_case{"Terminal", unread_kind::terminal},
                                         unread_case{"StoppedTerminal",
                                                     unread_kind::stopped_terminal}),
                         test_support::by_case_name{});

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
