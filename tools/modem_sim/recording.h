// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The recording modem_sim --record appends to: a session as the scenario text that replays it,
// and the file it goes to, written whole or not at all. The format is described in modem_sim(1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_support.h"

namespace modem_sim {

struct piece {
    time_point at;
    time_point last;  // when its last bytes came
    std::string bytes;
};

struct exchange {
    time_point at;        // when the command had been written to DEVICE
    std::string command;  // as matched: upper case, trimmed
    std::vector<piece> pieces;
};

struct session {
    time_point opened;
    std::vector<piece> before;  // output before the first command
    std::vector<exchange> exchanges;
};

// Whole milliseconds from `from` to `to`, rounded; 0 if `to` came first.
std::int64_t ms_between(time_point from, time_point to);

// Whether a reply holds a final result code: a command without one may still be answered.
bool has_final_result(const std::vector<piece>& pieces);

// Now as UTC in ISO 8601 ("2026-01-31T12:00:00Z"), or "unknown time".
std::string utc_now();

// The phase that replays session `s`, the `open`th open of the device: its output before the
// first command as one-off unsolicited output, each command a step with its reply's pieces
// and delays; with `hangup`, the device hung up then, after the last step.
std::string session_phase(const session& s, std::uint64_t open, std::optional<time_point> hangup);

// The phase for the `absence`th time the device was gone, for `ms` (at least 1) milliseconds.
std::string absence_phase(std::uint64_t absence, std::int64_t ms);

// Appends one whole part of the recording (its header, a phase), or nothing: a write that
// falls short (a full disk) is undone, so that the phases before stay a readable scenario;
// fatal_error (EXIT_RUNTIME) then. Written with writev, which the proxy uses for nothing
// else: a test can make exactly these writes fail.
void write_all(int fd, std::string_view text);

// Opens (creating it 0600 if need be) the regular file the recording is appended to, never
// through a symbolic link; fatal_error with EXIT_USAGE if it cannot be written.
int open_recording(const std::string& path);

}  // namespace modem_sim
