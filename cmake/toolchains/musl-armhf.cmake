# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# musl, 32-bit ARM: ARMv7, hard-float EABI. Debian packages g++-arm-linux-gnueabihf
# and musl-dev:armhf (dpkg --add-architecture armhf).
set(CELL_POLLER_TRIPLET arm-linux-gnueabihf)
set(CELL_POLLER_MUSL_TRIPLET arm-linux-musleabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CELL_POLLER_QEMU_ARCH arm)
set(CELL_POLLER_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
