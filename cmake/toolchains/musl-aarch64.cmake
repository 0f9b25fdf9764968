# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# musl, 64-bit ARM. Debian packages g++-aarch64-linux-gnu and musl-dev:arm64
# (dpkg --add-architecture arm64).
set(CELL_POLLER_TRIPLET aarch64-linux-gnu)
set(CELL_POLLER_MUSL_TRIPLET aarch64-linux-musl)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CELL_POLLER_QEMU_ARCH aarch64)
set(CELL_POLLER_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
