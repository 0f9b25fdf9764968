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

// Takes the exclusive lock on the lock file at `path` (created 0600 if
// missing or untrusted) and keeps it until the process ends, however it ends.
// If another process holds it, says so once in debug mode ("waiting for
// <path>, held by process <pid>", flushed) and waits until it is free. If the
// file cannot be opened, trusted or locked, says so once in debug mode and
// returns without the lock: the daemon then runs unlocked rather than not at
// all.
void hold_instance_lock(bool debug_mode, const char* path);

enum class lock_attempt { held, busy, unavailable };

// Same safe open and trust checks as hold_instance_lock, but never waits and
// prints nothing, and leaves alone another user's lock file (mode 0600) that
// a process holds a write lock on: that is another user's daemon. held: the lock is taken and kept
// for the process's life; busy: another process holds it (its pid in *holder when holder is not
// null); unavailable: the file could not be opened, trusted or locked.
lock_attempt try_instance_lock(const char* path, long* holder);
