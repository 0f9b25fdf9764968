# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The SysV script (Buildroot's S95cell_poller, Yocto's cell_poller) as
# shipped, with BusyBox's and dpkg's start-stop-daemon, in a private mount
# namespace; the procd one's lock and metrics directories. Both need root
# and are skipped without it.
set(HOST_ONLY sysv_init_script_test.sh)
set(sysv_init_script_ARGS ${PROJECT_SOURCE_DIR}/packaging/buildroot/cell-poller/S95cell_poller
    $<TARGET_FILE:cell_poller_sysv> $<TARGET_FILE:modem_sim>
    ${PROJECT_SOURCE_DIR}/tools/modem_sim/scenarios/normal.scn)
set(sysv_init_script_PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
set(procd_lock_dir_ARGS ${PROJECT_SOURCE_DIR}/packaging/openwrt/cell_poller.init.in)
set(procd_lock_dir_PROPERTIES SKIP_RETURN_CODE 77)
