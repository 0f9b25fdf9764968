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

#include "move_aside.h"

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
// such file, and the next write removes it. When something that cannot be
// removed holds that name, the cycle's file has a unique name instead.
std::array<char, PATH_MAX> temp_path{};

mode_t read_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Taken once: the daemon never changes its identity or its umask.
const uid_t process_uid = ::geteuid();
const gid_t process_gid = ::getegid();
const mode_t process_umask = read_umask();

constexpr int TEMP_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Where REPORT_TEMP_SUFFIX ends in temp_path.
std::size_t temp_name_end = 0;

bool make_temp_path(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length + REPORT_TEMP_SUFFIX.size() >= temp_path.size()) {
        return false;
    }
    std::memcpy(temp_path.data(), path, length);
    std::memcpy(temp_path.data() + length, REPORT_TEMP_SUFFIX.data(), REPORT_TEMP_SUFFIX.size());
    temp_name_end = length + REPORT_TEMP_SUFFIX.size();
    temp_path[temp_name_end] = '\0';
    return true;
}

// The report's own: a unique name whose file could not be removed in its
// cycle; no later cycle would meet it by name, so it is removed before the
// next report. Empty almost always, so an ordinary cycle pays nothing for it.
replace_state report_state{};

void remove_leftover(replace_state& state) {
    std::array<char, PATH_MAX>& leftover_path = state.leftover;
    if (leftover_path[0] != '\0' && (::unlink(leftover_path.data()) == 0 || errno == ENOENT)) {
        leftover_path[0] = '\0';
    }
}

// Removes this cycle's temporary file, or keeps its name for the next cycle.
void remove_temp(replace_state& state) {
    if (::unlink(temp_path.data()) != 0 && errno != ENOENT && temp_path[temp_name_end] == '.') {
        state.leftover = temp_path;
    }
}

// The fixed name with ".XXXXXX" of letters and digits, a few tries; temp_path
// names the file created, or -1.
int create_unique_temp(mode_t mode) {
    constexpr int tries = 8;
    if (temp_name_end + 1 + UNIQUE_CHARS >= temp_path.size()) {
        return -1;
    }
    temp_path[temp_name_end] = '.';
    temp_path[temp_name_end + 1 + UNIQUE_CHARS] = '\0';
    for (int attempt = 0; attempt < tries; ++attempt) {
        fill_unique_chars(temp_path.data() + temp_name_end + 1);
        const int fd = ::open(temp_path.data(), TEMP_FLAGS, mode);
        if (fd != -1 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Creates the temporary file afresh. O_EXCL with O_NOFOLLOW never follows a
// symbolic link planted at its name; a leftover is removed and tried once
// more; what cannot be removed (a directory, a stranger's file in a sticky
// directory) leaves the name to a unique one for this cycle.
int create_temp(mode_t mode) {
    int fd = ::open(temp_path.data(), TEMP_FLAGS, mode);
    if (fd != -1 || errno != EEXIST) {
        return fd;
    }
    if (::unlink(temp_path.data()) == 0 || errno == ENOENT) {
        fd = ::open(temp_path.data(), TEMP_FLAGS, mode);
        if (fd != -1 || errno != EEXIST) {
            return fd;
        }
    }
    return create_unique_temp(mode);
}

// Whether nobody but this user (and root) can have put a file in the
// directory of `path`: 1 yes, 0 no, -1 when that cannot be told. A sticky
// bit does not help: it keeps others from removing files, not from making
// them. Looks through temp_path, which holds the same directory.
int directory_is_private(const char* path) {
    const char* const slash = std::strrchr(path, '/');
    const char* directory = ".";
    std::size_t cut = 0;
    if (slash == path) {
        directory = "/";
    } else if (slash != nullptr) {
        cut = static_cast<std::size_t>(slash - path);
        temp_path[cut] = '\0';
        directory = temp_path.data();
    }
    struct stat st {};
    const int looked = ::stat(directory, &st);
    const int error = errno;
    if (cut != 0) {
        temp_path[cut] = '/';
    }
    if (looked != 0) {
        errno = error;
        return -1;
    }
    return (st.st_uid == 0 || st.st_uid == process_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0
               ? 1
               : 0;
}

// Renames the cycle's temporary file over `path`. A directory there (a
// neighbour's, made before the first write) is moved aside once, kept under
// a unique name beside it, and the rename tried again; where that may not be
// done, the cycle fails as before. An ordinary cycle pays nothing for it.
bool rename_into_place(const char* path) {
    if (::rename(temp_path.data(), path) == 0) {
        return true;
    }
    return errno == EISDIR && move_aside(path) && ::rename(temp_path.data(), path) == 0;
}

// Gives the new file `fd` the owner and mode of the report it replaces, when
// that report can only be the daemon's or an integrator's (their chown and
// chmod are for the report's reader); a report that someone else may have
// made is replaced by one of the daemon's own. False when a call failed and
// the report must not be replaced this cycle: its owner and mode would be
// lost. `new_mode` is the mode the new file got, which an own file with that
// mode keeps without an fchmod.
bool carry_over_owner_and_mode(int fd, const char* path, mode_t new_mode) {
    struct stat existing {};
    if (::lstat(path, &existing) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISREG(existing.st_mode)) {
        return true;  // no report to carry over from: a new file's mode
    }
    // More than one link: it may be another file's name as well.
    if (existing.st_uid != process_uid || existing.st_nlink != 1) {
        const int trusted = directory_is_private(path);
        if (trusted != 1) {
            return trusted == 0;
        }
    }
    // Owner first: a change of owner may clear set-id bits that fchmod restores.
    if (existing.st_uid != process_uid || existing.st_gid != process_gid) {
        // A daemon that is not root may not give a file away: the report is
        // then its own, with the mode carried over.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0 &&
            (errno != EPERM || process_uid == 0)) {
            return false;
        }
    }
    const mode_t mode = existing.st_mode & 07777;
    return mode == new_mode || ::fchmod(fd, mode) == 0;
}

// Replaces `path` with `text` through the temporary file beside it; a new
// file gets `mode` less the umask.
void replace_with(const char* path, mode_t mode, std::string_view text, replace_state& state) {
    if (!make_temp_path(path)) {
        return;
    }
    const int fd = create_temp(mode);
    if (fd == -1) {
        return;
    }
    const bool written = carry_over_owner_and_mode(fd, path, mode & ~process_umask) &&
                         write_all(fd, text.data(), text.size());
    if (::close(fd) != 0 || !written || !rename_into_place(path)) {
        remove_temp(state);
    }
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
    remove_leftover(report_state);
    const std::size_t length = format_report(info, count, space);
    if (length == 0) {
        return;
    }
    replace_with(path, REPORT_FILE_MODE, std::string_view(space.data(), length), report_state);
}

void replace_file(std::string_view text, const char* path, unsigned new_file_mode,
                  replace_state& state) {
    remove_leftover(state);
    replace_with(path, static_cast<mode_t>(new_file_mode), text, state);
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
