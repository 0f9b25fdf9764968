// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "simulator.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "escape.h"
#include "event_loop.h"
#include "pty_device.h"
#include "schedule.h"

namespace modem_sim {
namespace {

using std::chrono::milliseconds;

// Bytes without a CR are not a command; a modem would discard them too.
constexpr std::size_t MAX_COMMAND_BYTES = 64UL * 1024;
// Output the reader leaves unread is capped rather than hoarded.
constexpr std::size_t MAX_QUEUED_OUTPUT = 4UL * 1024 * 1024;
// How long to keep a master that reports hangup out of poll(), so that it cannot spin.
constexpr milliseconds HUP_RETRY{5};
// Commands answered while a cooked terminal echoes, per open (or spell closed), before the
// answers stop: more than any poll sends, few enough to end an echo loop within milliseconds.
constexpr int MAX_ECHOED_COMMANDS = 32;

class simulator {
  public:
    // `ready_fd` gets modem_sim's pid and a newline once the device first exists, and is
    // closed then.
    simulator(const scenario& sc, std::string link, const log_writer& log, time_point start,
              int ready_fd)
        : sc_(sc),
          link_(std::move(link)),
          log_(log),
          start_(start),
          ready_fd_(ready_fd),
          schedule_(sc, log),
          loop_(log, [this](time_point now, const open_close& oc) { on_open_close(now, oc); }) {}

    int run() {
        schedule_.begin(start_, clock_type::now());
        try {
            while (!loop_.stopped()) {
                time_point now = clock_type::now();
                schedule_.advance(now);
                reconcile(now);
                run_due(now);
                // A hangup just run may end the phase, or bring the device back at once.
                schedule_.advance(now);
                reconcile(now);
                flush_output();
                wait_and_handle();
            }
        } catch (...) {
            destroy_device(clock_type::now());  // do not leave a dangling link behind
            throw;
        }
        time_point now = clock_type::now();
        destroy_device(now);
        log_.event(now, "stop");
        return 0;
    }

  private:
    enum class pending_kind { data, hangup };

    struct pending_action {
        pending_kind kind = pending_kind::data;
        std::string bytes;
        std::string what;
        std::optional<std::int64_t> absent_ms;
    };

    bool present() const { return dev_.present(); }
    bool peer_open() const { return openers_ > 0; }
    const phase* current_phase() const { return schedule_.current(); }

    // ---- the device ------------------------------------------------------------------------

    // A new pty, cooked as a serial port or raw as the scenario says, behind LINK.
    void create_device(time_point now, bool first) {
        termios tio{};
        dev_.create(
            loop_,
            [this](termios& t) {
                if (sc_.cooked_terminal) {
                    usb_serial_defaults(t);
                } else {
                    ::cfmakeraw(&t);
                }
            },
            tio);
        cooked_mode_.emplace(tio);
        terminal_.reset();
        openers_ = 0;
        echoed_commands_ = 0;
        master_hup_ = false;
        observe_terminal(now);
        make_link();
        log_.event(now, std::string(first ? "ready " : "return ") + link_ + " -> " + dev_.path());
        if (first) {
            announce_ready(ready_fd_);
        }
    }

    void make_link() {
        switch (dev_.make_link(link_)) {
            case pty_device::link_step::done:
                return;
            case pty_device::link_step::symlink:
                throw fatal_error(EXIT_RUNTIME, errno_text("symlink " + link_ + ".modem_sim." +
                                                           std::to_string(::getpid())));
            case pty_device::link_step::rename:
                throw fatal_error(EXIT_RUNTIME, errno_text("rename to " + link_));
        }
    }

    // With a cooked terminal, logs its settings whenever they are seen to have changed: the
    // peer's tcgetattr and tcsetattr act on the one set that our slave descriptor shows.
    void observe_terminal(time_point now) {
        termios tio{};
        if (!sc_.cooked_terminal || !present() || ::tcgetattr(dev_.slave(), &tio) != 0) {
            return;
        }
        terminal_mode mode(tio);
        if (terminal_ && *terminal_ == mode) {
            return;
        }
        terminal_ = mode;
        const char* kind = mode.raw() ? "raw" : mode == *cooked_mode_ ? "cooked" : "changed";
        log_.event(now, std::string("terminal ") + kind + " " + mode.flags());
    }

    bool terminal_echoes() const { return terminal_ && (terminal_->lflag & ECHO) != 0; }

    void destroy_device(time_point now) {
        if (!present()) {
            return;
        }
        if (peer_open()) {
            end_open(now, "hangup");
        }
        drop_pending(now, "device gone", true);
        drop_output(now, "device gone");
        dev_.destroy(loop_, link_);
        openers_ = 0;
    }

    // Creates or removes the device to match the phase and any hangup in progress.
    void reconcile(time_point now) {
        const phase* ph = current_phase();
        bool want = !(ph && ph->absent) && now >= absent_until_;
        if (want && !present()) {
            create_device(now, !created_once_);
            created_once_ = true;
        } else if (!want && present()) {
            if (ph && ph->absent) {
                log_.event(now, "hangup for phase " + ph->name);
            }
            destroy_device(now);
        }
    }

    void hangup(time_point now, std::optional<std::int64_t> absent_ms) {
        if (absent_ms) {
            absent_until_ = now + milliseconds(*absent_ms);
            log_.event(now, "hangup, back in " + std::to_string(*absent_ms) + " ms");
        } else {
            absent_until_ = time_point::max();
            log_.event(now, "hangup for ever");
        }
        destroy_device(now);
    }

    // ---- opens and closes by others ------------------------------------------------------

    void on_open_close(time_point now, const open_close& ev) {
        if (ev.overflow) {
            log_.event(now, "warning: inotify queue overflow, open count may be wrong");
        }
        if (!present() || ev.watch != dev_.watch()) {
            return;  // a device we already hung up
        }
        if (ev.open) {
            master_hup_ = false;
            if (openers_++ == 0) {
                ++opens_;
                echoed_commands_ = 0;
                log_.event(now, "open " + std::to_string(opens_));
                schedule_one_off_urcs(now);
            }
        }
        if (!ev.close) {
            return;
        }
        if (openers_ == 0) {
            // inotify merges identical events queued back to back, so two opens at the same
            // instant arrive as one.
            log_.event(now, "warning: close without open (overlapping opens miscounted)");
        } else if (--openers_ == 0) {
            end_open(now, "close");
            schedule_.advance(now);
        }
    }

    // urc at=MS: once per open, dropped with everything else pending if the device is closed.
    void schedule_one_off_urcs(time_point now) {
        const phase* ph = current_phase();
        static const std::vector<urc> none;
        for (const std::vector<urc>* urcs : {&sc_.urcs, ph ? &ph->urcs : &none}) {
            for (const urc& u : *urcs) {
                if (u.every_ms == 0) {
                    pending_action p;
                    p.bytes = u.bytes;
                    p.what = "urc";
                    pending_.emplace(now + milliseconds(u.at_ms), std::move(p));
                }
            }
        }
    }

    // The last open file on the device went away (or we hung up under it).
    void end_open(time_point now, const char* why) {
        openers_ = 0;
        echoed_commands_ = 0;
        schedule_.count_close();
        if (std::string_view(why) == "close") {
            log_.event(now, "close " + std::to_string(opens_));
        }
        if (!inbuf_.empty()) {
            log_.event(now, "dropped partial command " + escape::c_escape(inbuf_));
            inbuf_.clear();
        }
        drop_pending(now, "closed before delivery", false);
        drop_output(now, "closed before it was written");
        int unread = 0;
        if (::ioctl(dev_.slave(), FIONREAD, &unread) == 0 && unread > 0) {
            log_.event(now, "dropped " + std::to_string(unread) + " bytes: closed unread");
        }
        ::tcflush(dev_.slave(), TCIFLUSH);
        busy_until_ = time_point{};
    }

    void drop_pending(time_point now, const char* reason, bool hangups_too) {
        std::size_t bytes = 0;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.kind == pending_kind::data || hangups_too) {
                bytes += it->second.bytes.size();
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        if (bytes > 0) {
            log_.event(now, "dropped " + std::to_string(bytes) + " bytes: " + reason);
        }
        busy_until_ = time_point{};
    }

    void drop_output(time_point now, const char* reason) {
        if (!outbuf_.empty()) {
            log_.event(now, "dropped " + std::to_string(outbuf_.size()) + " bytes: " + reason);
            outbuf_.clear();
        }
    }

    // ---- commands ----------------------------------------------------------------------------

    void handle_input(time_point now, std::string_view data) {
        inbuf_ += data;
        reconcile(now);  // an open or close just seen may have ended the phase
        std::string ignored;
        while (present()) {
            std::optional<std::string> command = next_command(inbuf_, sc_.cooked_terminal, ignored);
            if (!ignored.empty()) {
                log_.event(now, "ignored " + std::to_string(ignored.size()) + " " +
                                    escape::c_escape(ignored));
                ignored.clear();
            }
            if (!command) {
                break;
            }
            handle_command(now, *command);
            // Deliver what is due at once before a phase change can take the device away.
            run_due(now);
            flush_output();
            schedule_.advance(now);
            reconcile(now);
        }
        if (inbuf_.size() > MAX_COMMAND_BYTES) {
            log_.event(now, "dropped " + std::to_string(inbuf_.size()) + " bytes: no CR");
            inbuf_.clear();
        }
    }

    void handle_command(time_point now, const std::string& bytes) {
        log_.command(now, bytes);
        if (terminal_echoes() && ++echoed_commands_ > MAX_ECHOED_COMMANDS) {
            // Our own output, echoed back by the terminal, is coming in as commands.
            if (echoed_commands_ == MAX_ECHOED_COMMANDS + 1) {
                log_.event(now, "echo storm: " + std::to_string(MAX_ECHOED_COMMANDS) +
                                    " commands while the terminal echoes; no answers until "
                                    "the device is closed or opened");
            }
            return;
        }
        const phase* ph = current_phase();
        bool echo = ph && ph->echo ? *ph->echo : sc_.echo;
        bool deliver = peer_open();
        if (echo && deliver) {
            queue_output(now, bytes, "echo");
        }
        std::string command = normalize_command(bytes);
        if (command.empty()) {
            return;
        }
        const rule& r = schedule_.find_rule(now, command);
        std::int64_t delay = r.delay_ms           ? *r.delay_ms
                             : ph && ph->delay_ms ? *ph->delay_ms
                                                  : sc_.delay_ms;
        time_point at = std::max(now + milliseconds(delay), busy_until_);
        switch (r.action) {
            case action_kind::silent:
                log_.event(now, "silent");
                if (r.hangup_after_ms) {
                    queue_hangup(now + milliseconds(*r.hangup_after_ms));
                }
                return;
            case action_kind::hangup: {
                pending_action p;
                p.kind = pending_kind::hangup;
                p.absent_ms = r.absent_ms;
                pending_.emplace(at, std::move(p));
                return;
            }
            case action_kind::output:
                break;
        }
        if (!deliver) {
            log_.event(now, "dropped " + std::to_string(r.bytes.size()) +
                                " bytes: the device was closed when the command was read");
            if (r.hangup_after_ms) {
                queue_hangup(at + milliseconds(*r.hangup_after_ms));
            }
            return;
        }
        std::vector<std::size_t> cuts = r.split;
        cuts.push_back(r.bytes.size());
        std::size_t from = 0;
        time_point piece_at = at;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            pending_action p;
            p.bytes = r.bytes.substr(from, cuts[i] - from);
            p.what = cuts.size() == 1
                         ? std::string("reply")
                         : "reply " + std::to_string(i + 1) + "/" + std::to_string(cuts.size());
            from = cuts[i];
            if (i > 0) {
                piece_at += milliseconds(r.gap_before(i));
            }
            busy_until_ = piece_at;
            pending_.emplace(busy_until_, std::move(p));
        }
        if (r.hangup_after_ms) {
            queue_hangup(busy_until_ + milliseconds(*r.hangup_after_ms));
        }
    }

    // hangup=MS: as the action "hangup 0"; an absent phase that follows keeps the device away.
    void queue_hangup(time_point at) {
        pending_action p;
        p.kind = pending_kind::hangup;
        p.absent_ms = 0;
        pending_.emplace(at, std::move(p));
    }

    // ---- output ------------------------------------------------------------------------------

    void queue_output(time_point now, const std::string& bytes, const std::string& what) {
        if (outbuf_.size() + bytes.size() > MAX_QUEUED_OUTPUT) {
            log_.event(now, "dropped " + std::to_string(bytes.size()) + " bytes: " + what +
                                ", nobody reads the device");
            return;
        }
        outbuf_ += bytes;
        log_.event(now, "out " + what + " " + std::to_string(bytes.size()) + " bytes");
    }

    void run_due(time_point now) {
        while (!pending_.empty() && pending_.begin()->first <= now) {
            pending_action p = std::move(pending_.begin()->second);
            pending_.erase(pending_.begin());
            if (p.kind == pending_kind::hangup) {
                hangup(now, p.absent_ms);
            } else if (present() && peer_open()) {
                queue_output(now, p.bytes, p.what);
            }
        }
        for (std::vector<urc_timer>* timers : schedule_.timers()) {
            for (urc_timer& t : *timers) {
                if (t.next > now) {
                    continue;
                }
                if (present() && peer_open()) {
                    queue_output(now, t.source->bytes, "urc");
                }
                t.next += milliseconds(t.source->every_ms);
                if (t.next <= now) {
                    t.next = now + milliseconds(t.source->every_ms);
                }
            }
        }
    }

    void flush_output() {
        while (present() && !outbuf_.empty()) {
            ssize_t n = ::write(dev_.master(), outbuf_.data(), outbuf_.size());
            if (n > 0) {
                outbuf_.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return;  // EAGAIN: the reader is behind; poll() tells us when to go on
            }
        }
    }

    // ---- the loop ----------------------------------------------------------------------------

    std::optional<time_point> next_deadline(time_point now) const {
        std::optional<time_point> next;
        auto consider = [&next](time_point t) {
            if (!next || t < *next) {
                next = t;
            }
        };
        if (!pending_.empty()) {
            consider(pending_.begin()->first);
        }
        if (present()) {
            for (const std::vector<urc_timer>* timers : schedule_.timers()) {
                for (const urc_timer& t : *timers) {
                    consider(t.next);
                }
            }
        }
        if (const std::optional<time_point> end = schedule_.phase_end()) {
            consider(*end);
        }
        if (!present() && absent_until_ != time_point::max() && absent_until_ > now) {
            consider(absent_until_);
        }
        if (present() && master_hup_) {
            consider(hup_retry_);
        }
        return next;
    }

    void wait_and_handle() {
        time_point now = clock_type::now();
        std::optional<time_point> deadline = next_deadline(now);
        pollfd master{-1, 0, 0};
        const bool poll_master = present() && (!master_hup_ || now >= hup_retry_);
        if (poll_master) {
            master.fd = dev_.master();
            master.events = static_cast<short>(POLLIN | (outbuf_.empty() ? 0 : POLLOUT));
        }
        std::optional<clock_type::duration> timeout;
        if (deadline) {
            timeout = *deadline - now;
        }
        const std::optional<time_point> woken = loop_.wait(std::span(&master, 1), timeout);
        if (!woken) {
            return;
        }
        now = *woken;
        if (!poll_master || master.revents == 0 || !present()) {
            return;
        }
        std::string data;
        bool hup = (master.revents & (POLLHUP | POLLERR)) != 0;
        for (;;) {
            char buf[4096];
            ssize_t n = ::read(dev_.master(), buf, sizeof buf);
            if (n > 0) {
                data.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EIO) {
                hup = true;  // nobody has the slave open; we never should get here
            }
            break;
        }
        if (hup && data.empty()) {
            // A master whose slave is closed reports POLLHUP and EIO at once, for ever; take it
            // out of poll() for a few ms instead of spinning on it.
            master_hup_ = true;
            hup_retry_ = now + HUP_RETRY;
        }
        if (!data.empty()) {
            // A client that writes and closes at once must see its close before its command,
            // and a reopen must be seen before the new open's command.
            loop_.take_opens_closes(now);
            observe_terminal(now);
            handle_input(now, data);
        }
        flush_output();
    }

    const scenario& sc_;
    std::string link_;
    const log_writer& log_;
    time_point start_;
    int ready_fd_;

    schedule schedule_;
    event_loop loop_;
    pty_device dev_;
    bool created_once_ = false;
    std::optional<terminal_mode> cooked_mode_;  // the settings each new pty was given
    std::optional<terminal_mode> terminal_;     // as last seen (cooked scenarios only)
    int echoed_commands_ = 0;
    int openers_ = 0;
    std::uint64_t opens_ = 0;
    bool master_hup_ = false;
    time_point hup_retry_{};
    time_point absent_until_{};

    std::string inbuf_;
    std::string outbuf_;
    std::multimap<time_point, pending_action> pending_;  // equal times keep insertion order
    time_point busy_until_{};
};

}  // namespace

int run_simulator(const scenario& sc, const std::string& link, const log_writer& log,
                  time_point start, int ready_fd) {
    return simulator(sc, link, log, start, ready_fd).run();
}

}  // namespace modem_sim
