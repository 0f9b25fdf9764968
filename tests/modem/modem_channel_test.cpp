// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// poll_modem against modem_sim on a pseudo-terminal.
#include "modem_channel.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "modem_sim_peer.h"
#include "oracles.h"

namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::modem_sim_process;
using test_support::NORMAL_MODEM;
using test_support::temp_dir;
using clock_type = std::chrono::steady_clock;

// What NORMAL_MODEM sends: the worked example's replies.
const std::string REG_REPLY = test_support::golden("worked_reg.txt");
const std::string FREQ_REPLY = test_support::golden("worked_freq.txt");
const std::string SIGNAL_REPLY = test_support::golden("worked_signal.txt");

const std::vector<std::string> INIT_AND_QUERIES = {"AT^CURC=1\\r", "AT+CGREG?\\r",
                                                   "AT^HFREQINFO?\\r", "AT^HCSQ?\\r"};
const std::vector<std::string> QUERIES = {"AT+CGREG?\\r", "AT^HFREQINFO?\\r", "AT^HCSQ?\\r"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The watchdog handler stays installed for the whole test program, as in
// the daemon. Each test starts from the first poll of a fresh daemon: the
// channel's own state is reset by a poll that fails to open.
class PollModem : public testing::Test {
  protected:
    static void SetUpTestSuite() { install_watchdog(); }

    void SetUp() override {
        poll_modem(false, (dir / "no-such-device").c_str());
        ASSERT_TRUE(modem_init_pending());
        // Old bytes everywhere, so that a missing terminator shows.
        reg_buf.fill('Z');
        freq_buf.fill('Z');
        signal_buf.fill('Z');
    }

    // Polls, and checks what holds after every return: no alarm pending.
    poll_status poll() {
        const poll_status status = poll_modem(false, sim->link().c_str());
        EXPECT_EQ(alarm(0), 0U) << "a watchdog alarm outlived the poll";
        return status;
    }

    void start(const std::string& scenario) {
        sim = std::make_unique<modem_sim_process>(dir, scenario);
        ASSERT_TRUE(sim->ready()) << sim->log() << sim->errors();
    }

    static void expect_all_empty() {
        EXPECT_EQ(reg_buf[0], '\0');
        EXPECT_EQ(freq_buf[0], '\0');
        EXPECT_EQ(signal_buf[0], '\0');
    }

    temp_dir dir;
    std::unique_ptr<modem_sim_process> sim;
};

TEST_F(PollModem, FirstPollSendsInit_LaterPollOnlyQueries) {
    start(NORMAL_MODEM);
    EXPECT_EQ(poll(), POLL_OK);
    EXPECT_FALSE(modem_init_pending());
    EXPECT_EQ(std::string(reg_buf.data()), REG_REPLY);
    EXPECT_EQ(std::string(freq_buf.data()), FREQ_REPLY);
    EXPECT_EQ(std::string(signal_buf.data()), SIGNAL_REPLY);
    EXPECT_EQ(poll(), POLL_OK);
    EXPECT_EQ(sim->command_texts(), INIT_AND_QUERIES + QUERIES);
    std::vector<std::size_t> lengths;
    for (const auto& c : sim->commands()) {
        lengths.push_back(c.length);
    }
    EXPECT_EQ(lengths, (std::vector<std::size_t>{10, 10, 14, 9, 10, 14, 9}));
    // Every poll closes the device again.
    EXPECT_TRUE(eventually([&] { return sim->events("close") == 2; }, 2s)) << sim->log();
}

TEST_F(PollModem, ReplyTerminatedAtItsLength_LongerInitReplyNotLeft) {
    start(R"(when AT^CURC=1 raw "\r\n^BOOT: " "0123456789"*50 "\r\n\r\nOK\r\n"
when AT+CGREG? raw "\r\n+CGREG: 0\r\n"
when AT^HFREQINFO? reply ^HFREQINFO: 1
when AT^HCSQ? reply ^HCSQ: "LTE",45
)");
    EXPECT_EQ(poll(), POLL_OK);
    EXPECT_EQ(std::string(reg_buf.data()), "\r\n+CGREG: 0\r\n");
    EXPECT_EQ(std::string(freq_buf.data()), "\r\n^HFREQINFO: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(std::string(signal_buf.data()), "\r\n^HCSQ: \"LTE\",45\r\n\r\nOK\r\n");
}

TEST_F(PollModem, SplitReply_OneReadTakesFirstPiece) {
    start(std::string("phase split\n") + "  when AT+CGREG? split=12 gap=300 raw " +
          test_support::scenario_chunk(REG_REPLY) + "\n" +
          "  when AT^CURC=1 ok\n  when AT^HFREQINFO? ok\n  when AT^HCSQ? ok\n");
    EXPECT_EQ(poll(), POLL_OK);
    EXPECT_EQ(std::string(reg_buf.data()), REG_REPLY.substr(0, 12));
}

TEST_F(PollModem, SilentModem_TimesOutAtWatchdog_InitSentAgainAfter) {
    start(std::string("phase mute opens=1\n  when * silent\nphase normal\n") + NORMAL_MODEM);
    const auto begin = clock_type::now();
    EXPECT_EQ(poll(), POLL_TIMEOUT);
    const auto took = clock_type::now() - begin;
    // The 5 s watchdog, with room for a loaded machine but not for a second more.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 5800ms);
    expect_all_empty();
    EXPECT_TRUE(modem_init_pending());
    // Nothing is written after the command left unanswered.
    EXPECT_EQ(sim->command_texts(), std::vector<std::string>{"AT^CURC=1\\r"});

    EXPECT_EQ(poll(), POLL_OK);
    EXPECT_EQ(sim->command_texts(), std::vector<std::string>{"AT^CURC=1\\r"} + INIT_AND_QUERIES);
    EXPECT_EQ(std::string(signal_buf.data()), SIGNAL_REPLY);
}

TEST_F(PollModem, LateReplies_WatchdogCoversWholePoll) {
    // Every reply 1.5 s late: with the init exchange the fourth read passes
    // the 5 s mark; without it the three queries fit.
    const std::string slow = std::string("  delay 1500\n  when * ok\n");
    start("phase slow_with_init opens=1\n" + slow + "phase fast opens=1\n" + NORMAL_MODEM +
          "phase slow\n" + slow);
    EXPECT_EQ(poll(), POLL_TIMEOUT);
    EXPECT_EQ(sim->command_texts(), INIT_AND_QUERIES);
    // Three replies were read before the timeout; none is kept.
    expect_all_empty();

    EXPECT_EQ(poll(), POLL_OK);
    EXPECT_EQ(poll(), POLL_OK);
    EXPECT_EQ(sim->command_texts(), INIT_AND_QUERIES + INIT_AND_QUERIES + QUERIES);
    EXPECT_EQ(std::string(signal_buf.data()), "\r\nOK\r\n");
}

TEST_F(PollModem, HangupMidPoll_EmptiesOnlyLaterBuffers) {
    start(std::string(NORMAL_MODEM) + "phase reset\n  when AT^HFREQINFO? hangup forever\n");
    EXPECT_EQ(poll(), POLL_OK);
    EXPECT_EQ(std::string(reg_buf.data()), REG_REPLY);
    EXPECT_EQ(freq_buf[0], '\0');
    EXPECT_EQ(signal_buf[0], '\0');
    EXPECT_FALSE(modem_init_pending());
}

TEST_F(PollModem, HangupBeforeQueries_AllReadsEmpty_StillOk) {
    start(std::string(NORMAL_MODEM) + "phase reset\n  when AT+CGREG? hangup forever\n");
    EXPECT_EQ(poll(), POLL_OK);
    expect_all_empty();
}

TEST_F(PollModem, MissingDevice_OpenFailed_InitSentAgainOnReturn) {
    start(std::string("phase up opens=1\n") + NORMAL_MODEM +
          "phase away ms=1500\n  absent\nphase back\n" + NORMAL_MODEM);
    EXPECT_EQ(poll(), POLL_OK);
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(sim->link()); }, 3s));
    reg_buf.fill('Z');

    testing::internal::CaptureStdout();
    EXPECT_EQ(poll_modem(true, sim->link().c_str()), POLL_OPEN_FAILED);
    EXPECT_EQ(poll_modem(false, sim->link().c_str()), POLL_OPEN_FAILED);
    std::fflush(stdout);
    // One line, from the poll in debug mode only.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "open(\"" + sim->link() + "\", ...) failed. errno=2\n");
    EXPECT_EQ(alarm(0), 0U);
    expect_all_empty();
    EXPECT_TRUE(modem_init_pending());

    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sim->link()); }, 5s));
    EXPECT_EQ(poll(), POLL_OK);
    EXPECT_EQ(sim->command_texts(), INIT_AND_QUERIES + INIT_AND_QUERIES);
}

// The next descriptor opened after a poll gets the device's old number, as
// the report's temporary file does in the daemon.
void expect_stray_alarm_closes_nothing(const char* after) {
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_NE(fd, -1);
    raise(SIGALRM);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "a stray SIGALRM closed a file after " << after;
    ::close(fd);
}

TEST_F(PollModem, StraySigalrmBetweenPolls_ClosesNothing) {
    start(std::string("phase good opens=1\n") + NORMAL_MODEM + "phase mute\n  when * silent\n");
    EXPECT_EQ(poll(), POLL_OK);
    expect_stray_alarm_closes_nothing("POLL_OK");
    EXPECT_EQ(poll_modem(false, (dir / "no-such-device").c_str()), POLL_OPEN_FAILED);
    expect_stray_alarm_closes_nothing("POLL_OPEN_FAILED");
    EXPECT_EQ(poll(), POLL_TIMEOUT);
    expect_stray_alarm_closes_nothing("POLL_TIMEOUT");
}

TEST_F(PollModem, SigalrmFromOutsideDuringPoll_EndsItAsTimeout_WatchdogLeftRunning) {
    start("when AT^CURC=1 delay=2000 ok\nwhen * ok\n");
    std::thread sender([] {
        // Aimed at the polling thread: this one does not take it.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::this_thread::sleep_for(500ms);
        kill(getpid(), SIGALRM);
    });
    const auto begin = clock_type::now();
    const poll_status status = poll_modem(false, sim->link().c_str());
    const auto took = clock_type::now() - begin;
    sender.join();
    // The poll did not cancel the watchdog's own timer after the timeout.
    EXPECT_GT(alarm(0), 0U);
    EXPECT_EQ(status, POLL_TIMEOUT);
    EXPECT_LT(took, 2s);
    expect_all_empty();
    EXPECT_EQ(sim->command_texts(), std::vector<std::string>{"AT^CURC=1\\r"});
}

// The text in a reply buffer: up to its terminator, or the whole buffer when
// it has none.
template <std::size_t N>
std::string text_of(const std::array<char, N>& buf) {
    return {buf.data(), strnlen(buf.data(), N)};
}

// A handled signal that, unlike the watchdog, does not restart the call it
// interrupts: a read waiting when it comes fails with EINTR. Sent to the
// polling thread every `every` until the object goes, for 3 s at most, so
// that a poll which never ends under them still ends at its watchdog.
class interrupting_signals {
  public:
    explicit interrupting_signals(std::chrono::milliseconds every) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &old_);
        sender_ = std::thread([this, every, target = pthread_self()] {
            const auto until = clock_type::now() + 3s;
            while (!done_.load() && clock_type::now() < until) {
                std::this_thread::sleep_for(every);
                pthread_kill(target, SIGUSR1);
            }
        });
    }
    ~interrupting_signals() {
        done_.store(true);
        sender_.join();
        sigaction(SIGUSR1, &old_, nullptr);
    }
    interrupting_signals(const interrupting_signals&) = delete;
    interrupting_signals& operator=(const interrupting_signals&) = delete;

  private:
    struct sigaction old_ {};
    std::atomic<bool> done_{false};
    std::thread sender_;
};

struct interrupted_case {
    const char* name;
    const char* command;  // left unanswered, so that its read waits
    std::string reg, freq, signal;
};

void PrintTo(const interrupted_case& c, std::ostream* os) {
    *os << c.name;
}

class PollModemInterrupted : public PollModem,
                             public testing::WithParamInterface<interrupted_case> {};

// Only the watchdog's EBADF ends a poll: a read failing otherwise empties its
// own buffer, and the poll goes on.
TEST_P(PollModemInterrupted, ReadFailingWithEintr_EmptiesOnlyItsBuffer_PollGoesOn) {
    const interrupted_case& c = GetParam();
    // The healthy modem, but for the one command it leaves unanswered.
    std::string scenario = NORMAL_MODEM;
    const std::size_t rule = scenario.find(std::string("when ") + c.command + " ");
    ASSERT_NE(rule, std::string::npos);
    scenario.replace(rule, scenario.find('\n', rule) - rule,
                     std::string("when ") + c.command + " silent");
    start(scenario);
    poll_status status{};
    {
        const interrupting_signals signals(250ms);
        status = poll();
    }
    EXPECT_EQ(status, POLL_OK);
    EXPECT_FALSE(modem_init_pending());
    EXPECT_EQ(text_of(reg_buf), c.reg);
    EXPECT_EQ(text_of(freq_buf), c.freq);
    EXPECT_EQ(text_of(signal_buf), c.signal);
    EXPECT_EQ(sim->command_texts(), INIT_AND_QUERIES);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, PollModemInterrupted,
    testing::Values(interrupted_case{"Registration", "AT+CGREG?", "", FREQ_REPLY, SIGNAL_REPLY},
                    interrupted_case{"Frequency", "AT^HFREQINFO?", REG_REPLY, "", SIGNAL_REPLY},
                    interrupted_case{"Signal", "AT^HCSQ?", REG_REPLY, FREQ_REPLY, ""}),
    test_support::by_case_name{});

TEST_F(PollModem, SignalsDuringSettles_EachStillLasts100ms) {
    start(NORMAL_MODEM);
    const auto begin = clock_type::now();
    poll_status status{};
    {
        const interrupting_signals signals(5ms);
        status = poll_modem(false, sim->link().c_str());
    }
    const auto took = clock_type::now() - begin;
    EXPECT_EQ(alarm(0), 0U);
    EXPECT_EQ(status, POLL_OK);
    // Four exchanges, each with its full settle; a read the signals cut
    // short may empty its buffer, which is not what this checks.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 2s);
}

TEST_F(PollModem, WatchdogHandler_KeepsErrno) {
    // Between polls the handler's close fails; what it sets must not reach
    // the code it interrupted.
    errno = EINTR;
    on_watchdog_alarm(SIGALRM);
    EXPECT_EQ(errno, EINTR);
}

// A pseudo-terminal hands at most about 4 KiB per read; a FIFO opened for
// reading and writing gives each read as many bytes as it asks for, and
// gives the poll back its own commands after the bytes put in before it.
TEST_F(PollModem, FullRepliesOnFifo_EachReadTakesItsMost_TerminatorFits) {
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Keeps the pipe and its contents alive across the poll's open and close.
    const int holder = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_NE(holder, -1);
    // What each read may take: all of reg_buf for the start-up reply, 8 KiB
    // for the registration, one byte less than their 8 KiB buffers for the
    // others.
    const std::string init(65'536, 'i');
    const std::string reg(8'192, 'r');
    const std::string freq(8'191, 'f');
    const std::string signal(8'191, 's');
    const std::string queued = init + reg + freq + signal + "left";
    ASSERT_GE(::fcntl(holder, F_SETPIPE_SZ, 1 << 20), static_cast<int>(queued.size() + 64));
    ASSERT_EQ(::write(holder, queued.data(), queued.size()), static_cast<ssize_t>(queued.size()));

    EXPECT_EQ(poll_modem(false, fifo.c_str()), POLL_OK);
    EXPECT_EQ(alarm(0), 0U);
    EXPECT_EQ(text_of(reg_buf), reg);
    EXPECT_EQ(text_of(freq_buf), freq);
    EXPECT_EQ(text_of(signal_buf), signal);
    std::string rest(4096, '\0');
    const ssize_t n = ::read(holder, rest.data(), rest.size());
    rest.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(rest, "leftAT^CURC=1\rAT+CGREG?\rAT^HFREQINFO?\rAT^HCSQ?\r");
    ::close(holder);
}

}  // namespace
