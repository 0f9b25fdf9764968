// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "oracles.h"

#include <regex>
#include <thread>

namespace test_support {

namespace {

// The golden report `name`, whose counter is `golden_count`, with counter `count`.
std::string with_counter(const std::string& name, long golden_count, long count) {
    std::string doc = golden(name);
    // Searching for the tag and the closing "<" together keeps other digits in the document from
    // matching. The replacement may differ in length, 41 becoming 7 for instance. A golden file
    // without this counter makes replace throw std::out_of_range.
    const std::string cnt = "<cnt>" + std::to_string(golden_count) + "<";
    return doc.replace(doc.find(cnt), cnt.size(), "<cnt>" + std::to_string(count) + "<");
}

}  // namespace

std::string worked_report(long count) {
    return with_counter("worked_example_41.xml", 41, count);
}

std::string empty_report(long count) {
    return with_counter("empty_7.xml", 7, count);
}

long report_counter(const std::string& doc) {
    // Compiled once, since watch_report comes here on every pass. A document cut short before
    // </config> has no match and gives -1.
    static const std::regex cnt("<cnt>(-?[0-9]+)</cnt>\r\n</config>$");
    std::smatch m;
    return std::regex_search(doc, m, cnt) ? std::stol(m[1]) : -1;
}

report_watch watch_report(const std::string& path, long until, const file_facts& expected,
                          std::chrono::milliseconds limit) {
    report_watch watch;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string doc = read_file(path);
        const file_facts facts = facts_of(path);
        const long count = report_counter(doc);
        // Until the first counted read, a missing or partial file (-1) or an older report (say 41)
        // is waited out; afterwards the same -1 is a fault.
        if (watch.reads == 0 && (count < 0 || count > 1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ++watch.reads;
        if (watch.fault.empty() && (count < 0 || doc != worked_report(count))) {
            watch.fault = "read " + std::to_string(doc.size()) + " bytes: " + doc;
        }
        // Content and facts come from separate lookups of the path, so a replacement in between
        // can pair two successive reports; each must meet its own check.
        if (watch.fault.empty() && (!facts.regular || facts.mode != expected.mode ||
                                    facts.uid != expected.uid || facts.gid != expected.gid)) {
            watch.fault = "report of mode " + std::to_string(facts.mode) + " (decimal), owner " +
                          std::to_string(facts.uid) + ":" + std::to_string(facts.gid);
        }
        // Compared with the last entry alone: reads of 0, 0, 1, 1 give {0, 1}.
        if (count >= 0 && (watch.counts.empty() || watch.counts.back() != count)) {
            watch.counts.push_back(count);
        }
        if (count >= until) {
            break;
        }
    }
    return watch;
}

}  // namespace test_support
