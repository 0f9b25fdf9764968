// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Scenario files for modem_sim: what the simulated modem answers, and when.
// The format is described in modem_sim(1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace modem_sim {

// A scenario that cannot be used; carries the 1-based line it was found on.
class scenario_error : public std::runtime_error {
  public:
    scenario_error(int line, const std::string& what) : std::runtime_error(what), line_(line) {}
    int line() const { return line_; }

  private:
    int line_;
};

enum class action_kind { output, silent, hangup };

struct rule {
    std::string pattern;  // upper case; "*" matches every command
    action_kind action = action_kind::output;
    std::string bytes;                       // action_kind::output: exact bytes sent
    std::optional<std::int64_t> delay_ms;    // unset: the phase's or the global delay
    std::vector<std::size_t> split;          // offsets into bytes where a new piece starts
    std::vector<std::int64_t> gaps_ms{500};  // pause before each later piece; one: all alike
    std::optional<std::int64_t> absent_ms;   // action_kind::hangup: unset means for ever
    // hangup=MS: the device hangs up this long after the last piece (or the silent command)
    std::optional<std::int64_t> hangup_after_ms;
    int line = 0;

    bool matches(std::string_view command_upper) const;
    // The pause before piece `index` (1 for the second piece).
    std::int64_t gap_before(std::size_t index) const {
        return gaps_ms.size() == 1 ? gaps_ms.front() : gaps_ms[index - 1];
    }
};

struct urc {
    std::int64_t every_ms = 0;  // 0: once per open, at_ms after it
    std::int64_t at_ms = 0;
    std::string bytes;
    int line = 0;
};

enum class phase_length { forever, opens, millis };

struct phase {
    std::string name;
    phase_length length = phase_length::forever;
    std::int64_t count = 0;  // closes of the device, or milliseconds
    bool absent = false;
    std::optional<bool> echo;
    std::optional<std::int64_t> delay_ms;
    std::vector<rule> rules;
    std::vector<rule> steps;  // used in order, each once, before the rules
    std::vector<urc> urcs;
    int line = 0;
};

struct scenario {
    bool echo = false;
    bool repeat = false;
    bool cooked_terminal = false;  // the pty starts with a serial port's cooked settings
    std::int64_t delay_ms = 0;
    std::vector<rule> rules;  // consulted after the current phase's rules
    std::vector<urc> urcs;    // run in every phase
    std::vector<phase> phases;
};

// Relative paths in the scenario (reply files) are taken from dir.
scenario parse_scenario(std::istream& in, const std::filesystem::path& dir = {});

// Upper-cases ASCII letters and trims surrounding blanks, CR and LF, as used for matching.
std::string normalize_command(std::string_view command);

// Cuts the next whole command off `input`, as modem_sim reads them: with a raw terminal each CR
// ends one; with a cooked one a command runs from "AT" (either case) to CR, and bytes outside
// commands are moved to `ignored`.
std::optional<std::string> next_command(std::string& input, bool cooked, std::string& ignored);

}  // namespace modem_sim
