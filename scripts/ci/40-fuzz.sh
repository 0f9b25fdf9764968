#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: every libFuzzer target for a bounded time (45 s each, run side by side
# on all cores), starting from the seed corpus in fuzz/corpus/. Any crash,
# sanitizer report, leak, timeout or broken invariant fails the run; the
# input that found it is kept under build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/fuzz.sh "${FUZZ_SECONDS:-45}"
