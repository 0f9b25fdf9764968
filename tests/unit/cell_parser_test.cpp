// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Extraction of the ten values from the three replies.
#include "cell_parser.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "case_name.h"
#include "files.h"

namespace {

using test_support::golden;
using values = std::array<std::string, FIELD_COUNT>;

// The worked example's three replies.
const std::string REG_OK = golden("worked_reg.txt");
const std::string FREQ_OK = golden("worked_freq.txt");
const std::string SIGNAL_OK = golden("worked_signal.txt");

// The record's fields in report order, as strings.
values fields(const cell_info& info) {
    values out;
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        // Reads up to the first NUL, so bytes behind a field's terminator do not count in a
        // comparison.
        out[i] = (info.*CELL_FIELDS[i].member).data();
    }
    return out;
}

// The worked example's values as its report shows them; none needs escaping.
values worked_values() {
    const std::string doc = golden("worked_example_41.xml");
    values out;
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        // Both angle brackets are part of the search, so a name that begins a longer one cannot
        // match it. The value runs from there to the next "</".
        const std::string start = std::string("<") + CELL_FIELDS[i].name + ">";
        const std::size_t from = doc.find(start) + start.size();
        out[i] = doc.substr(from, doc.find("</", from) - from);
    }
    return out;
}

struct reply_case {
    const char* name;
    std::string reg;
    std::string freq;
    std::string signal;
    values want;  // in report order
};

// Constants at namespace scope are initialised from top to bottom within a file. The golden
// replies, WORKED and SPAN_PREFIX therefore have to stay above CASES and REASONS, which are built
// from them.
const values WORKED = worked_values();
const std::string SPAN_PREFIX = "^HCSQ: \"LTE\",45,";

// Replaces some of the worked example's values, for cases that touch one reply.
values worked_but(std::size_t first, values replaced, std::size_t count) {
    // count is needed because an empty string is itself a replacement: the unused rest of replaced
    // is empty too and must not wipe out worked values. worked_but(9, {""}, 1) clears the last
    // field alone. first + count may not exceed FIELD_COUNT.
    values want = WORKED;
    for (std::size_t i = 0; i < count; ++i) {
        want[first + i] = replaced[i];
    }
    return want;
}

const values NONE = {};

// googletest finds this overload through the type's namespace and prints the row's name instead of
// a dump of its bytes.
void PrintTo(const reply_case& c, std::ostream* os) {
    *os << c.name;
}

class ParseResponses : public testing::TestWithParam<reply_case> {};

TEST_P(ParseResponses, YieldsExpectedFields) {
    const reply_case& c = GetParam();
    cell_info info{};
    // Stale values must not survive into the next cycle's record.
    info.lac.fill('X');
    // fill overwrites the terminators as well, so the parser has to write both text and NUL anew,
    // even for a field it leaves empty.
    info.rssi.fill('Y');
    parse_responses(c.reg.c_str(), c.freq.c_str(), c.signal.c_str(), info);
    EXPECT_EQ(fields(info), c.want);

    // The extraction that notes its reasons yields the same record, and gives
    // a reason exactly for the fields it leaves empty.
    cell_info noted{};
    // This second run starts from a zeroed record, so it checks the agreement of the two overloads
    // and leaves stale values to the run above.
    field_notes notes;
    parse_responses(c.reg.c_str(), c.freq.c_str(), c.signal.c_str(), noted, notes);
    EXPECT_EQ(fields(noted), c.want);
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        EXPECT_EQ(notes.reason[i] == empty_reason::none, !c.want[i].empty()) << CELL_FIELDS[i].name;
    }
}

// The filler has no comma, quote, CR or LF, so it lengthens a line without adding a separator.
std::string pad(std::size_t n) {
    return std::string(n, 'x');
}

// A signal line whose tag-to-CR span is exactly `span` characters.
std::string signal_line_of_span(std::size_t span) {
    // SPAN_PREFIX is 16 characters and the closing comma one more, so a span of 80 takes 63 of
    // filler: 16 + 63 + 1. A span below 17 would wrap the unsigned subtraction.
    return "\r\n" + SPAN_PREFIX + pad(span - SPAN_PREFIX.size() - 1) + ",\r\n\r\nOK\r\n";
}

// A reply's first tag counts, and a CR LF pair must follow it. For the signal line that pair may
// come at most 80 characters after the tag's start: the lone LF row reaches 18 + 1 + 80 = 99 and
// fails. Separators, however, are counted on past the line end, which is how "3\r\n4" becomes one
// value. Field 2 starts after the second comma and each later frequency field one comma further
// on, ending at the next comma. Only the last, field 8, ends at a CR, hence "10,5". With seven
// commas field 7 has no end and field 8 no start.
const reply_case CASES[] = {
    {"WorkedExample", REG_OK, FREQ_OK, SIGNAL_OK, WORKED},
    {"AllEmpty_NothingAndNoRssiConversion", "", "", "", NONE},
    {"TagWithoutBlank_NoRegistration", "\r\n+CGREG:2,1,\"1A2B\",\"0C3D4E5F\",7\r\n", FREQ_OK,
     SIGNAL_OK, worked_but(0, {"", ""}, 2)},
    {"CommandEchoIsNoSignalTag", REG_OK, FREQ_OK, "AT^HCSQ?\r\r\n\"LTE\",45,38\r\n",
     worked_but(9, {""}, 1)},
    {"TagIsCaseSensitive", REG_OK, "\r\n^hfreqinfo: 1,6,3,12,18,20,52,17,10\r\n", SIGNAL_OK,
     worked_but(2, {"", "", "", "", "", "", ""}, 7)},
    {"LfAloneIsNoLineEnd", "\r\n+CGREG: 2,1,\"1A2B\",\"0C3D4E5F\",7\n\nOK\n", FREQ_OK, SIGNAL_OK,
     worked_but(0, {"", ""}, 2)},
    {"CrAloneIsNoLineEnd", REG_OK, "\r\n^HFREQINFO: 1,6,3,12,18,20,52,17,10\r\rOK\r", SIGNAL_OK,
     worked_but(2, {"", "", "", "", "", "", ""}, 7)},
    {"LineEndFarAfterLoneLf_GateFails", REG_OK, FREQ_OK,
     "\r\n^HCSQ: \"LTE\",45,38\n" + pad(80) + "\r\n", worked_but(9, {""}, 1)},
    {"SpanOf80_Read", REG_OK, FREQ_OK, signal_line_of_span(80), worked_but(9, {"-76"}, 1)},
    {"SpanOf81_NotRead", REG_OK, FREQ_OK, signal_line_of_span(81), worked_but(9, {""}, 1)},
    {"FirstTagFailsGate_SecondNotRead", REG_OK, FREQ_OK,
     "\r\n^HCSQ: \"LTE\",45," + pad(90) + "\r\n^HCSQ: \"LTE\",50,1\r\n", worked_but(9, {""}, 1)},
    {"EachParserReadsOnlyItsReply", SIGNAL_OK, SIGNAL_OK, REG_OK, NONE},
    {"NoQuoteInReply", "\r\n+CGREG: 0,1\r\n\r\nOK\r\n", FREQ_OK, SIGNAL_OK,
     worked_but(0, {"", ""}, 2)},
    {"TwoQuotesOnly_LacOnly", "\r\n+CGREG: 2,1,\"1A2B\"\r\n\r\nOK\r\n", FREQ_OK, SIGNAL_OK,
     worked_but(0, {"1A2B", ""}, 2)},
    {"EmptyLac", "\r\n+CGREG: 2,1,\"\",\"0C3D4E5F\",7\r\n\r\nOK\r\n", FREQ_OK, SIGNAL_OK,
     worked_but(0, {"", "0C3D4E5F"}, 2)},
    {"QuotesFromLaterLine", "\r\n+CGREG: 2,1\r\n+XX: \"AB\",\"CD\"\r\n", FREQ_OK, SIGNAL_OK,
     worked_but(0, {"AB", "CD"}, 2)},
    {"SevenCommas", REG_OK, "\r\n^HFREQINFO: 1,6,3,12,18,20,52,17\r\n\r\nOK\r\n", SIGNAL_OK,
     worked_but(2, {"3", "12", "18", "20", "52", "", ""}, 7)},
    {"TenItems_LastKeepsComma", REG_OK, "\r\n^HFREQINFO: 1,6,3,12,18,20,52,17,10,5\r\n\r\nOK\r\n",
     SIGNAL_OK, worked_but(8, {"10,5"}, 1)},
    {"AdjacentCommas_EmptyBand", REG_OK, "\r\n^HFREQINFO: 1,6,,12,18,20,52,17,10\r\n\r\nOK\r\n",
     SIGNAL_OK, worked_but(2, {""}, 1)},
    {"BlanksKept", REG_OK, "\r\n^HFREQINFO: 1, 6, 3, 12\r\n\r\nOK\r\n", SIGNAL_OK,
     worked_but(2, {" 3", "", "", "", "", "", ""}, 7)},
    {"CommasFromLaterLines_ValueSpansLineEnd", REG_OK, "\r\n^HFREQINFO: 1,6,3\r\n4,5,6,7,8,9\r\n",
     SIGNAL_OK, worked_but(2, {"3\r\n4", "5", "6", "7", "8", "", ""}, 7)},
    {"LongValue_CutTo19", "\r\n+CGREG: 2,1,\"0123456789ABCDEFGHIJKL\",\"5F\"\r\n", FREQ_OK,
     SIGNAL_OK, worked_but(0, {"0123456789ABCDEFGHI", "5F"}, 2)},
    {"Value19_Kept", "\r\n+CGREG: 2,1,\"0123456789ABCDEFGHI\",\"5F\"\r\n", FREQ_OK, SIGNAL_OK,
     worked_but(0, {"0123456789ABCDEFGHI", "5F"}, 2)},
    {"Value20_CutTo19", "\r\n+CGREG: 2,1,\"0123456789ABCDEFGHIJ\",\"5F\"\r\n", FREQ_OK, SIGNAL_OK,
     worked_but(0, {"0123456789ABCDEFGHI", "5F"}, 2)},
    {"RssiSingleComma_EndsAtCr", REG_OK, FREQ_OK, "\r\n^HCSQ: \"LTE\",52\r\n\r\nOK\r\n",
     worked_but(9, {"-69"}, 1)},
    {"RssiEndsAtLaterComma", REG_OK, FREQ_OK, "\r\n^HCSQ: \"LTE\",52\r\nX,1\r\n",
     worked_but(9, {"-69"}, 1)},
    {"RssiEmptyBeforeCr_NotConverted", REG_OK, FREQ_OK, "\r\n^HCSQ: \"LTE\",\r\n\r\nOK\r\n",
     worked_but(9, {""}, 1)},
    {"RssiAdjacentCommas_NotConverted", REG_OK, FREQ_OK,
     "\r\n^HCSQ: \"LTE\",,38,12,22\r\n\r\nOK\r\n", worked_but(9, {""}, 1)},
    {"RssiNoComma", REG_OK, FREQ_OK, "\r\n^HCSQ: \"NOSERVICE\"\r\n\r\nOK\r\n",
     worked_but(9, {""}, 1)},
    {"RssiUnknown255_Empty", REG_OK, FREQ_OK, "\r\n^HCSQ: \"LTE\",255,255,255,255\r\n\r\nOK\r\n",
     worked_but(9, {""}, 1)},
    {"NoCrLfAfterTag", "\r\n+CGREG: 2,1,\"1A2B\",\"0C3D4E5F\",7", FREQ_OK, SIGNAL_OK,
     worked_but(0, {"", ""}, 2)},
};

INSTANTIATE_TEST_SUITE_P(Replies, ParseResponses, testing::ValuesIn(CASES),
                         test_support::by_case_name{});

// Why a field is empty, one row for each rule of the extraction that can
// leave it so.
struct reason_case {
    const char* name;
    std::string reg;
    std::string freq;
    std::string signal;
    std::size_t field;  // in CELL_FIELDS
    empty_reason want;
    std::size_t span;  // line_too_long only
};

void PrintTo(const reason_case& c, std::ostream* os) {
    *os << c.name;
}

class EmptyReasons : public testing::TestWithParam<reason_case> {};

TEST_P(EmptyReasons, NamesTheRuleThatLeftTheFieldEmpty) {
    const reason_case& c = GetParam();
    cell_info info{};
    field_notes notes;
    parse_responses(c.reg.c_str(), c.freq.c_str(), c.signal.c_str(), info, notes);
    EXPECT_STREQ((info.*CELL_FIELDS[c.field].member).data(), "");
    EXPECT_EQ(static_cast<int>(notes.reason[c.field]), static_cast<int>(c.want));
    // The span is compared for this reason only; the 0 in the other rows is a filler.
    if (c.want == empty_reason::line_too_long) {
        EXPECT_EQ(notes.line_span[c.field], c.span);
    }
}

// Positions in CELL_FIELDS, which have to follow any reordering of that table. The size_t base
// lets them initialise reason_case::field without a conversion that narrows.
enum : std::size_t {
    LAC = 0,
    CELL_ID = 1,
    BAND = 2,
    BANDWIDTH1 = 5,
    EARFCN2 = 6,
    BANDWIDTH2 = 8,
    RSSI = 9
};

// Several rows differ only in how far the search gets. With the five commas of the one-carrier
// reply, BANDWIDTH1 starts after the fifth but finds no sixth to end it, giving no_end, while
// EARFCN2 would start after the sixth, giving too_few_starts. In the NoCrAfterLastValue and
// RssiNeitherCommaNorCr rows the CR LF stands before the value: it satisfies the line end rule,
// yet nothing is left behind the value to close it. RssiUnknown is the one row whose value is
// found and then dropped by the conversion.
const reason_case REASONS[] = {
    {"NoReply", "", FREQ_OK, SIGNAL_OK, LAC, empty_reason::no_tag, 0},
    {"TagNotInReply", "\r\nERROR\r\n", FREQ_OK, SIGNAL_OK, CELL_ID, empty_reason::no_tag, 0},
    {"EchoOnly", REG_OK, FREQ_OK, "AT^HCSQ?\r", RSSI, empty_reason::no_tag, 0},
    {"NoCrLfAfterTag", "\r\n+CGREG: 2,1,\"1A2B\",\"0C3D4E5F\",7\n", FREQ_OK, SIGNAL_OK, LAC,
     empty_reason::no_line_end, 0},
    {"TaggedLineOf81", REG_OK, FREQ_OK, signal_line_of_span(81), RSSI, empty_reason::line_too_long,
     81},
    {"FewerQuotesThanN", "\r\n+CGREG: 2,1,\"1A2B\"\r\n\r\nOK\r\n", FREQ_OK, SIGNAL_OK, CELL_ID,
     empty_reason::too_few_starts, 0},
    {"OneCarrier_FewerCommasThanN", REG_OK, "\r\n^HFREQINFO: 1,6,3,1300,18150,20\r\n\r\nOK\r\n",
     SIGNAL_OK, EARFCN2, empty_reason::too_few_starts, 0},
    {"OneCarrier_NoCommaAfterValue", REG_OK, "\r\n^HFREQINFO: 1,6,3,1300,18150,20\r\n\r\nOK\r\n",
     SIGNAL_OK, BANDWIDTH1, empty_reason::no_end, 0},
    {"NoCrAfterLastValue", REG_OK, "\r\n^HFREQINFO: 1\r\n,,,,,,,,10", SIGNAL_OK, BANDWIDTH2,
     empty_reason::no_end, 0},
    {"RssiNeitherCommaNorCr", REG_OK, FREQ_OK, "\r\n^HCSQ: \"LTE\"\r\n,45", RSSI,
     empty_reason::no_end, 0},
    {"AdjacentQuotes", "\r\n+CGREG: 2,1,\"\",\"0C3D4E5F\",7\r\n", FREQ_OK, SIGNAL_OK, LAC,
     empty_reason::nothing_between, 0},
    {"AdjacentCommas", REG_OK, "\r\n^HFREQINFO: 1,6,,12,18,20,52,17,10\r\n", SIGNAL_OK, BAND,
     empty_reason::nothing_between, 0},
    {"RssiCommaThenCr", REG_OK, FREQ_OK, "\r\n^HCSQ: \"LTE\",\r\n\r\nOK\r\n", RSSI,
     empty_reason::nothing_between, 0},
    {"RssiUnknown", REG_OK, FREQ_OK, "\r\n^HCSQ: \"LTE\",255,38\r\n", RSSI,
     empty_reason::signal_unknown, 0},
};

INSTANTIATE_TEST_SUITE_P(Rules, EmptyReasons, testing::ValuesIn(REASONS),
                         test_support::by_case_name{});

TEST(ParseResponses, ValueCutAt19_FieldNeverOverrun) {
    // A value far longer than a field, next to a field: the copy must stop
    // at 19 characters and leave its neighbours alone.
    const std::string reg =
        "\r\n+CGREG: 2,1\r\n\"" + std::string(60, 'L') + "\",\"" + std::string(60, 'C') + "\"\r\n";
    // The quoted values stand on a later line, which keeps the tagged line at 11 characters. The
    // quotes are still counted from there, so the 60 characters of each value reach the copy.
    cell_info info{};
    parse_responses(reg.c_str(), "", "", info);
    EXPECT_EQ(std::string(info.lac.data()), std::string(19, 'L'));
    EXPECT_EQ(info.lac[19], '\0');
    EXPECT_EQ(std::string(info.cell_id.data()), std::string(19, 'C'));
    // The frequency reply is empty, so a character here could only be spill from another field.
    EXPECT_EQ(info.band[0], '\0');
}

TEST(ParseResponses, ReadsNothingPastTerminator) {
    // What stands behind a reply's NUL, such as an older, longer reply, is not
    // part of the text.
    const char reg[] = "\r\n+CGREG: 2,1,\"1A\0\",\"0C3D4E5F\",7\r\n";
    // The array goes on behind the embedded NUL with the closing quote and the CR LF. Before it
    // there is a tag and one opening quote but no line end, so both fields stay empty. A parser
    // that read on would find a cell id.
    cell_info info{};
    parse_responses(reg, "", "", info);
    EXPECT_EQ(std::string(info.lac.data()), "");
    EXPECT_EQ(std::string(info.cell_id.data()), "");
}

TEST(SkipPastNth, CountsOccurrenceAtStartAndAdjacentOnes) {
    constexpr std::string_view text = ",,a,";
    EXPECT_EQ(skip_past_nth(text, 0, ',', 1), 1U);
    EXPECT_EQ(skip_past_nth(text, 0, ',', 2), 2U);
    // The third comma is the last character, at index 3, so the result equals the text's length.
    // That is a valid start with nothing behind it, distinct from npos for a missing occurrence. A
    // count of zero or less returns the starting position unchanged.
    EXPECT_EQ(skip_past_nth(text, 0, ',', 3), 4U);  // the end of the text
    EXPECT_EQ(skip_past_nth(text, 0, ',', 4), std::string_view::npos);
    EXPECT_EQ(skip_past_nth(text, 2, ',', 0), 2U);
    EXPECT_EQ(skip_past_nth(text, 2, ',', -3), 2U);
}

struct rssi_case {
    const char* text;
    const char* want;
};

// The quotes make leading blanks visible in a failure message.
void PrintTo(const rssi_case& c, std::ostream* os) {
    *os << '\'' << c.text << '\'';
}

class ConvertRssi : public testing::TestWithParam<rssi_case> {};

TEST_P(ConvertRssi, GivesDbmText) {
    field_text field{};
    const std::string_view text = GetParam().text;
    // string_view::copy writes no terminator; the zeroed field supplies it, as long as the last
    // byte is left alone. The longest texts below have 19 characters and just fit. convert_rssi
    // then replaces the text in place.
    text.copy(field.data(), FIELD_SIZE - 1);
    convert_rssi(field);
    EXPECT_EQ(std::string(field.data()), GetParam().want) << "from '" << text << "'";
    EXPECT_EQ(field[FIELD_SIZE - 1], '\0');
}

// The result is the number minus 121: 45 gives -76. Blanks and one sign may lead, reading stops at
// the first other character, and a text without digits counts as 0, hence -121 for "ab" and "+-5".
// The unknown value is recognised by number, not spelling, so "0255" and "+255x" also come out
// empty. -2147483527 is the lowest number that does not wrap. The largest 64-bit value has all its
// low 32 bits set, which reads as -1 and gives -122. The last row is within 64 bits, so it is cut
// to 32 bits without being clamped first.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConvertRssi,
    testing::Values(rssi_case{"45", "-76"}, rssi_case{" 45", "-76"}, rssi_case{"+45", "-76"},
                    rssi_case{"45dBm", "-76"}, rssi_case{"\t\n\v\f\r 45", "-76"},
                    rssi_case{"-5", "-126"}, rssi_case{"ab", "-121"}, rssi_case{"0", "-121"},
                    rssi_case{"254", "133"}, rssi_case{"255", ""}, rssi_case{"+255x", ""},
                    rssi_case{"0255", ""}, rssi_case{"256", "135"}, rssi_case{"- 5", "-121"},
                    rssi_case{"+-5", "-121"},
                    // 32-bit limits: the subtraction wraps instead of overflowing.
                    rssi_case{"2147483647", "2147483526"}, rssi_case{"-2147483648", "2147483527"},
                    rssi_case{"-2147483527", "-2147483648"},
                    rssi_case{"4294967296", "-121"},  // low 32 bits of 2^32
                    // 64-bit limits: clamped, then the low 32 bits.
                    rssi_case{"9223372036854775807", "-122"},
                    rssi_case{"9999999999999999999", "-122"},
                    rssi_case{"-999999999999999999", "1486618504"}));

}  // namespace
