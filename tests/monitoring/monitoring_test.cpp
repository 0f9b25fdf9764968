// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The metrics document with the real monitoring parts: a copy of the daemon
// that writes "var/cell_poller.prom" runs through the drive scenario, every
// document it writes goes through promtool, and Debian's node exporter and
// Prometheus serve what it wrote. Each tool missing skips its test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "modem_sim_peer.h"
#include "run_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::eventually;
using test_support::modem_sim_process;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// The drive's polls, one a row: the LTE RSRP and SINR the document carries,
// "" where the poll gives none (no service, the silent poll).
struct drive_poll {
    const char* rsrp;
    const char* sinr;
};
constexpr drive_poll DRIVE[] = {
    {"-85", "12"},  {"-85", "12"}, {"-98", "4"}, {"-98", "4"},  {"-112", "-1"},
    {"-112", "-1"}, {"-95", "6"},  {"-95", "6"}, {"-90", "9"},  {"-90", "9"},
    {"", ""},       {"", ""},      {"", ""},     {"-84", "14"}, {"-84", "14"},
};
constexpr long DRIVE_POLLS = sizeof DRIVE / sizeof DRIVE[0];
constexpr long SILENT_POLL = 12;

// A program on PATH, or "".
std::string on_path(const std::string& name) {
    const char* const path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// The value of the sample whose name and labels are `series`, or nothing.
std::optional<std::string> sample(const std::string& doc, const std::string& series) {
    const std::string line_start = series + " ";
    for (std::size_t at = 0; at < doc.size();) {
        std::size_t end = doc.find('\n', at);
        if (end == std::string::npos) {
            end = doc.size();
        }
        if (doc.compare(at, line_start.size(), line_start) == 0) {
            return doc.substr(at + line_start.size(), end - at - line_start.size());
        }
        at = end + 1;
    }
    return std::nullopt;
}

long cycle_of(const std::string& doc) {
    const auto value = sample(doc, "cell_poller_cycle");
    return value ? std::stol(*value) : -1;
}

// One HTTP/1.0 GET on 127.0.0.1 (no chunks, the server closes): the body of a
// 200 answer, or nothing.
std::optional<std::string> http_get(int port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return std::nullopt;
    }
    std::string answer;
    char buf[8192];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t body = answer.find("\r\n\r\n");
    if (!answer.starts_with("HTTP/1.") || answer.compare(9, 3, "200") != 0 ||
        body == std::string::npos) {
        return std::nullopt;
    }
    return answer.substr(body + 4);
}

std::string url_encoded(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 || c == '_' || c == '.' || c == '-') {
            out += c;
        } else {
            out += {'%', hex[u >> 4U], hex[u & 0xfU]};
        }
    }
    return out;
}

// The port a Go server of the Prometheus family, started on 127.0.0.1:0,
// logs as "Listening on" address=127.0.0.1:PORT; 0 until it has.
int listening_port(const std::string& log) {
    static const std::regex listening("\"Listening on\" address=127\\.0\\.0\\.1:([0-9]+)");
    std::smatch m;
    return std::regex_search(log, m, listening) ? std::stoi(m[1]) : 0;
}

// The distinct values of a query_range answer's one series, in time order,
// each run of equal values once.
std::vector<std::string> value_runs(const std::string& json) {
    static const std::regex point("\\[[0-9.]+,\"([^\"]*)\"\\]");
    std::vector<std::string> out;
    for (std::sregex_iterator it(json.begin(), json.end(), point), end; it != end; ++it) {
        if (out.empty() || out.back() != (*it)[1]) {
            out.push_back((*it)[1]);
        }
    }
    return out;
}

std::vector<std::string> drive_runs(const char* drive_poll::*field) {
    std::vector<std::string> out;
    for (const drive_poll& p : DRIVE) {
        const std::string value = p.*field;
        if (!value.empty() && (out.empty() || out.back() != value)) {
            out.push_back(value);
        }
    }
    return out;
}

class Monitoring : public testing::Test {
  protected:
    temp_dir dir;
    std::string metrics = dir / "var/cell_poller.prom";

    void SetUp() override { test_support::make_run_dir(dir); }

    std::unique_ptr<modem_sim_process> start_drive() {
        auto sim = std::make_unique<modem_sim_process>(dir, read_file(CELL_POLLER_DRIVE_SCENARIO));
        EXPECT_TRUE(sim->ready()) << sim->errors();
        return sim;
    }

    std::unique_ptr<child_process> start_daemon(const char* binary) {
        return std::make_unique<child_process>(std::vector<std::string>{binary}, dir.path(),
                                               dir / "daemon.stderr");
    }
};

TEST_F(Monitoring, DriveScenario_PromtoolAcceptsEveryDocumentOfEveryCycle) {
    const std::string promtool = on_path("promtool");
    if (promtool.empty()) {
        GTEST_SKIP() << "needs promtool (Debian package prometheus)";
    }
    auto sim = start_drive();
    ASSERT_TRUE(sim->ready());
    auto daemon = start_daemon(CELL_POLLER_METRICS);
    // Each cycle's document, read as the daemon replaces it (at least 0.3 s
    // apart: three commands with their settle times).
    std::map<long, std::string> documents;
    ASSERT_TRUE(eventually(
        [&] {
            const std::string doc = read_file(metrics);
            if (!doc.empty()) {
                documents.emplace(cycle_of(doc), doc);
            }
            return documents.contains(DRIVE_POLLS - 1);
        },
        40s))
        << documents.size() << " cycles seen";
    daemon->stop();
    sim->stop();
    EXPECT_EQ(read_file(dir / "daemon.stderr"), "");

    for (long cycle = 0; cycle < DRIVE_POLLS; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_TRUE(documents.contains(cycle));
        const std::string& doc = documents[cycle];
        const std::string file = dir / ("cycle" + std::to_string(cycle) + ".prom");
        write_file(file, doc);
        const std::string verdict = file + ".promtool";
        const int status =
            test_support::run_host_tool({promtool, "check", "metrics"}, file, verdict);
        EXPECT_EQ(status, 0) << read_file(verdict) << doc;
        const drive_poll& p = DRIVE[cycle];
        EXPECT_EQ(sample(doc, "cell_poller_rsrp_dbm{rat=\"LTE\"}").value_or(""), p.rsrp) << doc;
        EXPECT_EQ(sample(doc, "cell_poller_sinr_db{rat=\"LTE\"}").value_or(""), p.sinr) << doc;
        EXPECT_EQ(sample(doc, "cell_poller_polls_total{result=\"timeout\"}"),
                  cycle < SILENT_POLL ? "0" : "1")
            << doc;
    }
    // NR beside LTE: its own signal and its two carriers.
    const std::string& nr = documents[8];
    EXPECT_EQ(sample(nr, "cell_poller_rsrp_dbm{rat=\"NR\"}"), "-88") << nr;
    EXPECT_EQ(sample(nr, "cell_poller_carrier_band{carrier=\"2\",rat=\"NR\"}"), "28") << nr;
    EXPECT_EQ(sample(documents[10], "cell_poller_signal_mode{mode=\"NOSERVICE\"}"), "1");
}

TEST_F(Monitoring, NodeExporterAndPrometheus_ServeTheDrivesSignalInOrder) {
    const std::string exporter = on_path("prometheus-node-exporter");
    const std::string prometheus = on_path("prometheus");
    if (exporter.empty() || prometheus.empty()) {
        GTEST_SKIP() << "needs prometheus-node-exporter and prometheus (Debian packages of "
                        "those names)";
    }
    auto sim = start_drive();
    ASSERT_TRUE(sim->ready());
    // The node exporter with its textfile collector alone, on the daemon's
    // metrics directory.
    const std::string exporter_log = dir / "exporter.log";
    child_process node(
        {exporter, "--web.listen-address=127.0.0.1:0", "--collector.disable-defaults",
         "--collector.textfile", "--collector.textfile.directory=" + (dir / "var")},
        dir.path(), exporter_log);
    int exporter_port = 0;
    ASSERT_TRUE(eventually(
        [&] { return (exporter_port = listening_port(read_file(exporter_log))) > 0; }, 10s))
        << read_file(exporter_log);

    // Prometheus scraping it every second, with storage of its own.
    write_file(dir / "prometheus.yml",
               "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
               "scrape_configs:\n  - job_name: router\n    static_configs:\n"
               "      - targets: ['127.0.0.1:" +
                   std::to_string(exporter_port) + "']\n");
    const std::string prometheus_log = dir / "prometheus.log";
    child_process server(
        {prometheus, "--config.file=" + (dir / "prometheus.yml"),
         "--storage.tsdb.path=" + (dir / "tsdb"), "--web.listen-address=127.0.0.1:0"},
        dir.path(), prometheus_log);
    int port = 0;
    ASSERT_TRUE(
        eventually([&] { return (port = listening_port(read_file(prometheus_log))) > 0; }, 20s))
        << read_file(prometheus_log);
    const auto query = [&](const std::string& api, const std::string& args) {
        return http_get(port, "/api/v1/" + api + "?" + args).value_or("");
    };
    // Once the exporter was scraped, the drive starts: its first values are seen.
    ASSERT_TRUE(eventually(
        [&] { return query("query", "query=up").find("\"1\"]") != std::string::npos; }, 20s))
        << read_file(prometheus_log);
    const auto start = std::chrono::system_clock::now();
    auto daemon = start_daemon(CELL_POLLER_METRICS_PACED);

    // The exporter serves the samples beside a clean scrape of the file.
    ASSERT_TRUE(eventually([&] { return cycle_of(read_file(metrics)) >= 0; }, 10s));
    const std::string served = http_get(exporter_port, "/metrics").value_or("");
    EXPECT_EQ(sample(served, "node_textfile_scrape_error"), "0") << served;
    EXPECT_TRUE(sample(served, "cell_poller_rsrp_dbm{rat=\"LTE\"}")) << served;

    const auto range = [&](const std::string& expr) {
        const auto seconds = [](std::chrono::system_clock::time_point t) {
            return std::to_string(std::chrono::duration<double>(t.time_since_epoch()).count());
        };
        return value_runs(query(
            "query_range", "query=" + url_encoded(expr) + "&start=" + seconds(start - 1s) +
                               "&end=" + seconds(std::chrono::system_clock::now()) + "&step=0.2"));
    };
    const std::vector<std::string> rsrp = drive_runs(&drive_poll::rsrp);
    std::vector<std::string> seen;
    // The drive lasts about half a minute at this copy's 1 s pause.
    const bool whole = eventually(
        [&] {
            std::this_thread::sleep_for(500ms);
            seen = range("cell_poller_rsrp_dbm{rat=\"LTE\"}");
            return seen.size() >= rsrp.size();
        },
        50s);
    EXPECT_TRUE(whole) << testing::PrintToString(seen);
    seen.resize(std::min(seen.size(), rsrp.size()));
    EXPECT_EQ(seen, rsrp);
    std::vector<std::string> sinr = range("cell_poller_sinr_db{rat=\"LTE\"}");
    const std::vector<std::string> drive_sinr = drive_runs(&drive_poll::sinr);
    sinr.resize(std::min(sinr.size(), drive_sinr.size()));
    EXPECT_EQ(sinr, drive_sinr);
    EXPECT_EQ(range("cell_poller_rsrp_dbm{rat=\"NR\"}"), std::vector<std::string>{"-88"});
    // Every scrape of the file in the run was clean.
    EXPECT_EQ(range("node_textfile_scrape_error"), std::vector<std::string>{"0"});
    daemon->stop();
    EXPECT_EQ(read_file(dir / "daemon.stderr"), "");
}

}  // namespace
