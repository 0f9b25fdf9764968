#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: cross-builds the daemon, the tools and the tests for 32- and 64-bit ARM,
# little- and big-endian MIPS, riscv64 and 32-bit PowerPC and runs the tests
# under qemu-user, the
# modem open-flag check among them (scripts/cross-test.sh installs what it
# needs); then prints the stripped size of the daemon on each target, which
# also links it fully static everywhere.
set -euo pipefail
cd "$(dirname "$0")/../.."

apt-get update -qq
BUILD_ROOT=build/ci-cross scripts/cross-test.sh armhf aarch64 mipsel mips riscv64 powerpc
scripts/sizes.sh
