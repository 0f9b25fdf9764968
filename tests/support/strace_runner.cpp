// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "strace_runner.h"

#include "child_process.h"
#include "files.h"
#include "test_config.h"

namespace test_support {

namespace {

std::string ptrace_refusal(const std::string& strace) {
    const temp_dir dir;
    const std::string said_path = dir / "probe.txt";
    // With no system calls selected, what lands in said_path is strace's own complaint, if it has
    // one.
    child_process probe({strace, "-qq", "-e", "trace=none", "/bin/true"}, dir.path(), said_path);
    if (!eventually([&] { return !probe.alive(); }, std::chrono::seconds(10))) {
        return "strace did not end";
    }
    const std::string text = read_file(said_path);
    // An empty result means tracing works, so a failure that left no text still needs words of its
    // own.
    return probe.exit_status() == 0 ? std::string() : (text.empty() ? "strace failed" : text);
}

}  // namespace

const std::string& strace_unusable() {
    // The static runs the checks on the first call and keeps the answer, so the returned reference
    // stays valid for later callers.
    static const std::string why = []() -> std::string {
        if (!std::string(CELL_POLLER_TEST_EMULATOR).empty()) {
            return "strace would trace the emulator's system calls, not the target's";
        }
        // Comes before the probe, which needs a path to execute.
        if (std::string(CELL_POLLER_STRACE).empty()) {
            return "needs strace (Debian package strace) on a native build";
        }
        if (const std::string refusal = ptrace_refusal(CELL_POLLER_STRACE); !refusal.empty()) {
            return "ptrace is not permitted here (a container without CAP_SYS_PTRACE, "
                   "or kernel.yama.ptrace_scope 3): " +
                   refusal;
        }
        return {};
    }();
    return why;
}

std::vector<std::string> strace_into(const std::string& trace_file,
                                     const std::vector<std::string>& options) {
    // Options go after the output file, and the caller appends the traced command last: strace,
    // -o, file, options, command.
    std::vector<std::string> argv{CELL_POLLER_STRACE, "-o", trace_file};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

}  // namespace test_support
