// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// A neighbour on the router: an unprivileged local user (nobody:nogroup) in
// an OpenWrt-like layout, where the report's directory is world-writable and
// sticky (/var is /tmp, 1777) and the lock's world-writable (/var/run, 0777).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace test_support {

inline constexpr uid_t NOBODY_UID = 65534;
inline constexpr gid_t NOGROUP_GID = 65534;

inline bool running_as_root() {
    return ::geteuid() == 0;
}

// In a forked child: gives up root for good, as nobody:nogroup. False if not.
inline bool become_nobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(NOGROUP_GID) == 0 && ::setuid(NOBODY_UID) == 0;
}

// Runs `body` in a forked child, as nobody when `as_nobody`; its exit status
// (0..255), 126 when it could not become nobody, -1 when it did not exit.
inline int run_in_child(const std::function<int()>& body, bool as_nobody) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (as_nobody && !become_nobody()) {
            ::_exit(126);
        }
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// `dir` as the router has it: enterable by everyone, "var" 1777, "run" 0777.
inline void make_router_layout(const temp_dir& dir) {
    std::filesystem::create_directory(dir / "var");
    std::filesystem::create_directory(dir / "run");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "var").c_str(), 01777);
    ::chmod((dir / "run").c_str(), 0777);
}

// A process holding an fcntl record lock (F_RDLCK or F_WRLCK) on `path`,
// opened read-only for a read lock, until the object goes.
class held_lock {
  public:
    held_lock(const std::string& path, short type, bool as_nobody) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            char ok = 'n';
            if (!as_nobody || become_nobody()) {
                const int fd = ::open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
                flock lock{};
                lock.l_type = type;
                lock.l_whence = SEEK_SET;
                if (fd != -1 && ::fcntl(fd, F_SETLK, &lock) == 0) {
                    ok = 'y';
                }
            }
            (void)!::write(ready[1], &ok, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char ok = 'n';
        held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~held_lock() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;

    bool held() const { return held_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

struct file_facts {
    bool regular = false;
    unsigned mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

inline file_facts facts_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return {S_ISREG(st.st_mode), st.st_mode & 07777U, st.st_uid, st.st_gid};
}

// The worked example's report with counter `count`.
inline std::string worked_report(long count) {
    std::string doc = golden("worked_example_41.xml");
    return doc.replace(doc.find("<cnt>41<"), 8, "<cnt>" + std::to_string(count) + "<");
}

// What a reader saw of the report while the daemon replaced it.
struct report_watch {
    std::vector<long> counts;  // each counter once, in the order first read
    long reads = 0;
    std::string fault;  // the first read that was not the worked example's report, whole,
                        // with the owner and mode expected
};

// Reads the report at `path` over and over until its counter reaches
// `until` or `limit` passes, from the first report of a daemon just started
// (counter 0 or 1: what was there before is no business of this watch).
// Every read from then on must be the worked example's report and the file
// `expected`, or the first that is not is kept in `fault`.
inline report_watch watch_report(const std::string& path, long until, const file_facts& expected,
                                 std::chrono::milliseconds limit) {
    static const std::regex cnt("<cnt>([0-9]+)</cnt>\r\n</config>$");
    report_watch watch;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string doc = read_file(path);
        const file_facts facts = facts_of(path);
        std::smatch m;
        const long count = std::regex_search(doc, m, cnt) ? std::stol(m[1]) : -1;
        if (watch.reads == 0 && (count < 0 || count > 1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ++watch.reads;
        if (watch.fault.empty() && (count < 0 || doc != worked_report(count))) {
            watch.fault = "read " + std::to_string(doc.size()) + " bytes: " + doc;
        }
        if (watch.fault.empty() && (!facts.regular || facts.mode != expected.mode ||
                                    facts.uid != expected.uid || facts.gid != expected.gid)) {
            watch.fault = "report of mode " + std::to_string(facts.mode) + " (decimal), owner " +
                          std::to_string(facts.uid) + ":" + std::to_string(facts.gid);
        }
        if (count >= 0 && (watch.counts.empty() || watch.counts.back() != count)) {
            watch.counts.push_back(count);
        }
        if (count >= until) {
            break;
        }
    }
    return watch;
}

// What a directory once at `path` became when the daemon moved it aside:
// the entries beside it named `path`.moved.XXXXXX.
inline std::vector<std::string> moved_beside(const std::string& path) {
    const std::filesystem::path at(path);
    const std::string prefix = at.filename().string() + ".moved.";
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(at.parent_path())) {
        const std::string name = entry.path().filename();
        if (name.starts_with(prefix) && name.size() == prefix.size() + 6) {
            out.push_back(entry.path());
        }
    }
    return out;
}

}  // namespace test_support
