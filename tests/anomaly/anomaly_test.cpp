// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Each system call failing in turn: the short-pause daemon polls modem_sim
// under strace, which makes one call fail at chosen occurrences, while a
// reader takes the report as fast as it can. Every case checks the same:
// the fault was injected, the daemon is still polling, the cycles after it
// give the worked example's report again, every report read is whole, the
// report keeps its mode and owner, no descriptor is left open, nothing is
// left beside the report, and the device was closed after every poll.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "modem_sim_peer.h"
#include "oracles.h"
#include "report.h"
#include "run_dir.h"
#include "strace_runner.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::count_of;
using test_support::eventually;
using test_support::modem_sim_process;
using test_support::NORMAL_MODEM;
using test_support::read_file;
using test_support::temp_dir;
using test_support::worked_report;

// What the modem does around the fault.
enum class run_kind {
    ordinary,  // six good polls
    timeout,   // two good polls, one silent (the watchdog, the suspension), four good
    cooked,    // the raw build on a USB serial port's cooked terminal, six good polls
};

// What the run directory holds before the daemon starts, besides the
// report an integrator made (mode 0640, another group).
enum class setup {
    plain,
    strangers_report,  // the report belongs to another user: the writer looks at its directory
    blocked_temp,      // a directory at the fixed temporary name: a unique one each cycle
    old_lock,          // a lock file of mode 0644, as an earlier version made: replaced
};

// One row: `call` fails with `error` at the occurrences `when` (strace's
// syntax: N, N+ or N+STEP), counted over the calls on `path` and its
// descriptors only, or over all calls of that name (nullptr); relative paths
// are in the daemon's run directory. `also` is a second injection, in
// strace's syntax, for a fault that needs one before it.
struct anomaly_case {
    const char* name;
    const char* call;
    const char* path;
    const char* error;
    const char* when;
    run_kind run = run_kind::ordinary;
    const char* also = nullptr;
    bool short_form = false;
    // The call is one the kernel completes whatever it reports (close
    // releases the descriptor even when it fails), but strace's injection
    // skips it: the descriptor stays open, by the injection's doing.
    bool skipped_call_leaves_descriptor = false;
    setup before = setup::plain;
};

void PrintTo(const anomaly_case& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* DEVICE = "appvcom1";
constexpr const char* LOCK = "run/cell_poller.lock";
constexpr const char* REPORT = "var/add_param.xml";
constexpr const char* TEMP = "var/add_param.xml.tmp";
constexpr const char* STDOUT = "stdout.txt";

// clang-format off
const std::vector<anomaly_case> TABLE = {
    // At start: the standard streams, the signal setup, the lock.
    {"StreamsPollNomem",      "poll",         nullptr, "ENOMEM", "1", run_kind::ordinary, nullptr, true},
    {"SigpipeIgnoreInval",    "rt_sigaction", nullptr, "EINVAL", "1"},
    {"WatchdogHandlerInval",  "rt_sigaction", nullptr, "EINVAL", "2"},
    {"StopSignalDefaultInval", "rt_sigaction", nullptr, "EINVAL", "3+1"},
    {"SignalMaskInval",       "rt_sigprocmask", nullptr, "EINVAL", "1"},
    {"LockOpenAcces",         "openat", LOCK, "EACCES", "1", run_kind::ordinary, nullptr, true},
    {"LockOpenRofs",          "openat", LOCK, "EROFS",  "1"},
    {"LockOpenNospc",         "openat", LOCK, "ENOSPC", "1"},
    {"LockOpenNomem",         "openat", LOCK, "ENOMEM", "1"},
    {"LockHeldAgain",         "fcntl",  LOCK, "EAGAIN", "1"},
    {"LockNolck",             "fcntl",  LOCK, "ENOLCK", "1"},
    // An ordinary poll: open, write, read, close the device; the pauses.
    {"DeviceOpenAcces",       "openat", DEVICE, "EACCES", "1"},
    {"DeviceOpenIoEvery3",    "openat", DEVICE, "EIO",    "2+3", run_kind::ordinary, nullptr, true},
    {"DeviceOpenBusy",        "openat", DEVICE, "EBUSY",  "3"},
    {"DeviceOpenIntr",        "openat", DEVICE, "EINTR",  "2"},
    {"DeviceOpenNxio",        "openat", DEVICE, "ENXIO",  "1"},
    {"DeviceOpenNomem",       "openat", DEVICE, "ENOMEM", "4"},
    {"DeviceWriteIoInit",     "write",  DEVICE, "EIO",    "1"},
    {"DeviceWriteIoEvery9",   "write",  DEVICE, "EIO",    "3+9"},
    {"DeviceWriteIntr",       "write",  DEVICE, "EINTR",  "3"},
    {"DeviceReadIoInit",      "read",   DEVICE, "EIO",    "1"},
    {"DeviceReadIoEvery5",    "read",   DEVICE, "EIO",    "2+5", run_kind::ordinary, nullptr, true},
    {"DeviceReadIntr",        "read",   DEVICE, "EINTR",  "3"},
    {"DeviceReadAgain",       "read",   DEVICE, "EAGAIN", "6"},
    {"DeviceCloseIo",         "close",  DEVICE, "EIO",    "2", run_kind::ordinary, nullptr, false, true},
    {"DeviceCloseIntr",       "close",  DEVICE, "EINTR",  "3", run_kind::ordinary, nullptr, false, true},
    {"PauseIntr",             "clock_nanosleep", nullptr, "EINTR", "1", run_kind::ordinary, nullptr, true},
    {"SettleIntrEvery3",      "clock_nanosleep", nullptr, "EINTR", "2+3"},
    // A failed poll: the watchdog's expiry, the suspension, the poll after it.
    {"TimeoutSuspensionIntr", "clock_nanosleep", nullptr, "EINTR", "12", run_kind::timeout},
    {"TimeoutReadIo",         "read",   DEVICE, "EIO",    "8", run_kind::timeout},
    {"TimeoutTraceWriteIo",   "write",  STDOUT, "EIO",    "3+1", run_kind::timeout},
    {"TimeoutFlushPollNomem", "poll",   nullptr, "ENOMEM", "4+1", run_kind::timeout},
    {"AfterTimeoutOpenIntr",  "openat", DEVICE, "EINTR",  "4", run_kind::timeout},
    // The report writer.
    {"TempOpenNospc",         "openat", TEMP, "ENOSPC", "1"},
    {"TempOpenAccesEvery3",   "openat", TEMP, "EACCES", "2+3"},
    {"TempOpenRofs",          "openat", TEMP, "EROFS",  "2"},
    {"TempOpenDquot",         "openat", TEMP, "EDQUOT", "3"},
    {"TempOpenNomem",         "openat", TEMP, "ENOMEM", "2"},
    {"ReportLstatIo",         "newfstatat", REPORT, "EIO",    "2"},
    {"ReportLstatNomemEvery3", "newfstatat", REPORT, "ENOMEM", "1+3"},
    {"ReportLstatAcces",      "newfstatat", REPORT, "EACCES", "1"},
    {"TempFchmodIo",          "fchmod", TEMP, "EIO",    "1"},
    {"TempFchmodRofs",        "fchmod", TEMP, "EROFS",  "2"},
    {"TempFchownPerm",        "fchown", TEMP, "EPERM",  "1"},
    {"TempFchownIo",          "fchown", TEMP, "EIO",    "2"},
    {"TempWriteNospc",        "write",  TEMP, "ENOSPC", "1", run_kind::ordinary, nullptr, true},
    {"TempWriteIoEvery2",     "write",  TEMP, "EIO",    "2+2"},
    {"TempWriteDquot",        "write",  TEMP, "EDQUOT", "3"},
    {"TempWriteIntr",         "write",  TEMP, "EINTR",  "2"},
    {"TempCloseIo",           "close",  TEMP, "EIO",    "2", run_kind::ordinary, nullptr, false, true},
    {"RenameIo",              "rename", TEMP, "EIO",    "2"},
    {"RenameBusyEvery2",      "rename", TEMP, "EBUSY",  "1+2"},
    {"RenameRofs",            "rename", TEMP, "EROFS",  "3"},
    {"RenameNospc",           "rename", TEMP, "ENOSPC", "2"},
    {"RenameAndUnlinkIo",     "unlink", TEMP, "EIO",    "1", run_kind::ordinary, "rename:error=EIO:when=2", true},
    // The lock found untrusted: looked at, removed, created afresh.
    {"OldLockFstatNomem",     "newfstatat", LOCK, "ENOMEM", "1", run_kind::ordinary, nullptr, false, false, setup::old_lock},
    {"OldLockLstatIo",        "newfstatat", LOCK, "EIO",    "2", run_kind::ordinary, nullptr, false, false, setup::old_lock},
    {"OldLockUnlinkAcces",    "unlink", LOCK, "EACCES", "1", run_kind::ordinary, nullptr, true, false, setup::old_lock},
    {"OldLockCreateRace",     "openat", LOCK, "EEXIST", "2", run_kind::ordinary, nullptr, false, false, setup::old_lock},
    {"OldLockCreateNospc",    "openat", LOCK, "ENOSPC", "2", run_kind::ordinary, nullptr, false, false, setup::old_lock},
    // A stranger's report: the look at its directory.
    {"StrangerDirStatIo",     "newfstatat", "var", "EIO", "1", run_kind::ordinary, nullptr, true, false, setup::strangers_report},
    {"StrangerDirStatNomemEvery2", "newfstatat", "var", "ENOMEM", "2+2", run_kind::ordinary, nullptr, false, false, setup::strangers_report},
    {"StrangerFchownIo",      "fchown", TEMP, "EIO",    "1", run_kind::ordinary, nullptr, false, false, setup::strangers_report},
    // The fixed temporary name blocked: a unique name every cycle (its calls
    // counted over every call of their name: the names are not known).
    {"BlockedUnlinkIo",       "unlink", TEMP, "EIO",    "2", run_kind::ordinary, nullptr, false, false, setup::blocked_temp},
    {"BlockedUniqueRenameIo", "rename", nullptr, "EIO", "2", run_kind::ordinary, nullptr, true, false, setup::blocked_temp},
    {"BlockedUniqueRenameRofsEvery2", "rename", nullptr, "EROFS", "1+2", run_kind::ordinary, nullptr, false, false, setup::blocked_temp},
    {"BlockedUniqueFchmodIo", "fchmod", nullptr, "EIO",  "2", run_kind::ordinary, nullptr, false, false, setup::blocked_temp},
    {"BlockedUniqueWriteNospc", "write", nullptr, "ENOSPC", "11", run_kind::ordinary, nullptr, false, false, setup::blocked_temp},
    {"BlockedUniqueUnlinkIo", "unlink", nullptr, "EIO", "3", run_kind::ordinary, "rename:error=EIO:when=2", true, false, setup::blocked_temp},
    // The raw build's terminal calls.
    {"RawGetattrIo",          "ioctl",  DEVICE, "EIO",    "1", run_kind::cooked, nullptr, true},
    {"RawSetattrIntr",        "ioctl",  DEVICE, "EINTR",  "3", run_kind::cooked},
    {"RawGetattrIoEvery2",    "ioctl",  DEVICE, "EIO",    "3+2", run_kind::cooked},
    // The trace's writes.
    {"TraceWriteIo",          "write",  STDOUT, "EIO",    "1", run_kind::ordinary, nullptr, true},
    {"TraceWriteNospcEvery2", "write",  STDOUT, "ENOSPC", "2+2"},
    {"TraceWriteAgain",       "write",  STDOUT, "EAGAIN", "3"},
    {"TraceFlushPollNomem",   "poll",   nullptr, "ENOMEM", "2"},
    {"TraceFlushPollIntrEvery2", "poll", nullptr, "EINTR", "3+2"},
};
// clang-format on

// A phase of good polls ends after six closes of the device, or after 2.5 s
// when a close may not take place.
std::string scenario(run_kind run, bool by_time) {
    const std::string gone = "phase gone\n  absent\n";
    const std::string good = by_time ? "phase good ms=2500\n" : "phase good opens=6\n";
    switch (run) {
        case run_kind::timeout:
            return NORMAL_MODEM + "phase good opens=2\nphase mute opens=1\n  when * silent\n" +
                   "phase back opens=4\n" + gone;
        case run_kind::cooked:
            return "terminal cooked\n" + NORMAL_MODEM + good + gone;
        case run_kind::ordinary:
            break;
    }
    return NORMAL_MODEM + good + gone;
}

// A whole report: the template's fixed text, values without markup between.
const std::regex& whole_report() {
    static const std::regex re([] {
        std::string out;
        const std::string_view text(REPORT_TEMPLATE.data());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text.substr(i, 2) == "%s") {
                out += "[^<>]*";
                ++i;
            } else if (text.substr(i, 2) == "%d") {
                out += "(-?[0-9]+)";
                ++i;
            } else if (std::string_view("\\^$.|?*+()[]{}").find(text[i]) != std::string::npos) {
                out += std::string("\\") + text[i];
            } else {
                out += text[i];
            }
        }
        return out;
    }());
    return re;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct report_read {
    double at;
    long count;
    bool worked;
};

// Takes the report whole, again and again, until told to stop.
class report_reader {
  public:
    explicit report_reader(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
    ~report_reader() { stop(); }
    report_reader(const report_reader&) = delete;
    report_reader& operator=(const report_reader&) = delete;

    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    const std::vector<report_read>& reads() const { return reads_; }
    const std::vector<std::string>& broken() const { return broken_; }
    long total() const { return total_; }

  private:
    void run() {
        std::string last;
        while (!stop_) {
            const std::string doc = read_file(path_);
            ++total_;
            std::smatch m;
            if (!std::regex_match(doc, m, whole_report())) {
                if (broken_.size() < 3) {
                    broken_.push_back(doc);
                }
            } else if (doc != last) {
                const long count = std::stol(m[1]);
                reads_.push_back({wall_seconds(), count, doc == worked_report(count)});
                last = doc;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    std::string path_;
    std::atomic<bool> stop_{false};
    std::vector<report_read> reads_;
    std::vector<std::string> broken_;
    long total_ = 0;
    std::thread thread_;
};

// The descriptors of a process and what they lead to.
std::map<int, std::string> descriptors(pid_t pid) {
    std::map<int, std::string> out;
    std::error_code ec;
    const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code link_ec;
        const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
        out[std::stoi(entry.path().filename())] = link_ec ? "?" : target.string();
    }
    return out;
}

// The daemon, the child of strace `tracer` running `binary`, or 0 (strace
// forks children of its own at start to try out ptrace).
pid_t child_of(pid_t tracer, const std::string& binary) {
    const std::string children = read_file("/proc/" + std::to_string(tracer) + "/task/" +
                                           std::to_string(tracer) + "/children");
    std::istringstream in(children);
    for (pid_t pid = 0; in >> pid;) {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe == std::filesystem::canonical(binary)) {
            return pid;
        }
    }
    return 0;
}

struct injection {
    double at;
    std::string call;
};

std::vector<injection> injections(const std::string& trace) {
    static const std::regex injected(R"(^\d+ +([0-9.]+) (.*\(INJECTED\)))");
    std::vector<injection> out;
    std::istringstream in(trace);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, injected)) {
            out.push_back({std::stod(m[1]), m[2]});
        }
    }
    return out;
}

std::string inject_spec(const anomaly_case& c) {
    return std::string(c.call) + ":error=" + c.error + ":when=" + c.when;
}

class Anomaly : public testing::TestWithParam<anomaly_case> {};

TEST_P(Anomaly, SurvivedWithEveryCheck) {
    const anomaly_case& c = GetParam();
    if (c.before == setup::strangers_report && ::geteuid() != 0) {
        GTEST_SKIP() << "a report of another user needs root to make and to keep";
    }
    if (const std::string& why = test_support::strace_unusable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    temp_dir dir;
    test_support::make_run_dir(dir);
    // A report an integrator set up: its mode and owner must stay.
    const std::string report = dir / REPORT;
    test_support::write_file(report, worked_report(0));
    ::chmod(report.c_str(), 0640);
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
    (void)!::chown(report.c_str(), ::geteuid(), group);
    test_support::write_file(dir / STDOUT, "");
    std::set<std::string> beside = {"add_param.xml"};
    switch (c.before) {
        case setup::strangers_report:
            (void)!::chown(report.c_str(), 65534, 65534);
            break;
        case setup::blocked_temp:
            std::filesystem::create_directories(dir / (std::string(TEMP) + "/held"));
            beside.insert("add_param.xml.tmp");
            break;
        case setup::old_lock:
            test_support::write_file(dir / LOCK, "");
            ::chmod((dir / LOCK).c_str(), 0644);
            break;
        case setup::plain:
            break;
    }
    struct stat before {};
    ASSERT_EQ(::stat(report.c_str(), &before), 0);

    // A device left open by the injection never counts as closed.
    const bool device_left_open =
        c.skipped_call_leaves_descriptor && c.path != nullptr && std::string(c.path) == DEVICE;
    modem_sim_process sim(dir, scenario(c.run, device_left_open));
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const std::string trace = dir / "strace.txt";
    std::vector<std::string> argv = test_support::strace_into(trace, {"-f", "-qq", "-ttt"});
    std::string traced = std::string("trace=") + c.call;
    if (c.also != nullptr) {
        const std::string also = c.also;
        traced += "," + also.substr(0, also.find(':'));
        argv.insert(argv.end(), {"-e", "inject=" + also});
    }
    argv.insert(argv.end(), {"-e", traced, "-e", "inject=" + inject_spec(c)});
    if (c.path != nullptr) {
        // As the daemon names it, and as a descriptor's link in /proc (for a
        // file that does not exist yet when strace starts).
        argv.insert(argv.end(), {"-P", c.path, "-P", dir / c.path});
    }
    const std::string binary = c.run == run_kind::cooked ? CELL_POLLER_RAW : CELL_POLLER_SHORT;
    argv.insert(argv.end(), {binary, "-d"});
    const std::string out_path = dir / STDOUT;
    report_reader reader(report);
    child_process tracer(argv, dir.path(), dir / "stderr.txt", [out_path] {
        const int fd = ::open(out_path.c_str(), O_WRONLY | O_APPEND);
        ::dup2(fd, STDOUT_FILENO);
        // As a supervisor starts a service: nothing open but the three streams.
        ::close_range(3, ~0U, 0);
    });
    pid_t daemon = 0;
    ASSERT_TRUE(eventually([&] { return (daemon = child_of(tracer.pid(), binary)) != 0; }, 5s));

    // The modem's good polls run out: from then on the device is gone, and
    // the daemon's open fails every cycle.
    const bool polled = eventually(
        [&] { return sim.log().find("phase gone") != std::string::npos || !tracer.alive(); }, 30s);
    const std::string log = sim.log();
    EXPECT_TRUE(polled && log.find("phase gone") != std::string::npos)
        << "the daemon stopped polling; the modem's log:\n"
        << log << "\nstdout:\n"
        << read_file(out_path).substr(0, 3000);
    const long count_when_gone = reader.reads().empty() ? -1 : reader.reads().back().count;

    // Descriptors and the report's directory while the daemon has nothing
    // open but what it holds for good: the fewest seen over a few samples.
    std::map<int, std::string> fewest;
    std::set<std::string> listing;
    bool only_report_seen = false;
    // A poll that opened the device as it went lasts its three settles more.
    std::this_thread::sleep_for(400ms);
    const auto until = std::chrono::steady_clock::now() + 300ms;
    for (int samples = 0; std::chrono::steady_clock::now() < until || samples < 20; ++samples) {
        const auto fds = descriptors(daemon);
        if (fewest.empty() || fds.size() < fewest.size()) {
            fewest = fds;
        }
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "var", ec)) {
            names.insert(entry.path().filename());
        }
        only_report_seen = only_report_seen || names == beside;
        listing.insert(names.begin(), names.end());
        std::this_thread::sleep_for(10ms);
    }
    const bool still_polling = eventually(
        [&] { return !reader.reads().empty() && reader.reads().back().count > count_when_gone; },
        5s);
    const bool tracer_alive = tracer.alive();
    errno = 0;
    const bool alive = tracer_alive && ::kill(daemon, 0) == 0;
    ::kill(-tracer.pid(), SIGTERM);
    tracer.stop();
    reader.stop();

    const std::string traced_calls = read_file(trace);
    const std::vector<injection> injected = injections(traced_calls);
    ASSERT_FALSE(injected.empty()) << "the call never came: " << inject_spec(c) << "\n"
                                   << traced_calls.substr(0, 3000);
    // Which call it was, for the record.
    std::printf("injected %zu times, first: %s\n", injected.size(), injected.front().call.c_str());
    EXPECT_TRUE(alive) << "the daemon ended (strace " << (tracer_alive ? "alive" : "ended")
                       << ", daemon " << daemon << " " << std::strerror(errno) << "): "
                       << traced_calls.substr(
                              traced_calls.size() > 2000 ? traced_calls.size() - 2000 : 0);
    EXPECT_TRUE(still_polling) << "no new report after the modem went";

    // The worked example again after the fault.
    bool worked_after = false;
    for (const report_read& r : reader.reads()) {
        worked_after = worked_after || (r.worked && r.at > injected.front().at && r.count > 0);
    }
    EXPECT_TRUE(worked_after) << "no worked example's report after the fault";
    EXPECT_TRUE(reader.broken().empty())
        << reader.broken().size() << " broken of " << reader.total() << " reads, e.g.:\n"
        << reader.broken().front();

    struct stat after {};
    ASSERT_EQ(::stat(report.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);

    // What the daemon holds for good: its three streams and the lock.
    std::size_t left_open = 0;
    std::string held;
    for (const auto& [fd, target] : fewest) {
        held += std::to_string(fd) + " -> " + target + "\n";
        if (fd > 2 && !target.ends_with(LOCK)) {
            ++left_open;
        }
    }
    EXPECT_LE(count_of(held, LOCK), 1U) << held;
    EXPECT_EQ(left_open, c.skipped_call_leaves_descriptor ? injected.size() : 0U) << held;
    EXPECT_TRUE(only_report_seen) << "never the report alone beside itself";
    for (const std::string& name : listing) {
        EXPECT_TRUE(name == "add_param.xml" || name.starts_with("add_param.xml.tmp")) << name;
    }
    // Every open of the device has its close before the next open, up to the
    // modem's going (which ends a poll that opened it at that moment).
    const std::string polls = log.substr(0, log.find("phase gone"));
    const std::size_t opens = count_of(polls, " open ");
    if (!device_left_open) {
        EXPECT_EQ(count_of(polls, " close "), opens) << log;
    }
}

std::vector<anomaly_case> short_form() {
    std::vector<anomaly_case> out;
    for (const anomaly_case& c : TABLE) {
        if (c.short_form) {
            out.push_back(c);
        }
    }
    return out;
}

std::string case_name(const testing::TestParamInfo<anomaly_case>& p) {
    return p.param.name;
}

// The whole table by label (anomaly); the short form with the daemon tests.
INSTANTIATE_TEST_SUITE_P(Table, Anomaly, testing::ValuesIn(TABLE), case_name);
INSTANTIATE_TEST_SUITE_P(Short, Anomaly, testing::ValuesIn(short_form()), case_name);

}  // namespace
