// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// strace for the tests: whether it can trace the target's own system calls
// here, and the start of a command line that traces into a file of the
// test's (-o), so that strace's own messages never mix with what a test
// compares.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Why strace cannot see the target's calls here, or "" when it can: none
// found (Debian package strace), an emulator in between (strace would see
// its calls), or ptrace refused (a container without CAP_SYS_PTRACE,
// kernel.yama.ptrace_scope 3). Asked once per program.
const std::string& strace_unusable();

// strace, its trace in `trace_file`, and `options`; the command to trace follows.
std::vector<std::string> strace_into(const std::string& trace_file,
                                     const std::vector<std::string>& options);

}  // namespace test_support
