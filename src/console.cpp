// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// stdout's buffer in debug mode: static, so that the C library allocates none.
std::array<char, CONSOLE_BUFFER_SIZE> console_buffer{};

// A terminal takes a write only in part when its room is smaller than the
// text, and POLLOUT says only that some room is left. On a terminal stdout is
// a description of the daemon's own, non-blocking, and written from
// console_buffer here: what it did not take waits in `unsent` and goes first
// next time, so that the terminal still shows whole cycles.
bool own_terminal = false;
// Where the C library keeps stdout's first pending byte in console_buffer
// (glibc at its start, musl a few bytes in).
std::size_t pending_at = 0;
std::array<char, CONSOLE_BUFFER_SIZE> unsent{};
std::size_t unsent_length = 0;

// Finds pending_at with one byte that is never written; false if the stream
// does not keep it in console_buffer.
bool locate_pending() {
    const bool put = std::fputc('\n', stdout) != EOF && __fpending(stdout) == 1;
    const void* const at = std::memchr(console_buffer.data(), '\n', console_buffer.size());
    __fpurge(stdout);
    if (!put || at == nullptr) {
        return false;
    }
    pending_at = static_cast<std::size_t>(static_cast<const char*>(at) - console_buffer.data());
    console_buffer[pending_at] = '\0';
    return true;
}

// When stdout is a terminal, puts a description of the daemon's own in its
// place, opened anew with O_NONBLOCK: the one inherited is shared with the
// parent, whose flags stay alone. /dev/tty and /dev/ptmx are left as they are:
// opened again they give another terminal, or a new one. Where that cannot be
// done, stdout stays as it was and is written as any other kind.
void take_terminal() {
    struct stat inherited {};
    if (::isatty(STDOUT_FILENO) == 0 || ::fstat(STDOUT_FILENO, &inherited) != 0) {
        return;
    }
    constexpr unsigned aux_major = 5;
    if (major(inherited.st_rdev) == aux_major &&
        (minor(inherited.st_rdev) == 0 || minor(inherited.st_rdev) == 2)) {
        return;
    }
    const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        return;
    }
    struct stat own {};
    if (::fstat(fd, &own) == 0 && S_ISCHR(own.st_mode) && own.st_rdev == inherited.st_rdev &&
        locate_pending() && ::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO) {
        own_terminal = true;
    }
    ::close(fd);
}

// Writes `text` to the terminal; true when it took all. What it did not take
// is kept in `unsent` (`text` may lie there).
bool send_to_terminal(const char* text, std::size_t length) {
    const ssize_t n = ::write(STDOUT_FILENO, text, length);
    if (n < 0) {
        return false;  // nothing taken: EAGAIN drops this text, EIO (hung up) every one
    }
    const auto sent = static_cast<std::size_t>(n);
    unsent_length = length - sent;
    std::memmove(unsent.data(), text + sent, unsent_length);
    return unsent_length == 0;
}

void write_to_terminal() {
    if (unsent_length > 0 && !send_to_terminal(unsent.data(), unsent_length)) {
        return;
    }
    const std::size_t length = __fpending(stdout);
    if (length > 0 && pending_at + length <= console_buffer.size()) {
        send_to_terminal(console_buffer.data() + pending_at, length);
    }
}

}  // namespace

void open_standard_streams() {
    // One call for the three: a descriptor that is not open gives POLLNVAL.
    std::array<pollfd, 3> streams{
        {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}}};
    if (::poll(streams.data(), streams.size(), 0) < 0) {
        return;
    }
    for (const pollfd& stream : streams) {
        if ((stream.revents & POLLNVAL) == 0) {
            continue;
        }
        // The lower ones are open by now, so the lowest free number is this one.
        const int fd = ::open("/dev/null", stream.fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (fd != stream.fd && fd != -1) {
            ::close(fd);
        }
    }
}

void start_console() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // Fully buffered on every kind of stdout: a terminal's line buffering
    // would write each line on its own, and past the buffer's end the C
    // library writes by itself, waiting for room.
    std::setvbuf(stdout, console_buffer.data(), _IOFBF, console_buffer.size());
    take_terminal();
}

void flush_console() {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    const bool room = ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0;
    if (own_terminal) {
        if (room) {
            write_to_terminal();
        }
        __fpurge(stdout);
    } else if (room) {
        // A write that fails (EPIPE, EAGAIN, EIO) drops the text as well. A
        // pipe with room takes up to PIPE_BUF bytes at once, whole.
        std::fflush(stdout);
    } else {
        __fpurge(stdout);
    }
    std::clearerr(stdout);
}
