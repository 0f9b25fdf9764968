// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// modem_sim --record: a proxy in front of a real modem's port that writes what it sees as a
// scenario, so that modem_sim can replay the session. The format is described in modem_sim(1).
#pragma once

#include <string>

#include "sim_support.h"

namespace modem_sim {

// Opens (creating it if need be) the file the recording is appended to; fatal_error with
// EXIT_USAGE if it cannot be written.
int open_recording(const std::string& path);

// Runs the proxy until SIGTERM or SIGINT. `ready_fd` gets the pid once LINK first exists.
int run_recorder(const std::string& device, const std::string& link, int recording_fd,
                 const log_writer& log, time_point start, int ready_fd);

}  // namespace modem_sim
