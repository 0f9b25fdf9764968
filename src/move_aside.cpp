// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "move_aside.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Only the rare cycle that meets something at a path uses it.
std::array<char, PATH_MAX> moved_path{};

// 0 when moved; otherwise -1 with errno (ENOSYS or EINVAL: no such rename).
int rename_noreplace(const char* from, const char* to) {
#ifdef SYS_renameat2
    constexpr unsigned noreplace_flag = 1U;  // RENAME_NOREPLACE
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, noreplace_flag));
#else
    (void)from;
    (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

void fill_unique_chars(char* out) {
    constexpr std::string_view letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::uint64_t counter = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // splitmix64 of the time and a counter
    std::uint64_t z = static_cast<std::uint64_t>(now.tv_nsec) +
                      (static_cast<std::uint64_t>(now.tv_sec) << 30U) +
                      (++counter) * 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    z ^= z >> 31U;
    for (std::size_t i = 0; i < UNIQUE_CHARS; ++i) {
        out[i] = letters[static_cast<std::size_t>(z % letters.size())];
        z /= letters.size();
    }
}

bool move_aside(const char* path) {
    constexpr int tries = 8;
    const std::size_t length = std::strlen(path);
    const std::size_t end = length + MOVED_SUFFIX.size();
    if (end + UNIQUE_CHARS >= moved_path.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(moved_path.data(), path, length);
    std::memcpy(moved_path.data() + length, MOVED_SUFFIX.data(), MOVED_SUFFIX.size());
    moved_path[end + UNIQUE_CHARS] = '\0';
    bool noreplace = true;
    for (int attempt = 0; attempt < tries; ++attempt) {
        fill_unique_chars(moved_path.data() + end);
        if (noreplace) {
            if (rename_noreplace(path, moved_path.data()) == 0) {
                return true;
            }
            if (errno == ENOSYS || errno == EINVAL) {
                noreplace = false;
            } else if (errno != EEXIST) {
                return false;
            }
        }
        if (!noreplace) {
            struct stat taken {};
            if (::lstat(moved_path.data(), &taken) == 0) {
                continue;
            }
            if (errno != ENOENT) {
                return false;
            }
            return ::rename(path, moved_path.data()) == 0;
        }
    }
    errno = EEXIST;
    return false;
}
