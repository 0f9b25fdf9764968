// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Publishes one cycle: the debug trace on stdout and the XML report file that
// another component of the device reads. The report's format is described in
// docs/report-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cell_info.h"

// Permission bits of a newly created report, less the umask.
inline constexpr unsigned REPORT_FILE_MODE = 0600;
// The report is written here first and renamed over REPORT_PATH.
inline constexpr std::string_view REPORT_TEMP_SUFFIX = ".tmp";

// Ten "%s" for the values, in record order, and "%d" for the cycle counter.
inline constexpr char REPORT_TEMPLATE[] =
    "<?xml version=\"1.0\"?>\r\n<config>\r\n<lac>%s</lac>\r\n<cell_id>%s</cell_id>\r\n"
    "<band>%s</band>\r\n<earfcn1>%s</earfcn1>\r\n<freq1>%s</freq1>\r\n"
    "<bandwidth1>%s</bandwidth1>\r\n<earfcn2>%s</earfcn2>\r\n<freq2>%s</freq2>\r\n"
    "<bandwidth2>%s</bandwidth2>\r\n<rssi>%s</rssi>\r\n<cnt>%d</cnt>\r\n</config>";

// "&" "<" ">" become entities of at most five characters; every other byte
// stays one byte ("?" for those an XML document without encoding cannot carry).
inline constexpr std::size_t ESCAPED_FIELD_SIZE = (FIELD_SIZE - 1) * 5 + 1;
// Fixed text of the template without its conversions.
// NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): 10 * 2 is a constant
inline constexpr std::size_t REPORT_FIXED_CHARS = sizeof REPORT_TEMPLATE - 1 - 10 * 2 - 2;
// The longest document: every value escaped at full length, the longest counter.
inline constexpr std::size_t REPORT_MAX_SIZE =
    REPORT_FIXED_CHARS + 10 * (ESCAPED_FIELD_SIZE - 1) + 11;

// Formats the report document into `out` (NUL-terminated) and returns its
// length, or 0 when `size` cannot hold it. Values are escaped so that the
// document is well-formed XML 1.0 whatever the modem sent; plain ASCII values
// without "&<>" are written byte for byte.
std::size_t format_report(const cell_info& info, std::int32_t count, char* out, std::size_t size);

// Formats the report into reg_buf and replaces the file at `path` with it
// atomically: a reader finds the previous document or the new one, never a
// part. A new file gets REPORT_FILE_MODE less the umask; an existing one keeps
// its permission bits, and its owner where the process may set it. Any
// failure leaves the previous report untouched and is not reported.
void write_report(const cell_info& info, std::int32_t count, const char* path);

// Prints the cycle's values unchanged on stdout: an empty line, then five.
void print_trace(const cell_info& info);
