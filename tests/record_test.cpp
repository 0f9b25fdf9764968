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

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "modem_sim_process.h"
#include "process.h"
#include "test_support.h"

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
    daemon_dir() {
        std::filesystem::create_directory(dir / "var");
        std::filesystem::create_directory(dir / "run");
    }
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

// modem_sim --record in front of `device`, with LINK appvcom1 beside the daemon.
class recording_proxy {
  public:
    recording_proxy(const daemon_dir& where, const std::string& device)
        : recording_(where.dir / "recorded.scn"),
          log_(where.dir / "proxy.log"),
          errors_(where.dir / "proxy.stderr") {
        proc_ = std::make_unique<child_process>(
            std::vector<std::string>{CELL_POLLER_MODEM_SIM, "--log", log_, "--record", device,
                                     where.dir / "appvcom1", recording_},
            where.dir.path(), errors_);
        proc_->wait_for_output(
            [&](const std::string& out) {
                return !proc_->alive() || out.find('\n') != std::string::npos;
            },
            10s);
        ready_ = proc_->output().find('\n') != std::string::npos;
    }
    bool ready() const { return ready_; }
    // SIGTERM; its wait status. The recording is complete then.
    int stop() {
        proc_->stop();
        return proc_->exit_status();
    }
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
    recording_proxy proxy(rec, device.link());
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
    expect_replay_matches(run, c.binary);
}

INSTANTIATE_TEST_SUITE_P(Builds, RecordCookedDevice,
                         testing::Values(cooked_case{"Default", CELL_POLLER_SHORT, EMPTY_TRACE},
                                         cooked_case{"Raw", CELL_POLLER_RAW, WORKED_TRACE}),
                         [](const testing::TestParamInfo<cooked_case>& p) {
                             return std::string(p.param.name);
                         });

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
    [](const testing::TestParamInfo<bad_start_case>& p) { return std::string(p.param.name); });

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
        expect_replay_matches(run, CELL_POLLER_SHORT);
        ++sessions;
    }
    EXPECT_GE(sessions, 1U) << "no fixture in " << CELL_POLLER_FIELD_DIR;
}

}  // namespace
