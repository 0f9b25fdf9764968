// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// How the tools write bytes as text: the log's C escapes and the scenario's quoted chunks.
#include "escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

// bytes is a std::string so that a row can hold a NUL: with the s suffix, "a\0b" keeps its three
// bytes. c_escaped has no surrounding quotes, quoted includes them. The spellings also part on a
// quote, bare in one and backslashed in the other, and on a tab, \t against \x09.
struct escaped_case {
    std::string bytes;
    std::string c_escaped;
    std::string quoted;
};

// Each byte class once: printable (a space and a quote too), the named escapes, the rest.
const escaped_case ESCAPED[] = {
    {"", "", R"("")"},
    {"AT^HCSQ?\r", R"(AT^HCSQ?\r)", R"("AT^HCSQ?\r")"},
    {"\r\nOK\r\n", R"(\r\nOK\r\n)", R"("\r\nOK\r\n")"},
    {"a \"q\" ~", R"(a "q" ~)", R"("a \"q\" ~")"},
    {"\\", R"(\\)", R"("\\")"},
    {"\t", R"(\t)", R"("\x09")"},
    {"\x01\x1f\x7f\x80\xff"s, R"(\x01\x1f\x7f\x80\xff)", R"("\x01\x1f\x7f\x80\xff")"},
    {"a\0b"s, R"(a\x00b)", R"("a\x00b")"},
};

TEST(Escape, BytesAsTheLogAndTheScenarioWriteThem) {
    for (const escaped_case& c : ESCAPED) {
        SCOPED_TRACE(c.c_escaped);
        EXPECT_EQ(escape::c_escape(c.bytes), c.c_escaped);
        EXPECT_EQ(escape::quote_chunk(c.bytes), c.quoted);
    }
}

TEST(Escape, EveryByteReadsBackAsItWasQuoted) {
    std::string all;
    // The counter is an int because an eight-bit one could not reach 256 and end the loop.
    for (int c = 0; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    // The tail shows that reading stops at the closing quote and moves rest up to what follows.
    // rest only views quoted, which has to outlive it.
    const std::string quoted = escape::quote_chunk(all) + " after";
    std::string_view rest = quoted;
    std::string error;
    EXPECT_EQ(escape::unquote_chunk(rest, error), all) << error;
    EXPECT_EQ(rest, " after");
}

TEST(Escape, UpperCaseHexDigitsAreRead) {
    std::string_view rest = R"("\xAb\xFF")";
    std::string error;
    EXPECT_EQ(escape::unquote_chunk(rest, error), "\xab\xff"s) << error;
    EXPECT_TRUE(rest.empty());
}

TEST(Escape, ChunksThatCannotBeReadSayWhy) {
    const struct {
        std::string_view text;
        std::string_view error;
    } cases[] = {
        {R"("ab)", R"(unterminated "quoted" chunk)"}, {R"("ab\)", R"(unterminated "quoted" chunk)"},
        {R"("\x4")", R"(\x needs two hex digits)"},   {R"("\xg0")", R"(\x needs two hex digits)"},
        {R"("\t")", R"(unknown escape \t)"},
    };
    // In the second row the backslash takes the closing quote with it, leaving the chunk open. \t
    // is refused here although c_escape writes it.
    for (const auto& c : cases) {
        std::string_view rest = c.text;
        std::string error;
        EXPECT_EQ(escape::unquote_chunk(rest, error), std::nullopt) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace
