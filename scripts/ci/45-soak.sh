#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: a short soak, 150 polls of the fault schedule (about 75 s here), with
# every check of the full run. The full run is soak/soak.sh --cycles 1000;
# its latest figures are in docs/reliability.md.
set -euo pipefail
cd "$(dirname "$0")/../.."
soak/soak.sh --cycles "${SOAK_CYCLES:-150}" --seed "${SOAK_SEED:-2}" --max-minutes 2.5 \
    --run-dir "$(mktemp -d /tmp/cell_poller_ci_soak.XXXXXX)"
