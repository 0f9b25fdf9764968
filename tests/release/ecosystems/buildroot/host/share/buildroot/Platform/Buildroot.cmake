# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Buildroot's own CMake platform, as Buildroot ships it: Linux under another
# name.
include(Platform/Linux)
