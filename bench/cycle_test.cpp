// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The exact figures of an ordinary cycle, checked against the short-pause
// daemon polling modem_sim's healthy modem: the system calls it makes, in
// order (strace), and the heap allocations it makes (valgrind memcheck): none.
// What varies from run to run (times) is printed, never judged; the
// side-by-side comparison of CPU and memory is bench/cycle_cost.sh.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "modem_sim_peer.h"
#include "oracles.h"
#include "run_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::eventually;
using test_support::modem_sim_process;
using test_support::NORMAL_MODEM;
using test_support::read_file;
using test_support::temp_dir;

// One ordinary cycle of the copy without metrics: the pause, the poll of the three commands (each
// with its settle and one read) under the watchdog, and the report replaced in place. The report
// before was the daemon's own, with the mode a new file gets: neither its owner nor its mode needs
// setting, and nothing looks at its directory.
const std::vector<std::string> ORDINARY_CYCLE = {
    "clock_nanosleep",                              // the pause
    "openat",          "alarm",                     // the modem, the watchdog
    "write",           "clock_nanosleep", "read",   // AT+CGREG?
    "write",           "clock_nanosleep", "read",   // AT^HFREQINFO?
    "write",           "clock_nanosleep", "read",   // AT^HCSQ?
    "alarm",           "close",                     // watchdog off, modem closed
    "openat",          "newfstatat",      "write",  // the temporary report
    "close",           "rename",                    // and in place
};

// The copy with metrics adds their file, replaced as the report is: the
// poll's clock is read without a system call (vDSO).
const std::vector<std::string> ORDINARY_METRICS_CYCLE = [] {
    std::vector<std::string> calls = ORDINARY_CYCLE;
    for (const char* call : {"openat", "newfstatat", "write", "close", "rename"}) {
        calls.emplace_back(call);
    }
    return calls;
}();

class Cycle : public testing::Test {
  protected:
    temp_dir dir;
    std::string report = dir / "var/add_param.xml";
    modem_sim_process modem{dir, NORMAL_MODEM};

    void SetUp() override {
        test_support::make_run_dir(dir);
        ASSERT_TRUE(modem.ready()) << modem.errors();
    }

    // Starts `argv` with the daemon last, and waits until the report with
    // counter `cycles` is written.
    std::unique_ptr<child_process> run_until(std::vector<std::string> argv, long cycles,
                                             const char* daemon = CELL_POLLER_SHORT) {
        argv.emplace_back(daemon);
        auto proc = std::make_unique<child_process>(argv, dir.path(), dir / "stderr.txt");
        const bool reached =
            eventually([&] { return test_support::report_count(report) >= cycles; }, 30s);
        EXPECT_TRUE(reached) << "no report with counter " << cycles << ":\n"
                             << read_file(dir / "stderr.txt");
        return proc;
    }

    // Traces `binary` until the report with counter 8 and expects `calls` in
    // each ordinary cycle; prints their number and the wall time per cycle.
    void expect_ordinary_cycles(const char* binary, const std::vector<std::string>& calls,
                                const char* what);

    // valgrind's count of heap allocations once the report with counter
    // `cycles` is written.
    long heap_allocations(long cycles, const char* binary = CELL_POLLER_SHORT) {
        const std::string log = dir / ("valgrind-" + std::to_string(cycles) + ".log");
        auto daemon = run_until({"/usr/bin/valgrind", "--tool=memcheck", "--log-file=" + log},
                                cycles, binary);
        daemon->stop();  // SIGTERM: the daemon ends, valgrind writes its summary
        static const std::regex usage(R"(total heap usage: ([0-9,]+) allocs)");
        const std::string text = read_file(log);
        std::smatch m;
        if (!std::regex_search(text, m, usage)) {
            ADD_FAILURE() << "no heap summary from valgrind:\n" << text;
            return -1;
        }
        std::string digits = m[1];
        std::erase(digits, ',');
        return std::stol(digits);
    }
};

struct traced_call {
    double at_s;
    std::string name;
    std::string line;
};

// The calls of a strace -ttt log, cut into cycles at each pause (the sleep of
// zero seconds of the short-pause copy). Cycle 0 is the start-up before the
// first pause.
std::vector<std::vector<traced_call>> cycles_of(const std::string& log) {
    static const std::regex call(R"(^[0-9]+ +([0-9.]+) ([a-z_0-9]+)\()");
    std::vector<std::vector<traced_call>> out(1);
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, call)) {
            continue;  // signals, exits, resumed calls
        }
        if (m[2] == "clock_nanosleep" && line.find("{tv_sec=0, tv_nsec=0}") != std::string::npos) {
            out.emplace_back();
        }
        out.back().push_back({std::stod(m[1]), m[2], line});
    }
    return out;
}

std::string names(const std::vector<traced_call>& calls) {
    std::string out;
    for (const traced_call& c : calls) {
        out += c.name + " ";
    }
    return out;
}

void Cycle::expect_ordinary_cycles(const char* binary, const std::vector<std::string>& calls,
                                   const char* what) {
    const std::string trace = dir / "strace.txt";
    auto daemon = run_until({"/usr/bin/strace", "-f", "-qq", "-ttt", "-o", trace}, 8, binary);
    // The whole group: strace and the daemon it runs.
    ::kill(-daemon->pid(), SIGTERM);
    daemon->stop();

    const auto cycles = cycles_of(read_file(trace));
    // 0: start-up; 1: sends the start-up command and creates the report;
    // the last: cut short by the signal. The rest are ordinary.
    ASSERT_GE(cycles.size(), 6U) << read_file(trace);
    std::string expected;
    for (const std::string& name : calls) {
        expected += name + " ";
    }
    double first = 0;
    double last = 0;
    for (std::size_t i = 2; i + 1 < cycles.size(); ++i) {
        EXPECT_EQ(names(cycles[i]), expected) << "cycle " << i;
        (i == 2 ? first : last) = cycles[i].front().at_s;
    }
    const std::size_t measured = cycles.size() - 4;
    std::printf(
        "system calls per ordinary cycle %s: %zu; wall time per cycle under strace, "
        "pause 0: %.1f ms over %zu cycles\n",
        what, calls.size(), (last - first) * 1000 / static_cast<double>(measured), measured);
}

TEST_F(Cycle, OrdinaryCycle_MakesExactlyTheseSystemCalls) {
    expect_ordinary_cycles(CELL_POLLER_SHORT, ORDINARY_CYCLE, "without metrics");
}

TEST_F(Cycle, OrdinaryCycleWithMetrics_MakesExactlyTheseSystemCalls) {
    EXPECT_LE(ORDINARY_METRICS_CYCLE.size(), 24U);
    expect_ordinary_cycles(CELL_POLLER_METRICS, ORDINARY_METRICS_CYCLE, "with metrics");
}

TEST_F(Cycle, EveryCycleAfterTheFirst_AllocatesNothingOnTheHeap) {
    for (const char* binary : {CELL_POLLER_SHORT, CELL_POLLER_METRICS}) {
        const long after_2 = heap_allocations(2, binary);
        const long after_12 = heap_allocations(12, binary);
        EXPECT_EQ(after_12, after_2) << binary << ": heap allocations after 2 cycles and after 12";
        std::printf("heap allocations of %s: %ld after 2 cycles, %ld after 12 cycles\n", binary,
                    after_2, after_12);
    }
}

}  // namespace
