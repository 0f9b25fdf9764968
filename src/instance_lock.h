// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// One daemon per modem: two would interleave their commands on the one AT
// channel and replace each other's report half-written. The daemon holds an
// exclusive record lock on a lock file for its whole life; a second instance
// waits for it instead of polling.
//
// The lock file may sit in a directory others can write. It is never opened
// through a symbolic link, and only a regular file of the daemon's user, with
// one link and no group or other permission bits, is trusted: nobody else can
// then open it to hold a lock of their own on it. Anything else found at the
// path is removed and the file created afresh with O_EXCL; a directory, which
// cannot be removed, is moved aside (move_aside) where this user may.
#pragma once

#include <sys/stat.h>

// Takes the exclusive lock on the lock file at `path` (created 0600 if
// missing or untrusted) and keeps it until the process ends, however it ends.
// If another process holds it, says so once in debug mode ("waiting for
// <path>, held by process <pid>", flushed) and waits until it is free. If the
// file cannot be opened, trusted or locked, says so once in debug mode and
// returns without the lock: the daemon then runs unlocked rather than not at
// all.
void hold_instance_lock(bool debug_mode, const char* path);

enum class lock_attempt { held, busy, unavailable, refused };

// What try_instance_lock found at the lock's path.
struct lock_seen {
    struct stat found {};  // held, refused: the file (or what else is there)
    long holder = 0;       // busy: the holder's pid, 0 when it cannot be told
    bool created = false;  // held: made by this call (drop_created_lock_file removes it)
    int error = 0;         // unavailable: the errno that stopped it
};

// For a probe beside the daemon: takes the lock without waiting, prints
// nothing, and never removes, replaces or changes anything it did not make.
// Only a lock file is used: a regular, empty file with one link and no group
// or other bits, of any owner (a probe run as root uses the daemon user's
// file as it is). Nothing at the path: the file is made, 0600.
//   held:        the lock is taken and kept for the process's life
//   busy:        another process holds it (seen.holder)
//   unavailable: the file could not be opened, made or locked (seen.error)
//   refused:     something other than a lock file is there (seen.found)
lock_attempt try_instance_lock(const char* path, lock_seen& seen);

// Removes the lock file that try_instance_lock made, if the path still names
// it; the lock itself is kept until the process ends.
void drop_created_lock_file(const char* path);
