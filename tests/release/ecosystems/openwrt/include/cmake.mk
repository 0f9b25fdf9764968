# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Stands in for OpenWrt's include/cmake.mk, whose CMAKE_OPTIONS start empty:
# the recipe's "+=" gives all of them. Build/Configure/Default's own cmake
# arguments are the openwrt row of ../rows.toml.
