# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# 32-bit PowerPC: big-endian, hard float. Cross compiler: Debian package g++-powerpc-linux-gnu.
set(CELL_POLLER_TRIPLET powerpc-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc)
set(CELL_POLLER_QEMU_ARCH ppc)
set(CELL_POLLER_DEB_ARCH powerpc)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
