// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Default options of the sanitizer runtimes, read before main (see
// cmake/sanitizers.cmake); the environment's ASAN_OPTIONS and UBSAN_OPTIONS
// are applied after them.
extern "C" {
const char* __asan_default_options();
const char* __ubsan_default_options();

const char* __asan_default_options() {
    return CELL_POLLER_ASAN_OPTIONS;
}
const char* __ubsan_default_options() {
    return CELL_POLLER_UBSAN_OPTIONS;
}
}
