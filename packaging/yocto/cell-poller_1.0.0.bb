# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
SUMMARY = "LTE modem cell information poller"
DESCRIPTION = "Polls the LTE modem's AT command channel every cycle and \
publishes the cell's registration, frequency and signal values as a small \
XML report."
HOMEPAGE = "https://example.invalid/cell-poller"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=e86154234dcafa099cd51eca7a90a035"

# The release tarball. It unpacks to ${BP}/, the default S of every core
# (${WORKDIR}/${BP} on scarthgap, ${UNPACKDIR}/${BP} from styhead on), so
# the recipe sets no S. This copy is the source of the released one:
# scripts/release.sh writes the release's URL (CELL_POLLER_RELEASE_URL) and
# the homepage (CELL_POLLER_HOMEPAGE) in place of the placeholders, and the
# tarball's sha256 in place of the zeros.
SRC_URI = "https://example.invalid/cell-poller/releases/${BP}.tar.gz"
SRC_URI[sha256sum] = "0000000000000000000000000000000000000000000000000000000000000000"

inherit cmake systemd update-rc.d

# The recipe's options; set them from local.conf or a .bbappend, e.g.
#   CELL_POLLER_MODEM_DEVICE:pn-cell-poller = "/dev/ttyUSB2"
CELL_POLLER_MODEM_DEVICE ?= "/dev/appvcom1"
CELL_POLLER_MODEM_RAW ?= "OFF"
CELL_POLLER_LOCK_PATH ?= "/var/run/cell_poller.lock"
# Seconds one poll of the modem may take; raise it for a slow modem.
CELL_POLLER_WATCHDOG_SECONDS ?= "5"
# The Prometheus text file the daemon writes every cycle (it holds the cell's
# identity, which is location data); empty: no metrics.
CELL_POLLER_METRICS_PATH ?= ""

# Both the unit and the SysV init script are installed; the systemd and
# update-rc.d classes drop whichever the image's init manager does not use.
# Appended to, as recipes write it: what an include or a class set before
# is kept.
EXTRA_OECMAKE += " \
    -DBUILD_TESTING=OFF \
    -DCELL_POLLER_BUILD_TOOLS=OFF \
    -DCELL_POLLER_INSTALL_SYSV_INIT=ON \
    -DCELL_POLLER_SYSTEMD_UNIT_DIR=${systemd_system_unitdir} \
    -DCELL_POLLER_MODEM_DEVICE=${CELL_POLLER_MODEM_DEVICE} \
    -DCELL_POLLER_MODEM_RAW=${CELL_POLLER_MODEM_RAW} \
    -DCELL_POLLER_LOCK_PATH=${CELL_POLLER_LOCK_PATH} \
    -DCELL_POLLER_WATCHDOG_SECONDS=${CELL_POLLER_WATCHDOG_SECONDS} \
    -DCELL_POLLER_METRICS_PATH=${CELL_POLLER_METRICS_PATH} \
"

SYSTEMD_SERVICE:${PN} = "cell_poller.service"
INITSCRIPT_NAME = "cell_poller"
# Started late and stopped early, as the other init systems do (S95, K10).
INITSCRIPT_PARAMS = "defaults 95 10"
