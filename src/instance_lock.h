// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// One daemon per modem: two would interleave their commands on the one AT
// channel and replace each other's report half-written. The daemon holds an
// exclusive record lock on a lock file for its whole life; a second instance
// waits for it instead of polling.
#pragma once

// Takes the exclusive lock on the file at `path` (created 0644 if missing)
// and keeps it until the process ends, however it ends. If another process
// holds it, says so once in debug mode ("waiting for <path>, held by process
// <pid>", flushed) and waits until it is free. If the file cannot be opened or
// locked for another reason, says so once in debug mode and returns without
// the lock: the daemon then runs unlocked rather than not at all.
void hold_instance_lock(bool debug_mode, const char* path);
