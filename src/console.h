// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The standard streams: descriptors 0-2 held at start, and debug mode's
// stdout, which never holds up a cycle.
#pragma once

#include <limits.h>

#include <cstddef>

// The most text that stdout keeps before it is written: one cycle's, at
// once. A pipe with room takes this much in one write without waiting, and
// another process's writes do not come in between.
inline constexpr std::size_t CONSOLE_BUFFER_SIZE = PIPE_BUF;

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open (read
// for 0, write for 1 and 2), so that no file the daemon opens later takes
// one of their numbers and gets what is meant for a stream. Call first,
// before anything else is opened; one poll(2), and an open per closed
// descriptor. Where that fails, the descriptors stay as they were.
void open_standard_streams();

// Debug mode: ignores SIGPIPE (a trace write to a reader that went away then
// fails; the cycle goes on) and gives stdout a static buffer of
// CONSOLE_BUFFER_SIZE bytes that only flush_console writes out. When stdout
// is a terminal, descriptor 1 becomes a description of the daemon's own of
// that terminal, non-blocking (opened through /proc/self/fd/1; an isatty,
// two fstat, an open, a dup2 and a close, once). Call once, before anything
// is printed.
void start_console();

// Writes what stdout holds in one write(2) when the descriptor can take it
// now (one poll(2) first), and otherwise drops it: a stdout that nobody reads
// never stops the cycle, and a cycle's text reaches it whole or not at all.
// A pipe or FIFO with room takes the text whole without waiting; a terminal,
// written without waiting, may take only part of it: the rest goes out first
// at the next flush with room (a second write then), and that flush's own
// text only once the rest is out. The file status flags of the description
// stdout inherited, which it shares with the parent, are left alone.
void flush_console();
