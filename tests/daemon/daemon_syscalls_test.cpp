// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// What the daemon does with the modem device, as the kernel sees it: each
// command in one write, the size of every read, the settle before it, the
// watchdog's timer, who closes the descriptor, the terminal settings, and the
// trace before the report. The short-pause builds run under strace against
// modem_sim.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "files.h"
#include "modem_sim_peer.h"
#include "run_dir.h"
#include "strace_runner.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::eventually;
using test_support::modem_sim_process;
using test_support::NORMAL_MODEM;
using test_support::read_file;
using test_support::temp_dir;

using calls = std::vector<std::string>;

// The calls of each poll that concern the device: from the open that returns
// descriptor F to the next open that returns F again (another file, or the
// next poll). Calls on F, timers, sleeps and signals are kept, and the
// writes on stdout as one "stdout"; F becomes "fd", read data, addresses and
// successful read counts are left out; of the terminal calls only a change
// of settings is kept (TCSETS: at once, unread input kept), as the C library
// may read them more than once.
std::vector<calls> device_calls(const std::string& trace, const std::string& device) {
    static const std::regex open_call(R"re(^open(at)?\((AT_FDCWD, )?"([^"]*)".*\)\s+= (-?\d+))re");
    static const std::regex fd_call(R"re(^(read|write|close)\((\d+)(.*)\)\s+= (.*)$)re");
    static const std::regex set_terminal(R"re(^ioctl\((\d+), (\S+ or )?(TCSETS\w*), )re");
    static const std::regex read_args(R"re(^, .*, (\d+)$)re");
    static const std::regex alarm_call(R"re(^alarm\((\d+)\))re");
    static const std::regex timer_call(
        R"re(^setitimer\(ITIMER_REAL, \{it_interval=\{tv_sec=0, tv_usec=0\}, it_value=\{tv_sec=(\d+), tv_usec=0\}\})re");
    static const std::regex sleep_call(
        R"re(^(clock_)?nanosleep\((CLOCK_REALTIME, 0, )?(\{[^}]*\}))re");
    static const std::regex signal_line(R"re(^--- (SIG[A-Z]+) )re");
    // "-1 EBADF (Bad file descriptor)" and "? ERESTARTSYS (...)" keep their first two words.
    static const std::regex result_words(R"re(^(\S+ \S+) \(.*$)re");

    std::vector<calls> polls;
    std::string fd;
    std::istringstream in(trace);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, open_call)) {
            if (m[3] == device && m[4] != "-1") {
                polls.emplace_back();
                fd = m[4];
            } else if (m[4] == fd) {
                fd.clear();
            }
            continue;
        }
        if (fd.empty()) {
            continue;
        }
        if (std::regex_search(line, m, fd_call)) {
            if (m[1] == "write" && m[2] == "1") {
                if (polls.back().empty() || polls.back().back() != "stdout") {
                    polls.back().push_back("stdout");
                }
                continue;
            }
            if (m[2] != fd) {
                continue;
            }
            std::string result = std::regex_replace(m[4].str(), result_words, "$1");
            std::string args = m[3];
            std::smatch r;
            if (m[1] == "read" && std::regex_match(args, r, read_args)) {
                args = ", ..., " + r[1].str();
                if (result[0] != '-' && result[0] != '?') {
                    result = "n";
                }
            }
            std::string call = m[1].str();
            call.append("(fd").append(args).append(") = ").append(result);
            polls.back().push_back(std::move(call));
        } else if (std::regex_search(line, m, set_terminal)) {
            if (m[1] == fd) {
                polls.back().push_back("ioctl(fd, " + m[3].str() + ")");
            }
        } else if (std::regex_search(line, m, alarm_call) ||
                   std::regex_search(line, m, timer_call)) {
            polls.back().push_back("alarm(" + m[1].str() + ")");
        } else if (std::regex_search(line, m, sleep_call)) {
            polls.back().push_back("sleep " + m[3].str());
        } else if (std::regex_search(line, m, signal_line)) {
            polls.back().push_back("--- " + m[1].str());
        }
    }
    return polls;
}

const std::string SETTLE = "sleep {tv_sec=0, tv_nsec=100000000}";

// One command in one write of all its bytes, the settle, one read of at most
// `most` bytes.
calls exchange(const std::string& command, std::size_t length, std::size_t most) {
    const std::string n = std::to_string(length);
    return {"write(fd, \"" + command + "\", " + n + ") = " + n, SETTLE,
            "read(fd, ..., " + std::to_string(most) + ") = n"};
}

calls operator+(calls a, const calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const calls QUERIES = exchange("AT+CGREG?\\r", 10, 8192) + exchange("AT^HFREQINFO?\\r", 14, 8191) +
                      exchange("AT^HCSQ?\\r", 9, 8191);
// Disarm, close, then the trace on stdout, before the report.
const calls END_OF_GOOD_POLL = {"alarm(0)", "close(fd) = 0", "stdout"};
// The watchdog's handler closes the descriptor under the waiting read, which
// fails when restarted; nothing touches the device after that.
const calls TIMED_OUT_QUERY = {"write(fd, \"AT+CGREG?\\r\", 10) = 10",
                               SETTLE,
                               "read(fd, ..., 8192) = ? ERESTARTSYS",
                               "--- SIGALRM",
                               "close(fd) = 0",
                               "read(fd, ..., 8192) = -1 EBADF",
                               "stdout"};

struct traced_case {
    const char* name;
    const char* binary;
    const char* terminal;  // modem_sim's terminal statement
    calls raw_first;       // right after the watchdog, in the first poll only
};

void PrintTo(const traced_case& c, std::ostream* os) {
    *os << c.name;
}

class DaemonSyscalls : public testing::TestWithParam<traced_case> {};

TEST_P(DaemonSyscalls, OneWritePerCommand_ReadSizes_WatchdogAndItsClose) {
    const traced_case& c = GetParam();
    if (const std::string& why = test_support::strace_unusable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    temp_dir dir;
    test_support::make_run_dir(dir);
    // Two good polls, then a modem that takes the command and never answers.
    modem_sim_process sim(dir, std::string(c.terminal) + "phase good opens=2\n" + NORMAL_MODEM +
                                   "phase mute\n  when * silent\n");
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const std::string trace = dir / "trace.txt";
    const std::string report = dir / "var/add_param.xml";
    {
        const std::string traced_calls =
            "trace=?open,openat,read,write,close,ioctl,?alarm,?setitimer,"
            "?clock_nanosleep,?nanosleep";
        std::vector<std::string> argv = test_support::strace_into(
            trace, {"-qq", "-s", "64", "-e", traced_calls, "-e", "signal=SIGALRM"});
        argv.insert(argv.end(), {c.binary, "-d"});
        child_process traced(argv, dir.path(), dir / "stderr.txt");
        // The third cycle's report follows the watchdog's expiry.
        const bool reported = eventually(
            [&] { return read_file(report).find("<cnt>2</cnt>") != std::string::npos; }, 15s);
        // strace and the daemon share a process group of their own.
        ::kill(-traced.pid(), SIGTERM);
        ASSERT_TRUE(reported) << read_file(trace);
    }
    const std::vector<calls> polls = device_calls(read_file(trace), "appvcom1");
    ASSERT_GE(polls.size(), 3U) << read_file(trace);
    EXPECT_EQ(polls[0], calls{"alarm(5)"} + c.raw_first + exchange("AT^CURC=1\\r", 10, 65536) +
                            QUERIES + END_OF_GOOD_POLL);
    EXPECT_EQ(polls[1], calls{"alarm(5)"} + QUERIES + END_OF_GOOD_POLL);
    EXPECT_EQ(polls[2], calls{"alarm(5)"} + TIMED_OUT_QUERY);
}

// The raw build changes a USB serial port's cooked settings once; they stay.
INSTANTIATE_TEST_SUITE_P(Builds, DaemonSyscalls,
                         testing::Values(traced_case{"Default", CELL_POLLER_SHORT, "", {}},
                                         traced_case{"RawOnCookedPort",
                                                     CELL_POLLER_RAW,
                                                     "terminal cooked\n",
                                                     {"ioctl(fd, TCSETS)"}}),
                         test_support::by_case_name{});

}  // namespace
