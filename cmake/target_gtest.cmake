# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# GoogleTest for a cross build. Debian's libgtest-dev holds host libraries
# only, so a cross build compiles GoogleTest for the target from the sources
# of Debian's googletest package. OVERRIDE_FIND_PACKAGE makes the tests'
# plain find_package(GTest) resolve to these targets (GTest::gtest,
# GTest::gtest_main, GTest::gmock, GTest::gmock_main) without any change there.
include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING OR NOT _cp_tests)
  return()
endif()

set(CELL_POLLER_GTEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources compiled for the target in a cross build")
if(NOT EXISTS ${CELL_POLLER_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "Cross-building the tests needs GoogleTest's sources in "
          "${CELL_POLLER_GTEST_SOURCE_DIR}: install the Debian package googletest, "
          "set CELL_POLLER_GTEST_SOURCE_DIR, or configure without the tests")
endif()

include(FetchContent)
# A local directory: nothing is downloaded. SYSTEM keeps GoogleTest's headers
# out of the project's warnings, as /usr/include is for a native build.
FetchContent_Declare(GTest
  SOURCE_DIR ${CELL_POLLER_GTEST_SOURCE_DIR}
  SYSTEM
  OVERRIDE_FIND_PACKAGE)

# GoogleTest is third-party code: built with its own warning flags, not with
# the project's, never with warnings as errors, and never installed with the
# daemon.
get_directory_property(_cp_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(_cp_saved_werror ${CMAKE_COMPILE_WARNING_AS_ERROR})
set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
FetchContent_MakeAvailable(GTest)
set(CMAKE_COMPILE_WARNING_AS_ERROR ${_cp_saved_werror})
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_cp_saved_options}")
unset(_cp_saved_options)
unset(_cp_saved_werror)
