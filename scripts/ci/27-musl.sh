#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: builds the daemon against musl, fully static, for the build machine and
# for 32- and 64-bit ARM and little-endian MIPS, runs the end-to-end tests
# against those binaries (natively, and under qemu-user) and prints their
# stripped sizes (scripts/musl-test.sh installs what it needs).
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/musl-test.sh x86_64 armhf aarch64 mipsel
