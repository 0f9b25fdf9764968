# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# What the judge asks of the shipped recipe, one goal a question, run as
# "make -f packaging/openwrt/Makefile -f goals.mk GOAL" in the row's
# directory (TOPDIR is this directory).
# The cmake options of CMAKE_OPTIONS, one a line.
cmake-options: ; @printf '%s\n' $(CMAKE_OPTIONS)
# The package's Kconfig entries (menuconfig's input), written to config.in.
config: ; $(file >config.in,$(Package/cell-poller/config))
# The symbols whose change rebuilds the package.
config-depends: ; @printf '%s\n' $(PKG_CONFIG_DEPENDS)
# The ipkg's files, from PKG_INSTALL_DIR to IPKG.
package-install: ; $(call Package/cell-poller/install,$(IPKG))
