// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr mode_t LOCK_FILE_MODE = 0644;

flock whole_file_write_lock() {
    flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

void say_unlocked(bool debug_mode, const char* path, int error) {
    if (debug_mode) {
        std::printf("running unlocked: cannot lock %s. errno=%d\n", path, error);
    }
}

}  // namespace

void hold_instance_lock(bool debug_mode, const char* path) {
    // Never closed: closing any descriptor of the file would drop the lock.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, LOCK_FILE_MODE);
    if (fd == -1) {
        say_unlocked(debug_mode, path, errno);
        return;
    }
    flock lock = whole_file_write_lock();
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
        // The descriptor is the lock, held for the process's life (above).
        // cppcheck-suppress resourceLeak
        return;
    }
    if (errno != EACCES && errno != EAGAIN) {
        say_unlocked(debug_mode, path, errno);
        ::close(fd);
        return;
    }
    if (debug_mode) {
        // The holder may have gone in between; its pid is then 0, and the
        // wait below returns at once.
        flock holder = whole_file_write_lock();
        ::fcntl(fd, F_GETLK, &holder);
        const long pid = holder.l_type == F_UNLCK ? 0L : static_cast<long>(holder.l_pid);
        std::printf("waiting for %s, held by process %ld\n", path, pid);
        // A supervisor's log should show why nothing else follows.
        std::fflush(stdout);
    }
    while (::fcntl(fd, F_SETLKW, &lock) == -1) {
        if (errno != EINTR) {
            say_unlocked(debug_mode, path, errno);
            ::close(fd);
            return;
        }
    }
}
