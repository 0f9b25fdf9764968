// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The rhythm of the cycle in a copy with the configured pause: every cycle,
// the first one too, rests before it polls. The other end-to-end tests use a
// copy without the pause.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "files.h"
#include "modem_sim_peer.h"
#include "run_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::count_of;
using test_support::modem_sim_process;
using test_support::NORMAL_MODEM;
using test_support::read_file;
using test_support::temp_dir;
using clock_type = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

constexpr ms PAUSE = std::chrono::seconds(test_support::PAUSED_COPY.pause_seconds);
// Observing a trace line may lag its writing by a scheduler's delay; an early
// observation shortens one gap by that much.
constexpr ms OBSERVATION_LAG = 100ms;
// How much longer than its minimum a cycle may take on a loaded machine.
constexpr ms SLACK = 1000ms;

struct rhythm_case {
    const char* name;
    std::optional<std::string> scenario;  // none: no device
    ms first;                             // from start to the first trace, at least
    ms between;                           // from one trace to the next, at least
};

void PrintTo(const rhythm_case& c, std::ostream* os) {
    *os << c.name;
}

class CycleRhythm : public testing::TestWithParam<rhythm_case> {};

TEST_P(CycleRhythm, PauseBeforeEveryPoll) {
    const rhythm_case& c = GetParam();
    temp_dir dir;
    test_support::make_run_dir(dir, test_support::PAUSED_COPY);
    std::unique_ptr<modem_sim_process> sim;
    if (c.scenario) {
        sim = std::make_unique<modem_sim_process>(dir, *c.scenario);
        ASSERT_TRUE(sim->ready()) << sim->errors();
    }
    const auto begin = clock_type::now();
    child_process daemon({CELL_POLLER_PAUSED, "-d"}, dir.path(), dir / "stderr.txt");
    std::vector<clock_type::time_point> traces;
    for (std::size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(daemon.wait_for_output(
            [&](const std::string& out) { return count_of(out, "rssi='") >= n; },
            c.first + 3 * (c.between + SLACK)))
            << daemon.output();
        traces.push_back(clock_type::now());
    }
    daemon.stop();
    const auto first = std::chrono::duration_cast<ms>(traces[0] - begin);
    EXPECT_GE(first, c.first);
    EXPECT_LT(first, c.first + SLACK);
    for (std::size_t i = 1; i < traces.size(); ++i) {
        const auto gap = std::chrono::duration_cast<ms>(traces[i] - traces[i - 1]);
        EXPECT_GE(gap, c.between - OBSERVATION_LAG) << "before cycle " << i;
        EXPECT_LT(gap, c.between + SLACK) << "before cycle " << i;
    }
    EXPECT_EQ(read_file(dir / "stderr.txt"), "");
}

// The settles add 100 ms per command: four with the start-up command, then three.
INSTANTIATE_TEST_SUITE_P(Devices, CycleRhythm,
                         testing::Values(rhythm_case{"Missing", std::nullopt, PAUSE, PAUSE},
                                         rhythm_case{"Answering", NORMAL_MODEM, PAUSE + 400ms,
                                                     PAUSE + 300ms}),
                         test_support::by_case_name{});

}  // namespace
