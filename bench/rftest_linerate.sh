#!/usr/bin/env bash
# `rftest` with its defaults (channels 11, 18 and 26, 100 packets each way) between two
# pomelo_sim boards on one air, each line paced like a UART at BAUD (default 115200). Prints:
#   wall_s   the whole run
#   bound_s  bytes that crossed the busier of the two lines, both directions (as the simulator
#            counts them), divided by the byte rate baud/10
#   ratio    wall / bound (target: at most 1.25)
#   load     the 1-minute load average before the run: wall times mean something only on a
#            machine that is otherwise idle
# The boards restart at once (--restart-ms 0, --soft-reset rstack), so that the figure is the
# tool's and the lines', not a board's restart time.
#
#   bench/rftest_linerate.sh [BUILD_DIR] [BAUD]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
baud=${2:-115200}
tool=$build/qvo_zigbee
sim_bin=$build/tools/pomelo_sim/pomelo_sim
for bin in "$tool" "$sim_bin"; do
  [ -x "$bin" ] || { echo "missing $bin (build it)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a paced simulator on the air; prints its terminal (its first output line).
start_sim() {
  "$sim_bin" --air "$work/air" --line-rate "$baud" --restart-ms 0 --soft-reset rstack \
    --state "$work/state_$1.json" >"$work/sim_$1.out" 2>"$work/sim_$1.err" &
  pids+=($!)
  for _ in $(seq 100); do
    if [ -s "$work/sim_$1.out" ]; then head -n 1 "$work/sim_$1.out"; return; fi
    sleep 0.05
  done
  echo "pomelo_sim did not start" >&2
  exit 1
}

mkdir -m 700 "$work/air"
board=$(start_sim board)
golden=$(start_sim golden)
load=$(cut -d' ' -f1 /proc/loadavg)
start=$(date +%s.%N)
"$tool" rftest -d "$board" --golden "$golden" -b "$baud" >"$work/rftest.out" || {
  cat "$work/rftest.out" >&2
  exit 1
}
end=$(date +%s.%N)
for pid in "${pids[@]}"; do kill -TERM "$pid"; done
wait 2>/dev/null || true
pids=()

python3 - "$work" "$baud" "$start" "$end" "$load" <<'PY'
import json, sys
work, baud, start, end, load = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
def line_bytes(name):
    line = json.load(open(f"{work}/state_{name}.json"))["line"]
    return line["bytes_to_host"] + line["bytes_from_host"]
busier = max(line_bytes("board"), line_bytes("golden"))
bound = busier * 10 / baud
wall = end - start
print(f"baud={baud} wall_s={wall:.2f} bound_s={bound:.2f} ratio={wall / bound:.2f} load={load}")
PY
