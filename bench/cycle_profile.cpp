// cell_poller_cycle_profile: the daemon's cycle, run with the daemon's own
// functions against a modem, with its CPU time taken apart.
//
//   cell_poller_cycle_profile CYCLES [PAUSE_SECONDS]
//
// Runs CYCLES cycles as src/main.cpp does (pause, poll_modem, parse_responses,
// write_report) with the device and report of the benchmark daemons, and
// prints for the ordinary cycles (all but the first, which also sends the
// start-up command) the thread CPU time of each system call the library makes
// (the calls are wrapped at link time), of the pause, and of what is left: the
// daemon's own code. CPU time is CLOCK_THREAD_CPUTIME_ID; each probe's own
// clock reads are measured and taken out again.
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
    std::int64_t ns = 0;
};

tally calls[P_COUNT][C_COUNT]{};
phase_id phase = P_POLL;
bool recording = false;

std::int64_t thread_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What one probe adds to the interval it measures, and what a probe costs in all.
std::int64_t probe_inside_ns = 0;
std::int64_t probe_total_ns = 0;

void calibrate_probe() {
    constexpr int rounds = 20'000;
    std::array<std::int64_t, rounds> inside{};
    for (auto& x : inside) {
        const std::int64_t t0 = thread_ns();
        x = thread_ns() - t0;
    }
    std::sort(inside.begin(), inside.end());
    probe_inside_ns = inside[rounds / 2];
    const std::int64_t t0 = thread_ns();
    for (int i = 0; i < rounds; ++i) {
        (void)thread_ns();
    }
    probe_total_ns = 2 * (thread_ns() - t0) / rounds;
}

struct probe {
    explicit probe(call_id c) : id(c), start(thread_ns()) {}
    ~probe() {
        if (recording) {
            tally& t = calls[phase][id];
            ++t.calls;
            t.ns += thread_ns() - start - probe_inside_ns;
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

double per_cycle_us(std::int64_t ns, int cycles) {
    return static_cast<double>(ns) / 1000.0 / cycles;
}

std::int64_t sum_ns(phase_id ph, bool (*pick)(int)) {
    std::int64_t total = 0;
    for (int c = 0; c < C_COUNT; ++c) {
        if (pick(c)) {
            total += calls[ph][c].ns;
        }
    }
    return total;
}

std::int64_t sum_calls(phase_id ph) {
    std::int64_t total = 0;
    for (const tally& t : calls[ph]) {
        total += t.calls;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: cell_poller_cycle_profile CYCLES [PAUSE_SECONDS]\n");
        return 2;
    }
    const int cycles = std::atoi(argv[1]);
    const unsigned pause = argc == 3 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
    if (cycles < 2) {
        std::fprintf(stderr, "cell_poller_cycle_profile: CYCLES must be at least 2\n");
        return 2;
    }
    calibrate_probe();
    install_watchdog();

    std::int64_t pause_ns = 0, poll_ns = 0, parse_ns = 0, report_ns = 0;
    int ordinary = 0, failed = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // The first cycle sends the start-up command too; it is not counted.
        recording = cycle > 0;
        const std::int64_t t0 = thread_ns();
        sleep(pause);
        const std::int64_t t1 = thread_ns();
        phase = P_POLL;
        const poll_status status = poll_modem(false, BENCH_MODEM_DEVICE);
        const std::int64_t t2 = thread_ns();
        parse_responses(reg_buf.data(), freq_buf.data(), signal_buf.data(), info);
        const std::int64_t t3 = thread_ns();
        phase = P_REPORT;
        write_report(info, cycle, BENCH_REPORT_PATH);
        const std::int64_t t4 = thread_ns();
        if (status != POLL_OK) {
            ++failed;
        }
        if (recording) {
            ++ordinary;
            pause_ns += t1 - t0 - probe_inside_ns;
            poll_ns += t2 - t1 - probe_inside_ns;
            parse_ns += t3 - t2 - probe_inside_ns;
            report_ns += t4 - t3 - probe_inside_ns;
        }
    }
    if (failed != 0) {
        std::printf("cycle_profile: %d of %d polls failed; figures are not of ordinary cycles\n",
                    failed, cycles);
        return 1;
    }

    auto is_wait = [](int c) { return c == C_NANOSLEEP; };
    auto is_io = [](int c) { return c != C_NANOSLEEP; };
    auto any = [](int) { return true; };
    const std::int64_t settle_ns = sum_ns(P_POLL, is_wait);
    const std::int64_t device_ns = sum_ns(P_POLL, is_io);
    const std::int64_t report_calls_ns = sum_ns(P_REPORT, any);
    // The probes' clock reads that remain in the unprobed remainder.
    const std::int64_t leftover = probe_total_ns - probe_inside_ns;
    const std::int64_t poll_code_ns =
        poll_ns - settle_ns - device_ns - sum_calls(P_POLL) * leftover;
    const std::int64_t report_code_ns =
        report_ns - report_calls_ns - sum_calls(P_REPORT) * leftover;
    const std::int64_t total_ns = pause_ns + poll_ns + parse_ns + report_ns -
                                  (sum_calls(P_POLL) + sum_calls(P_REPORT)) * leftover;

    std::printf("cycle_profile: %d ordinary cycles, pause %u s, thread CPU per cycle in us\n",
                ordinary, pause);
    std::printf("  (probe: %lld ns inside a measured interval, %lld ns per probe in all)\n",
                static_cast<long long>(probe_inside_ns), static_cast<long long>(probe_total_ns));
    std::printf("  %-34s %5s %9s\n", "part", "calls", "us/cycle");
    std::printf("  %-34s %5d %9.2f\n", "waits: pause (sleep)", 1, per_cycle_us(pause_ns, ordinary));
    for (int ph = 0; ph < P_COUNT; ++ph) {
        for (int c = 0; c < C_COUNT; ++c) {
            const tally& t = calls[ph][c];
            if (t.calls == 0) {
                continue;
            }
            char name[64];
            std::snprintf(name, sizeof name, "%s: %s",
                          ph == P_POLL ? (c == C_NANOSLEEP ? "waits: settle" : "device") : "report",
                          CALL_NAMES[c]);
            std::printf("  %-34s %5.1f %9.2f\n", name, static_cast<double>(t.calls) / ordinary,
                        per_cycle_us(t.ns, ordinary));
        }
    }
    std::printf("  %-34s %5s %9.2f\n", "own code: poll_modem", "",
                per_cycle_us(poll_code_ns, ordinary));
    std::printf("  %-34s %5s %9.2f\n", "own code: parse_responses", "",
                per_cycle_us(parse_ns, ordinary));
    std::printf("  %-34s %5s %9.2f\n", "own code: write_report (format..)", "",
                per_cycle_us(report_code_ns, ordinary));
    std::printf(
        "summary per ordinary cycle (us): waits %.2f  device %.2f  report %.2f  own code %.2f"
        "  total %.2f\n",
        per_cycle_us(pause_ns + settle_ns, ordinary), per_cycle_us(device_ns, ordinary),
        per_cycle_us(report_calls_ns, ordinary),
        per_cycle_us(poll_code_ns + parse_ns + report_code_ns, ordinary),
        per_cycle_us(total_ns, ordinary));
    return 0;
}
