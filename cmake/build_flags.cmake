# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Build flavours: hardening, dead-code removal and a fully static daemon.
# Included by the top-level CMakeLists.txt before any target is defined, so
# the directory-wide flags below reach every target of the project.
#
# The caller's flags are never read and never changed: no optimisation
# level, no hardening is chosen here unless asked for, as every firmware
# build system brings its own. Without a build type CMake adds no -O, and
# neither does this file.
#
#   CELL_POLLER_HARDEN       OFF  for a build that brings no hardening of its
#                                 own (the packaging and bench presets): PIE,
#                                 -fstack-protector-strong, _FORTIFY_SOURCE=2
#                                 in the optimising build types, full RELRO,
#                                 no executable stack, stack clash and CET
#                                 protection where the target has them. They
#                                 come after the caller's flags.
#   CELL_POLLER_GC_SECTIONS  ON   one section per function and object, unused
#                                 ones dropped by the linker
#   CELL_POLLER_STATIC       OFF  link cell_poller with -static (static PIE
#                                 where hardened and the C library supports it)
#
# Always, so that the daemon needs only the C library (and the dynamic loader
# where the target's start files want it) on every toolchain: --as-needed
# (Debian's g++ passes it by itself, OpenWrt's does not; clang++ names
# libstdc++, libm and libgcc_s, of which the daemon uses nothing at run time),
# and -static-libgcc for the daemon.
#
# A sanitizer build (CELL_POLLER_SANITIZE, see cmake/sanitizers.cmake, or the
# fuzz targets) gets no _FORTIFY_SOURCE, which hides memory accesses from
# AddressSanitizer's interceptors, and no section garbage collection;
# CELL_POLLER_STATIC is refused there, as the sanitizer runtimes need a
# dynamic link.
include_guard(GLOBAL)

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

option(CELL_POLLER_HARDEN "Add the project's hardening flags (for builds that bring none)" OFF)
option(CELL_POLLER_GC_SECTIONS "Let the linker drop unused functions and data" ON)
option(CELL_POLLER_STATIC "Link cell_poller fully static" OFF)

include(${CMAKE_CURRENT_LIST_DIR}/sanitizers.cmake)
set(_cp_sanitized OFF)
if(CELL_POLLER_SANITIZE OR CELL_POLLER_BUILD_FUZZ)
  set(_cp_sanitized ON)
endif()

if(CELL_POLLER_HARDEN)
  # CMP0083 turns this into -pie at link time.
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

# The tests of a cross build need GoogleTest compiled for the target. It is
# added here, before the project's own flags, and keeps its own.
include(${CMAKE_CURRENT_LIST_DIR}/target_gtest.cmake)

add_link_options(LINKER:--as-needed)

if(CELL_POLLER_HARDEN)
  add_compile_options(-fstack-protector-strong)
  # Only where the target supports it: GCC warns about it on 32-bit ARM and
  # MIPS, and stops at the first function with a stack frame in MIPS16 code
  # (OpenWrt's -mips16), so the probe has one.
  set(CMAKE_REQUIRED_FLAGS -fstack-clash-protection)
  check_cxx_source_compiles([[
    void fill(volatile char* p, int n) { for (int i = 0; i < n; ++i) p[i] = 0; }
    int main() { char buffer[8192]; fill(buffer, sizeof buffer); return buffer[100]; }]]
    CELL_POLLER_HAVE_STACK_CLASH_PROTECTION
    FAIL_REGEX "not supported" "not implemented" "unimplemented" "unrecognized" "ignored")
  unset(CMAKE_REQUIRED_FLAGS)
  if(CELL_POLLER_HAVE_STACK_CLASH_PROTECTION)
    add_compile_options(-fstack-clash-protection)
  endif()
  # Intel CET (x86 only; the probe fails elsewhere). The executable is marked
  # CET-ready only if the C library's start files are too, which Debian 12's
  # are not; the daemon's own code is ready for a C library that is.
  check_cxx_compiler_flag(-fcf-protection CELL_POLLER_HAVE_CF_PROTECTION)
  if(CELL_POLLER_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
  endif()
  # glibc warns about _FORTIFY_SOURCE without optimisation: only the build
  # types that optimise get it.
  if(NOT _cp_sanitized)
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endif()

if(CELL_POLLER_GC_SECTIONS AND NOT _cp_sanitized)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(LINKER:--gc-sections)
endif()

# The installed daemon takes the compiler's helper routines (64-bit division
# on 32-bit targets, MIPS16 stubs) from the static libgcc: built without
# exceptions it never needs libgcc_s's unwinder, and a routine taken from
# libgcc_s would make it a NEEDED library. cell_poller is defined in src/
# after this file runs, hence the deferred call.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  function(_cell_poller_static_libgcc)
    if(TARGET cell_poller)
      target_link_options(cell_poller PRIVATE -static-libgcc)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _cell_poller_static_libgcc)
endif()

if(CELL_POLLER_STATIC)
  if(_cp_sanitized)
    message(FATAL_ERROR "CELL_POLLER_STATIC cannot be combined with sanitizers")
  endif()
  # glibc ships static PIE start files (rcrt1.o) on some targets only, e.g.
  # x86_64 and aarch64 but not 32-bit ARM or MIPS; elsewhere -static makes a
  # fixed-address executable.
  set(_cp_static_options -static)
  if(CMAKE_POSITION_INDEPENDENT_CODE)
    check_linker_flag(CXX -static-pie CELL_POLLER_HAVE_STATIC_PIE)
    if(CELL_POLLER_HAVE_STATIC_PIE)
      set(_cp_static_options -static-pie)
    endif()
  endif()
  set(CELL_POLLER_STATIC_LINK_OPTIONS ${_cp_static_options}
      CACHE INTERNAL "Link options of the static cell_poller")
  unset(_cp_static_options)

  # cell_poller is defined in src/ after this file runs: apply the static
  # link once the top-level directory is complete. Only the daemon is linked
  # static; the tools and tests stay dynamic.
  function(_cell_poller_apply_static)
    if(NOT TARGET cell_poller)
      message(FATAL_ERROR "CELL_POLLER_STATIC: no cell_poller target")
    endif()
    target_link_options(cell_poller PRIVATE ${CELL_POLLER_STATIC_LINK_OPTIONS})
    if(CELL_POLLER_STATIC_LINK_OPTIONS STREQUAL "-static-pie")
      # CMake's own -pie would come later on the link line and win over
      # -static-pie: unset the property, compile main.cpp as PIE by hand.
      set_property(TARGET cell_poller PROPERTY POSITION_INDEPENDENT_CODE)
      target_compile_options(cell_poller PRIVATE -fPIE)
    else()
      set_target_properties(cell_poller PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _cell_poller_apply_static)
endif()

unset(_cp_sanitized)

# Checks that the daemon opens the modem with the right flags on this target.
include(${CMAKE_CURRENT_LIST_DIR}/open_flags.cmake)
