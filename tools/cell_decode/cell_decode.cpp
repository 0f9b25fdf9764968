// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// cell_decode: shows what the daemon makes of modem replies, captured or live.
//
//   cell_decode REG FREQ SIGNAL [COUNT]
//   cell_decode --metrics REG FREQ SIGNAL [COUNT]
//   cell_decode --poll DEVICE [--raw] [--lock PATH] [--metrics]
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
// It first takes the daemon's instance lock without waiting: a probe whose
// commands interleaved with a running daemon's would garble both polls. Exit
// With --metrics the metrics document of that poll (its result counted, no
// duration) takes the report's place. Exit
// status 0 for a poll that ended POLL_OK, 3 for a timeout, 4 when the device
// cannot be opened, 5 when a daemon holds the lock.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "cell_info.h"
#include "cell_parser.h"
#include "instance_lock.h"
#include "metrics.h"
#include "modem_channel.h"
#include "report.h"

namespace {

constexpr const char* USAGE =
    "usage: cell_decode [--metrics] REG FREQ SIGNAL [COUNT] | --poll DEVICE [--raw] "
    "[--lock PATH] [--metrics]\n";

// Exit statuses; the poll's own start at 3, above those of decoding files.
enum exit_code : int {
    EXIT_DONE = 0,
    EXIT_OUTPUT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_POLL_TIMEOUT = 3,
    EXIT_OPEN_FAILED = 4,
    EXIT_LOCKED = 5,
};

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

// The daemon's first cycle after one poll that ended `status`, without the
// poll's duration, which a file or a probe cannot stand for.
metrics_cycle one_poll(poll_status status, std::int32_t count) {
    metrics_cycle cycle;
    cycle.cycle = count;
    cycle.polls.count(status);
    return cycle;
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
    const std::size_t length =
        metrics ? format_metrics(reg_reply.data(), freq_reply.data(), signal_reply.data(),
                                 one_poll(POLL_OK, count), metrics_document)
                : format_report(info, count, report);
    const char* const text = metrics ? metrics_document.data() : report.data();
    if (std::fwrite(text, 1, length, stdout) != length || std::fflush(stdout) != 0) {
        return EXIT_OUTPUT_FAILED;
    }
    return EXIT_DONE;
}

// The bytes with C escapes, as modem_sim's log writes them: printable ASCII
// as it is (a space too), \r \n \t \\, and \xHH for every other byte.
void put_escaped(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\r':
                std::fputs("\\r", stdout);
                break;
            case '\n':
                std::fputs("\\n", stdout);
                break;
            case '\t':
                std::fputs("\\t", stdout);
                break;
            case '\\':
                std::fputs("\\\\", stdout);
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    std::putchar(c);
                } else {
                    std::printf("\\x%02x", c);
                }
        }
    }
}

void show_exchange(std::string_view command, const char* reply) {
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
};

// --poll DEVICE, --raw, --lock PATH and --metrics, in any order, each at most
// once.
bool parse_poll_options(int argc, char** argv, poll_options& options) {
    bool lock_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--raw" && !options.raw) {
            options.raw = true;
        } else if (arg == "--metrics" && !options.metrics) {
            options.metrics = true;
        } else if (arg == "--poll" && options.device == nullptr && i + 1 < argc) {
            options.device = argv[++i];
        } else if (arg == "--lock" && !lock_given && i + 1 < argc) {
            options.lock_path = argv[++i];
            lock_given = true;
        } else {
            return false;
        }
    }
    return options.device != nullptr;
}

int probe(const poll_options& options) {
    std::setvbuf(stdout, stdout_buffer.data(), _IOFBF, stdout_buffer.size());
    install_watchdog();
    long holder = 0;
    switch (try_instance_lock(options.lock_path, &holder)) {
        case lock_attempt::held:
            break;
        case lock_attempt::busy:
            std::fprintf(stderr,
                         "cell_decode: %s is held by process %ld, a running cell_poller: "
                         "stop it before probing the modem\n",
                         options.lock_path, holder);
            return EXIT_LOCKED;
        case lock_attempt::unavailable:
            // As the daemon does when it cannot lock: poll all the same, but
            // say that a running daemon could not be ruled out.
            std::fprintf(stderr,
                         "cell_decode: cannot lock %s: polling without knowing whether a "
                         "daemon polls too\n",
                         options.lock_path);
            break;
    }

    // Debug mode: a failed open prints the daemon's own line on stdout.
    const poll_status status = poll_modem(true, options.device, options.raw);
    const int poll_errno = errno;
    if (status != POLL_OPEN_FAILED) {
        show_exchange(CMD_REGISTRATION, reg_buf.data());
        show_exchange(CMD_FREQUENCY, freq_buf.data());
        show_exchange(CMD_SIGNAL, signal_buf.data());
    }
    cell_info info{};
    parse_responses(reg_buf.data(), freq_buf.data(), signal_buf.data(), info);
    print_trace(info);
    std::putchar('\n');
    const std::size_t length =
        options.metrics ? format_metrics(reg_buf.data(), freq_buf.data(), signal_buf.data(),
                                         one_poll(status, 0), metrics_document)
                        : format_report(info, 0, report);
    const char* const document = options.metrics ? metrics_document.data() : report.data();
    // The document's own bytes, then a line end of the probe's so that a
    // terminal's prompt starts on a line of its own (the metrics end with one).
    const bool written = std::fwrite(document, 1, length, stdout) == length &&
                         (options.metrics || std::putchar('\n') != EOF) && std::fflush(stdout) == 0;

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
            std::fprintf(stderr, "cell_decode: cannot open %s: %s\n", options.device,
                         std::strerror(poll_errno));
            break;
    }
    if (!written) {
        return EXIT_OUTPUT_FAILED;
    }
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("cell_poller " CELL_POLLER_VERSION);
        return EXIT_DONE;
    }
    const auto poll_option = [](const char* arg) {
        return std::strcmp(arg, "--poll") == 0 || std::strcmp(arg, "--raw") == 0 ||
               std::strcmp(arg, "--lock") == 0;
    };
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
