# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# A layer's append to the recipe, parsed after it: what it adds must reach
# CMake too.
EXTRA_OECMAKE += "-DCELL_POLLER_CYCLE_PAUSE_SECONDS=3"
