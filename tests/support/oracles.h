// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// What the daemon must write, to compare with what it wrote: the worked
// example's report with any counter, a report's counter, a reader watching
// the report while the daemon replaces it, and the daemon's trace block of a
// cycle. Each is built from tests/golden, never restated here.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "files.h"

namespace test_support {

// The worked example's report (tests/golden/worked_example_41.xml) with
// counter `count`.
std::string worked_report(long count);

// The report of ten empty values (tests/golden/empty_7.xml) with counter `count`.
std::string empty_report(long count);

// The counter of a whole report document (the last element before
// </config>), or -1 when `doc` is not one.
long report_counter(const std::string& doc);

// The counter of the report at `path`, or -1.
inline long report_count(const std::string& path) {
    return report_counter(read_file(path));
}

// What a reader saw of the report while the daemon replaced it.
struct report_watch {
    std::vector<long> counts;  // each counter once, in the order first read
    long reads = 0;
    std::string fault;  // the first read that was not the worked example's report, whole,
                        // with the owner and mode expected
};

// Reads the report at `path` over and over until its counter reaches
// `until` or `limit` passes, from the first report of a daemon just started
// (counter 0 or 1: what was there before is no business of this watch).
// Every read from then on must be the worked example's report and the file
// `expected`, or the first that is not is kept in `fault`.
report_watch watch_report(const std::string& path, long until, const file_facts& expected,
                          std::chrono::milliseconds limit);

// The daemon's trace block for a cycle against NORMAL_MODEM, for one with
// empty values, and the line of a failed open of the test copies' device.
inline constexpr const char* WORKED_TRACE =
    "\nlac='1A2B', cell_id='0C3D4E5F'\nband='3'\nearfcn1='12', freq1='18', bandwidth1='20'\n"
    "earfcn2='52', freq2='17', bandwidth2='10'\nrssi='-76'\n";
inline constexpr const char* EMPTY_TRACE =
    "\nlac='', cell_id=''\nband=''\nearfcn1='', freq1='', bandwidth1=''\n"
    "earfcn2='', freq2='', bandwidth2=''\nrssi=''\n";
inline constexpr const char* OPEN_FAILED = "open(\"appvcom1\", ...) failed. errno=2\n";

}  // namespace test_support
