################################################################################
#
# cell-poller
#
################################################################################

# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Copy this directory to package/cell-poller/ of Buildroot (or of a
# BR2_EXTERNAL tree) and source its Config.in from there. This copy is the
# source of the released one: scripts/release.sh writes the release's URL
# (CELL_POLLER_RELEASE_URL) in place of the placeholder, the homepage
# (CELL_POLLER_HOMEPAGE) into Config.in's help, and the tarball's sha256 into
# cell-poller.hash. The tarball is the default
# cell-poller-$(CELL_POLLER_VERSION).tar.gz.

CELL_POLLER_VERSION = 1.0.0
CELL_POLLER_SITE = https://example.invalid/cell-poller/releases
CELL_POLLER_LICENSE = MIT
CELL_POLLER_LICENSE_FILES = LICENSE

CELL_POLLER_CONF_OPTS = \
	-DBUILD_TESTING=OFF \
	-DCELL_POLLER_BUILD_TOOLS=OFF \
	-DCELL_POLLER_INSTALL_SYSTEMD_UNIT=$(if $(BR2_INIT_SYSTEMD),ON,OFF) \
	-DCELL_POLLER_MODEM_DEVICE="$(call qstrip,$(BR2_PACKAGE_CELL_POLLER_MODEM_DEVICE))" \
	-DCELL_POLLER_MODEM_RAW=$(if $(BR2_PACKAGE_CELL_POLLER_MODEM_RAW),ON,OFF) \
	-DCELL_POLLER_LOCK_PATH="$(call qstrip,$(BR2_PACKAGE_CELL_POLLER_LOCK_PATH))" \
	-DCELL_POLLER_WATCHDOG_SECONDS=$(BR2_PACKAGE_CELL_POLLER_WATCHDOG_SECONDS) \
	-DCELL_POLLER_METRICS_PATH="$(call qstrip,$(BR2_PACKAGE_CELL_POLLER_METRICS_PATH))"

# BusyBox init (Buildroot's default); with systemd the unit comes from the
# install rules above.
define CELL_POLLER_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(CELL_POLLER_PKGDIR)/S95cell_poller \
		$(TARGET_DIR)/etc/init.d/S95cell_poller
endef

$(eval $(cmake-package))
