# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
SUMMARY = "LTE modem cell information poller"
DESCRIPTION = "Polls the LTE modem's AT command channel every cycle and \
publishes the cell's registration, frequency and signal values as a small \
XML report."
HOMEPAGE = "https://example.invalid/cell_poller"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=e86154234dcafa099cd51eca7a90a035"

# The release tarball; its sha256 is published beside it.
SRC_URI = "https://example.invalid/cell_poller/releases/cell_poller-${PV}.tar.gz"
SRC_URI[sha256sum] = "<sha256 of cell_poller-${PV}.tar.gz>"
S = "${WORKDIR}/cell_poller-${PV}"

inherit cmake systemd

# The recipe's options; set them from local.conf or a .bbappend, e.g.
#   CELL_POLLER_MODEM_DEVICE:pn-cell-poller = "/dev/ttyUSB2"
CELL_POLLER_MODEM_DEVICE ?= "/dev/appvcom1"
CELL_POLLER_MODEM_RAW ?= "OFF"
CELL_POLLER_LOCK_PATH ?= "/var/run/cell_poller.lock"

EXTRA_OECMAKE = " \
    -DCELL_POLLER_BUILD_TESTS=OFF -DBUILD_TESTING=OFF \
    -DCELL_POLLER_BUILD_TOOLS=OFF \
    -DCELL_POLLER_SYSTEMD_UNIT_DIR=${systemd_system_unitdir} \
    -DCELL_POLLER_MODEM_DEVICE=${CELL_POLLER_MODEM_DEVICE} \
    -DCELL_POLLER_MODEM_RAW=${CELL_POLLER_MODEM_RAW} \
    -DCELL_POLLER_LOCK_PATH=${CELL_POLLER_LOCK_PATH} \
"

# Installed whatever the distribution; the systemd class drops it where
# systemd is not a DISTRO_FEATURE.
SYSTEMD_SERVICE:${PN} = "cell_poller.service"
