// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Turns the three reply texts of one poll into the cell_info record.
//
// The reading is positional and tolerant: each reply is found by a fixed tag,
// its tagged line must end with CR LF within MAX_LINE_SPAN characters, and
// each value runs between delimiters counted from the tag over the rest of the
// reply, later lines included. A value that is not found stays empty; the
// daemon reports nothing, and the probe can ask for the rule that left each
// empty value so. Values longer than FIELD_SIZE - 1 characters are cut to fit.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "cell_info.h"

// Most characters from a tag's first character up to the CR of its line end.
inline constexpr std::size_t MAX_LINE_SPAN = 80;
// Subtracted from the signal-quality number to give rssi in dBm (an RSSI but
// in NR, whose first number is an RSRP step).
inline constexpr int RSSI_OFFSET = 121;
// The modem's "unknown or undetectable" signal-quality value; rssi stays empty.
inline constexpr long long RSSI_UNKNOWN = 255;

inline constexpr std::string_view REGISTRATION_TAG = "+CGREG: ";
inline constexpr std::string_view FREQUENCY_TAG = "^HFREQINFO:";
inline constexpr std::string_view SIGNAL_TAG = "^HCSQ:";

// Clears every field of `info`, then fills it from the three replies. Each
// argument is a NUL-terminated text, read only up to its terminator. Keeps no
// state between calls.
void parse_responses(const char* reg, const char* freq, const char* signal, cell_info& info);

// Why the extraction left a field empty: the rule that stopped it.
enum class empty_reason : unsigned char {
    none,             // the field has a value
    no_tag,           // the reply does not hold the tag (an empty reply included)
    no_line_end,      // no CR LF at or after the tag
    line_too_long,    // more than MAX_LINE_SPAN characters from the tag to that CR
    too_few_starts,   // fewer than n of the start delimiter after the tag
    no_end,           // no end delimiter at or after the value's start
    nothing_between,  // the end delimiter follows the start delimiter at once
    signal_unknown,   // rssi: the number RSSI_UNKNOWN
};

// One field's extraction rule: the tag it is found by, the start delimiter
// and its count from the tag, the end delimiter. rssi ends at a comma or,
// when no comma follows anywhere, at the CR.
struct extraction_rule {
    std::string_view tag;
    char start;
    int n;
    char end;
};

// In the order of CELL_FIELDS; the parsers take their delimiters from here.
inline constexpr std::array<extraction_rule, FIELD_COUNT> EXTRACTION_RULES{{
    {REGISTRATION_TAG, '"', 1, '"'},
    {REGISTRATION_TAG, '"', 3, '"'},
    {FREQUENCY_TAG, ',', 2, ','},
    {FREQUENCY_TAG, ',', 3, ','},
    {FREQUENCY_TAG, ',', 4, ','},
    {FREQUENCY_TAG, ',', 5, ','},
    {FREQUENCY_TAG, ',', 6, ','},
    {FREQUENCY_TAG, ',', 7, ','},
    {FREQUENCY_TAG, ',', 8, '\r'},
    {SIGNAL_TAG, ',', 1, ','},
}};

// What an extraction found out about each field, in the order of CELL_FIELDS.
struct field_notes {
    std::array<empty_reason, FIELD_COUNT> reason{};
    // For line_too_long: the characters from the tag to the CR.
    std::array<std::size_t, FIELD_COUNT> line_span{};
};

// parse_responses, also noting why each empty field is empty. The same
// extraction as the daemon's, which notes nothing.
void parse_responses(const char* reg, const char* freq, const char* signal, cell_info& info,
                     field_notes& notes);

// Each fills only its own fields and expects them cleared beforehand.
void parse_registration(std::string_view reply, cell_info& info);    // lac, cell_id
void parse_frequency_info(std::string_view reply, cell_info& info);  // band .. bandwidth2
void parse_signal_quality(std::string_view reply, cell_info& info);  // rssi

// The position just past the n-th occurrence of `ch` in `text` at or after
// `from` (an occurrence at `from` counts), or npos when there are fewer.
// For n <= 0 returns `from` unchanged.
std::size_t skip_past_nth(std::string_view text, std::size_t from, char ch, int n);

// Converts a signal-quality text to rssi in place: reads a leading decimal
// number the way atoi does (leading white space, one sign, digits; 0 when
// there are none), clamped to 64 bits, keeps its low 32 bits and subtracts
// RSSI_OFFSET in 32-bit two's complement. An empty field, and the number
// RSSI_UNKNOWN, leave the field empty.
void convert_rssi(field_text& rssi);
