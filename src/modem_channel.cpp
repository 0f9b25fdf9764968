// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "modem_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <initializer_list>

std::array<char, REG_BUF_SIZE> reg_buf{};
std::array<char, FREQ_BUF_SIZE> freq_buf{};
std::array<char, SIGNAL_BUF_SIZE> signal_buf{};

namespace {

// The running poll's descriptor, read by the handler; -1 whenever no poll
// uses the device, so that a stray SIGALRM between polls closes nothing (the
// next descriptor opened, the report's, would get the old number).
std::atomic<int> modem_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "shared with a signal handler");

bool init_pending = true;

constexpr int MODEM_OPEN_FLAGS = O_RDWR | O_NOCTTY | O_DSYNC;

// Always lasts the full settle time: a signal only interrupts one nanosleep,
// and the next one sleeps what was left.
void settle() {
    timespec left{0, COMMAND_SETTLE_USEC * 1000};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

enum class read_outcome { done, timed_out };

// The daemon's: nothing to tell, nothing more to send. Every call of it
// compiles to nothing.
struct no_observer {
    static constexpr bool opened(int /*fd*/) { return true; }
    static constexpr void written(std::string_view /*command*/) {}
    static constexpr void read_returned(const char* /*buf*/, ssize_t /*n*/) {}
    static constexpr std::size_t extra_count() { return 0; }
    static constexpr std::string_view extra_command(std::size_t /*index*/) { return {}; }
    static constexpr std::span<char> extra_reply() { return {}; }
};

// Sends one command and takes one read of its reply. With `terminate`, the
// reply becomes a text: NUL after the bytes read, or the empty text when the
// read failed. Only EBADF, the mark of the watchdog, ends the poll.
template <class Observer>
read_outcome exchange(Observer& observer, int fd, std::string_view command, char* buf,
                      std::size_t most, bool terminate) {
    // A short or failed write shows up in the read that follows.
    (void)!::write(fd, command.data(), command.size());
    observer.written(command);
    settle();
    const ssize_t n = ::read(fd, buf, most);
    observer.read_returned(buf, n);
    if (n >= 0) {
        if (terminate) {
            buf[n] = '\0';
        }
        return read_outcome::done;
    }
    const bool closed_by_watchdog = errno == EBADF;
    if (terminate) {
        buf[0] = '\0';
    }
    return closed_by_watchdog ? read_outcome::timed_out : read_outcome::done;
}

poll_status fail_poll(poll_status status) {
    modem_fd.store(-1, std::memory_order_relaxed);
    reg_buf[0] = '\0';
    freq_buf[0] = '\0';
    signal_buf[0] = '\0';
    init_pending = true;
    return status;
}

// A USB modem's serial port starts with the kernel's cooked defaults: lines,
// CR turned into LF, echo. Makes it a raw byte channel, touching the settings
// only when they differ, and leaves the speed and anything that is not a
// terminal alone.
void make_raw(int fd) {
    termios current{};
    if (tcgetattr(fd, &current) != 0) {
        return;
    }
    termios wanted = current;
    cfmakeraw(&wanted);
    wanted.c_cflag |= CREAD | CLOCAL;
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
    if (wanted.c_iflag != current.c_iflag || wanted.c_oflag != current.c_oflag ||
        wanted.c_cflag != current.c_cflag || wanted.c_lflag != current.c_lflag ||
        wanted.c_cc[VMIN] != current.c_cc[VMIN] || wanted.c_cc[VTIME] != current.c_cc[VTIME]) {
        tcsetattr(fd, TCSANOW, &wanted);
    }
}

}  // namespace

void on_watchdog_alarm(int /*signal_number*/) {
    const int saved_errno = errno;
    ::close(modem_fd.load(std::memory_order_relaxed));
    errno = saved_errno;
}

void install_watchdog() {
    // A timer and a signal mask survive exec: an inherited alarm must not
    // fire into the first poll, and a parent that blocked SIGALRM (or
    // SIGTERM) must not leave the watchdog (or every stop) without effect.
    alarm(0);
    struct sigaction action {};
    action.sa_handler = on_watchdog_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    // A parent that ignored these (nohup, a shell's background job, a
    // supervisor's own set-up) must not keep a stop from ending the daemon.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int stopping : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaction(stopping, &fallback, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

template <class Observer>
poll_status observed_poll(Observer& observer, bool debug_mode, const char* device,
                          bool make_terminal_raw, unsigned watchdog_seconds) {
    const int fd = ::open(device, MODEM_OPEN_FLAGS);
    modem_fd.store(fd, std::memory_order_relaxed);
    if (fd == -1) {
        const int open_errno = errno;
        if (debug_mode) {
            std::printf("open(\"%s\", ...) failed. errno=%d\n", device, open_errno);
        }
        return fail_poll(POLL_OPEN_FAILED);
    }
    if (!observer.opened(fd)) {
        modem_fd.store(-1, std::memory_order_relaxed);
        ::close(fd);
        return fail_poll(POLL_OPEN_FAILED);
    }

    // Guards the whole exchange, not each command; the open is not guarded.
    alarm(watchdog_seconds);
    if (make_terminal_raw) {
        make_raw(fd);
    }

    if (init_pending && exchange(observer, fd, CMD_INIT, reg_buf.data(), INIT_READ_SIZE, false) ==
                            read_outcome::timed_out) {
        return fail_poll(POLL_TIMEOUT);
    }
    if (exchange(observer, fd, CMD_REGISTRATION, reg_buf.data(), REG_READ_SIZE, true) ==
            read_outcome::timed_out ||
        exchange(observer, fd, CMD_FREQUENCY, freq_buf.data(), FREQ_READ_SIZE, true) ==
            read_outcome::timed_out ||
        exchange(observer, fd, CMD_SIGNAL, signal_buf.data(), SIGNAL_READ_SIZE, true) ==
            read_outcome::timed_out) {
        // The handler has closed the descriptor and the one-shot timer is spent.
        return fail_poll(POLL_TIMEOUT);
    }
    for (std::size_t i = 0; i < observer.extra_count(); ++i) {
        const std::span<char> reply = observer.extra_reply();
        if (exchange(observer, fd, observer.extra_command(i), reply.data(), reply.size() - 1,
                     true) == read_outcome::timed_out) {
            return fail_poll(POLL_TIMEOUT);
        }
    }

    alarm(0);
    modem_fd.store(-1, std::memory_order_relaxed);
    ::close(fd);
    init_pending = false;
    return POLL_OK;
}

}  // namespace

poll_status poll_modem(bool debug_mode, const char* device, bool make_terminal_raw,
                       unsigned watchdog_seconds) {
    no_observer none;
    return observed_poll(none, debug_mode, device, make_terminal_raw, watchdog_seconds);
}

poll_status poll_modem(poll_observer& observer, bool debug_mode, const char* device,
                       bool make_terminal_raw, unsigned watchdog_seconds) {
    return observed_poll(observer, debug_mode, device, make_terminal_raw, watchdog_seconds);
}

bool modem_init_pending() {
    return init_pending;
}
