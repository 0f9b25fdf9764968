// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// soak_reader: reads the daemon's report as fast as it can while the soak
// runs, the way another component of the device would, and checks every copy
// it gets.
//
//   soak_reader REPORT STATS_FILE BAD_DIR
//
// Each read opens REPORT, reads it whole and closes it. A missing file (the
// soak removes the report's directory now and then) is counted, not judged.
// Any other copy must be a whole document: the daemon's report template
// (report.h) with a value at each conversion, well-formed for libxml2, with a
// counter that never goes back. The first bad copies are kept in BAD_DIR. SIGUSR1 says that another
// instance of the daemon takes over: its counter starts again, so the next
// step back is counted as a restart instead. On SIGTERM or SIGINT the figures
// go to STATS_FILE as "key value" lines and the exit status is 0 when no bad
// copy was seen, 1 otherwise.
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cell_info.h"
#include "report.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t restart_expected = 0;

void on_stop(int /*signal_number*/) {
    stop_requested = 1;
}

void on_takeover(int /*signal_number*/) {
    restart_expected = 1;
}

// The report's fixed text around its values, cut out of the daemon's own
// template at its conversions: a "%s" for each field, then the counter's "%d".
constexpr std::string_view TEMPLATE(REPORT_TEMPLATE.data(), REPORT_TEMPLATE.size() - 1);
constexpr std::size_t VALUES = FIELD_COUNT + 1;

// Plain loops over the text: GCC cannot run string_view::find at compile
// time in a sanitizer build.
constexpr bool conversions_hold(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 1 == text.size() || text[i + 1] != (n + 1 < VALUES ? 's' : 'd')) {
                return false;
            }
            ++n;
        }
    }
    return n == VALUES;
}
static_assert(conversions_hold(TEMPLATE), "a \"%s\" for each field, then the counter's \"%d\"");

constexpr std::array<std::string_view, VALUES + 1> cut(std::string_view text) {
    std::array<std::string_view, VALUES + 1> pieces{};
    std::size_t n = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            pieces[n++] = text.substr(start, i - start);
            start = i + 2;
        }
    }
    pieces[n] = text.substr(start);
    return pieces;
}
constexpr std::array<std::string_view, VALUES + 1> PIECES = cut(TEMPLATE);
// A value ends at the next '<': the writer escapes it in every value.
static_assert([] {
    for (std::size_t i = 1; i <= VALUES; ++i) {
        if (PIECES[i].empty() || PIECES[i].front() != '<') {
            return false;
        }
    }
    return true;
}());

int xml_errors = 0;
void count_xml_error(void* /*context*/, xmlErrorPtr /*error*/) {
    ++xml_errors;
}

// Checks the structure strictly and gives the counter; "" when it holds.
const char* judge(std::string_view doc, std::int64_t& counter) {
    if (doc.empty()) {
        return "empty";
    }
    if (doc.substr(0, PIECES[0].size()) != PIECES[0]) {
        return "head";
    }
    std::size_t pos = PIECES[0].size();
    std::string_view last_value;
    for (std::size_t i = 0; i < VALUES; ++i) {
        const std::size_t end = doc.find('<', pos);
        if (end == std::string_view::npos) {
            return "cut short";
        }
        last_value = doc.substr(pos, end - pos);
        const std::string_view piece = PIECES[i + 1];
        if (doc.substr(end, piece.size()) != piece) {
            return "fixed text";
        }
        pos = end + piece.size();
    }
    if (pos != doc.size()) {
        return "trailing bytes";
    }
    // The counter: optional '-', then 1 to 10 digits.
    std::string_view digits = last_value;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return "counter text";
    }
    counter = std::strtoll(std::string(last_value).c_str(), nullptr, 10);

    xml_errors = 0;
    xmlDocPtr xml = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "report.xml", nullptr,
                                  XML_PARSE_NONET);
    const bool well_formed = xml != nullptr && xml_errors == 0;
    xmlFreeDoc(xml);
    return well_formed ? "" : "not well-formed";
}

void keep_bad(const char* dir, std::uint64_t index, std::string_view doc, const char* why) {
    const std::string path = std::string(dir) + "/bad-" + std::to_string(index);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(doc.data(), 1, doc.size(), f);
        std::fclose(f);
    }
    std::fprintf(stderr, "soak_reader: bad copy %llu (%s), kept in %s\n",
                 static_cast<unsigned long long>(index), why, path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: soak_reader REPORT STATS_FILE BAD_DIR\n", stderr);
        return 2;
    }
    const char* report = argv[1];
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = on_takeover;
    sigaction(SIGUSR1, &action, nullptr);
    xmlInitParser();
    xmlSetStructuredErrorFunc(nullptr, count_xml_error);

    std::uint64_t reads = 0;
    std::uint64_t whole = 0;
    std::uint64_t missing = 0;
    std::uint64_t bad = 0;
    std::uint64_t went_back = 0;
    std::uint64_t restarts = 0;
    std::uint64_t changes = 0;
    std::uint64_t open_errors = 0;
    std::int64_t first_counter = -1;
    std::int64_t last_counter = -1;
    static char buf[65536];

    while (stop_requested == 0) {
        const int fd = ::open(report, O_RDONLY | O_CLOEXEC);
        if (fd == -1) {
            if (errno == ENOENT) {
                ++missing;
            } else {
                ++open_errors;
            }
            continue;
        }
        std::size_t got = 0;
        bool read_failed = false;
        while (got < sizeof buf) {
            const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                read_failed = true;
                break;
            }
            if (n == 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        ++reads;
        const std::string_view doc(buf, got);
        std::int64_t counter = 0;
        const char* why = read_failed ? "read failed" : judge(doc, counter);
        if (*why == '\0' && last_counter >= 0 && counter < last_counter) {
            if (restart_expected != 0) {
                restart_expected = 0;
                ++restarts;
            } else {
                why = "counter went back";
                ++went_back;
            }
        }
        if (*why != '\0') {
            if (bad < 10) {
                keep_bad(argv[3], reads, doc, why);
            }
            ++bad;
            continue;
        }
        ++whole;
        if (first_counter < 0) {
            first_counter = counter;
        }
        if (counter != last_counter) {
            ++changes;
        }
        last_counter = counter;
    }

    FILE* stats = std::fopen(argv[2], "w");
    if (stats == nullptr) {
        std::perror("soak_reader: stats file");
        return 2;
    }
    std::fprintf(
        stats,
        "reads %llu\nwhole %llu\nbad %llu\nwent_back %llu\nrestarts %llu\n"
        "missing %llu\nopen_errors %llu\nchanges %llu\nfirst_counter %lld\n"
        "last_counter %lld\n",
        static_cast<unsigned long long>(reads), static_cast<unsigned long long>(whole),
        static_cast<unsigned long long>(bad), static_cast<unsigned long long>(went_back),
        static_cast<unsigned long long>(restarts), static_cast<unsigned long long>(missing),
        static_cast<unsigned long long>(open_errors), static_cast<unsigned long long>(changes),
        static_cast<long long>(first_counter), static_cast<long long>(last_counter));
    std::fclose(stats);
    return bad == 0 && open_errors == 0 ? 0 : 1;
}
