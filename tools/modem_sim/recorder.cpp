// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_loop.h"
#include "pty_device.h"
#include "recording.h"
#include "scenario.h"

namespace modem_sim {
namespace {

using std::chrono::milliseconds;

// How often the device's presence is checked while nothing else happens.
constexpr milliseconds PRESENCE_CHECK{20};
// Reply bytes that arrive this soon after the ones before are the same piece: a pty, or a
// port's driver, hands a long reply over in several reads within a millisecond or two.
constexpr milliseconds PIECE_JOIN{5};
// Bytes one side has not taken yet are capped rather than hoarded.
constexpr std::size_t MAX_QUEUED = 4UL * 1024 * 1024;
// After the last close of LINK, how long to wait for bytes the client wrote just before it: a
// pty hands them to the master side a moment after the write returned.
constexpr milliseconds CLOSE_DRAIN{10};

class recorder {
  public:
    recorder(const record_options& opt, int out_fd, const log_writer& log, time_point start,
             int ready_fd)
        : device_(opt.device),
          link_(opt.link),
          listen_(opt.listen),
          build_settings_(opt.build_settings),
          out_fd_(out_fd),
          log_(log),
          start_(start),
          ready_fd_(ready_fd),
          loop_(log, [this](time_point now, const open_close& oc) { on_open_close(now, oc); }) {}

    int run() {
        struct stat st {};
        header_written_ = ::fstat(out_fd_, &st) == 0 && st.st_size > 0;
        if (header_written_) {
            write_all(out_fd_, "# recording resumed\n# resumed on " + utc_now() +
                                   "; build settings: " + settings_text() + "\n");
        }
        absent_since_ = clock_type::now();
        struct stat dev {};
        if (::stat(device_.c_str(), &dev) != 0) {
            // Said where the one who started us looks, whatever the log is: a mistyped
            // DEVICE would otherwise wait in silence.
            const std::string line = "modem_sim: " + errno_text("waiting for " + device_) + "\n";
            (void)!::write(STDERR_FILENO, line.data(), line.size());
            log_.event(absent_since_, "waiting for " + device_);
        }
        try {
            while (!loop_.stopped()) {
                const time_point now = clock_type::now();
                check_presence(now);
                if (listening() && now >= listen_until_) {
                    end_session(now, false);
                }
                wait_and_handle();
            }
        } catch (...) {
            destroy_link();
            throw;
        }
        const time_point now = clock_type::now();
        if (in_session_) {
            end_session(now, false);
        }
        if (linked()) {
            destroy_link();
        } else if (header_written_ && missing_) {
            record_absence(now);
        }
        log_.event(now, "stop");
        return 0;
    }

  private:
    bool linked() const { return dev_.present(); }
    // LINK was closed, and DEVICE is still read for a reply on its way.
    bool listening() const { return in_session_ && openers_ == 0; }

    int open_device() const {
        // O_NONBLOCK keeps the open from waiting for a carrier and makes reads end with EAGAIN,
        // which read_all depends on. O_NOCTTY keeps the port from becoming the controlling
        // terminal.
        return ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }

    // LINK follows DEVICE: made when DEVICE can be opened, gone when it cannot be found.
    void check_presence(time_point now) {
        struct stat st {};
        const bool exists = ::stat(device_.c_str(), &st) == 0;
        if (!linked() && !exists) {
            missing_ = true;
        } else if (!linked() && exists) {
            // The terminal LINK starts with is DEVICE's: read with one open and close of
            // DEVICE, before anyone can open LINK.
            const int fd = open_device();
            if (fd < 0) {
                missing_ = true;
                return;
            }
            termios tio{};
            const bool tty = ::tcgetattr(fd, &tio) == 0;
            ::close(fd);
            create_link(now, tty ? std::optional<termios>(tio) : std::nullopt);
        } else if (linked() && !exists) {
            if (in_session_) {
                end_session(now, !listening());
            }
            log_.event(now, "device gone");
            destroy_link();
        }
    }

    void create_link(time_point now, const std::optional<termios>& device_terminal) {
        device_terminal_.reset();
        if (device_terminal) {
            device_terminal_ = terminal_mode(*device_terminal);
        }
        termios tio{};
        dev_.create(
            loop_,
            [&device_terminal](termios& t) {
                if (device_terminal) {
                    t = *device_terminal;
                } else {
                    ::cfmakeraw(&t);  // not a terminal: bytes as they are
                }
            },
            tio);
        presented_ = terminal_mode(tio);
        cooked_ = !presented_->raw();
        openers_ = 0;
        if (!header_written_) {
            write_header(device_terminal);
        }
        if (missing_) {
            record_absence(now);
            missing_ = false;
        }
        if (dev_.make_link(link_) != pty_device::link_step::done) {
            throw fatal_error(EXIT_RUNTIME, errno_text("linking " + link_));
        }
        log_.event(now, std::string(announced_ ? "return " : "ready ") + link_ + " -> " +
                            dev_.path() + " terminal " + (cooked_ ? "cooked " : "raw ") +
                            presented_->flags());
        if (!announced_) {
            announced_ = true;
            announce_ready(ready_fd_);
        }
    }

    void destroy_link() {
        if (!linked()) {
            return;
        }
        dev_.destroy(loop_, link_);  // hangs up the pty for a daemon still holding it
        openers_ = 0;
        absent_since_ = clock_type::now();
        missing_ = true;
        to_link_.clear();
        to_device_.clear();
    }

    std::string settings_text() const {
        return build_settings_ ? *build_settings_ : std::string("(not given to --record)");
    }

    // When and how the recording was made: the device, its terminal as found, and the
    // daemon's build settings as we were told them (FieldSessions picks its copy by them).
    void write_header(const std::optional<termios>& device_terminal) {
        header_written_ = true;
        std::string text = "# Recorded by modem_sim --record from " + device_ +
                           ": a phase per open of the device, its commands as\n"
                           "# steps with their replies' bytes and delays, and a phase per "
                           "absence.\n";
        text += "# recorded on " + utc_now() + " by cell_poller " CELL_POLLER_VERSION "\n";
        text += "# device terminal: " +
                (device_terminal
                     ? std::string(terminal_mode(*device_terminal).raw() ? "raw " : "cooked ") +
                           terminal_mode(*device_terminal).flags()
                     : std::string("not a terminal")) +
                "\n";
        text += "# build settings: " + settings_text() + "\n";
        if (cooked_ && !(*presented_ == serial_defaults())) {
            text += "# The device's terminal was neither raw nor the kernel's cooked defaults: " +
                    presented_->flags() + "\n";
        }
        text += std::string("terminal ") + (cooked_ ? "cooked" : "raw") + "\n";
        write_all(out_fd_, text);
    }

    static terminal_mode serial_defaults() {
        termios tio{};
        usb_serial_defaults(tio);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        return terminal_mode(tio);
    }

    void record_absence(time_point now) {
        ++absences_;
        write_all(out_fd_, absence_phase(absences_, ms_between(absent_since_, now)));
    }

    // ---- sessions ----------------------------------------------------------------------------

    void begin_session(time_point now) {
        if (in_session_) {
            end_session(now, false);  // the last one was still listening for a reply
        }
        ++opens_;
        log_.event(now, "open " + std::to_string(opens_));
        current_ = session{now, {}, {}};
        in_session_ = true;
        link_input_.clear();
        link_echo_.clear();
        unstamped_.clear();
        device_fd_ = open_device();
        if (device_fd_ < 0) {
            // Gone between two checks: the open of DEVICE would have failed, so this one
            // ends as a hangup.
            log_.event(now, errno_text("open " + device_));
            end_session(now, true);
            destroy_link();
            return;
        }
        termios tio{};
        device_is_tty_ = ::tcgetattr(device_fd_, &device_saved_) == 0;
        if (device_is_tty_) {
            if (!device_terminal_ || !(terminal_mode(device_saved_) == *device_terminal_)) {
                // Someone else changed DEVICE's settings since it appeared: LINK shows them now.
                ::tcsetattr(dev_.slave(), TCSANOW, &device_saved_);
                device_terminal_ = terminal_mode(device_saved_);
                log_.event(now, "terminal of the device changed: " + device_terminal_->flags());
            }
            tio = device_saved_;
            ::cfmakeraw(&tio);
            tio.c_cflag |= CREAD | CLOCAL;
            tio.c_cc[VMIN] = 1;
            tio.c_cc[VTIME] = 0;
            ::tcsetattr(device_fd_, TCSANOW, &tio);
        }
    }

    // The session ended by the last close of LINK, or by DEVICE going (`hangup`).
    void end_session(time_point now, bool hangup) {
        const bool listened = openers_ == 0;
        in_session_ = false;
        if (device_fd_ >= 0) {
            if (!hangup) {
                flush(device_fd_, to_device_);
                if (device_is_tty_) {
                    ::tcsetattr(device_fd_, TCSANOW, &device_saved_);
                }
            }
            ::close(device_fd_);
            device_fd_ = -1;
        }
        to_device_.clear();
        to_link_.clear();
        if (linked()) {
            ::tcflush(dev_.slave(), TCIFLUSH);  // every open starts clean, as in modem_sim
        }
        if (!listened || hangup) {
            log_.event(now, std::string(hangup ? "hangup " : "close ") + std::to_string(opens_));
        }
        unstamped_.clear();
        link_echo_.clear();
        write_all(out_fd_, session_phase(current_, opens_,
                                         hangup ? std::optional<time_point>(now) : std::nullopt));
    }

    // The last close of LINK: what the client wrote before it is still its session's, and a
    // reply still on its way is waited for, up to --listen.
    void link_closed(time_point now, bool reopened) {
        if (!reopened) {
            drain_link();
        }
        flush_device();
        if (listen_.count() > 0 && device_fd_ >= 0 && !current_.exchanges.empty() &&
            !has_final_result(current_.exchanges.back().pieces)) {
            listen_until_ = now + listen_;
            to_link_.clear();
            log_.event(now, "close " + std::to_string(opens_) + ", listening for a reply");
            return;
        }
        end_session(now, false);
    }

    // Bytes the client wrote before its close: read until the pty has had none for a moment,
    // or until another open shows up (what comes after it is the next session's).
    void drain_link() {
        for (;;) {
            pollfd fds[2] = {{dev_.master(), POLLIN, 0}, {device_fd_, POLLIN, 0}};
            bool opens_closes = false;
            if (loop_.poll_quietly(fds, CLOSE_DRAIN, opens_closes) <= 0 || opens_closes) {
                return;
            }
            std::string from_client;
            std::string from_modem;
            if ((fds[0].revents & POLLIN) != 0) {
                read_all(dev_.master(), from_client);
            }
            if (device_fd_ >= 0 && (fds[1].revents & POLLIN) != 0) {
                read_all(device_fd_, from_modem);
            }
            if (from_client.empty() && from_modem.empty()) {
                return;
            }
            const time_point now = clock_type::now();
            if (!from_client.empty()) {
                from_link(now, from_client);
            }
            if (!from_modem.empty()) {
                from_device(now, from_modem);
            }
        }
    }

    // Takes off `data` the bytes that LINK's own echo sent back, of what we wrote to it: they
    // go on to DEVICE, as a port's echo would, but are no command of the client's. The echo
    // comes in order, and the client's writes come between its runs, each a command up to
    // its CR: an "AT" that the echo does not match up to that CR is the client's.
    std::string without_link_echo(std::string_view data) {
        std::string own;
        std::string_view echo = link_echo_;
        std::size_t i = 0;
        std::size_t command_end = 0;  // just past the next CR from i, or the end
        while (i < data.size()) {
            const bool at = i + 1 < data.size() &&
                            std::toupper(static_cast<unsigned char>(data[i])) == 'A' &&
                            std::toupper(static_cast<unsigned char>(data[i + 1])) == 'T';
            if (command_end <= i) {
                const std::size_t cr = data.find('\r', i);
                command_end = cr == std::string_view::npos ? data.size() : cr + 1;
            }
            if (at) {
                // The echo may be cut short before the client's command: "AT^CURC=1"
                // "AT+CGREG?\r". So the echo is matched up to the next "AT" only.
                std::size_t next_at = i + 1;
                while (next_at + 1 < command_end &&
                       !(std::toupper(static_cast<unsigned char>(data[next_at])) == 'A' &&
                         std::toupper(static_cast<unsigned char>(data[next_at + 1])) == 'T')) {
                    ++next_at;
                }
                const bool another = next_at + 1 < command_end;
                const std::size_t upto = another ? next_at : command_end;
                std::size_t k = 0;
                while (k < echo.size() && i + k < upto && data[i + k] == echo[k]) {
                    ++k;
                }
                if (another && k == upto - i) {
                    echo.remove_prefix(k);
                    i = upto;
                    continue;
                }
                if (k < upto - i) {
                    own.append(data.substr(i, command_end - i));
                    i = command_end;
                    continue;
                }
            }
            if (!echo.empty() && data[i] == echo.front()) {
                echo.remove_prefix(1);
                ++i;
                continue;
            }
            own.append(data.substr(i, command_end - i));
            i = command_end;
        }
        link_echo_.erase(0, link_echo_.size() - echo.size());
        return own;
    }

    void from_link(time_point now, std::string_view data) {
        if (!in_session_) {
            return;  // nobody's session: a modem would not get it either
        }
        if (to_device_.size() + data.size() <= MAX_QUEUED) {
            to_device_ += data;
        }
        link_input_ += link_echo_.empty() ? std::string(data) : without_link_echo(data);
        std::string ignored;
        while (std::optional<std::string> command = next_command(link_input_, cooked_, ignored)) {
            log_.command(now, *command);
            std::string normal = normalize_command(*command);
            if (!normal.empty()) {
                // Its time is when DEVICE has it: see flush_device().
                current_.exchanges.push_back({now, std::move(normal), {}});
                unstamped_.push_back({to_device_.size(), current_.exchanges.size() - 1});
            }
        }
        if (link_input_.size() > 64UL * 1024) {
            link_input_.clear();
        }
    }

    void from_device(time_point now, std::string_view data) {
        if (!listening() && to_link_.size() + data.size() <= MAX_QUEUED) {
            to_link_ += data;
        }
        std::vector<piece>& pieces =
            current_.exchanges.empty() ? current_.before : current_.exchanges.back().pieces;
        if (!pieces.empty() && now - pieces.back().last <= PIECE_JOIN) {
            pieces.back().bytes += data;
            pieces.back().last = now;
        } else {
            pieces.push_back({now, now, std::string(data)});
        }
    }

    // Writes what `queue` holds to `fd`; the number of bytes written.
    static std::size_t flush(int fd, std::string& queue) {
        std::size_t written = 0;
        while (fd >= 0 && !queue.empty()) {
            const ssize_t n = ::write(fd, queue.data(), queue.size());
            if (n > 0) {
                queue.erase(0, static_cast<std::size_t>(n));
                written += static_cast<std::size_t>(n);
            } else if (!(n < 0 && errno == EINTR)) {
                break;
            }
        }
        return written;
    }

    // A command's delay is counted from when DEVICE had it, not from when we read it off LINK:
    // the recorded delays are the device's, without the proxy's own latency.
    void flush_device() {
        if (device_fd_ < 0) {
            return;
        }
        const std::size_t written = flush(device_fd_, to_device_);
        if (unstamped_.empty()) {
            return;
        }
        const time_point now = clock_type::now();
        for (auto it = unstamped_.begin(); it != unstamped_.end();) {
            if (it->queued_end <= written) {
                current_.exchanges[it->index].at = now;
                it = unstamped_.erase(it);
            } else {
                it->queued_end -= written;
                ++it;
            }
        }
    }

    // Writes to LINK, expecting back what its line discipline echoes of it.
    void flush_link() {
        const std::string before = to_link_;
        const std::size_t written = flush(dev_.master(), to_link_);
        termios tio{};
        if (written > 0 && ::tcgetattr(dev_.slave(), &tio) == 0) {
            link_echo_ += terminal_echo(tio, std::string_view(before).substr(0, written));
            if (link_echo_.size() > MAX_QUEUED) {
                link_echo_.clear();
            }
        }
    }

    // Reads what `fd` has; false on end of file or an error other than "nothing yet".
    static bool read_all(int fd, std::string& out) {
        for (;;) {
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n < 0 && errno == EAGAIN;
        }
    }

    void on_open_close(time_point now, const open_close& ev) {
        if (!linked() || ev.watch != dev_.watch()) {
            return;
        }
        if (ev.open && openers_++ == 0) {
            begin_session(now);
        }
        if (ev.close && openers_ > 0 && --openers_ == 0 && in_session_) {
            link_closed(now, ev.open_follows);
        }
    }

    void wait_and_handle() {
        pollfd fds[2] = {{-1, 0, 0}, {-1, 0, 0}};
        if (linked()) {
            fds[0] = {dev_.master(), static_cast<short>(POLLIN | (to_link_.empty() ? 0 : POLLOUT)),
                      0};
        }
        if (device_fd_ >= 0) {
            fds[1] = {device_fd_, static_cast<short>(POLLIN | (to_device_.empty() ? 0 : POLLOUT)),
                      0};
        }
        const std::optional<time_point> woken = loop_.wait(fds, PRESENCE_CHECK);
        if (!woken) {
            return;
        }
        const time_point now = *woken;
        if (linked() && fds[0].revents != 0) {
            std::string data;
            read_all(dev_.master(), data);
            if (!data.empty()) {
                from_link(now, data);
            }
        }
        if (device_fd_ >= 0 && fds[1].revents != 0) {
            std::string data;
            const bool alive = read_all(device_fd_, data);
            if (!data.empty()) {
                from_device(now, data);
            }
            if (!alive || (fds[1].revents & (POLLHUP | POLLERR)) != 0) {
                // DEVICE went away under the session: the daemon sees LINK hang up.
                log_.event(now, "device hung up");
                end_session(now, !listening());
                destroy_link();
            } else if (listening() && has_final_result(current_.exchanges.back().pieces)) {
                end_session(now, false);
            }
        }
        if (linked()) {
            flush_link();
        }
        flush_device();
    }

    struct unstamped {
        std::size_t queued_end;  // the command is DEVICE's once this much of to_device_ is out
        std::size_t index;       // into current_.exchanges
    };

    std::string device_;
    std::string link_;
    std::chrono::milliseconds listen_;
    std::optional<std::string> build_settings_;
    int out_fd_;
    // Held by reference, so the log must outlive the recorder.
    const log_writer& log_;
    time_point start_;
    int ready_fd_;

    event_loop loop_;
    bool announced_ = false;
    bool header_written_ = false;
    bool missing_ = false;  // DEVICE went missing since LINK last existed

    pty_device dev_;
    std::optional<terminal_mode> presented_;        // LINK's settings when it was made
    std::optional<terminal_mode> device_terminal_;  // DEVICE's, as LINK was given them
    bool cooked_ = false;  // commands are read as modem_sim reads them with "terminal cooked"
    // Opens of the pty by others; the recorder's own slave_ is not included.
    int openers_ = 0;

    int device_fd_ = -1;
    bool device_is_tty_ = false;
    termios device_saved_{};

    bool in_session_ = false;
    session current_;
    std::uint64_t opens_ = 0;
    std::uint64_t absences_ = 0;
    time_point absent_since_{};
    time_point listen_until_{};
    std::string link_input_;
    std::string link_echo_;  // what LINK's echo will send back of our writes, not yet seen
    std::vector<unstamped> unstamped_;
    std::string to_device_;
    std::string to_link_;
};

}  // namespace

void check_link_directory(const std::string& link) {
    std::string dir = link;
    const std::size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        throw fatal_error(EXIT_USAGE, errno_text(link + ": its directory " + dir));
    }
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (others_write || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string private_dir = ::geteuid() == 0 ? std::string("/run/modem_sim")
                                        : runtime != nullptr && *runtime == '/'
                                            ? std::string(runtime) + "/modem_sim"
                                            : std::string("$HOME/modem_sim");
        throw fatal_error(EXIT_USAGE,
                          link + ": its directory " + dir +
                              " can be written by others, who could put a device of their own "
                              "at that name whenever the proxy has none there; use a private "
                              "directory instead, e.g. " +
                              private_dir + " (mkdir -m 0700 " + private_dir + ")");
    }
}

int run_recorder(const record_options& opt, int recording_fd, const log_writer& log,
                 time_point start, int ready_fd) {
    return recorder(opt, recording_fd, log, start, ready_fd).run();
}

}  // namespace modem_sim
