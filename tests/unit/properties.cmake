# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The daemon's modules alone: built even without the tools.
set(WITHOUT_TOOLS ON)
