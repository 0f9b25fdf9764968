// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The metrics document: its samples for replies of every mode, its form
// (each family once, HELP and TYPE first, LF endings), promtool's verdict,
// and its size bound.
#include "metrics.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "cell_parser.h"
#include "child_process.h"
#include "files.h"
#include "report.h"

namespace {

using test_support::golden;
using test_support::mode_of;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// Counts matches that may overlap, as the search resumes one byte after each hit: "aa" is found
// twice in "aaa". The size-bound test counts tags such as "direction=", which cannot overlap
// themselves, so there the result is the plain number of samples.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// After one successful poll, as cell_decode --metrics shows it.
metrics_cycle one_ok(std::int32_t cycle = 0) {
    // The duration is left at its default here, and SamplesAndForm depends on that: it expects no
    // cell_poller_poll_seconds family. A test that wants the family sets poll_nanoseconds on the
    // result.
    metrics_cycle c;
    c.cycle = cycle;
    c.polls.ok = 1;
    return c;
}

// Runs format_metrics on a buffer of the largest allowed size plus one byte for the closing NUL. A
// result of 0 means that the document did not fit. The checks in here do not stop the caller:
// after a failure it gets an empty string back and its own comparisons then fail too.
std::string format(const std::string& reg, const std::string& freq, const std::string& signal,
                   const metrics_cycle& cycle = one_ok()) {
    // The braces zero the array, so the check of out[n] shows that the text ends where the
    // returned length says, not that the call wrote that NUL itself. The test with the buffer one
    // byte short fills it with 'x' for that purpose.
    std::array<char, METRICS_MAX_SIZE + 1> out{};
    const std::size_t n = format_metrics(reg.c_str(), freq.c_str(), signal.c_str(), cycle, out);
    EXPECT_NE(n, 0U) << "the document did not fit";
    EXPECT_EQ(out[n], '\0');
    // Built from pointer and length, so a NUL inside the document would be kept and show up in the
    // comparisons instead of cutting the text short.
    return {out.data(), n};
}

// The sample lines that follow the cycle's own three families.
std::string reply_samples(const std::string& doc) {
    // Drops comment lines and the cycle's own samples, and keeps the rest in document order, so a
    // table row also pins the order of the families.
    std::istringstream in(doc);
    std::string line;
    std::string out;
    while (std::getline(in, line)) {
        // Each prefix ends in the blank or brace that closes the metric name. Without it, a later
        // family whose name merely begins with cell_poller_cycle would be dropped too and never be
        // compared.
        if (!line.starts_with("#") && !line.starts_with("cell_poller_cycle ") &&
            !line.starts_with("cell_poller_polls_total{") &&
            !line.starts_with("cell_poller_poll_seconds ")) {
            out += line + "\n";
        }
    }
    return out;
}

// Empty when `doc` has the text format's form: LF line ends, a last LF, each
// family's HELP then TYPE right before its samples, which follow one another,
// and no family twice.
std::string form_errors(const std::string& doc) {
    // The test for an empty text must come first, since back() on an empty string is undefined. An
    // empty document is thus an error of form.
    if (doc.empty() || doc.back() != '\n') {
        return "does not end with LF";
    }
    if (doc.find('\r') != std::string::npos) {
        return "holds a CR";
    }
    std::set<std::string> seen;
    std::string current;
    std::istringstream in(doc);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    // Walks the lines with the current family as its only state: a HELP line opens a family, and
    // each sample after it must bear that family's name. The first error ends the walk and is
    // returned with the offending line or name.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.starts_with("# HELP ")) {
            // "# HELP " is 7 bytes long, so the name runs from offset 7 to the next blank. In "#
            // HELP cell_poller_cycle The ..." that blank is at 24, and 24 - 7 gives the 17 bytes
            // of the name.
            const std::string name = l.substr(7, l.find(' ', 7) - 7);
            // insert() reports false in its second member when the name is already in the set,
            // which makes this one call both the lookup and the record.
            if (!seen.insert(name).second) {
                return "family twice: " + name;
            }
            // The bounds test stands first so that lines[i + 1] and lines[i + 2] exist when they
            // are read. It also rejects a HELP line among the last two lines, so a family
            // announced without any sample is an error.
            if (i + 2 >= lines.size() || !lines[i + 1].starts_with("# TYPE " + name + " ") ||
                !lines[i + 2].starts_with(name)) {
                return "HELP without TYPE and a sample: " + l;
            }
            current = name;
            continue;
        }
        // The HELP branch looks one line ahead and matches the TYPE line there, so the walk passes
        // over it here.
        if (l.starts_with("# TYPE ")) {
            continue;
        }
        // The name of a sample ends at its labels or, without labels, at the blank before the
        // value: cell_poller_rssi_dbm{rat="LTE"} -76 and cell_poller_cycle 41 both work. A comment
        // other than HELP or TYPE yields the name "#" and is reported as outside its family.
        const std::string name = l.substr(0, l.find_first_of("{ "));
        // An exact comparison, so samples with a suffix to the family name, as histograms and
        // summaries have (_sum, _count), would be refused. The families here are gauges and
        // counters.
        if (name != current) {
            return "sample outside its family: " + l;
        }
    }
    return "";
}

// One row of the table: three raw replies as the modem would send them, and the samples they must
// give. An empty reply stands for one that did not come. The name goes into the test's own name
// and into failure messages.
struct metrics_case {
    const char* name;
    std::string reg;
    std::string freq;
    std::string signal;
    std::string samples;  // every sample line but the cycle's own, in order
};

// The second item, 1, is the registration status; the next three become the labels lac, cell_id
// and act with their quotes taken off. The leading 2 appears in no sample. If lac and cell_id are
// both empty there is no cell_info sample, even with an act present, as the row NotNumbers shows;
// a missing act alone just gives act="".
const std::string WORKED_REG = "\r\n+CGREG: 2,1,\"1A2B\",\"0C3D4E5F\",7\r\n\r\nOK\r\n";
// The second item, 6, selects LTE. Then come seven items for each carrier: band 3, then channel,
// frequency and bandwidth, first for the downlink (12, 18, 20) and then for the uplink (52, 17,
// 10). LTE frequencies count in steps of 100 kHz, so 18 is 1800000 Hz, while bandwidths are in
// kHz, so 20 is 20000 Hz. With 7, for NR, the frequency is in kHz as well: 3549990 gives
// 3549990000 Hz.
const std::string WORKED_FREQ = "\r\n^HFREQINFO: 1,6,3,12,18,20,52,17,10\r\n\r\nOK\r\n";
// The LTE items are steps for RSSI, RSRP, SINR and RSRQ, in that order. RSSI is -121 + 45 = -76,
// RSRP is -141 + 38 = -103, SINR is -20.2 + 12 * 0.2 = -17.8 and RSRQ is -20 + 22 * 0.5 = -9. NR
// has no RSSI item, so its steps begin with RSRP. WCDMA gives RSSI, RSCP (-121 + step) and Ec/Io
// (-32.5 + step * 0.5), so a step of 40 is -12.5.
const std::string WORKED_SIGNAL = "\r\n^HCSQ: \"LTE\",45,38,12,22\r\n\r\nOK\r\n";

// Puts a line into the frame of a whole reply: an empty line before, an empty line and OK after.
// Rows that spell out their text without the closing OK show that the samples do not depend on it.
std::string reply(const std::string& line) {
    return "\r\n" + line + "\r\n\r\nOK\r\n";
}

// Built once, on the first call, and then shared by the parameterized test and the promtool test,
// so a new row is checked by both. The reference stays valid for the rest of the run.
const std::vector<metrics_case>& cases() {
    // Expected samples are grouped by family, not by reply line: for LTE and NR together, both
    // RSRP samples come before the first SINR. The last valid steps are 96 for RSSI and RSCP, 97
    // for RSRP, 251 for SINR, 34 for RSRQ and 65 for Ec/Io. A step past its end drops only its own
    // sample, so in StepsPastTheirRange the WCDMA RSSI of 96 still gives -25 while its two
    // neighbours vanish. The mode sample stays even when every step is unknown.
    static const std::vector<metrics_case> table = {
        {"WorkedExample", WORKED_REG, WORKED_FREQ, WORKED_SIGNAL,
         "cell_poller_registration_status 1\n"
         "cell_poller_cell_info{lac=\"1A2B\",cell_id=\"0C3D4E5F\",act=\"7\"} 1\n"
         "cell_poller_signal_mode{mode=\"LTE\"} 1\n"
         "cell_poller_rssi_dbm{rat=\"LTE\"} -76\n"
         "cell_poller_rsrp_dbm{rat=\"LTE\"} -103\n"
         "cell_poller_sinr_db{rat=\"LTE\"} -17.8\n"
         "cell_poller_rsrq_db{rat=\"LTE\"} -9\n"
         "cell_poller_carrier_band{carrier=\"1\",rat=\"LTE\"} 3\n"
         "cell_poller_carrier_channel{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} 12\n"
         "cell_poller_carrier_channel{carrier=\"1\",rat=\"LTE\",direction=\"uplink\"} 52\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} "
         "1800000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"1\",rat=\"LTE\",direction=\"uplink\"} "
         "1700000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} "
         "20000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"1\",rat=\"LTE\",direction=\"uplink\"} "
         "10000\n"},
        // Two LTE carriers (aggregation); the roaming status; no act item.
        {"LteTwoCarriers", reply("+CGREG: 2,5,\"00FF\",\"1234567\""),
         reply("^HFREQINFO: 2,6,3,1300,18425,20000,19300,17475,20000,"
               "7,3100,26550,20000,21100,25350,20000"),
         reply("^HCSQ: \"LTE\",60,70,120,30"),
         "cell_poller_registration_status 5\n"
         "cell_poller_cell_info{lac=\"00FF\",cell_id=\"1234567\",act=\"\"} 1\n"
         "cell_poller_signal_mode{mode=\"LTE\"} 1\n"
         "cell_poller_rssi_dbm{rat=\"LTE\"} -61\n"
         "cell_poller_rsrp_dbm{rat=\"LTE\"} -71\n"
         "cell_poller_sinr_db{rat=\"LTE\"} 3.8\n"
         "cell_poller_rsrq_db{rat=\"LTE\"} -5\n"
         "cell_poller_carrier_band{carrier=\"1\",rat=\"LTE\"} 3\n"
         "cell_poller_carrier_band{carrier=\"2\",rat=\"LTE\"} 7\n"
         "cell_poller_carrier_channel{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} 1300\n"
         "cell_poller_carrier_channel{carrier=\"1\",rat=\"LTE\",direction=\"uplink\"} 19300\n"
         "cell_poller_carrier_channel{carrier=\"2\",rat=\"LTE\",direction=\"downlink\"} 3100\n"
         "cell_poller_carrier_channel{carrier=\"2\",rat=\"LTE\",direction=\"uplink\"} 21100\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} "
         "1842500000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"1\",rat=\"LTE\",direction=\"uplink\"} "
         "1747500000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"2\",rat=\"LTE\",direction=\"downlink\"} "
         "2655000000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"2\",rat=\"LTE\",direction=\"uplink\"} "
         "2535000000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} "
         "20000000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"1\",rat=\"LTE\",direction=\"uplink\"} "
         "20000000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"2\",rat=\"LTE\",direction=\"downlink\"} "
         "20000000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"2\",rat=\"LTE\",direction=\"uplink\"} "
         "20000000\n"},
        // NR, two carriers: kHz; a TDD carrier without an uplink of its own (0).
        {"NrTwoCarriers", reply("+CGREG: 2,1,\"ABCD\",\"123456789\",11"),
         reply("^HFREQINFO: 1,7,78,636666,3549990,100000,636666,3549990,100000,"
               "41,504990,2524950,60000,0,0,0"),
         reply("^HCSQ: \"NR\",60,120,30"),
         "cell_poller_registration_status 1\n"
         "cell_poller_cell_info{lac=\"ABCD\",cell_id=\"123456789\",act=\"11\"} 1\n"
         "cell_poller_signal_mode{mode=\"NR\"} 1\n"
         "cell_poller_rsrp_dbm{rat=\"NR\"} -81\n"
         "cell_poller_sinr_db{rat=\"NR\"} 3.8\n"
         "cell_poller_rsrq_db{rat=\"NR\"} -5\n"
         "cell_poller_carrier_band{carrier=\"1\",rat=\"NR\"} 78\n"
         "cell_poller_carrier_band{carrier=\"2\",rat=\"NR\"} 41\n"
         "cell_poller_carrier_channel{carrier=\"1\",rat=\"NR\",direction=\"downlink\"} 636666\n"
         "cell_poller_carrier_channel{carrier=\"1\",rat=\"NR\",direction=\"uplink\"} 636666\n"
         "cell_poller_carrier_channel{carrier=\"2\",rat=\"NR\",direction=\"downlink\"} 504990\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"1\",rat=\"NR\",direction=\"downlink\"} "
         "3549990000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"1\",rat=\"NR\",direction=\"uplink\"} "
         "3549990000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"2\",rat=\"NR\",direction=\"downlink\"} "
         "2524950000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"1\",rat=\"NR\",direction=\"downlink\"} "
         "100000000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"1\",rat=\"NR\",direction=\"uplink\"} "
         "100000000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"2\",rat=\"NR\",direction=\"downlink\"} "
         "60000000\n"},
        // Four NR carriers, a line far longer than the report reads; items
        // past the fourth carrier are not read.
        {"NrFourCarriers", "",
         reply("^HFREQINFO: 1,7,1,1,1,1,1,1,1,2,2,2,2,2,2,2,3,3,3,3,3,3,3,"
               "4,4,4,4,4,4,4,5,5,5,5,5,5,5"),
         "",
         "cell_poller_carrier_band{carrier=\"1\",rat=\"NR\"} 1\n"
         "cell_poller_carrier_band{carrier=\"2\",rat=\"NR\"} 2\n"
         "cell_poller_carrier_band{carrier=\"3\",rat=\"NR\"} 3\n"
         "cell_poller_carrier_band{carrier=\"4\",rat=\"NR\"} 4\n"
         "cell_poller_carrier_channel{carrier=\"1\",rat=\"NR\",direction=\"downlink\"} 1\n"
         "cell_poller_carrier_channel{carrier=\"1\",rat=\"NR\",direction=\"uplink\"} 1\n"
         "cell_poller_carrier_channel{carrier=\"2\",rat=\"NR\",direction=\"downlink\"} 2\n"
         "cell_poller_carrier_channel{carrier=\"2\",rat=\"NR\",direction=\"uplink\"} 2\n"
         "cell_poller_carrier_channel{carrier=\"3\",rat=\"NR\",direction=\"downlink\"} 3\n"
         "cell_poller_carrier_channel{carrier=\"3\",rat=\"NR\",direction=\"uplink\"} 3\n"
         "cell_poller_carrier_channel{carrier=\"4\",rat=\"NR\",direction=\"downlink\"} 4\n"
         "cell_poller_carrier_channel{carrier=\"4\",rat=\"NR\",direction=\"uplink\"} 4\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"1\",rat=\"NR\",direction=\"downlink\"} "
         "1000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"1\",rat=\"NR\",direction=\"uplink\"} 1000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"2\",rat=\"NR\",direction=\"downlink\"} "
         "2000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"2\",rat=\"NR\",direction=\"uplink\"} 2000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"3\",rat=\"NR\",direction=\"downlink\"} "
         "3000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"3\",rat=\"NR\",direction=\"uplink\"} 3000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"4\",rat=\"NR\",direction=\"downlink\"} "
         "4000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"4\",rat=\"NR\",direction=\"uplink\"} 4000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"1\",rat=\"NR\",direction=\"downlink\"} "
         "1000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"1\",rat=\"NR\",direction=\"uplink\"} 1000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"2\",rat=\"NR\",direction=\"downlink\"} "
         "2000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"2\",rat=\"NR\",direction=\"uplink\"} 2000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"3\",rat=\"NR\",direction=\"downlink\"} "
         "3000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"3\",rat=\"NR\",direction=\"uplink\"} 3000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"4\",rat=\"NR\",direction=\"downlink\"} "
         "4000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"4\",rat=\"NR\",direction=\"uplink\"} "
         "4000\n"},
        // LTE and NR at once; of two lines of one mode the first counts.
        {"LteAndNrAtOnce", "", "",
         "\r\n^HCSQ: \"LTE\",45,38,12,22\r\n^HCSQ: \"NR\",60,120,30\r\n"
         "^HCSQ: \"LTE\",1,1,1,1\r\n\r\nOK\r\n",
         "cell_poller_signal_mode{mode=\"LTE\"} 1\n"
         "cell_poller_signal_mode{mode=\"NR\"} 1\n"
         "cell_poller_rssi_dbm{rat=\"LTE\"} -76\n"
         "cell_poller_rsrp_dbm{rat=\"LTE\"} -103\n"
         "cell_poller_rsrp_dbm{rat=\"NR\"} -81\n"
         "cell_poller_sinr_db{rat=\"LTE\"} -17.8\n"
         "cell_poller_sinr_db{rat=\"NR\"} 3.8\n"
         "cell_poller_rsrq_db{rat=\"LTE\"} -9\n"
         "cell_poller_rsrq_db{rat=\"NR\"} -5\n"},
        {"Wcdma", reply("+CGREG: 2,1,\"1A2B\",\"00C3D4E\",2"), reply("^HFREQINFO: 1,3,1,10700"),
         reply("^HCSQ: \"WCDMA\",30,31,40"),
         "cell_poller_registration_status 1\n"
         "cell_poller_cell_info{lac=\"1A2B\",cell_id=\"00C3D4E\",act=\"2\"} 1\n"
         "cell_poller_signal_mode{mode=\"WCDMA\"} 1\n"
         "cell_poller_rssi_dbm{rat=\"WCDMA\"} -91\n"
         "cell_poller_rscp_dbm{rat=\"WCDMA\"} -90\n"
         "cell_poller_ecio_db{rat=\"WCDMA\"} -12.5\n"},
        {"Gsm", "", "", reply("^HCSQ: \"GSM\",50"),
         "cell_poller_signal_mode{mode=\"GSM\"} 1\n"
         "cell_poller_rssi_dbm{rat=\"GSM\"} -71\n"},
        // No service: the mode alone; a status without a cell.
        {"NoService", reply("+CGREG: 0,0"), reply("^HFREQINFO: 0,0"), reply("^HCSQ: \"NOSERVICE\""),
         "cell_poller_registration_status 0\n"
         "cell_poller_signal_mode{mode=\"NOSERVICE\"} 1\n"},
        // 255 is unknown, as is any step past the range.
        {"UnknownSteps", "", "", reply("^HCSQ: \"LTE\",255,255,255,255"),
         "cell_poller_signal_mode{mode=\"LTE\"} 1\n"},
        {"StepsPastTheirRange", "", "",
         "^HCSQ: \"LTE\",97,98,252,35\r\n^HCSQ: \"WCDMA\",96,97,66\r\n",
         "cell_poller_signal_mode{mode=\"LTE\"} 1\n"
         "cell_poller_signal_mode{mode=\"WCDMA\"} 1\n"
         "cell_poller_rssi_dbm{rat=\"WCDMA\"} -25\n"},
        // The ends of each range, and tenths either side of zero.
        {"StepsAtTheirEnds", "", "",
         "^HCSQ: \"LTE\",0,97,251,34\r\n^HCSQ: \"NR\",0,100,0\r\n"
         "^HCSQ: \"WCDMA\",96,0,65\r\n^HCSQ: \"GSM\",0\r\n",
         "cell_poller_signal_mode{mode=\"LTE\"} 1\n"
         "cell_poller_signal_mode{mode=\"NR\"} 1\n"
         "cell_poller_signal_mode{mode=\"WCDMA\"} 1\n"
         "cell_poller_signal_mode{mode=\"GSM\"} 1\n"
         "cell_poller_rssi_dbm{rat=\"LTE\"} -121\n"
         "cell_poller_rssi_dbm{rat=\"WCDMA\"} -25\n"
         "cell_poller_rssi_dbm{rat=\"GSM\"} -121\n"
         "cell_poller_rsrp_dbm{rat=\"LTE\"} -44\n"
         "cell_poller_rsrp_dbm{rat=\"NR\"} -141\n"
         "cell_poller_sinr_db{rat=\"LTE\"} 30\n"
         "cell_poller_sinr_db{rat=\"NR\"} -0.2\n"
         "cell_poller_rsrq_db{rat=\"LTE\"} -3\n"
         "cell_poller_rsrq_db{rat=\"NR\"} -20\n"
         "cell_poller_rscp_dbm{rat=\"WCDMA\"} -121\n"
         "cell_poller_ecio_db{rat=\"WCDMA\"} 0\n"},
        {"SinrAndEcioJustBelowZero", "", "", "^HCSQ: \"LTE\",,,101\r\n^HCSQ: \"WCDMA\",,,64\r\n",
         "cell_poller_signal_mode{mode=\"LTE\"} 1\n"
         "cell_poller_signal_mode{mode=\"WCDMA\"} 1\n"
         "cell_poller_sinr_db{rat=\"LTE\"} 0\n"
         "cell_poller_ecio_db{rat=\"WCDMA\"} -0.5\n"},
        // Not numbers: a sign, a letter, an empty item, ten digits. Blanks,
        // tabs and one pair of quotes around an item go.
        {"NotNumbers", reply("+CGREG: 2,-3,\"\",\"\",7"),
         reply("^HFREQINFO: 1,6,4a5,-3,18,20,,17,10"), reply("^HCSQ: \"LTE\",-3,4a5,,0000000045"),
         "cell_poller_signal_mode{mode=\"LTE\"} 1\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} "
         "1800000\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"1\",rat=\"LTE\",direction=\"uplink\"} "
         "1700000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} "
         "20000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"1\",rat=\"LTE\",direction=\"uplink\"} "
         "10000\n"},
        {"BlanksTabsAndQuotesTrimmed", reply("+CGREG:  2 ,\t\"1\"\t, \"1A2B\" ,0C3D,\"7\""),
         reply("^HFREQINFO: 1, 6 ,\"3\", 12 ,18,20,0,0,0"), reply("^HCSQ:\t\"LTE\" , 45 "),
         "cell_poller_registration_status 1\n"
         "cell_poller_cell_info{lac=\"1A2B\",cell_id=\"0C3D\",act=\"7\"} 1\n"
         "cell_poller_signal_mode{mode=\"LTE\"} 1\n"
         "cell_poller_rssi_dbm{rat=\"LTE\"} -76\n"
         "cell_poller_carrier_band{carrier=\"1\",rat=\"LTE\"} 3\n"
         "cell_poller_carrier_channel{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} 12\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} "
         "1800000\n"
         "cell_poller_carrier_bandwidth_hertz{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} "
         "20000\n"},
        // Zero band, zero frequency, zero bandwidth: those samples go; a
        // sysmode other than LTE's and NR's gives no carriers at all.
        {"ZerosLeaveSamplesOut", "", reply("^HFREQINFO: 1,6,0,12,18,0,52,0,10"), "",
         "cell_poller_carrier_channel{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} 12\n"
         "cell_poller_carrier_frequency_hertz{carrier=\"1\",rat=\"LTE\",direction=\"downlink\"} "
         "1800000\n"},
        {"OtherSysmode", "", reply("^HFREQINFO: 1,3,3,12,18,20,52,17,10"), "", ""},
        // Unsolicited lines after the tagged ones: the metrics stay on their
        // line (CR or LF ends it), where the report reads on.
        {"UrcsAfterTaggedLines", "\r\n+CGREG: 2,1\r\n+XX: \"AB\",\"CD\"\r\n",
         "\r\n^HFREQINFO: 1,6,3\n^URC: 12,18,20,52,17,10\r\n",
         "\r\n^HCSQ: \"LTE\",45\r\n^RSSI: 38,12,22\r\n",
         "cell_poller_registration_status 1\n"
         "cell_poller_signal_mode{mode=\"LTE\"} 1\n"
         "cell_poller_rssi_dbm{rat=\"LTE\"} -76\n"
         "cell_poller_carrier_band{carrier=\"1\",rat=\"LTE\"} 3\n"},
        // Quotes and backslashes escaped, bytes outside printable ASCII as
        // "?", whatever the modem sent; a mode item left empty gives nothing.
        {"HostileLabelBytes",
         reply(std::string("+CGREG: 2,1,\"a\"b\\c\",\"x\ty\x01\x7f\xff\",\\\"")), "",
         reply("^HCSQ: \"\"\r\n^HCSQ: ,45\r\n^HCSQ: \"L\\TE\",45"),
         "cell_poller_registration_status 1\n"
         "cell_poller_cell_info{lac=\"a\\\"b\\\\c\",cell_id=\"x?y???\",act=\"\\\\\\\"\"} 1\n"
         "cell_poller_signal_mode{mode=\"L\\\\TE\"} 1\n"},
        // An item longer than 19 bytes shows its first 19; two modes alike in
        // those are one mode, the first.
        {"ItemLongerThan19",
         reply("+CGREG: 2,1,\"0123456789ABCDEFGHIJ\",\"0123456789abcdefghijKLM\",7"), "",
         "^HCSQ: \"ABCDEFGHIJKLMNOPQRS1\"\r\n^HCSQ: \"ABCDEFGHIJKLMNOPQRS2\"\r\n",
         "cell_poller_registration_status 1\n"
         "cell_poller_cell_info{lac=\"0123456789ABCDEFGHI\",cell_id=\"0123456789abcdefghi\","
         "act=\"7\"} 1\n"
         "cell_poller_signal_mode{mode=\"ABCDEFGHIJKLMNOPQRS\"} 1\n"},
        // The first tag of the registration and frequency replies counts; a
        // tag without its blank or colon is none.
        {"FirstTagCounts", "+CGREG:2,5\r\n+CGREG: 2,1\r\n+CGREG: 2,5\r\n",
         "^HFREQINFO: 1,0\r\n^HFREQINFO: 1,6,3\r\n", "AT^HCSQ?\r\n",
         "cell_poller_registration_status 1\n"},
    };
    return table;
}

// googletest finds this overload by the argument's type, so it must stay in the namespace of
// metrics_case. Without it, a failure would print the raw bytes of the row in place of its name.
void PrintTo(const metrics_case& c, std::ostream* os) {
    *os << c.name;
}

// The fixture has no state of its own; every row becomes a separate test, so one failing reply
// does not hide the others.
class MetricsTable : public testing::TestWithParam<metrics_case> {};

// Compares the reply's samples byte for byte, then checks the parts that every document shares.
// The cycle number 41 differs from the default 0, so it proves that the value passed in is the one
// printed.
TEST_P(MetricsTable, SamplesAndForm) {
    const metrics_case& c = GetParam();
    const std::string doc = format(c.reg, c.freq, c.signal, one_ok(41));
    EXPECT_EQ(reply_samples(doc), c.samples);
    EXPECT_EQ(form_errors(doc), "") << doc;
    EXPECT_TRUE(doc.starts_with("# HELP cell_poller_cycle ")) << doc;
    // The leading line end ties the match to the start of a line, so the HELP and TYPE lines,
    // which also hold the name, cannot satisfy it.
    EXPECT_NE(doc.find("\ncell_poller_cycle 41\n"), std::string::npos) << doc;
    // One search string over three lines demands that the results stand together in this order,
    // and that a count of zero is still written out.
    EXPECT_NE(doc.find("\ncell_poller_polls_total{result=\"ok\"} 1\n"
                       "cell_poller_polls_total{result=\"timeout\"} 0\n"
                       "cell_poller_polls_total{result=\"open_failed\"} 0\n"),
              std::string::npos)
        << doc;
    EXPECT_EQ(doc.find("cell_poller_poll_seconds"), std::string::npos) << doc;
}

// googletest requires the generated names to be unique and to consist of letters, digits and
// underscores, so a new row needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Replies, MetricsTable, testing::ValuesIn(cases()),
                         test_support::by_case_name{});

// The only test that compares the complete worked document, with every HELP and TYPE text in it;
// the table leaves those texts out of its comparison. A changed wording, order or number format
// therefore needs the golden file changed along with it. The cycle of 41 has to agree with the one
// in that file.
TEST(Metrics, WorkedExample_ExactBytes) {
    const std::string doc = format(golden("worked_reg.txt"), golden("worked_freq.txt"),
                                   golden("worked_signal.txt"), one_ok(41));
    EXPECT_EQ(doc, golden("worked_metrics_41.prom"));
}

// After a failed poll the replies are empty: only the cycle's own families.
TEST(Metrics, FailedPoll_CycleCountsAndDurationOnly) {
    metrics_cycle cycle;
    cycle.cycle = 7;
    // The order is ok, timeout, open_failed. The largest 64-bit value must come out as
    // 18446744073709551615, which a signed or floating-point conversion on the way would spoil.
    cycle.polls = {5, 2, std::numeric_limits<std::uint64_t>::max()};
    // Chosen to tell cutting from rounding: 5000312999 ns is 5 s and 312.999 microseconds, which
    // must print as 5.000312 and not as 5.000313.
    cycle.poll_nanoseconds = 5'000'312'999;
    // The comparison covers the whole document, so it also shows that a family without samples
    // leaves no HELP or TYPE line behind.
    EXPECT_EQ(format("", "", "", cycle),
              "# HELP cell_poller_cycle The report's counter (cnt) of this cycle.\n"
              "# TYPE cell_poller_cycle gauge\n"
              "cell_poller_cycle 7\n"
              "# HELP cell_poller_polls_total Polls of the modem since the daemon started, by "
              "result.\n"
              "# TYPE cell_poller_polls_total counter\n"
              "cell_poller_polls_total{result=\"ok\"} 5\n"
              "cell_poller_polls_total{result=\"timeout\"} 2\n"
              "cell_poller_polls_total{result=\"open_failed\"} 18446744073709551615\n"
              "# HELP cell_poller_poll_seconds This cycle's poll of the modem, from the device's "
              "open to its close.\n"
              "# TYPE cell_poller_poll_seconds gauge\n"
              "cell_poller_poll_seconds 5.000312\n");
    // Less than a microsecond is cut to 0.000000, yet the family is still present: a very short
    // poll differs from one without a duration.
    cycle.poll_nanoseconds = 999;
    EXPECT_NE(format("", "", "", cycle).find("\ncell_poller_poll_seconds 0.000000\n"),
              std::string::npos);
}

// Every family, four carriers, eight modes and every label at its longest,
// every byte of it escaped to two: it fits the bound, and a byte less of
// room makes the document fail whole, never cut.
TEST(Metrics, LongestDocument_FitsTheBoundAndNeverComesCut) {
    // Nine digits are the longest number that is read; the table shows an item of ten digits
    // refused even when its value is small.
    const std::string nines = "999999999";
    // LTE rather than NR, since its larger unit makes longer output: 999999999 steps of 100 kHz
    // are 99999999900000 Hz, two digits more than the same number of kHz.
    std::string freq = "^HFREQINFO: 1,6";
    // 28 items are 4 carriers of 7 items each, enough to fill every band, channel, frequency and
    // bandwidth sample.
    for (int item = 0; item < 28; ++item) {
        freq += "," + nines;
    }
    // Each step is the last valid one of its range, so every signal family keeps its samples. One
    // step higher would count as unknown and make the document shorter.
    std::string signal =
        "^HCSQ: \"LTE\",96,97,251,34\r\n^HCSQ: \"NR\",97,251,34\r\n"
        "^HCSQ: \"WCDMA\",96,96,65\r\n^HCSQ: \"GSM\",96\r\n";
    // Four modes of 19 bytes that are all escaped, alike but for their last two.
    for (const std::string_view last : {"\"\"", "\"\\", "\\\"", "\\\\"}) {
        // One backslash, LABEL_BYTES - 3 quotes and the two last bytes make exactly LABEL_BYTES.
        // The backslash in front matters: an item that began and ended with a quote would lose
        // that pair to trimming and come out two bytes short. The four endings keep the modes
        // distinct, since equal ones would be merged into the first.
        signal += "^HCSQ: \\" + std::string(LABEL_BYTES - 3, '"') + std::string(last) + ",1\r\n";
    }
    // Each backslash is written as two, so these labels take twice LABEL_BYTES in the document,
    // the most that a label can.
    const std::string label(LABEL_BYTES, '\\');
    const std::string reg = "+CGREG: 2,999999999," + label + "," + label + "," + label;
    metrics_cycle cycle;
    // The minimum is one character longer than the maximum, because of its sign: -2147483648
    // against 2147483647.
    cycle.cycle = std::numeric_limits<std::int32_t>::min();
    const auto most = std::numeric_limits<std::uint64_t>::max();
    cycle.polls = {most, most, most};
    cycle.poll_nanoseconds = std::numeric_limits<std::int64_t>::max();

    std::array<char, METRICS_MAX_SIZE + 1> out{};
    const std::size_t n = format_metrics(reg.c_str(), freq.c_str(), signal.c_str(), cycle, out);
    // Must stop the test on failure: with n at 0 the vector short_by_one below would be empty and
    // reading its first element undefined.
    ASSERT_NE(n, 0U);
    const std::string doc(out.data(), n);
    EXPECT_EQ(form_errors(doc), "") << doc;
    // Shows that the input really filled every place for a mode: the four known ones and the four
    // made of escaped bytes.
    EXPECT_EQ(occurrences(doc, "cell_poller_signal_mode{"), MAX_SIGNAL_MODES) << doc;
    // Three families carry a direction (channel, frequency and bandwidth), each with a downlink
    // and an uplink sample for every carrier.
    EXPECT_EQ(occurrences(doc, "direction="), MAX_CARRIERS * 3 * 2) << doc;
    // The bound is the longest document's, not a guess far above it.
    EXPECT_GE(n, METRICS_MAX_SIZE * 9 / 10) << n << " of " << METRICS_MAX_SIZE;

    // The length returned does not count the closing NUL, so n + 1 bytes are the least that can
    // hold the document.
    std::vector<char> exact(n + 1);
    EXPECT_EQ(format_metrics(reg.c_str(), freq.c_str(), signal.c_str(), cycle, exact), n);
    // Here the text itself would fit and only the NUL would not. The buffer starts full of 'x', so
    // the NUL found in its first byte can only come from the call, which leaves an empty string on
    // failure.
    std::vector<char> short_by_one(n, 'x');
    EXPECT_EQ(format_metrics(reg.c_str(), freq.c_str(), signal.c_str(), cycle, short_by_one), 0U);
    EXPECT_EQ(short_by_one[0], '\0');
}

// The report reads on past a line end where the metrics stop: the same
// replies, two readings.
TEST(Metrics, UrcsAfterTaggedLines_ReportReadsOnMetricsDoNot) {
    // The tagged line ends after the status, and the quoted items stand on an unsolicited line
    // behind it. The report takes AB and CD from there as lac and cell_id; the metrics end at the
    // line and so give no cell_info sample.
    const std::string reg = "\r\n+CGREG: 2,1\r\n+XX: \"AB\",\"CD\"\r\n";
    cell_info info{};
    parse_responses(reg.c_str(), "", "", info);
    EXPECT_STREQ(info.lac.data(), "AB");
    EXPECT_STREQ(info.cell_id.data(), "CD");
    EXPECT_EQ(format(reg, "", "").find("cell_poller_cell_info"), std::string::npos);
}

// promtool, the Prometheus project's own checker, accepts every document of
// the table, without a lint remark.
TEST(Metrics, Promtool_AcceptsEveryTableDocument) {
    // The macro must expand to a string, the path of the tool. An empty one means that there is
    // none on this host, and the test is then skipped instead of failing.
    const std::string promtool = CELL_POLLER_PROMTOOL;
    if (promtool.empty()) {
        GTEST_SKIP() << "no promtool (Debian package prometheus)";
    }
    temp_dir dir;
    for (const metrics_case& c : cases()) {
        // Adds a duration, which the table test leaves out, so that promtool also sees the
        // cell_poller_poll_seconds family.
        metrics_cycle cycle = one_ok(3);
        cycle.poll_nanoseconds = 123'456'789;
        write_file(dir / "doc.prom", format(c.reg, c.freq, c.signal, cycle));
        // "promtool check metrics" reads the document from its standard input, which is why the
        // file is handed over apart from the arguments. What the tool prints goes to the file
        // "out".
        const int status = test_support::run_host_tool({promtool, "check", "metrics"},
                                                       dir / "doc.prom", dir / "out");
        // The status is in the form that wait() gives, so the exit code counts only after
        // WIFEXITED; a tool killed by a signal fails here as well. The check does not end the
        // loop, and the row's name tells which document was refused.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.name << ": " << read_file(dir / "out");
        // Checked besides the exit status, so that any remark printed fails the row even if the
        // tool ends with 0.
        EXPECT_EQ(read_file(dir / "out"), "") << c.name;
    }
}

// A new metrics file is readable by others (less the umask) and replaced
// whole; the report's and the metrics' leftovers are kept apart.
TEST(Metrics, ReplaceFile_NewFileModeAndReplacement) {
    temp_dir dir;
    const std::string path = dir / "cell_poller.prom";
    // umask() can only be read by setting it, so it is set to 0 and put back at once. The value
    // belongs to the whole process: the two calls must stay next to each other, with no file
    // created in between.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The same state goes through all three calls, as one that outlives single cycles would, so
    // the last check sees what the whole sequence left in it.
    replace_state state;
    replace_file("first\n", path.c_str(), METRICS_FILE_MODE, state);
    EXPECT_EQ(read_file(path), "first\n");
    // The expected bits follow the umask of whoever runs the test: a mode of 0644 under a umask of
    // 027, for instance, would give 0640.
    EXPECT_EQ(mode_of(path), METRICS_FILE_MODE & ~mask);
    // Now the destination exists, which the first call did not cover. The new text must stand
    // alone, with nothing of the old one before or after it.
    replace_file("second\n", path.c_str(), METRICS_FILE_MODE, state);
    EXPECT_EQ(read_file(path), "second\n");
    // The metrics must not use the report's suffix for their temporary file, or clearing up after
    // one could take away the other's.
    EXPECT_FALSE(std::filesystem::exists(path + REPORT_TEMP_SUFFIX.data()));
    // Into a directory that is not there: nothing, and no trace of it.
    replace_file("third\n", (dir / "missing/cell_poller.prom").c_str(), METRICS_FILE_MODE, state);
    // An empty name means that no temporary file is recorded as left behind by the attempt that
    // failed.
    EXPECT_EQ(state.leftover[0], '\0');
    // A failure for one path leaves the file written earlier under another path as it was.
    EXPECT_EQ(read_file(path), "second\n");
}

}  // namespace
