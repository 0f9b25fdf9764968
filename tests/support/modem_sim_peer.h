// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// modem_sim as a test peer: a scenario given as text, a device link in a
// temporary directory, and the commands it logged.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "escape.h"
#include "files.h"

namespace test_support {

// Bytes as one quoted chunk of a scenario's raw action.
inline std::string scenario_chunk(const std::string& bytes) {
    return escape::quote_chunk(bytes);
}

// A healthy modem answering with the replies of the worked example, byte for
// byte as tests/golden holds them.
inline const std::string NORMAL_MODEM =
    "when AT^CURC=1 ok\n"
    "when AT+CGREG? raw " +
    scenario_chunk(golden("worked_reg.txt")) + "\n" + "when AT^HFREQINFO? raw " +
    scenario_chunk(golden("worked_freq.txt")) + "\n" + "when AT^HCSQ? raw " +
    scenario_chunk(golden("worked_signal.txt")) + "\n" + "when * error\n";

struct logged_command {
    double at_ms;
    std::size_t length;
    std::string text;  // C-escaped, e.g. "AT^CURC=1\\r"
};

class modem_sim_process {
  public:
    modem_sim_process(const temp_dir& dir, const std::string& scenario,
                      const std::string& link_name = "appvcom1")
        : link_(dir / link_name), log_(dir / "modem.log"), errors_(dir / "modem_sim.stderr") {
        const std::string scenario_path = dir / "scenario.scn";
        write_file(scenario_path, scenario);
        sim_ = std::make_unique<child_process>(
            std::vector<std::string>{CELL_POLLER_MODEM_SIM, "--log", log_, link_, scenario_path},
            dir.path(), errors_);
        // modem_sim prints its pid once the device exists, or ends without a word.
        sim_->wait_for_output(
            [&](const std::string& out) { return !sim_->alive() || has_line(out); },
            std::chrono::seconds(10));
        ready_ = has_line(sim_->output());
    }

    bool ready() const { return ready_; }
    pid_t pid() const { return sim_->pid(); }
    // What it printed: its pid once ready.
    const std::string& output() const { return sim_->output(); }
    // Ends it with SIGTERM; its wait status.
    int stop() {
        sim_->stop();
        return sim_->exit_status();
    }
    const std::string& link() const { return link_; }
    std::string log() const { return read_file(log_); }
    std::string errors() const { return read_file(errors_); }

    std::vector<logged_command> commands() const {
        std::vector<logged_command> out;
        std::istringstream in(log());
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            const std::size_t a = line.find(' ');
            const std::size_t b = line.find(' ', a + 1);
            out.push_back({std::stod(line.substr(0, a)), std::stoul(line.substr(a + 1, b - a - 1)),
                           line.substr(b + 1)});
        }
        return out;
    }

    std::vector<std::string> command_texts() const {
        std::vector<std::string> out;
        for (const logged_command& c : commands()) {
            out.push_back(c.text);
        }
        return out;
    }

    // How often the log names an event, e.g. "close".
    std::size_t events(const std::string& name) const { return count_of(log(), " " + name + " "); }

  private:
    static bool has_line(const std::string& out) { return out.find('\n') != std::string::npos; }

    std::string link_;
    std::string log_;
    std::string errors_;
    std::unique_ptr<child_process> sim_;
    bool ready_ = false;
};

}  // namespace test_support
