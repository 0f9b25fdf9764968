# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The example readers of the report: the C one built for the target, the
# shell and Lua ones run on the host, all over the same cases.
add_executable(read_report ${PROJECT_SOURCE_DIR}/examples/read_report.c)
set_target_properties(read_report PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
set(example_readers_ARGS ${PROJECT_SOURCE_DIR}/examples ${PROJECT_SOURCE_DIR}/tests/golden
    $<TARGET_FILE:read_report> $<TARGET_FILE:cell_decode> ${CMAKE_CROSSCOMPILING_EMULATOR})
