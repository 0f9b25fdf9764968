# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# 32-bit MIPS: big-endian, o32 ABI. Cross compiler: Debian package g++-mips-linux-gnu.
set(CELL_POLLER_TRIPLET mips-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CELL_POLLER_QEMU_ARCH mips)
set(CELL_POLLER_DEB_ARCH mips)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
