// The real daemon, in short-pause builds whose device and report paths are
// relative to the directory it runs in: "appvcom1" and "var/add_param.xml".
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::count_of;
using test_support::eventually;
using test_support::read_file;
using test_support::temp_dir;

// errno 2 is ENOENT. The name is relative and the daemon runs in a fresh directory where nobody
// creates such a file, so the open fails in this way in each cycle.
constexpr const char* OPEN_FAILED = "open(\"appvcom1\", ...) failed. errno=2\n";
// What debug mode prints for a cycle that read nothing: the labels stay and the values between the
// quotes are empty. The leading newline gives the blank line after the failure line.
constexpr const char* EMPTY_TRACE =
    "\nlac='', cell_id=''\nband=''\nearfcn1='', freq1='', bandwidth1=''\n"
    "earfcn2='', freq2='', bandwidth2=''\nrssi=''\n";

class Daemon : public testing::Test {
  protected:
    // Must stay ahead of report and err: members are initialised in order of declaration, and both
    // paths are built from dir.
    temp_dir dir;
    std::string report = dir / "var/add_param.xml";
    std::string err = dir / "stderr.txt";

    void SetUp() override { std::filesystem::create_directory(dir / "var"); }

    // Puts the binary in front of the arguments as argv[0] and runs it inside dir, which is what
    // makes the relative device and report paths land there.
    std::unique_ptr<child_process> start(std::vector<std::string> args,
                                         const char* binary = CELL_POLLER_SHORT) {
        args.insert(args.begin(), binary);
        return std::make_unique<child_process>(args, dir.path(), err);
    }
};

// The counter of the report currently on disk, or -1.
long report_count(const std::string& path) {
    // The match needs the closing tag at the end of the document, so a report cut short gives -1
    // and not a number read from its first half.
    static const std::regex cnt("<cnt>(-?[0-9]+)</cnt>\r\n</config>$");
    std::smatch m;
    const std::string doc = read_file(path);
    return std::regex_search(doc, m, cnt) ? std::stol(m[1]) : -1;
}

TEST_F(Daemon, SilentMode_WritesNothingForAnyOtherCommandLine) {
    const std::vector<std::vector<std::string>> command_lines = {
        {}, {"-D"}, {"-dd"}, {"-d", "-d"}, {"-d", "x"}, {"d"}, {""}, {"--debug"}};
    for (const auto& args : command_lines) {
        // Without this the report of the previous round, with its count of 3 or more, would
        // satisfy the wait below before the new daemon had run a cycle.
        std::filesystem::remove(report);
        auto daemon = start(args);
        // The report proves that cycles ran, each with a failed open that
        // debug mode would have printed.
        ASSERT_TRUE(eventually([&] { return report_count(report) >= 3; }, 5s));
        daemon->drain(100ms);
        daemon->stop();
        EXPECT_EQ(daemon->output(), "") << "args: " << args.size();
        EXPECT_EQ(read_file(err), "");
    }
}

TEST_F(Daemon, DebugMode_MissingDevice_RetriedEveryCycleWithoutSuspension) {
    auto daemon = start({"-d"});
    const std::string block = std::string(OPEN_FAILED) + EMPTY_TRACE;
    ASSERT_TRUE(daemon->wait_for_output(
        [&](const std::string& out) { return count_of(out, block) >= 5; }, 5s))
        << daemon->output();
    daemon->stop();
    // Nothing but the failure line and the empty trace, cycle after cycle.
    const std::string& out = daemon->output();
    // The daemon may be stopped halfway through a block, so the tail is cut off. With a block of
    // 100 bytes and 530 bytes of output, whole is 500 and 5 blocks must fill it, which leaves no
    // room for other text between them.
    const std::size_t whole = out.size() / block.size() * block.size();
    EXPECT_EQ(count_of(out.substr(0, whole), block), whole / block.size());
    EXPECT_EQ(out.find("suspended"), std::string::npos);
    EXPECT_EQ(read_file(err), "");
}

TEST_F(Daemon, DefaultDevicePath_OpenFailureLineNamesIt) {
    // With the device present the open could succeed or fail with another errno, and the expected
    // text would not appear.
    if (std::filesystem::exists("/dev/appvcom1")) {
        GTEST_SKIP() << "this machine has the device";
    }
    auto daemon = start({"-d"}, CELL_POLLER_DEFAULT_DEVICE);
    ASSERT_TRUE(daemon->wait_for_output(
        [](const std::string& out) { return count_of(out, "rssi=''\n") >= 1; }, 5s));
    EXPECT_TRUE(daemon->output().starts_with(
        "open(\"/dev/appvcom1\", ...) failed. errno=2\n\nlac='', cell_id=''\n"))
        << daemon->output();
}

TEST_F(Daemon, MissingReportDirectory_SkippedThenCounterMovedOn) {
    // Undoes what SetUp made, so that the daemon starts with nowhere to put its report.
    std::filesystem::remove(dir / "var");
    auto daemon = start({"-d"});
    ASSERT_TRUE(daemon->wait_for_output(
        [](const std::string& out) { return count_of(out, "rssi=''\n") >= 20; }, 5s));
    // The daemon must not create the directory by itself.
    EXPECT_FALSE(std::filesystem::exists(dir / "var"));
    std::filesystem::create_directory(dir / "var");
    // At least 20 cycles have printed their trace by now. A counter moved on by written reports
    // alone would start afresh here and fail the check for 20.
    ASSERT_TRUE(eventually([&] { return report_count(report) >= 0; }, 5s));
    // Every cycle counted, also those whose report could not be written.
    EXPECT_GE(report_count(report), 20);
    daemon->stop();
    EXPECT_EQ(read_file(err), "");
}

TEST_F(Daemon, ConcurrentReader_NeverSeesPartialReportAndCounterRises) {
    auto daemon = start({});
    ASSERT_TRUE(eventually([&] { return report_count(report) >= 0; }, 5s));
    // Once a count of 0 or more has been read, one comparison catches two faults: a torn report
    // parses as -1, and an older one carries a smaller count.
    long last = -1;
    long reads = 0;
    std::set<long> seen;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        const long count = report_count(report);
        ++reads;
        ASSERT_GE(count, last) << "a torn or older report after " << reads << " reads";
        seen.insert(count);
        last = count;
    }
    daemon->stop();
    // The loop reads the same report many times over, so distinct counts, not reads, show that the
    // file was being replaced meanwhile.
    EXPECT_GT(seen.size(), 10U) << "the daemon barely rewrote the report";
    // No temporary file is left beside the report once the daemon is gone.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "var")) {
        EXPECT_EQ(entry.path().filename(), "add_param.xml");
    }
}

}  // namespace
