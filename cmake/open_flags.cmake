# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Checks of the flags the daemon opens the modem with, on the target it is
# built for (see checks/); part of the tests, never of the daemon's build.
# Runs once the top-level directory is complete, as it needs add_cell_poller
# from src/ and testing enabled by the top level.
include_guard(GLOBAL)

function(_cell_poller_open_flags_checks)
  if(NOT _cp_tests)
    return()
  endif()
  # Build-time, with the tests only: the target's C library agrees with the
  # kernel on the values (generic ones unless the architecture is listed).
  add_library(cell_poller_open_flags_abi OBJECT ${PROJECT_SOURCE_DIR}/cmake/checks/open_flags_abi.cpp)
  # Run-time: the compiled daemon passes exactly those flags to the kernel.
  # On a cross build qemu-user traces the target's system calls; natively
  # strace does, when installed.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(tracer ${CMAKE_CROSSCOMPILING_EMULATOR} -strace)
  elseif(NOT CMAKE_CROSSCOMPILING)
    find_program(CELL_POLLER_STRACE strace)
    if(NOT CELL_POLLER_STRACE)
      return()
    endif()
    set(tracer ${CELL_POLLER_STRACE} -e trace=open,openat)
  else()
    return()
  endif()
  list(JOIN tracer "|" tracer_words)

  # Same modules and main as the daemon, local paths, a 1 s cycle.
  add_cell_poller(cell_poller_open_probe DEVICE "absent-modem" REPORT "report.xml" PAUSE 1 SUSPEND 1)
  add_test(NAME modem_open_flags
    COMMAND ${CMAKE_COMMAND} -DTRACER=${tracer_words} -DPROBE=$<TARGET_FILE:cell_poller_open_probe>
            -DDEVICE=absent-modem -DWORK_DIR=${CMAKE_BINARY_DIR}/open_flags_check
            -P ${PROJECT_SOURCE_DIR}/cmake/checks/check_open_flags.cmake)
  set_tests_properties(modem_open_flags PROPERTIES LABELS daemon)
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _cell_poller_open_flags_checks)
