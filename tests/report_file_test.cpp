// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// A report that exists keeps its permission bits and its owner when the new
// document replaces it: whoever set them up for the report's reader relies
// on them. And the limits of the space the report is made in.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "report.h"
#include "test_support.h"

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
    [](const testing::TestParamInfo<existing_case>& p) { return std::string(p.param.name); });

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

// The document needs its length and one byte for the terminator.
TEST(FormatReport, BufferOfDocumentLengthOnly_ReturnsZero) {
    std::array<char, 251> out{};
    EXPECT_EQ(format_report(cell_info{}, 7, std::span(out).first(250)), 0U);
    EXPECT_EQ(format_report(cell_info{}, 7, out), 250U);
    EXPECT_EQ(std::string(out.data()), test_support::golden("empty_7.xml"));
}

}  // namespace
