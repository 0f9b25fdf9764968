// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Where the simulator is in its scenario: the phase and round, the phase's steps used up, the
// closes it has seen, and the timers of the periodic unsolicited output; and which rule
// answers a command there. Knows nothing of the device.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scenario.h"
#include "sim_support.h"

namespace modem_sim {

// A periodic unsolicited output (urc every=MS) and when it is next due.
struct urc_timer {
    const urc* source;
    time_point next;
};

class schedule {
  public:
    // Logs each phase entered (and "schedule finished") to `log`.
    schedule(const scenario& sc, const log_writer& log) : sc_(sc), log_(log) {}

    // Starts the scenario's periodic output, due first one period after `start`, and enters
    // the first phase (if there is one) as begun at `start`.
    void begin(time_point start, time_point now);

    // The phase we are in; nullptr without phases or once a schedule without "repeat" ran out.
    const phase* current() const { return phase_ ? &sc_.phases[*phase_] : nullptr; }

    // The device's last opener closed it, or it was hung up: what opens=N phases count.
    void count_close() { ++closes_; }

    // Leaves each phase that has run its length by `now`, entering the next (from the first
    // again with "repeat"); a timed phase that follows begins where the last ended, unless
    // that is a second or more in the past.
    void advance(time_point now);

    // The phase's next matching step (it and the steps before it are used up), else the first
    // matching rule of the phase, else of the scenario, else ERROR.
    const rule& find_rule(time_point now, const std::string& command);

    // The periodic output's timers: the scenario's, then the current phase's.
    std::array<std::vector<urc_timer>*, 2> timers() { return {&scenario_urcs_, &phase_urcs_}; }
    std::array<const std::vector<urc_timer>*, 2> timers() const {
        return {&scenario_urcs_, &phase_urcs_};
    }

    // When the current phase ends, if it is a timed one.
    std::optional<time_point> phase_end() const;

  private:
    void enter(std::size_t index, time_point start, time_point now);

    const scenario& sc_;
    const log_writer& log_;
    std::optional<std::size_t> phase_;
    std::uint64_t round_ = 1;
    std::size_t next_step_ = 0;
    time_point phase_start_{};
    std::int64_t closes_ = 0;
    std::vector<urc_timer> scenario_urcs_;
    std::vector<urc_timer> phase_urcs_;
};

}  // namespace modem_sim
