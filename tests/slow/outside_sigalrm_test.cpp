// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// A SIGALRM sent from outside, in the copy with the configured pause: it
// ends a running poll as a timeout, and a pause it interrupts is not resumed.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "child_process.h"
#include "files.h"
#include "modem_sim_peer.h"
#include "run_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::count_of;
using test_support::eventually;
using test_support::modem_sim_process;
using test_support::NORMAL_MODEM;
using test_support::temp_dir;
using ms = std::chrono::milliseconds;

constexpr ms PAUSE = std::chrono::seconds(test_support::PAUSED_COPY.pause_seconds);

class OutsideSigalrm : public testing::Test {
  protected:
    temp_dir dir;
    void SetUp() override { test_support::make_run_dir(dir, test_support::PAUSED_COPY); }
};

TEST_F(OutsideSigalrm, InThePause_TheRestIsNotSlept) {
    if (PAUSE < 1s) {
        GTEST_SKIP() << "this copy does not pause";
    }
    child_process daemon({CELL_POLLER_PAUSED, "-d"}, dir.path(), dir / "stderr.txt");
    ASSERT_TRUE(daemon.wait_for_output(
        [](const std::string& out) { return count_of(out, "rssi='") >= 1; }, PAUSE + 2s));
    // Well inside the next pause.
    std::this_thread::sleep_for(200ms);
    const auto sent = std::chrono::steady_clock::now();
    ::kill(daemon.pid(), SIGALRM);
    ASSERT_TRUE(daemon.wait_for_output(
        [](const std::string& out) { return count_of(out, "rssi='") >= 2; }, PAUSE + 2s));
    const auto took = std::chrono::duration_cast<ms>(std::chrono::steady_clock::now() - sent);
    EXPECT_LT(took, PAUSE - 500ms) << "the pause went on after the signal";
    EXPECT_TRUE(daemon.alive());
}

TEST_F(OutsideSigalrm, InAPoll_EndsItAsATimeout) {
    modem_sim_process sim(dir, NORMAL_MODEM);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    child_process daemon({CELL_POLLER_PAUSED, "-d"}, dir.path(), dir / "stderr.txt");
    // In the first poll's settles (the start-up command and three queries).
    ASSERT_TRUE(
        eventually([&] { return sim.log().find(" open 1") != std::string::npos; }, PAUSE + 2s));
    std::this_thread::sleep_for(150ms);
    ::kill(daemon.pid(), SIGALRM);
    ASSERT_TRUE(daemon.wait_for_output(
        [](const std::string& out) { return out.find("suspended\n") != std::string::npos; }, 3s))
        << daemon.output();
    EXPECT_TRUE(daemon.output().ends_with("rssi=''\nsuspended\n")) << daemon.output();
    EXPECT_TRUE(daemon.alive());
    // The next poll starts with the start-up command again.
    ASSERT_TRUE(eventually([&] { return count_of(sim.log(), "AT^CURC=1") >= 2; }, PAUSE + 8s))
        << sim.log();
}

}  // namespace
