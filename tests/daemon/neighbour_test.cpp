// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The daemon beside a neighbour: an unprivileged user on a router whose
// report directory is world-writable and sticky and whose lock directory is
// world-writable, who plants something before the daemon starts. Whatever
// was planted, the daemon polls every cycle and replaces the report every
// cycle, whole, with the owner and mode that nobody else chose, across a
// restart; and nothing is created where a link points.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "files.h"
#include "modem_sim_peer.h"
#include "oracles.h"
#include "unprivileged.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::file_facts;
using test_support::held_lock;
using test_support::modem_sim_process;
using test_support::moved_beside;
using test_support::NOBODY_UID;
using test_support::NOGROUP_GID;
using test_support::NORMAL_MODEM;
using test_support::read_file;
using test_support::temp_dir;

constexpr gid_t READERS_GID = 8765;   // a group the integrator lets read the report
constexpr uid_t STRANGER_UID = 4321;  // another user on the router, and their group

struct planted {
    const temp_dir& dir;
    std::string lock;
    std::string report;
    std::unique_ptr<held_lock> holder;
};

bool make_file(const std::string& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    return fd != -1 && ::fchmod(fd, mode) == 0 && ::close(fd) == 0;
}

// Runs `body` as nobody with no umask; true if it succeeded.
bool as_nobody(const std::function<bool()>& body) {
    return test_support::run_in_child(
               [&] {
                   ::umask(0);
                   return body() ? 0 : 1;
               },
               true) == 0;
}

struct neighbour_case {
    const char* name;
    // The neighbour's (or the integrator's) doing before the daemon starts;
    // false if it failed.
    bool (*plant)(planted& p);
    bool daemon_nobody;  // the daemon runs as nobody instead of root
    file_facts report;   // the report the daemon writes, every cycle
    // The path ("lock" or "report") where the neighbour made a directory,
    // which the daemon moves aside once, the neighbour's file in it kept.
    const char* moved = nullptr;
};

void PrintTo(const neighbour_case& c, std::ostream* os) {
    *os << c.name;
}

// A directory of the neighbour's at `path`, holding a file of theirs.
bool make_directory_with_file(const std::string& path) {
    return as_nobody([&] {
        return ::mkdir(path.c_str(), 0777) == 0 && make_file(path + "/kept", 0644) && [&] {
            test_support::write_file(path + "/kept", "the neighbour's");
            return true;
        }();
    });
}

class NextToANeighbour : public testing::TestWithParam<neighbour_case> {};

TEST_P(NextToANeighbour, PollsAndReplacesReportEveryCycle_AcrossARestart) {
    if (!test_support::running_as_root()) {
        GTEST_SKIP() << "needs root, to act as nobody beside it";
    }
    const neighbour_case& c = GetParam();
    if (c.daemon_nobody && !as_nobody([] { return ::access(CELL_POLLER_SHORT, X_OK) == 0; })) {
        GTEST_SKIP() << "nobody cannot run " << CELL_POLLER_SHORT
                     << ": a directory above the build is closed to others";
    }
    temp_dir dir;
    test_support::make_router_layout(dir);
    std::filesystem::create_directory(dir / "etc");  // only root writes there
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    // The device is root's; on a router it would be the daemon's.
    ASSERT_EQ(::chmod(sim.link().c_str(), 0666), 0);
    planted p{dir, dir / "run/cell_poller.lock", dir / "var/add_param.xml", nullptr};
    ASSERT_TRUE(c.plant(p)) << "the set-up failed";
    if (p.holder) {
        ASSERT_TRUE(p.holder->held()) << "the neighbour could not take its lock";
    }

    for (int run = 0; run < 2; ++run) {
        child_process daemon({CELL_POLLER_SHORT, "-d"}, dir.path(), dir / "stderr.txt", [&c] {
            if (c.daemon_nobody && !test_support::become_nobody()) {
                ::_exit(125);
            }
        });
        // Not read while it is the neighbour's directory.
        ASSERT_TRUE(
            test_support::eventually([&] { return test_support::facts_of(p.report).regular; }, 5s))
            << "no report, run " << run << ": " << daemon.drain();
        const auto watch = test_support::watch_report(p.report, 4, c.report, 10s);
        EXPECT_EQ(watch.fault, "") << "run " << run;
        ASSERT_FALSE(watch.counts.empty()) << "no report, run " << run << ": " << daemon.drain();
        // Every cycle's report was read: none was skipped.
        EXPECT_EQ(watch.counts.back() - watch.counts.front() + 1,
                  static_cast<long>(watch.counts.size()))
            << "run " << run;
        EXPECT_GE(watch.counts.back(), 4) << "run " << run;
        // Every poll got the modem's values.
        const std::string trace = daemon.drain();
        EXPECT_EQ(test_support::count_of(trace, "rssi='-76'\n"),
                  test_support::count_of(trace, "rssi='"))
            << trace;
        EXPECT_EQ(daemon.output().find("waiting for"), std::string::npos) << daemon.output();
        EXPECT_EQ(daemon.output().find("unlocked"), std::string::npos) << daemon.output();
        daemon.stop();
        EXPECT_EQ(read_file(dir / "stderr.txt"), "");

        EXPECT_FALSE(std::filesystem::exists(dir / "etc/nologin")) << "a link was followed";
        const auto lock = test_support::facts_of(p.lock);
        EXPECT_TRUE(lock.regular);
        EXPECT_EQ(lock.mode, 0600U);
        EXPECT_EQ(lock.uid, c.daemon_nobody ? NOBODY_UID : 0U);
        // Neither the lock nor the report is the neighbour's to open now.
        if (!c.daemon_nobody) {
            EXPECT_FALSE(as_nobody([&] { return ::open(p.lock.c_str(), O_RDONLY) != -1; }));
            EXPECT_FALSE(as_nobody([&] { return ::open(p.report.c_str(), O_WRONLY) != -1; }));
        }
        // A kill in a cycle may leave one unique temporary name, no more.
        std::size_t unique = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "var")) {
            if (entry.path().filename().string().starts_with("add_param.xml.tmp.")) {
                ++unique;
            }
        }
        EXPECT_LE(unique, 1U);
        if (c.moved != nullptr) {
            const std::string path = std::string(c.moved) == "lock" ? p.lock : p.report;
            const std::vector<std::string> moved = moved_beside(path);
            ASSERT_EQ(moved.size(), 1U) << "run " << run;
            const auto kept = test_support::facts_of(moved.front() + "/kept");
            EXPECT_TRUE(kept.regular && kept.uid == NOBODY_UID) << moved.front();
            EXPECT_EQ(read_file(moved.front() + "/kept"), "the neighbour's");
        }
    }
}

const file_facts DAEMONS_OWN{true, 0600, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Plants, NextToANeighbour,
    testing::Values(
        // An earlier version's lock file is 0644: the neighbour opens it and
        // holds a read lock, which the next start would have waited for.
        neighbour_case{"ReadLockOnTheLockFile",
                       [](planted& p) {
                           if (!make_file(p.lock, 0644)) {
                               return false;
                           }
                           p.holder = std::make_unique<held_lock>(p.lock, F_RDLCK, true);
                           return true;
                       },
                       false, DAEMONS_OWN},
        neighbour_case{"SymlinkAtTheLockPath",
                       [](planted& p) {
                           const std::string target = p.dir / "etc/nologin";
                           return as_nobody(
                               [&] { return ::symlink(target.c_str(), p.lock.c_str()) == 0; });
                       },
                       false, DAEMONS_OWN},
        // Made before the daemon's first write, to be kept as the neighbour's.
        neighbour_case{
            "ReportPrecreated0666",
            [](planted& p) { return as_nobody([&] { return make_file(p.report, 0666); }); }, false,
            DAEMONS_OWN},
        neighbour_case{"DirectoryAtTheTemporaryName",
                       [](planted& p) {
                           const std::string temp = p.report + ".tmp";
                           return as_nobody([&] { return ::mkdir(temp.c_str(), 0777) == 0; });
                       },
                       false, DAEMONS_OWN},
        // Before the daemon's first report, or its first start: a directory,
        // which no rename replaces and no unlink removes.
        neighbour_case{"DirectoryAtTheReportPath",
                       [](planted& p) { return make_directory_with_file(p.report); }, false,
                       DAEMONS_OWN, "report"},
        neighbour_case{"DirectoryAtTheLockPath",
                       [](planted& p) { return make_directory_with_file(p.lock); }, false,
                       DAEMONS_OWN, "lock"},
        // The integrator's chown and chmod, in a directory only root writes:
        // kept, as before.
        neighbour_case{"IntegratorsReportInRootOnlyDirectory",
                       [](planted& p) {
                           return ::chmod((p.dir / "var").c_str(), 0755) == 0 &&
                                  make_file(p.report, 0640) &&
                                  ::chown(p.report.c_str(), 0, READERS_GID) == 0;
                       },
                       false, file_facts{true, 0640, 0, READERS_GID}},
        // A daemon that is not root keeps the mode of a report the integrator
        // gave a group it is not in, but may not give the file away: it
        // becomes the daemon's, as before.
        neighbour_case{"DaemonNotRoot_IntegratorsGroupNotItsOwn",
                       [](planted& p) {
                           const std::string var = p.dir / "var";
                           const std::string run = p.dir / "run";
                           return ::chown(var.c_str(), NOBODY_UID, NOGROUP_GID) == 0 &&
                                  ::chmod(var.c_str(), 0755) == 0 &&
                                  ::chown(run.c_str(), NOBODY_UID, NOGROUP_GID) == 0 &&
                                  ::chmod(run.c_str(), 0700) == 0 && make_file(p.report, 0640) &&
                                  ::chown(p.report.c_str(), NOBODY_UID, READERS_GID) == 0;
                       },
                       true, file_facts{true, 0640, NOBODY_UID, NOGROUP_GID}}),
    test_support::by_case_name{});

// Another user's directory at the report's or the lock's path, in a sticky
// directory, where a daemon that is not root may not move it: that daemon
// goes on as before, polling every cycle without that report or that lock,
// and leaves the directory as it is.
struct immovable_case {
    const char* name;
    bool at_lock;
};

void PrintTo(const immovable_case& c, std::ostream* os) {
    *os << c.name;
}

class StrangersDirectory : public testing::TestWithParam<immovable_case> {};

TEST_P(StrangersDirectory, DaemonNotRoot_LeavesItAndPollsOn) {
    if (!test_support::running_as_root()) {
        GTEST_SKIP() << "needs root, to act as nobody beside another user";
    }
    if (!as_nobody([] { return ::access(CELL_POLLER_SHORT, X_OK) == 0; })) {
        GTEST_SKIP() << "nobody cannot run " << CELL_POLLER_SHORT;
    }
    const immovable_case& c = GetParam();
    temp_dir dir;
    test_support::make_router_layout(dir);
    ASSERT_EQ(::chmod((dir / "run").c_str(), 01777), 0);
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    ASSERT_EQ(::chmod(sim.link().c_str(), 0666), 0);
    const std::string path = c.at_lock ? dir / "run/cell_poller.lock" : dir / "var/add_param.xml";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    test_support::write_file(path + "/kept", "the stranger's");
    ASSERT_EQ(::chown(path.c_str(), STRANGER_UID, STRANGER_UID), 0);

    child_process daemon({CELL_POLLER_SHORT, "-d"}, dir.path(), dir / "stderr.txt", [] {
        if (!test_support::become_nobody()) {
            ::_exit(125);
        }
    });
    EXPECT_TRUE(daemon.wait_for_output(
        [](const std::string& out) { return test_support::count_of(out, "rssi='-76'\n") >= 3; },
        10s))
        << daemon.output();
    const std::string report = dir / "var/add_param.xml";
    if (c.at_lock) {
        EXPECT_TRUE(daemon.output().starts_with(
            "running unlocked: cannot lock run/cell_poller.lock. errno="))
            << daemon.output();
        EXPECT_TRUE(test_support::facts_of(report).regular);
    } else {
        EXPECT_EQ(daemon.output().find("unlocked"), std::string::npos) << daemon.output();
    }
    daemon.stop();
    EXPECT_EQ(read_file(dir / "stderr.txt"), "");
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(read_file(path + "/kept"), "the stranger's");
    EXPECT_TRUE(moved_beside(path).empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, StrangersDirectory,
                         testing::Values(immovable_case{"AtTheReportPath", false},
                                         immovable_case{"AtTheLockPath", true}),
                         [](const testing::TestParamInfo<immovable_case>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
