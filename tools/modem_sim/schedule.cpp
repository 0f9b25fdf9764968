// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "schedule.h"

#include <chrono>

namespace modem_sim {

using std::chrono::milliseconds;

// Output with every_ms 0 gets no timer here. The timers point into sc_, so the scenario must
// outlive the schedule and its lists must not change. Scenario timers are set up once and carry on
// across phase changes.
void schedule::begin(time_point start, time_point now) {
    for (const urc& u : sc_.urcs) {
        if (u.every_ms > 0) {
            scenario_urcs_.push_back({&u, start + milliseconds(u.every_ms)});
        }
    }
    if (!sc_.phases.empty()) {
        enter(0, start, now);
    }
}

std::optional<time_point> schedule::phase_end() const {
    const phase* ph = current();
    if (ph == nullptr || ph->length != phase_length::millis) {
        return std::nullopt;
    }
    return phase_start_ + milliseconds(ph->count);
}

// Resets all per-phase state. `start` may lie before `now`, and the timers count from it; `now`
// only stamps the log line.
void schedule::enter(std::size_t index, time_point start, time_point now) {
    phase_ = index;
    phase_start_ = start;
    closes_ = 0;
    phase_urcs_.clear();
    for (const urc& u : sc_.phases[index].urcs) {
        if (u.every_ms > 0) {
            phase_urcs_.push_back({&u, start + milliseconds(u.every_ms)});
        }
    }
    next_step_ = 0;
    log_.event(now, "phase " + sc_.phases[index].name + " round " + std::to_string(round_));
}

void schedule::advance(time_point now) {
    // One call can pass through several short phases. The loop ends because the parser gives a
    // limited phase a count of at least 1.
    while (const phase* ph = current()) {
        time_point next_start = now;
        switch (ph->length) {
            case phase_length::forever:
                return;
            case phase_length::opens:
                if (closes_ < ph->count) {
                    return;
                }
                break;
            case phase_length::millis: {
                time_point end = phase_start_ + milliseconds(ph->count);
                if (now < end) {
                    return;
                }
                // Chain timed phases back to back so long soak runs do not drift, unless
                // we are so late (stopped process) that catching up would be pointless.
                if (now - end < std::chrono::seconds(1)) {
                    // If a phase ended at 5000 ms and this runs at 5300, the next one starts at
                    // 5000; at 6200 it would start at 6200.
                    next_start = end;
                }
                break;
            }
        }
        std::size_t next = *phase_ + 1;
        if (next == sc_.phases.size()) {
            if (!sc_.repeat) {
                // current() is null from here on, so only the scenario's own rules and timers
                // remain in use.
                phase_.reset();
                phase_urcs_.clear();
                log_.event(now, "schedule finished");
                return;
            }
            next = 0;
            ++round_;
        }
        enter(next, next_start, now);
    }
}

const rule& schedule::find_rule(time_point now, const std::string& command) {
    // Static because a reference to it is returned and must stay valid after the call.
    static const rule no_match = [] {
        rule r;
        r.bytes = "\r\nERROR\r\n";
        return r;
    }();
    if (const phase* ph = current()) {
        // Steps may be passed over but not revisited. With next_step_ at 1 and a match at index 3,
        // two steps are logged as skipped and next_step_ becomes 4. If no step matches, next_step_
        // stays and the rules are tried.
        for (std::size_t i = next_step_; i < ph->steps.size(); ++i) {
            if (ph->steps[i].matches(command)) {
                if (i > next_step_) {
                    log_.event(now, "skipped " + std::to_string(i - next_step_) + " steps");
                }
                next_step_ = i + 1;
                return ph->steps[i];
            }
        }
        for (const rule& r : ph->rules) {
            if (r.matches(command)) {
                return r;
            }
        }
    }
    for (const rule& r : sc_.rules) {
        if (r.matches(command)) {
            return r;
        }
    }
    return no_match;
}

}  // namespace modem_sim
