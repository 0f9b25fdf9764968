# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# 64-bit ARM: AArch64, little-endian. Cross compiler: Debian package g++-aarch64-linux-gnu.
set(CELL_POLLER_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CELL_POLLER_QEMU_ARCH aarch64)
set(CELL_POLLER_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
