#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: clang-tidy and cppcheck over the daemon, cell_decode and the fuzz and
# soak programs (see scripts/static-analysis.sh); any finding fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=build/ci-static scripts/static-analysis.sh
