// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// cell_decode: shows what the daemon makes of modem replies, captured or live.
//
//   cell_decode REG FREQ SIGNAL [COUNT]
//   cell_decode --metrics REG FREQ SIGNAL [COUNT]
//   cell_decode --poll DEVICE [--raw] [--lock PATH] [--metrics] [--quiet]
//               [--listen SECONDS] [--send CMD]... [--count N] [--interval SECONDS]
//
// REG, FREQ and SIGNAL are files holding the raw bytes of the replies to
// AT+CGREG?, AT^HFREQINFO? and AT^HCSQ?, as one read of the device would
// deliver them. Each is taken only as far as the daemon's read would take it.
// Writes the report document the daemon would write, with counter COUNT
// (default 0), to stdout and nothing else. Exit status 2 on bad arguments or
// an unreadable file, 1 when stdout fails. With --metrics, writes instead the
// metrics document the daemon would write after one successful poll with
// those replies (cycle COUNT, no poll duration).
//
// --poll makes one poll of the modem at DEVICE with the daemon's own
// poll_modem and shows every query with the reply the extraction got, C-escaped
// so that each byte can be told, then the trace and the report with counter 0.
// Lines beginning "# " explain it: the settings, every exchange with what its
// read gave and when, what the device sent after the poll, and the rule that
// left each empty value empty; --quiet leaves them out. With --metrics the
// metrics document of that poll (the polls so far counted, no duration) takes
// the report's place. It first takes the
// daemon's instance lock without waiting: a probe whose commands interleaved
// with a running daemon's would garble both polls. Exit status 0 for a poll
// that ended POLL_OK, 3 for a timeout, 4 when the device cannot be opened or
// is not a character device, 5 when the lock is held or its path holds
// something other than a lock file.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cell_info.h"
#include "cell_parser.h"
#include "escape.h"
#include "instance_lock.h"
#include "metrics.h"
#include "modem_channel.h"
#include "report.h"

namespace {

constexpr const char* USAGE =
    "usage: cell_decode [--metrics] REG FREQ SIGNAL [COUNT] | --poll DEVICE [--raw] "
    "[--lock PATH] [--metrics] [--quiet] [--listen SECONDS] [--send CMD]... [--count N] "
    "[--interval SECONDS]\n";

// Exit statuses; the poll's own start at 3, above those of decoding files.
enum exit_code : int {
    EXIT_DONE = 0,
    EXIT_OUTPUT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_POLL_TIMEOUT = 3,
    EXIT_OPEN_FAILED = 4,
    EXIT_LOCKED = 5,
};

// The configured daemon's watchdog, which the probe polls under.
constexpr unsigned WATCHDOG_SECONDS = CELL_POLLER_WATCHDOG_SECONDS;

// Each reply as far as the daemon's read takes it, and its terminator.
std::array<char, REG_READ_SIZE + 1> reg_reply{};
std::array<char, FREQ_READ_SIZE + 1> freq_reply{};
std::array<char, SIGNAL_READ_SIZE + 1> signal_reply{};
std::array<char, REPORT_MAX_SIZE + 1> report{};
std::array<char, METRICS_MAX_SIZE + 1> metrics_document{};

// stdout's buffer in poll mode: given before any output, so that the first
// printf (poll_modem's open-failure line) needs no allocation and no check of
// the stream, and leaves the open's errno as it found it.
std::array<char, BUFSIZ> stdout_buffer{};

// Reads at most all but the last byte of `buf` from `path` and terminates
// them, like the daemon's single read of a reply.
bool load(const char* path, std::span<char> buf) {
    const std::size_t most = buf.size() - 1;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        std::fprintf(stderr, "cell_decode: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    std::size_t got = 0;
    while (got < most) {
        const ssize_t n = ::read(fd, buf.data() + got, most - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            std::fprintf(stderr, "cell_decode: %s: %s\n", path, std::strerror(errno));
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    buf[got] = '\0';
    ::close(fd);
    return true;
}

bool parse_count(std::string_view text, std::int32_t& count) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, count);
    return ec == std::errc{} && ptr == end && !text.empty();
}

int decode_files(int argc, char** argv) {
    // --metrics first: the arguments after it are as without it.
    const bool metrics = argc >= 2 && std::strcmp(argv[1], "--metrics") == 0;
    if (metrics) {
        --argc;
        ++argv;
    }
    std::int32_t count = 0;
    if (argc < 4 || argc > 5 || (argc == 5 && !parse_count(argv[4], count))) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    if (!load(argv[1], reg_reply) || !load(argv[2], freq_reply) || !load(argv[3], signal_reply)) {
        return EXIT_USAGE;
    }
    cell_info info{};
    parse_responses(reg_reply.data(), freq_reply.data(), signal_reply.data(), info);
    // The daemon's document after one successful poll, without the poll's
    // duration, which a file cannot stand for.
    metrics_cycle one_poll;
    one_poll.cycle = count;
    one_poll.polls.count(POLL_OK);
    const std::size_t length = metrics
                                   ? format_metrics(reg_reply.data(), freq_reply.data(),
                                                    signal_reply.data(), one_poll, metrics_document)
                                   : format_report(info, count, report);
    const char* const text = metrics ? metrics_document.data() : report.data();
    if (std::fwrite(text, 1, length, stdout) != length || std::fflush(stdout) != 0) {
        return EXIT_OUTPUT_FAILED;
    }
    return EXIT_DONE;
}

// The bytes with C escapes, as modem_sim's log writes them.
void put_escaped(std::string_view bytes) {
    const std::string text = escape::c_escape(bytes);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void show_exchange(std::string_view command, std::string_view reply) {
    std::fputs("> ", stdout);
    put_escaped(command);
    std::fputs("\n< ", stdout);
    put_escaped(reply);
    std::putchar('\n');
}

struct poll_options {
    const char* device = nullptr;
    bool raw = false;
    const char* lock_path = CELL_POLLER_LOCK_PATH;
    bool metrics = false;
    bool quiet = false;
    std::uint32_t listen_seconds = 3;
    bool listen_given = false;
    std::vector<std::string> sends;  // each with its CR
    std::uint32_t count = 1;
    bool count_given = false;
    std::uint32_t interval_seconds = 2;
    bool interval_given = false;
};

// Commands for --send: printable ASCII, so that each is one command line.
constexpr std::size_t MOST_SEND_LENGTH = 512;

bool parse_number(std::string_view text, std::uint32_t most, std::uint32_t& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end && !text.empty() && value <= most;
}

bool sendable(std::string_view command) {
    if (command.empty() || command.size() > MOST_SEND_LENGTH) {
        return false;
    }
    return std::ranges::all_of(command, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// --poll DEVICE, --raw, --lock PATH, --quiet, --listen S, --send CMD (any
// number), --count N and --interval S, in any order, each other one at most
// once.
bool parse_poll_options(int argc, char** argv, poll_options& options) {
    bool lock_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--raw" && !options.raw) {
            options.raw = true;
        } else if (arg == "--metrics" && !options.metrics) {
            options.metrics = true;
        } else if (arg == "--quiet" && !options.quiet) {
            options.quiet = true;
        } else if (arg == "--poll" && options.device == nullptr && has_value) {
            options.device = argv[++i];
        } else if (arg == "--lock" && !lock_given && has_value) {
            options.lock_path = argv[++i];
            lock_given = true;
        } else if (arg == "--listen" && !options.listen_given && has_value &&
                   parse_number(argv[i + 1], 3600, options.listen_seconds)) {
            options.listen_given = true;
            ++i;
        } else if (arg == "--send" && has_value && sendable(argv[i + 1])) {
            options.sends.push_back(std::string(argv[++i]) + "\r");
        } else if (arg == "--count" && !options.count_given && has_value &&
                   parse_number(argv[i + 1], 100000, options.count) && options.count > 0) {
            options.count_given = true;
            ++i;
        } else if (arg == "--interval" && !options.interval_given && has_value &&
                   parse_number(argv[i + 1], 3600, options.interval_seconds)) {
            options.interval_given = true;
            ++i;
        } else {
            return false;
        }
    }
    // --quiet shows none of what listening would find.
    return options.device != nullptr && !(options.quiet && options.listen_given);
}

// Milliseconds on a clock that only goes forward.
long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

const char* errno_name(int error) {
    switch (error) {
        case EPERM:
            return "EPERM";
        case ENOENT:
            return "ENOENT";
        case EINTR:
            return "EINTR";
        case EIO:
            return "EIO";
        case ENXIO:
            return "ENXIO";
        case EBADF:
            return "EBADF";
        case EAGAIN:
            return "EAGAIN";
        case ENOMEM:
            return "ENOMEM";
        case EACCES:
            return "EACCES";
        case EFAULT:
            return "EFAULT";
        case EBUSY:
            return "EBUSY";
        case EEXIST:
            return "EEXIST";
        case ENODEV:
            return "ENODEV";
        case ENOTDIR:
            return "ENOTDIR";
        case EISDIR:
            return "EISDIR";
        case EINVAL:
            return "EINVAL";
        case ENOTTY:
            return "ENOTTY";
        case ENOSPC:
            return "ENOSPC";
        case EPIPE:
            return "EPIPE";
        case ELOOP:
            return "ELOOP";
        case EPROTO:
            return "EPROTO";
        case ENOTCONN:
            return "ENOTCONN";
        case ESHUTDOWN:
            return "ESHUTDOWN";
        case ETIMEDOUT:
            return "ETIMEDOUT";
        case ECONNRESET:
            return "ECONNRESET";
        default:
            return "another error";
    }
}

// What a file type is called in a refusal.
const char* kind_of(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFDIR:
            return "a directory";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFBLK:
            return "a block device";
        case S_IFCHR:
            return "a character device";
        default:
            return "a file of unknown type";
    }
}

// A terminal's settings as the replies meet them: raw (as cfmakeraw gives),
// or cooked with the flags that change or hold back what a read returns.
std::string describe_terminal(const termios& tio) {
    termios raw = tio;
    cfmakeraw(&raw);
    std::string flags;
    const auto add = [&](bool set, const char* name) {
        if (set) {
            flags += flags.empty() ? "" : " ";
            flags += name;
        }
    };
    add((tio.c_lflag & ICANON) != 0, "icanon");
    add((tio.c_lflag & ECHO) != 0, "echo");
    add((tio.c_lflag & ISIG) != 0, "isig");
    add((tio.c_lflag & IEXTEN) != 0, "iexten");
    add((tio.c_iflag & ICRNL) != 0, "icrnl");
    add((tio.c_iflag & INLCR) != 0, "inlcr");
    add((tio.c_iflag & IGNCR) != 0, "igncr");
    add((tio.c_iflag & ISTRIP) != 0, "istrip");
    add((tio.c_iflag & IXON) != 0, "ixon");
    add((tio.c_oflag & OPOST) != 0, "opost");
    add((tio.c_oflag & ONLCR) != 0, "onlcr");
    const bool is_raw =
        raw.c_iflag == tio.c_iflag && raw.c_oflag == tio.c_oflag && raw.c_lflag == tio.c_lflag;
    std::string text =
        is_raw ? "raw" : "cooked (" + (flags.empty() ? std::string("csize") : flags) + ")";
    speed_t speed = cfgetispeed(&tio);
    static constexpr std::pair<speed_t, long> speeds[] = {
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},    {B9600, 9600},
        {B19200, 19200},   {B38400, 38400},   {B57600, 57600},  {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    for (const auto& [code, baud] : speeds) {
        if (code == speed) {
            text += ", " + std::to_string(baud) + " baud";
        }
    }
    return text;
}

// What one read gave, as the "# " line after its "<" line says it.
void put_read_result(ssize_t n, int error, long long ms, const char* after,
                     const char* prefix = "# ") {
    std::fputs(prefix, stdout);
    if (n > 0) {
        std::printf("%zd byte%s, %lld ms after the %s\n", n, n == 1 ? "" : "s", ms, after);
    } else if (n == 0) {
        std::printf("end of file, %lld ms after the %s\n", ms, after);
    } else {
        std::printf("failed: errno %d (%s), %lld ms after the %s\n", error, errno_name(error), ms,
                    after);
    }
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::ranges::equal(a.c_cc, b.c_cc) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Watches the daemon's poll step by step, for the "# " lines.
class probe_observer final : public poll_observer {
  public:
    struct exchange_seen {
        std::string command;
        std::string reply;  // the bytes the read returned
        ssize_t n = 0;
        int error = 0;
        long long ms = 0;  // from the end of the write to the read's return
    };

    explicit probe_observer(const std::vector<std::string>& sends) : sends_(sends) {}
    probe_observer(const probe_observer&) = delete;
    probe_observer& operator=(const probe_observer&) = delete;
    ~probe_observer() { close_device(); }

    // Before each poll.
    void start() {
        exchanges_.clear();
        not_char_device_ = false;
        is_terminal_ = false;
        close_device();
    }

    bool opened(int fd) override {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
            not_char_device_ = true;
            found_mode_ = st.st_mode;
            return false;
        }
        is_terminal_ = tcgetattr(fd, &found_) == 0;
        // A descriptor of the probe's own on the same open file: the device
        // stays open after the poll, so that what it sends late can be read,
        // and its settings put back.
        device_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        return true;
    }

    void written(std::string_view command) override {
        written_ms_ = now_ms();
        exchange_seen e;
        e.command = command;
        exchanges_.push_back(std::move(e));
    }

    void read_returned(const char* buf, ssize_t n) override {
        const int error = errno;
        exchange_seen& e = exchanges_.back();
        e.ms = now_ms() - written_ms_;
        e.n = n;
        e.error = n < 0 ? error : 0;
        if (n > 0) {
            e.reply.assign(buf, static_cast<std::size_t>(n));
        }
        errno = error;
    }

    std::size_t extra_count() override { return sends_.size(); }
    std::string_view extra_command(std::size_t index) override { return sends_[index]; }
    std::span<char> extra_reply() override { return extra_; }

    const std::vector<exchange_seen>& exchanges() const { return exchanges_; }
    bool not_char_device() const { return not_char_device_; }
    mode_t found_mode() const { return found_mode_; }
    bool device_open() const { return device_ != -1; }
    bool is_terminal() const { return is_terminal_; }
    const termios& found() const { return found_; }
    long long written_ms() const { return written_ms_; }
    int device() const { return device_; }

    // Puts back the terminal settings found before the poll, if they changed.
    bool restore_terminal() {
        termios now{};
        if (device_ == -1 || !is_terminal_ || tcgetattr(device_, &now) != 0 ||
            same_settings(now, found_)) {
            return false;
        }
        return tcsetattr(device_, TCSANOW, &found_) == 0;
    }

    void close_device() {
        if (device_ != -1) {
            ::close(device_);
            device_ = -1;
        }
    }

  private:
    const std::vector<std::string>& sends_;
    std::vector<exchange_seen> exchanges_;
    std::array<char, SIGNAL_BUF_SIZE> extra_{};
    long long written_ms_ = 0;
    bool not_char_device_ = false;
    mode_t found_mode_ = 0;
    bool is_terminal_ = false;
    termios found_{};
    int device_ = -1;
};

// After the poll: whatever else the device sends within `seconds`.
void listen_late(int fd, std::uint32_t seconds, long long last_write_ms) {
    const long long until = now_ms() + static_cast<long long>(seconds) * 1000;
    bool heard = false;
    std::array<char, 4096> buf{};
    for (long long left = until - now_ms(); left > 0; left = until - now_ms()) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        const int error = errno;
        if (n < 0 && (error == EINTR || error == EAGAIN)) {
            continue;
        }
        heard = true;
        if (n > 0) {
            std::printf("# late, %lld ms after the last write: ", now_ms() - last_write_ms);
            put_escaped(std::string_view(buf.data(), static_cast<std::size_t>(n)));
            std::putchar('\n');
            continue;
        }
        put_read_result(n, error, now_ms() - last_write_ms, "last write", "# late: ");
        break;
    }
    if (!heard) {
        std::printf("# nothing more within %u s after the poll\n", seconds);
    }
}

const char* plural_of(char delimiter) {
    switch (delimiter) {
        case '"':
            return "double quotes";
        case ',':
            return "commas";
        default:
            return "CRs";
    }
}

const char* name_of(char delimiter) {
    switch (delimiter) {
        case '"':
            return "double quote";
        case ',':
            return "comma";
        default:
            return "CR";
    }
}

std::string ordinal(int n) {
    const int tens = n % 100;
    const char* suffix = "th";
    if (tens < 11 || tens > 13) {
        suffix = n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    }
    return std::to_string(n) + suffix;
}

// One line for each empty field: the rule of the extraction that left it so.
void put_reasons(const field_notes& notes, const std::array<const char*, 3>& replies,
                 poll_status status) {
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        const empty_reason why = notes.reason[i];
        if (why == empty_reason::none) {
            continue;
        }
        const extraction_rule& rule = EXTRACTION_RULES[i];
        const std::string tag = "the tag \"" + std::string(rule.tag) + "\"";
        const std::size_t reply = i < 2 ? 0 : i < 9 ? 1 : 2;
        std::string text;
        switch (why) {
            case empty_reason::none:
                break;
            case empty_reason::no_tag:
                if (std::string_view(replies[reply]).empty()) {
                    text = status == POLL_TIMEOUT ? "no reply (the poll timed out, its replies "
                                                    "discarded)"
                           : status == POLL_OPEN_FAILED ? "no reply (the device was not opened)"
                                                        : "no reply";
                } else {
                    text = tag + " is not in the reply";
                }
                break;
            case empty_reason::no_line_end:
                text = "no CR LF after " + tag;
                break;
            case empty_reason::line_too_long:
                text = "the line of " + tag + " is longer than " + std::to_string(MAX_LINE_SPAN) +
                       " characters (" + std::to_string(notes.line_span[i]) + ")";
                break;
            case empty_reason::too_few_starts:
                text = rule.n == 1 ? std::string("no ") + name_of(rule.start) + " after " + tag
                                   : "fewer than " + std::to_string(rule.n) + " " +
                                         plural_of(rule.start) + " after " + tag;
                break;
            case empty_reason::no_end:
                text = i == 9 ? "no comma, nor any CR, after the value"
                              : std::string("no ") + name_of(rule.end) + " after the value";
                text += " (from the " + ordinal(rule.n) + " " + name_of(rule.start) + " after " +
                        tag + ")";
                break;
            case empty_reason::nothing_between:
                text = "nothing between the " + ordinal(rule.n) + " " + name_of(rule.start) +
                       " after " + tag + " and the " + name_of(rule.end) + " after it";
                break;
            case empty_reason::signal_unknown:
                text = "the modem gives " + std::to_string(RSSI_UNKNOWN) +
                       ", signal unknown or not detectable";
                break;
        }
        std::printf("# %s empty: %s\n", CELL_FIELDS[i].name, text.c_str());
    }
}

std::string user_name(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> strings{};
    if (::getpwuid_r(uid, &entry, strings.data(), strings.size(), &found) == 0 &&
        found != nullptr) {
        return entry.pw_name;
    }
    return "uid " + std::to_string(uid);
}

// The user a process runs as, and its program's name, for a lock's holder.
std::string describe_holder(long pid) {
    if (pid <= 0) {
        return "another process (it cannot be named from here)";
    }
    std::string text = "process " + std::to_string(pid);
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string comm;
    if (FILE* f = std::fopen((proc + "/comm").c_str(), "re")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, f) != nullptr) {
            comm = line;
            if (!comm.empty() && comm.back() == '\n') {
                comm.pop_back();
            }
        }
        std::fclose(f);
    }
    std::string user;
    if (FILE* f = std::fopen((proc + "/status").c_str(), "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            // "Uid:\treal\teffective\tsaved\tfilesystem"
            const std::string_view entry = line;
            if (!entry.starts_with("Uid:")) {
                continue;
            }
            const std::size_t real_at = entry.find_first_of("0123456789");
            const std::size_t gap = entry.find_first_not_of("0123456789", real_at);
            const std::size_t effective_at = entry.find_first_of("0123456789", gap);
            unsigned effective = 0;
            if (effective_at != std::string_view::npos &&
                std::from_chars(line + effective_at, line + entry.size(), effective).ec ==
                    std::errc{}) {
                user = user_name(effective);
            }
            break;
        }
        std::fclose(f);
    }
    if (!comm.empty() || !user.empty()) {
        text += " (";
        text += comm.empty() ? "" : comm + ", ";
        text += "user " + (user.empty() ? std::string("unknown") : user) + ")";
    }
    return text;
}

// The lock file's owner, for the header.
std::string owner_of(const struct stat& st) {
    return user_name(st.st_uid);
}

// The probe's polls as the daemon would count them, for --metrics.
metrics_cycle probe_metrics{};

// One poll, shown; its status.
poll_status probe_once(const poll_options& options, probe_observer& observer, std::int32_t count) {
    observer.start();
    // Debug mode: a failed open prints the daemon's own line on stdout.
    const poll_status status =
        poll_modem(observer, true, options.device, options.raw, WATCHDOG_SECONDS);
    const int poll_errno = errno;
    const long long poll_end_ms = now_ms();

    if (options.quiet) {
        if (status != POLL_OPEN_FAILED) {
            show_exchange(CMD_REGISTRATION, reg_buf.data());
            show_exchange(CMD_FREQUENCY, freq_buf.data());
            show_exchange(CMD_SIGNAL, signal_buf.data());
        }
    } else {
        if (observer.device_open()) {
            std::printf("# terminal as found: %s\n",
                        observer.is_terminal() ? describe_terminal(observer.found()).c_str()
                                               : "not a terminal");
        }
        for (const auto& e : observer.exchanges()) {
            show_exchange(e.command, e.reply);
            put_read_result(e.n, e.error, e.ms, "write");
            const std::size_t nul = e.reply.find('\0');
            if (nul != std::string::npos && e.command != CMD_INIT) {
                std::printf("# the reply's text ends at its NUL: the extraction reads %zu bytes\n",
                            nul);
            }
        }
        if (status == POLL_TIMEOUT) {
            std::printf("# the watchdog ended the poll after %u s: every reply discarded\n",
                        WATCHDOG_SECONDS);
        }
        if (observer.device_open() && options.listen_seconds > 0) {
            listen_late(observer.device(), options.listen_seconds,
                        observer.exchanges().empty() ? poll_end_ms : observer.written_ms());
        }
    }
    if (options.raw && observer.restore_terminal() && !options.quiet) {
        std::puts("# terminal settings restored as found");
    }
    observer.close_device();

    cell_info info{};
    field_notes notes;
    parse_responses(reg_buf.data(), freq_buf.data(), signal_buf.data(), info, notes);
    if (!options.quiet) {
        put_reasons(notes, {reg_buf.data(), freq_buf.data(), signal_buf.data()}, status);
    }
    print_trace(info);
    std::putchar('\n');
    probe_metrics.cycle = count;
    probe_metrics.polls.count(status);
    const std::size_t length =
        options.metrics ? format_metrics(reg_buf.data(), freq_buf.data(), signal_buf.data(),
                                         probe_metrics, metrics_document)
                        : format_report(info, count, report);
    // The document's own bytes, then a line end of the probe's so that a
    // terminal's prompt starts on a line of its own (the metrics end with one).
    std::fwrite(options.metrics ? metrics_document.data() : report.data(), 1, length, stdout);
    if (!options.metrics) {
        std::putchar('\n');
    }
    // What goes to stderr follows what it concerns, where both reach one file.
    std::fflush(stdout);

    switch (status) {
        case POLL_OK:
            break;
        case POLL_TIMEOUT:
            std::fprintf(stderr,
                         "cell_decode: %s: the poll timed out: no reply within the %u s "
                         "watchdog, replies discarded\n",
                         options.device, WATCHDOG_SECONDS);
            break;
        case POLL_OPEN_FAILED:
            // Replaced between the probe's look and the open: opened, and left alone.
            if (observer.not_char_device()) {
                std::fprintf(stderr, "cell_decode: %s is %s, not a character device: left alone\n",
                             options.device, kind_of(observer.found_mode()));
            } else {
                std::fprintf(stderr, "cell_decode: cannot open %s: %s\n", options.device,
                             std::strerror(poll_errno));
            }
            break;
    }
    return status;
}

int status_of(poll_status status) {
    switch (status) {
        case POLL_OK:
            return EXIT_DONE;
        case POLL_TIMEOUT:
            return EXIT_POLL_TIMEOUT;
        case POLL_OPEN_FAILED:
            return EXIT_OPEN_FAILED;
    }
    return EXIT_DONE;
}

int probe(const poll_options& options) {
    std::setvbuf(stdout, stdout_buffer.data(), _IOFBF, stdout_buffer.size());
    install_watchdog();
    const bool say = !options.quiet;
    if (say) {
        std::printf("# cell_decode, cell_poller %s: --poll %s\n", CELL_POLLER_VERSION,
                    options.device);
        std::printf("# %s; watchdog %u s over the whole poll; ",
                    options.raw ? "--raw: a terminal is switched to raw mode for the poll, and "
                                  "its settings are put back after it"
                                : "not raw: no terminal setting is changed",
                    WATCHDOG_SECONDS);
        if (options.listen_seconds > 0) {
            std::printf("listening %u s after it\n", options.listen_seconds);
        } else {
            std::puts("not listening after it");
        }
    }

    // Only a character device is a modem's channel: commands are never
    // written into a file that a slip of the keyboard named.
    struct stat device_stat {};
    if (::stat(options.device, &device_stat) == 0 && !S_ISCHR(device_stat.st_mode)) {
        std::fprintf(stderr, "cell_decode: %s is %s, not a character device: left alone\n",
                     options.device, kind_of(device_stat.st_mode));
        std::fflush(stdout);
        return EXIT_OPEN_FAILED;
    }

    lock_seen seen;
    switch (try_instance_lock(options.lock_path, seen)) {
        case lock_attempt::held:
            if (say) {
                if (seen.created) {
                    std::printf("# lock %s: made for the probe, removed again at its end\n",
                                options.lock_path);
                } else {
                    std::printf("# lock %s: the lock file found (owner %s, mode %04o), left so\n",
                                options.lock_path, owner_of(seen.found).c_str(),
                                static_cast<unsigned>(seen.found.st_mode & 07777));
                }
            }
            break;
        case lock_attempt::busy:
            std::fflush(stdout);
            std::fprintf(stderr,
                         "cell_decode: %s is held by %s: stop it before probing the modem\n",
                         options.lock_path, describe_holder(seen.holder).c_str());
            return EXIT_LOCKED;
        case lock_attempt::refused:
            std::fflush(stdout);
            if (S_ISREG(seen.found.st_mode)) {
                std::fprintf(
                    stderr,
                    "cell_decode: %s is not a lock file (a regular file of %lld bytes, "
                    "mode %04o, link count %lu): left alone; remove it if nothing needs it, "
                    "or name another lock with --lock\n",
                    options.lock_path, static_cast<long long>(seen.found.st_size),
                    static_cast<unsigned>(seen.found.st_mode & 07777),
                    static_cast<unsigned long>(seen.found.st_nlink));
            } else {
                std::fprintf(stderr,
                             "cell_decode: %s is %s, not a lock file: left alone; remove it if "
                             "nothing needs it, or name another lock with --lock\n",
                             options.lock_path, kind_of(seen.found.st_mode));
            }
            return EXIT_LOCKED;
        case lock_attempt::unavailable:
            // As the daemon does when it cannot lock: poll all the same, but
            // say that a running daemon could not be ruled out.
            if (say) {
                std::printf("# lock %s: not taken (errno %d, %s)\n", options.lock_path, seen.error,
                            errno_name(seen.error));
            }
            std::fprintf(stderr,
                         "cell_decode: cannot lock %s: polling without knowing whether a "
                         "daemon polls too\n",
                         options.lock_path);
            break;
    }

    probe_observer observer(options.sends);
    int exit_status = EXIT_DONE;
    std::uint32_t ok = 0;
    std::uint32_t timed_out = 0;
    std::uint32_t not_opened = 0;
    for (std::uint32_t i = 0; i < options.count; ++i) {
        if (i > 0) {
            std::fflush(stdout);
            sleep(options.interval_seconds);
        }
        if (say && options.count > 1) {
            std::printf("# poll %u of %u\n", i + 1, options.count);
        }
        poll_status status = probe_once(options, observer, static_cast<std::int32_t>(i));
        (status == POLL_OK ? ok : status == POLL_TIMEOUT ? timed_out : not_opened) += 1;
        if (exit_status == EXIT_DONE) {
            exit_status = status_of(status);
        }
    }
    if (say && options.count_given) {
        std::printf("# %u polls: %u ended OK, %u timed out, %u could not open the device\n",
                    options.count, ok, timed_out, not_opened);
    }
    drop_created_lock_file(options.lock_path);
    if (std::ferror(stdout) != 0 || std::fflush(stdout) != 0) {
        return EXIT_OUTPUT_FAILED;
    }
    return exit_status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("cell_poller " CELL_POLLER_VERSION);
        return EXIT_DONE;
    }
    constexpr std::array<std::string_view, 8> poll_option_names = {
        "--poll", "--raw", "--lock", "--quiet", "--listen", "--send", "--count", "--interval"};
    const auto poll_option = [&](const char* arg) {
        return std::ranges::find(poll_option_names, arg) != poll_option_names.end();
    };
    // --metrics goes with either form: the argument after it tells which.
    if ((argc >= 2 && poll_option(argv[1])) ||
        (argc >= 3 && std::strcmp(argv[1], "--metrics") == 0 && poll_option(argv[2]))) {
        poll_options options;
        if (!parse_poll_options(argc, argv, options)) {
            std::fputs(USAGE, stderr);
            return EXIT_USAGE;
        }
        return probe(options);
    }
    return decode_files(argc, argv);
}
