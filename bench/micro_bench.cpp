// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Microbenchmarks of the daemon's own code: extraction, formatting, the report
// write, and parse plus format of one cycle. After the runs it prints one
// PASS/MISS line for the cycle's parse-plus-format budget; it never fails on
// speed, as these figures vary with the machine.
//
//   cell_poller_micro [--benchmark_* flags] [--report-dir=DIR]
//
// write_report works in DIR (default: a fresh directory under $TMPDIR or /tmp),
// removed again at the end.
#include <benchmark/benchmark.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cell_info.h"
#include "cell_parser.h"
#include "metrics.h"
#include "modem_channel.h"
#include "report.h"

namespace {

constexpr double CYCLE_BUDGET_NS = 1000.0;
constexpr const char* CYCLE_BENCHMARK = "BM_parse_and_format_cycle";

std::string read_golden(const char* name) {
    const std::string path = std::string(CELL_POLLER_GOLDEN_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.empty()) {
        std::fprintf(stderr, "cell_poller_micro: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return text;
}

// The worked example: one ordinary poll's three replies.
const std::string EXAMPLE_REG = read_golden("worked_reg.txt");
const std::string EXAMPLE_FREQ = read_golden("worked_freq.txt");
const std::string EXAMPLE_SIGNAL = read_golden("worked_signal.txt");

// A reply's tagged line with its CR LF, without the framing around it.
std::string tagged_line(const std::string& reply, std::string_view tag) {
    const std::size_t at = reply.find(tag);
    return reply.substr(at, reply.find("\r\n", at) + 2 - at);
}

// Longest reply text a read leaves in freq_buf/signal_buf (and in reg_buf, by
// REG_READ_SIZE): 8191 characters.
constexpr std::size_t WORST_LENGTH = 8'191;

std::string pad_to_worst(std::string head, std::string_view filler, std::string tail = {}) {
    while (head.size() + tail.size() < WORST_LENGTH) {
        head.append(filler.substr(0, WORST_LENGTH - head.size() - tail.size()));
    }
    return head + tail;
}

struct replies {
    std::string reg, freq, signal;
};

// Each case makes every one of the three parsers scan as much as it can.
replies worst_case(int which) {
    switch (which) {
        case 0:  // tags late: the tagged lines close the full-length replies
            return {
                pad_to_worst("", "\r\n+CREG: 0\r\n", tagged_line(EXAMPLE_REG, REGISTRATION_TAG)),
                pad_to_worst("", "\r\n^HFREQ: 0\r\n", tagged_line(EXAMPLE_FREQ, FREQUENCY_TAG)),
                pad_to_worst("", "\r\n^HCS: 0\r\n", tagged_line(EXAMPLE_SIGNAL, SIGNAL_TAG))};
        case 1:  // near misses: each tag's first characters over and over, no tag
            return {pad_to_worst("", "+CGREG:"), pad_to_worst("", "^HFREQINFO"),
                    pad_to_worst("", "^HCSQ")};
        case 2:  // values without their closing delimiter: every search runs to the end
            return {pad_to_worst("+CGREG: 2,1,\"1A2B\r\n", "x"),
                    pad_to_worst("^HFREQINFO: 1,6\r\n", "x"),
                    pad_to_worst("^HCSQ: \"LTE\"\r\n", "x")};
        default:  // delimiter flood after a well-formed tagged line
            return {pad_to_worst(tagged_line(EXAMPLE_REG, REGISTRATION_TAG), "\",\""),
                    pad_to_worst(tagged_line(EXAMPLE_FREQ, FREQUENCY_TAG), ",,,,"),
                    pad_to_worst(tagged_line(EXAMPLE_SIGNAL, SIGNAL_TAG), ",,,,")};
    }
}

constexpr const char* WORST_CASE_NAMES[] = {"tags_late", "near_miss_tags", "unterminated_values",
                                            "delimiter_flood"};

void BM_parse_worked_example(benchmark::State& state) {
    cell_info info{};
    for (auto _ : state) {
        parse_responses(EXAMPLE_REG.c_str(), EXAMPLE_FREQ.c_str(), EXAMPLE_SIGNAL.c_str(), info);
        benchmark::DoNotOptimize(info);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(EXAMPLE_REG.size() + EXAMPLE_FREQ.size() +
                                                      EXAMPLE_SIGNAL.size()));
}
BENCHMARK(BM_parse_worked_example);

void BM_parse_worst_case(benchmark::State& state) {
    const auto which = static_cast<int>(state.range(0));
    const replies r = worst_case(which);
    state.SetLabel(WORST_CASE_NAMES[which]);
    cell_info info{};
    for (auto _ : state) {
        parse_responses(r.reg.c_str(), r.freq.c_str(), r.signal.c_str(), info);
        benchmark::DoNotOptimize(info);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(3 * WORST_LENGTH));
}
BENCHMARK(BM_parse_worst_case)->DenseRange(0, 3);

cell_info example_info() {
    cell_info info{};
    parse_responses(EXAMPLE_REG.c_str(), EXAMPLE_FREQ.c_str(), EXAMPLE_SIGNAL.c_str(), info);
    return info;
}

// Every field at full length and every character escaped to five.
cell_info worst_info() {
    cell_info info{};
    for (const cell_field& field : CELL_FIELDS) {
        std::memset((info.*field.member).data(), '&', FIELD_SIZE - 1);
    }
    return info;
}

void BM_format_report(benchmark::State& state) {
    const bool worst = state.range(0) != 0;
    const cell_info info = worst ? worst_info() : example_info();
    state.SetLabel(worst ? "all_fields_escaped" : "worked_example");
    static std::array<char, REPORT_MAX_SIZE + 1> out{};
    std::int32_t count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format_report(info, count++, out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_format_report)->Arg(0)->Arg(1);

void BM_parse_and_format_cycle(benchmark::State& state) {
    cell_info info{};
    static std::array<char, REPORT_MAX_SIZE + 1> out{};
    std::int32_t count = 0;
    for (auto _ : state) {
        parse_responses(EXAMPLE_REG.c_str(), EXAMPLE_FREQ.c_str(), EXAMPLE_SIGNAL.c_str(), info);
        benchmark::DoNotOptimize(format_report(info, count++, out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_parse_and_format_cycle);

// The metrics document of the worked example's replies, as a copy built with
// a metrics path formats it every cycle beside the report.
void BM_format_metrics(benchmark::State& state) {
    static std::array<char, METRICS_MAX_SIZE + 1> out{};
    metrics_cycle cycle;
    cycle.poll_nanoseconds = 312'345'678;
    for (auto _ : state) {
        ++cycle.cycle;
        ++cycle.polls.ok;
        benchmark::DoNotOptimize(format_metrics(EXAMPLE_REG.c_str(), EXAMPLE_FREQ.c_str(),
                                                EXAMPLE_SIGNAL.c_str(), cycle, out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_format_metrics);

// For scale: the cheapest system call on this machine.
void BM_reference_syscall(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(syscall(SYS_getppid));
    }
    state.SetLabel("getppid");
}
BENCHMARK(BM_reference_syscall);

std::string report_dir;

const char* filesystem_name(const std::string& dir) {
    struct statfs fs {};
    if (statfs(dir.c_str(), &fs) != 0) {
        return "unknown";
    }
    switch (fs.f_type) {
        case 0x01021994:
            return "tmpfs";
        case 0xEF53:
            return "ext4";
        case 0x794c7630:
            return "overlayfs";
        case 0x58465342:
            return "xfs";
        case 0x9123683E:
            return "btrfs";
        default:
            return "other";
    }
}

// The whole write of one cycle: format into reg_buf, create the temporary
// file, copy the old report's mode, write, close, rename over the report.
void BM_write_report(benchmark::State& state) {
    const std::string path = report_dir + "/add_param.xml";
    const cell_info info = example_info();
    std::int32_t count = 0;
    write_report(info, count++, reg_buf,
                 path.c_str());  // the report exists from here on, as it does
    for (auto _ : state) {
        write_report(info, count++, reg_buf, path.c_str());
    }
    state.SetLabel(filesystem_name(report_dir));
    if (access(path.c_str(), F_OK) != 0) {
        state.SkipWithError("write_report left no report");
    }
}
BENCHMARK(BM_write_report);

// Keeps the console output and remembers the cycle benchmark's CPU time: the
// median when repetitions are asked for, else the one run.
class budget_reporter : public benchmark::ConsoleReporter {
  public:
    budget_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.benchmark_name().rfind(CYCLE_BENCHMARK, 0) != 0) {
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && !from_median)) {
                cycle_ns = run.GetAdjustedCPUTime();  // per iteration, in ns
                from_median = median;
                seen = true;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double cycle_ns = 0;
    bool seen = false;
    bool from_median = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--report-dir=")) {
            report_dir = std::string(arg.substr(std::strlen("--report-dir=")));
        } else {
            args.push_back(argv[i]);
        }
    }
    bool own_dir = false;
    if (report_dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                            "/cell_poller_micro.XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) {
            std::perror("mkdtemp");
            return 2;
        }
        report_dir = templ;
        own_dir = true;
    }

    int args_count = static_cast<int>(args.size());
    benchmark::Initialize(&args_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(args_count, args.data())) {
        return 2;
    }
    budget_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::string report = report_dir + "/add_param.xml";
    std::remove(report.c_str());
    std::remove((report + std::string(REPORT_TEMP_SUFFIX)).c_str());
    if (own_dir) {
        rmdir(report_dir.c_str());
    }
    if (reporter.seen) {
        std::printf("%s parse+format of one cycle: %.0f ns CPU%s (target < %.0f ns)\n",
                    reporter.cycle_ns < CYCLE_BUDGET_NS ? "PASS" : "MISS", reporter.cycle_ns,
                    reporter.from_median ? ", median of the repetitions" : "", CYCLE_BUDGET_NS);
    }
    return 0;
}
