# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Build flavours: hardening, dead-code removal and a fully static daemon.
# Included by the top-level CMakeLists.txt before any target is defined, so
# the directory-wide flags below reach every target of the project.
#
#   CELL_POLLER_HARDEN       ON   stack protector, _FORTIFY_SOURCE=2 (optimised
#                                 builds), PIE, full RELRO, no executable stack,
#                                 stack clash and CET protection where the
#                                 target has them
#   CELL_POLLER_GC_SECTIONS  ON   one section per function and object, unused
#                                 ones dropped by the linker
#   CELL_POLLER_STATIC       OFF  link cell_poller with -static (static PIE
#                                 where the target's C library supports it)
#
# A build with sanitizers (-fsanitize= in CMAKE_CXX_FLAGS, or the fuzz
# targets) keeps the stack protector, PIE and RELRO but drops
# _FORTIFY_SOURCE, which hides memory accesses from AddressSanitizer's
# interceptors, and the section garbage collection, which has nothing to win
# there; CELL_POLLER_STATIC is refused, as the sanitizer runtimes need a
# dynamic link. Every flag goes in through add_compile_options and
# add_link_options, never into CMAKE_CXX_FLAGS, so whatever a caller puts in
# CMAKE_CXX_FLAGS keeps working and comes first.
include_guard(GLOBAL)

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

option(CELL_POLLER_HARDEN "Compile and link with the usual hardening flags" ON)
option(CELL_POLLER_GC_SECTIONS "Let the linker drop unused functions and data" ON)
option(CELL_POLLER_STATIC "Link cell_poller fully static" OFF)

# Release optimises as distribution packages do: -O2 is what _FORTIFY_SOURCE
# is tuned for and keeps the daemon smaller than -O3. Only CMake's own default
# is replaced; a value the caller chose stays.
if(CMAKE_CXX_FLAGS_RELEASE STREQUAL "-O3 -DNDEBUG")
  set_property(CACHE CMAKE_CXX_FLAGS_RELEASE PROPERTY VALUE "-O2 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
endif()

set(_cp_sanitized OFF)
if("${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize=" OR CELL_POLLER_BUILD_FUZZ)
  set(_cp_sanitized ON)
endif()

if(CELL_POLLER_HARDEN)
  # PIE for every executable; CMP0083 turns this into -pie at link time.
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

# The tests of a cross build need GoogleTest compiled for the target. It is
# added here, before the project's own flags, and keeps its own.
include(${CMAKE_CURRENT_LIST_DIR}/target_gtest.cmake)

if(CELL_POLLER_HARDEN)
  add_compile_options(-fstack-protector-strong)
  # Only where the target supports it: the probe fails on 32-bit ARM and MIPS,
  # where GCC would warn and -Werror would stop the build.
  check_cxx_compiler_flag(-fstack-clash-protection CELL_POLLER_HAVE_STACK_CLASH_PROTECTION)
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
  if(NOT _cp_sanitized)
    # _FORTIFY_SOURCE needs optimisation; glibc warns without it and -Werror
    # would turn that into an error, so a Debug build goes without. -U first:
    # a caller's or toolchain's own definition would be a redefinition.
    add_compile_options(
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endif()

if(CELL_POLLER_GC_SECTIONS AND NOT _cp_sanitized)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(LINKER:--gc-sections)
endif()

if(CELL_POLLER_STATIC)
  if(_cp_sanitized)
    message(FATAL_ERROR "CELL_POLLER_STATIC cannot be combined with sanitizers")
  endif()
  # glibc ships static PIE start files (rcrt1.o) on some targets only, e.g.
  # x86_64 and aarch64 but not 32-bit ARM or MIPS; elsewhere -static makes a
  # fixed-address executable.
  set(_cp_static_options -static)
  if(CELL_POLLER_HARDEN)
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
