# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Build flavours: hardening, dead-code removal and a fully static daemon.
# Included by the top-level CMakeLists.txt before any target is defined, so
# the directory-wide flags below reach every target of the project.
#
#   CELL_POLLER_HARDEN       ON   fills in, for each family the caller's flags
#                                 leave unset: stack protector
#                                 (-fstack-protector-strong), _FORTIFY_SOURCE=2
#                                 (only where the flags optimise), PIE, full
#                                 RELRO, no executable stack, stack clash and
#                                 CET protection where the target has them
#   CELL_POLLER_GC_SECTIONS  ON   one section per function and object, unused
#                                 ones dropped by the linker
#   CELL_POLLER_STATIC       OFF  link cell_poller with -static (static PIE
#                                 where the target's C library supports it)
#
# The caller's flags win, family by family: CMAKE_CXX_FLAGS (with the
# environment's CXXFLAGS), CMAKE_CXX_FLAGS_<CONFIG> of the build type and
# CMAKE_EXE_LINKER_FLAGS are read, and a family they already choose (either
# way: -fno-stack-protector, -U_FORTIFY_SOURCE, -no-pie count as choices)
# gets nothing from here. The optimisation level is never touched. Every
# flag goes in through add_compile_options and add_link_options, never into
# CMAKE_CXX_FLAGS.
#
# Every executable links with --as-needed, so that the daemon needs only the
# C library (and the dynamic loader where the target's start files want it)
# whatever the compiler driver adds: clang++ names libstdc++, libm and
# libgcc_s, of which the daemon uses nothing at run time.
#
# A build with sanitizers (CELL_POLLER_SANITIZE, see cmake/sanitizers.cmake,
# -fsanitize= in CMAKE_CXX_FLAGS, or the fuzz targets) keeps the stack protector, PIE and RELRO but drops
# _FORTIFY_SOURCE, which hides memory accesses from AddressSanitizer's
# interceptors, and the section garbage collection, which has nothing to win
# there; CELL_POLLER_STATIC is refused, as the sanitizer runtimes need a
# dynamic link.
include_guard(GLOBAL)

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

option(CELL_POLLER_HARDEN "Fill in the usual hardening flags the caller's flags leave unset" ON)
option(CELL_POLLER_GC_SECTIONS "Let the linker drop unused functions and data" ON)
option(CELL_POLLER_STATIC "Link cell_poller fully static" OFF)

# Whether the caller's compile flags for one configuration ("" without a
# build type) optimise: the last -O word is not -O0, and no -O word is -O0.
function(_cp_optimises config out)
  set(flags "${CMAKE_CXX_COMPILER_ARG1} ${CMAKE_CXX_FLAGS}")
  if(config)
    string(TOUPPER "${config}" upper)
    string(APPEND flags " ${CMAKE_CXX_FLAGS_${upper}}")
  endif()
  string(REGEX MATCHALL "(^|[ \t])-O[^ \t]*" levels " ${flags}")
  set(optimises OFF)
  if(levels)
    list(POP_BACK levels level)
    string(STRIP "${level}" level)
    if(NOT level STREQUAL "-O0")
      set(optimises ON)
    endif()
  endif()
  set(${out} ${optimises} PARENT_SCOPE)
endfunction()

# The configurations this build can have: one, or those of a multi-config
# generator.
if(CMAKE_CONFIGURATION_TYPES)
  set(_cp_configs ${CMAKE_CONFIGURATION_TYPES})
else()
  set(_cp_configs "${CMAKE_BUILD_TYPE}")
endif()
# Everything the caller passes, for the families that do not depend on the
# configuration's own flags being read one by one.
set(_cp_caller "${CMAKE_CXX_COMPILER_ARG1} ${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
foreach(config IN LISTS _cp_configs)
  if(config)
    string(TOUPPER "${config}" upper)
    string(APPEND _cp_caller " ${CMAKE_CXX_FLAGS_${upper}} ${CMAKE_EXE_LINKER_FLAGS_${upper}}")
  endif()
endforeach()
# A flag counts when it stands alone, not inside another word; a comma
# separates the words of -Wl,.
macro(_cp_caller_chose regex out)
  if(" ${_cp_caller} " MATCHES "[ \t,]${regex}[ \t,]")
    set(${out} ON)
  else()
    set(${out} OFF)
  endif()
endmacro()

include(${CMAKE_CURRENT_LIST_DIR}/sanitizers.cmake)
set(_cp_sanitized OFF)
if("${_cp_caller}" MATCHES "-fsanitize=" OR CELL_POLLER_SANITIZE OR CELL_POLLER_BUILD_FUZZ)
  set(_cp_sanitized ON)
endif()

if(CELL_POLLER_HARDEN)
  # PIE for every executable (CMP0083 turns this into -pie at link time),
  # unless the caller decided about position independence already.
  _cp_caller_chose("-(f(no-)?(PIE|pie|PIC|pic)|(no-)?pie|static-pie)" _cp_caller_pie)
  if(NOT DEFINED CMAKE_POSITION_INDEPENDENT_CODE AND NOT _cp_caller_pie)
    check_pie_supported(LANGUAGES CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  endif()
endif()

# The tests of a cross build need GoogleTest compiled for the target. It is
# added here, before the project's own flags, and keeps its own.
include(${CMAKE_CURRENT_LIST_DIR}/target_gtest.cmake)

_cp_caller_chose("(-Wl,)?--(no-)?as-needed" _cp_chose)
if(NOT _cp_chose)
  add_link_options(LINKER:--as-needed)
endif()

if(CELL_POLLER_HARDEN)
  _cp_caller_chose("-f(no-)?stack-protector(-[a-z]+)?" _cp_chose)
  if(NOT _cp_chose)
    add_compile_options(-fstack-protector-strong)
  endif()
  # Only where the target supports it, with the caller's flags: GCC warns
  # about it on 32-bit ARM and MIPS, and stops at the first function with a
  # stack frame in MIPS16 code (OpenWrt's -mips16), so the probe has one.
  _cp_caller_chose("-f(no-)?stack-clash-protection" _cp_chose)
  if(NOT _cp_chose)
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
  endif()
  # Intel CET (x86 only; the probe fails elsewhere). The executable is marked
  # CET-ready only if the C library's start files are too, which Debian 12's
  # are not; the daemon's own code is ready for a C library that is.
  _cp_caller_chose("-f(no-)?cf-protection(=[a-z]+)?" _cp_chose)
  if(NOT _cp_chose)
    check_cxx_compiler_flag(-fcf-protection CELL_POLLER_HAVE_CF_PROTECTION)
    if(CELL_POLLER_HAVE_CF_PROTECTION)
      add_compile_options(-fcf-protection)
    endif()
  endif()
  # _FORTIFY_SOURCE needs optimisation (glibc warns without it), so only the
  # configurations whose flags optimise get it: the last -O word is not -O0
  # (no -O word is -O0). A caller's -D or -U of it is left alone.
  _cp_caller_chose("-[DU] ?_FORTIFY_SOURCE(=[0-9]*)?" _cp_chose)
  if(NOT _cp_chose AND NOT _cp_sanitized)
    if(CMAKE_CONFIGURATION_TYPES)
      set(_cp_fortified "")
      foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
        _cp_optimises("${config}" optimises)
        if(optimises)
          list(APPEND _cp_fortified "${config}")
        endif()
      endforeach()
      if(_cp_fortified)
        list(JOIN _cp_fortified "," _cp_fortified)
        add_compile_options("$<$<CONFIG:${_cp_fortified}>:-D_FORTIFY_SOURCE=2>")
      endif()
      unset(_cp_fortified)
    else()
      _cp_optimises("${CMAKE_BUILD_TYPE}" optimises)
      if(optimises)
        add_compile_options(-D_FORTIFY_SOURCE=2)
      endif()
    endif()
  endif()
  _cp_caller_chose("(-Wl,)?-z[ ,]?(no)?relro" _cp_chose)
  if(NOT _cp_chose)
    add_link_options(LINKER:-z,relro)
  endif()
  _cp_caller_chose("(-Wl,)?-z[ ,]?(now|lazy)" _cp_chose)
  if(NOT _cp_chose)
    add_link_options(LINKER:-z,now)
  endif()
  _cp_caller_chose("(-Wl,)?-z[ ,]?(no)?execstack" _cp_chose)
  if(NOT _cp_chose)
    add_link_options(LINKER:-z,noexecstack)
  endif()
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
_cp_caller_chose("-(static|shared)-libgcc" _cp_chose)
if(NOT _cp_chose AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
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
unset(_cp_caller)
unset(_cp_chose)
unset(_cp_configs)

# Checks that the daemon opens the modem with the right flags on this target.
include(${CMAKE_CURRENT_LIST_DIR}/open_flags.cmake)
