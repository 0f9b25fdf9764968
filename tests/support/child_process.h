// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Child processes for the tests (and the waits around them): the daemon and the modem simulator,
// each started in a directory of its own, with stdout on a raw pseudo-terminal (the daemon's stdout
// is line-buffered only on a terminal) and stderr in a file; and a tool of this machine run to its
// end without a shell.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_config.h"

namespace test_support {

using namespace std::chrono_literals;

// Splits CMAKE_CROSSCOMPILING_EMULATOR, its words joined by '|' (possibly empty).
inline std::vector<std::string> emulator_prefix() {
    std::vector<std::string> out;
    const char* const words = CELL_POLLER_TEST_EMULATOR;  // "" in a native build
    const std::string_view list = words;
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = list.find('|', start);
        const std::string item(list.substr(start, end == std::string::npos ? end : end - start));
        if (!item.empty()) {
            out.push_back(item);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

class child_process {
  public:
    // Starts `argv` (argv[0] a path) in `cwd`, under the cross emulator if any.
    // `before_exec` runs in the child just before exec, as a parent's own
    // set-up (a signal mask, a timer) would.
    child_process(std::vector<std::string> argv, const std::filesystem::path& cwd,
                  const std::string& stderr_path,
                  const std::function<void()>& before_exec = nullptr) {
        std::vector<std::string> full = emulator_prefix();
        full.insert(full.end(), argv.begin(), argv.end());
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(master_);
        ::unlockpt(master_);
        const std::string slave_name = ::ptsname(master_);
        const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null_in = ::open("/dev/null", O_RDONLY);

        std::vector<char*> args;
        args.reserve(full.size() + 1);
        for (std::string& a : full) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(null_in, 0);
            ::dup2(slave, 1);
            ::dup2(err, 2);
            if (::chdir(cwd.c_str()) != 0) {
                ::_exit(126);
            }
            if (before_exec) {
                before_exec();
            }
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(slave);
        ::close(err);
        ::close(null_in);
    }

    ~child_process() {
        stop();
        ::close(master_);
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    pid_t pid() const { return pid_; }

    // The wait status of the ended process, as waitpid gave it (0 while it runs).
    int exit_status() const { return exit_status_; }

    bool alive() {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exit_status_ = status;
            return false;
        }
        return true;
    }

    // Ends the process by a signal, as the daemon is meant to end.
    void stop(int sig = SIGTERM) {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exit_status_ = status;
        pid_ = -1;
    }

    // Sends `sig` and waits at most `limit` for the process to end; true if
    // it did. A process still there afterwards is killed.
    bool stop_within(int sig, std::chrono::milliseconds limit) {
        if (pid_ <= 0) {
            return false;
        }
        ::kill(pid_, sig);
        const bool ended = eventually_ended(limit);
        if (!ended) {
            stop(SIGKILL);
        }
        return ended;
    }

    // Reads whatever reached the terminal within `wait`, appending to output().
    const std::string& drain(std::chrono::milliseconds wait = 0ms) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{master_, POLLIN, 0};
            const int timeout = static_cast<int>(left.count() > 0 ? left.count() : 0);
            if (::poll(&p, 1, timeout) <= 0 || (p.revents & POLLIN) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    return output_;
                }
                std::this_thread::sleep_for(5ms);
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) {
                return output_;
            }
            output_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Reads the terminal until `done(output())` holds or `limit` passes.
    bool wait_for_output(const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(output_)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            drain(20ms);
        }
        return true;
    }

    const std::string& output() const { return output_; }

  private:
    bool eventually_ended(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (alive()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int exit_status_ = 0;
    std::string output_;
};

// Polls `condition` every few milliseconds until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Runs a tool of this machine (argv[0] a path; never under a cross emulator)
// with stdin from `in` and stdout and stderr into `out`, without a shell, and
// waits for it; its wait status, or -1 when it could not be started.
inline int run_host_tool(const std::vector<std::string>& argv, const std::string& in,
                         const std::string& out) {
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    args.reserve(words.size() + 1);
    for (std::string& w : words) {
        args.push_back(w.data());
    }
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == -1) {
        return -1;
    }
    if (pid == 0) {
        const int input = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
        const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (input == -1 || output == -1 || ::dup2(input, 0) == -1 || ::dup2(output, 1) == -1 ||
            ::dup2(output, 2) == -1) {
            ::_exit(126);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

}  // namespace test_support
