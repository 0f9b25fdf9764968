// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// cell_poller_cycle_profile: the daemon's cycle, run with the daemon's own
// functions against a modem, with its CPU time taken apart.
//
//   cell_poller_cycle_profile CYCLES [PAUSE_SECONDS [DEVICE [REPORT]]]
//
// Runs CYCLES cycles as src/main.cpp does (pause, poll_modem, parse_responses,
// write_report), by default with the device and report of the benchmark
// daemons and a pause of 1 s, and
// prints for the ordinary cycles (all but the first, which also sends the
// start-up command) the thread CPU time of the four timed waits, of each
// system call the library makes (wrapped at link time) and of what is left,
// the daemon's own code (an upper bound: it also holds what the clock reads
// cost beyond their calibrated figure when caches are cold).
//
// Every part is timed on the thread CPU clock: wall time would count the
// time the thread waits for a processor on a busy machine. That clock is
// itself a system call (about a microsecond here); what a read adds to the
// interval it measures, and what it costs in all, are measured first and
// taken out.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cell_parser.h"
#include "modem_channel.h"
#include "report.h"

namespace {

enum call_id : int {
    C_OPEN,
    C_CLOSE,
    C_READ,
    C_WRITE,
    C_NANOSLEEP,
    C_ALARM,
    C_LSTAT,
    C_FCHMOD,
    C_FCHOWN,
    C_RENAME,
    C_UNLINK,
    C_COUNT
};
constexpr const char* CALL_NAMES[C_COUNT] = {"open",      "close",  "read",  "write",
                                             "nanosleep", "alarm",  "lstat", "fchmod",
                                             "fchown",    "rename", "unlink"};

enum phase_id : int { P_POLL, P_REPORT, P_COUNT };

struct tally {
    std::int64_t calls = 0;
    std::int64_t ns = 0;  // thread CPU time inside the call
};

tally calls[P_COUNT][C_COUNT]{};
phase_id phase = P_POLL;
bool recording = false;

std::int64_t cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What one clock read adds to an interval it opens or closes ("inside", the
// median of back-to-back reads), and what a read costs in all.
std::int64_t read_inside = 0;
std::int64_t read_cost = 0;

void calibrate() {
    constexpr int rounds = 20'001;
    static std::array<std::int64_t, rounds> gap{};
    for (auto& x : gap) {
        const std::int64_t a = cpu_ns();
        x = cpu_ns() - a;
    }
    std::sort(gap.begin(), gap.end());
    read_inside = gap[rounds / 2];
    const std::int64_t t0 = cpu_ns();
    for (int i = 0; i < rounds; ++i) {
        (void)cpu_ns();
    }
    read_cost = (cpu_ns() - t0) / rounds;
}

struct probe {
    explicit probe(call_id c) : id(c), start(cpu_ns()) {}
    ~probe() {
        if (recording) {
            tally& t = calls[phase][id];
            ++t.calls;
            t.ns += cpu_ns() - start - read_inside;
        }
    }
    call_id id;
    std::int64_t start;
};

}  // namespace

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
ssize_t __real_read(int fd, void* buf, size_t n);
ssize_t __real___read_chk(int fd, void* buf, size_t n, size_t buflen);
ssize_t __real_write(int fd, const void* buf, size_t n);
int __real_nanosleep(const timespec* req, timespec* rem);
unsigned __real_alarm(unsigned seconds);
int __real_lstat(const char* path, struct stat* st);
int __real_fchmod(int fd, mode_t mode);
int __real_fchown(int fd, uid_t uid, gid_t gid);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const probe p(C_OPEN);
    return __real_open(path, flags, mode);
}
int __wrap_close(int fd) {
    const probe p(C_CLOSE);
    return __real_close(fd);
}
ssize_t __wrap_read(int fd, void* buf, size_t n) {
    const probe p(C_READ);
    return __real_read(fd, buf, n);
}
ssize_t __wrap___read_chk(int fd, void* buf, size_t n, size_t buflen) {
    const probe p(C_READ);
    return __real___read_chk(fd, buf, n, buflen);
}
ssize_t __wrap_write(int fd, const void* buf, size_t n) {
    const probe p(C_WRITE);
    return __real_write(fd, buf, n);
}
int __wrap_nanosleep(const timespec* req, timespec* rem) {
    const probe p(C_NANOSLEEP);
    return __real_nanosleep(req, rem);
}
unsigned __wrap_alarm(unsigned seconds) {
    const probe p(C_ALARM);
    return __real_alarm(seconds);
}
int __wrap_lstat(const char* path, struct stat* st) {
    const probe p(C_LSTAT);
    return __real_lstat(path, st);
}
int __wrap_fchmod(int fd, mode_t mode) {
    const probe p(C_FCHMOD);
    return __real_fchmod(fd, mode);
}
int __wrap_fchown(int fd, uid_t uid, gid_t gid) {
    const probe p(C_FCHOWN);
    return __real_fchown(fd, uid, gid);
}
int __wrap_rename(const char* from, const char* to) {
    const probe p(C_RENAME);
    return __real_rename(from, to);
}
int __wrap_unlink(const char* path) {
    const probe p(C_UNLINK);
    return __real_unlink(path);
}
}

namespace {

cell_info info{};

std::int64_t sum(phase_id ph, bool (*pick)(int), bool count_calls) {
    std::int64_t total = 0;
    for (int c = 0; c < C_COUNT; ++c) {
        if (pick(c)) {
            total += count_calls ? calls[ph][c].calls : calls[ph][c].ns;
        }
    }
    return total;
}

bool is_wait(int c) {
    return c == C_NANOSLEEP;
}
bool is_io(int c) {
    return c != C_NANOSLEEP;
}
bool is_any(int) {
    return true;
}

int ordinary = 0;

double us(std::int64_t ns) {
    return static_cast<double>(ns) / 1000.0 / ordinary;
}

void line(const char* part, double calls_per_cycle, std::int64_t ns, std::int64_t total) {
    if (calls_per_cycle > 0) {
        std::printf("  %-30s %5.1f %9.2f %6.1f%%\n", part, calls_per_cycle, us(ns),
                    100.0 * static_cast<double>(ns) / static_cast<double>(total));
    } else {
        std::printf("  %-30s %5s %9.2f %6.1f%%\n", part, "", us(ns),
                    100.0 * static_cast<double>(ns) / static_cast<double>(total));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr,
                     "usage: cell_poller_cycle_profile CYCLES [PAUSE_SECONDS [DEVICE [REPORT]]]\n");
        return 2;
    }
    const int cycles = std::atoi(argv[1]);
    const unsigned pause = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
    const char* device = argc > 3 ? argv[3] : BENCH_MODEM_DEVICE;
    const char* report = argc > 4 ? argv[4] : BENCH_REPORT_PATH;
    if (cycles < 2) {
        std::fprintf(stderr, "cell_poller_cycle_profile: CYCLES must be at least 2\n");
        return 2;
    }
    calibrate();
    install_watchdog();

    std::int64_t pause_cpu = 0, poll_cpu = 0, parse_cpu = 0, report_cpu = 0;
    int failed = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // The first cycle sends the start-up command too; it is not counted.
        recording = cycle > 0;
        const std::int64_t c0 = cpu_ns();
        sleep(pause);
        const std::int64_t c1 = cpu_ns();
        phase = P_POLL;
        const poll_status status = poll_modem(false, device);
        const std::int64_t c2 = cpu_ns();
        parse_responses(reg_buf.data(), freq_buf.data(), signal_buf.data(), info);
        const std::int64_t c3 = cpu_ns();
        phase = P_REPORT;
        write_report(info, cycle, reg_buf, report);
        const std::int64_t c4 = cpu_ns();
        if (status != POLL_OK) {
            ++failed;
        }
        if (recording) {
            ++ordinary;
            // Each interval holds the reads that close it and open the next.
            pause_cpu += c1 - c0 - read_inside;
            poll_cpu += c2 - c1 - read_inside;
            parse_cpu += c3 - c2 - read_inside;
            report_cpu += c4 - c3 - read_inside;
        }
    }
    if (failed != 0) {
        std::printf("cycle_profile: %d of %d polls failed; figures are not of ordinary cycles\n",
                    failed, cycles);
        return 1;
    }

    // A probe's two reads lie wholly inside the phase it is in.
    const std::int64_t per_probe = 2 * read_cost;
    const std::int64_t poll_calls = sum(P_POLL, is_any, true);
    const std::int64_t report_calls = sum(P_REPORT, is_any, true);
    const std::int64_t settle_cpu = sum(P_POLL, is_wait, false);
    const std::int64_t device_ns = sum(P_POLL, is_io, false);
    const std::int64_t report_io_ns = sum(P_REPORT, is_any, false);
    const std::int64_t poll_code = poll_cpu - settle_cpu - device_ns - poll_calls * per_probe;
    const std::int64_t report_code = report_cpu - report_io_ns - report_calls * per_probe;
    const std::int64_t own = poll_code + parse_cpu + report_code;
    const std::int64_t total = pause_cpu + settle_cpu + device_ns + report_io_ns + own;

    std::printf("cycle_profile: %d ordinary cycles, pause %u s; CPU per cycle in us\n", ordinary,
                pause);
    std::printf(
        "  (a thread CPU clock read costs %lld ns, %lld ns of it inside an interval; taken out)\n",
        static_cast<long long>(read_cost), static_cast<long long>(read_inside));
    std::printf("  %-30s %5s %9s %7s\n", "part", "calls", "us/cycle", "share");
    line("wait: pause", 1, pause_cpu, total);
    line("wait: 3 settles (nanosleep)",
         static_cast<double>(calls[P_POLL][C_NANOSLEEP].calls) / ordinary, settle_cpu, total);
    for (int ph = 0; ph < P_COUNT; ++ph) {
        for (int c = 0; c < C_COUNT; ++c) {
            const tally& t = calls[ph][c];
            if (t.calls == 0 || (ph == P_POLL && c == C_NANOSLEEP)) {
                continue;
            }
            char name[64];
            std::snprintf(name, sizeof name, "%s: %s", ph == P_POLL ? "device" : "report",
                          CALL_NAMES[c]);
            line(name, static_cast<double>(t.calls) / ordinary, t.ns, total);
        }
    }
    // What the calls leave: the code itself with cold caches, and whatever a
    // clock read costs beyond its calibrated figure after a wait. An upper bound.
    line("own code: poll_modem", 0, poll_code, total);
    line("own code: parse_responses", 0, parse_cpu, total);
    line("own code: write_report", 0, report_code, total);
    std::printf("profile: waits %.2f  device %.2f  report %.2f  own %.2f  total %.2f us/cycle\n",
                us(pause_cpu + settle_cpu), us(device_ns), us(report_io_ns), us(own), us(total));
    return 0;
}
