// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "pty_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace modem_sim {

void pty_device::create(const event_loop& loop, const configure_terminal& configure,
                        termios& applied) {
    // Whatever fails leaves nothing open behind: !present() then.
    auto fail = [this](const std::string& what) {
        const std::string text = errno_text(what);
        for (int* fd : {&slave_, &master_}) {
            if (*fd >= 0) {
                ::close(*fd);
            }
            *fd = -1;
        }
        path_.clear();
        throw fatal_error(EXIT_RUNTIME, text);
    };
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) {
        fail("posix_openpt");
    }
    const char* name = nullptr;
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        (name = ::ptsname(master_)) == nullptr) {
        fail("preparing the pty");
    }
    path_ = name;
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) {
        fail(path_);
    }
    configure(tio);
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0 || ::tcgetattr(slave_, &tio) != 0) {
        fail("tcsetattr " + path_);
    }
    applied = tio;
    // Added after our own open so that every open and close it reports is someone else's.
    watch_ = loop.watch(path_);
    if (watch_ < 0) {
        fail("inotify_add_watch " + path_);
    }
}

pty_device::link_step pty_device::make_link(const std::string& link) const {
    check_link_path(link, EXIT_RUNTIME);
    const std::string tmp = link + ".modem_sim." + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(path_.c_str(), tmp.c_str()) != 0) {
        return link_step::symlink;
    }
    // rename() replaces an old link atomically: the path never dangles or goes missing.
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return link_step::rename;
    }
    return link_step::done;
}

void pty_device::destroy(const event_loop& loop, const std::string& link) {
    if (!present()) {
        return;
    }
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // Leave the path alone if someone has since pointed it elsewhere.
    if (n >= 0 && std::string_view(target, static_cast<std::size_t>(n)) == path_) {
        ::unlink(link.c_str());
    }
    loop.unwatch(watch_);
    ::close(slave_);
    ::close(master_);  // hangs up the slave for anyone still holding it
    master_ = slave_ = watch_ = -1;
    path_.clear();
}

}  // namespace modem_sim
