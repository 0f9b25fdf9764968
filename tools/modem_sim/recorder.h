// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// modem_sim --record: a proxy in front of a real modem's port that writes what it sees as a
// scenario, so that modem_sim can replay the session. The format is described in modem_sim(1).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "recording.h"
#include "sim_support.h"

namespace modem_sim {

struct record_options {
    std::string device;
    std::string link;
    std::string scenario_path;
    // How long a reply still on its way when LINK is closed is waited for.
    std::chrono::milliseconds listen{3000};
    // The recorded daemon's build settings, as given; written into the header.
    std::optional<std::string> build_settings;
};

// Fails with EXIT_USAGE unless only our user (or root) can write LINK's directory: anyone else
// could put a device of their own at LINK whenever the proxy has removed it.
void check_link_directory(const std::string& link);

// Runs the proxy until a stop signal. `ready_fd` gets the pid once LINK first exists.
int run_recorder(const record_options& opt, int recording_fd, const log_writer& log,
                 time_point start, int ready_fd);

}  // namespace modem_sim
