# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# 32-bit MIPS: little-endian, o32 ABI. Cross compiler: Debian package g++-mipsel-linux-gnu.
set(CELL_POLLER_TRIPLET mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CELL_POLLER_QEMU_ARCH mipsel)
set(CELL_POLLER_DEB_ARCH mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
