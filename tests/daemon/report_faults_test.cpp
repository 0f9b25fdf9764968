// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// A call that carries the report's owner and mode over fails once: the
// report of that cycle is not renamed into place (the old one stays, whole,
// with the integrator's owner and mode), its temporary file is removed, and
// the next cycle writes the report as before. strace makes the call fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "files.h"
#include "modem_sim_peer.h"
#include "oracles.h"
#include "run_dir.h"
#include "strace_runner.h"
#include "unprivileged.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::file_facts;
using test_support::modem_sim_process;
using test_support::NORMAL_MODEM;
using test_support::read_file;
using test_support::temp_dir;

constexpr uid_t FOREIGN_UID = 4321;
constexpr gid_t READERS_GID = 8765;

struct fault_case {
    const char* name;
    const char* call;
    const char* target;  // "report", "temp" (its descriptor) or "directory"
    const char* error;
    uid_t report_uid;  // another user's report makes the daemon look at its directory
};

void PrintTo(const fault_case& c, std::ostream* os) {
    *os << c.name;
}

class FailingCarryOver : public testing::TestWithParam<fault_case> {};

TEST_P(FailingCarryOver, ThatCycleNotRenamed_TempRemoved_OwnerAndModeKept) {
    const fault_case& c = GetParam();
    if (const std::string& why = test_support::strace_unusable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (!test_support::running_as_root()) {
        GTEST_SKIP() << "needs root, to give the report the integrator's owner";
    }
    temp_dir dir;
    test_support::make_run_dir(dir);  // var/ 0755, root's: the integrator's
    const std::string report = dir / "var/add_param.xml";
    const std::string temp = report + ".tmp";
    test_support::write_file(report, "old");
    ASSERT_EQ(::chown(report.c_str(), c.report_uid, READERS_GID), 0);
    ASSERT_EQ(::chmod(report.c_str(), 0640), 0);
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();

    // A leftover of a killed run: strace resolves a -P path that exists at
    // its start, and then matches it both as the daemon names it and
    // through a descriptor.
    test_support::write_file(temp, "");
    const std::string target = std::string(c.target) == "report" ? "var/add_param.xml"
                               : std::string(c.target) == "temp" ? "var/add_param.xml.tmp"
                                                                 : "var";
    const std::string log = dir / "strace.txt";
    // -P narrows both the calls shown and those counted to these paths; the
    // third such call is the third cycle's (counter 2).
    std::vector<std::string> argv = test_support::strace_into(
        log, {
                 "-qq",
                 "-e",
                 "trace=openat,newfstatat,fchown,fchmod,unlink,rename",
                 "-e",
                 std::string("inject=") + c.call + ":error=" + c.error + ":when=3",
                 "-P",
                 "var/add_param.xml.tmp",
                 "-P",
                 target,
             });
    argv.emplace_back(CELL_POLLER_SHORT);
    child_process traced(argv, dir.path(), dir / "stderr.txt");
    const auto watch = test_support::watch_report(
        report, 6, file_facts{true, 0640, c.report_uid, READERS_GID}, 15s);
    ::kill(-traced.pid(), SIGTERM);  // strace and the daemon
    traced.stop();

    EXPECT_EQ(watch.fault, "");
    // Each cycle's report was read but the third's, which was never there.
    std::vector<long> expected = {0, 1, 3, 4, 5, 6};
    ASSERT_GE(watch.counts.size(), 2U) << read_file(log);
    EXPECT_EQ(watch.counts, expected) << read_file(log);

    // The failed call, then its file's removal and no rename before the
    // next cycle's temporary file.
    const std::string trace = read_file(log);
    const std::size_t injected = trace.find("(INJECTED)");
    ASSERT_NE(injected, std::string::npos) << "the call never came:\n" << trace;
    std::istringstream after(trace.substr(injected));
    std::string line;
    std::getline(after, line);
    bool removed = false;
    while (std::getline(after, line) && line.find("openat(") == std::string::npos) {
        EXPECT_EQ(line.find("rename("), std::string::npos) << line;
        removed = removed || line.find("unlink(\"var/add_param.xml.tmp\")") != std::string::npos;
    }
    EXPECT_TRUE(removed) << trace.substr(injected, 600);
}

// The integrator's report is root's and of group READERS_GID, mode 0640:
// every cycle sets both on the new file. Another user's report in a
// directory only root writes is trusted after a look at the directory.
INSTANTIATE_TEST_SUITE_P(
    Calls, FailingCarryOver,
    testing::Values(fault_case{"LstatEio", "newfstatat", "report", "EIO", 0},
                    fault_case{"LstatEnomem", "newfstatat", "report", "ENOMEM", 0},
                    fault_case{"LstatEacces", "newfstatat", "report", "EACCES", 0},
                    fault_case{"FchownEperm", "fchown", "temp", "EPERM", 0},
                    fault_case{"FchownEio", "fchown", "temp", "EIO", 0},
                    fault_case{"FchmodEio", "fchmod", "temp", "EIO", 0},
                    fault_case{"FchmodErofs", "fchmod", "temp", "EROFS", 0},
                    fault_case{"DirectoryLookEio", "newfstatat", "directory", "EIO", FOREIGN_UID},
                    fault_case{"DirectoryLookEacces", "newfstatat", "directory", "EACCES",
                               FOREIGN_UID}),
    test_support::by_case_name{});

}  // namespace
