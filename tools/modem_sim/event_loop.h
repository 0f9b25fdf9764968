// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The one loop the simulator and the recorder run on: the stop signals, the opens and closes
// of the ptys they present (inotify), and the descriptors of the moment, in one ppoll(), so
// that each event is handled whole before the next is looked at.
#pragma once

#include <poll.h>

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "sim_support.h"

namespace modem_sim {

// One open or close of a watched path, or an overflow of the queue they come in.
struct open_close {
    int watch = -1;             // as watch() returned it; -1 with `overflow`
    bool open = false;          // IN_OPEN
    bool close = false;         // IN_CLOSE (either kind)
    bool overflow = false;      // IN_Q_OVERFLOW: some were lost
    bool open_follows = false;  // a later one of the same read is an open of `watch`
};

class event_loop {
  public:
    using open_close_handler = std::function<void(time_point, const open_close&)>;

    // Blocks SIGTERM, SIGINT, SIGHUP and SIGQUIT, so that they are seen between two events
    // rather than in the middle of one and every one of them cleans up alike, and ignores
    // SIGPIPE, as a peer that goes away must not end us. `on_open_close` gets every open and
    // close of a watched path. fatal_error (EXIT_RUNTIME) if a descriptor cannot be made.
    event_loop(const log_writer& log, open_close_handler on_open_close);
    ~event_loop();
    event_loop(const event_loop&) = delete;
    event_loop& operator=(const event_loop&) = delete;

    // Reports opens and closes of `path` by others from now on; its watch descriptor, or -1
    // with errno set.
    int watch(const std::string& path) const;
    void unwatch(int watch) const;

    // Waits until one of `fds` is ready, a signal or an open or close comes, or `timeout`
    // (none: no limit) has passed; sets their revents. Then logs each stop signal (stopped()
    // is true from then on) and hands the opens and closes queued to the handler, before the
    // caller looks at `fds`. When it woke, or nothing if interrupted before anything was seen.
    std::optional<time_point> wait(std::span<pollfd> fds,
                                   std::optional<clock_type::duration> timeout);

    // Hands the opens and closes queued now to the handler, in order.
    void take_opens_closes(time_point now);

    // Waits up to `timeout` for `fds` or an open or close, without taking either: the count
    // of ready descriptors as poll() gives it, and whether opens or closes are waiting.
    int poll_quietly(std::span<pollfd> fds, std::chrono::milliseconds timeout, bool& opens_closes);

    bool stopped() const { return stopped_; }

  private:
    const log_writer& log_;
    open_close_handler on_open_close_;
    int signal_fd_ = -1;
    int inotify_fd_ = -1;
    bool stopped_ = false;
};

}  // namespace modem_sim
