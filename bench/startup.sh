#!/usr/bin/env bash
# Start-up cost of qvo_zigbee beside /bin/true: the time to start and exit, spawned from bash,
# for the tool without arguments, with --version and with a usage error.
#
#   bench/startup.sh [BUILD_DIR] [SPAWNS] [ROUNDS]
#
# Each round spawns every command SPAWNS times (default 200) in turn; the best round of each
# (default 5 rounds) is kept, so that load from other processes counts as little as possible.
# Printed per command: milliseconds per spawn and the ratio to /bin/true (target: within 2),
# then the 1-minute load average before and after and the libraries the tool loads.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
spawns=${2:-200}
rounds=${3:-5}
tool=$build/qvo_zigbee
[ -x "$tool" ] || { echo "missing $tool: build it first" >&2; exit 1; }

names=(true no_args version usage_error)
commands=("/bin/true" "$tool" "$tool --version" "$tool --no-such-option")

# Milliseconds per spawn of one command line (word-split on purpose: the lines above are simple).
spawn_ms() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < spawns; i++)); do $1 >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v n="$spawns" 'BEGIN { printf "%.3f", ns / n / 1e6 }'
}

load_before=$(cut -d ' ' -f 1 /proc/loadavg)
declare -A best
for ((r = 0; r < rounds; r++)); do
  for k in "${!names[@]}"; do
    t=$(spawn_ms "${commands[$k]}")
    b=${best[$k]:-}
    best[$k]=$(awk -v a="$b" -v t="$t" 'BEGIN { print (a == "" || t < a) ? t : a }')
  done
done
load_after=$(cut -d ' ' -f 1 /proc/loadavg)

printf '%-12s %9s %7s\n' command ms_spawn ratio
for k in "${!names[@]}"; do
  awk -v name="${names[$k]}" -v t="${best[$k]}" -v base="${best[0]}" \
    'BEGIN { printf "%-12s %9.3f %7.2f\n", name, t, t / base }'
done
echo "load: $load_before before, $load_after after (1-minute average)"
echo "libraries loaded: $(ldd "$tool" | grep -c '=>')"
