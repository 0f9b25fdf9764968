// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// A report that exists keeps its permission bits and its owner when the new
// document replaces it, if nobody but the daemon's user can have made it:
// whoever set them up for the report's reader relies on them; a stranger's
// file must not make the report theirs. A temporary name taken by something
// that cannot be removed. And the limits of the space the report is made in.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>

#include "case_name.h"
#include "files.h"
#include "move_aside.h"
#include "report.h"

namespace {

using test_support::mode_of;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

constexpr uid_t FOREIGN_UID = 4321;
constexpr gid_t FOREIGN_GID = 8765;

// The report of cycle 7 with ten empty values.
void write_empty_report(const std::string& path) {
    std::array<char, REPORT_MAX_SIZE + 1> space{};
    write_report(cell_info{}, 7, space, path.c_str());
}

struct existing_case {
    const char* name;
    unsigned mode;
    bool foreign_user;
    bool foreign_group;
};

void PrintTo(const existing_case& c, std::ostream* os) {
    *os << c.name;
}

class ExistingReport : public testing::TestWithParam<existing_case> {
  protected:
    temp_dir dir;
    std::string report = dir / "add_param.xml";
};

TEST_P(ExistingReport, ReplacedKeepingModeAndOwner) {
    const existing_case& c = GetParam();
    const bool foreign = c.foreign_user || c.foreign_group;
    if (foreign && ::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file away";
    }
    write_file(report, "old");
    const uid_t uid = c.foreign_user ? FOREIGN_UID : ::geteuid();
    const gid_t gid = c.foreign_group ? FOREIGN_GID : ::getegid();
    ASSERT_EQ(::chown(report.c_str(), uid, gid), 0);
    // After the owner: a change of owner may clear set-id bits.
    ASSERT_EQ(::chmod(report.c_str(), c.mode), 0);
    ASSERT_EQ(mode_of(report), c.mode);

    write_empty_report(report);

    EXPECT_EQ(read_file(report), test_support::golden("empty_7.xml"));
    struct stat st {};
    ASSERT_EQ(::stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ExistingReport,
    testing::Values(existing_case{"GroupWritable", 0664, false, false},
                    existing_case{"GroupOnly", 0060, false, false},
                    existing_case{"OtherOnly", 0006, false, false},
                    existing_case{"EveryoneWrites", 0666, false, false},
                    existing_case{"NoBits", 0000, false, false},
                    existing_case{"SetIdAndSticky", 07644, false, false},
                    existing_case{"ForeignOwner", 0640, true, true},
                    existing_case{"ForeignGroupOnly_GroupWritable", 0660, false, true},
                    existing_case{"ForeignUserOnly", 0604, true, false},
                    existing_case{"ForeignOwner_SetIdExecutable", 06775, true, true}),
    test_support::by_case_name{});

// A symbolic link at the report's name is no report: the new document
// replaces the link, with a new file's mode, and the link's target is left.
TEST(ReportFile, LinkAtReportPath_ReplacedByFileWithNewFileMode) {
    temp_dir dir;
    const std::string report = dir / "add_param.xml";
    const std::string target = dir / "elsewhere";
    write_file(target, "precious");
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    std::filesystem::create_symlink(target, report);
    const mode_t old_mask = ::umask(0022);
    write_empty_report(report);
    ::umask(old_mask);
    EXPECT_FALSE(std::filesystem::is_symlink(report));
    EXPECT_EQ(read_file(report), test_support::golden("empty_7.xml"));
    EXPECT_EQ(mode_of(report), 0600U);
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_EQ(mode_of(target), 0666U);
}

// The temporary name is the path and ".tmp"; a path that leaves no room for
// that within PATH_MAX is skipped. The sanitizer build sees an overrun.
TEST(ReportFile, PathWithoutRoomForTempName_Skipped) {
    temp_dir dir;
    for (const std::size_t length : {std::size_t{PATH_MAX} - 5, std::size_t{PATH_MAX} - 4}) {
        std::string path = dir / "";
        path.resize(length, 'x');
        write_empty_report(path);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << length;
    }
}

// The mode of a report the daemon makes afresh.
unsigned new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return REPORT_FILE_MODE & ~mask;
}

// A report someone else owns, in a directory of the given owner and mode:
// kept only where nobody but root or the daemon's user can have made it.
struct stranger_case {
    const char* name;
    unsigned directory_mode;
    uid_t directory_uid;
    uid_t report_uid;
    unsigned report_mode;
    bool second_link;  // the report also has another name
    bool kept;
};

void PrintTo(const stranger_case& c, std::ostream* os) {
    *os << c.name;
}

class ReportInDirectory : public testing::TestWithParam<stranger_case> {};

TEST_P(ReportInDirectory, OwnerAndModeKeptOnlyWhereNobodyElseCanHaveMadeIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may make a stranger's file";
    }
    const stranger_case& c = GetParam();
    temp_dir dir;
    const std::string sub = dir / "var";
    const std::string report = sub + "/add_param.xml";
    std::filesystem::create_directory(sub);
    ASSERT_EQ(::chown(sub.c_str(), c.directory_uid, 0), 0);
    ASSERT_EQ(::chmod(sub.c_str(), c.directory_mode), 0);
    write_file(report, "old");
    ASSERT_EQ(::chown(report.c_str(), c.report_uid, FOREIGN_GID), 0);
    ASSERT_EQ(::chmod(report.c_str(), c.report_mode), 0);
    if (c.second_link) {
        ASSERT_EQ(::link(report.c_str(), (dir / "elsewhere").c_str()), 0);
    }

    for (int cycle = 0; cycle < 2; ++cycle) {
        write_empty_report(report);
        EXPECT_EQ(read_file(report), test_support::golden("empty_7.xml"));
        struct stat st {};
        ASSERT_EQ(::stat(report.c_str(), &st), 0);
        const unsigned mode = st.st_mode & 07777;
        if (c.kept) {
            EXPECT_EQ(mode, c.report_mode) << std::oct << mode;
            EXPECT_EQ(st.st_uid, c.report_uid);
            EXPECT_EQ(st.st_gid, FOREIGN_GID);
        } else {
            EXPECT_EQ(mode, new_file_mode()) << std::oct << mode;
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_gid, ::getegid());
        }
    }
    EXPECT_EQ(test_support::mode_of(dir / "elsewhere"), c.second_link ? c.report_mode : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReportInDirectory,
    testing::Values(
        // An integrator's chown and chmod in a directory only root writes.
        stranger_case{"RootOnlyDirectory_Integrators", 0755, 0, FOREIGN_UID, 0640, false, true},
        // The router's /var: sticky, but anyone may create files in it.
        stranger_case{"Sticky1777_Strangers", 01777, 0, FOREIGN_UID, 0666, false, false},
        stranger_case{"WorldWritable0777_Strangers", 0777, 0, FOREIGN_UID, 0644, false, false},
        stranger_case{"GroupWritable0775_Strangers", 0775, 0, FOREIGN_UID, 0640, false, false},
        // Its owner can make files in it.
        stranger_case{"DirectoryOfAnotherUser_Theirs", 0755, FOREIGN_UID, FOREIGN_UID, 0640, false,
                      false},
        // The daemon's own report is its own anywhere.
        stranger_case{"Sticky1777_DaemonsOwn", 01777, 0, 0, 0644, false, true},
        // A second name may be a neighbour's hard link to some other file.
        stranger_case{"Sticky1777_DaemonsOwnWithSecondLink", 01777, 0, 0, 0644, true, false},
        stranger_case{"RootOnlyDirectory_DaemonsOwnWithSecondLink", 0755, 0, 0, 0644, true, true}),
    test_support::by_case_name{});

// The names in a directory.
std::set<std::string> names_in(const std::string& path) {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        out.insert(entry.path().filename());
    }
    return out;
}

// A directory at the temporary name cannot be removed (a non-empty one not
// even by root): each write goes through a unique name beside it, which the
// rename leaves nowhere.
TEST(ReportFile, DirectoryAtTempName_ReportStillReplacedNothingLeft) {
    temp_dir dir;
    const std::string report = dir / "add_param.xml";
    const std::string temp = report + std::string(REPORT_TEMP_SUFFIX);
    std::filesystem::create_directory(temp);
    write_file(temp + "/inside", "x");
    std::array<char, REPORT_MAX_SIZE + 1> space{};
    for (std::int32_t count = 7; count < 10; ++count) {
        write_report(cell_info{}, count, space, report.c_str());
        std::string expected = test_support::golden("empty_7.xml");
        expected.replace(expected.find("<cnt>7<"), 7, "<cnt>" + std::to_string(count) + "<");
        EXPECT_EQ(read_file(report), expected);
        EXPECT_EQ(names_in(dir.path()),
                  (std::set<std::string>{"add_param.xml", "add_param.xml.tmp"}));
    }
    EXPECT_EQ(mode_of(report), new_file_mode());
    EXPECT_EQ(read_file(temp + "/inside"), "x");
}

// A directory at the report's own path, which no rename can replace: moved
// aside once, its content kept under a unique name beside it, and the report
// goes in from the first write on.
TEST(ReportFile, DirectoryAtReportPath_MovedAsideOnceWithItsContent) {
    temp_dir dir;
    const std::string report = dir / "add_param.xml";
    std::filesystem::create_directory(report);
    write_file(report + "/inside", "x");
    std::array<char, REPORT_MAX_SIZE + 1> space{};
    std::string moved;
    for (std::int32_t count = 7; count < 10; ++count) {
        write_report(cell_info{}, count, space, report.c_str());
        std::string expected = test_support::golden("empty_7.xml");
        expected.replace(expected.find("<cnt>7<"), 7, "<cnt>" + std::to_string(count) + "<");
        EXPECT_EQ(read_file(report), expected);
        const auto names = names_in(dir.path());
        ASSERT_EQ(names.size(), 2U);
        const std::string other =
            *names.begin() == "add_param.xml" ? *names.rbegin() : *names.begin();
        if (moved.empty()) {
            moved = other;
        }
        EXPECT_EQ(other, moved) << "moved again";
    }
    const std::string prefix = "add_param.xml" + std::string(MOVED_SUFFIX);
    ASSERT_TRUE(moved.starts_with(prefix)) << moved;
    EXPECT_EQ(moved.size(), prefix.size() + 6) << moved;
    EXPECT_EQ(moved.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", prefix.size()),
              std::string::npos)
        << moved;
    EXPECT_EQ(read_file(dir / (moved + "/inside")), "x");
    EXPECT_EQ(mode_of(report), new_file_mode());
}

// A unique name must fit within PATH_MAX beside the fixed one: a report path
// of PATH_MAX - 12 characters leaves room for it, one of PATH_MAX - 11 does
// not (and is then skipped). Deep directories keep each name within
// NAME_MAX; the sanitizer build sees an overrun.
TEST(ReportFile, DirectoryAtTempName_UniqueNameOnlyWhereItFits) {
    temp_dir dir;
    for (const std::size_t length : {std::size_t{PATH_MAX} - 12, std::size_t{PATH_MAX} - 11}) {
        std::string path = (dir / "") + std::to_string(length);
        std::filesystem::create_directory(path);
        while (length - path.size() > 200) {
            path += "/" + std::string(150, 'd');
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        }
        path += "/";
        path.resize(length, 'r');
        ASSERT_EQ(::mkdir((path + std::string(REPORT_TEMP_SUFFIX)).c_str(), 0700), 0);
        write_empty_report(path);
        EXPECT_EQ(std::filesystem::exists(path), length == PATH_MAX - 12) << length;
        const auto names = names_in(std::filesystem::path(path).parent_path());
        EXPECT_EQ(names.size(), length == PATH_MAX - 12 ? 2U : 1U) << length;
    }
}

// The document needs its length and one byte for the terminator.
TEST(FormatReport, BufferOfDocumentLengthOnly_ReturnsZero) {
    std::array<char, 251> out{};
    EXPECT_EQ(format_report(cell_info{}, 7, std::span(out).first(250)), 0U);
    EXPECT_EQ(format_report(cell_info{}, 7, out), 250U);
    EXPECT_EQ(std::string(out.data()), test_support::golden("empty_7.xml"));
}

}  // namespace
