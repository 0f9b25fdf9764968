// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// One configured copy of the daemon as the tests see it: its binary and the
// paths it was built with (relative ones are taken in the directory it runs
// in). test_config.h, generated from the copies' add_cell_poller calls,
// holds one of these for each copy the tests drive.
#pragma once

namespace test_support {

struct daemon_copy {
    const char* binary;
    const char* device;
    const char* report;
    const char* lock;
    const char* metrics;  // "" for a copy that writes no metrics document
    int pause_seconds;
};

}  // namespace test_support
