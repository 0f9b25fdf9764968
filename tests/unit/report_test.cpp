// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The report document, its atomic replacement, and the debug trace.
#include "report.h"

#include "test_config.h"
#if CELL_POLLER_HAVE_LIBXML2
#include <libxml/parser.h>
#endif
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include "case_name.h"
#include "cell_parser.h"
#include "files.h"

namespace {

using test_support::golden;
using test_support::mode_of;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// Goes through the real parser, so tests built on this record fail when parse_responses breaks as
// well as when the report code does.
cell_info worked_example() {
    const std::string reg = golden("worked_reg.txt");
    const std::string freq = golden("worked_freq.txt");
    const std::string signal = golden("worked_signal.txt");
    cell_info info{};
    parse_responses(reg.c_str(), freq.c_str(), signal.c_str(), info);
    return info;
}

// The string takes its length from format_report's return value, not from the terminator, so a
// refused document comes back as an empty string.
std::string format(const cell_info& info, std::int32_t count) {
    std::array<char, REPORT_MAX_SIZE + 1> out{};
    const std::size_t n = format_report(info, count, out);
    return {out.data(), n};
}

// Clearing the whole field first keeps the tail of a longer old value from showing behind a
// shorter new one. It also supplies the terminator, since string_view::copy adds none. Values
// longer than FIELD_SIZE - 1 are cut without notice.
void set(field_text& field, std::string_view value) {
    field.fill('\0');
    value.copy(field.data(), FIELD_SIZE - 1);
}

#if CELL_POLLER_HAVE_LIBXML2
bool well_formed(const std::string& doc) {
    xmlDocPtr parsed =
        xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "report.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const bool ok = parsed != nullptr;
    // xmlFreeDoc accepts null, so a failed parse needs no branch of its own.
    xmlFreeDoc(parsed);
    return ok;
}

// Text of the first element `name` in `doc`, as an XML parser reads it.
std::string parsed_text(const std::string& doc, const char* name) {
    xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "report.xml",
                                     nullptr, XML_PARSE_NONET);
    // Stays in place when the parse fails or no such element exists, so neither can be mistaken
    // for an element that is present but empty, which gives "".
    std::string text = "<unparsed>";
    if (parsed != nullptr) {
        // Looks at the root's direct children only. The line breaks between elements are text
        // nodes in this list, hence the check of the node type.
        for (xmlNodePtr n = xmlDocGetRootElement(parsed)->children; n != nullptr; n = n->next) {
            if (n->type == XML_ELEMENT_NODE &&
                std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0) {
                // The content is an allocated copy with entities already resolved. It has to be
                // copied into text before xmlFree releases it.
                xmlChar* content = xmlNodeGetContent(n);
                text = reinterpret_cast<const char*>(content);
                xmlFree(content);
                break;
            }
        }
    }
    xmlFreeDoc(parsed);
    return text;
}

// A real XML parser accepts the document, and reads rssi and cnt from it.
void expect_parses(const std::string& doc, const char* rssi, const char* cnt) {
    EXPECT_TRUE(well_formed(doc)) << doc;
    // The comparison is with decoded text: a field of ampersands is expected here as plain
    // ampersands, not as "&amp;".
    EXPECT_EQ(parsed_text(doc, "rssi"), rssi);
    EXPECT_EQ(parsed_text(doc, "cnt"), cnt);
}
#else
// Cross builds have no XML parser for the target; the host's run of the same
// tests parses every document.
void expect_parses(const std::string&, const char*, const char*) {}
#endif

TEST(FormatReport, WorkedExample_MatchesGolden) {
    const std::string doc = format(worked_example(), 41);
    EXPECT_EQ(doc, golden("worked_example_41.xml"));
    // ConcurrentReader_AlwaysSeesWholeDocument recognises a whole document by this size, so a
    // change of format has to be carried over there too.
    EXPECT_EQ(doc.size(), 279U);
    expect_parses(doc, "-76", "41");
}

TEST(FormatReport, EmptyRecord_MatchesGolden) {
    const std::string doc = format(cell_info{}, 7);
    EXPECT_EQ(doc, golden("empty_7.xml"));
    EXPECT_EQ(doc.size(), 250U);
    expect_parses(doc, "", "7");
}

TEST(FormatReport, CounterLimits_PlainDecimal) {
    // The lower limit is the longest counter, 11 characters with its sign. The search text and
    // ends_with together pin cnt as the last element, with no line end after the closing tag.
    for (const std::int32_t count : {0, -1, std::numeric_limits<std::int32_t>::max(),
                                     std::numeric_limits<std::int32_t>::min()}) {
        const std::string doc = format(cell_info{}, count);
        EXPECT_NE(doc.find("<cnt>" + std::to_string(count) + "</cnt>\r\n</config>"),
                  std::string::npos)
            << doc;
        EXPECT_TRUE(doc.ends_with("</config>"));
    }
}

struct escape_case {
    const char* name;
    // A std::string rather than a C string, so that a case can give its length explicitly.
    std::string value;
    std::string written;  // between <lac> and </lac>
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// escape_case. Failures then show the case's name instead of the struct's raw bytes.
void PrintTo(const escape_case& c, std::ostream* os) {
    *os << c.name;
}

class EscapeValue : public testing::TestWithParam<escape_case> {};

TEST_P(EscapeValue, DocumentStaysWellFormed) {
    cell_info info = worked_example();
    set(info.lac, GetParam().value);
    const std::string doc = format(info, 3);
    // The pattern runs from the preceding line break into the next element, so a value that
    // spilled over or damaged its neighbour fails here too.
    EXPECT_NE(doc.find("\r\n<lac>" + GetParam().written + "</lac>\r\n<cell_id>0C3D4E5F<"),
              std::string::npos)
        << doc;
    // The other elements are untouched by whatever the value held.
    expect_parses(doc, "-76", "3");
}

// Escaping works byte by byte and does not look for existing entities: "&amp;" becomes
// "&amp;amp;", and the two bytes \xc3\xa9 become two question marks. Tab, CR and LF pass
// unchanged, while 0x01, 0x1b and 0x7f are each replaced by one '?'.
INSTANTIATE_TEST_SUITE_P(
    Values, EscapeValue,
    testing::Values(escape_case{"Plain", "1A2B", "1A2B"},
                    escape_case{"Markup", "</lac><x>&y", "&lt;/lac&gt;&lt;x&gt;&amp;y"},
                    escape_case{"EntityLookalike", "&amp;", "&amp;amp;"},
                    escape_case{"QuotesKept", "\"it's\"", "\"it's\""},
                    escape_case{"TabCrLfKept", "a\tb\r\nc", "a\tb\r\nc"},
                    escape_case{"ControlBytes", std::string("a\x01\x1b\x7f", 4), "a???"},
                    escape_case{"HighBytes", "\x80\xc3\xa9\xff", "????"},
                    escape_case{"AllAmpersands19", std::string(19, '&'),
                                [] {
                                    // Nineteen ampersands of five characters each make 95. The 19
                                    // must fit in FIELD_SIZE - 1, or set would cut the value and
                                    // the case would fail.
                                    std::string s;
                                    for (int i = 0; i < 19; ++i) {
                                        s += "&amp;";
                                    }
                                    return s;
                                }()}),
    test_support::by_case_name{});

// Checks for equality, not just for fitting: REPORT_MAX_SIZE has to be the exact size with every
// field full of ampersands and the longest counter. Adding a field or renaming an element
// therefore means adjusting the constant.
TEST(FormatReport, EveryFieldAtWorstCase_Fits) {
    cell_info info{};
    for (const cell_field& field : CELL_FIELDS) {
        set(info.*field.member, std::string(19, '&'));
    }
    const std::string doc = format(info, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(doc.size(), REPORT_MAX_SIZE);
    expect_parses(doc, std::string(19, '&').c_str(), "-2147483648");
}

// A document that does not fit is reported as length 0, not as a shortened length that a caller
// could take for a valid document.
TEST(FormatReport, BufferTooSmall_ReturnsZero) {
    std::array<char, 100> out{};
    EXPECT_EQ(format_report(worked_example(), 1, out), 0U);
}

class WriteReport : public testing::Test {
  protected:
    // Members are initialised in the order of declaration, and report is built from dir and temp
    // from report, so this order must stay.
    temp_dir dir;
    // Lent to every write, as the cycle lends reg_buf.
    std::array<char, REPORT_MAX_SIZE + 1> space{};
    std::string report = dir / "add_param.xml";
    // The checks that nothing is left behind prove something only while this is the temporary name
    // write_report really uses.
    std::string temp = report + ".tmp";
};

TEST_F(WriteReport, NewFile_GoldenBytesAndMode0600LessUmask) {
    // The umask belongs to the whole process and must be put back for later tests. The checks
    // before that are EXPECT, because a failing ASSERT would return with the changed mask still
    // set.
    const mode_t old_mask = ::umask(0022);
    write_report(worked_example(), 41, space, report.c_str());
    EXPECT_EQ(read_file(report), golden("worked_example_41.xml"));
    EXPECT_EQ(mode_of(report), 0600U);
    // An existing report would pass its mode on to the next one, so the second mask can only be
    // tested with the report gone.
    std::filesystem::remove(report);

    ::umask(0277);
    write_report(cell_info{}, 7, space, report.c_str());
    ::umask(old_mask);
    EXPECT_EQ(read_file(report), golden("empty_7.xml"));
    // 0600 with the bits of 0277 taken away leaves 0400.
    EXPECT_EQ(mode_of(report), 0400U);
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(WriteReport, ExistingFile_ContentReplacedModeKept) {
    // Much longer than the 250 bytes that replace it, so any remainder of the old content would
    // show up in the comparison.
    write_file(report, std::string(5000, 'x'));
    ::chmod(report.c_str(), 0644);
    write_report(cell_info{}, 7, space, report.c_str());
    EXPECT_EQ(read_file(report), golden("empty_7.xml"));
    EXPECT_EQ(mode_of(report), 0644U);
}

TEST_F(WriteReport, SpaceTooSmall_NothingWritten) {
    write_report(worked_example(), 41, space, report.c_str());
    // The empty document with counter 7 is 250 bytes: it needs 251 with its NUL.
    std::array<char, 250> small{};
    write_report(cell_info{}, 7, small, report.c_str());
    EXPECT_EQ(read_file(report), golden("worked_example_41.xml"));
    EXPECT_FALSE(std::filesystem::exists(temp));
    std::array<char, 251> exact{};
    write_report(cell_info{}, 7, exact, report.c_str());
    EXPECT_EQ(read_file(report), golden("empty_7.xml"));
}

TEST_F(WriteReport, MissingDirectory_SkippedThenWrittenWhenItAppears) {
    const std::string nested = dir / "var";
    const std::string path = nested + "/add_param.xml";
    write_report(worked_example(), 1, space, path.c_str());
    // The missing directory is not created by the write, and the failed attempt does not stop a
    // later call from succeeding.
    EXPECT_FALSE(std::filesystem::exists(nested));
    std::filesystem::create_directory(nested);
    write_report(cell_info{}, 7, space, path.c_str());
    EXPECT_EQ(read_file(path), golden("empty_7.xml"));
}

TEST_F(WriteReport, SymlinkAtTempName_NotFollowed) {
    const std::string victim = dir / "victim";
    write_file(victim, "precious");
    std::filesystem::create_symlink(victim, temp);
    write_report(cell_info{}, 7, space, report.c_str());
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(read_file(report), golden("empty_7.xml"));
    // exists follows links and would call a dangling one absent, so the name itself is checked as
    // well.
    EXPECT_FALSE(std::filesystem::is_symlink(temp));
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(WriteReport, LeftoverTempFromKilledRun_Replaced) {
    write_file(temp, "<?xml version=\"1.0\"?>\r\n<con");
    write_report(worked_example(), 41, space, report.c_str());
    EXPECT_EQ(read_file(report), golden("worked_example_41.xml"));
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(WriteReport, FailedWrite_PreviousReportKeptAndTempRemoved) {
    write_report(worked_example(), 41, space, report.c_str());
    // A file size limit below the document's length makes the write fail
    // part-way, as a full disk would.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
    // limit fails with EFBIG instead.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Copying the old limits keeps the hard limit as it was. Only the soft one is lowered, so it
    // can be raised again without privileges.
    rlimit tiny = old;
    // Of the 250 bytes, the first 100 can still be written before the limit stops the rest, which
    // leaves a partial temporary file to clean up.
    tiny.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    write_report(cell_info{}, 7, space, report.c_str());
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(read_file(report), golden("worked_example_41.xml"));
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(WriteReport, ConcurrentReader_AlwaysSeesWholeDocument) {
    const cell_info full = worked_example();
    // The report has to exist before the reader starts, since a read that finds no file would
    // count as a bad one.
    write_report(full, 41, space, report.c_str());
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<long> bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string doc = read_file(report);
            reads.fetch_add(1);
            // Start, end and size are checked together: a mix of the two documents could have a
            // proper start and end, but would be given away by its length.
            const bool whole = doc.starts_with("<?xml version=\"1.0\"?>\r\n<config>\r\n") &&
                               doc.ends_with("</cnt>\r\n</config>") &&
                               (doc.size() == 279 || doc.size() == 251);
            if (!whole) {
                bad.fetch_add(1);
                ADD_FAILURE() << "read " << doc.size() << " bytes: " << doc;
            }
        }
    });
    for (int i = 0; i < 3000; ++i) {
        // 279 and 251 bytes: the worked example at 41, the empty record at 10.
        write_report(i % 2 == 0 ? full : cell_info{}, i % 2 == 0 ? 41 : 10, space, report.c_str());
    }
    done.store(true);
    reader.join();
    // Without at least one read, a count of zero bad ones would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
}

std::string trace_of(const cell_info& info) {
    testing::internal::CaptureStdout();
    print_trace(info);
    // The capture works on the file descriptor, so text still held in stdio's buffer has to be
    // flushed to be part of it.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(PrintTrace, WorkedExample_FiveLinesAfterBlankLine) {
    EXPECT_EQ(trace_of(worked_example()),
              "\n"
              "lac='1A2B', cell_id='0C3D4E5F'\n"
              "band='3'\n"
              "earfcn1='12', freq1='18', bandwidth1='20'\n"
              "earfcn2='52', freq2='17', bandwidth2='10'\n"
              "rssi='-76'\n");
}

TEST(PrintTrace, EmptyRecordAndRawValues) {
    EXPECT_EQ(trace_of(cell_info{}),
              "\nlac='', cell_id=''\nband=''\nearfcn1='', freq1='', bandwidth1=''\n"
              "earfcn2='', freq2='', bandwidth2=''\nrssi=''\n");
    cell_info info{};
    set(info.band, "<&>");
    // The trace shows values as they were extracted: the markup characters that the report would
    // escape appear here unchanged.
    EXPECT_NE(trace_of(info).find("band='<&>'\n"), std::string::npos);
}

}  // namespace
