#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: cross-builds the daemon, the tools and the tests for every glibc target
# of cmake/toolchains (32- and 64-bit ARM, little- and big-endian MIPS,
# riscv64, 32-bit PowerPC) with its cross-<ARCH> preset and runs the tests
# under qemu-user, the modem open-flag check among them (scripts/cross-test.sh
# installs what it needs); then prints the stripped size of the daemon on each target, which
# also links it fully static everywhere.
set -euo pipefail
cd "$(dirname "$0")/../.."

apt-get update -qq
scripts/cross-test.sh
scripts/sizes.sh
