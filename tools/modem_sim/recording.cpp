// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "escape.h"

namespace modem_sim {
namespace {

// A command as a rule's pattern: a bare word where the scenario parser reads it back the same,
// else a quoted chunk.
std::string pattern_of(const std::string& command) {
    const bool word = !command.empty() && command != "*" && command.front() != '"' &&
                      std::all_of(command.begin(), command.end(), [](char c) {
                          const auto u = static_cast<unsigned char>(c);
                          return u > 0x20 && u < 0x7f && c != '*';
                      });
    return word ? command : escape::quote_chunk(command);
}

// Bytes as quoted chunks, a long run of a short pattern written "unit"*N as a person would.
std::string chunks_of(std::string_view bytes) {
    constexpr std::size_t min_run = 16;
    std::string out;
    std::size_t literal_from = 0;
    std::size_t i = 0;
    // Each chunk is appended to `out` in place: `" " + escape::quote_chunk(...)` would insert at
    // the front of a temporary, where GCC 12 at -O2 warns (-Wrestrict) about an overlap that the
    // sizes it assumes cannot have.
    auto add = [&out](const std::string& chunk) {
        if (!out.empty()) {
            out += ' ';
        }
        out += chunk;
    };
    auto flush_literal = [&](std::size_t to) {
        if (to > literal_from) {
            add(escape::quote_chunk(bytes.substr(literal_from, to - literal_from)));
        }
    };
    while (i < bytes.size()) {
        std::size_t best_unit = 0;
        std::size_t best_times = 0;
        for (std::size_t unit = 1; unit <= 4 && i + unit <= bytes.size(); ++unit) {
            std::size_t times = 1;
            while (i + (times + 1) * unit <= bytes.size() &&
                   bytes.compare(i + times * unit, unit, bytes, i, unit) == 0) {
                ++times;
            }
            if (times * unit >= min_run && times * unit > best_times * best_unit) {
                best_unit = unit;
                best_times = times;
            }
        }
        if (best_unit == 0) {
            ++i;
            continue;
        }
        flush_literal(i);
        add(escape::quote_chunk(bytes.substr(i, best_unit)));
        out += '*';
        out += std::to_string(best_times);
        i += best_unit * best_times;
        literal_from = i;
    }
    flush_literal(bytes.size());
    return out;
}

// One step: the command, when its reply came, in which pieces, and a hangup after it.
std::string step_line(const exchange& ex, std::optional<time_point> hangup) {
    std::string line = "  step " + pattern_of(ex.command);
    if (ex.pieces.empty()) {
        if (hangup) {
            line += " hangup=" + std::to_string(ms_between(ex.at, *hangup));
        }
        return line + " silent\n";
    }
    line += " delay=" + std::to_string(ms_between(ex.at, ex.pieces.front().at));
    if (ex.pieces.size() > 1) {
        std::string split = " split=";
        std::string gaps = " gap=";
        std::size_t offset = 0;
        for (std::size_t i = 1; i < ex.pieces.size(); ++i) {
            offset += ex.pieces[i - 1].bytes.size();
            // Appended piece by piece: a "," + std::string would insert at the front, where
            // GCC 12's Release build sees an overlap that cannot happen (-Wrestrict).
            if (i > 1) {
                split += ',';
                gaps += ',';
            }
            split += std::to_string(offset);
            gaps += std::to_string(ms_between(ex.pieces[i - 1].at, ex.pieces[i].at));
        }
        line += split + gaps;
    }
    if (hangup) {
        line += " hangup=" + std::to_string(ms_between(ex.pieces.back().at, *hangup));
    }
    line += " raw";
    for (const piece& p : ex.pieces) {
        line += ' ';
        line += chunks_of(p.bytes);
    }
    return line + "\n";
}

}  // namespace

std::int64_t ms_between(time_point from, time_point to) {
    const auto d = std::chrono::duration<double, std::milli>(to - from).count();
    return std::max<std::int64_t>(0, std::llround(d));
}

bool has_final_result(const std::vector<piece>& pieces) {
    std::string all;
    for (const piece& p : pieces) {
        all += p.bytes;
    }
    return all.find("OK\r") != std::string::npos || all.find("ERROR") != std::string::npos ||
           all.find("NO CARRIER") != std::string::npos;
}

std::string utc_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    char buf[32] = "unknown time";
    if (::gmtime_r(&t, &tm) != nullptr) {
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    }
    return buf;
}

std::string session_phase(const session& s, std::uint64_t open, std::optional<time_point> hangup) {
    std::string text = "phase open" + std::to_string(open) + " opens=1\n";
    for (const piece& p : s.before) {
        text += "  urc at=" + std::to_string(ms_between(s.opened, p.at)) + " " +
                chunks_of(p.bytes) + "\n";
    }
    for (std::size_t i = 0; i < s.exchanges.size(); ++i) {
        const bool last = i + 1 == s.exchanges.size();
        text += step_line(s.exchanges[i], last ? hangup : std::nullopt);
    }
    if (hangup && s.exchanges.empty()) {
        text += "  step * hangup=" + std::to_string(ms_between(s.opened, *hangup)) + " silent\n";
    }
    return text;
}

std::string absence_phase(std::uint64_t absence, std::int64_t ms) {
    return "phase absent" + std::to_string(absence) +
           " ms=" + std::to_string(std::max<std::int64_t>(1, ms)) + "\n  absent\n";
}

void write_all(int fd, std::string_view text) {
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0;
    while (!text.empty()) {
        iovec iov{const_cast<char*>(text.data()), text.size()};
        const ssize_t n = ::writev(fd, &iov, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int saved = n < 0 ? errno : ENOSPC;
            if (sized) {
                while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
                }
            }
            errno = saved;
            throw fatal_error(EXIT_RUNTIME,
                              errno_text("writing the recording (the phases before are kept)"));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

int open_recording(const std::string& path) {
    struct stat found {};
    if (::lstat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode) && !S_ISDIR(found.st_mode)) {
        throw fatal_error(EXIT_USAGE,
                          "cannot write the recording " + path +
                              (S_ISLNK(found.st_mode) ? ": it is a symbolic link; not following it"
                                                      : ": it is not a regular file"));
    }
    // What the check above saw may be replaced before the open: O_NOFOLLOW and the fstat
    // below decide. O_NONBLOCK: a FIFO nobody reads must be refused, not waited on.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ELOOP) {
        throw fatal_error(EXIT_USAGE, "cannot write the recording " + path +
                                          ": it is a symbolic link; not following it");
    }
    if (fd < 0) {
        throw fatal_error(EXIT_USAGE, errno_text("cannot write the recording " + path));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw fatal_error(EXIT_USAGE,
                          "cannot write the recording " + path + ": it is not a regular file");
    }
    // One we did not make, or that has other names, could be anybody's file.
    if ((st.st_uid != ::geteuid()) || st.st_nlink != 1) {
        ::close(fd);
        throw fatal_error(EXIT_USAGE, "cannot write the recording " + path +
                                          (st.st_nlink != 1 ? ": it has other hard links"
                                                            : ": it belongs to another user"));
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return fd;
}

}  // namespace modem_sim
