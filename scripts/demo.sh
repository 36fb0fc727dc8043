#!/usr/bin/env bash
# Installs what is missing, builds, starts the board simulator and reads the board's report.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)" --target qvo_zigbee pomelo_sim

workdir=$(mktemp -d)
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -rf "$workdir"' EXIT
build/tools/pomelo_sim/pomelo_sim > "$workdir/sim.out" 2>"$workdir/sim.err" &
sim_pid=$!

# The simulator prints the path of its pseudo-terminal on its first line.
for _ in $(seq 1 50); do
  pty=$(head -n 1 "$workdir/sim.out" 2>/dev/null || true)
  [ -n "$pty" ] && break
  sleep 0.1
done
if [ -z "${pty:-}" ]; then
  echo "pomelo_sim did not start" >&2
  cat "$workdir/sim.err" >&2
  exit 1
fi

echo "pomelo_sim is serving $pty"
echo "\$ build/qvo_zigbee info -d $pty"
build/qvo_zigbee info -d "$pty"
