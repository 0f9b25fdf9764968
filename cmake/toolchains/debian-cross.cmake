# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Shared part of the cross toolchains for Debian's g++-<triplet> compilers.
# Each per-architecture file sets CELL_POLLER_TRIPLET, CMAKE_SYSTEM_PROCESSOR,
# CELL_POLLER_QEMU_ARCH and CELL_POLLER_DEB_ARCH, then includes this file.
#
# Debian installs each target's C library and libstdc++ under /usr/<triplet>,
# so that directory is both the search root for target libraries and the
# prefix qemu-user needs to find the target's dynamic loader.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${CELL_POLLER_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CELL_POLLER_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${CELL_POLLER_TRIPLET})
# Build tools come from the host; headers, libraries and packages only from
# the target, so the host's libgtest-dev is never picked up by mistake.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config likewise: it would otherwise describe the host's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${CELL_POLLER_TRIPLET}/lib/pkgconfig:/usr/${CELL_POLLER_TRIPLET}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# ctest, gtest_discover_tests and the tests that start helper programs run
# target binaries through this. qemu-user (dynamic) or qemu-user-static.
find_program(CELL_POLLER_QEMU_${CELL_POLLER_QEMU_ARCH}
  NAMES qemu-${CELL_POLLER_QEMU_ARCH} qemu-${CELL_POLLER_QEMU_ARCH}-static
  NO_CMAKE_FIND_ROOT_PATH)
if(CELL_POLLER_QEMU_${CELL_POLLER_QEMU_ARCH})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CELL_POLLER_QEMU_${CELL_POLLER_QEMU_ARCH}} -L /usr/${CELL_POLLER_TRIPLET})
endif()

# Architecture field of a Debian package built for this target (CPack).
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CELL_POLLER_DEB_ARCH})
