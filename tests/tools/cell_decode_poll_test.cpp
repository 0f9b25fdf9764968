// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// cell_decode --poll against modem_sim: one poll shown whole, its exit status,
// the instance lock it takes (or respects), what a cooked terminal does, and
// the "# " lines that say why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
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
using test_support::golden;
using test_support::modem_sim_process;
using test_support::NORMAL_MODEM;
using test_support::read_file;
using test_support::temp_dir;

const std::vector<std::string> POLL_COMMANDS = {"AT^CURC=1\\r", "AT+CGREG?\\r", "AT^HFREQINFO?\\r",
                                                "AT^HCSQ?\\r"};

// The pid of the process holding a lock on the file at `path`, or 0.
pid_t lock_holder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    flock query{};
    query.l_type = F_RDLCK;
    query.l_whence = SEEK_SET;
    const bool held = fd != -1 && ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    if (fd != -1) {
        ::close(fd);
    }
    return held ? static_cast<pid_t>(query.l_pid) : pid_t{0};
}

// The report with ten empty values and counter 0, and the probe's line end.
std::string empty_report() {
    return test_support::empty_report(0) + "\n";
}

// What the probe shows for three replies (given already escaped) that leave
// every value empty.
std::string empty_poll(const std::string& reg, const std::string& freq, const std::string& sig) {
    return "> AT+CGREG?\\r\n< " + reg + "\n> AT^HFREQINFO?\\r\n< " + freq + "\n> AT^HCSQ?\\r\n< " +
           sig + "\n" + EMPTY_TRACE + "\n" + empty_report();
}

struct probe_result {
    int status = -1;  // exit status, or -1 if it did not exit by itself
    std::string out;
    std::string err;
    std::chrono::milliseconds took{};
};

class ProbeTest : public testing::Test {
  protected:
    temp_dir dir;
    std::string lock = dir / "cell_poller.lock";

    // Runs `argv` in the test's directory, stdout on a terminal, until it
    // ends (at most `limit`).
    probe_result exec(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 10s,
                      const std::function<void()>& before_exec = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        child_process probe(argv, dir.path(), dir / "probe.stderr", before_exec);
        const bool ended =
            probe.wait_for_output([&](const std::string&) { return !probe.alive(); }, limit);
        probe_result r;
        r.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (!ended) {
            probe.stop(SIGKILL);
        }
        probe.drain(50ms);
        const int ws = probe.exit_status();
        r.status = ended && WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        r.out = probe.output();
        r.err = read_file(dir / "probe.stderr");
        return r;
    }

    probe_result run(std::vector<std::string> args) {
        args.insert(args.begin(), CELL_POLLER_CELL_DECODE);
        return exec(args);
    }

    // The output scripts read: without the "# " lines.
    probe_result poll(const std::string& device, std::vector<std::string> more = {}) {
        more.push_back("--quiet");
        return explain(device, more);
    }

    // The whole output, "# " lines included.
    probe_result explain(const std::string& device, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--poll", device, "--lock", lock};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }

    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
};

// The worked example, byte for byte as tests/golden/probe_worked.txt holds
// it: the daemon's commands, the replies escaped, trace, report.
TEST_F(ProbeTest, WorkedExample_WholePollShown_NoFileWritten) {
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const std::set<std::string> before = files();
    const probe_result r = poll(sim.link());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, golden("probe_worked.txt"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sim.command_texts(), POLL_COMMANDS);
    EXPECT_EQ(sim.events("open"), 1U) << sim.log();
    // Nothing is new but the probe's stderr, made by the test: the lock file
    // the probe made is gone again.
    std::set<std::string> expected = before;
    expected.insert("probe.stderr");
    EXPECT_EQ(files(), expected);
}

// Every byte of a reply can be told from the line, up to the NUL that ends
// the text the extraction reads.
TEST_F(ProbeTest, RepliesEscaped_UpToTheirTerminator) {
    using test_support::scenario_chunk;
    modem_sim_process sim(dir, "when AT^CURC=1 ok\nwhen AT+CGREG? raw " +
                                   scenario_chunk("\r\n\x01\x7f\x80\xff\t\\ \"q\"~\r\n") +
                                   "\nwhen AT^HFREQINFO? raw " +
                                   scenario_chunk(std::string("a\0b", 3)) + "\nwhen AT^HCSQ? ok\n");
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const probe_result r = poll(sim.link());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              empty_poll("\\r\\n\\x01\\x7f\\x80\\xff\\t\\\\ \"q\"~\\r\\n", "a", "\\r\\nOK\\r\\n"));
}

TEST_F(ProbeTest, SilentModem_TimesOutAfterTheWatchdog) {
    modem_sim_process sim(dir, "when * silent\n");
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const probe_result r = poll(sim.link());
    EXPECT_EQ(r.status, 3) << r.err;
    // The watchdog's 5 s, not some other end of the poll.
    EXPECT_GE(r.took, 4900ms);
    EXPECT_LT(r.took, 7s);
    // A timed-out poll leaves every reply empty, whatever had arrived.
    EXPECT_EQ(r.out, empty_poll("", "", ""));
    EXPECT_EQ(r.err, "cell_decode: " + sim.link() +
                         ": the poll timed out: no reply within the 5 s watchdog, replies "
                         "discarded\n");
    EXPECT_EQ(sim.command_texts(), std::vector<std::string>{"AT^CURC=1\\r"});
}

TEST_F(ProbeTest, MissingDevice_DaemonsOpenFailureLine) {
    const probe_result r = poll("nodevice");
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.out, std::string("open(\"nodevice\", ...) failed. errno=2\n") + EMPTY_TRACE + "\n" +
                         empty_report());
    EXPECT_EQ(r.err, "cell_decode: cannot open nodevice: No such file or directory\n");
}

// While the probe polls, it holds the lock: a daemon started meanwhile waits.
TEST_F(ProbeTest, HoldsTheLockWhilePolling) {
    modem_sim_process sim(dir, "delay 400\n" + NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    child_process probe({CELL_POLLER_CELL_DECODE, "--poll", sim.link(), "--lock", lock}, dir.path(),
                        dir / "probe.stderr");
    const auto holder = [&] { return lock_holder(lock); };
    EXPECT_TRUE(eventually([&] { return holder() == probe.pid(); }, 3s));
    EXPECT_TRUE(eventually([&] { return !probe.alive(); }, 5s));
    EXPECT_EQ(WEXITSTATUS(probe.exit_status()), 0) << read_file(dir / "probe.stderr");
    EXPECT_EQ(holder(), 0);
}

// How the probe names a lock's holder: its pid, program and user.
std::string holder_named(pid_t pid, const std::string& user = "root") {
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    comm.pop_back();
    return "process " + std::to_string(pid) + " (" + comm + ", user " + user + ")";
}

// A daemon started while the probe polls waits for the lock; the probe then
// removes the lock file it made, and the daemon takes the lock on a file at
// the lock's path, where a second daemon would find it.
TEST_F(ProbeTest, DaemonWaitingBehindProbe_LocksTheFileAtThePath) {
    test_support::make_run_dir(dir);
    const std::string run_lock = dir / "run/cell_poller.lock";
    modem_sim_process sim(dir, "delay 300\n" + NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    child_process probe(
        {CELL_POLLER_CELL_DECODE, "--poll", sim.link(), "--lock", run_lock, "--quiet"}, dir.path(),
        dir / "probe.stderr");
    ASSERT_TRUE(eventually([&] { return lock_holder(run_lock) == probe.pid(); }, 3s));
    child_process daemon({CELL_POLLER_SHORT, "-d"}, dir.path(), dir / "daemon.stderr");
    EXPECT_TRUE(daemon.wait_for_output(
        [](const std::string& out) { return out.find("waiting for run/") != std::string::npos; },
        3s))
        << daemon.output();
    EXPECT_TRUE(eventually([&] { return !probe.alive(); }, 5s));
    EXPECT_TRUE(eventually([&] { return lock_holder(run_lock) == daemon.pid(); }, 3s))
        << daemon.output();
}

// A daemon holds the lock: the probe leaves the device alone. The holder is
// the test itself, or a real copy of the daemon.
TEST_F(ProbeTest, LockHeld_Status5_DeviceNeverOpened) {
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();

    {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_NE(fd, -1);
        flock hold{};
        hold.l_type = F_WRLCK;
        hold.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_SETLK, &hold), 0);
        const probe_result r = poll(sim.link());
        ::close(fd);
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "cell_decode: " + lock + " is held by " + holder_named(::getpid()) +
                             ": stop it before probing the modem\n");
    }
    {
        // The daemon runs in a directory of its own, without a modem; its
        // lock is run/cell_poller.lock there.
        temp_dir daemon_dir;
        test_support::make_run_dir(daemon_dir);
        child_process daemon({CELL_POLLER_SHORT}, daemon_dir.path(), daemon_dir / "stderr.txt");
        ASSERT_TRUE(eventually(
            [&] { return std::filesystem::exists(daemon_dir / "var/add_param.xml"); }, 5s));
        const std::string daemon_lock = daemon_dir / "run/cell_poller.lock";
        const probe_result r = run({"--poll", sim.link(), "--lock", daemon_lock, "--quiet"});
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "cell_decode: " + daemon_lock + " is held by " +
                             holder_named(daemon.pid()) + ": stop it before probing the modem\n");
    }
    EXPECT_EQ(sim.events("open"), 0U) << sim.log();
    EXPECT_TRUE(sim.commands().empty()) << sim.log();
}

// A USB serial port's cooked terminal: without --raw, one line per read with
// CR turned into LF, so the replies the extraction gets are the blank and OK
// lines; --raw switches it, as the raw build does, and puts the settings it
// found back after the poll, so that the next plain probe sees the port as
// the default build will.
TEST_F(ProbeTest, CookedTerminal_EmptyValuesWithoutRaw_WorkedExampleWithIt) {
    modem_sim_process sim(dir, "terminal cooked\n" + NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const std::string cooked = empty_poll("\\n", "OK\\n", "\\n");

    const probe_result plain = poll(sim.link());
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, cooked);
    EXPECT_EQ(sim.events("terminal raw"), 0U) << sim.log();

    const probe_result raw = poll(sim.link(), {"--raw"});
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, golden("probe_worked.txt"));
    EXPECT_EQ(sim.events("terminal raw"), 1U) << sim.log();

    const probe_result after = poll(sim.link());
    EXPECT_EQ(after.out, cooked);
    EXPECT_EQ(sim.events("terminal raw"), 1U) << sim.log();
    EXPECT_EQ(sim.events("terminal cooked"), 2U) << sim.log();
    EXPECT_EQ(plain.err + raw.err + after.err, "");
}

// The "# " lines of a poll against a modem that shows one cause each. Each
// pattern matches one whole line, in order (other lines may come between);
// timings are matched loosely: at least the 100 ms settle, and at least
// about the modem's delay, however busy the machine.
struct explained_case {
    const char* name;
    std::string scenario;  // empty: the device is /dev/null
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;
};

void PrintTo(const explained_case& c, std::ostream* os) {
    *os << c.name;
}

// The first pattern not matched by a line after the previous match, or "".
std::string first_unmatched(const std::string& out, const std::vector<std::string>& patterns) {
    std::istringstream in(out);
    std::string line;
    std::size_t next = 0;
    while (next < patterns.size() && std::getline(in, line)) {
        if (std::regex_match(line, std::regex(patterns[next]))) {
            ++next;
        }
    }
    return next < patterns.size() ? patterns[next] : "";
}

const std::string ONE_CARRIER_MODEM =
    "when AT^CURC=1 ok\nwhen AT+CGREG? reply +CGREG: 2,1,\"1A2B\",\"0C3D4E5F\",7\n"
    "when AT^HFREQINFO? reply ^HFREQINFO: 1,6,3,1300,18150,20\n"
    "when AT^HCSQ? reply ^HCSQ: \"LTE\",45,38,12,22\nwhen * error\n";

const explained_case EXPLAINED[] = {
    {"WorkedExample",
     NORMAL_MODEM,
     {"--listen", "1"},
     0,
     {R"(# cell_decode, cell_poller [0-9.]+: --poll .*/appvcom1)",
      R"(# not raw: no terminal setting is changed; watchdog 5 s over the whole poll; listening 1 s after it)",
      R"(# lock .*: made for the probe, removed again at its end)",
      R"(# terminal as found: raw, [0-9]+ baud)", R"(> AT\^CURC=1\\r)", R"(< \\r\\nOK\\r\\n)",
      R"(# 6 bytes, [1-9][0-9]{2,} ms after the write)", R"(> AT\+CGREG\?\\r)",
      R"(# 41 bytes, [1-9][0-9]{2,} ms after the write)", R"(> AT\^HCSQ\?\\r)",
      R"(# 34 bytes, [1-9][0-9]{2,} ms after the write)",
      R"(# nothing more within 1 s after the poll)", "", "lac='1A2B', cell_id='0C3D4E5F'"}},
    // Four answers of 1.5 s each outlast the 5 s watchdog; the last comes
    // after it, and listening shows it.
    {"SlowModem_LastReplyLate",
     "delay 1500\n" + NORMAL_MODEM,
     {"--listen", "2"},
     3,
     {R"(# 6 bytes, (1[4-9][0-9]{2}|[2-9][0-9]{3}) ms after the write)", R"(> AT\^HCSQ\?\\r)", "< ",
      R"(# failed: errno 9 \(EBADF\), [0-9]+ ms after the write)",
      R"(# the watchdog ended the poll after 5 s: every reply discarded)",
      R"(# late, (1[4-9][0-9]{2}|[2-9][0-9]{3}) ms after the last write: \\r\\n\^HCSQ: "LTE",45,38,12,22\\r\\n\\r\\nOK\\r\\n)",
      R"(# lac empty: no reply \(the poll timed out, its replies discarded\))",
      R"(# rssi empty: no reply \(the poll timed out, its replies discarded\))"}},
    // Echo on and replies after 2.5 s: every read takes the echo alone.
    {"EchoingSlowModem_ReadsGetTheEchoOnly",
     "echo on\ndelay 2500\n" + NORMAL_MODEM,
     {"--listen", "4"},
     0,
     {R"(> AT\+CGREG\?\\r)", R"(< AT\+CGREG\?\\r)",
      R"(# 10 bytes, [1-9][0-9]{2,} ms after the write)",
      R"(# late, [0-9]+ ms after the last write: \\r\\n\+CGREG: 2,1,"1A2B","0C3D4E5F",7\\r\\n\\r\\nOK\\r\\n)",
      R"(# lac empty: the tag "\+CGREG: " is not in the reply)",
      R"(# rssi empty: the tag "\^HCSQ:" is not in the reply)"}},
    {"OneCarrier_NoUplink",
     ONE_CARRIER_MODEM,
     {"--listen", "0"},
     0,
     {R"(# not raw: .*; not listening after it)",
      R"(# bandwidth1 empty: no comma after the value \(from the 5th comma after the tag "\^HFREQINFO:"\))",
      R"(# earfcn2 empty: fewer than 6 commas after the tag "\^HFREQINFO:")",
      R"(# bandwidth2 empty: fewer than 8 commas after the tag "\^HFREQINFO:")",
      "earfcn1='1300', freq1='18150', bandwidth1=''"}},
    {"NotATerminal_EndOfFile",
     "",
     {"--raw", "--listen", "1"},
     0,
     {R"(# --raw: a terminal is switched to raw mode .*)", R"(# terminal as found: not a terminal)",
      R"(> AT\^CURC=1\\r)", R"(# end of file, [1-9][0-9]{2,} ms after the write)",
      R"(# late: end of file, [0-9]+ ms after the last write)", R"(# lac empty: no reply)"}},
    {"CookedTerminal",
     "terminal cooked\n" + NORMAL_MODEM,
     {"--listen", "1"},
     0,
     {R"(# terminal as found: cooked \(icanon echo isig iexten icrnl ixon opost onlcr\), 9600 baud)",
      R"(< \\n)", R"(# 1 byte, [0-9]+ ms after the write)",
      R"(# late, [0-9]+ ms after the last write: .*)",
      R"(# lac empty: the tag .* is not in the reply)"}},
    {"CookedTerminal_Raw_PutBack",
     "terminal cooked\n" + NORMAL_MODEM,
     {"--raw", "--listen", "1"},
     0,
     {R"(# terminal as found: cooked \(icanon echo isig iexten icrnl ixon opost onlcr\), 9600 baud)",
      R"(# 41 bytes, [1-9][0-9]{2,} ms after the write)",
      R"(# nothing more within 1 s after the poll)", R"(# terminal settings restored as found)",
      "lac='1A2B', cell_id='0C3D4E5F'"}},
    // More commands in the same open, two polls, a summary: the start-up
    // command only in the first.
    {"SendAndCount",
     NORMAL_MODEM,
     {"--send", "ATI", "--count", "2", "--interval", "0", "--listen", "0"},
     0,
     {R"(# poll 1 of 2)", R"(> AT\^CURC=1\\r)", R"(> AT\^HCSQ\?\\r)", R"(> ATI\\r)",
      R"(< \\r\\nERROR\\r\\n)", R"(# 9 bytes, [1-9][0-9]{2,} ms after the write)",
      R"(<cnt>0</cnt>\r)", R"(# poll 2 of 2)", R"(> AT\+CGREG\?\\r)", R"(> ATI\\r)",
      R"(<cnt>1</cnt>\r)", R"(# 2 polls: 2 ended OK, 0 timed out, 0 could not open the device)"}},
};

class ExplainedPoll : public ProbeTest, public testing::WithParamInterface<explained_case> {};

TEST_P(ExplainedPoll, LinesSayWhy) {
    const explained_case& c = GetParam();
    std::unique_ptr<modem_sim_process> sim;
    std::string device = "/dev/null";
    if (!c.scenario.empty()) {
        sim = std::make_unique<modem_sim_process>(dir, c.scenario);
        ASSERT_TRUE(sim->ready()) << sim->errors();
        device = sim->link();
    }
    const probe_result r = explain(device, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(first_unmatched(r.out, c.lines), "") << r.out;
    EXPECT_FALSE(std::filesystem::exists(lock));
}

INSTANTIATE_TEST_SUITE_P(Causes, ExplainedPoll, testing::ValuesIn(EXPLAINED),
                         test_support::by_case_name{});

// What a slip of the keyboard names as DEVICE or as the lock: refused with
// what it is, and left exactly as it was; the modem is never opened.
struct slip_case {
    const char* name;
    // Makes the thing at `path`.
    void (*make)(const std::string& path);
    std::string message;  // after "cell_decode: PATH "
    int status;
    bool as_lock;  // else as DEVICE
};

void PrintTo(const slip_case& c, std::ostream* os) {
    *os << c.name;
}

class Slip : public ProbeTest, public testing::WithParamInterface<slip_case> {};

TEST_P(Slip, RefusedAndLeftAlone) {
    const slip_case& c = GetParam();
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const std::string path = dir / "slip";
    c.make(path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const std::string content = S_ISREG(before.st_mode) ? read_file(path) : "";

    const probe_result r =
        c.as_lock ? run({"--poll", sim.link(), "--lock", path}) : explain(path, {"--listen", "0"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "cell_decode: " + path + " " + c.message + "\n");
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    if (S_ISREG(before.st_mode)) {
        EXPECT_EQ(read_file(path), content);
    }
    EXPECT_EQ(sim.events("open"), 0U) << sim.log();
    EXPECT_FALSE(std::filesystem::exists(lock)) << "a lock was made for a refused device";
}

void make_notes(const std::string& path) {
    test_support::write_file(path, "AT+CPIN=\"4711\"\n");
    ::chmod(path.c_str(), 0644);
}

const std::string NOT_A_LOCK_FILE =
    ": left alone; remove it if nothing needs it, or name another lock with --lock";

const slip_case SLIPS[] = {
    {"DeviceRegularFile", make_notes, "is a regular file, not a character device: left alone", 4,
     false},
    {"DeviceFifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
     "is a FIFO, not a character device: left alone", 4, false},
    {"DeviceDirectory", [](const std::string& p) { ::mkdir(p.c_str(), 0700); },
     "is a directory, not a character device: left alone", 4, false},
    {"LockRegularFile", make_notes,
     "is not a lock file (a regular file of 15 bytes, mode 0644, link count 1)" + NOT_A_LOCK_FILE,
     5, true},
    {"LockEmptyFileWithOtherBits",
     [](const std::string& p) {
         test_support::write_file(p, "");
         ::chmod(p.c_str(), 0644);
     },
     "is not a lock file (a regular file of 0 bytes, mode 0644, link count 1)" + NOT_A_LOCK_FILE, 5,
     true},
    {"LockCharacterDevice",
     [](const std::string& p) { ::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)); },
     "is a character device, not a lock file" + NOT_A_LOCK_FILE, 5, true},
    {"LockSymbolicLink", [](const std::string& p) { (void)!::symlink("/etc/passwd", p.c_str()); },
     "is a symbolic link, not a lock file" + NOT_A_LOCK_FILE, 5, true},
};

INSTANTIATE_TEST_SUITE_P(Paths, Slip, testing::ValuesIn(SLIPS), test_support::by_case_name{});

// The router's layout with an unprivileged neighbour (nobody): a lock file
// of the daemon's user is used as found and stays that user's, a lock a
// neighbour holds is named with its user, and a probe that is not root
// removes the lock file it made.
class NeighbourLock : public ProbeTest {
  protected:
    void SetUp() override {
        if (!test_support::running_as_root()) {
            GTEST_SKIP() << "needs root, to act as nobody beside it";
        }
        test_support::make_router_layout(dir);
    }
    std::string run_lock = dir / "run/cell_poller.lock";

    // Makes the daemon user's lock file, as nobody.
    void make_nobodys_lock_file() {
        ASSERT_EQ(test_support::run_in_child(
                      [&] {
                          const int fd = ::open(run_lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                          return fd != -1 && ::close(fd) == 0 ? 0 : 1;
                      },
                      true),
                  0);
    }
};

TEST_F(NeighbourLock, RootProbe_OtherUsersLockFileStaysTheirs) {
    make_nobodys_lock_file();
    const probe_result r = run({"--poll", "/dev/null", "--lock", run_lock, "--listen", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("# lock " + run_lock +
                         ": the lock file found (owner nobody, mode 0600), left so\n"),
              std::string::npos)
        << r.out;
    const auto facts = test_support::facts_of(run_lock);
    EXPECT_TRUE(facts.regular);
    EXPECT_EQ(facts.mode, 0600U);
    EXPECT_EQ(facts.uid, test_support::NOBODY_UID);
    // A daemon running as that user still takes its lock.
    test_support::held_lock daemon_lock(run_lock, F_WRLCK, true);
    EXPECT_TRUE(daemon_lock.held());
}

TEST_F(NeighbourLock, HeldByNeighbour_Status5NamesItsUser) {
    make_nobodys_lock_file();
    test_support::held_lock neighbour(run_lock, F_WRLCK, true);
    ASSERT_TRUE(neighbour.held());
    const probe_result held = run({"--poll", "/dev/null", "--lock", run_lock, "--quiet"});
    EXPECT_EQ(held.status, 5) << held.err;
    EXPECT_EQ(held.out, "");
    EXPECT_EQ(held.err, "cell_decode: " + run_lock + " is held by " +
                            holder_named(neighbour.pid(), "nobody") +
                            ": stop it before probing the modem\n");
}

TEST_F(NeighbourLock, UnprivilegedProbe_RemovesTheLockFileItMade) {
    // As setpriv --reuid=65534 --regid=65534 --clear-groups would, but in the child itself, so
    // that a cross build's emulator runs the probe and not setpriv.
    const probe_result r =
        exec({CELL_POLLER_CELL_DECODE, "--poll", "/dev/null", "--lock", run_lock, "--listen", "0"},
             10s, [] {
                 if (!test_support::become_nobody()) {
                     ::_exit(126);
                 }
             });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("# lock " + run_lock + ": made for the probe, removed again at its end\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(run_lock));
}

// Without --lock the probe uses the build's lock path. Every call that could
// create or remove it is made to fail here (the test must not touch the
// machine's real lock file), as for a user who may not write its directory:
// the probe's choice when it cannot lock is to poll all the same. Whatever the
// machine holds at that path (a lock left by an earlier run, a daemon holding
// it) is hidden from the probe, and the probe's own stderr is kept apart from
// strace's.
TEST_F(ProbeTest, ConfiguredLockPath_Unavailable_PollsWithANote) {
    if (const std::string& why = test_support::strace_unusable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string strace = CELL_POLLER_STRACE;
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const std::string trace = dir / "strace.txt";
    const std::string probe_err = dir / "probe-only.stderr";
    // An empty directory is mounted over the lock's own in a mount namespace of the probe's:
    // whatever this machine holds there stays out of its sight, and strace, which would name a
    // file it finds there by its resolved path and then miss the probe's calls, meets none.
    // The inner shell only points the probe's stderr at a file of its own and execs it; none
    // of its calls name the lock, so none is traced or fails. LeakSanitizer cannot run under
    // ptrace; a sanitized build's other checks still do.
    const std::string lock_dir = std::filesystem::path(CELL_POLLER_LOCK_PATH).parent_path();
    const std::string mount_then_exec =
        "mount -t tmpfs cell_poller_test \"$1\" || exit 99; shift; exec \"$@\"";
    std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
    if (::geteuid() != 0) {
        argv.insert(argv.begin() + 1, "--map-root-user");
    }
    const std::vector<std::string> rest = {"/bin/sh",
                                           "-c",
                                           mount_then_exec,
                                           "sh",
                                           lock_dir,
                                           strace,
                                           "-qq",
                                           "-o",
                                           trace,
                                           "-E",
                                           "ASAN_OPTIONS=detect_leaks=0",
                                           "-e",
                                           "trace=open,openat,unlink,unlinkat,%stat,%lstat",
                                           "-e",
                                           "inject=open,openat,unlink,unlinkat:error=EACCES",
                                           "-e",
                                           "inject=%stat,%lstat:error=ENOENT",
                                           "-P",
                                           CELL_POLLER_LOCK_PATH,
                                           "/bin/sh",
                                           "-c",
                                           "err=$1; shift; exec \"$@\" 2>\"$err\"",
                                           "sh",
                                           probe_err,
                                           CELL_POLLER_CELL_DECODE,
                                           "--poll",
                                           sim.link(),
                                           "--quiet"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    argv[0] = "/usr/bin/unshare";
    if (!std::filesystem::exists(argv[0])) {
        GTEST_SKIP() << "needs unshare (Debian package util-linux)";
    }
    const probe_result r = exec(argv);
    if (r.status == 99 || (r.status != 0 && !std::filesystem::exists(probe_err))) {
        GTEST_SKIP() << "no mount namespace of its own here: " << r.err;
    }
    const std::string err = read_file(probe_err);
    EXPECT_EQ(r.status, 0) << err << r.err;
    EXPECT_EQ(r.out, golden("probe_worked.txt")) << r.err;
    EXPECT_EQ(err, std::string("cell_decode: cannot lock ") + CELL_POLLER_LOCK_PATH +
                       ": polling without knowing whether a daemon polls too\n")
        << "strace: " << r.err;
    const std::string calls = read_file(trace);
    EXPECT_GE(count_of(calls, std::string("\"") + CELL_POLLER_LOCK_PATH + "\""), 1U) << calls;
    EXPECT_EQ(count_of(calls, "(INJECTED)"), count_of(calls, CELL_POLLER_LOCK_PATH)) << calls;
}

// --metrics: the poll's metrics document, its result counted, takes the
// report's place; a device that is not there counts as open_failed.
TEST_F(ProbeTest, Metrics_DocumentInPlaceOfTheReport) {
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    probe_result r = poll(sim.link(), {"--metrics"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string shown = golden("probe_worked.txt");
    std::string metrics = golden("worked_metrics_41.prom");
    const std::string cycle = "\ncell_poller_cycle 41\n";
    metrics.replace(metrics.find(cycle), cycle.size(), "\ncell_poller_cycle 0\n");
    EXPECT_EQ(r.out, shown.substr(0, shown.find("<?xml")) + metrics);
    EXPECT_EQ(r.err, "");

    r = poll(dir / "missing", {"--metrics"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_TRUE(r.out.ends_with(std::string(EMPTY_TRACE) +
                                "\n# HELP cell_poller_cycle The report's counter (cnt) of this "
                                "cycle.\n# TYPE cell_poller_cycle gauge\ncell_poller_cycle 0\n"
                                "# HELP cell_poller_polls_total Polls of the modem since the "
                                "daemon started, by result.\n# TYPE cell_poller_polls_total "
                                "counter\ncell_poller_polls_total{result=\"ok\"} 0\n"
                                "cell_poller_polls_total{result=\"timeout\"} 0\n"
                                "cell_poller_polls_total{result=\"open_failed\"} 1\n"))
        << r.out;
}

}  // namespace
