# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
set(cell_decode_transcripts_ARGS ${PROJECT_SOURCE_DIR}/tests/golden
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:cell_decode>)
