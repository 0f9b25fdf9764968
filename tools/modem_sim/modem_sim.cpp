// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// modem_sim: a pseudo-terminal that behaves like the modem's AT command channel, driven by a
// scenario file, so that cell_poller can be exercised without a modem.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "recorder.h"
#include "scenario.h"
#include "sim_support.h"

namespace modem_sim {
namespace {

using clock_type = std::chrono::steady_clock;
using time_point = clock_type::time_point;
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

const char USAGE[] = R"(usage: modem_sim [--log FILE] [--background | --check] LINK SCENARIO
       modem_sim [--log FILE] [--background] [--listen SECONDS]
                 [--build-settings 'NAME=VALUE ...'] --record DEVICE LINK SCENARIO
       modem_sim --help | --version
Simulates an LTE modem's AT command channel: a pseudo-terminal behind the
symbolic link LINK, answering as the file SCENARIO says, until SIGTERM or
SIGINT (or SIGHUP, SIGQUIT). Prints its pid once LINK can be opened; with --background it returns
then. With --record, LINK is a proxy for the modem at DEVICE, and what passes
is appended to SCENARIO for modem_sim to replay. The scenario and log formats
are in modem_sim(1).
)";

struct device {
    int master = -1;
    int slave = -1;  // held open, see create_device()
    int watch = -1;
    std::string path;
};

class simulator {
  public:
    // `ready_fd` gets modem_sim's pid and a newline once the device first exists, and is
    // closed then.
    simulator(const scenario& sc, std::string link, const log_writer& log, time_point start,
              int ready_fd)
        : sc_(sc), link_(std::move(link)), log_(log), start_(start), ready_fd_(ready_fd) {}

    int run() {
        setup_signals();
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) {
            throw fatal_error(EXIT_RUNTIME, errno_text("inotify_init1"));
        }
        for (const urc& u : sc_.urcs) {
            if (u.every_ms > 0) {
                global_urcs_.push_back({&u, start_ + milliseconds(u.every_ms)});
            }
        }
        if (!sc_.phases.empty()) {
            enter_phase(0, start_, clock_type::now());
        }
        try {
            while (!stop_) {
                time_point now = clock_type::now();
                advance_phases(now);
                reconcile(now);
                run_due(now);
                // A hangup just run may end the phase, or bring the device back at once.
                advance_phases(now);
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

    struct urc_timer {
        const urc* source;
        time_point next;
    };

    bool present() const { return dev_.master >= 0; }
    bool peer_open() const { return openers_ > 0; }
    const phase* current_phase() const { return phase_ ? &sc_.phases[*phase_] : nullptr; }

    void setup_signals() { sigfd_ = stop_signal_fd(); }

    // ---- the device ------------------------------------------------------------------------

    // The slave is held open by us for the device's whole life. Bytes written to the master
    // stay in the slave's input queue across opens and closes (a tcflush on the master does not
    // reach them), so discarding stale output needs a slave descriptor to flush; holding it
    // also keeps the master from reporting hangup and EIO whenever the daemon has it closed.
    void create_device(time_point now, bool first) {
        device d;
        d.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (d.master < 0) {
            throw fatal_error(EXIT_RUNTIME, errno_text("posix_openpt"));
        }
        const char* name = nullptr;
        if (::grantpt(d.master) != 0 || ::unlockpt(d.master) != 0 ||
            (name = ::ptsname(d.master)) == nullptr) {
            int saved = errno;
            ::close(d.master);
            errno = saved;
            throw fatal_error(EXIT_RUNTIME, errno_text("preparing the pty"));
        }
        d.path = name;
        d.slave = ::open(d.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        if (d.slave < 0 || ::tcgetattr(d.slave, &tio) != 0) {
            throw fatal_error(EXIT_RUNTIME, errno_text(d.path));
        }
        if (sc_.cooked_terminal) {
            usb_serial_defaults(tio);
        } else {
            ::cfmakeraw(&tio);
        }
        if (::tcsetattr(d.slave, TCSANOW, &tio) != 0 || ::tcgetattr(d.slave, &tio) != 0) {
            throw fatal_error(EXIT_RUNTIME, errno_text("tcsetattr " + d.path));
        }
        cooked_mode_.emplace(tio);
        terminal_.reset();
        // Added after our own open so that every open and close it reports is someone else's.
        d.watch = ::inotify_add_watch(inotify_, d.path.c_str(), IN_OPEN | IN_CLOSE);
        if (d.watch < 0) {
            throw fatal_error(EXIT_RUNTIME, errno_text("inotify_add_watch " + d.path));
        }
        dev_ = d;
        openers_ = 0;
        echoed_commands_ = 0;
        master_hup_ = false;
        observe_terminal(now);
        make_link();
        log_.event(now, std::string(first ? "ready " : "return ") + link_ + " -> " + dev_.path);
        if (first) {
            announce_ready(ready_fd_);
        }
    }

    void make_link() {
        check_link_path(link_, EXIT_RUNTIME);
        std::string tmp = link_ + ".modem_sim." + std::to_string(::getpid());
        ::unlink(tmp.c_str());
        if (::symlink(dev_.path.c_str(), tmp.c_str()) != 0) {
            throw fatal_error(EXIT_RUNTIME, errno_text("symlink " + tmp));
        }
        // rename() replaces an old link atomically: the path never dangles or goes missing.
        if (::rename(tmp.c_str(), link_.c_str()) != 0) {
            int saved = errno;
            ::unlink(tmp.c_str());
            errno = saved;
            throw fatal_error(EXIT_RUNTIME, errno_text("rename to " + link_));
        }
    }

    void remove_link() const {
        char target[4096];
        ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
        // Leave the path alone if someone has since pointed it elsewhere.
        if (n >= 0 && std::string_view(target, static_cast<std::size_t>(n)) == dev_.path) {
            ::unlink(link_.c_str());
        }
    }

    // With a cooked terminal, logs its settings whenever they are seen to have changed: the
    // peer's tcgetattr and tcsetattr act on the one set that our slave descriptor shows.
    void observe_terminal(time_point now) {
        termios tio{};
        if (!sc_.cooked_terminal || !present() || ::tcgetattr(dev_.slave, &tio) != 0) {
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
        remove_link();
        ::inotify_rm_watch(inotify_, dev_.watch);
        ::close(dev_.slave);
        ::close(dev_.master);  // hangs up the slave for anyone still holding it
        dev_ = device{};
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

    void handle_inotify(time_point now) {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            ssize_t n = ::read(inotify_, buf, sizeof buf);
            if (n <= 0) {
                return;
            }
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                if ((ev->mask & IN_Q_OVERFLOW) != 0) {
                    log_.event(now, "warning: inotify queue overflow, open count may be wrong");
                }
                if (!present() || ev->wd != dev_.watch) {
                    continue;  // a device we already hung up
                }
                if ((ev->mask & IN_OPEN) != 0) {
                    master_hup_ = false;
                    if (openers_++ == 0) {
                        ++opens_;
                        echoed_commands_ = 0;
                        log_.event(now, "open " + std::to_string(opens_));
                        schedule_one_off_urcs(now);
                    }
                }
                if ((ev->mask & IN_CLOSE) == 0) {
                    continue;
                }
                if (openers_ == 0) {
                    // inotify merges identical events queued back to back, so two opens at
                    // the same instant arrive as one.
                    log_.event(now, "warning: close without open (overlapping opens miscounted)");
                } else if (--openers_ == 0) {
                    end_open(now, "close");
                    advance_phases(now);
                }
            }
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
        ++phase_closes_;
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
        if (::ioctl(dev_.slave, FIONREAD, &unread) == 0 && unread > 0) {
            log_.event(now, "dropped " + std::to_string(unread) + " bytes: closed unread");
        }
        ::tcflush(dev_.slave, TCIFLUSH);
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

    // ---- phases ------------------------------------------------------------------------------

    void enter_phase(std::size_t index, time_point start, time_point now) {
        phase_ = index;
        phase_start_ = start;
        phase_closes_ = 0;
        phase_urcs_.clear();
        for (const urc& u : sc_.phases[index].urcs) {
            if (u.every_ms > 0) {
                phase_urcs_.push_back({&u, start + milliseconds(u.every_ms)});
            }
        }
        next_step_ = 0;
        log_.event(now, "phase " + sc_.phases[index].name + " round " + std::to_string(round_));
    }

    void advance_phases(time_point now) {
        while (const phase* ph = current_phase()) {
            time_point next_start = now;
            switch (ph->length) {
                case phase_length::forever:
                    return;
                case phase_length::opens:
                    if (phase_closes_ < ph->count) {
                        return;
                    }
                    break;
                case phase_length::millis: {
                    time_point end = phase_start_ + milliseconds(ph->count);
                    if (now < end) {
                        return;
                    }
                    // Chain timed phases back to back so long soak runs do not drift, unless
                    // we are so late (stopped process) that catching up would be pointless.
                    if (now - end < std::chrono::seconds(1)) {
                        next_start = end;
                    }
                    break;
                }
            }
            std::size_t next = *phase_ + 1;
            if (next == sc_.phases.size()) {
                if (!sc_.repeat) {
                    phase_.reset();
                    phase_urcs_.clear();
                    log_.event(now, "schedule finished");
                    return;
                }
                next = 0;
                ++round_;
            }
            enter_phase(next, next_start, now);
        }
    }

    // ---- commands ----------------------------------------------------------------------------

    // The phase's next matching step (it and the steps before it are used up), else the first
    // matching rule of the phase, else of the scenario, else ERROR.
    const rule& find_rule(time_point now, const std::string& command) {
        static const rule no_match = [] {
            rule r;
            r.bytes = "\r\nERROR\r\n";
            return r;
        }();
        if (const phase* ph = current_phase()) {
            for (std::size_t i = next_step_; i < ph->steps.size(); ++i) {
                if (ph->steps[i].matches(command)) {
                    if (i > next_step_) {
                        log_.event(now, "skipped " + std::to_string(i - next_step_) + " steps");
                    }
                    next_step_ = i + 1;
                    return ph->steps[i];
                }
            }
            for (const rule& r : ph->rules) {
                if (r.matches(command)) {
                    return r;
                }
            }
        }
        for (const rule& r : sc_.rules) {
            if (r.matches(command)) {
                return r;
            }
        }
        return no_match;
    }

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
            advance_phases(now);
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
        const rule& r = find_rule(now, command);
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
        for (std::vector<urc_timer>* timers : {&global_urcs_, &phase_urcs_}) {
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
            ssize_t n = ::write(dev_.master, outbuf_.data(), outbuf_.size());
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
            for (const auto* timers : {&global_urcs_, &phase_urcs_}) {
                for (const urc_timer& t : *timers) {
                    consider(t.next);
                }
            }
        }
        if (const phase* ph = current_phase(); ph && ph->length == phase_length::millis) {
            consider(phase_start_ + milliseconds(ph->count));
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
        pollfd fds[3] = {{sigfd_, POLLIN, 0}, {inotify_, POLLIN, 0}, {-1, 0, 0}};
        bool poll_master = present() && (!master_hup_ || now >= hup_retry_);
        if (poll_master) {
            fds[2].fd = dev_.master;
            fds[2].events = static_cast<short>(POLLIN | (outbuf_.empty() ? 0 : POLLOUT));
        }
        timespec ts{};
        timespec* tsp = nullptr;
        if (deadline) {
            auto ns = std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now).count());
            ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            tsp = &ts;
        }
        if (::ppoll(fds, 3, tsp, nullptr) < 0) {
            if (errno == EINTR) {
                return;
            }
            throw fatal_error(EXIT_RUNTIME, errno_text("ppoll"));
        }
        now = clock_type::now();
        if ((fds[0].revents & POLLIN) != 0 && take_stop_signals(sigfd_, log_, now)) {
            stop_ = true;
        }
        // Opens and closes first, so that bytes read next are counted to the right open.
        handle_inotify(now);
        if (!poll_master || fds[2].revents == 0 || !present()) {
            return;
        }
        std::string data;
        bool hup = (fds[2].revents & (POLLHUP | POLLERR)) != 0;
        for (;;) {
            char buf[4096];
            ssize_t n = ::read(dev_.master, buf, sizeof buf);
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
            handle_inotify(now);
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

    int sigfd_ = -1;
    int inotify_ = -1;
    bool stop_ = false;

    device dev_;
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

    std::optional<std::size_t> phase_;
    std::uint64_t round_ = 1;
    std::size_t next_step_ = 0;
    time_point phase_start_{};
    std::int64_t phase_closes_ = 0;
    std::vector<urc_timer> global_urcs_;
    std::vector<urc_timer> phase_urcs_;
};

struct options {
    std::string link;
    std::string scenario_path;
    std::optional<std::string> log;
    std::optional<std::string> record;  // --record DEVICE
    std::optional<std::chrono::milliseconds> listen;
    std::optional<std::string> build_settings;
    bool check = false;
    bool background = false;
};

options parse_args(int argc, char** argv) {
    options opt;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::puts("cell_poller " CELL_POLLER_VERSION);
            std::exit(0);
        } else if (a == "--log") {
            if (i + 1 >= argc) {
                throw fatal_error(EXIT_USAGE, "--log needs a file name");
            }
            opt.log = argv[++i];
        } else if (a == "--record") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                throw fatal_error(EXIT_USAGE, "--record needs the device to record");
            }
            opt.record = argv[++i];
        } else if (a == "--listen") {
            int seconds = -1;
            const char* text = i + 1 < argc ? argv[i + 1] : "";
            const char* end = text + std::strlen(text);
            const auto [ptr, ec] = std::from_chars(text, end, seconds);
            if (*text == '\0' || ec != std::errc() || ptr != end || seconds < 0 || seconds > 3600) {
                throw fatal_error(EXIT_USAGE, "--listen needs a number of seconds from 0 to 3600");
            }
            opt.listen = std::chrono::seconds(seconds);
            ++i;
        } else if (a == "--build-settings") {
            if (i + 1 >= argc) {
                throw fatal_error(EXIT_USAGE, "--build-settings needs the daemon's settings");
            }
            const std::string text = argv[++i];
            if (text.find_first_of("\r\n") != std::string::npos) {
                throw fatal_error(EXIT_USAGE, "--build-settings must be one line");
            }
            opt.build_settings = text;
        } else if (a == "--check") {
            opt.check = true;
        } else if (a == "--background") {
            opt.background = true;
        } else if (a.size() > 1 && a[0] == '-') {
            throw fatal_error(EXIT_USAGE, "unknown option " + a + " (see --help)");
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        throw fatal_error(EXIT_USAGE, "expected LINK and SCENARIO (see --help)");
    }
    opt.link = positional[0];
    opt.scenario_path = positional[1];
    if (opt.record && opt.check) {
        throw fatal_error(EXIT_USAGE, "--record and --check do not go together");
    }
    if (!opt.record && (opt.listen || opt.build_settings)) {
        throw fatal_error(EXIT_USAGE, "--listen and --build-settings go with --record");
    }
    if (opt.log && opt.log->empty()) {
        throw fatal_error(EXIT_USAGE, "--log needs a file name");
    }
    return opt;
}

// Forks. The child carries on with its stdout on /dev/null and returns the descriptor it
// announces readiness on. The parent exits: with status 0 once the child has announced the
// device, after passing on the announcement (the child's pid) to its own stdout, or with the
// child's status if the child ended before.
int fork_to_background() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw fatal_error(EXIT_RUNTIME, errno_text("pipe"));
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        throw fatal_error(EXIT_RUNTIME, errno_text("fork"));
    }
    if (child == 0) {
        ::close(fds[0]);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0) {
            throw fatal_error(EXIT_RUNTIME, errno_text("/dev/null"));
        }
        ::close(null_fd);
        return fds[1];
    }
    ::close(fds[1]);
    std::string line;
    char buf[32];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
        if (n > 0) {
            line.append(buf, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    if (!line.empty()) {
        std::fputs(line.c_str(), stdout);
        std::exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_RUNTIME);
}

scenario load_scenario(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw fatal_error(EXIT_USAGE, errno_text("cannot read scenario " + path));
    }
    try {
        return parse_scenario(in, std::filesystem::path(path).parent_path());
    } catch (const scenario_error& e) {
        throw fatal_error(EXIT_USAGE, path + ":" + std::to_string(e.line()) + ": " + e.what());
    }
}

int open_log(const options& opt) {
    if (!opt.log) {
        return STDERR_FILENO;
    }
    const int fd =
        ::open(opt.log->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw fatal_error(EXIT_USAGE, errno_text("cannot open log " + *opt.log));
    }
    return fd;
}

// The proxy: everything it cannot do is said before LINK exists.
int record(const options& opt, time_point start) {
    check_link_path(opt.link, EXIT_USAGE);
    check_link_directory(opt.link);
    const int recording_fd = open_recording(opt.scenario_path);
    const int log_fd = open_log(opt);
    int ready_fd = STDOUT_FILENO;
    if (opt.background) {
        ready_fd = fork_to_background();
    }
    log_writer log(log_fd, start);
    log.event(clock_type::now(), "record " + *opt.record + " into " + opt.scenario_path);
    record_options ro;
    ro.device = *opt.record;
    ro.link = opt.link;
    ro.scenario_path = opt.scenario_path;
    if (opt.listen) {
        ro.listen = *opt.listen;
    }
    ro.build_settings = opt.build_settings;
    return run_recorder(ro, recording_fd, log, start, ready_fd);
}

int run(int argc, char** argv) {
    time_point start = clock_type::now();
    options opt = parse_args(argc, argv);
    if (opt.record) {
        return record(opt, start);
    }
    scenario sc = load_scenario(opt.scenario_path);
    if (opt.check) {
        std::printf("%s: ok, %zu phases\n", opt.scenario_path.c_str(), sc.phases.size());
        return 0;
    }
    check_link_path(opt.link, EXIT_USAGE);
    int log_fd = open_log(opt);
    int ready_fd = STDOUT_FILENO;
    if (opt.background) {
        ready_fd = fork_to_background();
    }
    log_writer log(log_fd, start);
    log.event(clock_type::now(), "start " + opt.scenario_path);
    return simulator(sc, opt.link, log, start, ready_fd).run();
}

}  // namespace
}  // namespace modem_sim

int main(int argc, char** argv) {
    try {
        return modem_sim::run(argc, argv);
    } catch (const modem_sim::fatal_error& e) {
        std::fprintf(stderr, "modem_sim: %s\n", e.what());
        return e.code();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "modem_sim: %s\n", e.what());
        return 1;
    }
}
