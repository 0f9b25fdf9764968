// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console.h"
#include "move_aside.h"

namespace {

// Nobody but the daemon's user may open it, so nobody else can hold a lock
// on it (a read lock needs no more than read permission).
constexpr mode_t LOCK_FILE_MODE = 0600;
constexpr int OPEN_FLAGS = O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
// Each EEXIST of the fresh create (another instance starting at the same
// moment, or a neighbour racing it) costs one; a few are plenty.
constexpr int OPEN_TRIES = 4;

// Held for the daemon's life: closing any descriptor of the file would drop
// the lock.
int lock_fd = -1;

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

// Only a file that nobody else can have made or opened: a regular file of
// this user with a single link (a hard link may be another file's name) and
// no group or other bits (an earlier version made it 0644).
bool trusted(const struct stat& st, uid_t uid) {
    return S_ISREG(st.st_mode) && st.st_uid == uid && st.st_nlink == 1 && (st.st_mode & 077) == 0;
}

// Errors of the open that say something unusable is at the path (a symbolic
// link under O_NOFOLLOW, a socket, a directory, a stranger's file), rather
// than that the directory or the system is wrong.
bool unusable_entry(int error) {
    return error == ELOOP || error == EACCES || error == EPERM || error == ENXIO ||
           error == ENODEV || error == EISDIR || error == ETXTBSY;
}

// The pid of the process holding a conflicting lock (with `writers_only`, a
// write lock), or 0 when it has gone in between (or holds an open file
// description lock).
long holder_of(int fd, bool writers_only = false) {
    flock holder = whole_file_write_lock();
    if (::fcntl(fd, F_GETLK, &holder) != 0 || holder.l_type == F_UNLCK ||
        (writers_only && holder.l_type != F_WRLCK)) {
        return 0;
    }
    return holder.l_pid > 0 ? static_cast<long>(holder.l_pid) : 0L;
}

// Opens the lock file, trusted, or returns -1 with the reason in `error`.
// What is not trusted is removed, after a look that it is still what was
// seen (another instance may have replaced it a moment ago), and created
// afresh with O_EXCL. With `foreign_holder`, another user's lock file (0600,
// one link) that a process holds a write lock on is left alone and that
// process's pid stored there: a probe run as root must not take the lock away
// from a daemon that runs as another user.
int open_trusted(const char* path, int& error, long* foreign_holder = nullptr) {
    const uid_t uid = ::geteuid();
    error = EEXIST;
    for (int attempt = 0; attempt < OPEN_TRIES; ++attempt) {
        struct stat seen {};
        bool opened = false;
        const int fd = ::open(path, OPEN_FLAGS, LOCK_FILE_MODE);
        if (fd != -1) {
            if (::fstat(fd, &seen) != 0) {
                error = errno;
                ::close(fd);
                return -1;
            }
            if (trusted(seen, uid)) {
                return fd;
            }
            // Another user's daemon: its own kind of file, write-locked.
            if (foreign_holder != nullptr && trusted(seen, seen.st_uid)) {
                *foreign_holder = holder_of(fd, true);
                if (*foreign_holder != 0) {
                    ::close(fd);
                    error = EAGAIN;
                    return -1;
                }
            }
            ::close(fd);
            opened = true;
        } else if (unusable_entry(errno)) {
            error = errno;
        } else {
            error = errno;
            return -1;
        }
        struct stat now {};
        if (::lstat(path, &now) != 0) {
            if (errno == ENOENT && opened) {
                continue;  // gone meanwhile: open again
            }
            if (errno != ENOENT) {
                error = errno;
            }
            return -1;
        }
        if (opened && (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino)) {
            continue;  // replaced meanwhile: look at the new one
        }
        if (trusted(now, uid)) {
            continue;  // another instance's, made a moment ago
        }
        // No neighbour can make a file root's: one found by a process that is
        // not root is a root daemon's lock, which must stay.
        if (now.st_uid == 0 && uid != 0) {
            error = EPERM;
            return -1;
        }
        if (::unlink(path) != 0 && errno != ENOENT) {
            error = errno;
            return -1;
        }
        const int fresh = ::open(path, OPEN_FLAGS | O_EXCL, LOCK_FILE_MODE);
        if (fresh != -1) {
            return fresh;
        }
        error = errno;
        if (error != EEXIST) {
            return -1;
        }
    }
    return -1;
}

bool busy(int error) {
    return error == EACCES || error == EAGAIN;
}

}  // namespace

namespace {

// Whether `path` still names the file open as `fd`. A probe removes the lock
// file it made when it ends: a daemon that waited on that file then holds a
// lock on a file nobody else will find.
bool still_named(int fd, const char* path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

void hold_instance_lock(bool debug_mode, const char* path) {
    for (int attempt = 0; attempt < OPEN_TRIES; ++attempt) {
        int error = 0;
        int fd = open_trusted(path, error);
        // A directory cannot be removed to make room for the lock file: it is
        // moved aside, its owner's data kept, where this user may rename it.
        if (fd == -1 && error == EISDIR && move_aside(path)) {
            fd = open_trusted(path, error);
        }
        if (fd == -1) {
            say_unlocked(debug_mode, path, error);
            return;
        }
        flock lock = whole_file_write_lock();
        if (::fcntl(fd, F_SETLK, &lock) != 0) {
            if (!busy(errno)) {
                say_unlocked(debug_mode, path, errno);
                ::close(fd);
                return;
            }
            if (debug_mode) {
                // The holder may have gone in between; its pid is then 0, and the
                // wait below returns at once.
                std::printf("waiting for %s, held by process %ld\n", path, holder_of(fd));
                // A supervisor's log should show why nothing else follows; a stdout
                // that nobody reads does not hold up the start either.
                flush_console();
            }
            while (::fcntl(fd, F_SETLKW, &lock) == -1) {
                if (errno != EINTR) {
                    say_unlocked(debug_mode, path, errno);
                    ::close(fd);
                    return;
                }
            }
        }
        if (still_named(fd, path)) {
            lock_fd = fd;
            return;
        }
        ::close(fd);
    }
    say_unlocked(debug_mode, path, EEXIST);
}

namespace {

// A lock file as the daemon makes it; any owner.
bool lock_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1 && (st.st_mode & 077) == 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file try_instance_lock made, while this process holds its lock.
struct stat created_file {};
bool made_lock_file = false;

}  // namespace

lock_attempt try_instance_lock(const char* path, lock_seen& seen) {
    seen = lock_seen{};
    for (int attempt = 0; attempt < OPEN_TRIES; ++attempt) {
        int fd = -1;
        seen.created = false;
        if (::lstat(path, &seen.found) != 0) {
            if (errno != ENOENT) {
                seen.error = errno;
                return lock_attempt::unavailable;
            }
            fd = ::open(path, OPEN_FLAGS | O_EXCL, LOCK_FILE_MODE);
            if (fd == -1) {
                if (errno == EEXIST) {
                    continue;  // made meanwhile: look at it
                }
                seen.error = errno;
                return lock_attempt::unavailable;
            }
            seen.created = true;
            if (::fstat(fd, &seen.found) != 0) {
                seen.error = errno;
                ::close(fd);
                ::unlink(path);
                return lock_attempt::unavailable;
            }
        } else {
            if (!lock_file(seen.found)) {
                return lock_attempt::refused;
            }
            // Never O_CREAT here, and O_NONBLOCK: whatever replaced the file
            // a moment ago is opened without waiting and then left alone.
            fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            if (fd == -1) {
                if (errno == ENOENT || errno == ELOOP) {
                    continue;  // gone or replaced meanwhile
                }
                seen.error = errno;
                return lock_attempt::unavailable;
            }
            struct stat now {};
            if (::fstat(fd, &now) != 0 || !same_file(now, seen.found) || !lock_file(now)) {
                ::close(fd);
                continue;
            }
        }
        flock lock = whole_file_write_lock();
        // Twice: a holder that ends between the refusal and the question
        // leaves a free lock, not a busy one.
        for (int tries = 0; tries < 2; ++tries) {
            if (::fcntl(fd, F_SETLK, &lock) == 0) {
                lock_fd = fd;
                created_file = seen.found;
                made_lock_file = seen.created;
                return lock_attempt::held;
            }
            if (!busy(errno)) {
                seen.error = errno;
                ::close(fd);
                return lock_attempt::unavailable;
            }
            seen.holder = holder_of(fd);
            if (seen.holder != 0) {
                break;
            }
        }
        // Made here but taken by another at once: that one's now.
        seen.created = false;
        ::close(fd);
        return lock_attempt::busy;
    }
    seen.error = EEXIST;
    return lock_attempt::unavailable;
}

void drop_created_lock_file(const char* path) {
    struct stat now {};
    if (made_lock_file && ::lstat(path, &now) == 0 && same_file(now, created_file)) {
        ::unlink(path);
    }
    made_lock_file = false;
}
