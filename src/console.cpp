// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace {

// stdout's buffer in debug mode: static, so that the C library allocates none.
std::array<char, CONSOLE_BUFFER_SIZE> console_buffer{};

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
}

void flush_console() {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0) {
        // A write that fails (EPIPE, EAGAIN, EIO) drops the text as well.
        std::fflush(stdout);
    } else {
        __fpurge(stdout);
    }
    std::clearerr(stdout);
}
