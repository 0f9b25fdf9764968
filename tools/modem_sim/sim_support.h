// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// What the simulator and the recording proxy share: the clock, the log, errors, the link's
// path, terminal modes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "escape.h"

namespace modem_sim {

using clock_type = std::chrono::steady_clock;
using time_point = clock_type::time_point;

constexpr int EXIT_RUNTIME = 1;
constexpr int EXIT_USAGE = 2;

// Appends lines to the log with one write() each, so that readers never see half a line.
class log_writer {
  public:
    log_writer(int fd, time_point start) : fd_(fd), start_(start) {}

    double ms(time_point t) const {
        return std::chrono::duration<double, std::milli>(t - start_).count();
    }

    void command(time_point t, std::string_view bytes) const {
        write_line(stamp(t) + " " + std::to_string(bytes.size()) + " " + escape::c_escape(bytes));
    }

    void event(time_point t, const std::string& what) const {
        write_line("# " + stamp(t) + " " + what);
    }

  private:
    std::string stamp(time_point t) const {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", ms(t));
        return buf;
    }

    void write_line(std::string line) const {
        line += '\n';
        std::string_view rest = line;
        while (!rest.empty()) {
            ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;  // a dead log must not take the simulator down
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int fd_;
    time_point start_;
};

class fatal_error : public std::runtime_error {
  public:
    fatal_error(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

inline std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Fails unless `link` is free or a symbolic link, which is what we may replace.
inline void check_link_path(const std::string& link, int code) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            throw fatal_error(code, link + " exists and is not a symbolic link; not replacing it");
        }
    } else if (errno != ENOENT) {
        throw fatal_error(code, errno_text(link));
    }
}

// A terminal's settings as far as they change how bytes pass: the flags, VMIN and VTIME.
struct terminal_mode {
    tcflag_t iflag = 0;
    tcflag_t oflag = 0;
    tcflag_t cflag = 0;
    tcflag_t lflag = 0;
    cc_t vmin = 0;
    cc_t vtime = 0;

    explicit terminal_mode(const termios& t)
        : iflag(t.c_iflag),
          oflag(t.c_oflag),
          cflag(t.c_cflag),
          lflag(t.c_lflag),
          vmin(t.c_cc[VMIN]),
          vtime(t.c_cc[VTIME]) {}
    bool operator==(const terminal_mode&) const = default;

    // What cfmakeraw() clears is clear: bytes pass as they are, nothing is echoed.
    bool raw() const {
        return (iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON)) == 0 &&
               (oflag & OPOST) == 0 && (lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN)) == 0 &&
               (cflag & (CSIZE | PARENB)) == CS8;
    }

    std::string flags() const {
        char buf[128];
        std::snprintf(buf, sizeof buf, "iflag=0x%x oflag=0x%x cflag=0x%x lflag=0x%x min=%u time=%u",
                      static_cast<unsigned>(iflag), static_cast<unsigned>(oflag),
                      static_cast<unsigned>(cflag), static_cast<unsigned>(lflag),
                      static_cast<unsigned>(vmin), static_cast<unsigned>(vtime));
        return buf;
    }
};

// The settings a USB serial port's terminal has when the port appears: the kernel's standard
// cooked ones (canonical input, echo, CR read as LF, LF written as CR LF), at 9600 baud, with
// the modem control lines ignored. The control characters stay those of a fresh pty, which
// are the same kernel defaults.
inline void usb_serial_defaults(termios& tio) {
    tio.c_iflag = ICRNL | IXON;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_cflag = CS8 | CREAD | HUPCL | CLOCAL;
    tio.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
}

// What a terminal's line discipline echoes for `input` written to its master, by the rules of
// Linux's n_tty for the flags a serial port's settings use. Bytes it treats specially (signal,
// editing and flow-control characters) are left out: their echo is not predicted.
inline std::string terminal_echo(const termios& t, std::string_view input) {
    std::string out;
    const bool echo = (t.c_lflag & ECHO) != 0;
    const bool canon = (t.c_lflag & ICANON) != 0;
    if (!echo && !((t.c_lflag & ECHONL) != 0 && canon)) {
        return out;
    }
    auto special = [&t, canon](unsigned char c) {
        auto is = [&t, c](int index) { return t.c_cc[index] != 0 && t.c_cc[index] == c; };
        const bool isig = (t.c_lflag & ISIG) != 0;
        const bool iexten = (t.c_lflag & IEXTEN) != 0;
        return (isig && (is(VINTR) || is(VQUIT) || is(VSUSP))) ||
               ((t.c_iflag & IXON) != 0 && (is(VSTART) || is(VSTOP))) ||
               (canon && (is(VERASE) || is(VKILL) || is(VEOF) || is(VEOL))) ||
               (canon && iexten && (is(VWERASE) || is(VREPRINT) || is(VLNEXT) || is(VEOL2)));
    };
    auto output = [&t, &out](char c) {
        if ((t.c_oflag & OPOST) != 0 && c == '\n' && (t.c_oflag & ONLCR) != 0) {
            out += "\r\n";
        } else if ((t.c_oflag & OPOST) != 0 && c == '\r' && (t.c_oflag & OCRNL) != 0) {
            out += '\n';
        } else {
            out += c;
        }
    };
    for (const char byte : input) {
        auto c = static_cast<unsigned char>(byte);
        if ((t.c_iflag & ISTRIP) != 0) {
            c &= 0x7f;
        }
        if (c == '\r') {
            if ((t.c_iflag & IGNCR) != 0) {
                continue;
            }
            if ((t.c_iflag & ICRNL) != 0) {
                c = '\n';
            }
        } else if (c == '\n' && (t.c_iflag & INLCR) != 0) {
            c = '\r';
        }
        if (c == '\n') {
            output('\n');  // echoed with ECHO, or with ECHONL in canonical mode
        } else if (!echo || special(c)) {
            continue;
        } else if ((t.c_lflag & ECHOCTL) != 0 && (c < 0x20 || c == 0x7f) && c != '\t') {
            out += '^';
            out += static_cast<char>(c ^ 0x40);
        } else {
            output(static_cast<char>(c));
        }
    }
    return out;
}

// Writes our pid and a newline to `fd`, then points it at /dev/null: whoever waits for the
// line may also wait for the end of the stream (a shell's $(...)).
inline void announce_ready(int fd) {
    const std::string line = std::to_string(::getpid()) + "\n";
    // One write of a few bytes; a reader that went away only loses the line.
    (void)!::write(fd, line.data(), line.size());
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
    }
}

}  // namespace modem_sim
