# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Runs a configured copy of the daemon under a system-call tracer for a few
# seconds and checks the flags of every open of its modem device: exactly
# O_RDWR, O_NOCTTY and O_DSYNC, plus O_LARGEFILE, which a 32-bit C library may
# add by itself. The device does not exist: the open is attempted, and traced,
# all the same. Also fails if the daemon exits by itself.
#
#   cmake -DTRACER=<cmd|arg|...> -DPROBE=<daemon> -DDEVICE=<name> -DWORK_DIR=<dir>
#         -P check_open_flags.cmake
# TRACER is "qemu-<arch>|-L|<prefix>|-strace" or "strace|-e|trace=open,openat",
# words joined by "|".
cmake_minimum_required(VERSION 3.25)

foreach(var TRACER PROBE DEVICE WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_open_flags: ${var} not set")
  endif()
endforeach()
string(REPLACE "|" ";" tracer "${TRACER}")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
# The probe polls every second; four seconds see several attempts.
execute_process(COMMAND ${tracer} ${PROBE}
  WORKING_DIRECTORY ${WORK_DIR}
  TIMEOUT 4
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT result MATCHES "timeout")
  message(FATAL_ERROR "the daemon ended by itself (${result}); trace:\n${err}")
endif()

string(REGEX MATCHALL "open(at)?\\((AT_FDCWD, ?)?\"${DEVICE}\", ?[A-Za-z0-9_|]+" opens "${err}")
list(LENGTH opens count)
if(count EQUAL 0)
  message(FATAL_ERROR "no open of \"${DEVICE}\" traced; trace:\n${err}")
endif()

foreach(call IN LISTS opens)
  string(REGEX REPLACE ".*\", ?" "" flags "${call}")
  string(REPLACE "|" ";" flags "${flags}")
  list(SORT flags)
  list(REMOVE_ITEM flags O_LARGEFILE)
  if(NOT flags STREQUAL "O_DSYNC;O_NOCTTY;O_RDWR")
    message(FATAL_ERROR "modem opened with wrong flags: ${call}")
  endif()
endforeach()
list(GET opens 0 first)
message(STATUS "${count} opens of \"${DEVICE}\", each with the right flags, e.g. ${first}")
