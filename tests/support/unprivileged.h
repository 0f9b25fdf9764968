// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Root and an unprivileged local user (nobody:nogroup) side by side: whether
// the tests run as root, a body run in a child as nobody, a record lock held
// by another process, a file's owner and mode, and an OpenWrt-like layout
// where the report's directory is world-writable and sticky (/var is /tmp,
// 1777) and the lock's world-writable (/var/run, 0777). What needs root says
// so by returning false or -1; the test decides to skip.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "files.h"

namespace test_support {

inline constexpr uid_t NOBODY_UID = 65534;
inline constexpr gid_t NOGROUP_GID = 65534;

inline bool running_as_root() {
    return ::geteuid() == 0;
}

// In a forked child: gives up root for good, as nobody:nogroup. False if not.
inline bool become_nobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(NOGROUP_GID) == 0 && ::setuid(NOBODY_UID) == 0;
}

// Runs `body` in a forked child, as nobody when `as_nobody`; its exit status
// (0..255), 126 when it could not become nobody, -1 when it did not exit.
inline int run_in_child(const std::function<int()>& body, bool as_nobody) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (as_nobody && !become_nobody()) {
            ::_exit(126);
        }
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// `dir` as the router has it: enterable by everyone, "var" 1777, "run" 0777.
inline void make_router_layout(const temp_dir& dir) {
    std::filesystem::create_directory(dir / "var");
    std::filesystem::create_directory(dir / "run");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "var").c_str(), 01777);
    ::chmod((dir / "run").c_str(), 0777);
}

// A process holding an fcntl record lock (F_RDLCK or F_WRLCK) on `path`,
// opened read-only for a read lock, until the object goes.
class held_lock {
  public:
    held_lock(const std::string& path, short type, bool as_nobody) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            char ok = 'n';
            if (!as_nobody || become_nobody()) {
                const int fd = ::open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
                flock lock{};
                lock.l_type = type;
                lock.l_whence = SEEK_SET;
                if (fd != -1 && ::fcntl(fd, F_SETLK, &lock) == 0) {
                    ok = 'y';
                }
            }
            (void)!::write(ready[1], &ok, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char ok = 'n';
        held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~held_lock() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;

    bool held() const { return held_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace test_support
