// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The daemon built with a metrics path: the document beside the report, the
// report as the copy without metrics writes it, a metrics file that cannot
// be written, and readers that never find half a document.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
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
using test_support::golden;
using test_support::mode_of;
using test_support::modem_sim_process;
using test_support::NORMAL_MODEM;
using test_support::read_file;
using test_support::report_counter;
using test_support::temp_dir;
using test_support::worked_report;

class MetricsDaemon : public testing::Test {
  protected:
    temp_dir dir;
    std::string report = dir / "var/add_param.xml";
    std::string metrics = dir / "var/cell_poller.prom";

    void SetUp() override { test_support::make_run_dir(dir, test_support::METRICS_COPY); }

    std::unique_ptr<child_process> start(const char* binary = CELL_POLLER_METRICS) {
        return std::make_unique<child_process>(std::vector<std::string>{binary}, dir.path(),
                                               dir / "stderr.txt");
    }
};

long number_after(const std::string& doc, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(doc, m, std::regex(pattern)) ? std::stol(m[1]) : -1;
}

long metrics_cycle_of(const std::string& doc) {
    return number_after(doc, "\ncell_poller_cycle (-?[0-9]+)\n");
}

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The worked example's document for cycle `cycle` after `cycle + 1` good
// polls, with the poll's duration as "D".
std::string worked_document(long cycle) {
    std::string doc = golden("worked_metrics_41.prom");
    doc = std::regex_replace(doc, std::regex("\ncell_poller_cycle 41\n"),
                             "\ncell_poller_cycle " + std::to_string(cycle) + "\n");
    const std::string open_failed = "cell_poller_polls_total{result=\"open_failed\"} 0\n";
    doc = std::regex_replace(doc, std::regex("result=\"ok\"\\} 1\n"),
                             "result=\"ok\"} " + std::to_string(cycle + 1) + "\n");
    doc.insert(doc.find(open_failed) + open_failed.size(),
               "# HELP cell_poller_poll_seconds This cycle's poll of the modem, from the "
               "device's open to its close.\n"
               "# TYPE cell_poller_poll_seconds gauge\n"
               "cell_poller_poll_seconds D\n");
    return doc;
}

TEST_F(MetricsDaemon, HealthyModem_DocumentBesideTheReport_ReportUnchanged) {
    modem_sim_process modem(dir, NORMAL_MODEM);
    ASSERT_TRUE(modem.ready()) << modem.errors();
    auto daemon = start();
    ASSERT_TRUE(eventually([&] { return report_counter(read_file(report)) >= 3; }, 10s));
    daemon->stop();

    // The report is the one the copy without metrics writes.
    const std::string doc = read_file(report);
    const long count = report_counter(doc);
    EXPECT_EQ(doc, worked_report(count));

    // Written right after the report: its cycle, or the one before when the
    // signal came in between.
    const std::string prom = read_file(metrics);
    const long cycle = metrics_cycle_of(prom);
    EXPECT_TRUE(cycle == count || cycle == count - 1) << cycle << " vs " << count;
    std::smatch seconds;
    ASSERT_TRUE(std::regex_search(prom, seconds,
                                  std::regex("\ncell_poller_poll_seconds ([0-9]+\\.[0-9]{6})\n")))
        << prom;
    // Three commands with their settle time of 100 ms each; the 5 s watchdog
    // never fired.
    EXPECT_GE(std::stod(seconds[1]), 0.3) << prom;
    EXPECT_LT(std::stod(seconds[1]), 5.0) << prom;
    EXPECT_EQ(std::regex_replace(prom, std::regex("poll_seconds [0-9.]+\n"), "poll_seconds D\n"),
              worked_document(cycle));

    const mode_t mask = current_umask();
    EXPECT_EQ(mode_of(metrics), 0644U & ~mask);
    EXPECT_EQ(mode_of(report), 0600U & ~mask);
    // Nothing else beside them, but the temporary file of a write the stop cut short.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "var")) {
        const std::string name = entry.path().filename();
        if (!name.ends_with(".tmp")) {
            names.insert(name);
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"add_param.xml", "cell_poller.prom"}));
}

TEST_F(MetricsDaemon, MissingDevice_OnlyTheCycleItsPollsAndTheirDuration) {
    auto daemon = start();
    ASSERT_TRUE(eventually([&] { return metrics_cycle_of(read_file(metrics)) >= 3; }, 10s));
    daemon->stop();
    const std::string prom = read_file(metrics);
    const long cycle = metrics_cycle_of(prom);
    const std::regex shape(
        "# HELP cell_poller_cycle [^\n]*\n# TYPE cell_poller_cycle gauge\n"
        "cell_poller_cycle ([0-9]+)\n"
        "# HELP cell_poller_polls_total [^\n]*\n# TYPE cell_poller_polls_total counter\n"
        "cell_poller_polls_total\\{result=\"ok\"\\} 0\n"
        "cell_poller_polls_total\\{result=\"timeout\"\\} 0\n"
        "cell_poller_polls_total\\{result=\"open_failed\"\\} ([0-9]+)\n"
        "# HELP cell_poller_poll_seconds [^\n]*\n# TYPE cell_poller_poll_seconds gauge\n"
        "cell_poller_poll_seconds [0-9]+\\.[0-9]{6}\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(prom, m, shape)) << prom;
    EXPECT_EQ(std::stol(m[2]), cycle + 1) << prom;
}

// The metrics cannot be written (their directory is missing): the report is
// written every cycle all the same, and the metrics appear once they can.
TEST_F(MetricsDaemon, MetricsUnwritable_ReportWrittenAllTheSame) {
    modem_sim_process modem(dir, NORMAL_MODEM);
    ASSERT_TRUE(modem.ready()) << modem.errors();
    auto daemon = start(CELL_POLLER_METRICS_ELSEWHERE);
    ASSERT_TRUE(eventually([&] { return report_counter(read_file(report)) >= 3; }, 10s));
    EXPECT_FALSE(std::filesystem::exists(dir / "metrics"));
    const std::string doc = read_file(report);
    EXPECT_EQ(doc, worked_report(report_counter(doc)));
    std::filesystem::create_directory(dir / "metrics");
    const std::string elsewhere = dir / "metrics/cell_poller.prom";
    EXPECT_TRUE(eventually([&] { return metrics_cycle_of(read_file(elsewhere)) >= 4; }, 10s));
    daemon->stop();
}

// Readers that open the file while the daemon replaces it, as fast as they
// can, find a whole document every time, and more than one cycle's.
TEST_F(MetricsDaemon, ConcurrentReaders_NeverFindHalfADocument) {
    modem_sim_process modem(dir, NORMAL_MODEM);
    ASSERT_TRUE(modem.ready()) << modem.errors();
    auto daemon = start();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(metrics); }, 10s));
    const std::string last_line =
        "cell_poller_carrier_bandwidth_hertz{carrier=\"1\",rat=\"LTE\",direction=\"uplink\"} "
        "10000\n";
    std::set<long> cycles;
    long reads = 0;
    long partial = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        const std::string doc = read_file(metrics);
        ++reads;
        if (!doc.starts_with("# HELP cell_poller_cycle ") || !doc.ends_with(last_line)) {
            ++partial;
            continue;
        }
        cycles.insert(metrics_cycle_of(doc));
    }
    daemon->stop();
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
    EXPECT_GE(cycles.size(), 3U) << "the daemon did not race the readers: " << reads << " reads";
}

}  // namespace
