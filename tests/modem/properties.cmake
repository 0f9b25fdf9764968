# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# modem_sim itself and its recorder are host development tools; the field
# sessions' README names record_tests.
set(HOST_ONLY modem_sim_test.cpp record_test.cpp)
set(record_test_PROGRAM record_tests)
