// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Build-time settings of one configured copy of the daemon (see
// add_cell_poller in src/CMakeLists.txt). Nothing here is read at run time.
#pragma once

#include <string_view>

#ifndef CELL_POLLER_MODEM_DEVICE
#error "CELL_POLLER_MODEM_DEVICE is set by the build"
#endif

inline constexpr const char* MODEM_DEVICE = CELL_POLLER_MODEM_DEVICE;
inline constexpr const char* REPORT_PATH = CELL_POLLER_REPORT_PATH;
inline constexpr unsigned CYCLE_PAUSE_SECONDS = CELL_POLLER_CYCLE_PAUSE_SECONDS;
inline constexpr unsigned SUSPEND_SECONDS = CELL_POLLER_SUSPEND_SECONDS;
inline constexpr const char* LOCK_PATH = CELL_POLLER_LOCK_PATH;
// Over one whole poll, from the open to the last reply.
inline constexpr unsigned WATCHDOG_SECONDS = CELL_POLLER_WATCHDOG_SECONDS;
// Switch a terminal device to raw mode every poll (a USB modem's serial port).
inline constexpr bool MODEM_RAW = CELL_POLLER_MODEM_RAW;
// The metrics document's file; empty: the daemon writes none and makes no
// call for it.
inline constexpr const char* METRICS_PATH = CELL_POLLER_METRICS_PATH;
inline constexpr bool METRICS_ON = !std::string_view(METRICS_PATH).empty();
