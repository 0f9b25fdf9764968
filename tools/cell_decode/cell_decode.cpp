// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// cell_decode: shows what the daemon makes of captured modem replies.
//
//   cell_decode REG FREQ SIGNAL [COUNT]
//
// REG, FREQ and SIGNAL are files holding the raw bytes of the replies to
// AT+CGREG?, AT^HFREQINFO? and AT^HCSQ?, as one read of the device would
// deliver them. Each is taken only as far as the daemon's read would take it.
// Writes the report document the daemon would write, with counter COUNT
// (default 0), to stdout and nothing else. Exit status 2 on bad arguments or
// an unreadable file, 1 when stdout fails.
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
#include "report.h"

namespace {

constexpr const char* USAGE = "usage: cell_decode REG FREQ SIGNAL [COUNT]\n";

// Each reply as far as the daemon's read takes it, and its terminator.
std::array<char, REG_READ_SIZE + 1> reg_reply{};
std::array<char, FREQ_READ_SIZE + 1> freq_reply{};
std::array<char, SIGNAL_READ_SIZE + 1> signal_reply{};
std::array<char, REPORT_MAX_SIZE + 1> report{};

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("cell_poller " CELL_POLLER_VERSION);
        return 0;
    }
    std::int32_t count = 0;
    if (argc < 4 || argc > 5 || (argc == 5 && !parse_count(argv[4], count))) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    if (!load(argv[1], reg_reply) || !load(argv[2], freq_reply) || !load(argv[3], signal_reply)) {
        return 2;
    }
    cell_info info{};
    parse_responses(reg_reply.data(), freq_reply.data(), signal_reply.data(), info);
    const std::size_t length = format_report(info, count, report);
    if (std::fwrite(report.data(), 1, length, stdout) != length || std::fflush(stdout) != 0) {
        return 1;
    }
    return 0;
}
