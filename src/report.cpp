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

#include "modem_channel.h"

static_assert(REPORT_FIXED_CHARS == 249);
static_assert(REPORT_MAX_SIZE < REG_BUF_SIZE, "the report is formatted in reg_buf");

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

std::size_t format_report(const cell_info& info, std::int32_t count, char* out, std::size_t size) {
    std::array<escaped_text, 10> v{};
    const field_text* fields[] = {&info.lac,        &info.cell_id,    &info.band,    &info.earfcn1,
                                  &info.freq1,      &info.bandwidth1, &info.earfcn2, &info.freq2,
                                  &info.bandwidth2, &info.rssi};
    for (std::size_t i = 0; i < v.size(); ++i) {
        escape(*fields[i], v[i]);
    }
    const int n = std::snprintf(out, size, REPORT_TEMPLATE, v[0].data(), v[1].data(), v[2].data(),
                                v[3].data(), v[4].data(), v[5].data(), v[6].data(), v[7].data(),
                                v[8].data(), v[9].data(), count);
    if (n < 0 || static_cast<std::size_t>(n) >= size) {
        return 0;
    }
    return static_cast<std::size_t>(n);
}

void write_report(const cell_info& info, std::int32_t count, const char* path) {
    const std::size_t length = format_report(info, count, reg_buf.data(), reg_buf.size());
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
    const bool written = write_all(fd, reg_buf.data(), length);
    if (::close(fd) != 0 || !written || ::rename(temp_path.data(), path) != 0) {
        ::unlink(temp_path.data());
    }
}

void print_trace(const cell_info& info) {
    std::putchar('\n');
    std::printf("lac='%s', cell_id='%s'\n", info.lac.data(), info.cell_id.data());
    std::printf("band='%s'\n", info.band.data());
    std::printf("earfcn1='%s', freq1='%s', bandwidth1='%s'\n", info.earfcn1.data(),
                info.freq1.data(), info.bandwidth1.data());
    std::printf("earfcn2='%s', freq2='%s', bandwidth2='%s'\n", info.earfcn2.data(),
                info.freq2.data(), info.bandwidth2.data());
    std::printf("rssi='%s'\n", info.rssi.data());
}
