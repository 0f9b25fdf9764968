#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Runs cell_poller in debug mode against the bundled modem simulator, with
# the device, the report and the metrics in demo-run/ instead of /dev and /var. Needs no
# root once the build tools are there. Ctrl-C stops the daemon and the modem.
#   scripts/demo.sh [SCENARIO]     (default tools/modem_sim/scenarios/drive.scn)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
ensure_group build

SCENARIO=${1:-tools/modem_sim/scenarios/drive.scn}
RUN=$PWD/demo-run
BUILD=build/demo
mkdir -p "$RUN"

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
    -DCELL_POLLER_MODEM_DEVICE="$RUN/appvcom1" \
    -DCELL_POLLER_REPORT_PATH="$RUN/add_param.xml" \
    -DCELL_POLLER_LOCK_PATH="$RUN/cell_poller.lock" \
    -DCELL_POLLER_METRICS_PATH="$RUN/cell_poller.prom" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target cell_poller modem_sim >/dev/null

# Returns once the device exists, with the simulator's pid.
SIM=$("$BUILD/tools/modem_sim/modem_sim" --background --log "$RUN/modem.log" "$RUN/appvcom1" "$SCENARIO")
cleanup() {
    kill "$SIM" 2>/dev/null || true
    echo
    echo "stopped. last report: $RUN/add_param.xml"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cat <<INFO
modem simulator: $SCENARIO (commands logged to $RUN/modem.log)
report:          $RUN/add_param.xml, rewritten every cycle
metrics:         $RUN/cell_poller.prom, every value the modem gives (Prometheus text format)
cell_poller -d:  one trace block per cycle, every 2 seconds; Ctrl-C stops
INFO
"$BUILD/src/cell_poller" -d || true
