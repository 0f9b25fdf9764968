// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// What modem_sim --record adds to a command's round trip: the same command and reply, timed on
// a modem_sim's device directly and through the proxy in front of it; then the delay the
// proxy records for a reply the modem sends 99 ms after the command.
//   proxy_latency MODEM_SIM [ROUNDS]      (default 2000 rounds)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Starts `command` (a modem_sim --background); its pid, which it prints once ready.
pid_t start(const std::string& command) {
    FILE* out = ::popen(command.c_str(), "r");
    char line[32] = "";
    // Blocks until the command prints a line or closes its output, so a return from start also
    // means the simulator has announced itself and its device can be opened.
    if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr) {
        std::fprintf(stderr, "proxy_latency: could not start: %s\n", command.c_str());
        std::exit(1);
    }
    ::pclose(out);
    return static_cast<pid_t>(std::atol(line));
}

// Writes `command`, reads until `reply` has come; the microseconds between.
double round_trip(int fd, const std::string& command, const std::string& reply) {
    const auto t0 = clock_type::now();
    // The clock is already running, so the cost of the write counts towards the round trip. A
    // short write is treated as a failure, like an error.
    if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
        return -1;
    }
    std::string got;
    // A reply may arrive split over several reads, so the search runs over everything gathered so
    // far, not just the latest piece.
    while (got.find(reply) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // The 2 s limit applies to each wait for more data, not to the whole reply; running into
        // it yields -1, which callers tell from a time by its sign.
        if (::poll(&p, 1, 2000) <= 0) {
            return -1;
        }
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            return -1;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

struct figures {
    double median, p90, p99, max;
};

// Sends one command at a time over a single open descriptor, so opening the device is not part of
// any sample. One failed round ends the program, as a partial sample would not be comparable.
figures measure(const std::string& path, int rounds) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        const double t = round_trip(fd, "AT\r", "\r\nOK\r\n");
        if (t < 0) {
            std::fprintf(stderr, "proxy_latency: no reply from %s\n", path.c_str());
            std::exit(1);
        }
        us.push_back(t);
    }
    ::close(fd);
    std::sort(us.begin(), us.end());
    // Picks an actual sample by rounding the index down, without interpolation: with 2000 rounds,
    // at(99) is 99 * 1999 / 100 = 1979, so us[1979]. It relies on the sort above and on a
    // non-empty vector.
    auto at = [&us](std::size_t percent) { return us[percent * (us.size() - 1) / 100]; };
    return {at(50), at(90), at(99), us.back()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: proxy_latency MODEM_SIM [ROUNDS]\n");
        return 2;
    }
    const std::string sim = argv[1];
    // At least 10 rounds are run, which also covers text that atoi turns into 0.
    const int rounds = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;
    char pattern[] = "/tmp/proxy_latency.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = made;
    // The temporary stream is destroyed at the end of this statement, so the scenario is flushed
    // and closed before the simulator is started on it.
    std::ofstream(dir + "/modem.scn") << "when AT+SLOW delay=99 ok\nwhen * ok\n";
    const pid_t modem = start("'" + sim + "' --background --log /dev/null '" + dir + "/modem' '" +
                              dir + "/modem.scn'");
    // Started second because it is given the modem's device path, which has to exist by then.
    const pid_t proxy = start("'" + sim + "' --background --log /dev/null --listen 0 --record '" +
                              dir + "/modem' '" + dir + "/link' '" + dir + "/rec.scn'");

    const figures direct = measure(dir + "/modem", rounds);
    const figures proxied = measure(dir + "/link", rounds);
    std::printf("round trip of AT / OK, %d rounds, microseconds:\n", rounds);
    std::printf("  %-10s %8s %8s %8s %8s\n", "", "median", "p90", "p99", "max");
    std::printf("  %-10s %8.0f %8.0f %8.0f %8.0f\n", "direct", direct.median, direct.p90,
                direct.p99, direct.max);
    std::printf("  %-10s %8.0f %8.0f %8.0f %8.0f\n", "proxied", proxied.median, proxied.p90,
                proxied.p99, proxied.max);
    // This is the difference of the two medians, not the median of paired differences.
    std::printf("  added by the proxy (median, both ways): %.0f us\n",
                proxied.median - direct.median);

    // A reply the modem sends 99 ms after the command, through the proxy: its recorded delay.
    const int fd = ::open((dir + "/link").c_str(), O_RDWR | O_NOCTTY);
    const double slow = fd >= 0 ? round_trip(fd, "AT+SLOW\r", "\r\nOK\r\n") : -1;
    if (fd >= 0) {
        ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(proxy, SIGTERM);
    // kill only sends the signal and nothing here waits for the process to end, so this pause
    // gives the proxy time to finish before its recording is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(modem, SIGTERM);
    std::ifstream in(dir + "/rec.scn");
    // Must stay a named string: the match results in m point into it.
    const std::string recording{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
    std::smatch m;
    const bool found = std::regex_search(recording, m, std::regex("step AT\\+SLOW delay=(\\d+) "));
    std::printf(
        "reply 99 ms after the command: seen by the client after %.1f ms, recorded as "
        "delay=%s\n",
        slow / 1000, found ? m[1].str().c_str() : "(not found)");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    // The exit status depends only on whether a delay was recorded, not on its value or on the
    // latencies.
    return found ? 0 : 1;
}
