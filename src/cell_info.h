// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The record that one polling cycle fills and publishes, the list of its
// fields, the replies it is filled from, and the outcome of one poll of the
// modem. Shared by every module of the daemon.
#pragma once

#include <array>
#include <cstddef>

// Bytes in each field of the record, the terminating NUL included.
inline constexpr std::size_t FIELD_SIZE = 20;

using field_text = std::array<char, FIELD_SIZE>;

// The ten values of one cycle. Each is a NUL-terminated text of at most
// FIELD_SIZE - 1 characters; empty when the modem did not give it. Every
// field but rssi holds the modem's own characters; rssi holds a decimal
// number converted from the signal-quality reply.
struct cell_info {
    field_text lac;
    field_text cell_id;
    // The frequency reply's first carrier: its band, then its downlink channel, frequency and
    // bandwidth, then the same carrier's uplink ones (not a second carrier). Frequencies in
    // 100 kHz units in LTE and in kHz in NR, bandwidths in kHz, as the modem gives them.
    field_text band;
    field_text earfcn1;
    field_text freq1;
    field_text bandwidth1;
    field_text earfcn2;
    field_text freq2;
    field_text bandwidth2;
    // The signal-quality reply's first number less 121: the RSSI in LTE, WCDMA and GSM; in NR
    // that number is an RSRP step, so this is not an RSSI there.
    field_text rssi;
};

// One field of the record: its name, which is the report's element and the
// trace's label, and where the record keeps it. The name is held in place,
// not pointed to, so that the table needs no relocation in a PIE daemon.
struct cell_field {
    char name[11];
    field_text cell_info::*member;
};

inline constexpr std::size_t FIELD_COUNT = 10;

// The fields in report order, the order of the XML elements and of the trace
// lines. Whatever goes through the fields one by one takes them from here.
inline constexpr std::array<cell_field, FIELD_COUNT> CELL_FIELDS{{
    {"lac", &cell_info::lac},
    {"cell_id", &cell_info::cell_id},
    {"band", &cell_info::band},
    {"earfcn1", &cell_info::earfcn1},
    {"freq1", &cell_info::freq1},
    {"bandwidth1", &cell_info::bandwidth1},
    {"earfcn2", &cell_info::earfcn2},
    {"freq2", &cell_info::freq2},
    {"bandwidth2", &cell_info::bandwidth2},
    {"rssi", &cell_info::rssi},
}};

// Every member of the record is in the table, once.
static_assert(sizeof(cell_info) == FIELD_COUNT * sizeof(field_text));
static_assert([] {
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (CELL_FIELDS[i].member == CELL_FIELDS[j].member) {
                return false;
            }
        }
    }
    return true;
}());

// The replies of one poll as the extraction gets them: NUL-terminated texts
// in buffers of these sizes, each holding at most its read size in bytes.
inline constexpr std::size_t REG_BUF_SIZE = 65'536;
inline constexpr std::size_t FREQ_BUF_SIZE = 8'192;
inline constexpr std::size_t SIGNAL_BUF_SIZE = 8'192;
inline constexpr std::size_t REG_READ_SIZE = 8'192;
inline constexpr std::size_t FREQ_READ_SIZE = FREQ_BUF_SIZE - 1;
inline constexpr std::size_t SIGNAL_READ_SIZE = SIGNAL_BUF_SIZE - 1;
static_assert(REG_READ_SIZE < REG_BUF_SIZE);

// Result of one poll of the modem; the cycle suspends itself after a timeout.
enum poll_status : int {
    POLL_OK = 0,
    POLL_TIMEOUT = 1,
    POLL_OPEN_FAILED = 2,
};
