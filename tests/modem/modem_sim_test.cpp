// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// modem_sim itself: what it answers to the bytes a client sends, when, and
// what becomes of the device, as the daemon's tests, the soak and the demo
// rely on. The client talks to it the way cell_poller does: open with
// O_RDWR | O_NOCTTY | O_DSYNC, write a command, wait 100 ms, read once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "files.h"
#include "modem_sim_peer.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::count_of;
using test_support::eventually;
using test_support::golden;
using test_support::modem_sim_process;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// Six bytes, the length that the SplitOutsideReply case quotes. It has to be defined above
// POLL_REPLIES, which is built from it during static initialisation, in order of definition.
const std::string OK = "\r\nOK\r\n";
const std::string ERROR = "\r\nERROR\r\n";

// The form a 'reply' rule gives its text: a line of its own, then the OK line. framed("P") is
// "\r\nP\r\n\r\nOK\r\n", 11 bytes.
std::string framed(const std::string& text) {
    return "\r\n" + text + "\r\n" + OK;
}

// One open of the device, as the daemon holds it for a poll.
class client {
  public:
    // A failed open does not throw. It leaves fd_ at -1, which is_open reports and on which a
    // later send fails.
    explicit client(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_DSYNC)) {}
    ~client() { close(); }
    // A copy would hold the same descriptor and close it a second time.
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            // Makes a second close harmless: the destructor runs after an explicit close too, and
            // by then the number may belong to another file.
            fd_ = -1;
        }
    }

    // Whether all of `bytes` went out in one write.
    bool send(const std::string& bytes) const {
        // A short write counts as a failure like an error does. errno is left as write set it,
        // which the hangup test reads afterwards.
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // One read once there is something to read: nothing within `limit`
    // gives nullopt, the end of the file the empty text.
    std::optional<std::string> read_once(std::chrono::milliseconds limit) const {
        // poll reports a hangup even though just POLLIN is asked for, so a device that goes away
        // ends the wait at once and does not use up the limit.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) {
            return std::nullopt;
        }
        // Caps what one call can return at 4096 bytes; a longer reply takes several calls.
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        // End of file (0) and a failed read (-1) both become the empty text, so a caller sees a
        // vanished device in one way, distinct from nullopt for silence.
        return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }

    // A command and its reply, as the daemon reads it.
    std::optional<std::string> transact(const std::string& command,
                                        std::chrono::milliseconds limit = 2s) const {
        if (!send(command)) {
            return std::nullopt;
        }
        // The pause comes on top of limit: a call with 300 ms gives up about 400 ms after the
        // write. Whatever arrives during the pause is handed over together by the single read, up
        // to its buffer size.
        std::this_thread::sleep_for(100ms);
        return read_once(limit);
    }

    // Reads until `size` bytes came or a read waits longer than `limit`.
    std::string read_up_to(std::size_t size, std::chrono::milliseconds limit) const {
        std::string data;
        // The limit applies to each wait, not to the sum. The last read is not trimmed, so the
        // result can be longer than size, and surplus bytes then show up in the caller's
        // comparison.
        while (data.size() < size) {
            const std::optional<std::string> got = read_once(limit);
            // End of file must stop the loop as well, or a device that has gone would keep it
            // spinning on empty reads.
            if (!got || got->empty()) {
                break;
            }
            data += *got;
        }
        return data;
    }

    termios terminal() const {
        termios t{};
        ::tcgetattr(fd_, &t);
        return t;
    }

    // What a daemon built for a USB modem does to the terminal.
    void make_raw() const {
        // Starts from the present settings, so what cfmakeraw leaves alone, such as the speed,
        // stays as it was. The change belongs to the terminal and not to this object, hence const,
        // and a later open of the same pty finds it.
        termios t = terminal();
        ::cfmakeraw(&t);
        t.c_cflag |= CREAD | CLOCAL;
        // A read returns as soon as one byte is there, with no timer running between bytes.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd_, TCSANOW, &t);
    }

  private:
    int fd_;
};

// One poll: an open, one exchange per command, a close.
std::vector<std::optional<std::string>> poll_once(const std::string& path,
                                                  const std::vector<std::string>& commands) {
    // Lives until the function returns, so the whole list of commands counts as one open and one
    // close. Phases that end by 'opens=' depend on this.
    const client dev(path);
    std::vector<std::optional<std::string>> replies;
    replies.reserve(commands.size());
    for (const std::string& c : commands) {
        replies.push_back(dev.transact(c));
    }
    return replies;
}

// Seconds of CPU that process `pid` has used.
double cpu_seconds(pid_t pid) {
    // The kernel counts these times in clock ticks. At 100 ticks a second, a utime of 12 and a
    // stime of 8 give 0.2 s. Time used by child processes has fields of its own and is not
    // included.
    std::istringstream stat(read_file("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    std::getline(stat, field, ')');  // past the command name, which may hold blanks
    // Index 0 is the state, field 3 of the line, so field 14 is at 14 - 3 = 11 and field 15 at 12.
    // The use of at() turns a line that is too short into an exception, not a wild read.
    std::vector<std::string> fields;
    while (stat >> field) {
        fields.push_back(field);
    }
    // Fields 14 and 15 of the line, utime and stime, counted from the state (field 3).
    return static_cast<double>(std::stol(fields.at(11)) + std::stol(fields.at(12))) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Looks at the link itself, so a dangling link still counts. The tests pair it with exists(),
// which follows the link: !is_link means the name is gone, exists means there is a pty behind it
// again.
bool is_link(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_symlink(path, ignored);
}

class ModemSim : public testing::Test {
  protected:
    // ASSERT_TRUE needs a function returning void, and on failure it leaves just this function,
    // not the test that called it. Tests that run the tool through run_to_end do not call start,
    // and sim stays null in them.
    void start(const std::string& scenario) {
        sim = std::make_unique<modem_sim_process>(dir, scenario);
        ASSERT_TRUE(sim->ready()) << sim->errors();
    }

    // Waits for the log to name `event` `count` times.
    bool logged(const std::string& event, std::size_t count = 1,
                std::chrono::milliseconds limit = 5s) const {
        // Counts substrings and is content with more than count. Names given with blanks around
        // them, such as " close ", match whole words of a log line.
        return eventually([&] { return count_of(sim->log(), event) >= count; }, limit);
    }

    // Declared before sim, so it is destroyed after it: the simulator's object goes while the
    // directory it was given still exists.
    temp_dir dir;
    std::unique_ptr<modem_sim_process> sim;
};

// ---- one exchange: the bytes sent, the bytes read back, the log ----------------------------

struct exchange_case {
    const char* name;
    std::string scenario;
    // The exact bytes of one write, carriage returns included. They may hold several commands or
    // none.
    std::string sent;
    std::optional<std::string> reply;  // one read's worth; nullopt: nothing comes
    std::vector<std::string> logged;   // the command lines' text, C-escaped
};

// Without this, GoogleTest would describe a failing parameter by dumping the bytes of the struct.
void PrintTo(const exchange_case& c, std::ostream* os) {
    *os << c.name;
}

// ModemSim is already a testing::Test, so the parameter comes in through the interface class and
// not through TestWithParam, which would bring in a second Test base.
class ModemSimExchange : public ModemSim, public testing::WithParamInterface<exchange_case> {};

TEST_P(ModemSimExchange, OneReadGetsTheReply_LogHasTheCommands) {
    const exchange_case& c = GetParam();
    start(c.scenario);
    const client dev(sim->link());
    ASSERT_TRUE(dev.is_open());
    // When no reply is due, the test has to sit out the whole limit, so those cases use a short
    // one: 100 ms of pause plus 400 ms of silence.
    EXPECT_EQ(dev.transact(c.sent, c.reply ? 2000ms : 400ms), c.reply);
    EXPECT_EQ(sim->command_texts(), c.logged) << sim->log();
    // Each command line gives its length, CR included: together, all that was sent.
    std::size_t length = 0;
    // Shows that no byte was lost or counted twice. In LfAfterCrStartsTheNextCommand, "AT\r" gives
    // 3 and "\nAT\r" gives 4, together the 7 bytes sent.
    for (const auto& logged : sim->commands()) {
        length += logged.length;
    }
    EXPECT_EQ(length, c.sent.size());
}

// The starred rule answers whatever the three named ones do not match, here with ERROR.
const std::string WORKED = R"(when AT^CURC=1 ok
when AT+CGREG? reply +CGREG: 2,1,"1A2B","0C3D4E5F",7
when AT^HCSQ? reply ^HCSQ: "LTE",45,38,12,22
when * error
)";

// Several cases settle precedence: a step goes before a phase's rule, a phase's rule before a
// global one, and a rule's own delay before the global delay. Two replies are worth tracing. In
// the split case "\r\n+SPLIT: " is just 10 bytes long, so the first piece ends right before the
// digits. In the cooked case the reply begins with "\r\n", which the terminal passes on as two
// line feeds, and as a read gives one line, the first read is a single "\n" and X is not seen yet.
INSTANTIATE_TEST_SUITE_P(
    Replies, ModemSimExchange,
    testing::Values(
        exchange_case{"Ok", WORKED, "AT^CURC=1\r", OK, {"AT^CURC=1\\r"}},
        exchange_case{"ReplyFramed_QuotesLiteral",
                      WORKED,
                      "AT+CGREG?\r",
                      framed("+CGREG: 2,1,\"1A2B\",\"0C3D4E5F\",7"),
                      {"AT+CGREG?\\r"}},
        exchange_case{"StarMatchesTheRest", WORKED, "AT+NOSUCH\r", ERROR, {"AT+NOSUCH\\r"}},
        exchange_case{"NoRuleGetsError", "when AT ok\n", "AT+NOSUCH\r", ERROR, {"AT+NOSUCH\\r"}},
        exchange_case{"CaseAndBlanksIgnored",
                      WORKED,
                      " at^hcsq? \r",
                      framed("^HCSQ: \"LTE\",45,38,12,22"),
                      {" at^hcsq? \\r"}},
        exchange_case{"TwoCommandsInOneWrite",
                      WORKED,
                      "AT^CURC=1\rAT^HCSQ?\r",
                      OK + framed("^HCSQ: \"LTE\",45,38,12,22"),
                      {"AT^CURC=1\\r", "AT^HCSQ?\\r"}},
        exchange_case{"LfAfterCrStartsTheNextCommand",
                      "when AT ok\n",
                      "AT\r\nAT\r",
                      OK + OK,
                      {"AT\\r", "\\nAT\\r"}},
        exchange_case{"BareCrIgnored", WORKED, "\r", std::nullopt, {"\\r"}},
        exchange_case{"OddBytesEscapedInLog", WORKED, "AT\x01\\\t\r", ERROR, {"AT\\x01\\\\\\t\\r"}},
        exchange_case{"RawChunks_EscapesAndRepeats",
                      R"(when AT raw "\r\n^X: " "ab"*3 "\x41\"\\")",
                      "AT\r",
                      "\r\n^X: abababA\"\\",
                      {"AT\\r"}},
        exchange_case{
            "FileSentAsItIs",
            std::string("when AT+CGREG? file ") + CELL_POLLER_GOLDEN_DIR + "/worked_reg.txt\n",
            "AT+CGREG?\r",
            golden("worked_reg.txt"),
            {"AT+CGREG?\\r"}},
        exchange_case{"Silent", "when * silent\n", "AT\r", std::nullopt, {"AT\\r"}},
        exchange_case{"SilenceHoldsNothingUp",
                      "when AT+MUTE silent\nwhen AT ok\n",
                      "AT+MUTE\rAT\r",
                      OK,
                      {"AT+MUTE\\r", "AT\\r"}},
        exchange_case{
            "RuleDelayOverridesGlobal", "delay 5000\nwhen AT delay=0 ok\n", "AT\r", OK, {"AT\\r"}},
        exchange_case{"EchoBeforeReply", "echo on\nwhen AT ok\n", "AT\r", "AT\r" + OK, {"AT\\r"}},
        exchange_case{"EchoOfSilentCommand", "echo on\nwhen * silent\n", "AT\r", "AT\r", {"AT\\r"}},
        exchange_case{"PhaseEchoOverridesGlobal",
                      "echo on\nwhen AT ok\nphase quiet\n  echo off\n",
                      "AT\r",
                      OK,
                      {"AT\\r"}},
        exchange_case{"PhaseRuleFirst",
                      "when AT reply G\nphase p\n  when AT reply P\n",
                      "AT\r",
                      framed("P"),
                      {"AT\\r"}},
        exchange_case{"GlobalRuleInPhase",
                      "when AT reply G\nphase p\n  when AT+X ok\n",
                      "AT\r",
                      framed("G"),
                      {"AT\\r"}},
        exchange_case{"SplitReply_OneReadSeesFirstPiece",
                      "when AT split=10,20 reply +SPLIT: 0123456789ABCDEFGHIJ\n",
                      "AT\r",
                      framed("+SPLIT: 0123456789ABCDEFGHIJ").substr(0, 10),
                      {"AT\\r"}},
        exchange_case{"CookedTerminal_OneLinePerRead_CrAsLf",
                      "terminal cooked\nwhen AT reply X\n",
                      "AT\r",
                      "\n",
                      {"AT\\r"}},
        exchange_case{"HangupEndsTheFile", "when AT hangup forever\n", "AT\r", "", {"AT\\r"}},
        exchange_case{"QuotedCommandWithBlank",
                      "when \"AT+X 1\" reply Q\nwhen * error\n",
                      "at+x 1\r",
                      framed("Q"),
                      {"at+x 1\\r"}},
        exchange_case{"StepBeforePhaseRule",
                      "phase p\n  when AT reply P\n  step AT reply S\n",
                      "AT\r",
                      framed("S"),
                      {"AT\\r"}},
        exchange_case{"SilentThenHangup", "when AT hangup=0 silent\n", "AT\r", "", {"AT\\r"}}),
    test_support::by_case_name{});

// ---- timing --------------------------------------------------------------------------------

TEST_F(ModemSim, DelayedReply_NotThereEarly_WholeLater_LaterAnswersWait) {
    // The first read gives up about 400 ms after the write, well ahead of the 800 ms delay. Both
    // commands go out in one write, so the answer to the plain AT is ready long before the slow
    // one and still must not overtake it.
    start("when AT+SLOW delay=800 reply SLOW\nwhen AT ok\n");
    const client dev(sim->link());
    EXPECT_EQ(dev.transact("AT+SLOW\rAT\r", 300ms), std::nullopt);
    // Answers keep their order: the quick one waits for the slow one.
    const std::string want = framed("SLOW") + OK;
    EXPECT_EQ(dev.read_up_to(want.size(), 2s), want);
}

TEST_F(ModemSim, GlobalDelay_AppliesToRulesWithoutTheirOwn) {
    // About 400 ms of silence fits inside the 700 ms delay. The second read sends nothing, so what
    // it gets is the late answer to the first command.
    start("delay 700\nwhen AT ok\n");
    const client dev(sim->link());
    EXPECT_EQ(dev.transact("AT\r", 300ms), std::nullopt);
    EXPECT_EQ(dev.read_once(2s), OK);
}

TEST_F(ModemSim, SplitReply_PiecesAtTheOffsets_GapApart) {
    // The reply is 38 bytes long, so offsets 10 and 20 cut it into pieces of 10, 10 and 18 bytes.
    // The silent read ends some 400 ms after the command, before the 600 ms gap has passed.
    start("when AT split=10,20 gap=600 reply +SPLIT: 0123456789ABCDEFGHIJ\n");
    const std::string whole = framed("+SPLIT: 0123456789ABCDEFGHIJ");
    const client dev(sim->link());
    EXPECT_EQ(dev.transact("AT\r"), whole.substr(0, 10));
    EXPECT_EQ(dev.read_once(300ms), std::nullopt) << "the second piece came before its gap";
    EXPECT_EQ(dev.read_once(2s), whole.substr(10, 10));
    EXPECT_EQ(dev.read_once(2s), whole.substr(20));
}

TEST_F(ModemSim, Steps_EachOnceInOrder_PassedOverOnesUsedUp_ThenRules) {
    // Poll by poll: the first AT takes step 1. The second finds the AT+X step next, passes over it
    // and takes step 3. AT+X then has neither a step nor a rule left and gets ERROR, and the last
    // AT falls back to the global rule.
    start(
        "when AT reply G\nphase p opens=2\n  step AT reply 1\n  step AT+X reply 2\n"
        "  step AT reply 3\nphase q\n  step AT reply Q\n");
    EXPECT_EQ(
        poll_once(sim->link(), {"AT\r", "AT\r", "AT+X\r", "AT\r"}),
        (std::vector<std::optional<std::string>>{framed("1"), framed("3"), ERROR, framed("G")}));
    // One step was passed over, the one for AT+X, and it is logged once although AT+X itself was
    // sent afterwards.
    EXPECT_EQ(sim->events("skipped"), 1U) << sim->log();
    // The same phase: its steps stay used; the next phase has its own.
    EXPECT_EQ(poll_once(sim->link(), {"AT\r"}),
              (std::vector<std::optional<std::string>>{framed("G")}));
    // Two closes have ended phase p. Phase q brings one step of its own, after which the global
    // rule answers again.
    EXPECT_EQ(poll_once(sim->link(), {"AT\r", "AT\r"}),
              (std::vector<std::optional<std::string>>{framed("Q"), framed("G")}));
}

TEST_F(ModemSim, GapPerPiece_ThenHangupAfterTheLast) {
    // Times from the command: piece one at 0 ms, piece two at 200, piece three 900 later at 1100,
    // the hangup 300 after that at 1400. The pieces are 4, 4 and 10 bytes of an 18-byte reply.
    // Each read that expects silence is timed to end before the next of these marks.
    start("when AT split=4,8 gap=200,900 hangup=300 reply ABCDEFGH\n");
    const std::string whole = framed("ABCDEFGH");
    const client dev(sim->link());
    EXPECT_EQ(dev.transact("AT\r"), whole.substr(0, 4));
    EXPECT_EQ(dev.read_once(500ms), whole.substr(4, 4));
    EXPECT_EQ(dev.read_once(500ms), std::nullopt) << "the third piece did not wait its own gap";
    EXPECT_EQ(dev.read_once(2s), whole.substr(8));
    EXPECT_EQ(dev.read_once(150ms), std::nullopt) << "hung up before its time";
    EXPECT_EQ(dev.read_once(2s), "");  // end of file: the device went, and came back at once
    EXPECT_TRUE(logged("hangup, back in 0 ms")) << sim->log();
    EXPECT_TRUE(logged("return ")) << sim->log();
}

TEST_F(ModemSim, UnsolicitedAt_OncePerOpen) {
    // The time runs from the open. After the message at 300 ms, the 600 ms of silence would reveal
    // one that repeated at the same interval, and the second round shows that a new open starts
    // the clock again.
    start("when AT ok\nphase p\n  urc at=300 \"\\r\\n^ONCE\\r\\n\"\n");
    for (int open = 0; open < 2; ++open) {
        const client dev(sim->link());
        EXPECT_EQ(dev.read_once(150ms), std::nullopt);
        EXPECT_EQ(dev.read_once(1s), "\r\n^ONCE\r\n");
        EXPECT_EQ(dev.read_once(600ms), std::nullopt);
    }
}

// ---- output left over when the device is closed ---------------------------------------------

TEST_F(ModemSim, OutputNotReadBeforeClose_DroppedForTheNextOpen) {
    // Each command leaves its output in a different state when the device is closed 100 ms later.
    // The pause of 1 s is longer than both 600 ms waits, so late output comes due with nobody
    // there to read it.
    start(
        "when AT ok\nwhen AT+SLOW delay=600 reply SLOW\nwhen AT+SPLIT split=4 gap=600 reply "
        "SPLITTED\nwhen AT+BIG raw \"\\r\\n^BIG: \" \"0123456789\"*7000 "
        "\"\\r\\n\\r\\nOK\\r\\n\"\n");
    // Written but never read; not yet due; one piece written, one not yet
    // due; a reply larger than the terminal holds.
    for (const char* command : {"AT\r", "AT+SLOW\r", "AT+SPLIT\r", "AT+BIG\r"}) {
        {
            // The inner block closes this client before the long pause; otherwise the device would
            // still be open when the output falls due.
            const client dev(sim->link());
            ASSERT_TRUE(dev.send(command));
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(1s);  // what was pending falls due while nobody has it open
        const client dev(sim->link());
        // Two checks are needed: the silence shows that nothing old is waiting, and the exact OK
        // shows that nothing old comes out in front of the next answer.
        EXPECT_EQ(dev.read_once(50ms), std::nullopt) << command;
        EXPECT_EQ(dev.transact("AT\r"), OK) << command;
    }
    // At least one line for each of the four commands.
    EXPECT_GE(count_of(sim->log(), " dropped "), 4U) << sim->log();
}

// ---- a reply larger than one read ------------------------------------------------------------

TEST_F(ModemSim, HugeReply_FirstReadGetsPart_AllArrivesInOrder) {
    start(R"(when AT raw "\r\n^BIG: " "0123456789"*7000 "\r\n\r\nOK\r\n")");
    // Built apart from the scenario's repeat syntax: 8 bytes of heading, 70000 digits, a line end
    // and the 6 bytes of OK, 70016 in all.
    const std::string want = "\r\n^BIG: " + [] {
        std::string digits;
        for (int i = 0; i < 7000; ++i) {
            digits += "0123456789";
        }
        return digits;
    }() + "\r\n" + OK;
    const client dev(sim->link());
    const std::optional<std::string> first = dev.transact("AT\r");
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(first->size(), 0U);
    // A read takes 4096 bytes at most, so the first one must fall short of the whole.
    EXPECT_LT(first->size(), want.size());
    // Joining the first part to the rest shows both completeness and order: a lost, doubled or
    // swapped stretch changes the text.
    EXPECT_EQ(*first + dev.read_up_to(want.size() - first->size(), 2s), want);
}

// ---- hangups and absent phases ---------------------------------------------------------------

TEST_F(ModemSim, Hangup_OpenFileEnds_LinkGoesAndComesBackOnANewPty) {
    // The two ways a device can go away: a hangup action that names its own 1200 ms of absence,
    // and an absent phase of 1000 ms. The first open uses up one of the two that phase 'before'
    // lasts for.
    start(
        "when AT ok\nwhen AT+HUP hangup 1200\nphase before opens=2\n"
        "phase reboot ms=1000\n  absent\nphase after\n  when AT reply AFTER\n");
    {
        const client dev(sim->link());
        EXPECT_EQ(dev.transact("AT\r"), OK);
        ASSERT_TRUE(dev.send("AT+HUP\r"));
        EXPECT_EQ(dev.read_once(3s), "");
        // Cleared first, so that EIO can come just from the write that follows, on a terminal
        // whose other end has closed.
        errno = 0;
        EXPECT_FALSE(dev.send("AT\r"));
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_TRUE(eventually([&] { return !is_link(sim->link()); }, 1s));
    // Follows the link, so it turns true when the new pty is there and not merely when the name is
    // back.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sim->link()); }, 5s));
    EXPECT_TRUE(logged(" return "));
    EXPECT_EQ(poll_once(sim->link(), {"AT\r"}).at(0), OK);

    // That poll was the second open: phase 'before' is over, and the absent
    // phase takes the device away for 1 s.
    EXPECT_TRUE(eventually([&] { return !is_link(sim->link()); }, 2s));
    EXPECT_TRUE(logged(" hangup for phase reboot"));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sim->link()); }, 5s));
    const client dev(sim->link());
    // The global rule for AT still says OK. The framed AFTER shows that the last phase has begun
    // and that its own rule wins.
    EXPECT_EQ(dev.transact("AT\r"), framed("AFTER"));
    // Each new pty is raw again: bytes pass as they are.
    const termios t = dev.terminal();
    // With ECHO set the replies would travel back to the simulator as input, and with ICANON set a
    // read would wait for a line end. ICRNL and OPOST would change the line ends on the way.
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0U);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON), 0U);
    EXPECT_EQ(t.c_oflag & OPOST, 0U);
}

// ---- phases ---------------------------------------------------------------------------------

TEST_F(ModemSim, Phases_OpensAndTimesEndThem_RepeatStartsOver) {
    // The global rule answers '?', a reply that no check below expects, so a moment with no phase
    // in force would show up as a failure.
    start(
        "repeat on\nwhen AT+WHO reply ?\n"
        "phase a opens=2\n  when AT+WHO reply A\n"
        "phase b ms=600\n  when AT+WHO reply B\n"
        "phase c opens=1\n  when AT+WHO reply C\n");
    // Two commands within one open count once towards opens=2, so phase a still answers the next
    // poll.
    EXPECT_EQ(poll_once(sim->link(), {"AT+WHO\r", "AT+WHO\r"}),
              (std::vector<std::optional<std::string>>{framed("A"), framed("A")}));
    EXPECT_EQ(poll_once(sim->link(), {"AT+WHO\r"}).at(0), framed("A"));
    // Two closes ended a: b runs for 600 ms, whatever the opens.
    EXPECT_EQ(poll_once(sim->link(), {"AT+WHO\r"}).at(0), framed("B"));
    // Phase b started at the close before it and lasts 600 ms. Sleeping 700 ms outlasts it
    // whatever the poll itself took.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(poll_once(sim->link(), {"AT+WHO\r"}).at(0), framed("C"));
    EXPECT_EQ(poll_once(sim->link(), {"AT+WHO\r"}).at(0), framed("A"));
    // Exactly one: a has been entered for the second time, and its new round must not be announced
    // twice.
    EXPECT_EQ(count_of(sim->log(), " phase a round 2\n"), 1U) << sim->log();
}

TEST_F(ModemSim, Unsolicited_WhileOpen_NoneKeptWhileClosed) {
    const std::string rssi = "\r\n^RSSI: 20\r\n";
    start("urc every=300 \"\\r\\n^RSSI: 20\\r\\n\"\n");
    {
        const client dev(sim->link());
        EXPECT_EQ(dev.read_once(1s), rssi);
        EXPECT_EQ(dev.read_once(1s), rssi);
    }
    // At one message every 300 ms, three would come due in this second.
    std::this_thread::sleep_for(1s);  // several fall due while closed
    const client dev(sim->link());
    // A limit of 0 takes just what is there at the open. Nothing or a single message will do;
    // messages stored while closed would arrive joined together and equal neither. The text after
    // << is evaluated when the check fails, and then early holds a value.
    const std::optional<std::string> early = dev.read_once(0ms);
    EXPECT_TRUE(!early || *early == rssi) << *early;
}

// ---- a USB serial port's cooked terminal ----------------------------------------------------

const std::vector<std::string> POLL_COMMANDS = {"AT^CURC=1\r", "AT+CGREG?\r", "AT^HCSQ?\r"};
// Paired by position with POLL_COMMANDS and worded after the rules of WORKED; a change to one of
// the three needs the others changed too.
const std::vector<std::optional<std::string>> POLL_REPLIES = {
    OK, framed("+CGREG: 2,1,\"1A2B\",\"0C3D4E5F\",7"), framed("^HCSQ: \"LTE\",45,38,12,22")};

// Compares whole flag words, so an extra flag fails as a missing one does. The log line checked in
// the next test shows the same settings as numbers: on Linux ICRNL is 0x100 and IXON 0x400,
// together iflag 0x500.
void expect_usb_serial_cooked(const termios& t) {
    EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(ICRNL | IXON));
    EXPECT_EQ(t.c_oflag, static_cast<tcflag_t>(OPOST | ONLCR));
    // The speed shares this word, so its bits are masked out here and checked through cfgetispeed
    // and cfgetospeed below.
    EXPECT_EQ(t.c_cflag & ~static_cast<tcflag_t>(CBAUD),
              static_cast<tcflag_t>(CS8 | CREAD | HUPCL | CLOCAL));
    EXPECT_EQ(t.c_lflag, static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL |
                                               ECHOKE | IEXTEN));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
}

TEST_F(ModemSim, CookedTerminal_LinesForAProgramThatSetsNothing_BytesWhenMadeRaw) {
    start("terminal cooked\nwhen AT+HUP hangup 300\n" + WORKED);
    EXPECT_EQ(count_of(sim->log(),
                       " terminal cooked iflag=0x500 oflag=0x5 cflag=0xcbd "
                       "lflag=0x8a3b min=1 time=0\n"),
              1U)
        << sim->log();
    {
        const client dev(sim->link());
        expect_usb_serial_cooked(dev.terminal());
        // One line per read, every CR read as LF.
        std::string all;
        // Sends the commands without waiting for answers, so the replies queue up and the reads
        // below show where the terminal cuts them.
        for (const std::string& c : POLL_COMMANDS) {
            ASSERT_TRUE(dev.send(c));
        }
        // Ends at the first 300 ms of silence. The OK reply alone takes four reads: "\n", "\n",
        // "OK\n" and "\n".
        while (const std::optional<std::string> line = dev.read_once(300ms)) {
            EXPECT_EQ(count_of(*line, "\n"), 1U) << *line;
            EXPECT_EQ(line->back(), '\n') << *line;
            all += *line;
        }
        std::string want;
        for (const auto& r : POLL_REPLIES) {
            want += *r;
        }
        // A swap of one character for one, so the length stays and "\r\n" becomes two line feeds.
        std::replace(want.begin(), want.end(), '\r', '\n');
        EXPECT_EQ(all, want);
    }
    // The terminal echoed every reply back: ignored, never a command.
    EXPECT_EQ(sim->command_texts(),
              (std::vector<std::string>{"AT^CURC=1\\r", "AT+CGREG?\\r", "AT^HCSQ?\\r"}));
    EXPECT_GE(count_of(sim->log(), " ignored "), 1U);
    // One reply for each command sent. More would mean that an echoed reply had been taken for a
    // command and answered.
    EXPECT_EQ(count_of(sim->log(), " out reply "), 3U) << sim->log();

    // Made raw, the replies come byte for byte, and the settings stay across
    // a close and an open, as on a serial port.
    {
        const client dev(sim->link());
        dev.make_raw();
        EXPECT_EQ(dev.transact(POLL_COMMANDS[0]), POLL_REPLIES[0]);
    }
    EXPECT_TRUE(logged(" terminal raw "));
    // Taken while the terminal is already raw. The poll that follows must not raise it, since a
    // raw terminal sends nothing back to the simulator.
    const std::size_t ignored = count_of(sim->log(), " ignored ");
    // poll_once sets nothing on the terminal, so getting the replies byte for byte here shows that
    // the raw settings outlived the close.
    EXPECT_EQ(poll_once(sim->link(), POLL_COMMANDS), POLL_REPLIES);
    EXPECT_EQ(count_of(sim->log(), " ignored "), ignored) << "echoed while raw";

    // A hangup brings a new pty, cooked again.
    {
        const client dev(sim->link());
        ASSERT_TRUE(dev.send("AT+HUP\r"));
        EXPECT_EQ(dev.read_once(3s), "");
    }
    ASSERT_TRUE(logged(" return "));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sim->link()); }, 2s));
    // The temporary client lives to the end of the full expression, so the device is still open
    // while its settings are read.
    expect_usb_serial_cooked(client(sim->link()).terminal());
}

TEST_F(ModemSim, CookedTerminalWithEcho_EchoLoopCutOff_NextOpenAnswered) {
    // The modem echoes each command (ATE1) and the terminal echoes that back.
    start("terminal cooked\necho on\nwhen AT ok\nwhen * error\n");
    // Read before the loop starts, so the difference further down covers the storm and the quiet
    // after it.
    const double cpu_before = cpu_seconds(sim->pid());
    {
        const client dev(sim->link());
        ASSERT_TRUE(dev.send("AT\r"));
        ASSERT_TRUE(logged(" echo storm: "));
        std::this_thread::sleep_for(1s);
        // Counted 1 s after the storm was logged and again 500 ms later: the first count shows
        // where the loop was cut, the second that it stayed cut while the device was still open.
        const std::size_t n = sim->commands().size();
        EXPECT_EQ(n, 33U) << "32 commands answered, the next one cut off";
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(sim->commands().size(), n) << "the loop went on";
    }
    EXPECT_LT(cpu_seconds(sim->pid()) - cpu_before, 0.3);
    const client dev(sim->link());
    // In raw mode the terminal no longer returns the modem's echo, so the command is echoed once
    // and answered once.
    dev.make_raw();
    EXPECT_EQ(dev.transact("AT\r"), "AT\r" + OK);
}

// ---- nobody has the device open ------------------------------------------------------------

TEST_F(ModemSim, QuickOpensAllSeen_NoBusyLoopWhileClosed) {
    start("when AT ok\n");
    for (int i = 0; i < 20; ++i) {
        // The temporary opens the device and close ends it at once with nothing sent, so the
        // simulator can learn of it from the open and close alone.
        client(sim->link()).close();
    }
    EXPECT_TRUE(logged(" close ", 20, 2s)) << sim->log();
    // On Linux the master side of a pty keeps reporting a hangup while nobody has the other side
    // open, so a loop that simply waited on it would run flat out. Less than 0.2 s of CPU over 1.5
    // s rules that out.
    const double before = cpu_seconds(sim->pid());
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(cpu_seconds(sim->pid()) - before, 0.2);
    EXPECT_EQ(poll_once(sim->link(), {"AT\r"}).at(0), OK);
}

// ---- the process: readiness, stopping, the command line ------------------------------------

TEST_F(ModemSim, PrintsItsPidOnceReady_SigtermRemovesLinkAndExits0) {
    // The link dangles on purpose: start has to replace it, and the check for /dev/pts/ below
    // shows that it did.
    std::filesystem::create_symlink("/nonexistent", dir / "appvcom1");  // left by an earlier run
    start("when AT ok\n");
    EXPECT_EQ(sim->output(), std::to_string(sim->pid()) + "\n");
    EXPECT_TRUE(std::filesystem::read_symlink(sim->link()).string().starts_with("/dev/pts/"));
    const int status = sim->stop();
    // stop gives a wait status, not an exit code. A process killed by the signal fails WIFEXITED,
    // so this also shows that SIGTERM was handled.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(is_link(sim->link()));
    EXPECT_TRUE(sim->log().ends_with(" stop\n")) << sim->log();
}

// Someone who has since pointed LINK elsewhere keeps it: a stop removes only our own link.
TEST_F(ModemSim, LinkPointedElsewhere_LeftAloneOnStop) {
    start("when AT ok\n");
    const std::string other = dir / "other";
    std::filesystem::create_symlink("/dev/null", other);
    // The rename puts the new link over the old one in a single step, so there is no moment
    // without a link.
    std::filesystem::rename(other, sim->link());
    const int status = sim->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::error_code error;
    // The overload with an error code does not throw: a link that was removed gives an empty path
    // and the reason in the failure message.
    EXPECT_EQ(std::filesystem::read_symlink(sim->link(), error), "/dev/null") << error.message();
}

// Runs modem_sim with `args` in `dir` to its end: the exit status, or -1.
int run_to_end(const temp_dir& dir, const std::vector<std::string>& args,
               std::string* out = nullptr) {
    // The tool runs inside dir, so names such as "dev" and "s.scn" in the arguments mean files
    // there, and its complaints can be read from stderr.txt afterwards.
    std::vector<std::string> argv = {CELL_POLLER_MODEM_SIM};
    argv.insert(argv.end(), args.begin(), args.end());
    child_process p(argv, dir.path(), dir / "stderr.txt");
    // Up to 5 s for the process to end by itself. One that is still running gives -1, as does one
    // ended by a signal, and neither can be mistaken for a real exit status.
    if (!eventually([&] { return !p.alive(); }, 5s)) {
        return -1;
    }
    if (out) {
        *out = p.drain();
    }
    return WIFEXITED(p.exit_status()) ? WEXITSTATUS(p.exit_status()) : -1;
}

TEST_F(ModemSim, Background_ReturnsOnceReadyWithPid_ChildRunsOn) {
    // Made our child when its parent exits, so that its status can be seen.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    write_file(dir / "s.scn", "when AT ok\n");
    std::string out;
    // Status 0 comes from the process that was started, which ends while the simulator goes on in
    // another one. The output holds the number of the latter.
    ASSERT_EQ(run_to_end(dir, {"--background", "--log", "modem.log", "dev", "s.scn"}, &out), 0)
        << read_file(dir / "stderr.txt");
    // The newline shows that the number was printed whole before it is parsed and used as the
    // target of a signal.
    ASSERT_TRUE(out.ends_with("\n")) << out;
    const pid_t pid = std::stoi(out);
    EXPECT_EQ(client(dir / "dev").transact("AT\r"), OK);
    ::kill(pid, SIGTERM);
    int status = -1;
    // Works because the orphaned simulator was handed to this process as subreaper; waitpid would
    // otherwise fail, as it was not started here directly.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(is_link(dir / "dev"));
}

// The link cannot be made in a directory that does not exist. The status is 1, unlike the 2 of the
// command-line cases below, and the empty output keeps a script from reading a process number that
// means nothing.
TEST_F(ModemSim, Background_FailureBeforeReady_ItsStatusAndNoPid) {
    write_file(dir / "s.scn", "when AT ok\n");
    std::string out;
    EXPECT_EQ(run_to_end(dir, {"--background", "missing-dir/dev", "s.scn"}, &out), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(read_file(dir / "stderr.txt").find("missing-dir/dev"), std::string::npos);
}

struct command_line_case {
    const char* name;
    std::vector<std::string> args;
    std::string scenario;  // as s.scn
    int status;
    // A part of the line is enough, so the cases do not depend on its beginning.
    std::string message;  // in the one line on stderr
};

void PrintTo(const command_line_case& c, std::ostream* os) {
    *os << c.name;
}

// Not based on ModemSim: the runs here are expected to end with an error, so there is no simulator
// to start and wait for.
class ModemSimCommandLine : public testing::TestWithParam<command_line_case> {};

TEST_P(ModemSimCommandLine, ExitStatusAndOneLineSayingWhy) {
    const command_line_case& c = GetParam();
    const temp_dir dir;
    write_file(dir / "s.scn", c.scenario);
    // Written for every case and compared at the end, so a run that overwrote or removed a regular
    // file found at LINK would be noticed.
    write_file(dir / "plain", "not a link\n");
    EXPECT_EQ(run_to_end(dir, c.args), c.status);
    const std::string err = read_file(dir / "stderr.txt");
    // Counting line ends makes a second message fail the test, as it does a missing one.
    EXPECT_EQ(count_of(err, "\n"), 1U) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(read_file(dir / "plain"), "not a link\n");
}

const std::vector<std::string> LINK_AND_SCENARIO = {"dev", "s.scn"};

INSTANTIATE_TEST_SUITE_P(
    Errors, ModemSimCommandLine,
    testing::Values(
        command_line_case{"NoArguments", {}, "", 2, "expected LINK and SCENARIO"},
        command_line_case{"OneArgument", {"dev"}, "", 2, "expected LINK and SCENARIO"},
        command_line_case{
            "UnknownOption", {"--bogus", "dev", "s.scn"}, "", 2, "unknown option --bogus"},
        command_line_case{"LogWithoutFile", {"--log"}, "", 2, "--log needs a file name"},
        command_line_case{"LogUnwritable",
                          {"--log", "no/dir/x.log", "dev", "s.scn"},
                          "when AT ok\n",
                          2,
                          "cannot open log no/dir/x.log"},
        command_line_case{
            "MissingScenario", {"dev", "missing.scn"}, "", 2, "cannot read scenario missing.scn"},
        command_line_case{"RegularFileAtLink",
                          {"plain", "s.scn"},
                          "when AT ok\n",
                          2,
                          "plain exists and is not a symbolic link"},
        command_line_case{"UnknownKeyword", LINK_AND_SCENARIO, "# fine\nwhen AT ok\nwehn AT+X ok\n",
                          2, "s.scn:3: unknown keyword 'wehn'"},
        command_line_case{"BadNumber", LINK_AND_SCENARIO, "delay 5x\n", 2,
                          "s.scn:1: delay must be a whole number"},
        command_line_case{"UnterminatedChunk", LINK_AND_SCENARIO,
                          "when AT ok\n\nwhen AT+X raw \"\\r\\nopen\n", 2, "s.scn:3: unterminated"},
        command_line_case{"MissingReplyFile", LINK_AND_SCENARIO, "when AT file nope.txt\n", 2,
                          "s.scn:1: cannot read reply file nope.txt"},
        command_line_case{"SplitOutsideReply", LINK_AND_SCENARIO, "when AT split=50 ok\n", 2,
                          "s.scn:1: split offset 50 is not inside the 6-byte reply"},
        command_line_case{"DuplicateRule", LINK_AND_SCENARIO, "when AT ok\nwhen at error\n", 2,
                          "s.scn:2: a rule for this command already exists on line 1"},
        command_line_case{"StarInsideCommand", LINK_AND_SCENARIO, "when AT+C* ok\n", 2,
                          "s.scn:1: '*' stands alone"},
        command_line_case{"AbsentPhaseEndedByOpens", LINK_AND_SCENARIO,
                          "phase a opens=1\nphase b opens=2\n  absent\n", 2,
                          "s.scn:2: phase 'b' is absent"},
        command_line_case{"EndlessPhaseBeforeOthers", LINK_AND_SCENARIO, "phase a\nphase b ms=10\n",
                          2, "s.scn:1: phase 'a' has no length"},
        command_line_case{"RepeatWithEndlessLastPhase", LINK_AND_SCENARIO,
                          "repeat on\nphase a opens=1\nphase b\n", 2, "'repeat on' needs phases"},
        command_line_case{"TerminalInsidePhase", LINK_AND_SCENARIO,
                          "phase a ms=10\nterminal cooked\n", 2,
                          "s.scn:2: 'terminal' applies to the whole scenario"},
        command_line_case{"TerminalWord", LINK_AND_SCENARIO, "terminal canonical\n", 2,
                          "s.scn:1: 'terminal' takes 'cooked' or 'raw'"},
        command_line_case{"StepOutsidePhase", LINK_AND_SCENARIO, "step AT ok\n", 2,
                          "s.scn:1: 'step' belongs inside a phase"},
        command_line_case{"GapsAndSplitsDisagree", LINK_AND_SCENARIO,
                          "when AT split=2,4 gap=1,2,3 reply ABCDEF\n", 2,
                          "s.scn:1: gap= takes one pause, or one per split offset (2)"},
        command_line_case{"HangupOptionOnHangup", LINK_AND_SCENARIO, "when AT hangup=5 hangup 10\n",
                          2, "s.scn:1: hangup= does not go with the hangup action"},
        command_line_case{"QuotedStar", LINK_AND_SCENARIO, "when \"*\" ok\n", 2,
                          "s.scn:1: a quoted command must hold more than blanks"},
        command_line_case{"UrcWithoutTime", LINK_AND_SCENARIO, "urc \"x\"\n", 2,
                          "s.scn:1: 'urc' starts with every=MS or at=MS"}),
    test_support::by_case_name{});

TEST(ModemSimTool, ShippedScenariosPassCheck) {
    const temp_dir dir;
    std::size_t checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CELL_POLLER_SCENARIO_DIR)) {
        std::string out;
        // The process runs in dir, not here, so the scenario directory has to be an absolute path
        // to be found.
        EXPECT_EQ(run_to_end(dir, {"--check", "dev", entry.path()}, &out), 0)
            << entry.path() << ": " << read_file(dir / "stderr.txt");
        EXPECT_TRUE(out.starts_with(entry.path().string() + ": ok, ")) << out;
        ++checked;
    }
    // Without a count, an empty directory would pass with nothing checked.
    EXPECT_GE(checked, 1U);
}

TEST(ModemSimTool, HelpIsASynopsisPointingAtTheManPage) {
    const temp_dir dir;
    std::string out;
    // Help that was asked for is no error: status 0, and the text on standard output, where out is
    // taken from.
    EXPECT_EQ(run_to_end(dir, {"--help"}, &out), 0);
    EXPECT_TRUE(out.starts_with("usage: modem_sim ")) << out;
    EXPECT_NE(out.find("modem_sim(1)"), std::string::npos) << out;
}

}  // namespace
