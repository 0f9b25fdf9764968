#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: every file names its licence and copyright, in its header or in
# .reuse/dep5 for files that cannot carry a comment (Debian 12's reuse reads
# dep5, not REUSE.toml).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
ensure_group reuse
reuse lint
