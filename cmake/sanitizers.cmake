# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# AddressSanitizer and UndefinedBehaviorSanitizer for every target of the
# build (CELL_POLLER_SANITIZE, the asan preset; always with the fuzz
# targets), and the runtimes' options compiled into each executable, so that
# ctest, scripts/fuzz.sh, the soak and a run by hand all stop at the first
# finding alike. ASAN_OPTIONS and UBSAN_OPTIONS still override them.
# Included by cmake/build_flags.cmake before any of the project's targets.
include_guard(GLOBAL)

option(CELL_POLLER_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(NOT CELL_POLLER_SANITIZE AND NOT CELL_POLLER_BUILD_FUZZ)
  return()
endif()

# Any undefined behaviour ends the process: a report that is only printed
# would be lost among a test's or libFuzzer's output. _GLIBCXX_ASSERTIONS adds
# bounds checks to std::array indexing, which ASan cannot see inside
# cell_info (its fields lie back to back).
set(_cp_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${_cp_sanitizers} -D_GLIBCXX_ASSERTIONS)
add_link_options(${_cp_sanitizers})
# GCC's instrumentation makes -Wmaybe-uninitialized fire inside libstdc++'s
# own headers (std::regex, std::function); clang has no such warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
unset(_cp_sanitizers)

# Leaks count as findings; a report of any kind aborts the process that made
# it, which the tests and the fuzzer see.
set(CELL_POLLER_ASAN_OPTIONS "abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1")
set(CELL_POLLER_UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1")
add_library(cell_poller_sanitizer_options OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cpp)
target_compile_definitions(cell_poller_sanitizer_options PRIVATE
  CELL_POLLER_ASAN_OPTIONS="${CELL_POLLER_ASAN_OPTIONS}"
  CELL_POLLER_UBSAN_OPTIONS="${CELL_POLLER_UBSAN_OPTIONS}")
# Every target defined after this (all of the project's) links the options.
link_libraries(cell_poller_sanitizer_options)
