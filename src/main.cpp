// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// cell_poller: polls the LTE modem for registration, frequency and signal
// quality every cycle and publishes the values as a small XML report.
// Runs until a signal ends it. "-d" as the only argument traces each cycle.
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "cell_info.h"
#include "cell_parser.h"
#include "config.h"
#include "console.h"
#include "instance_lock.h"
#include "metrics.h"
#include "modem_channel.h"
#include "report.h"

namespace {

// For `strings` on a device. Nothing refers to it: "used" keeps the compiler
// from dropping it and "retain" keeps --gc-sections from dropping its section.
[[gnu::used, gnu::retain]] constexpr char version_tag[] = "cell_poller " CELL_POLLER_VERSION;

cell_info info{};

// The metrics document of this cycle, formatted before the report takes
// reg_buf, written after it. Used only in a copy with a METRICS_PATH: in one
// without, nothing refers to them and the compiler leaves them out.
[[maybe_unused]] std::array<char, METRICS_MAX_SIZE + 1> metrics_text{};
static_assert(sizeof metrics_text > METRICS_MAX_SIZE, "the longest metrics document fits");
[[maybe_unused]] metrics_cycle metrics{};
[[maybe_unused]] replace_state metrics_file{};

[[maybe_unused]] std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Wraps to 0 rather than overflowing; at the shortest cycle that lies more
// than a century ahead.
constexpr std::int32_t next_count(std::int32_t count) {
    return count == std::numeric_limits<std::int32_t>::max() ? 0 : count + 1;
}
static_assert(next_count(0) == 1);
static_assert(next_count(std::numeric_limits<std::int32_t>::max()) == 0);

// The most that the daemon prints between two flushes: the lock's line at
// start with the first cycle's, or a failed open's line with the trace
// (labels of at most 10 characters, values of at most FIELD_SIZE - 1).
constexpr std::size_t LONGEST_NUMBER = sizeof "-2147483648" - 1;
constexpr std::size_t LONGEST_TRACE = 6 + FIELD_COUNT * (10 + 6 + FIELD_SIZE - 1);
static_assert(std::string_view(LOCK_PATH).size() +
                      sizeof "running unlocked: cannot lock . errno=\n" +
                      std::string_view(MODEM_DEVICE).size() +
                      sizeof "open(\"\", ...) failed. errno=\n" + 2 * LONGEST_NUMBER +
                      LONGEST_TRACE <=
                  CONSOLE_BUFFER_SIZE - 8,
              "a cycle's trace fits in stdout's buffer (a few bytes kept for the C library)");

}  // namespace

int main(int argc, char** argv) {
    open_standard_streams();
    const bool debug_mode = argc == 2 && std::strcmp(argv[1], "-d") == 0;
    if (debug_mode) {
        start_console();
    }
    install_watchdog();
    hold_instance_lock(debug_mode, LOCK_PATH);
    std::int32_t cycle_count = 0;

    for (;;) {
        sleep(CYCLE_PAUSE_SECONDS);
        timespec poll_start{};
        if constexpr (METRICS_ON) {
            clock_gettime(CLOCK_MONOTONIC, &poll_start);
        }
        const poll_status status =
            poll_modem(debug_mode, MODEM_DEVICE, MODEM_RAW, WATCHDOG_SECONDS);
        std::size_t metrics_length = 0;
        if constexpr (METRICS_ON) {
            timespec poll_end{};
            clock_gettime(CLOCK_MONOTONIC, &poll_end);
            metrics.cycle = cycle_count;
            metrics.polls.count(status);
            metrics.poll_nanoseconds = nanoseconds(poll_end) - nanoseconds(poll_start);
            metrics_length = format_metrics(reg_buf.data(), freq_buf.data(), signal_buf.data(),
                                            metrics, metrics_text);
        }
        parse_responses(reg_buf.data(), freq_buf.data(), signal_buf.data(), info);
        if (debug_mode) {
            print_trace(info);
            flush_console();
        }
        // The replies are copied out by now: the report is formatted where the
        // registration reply was, and the next poll refills or clears reg_buf.
        static_assert(REPORT_MAX_SIZE < sizeof reg_buf, "the report fits in reg_buf");
        write_report(info, cycle_count, reg_buf, REPORT_PATH);
        if constexpr (METRICS_ON) {
            if (metrics_length != 0) {
                replace_file(std::string_view(metrics_text.data(), metrics_length), METRICS_PATH,
                             METRICS_FILE_MODE, metrics_file);
            }
        }
        if (status == POLL_TIMEOUT) {
            if (debug_mode) {
                std::puts("suspended");
                flush_console();
            }
            // A signal that interrupts the rest (an outside SIGALRM) ends it.
            sleep(SUSPEND_SECONDS);
            if (debug_mode) {
                std::puts("resumed");
                flush_console();
            }
        }
        cycle_count = next_count(cycle_count);
    }
}
