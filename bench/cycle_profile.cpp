// cell_poller_cycle_profile: the daemon's cycle, run with the daemon's own
// functions against a modem, with its CPU time taken apart.
//
//   cell_poller_cycle_profile CYCLES [PAUSE_SECONDS [DEVICE [REPORT]]]
//
// Runs CYCLES cycles as src/main.cpp does (pause, poll_modem, parse_responses,
// write_report), by default with the device and report of the benchmark
// daemons and a pause of 1 s, and
// prints for the ordinary cycles (all but the first, which also sends the
// start-up command) where the thread's CPU time goes: the four timed waits,
// each system call the library makes (wrapped at link time), and what is
// left, the daemon's own code.
//
// The thread CPU clock is itself a system call (about a microsecond here), so
// it is read only around the pause and at the cycle's end. Everything between
// is timed on the monotonic clock, read without a system call: outside the
// waits nothing blocks, so its wall time is CPU time. The CPU of the three
// settles is what the thread's CPU time has beyond the rest. Each probe's own
// cost is measured and taken out.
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
    std::int64_t ns = 0;  // wall time inside the call
};

tally calls[P_COUNT][C_COUNT]{};
phase_id phase = P_POLL;
bool recording = false;

std::int64_t read_clock(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
std::int64_t wall_ns() {
    return read_clock(CLOCK_MONOTONIC);
}
std::int64_t cpu_ns() {
    return read_clock(CLOCK_THREAD_CPUTIME_ID);
}

// For each clock: what one read adds to an interval it opens or closes
// ("inside", the median of back-to-back reads) and what a read costs in all.
struct clock_cost {
    std::int64_t inside = 0;
    std::int64_t read = 0;
};
clock_cost wall_cost, cpu_cost;

clock_cost measure(std::int64_t (*now)()) {
    constexpr int rounds = 20'001;
    static std::array<std::int64_t, rounds> gap{};
    for (auto& x : gap) {
        const std::int64_t a = now();
        x = now() - a;
    }
    std::sort(gap.begin(), gap.end());
    const std::int64_t t0 = wall_ns();
    for (int i = 0; i < rounds; ++i) {
        (void)now();
    }
    return {gap[rounds / 2], (wall_ns() - t0) / rounds};
}

struct probe {
    explicit probe(call_id c) : id(c), start(wall_ns()) {}
    ~probe() {
        if (recording) {
            tally& t = calls[phase][id];
            ++t.calls;
            t.ns += wall_ns() - start - wall_cost.inside;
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
    wall_cost = measure(wall_ns);
    cpu_cost = measure(cpu_ns);
    install_watchdog();

    std::int64_t pause_cpu = 0, rest_cpu = 0, poll_wall = 0, parse_wall = 0, report_wall = 0;
    int failed = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // The first cycle sends the start-up command too; it is not counted.
        recording = cycle > 0;
        const std::int64_t c0 = cpu_ns();
        sleep(pause);
        const std::int64_t c1 = cpu_ns();
        const std::int64_t w1 = wall_ns();
        phase = P_POLL;
        const poll_status status = poll_modem(false, device);
        const std::int64_t w2 = wall_ns();
        parse_responses(reg_buf.data(), freq_buf.data(), signal_buf.data(), info);
        const std::int64_t w3 = wall_ns();
        phase = P_REPORT;
        write_report(info, cycle, report);
        const std::int64_t w4 = wall_ns();
        const std::int64_t c2 = cpu_ns();
        if (status != POLL_OK) {
            ++failed;
        }
        if (recording) {
            ++ordinary;
            pause_cpu += c1 - c0 - cpu_cost.inside;
            rest_cpu += c2 - c1 - cpu_cost.inside;
            poll_wall += w2 - w1 - wall_cost.inside;
            parse_wall += w3 - w2 - wall_cost.inside;
            report_wall += w4 - w3 - wall_cost.inside;
        }
    }
    if (failed != 0) {
        std::printf("cycle_profile: %d of %d polls failed; figures are not of ordinary cycles\n",
                    failed, cycles);
        return 1;
    }

    // A probe's reads outside the call it measures stay in the enclosing interval.
    const std::int64_t outside = 2 * wall_cost.read - wall_cost.inside;
    const std::int64_t poll_calls = sum(P_POLL, is_any, true);
    const std::int64_t report_calls = sum(P_REPORT, is_any, true);
    const std::int64_t settle_wall = sum(P_POLL, is_wait, false);
    const std::int64_t device_ns = sum(P_POLL, is_io, false);
    const std::int64_t report_io_ns = sum(P_REPORT, is_any, false);
    const std::int64_t poll_code = poll_wall - settle_wall - device_ns - poll_calls * outside;
    const std::int64_t report_code = report_wall - report_io_ns - report_calls * outside;
    // All that runs after the pause but inside no settle, probes included.
    const std::int64_t awake_wall = poll_wall - settle_wall + parse_wall + report_wall +
                                    ordinary * (2 * wall_cost.read + cpu_cost.read);
    const std::int64_t settle_cpu = rest_cpu - awake_wall;
    const std::int64_t own = poll_code + parse_wall + report_code;
    const std::int64_t total = pause_cpu + settle_cpu + device_ns + report_io_ns + own;

    std::printf("cycle_profile: %d ordinary cycles, pause %u s; CPU per cycle in us\n", ordinary,
                pause);
    std::printf("  (clock reads: monotonic %lld ns, thread CPU %lld ns; taken out)\n",
                static_cast<long long>(wall_cost.read), static_cast<long long>(cpu_cost.read));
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
    line("own code: poll_modem", 0, poll_code, total);
    line("own code: parse_responses", 0, parse_wall, total);
    line("own code: write_report", 0, report_code, total);
    std::printf("profile: waits %.2f  device %.2f  report %.2f  own %.2f  total %.2f us/cycle\n",
                us(pause_cpu + settle_cpu), us(device_ns), us(report_io_ns), us(own), us(total));
    return 0;
}
