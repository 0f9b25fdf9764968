# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Stands in for OpenWrt's include/package.mk: BuildPackage makes nothing
# here; the judge asks its questions through ../goals.mk instead.
BuildPackage =
