# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# musl, 32-bit MIPS, little-endian, o32. Debian packages g++-mipsel-linux-gnu
# and musl-dev:mipsel (dpkg --add-architecture mipsel).
set(CELL_POLLER_TRIPLET mipsel-linux-gnu)
set(CELL_POLLER_MUSL_TRIPLET mipsel-linux-musl)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CELL_POLLER_QEMU_ARCH mipsel)
set(CELL_POLLER_DEB_ARCH mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
