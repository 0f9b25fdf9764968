# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The staged install's layout, man pages, systemd unit, procd script and
# hardening, and the build as a parent's subproject and as a plain configure:
# only where the build asks for them (CELL_POLLER_TEST_INSTALL, the packaging
# preset), natively. They share a staged tree (the fixture "staged"), so they
# are registered here with their arguments rather than found one by one.
set(LEFT_OUT stage_test.sh staged_layout_test.sh man_pages_test.sh systemd_unit_test.sh
    procd_init_test.sh daemon_hardening_test.sh subproject_test.sh plain_configure_test.sh)
if(NOT CELL_POLLER_TEST_INSTALL OR CMAKE_CROSSCOMPILING)
  return()
endif()
set(_cp_stage ${CMAKE_CURRENT_BINARY_DIR}/install-checks/stage)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/install-checks)
add_test(NAME stage COMMAND bash ${dir}/stage_test.sh ${CMAKE_BINARY_DIR} ${_cp_stage})
set_tests_properties(stage PROPERTIES FIXTURES_SETUP staged)
add_test(NAME staged_layout COMMAND bash ${dir}/staged_layout_test.sh ${_cp_stage})
add_test(NAME man_pages COMMAND bash ${dir}/man_pages_test.sh ${_cp_stage})
add_test(NAME systemd_unit COMMAND bash ${dir}/systemd_unit_test.sh ${_cp_stage})
add_test(NAME procd_init COMMAND bash ${dir}/procd_init_test.sh ${_cp_stage})
add_test(NAME daemon_hardening
  COMMAND bash ${dir}/daemon_hardening_test.sh ${_cp_stage}
          $<TARGET_FILE:cell_poller_core> $<TARGET_FILE:cell_poller>)
set_tests_properties(staged_layout man_pages systemd_unit procd_init daemon_hardening
  PROPERTIES FIXTURES_REQUIRED staged)
add_test(NAME subproject COMMAND bash ${dir}/subproject_test.sh ${PROJECT_SOURCE_DIR})
add_test(NAME plain_configure COMMAND bash ${dir}/plain_configure_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(stage staged_layout man_pages systemd_unit procd_init daemon_hardening
  subproject plain_configure PROPERTIES LABELS install SKIP_RETURN_CODE 77)
unset(_cp_stage)
