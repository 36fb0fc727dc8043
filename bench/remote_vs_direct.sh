#!/usr/bin/env bash
# Wall time of one command run directly on pomelo_sim's terminal and the same command through
# qvo_serial_service on 127.0.0.1, each against a fresh simulator.
#
#   bench/remote_vs_direct.sh [BUILD_DIR] [COMMAND] [ROUNDS] [BAUD]
#
# COMMAND is "update" (default: a 256 KiB image) or "info". BAUD 0 (default) runs the
# simulator without line-rate pacing; any other rate paces its line and is passed to the tool.
# The two ways take turns for ROUNDS rounds (default 3), each run on a fresh simulator; the
# best time of each way, their ratio (target for update: within 1.25) and for update the time
# the service adds per exchange are printed, with the 1-minute load average before and after,
# so that load from other processes counts as little as possible.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
command=${2:-update}
rounds=${3:-3}
baud=${4:-0}
tool=$build/qvo_zigbee
sim_bin=$build/tools/pomelo_sim/pomelo_sim
service_bin=$build/tools/qvo_serial_service/qvo_serial_service
for bin in "$tool" "$sim_bin" "$service_bin"; do
  [ -x "$bin" ] || { echo "missing $bin: build it first" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a simulator in the background; sets `pty` to its terminal (its first output line).
start_sim() {
  local out=$work/sim$1.out
  local pace=()
  [ "$baud" = 0 ] || pace=(--line-rate "$baud")
  "$sim_bin" "${pace[@]}" --restart-ms 0 --state "$work/sim$1.json" >"$out" 2>"$work/sim$1.err" &
  pids+=($!)
  for _ in $(seq 100); do
    if [ -s "$out" ]; then pty=$(head -n 1 "$out"); return; fi
    sleep 0.05
  done
  echo "pomelo_sim did not start" >&2
  exit 1
}

# Starts the service in the background; sets `port` to the port it listens on.
start_service() {
  local out=$work/service.out
  "$service_bin" --port 0 --allow-pty --debug ERROR >"$out" 2>"$work/service.err" &
  pids+=($!)
  for _ in $(seq 100); do
    if grep -q ' port ' "$out" 2>/dev/null; then
      port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$out")
      return
    fi
    sleep 0.05
  done
  echo "qvo_serial_service did not start" >&2
  exit 1
}

args=(info)
exchanges=0
if [ "$command" = update ]; then
  head -c 262144 /dev/urandom >"$work/app.bin"
  args=(update "$work/app.bin")
  exchanges=$(((262144 + 47) / 48))  # one write command per 48-byte piece
fi
[ "$baud" = 0 ] || args+=(-b "$baud")

# Prints the wall time of one run in seconds; fails when the run fails.
timed_run() {
  local start end
  start=$(date +%s.%N)
  "$tool" "${args[@]}" -d "$1" >"$work/run.out" 2>"$work/run.err" || {
    echo "run on $1 failed:" >&2; cat "$work/run.err" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f", a - b }'
}

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

load_before=$(cut -d ' ' -f 1 /proc/loadavg)
best_direct=""
best_remote=""
for round in $(seq "$rounds"); do
  start_sim "d$round"
  t=$(timed_run "$pty")
  echo "round $round direct: $t s"
  best_direct=$(best "$best_direct" "$t")

  start_sim "r$round"
  [ -n "${port:-}" ] || start_service
  t=$(timed_run "$pty@127.0.0.1:$port")
  echo "round $round remote: $t s"
  best_remote=$(best "$best_remote" "$t")
done

load_after=$(cut -d ' ' -f 1 /proc/loadavg)
pacing="unpaced"
[ "$baud" = 0 ] || pacing="paced at $baud"
printf '%s direct (best of %d, %s): %.3f s\n' "$command" "$rounds" "$pacing" "$best_direct"
printf '%s remote (best of %d, %s): %.3f s\n' "$command" "$rounds" "$pacing" "$best_remote"
awk -v r="$best_remote" -v d="$best_direct" 'BEGIN { printf "ratio remote/direct: %.2f\n", r / d }'
if [ "$exchanges" -gt 0 ]; then
  awk -v r="$best_remote" -v d="$best_direct" -v n="$exchanges" \
    'BEGIN { printf "added by the service per exchange: %.3f ms\n", 1000 * (r - d) / n }'
fi
echo "load: $load_before before, $load_after after (1-minute average)"
