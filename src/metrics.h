// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The metrics document: every value of the three replies, and the daemon's
// own counts, in the Prometheus text exposition format 0.0.4, for an
// exporter's textfile collector.
//
// The replies are read a second time, more strictly than the report reads
// them, and independently of it: a tagged line runs from just past its tag to
// the first CR or LF (no length limit), its items are split at every comma,
// trimmed of blanks and tabs and of one pair of enclosing double quotes, and
// a number is one to nine decimal digits and nothing else. Label values are
// an item's first LABEL_BYTES bytes, each byte outside printable ASCII shown
// as "?". Each family appears once, with its HELP and TYPE lines, and only
// when it has a sample; every line ends with LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cell_info.h"

// Permission bits of a new metrics file, less the umask: an exporter reads
// it as another user.
inline constexpr unsigned METRICS_FILE_MODE = 0644;

// Bytes of an item that a label value shows.
inline constexpr std::size_t LABEL_BYTES = FIELD_SIZE - 1;
// Signal-quality modes shown, the first of each; further modes are left out.
inline constexpr std::size_t MAX_SIGNAL_MODES = 8;
// Carriers of the frequency line, seven items each after the first two.
inline constexpr std::size_t MAX_CARRIERS = 4;

// Polls since the process started, by their result.
struct poll_tally {
    std::uint64_t ok = 0;
    std::uint64_t timeout = 0;
    std::uint64_t open_failed = 0;

    void count(poll_status status) {
        switch (status) {
            case POLL_OK:
                ++ok;
                break;
            case POLL_TIMEOUT:
                ++timeout;
                break;
            case POLL_OPEN_FAILED:
                ++open_failed;
                break;
        }
    }
};

// What the cycle adds to the replies.
struct metrics_cycle {
    std::int32_t cycle = 0;  // the report's counter
    poll_tally polls{};      // this cycle's poll included
    // The poll's duration; negative: no cell_poller_poll_seconds sample.
    std::int64_t poll_nanoseconds = -1;
};

namespace metrics_families {

// One family of the document, with the most room its samples can take.
struct family {
    std::string_view name;
    std::string_view type;
    std::string_view help;
    std::size_t max_samples;
    std::size_t max_labels;  // the longest "{...}", escaped
    std::size_t max_value;
};

enum id : std::size_t {
    CYCLE,
    POLLS,
    POLL_SECONDS,
    REGISTRATION_STATUS,
    CELL_INFO,
    SIGNAL_MODE,
    RSSI,
    RSRP,
    SINR,
    RSRQ,
    RSCP,
    ECIO,
    CARRIER_BAND,
    CARRIER_CHANNEL,
    CARRIER_FREQUENCY,
    CARRIER_BANDWIDTH,
    COUNT,
};

// A label value at its longest: every byte escaped to two.
inline constexpr std::size_t LABEL = 2 * LABEL_BYTES;
inline constexpr std::size_t CELL_INFO_LABELS =
    std::string_view(R"({lac="",cell_id="",act=""})").size() + 3 * LABEL;
inline constexpr std::size_t MODE_LABELS = std::string_view(R"({mode=""})").size() + LABEL;
inline constexpr std::size_t RAT_LABELS = std::string_view(R"({rat="WCDMA"})").size();
inline constexpr std::size_t BAND_LABELS = std::string_view(R"({carrier="4",rat="LTE"})").size();
inline constexpr std::size_t DIRECTION_LABELS =
    std::string_view(R"({carrier="4",rat="LTE",direction="downlink"})").size();
inline constexpr std::size_t DIRECTIONS = 2 * MAX_CARRIERS;

inline constexpr family FAMILIES[COUNT] = {
    {"cell_poller_cycle", "gauge", "The report's counter (cnt) of this cycle.", 1, 0, 11},
    {"cell_poller_polls_total", "counter",
     "Polls of the modem since the daemon started, by result.", 3,
     std::string_view(R"({result="open_failed"})").size(), 20},
    {"cell_poller_poll_seconds", "gauge",
     "This cycle's poll of the modem, from the device's open to its close.", 1, 0, 27},
    {"cell_poller_registration_status", "gauge",
     "Network registration status <stat> (1 home, 5 roaming, ...).", 1, 0, 9},
    {"cell_poller_cell_info", "gauge",
     "The serving cell: location area code, cell identity, access technology.", 1, CELL_INFO_LABELS,
     1},
    {"cell_poller_signal_mode", "gauge", "A signal-quality mode the modem reported.",
     MAX_SIGNAL_MODES, MODE_LABELS, 1},
    {"cell_poller_rssi_dbm", "gauge", "Received signal strength, dBm (lower edge of the step).", 3,
     RAT_LABELS, 5},
    {"cell_poller_rsrp_dbm", "gauge", "Reference signal received power, dBm.", 2, RAT_LABELS, 5},
    {"cell_poller_sinr_db", "gauge", "Signal to interference plus noise ratio, dB.", 2, RAT_LABELS,
     5},
    {"cell_poller_rsrq_db", "gauge", "Reference signal received quality, dB.", 2, RAT_LABELS, 5},
    {"cell_poller_rscp_dbm", "gauge", "Received signal code power, dBm.", 1, RAT_LABELS, 5},
    {"cell_poller_ecio_db", "gauge", "Ec/Io, dB.", 1, RAT_LABELS, 5},
    {"cell_poller_carrier_band", "gauge", "Band of an aggregated carrier.", MAX_CARRIERS,
     BAND_LABELS, 9},
    {"cell_poller_carrier_channel", "gauge", "Channel number (EARFCN, NR-ARFCN) of a carrier.",
     DIRECTIONS, DIRECTION_LABELS, 9},
    {"cell_poller_carrier_frequency_hertz", "gauge", "Frequency of a carrier, Hz.", DIRECTIONS,
     DIRECTION_LABELS, 14},
    {"cell_poller_carrier_bandwidth_hertz", "gauge", "Bandwidth of a carrier, Hz.", DIRECTIONS,
     DIRECTION_LABELS, 12},
};

constexpr std::size_t max_size() {
    std::size_t n = 0;
    for (const family& f : FAMILIES) {
        n += sizeof "# HELP  \n# TYPE  \n" - 1 + 2 * f.name.size() + f.help.size() + f.type.size();
        n += f.max_samples * (f.name.size() + f.max_labels + sizeof " \n" - 1 + f.max_value);
    }
    return n;
}

}  // namespace metrics_families

// The longest document: every family, four carriers, every label at its
// longest, the longest numbers.
inline constexpr std::size_t METRICS_MAX_SIZE = metrics_families::max_size();

// Formats the document for the replies `reg`, `freq` and `signal`
// (NUL-terminated, read only up to the terminator) and `cycle` into `out`,
// NUL-terminated, and returns its length; 0 when `out` cannot hold it (more
// than METRICS_MAX_SIZE bytes hold every document). Keeps no state.
std::size_t format_metrics(const char* reg, const char* freq, const char* signal,
                           const metrics_cycle& cycle, std::span<char> out);
