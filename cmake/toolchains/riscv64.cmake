# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# 64-bit RISC-V: RV64GC, lp64d ABI. Cross compiler: Debian package g++-riscv64-linux-gnu.
set(CELL_POLLER_TRIPLET riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(CELL_POLLER_QEMU_ARCH riscv64)
set(CELL_POLLER_DEB_ARCH riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
