// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// A call that carries the report's owner and mode over fails once: the
// report of that cycle is not renamed into place (the old one stays, whole,
// with the integrator's owner and mode), its temporary file is removed, and
// the next cycle writes the report as before. And the move of a directory
// found at the report's path meeting a kernel or file system without
// RENAME_NOREPLACE, a name already taken, or a failure. strace makes the
// call fail.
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

// The move of a directory at the report's path, its renameat2 failing the
// first time: without RENAME_NOREPLACE it is moved after a look that the
// name is free, a name taken costs another, and a failure leaves that
// cycle's report out and the next cycle moves it.
struct move_fault_case {
    const char* name;
    const char* error;
    long first_report;  // the counter of the first report that goes in
    bool looked;        // moved by rename(2) after a look that the name is free
};

void PrintTo(const move_fault_case& c, std::ostream* os) {
    *os << c.name;
}

class FailingMoveAside : public testing::TestWithParam<move_fault_case> {};

TEST_P(FailingMoveAside, DirectoryMovedOnceWithItsContent_ReportGoesIn) {
    const move_fault_case& c = GetParam();
    if (const std::string& why = test_support::strace_unusable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    temp_dir dir;
    test_support::make_run_dir(dir);
    const std::string report = dir / "var/add_param.xml";
    std::filesystem::create_directory(report);
    test_support::write_file(report + "/kept", "kept");
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const std::string log = dir / "strace.txt";
    std::vector<std::string> argv = test_support::strace_into(
        log, {"-qq", "-e", "trace=renameat2,rename,newfstatat", "-e",
              std::string("inject=renameat2:error=") + c.error + ":when=1"});
    argv.emplace_back(CELL_POLLER_SHORT);
    child_process traced(argv, dir.path(), dir / "stderr.txt");
    const bool regular =
        test_support::eventually([&] { return test_support::facts_of(report).regular; }, 10s);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The daemon's own new report, every cycle.
    const auto watch = test_support::watch_report(
        report, 5, file_facts{true, 0600U & ~mask, ::geteuid(), ::getegid()}, 15s);
    ::kill(-traced.pid(), SIGTERM);  // strace and the daemon
    traced.stop();
    const std::string trace = read_file(log);
    ASSERT_TRUE(regular) << trace;

    EXPECT_EQ(watch.fault, "");
    ASSERT_FALSE(watch.counts.empty()) << trace;
    EXPECT_EQ(watch.counts.front(), c.first_report) << trace;
    EXPECT_EQ(watch.counts.back() - watch.counts.front() + 1,
              static_cast<long>(watch.counts.size()));
    const std::vector<std::string> moved = test_support::moved_beside(report);
    ASSERT_EQ(moved.size(), 1U) << trace;
    EXPECT_EQ(read_file(moved.front() + "/kept"), "kept");

    const std::size_t injected = trace.find("(INJECTED)");
    ASSERT_NE(injected, std::string::npos) << "the call never came:\n" << trace;
    const std::string after = trace.substr(injected);
    const std::string to =
        "\"var/" + std::filesystem::path(moved.front()).filename().string() + "\"";
    if (c.looked) {
        EXPECT_NE(after.find(to + ", 0x"), std::string::npos) << after.substr(0, 800);
        EXPECT_NE(after.find("AT_SYMLINK_NOFOLLOW) = -1 ENOENT"), std::string::npos)
            << after.substr(0, 800);
        EXPECT_NE(after.find("rename(\"var/add_param.xml\", " + to + ") = 0"), std::string::npos)
            << after.substr(0, 800);
    } else {
        EXPECT_NE(after.find("renameat2(AT_FDCWD, \"var/add_param.xml\", AT_FDCWD, " + to +
                             ", RENAME_NOREPLACE) = 0"),
                  std::string::npos)
            << after.substr(0, 800);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingMoveAside,
    // The file system (EINVAL) or the kernel (ENOSYS) without RENAME_NOREPLACE.
    testing::Values(move_fault_case{"NoreplaceEinval", "EINVAL", 0, true},
                    move_fault_case{"NoreplaceEnosys", "ENOSYS", 0, true},
                    move_fault_case{"NameTaken", "EEXIST", 0, false},
                    move_fault_case{"MoveEio", "EIO", 1, false}),
    test_support::by_case_name{});

}  // namespace
