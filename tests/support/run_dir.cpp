// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "run_dir.h"

#include <filesystem>

namespace test_support {

#ifdef CELL_POLLER_SHORT
void make_run_dir(const temp_dir& dir, const daemon_copy& copy) {
    for (const std::filesystem::path file : {copy.report, copy.lock}) {
        // An absolute path would replace dir.path() in the join below and land outside the test's
        // directory; a bare file name needs no directory.
        if (file.is_relative() && file.has_parent_path()) {
            std::filesystem::create_directories(dir.path() / file.parent_path());
        }
    }
}
#endif

}  // namespace test_support
