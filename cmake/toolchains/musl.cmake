# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Shared part of the musl toolchains: Debian's g++ for the target, pointed at
# the headers, start files and libc.a that Debian's musl-dev ships for that
# target instead of glibc's, linking the daemon fully static. Each per-architecture file sets CELL_POLLER_TRIPLET (the compiler's
# prefix), CELL_POLLER_MUSL_TRIPLET, CMAKE_SYSTEM_PROCESSOR,
# CELL_POLLER_QEMU_ARCH and CELL_POLLER_DEB_ARCH, then includes this file.
#
# libstdc++'s headers are still those of the compiler, configured for glibc;
# the daemon uses them for templates and inline code only (no exceptions, no
# RTTI, no iostreams), and the shims below make them compile against musl.
# The link takes no C++ library at all (-nostdlib): should the daemon ever
# need one, the link fails on the missing symbol instead of mixing glibc code
# into the binary.
# The tools and the tests are not built this way: they need the C++ library
# itself, which Debian has for glibc only. Build with
# -DCELL_POLLER_BUILD_TOOLS=OFF (and the tests off, as they are by default).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${CELL_POLLER_TRIPLET}-g++)

set(_cp_musl_lib /usr/lib/${CELL_POLLER_MUSL_TRIPLET})
set(_cp_musl_include /usr/include/${CELL_POLLER_MUSL_TRIPLET})
if(NOT EXISTS ${_cp_musl_lib}/libc.a OR NOT EXISTS ${_cp_musl_include}/stdlib.h)
  message(FATAL_ERROR "No musl for ${CELL_POLLER_MUSL_TRIPLET}: install the Debian packages "
          "musl-dev:${CELL_POLLER_DEB_ARCH} and g++-${CELL_POLLER_TRIPLET}")
endif()

# The shims live in the build tree. try_compile re-reads this file in a
# scratch directory: it is handed the top-level build's directory instead.
if(NOT CELL_POLLER_MUSL_SHIMS)
  set(CELL_POLLER_MUSL_SHIMS ${CMAKE_BINARY_DIR}/musl-shims)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CELL_POLLER_MUSL_SHIMS)

# bits/c++config.h: <bits/os_defines.h> asks for glibc versions with
# __GLIBC_PREREQ, which musl lacks; for each thing it asks about (gets()
# hidden, no obsolete isinf/isnan, pthread_self() and the pthread functions in
# libc itself) musl answers as a recent glibc would. libstdc++ was also told
# of glibc 2.30's clock-taking pthread waits and locks, which musl lacks.
set(_cp_shim_cxxconfig [=[
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 1
#endif
#include_next <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
]=])
# bits/c++locale.h (reached from <atomic>) names locale_t by glibc's
# internal name.
set(_cp_shim_cxxlocale [=[
#include <locale.h>
typedef locale_t __locale_t;
#include_next <bits/c++locale.h>
]=])
# file(CONFIGURE) writes only on a change, so a re-run rebuilds nothing.
file(CONFIGURE OUTPUT ${CELL_POLLER_MUSL_SHIMS}/bits/c++config.h CONTENT "${_cp_shim_cxxconfig}")
file(CONFIGURE OUTPUT ${CELL_POLLER_MUSL_SHIMS}/bits/c++locale.h CONTENT "${_cp_shim_cxxlocale}")
# The compiler's own libstdc++ directories, in its order, after the shims.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v -
  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE _cp_search RESULT_VARIABLE _cp_result)
if(NOT _cp_result EQUAL 0)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not run: install g++-${CELL_POLLER_TRIPLET}")
endif()
set(_cp_includes -isystem ${CELL_POLLER_MUSL_SHIMS})
string(REPLACE "\n" ";" _cp_search "${_cp_search}")
foreach(_cp_line IN LISTS _cp_search)
  if(_cp_line MATCHES "^ (/.*/c\\+\\+/.*)$")
    get_filename_component(_cp_dir "${CMAKE_MATCH_1}" REALPATH)
    list(APPEND _cp_includes -isystem ${_cp_dir})
  endif()
endforeach()
# Then musl's C headers, then the compiler's own (stddef.h, intrinsics): after
# libstdc++'s, whose <cstdlib> and the like #include_next the C library's.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE _cp_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
list(APPEND _cp_includes -isystem ${_cp_musl_include} -isystem ${_cp_gcc_include})
list(JOIN _cp_includes " " _cp_includes)

# The compiler's start and end files and libgcc, for a link without glibc's.
foreach(_cp_file crtbeginT.o crtend.o libgcc.a libgcc_eh.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_cp_file}
    OUTPUT_VARIABLE _cp_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(MAKE_C_IDENTIFIER ${_cp_file} _cp_id)
  set(_cp_gcc_${_cp_id} ${_cp_path})
endforeach()

# musl's static start files first and last, its libc.a and libgcc between:
# a fixed-address static executable (no static PIE), so CMake's -pie is
# overridden with -no-pie.
set(_cp_musl_cxx_flags "-nostdinc ${_cp_includes}")
set(_cp_musl_link_flags "-static -no-pie -nostdlib ${_cp_musl_lib}/crt1.o ${_cp_musl_lib}/crti.o \
${_cp_gcc_crtbeginT_o} -L${_cp_musl_lib}")
set(CMAKE_CXX_FLAGS_INIT "${_cp_musl_cxx_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_cp_musl_link_flags}")
set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,--start-group ${_cp_musl_lib}/libc.a ${_cp_gcc_libgcc_a} \
${_cp_gcc_libgcc_eh_a} -Wl,--end-group ${_cp_gcc_crtend_o} ${_cp_musl_lib}/crtn.o")
# A caller's -DCMAKE_CXX_FLAGS or -DCMAKE_EXE_LINKER_FLAGS replaces the
# values above, which would quietly give a glibc build: put them back in
# front, so the caller's own flags still come last.
foreach(_cp_var IN ITEMS CXX_FLAGS EXE_LINKER_FLAGS)
  if(DEFINED CACHE{CMAKE_${_cp_var}})
    string(FIND " $CACHE{CMAKE_${_cp_var}} " " ${CMAKE_${_cp_var}_INIT} " _cp_at)
    if(_cp_at EQUAL -1)
      set_property(CACHE CMAKE_${_cp_var} PROPERTY VALUE
                   "${CMAKE_${_cp_var}_INIT} $CACHE{CMAKE_${_cp_var}}")
    endif()
  endif()
endforeach()

# Nothing of the build machine's glibc world is to be found.
set(CMAKE_FIND_ROOT_PATH ${_cp_musl_lib})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${_cp_musl_lib}/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# A static binary needs no loader prefix under qemu-user.
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL CMAKE_SYSTEM_PROCESSOR)
  find_program(CELL_POLLER_QEMU_${CELL_POLLER_QEMU_ARCH}
    NAMES qemu-${CELL_POLLER_QEMU_ARCH} qemu-${CELL_POLLER_QEMU_ARCH}-static
    NO_CMAKE_FIND_ROOT_PATH)
  if(CELL_POLLER_QEMU_${CELL_POLLER_QEMU_ARCH})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CELL_POLLER_QEMU_${CELL_POLLER_QEMU_ARCH}})
  endif()
endif()
