// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// modem_sim --record: a modem_sim plays the real device behind the proxy, the daemon polls
// through it, and a second modem_sim replays what was recorded; the daemon must see the same
// thing both times, cycle for cycle. Also the fixtures of tests/field, replayed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "files.h"
#include "modem_sim_peer.h"
#include "oracles.h"
#include "run_dir.h"
#include "strace_runner.h"
#include "unprivileged.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::count_of;
using test_support::EMPTY_TRACE;
using test_support::eventually;
using test_support::modem_sim_process;
using test_support::NORMAL_MODEM;
using test_support::OPEN_FAILED;
using test_support::read_file;
using test_support::temp_dir;
using test_support::WORKED_TRACE;
using test_support::write_file;

// tools/modem_sim/scenarios/flaky.scn in a few seconds: every kind of fault once, each
// stretch as short as still shows it, the worked example's replies outside the phases.
// The copy under test has no pause, so it opens again the instant it closes: a device that
// vanished at a close would race with that open, in the recording and in the replay alike,
// and the cycle at the absence's edge would go either way. So the modem goes quiet first
// (hush) and vanishes while a command waits for its answer, as a crashing modem does; the
// daemon's read then ends only once the device is gone, both times.
const std::string FLAKY_SHORT = NORMAL_MODEM + R"(phase normal opens=2
phase chatty opens=2
  urc every=150 "\r\n^RSSI: 20\r\n"
  when AT^HCSQ? raw "\r\n^MODE: 17,8\r\n" "\r\n^HCSQ: \"LTE\",45,38,12,22\r\n\r\nOK\r\n"
phase split opens=1
  when AT+CGREG? split=12 gap=400 reply +CGREG: 2,1,"1A2B","0C3D4E5F",7
phase garbage opens=1
  when AT^HFREQINFO? raw "\x00\xff\x1b[2J^HFREQ" "#"*200 "\r\n"
  when AT^HCSQ? raw "^HCSQ: \"LTE\",45"
  when AT+CGREG? reply +CGREG: 2,1,"1A2C","0C3D4E60",7
phase errors opens=1
  when AT^HFREQINFO? error
  when AT^HCSQ? reply ^HCSQ: "NOSERVICE"
phase mute ms=3000
  when * silent
phase recover opens=1
phase huge opens=1
  when AT^HFREQINFO? raw "\r\n^HFREQINFO: " "1,"*35000 "\r\n\r\nOK\r\n"
phase reset opens=1
  when AT^HFREQINFO? hangup 600
phase settle opens=1
phase echo opens=1
  echo on
phase hush ms=800
  when * silent
phase gone ms=500
  absent
)";

// The daemon's trace cut into cycles: each ends with its rssi line, and a suspension is part
// of the cycle that timed out. A run of failed opens counts as one cycle: how many fit into
// an absence is the daemon's retry rate (no pause in the test copies), not the modem's doing.
std::vector<std::string> cycles(const std::string& trace) {
    std::vector<std::string> out;
    std::string current;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        line += '\n';
        if ((line == "suspended\n" || line == "resumed\n") && !out.empty()) {
            out.back() += line;
            continue;
        }
        current += line;
        if (line.starts_with("rssi=")) {
            if (out.empty() || current != out.back() ||
                current.find("failed. errno=") == std::string::npos) {
                out.push_back(current);
            }
            current.clear();
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        out += parts[i];
    }
    return out;
}

// The report with its counter left out: the number of failed opens before it differs.
std::string without_counter(std::string doc) {
    const std::size_t at = doc.find("<cnt>");
    const std::size_t end = doc.find("</cnt>");
    if (at != std::string::npos && end != std::string::npos && end > at) {
        doc.replace(at + 5, end - at - 5, "N");
    }
    return doc;
}

// A directory the daemon copies run in: the device link appvcom1, var/ and run/.
struct daemon_dir {
    temp_dir dir;
    daemon_dir() { test_support::make_run_dir(dir); }
    std::string report() const { return read_file(dir / "var/add_param.xml"); }
};

// The daemon with -d in `where` until `done(trace)`; its trace.
std::string poll_until(const daemon_dir& where, const char* binary,
                       const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds limit = 30s) {
    child_process daemon({binary, "-d"}, where.dir.path(), where.dir / "daemon.stderr");
    const bool reached = daemon.wait_for_output(done, limit);
    daemon.stop();
    EXPECT_TRUE(reached) << "the daemon never got there: " << daemon.output().substr(0, 4000);
    EXPECT_EQ(read_file(where.dir / "daemon.stderr"), "");
    return daemon.output();
}

// The test copies of the daemon, with the build settings that make them (tests/daemons.cmake),
// written as a recording's header gives them.
struct daemon_copy {
    const char* binary;
    const char* settings;
};

const daemon_copy COPIES[] = {
    {CELL_POLLER_SHORT,
     "CELL_POLLER_MODEM_RAW=OFF CELL_POLLER_CYCLE_PAUSE_SECONDS=0 CELL_POLLER_SUSPEND_SECONDS=1 "
     "CELL_POLLER_WATCHDOG_SECONDS=5"},
    {CELL_POLLER_RAW,
     "CELL_POLLER_MODEM_RAW=ON CELL_POLLER_CYCLE_PAUSE_SECONDS=0 CELL_POLLER_SUSPEND_SECONDS=1 "
     "CELL_POLLER_WATCHDOG_SECONDS=5"},
};

std::string settings_of(const char* binary) {
    for (const daemon_copy& c : COPIES) {
        if (std::string_view(c.binary) == binary) {
            return c.settings;
        }
    }
    return "";
}

// NAME=VALUE words; a boolean's value as ON or OFF, as CMake reads it.
std::map<std::string, std::string> parse_settings(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        const std::size_t eq = word.find('=');
        std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
        std::string upper;
        for (const char c : value) {
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (upper == "ON" || upper == "YES" || upper == "TRUE" || upper == "Y" || upper == "1") {
            value = "ON";
        } else if (upper == "OFF" || upper == "NO" || upper == "FALSE" || upper == "N" ||
                   upper == "0" || upper.empty()) {
            value = "OFF";
        }
        out[word.substr(0, eq)] = value;
    }
    return out;
}

// The recording's build settings (its "# build settings:" line); empty when not given.
std::string recorded_settings(const std::string& recording) {
    static const std::regex line("(^|\n)# build settings: ([^\n]*)");
    std::smatch m;
    if (!std::regex_search(recording, m, line) || m[2] == "(not given to --record)") {
        return "";
    }
    return m[2];
}

// The test copy built as `settings` say, paths aside (every copy uses its own); without
// settings, the default test copy.
std::optional<std::string> copy_for(const std::string& settings) {
    const auto wanted = parse_settings(settings);
    for (const daemon_copy& c : COPIES) {
        const auto has = parse_settings(c.settings);
        bool fits = true;
        for (const auto& [name, value] : wanted) {
            if (name == "CELL_POLLER_MODEM_DEVICE" || name == "CELL_POLLER_REPORT_PATH" ||
                name == "CELL_POLLER_LOCK_PATH") {
                continue;
            }
            const auto it = has.find(name);
            fits = fits && it != has.end() && it->second == value;
        }
        if (fits) {
            return c.binary;
        }
    }
    return std::nullopt;
}

// modem_sim --record in front of `device`, with LINK appvcom1 beside the daemon, told the
// daemon's build settings, and any `extra` options.
class recording_proxy {
  public:
    recording_proxy(const daemon_dir& where, const std::string& device,
                    const std::string& settings = "", std::vector<std::string> extra = {})
        : recording_(where.dir / "recorded.scn"),
          log_(where.dir / "proxy.log"),
          errors_(where.dir / "proxy.stderr") {
        std::vector<std::string> argv{CELL_POLLER_MODEM_SIM, "--log", log_};
        if (!settings.empty()) {
            extra.insert(extra.begin(), {"--build-settings", settings});
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"--record", device, where.dir / "appvcom1", recording_});
        proc_ = std::make_unique<child_process>(argv, where.dir.path(), errors_);
        proc_->wait_for_output(
            [&](const std::string& out) {
                return !proc_->alive() || out.find('\n') != std::string::npos;
            },
            10s);
        ready_ = proc_->output().find('\n') != std::string::npos;
    }
    bool ready() const { return ready_; }
    // `sig` (SIGTERM unless told); its wait status. The recording is complete then.
    int stop(int sig = SIGTERM) {
        proc_->stop(sig);
        return proc_->exit_status();
    }
    bool alive() { return proc_->alive(); }
    std::string path() const { return recording_; }
    std::string recording() const { return read_file(recording_); }
    std::string log() const { return read_file(log_); }
    std::string errors() const { return read_file(errors_); }

  private:
    std::string recording_;
    std::string log_;
    std::string errors_;
    std::unique_ptr<child_process> proc_;
    bool ready_ = false;
};

// The trace ends with `n` worked cycles after its last failed open, and has one at all.
bool back_for(const std::string& out, std::size_t n) {
    const std::size_t gone = out.rfind(OPEN_FAILED);
    return gone != std::string::npos && count_of(out.substr(gone), WORKED_TRACE) >= n;
}

struct recorded_run {
    std::string recording;
    std::string trace;
    std::string report;
    tcflag_t device_lflag = 0;  // DEVICE's terminal after the proxy was done with it
};

// The device modem_sim plays `scenario`; the daemon polls through the proxy until `done`.
recorded_run record(const std::string& scenario, const char* binary,
                    const std::function<bool(const std::string&, const modem_sim_process&)>& done) {
    temp_dir device_dir;
    modem_sim_process device(device_dir, scenario, "modem");
    EXPECT_TRUE(device.ready()) << device.errors();
    daemon_dir rec;
    recording_proxy proxy(rec, device.link(), settings_of(binary));
    EXPECT_TRUE(proxy.ready()) << proxy.errors();
    recorded_run run;
    run.trace = poll_until(
        rec, binary, [&](const std::string& out) { return done(out, device); }, 40s);
    run.report = rec.report();
    EXPECT_EQ(proxy.stop(), 0) << proxy.errors();
    EXPECT_EQ(proxy.errors(), "");
    run.recording = proxy.recording();
    const int fd = ::open(device.link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
        run.device_lflag = tio.c_lflag;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return run;
}

// A second modem_sim replays `recording`; the daemon's first cycles against it must be
// those it had through the proxy, and so must its report after the last of them.
void expect_replay_matches(const recorded_run& run, const char* binary) {
    const std::vector<std::string> expected = cycles(run.trace);
    ASSERT_GE(expected.size(), 2U);
    daemon_dir play;
    modem_sim_process replay(play.dir, run.recording);
    ASSERT_TRUE(replay.ready()) << replay.errors() << run.recording.substr(0, 2000);
    std::size_t seen = 0;
    const std::string trace = poll_until(
        play, binary,
        [&](const std::string& out) {
            // Cheap while the trace grows fast: only count again when a worked cycle came.
            if (count_of(out, "rssi=") == seen) {
                return false;
            }
            seen = count_of(out, "rssi=");
            return cycles(out).size() >= expected.size();
        },
        40s);
    const std::vector<std::string> got = cycles(trace);
    ASSERT_GE(got.size(), expected.size()) << trace.substr(0, 4000);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(got[i], expected[i])
            << "cycle " << i << " of " << expected.size() << "; recording:\n"
            << run.recording.substr(0, 6000);
    }
    // Stopped at the cycle after the last compared one at the latest: that report, if the
    // next poll had not finished, is the last recorded cycle's.
    if (got.size() == expected.size()) {
        EXPECT_EQ(without_counter(play.report()), without_counter(run.report));
    }
}

TEST(Record, NormalModem_ReplayGivesTheSameCycles) {
    const recorded_run run = record(
        NORMAL_MODEM, CELL_POLLER_SHORT,
        [](const std::string& out, const auto&) { return count_of(out, WORKED_TRACE) >= 4; });
    EXPECT_EQ(cycles(run.trace).size(), count_of(run.trace, "rssi="));
    EXPECT_TRUE(run.recording.find("\nterminal raw\nphase open1 opens=1\n  step AT^CURC=1 ") !=
                std::string::npos)
        << run.recording;
    expect_replay_matches(run, CELL_POLLER_SHORT);
}

// With CELL_POLLER_FIELD_OUT set to a directory, a recorded run is also written there as the
// fixture NAME.scn, NAME.trace and NAME.xml, ready for tests/field.
void maybe_write_fixture(const std::string& name, const recorded_run& run) {
    const char* out = std::getenv("CELL_POLLER_FIELD_OUT");
    if (out == nullptr || *out == '\0') {
        return;
    }
    const std::string base = std::string(out) + "/" + name;
    const std::vector<std::string> parts = cycles(run.trace);
    write_file(base + ".scn",
               "# SPDX-License-Identifier: MIT\n"
               "# SPDX-FileCopyrightText: 2026 the cell_poller authors\n"
               "# A field session replayed by the test FieldSessions (tests/field/README.md).\n" +
                   run.recording);
    write_file(base + ".trace", joined(parts, parts.size()));
    write_file(base + ".xml", run.report);
}

TEST(Record, FlakyModem_TimeoutsHangupsAbsencesGarbage_ReplayGivesTheSameCycles) {
    const recorded_run run = record(FLAKY_SHORT, CELL_POLLER_SHORT,
                                    [](const std::string& out, const modem_sim_process& dev) {
                                        return back_for(out, 2) && dev.events("schedule") > 0;
                                    });
    // Every fault reached the daemon: a timeout, failed opens, empty and partial values.
    EXPECT_NE(run.trace.find("suspended\nresumed\n"), std::string::npos) << run.trace;
    EXPECT_NE(run.trace.find(std::string(EMPTY_TRACE) + OPEN_FAILED), std::string::npos);
    EXPECT_NE(run.trace.find("lac='1A2C', cell_id='0C3D4E60'"), std::string::npos);
    // And was written in the recording's terms.
    for (const char* what : {" silent\n", " hangup=", "\n  absent\n", " split=", "\\x00\\xff"}) {
        EXPECT_NE(run.recording.find(what), std::string::npos) << what << "\n" << run.recording;
    }
    // Both absences began under a command still waiting for its answer (the reset's and the
    // hush's), never between two polls, where the replay could not tell which side of the
    // edge the daemon's next open fell.
    EXPECT_EQ(count_of(run.recording, " silent\nphase absent"), 2U) << run.recording;
    maybe_write_fixture("flaky", run);
    expect_replay_matches(run, CELL_POLLER_SHORT);
}

// A USB modem's port is cooked: through the proxy, as on the port itself, the default build
// reads nothing, the raw build the worked example; the port is left cooked.
struct cooked_case {
    const char* name;
    const char* binary;
    const char* trace;
};

void PrintTo(const cooked_case& c, std::ostream* os) {
    *os << c.name;
}

class RecordCookedDevice : public testing::TestWithParam<cooked_case> {};

TEST_P(RecordCookedDevice, SeesWhatItWouldOnTheDevice_ReplayTheSame) {
    const cooked_case& c = GetParam();
    const recorded_run run = record(std::string("terminal cooked\n") + NORMAL_MODEM, c.binary,
                                    [&](const std::string& out, const modem_sim_process&) {
                                        return count_of(out, c.trace) >= 3;
                                    });
    for (const std::string& cycle : cycles(run.trace)) {
        EXPECT_EQ(cycle, c.trace);
    }
    EXPECT_NE(run.recording.find("\nterminal cooked\n"), std::string::npos) << run.recording;
    EXPECT_NE(run.device_lflag & ICANON, 0U) << "the device was not given its settings back";
    maybe_write_fixture(std::string("cooked_port_") + c.name, run);
    expect_replay_matches(run, c.binary);
}

INSTANTIATE_TEST_SUITE_P(Builds, RecordCookedDevice,
                         testing::Values(cooked_case{"Default", CELL_POLLER_SHORT, EMPTY_TRACE},
                                         cooked_case{"Raw", CELL_POLLER_RAW, WORKED_TRACE}),
                         test_support::by_case_name{});

TEST(Record, DeviceVanishesMidSession_RecordedAsHangup_NextOpenTriesAgain) {
    temp_dir device_dir;
    auto first = std::make_unique<modem_sim_process>(device_dir, "when * silent\n", "modem");
    ASSERT_TRUE(first->ready()) << first->errors();
    daemon_dir rec;
    recording_proxy proxy(rec, first->link());
    ASSERT_TRUE(proxy.ready()) << proxy.errors();
    child_process daemon({CELL_POLLER_SHORT, "-d"}, rec.dir.path(), rec.dir / "daemon.stderr");
    // The first poll waits for an answer when the modem goes.
    ASSERT_TRUE(eventually([&] { return !first->commands().empty(); }, 5s)) << proxy.log();
    first->stop();
    first.reset();
    ASSERT_TRUE(daemon.wait_for_output(
        [](const std::string& out) { return out.find(OPEN_FAILED) != std::string::npos; }, 3s))
        << daemon.output();
    EXPECT_FALSE(std::filesystem::is_symlink(rec.dir / "appvcom1"));
    modem_sim_process second(device_dir, NORMAL_MODEM, "modem");
    ASSERT_TRUE(second.ready()) << second.errors();
    ASSERT_TRUE(
        daemon.wait_for_output([](const std::string& out) { return back_for(out, 2); }, 10s))
        << daemon.output().substr(0, 2000);
    daemon.stop();
    recorded_run run{"", daemon.output(), rec.report()};
    ASSERT_EQ(proxy.stop(), 0);
    run.recording = proxy.recording();
    // The poll cut off read nothing, without a timeout; then the link was gone; then back.
    const std::vector<std::string> got = cycles(run.trace);
    ASSERT_GE(got.size(), 4U) << run.trace.substr(0, 2000);
    EXPECT_EQ(got[0], EMPTY_TRACE);
    EXPECT_EQ(got[1], std::string(OPEN_FAILED) + EMPTY_TRACE);
    EXPECT_EQ(got[2], WORKED_TRACE);
    EXPECT_NE(run.recording.find("phase open1 opens=1\n  step AT^CURC=1 hangup="),
              std::string::npos)
        << run.recording;
    EXPECT_NE(run.recording.find(" silent\nphase absent1 ms="), std::string::npos) << run.recording;
    EXPECT_NE(run.recording.find("\n  absent\nphase open2 opens=1\n  step AT^CURC=1 delay="),
              std::string::npos)
        << run.recording;
    expect_replay_matches(run, CELL_POLLER_SHORT);
}

TEST(Record, ExistingRecording_NewPhasesAppended_WholeStillReplays) {
    temp_dir device_dir;
    modem_sim_process device(device_dir, NORMAL_MODEM, "modem");
    ASSERT_TRUE(device.ready()) << device.errors();
    daemon_dir rec;
    for (int run = 0; run < 2; ++run) {
        recording_proxy proxy(rec, device.link());
        ASSERT_TRUE(proxy.ready()) << proxy.errors();
        // Stopped in the pause after its second poll: a daemon stopped in a third poll would
        // leave that poll cut short in the recording, and a replay of a reply never
        // recorded is a timeout, after which the daemon sends its init command again.
        poll_until(rec, CELL_POLLER_PAUSED,
                   [](const std::string& out) { return count_of(out, WORKED_TRACE) >= 2; });
        EXPECT_EQ(proxy.stop(), 0) << proxy.errors();
    }
    const std::string recording = read_file(rec.dir / "recorded.scn");
    EXPECT_EQ(count_of(recording, "\nterminal raw\n"), 1U) << recording;
    EXPECT_EQ(count_of(recording, "\n# recording resumed\n"), 1U) << recording;
    EXPECT_EQ(count_of(recording, "  step AT^CURC=1 "), 2U) << recording;
    EXPECT_EQ(count_of(recording, "\nphase open"), 4U) << recording;
    // One daemon through both: the second run's init command is passed over, and the worked
    // cycles beyond the first run's two come from the second.
    daemon_dir play;
    modem_sim_process replay(play.dir, recording);
    ASSERT_TRUE(replay.ready()) << replay.errors();
    const std::string trace = poll_until(play, CELL_POLLER_SHORT, [](const std::string& out) {
        return count_of(out, WORKED_TRACE) >= 4;
    });
    // The first run's two polls, then the second run's.
    const std::vector<std::string> got = cycles(trace);
    ASSERT_GE(got.size(), 4U) << trace;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i], WORKED_TRACE) << i;
    }
    EXPECT_EQ(replay.events("skipped"), 1U) << replay.log();
}

// Everything the proxy cannot do is said at once, before LINK exists.
struct bad_start_case {
    const char* name;
    std::vector<std::string> args;  // DEVICE and LINK are filled in
    std::string message;
};

void PrintTo(const bad_start_case& c, std::ostream* os) {
    *os << c.name;
}

class RecordBadStart : public testing::TestWithParam<bad_start_case> {};

TEST_P(RecordBadStart, ExitStatus2AndWhyBeforeLinkExists) {
    temp_dir dir;
    modem_sim_process device(dir, NORMAL_MODEM, "modem");
    ASSERT_TRUE(device.ready()) << device.errors();
    std::vector<std::string> argv = {CELL_POLLER_MODEM_SIM};
    for (const std::string& a : GetParam().args) {
        argv.push_back(a == "DEVICE" ? device.link() : a);
    }
    child_process proxy(argv, dir.path(), dir / "proxy.stderr");
    ASSERT_TRUE(eventually([&] { return !proxy.alive(); }, 5s));
    EXPECT_TRUE(WIFEXITED(proxy.exit_status()) && WEXITSTATUS(proxy.exit_status()) == 2)
        << proxy.exit_status();
    EXPECT_EQ(read_file(dir / "proxy.stderr"), "modem_sim: " + GetParam().message + "\n");
    EXPECT_EQ(proxy.drain(), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "link") ||
                 std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(device.events("open"), 0U) << "the proxy touched the device";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordBadStart,
    testing::Values(
        bad_start_case{"ScenarioInMissingDirectory",
                       {"--record", "DEVICE", "link", "missing/rec.scn"},
                       "cannot write the recording missing/rec.scn: No such file or directory"},
        bad_start_case{"ScenarioIsADirectory",
                       {"--record", "DEVICE", "link", "."},
                       "cannot write the recording .: Is a directory"},
        bad_start_case{"LogUnwritable",
                       {"--log", "missing/log", "--record", "DEVICE", "link", "rec.scn"},
                       "cannot open log missing/log: No such file or directory"},
        bad_start_case{"NoDevice", {"--record"}, "--record needs the device to record"},
        bad_start_case{"WithCheck",
                       {"--check", "--record", "DEVICE", "link", "rec.scn"},
                       "--record and --check do not go together"}),
    test_support::by_case_name{});

// Each field session of tests/field (NAME.scn, with NAME.trace and NAME.xml as the daemon
// had them when it was recorded), replayed.
TEST(FieldSessions, EachReplaysAsRecorded) {
    std::size_t sessions = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CELL_POLLER_FIELD_DIR)) {
        if (entry.path().extension() != ".scn") {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        std::filesystem::path base = entry.path();
        base.replace_extension();
        const recorded_run run{read_file(entry.path()), read_file(base.string() + ".trace"),
                               read_file(base.string() + ".xml")};
        // Replayed against a copy built as the recorded daemon was.
        const std::string settings = recorded_settings(run.recording);
        const std::optional<std::string> binary = copy_for(settings);
        ++sessions;
        if (!binary) {
            ADD_FAILURE() << entry.path().string() << " was recorded from a daemon built with '"
                          << settings
                          << "'; no test copy is built that way (add one to tests/daemons.cmake)";
            continue;
        }
        expect_replay_matches(run, binary->c_str());
    }
    EXPECT_GE(sessions, 1U) << "no fixture in " << CELL_POLLER_FIELD_DIR;
}

// A session's build settings choose the copy it replays against; none that fits is said.
TEST(FieldSessions, CopyChosenByTheRecordedBuildSettings) {
    struct row {
        const char* header;  // the recording's first lines
        std::optional<std::string> binary;
    };
    const row rows[] = {
        {"terminal raw\n", CELL_POLLER_SHORT},
        {"# build settings: (not given to --record)\n", CELL_POLLER_SHORT},
        {"# build settings: CELL_POLLER_MODEM_RAW=ON\n", CELL_POLLER_RAW},
        {"# build settings: CELL_POLLER_MODEM_RAW=on CELL_POLLER_SUSPEND_SECONDS=1\n",
         CELL_POLLER_RAW},
        {"# build settings: CELL_POLLER_MODEM_DEVICE=/tmp/m CELL_POLLER_MODEM_RAW=OFF\n",
         CELL_POLLER_SHORT},
        {"# build settings: CELL_POLLER_MODEM_RAW=ON CELL_POLLER_WATCHDOG_SECONDS=8\n",
         std::nullopt},
        {"# build settings: CELL_POLLER_SUSPEND_SECONDS=60\n", std::nullopt},
    };
    for (const row& r : rows) {
        EXPECT_EQ(copy_for(recorded_settings(std::string("# Recorded by modem_sim\n") + r.header)),
                  r.binary)
            << r.header;
    }
}

// The steps of a recording: command, delay (-1 when silent) and what follows the delay.
struct recorded_step {
    std::string command;
    long delay;
    std::string reply;
};

// The recording with each line cut short, for a failure's message.
std::string outline(const std::string& recording) {
    std::string out;
    std::istringstream in(recording);
    std::string line;
    while (std::getline(in, line)) {
        out += line.substr(0, 100) + (line.size() > 100 ? "...\n" : "\n");
    }
    return out;
}

std::vector<std::vector<recorded_step>> phases_of(const std::string& recording) {
    static const std::regex step("^  step (\\S+) (?:hangup=\\d+ )?(?:delay=(\\d+)(.*)|silent)$");
    std::vector<std::vector<recorded_step>> out;
    std::istringstream in(recording);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.starts_with("phase open")) {
            out.emplace_back();
        } else if (!out.empty() && std::regex_match(line, m, step)) {
            out.back().push_back({m[1].str(), m[2].matched ? std::stol(m[2].str()) : -1L,
                                  m[2].matched ? m[3].str() : std::string("silent")});
        }
    }
    return out;
}

// A modem slower than the watchdog: the poll times out in its fourth read, and the reply
// that came after the daemon closed is recorded with its delay, not as silence; the replay
// times out alike, and sends the same late bytes at the same delay (recorded again).
TEST(Record, SlowModem_LateReplyRecordedWithItsDelay_ReplayTimesOutAlike) {
    // The proxy opens DEVICE once to read its settings: that open is the first phase's.
    const std::string slow =
        NORMAL_MODEM + "phase probe opens=1\nphase slow opens=1\n  delay 1300\nphase fast\n";
    // Two worked cycles after it: the daemon prints a cycle's trace before it writes that
    // cycle's report, so the last compared report may be the one before the last.
    auto done = [](const std::string& out, const modem_sim_process&) {
        return out.find("resumed\n") != std::string::npos && count_of(out, WORKED_TRACE) >= 2;
    };
    const recorded_run run = record(slow, CELL_POLLER_SHORT, done);
    ASSERT_EQ(cycles(run.trace).front(), std::string(EMPTY_TRACE) + "suspended\nresumed\n")
        << run.trace;
    const auto phases = phases_of(run.recording);
    ASSERT_GE(phases.size(), 2U) << run.recording;
    ASSERT_EQ(phases[0].size(), 4U) << run.recording;
    const recorded_step& late = phases[0][3];
    EXPECT_EQ(late.command, "AT^HCSQ?");
    EXPECT_GE(late.delay, 1250) << run.recording;
    EXPECT_LE(late.delay, 1500) << run.recording;
    EXPECT_NE(late.reply.find("^HCSQ: \\\"LTE\\\""), std::string::npos) << run.recording;
    expect_replay_matches(run, CELL_POLLER_SHORT);

    std::string replayed_modem = run.recording;
    replayed_modem.insert(replayed_modem.find("\nphase open1 ") + 1, "phase probe opens=1\n");
    const recorded_run again = record(replayed_modem, CELL_POLLER_SHORT, done);
    const auto replayed = phases_of(again.recording);
    ASSERT_GE(replayed.size(), 1U) << again.recording;
    ASSERT_EQ(replayed[0].size(), 4U) << again.recording;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(replayed[0][i].command, phases[0][i].command);
        EXPECT_EQ(replayed[0][i].reply, phases[0][i].reply);
        EXPECT_LE(std::labs(replayed[0][i].delay - phases[0][i].delay), 100) << again.recording;
    }
}

// An echoing modem (ATE1) behind a cooked LINK: the port echoes the modem's echo back, and
// on to the modem, as the real port would; but the commands recorded are the daemon's, one
// step each.
TEST(Record, EchoingModemBehindCookedLink_OneStepPerCommand) {
    const recorded_run run =
        record(std::string("terminal cooked\necho on\n") + NORMAL_MODEM, CELL_POLLER_SHORT,
               [](const std::string& out, const modem_sim_process&) {
                   return count_of(out, "rssi=") >= 3;
               });
    const auto phases = phases_of(run.recording);
    ASSERT_GE(phases.size(), 3U) << outline(run.recording);
    for (std::size_t p = 0; p < phases.size(); ++p) {
        std::vector<std::string> commands;
        for (const recorded_step& st : phases[p]) {
            commands.push_back(st.command);
        }
        std::vector<std::string> want{"AT+CGREG?", "AT^HFREQINFO?", "AT^HCSQ?"};
        if (p == 0) {
            want.insert(want.begin(), "AT^CURC=1");
        }
        // The last poll may have been cut short by the stop.
        if (p + 1 == phases.size()) {
            want.resize(std::min(want.size(), commands.size()));
        }
        EXPECT_EQ(commands, want) << "phase " << p << "\n" << outline(run.recording);
    }
    expect_replay_matches(run, CELL_POLLER_SHORT);
}

// A command written just before the close (printf 'AT+CFUN=1,1\r' > LINK) reaches DEVICE and
// the recording, with the reply that came after the close.
TEST(Record, CommandWrittenJustBeforeClose_ForwardedAndRecorded) {
    temp_dir device_dir;
    modem_sim_process device(device_dir, "when AT+CFUN=1,1 delay=200 ok\n", "modem");
    ASSERT_TRUE(device.ready()) << device.errors();
    daemon_dir rec;
    recording_proxy proxy(rec, device.link());
    ASSERT_TRUE(proxy.ready()) << proxy.errors();
    {
        const int fd = ::open((rec.dir / "appvcom1").c_str(), O_WRONLY | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "AT+CFUN=1,1\r", 12), 12);
        ::close(fd);
    }
    ASSERT_TRUE(eventually([&] { return device.events("out") >= 1; }, 3s)) << device.log();
    EXPECT_EQ(device.command_texts(), std::vector<std::string>{"AT+CFUN=1,1\\r"});
    ASSERT_TRUE(eventually([&] { return count_of(proxy.log(), " close 1") >= 1; }, 3s));
    EXPECT_EQ(proxy.stop(), 0) << proxy.errors();
    const auto phases = phases_of(proxy.recording());
    ASSERT_EQ(phases.size(), 1U) << proxy.recording();
    ASSERT_EQ(phases[0].size(), 1U) << proxy.recording();
    EXPECT_EQ(phases[0][0].command, "AT+CFUN=1,1");
    EXPECT_GE(phases[0][0].delay, 150) << proxy.recording();
    EXPECT_EQ(phases[0][0].reply, " raw \"\\r\\nOK\\r\\n\"") << proxy.recording();
}

// Every stop signal ends the proxy alike, in the middle of a session too: LINK removed, DEVICE
// given its settings back, the session written (a job started with & gets SIGHUP at logout).
class RecordStopSignal : public testing::TestWithParam<int> {};

TEST_P(RecordStopSignal, LinkRemovedDeviceRestoredSessionWritten) {
    temp_dir device_dir;
    modem_sim_process device(device_dir, std::string("terminal cooked\n") + NORMAL_MODEM, "modem");
    ASSERT_TRUE(device.ready()) << device.errors();
    daemon_dir rec;
    recording_proxy proxy(rec, device.link());
    ASSERT_TRUE(proxy.ready()) << proxy.errors();
    const int fd = ::open((rec.dir / "appvcom1").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "AT+CGREG?\r", 10), 10);
    ASSERT_TRUE(eventually([&] { return device.events("out") >= 1; }, 3s)) << device.log();
    EXPECT_EQ(proxy.stop(GetParam()), 0) << proxy.errors();
    ::close(fd);
    EXPECT_FALSE(std::filesystem::is_symlink(rec.dir / "appvcom1"));
    const int dev = ::open(device.link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    ASSERT_EQ(::tcgetattr(dev, &tio), 0);
    ::close(dev);
    EXPECT_NE(tio.c_lflag & ICANON, 0U) << "the device was left raw";
    EXPECT_NE(proxy.recording().find("phase open1 opens=1\n  step AT+CGREG? delay="),
              std::string::npos)
        << proxy.recording();
}

INSTANTIATE_TEST_SUITE_P(Signals, RecordStopSignal, testing::Values(SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& p) {
                             return std::string(::sigabbrev_np(p.param));
                         });

// A mistyped DEVICE is said at once, on stderr, by its path.
TEST(Record, MissingDevice_SaysWhatItWaitsFor) {
    daemon_dir rec;
    child_process proxy({CELL_POLLER_MODEM_SIM, "--log", rec.dir / "proxy.log", "--record",
                         rec.dir / "ttyUSB9", rec.dir / "appvcom1", rec.dir / "rec.scn"},
                        rec.dir.path(), rec.dir / "proxy.stderr");
    EXPECT_TRUE(eventually(
        [&] {
            return read_file(rec.dir / "proxy.stderr").find("waiting for ") != std::string::npos;
        },
        3s));
    EXPECT_EQ(read_file(rec.dir / "proxy.stderr"),
              "modem_sim: waiting for " + (rec.dir / "ttyUSB9") + ": No such file or directory\n");
    EXPECT_TRUE(proxy.alive());
    proxy.stop();
}

// ---- where a neighbour can reach ------------------------------------------------------------

using test_support::NOBODY_UID;
using test_support::run_in_child;
using test_support::running_as_root;

// The proxy removes LINK whenever DEVICE goes: in a directory others can write, a neighbour
// could then put a FIFO of theirs at that name and feed the daemon. Such a directory is
// refused at start, naming a private one; a private one is used, and the recording is made
// readable by its owner only (it can hold a SIM PIN).
struct link_dir_case {
    const char* name;
    mode_t mode;
    bool neighbours;  // the directory belongs to nobody
    bool refused;
};

void PrintTo(const link_dir_case& c, std::ostream* os) {
    *os << c.name;
}

class RecordLinkDirectory : public testing::TestWithParam<link_dir_case> {};

TEST_P(RecordLinkDirectory, OnlyOneOthersCannotWrite) {
    const link_dir_case& c = GetParam();
    if (c.neighbours && !running_as_root()) {
        GTEST_SKIP() << "needs root, to give the directory to nobody";
    }
    temp_dir device_dir;
    modem_sim_process device(device_dir, NORMAL_MODEM, "modem");
    ASSERT_TRUE(device.ready()) << device.errors();
    temp_dir dir;
    const std::string pub = dir / "links";
    ASSERT_EQ(::mkdir(pub.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(pub.c_str(), c.mode), 0);
    if (c.neighbours) {
        ASSERT_EQ(::chown(pub.c_str(), NOBODY_UID, NOBODY_UID), 0);
    }
    const std::string link = pub + "/modem";
    child_process proxy({CELL_POLLER_MODEM_SIM, "--log", dir / "proxy.log", "--record",
                         device.link(), link, dir / "rec.scn"},
                        dir.path(), dir / "proxy.stderr");
    ASSERT_TRUE(proxy.wait_for_output(
        [&](const std::string& out) {
            return !proxy.alive() || out.find('\n') != std::string::npos;
        },
        5s));
    if (c.refused) {
        EXPECT_FALSE(proxy.alive());
        EXPECT_TRUE(WIFEXITED(proxy.exit_status()) && WEXITSTATUS(proxy.exit_status()) == 2);
        const std::string why = read_file(dir / "proxy.stderr");
        EXPECT_NE(
            why.find("modem_sim: " + link + ": its directory " + pub + " can be written by others"),
            std::string::npos)
            << why;
        EXPECT_NE(why.find("use a private directory instead, e.g. "), std::string::npos) << why;
        EXPECT_FALSE(std::filesystem::is_symlink(link));
        EXPECT_EQ(device.events("open"), 0U) << "the proxy touched the device";
        return;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << read_file(dir / "proxy.stderr");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "rec.scn").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    proxy.stop();
    EXPECT_EQ(proxy.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordLinkDirectory,
                         testing::Values(link_dir_case{"WorldWritableSticky", 01777, false, true},
                                         link_dir_case{"GroupWritable", 0770, false, true},
                                         link_dir_case{"ANeighbours", 0755, true, true},
                                         link_dir_case{"Private", 0700, false, false},
                                         link_dir_case{"OursReadableByAll", 0755, false, false}),
                         test_support::by_case_name{});

// SCENARIO where a neighbour got first: a symbolic link to a file of root's, a FIFO nobody
// reads, a file of theirs. Each is refused at start, before LINK exists, and stays as it was.
struct planted_case {
    const char* name;
    int (*plant)(const std::string& path, const std::string& victim);  // as nobody; 0 if done
    std::string message;
};

void PrintTo(const planted_case& c, std::ostream* os) {
    *os << c.name;
}

class RecordPlantedScenario : public testing::TestWithParam<planted_case> {};

TEST_P(RecordPlantedScenario, RefusedBeforeLinkExists) {
    const planted_case& c = GetParam();
    if (!running_as_root()) {
        GTEST_SKIP() << "needs root, to act as nobody beside it";
    }
    temp_dir device_dir;
    modem_sim_process device(device_dir, NORMAL_MODEM, "modem");
    ASSERT_TRUE(device.ready()) << device.errors();
    temp_dir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string shared = dir / "tmp";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string victim = dir / "victim";
    write_file(victim, "root's own\n");
    const std::string path = shared + "/rec.scn";
    ASSERT_EQ(run_in_child([&] { return c.plant(path, victim); }, true), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    child_process proxy({CELL_POLLER_MODEM_SIM, "--record", device.link(), dir / "link", path},
                        dir.path(), dir / "proxy.stderr");
    ASSERT_TRUE(eventually([&] { return !proxy.alive(); }, 5s)) << "the proxy hangs in its open";
    EXPECT_TRUE(WIFEXITED(proxy.exit_status()) && WEXITSTATUS(proxy.exit_status()) == 2)
        << proxy.exit_status();
    EXPECT_EQ(read_file(dir / "proxy.stderr"),
              "modem_sim: cannot write the recording " + path + ": " + c.message + "\n");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(victim), "root's own\n");
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(device.events("open"), 0U) << "the proxy touched the device";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordPlantedScenario,
    testing::Values(planted_case{"SymlinkToRootsFile",
                                 [](const std::string& path, const std::string& victim) {
                                     return ::symlink(victim.c_str(), path.c_str()) == 0 ? 0 : 1;
                                 },
                                 "it is a symbolic link; not following it"},
                    planted_case{"Fifo",
                                 [](const std::string& path, const std::string&) {
                                     return ::mkfifo(path.c_str(), 0666) == 0 ? 0 : 1;
                                 },
                                 "it is not a regular file"},
                    planted_case{"TheirFile",
                                 [](const std::string& path, const std::string&) {
                                     const int fd =
                                         ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                                     return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
                                 },
                                 "it belongs to another user"}),
    test_support::by_case_name{});

// A disk that fills up mid-recording (the third part written fails, as strace makes it):
// the header and the first phase stay, whole, a scenario modem_sim reads; the proxy says why
// and ends as on SIGTERM.
TEST(Record, WriteFailsMidRecording_PhasesBeforeKeptWhole) {
    if (const std::string& why = test_support::strace_unusable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string strace = CELL_POLLER_STRACE;
    temp_dir device_dir;
    modem_sim_process device(device_dir, NORMAL_MODEM, "modem");
    ASSERT_TRUE(device.ready()) << device.errors();
    daemon_dir rec;
    const std::string recording = rec.dir / "recorded.scn";
    // Every part of the recording is one writev, and nothing else in the proxy writes so.
    // LeakSanitizer cannot run under ptrace; a sanitized build's other checks still do.
    child_process proxy(
        {strace, "-f", "-o", rec.dir / "strace.out", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
         "trace=writev", "-e", "inject=writev:error=ENOSPC:when=3", CELL_POLLER_MODEM_SIM, "--log",
         rec.dir / "proxy.log", "--record", device.link(), rec.dir / "appvcom1", recording},
        rec.dir.path(), rec.dir / "proxy.stderr");
    ASSERT_TRUE(proxy.wait_for_output(
        [&](const std::string& out) {
            return !proxy.alive() || out.find('\n') != std::string::npos;
        },
        10s))
        << read_file(rec.dir / "proxy.stderr");
    if (!proxy.alive() && read_file(rec.dir / "strace.out").find("PTRACE") != std::string::npos) {
        GTEST_SKIP() << "ptrace is not permitted here";
    }
    child_process daemon({CELL_POLLER_SHORT, "-d"}, rec.dir.path(), rec.dir / "daemon.stderr");
    ASSERT_TRUE(eventually([&] { return !proxy.alive(); }, 10s))
        << read_file(rec.dir / "proxy.log");
    daemon.stop();
    EXPECT_TRUE(WIFEXITED(proxy.exit_status()) && WEXITSTATUS(proxy.exit_status()) == 1)
        << proxy.exit_status();
    EXPECT_EQ(read_file(rec.dir / "proxy.stderr"),
              "modem_sim: writing the recording (the phases before are kept): No space left on "
              "device\n");
    EXPECT_FALSE(std::filesystem::is_symlink(rec.dir / "appvcom1"));
    const std::string kept = read_file(recording);
    EXPECT_EQ(count_of(kept, "\nphase open"), 1U) << kept;
    EXPECT_TRUE(kept.ends_with("\n")) << kept;
    child_process check({CELL_POLLER_MODEM_SIM, "--check", rec.dir / "link", recording},
                        rec.dir.path(), rec.dir / "check.stderr");
    ASSERT_TRUE(eventually([&] { return !check.alive(); }, 5s));
    EXPECT_EQ(check.exit_status(), 0) << read_file(rec.dir / "check.stderr") << kept;
    EXPECT_EQ(check.drain(), recording + ": ok, 1 phases\n");
}

// A write that falls short: the file may grow to 1500 bytes only (RLIMIT_FSIZE; SIGXFSZ
// ignored, so the write that crosses it writes what fits, and the next fails with EFBIG). The
// phase cut short is undone; the phases before it stay a scenario modem_sim reads.
TEST(Record, WriteFallsShort_UndoneToTheLastWholePhase) {
    constexpr rlim_t size_limit = 1500;
    temp_dir device_dir;
    modem_sim_process device(device_dir, NORMAL_MODEM, "modem");
    ASSERT_TRUE(device.ready()) << device.errors();
    daemon_dir rec;
    const std::string recording = rec.dir / "recorded.scn";
    child_process proxy({CELL_POLLER_MODEM_SIM, "--log", rec.dir / "proxy.log", "--record",
                         device.link(), rec.dir / "appvcom1", recording},
                        rec.dir.path(), rec.dir / "proxy.stderr", [] {
                            ::signal(SIGXFSZ, SIG_IGN);
                            const rlimit limit{size_limit, size_limit};
                            ::setrlimit(RLIMIT_FSIZE, &limit);
                        });
    ASSERT_TRUE(proxy.wait_for_output(
        [&](const std::string& out) {
            return !proxy.alive() || out.find('\n') != std::string::npos;
        },
        10s));
    child_process daemon({CELL_POLLER_SHORT, "-d"}, rec.dir.path(), rec.dir / "daemon.stderr");
    ASSERT_TRUE(eventually([&] { return !proxy.alive(); }, 10s))
        << read_file(rec.dir / "proxy.log");
    daemon.stop();
    EXPECT_TRUE(WIFEXITED(proxy.exit_status()) && WEXITSTATUS(proxy.exit_status()) == 1)
        << proxy.exit_status();
    EXPECT_EQ(read_file(rec.dir / "proxy.stderr"),
              "modem_sim: writing the recording (the phases before are kept): File too large\n");
    const std::string kept = read_file(recording);
    EXPECT_LT(kept.size(), size_limit);
    EXPECT_GE(count_of(kept, "\nphase open"), 1U) << kept;
    EXPECT_TRUE(kept.ends_with("\n")) << kept;
    // It ends where a phase ends: the next one would have begun right there.
    const std::size_t last = kept.rfind("\nphase open");
    EXPECT_EQ(count_of(kept.substr(last), "\n  step "), 3U) << kept;
    child_process check({CELL_POLLER_MODEM_SIM, "--check", rec.dir / "link", recording},
                        rec.dir.path(), rec.dir / "check.stderr");
    ASSERT_TRUE(eventually([&] { return !check.alive(); }, 5s));
    EXPECT_EQ(check.exit_status(), 0) << read_file(rec.dir / "check.stderr") << kept;
}

}  // namespace
