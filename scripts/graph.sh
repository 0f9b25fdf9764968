#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Draws the picture of docs/monitoring.md: RSRP and SINR over the drive
# scenario, as a real Prometheus graphs them. Builds a copy of the daemon
# whose device, report, lock and metrics live in a temporary directory (1 s
# pause, 5 s rest after a timeout, so that the drive takes about half a
# minute), runs it against modem_sim, Debian's node exporter with its textfile
# collector alone and Prometheus scraping it every second, both on free ports
# of 127.0.0.1, and takes a screenshot of Prometheus's graph page with
# headless Chromium. Every process it starts it ends by its pid.
#   scripts/graph.sh [OUTPUT]      (default docs/images/drive.png)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
ensure_group build monitoring graph

OUT=$(realpath -m "${1:-docs/images/drive.png}")
BUILD=build/graph
RUN=$(mktemp -d)
mkdir -p "$RUN/var" "$RUN/run" "$(dirname "$OUT")"
PIDS=()
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$RUN"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Paths relative to $RUN, where the daemon runs.
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCELL_POLLER_MODEM_DEVICE=appvcom1 \
    -DCELL_POLLER_REPORT_PATH=var/add_param.xml \
    -DCELL_POLLER_LOCK_PATH=run/cell_poller.lock \
    -DCELL_POLLER_METRICS_PATH=var/cell_poller.prom \
    -DCELL_POLLER_CYCLE_PAUSE_SECONDS=1 -DCELL_POLLER_SUSPEND_SECONDS=5 >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target cell_poller modem_sim >/dev/null

# The port a server started on 127.0.0.1:0 logs ("Listening on" address=...).
port_of() {
    local log=$1 port="" i
    for i in $(seq 100); do
        port=$(grep -o '"Listening on" address=127\.0\.0\.1:[0-9]*' "$log" | head -n 1 | cut -d: -f2)
        [[ -n $port ]] && { echo "$port"; return 0; }
        sleep 0.1
    done
    echo "no port in $log:" >&2
    cat "$log" >&2
    return 1
}

prometheus-node-exporter --web.listen-address=127.0.0.1:0 --collector.disable-defaults \
    --collector.textfile --collector.textfile.directory="$RUN/var" 2>"$RUN/exporter.log" &
PIDS+=($!)
EXPORTER_PORT=$(port_of "$RUN/exporter.log")
cat >"$RUN/prometheus.yml" <<CONFIG
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: router
    static_configs:
      - targets: ['127.0.0.1:$EXPORTER_PORT']
CONFIG
prometheus --config.file="$RUN/prometheus.yml" --storage.tsdb.path="$RUN/tsdb" \
    --web.listen-address=127.0.0.1:0 2>"$RUN/prometheus.log" &
PIDS+=($!)
PORT=$(port_of "$RUN/prometheus.log")
# Waits up to $1 tenths of a second for the command that follows to succeed.
within() {
    local tenths=$1 i
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    echo "gave up waiting for: $*" >&2
    return 1
}
scraped() { curl -sf "http://127.0.0.1:$PORT/api/v1/query?query=up" | grep -q '"1"\]'; }
within 200 scraped

SIM=$("$PWD/$BUILD/tools/modem_sim/modem_sim" --background --log "$RUN/modem.log" \
    "$RUN/appvcom1" "$PWD/tools/modem_sim/scenarios/drive.scn")
PIDS+=("$SIM")
DAEMON=$PWD/$BUILD/src/cell_poller
(cd "$RUN" && exec "$DAEMON") &
DAEMON_PID=$!
PIDS+=("$DAEMON_PID")
START=$(date +%s)

# One round of the drive, cycles 0 to 14; the daemon stops before it starts
# over, and the exporter serves its last document from then on.
echo "driving (about 35 s)..."
within 1200 grep -sqx 'cell_poller_cycle 14' "$RUN/var/cell_poller.prom"
kill "$DAEMON_PID"
sleep 1
RANGE=$(($(date +%s) - START + 3))

# Two panels of the classic graph page, the whole drive in each.
expr() { printf %s "$1" | od -An -tx1 -v | tr -d ' \n' | sed 's/../%&/g'; }
URL="http://127.0.0.1:$PORT/classic/graph?g0.expr=$(expr 'cell_poller_rsrp_dbm')&g0.tab=0&g0.range_input=${RANGE}s"
URL+="&g1.expr=$(expr 'cell_poller_sinr_db')&g1.tab=0&g1.range_input=${RANGE}s"
CHROME=(chromium --headless --disable-gpu --disable-quic --no-first-run
    --disable-background-networking --disable-component-update --disable-sync
    --user-data-dir="$RUN/chromium" --hide-scrollbars --window-size=1200,1560
    --virtual-time-budget=10000)
[[ $(id -u) -eq 0 ]] && CHROME+=(--no-sandbox)
"${CHROME[@]}" --screenshot="$OUT" "$URL" >"$RUN/chromium.log" 2>&1 ||
    { cat "$RUN/chromium.log" >&2; exit 1; }
echo "wrote $OUT"
