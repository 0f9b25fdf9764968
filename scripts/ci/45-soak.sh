#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: two short soaks with every check of the full run, a second instance
# and a takeover included: 40 polls of the fault schedule on the ordinary
# raw terminal, then 40 with the raw build on a USB serial port's cooked
# terminal (about 30 s each here). The full run is soak/soak.sh --cycles
# 1000; its latest figures are in docs/reliability.md.
set -euo pipefail
cd "$(dirname "$0")/../.."
cycles=${SOAK_CYCLES:-40}
for terminal in raw cooked; do
    soak/soak.sh --terminal "$terminal" --cycles "$cycles" --seed "${SOAK_SEED:-2}" \
        --max-minutes 2 --run-dir "$(mktemp -d "/tmp/cell_poller_ci_soak_$terminal.XXXXXX")"
done
