// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The simulator: a pty behind LINK that answers as a scenario says, its phases, unsolicited
// output, hangups and absences. The scenario and log formats are described in modem_sim(1).
#pragma once

#include <string>

#include "scenario.h"
#include "sim_support.h"

namespace modem_sim {

// Runs the scenario until a stop signal, then removes LINK (if it still points at our pty)
// and logs "stop"; 0 then. `ready_fd` gets our pid and a newline once LINK first exists, and
// points at /dev/null from then on. fatal_error when the device cannot be made; LINK is
// removed then too.
int run_simulator(const scenario& sc, const std::string& link, const log_writer& log,
                  time_point start, int ready_fd);

}  // namespace modem_sim
