// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The record that one polling cycle fills and publishes, and the outcome of
// one poll of the modem. Shared by every module of the daemon.
#pragma once

#include <array>
#include <cstddef>

// Bytes in each field of the record, the terminating NUL included.
inline constexpr std::size_t FIELD_SIZE = 20;

using field_text = std::array<char, FIELD_SIZE>;

// The ten values of one cycle, in report order. Each is a NUL-terminated text
// of at most FIELD_SIZE - 1 characters; empty when the modem did not give it.
// Every field but rssi holds the modem's own characters; rssi holds a decimal
// number converted from the signal-quality reply.
struct cell_info {
    field_text lac;
    field_text cell_id;
    field_text band;
    field_text earfcn1;
    field_text freq1;
    field_text bandwidth1;
    field_text earfcn2;
    field_text freq2;
    field_text bandwidth2;
    field_text rssi;
};

// Result of one poll of the modem; the cycle suspends itself after a timeout.
enum poll_status : int {
    POLL_OK = 0,
    POLL_TIMEOUT = 1,
    POLL_OPEN_FAILED = 2,
};
