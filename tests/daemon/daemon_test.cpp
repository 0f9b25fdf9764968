// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The real daemon, in short-pause builds whose device and report paths are
// relative to the directory it runs in: "appvcom1" and "var/add_param.xml".
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "files.h"
#include "modem_sim_peer.h"
#include "oracles.h"
#include "run_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::count_of;
using test_support::empty_report;
using test_support::EMPTY_TRACE;
using test_support::eventually;
using test_support::modem_sim_process;
using test_support::NORMAL_MODEM;
using test_support::OPEN_FAILED;
using test_support::read_file;
using test_support::report_count;
using test_support::report_counter;
using test_support::temp_dir;
using test_support::worked_report;
using test_support::WORKED_TRACE;

class Daemon : public testing::Test {
  protected:
    temp_dir dir;
    std::string report = dir / "var/add_param.xml";
    std::string err = dir / "stderr.txt";

    void SetUp() override { test_support::make_run_dir(dir); }

    std::unique_ptr<child_process> start(std::vector<std::string> args,
                                         const char* binary = CELL_POLLER_SHORT,
                                         const std::function<void()>& before_exec = nullptr) {
        args.insert(args.begin(), binary);
        return std::make_unique<child_process>(args, dir.path(), err, before_exec);
    }
};

// The watchdog is the build's: a modem that takes 400 ms over each answer
// completes a poll under the default 5 s, and never under a copy built with
// a one-second watchdog, which times out in its third read.
TEST_F(Daemon, WatchdogIsTheBuildsSetting) {
    modem_sim_process sim(dir, "delay 400\n" + NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    auto quick = start({"-d"}, CELL_POLLER_WATCHDOG1);
    EXPECT_TRUE(quick->wait_for_output(
        [](const std::string& out) { return out.find("resumed\n") != std::string::npos; }, 5s))
        << quick->output();
    // The next poll's first command may reach the modem a moment after "resumed".
    EXPECT_TRUE(eventually([&] { return sim.command_texts().size() >= 4; }, 5s)) << sim.log();
    quick->stop();
    EXPECT_TRUE(quick->output().starts_with(std::string(EMPTY_TRACE) + "suspended\n"))
        << quick->output();
    // The first poll ends in its third read; the next starts afresh.
    std::vector<std::string> commands = sim.command_texts();
    commands.resize(4);
    EXPECT_EQ(commands, (std::vector<std::string>{"AT^CURC=1\\r", "AT+CGREG?\\r",
                                                  "AT^HFREQINFO?\\r", "AT^CURC=1\\r"}))
        << sim.log();

    auto patient = start({"-d"});
    EXPECT_TRUE(patient->wait_for_output(
        [](const std::string& out) { return out.find(WORKED_TRACE) != std::string::npos; }, 5s))
        << patient->output();
    patient->stop();
    EXPECT_EQ(patient->output().find("suspended"), std::string::npos) << patient->output();
}

TEST_F(Daemon, SilentMode_WritesNothingForAnyOtherCommandLine) {
    const std::vector<std::vector<std::string>> command_lines = {
        {}, {"-D"}, {"-dd"}, {"-d", "-d"}, {"-d", "x"}, {"d"}, {""}, {"--debug"}};
    for (const auto& args : command_lines) {
        std::filesystem::remove(report);
        auto daemon = start(args);
        // The report proves that cycles ran, each with a failed open that
        // debug mode would have printed.
        ASSERT_TRUE(eventually([&] { return report_count(report) >= 3; }, 5s));
        daemon->drain(100ms);
        daemon->stop();
        EXPECT_EQ(daemon->output(), "") << "args: " << args.size();
        EXPECT_EQ(read_file(err), "");
    }
}

TEST_F(Daemon, DebugMode_MissingDevice_RetriedEveryCycleWithoutSuspension) {
    auto daemon = start({"-d"});
    const std::string block = std::string(OPEN_FAILED) + EMPTY_TRACE;
    ASSERT_TRUE(daemon->wait_for_output(
        [&](const std::string& out) { return count_of(out, block) >= 5; }, 5s))
        << daemon->output();
    daemon->stop();
    // Nothing but the failure line and the empty trace, cycle after cycle.
    const std::string& out = daemon->output();
    const std::size_t whole = out.size() / block.size() * block.size();
    EXPECT_EQ(count_of(out.substr(0, whole), block), whole / block.size());
    EXPECT_EQ(out.find("suspended"), std::string::npos);
    EXPECT_EQ(read_file(err), "");
}

TEST_F(Daemon, DefaultDevicePath_OpenFailureLineNamesIt) {
    if (std::filesystem::exists("/dev/appvcom1")) {
        GTEST_SKIP() << "this machine has the device";
    }
    auto daemon = start({"-d"}, CELL_POLLER_DEFAULT_DEVICE);
    ASSERT_TRUE(daemon->wait_for_output(
        [](const std::string& out) { return count_of(out, "rssi=''\n") >= 1; }, 5s));
    EXPECT_TRUE(daemon->output().starts_with(
        "open(\"/dev/appvcom1\", ...) failed. errno=2\n\nlac='', cell_id=''\n"))
        << daemon->output();
}

TEST_F(Daemon, MissingReportDirectory_SkippedThenCounterMovedOn) {
    std::filesystem::remove(dir / "var");
    auto daemon = start({"-d"});
    ASSERT_TRUE(daemon->wait_for_output(
        [](const std::string& out) { return count_of(out, "rssi=''\n") >= 20; }, 5s));
    EXPECT_FALSE(std::filesystem::exists(dir / "var"));
    std::filesystem::create_directory(dir / "var");
    ASSERT_TRUE(eventually([&] { return report_count(report) >= 0; }, 5s));
    // Every cycle counted, also those whose report could not be written.
    EXPECT_GE(report_count(report), 20);
    daemon->stop();
    EXPECT_EQ(read_file(err), "");
}

TEST_F(Daemon, ConcurrentReader_NeverSeesPartialReportAndCounterRises) {
    auto daemon = start({});
    ASSERT_TRUE(eventually([&] { return report_count(report) >= 0; }, 5s));
    long last = -1;
    long reads = 0;
    std::set<long> seen;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        const long count = report_count(report);
        ++reads;
        ASSERT_GE(count, last) << "a torn or older report after " << reads << " reads";
        seen.insert(count);
        last = count;
    }
    daemon->stop();
    EXPECT_GT(seen.size(), 10U) << "the daemon barely rewrote the report";
}

TEST_F(Daemon, KilledAndRestarted_TemporaryFilesNeverPileUp) {
    // A kill in the middle of a write may leave the one temporary file; the
    // next run reuses and removes it, so there is never more than one.
    for (int run = 0; run < 5; ++run) {
        auto daemon = start({});
        ASSERT_TRUE(eventually([&] { return report_count(report) >= 50; }, 5s));
        daemon->stop(SIGKILL);
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "var")) {
            names.insert(entry.path().filename());
        }
        names.erase("add_param.xml.tmp");
        EXPECT_EQ(names, std::set<std::string>{"add_param.xml"});
        std::filesystem::remove(report);
    }
}

struct modem_case {
    const char* name;
    std::string scenario;
};

void PrintTo(const modem_case& c, std::ostream* os) {
    *os << c.name;
}

class DaemonWithModem : public Daemon, public testing::WithParamInterface<modem_case> {};

TEST_P(DaemonWithModem, TracesAndReportsWorkedExampleEveryCycle) {
    modem_sim_process sim(dir, GetParam().scenario);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    auto daemon = start({"-d"});
    ASSERT_TRUE(daemon->wait_for_output(
        [](const std::string& out) { return count_of(out, WORKED_TRACE) >= 3; }, 10s))
        << daemon->output();
    daemon->stop();
    EXPECT_EQ(daemon->output().substr(0, 3 * std::string(WORKED_TRACE).size()),
              std::string(WORKED_TRACE) + WORKED_TRACE + WORKED_TRACE);
    const long count = report_count(report);
    EXPECT_GE(count, 1);
    EXPECT_EQ(read_file(report), worked_report(count));
    EXPECT_EQ(read_file(err), "");
    // The init command on the first poll only.
    const auto commands = sim.command_texts();
    ASSERT_GE(commands.size(), 7U);
    EXPECT_EQ(commands[0], "AT^CURC=1\\r");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT^CURC=1\\r"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Modems, DaemonWithModem,
    testing::Values(modem_case{"Plain", NORMAL_MODEM},
                    modem_case{"Echo", std::string("echo on\n") + NORMAL_MODEM},
                    modem_case{
                        "UnsolicitedLines",
                        std::string("urc every=40 \"\\r\\n^RSSI: 20\\r\\n\"\n") + NORMAL_MODEM}),
    test_support::by_case_name{});

TEST_F(Daemon, CounterAdvancesAcrossOpenFailuresAndTimeouts_SuspensionFramed) {
    // Two good polls, the device gone for a while, a modem that stays
    // silent for one poll, then good again.
    modem_sim_process sim(dir, std::string(NORMAL_MODEM) +
                                   "phase good opens=2\nphase gone ms=800\n  absent\n"
                                   "phase mute opens=1\n  when * silent\nphase back\n");
    ASSERT_TRUE(sim.ready()) << sim.errors();
    auto daemon = start({"-d"});
    ASSERT_TRUE(daemon->wait_for_output(
        [](const std::string& out) { return out.find("suspended\n") != std::string::npos; }, 15s))
        << daemon->output();
    // The report of the timed-out cycle is written before the suspension,
    // which lasts a second in this build: it holds ten empty values and the
    // number of cycles before it.
    const std::string before = daemon->output();
    const std::size_t cycles = count_of(before, "rssi='");
    const std::size_t open_failures = count_of(before, "open(\"appvcom1\", ...) failed. errno=2\n");
    EXPECT_GE(open_failures, 1U);
    EXPECT_GE(count_of(before, WORKED_TRACE), 2U);
    EXPECT_EQ(report_count(report), static_cast<long>(cycles) - 1);
    EXPECT_EQ(read_file(report), empty_report(static_cast<long>(cycles) - 1));
    EXPECT_TRUE(before.ends_with(std::string(EMPTY_TRACE) + "suspended\n")) << before;
    EXPECT_EQ(before.find("resumed"), std::string::npos);

    ASSERT_TRUE(daemon->wait_for_output(
        [](const std::string& out) {
            return out.ends_with(std::string("resumed\n") + WORKED_TRACE);
        },
        10s))
        << daemon->output();
    EXPECT_TRUE(eventually([&] { return report_count(report) == static_cast<long>(cycles); }, 5s));
    daemon->stop();
    // The init command left unanswered, then the first poll after the
    // suspension starting with the init command again.
    const auto commands = sim.command_texts();
    const std::vector<std::string> retry = {"AT^CURC=1\\r", "AT^CURC=1\\r", "AT+CGREG?\\r"};
    EXPECT_NE(std::search(commands.begin(), commands.end(), retry.begin(), retry.end()),
              commands.end());
    EXPECT_EQ(read_file(err), "");
}

// The time of the first log event `name` (e.g. "open 1"), in ms, or -1.
double event_ms(const std::string& log, const std::string& name) {
    const std::regex event("# ([0-9.]+) " + name + "\\b");
    std::smatch m;
    return std::regex_search(log, m, event) ? std::stod(m[1]) : -1;
}

// How a supervisor, a shell or a harness may leave the daemon's signals at
// exec; each must leave the watchdog and SIGTERM working.
struct inherited_case {
    const char* name;
    void (*set_up)();
};

void PrintTo(const inherited_case& c, std::ostream* os) {
    *os << c.name;
}

void block(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

class DaemonInherits : public Daemon, public testing::WithParamInterface<inherited_case> {};

TEST_P(DaemonInherits, SilentModem_WatchdogEndsPollAt5s_SigtermStopsIt) {
    modem_sim_process sim(dir, "when * silent\n");
    ASSERT_TRUE(sim.ready()) << sim.errors();
    auto daemon = start({"-d"}, CELL_POLLER_SHORT, GetParam().set_up);
    ASSERT_TRUE(daemon->wait_for_output(
        [](const std::string& out) { return out.find("suspended\n") != std::string::npos; }, 10s))
        << "the watchdog never fired: " << daemon->output();
    EXPECT_EQ(daemon->output(), std::string(EMPTY_TRACE) + "suspended\n");
    EXPECT_EQ(read_file(report), empty_report(0));
    // The handler's close is what the modem sees end the poll.
    ASSERT_TRUE(eventually([&] { return event_ms(sim.log(), "close 1") >= 0; }, 2s)) << sim.log();
    const double took = event_ms(sim.log(), "close 1") - event_ms(sim.log(), "open 1");
    EXPECT_GE(took, 4900) << sim.log();
    EXPECT_LT(took, 6500) << sim.log();
    EXPECT_TRUE(daemon->stop_within(SIGTERM, 1s)) << "SIGTERM did not end the daemon";
}

INSTANTIATE_TEST_SUITE_P(Starts, DaemonInherits,
                         testing::Values(inherited_case{"SigalrmBlocked", [] { block(SIGALRM); }},
                                         inherited_case{"SigalrmIgnored",
                                                        [] { signal(SIGALRM, SIG_IGN); }},
                                         inherited_case{"SigtermBlocked", [] { block(SIGTERM); }},
                                         inherited_case{"AlarmPending", [] { alarm(1); }}),
                         test_support::by_case_name{});

// A parent that ignored the signals a stop sends (nohup, a shell's
// background job): each still ends the daemon by its default action.
class DaemonIgnoredAtExec : public Daemon, public testing::WithParamInterface<int> {};

TEST_P(DaemonIgnoredAtExec, StopSignal_EndsTheDaemonByThatSignal) {
    const int sig = GetParam();
    auto daemon = start({"-d"}, CELL_POLLER_SHORT, [] {
        for (const int ignored : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
            signal(ignored, SIG_IGN);
        }
        const rlimit no_core{0, 0};  // SIGQUIT's default action dumps core
        setrlimit(RLIMIT_CORE, &no_core);
    });
    ASSERT_TRUE(eventually([&] { return report_count(report) >= 2; }, 5s));
    ASSERT_TRUE(daemon->stop_within(sig, 2s)) << strsignal(sig) << " did not end the daemon";
    EXPECT_TRUE(WIFSIGNALED(daemon->exit_status()));
    EXPECT_EQ(WTERMSIG(daemon->exit_status()), sig);
    // qemu-user itself reports a signal that dumps core on stderr.
    if (std::string(CELL_POLLER_TEST_EMULATOR).empty()) {
        EXPECT_EQ(read_file(err), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, DaemonIgnoredAtExec,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& p) {
                             return std::string(sigabbrev_np(p.param));
                         });

TEST_F(Daemon, SecondInstance_WaitsForLockWithoutPolling_TakesOverWhenFirstKilled) {
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    auto first = start({"-d"});
    ASSERT_TRUE(first->wait_for_output(
        [](const std::string& out) { return count_of(out, WORKED_TRACE) >= 1; }, 10s));
    auto second = start({"-d"});
    const std::string waiting =
        "waiting for run/cell_poller.lock, held by process " + std::to_string(first->pid()) + "\n";
    ASSERT_TRUE(second->wait_for_output(
        [&](const std::string& out) { return out.size() >= waiting.size(); }, 5s));

    // While both live, every report read is whole and the modem sees one
    // poller's commands only: the init command once, then the queries.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    long reads = 0;
    while (std::chrono::steady_clock::now() < until) {
        const std::string doc = read_file(report);
        ASSERT_EQ(doc, worked_report(report_counter(doc))) << "after " << reads << " reads";
        ++reads;
    }
    EXPECT_EQ(second->drain(100ms), waiting);
    const auto commands = sim.command_texts();
    ASSERT_GE(commands.size(), 4U);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT^CURC=1\\r"), 1);
    for (std::size_t i = 1; i + 2 < commands.size(); i += 3) {
        EXPECT_EQ(commands[i], "AT+CGREG?\\r") << "interleaved commands at " << i;
    }

    // The kernel drops a killed holder's lock: the second polls within a cycle.
    first->stop(SIGKILL);
    ASSERT_TRUE(second->wait_for_output(
        [&](const std::string& out) { return out == waiting + WORKED_TRACE; }, 3s))
        << second->output();
    const auto after = sim.command_texts();
    EXPECT_EQ(std::count(after.begin(), after.end(), "AT^CURC=1\\r"), 2);
    EXPECT_EQ(read_file(err), "");
}

TEST_F(Daemon, LockFileUnavailable_RunsUnlockedAndSaysSoOnce) {
    std::filesystem::remove(dir / "run");
    auto daemon = start({"-d"});
    const std::string unlocked = "running unlocked: cannot lock run/cell_poller.lock. errno=2\n";
    const std::string block = std::string(OPEN_FAILED) + EMPTY_TRACE;
    ASSERT_TRUE(daemon->wait_for_output(
        [&](const std::string& out) { return count_of(out, block) >= 3; }, 5s));
    EXPECT_TRUE(daemon->output().starts_with(unlocked + block)) << daemon->output();
    EXPECT_EQ(count_of(daemon->output(), "unlocked"), 1U);
}

// A USB modem's serial port starts with the kernel's cooked terminal
// settings, and has them again each time the modem re-enumerates.
struct terminal_case {
    const char* name;
    const char* binary;
    const char* trace;     // of every cycle that opens the device
    std::size_t made_raw;  // terminals the daemon switched to raw mode
};

void PrintTo(const terminal_case& c, std::ostream* os) {
    *os << c.name;
}

class DaemonOnUsbSerial : public Daemon, public testing::WithParamInterface<terminal_case> {};

TEST_P(DaemonOnUsbSerial, EveryCycleIncludingAfterReplug) {
    const terminal_case& c = GetParam();
    modem_sim_process sim(dir, std::string("terminal cooked\n") + NORMAL_MODEM +
                                   "phase plugged opens=2\nphase replug ms=500\n  absent\n"
                                   "phase back\n");
    ASSERT_TRUE(sim.ready()) << sim.errors();
    auto daemon = start({"-d"}, c.binary);
    ASSERT_TRUE(daemon->wait_for_output(
        [&](const std::string& out) {
            const std::size_t gone = out.rfind(OPEN_FAILED);
            return gone != std::string::npos && count_of(out.substr(gone), c.trace) >= 2;
        },
        15s))
        << daemon->output();
    daemon->stop();
    // Nothing but the expected block, and the open failures while unplugged;
    // the one poll that opened the device as it went reads nothing.
    std::string out = daemon->output();
    const std::size_t unplugged = out.find(OPEN_FAILED);
    const std::size_t empty = std::string_view(EMPTY_TRACE).size();
    if (unplugged != std::string::npos && unplugged >= empty &&
        out.compare(unplugged - empty, empty, EMPTY_TRACE) == 0) {
        out.erase(unplugged - empty, empty);
    }
    const std::string gone = std::string(OPEN_FAILED) + EMPTY_TRACE;
    for (const std::string& block : {gone, std::string(c.trace)}) {
        for (std::size_t at; (at = out.find(block)) != std::string::npos;) {
            out.erase(at, block.size());
        }
    }
    EXPECT_EQ(out, "") << daemon->output();
    EXPECT_GE(count_of(daemon->output(), c.trace), 4U);
    EXPECT_EQ(sim.events("terminal raw"), c.made_raw) << sim.log();
    EXPECT_EQ(read_file(err), "");
}

INSTANTIATE_TEST_SUITE_P(Builds, DaemonOnUsbSerial,
                         testing::Values(terminal_case{"Default", CELL_POLLER_SHORT, EMPTY_TRACE,
                                                       0},
                                         terminal_case{"Raw", CELL_POLLER_RAW, WORKED_TRACE, 2}),
                         test_support::by_case_name{});

}  // namespace
