// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The run directory of a daemon copy: the directories its report and its lock
// live in, made under a test's own directory from the copy's settings, so
// that the copy can start there. The metrics document's directory is left
// out: the copy that writes it elsewhere is tested for its absence.
#pragma once

#include "daemon_copy.h"
#include "files.h"
#include "test_config.h"

namespace test_support {

#ifdef CELL_POLLER_SHORT
// Makes the report's and the lock's directories of `copy` (relative paths
// only) in `dir`; those that exist are kept as they are.
void make_run_dir(const temp_dir& dir, const daemon_copy& copy = SHORT_COPY);
#endif

}  // namespace test_support
