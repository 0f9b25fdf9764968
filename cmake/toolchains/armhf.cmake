# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# 32-bit ARM: ARMv7, hard-float EABI. Cross compiler: Debian package g++-arm-linux-gnueabihf.
set(CELL_POLLER_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CELL_POLLER_QEMU_ARCH arm)
set(CELL_POLLER_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
