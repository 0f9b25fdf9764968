// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The lock that keeps a second daemon from polling, as a supervisor sees it:
// the lock file only the daemon's user may open, and the second daemon's
// reason for waiting in its log even when that is no terminal. And what a
// neighbour may have put at the lock's path beforehand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "case_name.h"
#include "child_process.h"
#include "files.h"
#include "instance_lock.h"
#include "run_dir.h"
#include "unprivileged.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::eventually;
using test_support::mode_of;
using test_support::read_file;
using test_support::temp_dir;

TEST(InstanceLock, LockFileTheDaemonsAlone_WaitingLineReachesALogFile) {
    temp_dir dir;
    test_support::make_run_dir(dir);
    const std::string lock = dir / "run/cell_poller.lock";
    const std::string log = dir / "second.log";
    child_process first({CELL_POLLER_SHORT}, dir.path(), dir / "first.stderr", [] { umask(0); });
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "var/add_param.xml"); }, 5s));
    // Even with no umask: nobody else may open it and hold a lock on it.
    EXPECT_EQ(mode_of(lock), 0600U);

    // stdout is a file here, fully buffered: the line must be flushed.
    child_process second({CELL_POLLER_SHORT, "-d"}, dir.path(), dir / "second.stderr", [&log] {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::close(fd);
    });
    const std::string waiting =
        "waiting for run/cell_poller.lock, held by process " + std::to_string(first.pid()) + "\n";
    EXPECT_TRUE(eventually([&] { return read_file(log) == waiting; }, 3s)) << read_file(log);
}

// What may be at the lock's path when a probe starts, on the router's
// layout (the lock's directory 0777), and what trying the lock then gives:
// only a lock file is used, as it is, and anything else is left alone.
struct planted_case {
    const char* name;
    // Puts something at `lock`; may start a process holding a lock on it.
    void (*plant)(const temp_dir& dir, const std::string& lock,
                  std::unique_ptr<test_support::held_lock>& holder);
    bool caller_nobody;  // the probe's user: nobody instead of root
    lock_attempt expected;
};

void PrintTo(const planted_case& c, std::ostream* os) {
    *os << c.name;
}

// Runs `body` as nobody, with no umask; fails the test unless it succeeds.
void as_nobody(const std::function<bool()>& body) {
    EXPECT_EQ(test_support::run_in_child(
                  [&] {
                      ::umask(0);
                      return body() ? 0 : 1;
                  },
                  true),
              0)
        << "the neighbour's set-up failed";
}

bool make_file(const std::string& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    return fd != -1 && ::fchmod(fd, mode) == 0 && ::close(fd) == 0;
}

class PlantedAtLockPath : public testing::TestWithParam<planted_case> {};

TEST_P(PlantedAtLockPath, LockFileUsedAsFound_NothingElseTouched) {
    if (!test_support::running_as_root()) {
        GTEST_SKIP() << "needs root, to act as nobody beside it";
    }
    const planted_case& c = GetParam();
    temp_dir dir;
    test_support::make_router_layout(dir);
    std::filesystem::create_directory(dir / "etc");  // only root writes there
    const std::string lock = dir / "run/cell_poller.lock";
    std::unique_ptr<test_support::held_lock> holder;
    c.plant(dir, lock, holder);
    if (holder) {
        ASSERT_TRUE(holder->held()) << "the planted lock was not taken";
    }
    struct stat before {};
    const bool existed = ::lstat(lock.c_str(), &before) == 0;

    const pid_t expected_holder = holder ? holder->pid() : 0;
    const int result = test_support::run_in_child(
        [&] {
            lock_seen seen;
            const lock_attempt got = try_instance_lock(lock.c_str(), seen);
            if (got == lock_attempt::busy && seen.holder != expected_holder) {
                return 9;
            }
            return static_cast<int>(got);
        },
        c.caller_nobody);
    ASSERT_NE(result, 9) << "busy, but another holder's pid";
    EXPECT_EQ(result, static_cast<int>(c.expected));

    EXPECT_FALSE(std::filesystem::exists(dir / "etc/nologin")) << "a link was followed";
    if (c.expected == lock_attempt::held) {
        // Made 0600 by the caller, or the lock file found, with its owner.
        const auto facts = test_support::facts_of(lock);
        EXPECT_TRUE(facts.regular);
        EXPECT_EQ(facts.mode, 0600U) << std::oct << facts.mode;
        EXPECT_EQ(facts.uid, existed           ? before.st_uid
                             : c.caller_nobody ? test_support::NOBODY_UID
                                               : 0U);
    }
    // What was planted is never replaced nor changed: a lock file another
    // instance holds would no longer keep others out, and anything else is
    // not the probe's.
    struct stat after {};
    if (existed) {
        ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PlantedAtLockPath,
    testing::Values(
        planted_case{
            "Nothing",
            [](const temp_dir&, const std::string&, std::unique_ptr<test_support::held_lock>&) {},
            false, lock_attempt::held},
        planted_case{"EarlierVersionsFile0644_ReadLockedByNobody",
                     [](const temp_dir&, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>& holder) {
                         ASSERT_TRUE(make_file(lock, 0644));
                         holder = std::make_unique<test_support::held_lock>(lock, F_RDLCK, true);
                     },
                     false, lock_attempt::refused},
        planted_case{"NobodysFile0666",
                     [](const temp_dir&, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>&) {
                         as_nobody([&] { return make_file(lock, 0666); });
                     },
                     false, lock_attempt::refused},
        planted_case{"SymlinkIntoRootOnlyDirectory",
                     [](const temp_dir& dir, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>&) {
                         as_nobody([&] {
                             return ::symlink((dir / "etc/nologin").c_str(), lock.c_str()) == 0;
                         });
                     },
                     false, lock_attempt::refused},
        planted_case{"HardLinkToAnotherRootFile",
                     [](const temp_dir& dir, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>&) {
                         ASSERT_TRUE(make_file(dir / "etc/other", 0600));
                         ASSERT_EQ(::link((dir / "etc/other").c_str(), lock.c_str()), 0);
                     },
                     false, lock_attempt::refused},
        planted_case{"FifoByNobody",
                     [](const temp_dir&, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>&) {
                         as_nobody([&] { return ::mkfifo(lock.c_str(), 0666) == 0; });
                     },
                     false, lock_attempt::refused},
        planted_case{"AnotherInstanceHoldsIt",
                     [](const temp_dir&, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>& holder) {
                         ASSERT_TRUE(make_file(lock, 0600));
                         holder = std::make_unique<test_support::held_lock>(lock, F_WRLCK, false);
                     },
                     false, lock_attempt::busy},
        // A daemon running as another user: a probe run as root leaves its
        // lock alone and names it, rather than polling beside it.
        planted_case{"OtherUsersDaemonHoldsIt",
                     [](const temp_dir&, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>& holder) {
                         as_nobody([&] { return make_file(lock, 0600); });
                         holder = std::make_unique<test_support::held_lock>(lock, F_WRLCK, true);
                     },
                     false, lock_attempt::busy},
        planted_case{"DirectoryByNobody",
                     [](const temp_dir&, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>&) {
                         as_nobody([&] { return ::mkdir(lock.c_str(), 0777) == 0; });
                     },
                     false, lock_attempt::refused},
        planted_case{
            "NoDirectory",
            [](const temp_dir& dir, const std::string&, std::unique_ptr<test_support::held_lock>&) {
                std::filesystem::remove(dir / "run");
            },
            false, lock_attempt::unavailable},
        // A stranger's file in a sticky directory, met by a probe that is not root.
        planted_case{"NonRootDaemon_StrangersFileInStickyDirectory",
                     [](const temp_dir& dir, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>&) {
                         ::chmod((dir / "run").c_str(), 01777);
                         ASSERT_TRUE(make_file(lock, 0644));
                         ASSERT_EQ(::chown(lock.c_str(), 4321, 4321), 0);
                     },
                     true, lock_attempt::refused},
        // A root daemon's lock file in the router's world-writable directory,
        // met by a probe that is not root: it cannot open it.
        planted_case{"NonRootDaemon_RootDaemonsLockFile",
                     [](const temp_dir&, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>& holder) {
                         ASSERT_TRUE(make_file(lock, 0600));
                         holder = std::make_unique<test_support::held_lock>(lock, F_WRLCK, false);
                     },
                     true, lock_attempt::unavailable},
        // A daemon's lock file that nobody holds now, met by a probe run as
        // root: used as it is, and still nobody's afterwards.
        planted_case{"OtherUsersLockFile_Free",
                     [](const temp_dir&, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>&) {
                         as_nobody([&] { return make_file(lock, 0600); });
                     },
                     false, lock_attempt::held},
        // A file of the right owner and mode that holds something: not a lock
        // file (a slip of --lock naming a document).
        planted_case{"RegularFileWithContent",
                     [](const temp_dir&, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>&) {
                         ASSERT_TRUE(make_file(lock, 0600));
                         test_support::write_file(lock, "keep me\n");
                     },
                     false, lock_attempt::refused},
        planted_case{"CharacterDeviceNode",
                     [](const temp_dir&, const std::string& lock,
                        std::unique_ptr<test_support::held_lock>&) {
                         ASSERT_EQ(::mknod(lock.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
                     },
                     false, lock_attempt::refused},
        planted_case{
            "NonRootDaemon_Nothing",
            [](const temp_dir&, const std::string&, std::unique_ptr<test_support::held_lock>&) {},
            true, lock_attempt::held}),
    test_support::by_case_name{});

}  // namespace
