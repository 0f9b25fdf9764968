// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Publishes one cycle: the debug trace on stdout and the XML report file that
// another component of the device reads. The report's format is described in
// docs/report-format.md.
#pragma once

#include <limits.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cell_info.h"

// Permission bits of a newly created report, less the umask.
inline constexpr unsigned REPORT_FILE_MODE = 0600;
// The report is written here first and renamed over REPORT_PATH.
inline constexpr std::string_view REPORT_TEMP_SUFFIX = ".tmp";

namespace report_template {

// The document is the declaration and the root's start tag, one element per
// field in CELL_FIELDS order, the counter and the root's end tag; every line
// but the last ends with CR LF.
template <typename Put>
constexpr void pieces(Put put) {
    put("<?xml version=\"1.0\"?>\r\n<config>\r\n");
    for (const cell_field& field : CELL_FIELDS) {
        put("<");
        put(field.name);
        put(">%s</");
        put(field.name);
        put(">\r\n");
    }
    put("<cnt>%d</cnt>\r\n</config>");
}

constexpr std::size_t length() {
    std::size_t n = 0;
    pieces([&n](std::string_view piece) { n += piece.size(); });
    return n;
}

constexpr std::array<char, length() + 1> build() {
    std::array<char, length() + 1> text{};
    std::size_t at = 0;
    pieces([&](std::string_view piece) {
        for (const char c : piece) {
            text[at++] = c;
        }
    });
    return text;
}

}  // namespace report_template

// The document with a "%s" for each value, in CELL_FIELDS order, and "%d"
// for the cycle counter; NUL-terminated.
inline constexpr std::array<char, report_template::length() + 1> REPORT_TEMPLATE =
    report_template::build();

// "&" "<" ">" become entities of at most five characters; every other byte
// stays one byte ("?" for those an XML document without encoding cannot carry).
inline constexpr std::size_t ESCAPED_FIELD_SIZE = (FIELD_SIZE - 1) * 5 + 1;
// Fixed text of the template without its conversions.
inline constexpr std::size_t REPORT_FIXED_CHARS = REPORT_TEMPLATE.size() - 1 - FIELD_COUNT * 2 - 2;
// The longest document: every value escaped at full length, the longest counter.
inline constexpr std::size_t REPORT_MAX_SIZE =
    REPORT_FIXED_CHARS + FIELD_COUNT * (ESCAPED_FIELD_SIZE - 1) + 11;

// Formats the report document into `out` (NUL-terminated) and returns its
// length, or 0 when `out` cannot hold it. Values are escaped so that the
// document is well-formed XML 1.0 whatever the modem sent; plain ASCII values
// without "&<>" are written byte for byte.
std::size_t format_report(const cell_info& info, std::int32_t count, std::span<char> out);

// Formats the report in `space`, which the caller lends for the call (more
// than REPORT_MAX_SIZE bytes hold every document; a document that does not
// fit is not written), and replaces the file at `path` with it atomically: a
// reader finds the previous document or the new one, never a part. It is
// written first under REPORT_TEMP_SUFFIX, or, when that name is held by
// something that cannot be removed, under a unique name beside it (that
// suffix, "." and six letters or digits); a cycle that renames it leaves
// neither behind. A directory at `path`, which no rename replaces, is moved
// aside (move_aside) where this user may, and the report renamed in.
//
// A new file gets REPORT_FILE_MODE less the umask (read once, when the
// process starts). An existing report keeps its permission bits, and its
// owner where the process may set it, only when nobody but this user can have
// made it: it is this user's, with a single link, or its directory is owned
// by root or this user and writable by neither group nor others. Otherwise
// the new report is this user's own, as a new file. When a call that carries
// the owner or mode over fails (but a refused chown in a process that is not
// root), the report is left as it is for this cycle. Any failure leaves the
// previous report untouched and is not reported.
void write_report(const cell_info& info, std::int32_t count, std::span<char> space,
                  const char* path);

// What replacing one file keeps from one cycle to the next: the name of a
// unique temporary file that could not be removed in its cycle, removed
// before the next replacement. Each file replaced has its own, for the life
// of the process.
struct replace_state {
    std::array<char, PATH_MAX> leftover{};
};

// Replaces the file at `path` with `text` exactly as write_report replaces
// the report (the same temporary names, trust rules and failures), but a new
// file gets `new_file_mode` less the umask. Any failure leaves the file as it
// was and is not reported.
void replace_file(std::string_view text, const char* path, unsigned new_file_mode,
                  replace_state& state);

// Prints the cycle's values unchanged on stdout: an empty line, then five.
void print_trace(const cell_info& info);
