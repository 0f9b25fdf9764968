// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The lock that keeps a second daemon from polling, as a supervisor sees it:
// the lock file anyone may read, and the second daemon's reason for waiting
// in its log even when that is no terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "process.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::eventually;
using test_support::mode_of;
using test_support::read_file;
using test_support::temp_dir;

TEST(InstanceLock, LockFileReadableByAll_WaitingLineReachesALogFile) {
    temp_dir dir;
    std::filesystem::create_directory(dir / "var");
    std::filesystem::create_directory(dir / "run");
    const std::string lock = dir / "run/cell_poller.lock";
    const std::string log = dir / "second.log";
    child_process first({CELL_POLLER_SHORT}, dir.path(), dir / "first.stderr", [] { umask(0); });
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "var/add_param.xml"); }, 5s));
    EXPECT_EQ(mode_of(lock), 0644U);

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

}  // namespace
