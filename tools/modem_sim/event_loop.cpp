// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "event_loop.h"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace modem_sim {

// Merges three sources of events into one blocking wait: stop signals, inotify events on watched
// paths, and descriptors the caller passes in. The stop signals must be blocked before the
// signalfd is read, or their default action would still end the process. wait() polls its own two
// descriptors ahead of the caller's, drains the signals, then drains the inotify queue through
// take_opens_closes(), which calls the handler. poll_quietly() only looks, and leaves the queue to
// a later wait() or take_opens_closes().
event_loop::event_loop(const log_writer& log, open_close_handler on_open_close)
    : log_(log), on_open_close_(std::move(on_open_close)) {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaddset(&set, sig);
    }
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        throw fatal_error(EXIT_RUNTIME, errno_text("sigprocmask"));
    }
    signal_fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_fd_ < 0) {
        throw fatal_error(EXIT_RUNTIME, errno_text("signalfd"));
    }
    ::signal(SIGPIPE, SIG_IGN);
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) {
        throw fatal_error(EXIT_RUNTIME, errno_text("inotify_init1"));
    }
}

// The blocked signals and the ignored SIGPIPE stay as the constructor set them.
event_loop::~event_loop() {
    if (inotify_fd_ >= 0) {
        ::close(inotify_fd_);
    }
    ::close(signal_fd_);
}

int event_loop::watch(const std::string& path) const {
    return ::inotify_add_watch(inotify_fd_, path.c_str(), IN_OPEN | IN_CLOSE);
}

// Events already queued for the watch still reach the handler. The removal itself queues
// IN_IGNORED, which arrives there with open, close and overflow all false.
void event_loop::unwatch(int watch) const {
    ::inotify_rm_watch(inotify_fd_, watch);
}

std::optional<time_point> event_loop::wait(std::span<pollfd> fds,
                                           std::optional<clock_type::duration> timeout) {
    // The signals and the opens and closes first, then the caller's, in one ppoll().
    std::vector<pollfd> all{{signal_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    all.insert(all.end(), fds.begin(), fds.end());
    timespec ts{};
    if (timeout) {
        // A negative timeout becomes 0, as ppoll() rejects a negative timespec. 1500 ms gives
        // tv_sec 1 and tv_nsec 500000000.
        const auto ns = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout).count());
        ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    if (::ppoll(all.data(), all.size(), timeout ? &ts : nullptr, nullptr) < 0) {
        // On this path the revents in `fds` are left as the caller had them.
        if (errno == EINTR) {
            return std::nullopt;
        }
        throw fatal_error(EXIT_RUNTIME, errno_text("ppoll"));
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        fds[i].revents = all[i + 2].revents;
    }
    const time_point now = clock_type::now();
    if ((all[0].revents & POLLIN) != 0) {
        signalfd_siginfo si{};
        // The descriptor is non-blocking, so the loop ends once no signal is pending; two
        // different signals give two log lines.
        while (::read(signal_fd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
            log_.event(now, std::string("signal ") + ::strsignal(static_cast<int>(si.ssi_signo)));
            stopped_ = true;
        }
    }
    // Opens and closes before the caller's descriptors, so that bytes read next are counted to
    // the right open.
    take_opens_closes(now);
    return now;
}

void event_loop::take_opens_closes(time_point now) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
        if (n <= 0) {
            return;
        }
        auto at = [&buf](ssize_t off) { return reinterpret_cast<const inotify_event*>(buf + off); };
        for (ssize_t off = 0; off < n;) {
            const inotify_event* ev = at(off);
            // An event is followed by `len` bytes of name, so the step to the next one varies.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            open_close oc;
            oc.watch = ev->wd;
            oc.open = (ev->mask & IN_OPEN) != 0;
            oc.close = (ev->mask & IN_CLOSE) != 0;
            oc.overflow = (ev->mask & IN_Q_OVERFLOW) != 0;
            // Looks ahead from the next event to the end of this read only. For a close and then
            // an open of the same watch, the close is reported with open_follows true.
            for (ssize_t later = off; later < n && !oc.open_follows;) {
                const inotify_event* next = at(later);
                later += static_cast<ssize_t>(sizeof(inotify_event) + next->len);
                oc.open_follows = next->wd == ev->wd && (next->mask & IN_OPEN) != 0;
            }
            on_open_close_(now, oc);
        }
    }
}

int event_loop::poll_quietly(std::span<pollfd> fds, std::chrono::milliseconds timeout,
                             bool& opens_closes) {
    // The signalfd is left out, so a stop signal does not end this wait; it stays pending for
    // wait().
    std::vector<pollfd> all{{inotify_fd_, POLLIN, 0}};
    all.insert(all.end(), fds.begin(), fds.end());
    const int ready = ::poll(all.data(), all.size(), static_cast<int>(timeout.count()));
    for (std::size_t i = 0; i < fds.size(); ++i) {
        fds[i].revents = all[i + 1].revents;
    }
    opens_closes = ready > 0 && (all[0].revents & POLLIN) != 0;
    return ready;
}

}  // namespace modem_sim
