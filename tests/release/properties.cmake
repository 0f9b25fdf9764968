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
