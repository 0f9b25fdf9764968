// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "report.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

static_assert(REPORT_FIXED_CHARS == 249);

namespace {

using escaped_text = std::array<char, ESCAPED_FIELD_SIZE>;

// Makes a value safe as XML character data. Reads at most FIELD_SIZE - 1
// characters, so that `out` cannot overflow even for an unterminated field.
void escape(const field_text& value, escaped_text& out) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < FIELD_SIZE - 1 && value[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        std::string_view piece;
        char single = static_cast<char>(c);
        switch (c) {
            case '&':
                piece = "&amp;";
                break;
            case '<':
                piece = "&lt;";
                break;
            case '>':
                piece = "&gt;";
                break;
            default:
                // No encoding is declared and modem values are ASCII: control
                // characters other than tab, LF, CR, and DEL or above, go.
                if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x7f) {
                    single = '?';
                }
                piece = std::string_view(&single, 1);
        }
        std::memcpy(out.data() + o, piece.data(), piece.size());
        o += piece.size();
    }
    out[o] = '\0';
}

// How many fields each line of the trace shows, in CELL_FIELDS order.
constexpr std::array<std::size_t, 5> TRACE_LINE_FIELDS = {2, 1, 3, 3, 1};
static_assert([] {
    std::size_t n = 0;
    for (const std::size_t fields : TRACE_LINE_FIELDS) {
        n += fields;
    }
    return n == FIELD_COUNT;
}());

// Writes all of `text`, or fails.
bool write_all(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// A fixed name beside the report: a run killed mid-write leaves at most one
// such file, and the next write removes it.
std::array<char, PATH_MAX> temp_path{};

// Taken once: the daemon never changes its identity.
const uid_t process_uid = ::geteuid();
const gid_t process_gid = ::getegid();

bool make_temp_path(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length + REPORT_TEMP_SUFFIX.size() >= temp_path.size()) {
        return false;
    }
    std::memcpy(temp_path.data(), path, length);
    std::memcpy(temp_path.data() + length, REPORT_TEMP_SUFFIX.data(), REPORT_TEMP_SUFFIX.size());
    temp_path[length + REPORT_TEMP_SUFFIX.size()] = '\0';
    return true;
}

// Creates the temporary file afresh. O_EXCL with O_NOFOLLOW never follows a
// symbolic link planted at its name; a leftover is removed and tried once more.
int create_temp() {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temp_path.data(), flags, REPORT_FILE_MODE);
    if (fd == -1 && errno == EEXIST) {
        ::unlink(temp_path.data());
        fd = ::open(temp_path.data(), flags, REPORT_FILE_MODE);
    }
    return fd;
}

}  // namespace

std::size_t format_report(const cell_info& info, std::int32_t count, std::span<char> out) {
    std::array<escaped_text, FIELD_COUNT> v{};
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        escape(info.*CELL_FIELDS[i].member, v[i]);
    }
    static_assert(FIELD_COUNT == 10, "one argument per field");
    const int n = std::snprintf(out.data(), out.size(), REPORT_TEMPLATE.data(), v[0].data(),
                                v[1].data(), v[2].data(), v[3].data(), v[4].data(), v[5].data(),
                                v[6].data(), v[7].data(), v[8].data(), v[9].data(), count);
    if (n < 0 || static_cast<std::size_t>(n) >= out.size()) {
        return 0;
    }
    return static_cast<std::size_t>(n);
}

void write_report(const cell_info& info, std::int32_t count, std::span<char> space,
                  const char* path) {
    const std::size_t length = format_report(info, count, space);
    if (length == 0 || !make_temp_path(path)) {
        return;
    }
    const int fd = create_temp();
    if (fd == -1) {
        return;
    }
    struct stat existing {};
    if (::lstat(path, &existing) == 0 && S_ISREG(existing.st_mode)) {
        // Owner first: a change of owner may clear set-id bits that fchmod restores.
        if (existing.st_uid != process_uid || existing.st_gid != process_gid) {
            (void)!::fchown(fd, existing.st_uid, existing.st_gid);
        }
        ::fchmod(fd, existing.st_mode & 07777);
    }
    const bool written = write_all(fd, space.data(), length);
    if (::close(fd) != 0 || !written || ::rename(temp_path.data(), path) != 0) {
        ::unlink(temp_path.data());
    }
}

void print_trace(const cell_info& info) {
    std::putchar('\n');
    std::size_t next = 0;
    for (const std::size_t fields : TRACE_LINE_FIELDS) {
        for (std::size_t i = 0; i < fields; ++i, ++next) {
            const cell_field& field = CELL_FIELDS[next];
            std::printf(i == 0 ? "%s='%s'" : ", %s='%s'", field.name, (info.*field.member).data());
        }
        std::putchar('\n');
    }
}
