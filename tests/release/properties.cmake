# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Recipes, licence checksums and version strings against project(VERSION);
# the tools' --version where they are built.
set(release_metadata_ARGS -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
    -DDAEMON=$<TARGET_FILE:cell_poller>)
foreach(tool cell_decode modem_sim)
  if(TARGET ${tool})
    string(TOUPPER ${tool} var)
    list(APPEND release_metadata_ARGS -D${var}=$<TARGET_FILE:${tool}>)
  endif()
endforeach()
list(APPEND release_metadata_ARGS -DSTRIP=${CMAKE_STRIP}
     "-DEMULATOR=${CELL_POLLER_TEST_EMULATOR_WORDS}")

# The project built as OpenWrt, Buildroot, Yocto and debhelper build it, from
# the shipped recipes, in a private mount namespace (as root; skipped
# otherwise). A host check: it builds with the host's cross compilers. Three
# rows of two jobs build at a time.
list(APPEND HOST_ONLY ecosystems_test.py)
set(ecosystems_PROPERTIES SKIP_RETURN_CODE 77 PROCESSORS 6 TIMEOUT 600 ENVIRONMENT JOBS=2)

# A whole release from a clone, built and tested unpacked: only where the
# build asks for it (CELL_POLLER_TEST_INSTALL, the packaging preset).
if(CELL_POLLER_TEST_INSTALL AND NOT CMAKE_CROSSCOMPILING)
  set(release_tarball_ARGS ${PROJECT_SOURCE_DIR})
  set(release_tarball_PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
else()
  list(APPEND LEFT_OUT release_tarball_test.sh)
endif()
