# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# musl, 64-bit x86. Debian packages g++ and musl-dev.
set(CELL_POLLER_TRIPLET x86_64-linux-gnu)
set(CELL_POLLER_MUSL_TRIPLET x86_64-linux-musl)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CELL_POLLER_QEMU_ARCH x86_64)
set(CELL_POLLER_DEB_ARCH amd64)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
