# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Stands in for OpenWrt's rules.mk, read by make with the shipped
# packaging/openwrt/Makefile: only what that recipe uses of it, defined as
# OpenWrt defines it.
INCLUDE_DIR := $(TOPDIR)/include
qstrip = $(strip $(subst ",,$(1)))
INSTALL_DIR = install -d -m0755
INSTALL_BIN = install -m0755
