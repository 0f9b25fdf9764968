// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// modem_sim: a pseudo-terminal that behaves like the modem's AT command channel, driven by a
// scenario file, so that cell_poller can be exercised without a modem; or, with --record, a
// proxy in front of a real modem that writes what passes as a scenario. Here: the command
// line, the log, and going to the background; the simulator and the recorder do the rest.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "recorder.h"
#include "scenario.h"
#include "sim_support.h"
#include "simulator.h"

namespace modem_sim {
namespace {

// Turns the command line into one of three jobs: checking a scenario, simulating a modem from it,
// or recording a real one. main() calls run(), which parses the options and hands over to record()
// or carries on with the scenario itself. What can fail early, such as the link check and opening
// the log, comes before fork_to_background(), so that its errors and exit status come straight
// from the process the user started. After the fork only the child returns to its caller, and it
// announces readiness on the descriptor it got back. Failures travel as exceptions to main(),
// which turns them into a message and an exit status.
const char USAGE[] = R"(usage: modem_sim [--log FILE] [--background | --check] LINK SCENARIO
       modem_sim [--log FILE] [--background] [--listen SECONDS]
                 [--build-settings 'NAME=VALUE ...'] --record DEVICE LINK SCENARIO
       modem_sim --help | --version
Simulates an LTE modem's AT command channel: a pseudo-terminal behind the
symbolic link LINK, answering as the file SCENARIO says, until SIGTERM or
SIGINT (or SIGHUP, SIGQUIT). Prints its pid once LINK can be opened; with --background it returns
then. With --record, LINK is a proxy for the modem at DEVICE, and what passes
is appended to SCENARIO for modem_sim to replay. The scenario and log formats
are in modem_sim(1).
)";

// The optional members tell an option that was not given from one given with a plain value:
// `--listen 0` is set, and so is refused without --record.
struct options {
    std::string link;
    std::string scenario_path;
    std::optional<std::string> log;
    std::optional<std::string> record;  // --record DEVICE
    std::optional<std::chrono::milliseconds> listen;
    std::optional<std::string> build_settings;
    bool check = false;
    bool background = false;
};

// Options and positional arguments may come in any order, and a repeated option keeps its last
// value. An option's value is taken as it stands, even if it begins with a dash. --help and
// --version exit at once, so mistakes later on the line go unreported.
options parse_args(int argc, char** argv) {
    options opt;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::puts("cell_poller " CELL_POLLER_VERSION);
            std::exit(0);
        } else if (a == "--log") {
            if (i + 1 >= argc) {
                throw fatal_error(EXIT_USAGE, "--log needs a file name");
            }
            opt.log = argv[++i];
        } else if (a == "--record") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                throw fatal_error(EXIT_USAGE, "--record needs the device to record");
            }
            opt.record = argv[++i];
        } else if (a == "--listen") {
            int seconds = -1;
            // A missing value is read as an empty string, so that one test below covers both.
            // "12x" fails because parsing stops before `end`, 99999999999 because it overflows
            // int, and "-1" by the range.
            const char* text = i + 1 < argc ? argv[i + 1] : "";
            const char* end = text + std::strlen(text);
            const auto [ptr, ec] = std::from_chars(text, end, seconds);
            if (*text == '\0' || ec != std::errc() || ptr != end || seconds < 0 || seconds > 3600) {
                throw fatal_error(EXIT_USAGE, "--listen needs a number of seconds from 0 to 3600");
            }
            opt.listen = std::chrono::seconds(seconds);
            ++i;
        } else if (a == "--build-settings") {
            if (i + 1 >= argc) {
                throw fatal_error(EXIT_USAGE, "--build-settings needs the daemon's settings");
            }
            const std::string text = argv[++i];
            if (text.find_first_of("\r\n") != std::string::npos) {
                throw fatal_error(EXIT_USAGE, "--build-settings must be one line");
            }
            opt.build_settings = text;
        } else if (a == "--check") {
            opt.check = true;
        } else if (a == "--background") {
            opt.background = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not come here but counts as positional, while "--" is refused like
            // any unknown option.
            throw fatal_error(EXIT_USAGE, "unknown option " + a + " (see --help)");
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        throw fatal_error(EXIT_USAGE, "expected LINK and SCENARIO (see --help)");
    }
    opt.link = positional[0];
    opt.scenario_path = positional[1];
    // Combinations are tested after the loop, so the result does not depend on the order of the
    // options.
    if (opt.record && opt.check) {
        throw fatal_error(EXIT_USAGE, "--record and --check do not go together");
    }
    if (!opt.record && (opt.listen || opt.build_settings)) {
        throw fatal_error(EXIT_USAGE, "--listen and --build-settings go with --record");
    }
    // Catches `--log ""`, which the loop accepts because an argument is there.
    if (opt.log && opt.log->empty()) {
        throw fatal_error(EXIT_USAGE, "--log needs a file name");
    }
    return opt;
}

// Forks. The child carries on with its stdout on /dev/null and returns the descriptor it
// announces readiness on. The parent exits: with status 0 once the child has announced the
// device, after passing on the announcement (the child's pid) to its own stdout, or with the
// child's status if the child ended before.
int fork_to_background() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw fatal_error(EXIT_RUNTIME, errno_text("pipe"));
    }
    // Text still buffered in stdio would be copied by fork() and could be written by both
    // processes.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        throw fatal_error(EXIT_RUNTIME, errno_text("fork"));
    }
    if (child == 0) {
        ::close(fds[0]);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0) {
            // Thrown in the child, this unwinds to main() there; the pipe closes without a line,
            // and the parent takes over the child's status.
            throw fatal_error(EXIT_RUNTIME, errno_text("/dev/null"));
        }
        ::close(null_fd);
        return fds[1];
    }
    ::close(fds[1]);
    // The parent's write end had to be closed first, or read() would never see end of file. The
    // loop does not stop at the newline: it waits until the child closes its end or exits.
    std::string line;
    char buf[32];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
        if (n > 0) {
            line.append(buf, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    if (!line.empty()) {
        std::fputs(line.c_str(), stdout);
        std::exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that returned 2 makes the parent exit with 2; one killed by a signal has no exit
    // status, so EXIT_RUNTIME stands in.
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_RUNTIME);
}

// The parser gets the scenario's own directory: "a/b.txt" passes "a", and a bare "b.txt" passes an
// empty path. A parse error is reported as path:line: message.
scenario load_scenario(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw fatal_error(EXIT_USAGE, errno_text("cannot read scenario " + path));
    }
    try {
        return parse_scenario(in, std::filesystem::path(path).parent_path());
    } catch (const scenario_error& e) {
        throw fatal_error(EXIT_USAGE, path + ":" + std::to_string(e.line()) + ": " + e.what());
    }
}

int open_log(const options& opt) {
    if (!opt.log) {
        return STDERR_FILENO;
    }
    // O_TRUNC starts each run with an empty log. O_APPEND puts each write at the current end, so
    // if the file is truncated while in use, no gap is left before the next line.
    const int fd =
        ::open(opt.log->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw fatal_error(EXIT_USAGE, errno_text("cannot open log " + *opt.log));
    }
    return fd;
}

// The proxy: everything it cannot do is said before LINK exists.
int record(const options& opt, time_point start) {
    check_link_path(opt.link, EXIT_USAGE);
    check_link_directory(opt.link);
    // Opened before the fork, like the log, so the child inherits both descriptors.
    const int recording_fd = open_recording(opt.scenario_path);
    const int log_fd = open_log(opt);
    int ready_fd = STDOUT_FILENO;
    if (opt.background) {
        ready_fd = fork_to_background();
    }
    log_writer log(log_fd, start);
    log.event(clock_type::now(), "record " + *opt.record + " into " + opt.scenario_path);
    record_options ro;
    ro.device = *opt.record;
    ro.link = opt.link;
    ro.scenario_path = opt.scenario_path;
    // Without --listen, the default in record_options stands.
    if (opt.listen) {
        ro.listen = *opt.listen;
    }
    ro.build_settings = opt.build_settings;
    return run_recorder(ro, recording_fd, log, start, ready_fd);
}

int run(int argc, char** argv) {
    // Taken before anything else, so that time spent on parsing and loading counts as part of the
    // run.
    time_point start = clock_type::now();
    options opt = parse_args(argc, argv);
    if (opt.record) {
        return record(opt, start);
    }
    scenario sc = load_scenario(opt.scenario_path);
    // Returns before LINK is looked at and before the log is opened, so a check leaves an existing
    // log untouched. LINK must still be given, as parse_args() wants both positional arguments.
    if (opt.check) {
        std::printf("%s: ok, %zu phases\n", opt.scenario_path.c_str(), sc.phases.size());
        return 0;
    }
    check_link_path(opt.link, EXIT_USAGE);
    int log_fd = open_log(opt);
    // In the foreground the announcement goes straight to stdout; in the background it goes into
    // the pipe, and the waiting parent prints it.
    int ready_fd = STDOUT_FILENO;
    if (opt.background) {
        ready_fd = fork_to_background();
    }
    log_writer log(log_fd, start);
    log.event(clock_type::now(), "start " + opt.scenario_path);
    return run_simulator(sc, opt.link, log, start, ready_fd);
}

}  // namespace
}  // namespace modem_sim

// With --background the child also ends through here, so the status returned is the one its parent
// collects if no announcement was made. fatal_error brings its own status; other standard
// exceptions give 1.
int main(int argc, char** argv) {
    try {
        return modem_sim::run(argc, argv);
    } catch (const modem_sim::fatal_error& e) {
        std::fprintf(stderr, "modem_sim: %s\n", e.what());
        return e.code();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "modem_sim: %s\n", e.what());
        return 1;
    }
}
